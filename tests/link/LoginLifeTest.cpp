// The current login: which logins end a life, and who is told.

#include "link/LoginLife.h"

#include <YXErrorDomain.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace yx {
namespace {

struct Told {
    LoginLife::Generation ended;
    LifeEnd why;
};

TEST(LoginLifeTest, LogoutAndAnotherAccountEndTheLifeOnceAndAReconnectDoesNot) {
    LoginLife life;
    std::vector<Told> told;
    auto sub = life.onEnd([&](LoginLife::Generation g, LifeEnd why) {
        // The generation has moved on before anyone is told.
        EXPECT_FALSE(life.isCurrent(g));
        told.push_back({g, why});
    });

    EXPECT_FALSE(life.loggedIn("+1555001"));  // the first login names the life
    const auto a = life.current();
    EXPECT_FALSE(life.loggedIn("+1555001"));  // a reconnect keeps it
    EXPECT_TRUE(life.isCurrent(a));
    EXPECT_TRUE(told.empty());

    life.end(LifeEnd::Logout);
    life.end(LifeEnd::Logout);  // the logout's answer ends nothing more
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].ended, a);
    EXPECT_EQ(told[0].why, LifeEnd::Logout);
    const auto afterLogout = life.current();

    // The same account again after a logout: a new life began at the logout,
    // and the login keeps it.
    EXPECT_FALSE(life.loggedIn("+1555001"));
    EXPECT_TRUE(life.isCurrent(afterLogout));

    // Another account: the life ends as a switch, then takes the new id.
    EXPECT_TRUE(life.loggedIn("+1555002"));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].ended, afterLogout);
    EXPECT_EQ(told[1].why, LifeEnd::AccountSwitch);
    EXPECT_EQ(life.accountId(), "+1555002");
}

// Another account's login asked ends the life at once, as a switch; no
// account holds the session until that login is accepted, which ends nothing
// more; a logout holds none either, until the next login.
TEST(LoginLifeTest, AnotherAccountsLoginAskedEndsTheLifeAndHoldsNoAccountUntilAccepted) {
    LoginLife life;
    std::vector<Told> told;
    auto sub = life.onEnd([&](LoginLife::Generation g, LifeEnd why) { told.push_back({g, why}); });
    EXPECT_FALSE(life.loggedIn("+1555001"));
    EXPECT_TRUE(life.accountActive());
    const auto a = life.current();

    EXPECT_TRUE(life.switchTo("+1555002"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].ended, a);
    EXPECT_EQ(told[0].why, LifeEnd::AccountSwitch);
    EXPECT_TRUE(life.switchedSince(a));
    EXPECT_FALSE(life.accountActive());
    const auto b = life.current();
    EXPECT_FALSE(life.loggedIn("+1555002"));
    EXPECT_TRUE(life.isCurrent(b));
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(life.accountActive());

    life.end(LifeEnd::Logout);
    EXPECT_FALSE(life.accountActive());
    EXPECT_FALSE(life.loggedIn("+1555002"));
    EXPECT_TRUE(life.accountActive());

    // Sends wait from a hold until the login's retry opens them again.
    EXPECT_TRUE(life.sendsOpen());
    life.holdSends();
    EXPECT_FALSE(life.sendsOpen());
    life.openSends();
    EXPECT_TRUE(life.sendsOpen());
}

TEST(LoginLifeTest, ASubscriptionEndsWithItsHolderAndTheErrorNamesWhy) {
    LoginLife life;
    int calls = 0;
    {
        auto sub = life.onEnd([&](LoginLife::Generation, LifeEnd) { ++calls; });
        life.end(LifeEnd::Logout);
    }
    life.loggedIn("+1555003");
    life.end(LifeEnd::Logout);
    EXPECT_EQ(calls, 1);

    const Error out = lifeEndedError(LifeEnd::Logout);
    const Error sw = lifeEndedError(LifeEnd::AccountSwitch);
    EXPECT_EQ(out.domain, YXRequestEndedErrorDomain);
    EXPECT_EQ(out.code, YXRequestEndedLoggedOut);
    EXPECT_EQ(sw.code, YXRequestEndedAccountSwitched);
}

// A logout on another thread while another account's login is being taken:
// the login decides in one step, so the logout either comes before it or ends
// the new account's life; it is never lost.
TEST(LoginLifeTest, ALogoutDuringAnotherAccountsLoginEndsTheNewLife) {
    LoginLife life;
    life.loggedIn("+1555001");
    std::vector<Told> told;
    bool loggedOut = false;
    auto sub = life.onEnd([&](LoginLife::Generation g, LifeEnd why) {
        told.push_back({g, why});
        if (loggedOut) return;
        loggedOut = true;
        // The host's logout, on its own thread, while the login still runs.
        std::thread([&] { life.end(LifeEnd::Logout); }).join();
    });
    const auto a = life.current();
    EXPECT_TRUE(life.loggedIn("+1555002"));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].ended, a);
    EXPECT_EQ(told[0].why, LifeEnd::AccountSwitch);
    EXPECT_EQ(told[1].why, LifeEnd::Logout);
    EXPECT_FALSE(life.isCurrent(told[1].ended));
    EXPECT_NE(told[1].ended, a) << "the logout ended the new account's life";
}

// Ending its own subscription from within the listener does not wait for itself.
TEST(LoginLifeTest, AListenerMayEndItsOwnSubscription) {
    LoginLife life;
    int calls = 0;
    std::optional<LoginLife::Subscription> sub;
    sub = life.onEnd([&](LoginLife::Generation, LifeEnd) {
        ++calls;
        sub.reset();
    });
    life.end(LifeEnd::Logout);
    life.loggedIn("+1555004");
    life.end(LifeEnd::Logout);
    EXPECT_EQ(calls, 1);
}

// A subscription ended on one thread while its listener runs on another waits
// for that call: what the listener captured (its holder) may go right after.
// A listener for the next end only is told once, and what it holds goes
// with the life when no end comes.
TEST(LoginLifeTest, ANextEndListenerIsToldOnceAndGoesWithTheLife) {
    auto held = std::make_shared<int>(0);
    std::vector<LifeEnd> told;
    {
        LoginLife life;
        life.loggedIn("+1555");
        life.onNextEnd([&told, held](LoginLife::Generation, LifeEnd why) { told.push_back(why); });
        life.end(LifeEnd::Logout);
        life.loggedIn("+1666");
        EXPECT_EQ(told, std::vector<LifeEnd>{LifeEnd::Logout});
        life.onNextEnd([held](LoginLife::Generation, LifeEnd) {});
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1);
}

TEST(LoginLifeConcurrencyTest, EndingASubscriptionWaitsForItsListenerRunningElsewhere) {
    LoginLife life;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> unsubscribed{false};
    std::atomic<bool> unsubscribedWhileRunning{false};
    auto sub =
        std::make_unique<LoginLife::Subscription>(life.onEnd([&](LoginLife::Generation, LifeEnd) {
            entered = true;
            while (!release) std::this_thread::yield();
            unsubscribedWhileRunning = unsubscribed.load();
        }));
    std::thread ender([&] { life.end(LifeEnd::Logout); });
    while (!entered) std::this_thread::yield();
    std::thread holder([&] {
        sub.reset();
        unsubscribed = true;
    });
    // Give the holder a bounded chance to finish too early.
    for (int i = 0; i < 2000 && !unsubscribed; ++i) std::this_thread::yield();
    release = true;
    ender.join();
    holder.join();
    EXPECT_TRUE(unsubscribed);
    EXPECT_FALSE(unsubscribedWhileRunning);
}

}  // namespace
}  // namespace yx
