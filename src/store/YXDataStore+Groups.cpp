// The group tables: contactGroups (one row per group) and groupMembers (one
// row per member, with its admin mark).
//
// Rows are read by column name. No transaction wraps a member list: each number
// is its own statement, as the callers expect (a failed number does not stop
// the others). fetchGroup reads its rows under the store's mutex and releases it
// before it asks the contact directory about the members: the directory's lock
// comes first in the SDK's lock order.

#include "YXDataStore.h"

#include <YXGroup.h>
#include <yx/Platform.h>

#include <string>
#include <utility>
#include <vector>

#include "store/ChatReads.h"
#include "store/DataStoreImpl.h"
#include "store/StoreWrites.h"
#include "store/FileDownloads.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace {

// Each value is the zero-based position that mapGroupRow passes to the Cursor, so the order here
// must be the order in which YX_GROUP_ROW_COLUMNS lists its columns. A column added in the middle
// of one list but not the other shifts the later ones: kGMuteStatus is 4 because four columns come
// before it.
enum GroupColumn : int {
    kGId,
    kGName,
    kGDescription,
    kGPhotoName,
    kGMuteStatus,
    kGGroupStatus,
    kGCreationTime,
    kGDownloadStatus,
    kGAccessStatus,
};

// Leaves out status groups (groupStatus 2) and groups switched off by deleteGroup. A NULL
// groupStatus is left out too, since NULL != 2 is not true in SQL.
constexpr Sql kSelectActiveGroups =
    "SELECT " YX_GROUP_ROW_COLUMNS
    " from contactGroups where accessStatus = 1 AND groupStatus != 2";
// accessStatus is not tested, so a status group stays in this list after deleteGroup.
constexpr Sql kSelectStatusGroups =
    "SELECT " YX_GROUP_ROW_COLUMNS " from contactGroups where groupStatus = 2";
// No filter: deactivated groups and status groups come back as well, and the caller tells them
// apart by the row's fields.
constexpr Sql kSelectAllGroups = "SELECT " YX_GROUP_ROW_COLUMNS " from contactGroups";
using yx::store::reads::kSelectGroup;
using yx::store::reads::kSelectMembers;
// Nine columns but six parameters: a new row starts with muteStatus 0, downloadStatus 0 and
// accessStatus 1. Callers bind groupID, name, description, photo, groupStatus and creationTime, in
// that order.
constexpr Sql kInsertGroup =
    "insert into contactGroups (groupID, name, description, photoName, muteStatus, groupStatus, "
    "creationTime, downloadStatus, accessStatus) VALUES (?, ?, ?, ?, 0, ?, ?, 0, 1)";
// Shared by deleteGroup and leaveGroup_member, which bind 0, and activateGroup, which binds 1.
constexpr Sql kSetAccess = "update contactGroups SET accessStatus = ? where groupID = ?";
// There is no column list, so the values follow the table's own column order and a column added to
// groupMembers would make this statement fail to prepare. The fixed 0 stores the member without
// the admin mark.
constexpr Sql kInsertMember = "insert into groupMembers VALUES (?, ?, 0)";
// Changes existing rows and inserts none: for a number that is not a member it matches nothing,
// which SQLite does not treat as an error.
constexpr Sql kSetAdmin = "update groupMembers SET isAdmin = ? WHERE groupID = ? AND number = ?";
// Removes the row together with its admin mark, so a number that is added again starts at 0.
constexpr Sql kDeleteMember = "delete from groupMembers WHERE groupID = ? AND number = ?";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A group row as read, before its members are attached.
std::shared_ptr<YXGroup> mapGroupRow(const Cursor& row, const std::filesystem::path& profiles) {
    // A NULL column reads as an empty string, so the setters below need no null case.
    auto text = [&row](int col) { return row.text(col).value_or(std::string()); };
    auto g = std::make_shared<YXGroup>();
    g->setGroupID(text(kGId));
    g->setName(text(kGName));
    g->setGroupDescription(text(kGDescription));
    g->setMuteStatus(row.int64(kGMuteStatus));
    g->setGroupStatus(row.int64(kGGroupStatus));
    g->setCreationTime(text(kGCreationTime));
    g->setAccessStatus(row.int64(kGAccessStatus));
    // The photo name came from the service: it names a file only in the strict form.
    const std::string photo = text(kGPhotoName);
    // Both conditions must hold before a path is set: the photo has been downloaded, and its name
    // passes the strict check. Otherwise the group is returned without a path being set here.
    if (row.int64(kGDownloadStatus) == YXDownloadStatusDownloaded &&
        yx::store::isSafeStorageKey(photo))
        g->setGroupPhotoPath((profiles / photo).string());
    return g;
}

