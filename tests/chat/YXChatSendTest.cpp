/*
 * Drives one-to-one and group chat objects through their sends, edits, receipts and
 * acknowledgements, and checks what each call leaves behind. A call is judged on up to three
 * results: the requests handed out by takeSent, the rows in the database file, and the transaction
 * id in the registry. takeSent empties what it returns, so a test drains it before the step it
 * wants to count. The later tests run the same calls while the database refuses writes, expect no
 * request and no changed row, then repeat them once writing works again.
 */
#include <YXChat.h>
#include <YXContact.h>
#include <YXDataStore.h>
#include <YXNumber.h>
#include <YXTimeText.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "chat/ChatTestFixture.h"
#include "support/Capture.h"
#include "support/StoreFaults.h"
#include "support/Capture.h"
#include "support/RegistryPeer.h"

namespace {

using ::testing::ElementsAre;
using yx::test::kGroup;
using yx::test::kMe;
using yx::test::kPeer;
using yx::test::kRowColumns;
using yx::test::shape;

// Adds the one stored group that these tests send into. Without its contactGroups row, groupChat()
// would behave like the unknown group in the first test: empty ids and no requests.
class YXChatSendTest : public yx::test::ChatFixture {
  protected:
    void SetUp() override {
        // The base set-up has to come first, because the raw insert below needs the contactGroups
        // table to exist already.
        ChatFixture::SetUp();
        yx::store::test::RawDb(dbPath()).exec(
            "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    }
    // The one request sent since the last call; fails when there is not exactly one.
    YXRequest onlySent() {
        // This function returns a value, so it can't use ASSERT, which needs a void function. An
        // empty result therefore records a failure and hands back an empty request, which avoids
        // calling front() on nothing. With two or more requests the first is returned, and the
        // rest are gone because takeSent has drained them.
        auto s = takeSent();
        EXPECT_EQ(s.size(), 1u);
        return s.empty() ? YXRequest{} : s.front();
    }
};

// Both parts are optional, so a test can describe a number without a label or a label without a
// number.
struct CardNumber {
    std::optional<std::string> number, label;
};
// Builds a contact whose numbers keep the order of the list. A missing number or label is passed
// on as nullopt rather than as an empty string, and ContactBodies depends on that difference.
std::shared_ptr<YXContact> card(std::optional<std::string> name, std::vector<CardNumber> numbers) {
    auto c = std::make_shared<YXContact>();
    c->setName(std::move(name));
    YXContact::Numbers list;
    for (auto& n : numbers) {
        auto x = std::make_shared<YXNumber>();
        x->setNumber(n.number);
        x->setLabel(n.label);
        list.push_back(x);
    }
    c->setNumbers(std::move(list));
    return c;
}

// The user's own message into a group the store does not hold (not pulled
// yet, or left) is neither stored nor sent, by every send: the caller gets no
// id, and no row under the group's id makes it look like a one-to-one
// conversation's key when the group's "you were added" comes.
TEST_F(YXChatSendTest, NothingIsSentIntoAGroupTheStoreDoesNotHold) {
    struct Case {
        const char* name;
        std::function<std::string(YXChat&)> send;
    };
    // The lambdas for the two card cases capture this contact by reference, so it has to outlive
    // the table.
    const auto contact = card(std::string("Ann"), {{"+1555", "mobile"}});
    const Case cases[] = {
        {"text", [](YXChat& c) { return c.sendMessage("hi"); }},
        {"status text", [](YXChat& c) { return c.sendMessage_groupStatusType("hi", 2); }},
        {"forward",
         [](YXChat& c) {
             return c.sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                 "hi", "", false, false, true);
         }},
        {"place", [](YXChat& c) { return c.sendLocation_latpos_lonpos(std::string("x"), 1, 2); }},
        {"place, long form",
         [](YXChat& c) {
             return c
                 .sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
                     std::string("x"), 1, 2, "", false, true, std::string("cap"), std::nullopt);
         }},
        {"card", [&](YXChat& c) { return c.sendContact(*contact); }},
        {"card, long form",
         [&](YXChat& c) {
             return c
                 .sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
                     *contact, "", false, true, std::string("cap"), std::nullopt);
         }},
        {"disappearing setting", [](YXChat& c) { return c.setDisappearSettingsOnChatWithTime(1); }},
    };
    // Only G-1 is in contactGroups, so grp3 is unknown to the store. The factory still hands out
    // an object for it, which means the refusal has to come from the send itself.
    auto unknown = yx::chat::ChatFactory::forGroup(services, "grp3", {});
    yx::test::LogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(*unknown), "");
        // This also drains the queue, so the count of 1 at the end of the loop belongs to the send
        // into the stored group alone. That second send is the control: a send form that did
        // nothing for any chat would pass the checks on grp3 but fail there.
        EXPECT_TRUE(takeSent().empty());
        EXPECT_EQ(sql("select count(*) from history where remoteNumber = 'grp3'"), "0");
        // The disappearing setting writes to a second table, so an empty history alone would not
        // prove that the case left nothing behind.
        EXPECT_EQ(sql("select count(*) from chatDisappear where remoteID = 'grp3'"), "0");
        // The same send into a stored group goes out.
        EXPECT_FALSE(c.send(*groupChat()).empty());
        EXPECT_EQ(takeSent().size(), 1u);
    }
}

