// A network-time clock over SNTP.

#include "platform/SntpClock.h"

#include <yx/Log.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>

namespace yx::platform {

namespace {

constexpr double kEra = 4294967296.0;  // 2^32 seconds

// Each step moves what is already read up by one byte, so p[0] ends as the most significant byte
// whatever the byte order of the machine: 00 00 00 01 80 00 00 00 gives 0x0000000180000000, which
// is 1.5 s as a timestamp.
std::uint64_t readBig64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void writeBig64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
}

// Stands in when the options bring no deviceNow; seconds since the Unix epoch, the scale
// ntpToUnix() returns.
double systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The same peer: family, address and port.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    // Scope id and flow label are left out of the comparison.
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

struct Resolved {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Blocks in getaddrinfo(), so it runs on the background queue. Takes the first address of the
// list, IPv4 or IPv6; the others are not tried.
std::optional<Resolved> resolve(const SntpClock::Server& server) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(server.port);
    const int rc = ::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        YX_LOG("network time: getaddrinfo(%s) failed: %s", server.host.c_str(), gai_strerror(rc));
        return std::nullopt;
    }
    Resolved out;
    std::memcpy(&out.address, list->ai_addr, list->ai_addrlen);
    out.length = list->ai_addrlen;
    ::freeaddrinfo(list);
    return out;
}

}  // namespace

// A stamp carries 32 bits of seconds and so repeats every 2^32 s, about 136 years. `near` picks
// the era: the result is right as long as `near` is within half an era, about 68 years, of the
// true time. With a stamp 10 s into era 1 and `near` 3 s later, (near - era0) / kEra is just above
// 1, rounds to 1, and one era is added.
double ntpToUnix(std::uint64_t stamp, double near) {
    const double seconds = static_cast<double>(stamp >> 32);
    const double fraction = static_cast<double>(stamp & 0xffffffffu) / kEra;
    // Unix time of the stamp in era 0, then moved by whole eras towards `near`.
    const double era0 = seconds + fraction - static_cast<double>(kNtpUnixDelta);
    const double eras = std::isfinite(near) ? std::round((near - era0) / kEra) : 0;
    return era0 + eras * kEra;
}

// The inverse of ntpToUnix() with the era dropped. A fraction of 0.25 becomes 0x40000000 in the
// low half; a time that is not finite gives 0.
std::uint64_t unixToNtp(double unixSeconds) {
    double ntp = unixSeconds + static_cast<double>(kNtpUnixDelta);
    if (!std::isfinite(ntp)) return 0;
    ntp -= std::floor(ntp / kEra) * kEra;  // into [0, 2^32)
    const double whole = std::floor(ntp);
    // The mask turns a whole part that rounding left at exactly 2^32 into 0.
    auto secs = static_cast<std::uint64_t>(whole) & 0xffffffffu;
    auto frac = static_cast<std::uint64_t>((ntp - whole) * kEra);
    if (frac > 0xffffffffu) frac = 0xffffffffu;
    return (secs << 32) | frac;
}

// Ignore means that a valid answer may still come and the wait goes on; SkipServer gives this
// server up at once. `times` is written on Good alone, and may be null. A first byte of 0x24 reads
// as leap 0, version 4, mode 4 (server).
SntpVerdict checkSntpReply(const std::uint8_t* data, std::size_t size, std::uint64_t sentTransmit,
                           SntpTimes* times) {
    if (!data || size < kSntpPacketSize) return SntpVerdict::Ignore;
    const unsigned leap = data[0] >> 6;
    const unsigned version = (data[0] >> 3) & 7;
    const unsigned mode = data[0] & 7;
    const unsigned stratum = data[1];
    if (mode != 4 || (version != 3 && version != 4)) return SntpVerdict::Ignore;
    const std::uint64_t originate = readBig64(data + 24);
    // Only an answer to our own query says anything about this server.
    if (originate != sentTransmit) return SntpVerdict::Ignore;
    // Tested before the leap bits: a stratum 0 reply often carries leap 3 as well, and would
    // otherwise be ignored until the timeout.
    if (stratum == 0) return SntpVerdict::SkipServer;
    if (stratum > 15 || leap == 3) return SntpVerdict::Ignore;
    const std::uint64_t transmit = readBig64(data + 40);
    if (transmit == 0) return SntpVerdict::Ignore;
    if (times) {
        times->receive = readBig64(data + 32);
        times->transmit = transmit;
    }
    return SntpVerdict::Good;
}