// Owns its text, so it stays valid after the cursor it was read from is gone.
struct MemberRow {
    std::string number;
    bool isAdmin = false;
};

}  // namespace

namespace yx::store {

// With the store's mutex held: the group's member rows in database order;
// nullopt when the read fails. (`impl` is the store's Impl, deduced: the type
// is private to the store.)
static std::optional<std::vector<MemberRow>> readMemberRows(auto& impl, std::string_view groupID,
                                                            const char* method) {
    std::vector<MemberRow> out;
    Statement* stmt = impl.statement(kSelectMembers, method);
    if (!stmt) return std::nullopt;
    auto row = stmt->query(groupID);
    // nextRow gives false both at the end of the rows and on an error, so the loop's end alone
    // proves nothing. The failed() test after it separates the two, and a list cut short by an
    // error is dropped rather than returned as complete.
    while (impl.nextRow(row, method))
        out.push_back({row.text(0).value_or(std::string()), row.int64(1) != 0});
    if (row.failed()) return std::nullopt;
    return out;
}

// As readMemberRows, with a failed read giving no rows.
static std::vector<MemberRow> memberRows(auto& impl, std::string_view groupID, const char* method) {
    // The caller can no longer tell a group without members from a failed read. Where that
    // difference matters, use readMemberRows, as groupMemberNumbers does.
    return readMemberRows(impl, groupID, method).value_or(std::vector<MemberRow>());
}

// With the store's mutex held: every group `sql` selects, with its member numbers.
static std::optional<std::vector<std::shared_ptr<YXGroup>>> groupList(auto& impl, Sql sql,
                                                                      const char* method) {
    Statement* stmt = impl.statement(sql, method);
    if (!stmt) return std::nullopt;
    std::vector<std::shared_ptr<YXGroup>> groups;
    {
        // The inner block ends the group cursor before the loop below runs the member statement
        // for each group.
        auto row = stmt->query();
        while (impl.nextRow(row, method)) groups.push_back(mapGroupRow(row, impl.profileFolder()));
    }
    // One member query per group: three groups cost four reads. They run under the one lock the
    // caller holds, so no other user of that mutex can change a member list between them.
    for (auto& g : groups) {
        std::vector<std::string> numbers;
        // The admin marks are dropped here, and no member contacts are attached: groups from the
        // list reads carry bare numbers, while fetchGroup goes through namedGroup for contacts and
        // marks.
        for (auto& m : memberRows(impl, g->groupID(), method))
            numbers.push_back(std::move(m.number));
        g->setPhoneNumbers(std::move(numbers));
    }
    return groups;
}

}  // namespace yx::store

// ---- Reads

std::vector<std::shared_ptr<YXGroup>> YXDataStore::fetchGroups() {
    yx::log::LockedLogging lock(impl_->mutex);
    // When groupList gives nullopt the caller sees an empty list, the same as when there are no
    // groups.
    return yx::store::groupList(*impl_, kSelectActiveGroups, "fetchGroups")
        .value_or(std::vector<std::shared_ptr<YXGroup>>{});
}

std::vector<std::shared_ptr<YXGroup>> YXDataStore::fetchGroupsforStatus() {
    yx::log::LockedLogging lock(impl_->mutex);
    return yx::store::groupList(*impl_, kSelectStatusGroups, "fetchGroupsforStatus")
        .value_or(std::vector<std::shared_ptr<YXGroup>>{});
}

std::map<std::string, std::shared_ptr<YXGroup>> YXDataStore::fetchGroupMap() {
    std::map<std::string, std::shared_ptr<YXGroup>> out;
    yx::log::LockedLogging lock(impl_->mutex);
    auto groups = yx::store::groupList(*impl_, kSelectAllGroups, "fetchGroupMap");
    if (!groups) return out;
    for (auto& g : *groups) {
        // The key is copied out while g still holds the group, then the pointer is moved into the
        // map. Should two rows share an id, the later one replaces the earlier.
        std::string id = g->groupID();
        out[std::move(id)] = std::move(g);
    }
    return out;
}

