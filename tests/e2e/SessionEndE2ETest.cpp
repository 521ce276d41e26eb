// A session ends where the user ends it, through the relay on a fixed
// schedule: a logout whose answer is lost with its connection is not undone
// by the reconnect, the next account's login is that account's, and what the
// user writes while that login is in flight is either refused or kept.

#include <YXClient.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/SkipTest.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

class SessionEndE2ETest : public RelayFixture {
  protected:
    SessionEndE2ETest() : RelayFixture("yx-session-end-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
        relay_.account().addAccount(kC, "pw-c");
    }
    std::size_t logins(const std::string& number) const {
        std::size_t n = 0;
        for (const auto& f : relay_.framesFrom(number)) n += f.kind == quelnet::E_LOGIN_RQT;
        return n;
    }
    // A text from `from` has reached `to`, stored under `from`'s number.
    static bool arrivedFrom(ChatClientProcess& to, const std::string& id, const std::string& from) {
        const auto got = to.waitFor(chatNotificationOf(id));
        return got && got->value("userInfo", Line::object()).value(kQZRemoteNumber, "") == from;
    }
};

// C writes to A and logs out; the relay drops the logout with its connection
// before answering it. The reconnect does not log C in again; the host's login
// as B right after is B's: C's rows go, a text written as B reaches A from B,
// and the next reconnect logs in as B.
TEST_F(SessionEndE2ETest, ALogoutWhoseAnswerIsLostHoldsAndTheNextLoginIsTheNextAccounts) {
    auto a = startLoggedIn(clientOptions(kA, "pw-a"));
    auto p = startLoggedIn(clientOptions(kC, "pw-c"));
    const std::string ofC = send(*p, {{"cmd", "text"}, {"to", kA}, {"text", "from C"}});
    ASSERT_TRUE(arrivedFrom(*a, ofC, kC));

    relay_.resetAt(kC, quelnet::E_LOGOUT_RQT, RelayService::Moment::BeforeAnswer);
    const std::size_t from = p->lineCount();
    p->command({{"cmd", "logout"}});
    // The link is back (Ready) with no account logged in.
    ASSERT_TRUE(p->waitFor(ChatClientProcess::state(YXClientStateReady), from))
        << "the client never reconnected";
    EXPECT_FALSE(waitUntil([&] { return logins(kC) > 1; }, 2s)) << "C was logged in again";

    const std::size_t asB = p->lineCount();
    p->command({{"cmd", "login"}, {"login", kB}, {"password", "pw-b"}});
    ASSERT_TRUE(p->waitFor(ChatClientProcess::state(kActiveWithSip), asB)) << "B did not log in";
    EXPECT_FALSE(row(*p, ofC)) << "C's row stayed under B";
    const std::string ofB = send(*p, {{"cmd", "text"}, {"to", kA}, {"text", "from B"}});
    ASSERT_FALSE(ofB.empty());
    EXPECT_TRUE(arrivedFrom(*a, ofB, kB)) << "the text written as B reached A as another's";

    relay_.resetNow(kB);
    EXPECT_TRUE(waitUntil([&] { return logins(kB) >= 2; })) << "the reconnect did not log B in";
    EXPECT_EQ(logins(kC), 1u);
}

// C logs out (answered); the host asks for B's login and at once writes to A.
// The text is refused (no id) while the login is in flight, or, written once
// B is logged in, is B's: stored at B after the login and a reconnect, and
// received at A from B.
TEST_F(SessionEndE2ETest, ATextWrittenDuringTheNextAccountsLoginIsRefusedOrKept) {
    auto a = startLoggedIn(clientOptions(kA, "pw-a"));
    auto p = startLoggedIn(clientOptions(kC, "pw-c"));
    const auto out = p->call({{"cmd", "logout"}});
    ASSERT_TRUE(out && !out->contains("error")) << (out ? out->dump() : "no logout answer");

    const std::size_t asB = p->lineCount();
    p->command({{"cmd", "login"}, {"login", kB}, {"password", "pw-b"}});
    const std::string id = send(*p, {{"cmd", "text"}, {"to", kA}, {"text", "as B"}});
    ASSERT_TRUE(p->waitFor(ChatClientProcess::state(kActiveWithSip), asB)) << "B did not log in";
    // A round trip through the relay after the login: what B sent is in.
    const std::string after = send(*p, {{"cmd", "text"}, {"to", kA}, {"text", "after"}});
    ASSERT_TRUE(arrivedFrom(*a, after, kB));
    if (id.empty()) return;  // refused while no account held the session
    EXPECT_TRUE(arrivedFrom(*a, id, kB));
    relay_.resetNow(kB);
    EXPECT_TRUE(waitUntil([&] { return logins(kB) >= 2; }));
    EXPECT_TRUE(row(*p, id)) << "a text given an id was lost to the login's wipe";
}

// The relay ends C's connection and refuses the next ones for a while; the
// host logs out and asks for a login while the link waits out its back-off,
// for another account or for C again. The login goes out on the connection
// that follows, and what A sent meanwhile arrives.
TEST_F(SessionEndE2ETest, ALoginAskedWhileTheLinkIsDownGoesOutOnTheNextConnection) {
    struct Case {
        const char* name;
        std::string login, password;
    };
    auto a = startLoggedIn(clientOptions(kA, "pw-a"));
    for (const Case& c :
         {Case{"another account", kB, "pw-b"}, Case{"the same account", kC, "pw-c"}}) {
        SCOPED_TRACE(c.name);
        auto p = startLoggedIn(clientOptions(kC, "pw-c"));
        const std::size_t from = p->lineCount();
        relay_.refuseConnections(1500ms);
        relay_.resetNow(kC);
        ASSERT_TRUE(p->waitFor(ChatClientProcess::state(YXClientStateReady), from));
        p->command({{"cmd", "logout"}});
        p->command({{"cmd", "login"}, {"login", c.login}, {"password", c.password}});
        const std::string queued = send(*a, {{"cmd", "text"}, {"to", c.login}, {"text", c.name}});
        ASSERT_TRUE(p->waitFor(ChatClientProcess::state(kActiveWithSip), from, 20s))
            << "the login asked with no connection was lost";
        EXPECT_TRUE(arrivedFrom(*p, queued, kA));
        p->quit();
    }
}

}  // namespace
}  // namespace yx::test
