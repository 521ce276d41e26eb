// Group events from the service, the delete notice, the blocked lists, and the
// group pull with photos.

#include "GroupFixture.h"
#include "contacts/ContactStoreFactory.h"
#include "dispatch/YXInboundDispatch.h"
#include "quelnet_client_message.pb.h"
#include "store/InboundGate.h"
#include "store/PeerAuthority.h"
#include "store/WriteRetry.h"
#include "support/ProtoText.h"
#include "support/StoreFaults.h"
#include "support/RegistryPeer.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace yx::contacts::test {
namespace {

using L = yx::List;

struct EventRow {
    const char* name;
    enum { None, Ordinary, Left, Status } stored;
    YXResponse event;
    std::vector<Notice> notices;
    std::vector<std::string> members;  // sorted, afterwards
    std::int64_t access;               // afterwards; -1: no row
    YXRequest ack;                     // the acknowledgement handed to the link
    std::optional<yx::Dictionary> announcement;
    std::function<void(GroupFixture&)> check;
};

class GroupEventsTest : public GroupFixture {
  protected:
    // The group G1 as an event row finds it: +9, the events' sender, posts in
    // the status group (its admin), where the others are its audience.
    void storeFor(int stored) {
        if (stored == EventRow::Status) {
            ASSERT_TRUE(db->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                "G1", "status_1", "", "", 2, "1"));
            ASSERT_TRUE(db->addNumbersToGroup_numbers("G1", {"+1", "+2", kOwn, "+9"}));
            ASSERT_TRUE(db->addAdminsToGroup_numbers("G1", {"+9"}));
        } else if (stored != EventRow::None) {
            storeGroup("G1", {"+1", "+2", kOwn}, {"+1"});
            if (stored == EventRow::Left) {
                ASSERT_TRUE(db->leaveGroup_member("G1", kOwn));
            }
        }
    }
};

YXResponse event(std::int32_t kind, yx::Dictionary more) {
    YXResponse r{{kQZMessageType, kind},
                 {kQZTransactionId, std::int64_t{-5}},
                 {kQZGroupID, "G1"},
                 {kQZGroupName, "Team"},
                 {kQZRemoteNumber, "+9"}};
    for (auto& [k, v] : more) r[k] = v;
    return r;
}

// The same event about another group, from another sender.
YXResponse eventIn(const char* groupID, const char* sender, std::int32_t kind,
                   yx::Dictionary more) {
    YXResponse r = event(kind, std::move(more));
    r[kQZGroupID] = groupID;
    r[kQZRemoteNumber] = sender;
    return r;
}

// Every event over (group stored?, the user among the numbers?, status group?):
// rows, notices, the acknowledgement and the announcement.

