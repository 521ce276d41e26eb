#pragma once
// A TCP relay on 127.0.0.1 in front of a port, whose open connections can be
// made to stop moving bytes for good without being closed, like a hung proxy
// or a NAT mapping dropped while idle. Connections made after a freeze pass.
//
//   FreezingProxy proxy(service.port());
//   ... the client connects to proxy.port() ...
//   proxy.freeze();                            // nothing moves any more
//   proxy.freeze({.silenceClient = true});     // and the client's probes go unanswered
//   proxy.freeze({.silenceClient = true, .silenceService = true});  // dead to both sides
//
// Its sockets take little, so a frozen one soon leaves the client no room to
// send. Any thread may call freeze(). The constructor throws std::runtime_error
// when the proxy cannot listen.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace yx::test {

class FreezingProxy {
  public:
    struct Freeze {
        // The client's segments are dropped unanswered (a socket filter on the
        // proxy's end), so that even keepalive probes get no answer, as on a path
        // that is really gone: without it the proxy's own socket acknowledges
        // them. Needs CAP_NET_ADMIN.
        bool silenceClient = false;
        // The service's segments are dropped unanswered too: the path is dead
        // to both sides, and the service, like the client, learns nothing of it
        // (what it sends stays unacknowledged). Needs CAP_NET_ADMIN.
        bool silenceService = false;
        // The service's end is closed, as when the service (or a balancer in
        // front of it) has already let the connection go; the client's end hears
        // nothing of it.
        bool closeServiceSide = false;
    };

    explicit FreezingProxy(std::uint16_t target);
    ~FreezingProxy();
    FreezingProxy(const FreezingProxy&) = delete;
    FreezingProxy& operator=(const FreezingProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // Freezes every connection open now. False when the client could not be
    // silenced as asked (errno tells why); the connections are frozen all the same.
    bool freeze(Freeze how);
    bool freeze() { return freeze(Freeze{}); }
    // Connections the proxy has accepted and passed on so far.
    std::size_t connections() const;

  private:
    struct Pair {
        int client = -1;
        int service = -1;
        bool frozen = false;
    };

    void run();
    void accept();

    const std::uint16_t target_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<Pair> pairs_;
    std::thread thread_;
};

}  // namespace yx::test
