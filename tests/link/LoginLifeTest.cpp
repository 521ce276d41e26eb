// The current login: which logins end a life, and who is told.

#include "link/LoginLife.h"

#include <YXErrorDomain.h>

#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace yx
