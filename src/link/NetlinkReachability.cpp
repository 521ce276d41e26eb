// Reachability from the kernel's routing tables (rtnetlink).

#include "link/NetlinkReachability.h"

#include <yx/Log.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>
#include <utility>

namespace yx::platform {
namespace {

// Answers whether a target is reachable, and how, from the kernel's interface, address and route
// tables. readSnapshot opens a netlink socket, runs three dumps over it in order and collects the
// answers into a NetworkSnapshot; flagsFor then picks the rule for the target's kind and computes
// flags from that snapshot without further system calls. start opens a second, subscribed socket
// whose events serve only as a wake-up: the callback drains them, takes a new snapshot and reports
// when the result differs from the last one. The watch state is shared with the loop's callback,
// and stop marks it inactive before unwatching and closing it on the loop's thread.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    // The source is left at -1, so its destructor does not close the descriptor this object now
    // owns.
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        // Without this test a self-move would close the descriptor and then take over -1.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Link state, addresses and routes of both families are the inputs of a snapshot, so a change in
// one of them can change the flags.
constexpr std::uint32_t kWatchedGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// Dumps arrive in parts of at most a few pages; this holds any one part.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

// With groups 0 the socket only carries requests and their answers; a non-zero mask also
// subscribes it to those multicast events. extraType is or-ed into the socket type, as start does
// with SOCK_NONBLOCK. On failure the result is an empty UniqueFd, and a socket that could not be
// bound is closed on return.
UniqueFd openRouteSocket(std::uint32_t groups, int extraType) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | extraType, NETLINK_ROUTE));
    if (!fd) {
        YX_LOG("reachability: socket(AF_NETLINK) failed: errno %d", errno);
        return {};
    }
    // nl_pid stays zero, which lets the kernel assign a unique port id, so several of these
    // sockets can be open in one process.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        YX_LOG("reachability: bind(netlink, groups 0x%x) failed: errno %d", groups, errno);
        return {};
    }
    return fd;
}

// NLMSG_OK spelled out: the macro compares the signed length with the header's
// unsigned one, which clang reports inside our code.
bool messageFits(const nlmsghdr* h, int left) {
    // The length is checked against the header size first because nlmsg_len can be read only once
    // a whole header is there. Requiring nlmsg_len to be at least a header also keeps the walk in
    // dump moving forward.
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

// Sends one dump request and hands each answer message to `onMessage`.
// False on any netlink failure.
bool dump(int fd, std::uint16_t type, std::uint32_t seq,
          const std::function<void(const nlmsghdr&)>& onMessage) {
    struct {
        nlmsghdr header;
        union {
            ifinfomsg link;
            ifaddrmsg addr;
            rtmsg route;
        } body;
    } request{};
    // The body must match the request type. With the 16-byte header, a link request is 16 + 16 =
    // 32 bytes, an address request 16 + 8 = 24 and a route request 16 + 12 = 28.
    std::size_t bodySize = sizeof(rtmsg);
    if (type == RTM_GETLINK) bodySize = sizeof(ifinfomsg);
    if (type == RTM_GETADDR) bodySize = sizeof(ifaddrmsg);
    request.header.nlmsg_len = NLMSG_LENGTH(bodySize);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    // Every body starts with its family byte; AF_UNSPEC asks for all families.

    sockaddr_nl kernel{};
    // A zero nl_pid addresses the kernel itself.
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        YX_LOG("reachability: netlink dump request %u failed: errno %d", type, errno);
        return false;
    }

    std::vector<char> buffer(kReceiveBuffer);
    // An answer can span several datagrams, so receiving goes on until the end marker for this
    // sequence number arrives, not until one datagram has been read.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // The receive timeout set by readSnapshot also ends up here, as EAGAIN, and fails the
        // dump; only an interrupted call is retried.
        if (n < 0) {
            if (errno == EINTR) continue;
            YX_LOG("reachability: netlink dump %u receive failed: errno %d", type, errno);
            return false;
        }
        if (n == 0) return false;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); messageFits(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq) continue;  // a late answer to an older request
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) {
                YX_LOG("reachability: netlink dump %u answered with an error", type);
                return false;
            }
            onMessage(*h);
        }
    }
}

