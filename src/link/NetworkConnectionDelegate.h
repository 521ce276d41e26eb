#pragma once
// The link's report of its connection status to the client facade.
//
// Kept apart from the record delegates (dispatch/YXLinkDelegates.h) so that the
// link needs no dispatch header to hold and call its connection delegate.

#include <cstdint>

class YXNetwork;

// The link's connection status, reported as a signed 32-bit number.
enum YXConnectionStatus : std::int32_t {
    YXConnectionStatusNoNetwork = 0,     // reachability reports no route
    YXConnectionStatusNotConnected = 1,  // reachable, but the link is not (or no longer) connected
    YXConnectionStatusConnected = 2,     // the output stream has finished opening
};

class NetworkConnectionDelegate {
  public:
    virtual ~NetworkConnectionDelegate() = default;

    // Called synchronously on the thread that detected the change: the caller of
    // start or stop, the thread holding the streams, or the reachability notifier's
    // thread. Connected (2) is reported once per connection.
    virtual void networkConnection_statusChanged(YXNetwork& network, YXConnectionStatus status) = 0;
};
