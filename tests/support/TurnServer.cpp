/*
 * Runs turnserver as a child process and reads its log. start() picks a port, writes the
 * configuration, spawns the child and then probes it until it replies, exits or ten seconds pass.
 * pid_ is the shared state: it is positive while a child is held, and both running() and stop() go
 * by it, so it is reset as soon as the child has been reaped. The session lookup works on log text
 * alone and needs no live server.
 */
#include "support/TurnServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace yx::test {

namespace {

using namespace std::chrono_literals;

// A port that is free for both UDP and TCP on 127.0.0.1 right now.
int freePort() {
    // The kernel picks the UDP port, getsockname() writes it back into the address, and the TCP
    // bind then tries that same number. A port taken for TCP costs one attempt.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
        int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool tcpFree = port && ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(tcp);
        ::close(udp);
        if (tcpFree) return port;
    }
    // Zero means that no attempt succeeded; start() reports it as an error.
    return 0;
}

}  // namespace

TurnServer::TurnServer() = default;

TurnServer::~TurnServer() {
    stop();
}

std::string TurnServer::url() const {
    return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp";
}

std::string TurnServer::logText() const {
    std::ifstream in(dir_ / "turn.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TurnServer::start() {
    if (running()) return true;
    port_ = freePort();
    if (!port_) {
        error_ = "no free port";
        return false;
    }
    // Relay ports from a random window, so that servers of tests running side by
    // side rarely meet (coturn skips ports in use anyway).
    std::random_device rd;
    // Windows are 200 ports wide and aligned, so two servers share either a whole window or none
    // of it. A remainder of 3 gives 20600 to 20799; the largest, 199, gives 59800 to 59999.
    const int minPort = 20000 + static_cast<int>(rd() % 200) * 200;
    const auto conf = dir_ / "turnserver.conf";
    {
        // The enclosing block closes the stream, so the configuration is flushed to disk before
        // the child opens it.
        std::ofstream out(conf);
        out << "listening-ip=127.0.0.1\n"
            << "relay-ip=127.0.0.1\n"
            << "listening-port=" << port_ << "\n"
            << "min-port=" << minPort << "\nmax-port=" << (minPort + 199) << "\n"
            << "lt-cred-mech\n"
            << "user=" << username_ << ":" << password_ << "\n"
            << "realm=yx.test\n"
            << "fingerprint\n"
            << "allow-loopback-peers\n"
            << "no-multicast-peers\n"
            << "no-tls\nno-dtls\nno-cli\n"
            << "relay-threads=1\n"
            << "userdb=" << (dir_ / "turndb").string() << "\n"
            << "log-file=" << (dir_ / "turn.log").string() << "\n"
            << "simple-log\nno-stdout-log\nverbose\n"
            << "pidfile=" << (dir_ / "turn.pid").string() << "\n";
    }
    // Kept in a named string because argv points into it until the spawn call returns.
    const std::string confPath = conf.string();
    std::vector<char*> argv = {const_cast<char*>("turnserver"), const_cast<char*>("-c"),
                               const_cast<char*>(confPath.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its console output stays out of the test's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Looks turnserver up in PATH and returns an error number directly. A failed exec may instead
    // appear as an early exit of the child, which the loop below catches.
    const int rc = ::posix_spawnp(&pid, "turnserver", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = "cannot start turnserver";
        return false;
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG this gives 0 while the child runs and its pid once it has been reaped.
        // After that the number may belong to another process, so pid_ must be cleared before
        // anything signals it.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "turnserver exited: " + logText();
            return false;
        }
        if (answersStun()) return true;
        std::this_thread::sleep_for(20ms);
    }
    error_ = "turnserver did not answer";
    stop();
    return false;
}

bool TurnServer::answersStun() const {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A STUN binding request: type 0x0001, length 0, magic cookie, transaction id.
    unsigned char req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 'y', 'x',
                             't',  'u',  'r',  'n',  'p',  'r',  'o',  'b',  'e', '!'};
    bool ok = false;
    if (::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == sizeof req) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            unsigned char resp[512];
            const auto n = ::recv(fd, resp, sizeof resp, 0);
            // Type 0x0101 is a binding success response, and 20 bytes is the size of a STUN
            // header. The transaction id is not compared.
            ok = n >= 20 && resp[0] == 0x01 && resp[1] == 0x01;
        }
    }
    ::close(fd);
    return ok;
}

void TurnServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    int status = 0;
    // Zero means the child is still running; an exit or an error ends the loop. Past the bound,
    // SIGKILL is followed by a blocking wait, so that no zombie is left.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
}

// For "session 0012: new, realm=" the marker is at 0 and the colon at 12, so the id is the 4
// characters from position 8. The text after the colon and space must begin with `what`; a session
// that matches twice is kept once.
std::set<std::string> TurnServer::sessionsSaying(const std::string& log, const std::string& what) {
    std::set<std::string> ids;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto session = line.find("session ");
        const auto colon = line.find(": ", session);
        if (session == std::string::npos || colon == std::string::npos) continue;
        if (line.compare(colon + 2, what.size(), what) == 0)
            ids.insert(line.substr(session + 8, colon - session - 8));
    }
    return ids;
}

// The second pattern repeats the realm written by start() and the default username_, so a change
// to either must be made here too.
TurnServer::Allocations TurnServer::allocations(const std::string& log) {
    return {sessionsSaying(log, "new, realm="),
            sessionsSaying(log, "refreshed, realm=<yx.test>, username=<yxcall>, lifetime=0")};
}

}  // namespace yx::test