std::vector<EventRow> eventRows() {
    auto ackOf = [](std::int32_t kind, yx::Dictionary more = {}) {
        YXRequest a{{kQZMessageType, kind},
                    {kQZTransactionId, std::int64_t{-5}},
                    {kQZGroupID, "G1"},
                    {kQZReturnCode, 1}};
        for (auto& [k, v] : more) a[k] = v;
        return a;
    };
    return {
        {"47 new group, the user added",
         EventRow::None,
         event(47, {{kQZPhoneNumbers, L{kOwn, "+3"}},
                    {kQZAdminNumbers, L{"+9"}},
                    {kQZGroupDescription, ""},
                    {kQZProfilePicture, ""}}),
         {{"+9 has created the group", 0, ""},
          {"You are added to Group", 0, ""},
          {" +3 is added to Group", 0, ""}},
         {"+3", "+9", kOwn},
         1,
         ackOf(48),
         yx::Dictionary{{kQZMessageType, "You are added to Group"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"},
                        {kQZPhoneNumbers, L{kOwn, "+3"}},
                        {kQZAdminNumbers, L{"+9"}}},
         [](GroupFixture& t) {
             EXPECT_TRUE(t.db->isContactIsAdminWithNumber_ForGroupID("+9", "G1"));
             EXPECT_TRUE(t.store->lookupGroupsByID("G1"));
         }},
        {"47 new status group, no admins: the sender is the creator and its admin",
         EventRow::None,
         event(47,
               {{kQZGroupName, "my status_x"}, {kQZPhoneNumbers, L{"+3"}}, {kQZAdminNumbers, L{}}}),
         {{"+9 has created the group", 2, ""}, {" +3 is added to Group", 2, ""}},
         {"+3", "+9"},
         1,
         ackOf(48),
         std::nullopt,
         [](GroupFixture& t) {
             EXPECT_EQ(t.db->getGroupTypeWith("G1"), 2);
             // Its posts are taken: the poster is the group's admin.
             EXPECT_EQ(t.db->contactIsAdmin("+9", "G1"), std::optional<bool>(true));
             EXPECT_EQ(yx::store::peerMayWriteToGroup(*t.db, "G1", "+9").verdict(),
                       yx::store::PeerVerdict::Allowed);
             const auto created = t.db->fetchGroupsforStatus().at(0)->creationTime();
             EXPECT_EQ(created.find_first_not_of("0123456789"), std::string::npos) << created;
         }},
        {"47 the user re-added to a left group",
         EventRow::Left,
         event(47, {{kQZPhoneNumbers, L{kOwn}}, {kQZAdminNumbers, L{"+1"}}}),
         {{"You are added to Group", 0, ""}},
         {"+1", "+2", kOwn},
         1,
         ackOf(48),
         yx::Dictionary{{kQZMessageType, "You are added to Group"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"},
                        {kQZPhoneNumbers, L{kOwn}},
                        {kQZAdminNumbers, L{"+1"}}},
         nullptr},
        {"47 two others added: no announcement",
         EventRow::Ordinary,
         event(47, {{kQZPhoneNumbers, L{"+5", "+6"}}, {kQZAdminNumbers, L{"+1"}}}),
         {{" +5 is added to Group", 0, ""}, {" +6 is added to Group", 0, ""}},
         {"+1", "+2", "+5", "+6", kOwn},
         1,
         ackOf(48),
         std::nullopt,
         [](GroupFixture& t) {
             EXPECT_TRUE(t.db->isContactIsAdminWithNumber_ForGroupID("+1", "G1"));
         }},
        {"49 the user removed",
         EventRow::Ordinary,
         event(49, {{kQZPhoneNumbers, L{kOwn}}}),
         {{"You are Removed", 3, ""}},
         {"+1", "+2"},
         0,
         ackOf(50),
         yx::Dictionary{{kQZMessageType, "You are Removed"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"},
                        {kQZPhoneNumbers, L{kOwn}}},
         nullptr},
        {"49 others removed",
         EventRow::Ordinary,
         event(49, {{kQZPhoneNumbers, L{"+2"}}}),
         {{"Removed +2", 3, ""}},
         {"+1", kOwn},
         1,
         ackOf(50),
         std::nullopt,
         nullptr},
        {"69 unknown group, the user promoted",
         EventRow::None,
         event(69, {{kQZAdminNumbers, L{kOwn}}}),
         {{"Created Group", 0, ""}, {"You are added as Admin", 0, ""}},
         {},
         1,
         ackOf(70),
         yx::Dictionary{{kQZMessageType, "You are added as Admin"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"},
                        {kQZAdminNumbers, L{kOwn}}},
         nullptr},
        {"69 in a status group",
         EventRow::Status,
         event(69, {{kQZAdminNumbers, L{"+2"}}}),
         {{"+2 added as Admin", 2, ""}},
         {"+1", "+2", "+9", kOwn},
         1,
         ackOf(70),
         std::nullopt,
         [](GroupFixture& t) {
             EXPECT_TRUE(t.db->isContactIsAdminWithNumber_ForGroupID("+2", "G1"));
         }},
        {"73 another demoted",
         EventRow::Ordinary,
         event(73, {{kQZAdminNumbers, L{"+1"}}}),
         {{"+1 removed as Admin", 3, ""}},
         {"+1", "+2", kOwn},
         1,
         ackOf(74),
         std::nullopt,
         [](GroupFixture& t) {
             EXPECT_FALSE(t.db->isContactIsAdminWithNumber_ForGroupID("+1", "G1"));
         }},
        {"73 the user demoted",
         EventRow::Ordinary,
         event(73, {{kQZAdminNumbers, L{kOwn}}}),
         {{"You are removed as Admin", 3, ""}},
         {"+1", "+2", kOwn},
         1,
         ackOf(74),
         yx::Dictionary{{kQZMessageType, "You are removed as Admin"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"},
                        {kQZAdminNumbers, L{kOwn}}},
         nullptr},
        {"77 always announced; its acknowledgement carries the numbers",
         EventRow::Ordinary,
         event(77, {{kQZPhoneNumbers, L{"+2"}}}),
         {{"+2 left", 0, ""}},
         {"+1", kOwn},
         1,
         ackOf(78, {{kQZRemoteNumber, "+9"}, {kQZPhoneNumbers, L{"+2"}}}),
         yx::Dictionary{{kQZMessageType, "User Exited"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"},
                        {kQZPhoneNumbers, L{"+2"}}},
         nullptr},
        {"75 ordinary group: notice with the deleter, row kept",
         EventRow::Ordinary,
         event(75, {}),
         {{"Group Deleted", 3, "+9"}},
         {"+1", "+2", kOwn},
         0,
         ackOf(76),
         yx::Dictionary{{kQZMessageType, "Group Deleted"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"}},
         nullptr},
        {"75 status group: every row goes, no notice",
         EventRow::Status,
         event(75, {}),
         {},
         {},
         -1,
         ackOf(76),
         yx::Dictionary{{kQZMessageType, "Group Deleted"},
                        {kQZRemoteNumber, "+9"},
                        {kQZGroupID, "G1"},
                        {kQZGroupName, "Team"}},
         nullptr},
        {"393 admins only: the own number in the acknowledgement",
         EventRow::Ordinary,
         event(393, {{kQZGroupStatus, 3}}),
         {},
         {"+1", "+2", kOwn},
         1,
         ackOf(394, {{kQZRemoteNumber, kOwn}}),
         std::nullopt,
         [](GroupFixture& t) { EXPECT_EQ(t.db->getGroupTypeWith("G1"), 3); }},
        {"393 without a status: everyone",
         EventRow::Ordinary,
         event(393, {}),
         {},
         {"+1", "+2", kOwn},
         1,
         ackOf(394, {{kQZRemoteNumber, kOwn}}),
         std::nullopt,
         [](GroupFixture& t) { EXPECT_EQ(t.db->getGroupTypeWith("G1"), 0); }},
    };
}

class GroupEventsTableTest : public GroupEventsTest,
                             public ::testing::WithParamInterface<EventRow> {};

TEST_P(GroupEventsTableTest, Row) {
    const EventRow& row = GetParam();
    observeWithInfo("ReloadGroupInfoNotification");
    {
        SCOPED_TRACE(row.name);
        storeFor(row.stored);
        clearSent();

        store->onContactGroupResponse(row.event);
        EXPECT_TRUE(observed().empty());
        pump();

        EXPECT_EQ(notices("G1"), row.notices);
        EXPECT_EQ(sortedMembers("G1"), sortedCopy(row.members));
        auto g = group("G1");
        EXPECT_EQ(g ? g->accessStatus() : -1, row.access);
        std::lock_guard lock(sentMutex);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], row.ack);
        // Acknowledgements are not registered.
        EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, static_cast<std::uint64_t>(-5)));
        if (row.announcement) {
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0], *row.announcement);
        } else {
            EXPECT_TRUE(infos.empty());
        }
        if (row.check) row.check(*this);
    }
}

INSTANTIATE_TEST_SUITE_P(Events, GroupEventsTableTest, ::testing::ValuesIn(eventRows()),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// The same events while the store cannot write (another connection holding
// its lock, a full disk): nothing is acknowledged or announced and nothing of
// the event is kept, so the service delivers it again; the redelivery after
// the store recovers has the results above, each once.
class GroupEventsUnstoredTest
    : public GroupEventsTest,
      public ::testing::WithParamInterface<std::tuple<EventRow, yx::test::StoreFaultKind>> {
  protected:
    void SetUp() override {
        busyTimeout = std::chrono::milliseconds(20);
        GroupEventsTest::SetUp();
    }
    // The group as the row finds it, with nothing sent yet.
    void prepare(const EventRow& row) {
        observeWithInfo("ReloadGroupInfoNotification");
        storeFor(row.stored);
        if (yx::getInt32(row.event, kQZMessageType) == 393) {
            // The permission the event sets is not the stored one: it has something to write.
            ASSERT_TRUE(db->updateGroupPermission_withPermission(
                "G1", yx::getInt64(row.event, kQZGroupStatus) == 3 ? 0 : 3));
        }
        clearSent();
    }
};

TEST_P(GroupEventsUnstoredTest, NotAcknowledgedUntilStoredThenStoredOnce) {
    const auto& [row, fault] = GetParam();
    SCOPED_TRACE(row.name);
    prepare(row);
    const auto noticesBefore = notices("G1");
    const auto membersBefore = sortedMembers("G1");
    const auto before = group("G1");
    const auto accessBefore = before ? before->accessStatus() : -1;
    {
        yx::test::LogCapture quiet;
        yx::test::StoreFault failing(fault, documents() / "quelnet.sqlite");
        store->onContactGroupResponse(row.event);
    }
    pump();
    {
        std::lock_guard lock(sentMutex);
        EXPECT_TRUE(sent.empty()) << "acknowledged without being stored";
    }
    EXPECT_TRUE(infos.empty());
    EXPECT_EQ(notices("G1"), noticesBefore);
    EXPECT_EQ(sortedMembers("G1"), membersBefore);
    const auto unchanged = group("G1");
    EXPECT_EQ(unchanged ? unchanged->accessStatus() : -1, accessBefore);

    store->onContactGroupResponse(row.event);  // the service's next delivery
    pump();
    EXPECT_EQ(notices("G1"), row.notices);
    EXPECT_EQ(sortedMembers("G1"), sortedCopy(row.members));
    auto g = group("G1");
    EXPECT_EQ(g ? g->accessStatus() : -1, row.access);
    {
        std::lock_guard lock(sentMutex);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], row.ack);
    }
    if (row.announcement) {
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0], *row.announcement);
    } else {
        EXPECT_TRUE(infos.empty());
    }
    if (row.check) row.check(*this);
}

