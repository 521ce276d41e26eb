/*
 * Uses SMS sessions from two threads at once: opening a session by number against an incoming
 * message that opens the same one, and reading a session's ids against the arrival of new SMS.
 * Frames pass through the dispatch to the controller, which hands them to the session of their
 * number. Where the main queue is needed, the test's own thread runs it.
 */
#include <YXSms.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SMS/SmsTestFixture.h"
#include "support/WireDispatch.h"

namespace {

class SmsConcurrency : public yx::test::SmsFixture {};

TEST_F(SmsConcurrency, TwoThreadsOpeningSessionsForOneNumberGetOne) {
    for (int round = 0; round < 30; ++round) {
        // A number not used in an earlier round, so that both threads start with no session to
        // find.
        const std::string number = "+44" + std::to_string(round);
        std::shared_ptr<YXSms> a, b;
        std::thread t1([&] { a = yx::sms::SmsFactory::forNumber(services, number, {}); });
        std::thread t2([&] {
            // The link opening the same number for an incoming SMS.
            controller.onSMSResponse(yx::test::throughDispatch(
                registry,
                {{kQZMessageType, yx::Value(369)}, {kQZRemoteNumber, yx::Value(number)}}));
            b = std::dynamic_pointer_cast<YXSms>(controller.smsSessionForNumber(number));
        });
        t1.join();
        t2.join();
        // Two null pointers would compare equal, so a is checked first.
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
    }
}

// The host reads the list of posted ids on its own thread while the main queue
// adds to it: each read is a whole copy.
TEST_F(SmsConcurrency, PostedIdsAreReadAsACopyWhileTheMainQueueAddsToThem) {
    auto sms = yx::sms::SmsFactory::forNumber(services, "+1999", {});
    ASSERT_TRUE(sms);
    constexpr int kCount = 200;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::size_t last = 0;
        while (!done.load()) {
            const std::vector<std::string> ids = sms->arrayWithSMSIDs();
            EXPECT_GE(ids.size(), last) << "the list only grows";
            last = ids.size();
            for (const auto& id : ids) EXPECT_EQ(id.rfind("sms-", 0), 0u);
        }
    });
    // The loop is drained after every SMS, so the list grows in 200 small steps under the reader
    // instead of in one go at the end.
    for (int i = 0; i < kCount; ++i) {
        controller.onSMSResponse(
            yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(365)},
                                                 {kQZTransactionId, yx::Value(std::uint64_t(i))},
                                                 {kQZRemoteNumber, yx::Value("+1999")},
                                                 {kQZSourceNumber, yx::Value("+4477")},
                                                 {kSMSID, yx::Value("sms-" + std::to_string(i))},
                                                 {kQZSMSMessage, yx::Value("hello")}}));
        while (mainLoop.runOnce()) {
        }
    }
    // Set before the join, as the reader runs until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(sms->arrayWithSMSIDs().size(), static_cast<std::size_t>(kCount));
}

}  // namespace