// Needs the store's mutex held by the caller. There are three outcomes: nullopt when the statement
// cannot be had, GroupRows with a null group when no row is read, and otherwise the group with its
// members.
std::optional<yx::store::GroupRows> YXDataStore::Impl::groupRowsLocked(std::string_view groupID,
                                                                       const char* method) {
    Statement* stmt = statement(kSelectGroup, method);
    if (!stmt) return std::nullopt;
    yx::store::GroupRows rows;
    {
        auto row = stmt->query(groupID);
        // Without a group row the members are not read, even if groupMembers still has rows for
        // this id.
        if (!nextRow(row, method)) return rows;
        rows.group = mapGroupRow(row, profileFolder());
    }
    for (auto& m : yx::store::memberRows(*this, groupID, method))
        rows.members.push_back({std::move(m.number), m.isAdmin});
    return rows;
}

namespace yx::store {

// Takes the rows by value because it moves the numbers and the group out of them. It touches no
// database state, which is what lets fetchGroup call it after unlocking.
std::shared_ptr<YXGroup> namedGroup(GroupRows rows, ContactDirectory* directory) {
    // A missing row gives an empty group rather than null, so fetchGroup returns nullptr only when
    // groupRowsLocked gave nullopt.
    if (!rows.group) return std::make_shared<YXGroup>();
    std::vector<std::string> numbers;
    std::vector<std::shared_ptr<YXContact>> contacts;
    for (auto& m : rows.members) {
        // The directory may be null; each member then gets a bare contact built from its number.
        std::shared_ptr<YXContact> contact =
            directory ? directory->lookupContactsByNumber(m.number) : nullptr;
        bool listed = false;
        if (contact) {
            const auto& list = contact->numbers();
            const auto index = contact->referenceIndex();
            // The order of the tests matters: the range check comes before the subscript, and the
            // null check before number() is called. With two numbers in the list and a reference
            // index of 2 the contact does not count as listed, and neither does one whose number
            // there is absent or empty.
            listed =
                index >= 0 && static_cast<std::size_t>(index) < list.size() &&
                list[static_cast<std::size_t>(index)] &&
                !list[static_cast<std::size_t>(index)]->number().value_or(std::string()).empty();
        }
        if (listed) {
            // The listed contact is shared and never written: the group gets
            // its own copy with the mark.
            auto marked = contact->copy();
            // Set explicitly, so that the marked copy points at the same number as the listed
            // contact.
            marked->setReferenceIndex(contact->referenceIndex());
            marked->setIsAdmin(m.isAdmin);
            contact = std::move(marked);
        } else {
            // A member without a usable directory entry still appears in the group, as a contact
            // holding just its number and mark.
            contact = std::make_shared<YXContact>();
            auto n = std::make_shared<YXNumber>();
            // The number is copied, not moved, because it is needed again at the end of the loop
            // body.
            n->setNumber(m.number);
            contact->setNumbers({std::move(n)});
            contact->setIsAdmin(m.isAdmin);
        }
        // Contact and number are pushed in the same pass, so entry i of one list belongs to entry
        // i of the other. Skipping a member in just one of them would break that pairing.
        contacts.push_back(std::move(contact));
        numbers.push_back(std::move(m.number));
    }
    rows.group->setPhoneNumbers(std::move(numbers));
    rows.group->setMemberContacts(std::move(contacts));
    // The move is needed: group is a member of the parameter, not a local variable, so a plain
    // return would copy the shared pointer.
    return std::move(rows.group);
}

}  // namespace yx::store

std::shared_ptr<YXGroup> YXDataStore::fetchGroup(std::string_view groupID) {
    std::optional<yx::store::GroupRows> rows;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        rows = impl_->groupRowsLocked(groupID, "fetchGroup:");
    }
    // Null means the read could not be started. An unknown groupID does not end here; it comes
    // back as an empty group.
    if (!rows) return nullptr;
    // The directory is asked with the store's mutex released (lock order).
    return yx::store::namedGroup(std::move(*rows), contactDirectory().get());
}

std::vector<std::string> YXDataStore::fetchNumbersInAGroupWithGroupID(std::string_view groupID) {
    std::vector<std::string> out;
    yx::log::LockedLogging lock(impl_->mutex);
    for (auto& m : yx::store::memberRows(*impl_, groupID, "fetchNumbersInAGroupWithGroupID:"))
        out.push_back(std::move(m.number));
    return out;
}

