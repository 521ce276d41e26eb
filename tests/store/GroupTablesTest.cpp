// The group tables: groups, members and admin marks, and the reads that map
// them to YXGroup objects.

#include "StoreFixture.h"
#include "StoreTestUtil.h"

#include <YXContact.h>
#include <YXGroup.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "store/ContactDirectory.h"
#include "store/PeerAuthority.h"

namespace yx::store::test {
namespace {

// A contact list of fixed contacts.
class FixedDirectory final : public ContactDirectory {
  public:
    // Keyed by the exact number text. Tests fill it directly and keep the pointer they put in, so
    // they can tell the listed contact from a copy of it.
    std::map<std::string, std::shared_ptr<YXContact>> contacts;
    // Hands out the stored pointer itself, not a copy, so a reader that marked the result would be
    // writing to the list. An unlisted number gives null.
    std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view number) override {
        auto it = contacts.find(std::string(number));
        return it == contacts.end() ? nullptr : it->second;
    }
    // No group is ever found here, so what the group reads return has to come from the tables.
    std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view) override { return nullptr; }
};

// Each number becomes a YXNumber object of its own, in the order given. An empty list gives a
// contact without numbers.
std::shared_ptr<YXContact> contactWithNumbers(std::vector<std::string> numbers) {
    auto c = std::make_shared<YXContact>();
    YXContact::Numbers list;
    for (auto& n : numbers) {
        auto y = std::make_shared<YXNumber>();
        y->setNumber(std::move(n));
        list.push_back(std::move(y));
    }
    c->setNumbers(std::move(list));
    return c;
}

// Sorted, so that expectations do not depend on the order in which the store returns its rows.
std::vector<std::string> ids(const std::vector<std::shared_ptr<YXGroup>>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g->groupID());
    std::sort(out.begin(), out.end());
    return out;
}

class GroupTablesTest : public StoreFixture {
  protected:
    // The base fixture goes first, since openStore() belongs to it.
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
    }
    // Null until SetUp has run. As a member of the derived class it is destroyed before the parts
    // of StoreFixture.
    std::unique_ptr<YXDataStore> store;
};

// The plain add is given no status, so the store works it out from the text: 2 when the name
// begins with "status_" in that case, or when the description holds both words in either order,
// and 0 otherwise.
TEST_F(GroupTablesTest, StatusGroupIsRecognisedByNameOrDescription) {
    const struct {
        const char* name;
        const char* description;
        std::int64_t status;
    } cases[] = {
        {"status_123", "", 2},
        {"status_", "", 2},
        {"my status_1", "", 0},  // the name must begin with it
        {"Status_1", "", 0},
        {"Team", "appparam1 appparam2", 2},
        {"Team", "appparam2;appparam1", 2},
        {"Team", "appparam1 only", 0},
        {"Team", "", 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.description);
        // A fresh id for each case: adding an existing id keeps its row, so a reused one would go
        // on reporting the first case's status.
        const std::string id = "G" + std::to_string(i++);
        EXPECT_TRUE(store->addGroup_withName_description_andPhoto(id, c.name, c.description, ""));
        EXPECT_EQ(store->getGroupTypeWith(id), c.status);
    }
}

// Leaving takes a group off the active list but keeps its row and its other members. Only
// activateGroup undoes that; adding the same id again does not.
TEST_F(GroupTablesTest, ReAddingKeepsTheRowAndActivateBringsALeftGroupBack) {
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G1", "Old", "d", "p"));
    EXPECT_TRUE(store->addNumbersToGroup_numbers("G1", {"+1", "+2", "+3"}));
    // Does two things: the row of +1 goes, leaving +2 and +3, and the whole group gets access
    // status 0.
    EXPECT_TRUE(store->leaveGroup_member("G1", "+1"));
    // Reports success although nothing changes: the name stays "Old" and the group stays left.
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G1", "New", "x", "y"));

    // The map holds left groups too, which is why it is read here while fetchGroups is expected to
    // be empty.
    auto map = store->fetchGroupMap();
    ASSERT_EQ(map.count("G1"), 1u);
    EXPECT_EQ(map["G1"]->name(), "Old");
    EXPECT_EQ(map["G1"]->accessStatus(), 0);
    EXPECT_EQ(sorted(map["G1"]->phoneNumbers()), (std::vector<std::string>{"+2", "+3"}));
    EXPECT_TRUE(store->fetchGroups().empty());
    EXPECT_EQ(sorted(store->fetchNumbersInAGroupWithGroupID("G1")),
              (std::vector<std::string>{"+2", "+3"}));
    EXPECT_TRUE(store->isGroupExists("G1"));

    EXPECT_TRUE(store->activateGroup("G1"));
    EXPECT_EQ(ids(store->fetchGroups()), std::vector<std::string>{"G1"});
}

