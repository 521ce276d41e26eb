// The link's connection through the relay when the path to the service goes
// silent: SDK clients in processes of their own (tools/chat_client).

#include "RelayFixture.h"

#include <YXClient.h>
#include "support/ChatClientProcess.h"
#include "support/OwnNamespace.h"
#include "support/FreezingProxy.h"
#include "support/SkipTest.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// The link's keepalive timers, shortened so that a silent path is noticed
// within a few seconds.
constexpr char kShortKeepalive[] =
    "  <key>YXLinkKeepalive</key><dict>"
    "<key>Idle</key><integer>2</integer>"
    "<key>Interval</key><integer>1</integer>"
    "<key>Probes</key><integer>2</integer>"
    "<key>UserTimeout</key><integer>4</integer></dict>\n";

// How long a client whose path went silent may take to notice, reconnect and
// receive what waited: well within reach of the short timers, far below the
// minute of the default ones.
constexpr auto kNoticeBound = 30s;

// Dropping a socket's segments takes CAP_NET_ADMIN over its network namespace.
// A process without it runs the test again in a user and network namespace of
// its own (`unshare -Urn`), where it has it: this variable marks that run, whose
// loopback is brought up before anything listens.
constexpr char kOwnNamespace[] = "YX_TEST_IN_OWN_NETWORK_NAMESPACE";

const bool kLoopbackUp = [] {
    if (!std::getenv(kOwnNamespace)) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // A default route (over loopback), as the host's namespace has: without one
    // the client takes the network for gone and waits for it before reconnecting.
    rtentry route{};
    auto* any = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    any->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&route.rt_genmask)->sin_family = AF_INET;
    char device[] = "lo";
    route.rt_dev = device;
    route.rt_flags = RTF_UP;
    up = up && ::ioctl(fd, SIOCADDRT, &route) == 0;
    if (fd >= 0) ::close(fd);
    return up;
}();

bool maySilenceSockets() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sock_filter keepAll{BPF_RET | BPF_K, 0, 0, 0xffff};
    sock_fprog program{1, &keepAll};
    const bool may =
        fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
    if (fd >= 0) ::close(fd);
    return may;
}

// Runs the current test in a namespace of its own; its exit status, or -1.
int runInOwnNamespace() {
    return yx::test::rerunInOwnNetworkNamespace(std::string(kOwnNamespace) + "=1");
}

class LinkConnectionRelayE2ETest : public RelayFixture {
  protected:
    LinkConnectionRelayE2ETest() : RelayFixture("yx-link-relay-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }
};

// A's path dies for both sides without a word: neither A's segments (its
// keepalive probes included) nor the service's get an answer, so the service,
// like A, still takes the old connection for alive. A, sending meanwhile, must
// find out by itself, reconnect through a working path and log in; what it sent
// meanwhile then reaches B once, nothing twice. (What the service pushed into
// the dead connection is the service's to send again; the SDK cannot know.)
TEST_F(LinkConnectionRelayE2ETest, ADeadPathIsNoticedAndWhatWasSentMeanwhileIsSentOnce) {
    if (!maySilenceSockets() && !std::getenv(kOwnNamespace)) {
        ASSERT_EQ(runInOwnNamespace(), 0) << "the run in a namespace of its own failed";
        return;
    }
    if (std::getenv(kOwnNamespace)) {
        ASSERT_TRUE(kLoopbackUp) << "loopback did not come up";
    }
    FreezingProxy proxy(relay_.port());
    auto options = clientOptions(kA, "pw-a");
    options.port = proxy.port();
    options.configurationEntries = kShortKeepalive;
    auto a = startLoggedIn(std::move(options));
    auto b = startLoggedIn(clientOptions(kB, "pw-b"));
    ASSERT_EQ(relay_.connections(kA).size(), 1u);
    const std::size_t first = relay_.connections(kA).front();

    if (!proxy.freeze({.silenceClient = true, .silenceService = true}))
        YX_SKIP() << "dropping segments needs CAP_NET_ADMIN: " << std::strerror(errno);
    const std::size_t frozenAt = a->lines().size();
    std::vector<std::string> ids;
    for (int n = 1; n <= 3; ++n)
        ids.push_back(
            send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "meanwhile " + std::to_string(n)}}));

    // A logs in again on a new connection, while the service still holds the old one.
    ASSERT_TRUE(a->waitFor(ChatClientProcess::state(kActiveWithSip), frozenAt, kNoticeBound))
        << "A never came back after its path died";
    EXPECT_GE(proxy.connections(), 2u);  // the new connection came through the proxy
    for (const std::string& id : ids)
        ASSERT_TRUE(b->waitFor(chatNotificationOf(id), 0, kNoticeBound))
            << "B never got " << id << ", sent while A's path was dead";
    const auto now = relay_.connections(kA);
    EXPECT_NE(std::find(now.begin(), now.end(), first), now.end())
        << "the service learnt of the dead path: the test's path was not dead to it";

    // Once a later text is in, nothing of the earlier ones can still be on its way.
    const std::string later = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "later"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(later)));
    const auto fromA = relay_.deliveries();
    for (const std::string& id : ids) {
        EXPECT_EQ(b->matching(chatNotificationOf(id)).size(), 1u) << id;
        EXPECT_EQ(std::count_if(fromA.begin(), fromA.end(),
                                [&](const RelayService::Delivery& d) {
                                    return d.messageId == id && d.to == kB;
                                }),
                  1)
            << id << " reached the service more than once";
    }
}

// A connection that fails for a reason only the host can mend (a CA it does
// not trust, a certificate for another name) reaches the host as
// "AppStateNotification" with its reason code and text, the state as it was.
TEST_F(LinkConnectionRelayE2ETest, AFailureTheHostMustMendIsToldWithItsReason) {
    const auto reasonOf = [](std::int32_t code) {
        return [code](const Line& l) {
            return l.value("event", "") == "notification" &&
                   l.value("name", "") == "AppStateNotification" &&
                   l["userInfo"].value("ReasonCode", -1) == code;
        };
    };
    TestCa stranger("YX Loopback Test CA, a stranger");
    const auto strangerDir = dir_.path() / "stranger";
    std::filesystem::create_directories(strangerDir);
    auto untrusting = clientOptions(kA, "pw-a");
    untrusting.caFile = stranger.writeTo(strangerDir).caCert;
    ChatClientProcess a(std::move(untrusting));
    const auto told = a.waitFor(reasonOf(YXReasonCodeServerNotTrusted));
    ASSERT_TRUE(told) << "the host was not told that the service is not trusted";
    EXPECT_EQ((*told)["userInfo"].value("AppState", -1), YXClientStateInit);
    EXPECT_NE((*told)["userInfo"].value("ReasonDescription", "").find("certificate verify failed"),
              std::string::npos);

    RelayService otherName({ca_.issueServer({"other.example"}, {"127.0.0.2"})});
    auto misnamed = clientOptions(kB, "pw-b");
    misnamed.port = otherName.port();
    ChatClientProcess b(std::move(misnamed));
    EXPECT_TRUE(b.waitFor(reasonOf(YXReasonCodeServerNameMismatch)))
        << "the host was not told that the certificate is for another name";
}

}  // namespace
}  // namespace yx::test
