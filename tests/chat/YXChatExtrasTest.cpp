// Typing, presence, deletions and the disappearing setting of chat objects.

#include <YXDataStore.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/ChatStore.h"
#include "chat/ChatTestFixture.h"
#include "support/Capture.h"
#include "support/RegistryPeer.h"

namespace yx::test {
namespace {

// Extends the chat fixture with stored incoming rows, group admins and a client state that a test
// can change while its chat object lives.
class YXChatExtrasTest : public ChatFixture {
  protected:
    // An incoming row of `from` in the conversation `key`.
    void incoming(const std::string& id, const std::string& key, const std::string& from) {
        // The member column names the writer in a group; one-to-one rows pass it empty.
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, key, "hi", from, "2026-01-01 10:00:00.000", YXHistoryDirectionIncoming,
                YXHistoryStatusReceived, 0);
    }
    void makeAdmin(const std::string& number) {
        store::test::RawDb raw(dbPath());
        raw.exec("insert into groupMembers (groupID, number, isAdmin) values ('" +
                 std::string(kGroup) + "', '" + number + "', '1')");
    }
    // Read through the callback that the presence test installs; 4 is the lowest state in which a
    // query goes out.
    std::int64_t clientState = 4;
};

TEST_F(YXChatExtrasTest, PresenceIsAskedOnlyWhileLoggedIn) {
    // The callback reads the field at each call, so the loop below changes the state without
    // making a new chat.
    services.clientState = [this] { return static_cast<YXClientState>(clientState); };
    auto chat = peerChat();
    // Covers both sides of the range: 3 and 7 send nothing, while 4, 5 and 6 send one query each.
    for (std::int64_t state : {0, 2, 3, 4, 5, 6, 7}) {
        clientState = state;
        chat->getPresenceStatus();
        auto sent = takeSent();
        const bool expected = state >= 4 && state <= 6;
        ASSERT_EQ(sent.size(), expected ? 1u : 0u) << "state " << state;
        if (!expected) continue;
        // shape gives each key with its value's type, in key order. A list shows only as "other",
        // so its single number is checked separately.
        EXPECT_EQ(shape(sent[0]), "MessageType:i32 PhoneNumbers:other TransactionId:u64");
        const auto* list = yx::find(sent[0], kQZPhoneNumbers)->listPtr();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(*(*list)[0].stringPtr(), kPeer);
        // Registered, so that the answer finds its request.
        EXPECT_TRUE(
            YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sent[0], kQZTransactionId))
                .has_value());
    }
    // A group has no peer to ask for.
    clientState = 4;
    // State 4 would let a query out, so the silence here comes from the missing peer and not from
    // the login state.
    LogCapture log;
    groupChat()->getPresenceStatus();
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(log.contains("no presence query"));
}

TEST_F(YXChatExtrasTest, TypingCarriesTheConversationAddressOnly) {
    peerChat()->sendTypingStatus(false);
    groupChat()->sendTypingStatus(true);
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    // The whole shape is compared, so a GroupID in the one-to-one message, or a RemoteNumber in
    // the group's below, would fail the test.
    EXPECT_EQ(shape(sent[0]), "IsTyping:bool MessageType:i32 RemoteNumber:str TransactionId:u64");
    EXPECT_EQ(yx::find(sent[0], kQZIsTyping)->asBool(), false);
    EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), 307);
    EXPECT_EQ(shape(sent[1]), "GroupID:str IsTyping:bool MessageType:i32 TransactionId:u64");
    EXPECT_EQ(yx::find(sent[1], kQZIsTyping)->asBool(), true);
    EXPECT_EQ(yx::getString(sent[1], kQZGroupID), kGroup);
}