// With a retry: the same events are stored by the retry once the store
// writes again, acknowledged and announced then, once, on the same
// connection. The service, whose acknowledgement was lost to a reset,
// delivers one again under a new transaction id: it is acknowledged under
// that id, and nothing is stored or announced again.
TEST_P(GroupEventsUnstoredTest, StoredByTheRetryThenOnlyAcknowledgedWhenItComesAgain) {
    const auto& [row, fault] = GetParam();
    auto clock = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop retryLoop{"retry", clock};
    answerRetry = yx::store::WriteRetry::make(&retryLoop);
    store.reset();
    makeStore();
    settle();
    const auto turn = [&] {
        clock->advance(yx::store::WriteRetry::kLongestDelay);
        while (retryLoop.runOnce()) {
        }
        pump();
    };
    SCOPED_TRACE(row.name);
    prepare(row);
    {
        yx::test::LogCapture quiet;
        yx::test::StoreFault failing(fault, documents() / "quelnet.sqlite");
        store->onContactGroupResponse(row.event);
        pump();
        turn();
    }
    {
        std::lock_guard lock(sentMutex);
        EXPECT_TRUE(sent.empty()) << "acknowledged without being stored";
    }
    EXPECT_TRUE(infos.empty());
    turn();
    EXPECT_EQ(answerRetry->size(), 0u);
    EXPECT_EQ(notices("G1"), row.notices);
    EXPECT_EQ(sortedMembers("G1"), sortedCopy(row.members));
    {
        std::lock_guard lock(sentMutex);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], row.ack);
    }
    EXPECT_EQ(infos.size(), row.announcement ? 1u : 0u);
    clearSent();
    infos.clear();

    YXResponse again = row.event;
    again[kQZTransactionId] = std::uint64_t{9001};
    store->onContactGroupResponse(again);
    pump();
    EXPECT_EQ(notices("G1"), row.notices);
    EXPECT_EQ(sortedMembers("G1"), sortedCopy(row.members));
    {
        std::lock_guard lock(sentMutex);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], yx::store::echoing(row.ack, 9001));
    }
    EXPECT_TRUE(infos.empty()) << "announced once";
    store.reset();
    answerRetry.reset();
}

