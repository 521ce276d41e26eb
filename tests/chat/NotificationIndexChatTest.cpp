// A chat's notifications from what the peer sends, against the notification
// index: the thread and the keys with their types.

#include <YXChat.h>

#include <gmock/gmock.h>

#include <set>
#include <thread>

#include "chat/ChatTestFixture.h"
#include "support/ChatWire.h"
#include "support/NotificationIndex.h"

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
    // The peer's record about message `id`, as receipts and deletions carry
    // it: the peer, the message and the time.
    YXResponse push(std::int32_t kind, const std::string& id) {
        return {{kQZMessageType, Value(kind)},
                {kQZTransactionId, Value(kIndexTx)},
                {kQZMessageID, Value(id)},
                {kQZTimestamp, Value(kIndexSent)},
                {kQZRemoteNumber, Value(kPeer)}};
    }
    // Hands the frame over through the dispatch on a thread of its own, as the
    // link's stream thread does, then runs the main queue; checks the one
    // arrival of the row.
    void expectPosts(YXChat& chat, const WireRecord& frame, const char* name, const char* path) {
        ni::Recorder recorder(center, {name}, {{&mainLoop, On::Main}});
        std::thread([&] { toChat(chat, registry, frame); }).join();
        pump();
        ni::expectOneAsIndexed(recorder, name, path, driven, &chat);
    }
    void expectPosts(YXChat& chat, const YXResponse& r, const char* name, const char* path) {
        expectPosts(chat, chatWireOf(r), name, path);
    }
    std::set<std::string> driven;
};

TEST_F(NotificationIndexChatTest, ThePeersMessagesArriveAsIndexed) {
    services.clientState = [] { return YXClientStateActive; };  // to ask for presence
    auto chat = peerChat();
    YXResponse text = push(9, "M1");
    text[kQZChatType] = Value(std::int32_t{1});
    text[kQZChatMessage] = Value("hello");
    expectPosts(*chat, text, kYXChatNotification, "a message was received");

    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "MINE", kPeer, "mine", "", "2026-01-01 10:00:00.000", 0, 1, 0);
    expectPosts(*chat, push(11, "MINE"), kYXChatDeliveryNotification, "the peer's receipt");

    // Typing names no message and no time.
    const YXResponse typing{{kQZMessageType, Value(std::int32_t{307})},
                            {kQZTransactionId, Value(kIndexTx)},
                            {kQZRemoteNumber, Value(kPeer)},
                            {kQZIsTyping, Value(true)}};
    expectPosts(*chat, typing, kYXIsTypingNotification, "");

    YXResponse del = push(361, "M1");
    del[kQZbIsForMe] = std::int32_t{0};
    expectPosts(*chat, del, kYXStatusDeleteNotification, "the peer deleted a message");
    // The record itself follows the copy, in the same turn of the main queue.
    ni::Recorder recorder(center, {kYXRemoteDeleteChatNotification}, {{&mainLoop, On::Main}});
    text[kQZMessageID] = "M2";
    toChat(*chat, registry, text);
    pump();
    del[kQZMessageID] = "M2";
    std::thread([&] { toChat(*chat, registry, del); }).join();
    pump();
    ni::expectOneAsIndexed(recorder, kYXRemoteDeleteChatNotification, "", driven, chat.get());

    // The answer to getPresenceStatus.
    takeSent();
    chat->getPresenceStatus();
    const auto asked = takeSent();
    ASSERT_EQ(asked.size(), 1u);
    // One entry per number asked about; the status is the service's text.
    WireRecord presence(62);
    presence.id(*yx::getUInt64(asked[0], kQZTransactionId))
        .ret(1)
        .set("stPresence[0].sPhoneNum", kPeer)
        .set("stPresence[0].sStatus", "online")
        .set("stPresence[0].sTime", kIndexSent);
    expectPosts(*chat, presence, kYXPresenceNotification, "the chat's presence answer");

    ni::expectAllDriven("chat", driven);
}

}  // namespace
}  // namespace yx::test::chat_index
