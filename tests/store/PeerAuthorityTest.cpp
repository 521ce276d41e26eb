// The one authority check for peers, over every path that asks it, against a
// row's writer (the owner), another member, a stranger and an admin.

#include "store/PeerAuthority.h"

#include <YXDataStore.h>
#include <YXStoreTypes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store/HistoryRow.h"
#include "store/StoreFixture.h"
#include "support/Capture.h"
#include "support/StoreFaults.h"

namespace yx::store {
namespace {

// The user's one-to-one conversation with +1a, with calls beside its messages;
// an ordinary group G with members +1a, +1b and the admin +1adm; the group H
// whose admin is stored without its "+"; the status group S of +1p (its admin)
// with the audience +1b and the second admin +1adm; the user's own status
// group U with the audience +1b and the second admin +1adm. +1x belongs
// nowhere.
class PeerAuthorityTest : public test::StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        ASSERT_TRUE(store->addGroup_withName_description_andPhoto("G", "friends", "", ""));
        ASSERT_TRUE(store->addNumbersToGroup_numbers("G", {"+1a", "+1b", "+1adm"}));
        ASSERT_TRUE(store->addAdminsToGroup_numbers("G", {"+1adm"}));
        ASSERT_TRUE(store->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
            "S", "status_p", "appparam1 appparam2", "", 2, "2026-01-01 00:00:00.000"));
        ASSERT_TRUE(store->addNumbersToGroup_numbers("S", {"+1p", "+1b", "+1adm"}));
        ASSERT_TRUE(store->addAdminsToGroup_numbers("S", {"+1p", "+1adm"}));
        ASSERT_TRUE(store->addGroup_withName_description_andPhoto("H", "others", "", ""));
        ASSERT_TRUE(store->addNumbersToGroup_numbers("H", {"+1a", "1hadm"}));
        ASSERT_TRUE(store->addAdminsToGroup_numbers("H", {"1hadm"}));
        ASSERT_TRUE(store->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
            "U", "status_me", "appparam1 appparam2", "", 2, "2026-01-01 00:00:00.000"));
        ASSERT_TRUE(store->addNumbersToGroup_numbers("U", {kUser, "+1b", "+1adm"}));
        ASSERT_TRUE(store->addAdminsToGroup_numbers("U", {kUser, "+1adm"}));
        row("o-in", "+1a", "", YXHistoryDirectionIncoming, 0);
        row("h-a", "H", "+1a", YXHistoryDirectionIncoming, 0);
        // The peer's call, the user's call to it (each with its chat entry)
        // and a call-log row: the call's id is known to the peer.
        call("o-call", YXRecordTypeAudioCall, YXHistoryDirectionIncoming);
        call("o-callout", YXRecordTypeVideoCall, YXHistoryDirectionOutgoing);
        ASSERT_TRUE(insertHistoryRow(*store, {.remoteNumber = "+1a",
                                              .memberNumber = "+1a",
                                              .recordType = YXRecordTypeAudioCallLog,
                                              .direction = YXHistoryDirectionIncoming,
                                              .messageID = "o-log",
                                              .startTime = "2026-01-01 00:00:00.000",
                                              .data = "call log"})
                        .ok());
        row("o-out", "+1a", "", YXHistoryDirectionOutgoing, 0);
        row("g-a", "G", "+1a", YXHistoryDirectionIncoming, 0);
        row("g-out", "G", "", YXHistoryDirectionOutgoing, 0);
        row("s-post", "S", "+1p", YXHistoryDirectionIncoming, 2);
        // A row another member wrote into S before such rows were refused.
        row("s-b", "S", "+1b", YXHistoryDirectionIncoming, 0);
        row("u-post", "U", "", YXHistoryDirectionOutgoing, 2);
    }

    void row(const char* id, const char* conversation, const char* member, std::int64_t direction,
             std::int64_t groupStatus) {
        ASSERT_TRUE(
            store
                ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                    id, conversation, "text", member, "2026-01-01 00:00:00.000", direction,
                    direction == YXHistoryDirectionOutgoing ? 1 : 4, groupStatus));
    }

    void call(const char* id, std::int64_t type, std::int64_t direction) {
        ASSERT_TRUE(insertHistoryRow(*store, {.shape = RowShape::Call,
                                              .remoteNumber = "+1a",
                                              .memberNumber = "+1a",
                                              .recordType = type,
                                              .direction = direction,
                                              .messageID = id,
                                              .startTime = "2026-01-01 00:00:00.000",
                                              .endTime = "2026-01-01 00:01:00.000"})
                        .ok());
    }

    static constexpr const char* kUser = "+1me";
    std::unique_ptr<YXDataStore> store;
};

