#include <YXChat.h>
#include <YXDataStore.h>
#include <YXTimeText.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "chat/ChatTestFixture.h"
#include "store/HistoryRow.h"
#include "support/Capture.h"
#include "link/LoginLife.h"
#include "store/WriteRetry.h"
#include "support/StoreFaults.h"
#include "support/ChatWire.h"
#include "support/RegistryPeer.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using yx::Value;
using yx::test::kGroup;
using yx::test::kMe;
using yx::test::kPeer;
using yx::test::kRowColumns;
using yx::test::toChat;
using yx::test::WireRecord;

constexpr std::uint64_t kTx = (std::uint64_t{1} << 32) + 7;  // a relay's 64-bit id
constexpr std::int64_t kSent = 1767261600123;                // 2026-01-01, with milliseconds

class YXChatIncomingTest : public yx::test::ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        yx::store::test::RawDb raw(dbPath());
        raw.exec("insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    }

    // A peer's message, in the keys its frame's fields are decoded to.
    static YXResponse message(std::int32_t kind, const std::string& id, std::int32_t chatType,
                              const std::string& body) {
        YXResponse r{{kQZMessageType, Value(kind)},  {kQZTransactionId, Value(kTx)},
                     {kQZMessageID, Value(id)},      {kQZTimestamp, Value(kSent)},
                     {kQZChatType, Value(chatType)}, {kQZChatMessage, Value(body)}};
        if (kind == 9 || kind == 319) r[kQZRemoteNumber] = kPeer;
        if (kind == 55 || kind == 331) {
            r[kQZGroupID] = kGroup;
            r[kQZRemoteNumber] = kind == 55 ? "+1999" : kMe;
        }
        if (kind == 319) r[kQZSourceNumber] = kMe;
        return r;
    }
    // A peer's receipt or deletion of message `id`: the peer, the message and
    // the time, and no return code.
    static YXResponse record(std::int32_t kind, const std::string& id) {
        return {{kQZMessageType, Value(kind)},
                {kQZTransactionId, Value(kTx)},
                {kQZMessageID, Value(id)},
                {kQZTimestamp, Value(kSent)},
                {kQZRemoteNumber, Value(kPeer)}};
    }
    // The service's answer `tx` to the user's request about message `id`: the
    // return code, and no time.
    static YXResponse answer(std::int32_t kind, const std::string& id, std::uint64_t tx,
                             std::int32_t rc = 1) {
        return {{kQZMessageType, Value(kind)},
                {kQZTransactionId, Value(tx)},
                {kQZMessageID, Value(id)},
                {kQZRemoteNumber, Value(kPeer)},
                {kQZReturnCode, Value(rc)}};
    }
    void storeRow(const std::string& id, const std::string& key, const std::string& member,
                  std::int64_t direction, std::int64_t status) {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, key, "stored", member, "2026-01-01 10:00:00.000", direction, status, 0);
    }
};

// A peer's message: the row on the link's thread, then on the main queue the
// acknowledgement, the delivery receipt and the announcement, in that order.
TEST_F(YXChatIncomingTest, PeerMessageStoresThenAcknowledgesReceiptsAndAnnounces) {
    auto chat = peerChat();
    toChat(*chat, registry, message(9, "M1", 1, "hello"));
    EXPECT_EQ(row("M1", kRowColumns), "3|1|4|+15550001||hello|0||0");
    EXPECT_EQ(row("M1", "startTime"),
              yx::stringForTimestamp(YXDate(std::chrono::milliseconds(kSent))));
    EXPECT_THAT(events, IsEmpty());  // nothing before the main queue runs
    pump();
    EXPECT_THAT(events, ElementsAre("send 10", "send 11", "post ChatNotification"));
    auto sent = takeSent();
    EXPECT_EQ(yx::getUInt64(sent[0], kQZTransactionId), kTx);
    EXPECT_EQ(yx::getString(sent[0], kQZMessageID), "M1");
    EXPECT_EQ(yx::getString(sent[1], kQZMessageID), "M1");
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sent[1], kQZTransactionId)));
    auto posted = takePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].object, chat.get());
    EXPECT_EQ(yx::getBool(posted[0].userInfo, kYXIsSelfChat), false);
    EXPECT_EQ(yx::getString(posted[0].userInfo, kQZChatMessage), "hello");
    ASSERT_TRUE(chat->arrayWithMessageIDs());
    EXPECT_THAT(*chat->arrayWithMessageIDs(), ElementsAre("M1"));
}

// Rows by chat type and by the reply, forward and edit flags. A one-to-one
// message's flags count by their value: one sent as false is no flag, and the
// old id beside it is not read.
TEST_F(YXChatIncomingTest, PeerRowsByChatTypeAndFlags) {
    struct Case {
        const char* name;
        std::int32_t chatType;
        const char* body;
        std::vector<std::pair<const char*, std::int64_t>> flags;  // the frame's
        const char* oldId;                                        // sOldChatId, or none
        const char* row;                                          // kRowColumns
    };
    const Case cases[] = {
        {"plain", 1, "t", {}, nullptr, "3|1|4|+15550001||t|0||0"},
        {"reply flag false and nothing else: plain",
         1,
         "t",
         {{"bIsReply", 0}},
         nullptr,
         "3|1|4|+15550001||t|0||0"},
        {"reply", 1, "t", {{"bIsReply", 1}}, "O", "3|1|4|+15550001||t|1|O|0"},
        {"forward flag false beside an old id: plain",
         1,
         "t",
         {{"bIsForward", 0}},
         "O",
         "3|1|4|+15550001||t|0||0"},
        {"reply beats forward",
         1,
         "t",
         {{"bIsReply", 1}, {"bIsForward", 1}},
         "O",
         "3|1|4|+15550001||t|1|O|0"},
        {"location",
         3,
         R"({"lat":1.5,"lon":2.5,"address":"Here"})",
         {},
         nullptr,
         "7|1|4|+15550001||Here|0||0"},
        {"location that is no JSON object", 3, "[1,2]", {}, nullptr, "7|1|4|+15550001|||0||0"},
        {"contact",
         6,
         R"({"name":"A","numbers":[],"labels":[]})",
         {},
         nullptr,
         R"(8|1|4|+15550001||{"name":"A","numbers":[],"labels":[]}|0||0)"},
        {"no chat type: text", 0, "t", {}, nullptr, "3|1|4|+15550001||t|0||0"},
        // A resent edit whose first send never arrived is a new, edited text.
        {"edit of an unknown id", 1, "t", {{"bIsEdit", 1}}, nullptr, "3|1|4|+15550001||t|2||0"},
        {"forward", 1, "t", {{"bIsForward", 1}}, "O", "3|1|4|+15550001||t|3|O|0"},
    };
    auto chat = peerChat();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "R" + std::to_string(n++);
        WireRecord frame = yx::test::chatWireOf(message(9, id, c.chatType, c.body));
        for (const auto& [field, value] : c.flags) frame.set(field, value);
        if (c.oldId) frame.set("sOldChatId", c.oldId);
        toChat(*chat, registry, frame);
        EXPECT_EQ(row(id, kRowColumns), c.row);
    }
    EXPECT_EQ(row("R5", "latpos, lonpos"), "1.5|2.5");
    EXPECT_EQ(row("R6", "latpos, lonpos"), "0.0|0.0");

    // A time no clock can hold is held at its bound, not overflowed.
    YXResponse far = message(9, "FAR", 1, "t");
    far[kQZTimestamp] = std::numeric_limits<std::int64_t>::max();
    toChat(*chat, registry, far);
    EXPECT_EQ(row("FAR", "data"), "t");
}

