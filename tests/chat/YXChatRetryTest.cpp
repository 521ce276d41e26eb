#include <YXChat.h>
#include <YXDataStore.h>
#include <YXTimeText.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "chat/ChatTestFixture.h"
#include "support/ChatWire.h"
#include "link/LoginLife.h"
#include "support/RegistryPeer.h"

namespace {

using yx::test::kGroup;
using yx::test::kMe;
using yx::test::kPeer;

class YXChatRetryTest : public yx::test::ChatFixture {};

// The resend after a login: every unsent text, location, contact and
// announcement row goes out again with its id and first send time, every
// received chat message never receipted gets its delivery receipt; SMS rows,
// media rows and rows already sent are passed over.
TEST_F(YXChatRetryTest, ResendsPendingRowsOldestFirst) {
    auto at = [](const char* text) { return *yx::dateFromTimestampString(text); };
    auto ms = [](YXDate d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
    };
    YXDataStore& s = *store;
    s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        "TEXT", kPeer, "hello", "", "2026-01-01 10:00:00.125", 0, 0, 0);
    s.addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
        "PLACE", kPeer, "Here", 1.5, 2.5, "", "2026-01-01 10:00:01.000", 0, 0, 0);
    s.addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_groupStatusType(
        "CARD", kPeer, R"({"name":"A"})", "", "2026-01-01 10:00:02.000", 0, 0, 0);
    s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        "NOTICE", kPeer, "You turned on ...", "", "2026-01-01 10:00:03.000", 0, 0, 0, 16);
    s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        "RECEIVED", kPeer, "from peer", "", "2026-01-01 10:00:04.000", 1, 4, 0);
    EXPECT_TRUE(s.historyRecord_updateDeliveredTime("RECEIVED", "2026-01-01 10:00:05.500"));
    s.addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
        "SMS", kPeer, "an sms", "", "2026-01-01 10:00:06.000", 1, 4, 0);
    s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        "SENT", kPeer, "done", "", "2026-01-01 10:00:07.000", 0, 1, 0);
    EXPECT_TRUE(
        s.insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            kPeer, true, 604800000, 2));

    peerChat()->retryPendingRequests();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 5u);
    struct Want {
        const char* id;
        std::int32_t kind;
        std::int32_t chatType;  // 0 for the receipt
        const char* time;
    };
    const Want want[] = {{"TEXT", 9, 1, "2026-01-01 10:00:00.125"},
                         {"PLACE", 9, 3, "2026-01-01 10:00:01.000"},
                         {"CARD", 9, 6, "2026-01-01 10:00:02.000"},
                         {"NOTICE", 9, 9, "2026-01-01 10:00:03.000"},
                         {"RECEIVED", 11, 0, "2026-01-01 10:00:05.500"}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(want[i].id);
        const YXRequest& r = sent[i];
        EXPECT_EQ(yx::getString(r, kQZMessageID), want[i].id);
        EXPECT_EQ(yx::getInt32(r, kQZMessageType), want[i].kind);
        EXPECT_EQ(yx::getString(r, kQZRemoteNumber), kPeer);
        EXPECT_EQ(yx::getInt64(r, kQZTimestamp), ms(at(want[i].time)));
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(r, kQZTransactionId)));
        if (want[i].chatType) {
            EXPECT_EQ(yx::getInt32(r, kQZChatType), want[i].chatType);
            EXPECT_EQ(yx::getInt64(r, kQZSequenceNumber), 0);
            EXPECT_EQ(yx::getInt32(r, kQZReportFlags), 0);
            EXPECT_FALSE(yx::find(r, kQZisReply) || yx::find(r, kQZCaptionMessage));
        }
    }
    EXPECT_EQ(yx::getString(sent[0], kQZChatMessage), "hello");
    // A location goes out as the body it first had, not the row's address.
    EXPECT_EQ(nlohmann::json::parse(*yx::getString(sent[1], kQZChatMessage)),
              nlohmann::json::parse(R"({"lat":1.5,"lon":2.5,"address":"Here"})"));
    EXPECT_EQ(yx::getString(sent[2], kQZChatMessage), R"({"name":"A"})");
    // The announcement's body is rebuilt from the conversation's setting.
    const auto body = nlohmann::json::parse(*yx::getString(sent[3], kQZChatMessage));
    EXPECT_EQ(body["sender"], kMe);
    EXPECT_EQ(body["disappearduration"], 2);
    EXPECT_EQ(body["disappeartimeinms"], 604800000);
    EXPECT_EQ(body["announcementtype"], 1);
    // Rows stay as they were until the answers come.
    EXPECT_EQ(row("TEXT", "status"), "0");
}