constexpr PeerOrigin oneToOne(const char* peer) {
    return PeerOrigin{peer, peer, false, false};
}
constexpr PeerOrigin inGroup(const char* group, const char* sender) {
    return PeerOrigin{group, sender, true, false};
}
constexpr PeerOrigin fromUser(const char* conversation, bool group) {
    return PeerOrigin{conversation, "", group, true};
}

// Every change over the kinds of row (messages, the user's and a peer's calls,
// call logs, status posts) and the sender's role (the writer, another member,
// an admin, a stranger, an audience member, the user's other device).
TEST_F(PeerAuthorityTest, EveryPathAgainstOwnerMemberStrangerAndAdmin) {
    using C = PeerChange;
    const struct Case {
        const char* name;
        C change;
        const char* id;
        PeerOrigin origin;
        bool allowed;
        bool wholeStatusGroup;
    } cases[] = {
        // Deletions for everyone (361, 375).
        {"1:1 deletion, writer", C::Deletion, "o-in", oneToOne("+1a"), true, false},
        {"1:1 deletion of the user's row", C::Deletion, "o-out", oneToOne("+1a"), false, false},
        {"1:1 deletion, stranger", C::Deletion, "o-in", oneToOne("+1x"), false, false},
        {"group deletion, writer", C::Deletion, "g-a", inGroup("G", "+1a"), true, false},
        {"group deletion, member", C::Deletion, "g-a", inGroup("G", "+1b"), false, false},
        {"group deletion, stranger", C::Deletion, "g-a", inGroup("G", "+1x"), false, false},
        {"group deletion, admin", C::Deletion, "g-a", inGroup("G", "+1adm"), true, false},
        {"group deletion of the user's row, admin", C::Deletion, "g-out", inGroup("G", "+1adm"),
         true, false},
        {"group deletion, the user's other device", C::Deletion, "g-out", fromUser("G", true), true,
         false},
        {"deletion from another group", C::Deletion, "g-a", inGroup("S", "+1a"), false, false},
        {"status post deletion, poster", C::Deletion, "s-post", inGroup("S", "+1p"), true, true},
        {"status post deletion, audience", C::Deletion, "s-post", inGroup("S", "+1b"), false,
         false},
        {"status post deletion, stranger", C::Deletion, "s-post", inGroup("S", "+1x"), false,
         false},
        {"status post deletion, admin", C::Deletion, "s-post", inGroup("S", "+1adm"), false, false},
        {"own row in a status group, its writer", C::Deletion, "s-b", inGroup("S", "+1b"), true,
         false},
        {"unknown row", C::Deletion, "none", inGroup("G", "+1a"), false, false},
        {"group deletion, admin stored without its +", C::Deletion, "h-a", inGroup("H", "+1hadm"),
         true, false},
        {"group deletion, admin named without its +", C::Deletion, "g-a", inGroup("G", "1adm"),
         true, false},
        {"status post deletion, the user's own group's audience", C::Deletion, "u-post",
         inGroup("U", "+1b"), false, false},
        {"status post deletion, the user's own group's other admin", C::Deletion, "u-post",
         inGroup("U", "+1adm"), false, false},
        // Calls and call logs share their id with the caller, but no peer's
        // message changes them, whoever wrote them.
        {"deletion of the peer's call", C::Deletion, "o-call", oneToOne("+1a"), false, false},
        {"deletion of the user's call", C::Deletion, "o-callout", oneToOne("+1a"), false, false},
        {"deletion of a call log", C::Deletion, "o-log", oneToOne("+1a"), false, false},
        {"edit of the peer's call", C::Edit, "o-call", oneToOne("+1a"), false, false},
        {"redelivery of the peer's call", C::Redelivery, "o-call", oneToOne("+1a"), false, false},
        {"redelivery of a call log", C::Redelivery, "o-log", oneToOne("+1a"), false, false},
        {"receipt for the user's call", C::Receipt, "o-callout", oneToOne("+1a"), false, false},
        {"history entry of the peer's call", C::HistoryEntry, "o-call", oneToOne("+1a"), false,
         false},
        {"history entry of the user's call", C::HistoryEntry, "o-callout", fromUser("+1a", false),
         false, false},
        {"quote of the peer's call", C::Quote, "o-call", oneToOne("+1a"), false, false},
        {"status post edit, audience", C::Edit, "s-post", inGroup("S", "+1b"), false, false},
        {"status post redelivery, audience", C::Redelivery, "s-post", inGroup("S", "+1b"), false,
         false},
        {"status post receipt, audience", C::Receipt, "s-post", inGroup("S", "+1b"), false, false},
        // Edits and re-deliveries of a known id (9, 55).
        {"1:1 edit, writer", C::Edit, "o-in", oneToOne("+1a"), true, false},
        {"1:1 edit of the user's row", C::Edit, "o-out", oneToOne("+1a"), false, false},
        {"1:1 edit, stranger", C::Edit, "o-in", oneToOne("+1x"), false, false},
        {"group edit, writer", C::Edit, "g-a", inGroup("G", "+1a"), true, false},
        {"group edit, member", C::Edit, "g-a", inGroup("G", "+1b"), false, false},
        {"group edit, stranger", C::Edit, "g-a", inGroup("G", "+1x"), false, false},
        {"group edit, admin", C::Edit, "g-a", inGroup("G", "+1adm"), false, false},
        {"redelivery, writer", C::Redelivery, "g-a", inGroup("G", "+1a"), true, false},
        {"redelivery, member", C::Redelivery, "g-a", inGroup("G", "+1b"), false, false},
        {"redelivery of the user's row", C::Redelivery, "o-out", oneToOne("+1a"), false, false},
        // Receipts (11, 13, 57, 59) answer the user's rows.
        {"1:1 receipt", C::Receipt, "o-out", oneToOne("+1a"), true, false},
        {"1:1 receipt for the peer's own row", C::Receipt, "o-in", oneToOne("+1a"), false, false},
        {"1:1 receipt, stranger", C::Receipt, "o-out", oneToOne("+1x"), false, false},
        {"group receipt, member", C::Receipt, "g-out", inGroup("G", "+1b"), true, false},
        {"group receipt, admin", C::Receipt, "g-out", inGroup("G", "+1adm"), true, false},
        {"group receipt, stranger", C::Receipt, "g-out", inGroup("G", "+1x"), false, false},
        {"group receipt for a member's row", C::Receipt, "g-a", inGroup("G", "+1b"), false, false},
        // History page entries with a known id.
        {"history entry, the user's own", C::HistoryEntry, "o-out", fromUser("+1a", false), true,
         false},
        {"history entry, the peer's own", C::HistoryEntry, "o-in", oneToOne("+1a"), true, false},
        {"history entry claiming the user's row", C::HistoryEntry, "o-out", oneToOne("+1a"), false,
         false},
        {"history entry, user's form for the peer's row", C::HistoryEntry, "o-in",
         fromUser("+1a", false), false, false},
        {"history entry from another conversation", C::HistoryEntry, "o-out", oneToOne("+1x"),
         false, false},
        // Quotes: any row of the conversation the reply arrived in.
        {"1:1 quote of the peer's row", C::Quote, "o-in", oneToOne("+1a"), true, false},
        {"1:1 quote of the user's row", C::Quote, "o-out", oneToOne("+1a"), true, false},
        {"1:1 quote from another conversation", C::Quote, "o-out", oneToOne("+1x"), false, false},
        {"1:1 quote of a group's row", C::Quote, "g-a", oneToOne("+1a"), false, false},
        {"group quote, writer", C::Quote, "g-a", inGroup("G", "+1a"), true, false},
        {"group quote of the user's row, member", C::Quote, "g-out", inGroup("G", "+1b"), true,
         false},
        {"group quote of another group's row", C::Quote, "s-post", inGroup("G", "+1b"), false,
         false},
        {"status post quote, audience", C::Quote, "s-post", inGroup("S", "+1b"), true, false},
        {"quote, the user's other device", C::Quote, "o-in", fromUser("+1a", false), true, false},
        {"quote of another group's row, the user's other device", C::Quote, "g-a",
         fromUser("S", true), false, false},
        {"quote of an unknown row", C::Quote, "none", oneToOne("+1a"), false, false},
        // A one-to-one reply to a status post quotes the post, if the sender saw it.
        {"1:1 quote of a status post, its audience", C::Quote, "s-post", oneToOne("+1b"), true,
         false},
        {"1:1 quote of a status post, a stranger", C::Quote, "s-post", oneToOne("+1x"), false,
         false},
        {"1:1 quote of a status group's other row", C::Quote, "s-b", oneToOne("+1b"), false, false},
        {"1:1 quote of the user's status post, its audience", C::Quote, "u-post", oneToOne("+1b"),
         true, false},
        {"1:1 quote of a status post, the user's other device", C::Quote, "s-post",
         fromUser("+1a", false), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerDecision d = peerMayChangeRow(*store, c.change, c.id, c.origin);
        EXPECT_EQ(d.verdict(), c.allowed ? PeerVerdict::Allowed : PeerVerdict::Refused);
        EXPECT_EQ(d.wholeStatusGroup(), c.wholeStatusGroup);
    }
}

// Every change over each kind of row (text, media, call, call log, SMS, the
// info and disappear-setting notices, rows deleted by the user or by a peer),
// the conversation key's type (a number or a group), and the sender's role.
// Each case gives, per change in the order of `changes` (deletion, edit,
// redelivery, receipt, history entry, quote, own copy), whether it is allowed.
TEST_F(PeerAuthorityTest, EveryChangeByRowKindKeyTypeAndSenderRole) {
    using C = PeerChange;
    constexpr C changes[] = {C::Deletion,     C::Edit,  C::Redelivery, C::Receipt,
                             C::HistoryEntry, C::Quote, C::OwnCopy};
    // Rows of each kind in the one-to-one conversation with +1a and in G,
    // written by +1a ("in") or by the user ("out").
    const struct {
        const char* id;
        const char* conversation;
        std::int64_t type;
        std::int64_t direction;
        std::int64_t status;
    } rows[] = {
        {"n-text-in", "+1a", YXRecordTypeText, YXHistoryDirectionIncoming, 4},
        {"n-text-out", "+1a", YXRecordTypeText, YXHistoryDirectionOutgoing, 1},
        {"n-photo-in", "+1a", YXRecordTypePhoto, YXHistoryDirectionIncoming, 4},
        {"n-audio-out", "+1a", YXRecordTypeAudio, YXHistoryDirectionOutgoing, 1},
        {"n-sms-in", "+1a", YXRecordTypeSMS, YXHistoryDirectionIncoming, 4},
        {"n-sms-out", "+1a", YXRecordTypeSMS, YXHistoryDirectionOutgoing, 1},
        {"n-info", "+1a", YXRecordTypeInfo, YXHistoryDirectionIncoming, 4},
        {"n-disappear", "+1a", YXRecordTypeDisappearNotice, YXHistoryDirectionIncoming, 4},
        {"n-deleted-by-me", "+1a", YXRecordTypeText, YXHistoryDirectionIncoming,
         YXHistoryStatusDeletedByMe},
        {"n-deleted-by-peer", "+1a", YXRecordTypeText, YXHistoryDirectionIncoming,
         YXHistoryStatusDeletedByPeer},
        {"n-out-deleted", "+1a", YXRecordTypeText, YXHistoryDirectionOutgoing,
         YXHistoryStatusDeletedByMe},
        {"g-text-in", "G", YXRecordTypeText, YXHistoryDirectionIncoming, 4},
        {"g-text-out", "G", YXRecordTypeText, YXHistoryDirectionOutgoing, 1},
        {"g-video-in", "G", YXRecordTypeVideo, YXHistoryDirectionIncoming, 4},
        {"g-info", "G", YXRecordTypeInfo, YXHistoryDirectionIncoming, 4},
        {"g-disappear", "G", YXRecordTypeDisappearNotice, YXHistoryDirectionIncoming, 4},
        {"g-deleted-by-me", "G", YXRecordTypeText, YXHistoryDirectionIncoming,
         YXHistoryStatusDeletedByMe},
        {"g-deleted-by-peer", "G", YXRecordTypeText, YXHistoryDirectionIncoming,
         YXHistoryStatusDeletedByPeer},
        // A group stored (by an older build) under a number's form, beside
        // that number's own one-to-one rows.
        {"p-in", "+15550001", YXRecordTypeText, YXHistoryDirectionIncoming, 4},
        {"p-out", "+15550001", YXRecordTypeText, YXHistoryDirectionOutgoing, 1},
    };
    for (const auto& r : rows) {
        const bool in = r.direction == YXHistoryDirectionIncoming;
        const bool group = r.conversation[0] != '+';
        ASSERT_TRUE(
            insertHistoryRow(*store, {.remoteNumber = r.conversation,
                                      .memberNumber = in ? (group ? "+1a" : r.conversation) : "",
                                      .recordType = r.type,
                                      .direction = r.direction,
                                      .messageID = r.id,
                                      .startTime = "2026-01-01 00:00:00.000",
                                      .data = "text",
                                      .status = r.status})
                .ok())
            << r.id;
    }
    ASSERT_TRUE(store->addGroup_withName_description_andPhoto("+15550001", "taken", "", ""));
    ASSERT_TRUE(store->addNumbersToGroup_numbers("+15550001", {"+1999"}));
    ASSERT_TRUE(store->addAdminsToGroup_numbers("+15550001", {"+1999"}));

    const struct {
        const char* name;
        const char* keyType;  // the conversation key's type: "number" or "group"
        const char* id;
        PeerOrigin origin;
        const char* allowed;  // one letter per change: y or n
    } cases[] = {
        // Text and media rows, one-to-one.
        {"text, its writer", "number", "n-text-in", oneToOne("+1a"), "yyynyyn"},
        {"text, a stranger", "number", "n-text-in", oneToOne("+1x"), "nnnnnnn"},
        {"text, the user's other device", "number", "n-text-in", fromUser("+1a", false), "nnnnnyy"},
        {"the user's text, the peer", "number", "n-text-out", oneToOne("+1a"), "nnnynyn"},
        {"the user's text, the user's other device", "number", "n-text-out", fromUser("+1a", false),
         "yyyyyyy"},
        {"photo, its writer", "number", "n-photo-in", oneToOne("+1a"), "ynynyyn"},
        {"the user's audio, the peer", "number", "n-audio-out", oneToOne("+1a"), "nnnynyn"},
        // Calls and call logs: no peer's message, nor the user's other device.
        {"the peer's call, the peer", "number", "o-call", oneToOne("+1a"), "nnnnnnn"},
        {"the user's call, the peer", "number", "o-callout", oneToOne("+1a"), "nnnnnnn"},
        {"the user's call, the user's other device", "number", "o-callout", fromUser("+1a", false),
         "nnnnnnn"},
        {"call log, the peer", "number", "o-log", oneToOne("+1a"), "nnnnnnn"},
        // SMS rows change only through their own report.
        {"the peer's SMS, the peer", "number", "n-sms-in", oneToOne("+1a"), "nnnnnnn"},
        {"the user's SMS, the peer", "number", "n-sms-out", oneToOne("+1a"), "nnnnnnn"},
        {"the user's SMS, the user's other device", "number", "n-sms-out", fromUser("+1a", false),
         "nnnnnnn"},
        // The device's own notices: never through a message.
        {"info notice, the peer", "number", "n-info", oneToOne("+1a"), "nnnnnnn"},
        {"disappear notice, the peer", "number", "n-disappear", oneToOne("+1a"), "nnnnnnn"},
        {"disappear notice, the user's other device", "number", "n-disappear",
         fromUser("+1a", false), "nnnnnnn"},
        // A deleted row stays deleted: deleted again, quoted, never edited or redelivered.
        {"deleted by the user, its writer", "number", "n-deleted-by-me", oneToOne("+1a"),
         "ynnnnyn"},
        {"deleted by the peer, its writer", "number", "n-deleted-by-peer", oneToOne("+1a"),
         "ynnnnyn"},
        {"the user's row deleted, the peer", "number", "n-out-deleted", oneToOne("+1a"), "nnnynyn"},
        {"the user's row deleted, the user's other device", "number", "n-out-deleted",
         fromUser("+1a", false), "ynnynyy"},
        // The same in a group, by role.
        {"group text, its writer", "group", "g-text-in", inGroup("G", "+1a"), "yyynyyn"},
        {"group text, a member", "group", "g-text-in", inGroup("G", "+1b"), "nnnnnyn"},
        {"group text, an admin", "group", "g-text-in", inGroup("G", "+1adm"), "ynnnnyn"},
        {"group text, a stranger", "group", "g-text-in", inGroup("G", "+1x"), "nnnnnyn"},
        {"group text, the user's other device", "group", "g-text-in", fromUser("G", true),
         "nnnnnyy"},
        {"the user's group text, a member", "group", "g-text-out", inGroup("G", "+1b"), "nnnynyn"},
        {"the user's group text, the user's other device", "group", "g-text-out",
         fromUser("G", true), "yyynyyy"},
        {"group video, its writer", "group", "g-video-in", inGroup("G", "+1a"), "ynynyyn"},
        {"group info notice, an admin", "group", "g-info", inGroup("G", "+1adm"), "nnnnnnn"},
        {"group disappear notice, an admin", "group", "g-disappear", inGroup("G", "+1adm"),
         "nnnnnnn"},
        {"group row deleted by the user, its writer", "group", "g-deleted-by-me",
         inGroup("G", "+1a"), "ynnnnyn"},
        {"group row deleted by the user, an admin", "group", "g-deleted-by-me",
         inGroup("G", "+1adm"), "ynnnnyn"},
        {"group row deleted by a peer, its writer", "group", "g-deleted-by-peer",
         inGroup("G", "+1a"), "ynnnnyn"},
        // A group's id and a number are never one conversation.
        {"a group origin naming a number's row", "group", "n-text-in", inGroup("+1a", "+1a"),
         "nnnnnnn"},
        {"a number origin naming a group's row", "number", "g-text-in", oneToOne("G"), "nnnnnnn"},
        {"a group under a number's form, its admin on the number's row", "group", "p-in",
         inGroup("+15550001", "+1999"), "nnnnnnn"},
        {"a group under a number's form, its admin on the user's row", "group", "p-out",
         inGroup("+15550001", "+1999"), "nnnnnnn"},
        {"the number itself, beside a group of its form", "number", "p-in", oneToOne("+15550001"),
         "yyynyyn"},
        {"the number's other device, beside a group of its form", "number", "p-out",
         fromUser("+15550001", false), "yyyyyyy"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.origin.group, std::string_view(c.keyType) == "group") << c.name;
        for (std::size_t k = 0; k < std::size(changes); ++k) {
            SCOPED_TRACE(std::string(c.name) + ", change " + std::to_string(k));
            const PeerDecision d = peerMayChangeRow(*store, changes[k], c.id, c.origin);
            EXPECT_EQ(d.verdict(),
                      c.allowed[k] == 'y' ? PeerVerdict::Allowed : PeerVerdict::Refused);
        }
    }
}

TEST_F(PeerAuthorityTest, AStatusGroupTakesMessagesOnlyFromItsOwner) {
    const struct {
        const char* group;
        const char* sender;
        bool allowed;
    } cases[] = {
        {"S", "+1p", true},    // the owner
        {"S", "+1b", false},   // the audience
        {"S", "+1x", false},   // a stranger
        {"S", "+1adm", true},  // an admin: an owner too
        {"S", "", false},      // no sender
        {"G", "+1b", true},    // an ordinary group takes its members'
        {"G", "+1adm", true},  //
        {"G2", "+1a", false},  // an unknown group takes nobody's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.sender);
        EXPECT_EQ(peerMayWriteToGroup(*store, c.group, c.sender).verdict(),
                  c.allowed ? PeerVerdict::Allowed : PeerVerdict::Refused);
    }
}

// Every group event kind over the kind of group (ordinary, a contact's status
// group, the user's own, one not stored yet) and the sender's role. Each case
// gives, per kind in the order of GroupChange (added, removed, admins added,
// admins removed, exited, deleted, info, permissions), whether it is allowed.
TEST_F(PeerAuthorityTest, GroupEventsByGroupKindAndSenderRole) {
    constexpr GroupChange kinds[] = {GroupChange::MembersAdded,  GroupChange::MembersRemoved,
                                     GroupChange::AdminsAdded,   GroupChange::AdminsRemoved,
                                     GroupChange::MembersExited, GroupChange::Deleted,
                                     GroupChange::Info,          GroupChange::Permissions};
    const struct {
        const char* name;
        const char* group;
        const char* sender;
        std::vector<std::string> numbers;
        const char* allowed;  // one letter per kind: y or n
    } cases[] = {
        // An ordinary group's events are the service's word, whoever sends them.
        {"ordinary group, admin", "G", "+1adm", {"+1b"}, "yyyyyyyy"},
        {"ordinary group, member", "G", "+1b", {"+1a"}, "yyyyyyyy"},
        {"ordinary group, stranger", "G", "+1x", {"+1x"}, "yyyyyyyy"},
        {"ordinary group, no sender", "G", "", {"+1a"}, "yyyyyyyy"},
        // A status group changes only by its admins; a member may leave it.
        {"status group, poster", "S", "+1p", {"+1b"}, "yyyyyyyy"},
        {"status group, second admin", "S", "+1adm", {"+1b"}, "yyyyyyyy"},
        {"status group, admin named without its +", "S", "1p", {"+1b"}, "yyyyyyyy"},
        {"status group, audience naming itself", "S", "+1b", {"+1b"}, "nnnnynnn"},
        {"status group, audience naming another", "S", "+1b", {"+1p"}, "nnnnnnnn"},
        {"status group, audience naming itself and another",
         "S",
         "+1b",
         {"+1b", "+1p"},
         "nnnnnnnn"},
        {"status group, audience naming nobody", "S", "+1b", {}, "nnnnnnnn"},
        {"status group, stranger", "S", "+1x", {"+1x"}, "nnnnnnnn"},
        {"status group, no sender", "S", "", {"+1b"}, "nnnnnnnn"},
        {"status group, the user in its audience", "S", kUser, {"+1b"}, "nnnnnnnn"},
        // The user's own status group: no other number deletes it.
        {"the user's status group, its other admin", "U", "+1adm", {"+1b"}, "yyyyynyy"},
        {"the user's status group, audience", "U", "+1b", {"+1adm"}, "nnnnnnnn"},
        {"the user's status group, stranger", "U", "+1p", {"+1p"}, "nnnnnnnn"},
        {"the user's status group, the user's other device", "U", kUser, {"+1b"}, "yyyyyyyy"},
        {"the user's status group, the user without its +", "U", "1me", {"+1b"}, "yyyyyyyy"},
        // A group not stored yet is learnt from its events.
        {"unknown group, anyone", "N", "+1x", {"+1x"}, "yyyyyyyy"},
        // Never under a key a number's conversation has: its admin would
        // reach that conversation's rows.
        {"unknown group in a number's form", "+15550009", "+1x", {"+1x"}, "nnnnnnnn"},
        {"unknown group in a number's form, spaced", "+1 555 0009", "+1x", {"+1x"}, "nnnnnnnn"},
        {"unknown group without +, in a number's form", "15550009", "+1x", {"+1x"}, "nnnnnnnn"},
        {"unknown group under a one-to-one conversation's key", "+1a", "+1x", {"+1x"}, "nnnnnnnn"},
        {"no group named", "", "+1p", {"+1b"}, "nnnnnnnn"},
    };
    for (const auto& c : cases) {
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(k));
            const PeerDecision d =
                peerMayChangeGroup(*store, kinds[k], c.group, c.sender, c.numbers, kUser);
            EXPECT_EQ(d.verdict(),
                      c.allowed[k] == 'y' ? PeerVerdict::Allowed : PeerVerdict::Refused);
            EXPECT_FALSE(d.wholeStatusGroup());
        }
    }
    // A read that fails leaves the event unknown: it comes again.
    for (const char* table : {"contactGroups", "groupMembers"}) {
        SCOPED_TRACE(table);
        yx::test::LogCapture quiet;
        yx::test::MissingTable gone(dbPath(), table);
        EXPECT_EQ(peerMayChangeGroup(*store, GroupChange::Deleted, "S", "+1p", {}, kUser).verdict(),
                  PeerVerdict::Unknown);
    }
}