// Known message ids from the peer: an edit only by its sender in its
// conversation; a re-delivery is acknowledged and receipted again; anything
// else only acknowledged.
TEST_F(YXChatIncomingTest, KnownIdsFromPeers) {
    storeRow("IN", kPeer, "", 1, 4);
    storeRow("OUT", kPeer, "", 0, 2);
    storeRow("OTHER", "+1888", "", 1, 4);
    storeRow("GIN", kGroup, "+1999", 1, 4);
    struct Case {
        const char* name;
        bool group;
        const char* id;
        bool edit;
        const char* sender;  // group only
        std::vector<std::int32_t> kinds;
        const char* row;  // status, msgStatus, data afterwards
        std::vector<std::string> posted;
    };
    const Case cases[] = {
        // The delivery receipt (11, 57) records status 5 on its row as it goes out.
        {"plain re-delivery", false, "IN", false, "", {10, 11}, "5|<null>|stored", {}},
        {"edit by the sender keeps the status",
         false,
         "IN",
         true,
         "",
         {10},
         "5|2|new",
         {kYXChatEditNotification}},
        {"edit of the user's own message", false, "OUT", true, "", {10}, "2|<null>|stored", {}},
        {"another conversation's id", false, "OTHER", false, "", {10}, "4|<null>|stored", {}},
        {"group edit from another member", true, "GIN", true, "+1777", {56}, "4|<null>|stored", {}},
        {"group re-delivery", true, "GIN", false, "+1999", {56, 57}, "5|<null>|stored", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chat = c.group ? groupChat() : peerChat();
        YXResponse r = message(c.group ? 55 : 9, c.id, 1, "new");
        if (c.group) r[kQZRemoteNumber] = c.sender;
        if (c.edit) r[kQZisEdit] = true;
        toChat(*chat, registry, r);
        pump();
        EXPECT_EQ(sentKinds(), c.kinds);
        EXPECT_EQ(row(c.id, "status, msgStatus, data"), c.row);
        EXPECT_EQ(postedNames(), c.posted);
    }
}

// A message whose first delivery stored no row is announced once per chat
// object (one-to-one), though acknowledged and receipted each time.
TEST_F(YXChatIncomingTest, AnnouncementWithoutJsonIsAnnouncedOnce) {
    auto chat = peerChat();
    toChat(*chat, registry, message(9, "A1", 9, "not json"));
    toChat(*chat, registry, message(9, "A1", 9, "not json"));
    pump();
    EXPECT_EQ(row("A1", "data"), "<no row>");
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{10, 11, 10, 11}));
    EXPECT_THAT(postedNames(), ElementsAre(kYXChatNotification));
    EXPECT_THAT(*chat->arrayWithMessageIDs(), ElementsAre("A1", "A1"));
}

// The service's answer to a sent message, by return code.
TEST_F(YXChatIncomingTest, MessageAnswerByReturnCode) {
    struct Case {
        std::int32_t rc;
        const char* status;
        std::size_t posted;
    };
    const Case cases[] = {{1, "1", 1}, {4, "1", 1}, {5, "0", 0}, {7, "1", 1}};
    auto chat = peerChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        const std::string id = chat->sendMessage("m");
        const auto tx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
        toChat(*chat, registry, answer(10, id, tx, c.rc));
        EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx));  // removed whatever the code
        pump();
        EXPECT_EQ(row(id, "status"), c.status);
        auto posted = takePosted();
        ASSERT_EQ(posted.size(), c.posted);
        if (c.posted) {
            EXPECT_EQ(posted[0].name, kYXChatDeliveryNotification);
            EXPECT_EQ(yx::getInt32(posted[0].userInfo, kQZDeliveryStatus), 1);
            EXPECT_EQ(yx::getString(posted[0].userInfo, kQZMessageID), id);
        }
    }
    // An answer nobody waits for changes nothing.
    toChat(*chat, registry, answer(10, "X", kTx));
    pump();
    EXPECT_THAT(postedNames(), IsEmpty());
}

// A group's answer: success marks the row sent; a refusal (a removed member,
// a group where only admins post) marks it failed and says so with the
// service's code; any other code leaves it pending for the retry after the
// next login.
TEST_F(YXChatIncomingTest, AGroupMessageAnswerByReturnCode) {
    auto chat = groupChat();
    struct Case {
        std::int32_t rc;
        const char* status;
        std::optional<std::int32_t> announced;  // the delivery status posted
    };
    const Case cases[] = {{5, "0", std::nullopt},
                          {3, "0", std::nullopt},
                          {1, "1", YXHistoryStatusSent},
                          {7, "7", YXHistoryStatusFailed},
                          {4, "7", YXHistoryStatusFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        const std::string id = chat->sendMessage("m");
        const auto tx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
        YXResponse answered = answer(56, id, tx, c.rc);
        answered[kQZGroupID] = kGroup;
        toChat(*chat, registry, answered);
        pump();
        EXPECT_EQ(row(id, "status"), c.status);
        const auto posted = takePosted();
        ASSERT_EQ(posted.size(), c.announced ? 1u : 0u);
        if (!c.announced) continue;
        EXPECT_EQ(posted[0].name, kYXChatDeliveryNotification);
        EXPECT_EQ(yx::getInt32(posted[0].userInfo, kQZDeliveryStatus), *c.announced);
        EXPECT_EQ(yx::getString(posted[0].userInfo, kQZMessageID), id);
        EXPECT_EQ(yx::getInt32(posted[0].userInfo, kQZReturnCode),
                  c.rc == 1 ? std::nullopt : std::optional<std::int32_t>(c.rc));
        // A refused message is not sent again after the next login.
        chat->retryPendingRequests();
        for (const auto& resent : takeSent()) EXPECT_NE(yx::getString(resent, kQZMessageID), id);
    }
}

// Peer receipts move only rows of the conversation, never backwards, and are
// always acknowledged.
TEST_F(YXChatIncomingTest, PeerReceipts) {
    storeRow("MINE", kPeer, "", 0, 1);
    storeRow("READ", kPeer, "", 0, 3);
    storeRow("ELSEWHERE", "+1888", "", 0, 1);
    struct Case {
        std::int32_t kind;
        const char* id;
        std::int32_t ack;
        const char* status;
        std::int32_t posted;  // delivery status, 0 for none
    };
    const Case cases[] = {
        {11, "MINE", 12, "2", 2},
        {13, "MINE", 14, "3", 3},
        {11, "READ", 12, "3", 2},  // stays read; still announced
        {11, "ELSEWHERE", 12, "1", 0},
    };
    auto chat = peerChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.kind));
        toChat(*chat, registry, record(c.kind, c.id));
        pump();
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), c.ack);
        EXPECT_EQ(yx::getUInt64(sent[0], kQZTransactionId), kTx);
        EXPECT_EQ(row(c.id, "status"), c.status);
        auto posted = takePosted();
        ASSERT_EQ(posted.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(yx::getInt32(posted[0].userInfo, kQZDeliveryStatus), c.posted);
            EXPECT_EQ(yx::getDouble(posted[0].userInfo, kQZTimestamp), kSent / 1000.0);
        }
    }
}

// The user's own messages and receipts from another device.
TEST_F(YXChatIncomingTest, OwnDeviceCopies) {
    auto chat = peerChat();
    YXResponse own = message(319, "SELF", 1, "from my phone");
    own[kQZisReply] = 0;  // present: a reply, whatever the value
    own[kQZOldChatId] = "O";
    toChat(*chat, registry, own);
    pump();
    EXPECT_EQ(row("SELF", kRowColumns), "3|0|1|+15550001|+15550000|from my phone|1|O|0");
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{320}));
    auto posted = takePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(yx::getBool(posted[0].userInfo, kYXIsSelfChat), true);

    // Again: stored, so only acknowledged.
    toChat(*chat, registry, own);
    pump();
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{320}));
    EXPECT_THAT(postedNames(), IsEmpty());

    // Receipts made on the other device: 321 delivered, 323 viewed; in a group
    // 333 delivered and 335 viewed too (read would never apply to an incoming row).
    storeRow("P", kPeer, "", 1, 4);
    storeRow("G", kGroup, "+1999", 1, 4);
    auto group = groupChat();
    struct Case {
        std::int32_t kind;
        const char* id;
        std::int32_t ack;
        const char* status;
    };
    for (const Case& c : {Case{321, "P", 322, "4"}, Case{323, "P", 324, "6"},
                          Case{333, "G", 334, "4"}, Case{335, "G", 336, "6"}}) {
        SCOPED_TRACE(c.kind);
        YXResponse r = record(c.kind, c.id);
        if (c.kind > 330) r[kQZGroupID] = kGroup;
        toChat(c.kind > 330 ? *group : *chat, registry, r);
        pump();
        EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{c.ack}));
        EXPECT_EQ(row(c.id, "status"), c.status);
        auto p = takePosted();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(yx::getInt32(p[0].userInfo, kQZDeliveryStatus),
                  c.kind == 321 || c.kind == 333 ? 2 : 6);
    }
}

