// The link in a network namespace of the test's own whose only interface is
// loopback: with no default route, as on a LAN or with an on-premises service,
// a service that restarts, or starts after the client, is reached by the
// client on its own; and a front end that refuses every login and closes is
// asked again only as the back-off allows. SDK clients run as processes of
// their own (tools/chat_client).

#include "support/ChatClientProcess.h"
#include "support/OwnNamespace.h"
#include "support/LoopbackEnvelope.h"
#include "support/LoopbackService.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <YXClient.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// Set in the run inside the namespace: "noroute" (loopback only) or "route"
// (loopback with a default route over it, as the host's namespace has one).
constexpr char kNamespace[] = "YX_TEST_LINK_NAMESPACE";

// Up before anything listens or connects.
const bool kNamespaceReady = [] {
    const char* kind = std::getenv(kNamespace);
    if (!kind) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (std::string(kind) == "route") {
        rtentry route{};
        reinterpret_cast<sockaddr_in*>(&route.rt_dst)->sin_family = AF_INET;
        reinterpret_cast<sockaddr_in*>(&route.rt_genmask)->sin_family = AF_INET;
        char device[] = "lo";
        route.rt_dev = device;
        route.rt_flags = RTF_UP;
        up = up && ::ioctl(fd, SIOCADDRT, &route) == 0;
    }
    if (fd >= 0) ::close(fd);
    return up;
}();

// Runs the current test again in a user and network namespace of its own;
// its exit status, or -1.
int runInNamespace(const std::string& kind) {
    return yx::test::rerunInOwnNetworkNamespace(std::string(kNamespace) + "=" + kind);
}

constexpr char kNoRouteUser[] = "15550001";
constexpr std::uint16_t kServicePort = 20443;  // the namespace is the test's alone
// The longest wait of the back-off (60 s, +20% jitter), and some room to log in.
constexpr auto kBackoffBound = 90s;

ChatClientProcess::Match stateWithReason(std::int32_t state, std::int32_t reason) {
    return [state, reason](const ChatClientProcess::Line& l) {
        return ChatClientProcess::state(state)(l) &&
               l["userInfo"].value("ReasonCode", -1) == reason;
    };
}

class LinkWithoutRouteE2ETest : public ::testing::Test {
  protected:
    std::unique_ptr<RelayService> startRelay() {
        auto relay = std::make_unique<RelayService>(RelayService::Options{identity_, kServicePort});
        relay->account().addAccount(kNoRouteUser, "pw-a");
        return relay;
    }
    ChatClientProcess::Options clientOptions() const {
        return {YX_CHAT_CLIENT, kServicePort, files_.caCert,
                kNoRouteUser,   "pw-a",       dir_.path() / kNoRouteUser};
    }

    TempDir dir_{"yx-link-noroute-e2e"};
    TestCa ca_;
    ServerIdentity identity_ = ca_.issueServer();
    TestCaFiles files_ = ca_.writeTo(dir_.path(), identity_);
};

// The service goes down under a logged-in client and comes back: the host is
// told the client is not connected, and the client logs in again by itself.
TEST_F(LinkWithoutRouteE2ETest, ARestartedServiceIsLoggedInToAgain) {
    if (!std::getenv(kNamespace)) {
        ASSERT_EQ(runInNamespace("noroute"), 0) << "the run in a namespace of its own failed";
        return;
    }
    ASSERT_TRUE(kNamespaceReady) << "loopback did not come up";
    auto relay = startRelay();
    ChatClientProcess a(clientOptions());
    ASSERT_TRUE(a.waitFor(ChatClientProcess::state(YXClientStateActiveWithSIP)));

    const std::size_t down = a.lines().size();
    relay.reset();
    ASSERT_TRUE(a.waitFor(stateWithReason(YXClientStateReady, YXReasonCodeNotConnected), down))
        << "the host was not told that the client is not connected";
    relay = startRelay();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        a.waitFor(ChatClientProcess::state(YXClientStateActiveWithSIP), down, kBackoffBound))
        << "the client did not come back to the restarted service";
    std::printf("  logged in %.1f s after the service started again\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// A port where each connection is taken and reset at once, as by a service
// still starting: it counts the client's attempts.
class ResettingPort {
  public:
    ResettingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(kServicePort);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
            << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 8), 0);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                const linger hard{1, 0};
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(c);
                ++accepted_;
            }
        });
    }
    ~ResettingPort() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::size_t accepted() const { return accepted_.load(); }

  private:
    int fd_ = -1;
    std::thread thread_;
    std::atomic<std::size_t> accepted_{0};
};

