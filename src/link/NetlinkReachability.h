#pragma once
// Reachability on Linux from the kernel's routing tables (rtnetlink).
//
// Flags are computed from a fresh snapshot of interfaces, addresses and routes:
//   default route, host name: the best usable default route (IPv4 first, then
//     IPv6, lowest metric) over an interface that is up and running. Reachable;
//     cellular (WWAN) when that interface is a mobile-broadband one (wwan*).
//     Host names are not resolved (that would block): a named host is taken to
//     be reachable the way the default route is.
//   local Wi-Fi: reachable and direct while a wireless interface (one with
//     /sys/class/net/<name>/wireless) is up, running and has an IPv4 address.
//   address: the route the kernel tables give for it (local table, then the
//     longest matching unicast route of the main table) over a usable interface.
//     Reachable; direct when on-link; local for the host's own addresses; WWAN as above.
// Any other usable interface counts as Wi-Fi, i.e. reachable without WWAN.
//
// Watching subscribes to link, address and route events; each burst of events
// recomputes the flags on the loop and reports a change only when they differ.

#include "link/YXReachability.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::platform {

// What the flags are computed from.
struct NetworkSnapshot {
    struct Interface {
        int index = 0;
        std::string name;
        bool up = false;        // administratively up and with carrier
        bool wireless = false;  // a Wi-Fi interface
        bool hasIPv4 = false;   // holds at least one IPv4 address
    };
    struct Route {
        int family = 0;                 // AF_INET or AF_INET6
        std::uint32_t table = 0;        // RT_TABLE_MAIN, RT_TABLE_LOCAL, ...
        std::uint8_t type = 0;          // RTN_UNICAST, RTN_LOCAL, RTN_UNREACHABLE, ...
        std::uint8_t dstLength = 0;     // prefix length; 0 for a default route
        std::vector<std::uint8_t> dst;  // network byte order; empty for a default route
        int outInterface = 0;
        bool hasGateway = false;
        std::uint32_t metric = 0;
    };
    std::vector<Interface> interfaces;
    std::vector<Route> routes;

    const Interface* interface(int index) const;
};

class NetlinkReachability final : public ReachabilityProvider {
  public:
    // nullptr when the kernel offers no rtnetlink socket.
    static std::unique_ptr<NetlinkReachability> create(const ReachabilityTarget& target);

    explicit NetlinkReachability(ReachabilityTarget target);
    ~NetlinkReachability() override;

    std::optional<ReachabilityFlags> flags() const override;
    bool start(RunLoop& loop, std::function<void()> onChange) override;
    void stop() override;

    // The flags of a target in a snapshot (the rules above).
    static ReachabilityFlags flagsFor(const ReachabilityTarget& target,
                                      const NetworkSnapshot& snapshot);
    // Reads the kernel's tables; nullopt when netlink fails.
    static std::optional<NetworkSnapshot> readSnapshot();

  private:
    struct Watch;
    const ReachabilityTarget target_;
    std::shared_ptr<Watch> watch_;
};

}  // namespace yx::platform