TEST_F(YXChatIncomingTest, GroupMessages) {
    auto chat = groupChat();
    // Stored with the sender as member and whole seconds.
    {
        yx::test::LogCapture log;
        yx::test::ConsoleCapture console;
        toChat(*chat, registry, message(55, "G1", 1, "hi all"));
        // The text is private: no log or console line holds it.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("hi all"), std::string::npos);
        for (const auto& line : console.lines())
            EXPECT_EQ(line.find("hi all"), std::string::npos) << line;
    }
    EXPECT_EQ(row("G1", kRowColumns), "3|1|4|G-1|+1999|hi all|0||0");
    EXPECT_EQ(row("G1", "startTime"),
              yx::stringForTimestamp(YXDate(std::chrono::seconds(kSent / 1000))));
    pump();
    EXPECT_THAT(events, ElementsAre("send 56", "send 57", "post ChatNotification"));
    auto sent = takeSent();
    EXPECT_EQ(yx::getString(sent[1], kQZRemoteNumber), "+1999");  // the receipt names the writer

    // A body shaped like a status post is one, in any group.
    toChat(*chat, registry, message(55, "G2", 1, "appparam1 appparam2 messageorfilepath"));
    EXPECT_EQ(row("G2", "groupStatus"), "2");
    pump();

    // A group this device does not store: acknowledged (on the main queue,
    // like every acknowledgement), nothing else.
    events.clear();
    auto stranger = yx::chat::ChatFactory::forGroup(services, "G-X", {});
    YXResponse r = message(55, "GX", 1, "x");
    r[kQZGroupID] = "G-X";
    toChat(*stranger, registry, r);
    pump();
    EXPECT_EQ(row("GX", "data"), "<no row>");
    EXPECT_THAT(events, ElementsAre("send 56"));
}

TEST_F(YXChatIncomingTest, TypingAndDeletions) {
    storeRow("D1", kPeer, "", 1, 4);
    storeRow("D2", "+1888", "", 1, 4);
    auto chat = peerChat();
    // Typing names no message and no time.
    const YXResponse typing{{kQZMessageType, Value(std::int32_t{307})},
                            {kQZTransactionId, Value(kTx)},
                            {kQZRemoteNumber, Value(kPeer)},
                            {kQZIsTyping, Value(true)}};
    toChat(*chat, registry, typing);
    pump();
    EXPECT_THAT(events, ElementsAre("send 308", "post IsTypingNotification"));
    events.clear();

    YXResponse del = record(361, "D1");
    del[kQZbIsForMe] = std::int32_t{0};
    toChat(*chat, registry, del);
    EXPECT_EQ(row("D1", "data, status"), "This message was Deleted|13");
    pump();
    EXPECT_THAT(events, ElementsAre("send 362", "post StatusDeleteNotification",
                                    "post RemoteDeleteChatNotification"));
    events.clear();

    // Another conversation's message is not deleted from here.
    del[kQZMessageID] = "D2";
    toChat(*chat, registry, del);
    pump();
    EXPECT_EQ(row("D2", "data, status"), "stored|4");
    EXPECT_THAT(events, ElementsAre("send 362"));
}

// A peer's deletion for everyone acts only on what the deleter wrote: in a
// one-to-one chat the peer's own rows; in a group the rows of the member named
// as deleter, or any row when the deleter is an admin of the stored group; a
// status post only by its poster. Anything else is acknowledged and left.
TEST_F(YXChatIncomingTest, PeerDeletionsActOnlyOnTheDeletersRows) {
    constexpr char kStatusGroup[] = "S-1";
    {
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "insert into contactGroups (groupID, name, groupStatus) values ('S-1', "
            "'status_1', 2)");
        raw.exec(
            "insert into groupMembers (groupID, number, isAdmin) values ('G-1', '+1777', "
            "'1'), ('S-1', '+1777', '1'), ('G-1', '+1999', '0')");
    }
    struct Case {
        const char* name;
        const char* key;         // the conversation
        const char* member;      // the row's writer ("" in one-to-one)
        std::int64_t direction;  // the row's
        const char* deleter;
        bool applied;
    };
    const Case cases[] = {
        {"361 naming the user's own text", kPeer, "", 0, kPeer, false},
        {"361 naming the peer's text", kPeer, "", 1, kPeer, true},
        {"375 by the member who wrote it", kGroup, "+1999", 1, "+1999", true},
        {"375 by a plain member, another member's text", kGroup, "+1888", 1, "+1999", false},
        {"375 by a plain member, the user's own text", kGroup, kMe, 0, "+1999", false},
        {"375 by an admin, the user's own text", kGroup, kMe, 0, "+1777", true},
        {"375 by an audience member, the user's own status post", kStatusGroup, kMe, 0, "+1999",
         false},
        {"375 by an admin, another's status post", kStatusGroup, "+1999", 1, "+1777", false},
        {"375 by the poster of a status post", kStatusGroup, "+1999", 1, "+1999", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "X" + std::to_string(n++);
        const bool group = std::string(c.key) != kPeer;
        const bool status = std::string(c.key) == kStatusGroup;
        storeRow(id, c.key, c.member, c.direction, c.direction == 0 ? 2 : 4);
        if (status) yx::store::test::RawDb(dbPath()).exec("update history set groupStatus = 2");
        YXResponse del = record(group ? 375 : 361, id);
        del[kQZRemoteNumber] = c.deleter;
        del[kQZbIsForMe] = std::int32_t{1};
        if (group) del[kQZGroupID] = c.key;
        auto chat = group ? yx::chat::ChatFactory::forGroup(services, c.key, {}) : peerChat();
        toChat(*chat, registry, del);
        pump();
        const std::string ack = group ? "send 376" : "send 362";
        if (!c.applied) {
            EXPECT_EQ(row(id, "data, status"), c.direction == 0 ? "stored|2" : "stored|4");
            EXPECT_THAT(events, ElementsAre(ack));
        } else {
            if (status) {
                EXPECT_EQ(row(id, "data"), "<no row>");
                EXPECT_EQ(sql("select count(*) from contactGroups where groupID = 'S-1'"), "0");
            } else {
                EXPECT_EQ(row(id, "data, status"), "This message was Deleted|13");
            }
            EXPECT_THAT(events, ElementsAre(ack, "post StatusDeleteNotification",
                                            "post RemoteDeleteChatNotification"));
        }
        events.clear();
        takeSent();
        takePosted();
    }
}

// A peer's call and the user's call to it share their id with the peer: a
// deletion, a receipt, a re-delivery or an edit naming either is acknowledged
// and changes nothing, and both stay in the call history.
TEST_F(YXChatIncomingTest, APeersMessageNeverChangesACallRow) {
    for (const auto& [id, direction] : {std::pair{"CALL-IN", YXHistoryDirectionIncoming},
                                        std::pair{"CALL-OUT", YXHistoryDirectionOutgoing}}) {
        ASSERT_TRUE(yx::store::insertHistoryRow(*store, {.shape = yx::store::RowShape::Call,
                                                         .remoteNumber = kPeer,
                                                         .memberNumber = kPeer,
                                                         .recordType = YXRecordTypeAudioCall,
                                                         .direction = direction,
                                                         .messageID = id,
                                                         .startTime = "2026-01-01 10:00:00.000",
                                                         .endTime = "2026-01-01 10:01:00.000"})
                        .ok());
    }
    const std::string in = row("CALL-IN", kRowColumns), out = row("CALL-OUT", kRowColumns);
    ASSERT_EQ(in.substr(0, 2), "0|");
    auto edit = message(9, "CALL-IN", 1, "edited");
    edit[kQZisEdit] = Value(1);
    auto forMe = record(361, "CALL-OUT");
    forMe[kQZbIsForMe] = std::int32_t{1};
    const std::pair<const char*, YXResponse> cases[] = {
        {"361 naming the peer's call", record(361, "CALL-IN")},
        {"361 naming the user's call", record(361, "CALL-OUT")},
        {"361 for me, naming the user's call", forMe},
        {"13 naming the user's call", record(13, "CALL-OUT")},
        {"11 naming the user's call", record(11, "CALL-OUT")},
        {"a message with the call's id", message(9, "CALL-IN", 1, "hello")},
        {"an edit with the call's id", edit},
    };
    auto chat = peerChat();
    for (const auto& [name, r] : cases) {
        SCOPED_TRACE(name);
        toChat(*chat, registry, r);
        pump();
        EXPECT_EQ(row("CALL-IN", kRowColumns), in);
        EXPECT_EQ(row("CALL-OUT", kRowColumns), out);
        EXPECT_FALSE(takeSent().empty()) << "acknowledged";
        takePosted();
    }
    std::vector<std::shared_ptr<YXHistory>> calls;
    store->getCallHistory_forNumber_withRecordLimit(calls, kPeer, 10);
    EXPECT_EQ(calls.size(), 2u);
}