// The factory returns the existing object when the number is already in use, and the delegate
// passed with the second call is dropped. The mode decides which key is filled: 1 has a remote
// number and an empty group id, 0 has the reverse.
TEST_F(YXChatSendTest, OneObjectPerKeyKeepsItsFirstDelegateAndItsMode) {
    struct Host : YXChatDelegate {};
    auto first = std::make_shared<Host>();
    auto second = std::make_shared<Host>();
    auto a = yx::chat::ChatFactory::forNumber(services, kPeer, first);
    auto b = yx::chat::ChatFactory::forNumber(services, kPeer, second);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // The chat holds its delegate weakly, so lock() gives the host back only while the local
    // shared pointer keeps it alive.
    EXPECT_EQ(a->delegate().lock(), first);
    EXPECT_EQ(a->chatMode(), 1);
    EXPECT_EQ(a->remoteNumber(), kPeer);
    EXPECT_EQ(a->groupID(), "");

    auto g = groupChat();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->chatMode(), 0);
    EXPECT_EQ(g->groupID(), kGroup);
    EXPECT_EQ(g->remoteNumber(), "");
    // Group chats are found through the same lookup as numbers, with the group id as the key.
    EXPECT_EQ(controller.chatSessionForNumber(kGroup), g);
    EXPECT_FALSE(yx::chat::ChatFactory::forNumber(services, "", {}));

    // Any mode but 0 is one-to-one.
    auto odd = yx::chat::ChatFactory::create(services, 7, "+1777");
    // Type 9 is the one-to-one message type and 55 the group one, so sending from a chat made with
    // mode 7 shows which branch it took.
    odd->sendMessage("x");
    EXPECT_EQ(yx::getInt32(onlySent(), kQZMessageType), 9);
}