INSTANTIATE_TEST_SUITE_P(Events, GroupEventsUnstoredTest,
                         ::testing::Combine(::testing::ValuesIn(eventRows()),
                                            ::testing::Values(yx::test::StoreFaultKind::lockHeld,
                                                              yx::test::StoreFaultKind::diskFull)),
                         [](const auto& info) {
                             return "row" + std::to_string(info.index / 2) +
                                    (std::get<1>(info.param) == yx::test::StoreFaultKind::lockHeld
                                         ? "_lock"
                                         : "_disk");
                         });

// The user's own status group, a contact's status group and an ordinary
// group, each with a row: every event kind from an audience member or a
// stranger, as a service that relays them unchecked would hand them on. In a
// status group nothing changes (group, post, members, admins, name, no notice)
// and each is acknowledged; in the ordinary group the service's word is taken.
TEST_F(GroupEventsTest, AStatusGroupChangesOnlyByItsAdmins) {
    observeWithInfo("ReloadGroupInfoNotification");
    const auto statusGroup = [&](const char* id, std::vector<std::string> admins) {
        ASSERT_TRUE(db->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
            id, "status_x", "", "", 2, "1"));
        ASSERT_TRUE(db->addNumbersToGroup_numbers(id, {kOwn, "+1", "+2", "+3"}));
        ASSERT_TRUE(db->addAdminsToGroup_numbers(id, admins));
    };
    statusGroup("MINE", {kOwn, "+3"});  // the user's own, +3 its second admin
    statusGroup("THEIRS", {"+3"});      // +3's, the user in its audience
    ASSERT_TRUE(
        db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "post-mine", "MINE", "my post", "", "2026-01-01 00:00:00.000",
            YXHistoryDirectionOutgoing, 1, 2));
    ASSERT_TRUE(
        db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "post-theirs", "THEIRS", "their post", "+3", "2026-01-01 00:00:00.000",
            YXHistoryDirectionIncoming, 4, 2));
    struct Kind {
        std::int32_t kind;
        yx::Dictionary more;
    };
    const Kind kinds[] = {
        {47, {{kQZPhoneNumbers, L{"+2"}}, {kQZAdminNumbers, L{"+2"}}}},
        {49, {{kQZPhoneNumbers, L{"+1", kOwn}}}},
        {69, {{kQZAdminNumbers, L{"+2"}}}},
        {73, {{kQZAdminNumbers, L{kOwn, "+3"}}}},
        {77, {{kQZPhoneNumbers, L{"+1"}}}},
        {75, {}},
        {79, {{kQZGroupName, "taken over"}}},
        {393, {{kQZGroupStatus, 3}}},
    };
    for (const char* groupID : {"MINE", "THEIRS"}) {
        for (const char* sender : {"+2", "+7", ""}) {
            for (const Kind& k : kinds) {
                SCOPED_TRACE(std::string(groupID) + " " + sender + " " + std::to_string(k.kind));
                const auto members = sortedMembers(groupID);
                const auto before = group(groupID);
                ASSERT_NE(before, nullptr);
                clearSent();
                store->onContactGroupResponse(eventIn(groupID, sender, k.kind, k.more));
                // The host's own door to an info change asks the same authority.
                if (k.kind == 79)
                    store->onGroupInfoUpdatedRequest(eventIn(groupID, sender, 0, k.more));
                pump();
                const auto after = group(groupID);
                ASSERT_NE(after, nullptr) << "the status group is gone";
                EXPECT_EQ(after->name(), before->name());
                EXPECT_EQ(after->groupStatus(), before->groupStatus());
                EXPECT_EQ(after->accessStatus(), before->accessStatus());
                EXPECT_EQ(sortedMembers(groupID), members);
                EXPECT_EQ(db->contactIsAdmin("+2", groupID), std::optional<bool>(false));
                EXPECT_EQ(db->contactIsAdmin("+3", groupID), std::optional<bool>(true));
                EXPECT_EQ(db->contactIsAdmin(kOwn, groupID),
                          std::optional<bool>(std::string(groupID) == "MINE"));
                EXPECT_TRUE(notices(groupID).empty());
                EXPECT_TRUE(db->isHistoryRecordExists(
                    std::string("post-") + (std::string(groupID) == "MINE" ? "mine" : "theirs")));
                EXPECT_TRUE(infos.empty());
                const std::int32_t answer = k.kind == 393 ? 394 : k.kind + 1;
                EXPECT_EQ(sentOfKind(answer).size(), 1u) << "acknowledged";
            }
        }
    }
    // The user's status group is deleted by no other number, not even its
    // other admin; that admin's other changes, and a member's leave, are taken.
    clearSent();
    store->onContactGroupResponse(eventIn("MINE", "+3", 75, {}));
    pump();
    EXPECT_NE(group("MINE"), nullptr);
    EXPECT_TRUE(db->isHistoryRecordExists("post-mine"));
    EXPECT_EQ(sentOfKind(76).size(), 1u);
    store->onContactGroupResponse(eventIn("MINE", "+3", 69, {{kQZAdminNumbers, L{"+1"}}}));
    store->onContactGroupResponse(eventIn("MINE", "+2", 77, {{kQZPhoneNumbers, L{"+2"}}}));
    pump();
    EXPECT_EQ(db->contactIsAdmin("+1", "MINE"), std::optional<bool>(true));
    EXPECT_EQ(sortedMembers("MINE"), sortedCopy({kOwn, "+1", "+3"}));
    store->onGroupInfoUpdatedRequest(eventIn("THEIRS", "+3", 0, {{kQZGroupName, "by its admin"}}));
    pump();
    EXPECT_EQ(group("THEIRS")->name(), "by its admin");
    // The contact's status group is deleted by its poster, post and all.
    store->onContactGroupResponse(eventIn("THEIRS", "+3", 75, {}));
    pump();
    EXPECT_EQ(group("THEIRS"), nullptr);
    EXPECT_FALSE(db->isHistoryRecordExists("post-theirs"));
}

