// Whether the device has a route to a target, and over which kind of interface.

#include "link/YXReachability.h"

#include "link/NetlinkReachability.h"

#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

using yx::ReachabilityFlags;
using yx::ReachabilityProvider;
using yx::ReachabilityProviderFactory;
using yx::ReachabilityTarget;

namespace {

// Builds reachability monitors for a host name, a socket address, the default route or the local
// link, and turns the flags their provider reports into a network status. Each maker fills in a
// target and goes through make(), which takes the provider from the installed factory or falls
// back to netlink. A status query reads the provider's flags afresh and applies one of two rules,
// chosen when the monitor was made. Change notices run separately: startNotifier() ties them to
// the calling thread's loop, and a token shared with the queued tasks ends them.
struct FactorySlot {
    std::mutex mutex;
    ReachabilityProviderFactory factory;  // empty: the netlink provider
};

// A function-local static is built on first use, so a factory can be installed even while other
// globals are still being initialised.
FactorySlot& factorySlot() {
    static FactorySlot slot;
    return slot;
}

// Takes the address in host order and swaps it here, so 0xA9FE0000 is stored as the bytes 169,
// 254, 0, 0.
ReachabilityTarget ipv4Target(ReachabilityTarget::Kind kind, std::uint32_t hostOrderAddress) {
    ReachabilityTarget t;
    t.kind = kind;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = 0;
    sin.sin_addr.s_addr = htonl(hostOrderAddress);
    std::memcpy(&t.address, &sin, sizeof sin);
    t.addressLength = sizeof sin;
    return t;
}

}  // namespace

namespace yx {

// Each flag keeps a fixed column, with '-' when clear: Reachable and IsDirect alone give "-R
// ------d" followed by the rule name.
std::string reachabilityFlagLine(ReachabilityFlags flags, std::string_view ruleName) {
    auto bit = [flags](std::uint32_t flag, char letter) { return (flags & flag) ? letter : '-'; };
    std::string line = "Reachability Flag Status: ";
    line += bit(kReachabilityFlagIsWWAN, 'W');
    line += bit(kReachabilityFlagReachable, 'R');
    line += ' ';
    line += bit(kReachabilityFlagTransientConnection, 't');
    line += bit(kReachabilityFlagConnectionRequired, 'c');
    line += bit(kReachabilityFlagConnectionOnTraffic, 'C');
    line += bit(kReachabilityFlagInterventionRequired, 'i');
    line += bit(kReachabilityFlagConnectionOnDemand, 'D');
    line += bit(kReachabilityFlagIsLocalAddress, 'l');
    line += bit(kReachabilityFlagIsDirect, 'd');
    line += ' ';
    line += ruleName;
    return line;
}

}  // namespace yx

// Change notices of one startNotifier..stopNotifier span. Posted tasks check
// `active` on the notifier's loop, so nothing is posted for a stopped or
// destroyed monitor even when a notice was already queued.
struct YXReachabilityNotifierToken {
    std::atomic<bool> active{true};
};

std::unique_ptr<YXReachability> YXReachability::make(const ReachabilityTarget& target,
                                                     bool localWiFi) {
    ReachabilityProviderFactory factory;
    {
        FactorySlot& slot = factorySlot();
        std::lock_guard lock(slot.mutex);
        // Copied under the lock but called after it is released, so a factory may itself call
        // setProviderFactory() without deadlocking.
        factory = slot.factory;
    }
    std::unique_ptr<ReachabilityProvider> provider =
        factory ? factory(target) : yx::platform::NetlinkReachability::create(target);
    if (!provider) return nullptr;
    return std::make_unique<YXReachability>(std::move(provider), localWiFi);
}

std::unique_ptr<YXReachability> YXReachability::reachabilityWithHostName(
    std::string_view hostName) {
    ReachabilityTarget t;
    t.kind = ReachabilityTarget::Kind::HostName;
    t.hostName = std::string(hostName);
    return make(t, false);
}

std::unique_ptr<YXReachability> YXReachability::reachabilityWithAddress(const sockaddr* address) {
    if (!address) return nullptr;
    socklen_t length = 0;
    switch (address->sa_family) {
        case AF_INET:
            length = sizeof(sockaddr_in);
            break;
        case AF_INET6:
            length = sizeof(sockaddr_in6);
            break;
        default:
            return nullptr;
    }
    ReachabilityTarget t;
    t.kind = ReachabilityTarget::Kind::Address;
    // Copies the full size for the family, so the caller must pass a complete sockaddr_in or
    // sockaddr_in6, not just a bare sockaddr header.
    std::memcpy(&t.address, address, length);
    t.addressLength = length;
    return make(t, false);
}

std::unique_ptr<YXReachability> YXReachability::reachabilityForInternetConnection() {
    return make(ipv4Target(ReachabilityTarget::Kind::DefaultRoute, INADDR_ANY), false);
}