TEST_F(GroupTablesTest, ListsAndKindsOfGroups) {
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("A", "a", "", ""));
    // Status and creation time are passed in here, where the plain add takes neither.
    EXPECT_TRUE(store->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
        "S", "status_s", "", "", 2, "1700000000"));
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("D", "d", "", ""));
    // Deleting keeps the row: D drops out of fetchGroups, yet isGroupExists still finds it and the
    // map still counts it.
    EXPECT_TRUE(store->deleteGroup("D"));
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("R", "r", "", ""));
    // The permission is the same value that getGroupTypeWith reads. As 3 is not the status kind 2,
    // R stays among the ordinary groups.
    EXPECT_TRUE(store->updateGroupPermission_withPermission("R", 3));

    EXPECT_EQ(ids(store->fetchGroups()), (std::vector<std::string>{"A", "R"}));
    EXPECT_EQ(ids(store->fetchGroupsforStatus()), std::vector<std::string>{"S"});
    // A, S, D and R: the map leaves out neither status groups nor deleted ones.
    EXPECT_EQ(store->fetchGroupMap().size(), 4u);
    EXPECT_TRUE(store->isGroupExists("S"));
    EXPECT_TRUE(store->isGroupExists("D"));
    EXPECT_FALSE(store->isGroupExists("nope"));
    EXPECT_EQ(store->getGroupTypeWith("A"), 0);
    EXPECT_EQ(store->getGroupTypeWith("R"), 3);
    // An unknown group reads as 0, just like an ordinary one; isGroupExists is what tells the two
    // apart.
    EXPECT_EQ(store->getGroupTypeWith("nope"), 0);
    EXPECT_EQ(store->fetchGroupsforStatus().front()->creationTime(), "1700000000");
    // A group added without a creation time reads back as a single space, not as an empty string.
    EXPECT_EQ(store->fetchGroupMap()["A"]->creationTime(), " ");
}

TEST_F(GroupTablesTest, MembersAndAdminMarks) {
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G", "g", "", ""));
    EXPECT_TRUE(store->addNumbersToGroup_numbers("G", {"+1", "+2"}));
    EXPECT_TRUE(
        store->addAdminsToGroup_numbers("G", {"+1", "+9"}));  // +9 is no member and stays none
    EXPECT_TRUE(store->addNumbersToGroup_numbers("G", {"+1", "+3"}));  // +1 keeps its admin mark

    EXPECT_TRUE(store->isContactIsAdminWithNumber_ForGroupID("+1", "G"));
    EXPECT_FALSE(store->isContactIsAdminWithNumber_ForGroupID("+2", "G"));
    EXPECT_FALSE(store->isContactIsAdminWithNumber_ForGroupID("+9", "G"));
    EXPECT_EQ(sorted(store->fetchNumbersInAGroupWithGroupID("G")),
              (std::vector<std::string>{"+1", "+2", "+3"}));

    // Only the mark goes. The member row stays, so +1 is still in the list below.
    EXPECT_TRUE(store->deleteAdminsFromGroup_numbers("G", {"+1"}));
    EXPECT_FALSE(store->isContactIsAdminWithNumber_ForGroupID("+1", "G"));
    // A number that is no member, here +7, does not make the call fail, and +2 is still removed.
    EXPECT_TRUE(store->deleteNumbersFromGroup_numbers("G", {"+2", "+7"}));
    EXPECT_EQ(sorted(store->fetchNumbersInAGroupWithGroupID("G")),
              (std::vector<std::string>{"+1", "+3"}));
}

TEST_F(GroupTablesTest, GroupsInCommonLeaveOutStatusAndLeftGroups) {
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("A", "a", "", ""));
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("status_x", "status_x", "", ""));
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("L", "l", "", ""));
    EXPECT_TRUE(store->deleteGroup("L"));
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("B", "b", "", ""));
    // The number joins all four groups, L after its deletion, so status_x and L can only be
    // missing from the result because of their own state, not for want of a member row.
    for (const char* g : {"A", "status_x", "L", "B"})
        EXPECT_TRUE(store->addNumbersToGroup_numbers(g, {"+5"}));
    auto common = store->getAllGroupsInCommonWithNumber("+5");
    ASSERT_TRUE(common.has_value());
    EXPECT_EQ(sorted(*common), (std::vector<std::string>{"A", "B"}));
    // No group in common is an optional holding an empty list, not an empty optional.
    EXPECT_TRUE(store->getAllGroupsInCommonWithNumber("+6")->empty());
}

