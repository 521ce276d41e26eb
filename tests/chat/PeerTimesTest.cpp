// Times and words a peer sends, as the wire carries them (a serialized frame
// through the real decoder and dispatch): a time ahead of arrival by more
// than a small margin, zero, negative or out of range is kept at the arrival
// for every time the store keeps from a peer, and the chat list follows
// arrival; a disappearing-messages notice names who sent it; a quote copies
// only a message.

#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXHistory.h>
#include <YXHistoryIndex.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat/ChatTestFixture.h"
#include "client/SessionLinkReceiver.h"
#include "dispatch/YXInboundDispatch.h"
#include "quelnet_client_message.pb.h"
#include "store/HistoryRow.h"
#include "support/ProtoText.h"

namespace peer_times_test {

using namespace std::chrono;
using namespace std::chrono_literals;
using yx::test::kGroup;
using yx::test::kMe;
using yx::test::kPeer;

constexpr char kMember[] = "+1999";  // a member of G-1
constexpr char kPoster[] = "+1777";  // the owner of the status group S-1
// Arrival, on the store's clock: a quarter past a whole second, so that the
// rows kept in whole seconds show their own rounding.
constexpr YXDate kArrival = YXDate(milliseconds(1'800'000'000'250));

std::int64_t millisOf(YXDate d) {
    return duration_cast<milliseconds>(d.time_since_epoch()).count();
}

class PeerTimesTest : public yx::test::ChatFixture {
  public:
    void SetUp() override {
        ChatFixture::SetUp();
        clock->setNow(kArrival);
        receiver = std::make_shared<yx::client::SessionLinkReceiver>(
            std::shared_ptr<YXSessionController>(&controller, [](YXSessionController*) {}));
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "insert into contactGroups (groupID, name, groupStatus) values ('G-1', 'Team', 0)");
        raw.exec(
            "insert into groupMembers (groupID, number, isAdmin) values ('G-1', '+1999', 0), "
            "('G-1', '" +
            std::string(kMe) + "', 1)");
        raw.exec(
            "insert into contactGroups (groupID, name, description, groupStatus) values ('S-1', "
            "'status_p', 'appparam1 appparam2', 2)");
        raw.exec("insert into groupMembers values ('S-1', '+1777', 1), ('S-1', '" +
                 std::string(kMe) + "', 0)");
    }

    // One frame of `kind`, written as protobuf text, through the dispatch.
    void deliver(int kind, const std::string& envelope) {
        const std::string bytes =
            yx::test::fromText<quelnet::msg>(envelope).SerializePartialAsString();
        yx::dispatch::Receivers to;
        to.chat = receiver;
        yx::dispatch::handleAsyncResponse_ofMessageType(
            to, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, kind);
        pump();
    }

    void addRow(const std::string& id, const char* conversation, const char* member,
                std::int64_t direction, std::int64_t status, std::int64_t type = YXRecordTypeText,
                std::int64_t groupStatus = 0) {
        ASSERT_TRUE(yx::store::insertHistoryRow(*store, {.remoteNumber = conversation,
                                                         .memberNumber = member,
                                                         .recordType = type,
                                                         .direction = direction,
                                                         .messageID = id,
                                                         .startTime = kStoredAt,
                                                         .data = "words",
                                                         .status = status,
                                                         .groupStatus = groupStatus})
                        .ok());
    }

    static std::string header(const char* sender) {
        return std::string("stHdrs { sMobNu: \"") + sender + "\" ullTransId: 77 }";
    }
    static std::string text(const std::string& sender, const std::string& id,
                            const std::string& time, const std::string& body = "hello") {
        return "stChatReq { " + header(sender.c_str()) + R"( sDstMobNu: "+15550000" uChatID: ")" +
               id + R"(" uSendTime: )" + time + R"( stChatType: E_TEXTPLAIN data: ")" + body +
               R"(" })";
    }

    static constexpr char kStoredAt[] = "2026-01-01 10:00:00.000";
    std::shared_ptr<yx::client::SessionLinkReceiver> receiver;
};