template <typename Body>
void forEachAttribute(const nlmsghdr& h, const Body* body,
                      const std::function<void(const rtattr&)>& fn) {
    // What remains after the header and the fixed body is attributes: a 60-byte route message
    // leaves 60 - 28 = 32 bytes. A message shorter than its body gives a negative length, which
    // RTA_OK rejects, so fn is not called.
    int length = static_cast<int>(h.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(Body)));
    const auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(body) +
                                                    NLMSG_ALIGN(sizeof(Body)));
    for (; RTA_OK(a, length); a = RTA_NEXT(a, length)) fn(*a);
}

template <typename T>
bool readAttribute(const rtattr& a, T& out) {
    // A payload that is too short leaves out untouched, so the callers in readRoute keep the value
    // the field already had.
    if (RTA_PAYLOAD(&a) < sizeof(T)) return false;
    // Copied rather than dereferenced, since attributes are aligned to 4 bytes only and T may need
    // more.
    std::memcpy(&out, RTA_DATA(&a), sizeof(T));
    return true;
}

bool isWirelessInterface(const std::string& name) {
    std::error_code ec;
    // The error_code overload does not throw; a failed look-up counts as not wireless.
    return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / "wireless", ec);
}

bool isMobileBroadband(const std::string& name) {
    // Searching backwards from position 0 tests the prefix alone: wwan0 matches, xwwan0 does not.
    return name.rfind("wwan", 0) == 0;
}

// Accepts null so that the result of NetworkSnapshot::interface can be passed directly, also for a
// route whose interface index is unknown or 0.
bool usable(const NetworkSnapshot::Interface* i) {
    return i && i->up;
}

ReachabilityFlags interfaceFlags(const NetworkSnapshot::Interface& i) {
    return isMobileBroadband(i.name) ? kReachabilityFlagIsWWAN : 0u;
}

ReachabilityFlags defaultRouteFlags(const NetworkSnapshot& s) {
    const NetworkSnapshot::Route* best = nullptr;
    for (const auto& r : s.routes) {
        if (r.table != RT_TABLE_MAIN || r.type != RTN_UNICAST || r.dstLength != 0) continue;
        // Routes over unusable interfaces are dropped before ranking, so a worse route over a
        // working interface wins over a better one that is down.
        if (!usable(s.interface(r.outInterface))) continue;
        auto rank = [](const NetworkSnapshot::Route& x) {
            // The family outweighs the metric: IPv4 with metric 600 ranks (0, 600), ahead of IPv6
            // with metric 100 at (1, 100).
            return std::pair(x.family == AF_INET ? 0 : 1, x.metric);
        };
        if (!best || rank(r) < rank(*best)) best = &r;
    }
    if (!best) return 0;
    // The interface pointer cannot be null here, because the loop keeps only routes whose
    // interface passed usable.
    return kReachabilityFlagReachable | interfaceFlags(*s.interface(best->outInterface));
}

ReachabilityFlags localWiFiFlags(const NetworkSnapshot& s) {
    for (const auto& i : s.interfaces) {
        if (i.up && i.wireless && i.hasIPv4)
            return kReachabilityFlagReachable | kReachabilityFlagIsDirect;
    }
    return 0;
}

bool prefixMatches(const std::vector<std::uint8_t>& prefix, unsigned bits,
                   const std::vector<std::uint8_t>& address) {
    // This comes before the size comparison because a default route has an empty prefix, which
    // would otherwise never match.
    if (bits == 0) return true;
    if (prefix.size() != address.size() || bits > address.size() * 8) return false;
    const unsigned whole = bits / 8;
    if (!std::equal(prefix.begin(), prefix.begin() + whole, address.begin())) return false;
    const unsigned rest = bits % 8;
    if (rest == 0) return true;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> rest);
    return (prefix[whole] & mask) == (address[whole] & mask);
}