// A reply copies the quoted message only from a row of its own conversation:
// a peer naming the id of the user's message to another contact gets no text.
TEST_F(YXChatIncomingTest, AReplyQuotesOnlyARowOfItsOwnConversation) {
    storeRow("TO-OTHER", "+1777", "", 0, 1);
    storeRow("OURS", kPeer, "", 0, 1);
    auto chat = peerChat();
    for (const auto& [id, quoted, copied] :
         {std::tuple{"R-OTHER", "TO-OTHER", ""}, std::tuple{"R-OURS", "OURS", "stored"}}) {
        SCOPED_TRACE(id);
        auto r = message(9, id, 1, "reply");
        r[kQZisReply] = Value(1);
        r[kQZOldChatId] = Value(quoted);
        toChat(*chat, registry, r);
        pump();
        EXPECT_EQ(row(id, "data, msgStatus, oldChatID"), std::string("reply|1|") + quoted);
        EXPECT_EQ(row(id, "coalesce(replyData, '')"), copied);
        EXPECT_FALSE(takeSent().empty()) << "stored and acknowledged";
    }
}

// A peer's thumbnail key that the file rule refuses (absolute, leaving the
// data folder) leaves the row no thumbnail name, and its status failed; the
// host is never handed it as a path.
TEST_F(YXChatIncomingTest, AThumbnailKeyTheFileRuleRefusesLeavesNoName) {
    const struct {
        const char* id;
        const char* key;
        const char* stored;
    } cases[] = {
        {"T-ABS", "/x/abs.pdf", "|4"},
        {"T-UP", "../../escape.pdf", "|4"},
        {"T-OK", "thumbKEY", "thumbnails/thumbKEY|1"},
    };
    auto chat = peerChat();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto r = message(9, c.id, 4, "fileKEY");
        r[kQZThumbnailUrl] = Value(c.key);
        toChat(*chat, registry, r);
        pump();
        EXPECT_EQ(row(c.id, "thumbnail, thumbnailStatus"), c.stored);
        const auto h = store->getHistoryRecordByID(c.id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->thumbnailPath().value_or(""),
                  std::string(c.stored).substr(0, std::string(c.stored).find('|')));
    }
}

// The user's status group holds only the user's posts: an audience member's
// message into it is acknowledged and dropped, so no row of its own can carry
// a deletion to the group; and a deletion wipes the group only when the row
// it names is the post and the deleter its poster.
TEST_F(YXChatIncomingTest, AnAudienceMemberCannotRemoveTheUsersStatusPost) {
    {
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "insert into contactGroups (groupID, name, groupStatus) values ('S-1', "
            "'status_1', 2)");
        raw.exec(
            "insert into groupMembers (groupID, number, isAdmin) values ('S-1', '+15550000', "
            "'1'), ('S-1', '+1999', '0')");
    }
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "POST", "S-1", "my day", "", "2026-01-01 10:00:00.000", 0, 1, 2);
    // A row the audience member wrote into the group before such rows were refused.
    storeRow("OLD", "S-1", "+1999", 1, 4);
    auto chat = yx::chat::ChatFactory::forGroup(services, "S-1", {});
    const auto deletion = [&](const std::string& id) {
        YXResponse del = record(375, id);
        del[kQZRemoteNumber] = "+1999";
        del[kQZGroupID] = "S-1";
        del[kQZbIsForMe] = std::int32_t{1};
        toChat(*chat, registry, del);
        pump();
    };

    YXResponse own = message(55, "EV1", 1, "mine now");
    own[kQZGroupID] = "S-1";
    toChat(*chat, registry, own);
    pump();
    EXPECT_THAT(events, ElementsAre("send 56"));
    EXPECT_EQ(row("EV1", "data"), "<no row>");
    events.clear();

    for (const char* id : {"EV1", "POST"}) {
        SCOPED_TRACE(id);
        deletion(id);
        EXPECT_THAT(events, ElementsAre("send 376"));
        events.clear();
    }
    // Its own old row it may delete: that row only.
    deletion("OLD");
    EXPECT_EQ(row("OLD", "data, status"), "This message was Deleted|13");
    EXPECT_EQ(row("POST", "data, groupStatus"), "my day|2");
    EXPECT_EQ(sql("select count(*) from contactGroups where groupID = 'S-1'"), "1");
    EXPECT_EQ(sql("select count(*) from groupMembers where groupID = 'S-1'"), "2");
}

}  // namespace

namespace {

// Members' receipts of the user's group message: per-member rows, the message
// row raised once every other member has one; every receipt announced.
TEST_F(YXChatIncomingTest, GroupMemberReceipts) {
    {
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "insert into groupMembers (groupID, number) values ('G-1', '+1999'), "
            "('G-1', '+1888'), ('G-1', '+15550000')");
    }
    auto chat = groupChat();
    const std::string id = chat->sendMessage("to all");
    EXPECT_TRUE(store->historyRecord_updateStatus_timestamp(id, YXHistoryStatusSent, ""));
    takeSent();
    struct Case {
        std::int32_t kind;
        const char* member;
        std::int32_t ack;
        const char* status;  // the message row afterwards
    };
    const Case cases[] = {{57, "+1999", 58, "1"},
                          {57, "+1888", 58, "2"},
                          {59, "+1999", 60, "2"},
                          {59, "+1888", 60, "3"},
                          {57, "+1999", 58, "3"}};  // late: stays read, still announced
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.member);
        YXResponse r = record(c.kind, id);
        r[kQZGroupID] = kGroup;
        r[kQZRemoteNumber] = c.member;
        toChat(*chat, registry, r);
        pump();
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), c.ack);
        EXPECT_EQ(yx::getString(sent[0], kQZGroupID), kGroup);
        EXPECT_EQ(row(id, "status"), c.status);
        auto posted = takePosted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(yx::getInt32(posted[0].userInfo, kQZDeliveryStatus), c.kind == 57 ? 2 : 3);
        EXPECT_EQ(yx::getString(posted[0].userInfo, kQZRemoteNumber), c.member);
    }
}

// The service took the user's own group receipt: the row records the instant
// the receipt was sent with, and the transaction is forgotten.
TEST_F(YXChatIncomingTest, OwnGroupReceiptAcceptedRecordsItsInstant) {
    storeRow("GIN", kGroup, "+1999", 1, 4);
    auto chat = groupChat();
    const YXDate at = YXDate(std::chrono::milliseconds(1767261600500));
    chat->sendStatus_status_timestamp("GIN", 5, at);
    const auto tx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
    YXResponse taken = answer(58, "GIN", tx);  // these answers carry no time
    taken[kQZGroupID] = kGroup;
    toChat(*chat, registry, taken);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx));
    EXPECT_EQ(row("GIN", "status, deliveredTime"), "5|" + yx::stringForTimestamp(at));
}

// The user's own group message from another device: an outgoing row at 1
// named after the user, announced once per id.
TEST_F(YXChatIncomingTest, OwnGroupMessageFromAnotherDevice) {
    auto chat = groupChat();
    toChat(*chat, registry, message(331, "OWN", 6, R"({"name":"A"})"));
    toChat(*chat, registry, message(331, "OWN", 6, R"({"name":"A"})"));
    pump();
    EXPECT_EQ(row("OWN", kRowColumns), R"(8|0|1|G-1|+15550000|{"name":"A"}|0||0)");
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{332, 332}));
    auto posted = takePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(yx::getBool(posted[0].userInfo, kYXIsSelfChat), true);
}

}  // namespace

namespace {

// The store cannot write (another connection holds the file past the busy
// timeout): a message is neither acknowledged, nor receipted, nor announced,
// so that the service delivers it again; then it is stored once.
class YXChatUnstoredTest : public YXChatIncomingTest {
  protected:
    void SetUp() override {
        busyTimeout = std::chrono::milliseconds(20);
        YXChatIncomingTest::SetUp();
    }
    void TearDown() override {
        // The retries run on retryLoop, which goes before the services.
        services.inboundRetry.reset();
        services.answerRetry.reset();
        YXChatIncomingTest::TearDown();
    }
    // Chat objects made from here on keep what they could not store in a
    // retry on a loop of its own, run by turn().
    void withRetry() { services.inboundRetry = yx::store::WriteRetry::make(&retryLoop); }
    // Moves the retry's clock by `d`, runs what is due, then the main loop.
    void turn(yx::platform::Duration d) {
        retryClock->advance(d);
        while (retryLoop.runOnce()) {
        }
        pump();
    }