std::unique_ptr<YXReachability> YXReachability::reachabilityForLocalWiFi() {
    return make(ipv4Target(ReachabilityTarget::Kind::LocalWiFi, 0xA9FE0000u /* 169.254.0.0 */),
                true);
}

// Affects only monitors made afterwards; an empty factory brings the netlink provider back.
void YXReachability::setProviderFactory(ReachabilityProviderFactory factory) {
    FactorySlot& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

YXReachability::YXReachability(std::unique_ptr<ReachabilityProvider> provider, bool localWiFi)
    : provider_(std::move(provider)), localWiFi_(localWiFi) {}

YXReachability::~YXReachability() {
    stopNotifier();
}

// Ends any earlier span first, so a second call replaces the token instead of doubling the
// notices. Notices arrive only if the calling thread goes on to run its loop.
bool YXReachability::startNotifier() {
    stopNotifier();
    if (!provider_) return false;
    yx::platform::RunLoop& loop = yx::platform::RunLoop::current();
    auto token = std::make_shared<YXReachabilityNotifierToken>();
    // Identity only: observers compare it or ignore it; it is never dereferenced here.
    const void* self = this;
    // The provider's callback only queues a task; the token is checked when that task runs. The
    // loop is held by reference and must outlive the span.
    auto onChange = [&loop, token, self] {
        loop.post([token, self] {
            if (!token->active.load(std::memory_order_acquire)) return;
            yx::platform::NotificationCenter::defaultCenter().post(
                kYXReachabilityChangedNotification, self);
        });
    };
    if (!provider_->start(loop, std::move(onChange))) {
        // A change may have been queued before the start failed; clearing the flag silences it.
        // token_ stays empty, so stopNotifier() later does nothing.
        token->active.store(false, std::memory_order_release);
        return false;
    }
    token_ = std::move(token);
    return true;
}

// Safe to repeat: without a token there is nothing to stop. The flag is cleared before the
// provider stops, so a change reported in between queues a task that does nothing. A token exists
// only after a successful start, so provider_ needs no check here.
void YXReachability::stopNotifier() {
    if (!token_) return;
    token_->active.store(false, std::memory_order_release);
    token_.reset();
    provider_->stop();
}

YXNetworkStatus YXReachability::currentReachabilityStatus() const {
    if (!provider_) return YXNetworkStatusNoInternet;
    const std::optional<ReachabilityFlags> flags = provider_->flags();
    // Flags that cannot be read count as no route.
    if (!flags) return YXNetworkStatusNoInternet;
    return localWiFi_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

// False also covers a missing provider or unreadable flags, so it does not prove that a connection
// is up.
bool YXReachability::connectionRequired() const {
    if (!provider_) return false;
    const std::optional<ReachabilityFlags> flags = provider_->flags();
    return flags && (*flags & yx::kReachabilityFlagConnectionRequired);
}

// Later checks override earlier ones. Reachable with ConnectionRequired gives no internet; adding
// ConnectionOnDemand makes it WiFi, and adding InterventionRequired turns it back. WiFi here
// stands for whatever usable route lacks the WWAN flag.
YXNetworkStatus YXReachability::networkStatusForFlags(ReachabilityFlags flags) const {
    yx::platform::console("%s\n", yx::reachabilityFlagLine(flags, "networkStatusForFlags").c_str());
    if (!(flags & yx::kReachabilityFlagReachable)) return YXNetworkStatusNoInternet;

    YXNetworkStatus status = YXNetworkStatusNoInternet;
    if (!(flags & yx::kReachabilityFlagConnectionRequired)) status = YXNetworkStatusWiFi;
    // A connection made on demand or on traffic counts when nobody has to intervene.
    if ((flags &
         (yx::kReachabilityFlagConnectionOnDemand | yx::kReachabilityFlagConnectionOnTraffic)) &&
        !(flags & yx::kReachabilityFlagInterventionRequired)) {
        status = YXNetworkStatusWiFi;
    }
    // Comes last so that WWAN wins over whatever was decided above, including a connection that is
    // still required.
    if (flags & yx::kReachabilityFlagIsWWAN) status = YXNetworkStatusCellular;
    return status;
}

YXNetworkStatus YXReachability::localWiFiStatusForFlags(ReachabilityFlags flags) const {
    yx::platform::console("%s\n",
                          yx::reachabilityFlagLine(flags, "localWiFiStatusForFlags").c_str());
    const ReachabilityFlags both = yx::kReachabilityFlagReachable | yx::kReachabilityFlagIsDirect;
    // Both bits must be set: Reachable without IsDirect means the target lies behind a gateway, so
    // it gives no internet. The WWAN and connection flags play no part in this rule.
    return (flags & both) == both ? YXNetworkStatusWiFi : YXNetworkStatusNoInternet;
}