ReachabilityFlags addressFlags(const NetworkSnapshot& s, int family,
                               const std::vector<std::uint8_t>& addr) {
    // The host's own addresses are looked for first; a match ends the search before the main table
    // is consulted.
    for (const auto& r : s.routes) {
        if (r.family == family && r.table == RT_TABLE_LOCAL && r.type == RTN_LOCAL &&
            prefixMatches(r.dst, r.dstLength, addr)) {
            return kReachabilityFlagReachable | kReachabilityFlagIsLocalAddress |
                   kReachabilityFlagIsDirect;
        }
    }
    // Longest prefix first; among equals a usable interface, then the lowest metric.
    const NetworkSnapshot::Route* best = nullptr;
    auto rank = [&s](const NetworkSnapshot::Route& r) {
        // The negated length puts longer prefixes first: a /24 with metric 100 gives (-24, 0, 100)
        // and precedes a /16 with metric 50 at (-16, 0, 50).
        return std::tuple(-static_cast<int>(r.dstLength),
                          usable(s.interface(r.outInterface)) ? 0 : 1, r.metric);
    };
    for (const auto& r : s.routes) {
        if (r.family != family || r.table != RT_TABLE_MAIN) continue;
        if (!prefixMatches(r.dst, r.dstLength, addr)) continue;
        if (!best || rank(r) < rank(*best)) best = &r;
    }
    // The type is tested after the choice, not while choosing, so an unreachable or blackhole /24
    // hides a working default route and yields 0.
    if (!best || best->type != RTN_UNICAST) return 0;
    const NetworkSnapshot::Interface* i = s.interface(best->outInterface);
    if (!usable(i)) return 0;
    ReachabilityFlags flags = kReachabilityFlagReachable | interfaceFlags(*i);
    // A route without a gateway means the destination is on the link itself.
    if (!best->hasGateway) flags |= kReachabilityFlagIsDirect;
    return flags;
}

void readRoute(const nlmsghdr& h, NetworkSnapshot& s) {
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(&h));
    NetworkSnapshot::Route r;
    r.family = rt->rtm_family;
    r.table = rt->rtm_table;
    r.type = rt->rtm_type;
    r.dstLength = rt->rtm_dst_len;
    forEachAttribute(h, rt, [&r](const rtattr& a) {
        switch (a.rta_type) {
            case RTA_DST:
                r.dst.assign(static_cast<const std::uint8_t*>(RTA_DATA(&a)),
                             static_cast<const std::uint8_t*>(RTA_DATA(&a)) + RTA_PAYLOAD(&a));
                break;
            case RTA_OIF:
                readAttribute(a, r.outInterface);
                break;
            case RTA_GATEWAY:
            case RTA_VIA:
                r.hasGateway = true;
                break;
            case RTA_PRIORITY:
                readAttribute(a, r.metric);
                break;
            case RTA_TABLE:
                // rtm_table has only 8 bits; this attribute carries the full 32-bit table number
                // and replaces it.
                readAttribute(a, r.table);
                break;
            case RTA_MULTIPATH: {
                // Multipath routes name their interfaces per next hop: take the first.
                if (RTA_PAYLOAD(&a) < sizeof(rtnexthop)) break;
                const auto* nh = static_cast<const rtnexthop*>(RTA_DATA(&a));
                // Index 0 means no interface has been set yet, so an interface already read from
                // RTA_OIF is kept.
                if (r.outInterface == 0) r.outInterface = nh->rtnh_ifindex;
                if (nh->rtnh_len > sizeof(rtnexthop)) r.hasGateway = true;
                break;
            }
            default:
                break;
        }
    });
    // The dump asks for all families, so routes of families the flags do not use are discarded
    // here.
    if (r.family == AF_INET || r.family == AF_INET6) s.routes.push_back(std::move(r));
}