    std::shared_ptr<yx::platform::ManualTimeSource> retryClock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop retryLoop{"retry", retryClock};
};

TEST_F(YXChatUnstoredTest, AMessageThatCannotBeStoredIsNotAcknowledged) {
    struct Case {
        const char* name;
        std::int32_t kind;
        const char* id;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"peer", 9, "U1", {"send 10", "send 11", "post ChatNotification"}},
        {"group", 55, "U2", {"send 56", "send 57", "post ChatNotification"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chat = c.kind == 55 ? groupChat() : peerChat();
        auto deliver = [&] { toChat(*chat, registry, message(c.kind, c.id, 1, "text")); };
        events.clear();
        {
            yx::store::test::RawDb writer(dbPath());
            writer.exec("BEGIN IMMEDIATE");
            deliver();
            pump();
            EXPECT_THAT(events, IsEmpty());
            writer.exec("ROLLBACK");
        }
        EXPECT_FALSE(store->isHistoryRecordExists(c.id));
        (void)takeSent();
        (void)takePosted();

        deliver();  // the service's next delivery
        pump();
        EXPECT_EQ(events, c.events);
        EXPECT_TRUE(store->isHistoryRecordExists(c.id));
    }
}

// With a retry: what the store could not write is stored again on the same
// connection once it writes again, in order, and acknowledged once; a
// redelivery that meanwhile stored a kept record takes it out of the retry.
TEST_F(YXChatUnstoredTest, WhatTheStoreCouldNotWriteIsStoredWhileTheLinkStaysUp) {
    withRetry();
    auto chat = peerChat();
    auto group = groupChat();
    events.clear();
    {
        yx::store::test::RawDb writer(dbPath());
        writer.exec("BEGIN IMMEDIATE");
        toChat(*chat, registry, message(9, "K1", 1, "one"));
        toChat(*group, registry, message(55, "K2", 1, "two"));
        toChat(*chat, registry, message(9, "K3", 1, "three"));
        pump();
        turn(yx::store::WriteRetry::kFirstDelay);
        EXPECT_THAT(events, IsEmpty());
        EXPECT_EQ(services.inboundRetry->size(), 3u);
        writer.exec("ROLLBACK");
    }
    // The service delivers one again (a reconnect) before the retry's turn.
    toChat(*chat, registry, message(9, "K3", 1, "three"));
    pump();
    EXPECT_EQ(events, (std::vector<std::string>{"send 10", "send 11", "post ChatNotification"}));
    events.clear();
    turn(yx::store::WriteRetry::kLongestDelay);
    EXPECT_EQ(events, (std::vector<std::string>{"send 10", "send 11", "post ChatNotification",
                                                "send 56", "send 57", "post ChatNotification"}));
    for (const char* id : {"K1", "K2", "K3"}) EXPECT_TRUE(store->isHistoryRecordExists(id)) << id;
    EXPECT_EQ(services.inboundRetry->size(), 0u);
    events.clear();
    turn(yx::store::WriteRetry::kLongestDelay * 4);
    EXPECT_THAT(events, IsEmpty());
}

// A member's queued messages that come right behind the login, before the
// account's group pull has stored their group: none is acknowledged while the
// pull runs; once it has stored the group each is stored, acknowledged and
// announced once, in order; when it ends without the group (the user is no
// member) each is acknowledged and dropped. A stored group's message, and an
// unknown group's once no pull runs, pass at once.
TEST_F(YXChatUnstoredTest, AGroupsMessagesWaitForTheGroupPullThatStoresTheGroup) {
    withRetry();
    bool pulling = true;
    services.groupPullPending = [&pulling] { return pulling; };
    for (const bool pulled : {true, false}) {
        SCOPED_TRACE(pulled ? "the pull stores the group" : "the pull ends without it");
        pulling = true;
        const std::string group = pulled ? "grp-pulled" : "grp-left";
        auto chat = yx::chat::ChatFactory::forGroup(services, group, {});
        auto text = [&](const std::string& id) {
            YXResponse r = message(55, id, 1, "queued " + id);
            r[kQZGroupID] = group;
            return r;
        };
        const std::vector<std::string> ids{group + "-1", group + "-2", group + "-3"};
        events.clear();
        {
            yx::test::LogCapture quiet;
            for (const auto& id : ids) toChat(*chat, registry, text(id));
            pump();
            turn(yx::store::WriteRetry::kLongestDelay);
        }
        EXPECT_THAT(events, IsEmpty()) << "acknowledged before its group was pulled";
        EXPECT_EQ(services.inboundRetry->size(), 3u);
        // A stored group's message is not held up by the pull.
        toChat(*groupChat(), registry, message(55, group + "-G", 1, "known group"));
        pump();
        EXPECT_EQ(events,
                  (std::vector<std::string>{"send 56", "send 57", "post ChatNotification"}));
        events.clear();

        if (pulled)
            yx::store::test::RawDb(dbPath()).exec(
                "insert into contactGroups (groupID, name) values ('" + group + "', 'Pulled')");
        pulling = false;
        turn(yx::store::WriteRetry::kLongestDelay);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            expected.push_back("send 56");
            if (!pulled) continue;
            expected.push_back("send 57");
            expected.push_back("post ChatNotification");
        }
        EXPECT_EQ(events, expected);
        for (const auto& id : ids) EXPECT_EQ(store->isHistoryRecordExists(id), pulled) << id;
        EXPECT_EQ(services.inboundRetry->size(), 0u);
        events.clear();
        turn(yx::store::WriteRetry::kLongestDelay * 4);
        EXPECT_THAT(events, IsEmpty());
    }
    // No pull runs: an unknown group's message is acknowledged and dropped at once.
    auto other = yx::chat::ChatFactory::forGroup(services, "grp-unknown", {});
    YXResponse stray = message(55, "STRAY", 1, "stray");
    stray[kQZGroupID] = "grp-unknown";
    toChat(*other, registry, stray);
    pump();
    EXPECT_EQ(events, std::vector<std::string>{"send 56"});
    EXPECT_FALSE(store->isHistoryRecordExists("STRAY"));
}

// A receipt the host answers itself (one to one, in a group) is stored
// before its answer goes out, through the gate: one the store cannot write is
// not answered, and the retry stores it and answers it, once, when the store
// writes again.
TEST_F(YXChatUnstoredTest, AReceiptTheHostAnswersIsAnsweredOnlyOnceStored) {
    withRetry();
    storeRow("OUT-1", kPeer, "", 0, 2);
    storeRow("OUT-G", kGroup, kMe, 0, 2);
    const YXDate at = YXDate(std::chrono::milliseconds(1767261600123));
    struct Case {
        const char* name;
        std::function<void()> answer;
        const char* id;
        const char* event;
        std::string stored;  // what shows the receipt stored
    };
    auto chat = peerChat();
    auto group = groupChat();
    const Case cases[] = {
        {"one to one",
         [&] { chat->sendStatusResponse_transactID_status_timestamp("OUT-1", 31, 3, at); }, "OUT-1",
         "send 14", "select status from history where messageID = 'OUT-1'"},
        {"group",
         [&] {
             group->sendGroupStatusResponse_transactID_remoteNumber_status_timestamp(
                 "OUT-G", 32, "+1999", 3, at);
         },
         "OUT-G", "send 60",
         "select count(*) from groupChatStatus where messageID = 'OUT-G' and memberNumber = "
         "'+1999'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = sql(c.stored);
        events.clear();
        {
            yx::store::test::RawDb writer(dbPath());
            writer.exec("BEGIN IMMEDIATE");
            c.answer();
            pump();
            EXPECT_THAT(events, IsEmpty()) << "answered before it was stored";
            writer.exec("ROLLBACK");
        }
        EXPECT_EQ(sql(c.stored), before);
        turn(yx::store::WriteRetry::kLongestDelay);
        EXPECT_EQ(events, std::vector<std::string>{c.event});
        EXPECT_NE(sql(c.stored), before) << "stored by the retry";
        events.clear();
        turn(yx::store::WriteRetry::kLongestDelay * 4);
        EXPECT_THAT(events, IsEmpty()) << "answered twice";
    }
}

}  // namespace

namespace {

using yx::test::StoreFault;
using yx::test::StoreFaultKind;

// Every kind a chat object acknowledges, with the store failing (another
// connection holding its write lock, a full disk): nothing goes out (no
// acknowledgement, receipt or notification) and nothing changes, so the
// service delivers it again; the redelivery after the store recovers stores it
// once and sends what the first delivery would have.
class YXChatInboundGateTest : public YXChatUnstoredTest {
  public:
    using YXChatUnstoredTest::storeRow;