// Each case prepares the user's role and the message's row, asks for the deletion, and expects
// either one request or the logged refusal. A message with no row here is still asked for, since
// nothing shows that it is another's.
TEST_F(YXChatExtrasTest, DeleteForEveryoneFollowsThePermissionTable) {
    struct Case {
        const char* name;
        bool group;
        bool admin;
        const char* row;  // "own", "other" or "none"
        bool sends;
    };
    const Case cases[] = {
        {"group admin, other's message", true, true, "other", true},
        {"group admin, own message", true, true, "own", true},
        {"group member, own message", true, false, "own", true},
        {"group member, other's message", true, false, "other", false},
        {"group member, no row", true, false, "none", true},
        {"one-to-one, own message", false, false, "own", true},
        {"one-to-one, peer's message", false, false, "other", false},
        {"one-to-one, no row", false, false, "none", true},
    };
    store::test::RawDb(dbPath()).exec(
        "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    // The right must come from the user's own membership row: with this admin present, a plain
    // member is still refused another's message.
    makeAdmin("+15559999");  // someone else is admin of the group
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.admin) makeAdmin(kMe);
        auto chat = c.group ? groupChat() : peerChat();
        const std::string key = c.group ? kGroup : kPeer;
        std::string id = "M-" + std::to_string(n++);
        // An own message takes the id that sendMessage returns; in the "none" cases the M- id
        // stays without a row.
        if (std::string(c.row) == "own")
            id = chat->sendMessage("mine");
        else if (std::string(c.row) == "other")
            incoming(id, key, c.group ? "+15558888" : "");
        // Drops the frame that sendMessage produced, so that only the deletion is counted below.
        takeSent();
        LogCapture log;
        chat->deleteChatForAllWithChatID_isGroupChat(id, c.group);
        auto sent = takeSent();
        if (!c.sends) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log.hasLine(
                "VudEVE ERROR : You dont have access to delete this msg for every one"));
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), c.group ? 375 : 361);
        // Keys are in sorted order, with the lower-case kQZbIsForMe last. A group gives
        // "GroupID:str MessageID:str MessageType:i32 Timestamp:i64 ...", a peer "MessageID:str
        // MessageType:i32 RemoteNumber:str Timestamp:i64 ...".
        EXPECT_EQ(shape(sent[0]), std::string(c.group ? "GroupID:str" : "MessageID:str") +
                                      (c.group ? " MessageID:str" : "") + " MessageType:i32" +
                                      (c.group ? "" : " RemoteNumber:str") +
                                      " Timestamp:i64 TransactionId:u64 kQZbIsForMe:bool");
        EXPECT_EQ(yx::getString(sent[0], kQZMessageID), id);
        // The row stays until the service answers.
        if (std::string(c.row) != "none") {
            EXPECT_NE(row(id, "messageID"), "<no row>");
        }
        // Makes the user a plain member again for the cases that follow. The refused cases skip
        // this through the continue above, which is harmless only because none of them made the
        // user an admin.
        if (c.admin) {
            store::test::RawDb raw(dbPath());
            raw.exec("delete from groupMembers where number = '" + std::string(kMe) + "'");
        }
    }
}

TEST_F(YXChatExtrasTest, DeleteForEveryoneWithTheWrongModeSendsNothing) {
    LogCapture log;
    // "X" has no row, which the table above lets through when the mode fits, so the mismatch
    // between flag and chat is what stops both calls.
    peerChat()->deleteChatForAllWithChatID_isGroupChat("X", true);
    groupChat()->deleteChatForAllWithChatID_isGroupChat("X", false);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(log.contains("delete for everyone not sent"));
}

// Tells the three outcomes apart: forRemote false removes the row here and sends nothing,
// forRemote true sends a request and leaves the row, and deleteChat does both.
TEST_F(YXChatExtrasTest, LocalAndRemoteDeletes) {
    auto chat = peerChat();
    incoming("A", kPeer, "");
    incoming("B", kPeer, "");
    incoming("C", kPeer, "");

    chat->deleteChat_forRemote("A", false);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(row("A", "messageID"), "<no row>");

    chat->deleteChat_forRemote("B", true);
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The for-me flag is an i32 in this request but a bool in the one made by
    // deleteChatForAllWithChatID_isGroupChat; the shapes pin both types.
    EXPECT_EQ(shape(sent[0]),
              "MessageID:str MessageType:i32 RemoteNumber:str Timestamp:i64 TransactionId:u64 "
              "kQZbIsForMe:i32");
    EXPECT_EQ(yx::getInt32(sent[0], kQZbIsForMe), 0);
    EXPECT_EQ(row("B", "messageID"), "B");

    // Deletes here first, then asks the peer without the for-me flag.
    chat->deleteChat("C");
    EXPECT_EQ(row("C", "messageID"), "<no row>");
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(shape(sent[0]),
              "MessageID:str MessageType:i32 RemoteNumber:str Timestamp:i64 TransactionId:u64");

    // A group chat object has no peer number: local deletes only.
    incoming("D", kGroup, "+15558888");
    // The first call removes the row; the second, which would send a request in a one-to-one chat,
    // must stay silent in a group.
    groupChat()->deleteChat("D");
    groupChat()->deleteChat_forRemote("D", true);
    EXPECT_EQ(row("D", "messageID"), "<no row>");
    EXPECT_TRUE(takeSent().empty());
}