TEST_F(GroupTablesTest, FetchGroupMapsMembersThroughTheDirectory) {
    auto directory = std::make_shared<FixedDirectory>();
    auto known = contactWithNumbers({"+1"});
    // Only +1 is listed. The other member, +2, shows what becomes of a number the directory does
    // not know.
    directory->contacts["+1"] = known;
    store->setContactDirectory(directory);

    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G", "g", "", ""));
    EXPECT_TRUE(store->addNumbersToGroup_numbers("G", {"+1", "+2"}));
    EXPECT_TRUE(store->addAdminsToGroup_numbers("G", {"+1"}));
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("H", "h", "", ""));
    EXPECT_TRUE(store->addNumbersToGroup_numbers("H", {"+1"}));

    auto g = store->fetchGroup("G");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->memberContacts().size(), 2u);
    std::shared_ptr<YXContact> first = g->memberContacts()[0];
    std::shared_ptr<YXContact> second = g->memberContacts()[1];
    // The order of members is not relied on. The number lists hold pointers, so they are equal
    // only for the contact made from the listed one, whose YXNumber objects it shares.
    if (first->numbers() != known->numbers()) std::swap(first, second);
    // A copy of the listed contact with the mark: the listed one is never written.
    EXPECT_NE(first, known);
    EXPECT_EQ(first->numbers(), known->numbers());
    EXPECT_TRUE(first->isAdmin());
    EXPECT_FALSE(known->isAdmin());
    // The unlisted member still gets a contact, holding just its number and no name.
    ASSERT_EQ(second->numbers().size(), 1u);
    EXPECT_EQ(second->numbers()[0]->number(), "+2");
    EXPECT_TRUE(second->name().value_or("").empty());
    EXPECT_FALSE(second->isAdmin());

    // Each group keeps its own marks, whatever group is read next.
    auto h = store->fetchGroup("H");
    // +1 is an admin of G but not of H, so a mark kept on a shared contact would show up here.
    ASSERT_EQ(h->memberContacts().size(), 1u);
    EXPECT_FALSE(h->memberContacts()[0]->isAdmin());
    EXPECT_TRUE(first->isAdmin());
    EXPECT_FALSE(known->isAdmin());

    // An unknown id gives an empty group rather than null, so callers have to look at groupID() to
    // notice it.
    auto none = store->fetchGroup("nope");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->groupID().empty());
    EXPECT_TRUE(none->memberContacts().empty());
}

// A contact with several numbers gives only those that are members, one with a single number gives
// it unchecked, and repeats are dropped. In order: {+1, +2} gives +1, {+9} gives +9, {+1, +3} adds
// only +3, and the contact without numbers adds nothing.
TEST_F(GroupTablesTest, NumbersInAGroupFromItsContacts) {
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G", "g", "", ""));
    EXPECT_TRUE(store->addNumbersToGroup_numbers("G", {"+1", "+3"}));
    // Built by hand with just an id and contacts; the id is what ties it to the member rows stored
    // above.
    YXGroup g;
    g.setGroupID("G");
    auto two = contactWithNumbers({"+1", "+2"});  // only +1 is a member
    auto one = contactWithNumbers({"+9"});        // no member, taken unchecked
    auto dup = contactWithNumbers({"+1", "+3"});  // +1 already listed
    g.setMemberContacts({two, one, dup, contactWithNumbers({})});
    std::vector<std::string> numbers;
    for (const auto& n : store->getNumbersInAGroup(g)) numbers.push_back(*n->number());
    EXPECT_EQ(numbers, (std::vector<std::string>{"+1", "+9", "+3"}));
}

TEST_F(GroupTablesTest, PhotoPathOnlyOnceDownloadedAndSafe) {
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G", "g", "", "k1.png"));
    // The key is stored but the download status is not yet 2, so no path is given out.
    EXPECT_EQ(store->fetchGroupMap()["G"]->groupPhotoPath(), "");
    EXPECT_TRUE(store->updateGroup_downloadStatus("G", 2));
    EXPECT_EQ(store->fetchGroupMap()["G"]->groupPhotoPath(),
              (documents() / "profile" / "k1.png").string());
    // Changing the key also resets the download status. Otherwise the status of k1.png would vouch
    // for a picture that has not arrived.
    EXPECT_TRUE(store->updateGroup_withPhoto("G", "k2"));  // a new key is not downloaded yet
    EXPECT_EQ(store->fetchGroupMap()["G"]->groupPhotoPath(), "");
    // The key is accepted when stored; it is the read that gives no path for it. The status is set
    // to 2 again so that the empty path is due to the key alone and not to the reset.
    EXPECT_TRUE(store->updateGroup_withPhoto("G", "../../etc/passwd"));
    EXPECT_TRUE(store->updateGroup_downloadStatus("G", 2));
    EXPECT_EQ(store->fetchGroupMap()["G"]->groupPhotoPath(), "");
}