// Every time the store keeps from a peer's record, over times a peer may
// send: held at the arrival when more than the margin ahead, zero, negative
// or out of range; kept as sent when behind (a time in seconds reads as one
// far behind) or within the margin.
TEST_F(PeerTimesTest, EveryTimeFromAPeerAheadOrOutOfRangeIsKeptAtItsArrival) {
    const std::string arrivalMillis = yx::stringForTimestamp(kArrival);
    const std::string arrivalSeconds = yx::stringForTimestamp(floor<seconds>(kArrival));
    const struct {
        const char* name;
        std::string wire;                  // the time as the frame carries it
        std::optional<std::int64_t> kept;  // milliseconds kept as sent; none: held
    } times[] = {
        {"an hour behind", std::to_string(millisOf(kArrival - 1h)), millisOf(kArrival - 1h)},
        {"a minute ahead", std::to_string(millisOf(kArrival + 1min)), millisOf(kArrival + 1min)},
        {"a day ahead", std::to_string(millisOf(kArrival + 24h)), std::nullopt},
        {"ten years ahead", std::to_string(millisOf(kArrival + 24h * 3653)), std::nullopt},
        {"zero", "0", std::nullopt},
        {"negative", "18446744073709551611", std::nullopt},  // -5 in the unsigned field
        {"int64 max", "9223372036854775807", std::nullopt},
        {"uint64 max", "18446744073709551615", std::nullopt},
        {"seconds, not milliseconds", std::to_string(millisOf(kArrival) / 1000),
         millisOf(kArrival) / 1000},
    };
    const std::string peer = header(kPeer), member = header(kMember), me = header(kMe);
    const struct {
        const char* name;
        int kind;
        bool wholeSeconds;
        // The row the record acts on, made before it comes (none for a new message).
        std::function<void(PeerTimesTest&, const std::string& id)> before;
        std::function<std::string(const std::string& id, const std::string& time)> frame;
        std::string column;  // the stored time of `id`
    } fields[] = {
        {"a peer's message", 9, false, nullptr,
         [](const std::string& id, const std::string& t) { return text(kPeer, id, t); },
         "select startTime from history where messageID = ?"},
        {"a member's group message", 55, true, nullptr,
         [&](const std::string& id, const std::string& t) {
             return "stGroupChatReq { " + member + R"( sGroupID: "G-1" uChatID: ")" + id +
                    R"(" uSendTime: )" + t + R"( stChatType: E_TEXTPLAIN data: "hi all" })";
         },
         "select startTime from history where messageID = ?"},
        {"a status post", 55, true, nullptr,
         [](const std::string& id, const std::string& t) {
             return "stGroupChatReq { " + header(kPoster) + R"( sGroupID: "S-1" uChatID: ")" + id +
                    R"(" uSendTime: )" + t + R"( stChatType: E_TEXTPLAIN data: "a post" })";
         },
         "select startTime from history where messageID = ?"},
        {"the user's message from another device", 319, true, nullptr,
         [&](const std::string& id, const std::string& t) {
             return "stSelfChatReq { " + me + R"( sDstMobNu: "+15550001" uChatID: ")" + id +
                    R"(" uSendTime: )" + t + R"( stChatType: E_TEXTPLAIN data: "mine" })";
         },
         "select startTime from history where messageID = ?"},
        {"the peer's delivery receipt", 11, false,
         [](PeerTimesTest& t, const std::string& id) {
             t.addRow(id, kPeer, "", YXHistoryDirectionOutgoing, YXHistoryStatusSent);
         },
         [&](const std::string& id, const std::string& t) {
             return "stChatDeliveryReq { " + peer + R"( sDstMobNu: "+15550000" uChatID: ")" + id +
                    R"(" uDeliveryTime: )" + t + " }";
         },
         "select deliveredTime from history where messageID = ?"},
        {"a member's read receipt", 59, true,
         [](PeerTimesTest& t, const std::string& id) {
             t.addRow(id, kGroup, kMe, YXHistoryDirectionOutgoing, YXHistoryStatusSent);
         },
         [&](const std::string& id, const std::string& t) {
             return "stGroupChatReadReq { " + member + R"( sGroupID: "G-1" uChatID: ")" + id +
                    R"(" uReadTime: )" + t + R"( sDstNumber: "+15550000" })";
         },
         "select timestamp from groupChatStatus where messageID = ?"},
        {"the user's read receipt from another device", 323, true,
         [](PeerTimesTest& t, const std::string& id) {
             t.addRow(id, kPeer, kPeer, YXHistoryDirectionIncoming, YXHistoryStatusReceived);
         },
         [&](const std::string& id, const std::string& t) {
             return "stSelfChatReadReq { " + me + R"( uChatID: ")" + id +
                    R"(" sDstMobNu: "+15550001" uReadTime: )" + t + " }";
         },
         "select endTime from history where messageID = ?"},
    };
    int n = 0;
    for (const auto& f : fields) {
        for (const auto& t : times) {
            SCOPED_TRACE(std::string(f.name) + ", " + t.name);
            const std::string id = "m" + std::to_string(++n);
            if (f.before) f.before(*this, id);
            deliver(f.kind, f.frame(id, t.wire));
            yx::store::test::RawDb raw(dbPath());
            const auto stored = raw.row(f.column, id);
            ASSERT_FALSE(stored.empty()) << "nothing stored";
            std::string expected = f.wholeSeconds ? arrivalSeconds : arrivalMillis;
            if (t.kept) {
                const YXDate sent = YXDate(milliseconds(*t.kept));
                expected = yx::stringForTimestamp(f.wholeSeconds ? floor<seconds>(sent) : sent);
            }
            EXPECT_EQ(stored[0].value_or("<null>"), expected);
        }
    }

    // An edit and a deletion carry a time the store does not keep: the row
    // keeps the time it had.
    addRow("edited", kPeer, kPeer, YXHistoryDirectionIncoming, YXHistoryStatusReceived);
    addRow("deleted", kPeer, kPeer, YXHistoryDirectionIncoming, YXHistoryStatusReceived);
    deliver(9, "stChatReq { " + peer +
                   R"( sDstMobNu: "+15550000" uChatID: "edited" uSendTime: 9223372036854775807
                       stChatType: E_TEXTPLAIN data: "new words" bIsEdit: true })");
    deliver(361, "stChatDeleteReq { " + peer +
                     R"( sDstMobNu: "+15550000" sChatId: "deleted" ullDeleteTime:
                         9223372036854775807 bIsForMe: true })");
    EXPECT_EQ(row("edited", "data, startTime"), std::string("new words|") + kStoredAt);
    EXPECT_EQ(row("deleted", "status, startTime"),
              std::to_string(YXHistoryStatusDeletedByPeer) + "|" + kStoredAt);
}