// Every send form in both modes: the request's keys and their types, the
// row, and the registration.
TEST_F(YXChatSendTest, SendFormsBuildTheirRequestAndRow) {
    // Both base strings list the keys in byte order with their types. The extra keys of a case
    // start with a lowercase k, which sorts after the capitals, so they can simply be appended.
    // The comparison is on the whole string, so an unexpected key fails as surely as a missing
    // one.
    const std::string peerShape =
        "ChatMessage:str ChatType:i32 MessageID:str MessageType:i32 RemoteNumber:str "
        "ReportFlags:i32 SequenceNumber:i64 Timestamp:i64 TransactionId:u64";
    const std::string groupShape =
        "ChatMessage:str ChatType:i32 GroupID:str MessageID:str MessageType:i32 ReportFlags:i32 "
        "SequenceNumber:i64 Timestamp:i64 TransactionId:u64";
    struct Case {
        const char* name;
        bool group;
        std::function<std::string(YXChat&)> send;
        std::int32_t chatType;
        const char* extraKeys;  // beyond the conventions
        const char* row;        // kRowColumns, with %ID% for the sent id
    };
    auto contact = card("Ann", {{"+1", "home"}});
    // In the expected rows, the field after the body is 1 for a reply, 3 for a forward and null
    // otherwise; then come the old id and the status type. A plain group text names the user,
    // +15550000, as writer, while group replies, locations and cards leave that field empty. The
    // last field is 2 only for the status post, which passes 2.
    const Case cases[] = {
        {"plain text", false, [](YXChat& c) { return c.sendMessage("hi"); }, 1, "",
         "3|0|0|+15550001||hi|<null>|<null>|0"},
        {"plain text, group: the user is the writer", true,
         [](YXChat& c) { return c.sendMessage("hi"); }, 1, "",
         "3|0|0|G-1|+15550000|hi|<null>|<null>|0"},
        {"status post", true, [](YXChat& c) { return c.sendMessage_groupStatusType("s", 2); }, 1,
         "", "3|0|0|G-1|+15550000|s|<null>|<null>|2"},
        {"reply", false,
         [](YXChat& c) {
             return c.sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                 "re", "OLD", false, true, false);
         },
         1, " kQZOldChatId:str kQZisReply:i32", "3|0|0|+15550001||re|1|OLD|0"},
        {"reply and forward: a reply", true,
         [](YXChat& c) {
             // The three flags are edit, reply and forward, in that order. With all of them set
             // the reply wins: the request has kQZisReply and the old id, but neither the edit nor
             // the forward key.
             return c.sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                 "re", "OLD", true, true, true);
         },
         1, " kQZOldChatId:str kQZisReply:i32", "3|0|0|G-1||re|1|OLD|0"},
        {"forward and edit: a forward without the old id", false,
         [](YXChat& c) {
             // Edit and forward are both set here, and the forward wins. The old id stays out of
             // the request but is still written to the row, so the two differ on purpose of this
             // case: the row ends in 3|OLD|0.
             return c.sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                 "fw", "OLD", true, false, true);
         },
         1, " kQZisForwarded:i32", "3|0|0|+15550001||fw|3|OLD|0"},
        {"location without address", false,
         [](YXChat& c) { return c.sendLocation_latpos_lonpos(std::nullopt, 1.5, -2.25); }, 3, "",
         "7|0|0|+15550001|||<null>|<null>|0"},
        {"location reply with empty caption, group", true,
         [](YXChat& c) {
             // An empty caption is still a caption, so both caption keys are sent. The contact
             // forward below passes nullopt instead and gets neither key. The caption does not
             // reach the row's body, which holds the address.
             return c
                 .sendLocation_latpos_lonpos_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
                     "Main St", 1, 2, "OLD", true, true, "", "text/plain");
         },
         3, " kQZCaptionContentType:str kQZCaptionMessage:str kQZOldChatId:str kQZisReply:i32",
         "7|0|0|G-1||Main St|1|OLD|0"},
        {"contact", false, [&](YXChat& c) { return c.sendContact(*contact); }, 6, "",
         "8|0|0|+15550001||{\"labels\":[\"home\"],\"name\":\"Ann\",\"numbers\":[\"+1\"]}|<null>|<"
         "null>|0"},
        {"contact forward without caption, group", true,
         [&](YXChat& c) {
             return c
                 .sendContact_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
                     *contact, "OLD", false, true, std::nullopt, std::nullopt);
         },
         6, " kQZisForwarded:i32",
         "8|0|0|G-1||{\"labels\":[\"home\"],\"name\":\"Ann\",\"numbers\":[\"+1\"]}|3|OLD|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chat = c.group ? groupChat() : peerChat();
        const std::string id = c.send(*chat);
        // An ASSERT, because the id is needed below to find the row; a refused send returns an
        // empty one.
        ASSERT_EQ(id.size(), 36u);
        const YXRequest r = onlySent();
        EXPECT_EQ(shape(r), (c.group ? groupShape : peerShape) + c.extraKeys);
        EXPECT_EQ(yx::getInt32(r, kQZMessageType), c.group ? 55 : 9);
        EXPECT_EQ(yx::getString(r, c.group ? kQZGroupID : kQZRemoteNumber),
                  c.group ? kGroup : kPeer);
        EXPECT_EQ(yx::getString(r, kQZMessageID), id);
        EXPECT_EQ(yx::getInt32(r, kQZChatType), c.chatType);
        EXPECT_EQ(yx::getInt64(r, kQZSequenceNumber), 0);
        EXPECT_EQ(yx::getInt32(r, kQZReportFlags), 0);
        // The transaction id that went out must be known to the registry. Acknowledgements, tested
        // further down, are the opposite case and register nothing.
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(r, kQZTransactionId)));
        EXPECT_EQ(row(id, kRowColumns), c.row);
    }
}

