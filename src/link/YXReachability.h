#pragma once
// YXReachability: whether the device has a route to a target, and over which
// kind of interface traffic would leave.
//
// A monitor reads its flags from a ReachabilityProvider (on Linux the netlink
// provider; tests install a fake through setProviderFactory). Status reads are
// safe from any thread: they ask the provider afresh. Change notices are posted
// as kYXReachabilityChangedNotification (object: the monitor, no user info) on
// the RunLoop of the thread that called startNotifier, synchronously there
// through NotificationCenter::defaultCenter(). Observers ask the monitor for its
// status; the new flags are not passed.
//
// startNotifier, stopNotifier and destruction of a started monitor belong to the
// thread that started the notifier (its loop must still be alive).

#include "YXNetworkTypes.h"
#include "YXNotifications.h"

#include <yx/RunLoop.h>

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yx {

// Reachability flags, with the bit values reachability services conventionally
// use; a provider without one of these facts leaves its flag clear.
enum ReachabilityFlag : std::uint32_t {
    kReachabilityFlagTransientConnection = 0x1,
    kReachabilityFlagReachable = 0x2,
    kReachabilityFlagConnectionRequired = 0x4,
    kReachabilityFlagConnectionOnTraffic = 0x8,
    kReachabilityFlagInterventionRequired = 0x10,
    kReachabilityFlagConnectionOnDemand = 0x20,
    kReachabilityFlagIsLocalAddress = 0x10000,
    kReachabilityFlagIsDirect = 0x20000,
    kReachabilityFlagIsWWAN = 0x40000,  // the cellular (mobile broadband) interface
};
using ReachabilityFlags = std::uint32_t;

// What a monitor watches.
struct ReachabilityTarget {
    enum class Kind {
        DefaultRoute,  // any internet route (the IPv4 zero address)
        LocalWiFi,     // the IPv4 link-local network on a Wi-Fi interface
        HostName,      // a named host
        Address,       // a socket address
    };
    Kind kind = Kind::DefaultRoute;
    std::string hostName;         // Kind::HostName only
    sockaddr_storage address{};   // Kind::Address only
    socklen_t addressLength = 0;  // bytes of `address` in use
};

// Where a monitor's flags come from.
class ReachabilityProvider {
  public:
    virtual ~ReachabilityProvider() = default;
    // The current flags, or nullopt when they cannot be read. Any thread.
    virtual std::optional<ReachabilityFlags> flags() const = 0;
    // Starts watching; `onChange` is called whenever the flags may have changed,
    // on `loop` or on any other thread (the monitor re-posts to its loop). Called on
    // the thread that runs `loop`. Returns false when watching cannot start.
    virtual bool start(platform::RunLoop& loop, std::function<void()> onChange) = 0;
    // Stops watching; no onChange call starts after it returns. Called on the
    // thread that called start. Harmless when not started.
    virtual void stop() = 0;
};

// Makes the provider for a target; nullptr when none can be made.
using ReachabilityProviderFactory =
    std::function<std::unique_ptr<ReachabilityProvider>(const ReachabilityTarget&)>;

}  // namespace yx

struct YXReachabilityNotifierToken;

class YXReachability {
  public:
    // --- factories: a new monitor with its notifier not started, or nullptr ---
    static std::unique_ptr<YXReachability> reachabilityWithHostName(std::string_view hostName);
    // An IPv4 or IPv6 socket address (its size follows from its family); nullptr
    // for any other family.
    static std::unique_ptr<YXReachability> reachabilityWithAddress(const sockaddr* address);
    static std::unique_ptr<YXReachability> reachabilityForInternetConnection();
    static std::unique_ptr<YXReachability> reachabilityForLocalWiFi();

    // The factories' provider source, process-wide; nullptr restores the platform
    // one. Thread-safe. Tests of code that makes its own monitors use it.
    static void setProviderFactory(yx::ReachabilityProviderFactory factory);

    // A monitor over a given provider (tests, or a host with its own source).
    YXReachability(std::unique_ptr<yx::ReachabilityProvider> provider, bool localWiFi);
    ~YXReachability();  // stops the notifier
    YXReachability(const YXReachability&) = delete;
    YXReachability& operator=(const YXReachability&) = delete;

    // Starts change notices on RunLoop::current() of the calling thread. True when
    // the provider started watching. Starting again moves the notifier here.
    bool startNotifier();
    // Stops change notices; call on the thread that started them.
    void stopNotifier();

    // Any thread. 0 when the flags cannot be read; else the local Wi-Fi rule for a
    // monitor from reachabilityForLocalWiFi, the network rule for any other.
    YXNetworkStatus currentReachabilityStatus() const;
    // The connection-required flag; false when the flags cannot be read.
    bool connectionRequired() const;

    // The two evaluation rules. Each prints one flag line on the platform console.
    YXNetworkStatus networkStatusForFlags(yx::ReachabilityFlags flags) const;
    YXNetworkStatus localWiFiStatusForFlags(yx::ReachabilityFlags flags) const;

    bool isLocalWiFi() const { return localWiFi_; }

  private:
    static std::unique_ptr<YXReachability> make(const yx::ReachabilityTarget& target,
                                                bool localWiFi);

    std::unique_ptr<yx::ReachabilityProvider> provider_;
    const bool localWiFi_;
    std::shared_ptr<YXReachabilityNotifierToken> token_;  // set while the notifier runs
};

namespace yx {
// The flag line for a set of flags and the rule's name, without the newline:
// "Reachability Flag Status: WR ------- networkStatusForFlags".
std::string reachabilityFlagLine(ReachabilityFlags flags, std::string_view ruleName);
}  // namespace yx
