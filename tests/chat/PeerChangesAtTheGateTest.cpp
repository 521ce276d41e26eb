// What a peer's pushed record may change, with each record as the wire carries
// it: a serialized frame through the real decoder and dispatch, to the chat
// objects, the authority and the inbound gate. A deleted message stays
// deleted, a group never reaches a number's conversation, SMS and notice rows
// are no chat message's to change, and the user's other device moves only
// message rows of the conversation it names.

#include <YXDataStore.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "chat/ChatTestFixture.h"
#include "client/SessionLinkReceiver.h"
#include "dispatch/YXInboundDispatch.h"
#include "quelnet_client_message.pb.h"
#include "store/HistoryRow.h"
#include "support/ProtoText.h"

namespace {

using yx::test::kGroup;
using yx::test::kMe;
using yx::test::kPeer;

constexpr char kMember[] = "+1999";  // a member of G-1, and the admin of the group "+15550001"

class PeerChangesAtTheGateTest : public yx::test::ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        receiver = std::make_shared<yx::client::SessionLinkReceiver>(
            std::shared_ptr<YXSessionController>(&controller, [](YXSessionController*) {}));
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "insert into contactGroups (groupID, name, groupStatus) values ('G-1', 'Team', 0)");
        raw.exec(
            "insert into groupMembers (groupID, number, isAdmin) values ('G-1', '+1999', 0), "
            "('G-1', '" +
            std::string(kMe) + "', 1)");
        // A group an older build took from a 47 under the peer's number.
        raw.exec(
            "insert into contactGroups (groupID, name, groupStatus) values ('+15550001', 'x', 0)");
        raw.exec(
            "insert into groupMembers (groupID, number, isAdmin) values ('+15550001', '+1999', 1)");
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

    void addRow(const char* id, const char* conversation, const char* member, std::int64_t type,
                std::int64_t direction, std::int64_t status, const char* text) {
        ASSERT_TRUE(yx::store::insertHistoryRow(*store, {.remoteNumber = conversation,
                                                         .memberNumber = member,
                                                         .recordType = type,
                                                         .direction = direction,
                                                         .messageID = id,
                                                         .startTime = "2026-01-01 10:00:00.000",
                                                         .data = text,
                                                         .status = status})
                        .ok());
    }

    static std::string header(const char* sender) {
        return std::string("stHdrs { sMobNu: \"") + sender + "\" ullTransId: 77 }";
    }

    std::shared_ptr<yx::client::SessionLinkReceiver> receiver;
};

constexpr char kColumns[] = "recordType, direction, status, remoteNumber, data, msgStatus";