// Peers whose clocks run ahead (or who make a time up) write the chat list in
// the order their messages arrived: the one that came last is on top, and a
// conversation shows its latest message, not one from ahead.
TEST_F(PeerTimesTest, TheChatListAfterPeersFromAheadIsInTheOrderOfArrival) {
    const struct {
        const char* sender;
        std::string time;
    } arrivals[] = {
        {"+1001", "9223372036854775807"},                          // int64 max
        {"+1002", std::to_string(std::int64_t{1} << 31) + "000"},  // 2^31 s, in ms (2038)
        {"+1003", std::to_string(millisOf(kArrival + 24h * 3653))},
        {"+1004", std::to_string(millisOf(kArrival + 1h))},
        {"+1005", ""},  // its arrival
    };
    int n = 0;
    for (const auto& a : arrivals) {
        clock->setNow(clock->deviceNow() + 1s);
        const std::string time =
            a.time.empty() ? std::to_string(millisOf(clock->deviceNow())) : a.time;
        deliver(9, text(a.sender, "a" + std::to_string(++n), time));
    }
    // Ten years ahead's conversation again, now at the right time.
    clock->setNow(clock->deviceNow() + 1s);
    deliver(9, text("+1003", "later", std::to_string(millisOf(clock->deviceNow())), "now"));

    std::vector<std::shared_ptr<YXHistoryIndex>> list;
    store->getChatHistoryIndexRecords(list);
    std::vector<std::string> order;
    for (const auto& entry : list) order.push_back(entry->details()->remoteNumber().value_or(""));
    EXPECT_EQ(order, (std::vector<std::string>{"+1003", "+1005", "+1004", "+1002", "+1001"}));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0]->details()->messageID(), "later");
}