TEST_F(GroupTablesTest, HostileTextIsStoredAndReadBackUnchanged) {
    // The explicit length 10 counts 3 bytes, the NUL and 6 more; without it the string would end
    // at "nul". The last entry checks that empty text works as a name, a key and a member number.
    const std::string hostile[] = {
        "it's",
        "''",
        "x'); DELETE FROM contactGroups; --",
        "%@ %s %d %n",
        std::string("nul\0inside", 10),
        "\xff\xfe not utf-8",
        "\xF0\x9F\x98\x80 emoji",
        std::string(10000, 'x'),
        "",
    };
    int i = 0;
    for (const auto& text : hostile) {
        SCOPED_TRACE(i);
        // The index keeps the ids distinct, and the quote puts a special character even into the
        // id made from the empty text, "G'8".
        const std::string id = "G'" + std::to_string(i++) + text;
        EXPECT_TRUE(store->addGroup_withName_description_andPhoto(id, text, text, text));
        EXPECT_TRUE(store->addNumbersToGroup_numbers(id, {text, "+1"}));
        EXPECT_TRUE(store->addAdminsToGroup_numbers(id, {text}));
        auto map = store->fetchGroupMap();
        ASSERT_EQ(map.count(id), 1u);
        EXPECT_EQ(map[id]->name(), text);
        EXPECT_EQ(map[id]->groupDescription(), text);
        EXPECT_EQ(sorted(map[id]->phoneNumbers()), sorted({text, "+1"}));
        EXPECT_TRUE(store->isContactIsAdminWithNumber_ForGroupID(text, id));
        EXPECT_TRUE(store->updateGroup_withName(id, text + "!"));
        EXPECT_EQ(store->fetchGroupMap()[id]->name(), text + "!");
        EXPECT_TRUE(store->leaveGroup_member(id, text));
        // Only the member with exactly this text goes, and +1 stays.
        EXPECT_EQ(store->fetchNumbersInAGroupWithGroupID(id), std::vector<std::string>{"+1"});
    }
    // Left groups still count in the map, so all nine must be there: no text removed a row or
    // merged two groups.
    EXPECT_EQ(store->fetchGroupMap().size(), std::size(hostile));
}

TEST_F(GroupTablesTest, AdminNumberOfAGroupIsNotStored) {
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G", "g", "", ""));
    // Has to exist before the call whose message it is to catch.
    LogCapture log;
    store->updateGroup_withAdminNumber("G", "+1");
    EXPECT_EQ(store->fetchGroupMap()["G"]->adminNumber(), "");
    EXPECT_TRUE(log.contains("updateGroup:withAdminNumber:"));
}

// The other fields checked survive the copy. The two statuses get different values, 1 and 3, so
// that swapping them would show.
TEST(YXGroupTest, CopyDropsCreationTime) {
    YXGroup g;
    g.setGroupID("G");
    g.setName("n");
    g.setCreationTime("2026-12-13");
    g.setPhoneNumbers({"+1"});
    g.setAccessStatus(1);
    g.setGroupStatus(3);
    auto c = g.copy();
    EXPECT_EQ(c->groupID(), "G");
    EXPECT_EQ(c->phoneNumbers(), std::vector<std::string>{"+1"});
    EXPECT_EQ(c->accessStatus(), 1);
    EXPECT_EQ(c->groupStatus(), 3);
    EXPECT_EQ(c->creationTime(), "");
}

// A store written by the last release: status groups learnt from a 47 without
// admins were stored with none (the creator named only in the notice). The
// next open gives each such group the creator its first notice names, once;
// ordinary groups, groups with an admin, and groups whose first notice names
// nobody stay as they are.
class StatusGroupMendTest : public StoreFixture {};