TEST_F(YXChatRetryTest, GroupRowsResendAsGroupMessages) {
    store
        ->addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
            "GPLACE", kGroup, "Here", 1.5, 2.5, "", "2026-01-01 10:00:01.000", 0, 0, 0);
    groupChat()->retryPendingRequests();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), 55);
    EXPECT_EQ(yx::getString(sent[0], kQZGroupID), kGroup);
    EXPECT_FALSE(yx::find(sent[0], kQZRemoteNumber));
    EXPECT_EQ(yx::getInt32(sent[0], kQZChatType), 3);
    EXPECT_EQ(nlohmann::json::parse(*yx::getString(sent[0], kQZChatMessage)),
              nlohmann::json::parse(R"({"lat":1.5,"lon":2.5,"address":"Here"})"));
}

// An edit made while the link is down sets its row back to pending with the
// new text; the resend after the login must still be an edit, or the peer
// takes the known id for a re-delivery and keeps the old text.
TEST_F(YXChatRetryTest, AnEditedRowResendsAsAnEdit) {
    yx::store::test::RawDb(dbPath()).exec(
        "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "group" : "one-to-one");
        auto chat = group ? groupChat() : peerChat();
        const std::string id = chat->sendMessage("version one");
        EXPECT_TRUE(store->historyRecord_updateStatus_timestamp(id, YXHistoryStatusDelivered, ""));
        const std::string plain = chat->sendMessage("still pending");
        chat->sendMessage_oldChatID_isEditedMessage_isReplyMessage_isForwardedMessage(
            "version TWO", id, true, false, false);
        takeSent();  // the link was down: nothing of this reached the service

        chat->retryPendingRequests();
        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), 2u);
        const YXRequest* edit = nullptr;
        const YXRequest* other = nullptr;
        for (const auto& r : sent) (yx::getString(r, kQZMessageID) == id ? edit : other) = &r;
        ASSERT_TRUE(edit && other);
        EXPECT_EQ(yx::getInt32(*edit, kQZMessageType), group ? 55 : 9);
        EXPECT_EQ(yx::getString(*edit, kQZChatMessage), "version TWO");
        EXPECT_EQ(yx::getInt32(*edit, kQZisEdit), 1);
        EXPECT_FALSE(yx::find(*edit, kQZOldChatId));
        EXPECT_EQ(yx::getString(*other, kQZMessageID), plain);
        EXPECT_FALSE(yx::find(*other, kQZisEdit));
    }
}