// Like fetchNumbersInAGroupWithGroupID, but a failed read is nullopt rather than an empty list,
// for callers that must not take a failure for a group without members.
std::optional<std::vector<std::string>> YXDataStore::groupMemberNumbers(std::string_view groupID) {
    yx::log::LockedLogging lock(impl_->mutex);
    auto rows = yx::store::readMemberRows(*impl_, groupID, "groupMemberNumbers:");
    if (!rows) return std::nullopt;
    std::vector<std::string> out;
    for (auto& m : *rows) out.push_back(std::move(m.number));
    return out;
}

bool YXDataStore::isDuplicateNumber_addedInTemporaryArray(
    const YXNumber& number, const std::vector<std::shared_ptr<YXNumber>>& list) {
    // Compares the number values, not the pointers, so two separate objects with the same number
    // count as duplicates. Null entries are skipped.
    for (const auto& n : list)
        if (n && n->number() == number.number()) return true;
    return false;
}

// Chooses which numbers of the group's contacts belong to the group, using the stored member rows.
// With members A and B, a contact holding A and C contributes A alone.
std::vector<std::shared_ptr<YXNumber>> YXDataStore::getNumbersInAGroup(const YXGroup& group) {
    // This call takes and releases the store's mutex itself; the rest of the method works on its
    // copy and on the caller's group.
    const std::vector<std::string> members = fetchNumbersInAGroupWithGroupID(group.groupID());
    auto isMember = [&members](const std::string& n) {
        for (const auto& m : members)
            if (m == n) return true;
        return false;
    };
    std::vector<std::shared_ptr<YXNumber>> out;
    for (const auto& contact : group.memberContacts()) {
        if (!contact) continue;
        const auto& numbers = contact->numbers();
        // With a single number there is nothing to choose, so it is taken without looking at the
        // member rows or at duplicates. The bare contacts built by namedGroup have this shape.
        if (numbers.size() == 1) {
            out.push_back(numbers.front());
            continue;
        }
        for (const auto& n : numbers) {
            if (!n) continue;
            bool already = false;
            // Tests for the same object first; isDuplicateNumber_addedInTemporaryArray below then
            // catches a different object with an equal number.
            for (const auto& o : out) already = already || o == n;
            if (!already && isMember(n->number().value_or(std::string())) &&
                !isDuplicateNumber_addedInTemporaryArray(*n, out))
                out.push_back(n);
        }
    }
    return out;
}

bool YXDataStore::isContactIsAdminWithNumber_ForGroupID(std::string_view number,
                                                        std::string_view groupID) {
    constexpr const char* kMethod = "isContactIsAdminWithNumber:ForGroupID:";
    // Declared outside the block so that the log line is written after the mutex is released.
    std::optional<std::int64_t> mark;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* stmt = impl_->statement(
            "Select isAdmin from groupMembers where groupID = ? AND number = ? AND isAdmin = '1'",
            kMethod);
        if (!stmt) return false;
        auto row = stmt->query(groupID, number);
        if (impl_->nextRow(row, kMethod)) mark = row.int64(0);
    }
    if (mark) YX_LOG("isContactIsAdminWithNumber %lld", static_cast<long long>(*mark));
    // The query matches just rows with the mark set, so finding a row is the whole answer. A
    // failed read also gives false here; contactIsAdmin returns an optional instead.
    return mark.has_value();
}

std::optional<bool> YXDataStore::contactIsAdmin(std::string_view number, std::string_view groupID) {
    return impl_->findsRow(
        "Select isAdmin from groupMembers where groupID = ? AND number = ? AND isAdmin = '1'",
        "contactIsAdmin:", groupID, number);
}