// A 47 learns a group only under an id no number's conversation has: one of a
// phone number's form, or a key the store keeps a one-to-one conversation by,
// is acknowledged and stored nowhere (its admin would reach that
// conversation's rows). Each event is a frame through the decoder and dispatch.
TEST_F(GroupEventsTest, A47UnderANumbersKeyIsRefused) {
    ASSERT_TRUE(
        db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "chat-1", "sip:alice", "hello", "", "2026-01-01 00:00:00.000",
            YXHistoryDirectionOutgoing, 1, 0));
    const auto delegate = ContactStoreFactory::delegateFor(store);
    const struct {
        const char* groupID;
        bool learnt;
    } cases[] = {
        {"+15550001", false}, {"15550001", false}, {"+1 (555) 000-1", false},
        {"sip:alice", false}, {"grp7", true},      {"G-15550001", true},
    };
    std::int64_t tx = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.groupID);
        clearSent();
        const std::string bytes =
            yx::test::fromText<quelnet::msg>(
                std::string("stUserAddedToGroupReq { stHdrs { sMobNu: \"+1999\" ullTransId: ") +
                std::to_string(++tx) + " } sGroupID: \"" + c.groupID +
                "\" sName: \"Team\" sGroupContacts: \"" + kOwn + "\" sadmins: \"+1999\" }")
                .SerializePartialAsString();
        yx::dispatch::Receivers to;
        to.contact = delegate;
        yx::dispatch::handleAsyncResponse_ofMessageType(
            to, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 47);
        pump();
        EXPECT_EQ(db->groupExists(c.groupID), std::optional<bool>(c.learnt));
        EXPECT_EQ(db->contactIsAdmin("+1999", c.groupID), std::optional<bool>(c.learnt));
        EXPECT_EQ(notices(c.groupID).empty(), !c.learnt);
        EXPECT_EQ(sentOfKind(48).size(), 1u) << "acknowledged";
    }
    EXPECT_EQ(db->getHistoryRecordByID("chat-1")->remoteNumber(), "sip:alice");
}

// An ordinary group's events are the service's word: a plain member's
// rename, removal and promotion are stored (its member and admin lists can
// run ahead of the stored ones).
TEST_F(GroupEventsTest, AnOrdinaryGroupTakesTheServicesWord) {
    storeGroup("G1", {"+1", "+2", kOwn}, {"+1"});
    for (auto [kind, more] : std::initializer_list<std::pair<std::int32_t, yx::Dictionary>>{
             {79, {{kQZGroupName, "renamed"}}},
             {49, {{kQZPhoneNumbers, L{"+1"}}}},
             {69, {{kQZAdminNumbers, L{"+2"}}}}}) {
        store->onContactGroupResponse(eventIn("G1", "+2", kind, more));
    }
    pump();
    EXPECT_EQ(group("G1")->name(), "renamed");
    EXPECT_EQ(sortedMembers("G1"), sortedCopy({"+2", kOwn}));
    EXPECT_EQ(db->contactIsAdmin("+2", "G1"), std::optional<bool>(true));
}

TEST_F(GroupEventsTest, InfoChangeWritesWhatItCarries) {
    storeGroup("G1", {kOwn});
    EXPECT_TRUE(db->updateGroup_withDescription("G1", "old description"));
    observeWithInfo("ReloadGroupInfoNotification");
    store->onContactGroupResponse(YXResponse{{kQZMessageType, 79},
                                             {kQZTransactionId, std::int64_t{4}},
                                             {kQZGroupID, "G1"},
                                             {kQZGroupName, "Renamed"}});
    pump();
    auto g = group("G1");
    EXPECT_EQ(g->name(), "Renamed");
    EXPECT_EQ(g->groupDescription(), "old description");
    EXPECT_TRUE(transfer->downloads.empty());
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].empty());
    EXPECT_EQ(lastOfKind(80).at(kQZTransactionId), yx::Value(std::int64_t{4}));

    // A new photo: not downloaded until the transfer reports.
    store->onContactGroupResponse(YXResponse{{kQZMessageType, 79},
                                             {kQZTransactionId, std::int64_t{5}},
                                             {kQZGroupID, "G1"},
                                             {kQZProfilePicture, "k1.png"}});
    ASSERT_EQ(transfer->downloads.size(), 1u);
    EXPECT_EQ(transfer->downloads[0].to, documents() / "profile" / "k1.png");
    EXPECT_EQ(group("G1")->groupPhotoPath(), "");
    transfer->downloads[0].done(Status());
    EXPECT_EQ(group("G1")->groupPhotoPath(), (documents() / "profile" / "k1.png").string());
}