// An edit reuses the old message id on the wire and updates the old row in place. The call still
// returns a fresh id, but no row is stored under it, so a caller can't use that id to look up the
// message.
TEST_F(YXChatSendTest, AnEditResendsTheOldIdAndSetsItsRowBackToPending) {
    auto chat = peerChat();
    const std::string old = chat->sendMessage("first");
    // Moves the row on to delivered first; otherwise the return to status 0 checked below could
    // not be told from a row that was never touched.
    EXPECT_TRUE(store->historyRecord_updateStatus_timestamp(old, YXHistoryStatusDelivered, ""));
    // Drops the request of the first message, so that onlySent sees the edit alone.
    takeSent();
    const std::string id =
        chat->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
            "second", old, true, false, false);
    const YXRequest r = onlySent();
    EXPECT_EQ(yx::getString(r, kQZMessageID), old);
    EXPECT_EQ(yx::getInt32(r, kQZisEdit), 1);
    EXPECT_FALSE(yx::find(r, kQZOldChatId));
    EXPECT_EQ(yx::getString(r, kQZChatMessage), "second");
    EXPECT_NE(id, old);
    EXPECT_EQ(row(id, "data"), "<no row>");
    EXPECT_EQ(row(old, "status, msgStatus, data"), "0|2|second");
    EXPECT_THAT(postedNames(), ElementsAre(kYXChatEditNotification));

    // Without the old id, an edit or a reply sends nothing.
    EXPECT_EQ(chat->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                  "x", "", true, false, false),
              "");
    EXPECT_EQ(chat->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                  "x", "", false, true, false),
              "");
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(YXChatSendTest, ContactBodies) {
    struct Case {
        const char* name;
        std::optional<std::string> contactName;
        std::vector<CardNumber> numbers;
        const char* body;
        std::optional<std::string> nameAfter;
    };
    // Labels and numbers are two separate lists, and missing entries are skipped rather than
    // padded. With +1 unlabelled and +2 labelled work, the lists are ["work"] and ["+1","+2"], so
    // a label's position does not tell which number it belongs to. With neither a name nor a
    // number the body is {} and even the label is left out.
    const Case cases[] = {
        {"name, numbers and labels",
         "Ann",
         {{"+1", "home"}, {"+2", "work"}},
         R"({"labels":["home","work"],"name":"Ann","numbers":["+1","+2"]})",
         "Ann"},
        {"only the second number labelled",
         "Ann",
         {{"+1", std::nullopt}, {"+2", "work"}},
         R"({"labels":["work"],"name":"Ann","numbers":["+1","+2"]})",
         "Ann"},
        {"a label without a number",
         "Ann",
         {{std::nullopt, "fax"}},
         R"({"labels":["fax"],"name":"Ann","numbers":[]})",
         "Ann"},
        {"no name: the first number",
         std::nullopt,
         {{"+1", std::nullopt}, {"+2", std::nullopt}},
         R"({"labels":[],"name":"+1","numbers":["+1","+2"]})",
         "+1"},
        {"a name and no numbers", "Ann", {}, R"({"labels":[],"name":"Ann","numbers":[]})", "Ann"},
        {"neither", std::nullopt, {{std::nullopt, "fax"}}, "{}", std::nullopt},
        {"quotes and unicode",
         "A \"q\" \xC3\xA9",
         {{"+1", std::nullopt}},
         "{\"labels\":[],\"name\":\"A \\\"q\\\" \xC3\xA9\",\"numbers\":[\"+1\"]}",
         "A \"q\" \xC3\xA9"},
    };
    auto chat = peerChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto contact = card(c.contactName, c.numbers);
        chat->sendContact(*contact);
        EXPECT_EQ(yx::getString(onlySent(), kQZChatMessage), c.body);
        // Building the body can change the contact passed in: with no name set, the first number
        // is stored as its name. A nameless card with +1 and +2 comes back named +1, while one
        // without numbers stays nameless.
        EXPECT_EQ(contact->name(), c.nameAfter);
    }
}

TEST_F(YXChatSendTest, LocationBodies) {
    auto chat = peerChat();
    // Without an address the key is absent, not empty. The bodies are compared after parsing, so
    // the order of the keys does not matter here.
    chat->sendLocation_latpos_lonpos(std::nullopt, 1.5, -2.25);
    EXPECT_EQ(nlohmann::json::parse(*yx::getString(onlySent(), kQZChatMessage)),
              nlohmann::json::parse(R"({"lat":1.5,"lon":-2.25})"));
    const std::string id = chat->sendLocation_latpos_lonpos("Main \"St\"", 51.5, 0.125);
    const std::string body = *yx::getString(onlySent(), kQZChatMessage);
    // The first space in the body must be the one inside the address, four characters after the M
    // of Main. A space after an earlier colon or comma would be found sooner and break the
    // equality.
    EXPECT_EQ(body.find(' '), body.find("Main \\\"St\\\"") + 4);  // compact
    EXPECT_EQ(nlohmann::json::parse(body),
              nlohmann::json::parse(R"({"lat":51.5,"lon":0.125,"address":"Main \"St\""})"));
    // The row keeps the address as plain text, without JSON escapes, and the coordinates in their
    // own columns.
    EXPECT_EQ(row(id, "data, latpos, lonpos"), "Main \"St\"|51.5|0.125");
}