// Each record names a row it may not change: the row stays as it was, the
// record is acknowledged (or the service would push it again and again), and
// nothing is announced. A last row shows the same path changing what it may.
TEST_F(PeerChangesAtTheGateTest, ARecordChangesOnlyTheRowsItsChangeMayTouch) {
    // Deleted for everyone: by the user (an admin of G-1) and by the peer.
    addRow("g-deleted", kGroup, kMember, YXRecordTypeText, YXHistoryDirectionIncoming,
           YXHistoryStatusDeletedByMe, "You deleted this message");
    addRow("o-deleted", kPeer, kPeer, YXRecordTypeText, YXHistoryDirectionIncoming,
           YXHistoryStatusDeletedByPeer, "This message was Deleted");
    // The peer's and the user's one-to-one messages.
    addRow("o-in", kPeer, kPeer, YXRecordTypeText, YXHistoryDirectionIncoming,
           YXHistoryStatusReceived, "theirs");
    addRow("o-out", kPeer, "", YXRecordTypeText, YXHistoryDirectionOutgoing,
           YXHistoryStatusDelivered, "mine");
    // SMS rows and a disappear-setting notice in the same conversation.
    addRow("sms-out", kPeer, "", YXRecordTypeSMS, YXHistoryDirectionOutgoing, YXHistoryStatusSent,
           "an SMS");
    addRow("sms-in", kPeer, kPeer, YXRecordTypeSMS, YXHistoryDirectionIncoming,
           YXHistoryStatusReceived, "their SMS");
    addRow("notice", kPeer, kPeer, YXRecordTypeDisappearNotice, YXHistoryDirectionIncoming,
           YXHistoryStatusReceived, "disappearing messages on");
    // The user's message in G-1, for the own copy from another device.
    addRow("g-out", kGroup, "", YXRecordTypeText, YXHistoryDirectionOutgoing, YXHistoryStatusSent,
           "to the group");

    const std::string peer = header(kPeer), member = header(kMember), me = header(kMe);
    const struct {
        const char* name;
        int kind;
        std::string frame;
        const char* id;  // the row that must not change
    } cases[] = {
        {"a member's edit of its message the user deleted", 55,
         "stGroupChatReq { " + member +
             R"( sGroupID: "G-1" uChatID: "g-deleted" uSendTime: 1767261600123
                 stChatType: E_TEXTPLAIN data: "the removed words again" bIsEdit: true })",
         "g-deleted"},
        {"the peer's edit of its deleted message", 9,
         "stChatReq { " + peer +
             R"( sDstMobNu: "+15550000" uChatID: "o-deleted" uSendTime: 1767261600123
                 stChatType: E_TEXTPLAIN data: "back again" bIsEdit: true })",
         "o-deleted"},
        {"a group under the peer's number deleting the peer's message", 375,
         "stGroupChatDeleteReq { " + member +
             R"( sGroupId: "+15550001" sChatId: "o-in" ullDeleteTime: 7 bIsForMe: true })",
         "o-in"},
        {"a group under the peer's number deleting the user's message", 375,
         "stGroupChatDeleteReq { " + member +
             R"( sGroupId: "+15550001" sChatId: "o-out" ullDeleteTime: 7 bIsForMe: true })",
         "o-out"},
        {"the peer's chat read receipt on the user's SMS", 13,
         "stChatReadReq { " + peer + R"( uChatID: "sms-out" sDstMobNu: "+15550000" uReadTime: 6 })",
         "sms-out"},
        {"the peer's deletion of its SMS", 361,
         "stChatDeleteReq { " + peer +
             R"( sDstMobNu: "+15550000" sChatId: "sms-in" ullDeleteTime: 7 bIsForMe: true })",
         "sms-in"},
        {"the peer's deletion of a disappear notice", 361,
         "stChatDeleteReq { " + peer +
             R"( sDstMobNu: "+15550000" sChatId: "notice" ullDeleteTime: 7 bIsForMe: true })",
         "notice"},
        {"an own read copy naming an SMS", 323,
         "stSelfChatReadReq { " + me +
             R"( uChatID: "sms-out" sDstMobNu: "+15550001" uReadTime: 6 })",
         "sms-out"},
        {"an own delivery copy naming another conversation's row", 321,
         "stSelfChatDeliveryReq { " + me +
             R"( uChatID: "g-out" sDstMobNu: "+15550001" uDeliveryTime: 5 })",
         "g-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = row(c.id, kColumns);
        takeSent();
        takePosted();
        deliver(c.kind, c.frame);
        EXPECT_EQ(row(c.id, kColumns), before);
        EXPECT_FALSE(takeSent().empty()) << "acknowledged";
        EXPECT_TRUE(takePosted().empty()) << "nothing announced";
    }
    // The group under the peer's number writes nothing into its conversation.
    deliver(55, "stGroupChatReq { " + member +
                    R"( sGroupID: "+15550001" uChatID: "hijack" uSendTime: 1767261600123
                        stChatType: E_TEXTPLAIN data: "in your chat" })");
    EXPECT_EQ(row("hijack", kColumns), "<no row>");

    // The same path takes what the sender may change: the peer's edit of its
    // live message, and the user's own read copy of the peer's message.
    deliver(9, "stChatReq { " + peer +
                   R"( sDstMobNu: "+15550000" uChatID: "o-in" uSendTime: 1767261600123
                       stChatType: E_TEXTPLAIN data: "edited" bIsEdit: true })");
    EXPECT_EQ(row("o-in", "data, msgStatus"), "edited|2");
    deliver(323, "stSelfChatReadReq { " + me +
                     R"( uChatID: "o-in" sDstMobNu: "+15550001" uReadTime: 6 })");
    EXPECT_EQ(row("o-in", "status"), std::to_string(YXHistoryStatusViewed));
}