double sntpOffset(double t1, double t2, double t3, double t4) {
    // The network clock is ahead of the device by ((t2 - t1) + (t3 - t4)) / 2.
    return -(((t2 - t1) + (t3 - t4)) / 2);
}

// Accepts "host", "host:port", "[v6]", "[v6]:port" and a bare IPv6 address. "[::1]:123" gives host
// ::1 and port 123, while "::1" is all host. Without a port, the default in Server stays. An empty
// host, or a colon with no port after it, is refused.
std::optional<SntpClock::Server> SntpClock::parseServer(std::string_view text) {
    Server out;
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        // More than one colon is a bare IPv6 address without a port.
        if (text.find(':', colon + 1) == std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    out.host = std::string(host);
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars() stops at the first character that is no digit, so the end is checked too:
        // "12x" is refused rather than read as 12.
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

// Everything below runs on the clock's loop thread, except where it says so.
struct SntpClock::Impl : std::enable_shared_from_this<SntpClock::Impl> {
    std::vector<Server> servers;
    std::function<double()> deviceNow;
    std::function<void(const SntpEvent&)> observer;
    // Infinity until a first measurement is accepted, and for good when there is no usable server.
    std::atomic<double> offset{std::numeric_limits<double>::infinity()};
    // Mirrors whether fd is open, for hasSocket() on other threads; fd itself belongs to the loop
    // thread.
    std::atomic<bool> socketOpen{false};

    std::mutex threadMutex;  // guards thread; lookups post through it
    std::unique_ptr<LoopThread> thread;
    RunLoop* loop = nullptr;

    // Loop-thread state.
    std::mt19937_64 random{std::random_device{}()};
    std::size_t server = 0;
    std::uint64_t generation = 0;  // a lookup, timer or socket of an older query is stale
    Duration retry = kFirstRetry;
    // A measurement beyond kOffsetBound that waits for a second to agree.
    std::optional<double> unconfirmed;
    int fd = -1;
    WatchId watch = 0;
    TimerId timeout = 0;
    Resolved asked;
    std::uint64_t sentTransmit = 0;
    double sentAt = 0;

    ~Impl() { closeSocket(); }

    // Reports the current `server`, so callers emit before they move on to the next one.
    void emit(SntpEvent::Kind kind, double value = 0, Duration next = {}) {
        if (observer) observer(SntpEvent{kind, server, value, next});
    }

    // May be called again at any time: what is already released is skipped. The watch goes before
    // the descriptor is closed, since the system may hand the same number to another file at once.
    void closeSocket() {
        if (watch && loop) loop->unwatch(watch);
        watch = 0;
        if (timeout && loop) loop->cancelTimer(timeout);
        timeout = 0;
        if (fd >= 0) ::close(fd);
        fd = -1;
        socketOpen.store(false);
    }

    // A round asks the servers in order until one gives a measurement. For each, tryServer()
    // starts a lookup, resolved() sends the query and arms the timeout, and readReplies() or that
    // timeout decides what follows.
    void beginRound() {
        server = 0;
        tryServer();
    }

    void tryServer() {
        closeSocket();
        // From here on, a lookup or timer started for the previous server finds another generation
        // and does nothing.
        ++generation;
        if (server >= servers.size()) {
            roundFailed();
            return;
        }
        // Name lookup may block for seconds: not on the loop.
        BackgroundQueue::global().post(
            [weak = weak_from_this(), gen = generation, target = servers[server]] {
                auto address = resolve(target);
                // Declared before the lock, so the mutex is released before this reference,
                // perhaps the last one, can destroy the Impl that holds it.
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->threadMutex);
                // The destructor takes `thread` out under the same mutex. While it is still set
                // here, the loop is alive, and the destructor cannot join before the post is done;
                // that is why the posted task can carry a raw pointer.
                if (!self->thread) return;
                self->loop->post([raw = self.get(), gen, address] { raw->resolved(gen, address); });
            });
    }

    void resolved(std::uint64_t gen, const std::optional<Resolved>& address) {
        if (gen != generation) return;
        if (!address || !send(*address)) {
            emit(SntpEvent::Skipped);
            ++server;
            tryServer();
            return;
        }
        // Each event is reported once its timer runs, so an observer that moves
        // the clock on it (a test's manual clock) moves it past that timer.
        timeout = loop->addTimer(kReplyTimeout, [this, gen] {
            if (gen != generation) return;
            // This timer has already run, so closeSocket() must not cancel its id.
            timeout = 0;
            YX_LOG("network time: no reply from server %zu", server);
            emit(SntpEvent::TimedOut);
            ++server;
            tryServer();
        });
        emit(SntpEvent::Query);
    }

    // On failure the socket is closed again and false returned, and resolved() goes on to the next
    // server.
    bool send(const Resolved& address) {
        fd = ::socket(address.address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            YX_LOG("network time: socket() failed: errno %d", errno);
            return false;
        }
        socketOpen.store(true);
        // Connected, so the kernel already drops datagrams of other peers.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) !=
            0) {
            YX_LOG("network time: connect() failed: errno %d", errno);
            closeSocket();
            return false;
        }
        asked = address;
        watch = loop->watchFd(fd, kFdReadable, [this](std::uint32_t) { readReplies(); });
        // A random transmit value: only a reply echoing it can be an answer to us.
        sentTransmit = random();
        std::uint8_t packet[kSntpPacketSize] = {};
        packet[0] = (0u << 6) | (4u << 3) | 3u;  // no leap warning, version 4, client
        writeBig64(packet + 40, sentTransmit);
        // Read right before sending, so that the lookup and the socket setup do not count as
        // network delay. The packet carries a random value instead of this time, so it has to be
        // kept here.
        sentAt = deviceNow();
        if (::send(fd, packet, sizeof packet, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof packet)) {
            YX_LOG("network time: send() failed: errno %d", errno);
            closeSocket();
            return false;
        }
        return true;
    }

    void readReplies() {
        const std::uint64_t gen = generation;
        // At most 16 datagrams a call, so a flood cannot hold the loop. fd and generation are
        // tested again each time because an observer runs in between.
        for (int i = 0; i < 16 && fd >= 0 && gen == generation; ++i) {
            std::uint8_t buffer[512];
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Also the normal way out, once no datagram is left to read.
            if (n < 0) {
                // ECONNREFUSED and the like: the timeout moves on to the next server.
                return;
            }
            // Taken before any check or event, so the time those need does not end up in the
            // offset.
            const double arrivedAt = deviceNow();
            if (!sameAddress(from, asked.address)) {
                emit(SntpEvent::Ignored);
                continue;
            }
            SntpTimes times;
            switch (checkSntpReply(buffer, static_cast<std::size_t>(n), sentTransmit, &times)) {
                case SntpVerdict::Ignore:
                    emit(SntpEvent::Ignored);
                    break;
                case SntpVerdict::SkipServer:
                    YX_LOG("network time: server %zu has no time (stratum 0)", server);
                    emit(SntpEvent::Skipped);
                    ++server;
                    tryServer();
                    // tryServer() has closed the socket and changed the generation; nothing of
                    // this query may be used after it.
                    return;
                case SntpVerdict::Good:
                    // The arrival time serves twice: as t4, and as the hint that places both
                    // server stamps in their era.
                    measured(sntpOffset(sentAt, ntpToUnix(times.receive, arrivedAt),
                                        ntpToUnix(times.transmit, arrivedAt), arrivedAt));
                    return;
            }
        }
    }

    void measured(double value) {
        closeSocket();
        ++generation;
        // A large offset is accepted when it lies within kAgreement of the one kept aside. One
        // that disagrees replaces it and waits in turn, so two successive measurements have to
        // match.
        if (std::abs(value) > kOffsetBound &&
            !(unconfirmed && std::abs(value - *unconfirmed) <= kAgreement)) {
            unconfirmed = value;
            YX_LOG("network time: offset %.3f s from server %zu kept aside until a second agrees",
                   value, server);
            loop->addTimer(kFirstRetry, [this, gen = generation] {
                if (gen == generation) beginRound();
            });
            emit(SntpEvent::Unconfirmed, value, kFirstRetry);
            return;
        }
        // A small offset also drops the value kept aside, so a later large one needs its own
        // confirmation.
        unconfirmed.reset();
        offset.store(value);
        retry = kFirstRetry;
        YX_LOG("network time: offset %.3f s from server %zu", value, server);
        // This timer's id is not kept and closeSocket() cannot cancel it; the generation check
        // makes it harmless if another query has begun.
        loop->addTimer(kPeriod, [this, gen = generation] {
            if (gen == generation) beginRound();
        });
        emit(SntpEvent::Measured, value);
    }

    void roundFailed() {
        // The wait is taken before doubling: successive failed rounds wait kFirstRetry, then twice
        // and four times that, up to kPeriod. An accepted measurement starts the series over.
        const Duration wait = retry;
        retry = std::min<Duration>(retry * 2, kPeriod);
        YX_LOG(
            "network time: no server answered; next round in %lld s",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        loop->addTimer(wait, [this, gen = generation] {
            if (gen == generation) beginRound();
        });
        emit(SntpEvent::RoundFailed, 0, wait);
    }
};

SntpClock::SntpClock(Options options) : impl_(std::make_shared<Impl>()) {
    for (const auto& text : options.servers) {
        if (auto s = parseServer(text))
            impl_->servers.push_back(std::move(*s));
        else
            YX_LOG("network time: server \"%s\" left out", text.c_str());
    }
    impl_->deviceNow = options.deviceNow ? std::move(options.deviceNow) : systemNow;
    impl_->observer = std::move(options.observer);
    if (impl_->servers.empty()) return;  // the system clock is trusted as it is
    std::lock_guard lock(impl_->threadMutex);
    impl_->thread = std::make_unique<LoopThread>("yx-sntp", std::move(options.timeSource));
    impl_->loop = &impl_->thread->loop();
    // Posted last, when servers, callbacks and loop are all set. The raw pointer holds because the
    // destructor joins the thread before it lets go of impl_.
    impl_->loop->post([raw = impl_.get()] { raw->beginRound(); });
}

SntpClock::~SntpClock() {
    std::unique_ptr<LoopThread> thread;
    {
        std::lock_guard lock(impl_->threadMutex);
        // Moved out under the lock but joined outside it, so a lookup that ends meanwhile can take
        // the mutex, find no thread and return.
        thread = std::move(impl_->thread);
    }
    thread.reset();  // joins: nothing runs on the loop past this point
    // The loop is gone, and its watch and timer with it; closeSocket() then has just the
    // descriptor left to close.
    impl_->watch = 0;
    impl_->timeout = 0;
    impl_->loop = nullptr;
    impl_->closeSocket();
}

// Atomic, so it can be read on any thread while the loop stores a new measurement.
double SntpClock::offset() const {
    return impl_->offset.load();
}

bool SntpClock::hasSocket() const {
    return impl_->socketOpen.load();
}

}  // namespace yx::platform
