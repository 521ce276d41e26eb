#pragma once
// Network vocabulary shared by the SDK and its host: how the device reaches the
// service, and how far the link to it has come.

#include <cstdint>

// Reachability of a target (by default the Internet): whether there is a route,
// and over which kind of interface traffic would leave.
enum YXNetworkStatus : std::int32_t {
    YXNetworkStatusNoInternet = 0,  // not reachable
    YXNetworkStatusWiFi = 1,        // reachable without the cellular interface
    YXNetworkStatusCellular = 2,    // reachable through the cellular interface
};

// The link's connection status, as its connection delegate receives it.
enum YXConnectionStatus : std::int32_t {
    YXConnectionStatusNoNetwork = 0,     // reachability reports no route
    YXConnectionStatusNotConnected = 1,  // reachable, but the link is not (or no longer) connected
    YXConnectionStatusConnected = 2,     // the output stream has finished opening
};