TEST_F(GroupEventsTest, DeleteNoticeActsOnlyOnTheUsersOwnRequest) {
    storeGroup("G1", {kOwn});
    // Without a matching request: nothing changes, the acknowledgement still goes.
    deliver(yx::test::WireRecord(33).id(424242).set("sGroupID", "G1"));
    EXPECT_EQ(group("G1")->accessStatus(), 1);
    EXPECT_TRUE(notices("G1").empty());
    ASSERT_EQ(sentOfKind(34).size(), 1u);

    store->deleteGroup_completionHandler("G1", nullptr);
    const YXRequest request = lastOfKind(33);
    deliver(yx::test::WireRecord(33)
                .id(*yx::getUInt64(request, kQZTransactionId))
                .set("sGroupID", "G1"));
    EXPECT_EQ(group("G1")->accessStatus(), 0);
    EXPECT_EQ(notices("G1"), (std::vector<Notice>{{"Group Deleted", 3, kOwn}}));
    EXPECT_TRUE(registered(request));
}

// A pushed record never acts through a request of ours of another kind: a
// deletion notice under a pending rename's id, or naming another group than
// our deletion, deletes nothing; our other device's group creation under a
// pending creation's id leaves that creation waiting for its own answer.
TEST_F(GroupEventsTest, PushedGroupRecordsNeverActThroughAnotherRequest) {
    storeGroup("G1", {kOwn});
    storeGroup("G2", {kOwn});
    store->updateGroup_withName_description_photoUrl_completionHandler(
        "G1", "renamed", std::nullopt, std::nullopt, nullptr);
    const YXRequest rename = lastOfKind(35);
    deliver(yx::test::WireRecord(33)
                .id(*yx::getUInt64(rename, kQZTransactionId))
                .set("sGroupID", "G2"));
    store->deleteGroup_completionHandler("G1", nullptr);
    const YXRequest deletion = lastOfKind(33);
    deliver(yx::test::WireRecord(33)
                .id(*yx::getUInt64(deletion, kQZTransactionId))
                .set("sGroupID", "G2"));
    for (const char* g : {"G1", "G2"}) {
        EXPECT_EQ(group(g)->accessStatus(), 1) << g;
        EXPECT_TRUE(notices(g).empty()) << g;
    }
    EXPECT_TRUE(registered(rename));
    EXPECT_TRUE(registered(deletion));

    store->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "new", std::nullopt, std::nullopt, "", [](const YXResponse*, const YXError*) {});
    const YXRequest creation = lastOfKind(31);
    store->onContactGroupResponse(YXResponse{{kQZMessageType, 325},
                                             {kQZTransactionId, creation.at(kQZTransactionId)},
                                             {kQZGroupID, "G9"},
                                             {kQZReturnCode, 1}});
    EXPECT_TRUE(registered(creation)) << "still waits for its own answer";
    EXPECT_EQ(registry.retryEntryCount(), 1u) << "and its timer runs";
}

// The blocked lists, as the wire carries them, answering the login's pulls.
std::uint64_t pullOfOurs(YXIDGenerator& registry, std::int32_t kind) {
    return registry.generateTransactIDForRequest(
        std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(kind)}}));
}

TEST_F(GroupEventsTest, BlockedLists) {
    observe("ReloadContactsNotification");
    deliver(yx::test::WireRecord(400).id(pullOfOurs(registry, 399)).ret(quelnet::E_200_OK));
    pump();
    EXPECT_TRUE(observed().empty());
    deliver(yx::test::WireRecord(400)
                .id(pullOfOurs(registry, 399))
                .ret(quelnet::E_200_OK)
                .set("sContact", "+15550002"));
    // Group ids are stored as blocked numbers.
    deliver(yx::test::WireRecord(398)
                .id(pullOfOurs(registry, 397))
                .ret(quelnet::E_200_OK)
                .set("sGroupID", "+15550003"));
    pump();
    EXPECT_EQ(observed().size(), 2u);
    EXPECT_TRUE(db->isContactBlocked("+15550002"));
    EXPECT_TRUE(db->isContactBlocked("+15550003"));
}

// A blocked-list pull answered with an error (or with no code) is no list:
// the numbers blocked here stay blocked.
TEST_F(GroupEventsTest, AnErrorAnswerToTheBlockedListChangesNothing) {
    deliver(yx::test::WireRecord(400)
                .id(pullOfOurs(registry, 399))
                .ret(quelnet::E_200_OK)
                .set("sContact", std::vector<std::string>{"+15550002", "+15550004"}));
    pump();
    observe("ReloadContactsNotification");
    for (const std::optional<std::int32_t> code : {std::optional<std::int32_t>(5), {3}, {}}) {
        SCOPED_TRACE(code ? std::to_string(*code) : "none");
        yx::test::WireRecord r(400);
        r.id(pullOfOurs(registry, 399));
        if (code) r.ret(*code);
        deliver(r);
        pump();
        EXPECT_TRUE(db->isContactBlocked("+15550002"));
        EXPECT_TRUE(db->isContactBlocked("+15550004"));
        EXPECT_TRUE(observed().empty());
    }
}