  protected:
    static YXResponse inGroup(YXResponse r, const char* member) {
        r[kQZGroupID] = kGroup;
        r[kQZRemoteNumber] = member;
        return r;
    }
    std::string count(const std::string& table, const std::string& id) {
        return sql("select count(*) from " + table + " where messageID = '" + id + "'");
    }

    struct Case {
        const char* name;
        bool group;
        YXResponse record;
        // Rows the record finds (id, conversation, member, direction, status).
        std::function<void(YXChatInboundGateTest&)> before;
        std::vector<std::string> events;  // after the redelivery
        const char* columns;              // of the record's row, afterwards
        const char* after;
    };
    // The ids end in `s`: each fault (or test) meets rows of its own.
    static std::vector<Case> casesFor(const std::string& s) {
        YXResponse edit = message(9, "E1" + s, 1, "edited");
        edit[kQZisEdit] = Value(std::int32_t{1});
        return {
            {"peer message",
             false,
             message(9, "N1" + s, 1, "hi"),
             nullptr,
             {"send 10", "send 11", "post ChatNotification"},
             "data, status",
             "hi|5"},  // the delivery receipt's status, recorded as it went out
            {"group message",
             true,
             message(55, "N2" + s, 1, "hi"),
             nullptr,
             {"send 56", "send 57", "post ChatNotification"},
             "data, memberNumber",
             "hi|+1999"},
            {"own copy",
             false,
             message(319, "N3" + s, 1, "mine"),
             nullptr,
             {"send 320", "post ChatNotification"},
             "data, direction",
             "mine|0"},
            {"own group copy",
             true,
             message(331, "N4" + s, 1, "mine"),
             nullptr,
             {"send 332", "post ChatNotification"},
             "data, direction",
             "mine|0"},
            {"peer delivery receipt",
             false,
             record(11, "R1" + s),
             [s](auto& t) { t.storeRow("R1" + s, kPeer, "", 0, 1); },
             {"send 12", "post ChatDeliveryNotification"},
             "status",
             "2"},
            {"peer read receipt",
             false,
             record(13, "R2" + s),
             [s](auto& t) { t.storeRow("R2" + s, kPeer, "", 0, 2); },
             {"send 14", "post ChatDeliveryNotification"},
             "status",
             "3"},
            {"group delivery receipt",
             true,
             inGroup(record(57, "R3" + s), "+1999"),
             [s](auto& t) { t.storeRow("R3" + s, kGroup, "", 0, 1); },
             {"send 58", "post ChatDeliveryNotification"},
             "status",
             "1"},
            {"group read receipt",
             true,
             inGroup(record(59, "R4" + s), "+1999"),
             [s](auto& t) { t.storeRow("R4" + s, kGroup, "", 0, 1); },
             {"send 60", "post ChatDeliveryNotification"},
             "status",
             "1"},
            {"own read elsewhere",
             false,
             record(323, "R5" + s),
             [s](auto& t) { t.storeRow("R5" + s, kPeer, "", 1, 4); },
             {"send 324", "post ChatDeliveryNotification"},
             "status",
             "6"},
            {"own group read elsewhere",
             true,
             inGroup(record(335, "R6" + s), kMe),
             [s](auto& t) { t.storeRow("R6" + s, kGroup, "+1999", 1, 4); },
             {"send 336", "post ChatDeliveryNotification"},
             "status",
             "6"},
            {"edit",
             false,
             edit,
             [s](auto& t) { t.storeRow("E1" + s, kPeer, "", 1, 4); },
             {"post ChatEditNotification", "send 10"},
             "data, msgStatus",
             "edited|2"},
            {"deletion for everyone",
             false,
             record(361, "D1" + s),
             [s](auto& t) { t.storeRow("D1" + s, kPeer, "", 1, 4); },
             {"send 362", "post StatusDeleteNotification", "post RemoteDeleteChatNotification"},
             "data, status",
             // Every 361 carries its for-me flag: the peer's notice.
             "This message was Deleted|13"},
            {"group deletion for everyone",
             true,
             inGroup(record(375, "D2" + s), "+1999"),
             [s](auto& t) { t.storeRow("D2" + s, kGroup, "+1999", 1, 4); },
             {"send 376", "post StatusDeleteNotification", "post RemoteDeleteChatNotification"},
             "data, status",
             "This message was Deleted|13"},
        };
    }
    // Group receipts count only from a stored member.
    void memberPlusNineNineNine() {
        yx::store::test::RawDb(dbPath()).exec(
            "insert into groupMembers (groupID, number, isAdmin) values ('" + std::string(kGroup) +
            "', '+1999', '0')");
    }
    // Hands `record`'s frame to the chat through the dispatch, then pumps.
    void deliver(YXChat& chat, const YXResponse& record) {
        toChat(chat, registry, record);
        pump();
    }
};

TEST_F(YXChatInboundGateTest, NothingIsAcknowledgedUntilItsWritesCommit) {
    memberPlusNineNineNine();
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        for (const auto& c : casesFor(fault == StoreFaultKind::lockHeld ? "l" : "d")) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            if (c.before) c.before(*this);
            const std::string id = *yx::getString(c.record, kQZMessageID);
            const std::string unchanged = row(id, c.columns);
            auto chat = c.group ? groupChat() : peerChat();
            auto deliver = [&] { YXChatInboundGateTest::deliver(*chat, c.record); };
            pump();
            events.clear();
            {
                yx::test::LogCapture quiet;
                StoreFault failing(fault, dbPath());
                deliver();
            }
            EXPECT_THAT(events, IsEmpty());
            EXPECT_EQ(row(id, c.columns), unchanged);
            (void)takeSent();
            (void)takePosted();

            deliver();  // the service's next delivery
            EXPECT_EQ(events, c.events);
            EXPECT_EQ(row(id, c.columns), c.after);
            EXPECT_EQ(count("history", id), "1");
            if (c.group && (c.name == std::string("group delivery receipt") ||
                            c.name == std::string("group read receipt"))) {
                EXPECT_EQ(count("groupChatStatus", id), "1");
            }
        }
    }
}

// With a retry, every kind a chat object acknowledges: what the store could
// not write is stored by the retry once it writes again, and sent and
// announced then, once. The service did not get that acknowledgement (the
// connection was reset meanwhile) and delivers the record again, with a
// transaction id of its own: it is acknowledged under that id, and nothing
// is stored, receipted or announced again.
TEST_F(YXChatInboundGateTest, ARecordTheRetryStoredIsOnlyAcknowledgedWhenItComesAgain) {
    memberPlusNineNineNine();
    withRetry();
    constexpr std::uint64_t kAgain = kTx + 100;
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        for (const auto& c : casesFor(fault == StoreFaultKind::lockHeld ? "L" : "D")) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            if (c.before) c.before(*this);
            const std::string id = *yx::getString(c.record, kQZMessageID);
            auto chat = c.group ? groupChat() : peerChat();
            pump();
            events.clear();
            {
                yx::test::LogCapture quiet;
                StoreFault failing(fault, dbPath());
                deliver(*chat, c.record);
                turn(yx::store::WriteRetry::kFirstDelay);
            }
            EXPECT_THAT(events, IsEmpty());
            turn(yx::store::WriteRetry::kLongestDelay);
            EXPECT_EQ(events, c.events) << "stored by the retry";
            EXPECT_EQ(row(id, c.columns), c.after);
            EXPECT_EQ(services.inboundRetry->size(), 0u);
            (void)takeSent();
            (void)takePosted();
            events.clear();

            YXResponse again = c.record;
            again[kQZTransactionId] = Value(kAgain);
            deliver(*chat, again);
            const auto ack = std::find_if(c.events.begin(), c.events.end(),
                                          [](const auto& e) { return e.rfind("send ", 0) == 0; });
            ASSERT_NE(ack, c.events.end());
            EXPECT_EQ(events, std::vector<std::string>{*ack});
            const auto sent = takeSent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(yx::getUInt64(sent[0], kQZTransactionId), kAgain);
            EXPECT_EQ(row(id, c.columns), c.after);
            EXPECT_EQ(count("history", id), "1");
        }
    }
}