// A disappearing-messages announcement changes the conversation's setting; its
// notice names who sent the record (in a group, the member the service
// names), whatever its body claims.
TEST_F(PeerTimesTest, ADisappearingNoticeNamesWhoSentIt) {
    peerName = "Pat";
    const auto announcement = [](const char* sender, int option) {
        return std::string(R"({\"announcementtype\": 1, \"sender\": \")") + sender +
               R"(\", \"disappearduration\": )" + std::to_string(option) +
               R"(, \"disappeartimeinms\": 86400000})";
    };
    const struct {
        const char* name;
        int kind;
        std::string frame;
        const char* notice;
    } cases[] = {
        {"the peer naming the user", 9,
         "stChatReq { " + header(kPeer) +
             R"( sDstMobNu: "+15550000" uChatID: "n1" uSendTime: 1 stChatType: E_ANNOUNCEMENTS
                 data: ")" +
             announcement(kMe, 1) + "\" }",
         "Pat turned on disappearing messages. All new messages will disappear from this chat 24 "
         "hours after they're sent. Tap to change"},
        {"the peer naming a contact", 9,
         "stChatReq { " + header(kPeer) +
             R"( sDstMobNu: "+15550000" uChatID: "n2" uSendTime: 1 stChatType: E_ANNOUNCEMENTS
                 data: ")" +
             announcement("+1888", 0) + "\" }",
         "Pat turned off disappearing messages. Tap to change."},
        {"a member naming the admin", 55,
         "stGroupChatReq { " + header(kMember) +
             R"( sGroupID: "G-1" uChatID: "n3" uSendTime: 1 stChatType: E_ANNOUNCEMENTS
                 data: ")" +
             announcement(kMe, 0) + "\" }",
         "+1999 turned off disappearing messages. Tap to change."},
        {"a member naming itself without its +", 55,
         "stGroupChatReq { " + header(kMember) +
             R"( sGroupID: "G-1" uChatID: "n4" uSendTime: 1 stChatType: E_ANNOUNCEMENTS
                 data: ")" +
             announcement("1999", 2) + "\" }",
         "+1999 turned on disappearing messages. All new messages will disappear from this chat 7 "
         "days after they're sent. Tap to change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(c.kind, c.frame);
        const std::string id = c.frame.substr(c.frame.find("uChatID: \"") + 10, 2);
        EXPECT_EQ(row(id, "recordType, data"),
                  std::to_string(YXRecordTypeDisappearNotice) + "|" + c.notice);
    }
    EXPECT_EQ(store->getChatDisappearValueForRemoteID(kPeer), 0);
    EXPECT_EQ(store->getChatDisappearValueForRemoteID(kGroup), 2);
}

// A reply copies its quote only from a message row: a one-to-one reply to a
// status post may quote the post, never the status group's notices.
TEST_F(PeerTimesTest, AReplyQuotesOnlyAMessageRow) {
    addRow("notice", "S-1", "", YXHistoryDirectionOutgoing, YXHistoryStatusViewed, YXRecordTypeInfo,
           YXGroupStatusStatus);
    addRow("post", "S-1", kPoster, YXHistoryDirectionIncoming, YXHistoryStatusReceived,
           YXRecordTypeText, YXGroupStatusStatus);
    yx::store::test::RawDb(dbPath()).exec("insert into groupMembers values ('S-1', '" +
                                          std::string(kPeer) + "', 0)");
    const auto reply = [&](const char* id, const char* quoted) {
        deliver(9, "stChatReq { " + header(kPeer) + R"( sDstMobNu: "+15550000" uChatID: ")" + id +
                       R"(" uSendTime: 1767261600123 stChatType: E_TEXTPLAIN data: "re"
                           sOldChatId: ")" +
                       quoted + R"(" bIsReply: true })");
    };
    reply("r-notice", "notice");
    reply("r-post", "post");
    const char* quoteColumns = "replyData";
    EXPECT_EQ(row("r-notice", "data"), "re");
    EXPECT_EQ(row("r-notice", quoteColumns).find("words"), std::string::npos);
    EXPECT_NE(row("r-post", quoteColumns).find("words"), std::string::npos);
}

// A message without a sender has no conversation to go in: it is
// acknowledged (or the service would deliver it at every login) and dropped.
TEST_F(PeerTimesTest, AMessageWithoutASenderIsAcknowledgedAndDropped) {
    takeSent();
    deliver(9, text("", "nobody", "1767261600123"));
    const auto sentNow = takeSent();
    ASSERT_EQ(sentNow.size(), 1u);
    EXPECT_EQ(yx::getInt32(sentNow[0], kQZMessageType), 10);
    EXPECT_EQ(yx::getString(sentNow[0], kQZMessageID), "nobody");
    EXPECT_EQ(yx::getUInt64(sentNow[0], kQZTransactionId), 77u);
    EXPECT_EQ(row("nobody", "messageID"), "<no row>");
    EXPECT_TRUE(takePosted().empty());
}

}  // namespace peer_times_test