// Receipt kinds by mode and status, with the row's delivered time.
TEST_F(YXChatSendTest, ReceiptKinds) {
    // The seeded rows have direction 1 and status 4. The group row also names its writer, +1999,
    // and that is the number a group receipt is expected to carry.
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "IN-1", kPeer, "x", "", "2026-01-01 10:00:00.000", 1, 4, 0);
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "IN-G", kGroup, "x", "+1999", "2026-01-01 10:00:00.000", 1, 4, 0);
    // This is 10:00:00.123 in UTC on the day of the seeded rows. The odd 123 milliseconds would be
    // lost if either the request or the row rounded the time to seconds.
    const YXDate at = YXDate(std::chrono::milliseconds(1767261600123));
    struct Case {
        bool group;
        const char* id;
        std::int32_t status;
        const char* shape;  // "" for nothing sent
        std::int32_t kind;
    };
    // Status 5 gives type 11 in a one-to-one chat and 57 in a group; status 6 gives 13 and 59 and
    // carries no ReportFlags. Status 4 has no receipt, so nothing goes out.
    const Case cases[] = {
        {false, "IN-1", 5,
         "MessageID:str MessageType:i32 RemoteNumber:str ReportFlags:i32 Timestamp:i64 "
         "TransactionId:u64",
         11},
        {false, "IN-1", 6,
         "MessageID:str MessageType:i32 RemoteNumber:str Timestamp:i64 TransactionId:u64", 13},
        {true, "IN-G", 5,
         "GroupID:str MessageID:str MessageType:i32 RemoteNumber:str ReportFlags:i32 "
         "Timestamp:i64 TransactionId:u64",
         57},
        {true, "IN-G", 6,
         "GroupID:str MessageID:str MessageType:i32 RemoteNumber:str Timestamp:i64 "
         "TransactionId:u64",
         59},
        {false, "IN-1", 4, "", 0},
        {true, "NO-ROW", 5, "", 0},  // a group receipt must name the writer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.status));
        auto chat = c.group ? groupChat() : peerChat();
        chat->sendStatus_status_timestamp(c.id, c.status, at);
        auto s = takeSent();
        if (!*c.shape) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(shape(s[0]), c.shape);
        EXPECT_EQ(yx::getInt32(s[0], kQZMessageType), c.kind);
        EXPECT_EQ(yx::getInt64(s[0], kQZTimestamp), 1767261600123);
        EXPECT_EQ(yx::getString(s[0], kQZRemoteNumber), c.group ? "+1999" : kPeer);
        EXPECT_TRUE(
            YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(s[0], kQZTransactionId)));
        // Besides sending, the call stamps the stored row with the same time that travels in the
        // request.
        EXPECT_EQ(row(c.id, "deliveredTime"), yx::stringForTimestamp(at));
    }
}

// A group chat object has no peer number for a one-to-one receipt answer: it
// sends nothing and leaves the row where it was.
TEST_F(YXChatSendTest, AOneToOneReceiptAnswerInAGroupSendsNothing) {
    // An outgoing group message, direction 0, at status 1. Neither answer in the loop may move it
    // from there.
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "OUT-G", kGroup, "x", kMe, "2026-01-01 10:00:00.000", 0, 1, 0);
    yx::test::LogCapture log;
    const YXDate at = YXDate(std::chrono::milliseconds(1767261600123));
    for (const std::int32_t status : {2, 3}) {
        SCOPED_TRACE(status);
        groupChat()->sendStatusResponse_transactID_status_timestamp("OUT-G", 7, status, at);
        EXPECT_TRUE(takeSent().empty());
        EXPECT_EQ(row("OUT-G", "status"), "1");
    }
    // The refusal must be logged, so the call is not dropped silently.
    EXPECT_TRUE(log.contains("group chat"));
}