std::optional<std::vector<std::string>> YXDataStore::getAllGroupsInCommonWithNumber(
    std::string_view number) {
    constexpr const char* kMethod = "getAllGroupsInCommonWithNumber:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* members =
        impl_->statement("SELECT groupID FROM groupMembers WHERE number = ?", kMethod);
    if (!members) return std::nullopt;
    std::vector<std::string> ids;
    {
        // The ids are collected first and this cursor ends with the block, before the second
        // statement is run once for each id.
        auto row = members->query(number);
        while (impl_->nextRow(row, kMethod)) ids.push_back(row.text(0).value_or(std::string()));
    }
    Statement* group = impl_->statement(
        "SELECT groupID FROM contactGroups WHERE groupID = ? AND groupStatus != '2' AND "
        "accessStatus != '0'",
        kMethod);
    if (!group) return std::nullopt;
    std::vector<std::string> out;
    // Keeps the ids whose group is neither a status group nor switched off. For a number in G1
    // (active), G2 (groupStatus 2) and G3 (accessStatus 0), the result is G1. An id without a
    // contactGroups row is dropped as well.
    for (auto& id : ids) {
        auto row = group->query(id);
        if (impl_->nextRow(row, kMethod)) out.push_back(std::move(id));
    }
    return out;
}

std::int64_t YXDataStore::getGroupTypeWith(std::string_view groupID) {
    constexpr const char* kMethod = "getGroupTypeWith:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt =
        impl_->statement("SELECT groupStatus FROM contactGroups WHERE groupID = ?", kMethod);
    if (!stmt) return 0;
    auto row = stmt->query(groupID);
    if (!impl_->nextRow(row, kMethod)) return 0;
    const std::int64_t status = row.int64(0);
    // Values outside 1 to 3 become 0: 2 stays 2, while 4 and -1 give 0. As a missing row and a
    // failed read also give 0, the caller cannot tell these cases apart.
    return status >= 1 && status <= 3 ? status : 0;
}

// ---- Group writes

bool YXDataStore::addGroup_withName_description_andPhoto(std::string_view groupID,
                                                         std::string_view name,
                                                         std::string_view description,
                                                         std::string_view photo) {
    // Either sign is enough: the name prefix, or both markers together in the description. The
    // name "status_news" stores groupStatus 2 whatever the description says; a description with
    // one marker alone stores 0.
    const bool status = name.starts_with("status_") ||
                        (contains(description, "appparam1") && contains(description, "appparam2"));
    yx::log::LockedLogging lock(impl_->mutex);
    // The creation time is stored as a single space, since this call receives none. Members are
    // not written here; they go in through addNumbersToGroup_numbers.
    return impl_
        ->insertRow("addGroup:withName:description:andPhoto:", kInsertGroup, groupID, name,
                    description, photo, std::int64_t{status ? 2 : 0}, std::string_view(" "))
        .ok();
}

bool YXDataStore::addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
    std::string_view groupID, std::string_view name, std::string_view description,
    std::string_view photo, std::int64_t groupStatus, std::string_view creationTime) {
    // Every caller passes 2: the row is a status group whatever the argument.
    (void)groupStatus;
    yx::platform::console("addGroupStatus into Database for Status");
    yx::log::LockedLogging lock(impl_->mutex);
    // Unlike addGroup_withName_description_andPhoto, this does not look at the name or
    // description, and it stores the creation time it is given.
    return impl_
        ->insertRow("addGroupStatus:withName:description:andPhoto:groupStatus:creationTime:",
                    kInsertGroup, groupID, name, description, photo, std::int64_t{2}, creationTime)
        .ok();
}

bool YXDataStore::updateGroup_withName(std::string_view groupID, std::string_view name) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("updateGroup:withName:", "update contactGroups SET name = ? where groupID = ?", name,
              groupID)
        .ok();
}

bool YXDataStore::updateGroup_withDescription(std::string_view groupID,
                                              std::string_view description) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("updateGroup:withDescription:",
              "update contactGroups SET description = ? where groupID = ?", description, groupID)
        .ok();
}

bool YXDataStore::updateGroup_withPhoto(std::string_view groupID, std::string_view photo) {
    yx::log::LockedLogging lock(impl_->mutex);
    // Name and download state change in one statement, so the new name is not read together with
    // the old photo's state. mapGroupRow relies on that state when it decides whether to set a
    // path.
    return impl_
        ->run("updateGroup:withPhoto:",
              "update contactGroups SET photoName = ?, downloadStatus = 0 where groupID = ?", photo,
              groupID)
        .ok();
}

// The status is stored as given, without a range check. mapGroupRow sets a photo path just for
// YXDownloadStatusDownloaded.
bool YXDataStore::updateGroup_downloadStatus(std::string_view groupID, std::int64_t status) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("updateGroup:downloadStatus:",
              "update contactGroups SET downloadStatus = ? where groupID = ?", status, groupID)
        .ok();
}