class GroupPullTest : public GroupFixture {
  protected:
    void SetUp() override {
        GroupFixture::SetUp();
        observe("ReloadGroupInfoNotification");
    }
    // Answers the list request with these ids.
    void answerList(const YXRequest& list, std::vector<std::string> ids, std::int64_t rc = 1) {
        auto r = replyTo(list, 52, rc);
        r[kQZGroupID] = yx::List(ids.begin(), ids.end());
        store->onContactGroupResponse(r);
    }
    void answerDetails(const YXRequest& details, yx::Dictionary more = {}) {
        auto r = replyTo(details, 54, 1);
        r[kQZGroupID] = details.at(kQZGroupID);
        r[kQZGroupName] = "Team";
        r[kQZGroupDescription] = "";
        r[kQZProfilePicture] = "";
        r[kQZPhoneNumbers] = L{"+1", kOwn};
        r[kQZAdminNumbers] = L{"+1"};
        for (auto& [k, v] : more) r[k] = v;
        store->onContactGroupResponse(r);
    }
};

// A group's name comes from its creator: logged, it can neither forge a line
// nor reach a terminal as an escape sequence.
TEST_F(GroupPullTest, ALoggedGroupNameIsEscaped) {
    YXSettings::setPullGroupPending(true);
    store->doPullGroups();
    settle();
    answerList(lastOfKind(51), {"G1"});
    yx::test::LogCapture log;
    yx::test::ConsoleCapture console;
    answerDetails(lastOfKind(53), {{kQZGroupName, "Team\x1b]0;owned\x07\nforged line"}});
    pump();
    EXPECT_TRUE(log.hasLine("ID:G1 name :Team\\x1b]0;owned\\x07\\x0aforged line"));
    const yx::test::CapturedLines* both[] = {&log, &console};
    for (const auto* lines : both)
        for (const std::string& line : lines->lines()) {
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
            EXPECT_EQ(line.find("\nforged"), std::string::npos) << line;
        }
}

TEST_F(GroupPullTest, NothingWithoutThePendingFlag) {
    YXSettings::setPullGroupPending(false);
    store->doPullGroups();
    settle();
    EXPECT_TRUE(sentOfKind(51).empty());
}

TEST_F(GroupPullTest, ThreeGroupsThreeDetailRequestsOneNotification) {
    YXSettings::setPullGroupPending(true);
    store->doPullGroups();
    settle();
    answerList(lastOfKind(51), {"G1", "G2", "G3"});
    const auto details = sentOfKind(53);
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(store->groupSyncCount(), 3);
    answerDetails(details[0], {{kQZGroupStatus, 3}});  // not stored yet: no restriction
    answerDetails(details[1], {{kQZProfilePicture, "k2"}});
    pump();
    EXPECT_TRUE(observed().empty());
    EXPECT_TRUE(YXSettings::getPullGroupPending());
    answerDetails(details[2]);
    pump();
    EXPECT_EQ(observed(), std::vector<std::string>{"ReloadGroupInfoNotification"});
    EXPECT_FALSE(YXSettings::getPullGroupPending());
    EXPECT_EQ(store->getGroups().size(), 3u);
    EXPECT_EQ(db->getGroupTypeWith("G1"), 0);
    EXPECT_TRUE(db->isContactIsAdminWithNumber_ForGroupID("+1", "G2"));
    // Only the group with a photo key started a download.
    ASSERT_EQ(transfer->downloads.size(), 1u);
    EXPECT_EQ(transfer->downloads[0].key, "k2");
    for (const auto& d : details) EXPECT_FALSE(registered(d));
}

TEST_F(GroupPullTest, AnEmptyListCompletesThePullWithoutANotification) {
    YXSettings::setPullGroupPending(true);
    EXPECT_TRUE(db->addGroup_withName_description_andPhoto("G0", "known", "", ""));
    store->doPullGroups();
    settle();
    answerList(lastOfKind(51), {});
    pump();
    EXPECT_FALSE(YXSettings::getPullGroupPending());
    EXPECT_TRUE(observed().empty());
    EXPECT_TRUE(store->lookupGroupsByID("G0"));
}

// A pull cut short keeps the flag; the next active state pulls again and completes it.
TEST_F(GroupPullTest, APullLostWithTheConnectionRunsAgain) {
    YXSettings::setPullGroupPending(true);
    store->doPullGroups();
    settle();
    ASSERT_EQ(sentOfKind(51).size(), 1u);  // its answer never comes
    EXPECT_TRUE(YXSettings::getPullGroupPending());

    clearSent();
    store->doPullGroups();
    settle();
    answerList(lastOfKind(51), {"G1"});
    answerDetails(lastOfKind(53));
    pump();
    EXPECT_FALSE(YXSettings::getPullGroupPending());
    EXPECT_EQ(observed(), std::vector<std::string>{"ReloadGroupInfoNotification"});
}