// A group not stored yet whose id holds only the user's own messages written
// as a group's (sent before its "you were added" came, or copied from the
// user's other device) is learnt from its events; any other row under the
// id (a peer's message, the user's own one-to-one message, a call) makes it a
// one-to-one conversation's key.
TEST_F(PeerAuthorityTest, OnlyOneToOneRowsMakeAGroupIdAConversationsKey) {
    using V = PeerVerdict;
    const struct Case {
        const char* name;
        const char* member;
        std::int64_t direction;
        std::int64_t recordType;
        V verdict;
    } cases[] = {
        {"the user's own group text", kUser, YXHistoryDirectionOutgoing, YXRecordTypeText,
         V::Allowed},
        {"the user's own group text, named without its +", "1me", YXHistoryDirectionOutgoing,
         YXRecordTypeText, V::Allowed},
        {"the user's own group photo", kUser, YXHistoryDirectionOutgoing, YXRecordTypePhoto,
         V::Allowed},
        {"a peer's message", "", YXHistoryDirectionIncoming, YXRecordTypeText, V::Refused},
        {"the user's own one-to-one message", "", YXHistoryDirectionOutgoing, YXRecordTypeText,
         V::Refused},
        {"a message naming the user, incoming", kUser, YXHistoryDirectionIncoming, YXRecordTypeText,
         V::Refused},
        {"the user's call", kUser, YXHistoryDirectionOutgoing, YXRecordTypeAudioCall, V::Refused},
        {"another member's message", "+1b", YXHistoryDirectionIncoming, YXRecordTypeText,
         V::Refused},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "grp" + std::to_string(n);
        const std::string id = "k-" + std::to_string(n++);
        ASSERT_TRUE(insertHistoryRow(*store, {.remoteNumber = key,
                                              .memberNumber = c.member,
                                              .recordType = c.recordType,
                                              .direction = c.direction,
                                              .messageID = id,
                                              .startTime = "2026-01-01 00:00:00.000",
                                              .data = "text",
                                              .status = 1})
                        .ok());
        EXPECT_EQ(
            peerMayChangeGroup(*store, GroupChange::MembersAdded, key, "+1x", {}, kUser).verdict(),
            c.verdict);
    }
}