// The read-receipt setting against a status post and an ordinary message.
TEST_F(YXChatSendTest, ReadReceiptSettingAndStatusPosts) {
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "POST", kPeer, "x", "", "2026-01-01 10:00:00.000", 1, 4, 2);
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "MSG", kPeer, "x", "", "2026-01-01 10:00:00.000", 1, 4, 0);
    struct Case {
        bool setting;
        bool batch;
        const char* id;
        std::size_t sent;
    };
    // With the setting off, a single receipt is held back for an ordinary message but still sent
    // for a status post. The batch call makes no such exception: with the setting off, the same
    // post gets nothing. The rows are stored once for the whole table, so POST is receipted three
    // times, and an earlier receipt does not block a later one.
    const Case cases[] = {
        {true, false, "MSG", 1},   {true, false, "POST", 1}, {false, false, "MSG", 0},
        {false, false, "POST", 1}, {true, true, "POST", 1},  {false, true, "POST", 0},
    };
    auto chat = peerChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.setting ? " on" : " off") + (c.batch ? " batch" : ""));
        // The chat object is shared by the cases, so the setting has to be read at each call and
        // not kept from when the chat was made.
        readReceipts = c.setting;
        if (c.batch)
            chat->sendReadReceiptForMessages({c.id});
        else
            chat->sendReadReceipt(c.id);
        auto s = takeSent();
        ASSERT_EQ(s.size(), c.sent);
        if (c.sent) {
            EXPECT_EQ(yx::getInt32(s[0], kQZMessageType), 13);
        }
    }
}

// An acknowledgement answers the other side's transaction, so it carries that id unchanged and
// adds no entry of its own to the registry.
TEST_F(YXChatSendTest, AcknowledgementsEchoTheTransactionAndRegisterNothing) {
    auto peer = peerChat();
    auto group = groupChat();
    // The value is 4294967301; cut to 32 bits it would arrive as 5.
    const std::uint64_t tx = (std::uint64_t{1} << 32) + 5;  // the full 64 bits travel
    peer->sendResponse_transactionID("M", tx);
    group->sendResponse_transactionID("M", tx);
    peer->sendIsTypingResponse(tx);
    // Self-chat answers use the type after the one received: 323 is answered with 324, and 335
    // with 336. Type 9 in the last call has no such answer, which is why six calls leave five
    // requests.
    peer->sendSelfChatResponse_transactID_msgType("M", tx, 323);
    group->sendSelfGroupChatResponse_groupID_transactID_msgType("M", kGroup, tx, 335);
    peer->sendSelfChatResponse_transactID_msgType("M", tx, 9);  // not a self kind
    auto s = takeSent();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(shape(s[0]),
              "MessageID:str MessageType:i32 RemoteNumber:str ReturnCode:i32 "
              "TransactionId:u64");
    EXPECT_EQ(yx::getInt32(s[0], kQZMessageType), 10);
    // A group's acknowledgement carries the group id as the number.
    EXPECT_EQ(yx::getInt32(s[1], kQZMessageType), 56);
    EXPECT_EQ(yx::getString(s[1], kQZRemoteNumber), kGroup);
    EXPECT_FALSE(yx::find(s[1], kQZGroupID));
    EXPECT_EQ(shape(s[2]), "MessageType:i32 ReturnCode:i32 TransactionId:u64");
    EXPECT_EQ(yx::getInt32(s[2], kQZMessageType), 308);
    EXPECT_EQ(yx::getInt32(s[3], kQZMessageType), 324);
    EXPECT_EQ(yx::getInt32(s[4], kQZMessageType), 336);
    EXPECT_EQ(yx::getString(s[4], kQZGroupID), kGroup);
    for (const auto& r : s) {
        EXPECT_EQ(yx::getUInt64(r, kQZTransactionId), tx);
        EXPECT_EQ(yx::getInt32(r, kQZReturnCode), 1);
        EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx));
    }
}

// The time argument picks the text: 1 is 24 hours, 2 is 7 days, and both 0 and 3 mean off. An
// empty contact name counts as no name and falls back to the number. The name changes between
// calls on the same chat object, so it must be looked up for each notice.
TEST_F(YXChatSendTest, DisappearNoticeNamesTheContactOrTheNumber) {
    auto chat = peerChat();
    EXPECT_EQ(chat->getDisappearDisplayStringForRemoteUser_withTime(kPeer, 2),
              "+15550001 turned on disappearing messages. All new messages will disappear from "
              "this chat 7 days after they're sent. Tap to change");
    peerName = "Bob";
    EXPECT_EQ(chat->getDisappearDisplayStringForRemoteUser_withTime(kPeer, 1),
              "Bob turned on disappearing messages. All new messages will disappear from this "
              "chat 24 hours after they're sent. Tap to change");
    EXPECT_EQ(chat->getDisappearDisplayStringForRemoteUser_withTime(kPeer, 3),
              "Bob turned off disappearing messages. Tap to change.");
    peerName = "";
    EXPECT_EQ(chat->getDisappearDisplayStringForRemoteUser_withTime(kPeer, 0),
              "+15550001 turned off disappearing messages. Tap to change.");
}

}  // namespace