// A message into an archived conversation takes it out of the archive (the
// archive setting is off). Acknowledged while that write failed, the message
// would stay hidden in the archive for good: it is not, and its next
// delivery stores both.
TEST_F(YXChatInboundGateTest, AMessageIsAcknowledgedOnlyOnceItsConversationLeftTheArchive) {
    store->setArchiveforChat_withArchiveStatus(kPeer, 1);
    ASSERT_TRUE(store->isChatRecordArchived(kPeer));
    auto chat = peerChat();
    const auto announced = [&] {
        return std::count(events.begin(), events.end(), "post ChatNotification");
    };
    pump();
    (void)takeSent();
    events.clear();
    {
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "CREATE TRIGGER keepArchived BEFORE UPDATE ON chatAction BEGIN SELECT RAISE(ABORT, "
            "'kept'); END");
        yx::test::LogCapture quiet;
        toChat(*chat, registry, message(9, "A1", 1, "back"));
        pump();
        EXPECT_THAT(sentKinds(), IsEmpty()) << "not acknowledged";
        EXPECT_EQ(announced(), 0);
        raw.exec("DROP TRIGGER keepArchived");
    }
    EXPECT_TRUE(store->isChatRecordArchived(kPeer));
    events.clear();
    toChat(*chat, registry, message(9, "A1", 1, "back"));  // the service's next delivery
    pump();
    EXPECT_THAT(sentKinds(), ElementsAre(10, 11));
    EXPECT_EQ(announced(), 1);
    EXPECT_FALSE(store->isChatRecordArchived(kPeer));
    EXPECT_EQ(count("history", "A1"), "1");
}

}  // namespace