// Each kind of change with each table its decision reads gone (another
// connection renamed it away; a row's decision reads the groups table to tell
// a group's conversation from a number's): the decision is unknown, never a refusal that
// would drop the record for good. A table it does not read changes nothing;
// with the table back, each is decided as before.
TEST_F(PeerAuthorityTest, AFailedReadIsUnknownNeverRefused) {
    using C = PeerChange;
    using V = PeerVerdict;
    auto row = [this](C change, const char* id, PeerOrigin origin) {
        return [this, change, id, origin] { return peerMayChangeRow(*store, change, id, origin); };
    };
    auto write = [this](const char* group, const char* sender) {
        return [this, group, sender] { return peerMayWriteToGroup(*store, group, sender); };
    };
    const struct Case {
        const char* name;
        std::function<PeerDecision()> decide;
        V before;
        bool wholeStatusGroup;
        std::vector<std::string> reads;  // the tables whose loss leaves it unknown
    } cases[] = {
        {"1:1 receipt",
         row(C::Receipt, "o-out", oneToOne("+1a")),
         V::Allowed,
         false,
         {"history", "contactGroups"}},
        {"group receipt, member",
         row(C::Receipt, "g-out", inGroup("G", "+1b")),
         V::Allowed,
         false,
         {"history", "contactGroups", "groupMembers"}},
        {"group receipt, stranger",
         row(C::Receipt, "g-out", inGroup("G", "+1x")),
         V::Refused,
         false,
         {"history", "contactGroups", "groupMembers"}},
        {"edit",
         row(C::Edit, "o-in", oneToOne("+1a")),
         V::Allowed,
         false,
         {"history", "contactGroups"}},
        {"1:1 deletion, writer",
         row(C::Deletion, "o-in", oneToOne("+1a")),
         V::Allowed,
         false,
         {"history", "contactGroups"}},
        {"group deletion, writer",
         row(C::Deletion, "g-a", inGroup("G", "+1a")),
         V::Allowed,
         false,
         {"history", "contactGroups"}},
        {"status post deletion, poster",
         row(C::Deletion, "s-post", inGroup("S", "+1p")),
         V::Allowed,
         true,
         {"history", "contactGroups"}},
        {"group deletion, admin",
         row(C::Deletion, "g-a", inGroup("G", "+1adm")),
         V::Allowed,
         false,
         {"history", "contactGroups", "groupMembers"}},
        {"group deletion, member",
         row(C::Deletion, "g-a", inGroup("G", "+1b")),
         V::Refused,
         false,
         {"history", "contactGroups", "groupMembers"}},
        {"redelivery",
         row(C::Redelivery, "g-a", inGroup("G", "+1a")),
         V::Allowed,
         false,
         {"history", "contactGroups"}},
        {"history entry",
         row(C::HistoryEntry, "o-out", fromUser("+1a", false)),
         V::Allowed,
         false,
         {"history", "contactGroups"}},
        {"write to a group", write("G", "+1b"), V::Allowed, false, {"contactGroups"}},
        {"write to a status group, owner",
         write("S", "+1p"),
         V::Allowed,
         false,
         {"contactGroups", "groupMembers"}},
        {"write to a status group, audience",
         write("S", "+1b"),
         V::Refused,
         false,
         {"contactGroups", "groupMembers"}},
    };
    for (const char* table : {"history", "contactGroups", "groupMembers"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", without " + table);
            const bool reads = std::find(c.reads.begin(), c.reads.end(), table) != c.reads.end();
            {
                yx::test::LogCapture quiet;
                yx::test::MissingTable gone(dbPath(), table);
                const PeerDecision d = c.decide();
                EXPECT_EQ(d.verdict(), reads ? V::Unknown : c.before);
            }
            const PeerDecision d = c.decide();
            EXPECT_EQ(d.verdict(), c.before);
            EXPECT_EQ(d.wholeStatusGroup(), c.wholeStatusGroup);
        }
    }
}