// A status group stored by the last release from a 47 without admins (its
// creator named only in its first notice) refused every post of its creator.
// Once the store opens again, the creator's post is stored and announced, and
// the audience's is not.
TEST_F(PeerChangesAtTheGateTest, AStatusGroupStoredWithoutAdminsTakesItsCreatorsPostsAgain) {
    store.reset();
    {
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "insert into contactGroups (groupID, name, description, photoName, muteStatus, "
            "groupStatus, creationTime, downloadStatus, accessStatus) values ('S-old', "
            "'status_x', 'appparam1 appparam2', '', 0, 2, '1767225600', 0, 1)");
        raw.exec("insert into groupMembers values ('S-old', '" + std::string(kMe) + "', 0)");
        raw.exec(
            "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
            "data, status, groupStatus, startTime) values ('S-old', '', 10, 0, 'n1', '+1777 has "
            "created the group', 6, 2, '2026-01-01 00:00:00.000'), ('S-old', '', 10, 0, 'n2', "
            "'You are added to Group', 6, 2, '2026-01-01 00:00:00.000')");
    }
    store = openStore();
    services.store = store.get();
    const auto post = [&](const char* sender, const char* id) {
        deliver(55, "stGroupChatReq { " + header(sender) + R"( sGroupID: "S-old" uChatID: ")" + id +
                        R"(" uSendTime: 1767261600123 stChatType: E_TEXTPLAIN data: "a post" })");
    };
    takePosted();
    post("+1777", "post-creator");
    EXPECT_EQ(row("post-creator", "remoteNumber, memberNumber, data"), "S-old|+1777|a post");
    EXPECT_EQ(takePosted().size(), 1u);
    post(kMember, "post-audience");
    EXPECT_EQ(row("post-audience", "data"), "<no row>");
    EXPECT_TRUE(takePosted().empty());
}

// A status post keeps the sender's time unless it lies ahead of this
// device's: then it is held at its arrival, so that a clock set ahead (or a
// made-up time) cannot keep it listed, first, for as long.
TEST_F(PeerChangesAtTheGateTest, AStatusPostFromAheadIsHeldAtItsArrival) {
    {
        yx::store::test::RawDb raw(dbPath());
        raw.exec(
            "insert into contactGroups (groupID, name, description, groupStatus) values ('S-1', "
            "'status_p', 'appparam1 appparam2', 2)");
        raw.exec("insert into groupMembers values ('S-1', '+1777', 1), ('S-1', '" +
                 std::string(kMe) + "', 0)");
    }
    using namespace std::chrono;
    const struct {
        const char* name;
        hours ahead;
        bool held;
    } cases[] = {
        {"an hour behind", hours(-1), false},
        {"an hour ahead", hours(1), true},
        {"30 hours ahead", hours(30), true},
        {"ten years ahead", hours(24 * 3653), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "post-" + std::to_string(n++);
        const YXDate sent = floor<seconds>(clock->deviceNow() + c.ahead);
        // Arrival is read on the store's clock.
        const std::string before = yx::stringForTimestamp(floor<seconds>(clock->deviceNow()));
        deliver(55,
                "stGroupChatReq { " + header("+1777") + R"( sGroupID: "S-1" uChatID: ")" + id +
                    R"(" uSendTime: )" +
                    std::to_string(duration_cast<milliseconds>(sent.time_since_epoch()).count()) +
                    R"( stChatType: E_TEXTPLAIN data: "a post" })");
        const std::string after = yx::stringForTimestamp(clock->deviceNow());
        const std::string start = row(id, "startTime");
        if (c.held) {
            EXPECT_GE(start, before);
            EXPECT_LE(start, after);
        } else {
            EXPECT_EQ(start, yx::stringForTimestamp(sent));
        }
    }
}

}  // namespace