// The client starts while the service's port refuses it, and fails several
// attempts; then the service starts, and the client logs in by itself.
TEST_F(LinkWithoutRouteE2ETest, AServiceThatStartsAfterTheClientIsReached) {
    if (!std::getenv(kNamespace)) {
        ASSERT_EQ(runInNamespace("noroute"), 0) << "the run in a namespace of its own failed";
        return;
    }
    ASSERT_TRUE(kNamespaceReady) << "loopback did not come up";
    auto notYet = std::make_unique<ResettingPort>();
    ChatClientProcess a(clientOptions());
    // Six attempts: the first, then waits of about 1, 2, 4, 8 and 16 s; the
    // service starts some 30 s after the client.
    ASSERT_TRUE(waitUntil([&] { return notYet->accepted() >= 6; }, kBackoffBound))
        << "the client gave up after " << notYet->accepted() << " attempts";
    notYet.reset();
    auto relay = startRelay();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.waitFor(ChatClientProcess::state(YXClientStateActiveWithSIP), 0, kBackoffBound))
        << "the client never reached the service that started after it";
    std::printf("  logged in %.1f s after the service started\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// A front end whose service is down answers every login with a server error
// and closes. After a good login, the client keeps logging in again by itself,
// but only as the back-off allows: each wait longer than the one before, with a
// default route or without. The times are printed; the count is what is checked.
TEST_F(LinkWithoutRouteE2ETest, AFrontEndThatRefusesEveryLoginIsAskedAsTheBackoffAllows) {
    if (!std::getenv(kNamespace)) {
        // Each kind in a namespace of its own, side by side: each waits half a
        // minute of back-off.
        const char* kinds[] = {"route", "noroute"};
        pid_t children[2];
        for (int i = 0; i < 2; ++i)
            children[i] = startInOwnNetworkNamespace(std::string(kNamespace) + "=" + kinds[i]);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(kinds[i]);
            EXPECT_EQ(waitForChild(children[i]), 0) << "the run in a namespace of its own failed";
        }
        return;
    }
    ASSERT_TRUE(kNamespaceReady) << "loopback did not come up";
    LoopbackService service({identity_, kServicePort});
    std::mutex m;
    bool backEndDown = false;
    std::vector<std::size_t> refusedOn;  // the connection of each refused login
    std::vector<std::chrono::steady_clock::time_point> refusedAt;
    service.setFrameHandler([&](const ReceivedFrame& f) -> LoopbackService::Answer {
        if (f.kind != quelnet::E_LOGIN_RQT) return {};
        const auto envelope = parseEnvelope(f);
        const std::uint64_t id = envelope ? envelope->stloginreq().sthdrs().ulltransid() : 0;
        std::lock_guard lock(m);
        if (!backEndDown) return {{envelopeFrame(quelnet::E_LOGIN_RSP, loginResponse(id))}, false};
        refusedOn.push_back(f.connection);
        refusedAt.push_back(std::chrono::steady_clock::now());
        return {
            {envelopeFrame(quelnet::E_LOGIN_RSP, loginResponse(id, quelnet::E_500_INTERNALERR))},
            /*resetAfter=*/true};
    });
    ChatClientProcess a(clientOptions());
    ASSERT_TRUE(a.waitFor(ChatClientProcess::state(YXClientStateActive)));
    {
        std::lock_guard lock(m);
        backEndDown = true;
    }
    service.resetConnection();
    const auto down = std::chrono::steady_clock::now();

    // At once, then after waits of about 1, 2, 4, 8 and 16 s: 6 logins in 31 s.
    constexpr std::size_t kLogins = 6;
    const auto count = [&] {
        std::lock_guard lock(m);
        return refusedOn.size();
    };
    ASSERT_TRUE(waitUntil([&] { return count() >= kLogins; }, kBackoffBound * 2))
        << "only " << count() << " logins came";
    std::lock_guard lock(m);
    for (std::size_t i = 0; i < refusedAt.size(); ++i) {
        std::printf("  [%s] login %zu refused %.1f s after the back end went down\n",
                    std::getenv(kNamespace), i + 1,
                    std::chrono::duration<double>(refusedAt[i] - down).count());
        if (i > 0) {
            EXPECT_NE(refusedOn[i], refusedOn[i - 1]) << "two logins on one connection";
        }
    }
}

}  // namespace
}  // namespace yx::test
