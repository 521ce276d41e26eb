// The SMS notifications against the notification index: a received SMS and
// the service's answer to a sent one, each handed over on the link's thread,
// arrive on the main queue with the indexed keys.

#include <YXKeys.h>
#include <YXNotifications.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "SMS/SmsTestFixture.h"
#include "support/NotificationIndex.h"
#include "support/WireDispatch.h"

namespace yx::test {
namespace {

namespace ni = yx::test::notifications;

// Each step runs on a thread of its own while the main loop is drained on the test's thread, so a
// post made straight from the link's thread can be told from one made through the main queue.
class NotificationIndexSmsTest : public SmsFixture {
  protected:
    // The recorder is set up before the step so that it hears whatever the step posts. The join
    // comes before pump, so everything the step queued is already on the main loop when pump
    // drains it.
    void expectPosts(const char* name, const char* path, const std::function<void()>& step) {
        ni::Recorder recorder(center, {name}, {{&mainLoop, ni::On::Main}});
        std::thread(step).join();
        pump();
        ni::expectOneAsIndexed(recorder, name, path, driven);
    }
    std::set<std::string> driven;
};

TEST_F(NotificationIndexSmsTest, ReceivedAndAnsweredSmsArriveAsIndexed) {
    expectPosts(kYXSMSNotification, "", [&] {
        controller.onSMSResponse(yx::test::throughDispatch(
            registry, {{kQZMessageType, yx::Value(365)},
                       {kQZTransactionId, yx::Value(std::uint64_t{41})},
                       {kQZRemoteNumber, yx::Value("+1999")},
                       {kQZSourceNumber, yx::Value("+4477")},
                       {kSMSID, yx::Value("sms-1")},
                       {kQZSMSMessage, yx::Value("hello")},
                       {kQZTimestamp, yx::Value(std::int64_t{1700000000123})}}));
    });
    takeSent();  // the received SMS's acknowledgement
    auto sms = yx::sms::SmsFactory::forNumber(services, "+15550001", {});
    // Both answers go to the one session, and each round sends a fresh SMS, since an answer
    // settles the transaction it names.
    for (const auto& [rc, path] : {std::pair{1, "accepted"}, std::pair{3, "refused"}}) {
        const std::string id = sms->sendSMS_toNumber_withDIDNumber("hi", "+15550002", "+1800");
        // The list was emptied before the loop, so the first request is this round's SMS; the
        // answer must carry its transaction to be matched.
        const auto tx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
        expectPosts(kYXSMSDeliveryNotification, path, [&, rc = rc] {
            sms->onSMSResponse(
                yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(366)},
                                                     {kQZTransactionId, yx::Value(tx)},
                                                     {kQZReturnCode, yx::Value(std::int32_t{rc})},
                                                     {kQZRemoteNumber, yx::Value("+15550002")},
                                                     {kSMSID, yx::Value(id)}}));
        });
    }
    ni::expectAllDriven("SMS", driven);
}

}  // namespace
}  // namespace yx::test