// Returns the address in network byte order, 4 or 16 bytes. An unknown family, or a length too
// small for its sockaddr, sets family to AF_UNSPEC and returns nothing; flagsFor turns that into
// 0.
std::vector<std::uint8_t> addressBytes(const ReachabilityTarget& t, int& family) {
    family = reinterpret_cast<const sockaddr*>(&t.address)->sa_family;
    if (family == AF_INET && t.addressLength >= sizeof(sockaddr_in)) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&t.address);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
        return {b, b + 4};
    }
    if (family == AF_INET6 && t.addressLength >= sizeof(sockaddr_in6)) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&t.address);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
        return {b, b + 16};
    }
    family = AF_UNSPEC;
    return {};
}

}  // namespace

// The pointer refers into the interfaces vector, so it is valid only while that vector is
// unchanged.
const NetworkSnapshot::Interface* NetworkSnapshot::interface(int index) const {
    for (const auto& i : interfaces) {
        if (i.index == index) return &i;
    }
    return nullptr;
}

ReachabilityFlags NetlinkReachability::flagsFor(const ReachabilityTarget& target,
                                                const NetworkSnapshot& snapshot) {
    switch (target.kind) {
        case ReachabilityTarget::Kind::DefaultRoute:
        case ReachabilityTarget::Kind::HostName:
            return defaultRouteFlags(snapshot);
        case ReachabilityTarget::Kind::LocalWiFi:
            return localWiFiFlags(snapshot);
        case ReachabilityTarget::Kind::Address:
            break;
    }
    int family = AF_UNSPEC;
    const std::vector<std::uint8_t> addr = addressBytes(target, family);
    if (family == AF_UNSPEC) return 0;
    // The zero address stands for the default route.
    if (std::all_of(addr.begin(), addr.end(), [](std::uint8_t b) { return b == 0; }))
        return defaultRouteFlags(snapshot);
    return addressFlags(snapshot, family, addr);
}

std::optional<NetworkSnapshot> NetlinkReachability::readSnapshot() {
    UniqueFd fd = openRouteSocket(0, 0);
    if (!fd) return std::nullopt;
    // A kernel that never answers must not hang a status read.
    timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    NetworkSnapshot s;
    std::uint32_t seq = 1;
    // The dumps are chained with && so that they run in this order and stop at the first failure:
    // the address dump marks interfaces that the link dump must already have stored. Each has its
    // own sequence number, 1 to 3, by which dump tells its answers apart.
    const bool ok = dump(fd.get(), RTM_GETLINK, seq++,
                         [&s](const nlmsghdr& h) {
                             if (h.nlmsg_type != RTM_NEWLINK) return;
                             const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
                             NetworkSnapshot::Interface i;
                             i.index = ifi->ifi_index;
                             i.up = (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & IFF_RUNNING);
                             forEachAttribute(h, ifi, [&i](const rtattr& a) {
                                 if (a.rta_type == IFLA_IFNAME) {
                                     const char* name = static_cast<const char*>(RTA_DATA(&a));
                                     // The copy ends at the terminating NUL or at the payload's
                                     // end, whichever comes first.
                                     i.name.assign(name, strnlen(name, RTA_PAYLOAD(&a)));
                                 }
                             });
                             // The sysfs look-up is skipped for interfaces that are down, as
                             // localWiFiFlags requires up as well.
                             if (i.up) i.wireless = isWirelessInterface(i.name);
                             s.interfaces.push_back(std::move(i));
                         }) &&
                    dump(fd.get(), RTM_GETADDR, seq++,
                         [&s](const nlmsghdr& h) {
                             if (h.nlmsg_type != RTM_NEWADDR) return;
                             const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
                             if (ifa->ifa_family != AF_INET) return;
                             for (auto& i : s.interfaces) {
                                 if (i.index == static_cast<int>(ifa->ifa_index)) i.hasIPv4 = true;
                             }
                         }) &&
                    dump(fd.get(), RTM_GETROUTE, seq++, [&s](const nlmsghdr& h) {
                        if (h.nlmsg_type == RTM_NEWROUTE) readRoute(h, s);
                    });
    // A partly filled snapshot is dropped, so that a failed read is not mistaken for a network
    // without routes.
    if (!ok) return std::nullopt;
    return s;
}