// A resend supersedes its message's earlier send: the registry holds the
// request once, under the resend's id, whose answer still marks the row; the
// earlier copy's entry, which held the whole request, is gone at once rather
// than after its 10 minutes. Texts, group texts and owed receipts alike.
TEST_F(YXChatRetryTest, AResendWithdrawsTheEarlierSendsEntry) {
    yx::store::test::RawDb(dbPath()).exec(
        "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "GOT", kPeer, "from peer", "", "2026-01-01 10:00:00.000", 1, 4, 0);
    struct Case {
        const char* what;
        bool group;
        std::int32_t kind;
    };
    for (const Case& c :
         {Case{"text", false, 9}, Case{"group text", true, 55}, Case{"receipt", false, 13}}) {
        SCOPED_TRACE(c.what);
        auto chat = c.group ? groupChat() : peerChat();
        const std::string id =
            c.kind == 13 ? "GOT" : chat->sendMessage(std::string(60 * 1024, 'x'));
        if (c.kind == 13) {
            ASSERT_TRUE(chat->sendReadReceipt(id));
        }
        const auto first = takeSent();
        ASSERT_EQ(first.size(), 1u);
        const auto firstId = *yx::getUInt64(first[0], kQZTransactionId);

        for (int login = 0; login < 2; ++login) chat->retryPendingRequests();
        std::vector<YXRequest> resent;
        for (auto& r : takeSent())
            if (yx::getInt32(r, kQZMessageType) == c.kind) resent.push_back(std::move(r));
        ASSERT_EQ(resent.size(), 2u);
        for (const auto& r : resent) EXPECT_EQ(yx::getInt32(r, kQZMessageType), c.kind);
        const auto latest = *yx::getUInt64(resent[1], kQZTransactionId);
        EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, firstId));
        EXPECT_FALSE(
            YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(resent[0], kQZTransactionId)));
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, latest));
        const auto pending = registry.pendingKinds();
        EXPECT_EQ(std::count(pending.begin(), pending.end(), c.kind), 1);

        YXResponse answer{{kQZMessageType, yx::Value(c.kind + 1)},
                          {kQZTransactionId, yx::Value(latest)},
                          {kQZRemoteNumber, yx::Value(std::string(kPeer))},
                          {kQZReturnCode, yx::Value(std::int32_t{1})}};
        if (c.kind != 13) answer[kQZMessageID] = id;
        if (c.group) answer[kQZGroupID] = kGroup;
        yx::test::toChat(*chat, registry, answer);
        pump();
        EXPECT_EQ(row(id, "status"), c.kind == 13 ? "6" : "1");
        const auto left = registry.pendingKinds();
        EXPECT_EQ(std::count(left.begin(), left.end(), c.kind), 0);
        takeSent();
        takePosted();
    }
}

// Between a login asked and its retry, the user's new text is stored pending
// and waits: the retry sends it behind the rows pending before it. While no
// account holds the session (a logout, another account's login asked), every
// own send is refused: no id, no row for the wipe to take.
TEST_F(YXChatRetryTest, ANewTextWaitsBehindThePendingOnesAndNoAccountTakesNone) {
    auto life = std::make_shared<yx::LoginLife>();
    (void)life->loggedIn(kMe);
    services.life = life;
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "OLDER", kPeer, "pending before", "", "2026-01-01 10:00:00.000", 0, 0, 0);
    auto chat = peerChat();
    life->holdSends();
    const std::string id = chat->sendMessage("written during the login");
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(takeSent().empty()) << "a new text overtook the pending ones";
    EXPECT_EQ(row(id, "status"), "0");
    chat->retryPendingRequests();
    life->openSends();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(yx::getString(sent[0], kQZMessageID), "OLDER");
    EXPECT_EQ(yx::getString(sent[1], kQZMessageID), id);
    EXPECT_FALSE(chat->sendMessage("now").empty());
    EXPECT_EQ(takeSent().size(), 1u);

    struct Row {
        const char* name;
        std::function<void()> end;
    } rows[] = {
        {"logout", [&] { life->end(yx::LifeEnd::Logout); }},
        {"another account's login asked", [&] { (void)life->switchTo("+15559999"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        (void)life->loggedIn(kMe);
        r.end();
        const auto rowsNow = [&] {
            yx::store::test::RawDb raw(dbPath());
            return raw.value("select count(*) from history");
        };
        const std::string before = rowsNow();
        EXPECT_TRUE(chat->sendMessage("after the session").empty());
        EXPECT_TRUE(chat->sendLocation_latpos_lonpos(std::string("here"), 1.0, 2.0).empty());
        EXPECT_TRUE(takeSent().empty());
        EXPECT_EQ(rowsNow(), before);
    }
}

}  // namespace