// The permission goes into groupStatus, the same column that marks status groups: writing 2 moves
// the group from fetchGroups to fetchGroupsforStatus. The full Status is returned for callers that
// need the reason for a failure.
yx::Status yx::store::updateGroupPermission(YXDataStore& store, std::string_view groupID,
                                            std::int64_t permission) {
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    return impl.run("updateGroupPermission:withPermission:",
                    "UPDATE contactGroups SET groupStatus = ? WHERE groupID = ?", permission,
                    groupID);
}

bool YXDataStore::updateGroupPermission_withPermission(std::string_view groupID,
                                                       std::int64_t permission) {
    // No lock is taken here because the function it calls takes the mutex itself.
    return yx::store::updateGroupPermission(*this, groupID, permission).ok();
}

// The row is kept and just its accessStatus becomes 0, which hides it from fetchGroups. Its member
// rows stay, so activateGroup brings the group back with them.
bool YXDataStore::deleteGroup(std::string_view groupID) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteGroup:", kSetAccess, std::int64_t{0}, groupID).ok();
}

bool YXDataStore::activateGroup(std::string_view groupID) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("activateGroup:", kSetAccess, std::int64_t{1}, groupID).ok();
}

bool YXDataStore::leaveGroup_member(std::string_view groupID, std::string_view number) {
    // Runs before the lock below because the deletion takes the mutex itself for each number.
    const bool removed = deleteNumbersFromGroup_numbers(groupID, {std::string(number)});
    yx::log::LockedLogging lock(impl_->mutex);
    // The update stands before "&& removed" so that it runs even when the removal failed. The
    // result is true just when both steps succeeded.
    return impl_->run("leaveGroup:member:", kSetAccess, std::int64_t{0}, groupID).ok() && removed;
}

// Changes nothing in the database. The views are copied into strings because %s needs terminated
// text, which a string_view does not promise.
void YXDataStore::updateGroup_withAdminNumber(std::string_view groupID, std::string_view number) {
    YX_LOG("updateGroup:withAdminNumber: groups keep no admin number; %s unchanged for %s",
           std::string(groupID).c_str(), std::string(number).c_str());
}

// ---- Member writes: one statement per number, no transaction

bool YXDataStore::addNumbersToGroup_numbers(std::string_view groupID,
                                            const std::vector<std::string>& numbers) {
    // Stays true for an empty list: there was nothing that could fail.
    bool all = true;
    for (const auto& n : numbers) {
        // The mutex is taken anew for each number, so other threads can use the store between two
        // members and may see a list that is partly added.
        yx::log::LockedLogging lock(impl_->mutex);
        // A member already listed fails the unique constraint and keeps its row
        // and mark: stored. Any other failure is not.
        Statement* stmt = impl_->statement(kInsertMember, "addNumbersToGroup:numbers:");
        if (!stmt) {
            all = false;
            continue;
        }
        const int rc = stmt->execute(groupID, n);
        // The extended code belongs to the connection's latest call, so it must be read under the
        // same lock and before another statement runs. The plain result code is not enough to
        // separate a duplicate from other constraint failures.
        if (rc != SQLITE_OK && impl_->db.extendedErrorCode() != SQLITE_CONSTRAINT_UNIQUE) {
            (void)impl_->isDBError(rc, "addNumbersToGroup:numbers:");  // logged
            all = false;
        }
    }
    return all;
}

bool YXDataStore::addNumbersToGroupStatus_numbers(std::string_view groupID,
                                                  const std::vector<std::string>& numbers) {
    // Status groups keep their members in the same table, so duplicates and failures are treated
    // alike.
    return addNumbersToGroup_numbers(groupID, numbers);
}

bool YXDataStore::addAdminsToGroup_numbers(std::string_view groupID,
                                           const std::vector<std::string>& numbers) {
    bool all = true;
    for (const auto& n : numbers) {
        yx::log::LockedLogging lock(impl_->mutex);
        // The write comes before "&& all" on purpose: the other way round, one failure would
        // short-circuit the numbers after it. If B fails in A, B, C, then A and C are still
        // written and the result is false.
        all =
            impl_->run("addAdminsToGroup:numbers:", kSetAdmin, std::int64_t{1}, groupID, n).ok() &&
            all;
    }
    return all;
}

