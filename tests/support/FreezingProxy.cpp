/*
 * Relays bytes between local clients and a service port on one background thread, and can stop the
 * open connections while that thread runs. The constructor starts run(), which polls the listener,
 * a wake pipe and both ends of each unfrozen pair; accept() adds a pair for each client it could
 * connect onwards. Pairs are shared under mu_. freeze() and the destructor change state first and
 * then write to the pipe, because the poll has no timeout.
 */
#include "support/FreezingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace yx::test {

FreezingProxy::FreezingProxy(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Accepted sockets inherit this buffer size from the listener. Once a frozen pair is no longer
    // read, the buffer fills and the client's sends stall.
    const int small = 4096;
    (void)::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still 0, so bind picks a free port and getsockname writes it back into a.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The text is taken before close, which may overwrite errno. A throwing constructor runs
        // no destructor, so the socket is closed here.
        const std::string why = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("proxy socket: " + why);
    }
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("proxy pipe: " + why);
    }
    // Started last, since run() uses listener_ and wake_ without a lock.
    thread_ = std::thread([this] { run(); });
}

FreezingProxy::~FreezingProxy() {
    // Set before the write: a thread woken earlier could drain the byte, see false and block in
    // poll again, and join would hang.
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (const Pair& p : pairs_) {
        ::close(p.client);
        if (p.service >= 0) ::close(p.service);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

bool FreezingProxy::freeze(Freeze how) {
    bool silenced = true;
    int error = 0;
    {
        // run() holds mu_ across each read and its send, so a freeze falls between two chunks.
        std::lock_guard lock(mu_);
        for (Pair& p : pairs_) {
            // A pair keeps the options of the call that froze it; its service end may already be
            // -1.
            if (p.frozen) continue;
            p.frozen = true;
            // A filter that keeps nothing: the kernel drops every segment for
            // the socket before TCP sees it, so none is acknowledged.
            const auto silence = [&](int fd) {
                sock_filter dropAll{BPF_RET | BPF_K, 0, 0, 0};
                sock_fprog program{1, &dropAll};
                if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
                    silenced = false;
                    error = errno;
                }
            };
            if (how.silenceClient) silence(p.client);
            if (how.silenceService && !how.closeServiceSide) silence(p.service);
            if (how.closeServiceSide) {
                ::close(p.service);
                // The closed number may be reused by a later socket, so the destructor must not
                // close it again.
                p.service = -1;
            }
        }
    }
    (void)!::write(wake_[1], "x", 1);
    // Restored last, since the close and write calls above can change errno.
    errno = error;
    return silenced;
}

std::size_t FreezingProxy::connections() const {
    // Pairs are never removed, so frozen ones still count.
    std::lock_guard lock(mu_);
    return pairs_.size();
}

void FreezingProxy::run() {
    while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // routes[i - 2] belongs to fds[i], after the two fixed slots: with one pair, fds[3] is the
        // service and routes[1] leads to the client.
        std::vector<std::pair<int, int>> routes;  // from, to
        {
            std::lock_guard lock(mu_);
            for (const Pair& p : pairs_) {
                if (p.frozen) continue;
                fds.push_back({p.client, POLLIN, 0});
                routes.emplace_back(p.client, p.service);
                fds.push_back({p.service, POLLIN, 0});
                routes.emplace_back(p.service, p.client);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[1].revents) {
            char b[16];
            (void)!::read(wake_[0], b, sizeof b);
        }
        // Called without mu_, which accept() locks itself. A new pair is polled from the next turn
        // on.
        if (fds[0].revents & POLLIN) accept();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            std::lock_guard lock(mu_);
            const int from = routes[i - 2].first;
            const int to = routes[i - 2].second;
            const bool frozen = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
                return p.frozen && (p.client == from || p.service == from);
            });
            if (frozen) continue;  // frozen since the poll: nothing moves any more
            char buf[16384];
            const ssize_t n = ::read(from, buf, sizeof buf);
            // A peer gone since the poll must not end the test process.
            if (n > 0) (void)!::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            // End of stream is passed on as a half-close, leaving the other direction open.
            if (n == 0) ::shutdown(to, SHUT_WR);
        }
    }
}

void FreezingProxy::accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (::connect(service, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(service);
        return;
    }
    // Locked only after connect, so a slow connect does not hold up freeze().
    std::lock_guard lock(mu_);
    pairs_.push_back({client, service, false});
}

}  // namespace yx::test