namespace {

// Whether a peer may make a change is read from the store. When that read
// fails (here: another connection renamed a table the check reads away) the
// record is not refused, which would acknowledge and drop it for good: nothing
// goes out, nothing changes, and the service's next delivery is decided as
// before.
TEST_F(YXChatInboundGateTest, APeerCheckThatCannotReadTheStoreRefusesNothing) {
    yx::store::test::RawDb(dbPath()).exec(
        "insert into groupMembers (groupID, number, isAdmin) values ('G-1', '+1999', '0'), "
        "('G-1', '+1adm', '1')");
    YXResponse edit = message(9, "P6", 1, "edited");
    edit[kQZisEdit] = Value(std::int32_t{1});
    const std::vector<std::string> deleted = {"send 376", "post StatusDeleteNotification",
                                              "post RemoteDeleteChatNotification"};
    struct Case {
        const char* name;
        const char* table;  // the one the check reads that is gone
        bool group;
        YXResponse record;
        std::function<void(YXChatInboundGateTest&)> before;
        std::vector<std::string> events;  // after the redelivery
        const char* columns;
        const char* after;
    } cases[] = {
        {"receipt",
         "history",
         false,
         record(11, "P1"),
         [](auto& t) { t.storeRow("P1", kPeer, "", 0, 1); },
         {"send 12", "post ChatDeliveryNotification"},
         "status",
         "2"},
        {"group receipt",
         "groupMembers",
         true,
         inGroup(record(57, "P2"), "+1999"),
         [](auto& t) { t.storeRow("P2", kGroup, "", 0, 1); },
         {"send 58", "post ChatDeliveryNotification"},
         "status",
         "2"},
        {"deletion by its sender",
         "history",
         false,
         record(361, "P3"),
         [](auto& t) { t.storeRow("P3", kPeer, "", 1, 4); },
         {"send 362", "post StatusDeleteNotification", "post RemoteDeleteChatNotification"},
         "data, status",
         "This message was Deleted|13"},
        {"group deletion by its sender", "contactGroups", true, inGroup(record(375, "P4"), "+1999"),
         [](auto& t) { t.storeRow("P4", kGroup, "+1999", 1, 4); }, deleted, "data, status",
         "This message was Deleted|13"},
        {"group deletion by an admin", "groupMembers", true, inGroup(record(375, "P5"), "+1adm"),
         [](auto& t) { t.storeRow("P5", kGroup, "+1999", 1, 4); }, deleted, "data, status",
         "This message was Deleted|13"},
        {"edit",
         "history",
         false,
         edit,
         [](auto& t) { t.storeRow("P6", kPeer, "", 1, 4); },
         {"post ChatEditNotification", "send 10"},
         "data, msgStatus",
         "edited|2"},
        {"redelivery",
         "history",
         false,
         message(9, "P7", 1, "hi"),
         [](auto& t) { t.storeRow("P7", kPeer, "", 1, 4); },
         {"send 10", "send 11"},
         "data",
         "stored"},
        {"message to a group",
         "contactGroups",
         true,
         message(55, "P8", 1, "hi"),
         nullptr,
         {"send 56", "send 57", "post ChatNotification"},
         "data, memberNumber",
         "hi|+1999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", without " + c.table);
        if (c.before) c.before(*this);
        const std::string id = *yx::getString(c.record, kQZMessageID);
        const std::string unchanged = row(id, c.columns);
        auto chat = c.group ? groupChat() : peerChat();
        auto deliver = [&] {
            toChat(*chat, registry, c.record);
            pump();
        };
        pump();
        events.clear();
        {
            yx::test::LogCapture quiet;
            yx::test::MissingTable gone(dbPath(), c.table);
            deliver();
        }
        EXPECT_THAT(events, IsEmpty());
        EXPECT_EQ(row(id, c.columns), unchanged);
        (void)takeSent();
        (void)takePosted();

        deliver();  // the service's next delivery
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(row(id, c.columns), c.after);
    }
}

// The user's own deletion for everyone answered while the store cannot write:
// the service never sends an answer again, so it is kept and its notice stored
// once the store writes again, then announced, once.
TEST_F(YXChatUnstoredTest, AnOwnDeletionAnsweredWhileTheStoreCannotWriteIsStoredOnceItWrites) {
    services.answerRetry = yx::store::WriteRetry::make(&retryLoop);
    int n = 0;
    for (yx::test::StoreFaultKind fault :
         {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
        for (bool group : {false, true}) {
            SCOPED_TRACE(std::string(group ? "group, " : "one-to-one, ") +
                         yx::test::toString(fault));
            const std::string id = "OWN-" + std::to_string(n++);
            storeRow(id, group ? kGroup : kPeer, "", YXHistoryDirectionOutgoing, 4);
            auto chat = group ? groupChat() : peerChat();
            chat->deleteChatForAllWithChatID_isGroupChat(id, group);
            const auto sent = takeSent();
            ASSERT_EQ(sent.size(), 1u);
            YXResponse answer{{kQZMessageType, Value(group ? 376 : 362)},
                              {kQZTransactionId, *yx::find(sent[0], kQZTransactionId)},
                              {kQZMessageID, Value(id)},
                              {kQZReturnCode, Value(std::int32_t{1})}};
            answer[group ? kQZGroupID : kQZRemoteNumber] = group ? kGroup : kPeer;
            const std::string unchanged = row(id, "data, status");
            events.clear();
            {
                yx::test::LogCapture quiet;
                yx::test::StoreFault failing(fault, dbPath());
                toChat(*chat, registry, answer);
                pump();
                turn(yx::store::WriteRetry::kFirstDelay);
            }
            EXPECT_THAT(events, IsEmpty());
            EXPECT_EQ(row(id, "data, status"), unchanged);
            EXPECT_EQ(services.answerRetry->size(), 1u);

            turn(yx::store::WriteRetry::kLongestDelay);
            EXPECT_EQ(row(id, "data, status"), "You deleted this message|11");
            EXPECT_EQ(events, (std::vector<std::string>{"post StatusDeleteNotification",
                                                        "post RemoteDeleteChatNotification"}));
            EXPECT_EQ(services.answerRetry->size(), 0u);
            events.clear();
            turn(yx::store::WriteRetry::kLongestDelay * 4);
            EXPECT_THAT(events, IsEmpty());
        }
    }
}

// A kept own deletion is the account's: a logout and the same account's next
// login keep it, and it is stored once the store writes; another account's
// login drops it, and nothing of it is written.
TEST_F(YXChatUnstoredTest, AKeptOwnDeletionSurvivesALogoutAndEndsWithAnotherAccountsLogin) {
    // One retry, as the chat objects keep the one they were made with.
    services.answerRetry = yx::store::WriteRetry::make(&retryLoop);
    int n = 0;
    for (bool anotherAccount : {false, true}) {
        SCOPED_TRACE(anotherAccount ? "another account" : "logout, then the same account");
        auto life = std::make_shared<yx::LoginLife>();
        (void)life->loggedIn(kMe);
        services.answerRetry->endWith(life);
        const std::string id = "KEPT-" + std::to_string(n++);
        storeRow(id, kPeer, "", YXHistoryDirectionOutgoing, 4);
        auto chat = peerChat();
        chat->deleteChatForAllWithChatID_isGroupChat(id, false);
        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        const YXResponse answer{{kQZMessageType, Value(362)},
                                {kQZTransactionId, *yx::find(sent[0], kQZTransactionId)},
                                {kQZMessageID, Value(id)},
                                {kQZRemoteNumber, Value(kPeer)},
                                {kQZReturnCode, Value(std::int32_t{1})}};
        const std::string unchanged = row(id, "data, status");
        {
            yx::test::LogCapture quiet;
            yx::test::StoreFault failing(yx::test::StoreFaultKind::lockHeld, dbPath());
            toChat(*chat, registry, answer);
            pump();
            turn(yx::store::WriteRetry::kFirstDelay);
        }
        ASSERT_EQ(services.answerRetry->size(), 1u);
        if (anotherAccount) {
            EXPECT_TRUE(life->loggedIn("+15559999"));
        } else {
            life->end(yx::LifeEnd::Logout);
            EXPECT_FALSE(life->loggedIn(kMe));
        }
        turn(yx::store::WriteRetry::kLongestDelay);
        EXPECT_EQ(services.answerRetry->size(), 0u);
        EXPECT_EQ(row(id, "data, status"),
                  anotherAccount ? unchanged : std::string("You deleted this message|11"));
    }
}

// The service's answers to the user's own messages (10, 56) and own receipts
// (12, 14, 58, 60) while the store cannot write (another process's lock, a
// full disk): the service never sends an answer again, so each is kept, its
// mark written once the store writes again, and only then announced, once.
TEST_F(YXChatUnstoredTest, AnAnswersMarkIsKeptUntilTheStoreWritesIt) {
    services.answerRetry = yx::store::WriteRetry::make(&retryLoop);
    const struct Case {
        std::int32_t answer;
        bool group;
        const char* after;  // the row's status once written
        bool announced;
    } cases[] = {
        {10, false, "1", true},  {56, true, "1", true},  {12, false, "5", false},
        {14, false, "6", false}, {58, true, "5", false}, {60, true, "6", false},
    };
    const YXDate at = YXDate(std::chrono::milliseconds(1767261600500));
    int n = 0;
    for (yx::test::StoreFaultKind fault :
         {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.answer) + ", " + yx::test::toString(fault));
            auto chat = c.group ? groupChat() : peerChat();
            std::string id;
            const bool message = c.answer == 10 || c.answer == 56;
            if (message) {
                id = chat->sendMessage("m");
            } else {
                id = "R-" + std::to_string(n++);
                storeRow(id, c.group ? kGroup : kPeer, c.group ? "+1999" : "", 1, 4);
                const bool delivery = c.answer == 12 || c.answer == 58;
                ASSERT_TRUE(chat->sendStatus_status_timestamp(
                    id, delivery ? YXHistoryStatusUnread : YXHistoryStatusViewed, at));
                // Back to where the answer's own mark shows.
                yx::store::test::RawDb(dbPath()).exec(
                    "update history set status = 4 where messageID = '" + id + "'");
            }
            const auto tx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
            YXResponse answered = answer(c.answer, id, tx);
            if (c.group) answered[kQZGroupID] = kGroup;
            // These carry no message id: they meet their receipt by its transaction.
            if (c.answer == 12 || c.answer == 14) answered.erase(kQZMessageID);
            const std::string before = row(id, "status");
            events.clear();
            {
                yx::test::LogCapture quiet;
                yx::test::StoreFault failing(fault, dbPath());
                toChat(*chat, registry, answered);
                pump();
                turn(yx::store::WriteRetry::kFirstDelay);
            }
            EXPECT_THAT(events, IsEmpty());
            EXPECT_EQ(row(id, "status"), before);
            EXPECT_EQ(services.answerRetry->size(), 1u);

            turn(yx::store::WriteRetry::kLongestDelay);
            EXPECT_EQ(row(id, "status"), c.after);
            EXPECT_EQ(services.answerRetry->size(), 0u);
            if (c.announced)
                EXPECT_EQ(events, std::vector<std::string>{"post ChatDeliveryNotification"});
            else
                EXPECT_THAT(events, IsEmpty());
            events.clear();
            turn(yx::store::WriteRetry::kLongestDelay * 4);
            EXPECT_THAT(events, IsEmpty());
        }
    }
}

// A kept sent mark is the account's: a logout and the same account's next
// login keep it and it is written once the store writes; another account's
// login drops it, and nothing of it is written or announced.
TEST_F(YXChatUnstoredTest, AKeptSentMarkSurvivesALogoutAndEndsWithAnotherAccountsLogin) {
    services.answerRetry = yx::store::WriteRetry::make(&retryLoop);
    for (bool anotherAccount : {false, true}) {
        SCOPED_TRACE(anotherAccount ? "another account" : "logout, then the same account");
        auto life = std::make_shared<yx::LoginLife>();
        (void)life->loggedIn(kMe);
        services.life = life;
        services.answerRetry->endWith(life);
        auto chat = yx::chat::ChatFactory::forNumber(services, kPeer, {});
        const std::string id = chat->sendMessage("m");
        const auto tx = *yx::getUInt64(takeSent().at(0), kQZTransactionId);
        events.clear();
        {
            yx::test::LogCapture quiet;
            yx::test::StoreFault failing(yx::test::StoreFaultKind::lockHeld, dbPath());
            toChat(*chat, registry, answer(10, id, tx));
            pump();
            turn(yx::store::WriteRetry::kFirstDelay);
        }
        ASSERT_EQ(services.answerRetry->size(), 1u);
        if (anotherAccount) {
            EXPECT_TRUE(life->loggedIn("+15559999"));
        } else {
            life->end(yx::LifeEnd::Logout);
            EXPECT_FALSE(life->loggedIn(kMe));
        }
        turn(yx::store::WriteRetry::kLongestDelay);
        EXPECT_EQ(services.answerRetry->size(), 0u);
        EXPECT_EQ(row(id, "status"), anotherAccount ? "0" : "1");
        if (anotherAccount)
            EXPECT_THAT(events, IsEmpty());
        else
            EXPECT_EQ(events, std::vector<std::string>{"post ChatDeliveryNotification"});
    }
}

// The user's own receipt is recorded on its row before it goes out: one whose
// row cannot be written is not sent, and the next try records and sends it.
TEST_F(YXChatUnstoredTest, AnOwnReceiptWhoseRowCannotBeWrittenIsNotSent) {
    int n = 0;
    for (yx::test::StoreFaultKind fault :
         {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
        for (bool group : {false, true}) {
            for (std::int32_t status : {YXHistoryStatusUnread, YXHistoryStatusViewed}) {
                SCOPED_TRACE(std::string(group ? "group, " : "one-to-one, ") +
                             yx::test::toString(fault) + ", status " + std::to_string(status));
                const std::string id = "SEEN-" + std::to_string(n++);
                storeRow(id, group ? kGroup : kPeer, group ? "+1999" : "", 1, 4);
                auto chat = group ? groupChat() : peerChat();
                {
                    yx::test::LogCapture quiet;
                    yx::test::StoreFault failing(fault, dbPath());
                    chat->sendStatus_status_timestamp(id, status, std::chrono::system_clock::now());
                }
                EXPECT_TRUE(takeSent().empty());
                EXPECT_EQ(row(id, "status"), "4");

                chat->sendStatus_status_timestamp(id, status, std::chrono::system_clock::now());
                const auto sent = takeSent();
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType),
                          group ? (status == YXHistoryStatusUnread ? 57 : 59)
                                : (status == YXHistoryStatusUnread ? 11 : 13));
                EXPECT_EQ(row(id, "status"), std::to_string(status));
            }
        }
    }
}

}  // namespace