TEST_F(StatusGroupMendTest, AStatusGroupWithoutAdminsTakesItsCreatorWhenTheStoreOpens) {
    // Opening once creates the tables, and the reset closes the store before the rows are written
    // behind its back.
    openStore().reset();  // the file and its tables, as that release made them
    {
        // The block ends this connection before the store is opened again.
        RawDb raw(dbPath());
        // Counts across all groups, so that each notice gets a message id of its own.
        int n = 0;
        // Writes one group with its members (last column 0), admins (last column 1) and notices.
        // All notices share one start time, so only the order of insertion makes one the first.
        // The values are pasted into the SQL, so none may hold a single quote.
        auto group = [&](const char* id, int groupStatus, std::vector<const char*> members,
                         std::vector<const char*> admins, std::vector<const char*> notices) {
            // Every group gets the name and description of a status group, so G-old, stored with
            // 0, shows that the stored status decides and not the text.
            raw.exec(std::string("insert into contactGroups (groupID, name, description, "
                                 "photoName, muteStatus, groupStatus, creationTime, "
                                 "downloadStatus, accessStatus) values ('") +
                     id + "', 'status_x', 'appparam1 appparam2', '', 0, " +
                     std::to_string(groupStatus) + ", '1767225600', 0, 1)");
            for (const char* m : members)
                raw.exec(std::string("insert into groupMembers values ('") + id + "', '" + m +
                         "', 0)");
            for (const char* a : admins)
                raw.exec(std::string("insert into groupMembers values ('") + id + "', '" + a +
                         "', 1)");
            for (const char* text : notices)
                raw.exec(std::string("insert into history (remoteNumber, memberNumber, "
                                     "recordType, direction, messageID, data, status, "
                                     "groupStatus, startTime) values ('") +
                         id + "', '', 10, 0, 'notice-" + std::to_string(n++) + "', '" + text +
                         "', 6, " + std::to_string(groupStatus) + ", '2026-01-01 00:00:00.000')");
        };
        // The creator +1999 is not among the members, so mending has to add a row for it.
        group("S-old", 2, {"+1b"}, {}, {"+1999 has created the group", " +1b is added to Group"});
        // Its creator is a member already: the row becomes the admin's.
        group("S-member", 2, {"+1b", "+1888"}, {},
              {"+1888 has created the group", " +1b is added to Group"});
        // +1p is an admin already, so the creator in the notice gets no mark.
        group("S-admin", 2, {"+1b"}, {"+1p"}, {"+1777 has created the group"});
        // The second notice does name a creator, but only the first one counts.
        group("S-nobody", 2, {"+1b"}, {},
              {"You are added to Group", "+1666 has created the group"});
        // Nothing stands before " has created the group", so there is no number to take, and no
        // admin with an empty number may appear.
        group("S-empty", 2, {"+1b"}, {}, {" has created the group"});
        group("G-old", 0, {"+1b"}, {}, {"+1555 has created the group"});
    }
    // The mending happens inside this call; the test asks for it nowhere else.
    auto store = openStore();
    const struct {
        const char* group;
        const char* number;
        bool admin;
    } cases[] = {
        {"S-old", "+1999", true},     {"S-old", "+1b", false},     {"S-member", "+1888", true},
        {"S-member", "+1b", false},   {"S-admin", "+1777", false}, {"S-admin", "+1p", true},
        {"S-nobody", "+1666", false}, {"S-empty", "", false},      {"G-old", "+1555", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.number);
        // Compared with a filled optional, so an empty answer fails the case even where false is
        // expected.
        EXPECT_EQ(store->contactIsAdmin(c.number, c.group), std::optional<bool>(c.admin));
    }
    // The mended group takes its creator's posts again, and only its.
    EXPECT_EQ(peerMayWriteToGroup(*store, "S-old", "+1999").verdict(), PeerVerdict::Allowed);
    // Being a member is not enough to post in a status group: +1b is one, and is refused.
    EXPECT_EQ(peerMayWriteToGroup(*store, "S-old", "+1b").verdict(), PeerVerdict::Refused);
    // The two rows are +1b, as before, and the added +1999.
    EXPECT_EQ(RawDb(dbPath()).value("select count(*) from groupMembers where groupID = 'S-old'"),
              "2");
    // A later open finds the admins and changes nothing.
    const std::string members =
        "select group_concat(groupID || number || isAdmin) from "
        "(select * from groupMembers order by groupID, number)";
    // All member rows joined into one string, such as "S-old+19991" for an admin. The inner
    // ordering is there to keep the text independent of how the rows are stored.
    const std::string before = RawDb(dbPath()).value(members);
    // Closed first, because the assignment alone would open the second store while the first was
    // still open.
    store.reset();
    store = openStore();
    EXPECT_EQ(RawDb(dbPath()).value(members), before);
}

}  // namespace
}  // namespace yx::store::test