namespace {

// The store cannot write (another connection holds the file past the busy
// timeout): a message is not sent without its row, and the caller gets no id.
class YXChatSendUnstoredTest : public YXChatSendTest {
  protected:
    void SetUp() override {
        // Set before the base set-up so that the store is created with it. The short wait keeps
        // each blocked write to about 20 milliseconds instead of stalling the test.
        busyTimeout = std::chrono::milliseconds(20);
        YXChatSendTest::SetUp();
    }
};

TEST_F(YXChatSendUnstoredTest, NothingGoesOutWithoutItsRow) {
    auto chat = peerChat();
    {
        yx::store::test::RawDb writer(dbPath());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, before any statement of this
        // connection writes. The store's own writes then fail until the ROLLBACK below.
        writer.exec("BEGIN IMMEDIATE");
        EXPECT_EQ(chat->sendMessage("hello"), "");
        EXPECT_EQ(chat->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                      "fwd", "", false, false, true),
                  "");
        EXPECT_EQ(chat->sendLocation_latpos_lonpos(std::string("here"), 1.0, 2.0), "");
        writer.exec("ROLLBACK");
    }
    EXPECT_TRUE(takeSent().empty());
    yx::store::test::RawDb raw(dbPath());
    // Counted after the lock is gone, so this also shows that the refused messages were not kept
    // back and written later.
    EXPECT_EQ(raw.value("select count(*) from history"), "0");

    const std::string id = chat->sendMessage("hello");  // the store writes again
    EXPECT_FALSE(id.empty());
    // The request names the id returned to the caller, not one left over from a refused attempt.
    EXPECT_EQ(onlySent()[kQZMessageID], yx::Value(id));
}

// Every call of the host's that writes reports a store that cannot write (a
// foreign lock, a full disk) and leaves nothing half-done: the rows stay as
// they were, no receipt goes out for a row that was not marked, the peer is
// not asked to delete what stays here, and nothing is announced. Once the
// store writes again, the same call does all of it.
TEST_F(YXChatSendUnstoredTest, HostWritesReportAStoreThatCannotWrite) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<bool(YXChat&, const Ids&)> call;
        std::size_t sent;  // once the store writes again
    };
    // The counts show how far each call reaches. Deleting for me stays local and sends nothing,
    // deleting at the peer sends one request, and the batch sends one receipt for each of its
    // twenty ids.
    const Case cases[] = {
        {"delete for me",
         [](YXChat& c, const Ids& ids) { return c.deleteChat_forRemote(ids[0], false); }, 0},
        {"delete here and at the peer",
         [](YXChat& c, const Ids& ids) { return c.deleteChat(ids[0]); }, 1},
        {"read receipts for twenty",
         [](YXChat& c, const Ids& ids) { return c.sendReadReceiptForMessages(ids); }, 20},
        {"one read receipt", [](YXChat& c, const Ids& ids) { return c.sendReadReceipt(ids[0]); },
         1},
        {"delivery receipt",
         [](YXChat& c, const Ids& ids) {
             return c.sendStatus_status_timestamp(ids[0], 5, std::chrono::system_clock::now());
         },
         1},
    };
    // What the call may change: which rows there are, their status and receipt time.
    const auto rows = [this](const std::string& prefix) {
        // Builds one string from the row count and each row's status and time. Twenty fresh rows
        // without a delivered time read as 20 followed by twenty entries of 4@-. A removed row
        // changes the count, and a marked one changes its entry.
        return sql(
            "select count(*) || ' ' || group_concat(status || '@' || "
            "ifnull(deliveredTime, '-'), ',') from history where messageID like '" +
            prefix + "%'");
    };
    auto chat = peerChat();
    int run = 0;
    for (const Case& c : cases) {
        for (auto fault :
             {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            // A new prefix for each run gives it twenty rows of its own, so marks or deletions
            // from an earlier run can't affect the comparison.
            const std::string prefix = "R" + std::to_string(run++) + "-";
            Ids ids;
            for (int i = 0; i < 20; ++i) {
                ids.push_back(prefix + std::to_string(i));
                ASSERT_TRUE(
                    store
                        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                            ids.back(), kPeer, "x", "", "2026-01-01 10:00:00.000", 1, 4, 0));
            }
            // Taken after the rows are stored but before the fault starts, as the state that the
            // failed call must leave alone.
            const std::string state = rows(prefix);
            (void)takeSent();
            (void)takePosted();
            {
                yx::test::LogCapture quiet;
                // The fault lasts only to the end of this block, so the checks and the second call
                // below run against a working store.
                yx::test::StoreFault failing(fault, dbPath());
                EXPECT_FALSE(c.call(*chat, ids));
            }
            pump();
            EXPECT_TRUE(takeSent().empty());
            EXPECT_TRUE(postedNames().empty());
            EXPECT_EQ(rows(prefix), state);

            // Uses the same ids again. It can succeed in full only if the failed attempt left no
            // row half marked: twenty receipts must go out, not just the remainder.
            EXPECT_TRUE(c.call(*chat, ids));
            EXPECT_EQ(takeSent().size(), c.sent);
            EXPECT_NE(rows(prefix), state);
        }
    }
}

}  // namespace