// The state of one watch, shared with the loop's callback so that it outlives
// a stop() made while a callback is queued.
struct NetlinkReachability::Watch {
    UniqueFd fd;
    RunLoop* loop = nullptr;
    WatchId id = 0;
    // A copy, so the callback does not need the NetlinkReachability object to compute flags.
    ReachabilityTarget target;
    // The result last known, with nullopt when the snapshot could not be read.
    std::optional<ReachabilityFlags> last;
    std::function<void()> onChange;
    std::atomic<bool> active{true};

    void onReadable() {
        // Drain the burst first: one recompute however many messages arrived.
        std::vector<char> buffer(kReceiveBuffer);
        for (;;) {
            const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            // The contents of the events are ignored; that something arrived is enough, since the
            // tables are read anew.
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: drained. ENOBUFS: events were lost; the recompute covers them.
            break;
        }
        // Pairs with the release store in stop: a callback that was already queued then ends
        // without calling onChange.
        if (!active.load(std::memory_order_acquire)) return;
        std::optional<ReachabilityFlags> now;
        if (auto snapshot = readSnapshot()) now = flagsFor(target, *snapshot);
        // A failed read counts as a state of its own: going from known flags to nullopt is
        // reported, a second failure in a row is not.
        if (now == last) return;
        last = now;
        onChange();
    }
};

std::unique_ptr<NetlinkReachability> NetlinkReachability::create(const ReachabilityTarget& target) {
    // Probe once so that a kernel without rtnetlink gives no monitor at all.
    if (!openRouteSocket(0, 0)) return nullptr;
    return std::make_unique<NetlinkReachability>(target);
}

NetlinkReachability::NetlinkReachability(ReachabilityTarget target) : target_(std::move(target)) {}

NetlinkReachability::~NetlinkReachability() {
    stop();
}

// Reads the tables anew at each call, so it blocks for the dumps; nullopt means they could not be
// read, which differs from 0, not reachable.
std::optional<ReachabilityFlags> NetlinkReachability::flags() const {
    std::optional<NetworkSnapshot> snapshot = readSnapshot();
    if (!snapshot) return std::nullopt;
    return flagsFor(target_, *snapshot);
}

bool NetlinkReachability::start(RunLoop& loop, std::function<void()> onChange) {
    // Starting again replaces the earlier watch, even if the new one then fails.
    stop();
    auto w = std::make_shared<Watch>();
    w->fd = openRouteSocket(kWatchedGroups, SOCK_NONBLOCK);
    if (!w->fd) return false;
    w->loop = &loop;
    w->target = target_;
    w->onChange = std::move(onChange);
    // Taken after the socket has subscribed: a change during or after this read leaves an event
    // queued on the socket, so it is noticed once the loop watches it.
    w->last = flags();
    // The callback holds its own reference to the Watch, which keeps it alive while the loop has
    // the callback.
    w->id = loop.watchFd(w->fd.get(), kFdReadable, [w](std::uint32_t) { w->onReadable(); });
    // Id 0 is treated as failure; watch_ stays empty.
    if (w->id == 0) return false;
    watch_ = std::move(w);
    return true;
}

void NetlinkReachability::stop() {
    // Emptying watch_ first makes a repeated stop, such as the destructor's after an explicit one,
    // do nothing.
    std::shared_ptr<Watch> w = std::exchange(watch_, nullptr);
    if (!w) return;
    w->active.store(false, std::memory_order_release);
    if (w->loop->isCurrent()) {
        // Unwatch comes before the close, so the loop does not hold a descriptor number that the
        // system may already have given to another file.
        w->loop->unwatch(w->id);
        w->fd.reset();
    } else {
        // Watches belong to the loop's thread: let it drop this one.
        w->loop->post([w] {
            w->loop->unwatch(w->id);
            w->fd.reset();
        });
    }
}

}  // namespace yx::platform
