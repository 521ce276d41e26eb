// The link's connection through the relay when the path to the service goes
// silent: SDK clients in processes of their own (tools/chat_client).

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/FreezingProxy.h"
#include "support/SkipTest.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

class LinkConnectionRelayE2ETest : public RelayFixture {
  protected:
    LinkConnectionRelayE2ETest() : RelayFixture("yx-link-relay-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }
};

// A's path stops moving bytes without a word (its segments, keepalive probes
// included, go unanswered) and the service lets that connection go, while B
// writes to A. A, idle and still "active", must find out by itself: it
// reconnects through a working path, logs in and gets every text once.
TEST_F(LinkConnectionRelayE2ETest, ASilentPathIsNoticedAndTheTextsSentMeanwhileArriveOnce) {
    FreezingProxy proxy(relay_.port());
    auto options = clientOptions(kA, "pw-a");
    options.port = proxy.port();
    options.configurationEntries = kShortKeepalive;
    auto a = startLoggedIn(std::move(options));
    auto b = startLoggedIn(clientOptions(kB, "pw-b"));
    ASSERT_EQ(relay_.connections(kA).size(), 1u);
    const std::size_t first = relay_.connections(kA).front();

    if (!proxy.freeze({.silenceClient = true, .closeServiceSide = true}))
        YX_SKIP() << "dropping the client's segments needs CAP_NET_ADMIN: " << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { return relay_.connections(kA).empty(); }));
    std::vector<std::string> ids;
    for (int n = 1; n <= 3; ++n)
        ids.push_back(
            send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "meanwhile " + std::to_string(n)}}));

    for (const std::string& id : ids)
        ASSERT_TRUE(a->waitFor(chatNotificationOf(id), 0, kNoticeBound))
            << "A never got " << id << " after its path went silent";
    EXPECT_GE(proxy.connections(), 2u);  // the new connection came through the proxy
    const auto now = relay_.connections(kA);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now.front(), first);

    // Once a later text is in, nothing of the earlier ones can still be on its way.
    const std::string later = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "later"}});
    ASSERT_TRUE(a->waitFor(chatNotificationOf(later)));
    for (const std::string& id : ids) EXPECT_EQ(a->matching(chatNotificationOf(id)).size(), 1u);
}

}  // namespace
}  // namespace yx::test
