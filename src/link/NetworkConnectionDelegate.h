#pragma once
// The link's report of its connection status to the client facade.
//
// Kept apart from the record delegates (dispatch/YXLinkDelegates.h) so that the
// link needs no dispatch header to hold and call its connection delegate.

#include <cstdint>
#include <string>

#include "platform/TlsStream.h"  // TrustFailure

class YXNetwork;

#include "YXNetworkTypes.h"  // YXConnectionStatus

class NetworkConnectionDelegate {
  public:
    virtual ~NetworkConnectionDelegate() = default;

    // Called synchronously on the thread that detected the change: the caller of
    // start or stop, the thread holding the streams, or the reachability notifier's
    // thread. Connected (2) is reported once per connection.
    virtual void networkConnection_statusChanged(YXNetwork& network, YXConnectionStatus status) = 0;

    // A connection attempt failed for a reason trying again cannot mend (the
    // service's certificate is not trusted, or is for another name): `detail`
    // is OpenSSL's reason. Reported before the status of that failure, once
    // per run of the same failure (again after a connection succeeded), on the
    // thread holding the streams.
    virtual void networkConnection_failedNeedingHost(YXNetwork& network,
                                                     yx::platform::TrustFailure failure,
                                                     const std::string& detail) {
        (void)network, (void)failure, (void)detail;
    }
};
