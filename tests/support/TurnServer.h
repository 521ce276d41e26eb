#pragma once
// A TURN server (coturn) on 127.0.0.1 for tests of real calls.
//
// It writes its own configuration into a temporary folder (listening and relay
// address 127.0.0.1, free ports, one long-term user, loopback peers allowed, no
// TLS, DTLS or CLI, its user database, log and pid file in that folder, one relay
// thread), starts turnserver from it and waits, bounded, until it answers a STUN
// binding request. It is stopped by pid (SIGTERM, then SIGKILL after a bound).

#include "support/TempDir.h"

#include <sys/types.h>

#include <set>
#include <string>

namespace yx::test {

class TurnServer {
  public:
    TurnServer();
    ~TurnServer();  // stops it
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    // False when turnserver is missing or did not come up (the reason is in error()).
    bool start();
    void stop();
    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

    int port() const { return port_; }
    std::string url() const;  // "turn:127.0.0.1:<port>?transport=udp"
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string logText() const;
    // The sessions of `log` that made an allocation, and those that gave theirs
    // back (a refresh with lifetime 0).
    struct Allocations {
        std::set<std::string> made, released;
    };
    static Allocations allocations(const std::string& log);

  private:
    bool answersStun() const;
    // The relay's sessions whose line of `log` says `what`
    // ("session 0000...12: what").
    static std::set<std::string> sessionsSaying(const std::string& log, const std::string& what);

    TempDir dir_{"yx-turn"};
    pid_t pid_ = -1;
    int port_ = 0;
    std::string username_ = "yxcall";
    std::string password_ = "s3cret:p@ss";
    std::string error_;
};

}  // namespace yx::test
