// A chat's notifications from what the peer sends, against the notification
// index: the thread and the keys with their types.

#include <YXChat.h>

#include <gmock/gmock.h>

#include <set>
#include <thread>

#include "chat/ChatTestFixture.h"
#include "support/NotificationIndex.h"
#include "support/AnswerDoorPeer.h"
#include "support/WireDispatch.h"

namespace yx::test::chat_index {
namespace {

namespace ni = yx::test::notifications;
using ni::On;
using yx::Value;
using yx::test::kPeer;

constexpr std::uint64_t kIndexTx = 77;
constexpr std::int64_t kIndexSent = 1767261600123;

class NotificationIndexChatTest : public yx::test::ChatFixture {
  protected:
    YXResponse record(std::int32_t kind, const std::string& id) {
        return {{kQZMessageType, Value(kind)},   {kQZTransactionId, Value(kIndexTx)},
                {kQZMessageID, Value(id)},       {kQZTimestamp, Value(kIndexSent)},
                {kQZRemoteNumber, Value(kPeer)}, {kQZReturnCode, Value(std::int32_t{1})}};
    }
    // Hands the message over on a thread of its own, as the link's stream
    // thread does, then runs the main queue; checks the one arrival of the row.
    void expectPosts(YXChat& chat, const YXResponse& r, const char* name, const char* path) {
        ni::Recorder recorder(center, {name}, {{&mainLoop, On::Main}});
        std::thread([&] { chat.onChatResponse(AnswerDoorTestPeer::met(registry, r)); }).join();
        pump();
        ni::expectOneAsIndexed(recorder, name, path, driven, &chat);
    }
    std::set<std::string> driven;
};

TEST_F(NotificationIndexChatTest, ThePeersMessagesArriveAsIndexed) {
    services.clientState = [] { return YXClientStateActive; };  // to ask for presence
    auto chat = peerChat();
    YXResponse text = record(9, "M1");
    text[kQZChatType] = Value(std::int32_t{1});
    text[kQZChatMessage] = Value("hello");
    text.erase(kQZReturnCode);
    expectPosts(*chat, text, kYXChatNotification, "a message was received");

    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "MINE", kPeer, "mine", "", "2026-01-01 10:00:00.000", 0, 1, 0);
    expectPosts(*chat, record(11, "MINE"), kYXChatDeliveryNotification, "the peer's receipt");

    YXResponse typing = record(307, "");
    typing[kQZIsTyping] = true;
    expectPosts(*chat, typing, kYXIsTypingNotification, "");

    YXResponse del = record(361, "M1");
    del[kQZbIsForMe] = std::int32_t{0};
    expectPosts(*chat, del, kYXStatusDeleteNotification, "the peer deleted a message");
    // The record itself follows the copy, in the same turn of the main queue.
    ni::Recorder recorder(center, {kYXRemoteDeleteChatNotification}, {{&mainLoop, On::Main}});
    text[kQZMessageID] = "M2";
    chat->onChatResponse(AnswerDoorTestPeer::met(registry, text));
    pump();
    del[kQZMessageID] = "M2";
    std::thread([&] { chat->onChatResponse(AnswerDoorTestPeer::met(registry, del)); }).join();
    pump();
    ni::expectOneAsIndexed(recorder, kYXRemoteDeleteChatNotification, "", driven, chat.get());

    // The answer to getPresenceStatus.
    takeSent();
    chat->getPresenceStatus();
    const auto asked = takeSent();
    ASSERT_EQ(asked.size(), 1u);
    YXResponse presence = record(62, "");
    presence.erase(kQZMessageID);
    presence[kQZTransactionId] = asked[0].at(kQZTransactionId);
    presence[kQZPresenceStatus] = std::int32_t{1};
    expectPosts(*chat, presence, kYXPresenceNotification, "the chat's presence answer");

    ni::expectAllDriven("chat", driven);
}

}  // namespace
}  // namespace yx::test::chat_index