// Runs each option in a peer's chat and then in a group, and follows it to four places: the stored
// setting, the reload notifications, the notice's history row and the message sent.
TEST_F(YXChatExtrasTest, DisappearOptionsStoreAnnounceAndNote) {
    struct Case {
        std::int64_t option;
        const char* setting;  // chatDisappear row, "" for none
        std::int64_t millis;
        const char* notice;
        std::size_t reloads;
    };
    // The setting reads status, milliseconds, option: 7 days is 7 * 24 * 3600 * 1000 = 604800000,
    // hence "1|604800000|2". The order matters, as the cases of one conversation share its
    // setting: option 0 comes first, while no row exists.
    const Case cases[] = {
        {0, "", 0, "You turned off disappearing messages. Tap to change.", 2},
        {1, "1|86400000|1", 86400000,
         "You turned on disappearing messages. All new messages will disappear from this chat 24 "
         "hours after they're sent. Tap to change",
         1},
        {2, "1|604800000|2", 604800000,
         "You turned on disappearing messages. All new messages will disappear from this chat 7 "
         "days after they're sent. Tap to change",
         1},
        {3, "0|0|3", 0, "You turned off disappearing messages. Tap to change.", 1},
    };
    observe(kYXReloadChatNotification);
    store::test::RawDb(dbPath()).exec(
        "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    for (bool group : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.option) + (group ? " group" : " one-to-one"));
            auto chat = group ? groupChat() : peerChat();
            const std::string key = group ? kGroup : kPeer;
            // Drops what earlier steps posted, so the reloads are counted for this option alone.
            takePosted();
            const std::string id = chat->setDisappearSettingsOnChatWithTime(c.option);
            // group_concat joins all rows of the conversation, so a second row left by an earlier
            // option would show; coalesce turns no row into the empty string.
            EXPECT_EQ(sql("select coalesce(group_concat(disappearStatus || '|' || "
                          "disappearTimeInMilliSec || '|' || disappearTimeValue), '') from "
                          "chatDisappear where remoteID = '" +
                          key + "'"),
                      c.setting);
            const auto names = postedNames();
            EXPECT_EQ(std::count(names.begin(), names.end(), kYXReloadChatNotification),
                      static_cast<long>(c.reloads));
            // The returned id names the notice's row: outgoing, status 0, record type 16, with the
            // user as member in a group and no member in a one-to-one chat.
            EXPECT_EQ(row(id,
                          "remoteNumber, data, memberNumber, direction, status, recordType, "
                          "groupStatus"),
                      key + "|" + c.notice + "|" + (group ? kMe : "") + "|0|0|16|0");

            auto sent = takeSent();
            ASSERT_EQ(sent.size(), 1u);
            // The notice travels as an ordinary message, 55 to a group or 9 to a peer, and chat
            // type 9 sets it apart from a text's 1.
            EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), group ? 55 : 9);
            EXPECT_EQ(yx::getInt32(sent[0], kQZChatType), 9);
            EXPECT_EQ(yx::getString(sent[0], kQZMessageID), id);
            const auto body = nlohmann::json::parse(*yx::getString(sent[0], kQZChatMessage));
            EXPECT_EQ(body.at("announcementtype"), 1);
            EXPECT_EQ(body.at("sender"), kMe);
            // The duration field carries the option number, not a time. Options 0 and 3 share the
            // notice and 0 milliseconds, so only this field tells them apart.
            EXPECT_EQ(body.at("disappearduration"), c.option);
            EXPECT_EQ(body.at("message"), c.notice);
            EXPECT_EQ(body.at("disappeartimeinms"), c.millis);
            EXPECT_TRUE(
                YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sent[0], kQZTransactionId))
                    .has_value());
        }
    }
}

}  // namespace
}  // namespace yx::test