// The store's reads the check makes, each in the form that tells a failed
// read (nullopt) from "no": with its table gone, and back.
TEST_F(PeerAuthorityTest, TheReadsOfTheCheckTellAFailedReadFromNo) {
    using Read = std::function<std::optional<std::string>()>;
    auto flag = [](std::optional<bool> b) -> std::optional<std::string> {
        if (!b) return std::nullopt;
        return *b ? "yes" : "no";
    };
    const struct {
        const char* name;
        const char* table;
        Read read;
        const char* found;
        const char* none;  // the same read of something not stored
        Read readNone;
    } cases[] = {
        {"row", "history",
         [&] {
             auto r = store->historyRecordByID("g-a");
             return r ? std::optional<std::string>(*r ? (*r)->messageID().value_or("") : "none")
                      : std::nullopt;
         },
         "g-a", "none",
         [&] {
             auto r = store->historyRecordByID("unknown");
             return r ? std::optional<std::string>(*r ? "row" : "none") : std::nullopt;
         }},
        {"status post", "history", [&] { return flag(store->messageIsStatusPost("s-post")); },
         "yes", "no", [&] { return flag(store->messageIsStatusPost("g-a")); }},
        {"status group", "contactGroups", [&] { return flag(store->statusGroupExists("S")); },
         "yes", "no", [&] { return flag(store->statusGroupExists("G")); }},
        {"admin", "groupMembers", [&] { return flag(store->contactIsAdmin("+1adm", "G")); }, "yes",
         "no", [&] { return flag(store->contactIsAdmin("+1a", "G")); }},
        {"members", "groupMembers",
         [&]() -> std::optional<std::string> {
             auto m = store->groupMemberNumbers("G");
             if (!m) return std::nullopt;
             std::string out;
             for (const auto& n : *m) out += n + " ";
             return out;
         },
         "+1a +1adm +1b ", "",
         [&]() -> std::optional<std::string> {
             auto m = store->groupMemberNumbers("G2");
             if (!m) return std::nullopt;
             return m->empty() ? "" : "some";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            yx::test::LogCapture quiet;
            yx::test::MissingTable gone(dbPath(), c.table);
            EXPECT_EQ(c.read(), std::nullopt);
            EXPECT_EQ(c.readNone(), std::nullopt);
        }
        EXPECT_EQ(c.read(), std::optional<std::string>(c.found));
        EXPECT_EQ(c.readNone(), std::optional<std::string>(c.none));
    }
}

}  // namespace
}  // namespace yx::store
