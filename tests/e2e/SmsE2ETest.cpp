// SMS end to end: a client sends through its SMS session; the relay answers
// and reports the SMS delivered, and passes an SMS for an account's number to
// that client.

#include <YXKeys.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// Belongs to no account on the relay, so an SMS to it has no client to be passed to.
constexpr char kSmsTelephone[] = "+4915112345678";
constexpr char kSmsDid[] = "+18005550100";

// Matches by name and SMS id, so another message's notification cannot satisfy a wait. The name is
// tested first, so `userInfo` is read only from lines of that notification.
ChatClientProcess::Match smsNotification(const std::string& name, const std::string& id) {
    return [name, id](const Line& l) {
        return ChatClientProcess::notification(name)(l) && l["userInfo"].value(kSMSID, "") == id;
    };
}

class SmsE2ETest : public RelayFixture {
  protected:
    SmsE2ETest() : RelayFixture("yx-sms-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }
    // Starts a logged-in driver for kA or kB. Any number other than kA gets B's password, so a
    // third account needs its own case here and in the constructor.
    std::unique_ptr<ChatClientProcess> start(const std::string& number) {
        ChatClientProcess::Options o{YX_CHAT_CLIENT,
                                     relay_.port(),
                                     files_.caCert,
                                     number,
                                     number == kA ? "pw-a" : "pw-b",
                                     dir_.path() / number};
        auto client = std::make_unique<ChatClientProcess>(std::move(o));
        EXPECT_TRUE(client->waitFor(ChatClientProcess::state(kActiveWithSip)))
            << number << " did not log in";
        return client;
    }
    // Returns the new SMS's id, or "" when the driver gave no result, which also fails the test.
    static std::string sms(ChatClientProcess& c, const std::string& to, const std::string& text) {
        const auto r = c.call({{"cmd", "sms"}, {"to", to}, {"text", text}, {"did", kSmsDid}});
        EXPECT_TRUE(r);
        return r ? r->value("smsId", "") : "";
    }
};

TEST_F(SmsE2ETest, AnSmsReachesAnAccountAndATelephoneAndIsMarkedSent) {
    auto a = start(kA);
    auto b = start(kB);

    const std::string toB = sms(*a, kB, "hello B");
    ASSERT_FALSE(toB.empty());
    const auto delivered = a->waitFor(smsNotification("SMSDeliveryNotification", toB));
    ASSERT_TRUE(delivered);
    EXPECT_EQ((*delivered)["userInfo"].value(kQZDeliveryStatus, 0), 1);
    // Polled, as the stored row need not have changed by the time the notification is seen.
    EXPECT_TRUE(waitUntil([&] {
        const auto r = row(*a, toB);
        return r && r->value("status", -1) == 1;
    }));
    // B's notification carries the id that A's send returned, so one id follows the SMS through
    // both clients.
    const auto received = b->waitFor(smsNotification("SMSNotification", toB));
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["userInfo"].value(kQZSMSMessage, ""), "hello B");
    EXPECT_EQ((*received)["userInfo"].value(kSMSFromNumber, ""), kA);
    // Polled as well: B's acknowledgement may reach the relay after B has told its host.
    EXPECT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }))
        << "B acknowledged it";

    // No client receives this one, so the delivery notification at A is the whole check.
    const std::string toPhone = sms(*a, kSmsTelephone, "hello phone");
    EXPECT_TRUE(a->waitFor(smsNotification("SMSDeliveryNotification", toPhone)));
}

}  // namespace
}  // namespace yx::test
