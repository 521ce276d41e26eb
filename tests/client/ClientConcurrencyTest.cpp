// Status reports, replies and life-cycle events racing state changes. Run
// under ThreadSanitizer by CI.

#include "ClientFixture.h"

#include <atomic>
#include <thread>

namespace yx::test {
namespace {

using ClientConcurrencyTest = ClientFixture;

// Three threads report statuses, feed replies and force states while this thread pumps the main
// loop. Since a change always leaves a state for a different one, two neighbouring notifications
// with the same state betray a swap: 1, 2, 1, 2 published as 1, 1, 2, 2 fails at the second.
TEST_F(ClientConcurrencyTest, EveryChangeIsPublishedOnceAndInOrder) {
    YXSettings::setLoginId("15550001");
    YXSettings::setPassword("pw");
    YXSettings::setAutoSignin(true);
    YXSettings::setSIPUsername("15550001");
    setState(YXClientStateInit);
    constexpr int kRounds = 200;
    // One count per thread below, each taken off as its thread ends; the pumping loop relies on
    // the two numbers agreeing.
    std::atomic<int> running{3};
    std::atomic<int> changes{0};

    std::thread status([&] {
        for (int i = 0; i < kRounds; ++i)
            core().connectionStatusChanged(i % 3 == 0 ? YXConnectionStatusNotConnected
                                                      : YXConnectionStatusConnected);
        --running;
    });
    std::thread replies([&] {
        for (int i = 0; i < kRounds; ++i) {
            core().onSIPUserEvent(
                YXResponse{{kQZIsRegisterEvent, true}, {kQZSIPEventCode, i % 2 ? 200 : 403}});
            core().onLogoutResponse(YXResponse{{kQZReturnCode, 1}});
            core().onSIPRegisterResponse(YXResponse{{kQZReturnCode, 1}, {kANBalanceUrl, "b"}});
            (void)client().getBalanceUrl();
        }
        --running;
    });
    std::thread changer([&] {
        for (int i = 0; i < kRounds; ++i)
            if (client().changeClientState_reasonCode_reason(static_cast<YXClientState>(i % 7),
                                                             YXReasonCodeNone, "racing"))
                ++changes;
        --running;
    });
    // The life-cycle events arrive on the main loop while the others run.
    int events = 0;
    // At least 20 events are posted even if the threads finish first; after 200 the loop only
    // pumps. The posted lambda copies `events`, so its parity stays that of the moment of posting.
    while (running.load() > 0 || events < 20) {
        if (events < 200) {
            ++events;
            loop_.post([this, events] {
                if (events % 2)
                    core().handleAppEnterBackground();
                else
                    core().handleAppBecomeActive();
            });
        }
        loop_.runOnce();
    }
    status.join();
    replies.join();
    changer.join();
    pump();

    const auto posted = stateNotifications();
    // A lower bound only: `changes` counts what the changer thread achieved, while the statuses
    // and replies move the state too.
    ASSERT_GE(posted.size(), static_cast<std::size_t>(changes.load()));
    for (std::size_t i = 1; i < posted.size(); ++i)
        ASSERT_NE(getInt32(posted[i].userInfo, kANAppState),
                  getInt32(posted[i - 1].userInfo, kANAppState))
            << "a change published out of order at " << i;
    EXPECT_EQ(getInt32(posted.back().userInfo, kANAppState), client().getClientState());
}

}  // namespace
}  // namespace yx::test
