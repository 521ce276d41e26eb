/*
 * Drives one YXSessionController from several threads at once and checks after the joins that
 * nothing was lost, doubled or opened twice. The first test runs a registrar, a router and a
 * reader side by side for 300 rounds; the second lets two threads ask for the same unknown number.
 * Counters touched during the race are atomic, and the sessions are inspected once the threads
 * have ended.
 */
#include <YXKeys.h>
#include <YXSessionController.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/SessionFakes.h"
#include "link/YXIDGenerator.h"

namespace {

using yx::test::FakeCall;
using yx::test::FakeChat;
using yx::test::FakeSms;

TEST(SessionControllerConcurrency, RegisterLookUpAndRouteFromThreeThreads) {
    yx::platform::RunLoop loop{"controller-concurrency"};
    YXIDGenerator registry{loop};
    std::atomic<int> acks{0};
    YXSessionController controller{registry, [&](const YXRequest&) { ++acks; }};
    std::atomic<int> chatsMade{0};
    controller.setChatByNumberFactory([&](const std::string& key) {
        ++chatsMade;
        return std::make_shared<FakeChat>(key);
    });
    controller.setIncomingCallFactory([] { return std::make_shared<FakeCall>(1); });

    constexpr int kRounds = 300;
    std::thread registrar([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto call = std::make_shared<FakeCall>(i % 6);
            controller.registerCallObject_forNumber(call, "out" + std::to_string(i % 7));
            // The registrar keeps to "out" keys and the router to "in" keys, so removing calls
            // here cannot take away the four calls checked at the end.
            if (i % 3 == 0) controller.deregisterCallObject(call.get());
        }
    });
    std::thread router([&] {
        for (int i = 0; i < kRounds; ++i) {
            controller.onChatResponse({{kQZMessageType, yx::Value(9)},
                                       {kQZRemoteNumber, yx::Value("n" + std::to_string(i % 5))}});
            controller.onCallResponse({{kQZMessageType, yx::Value(195)},
                                       {kQZStreamID, yx::Value("in" + std::to_string(i % 4))}});
            // No call is registered under "none", so each round's 199 has to be acknowledged
            // through the sender; the final count of kRounds acks rests on this.
            controller.onCallResponse({{kQZMessageType, yx::Value(199)},
                                       {kQZStreamID, yx::Value("none")},
                                       {kQZTransactionId, yx::Value(i)}});
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            (void)controller.isActiveCallExists();
            (void)controller.isUserOnAnActiveCall();
            (void)controller.getNoOfCalls();
            (void)controller.chatSessionForNumber("n" + std::to_string(i % 5));
        }
    });
    registrar.join();
    router.join();
    reader.join();

    EXPECT_EQ(chatsMade.load(), 5);  // one per number, however the threads met
    EXPECT_EQ(acks.load(), kRounds);
    for (int i = 0; i < 4; ++i) {
        auto call = std::dynamic_pointer_cast<FakeCall>(
            controller.callSessionForNumber("in" + std::to_string(i)));
        ASSERT_TRUE(call);
        EXPECT_EQ(call->got().size(), 1u);  // duplicates of 195 never reach it
    }
}

TEST(SessionControllerConcurrency, TwoThreadsOpeningOneNumberGetOneSession) {
    yx::platform::RunLoop loop{"controller-concurrency"};
    YXIDGenerator registry{loop};
    YXSessionController controller{registry, nullptr};
    // A new number per round makes both threads start from an unknown key; with one fixed number
    // only the first round would race to create.
    for (int round = 0; round < 50; ++round) {
        const std::string number = "+1" + std::to_string(round);
        std::shared_ptr<XYSmsDelegate> got[2];
        std::atomic<int> made{0};
        auto make = [&](const std::string& key) {
            ++made;
            return std::make_shared<FakeSms>(key);
        };
        // Each thread writes its own slot of `got`, and both slots are read after the joins, so
        // the array needs no lock.
        std::thread a([&] { got[0] = controller.smsSessionForNumber_orCreate(number, make); });
        std::thread b([&] { got[1] = controller.smsSessionForNumber_orCreate(number, make); });
        a.join();
        b.join();
        ASSERT_TRUE(got[0]);
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(made.load(), 1);
    }
}

}  // namespace