// A refused list answer or a refresh after members were added does not end the pull.
TEST_F(GroupPullTest, OnlyThisPullsDetailRepliesCount) {
    YXSettings::setPullGroupPending(true);
    storeGroup("G5", {kOwn});
    store->doPullGroups();
    settle();
    answerList(lastOfKind(51), {"G1"});
    const YXRequest mine = lastOfKind(53);

    // Members added to G5: its reply pulls G5's details; that reply does not count.
    auto a = std::make_shared<YXNumber>();
    a->setNumber("+7");
    store->updateGroup_addMembers_completionHandler("G5", std::vector{a}, nullptr);
    store->onContactGroupResponse(replyTo(lastOfKind(37), 38, 1));
    const YXRequest refresh = lastOfKind(53);
    ASSERT_NE(refresh.at(kQZTransactionId), mine.at(kQZTransactionId));
    answerDetails(refresh);
    pump();
    EXPECT_EQ(store->groupSyncCount(), 1);
    EXPECT_TRUE(YXSettings::getPullGroupPending());
    EXPECT_TRUE(observed().empty());

    answerDetails(mine);
    pump();
    EXPECT_FALSE(YXSettings::getPullGroupPending());
    EXPECT_EQ(observed(), std::vector<std::string>{"ReloadGroupInfoNotification"});
}

// Only the running pull's list answer can end it: a stale pull's empty list
// leaves the flag set while the newer pull waits for its details.
TEST_F(GroupPullTest, AStalePullsEmptyListDoesNotEndTheNewerPull) {
    YXSettings::setPullGroupPending(true);
    store->doPullGroups();
    settle();
    const YXRequest stale = lastOfKind(51);
    store->doPullGroups();
    settle();
    const YXRequest current = lastOfKind(51);
    ASSERT_NE(stale.at(kQZTransactionId), current.at(kQZTransactionId));
    answerList(current, {"G1"});
    answerList(stale, {});
    pump();
    EXPECT_TRUE(YXSettings::getPullGroupPending());
    answerDetails(lastOfKind(53));
    pump();
    EXPECT_FALSE(YXSettings::getPullGroupPending());
}

TEST_F(GroupPullTest, PhotoDownloads) {
    storeGroup("G1", {kOwn});
    store->fetchProfileImageForGroup_withKey("G1", "");
    EXPECT_TRUE(transfer->downloads.empty());
    // A key that is no safe file name is refused.
    store->fetchProfileImageForGroup_withKey("G1", "../x");
    EXPECT_TRUE(transfer->downloads.empty());

    store->fetchProfileImageForGroup_withKey("G1", "k.png");
    ASSERT_EQ(transfer->downloads.size(), 1u);
    transfer->downloads[0].done(YXError{"x", 404, "gone"});
    pump();
    EXPECT_TRUE(observed().empty());
    EXPECT_EQ(group("G1")->groupPhotoPath(), "");

    EXPECT_TRUE(db->updateGroup_withPhoto("G1", "k.png"));
    store->fetchProfileImageForGroup_withKey("G1", "k.png");
    transfer->downloads[1].done(Status());
    pump();
    EXPECT_EQ(observed(), std::vector<std::string>{"ReloadGroupInfoNotification"});
    EXPECT_EQ(group("G1")->groupPhotoPath(), (documents() / "profile" / "k.png").string());
}

// The user's own profile photo lies in the folder of the pictures of contacts
// and groups, under its own name: a contact or a group that names it as its
// picture key fetches nothing over it. The user's own number may: the photo is
// its own.
TEST_F(GroupPullTest, APictureKeyNamingTheUsersOwnPhotoNeverReplacesIt) {
    const auto mine = documents() / "profile" / "me-photo.jpg";
    std::filesystem::create_directories(mine.parent_path());
    std::ofstream(mine) << "the user's photo";
    YXSettings::setProfileImagePath("me-photo.jpg");
    db->addMultipleContactRecords({row("+16502530001"), row(kOwn)});
    drain();
    storeGroup("G1", {kOwn});

    store->fetchProfileImageForGroup_withKey("G1", "me-photo.jpg");
    EXPECT_TRUE(transfer->downloads.empty());
    EXPECT_EQ(group("G1")->groupPhotoPath(), "");
    store->onProfileUpdatedRequest(
        {{kQZRemoteNumber, "+16502530001"}, {kQZProfilePicture, "me-photo.jpg"}});
    EXPECT_TRUE(downloads->keys().empty());
    EXPECT_EQ(db->fetchContactRecord("+16502530001")->downloadStatus(), YXDownloadStatusNone);
    std::ifstream in(mine);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's photo");

    // Other keys are fetched as ever, and so is the user's own number's picture.
    store->onProfileUpdatedRequest(
        {{kQZRemoteNumber, "+16502530001"}, {kQZProfilePicture, "their.jpg"}});
    store->onProfileUpdatedRequest({{kQZRemoteNumber, kOwn}, {kQZProfilePicture, "me-photo.jpg"}});
    EXPECT_EQ(downloads->keys(), (std::vector<std::string>{"their.jpg", "me-photo.jpg"}));
    store->fetchProfileImageForGroup_withKey("G1", "group.png");
    EXPECT_EQ(transfer->downloads.size(), 1u);
}

}  // namespace
}  // namespace yx::contacts::test