namespace {

// The user's own edit and the disappearing-messages announcement also need
// their rows: with the store failing they send nothing and give no id, and the
// stored row keeps its text; once the store writes again they go out.
TEST_F(YXChatSendUnstoredTest, AnEditAndTheDisappearAnnouncementNeedTheirRows) {
    for (auto fault : {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
        SCOPED_TRACE(yx::test::toString(fault));
        auto chat = peerChat();
        const std::string id = chat->sendMessage("first");
        ASSERT_FALSE(id.empty());
        (void)takeSent();
        yx::store::test::RawDb raw(dbPath());
        const std::string notices = "select count(*) from history where recordType = 16";
        // Taken as a starting count rather than assumed to be zero, because the second round of
        // the loop finds the announcement row that the first round stored.
        const std::string noticesBefore = raw.value(notices);
        {
            yx::test::LogCapture quiet;
            yx::test::StoreFault failing(fault, dbPath());
            EXPECT_EQ(chat->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                          "second", id, true, false, false),
                      "");
            EXPECT_EQ(chat->setDisappearSettingsOnChatWithTime(1), "");
        }
        EXPECT_TRUE(takeSent().empty());
        EXPECT_EQ(raw.value("select data from history where messageID = '" + id + "'"), "first");
        EXPECT_EQ(raw.value(notices), noticesBefore);
        // The setting must not be saved when its announcement could not be stored.
        EXPECT_EQ(store->getChatDisappearValueForRemoteID(kPeer), 0);

        EXPECT_FALSE(chat->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
                             "second", id, true, false, false)
                         .empty());
        EXPECT_EQ(raw.value("select data from history where messageID = '" + id + "'"), "second");
        // Passing 0 announces the setting without changing its stored value, so the check for 0
        // above also holds in the second round.
        EXPECT_FALSE(chat->setDisappearSettingsOnChatWithTime(0).empty());
        // One request for the edit and one for the announcement.
        EXPECT_EQ(takeSent().size(), 2u);
    }
}

// The setting and its announcement row are stored together: when the row
// cannot be, the conversation keeps its old setting (the peers are not told).
TEST_F(YXChatSendUnstoredTest, TheDisappearSettingIsKeptOnlyWithItsAnnouncement) {
    auto chat = peerChat();
    yx::store::test::RawDb raw(dbPath());
    // The trigger refuses only the announcement row, type 16, and leaves other writes working.
    // That differs from a locked or full database: here the setting could be saved on its own, so
    // the test fails unless both writes stand or fall together.
    raw.exec(
        "CREATE TRIGGER no_notice BEFORE INSERT ON history WHEN NEW.recordType = 16 "
        "BEGIN SELECT RAISE(ABORT, 'no room'); END");
    {
        yx::test::LogCapture quiet;
        EXPECT_EQ(chat->setDisappearSettingsOnChatWithTime(1), "");
    }
    EXPECT_TRUE(takeSent().empty());
    // Still 0, although nothing blocked writing the setting itself; it has to be undone along with
    // the refused row.
    EXPECT_EQ(store->getChatDisappearValueForRemoteID(kPeer), 0);
    raw.exec("DROP TRIGGER no_notice");
    EXPECT_FALSE(chat->setDisappearSettingsOnChatWithTime(1).empty());
    // With the trigger gone the same call stores 1, which shows that the earlier 0 came from the
    // refusal and not from a setting that is never written.
    EXPECT_EQ(store->getChatDisappearValueForRemoteID(kPeer), 1);
}

}  // namespace
