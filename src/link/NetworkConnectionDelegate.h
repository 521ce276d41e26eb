#pragma once
// The link's report of its connection status to the client facade.
//
// Kept apart from the record delegates (dispatch/YXLinkDelegates.h) so that the
// link needs no dispatch header to hold and call its connection delegate.

#include <cstdint>

class YXNetwork;

#include "YXNetworkTypes.h"  // YXConnectionStatus

class NetworkConnectionDelegate {
  public:
    virtual ~NetworkConnectionDelegate() = default;

    // Called synchronously on the thread that detected the change: the caller of
    // start or stop, the thread holding the streams, or the reachability notifier's
    // thread. Connected (2) is reported once per connection.
    virtual void networkConnection_statusChanged(YXNetwork& network, YXConnectionStatus status) = 0;
};
