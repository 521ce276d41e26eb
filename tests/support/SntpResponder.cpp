/*
 * Answers SNTP queries on loopback from one background thread, which sleeps in poll until a query
 * or the stop signal arrives. The constructor finishes the sockets and the port before it starts
 * that thread; afterwards the setters and counters share only atomics with it, so no lock is
 * needed. A reply is built from the query's own bytes and the skewed system clock, then altered by
 * the fault in force.
 */
#include "support/SntpResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace yx::test {

namespace {

// Seconds from 1900, where NTP starts counting, to 1970: 25567 days of 86400 s.
constexpr double kNtpUnixDelta = 2208988800.0;

void putBig64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
}

// Packs seconds into the high 32 bits and the fraction, in units of 2^-32 s, into the low ones:
// 1.5 s becomes 0x0000000180000000. A double of this size resolves about half a microsecond.
std::uint64_t ntpNow(double skew) {
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count() + skew;
    const double ntp = unix + kNtpUnixDelta;
    const double whole = std::floor(ntp);
    const auto secs = static_cast<std::uint64_t>(whole) & 0xffffffffu;
    const auto frac = static_cast<std::uint64_t>((ntp - whole) * 4294967296.0) & 0xffffffffu;
    return (secs << 32) | frac;
}

int boundLoopbackSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("SntpResponder: socket");
    // The port stays 0, so the kernel picks a free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("SntpResponder: bind");
    }
    return fd;
}

}  // namespace

struct SntpResponder::Impl {
    int fd = -1;
    int other = -1;  // the socket OtherPort replies come from
    int wake = -1;
    std::uint16_t port = 0;
    std::atomic<double> skew{0};
    std::atomic<Fault> fault{Fault::None};
    std::atomic<std::size_t> requests{0}, replies{0};
    std::thread thread;

    void run() {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Looked at before the query socket, so queued queries cannot put off the stop.
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) answerOne();
        }
    }

    void answerOne() {
        std::uint8_t in[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // poll can report a datagram that the kernel then discards; a blocking read would hang
        // here and miss the wake.
        const ssize_t n = ::recvfrom(fd, in, sizeof in, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 48) return;
        // Counted before the Silent check, so a test can see that an unanswered query did arrive.
        ++requests;
        const Fault f = fault.load();
        if (f == Fault::Silent) return;

        std::uint8_t out[48] = {};
        unsigned leap = 0, mode = 4, stratum = 1;
        if (f == Fault::ClientMode) mode = 3;
        if (f == Fault::Stratum0) stratum = 0;
        if (f == Fault::Leap3) leap = 3;
        // Leap in the top two bits, version 4, then mode: 0x24 for a good reply, 0x23 for
        // ClientMode, 0xe4 for Leap3.
        out[0] = static_cast<std::uint8_t>((leap << 6) | (4u << 3) | mode);
        out[1] = static_cast<std::uint8_t>(stratum);
        out[2] = 6;     // poll
        out[3] = 0xec;  // precision
        std::memcpy(out + 12, "LOCL", 4);
        const std::uint64_t received = ntpNow(skew.load());
        std::uint64_t originate = 0;
        // Bytes 40 to 47 hold the query's transmit time, which a client compares with the
        // originate it gets back.
        for (int i = 0; i < 8; ++i) originate = (originate << 8) | in[40 + i];
        if (f == Fault::WrongOriginate) originate ^= 0x1;
        putBig64(out + 16, received);  // reference
        putBig64(out + 24, originate);
        putBig64(out + 32, received);
        putBig64(out + 40, f == Fault::ZeroTransmit ? 0 : ntpNow(skew.load()));
        // 40 bytes end just before the transmit time.
        const std::size_t size = f == Fault::Short ? 40 : sizeof out;
        const int via = f == Fault::OtherPort ? other : fd;
        if (::sendto(via, out, size, 0, reinterpret_cast<sockaddr*>(&from), fromLength) ==
            static_cast<ssize_t>(size))
            ++replies;
    }
};

SntpResponder::SntpResponder() : impl_(std::make_unique<Impl>()) {
    impl_->fd = boundLoopbackSocket();
    impl_->other = boundLoopbackSocket();
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&a), &length);
    impl_->port = ntohs(a.sin_port);
    impl_->wake = ::eventfd(0, EFD_CLOEXEC);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

SntpResponder::~SntpResponder() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(impl_->wake, &one, sizeof one);
    // Joined before the closes, so the thread never polls a closed or reused descriptor.
    impl_->thread.join();
    ::close(impl_->fd);
    ::close(impl_->other);
    ::close(impl_->wake);
}

std::uint16_t SntpResponder::port() const {
    return impl_->port;
}

std::string SntpResponder::address() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

void SntpResponder::setSkew(double seconds) {
    impl_->skew.store(seconds);
}

void SntpResponder::setFault(Fault fault) {
    impl_->fault.store(fault);
}

std::size_t SntpResponder::requests() const {
    return impl_->requests.load();
}

std::size_t SntpResponder::replies() const {
    return impl_->replies.load();
}

}  // namespace yx::test
