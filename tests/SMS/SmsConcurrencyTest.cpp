#include <YXSms.h>

#include <gtest/gtest.h>

#include <thread>

#include "SMS/SmsTestFixture.h"

namespace {

class SmsConcurrency : public yx::test::SmsFixture {};

TEST_F(SmsConcurrency, TwoThreadsOpeningSessionsForOneNumberGetOne) {
    for (int round = 0; round < 30; ++round) {
        const std::string number = "+44" + std::to_string(round);
        std::shared_ptr<YXSms> a, b;
        std::thread t1([&] { a = yx::sms::SmsFactory::forNumber(services, number, {}); });
        std::thread t2([&] {
            // The link opening the same number for an incoming SMS.
            controller.onSMSResponse(
                {{kQZMessageType, yx::Value(369)}, {kQZRemoteNumber, yx::Value(number)}});
            b = std::dynamic_pointer_cast<YXSms>(controller.smsSessionForNumber(number));
        });
        t1.join();
        t2.join();
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
    }
}

}  // namespace