bool YXDataStore::deleteAdminsFromGroup_numbers(std::string_view groupID,
                                                const std::vector<std::string>& numbers) {
    bool all = true;
    for (const auto& n : numbers) {
        yx::log::LockedLogging lock(impl_->mutex);
        // Clears the mark and keeps the member row. As in addAdminsToGroup_numbers, the write
        // stands before "&& all" so each number is tried.
        all = impl_->run("deleteAdminsFromGroup:numbers:", kSetAdmin, std::int64_t{0}, groupID, n)
                  .ok() &&
              all;
    }
    return all;
}

bool YXDataStore::deleteNumbersFromGroup_numbers(std::string_view groupID,
                                                 const std::vector<std::string>& numbers) {
    bool all = true;
    for (const auto& n : numbers) {
        yx::log::LockedLogging lock(impl_->mutex);
        // The order of the operands again keeps the loop going after a failure; leaveGroup_member
        // uses the combined result for its one number.
        all = impl_->run("deleteNumbersFromGroup:numbers:", kDeleteMember, groupID, n).ok() && all;
    }
    return all;
}

// Keeps three answers apart: true for a row, false for no row, and a Status for an error.
// accessStatus is not tested, so a group switched off by deleteGroup is still found.
yx::Result<bool> yx::store::findGroup(YXDataStore& store, std::string_view groupID) {
    constexpr const char* kMethod = "groupExists:";
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    yx::Status failed;
    Statement* stmt =
        impl.statement("Select groupID from contactGroups where groupID = ?", kMethod, &failed);
    // The statement call was handed &failed to report through, so its reason for giving no
    // statement is passed on.
    if (!stmt) return failed;
    auto row = stmt->query(groupID);
    if (impl.nextRow(row, kMethod)) return true;
    // nextRow is false for an error too; without this test a failed read would be reported as a
    // group that does not exist.
    if (row.failed()) return impl.dbError(kMethod);
    return false;
}

std::optional<bool> YXDataStore::groupExists(std::string_view groupID) {
    yx::Result<bool> found = yx::store::findGroup(*this, groupID);
    // The reason for the failure is dropped here; callers that need it use yx::store::findGroup.
    if (!found.ok()) return std::nullopt;
    return *found;
}

// Status groups learnt before a new one took its creator as admin were stored
// with none, and a status group without an admin refuses every post and event
// for good. Its creation notice ("X has created the group", the group's first
// notice) names the creator, who made it: that number becomes its admin. A
// group with an admin is left alone, so the mend runs once per group.
void YXDataStore::Impl::mendStatusGroupsWithoutAdmins() {
    constexpr const char* kMethod = "mendStatusGroupsWithoutAdmins";
    constexpr std::string_view kCreated = " has created the group";
    yx::log::LockedLogging lock(mutex);
    // The suffix is 22 characters, bound three times as a length and once as text. For "12345 has
    // created the group", length 27, substr keeps 27 - 22 = 5 characters: "12345". The "length >
    // 22" test rules out an empty creator. If a group's first type 10 record does not end in the
    // suffix, the group is skipped and later records are not tried. A creator who is already a
    // member without the mark meets the conflict clause, which sets isAdmin on the existing row.
    if (!run(kMethod,
             "INSERT INTO groupMembers (groupID, number, isAdmin) "
             "SELECT g.groupID, substr(h.data, 1, length(h.data) - ?), 1 FROM contactGroups g "
             "JOIN history h ON h.recordID = (SELECT recordID FROM history WHERE remoteNumber = "
             "g.groupID AND recordType = 10 ORDER BY recordID LIMIT 1) "
             "WHERE g.groupStatus = 2 AND NOT EXISTS (SELECT 1 FROM groupMembers m WHERE "
             "m.groupID = g.groupID AND m.isAdmin = 1) "
             "AND length(h.data) > ? AND substr(h.data, -?) = ? "
             "ON CONFLICT (groupID, number) DO UPDATE SET isAdmin = 1",
             static_cast<std::int64_t>(kCreated.size()), static_cast<std::int64_t>(kCreated.size()),
             static_cast<std::int64_t>(kCreated.size()), kCreated)
             .ok())
        return;  // logged by run()
    // changes() reports on the connection's latest write, so it must be read before the mutex is
    // released and another write replaces the count.
    if (const auto mended = db.changes(); mended > 0)
        YX_LOG("::VUDEVE:: %d status groups without an admin took their creator as admin",
               static_cast<int>(mended));
}
