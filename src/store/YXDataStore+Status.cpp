// Status posts: the status lists, a poster's recent posts, viewers, the
// existence tests, the deletes, the wipe and the 24-hour expiry of own posts.
// Reads run under the store's mutex; contact lookups, the blocked test and the
// service requests run after the unlock.

#include "YXDataStore.h"

#include <YXContact.h>
#include <YXGroup.h>
#include <YXSettings.h>
#include <yx/Platform.h>

#include <chrono>
#include <string>
#include <utility>

#include "store/DataStoreImpl.h"
#include "store/TimeText.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace {

// The message kinds a status post can be.
#define YX_STATUS_KINDS "recordType IN (3, 4, 5, 8, 7, 10, 6, 11)"
// The standard columns plus groupStatus, read at kColStatusGroupStatus.
#define YX_STATUS_COLUMNS YX_HISTORY_ROW_COLUMNS ", groupStatus"
// Column indexes start at 0, so the column appended after the standard ones has their count as its
// index: after 12 columns it would be 12. Anything inserted between them would break this.
constexpr int kColStatusGroupStatus = yx::store::kHistoryRowColumnCount;

// Newest post of each poster: SQLite takes the bare columns from the row of MAX().
constexpr Sql kOwnList =
    "SELECT " YX_STATUS_COLUMNS
    ", MAX(recordID) FROM history WHERE memberNumber = ? AND groupStatus = 2 "
    "AND direction = 0 AND " YX_STATUS_KINDS " GROUP BY memberNumber ORDER BY startTime DESC";
// Takes no parameter, unlike kOwnList, which binds the user's own number. The direction, 0 for own
// posts and 1 for those of others, separates the two lists.
constexpr Sql kOthersList = "SELECT " YX_STATUS_COLUMNS
                            ", MAX(recordID) FROM history WHERE groupStatus = 2 AND direction = 1 "
                            "AND " YX_STATUS_KINDS " GROUP BY memberNumber ORDER BY startTime DESC";
// Uses the same conditions as kOwnList but has no time limit, so posts of any age are counted. The
// 24-hour test is applied later, in code, to the listed post alone.
constexpr Sql kOwnCounts =
    "SELECT count(*), memberNumber FROM history WHERE memberNumber = ? AND groupStatus = 2 AND "
    "direction = 0 AND " YX_STATUS_KINDS " GROUP BY memberNumber";
constexpr Sql kOthersCounts =
    "SELECT count(*), memberNumber FROM history WHERE groupStatus = 2 AND direction = 1 AND "
    "" YX_STATUS_KINDS " GROUP BY memberNumber";
// Narrows kOthersCounts to status 6, the value that the viewed and unviewed split also counts as
// seen.
constexpr Sql kOthersViewed =
    "SELECT count(*), memberNumber FROM history WHERE groupStatus = 2 AND direction = 1 AND "
    "status = 6 AND " YX_STATUS_KINDS " GROUP BY memberNumber";
constexpr Sql kMutedNumbers = "SELECT number FROM contacts WHERE muteStatus = 1";
// Has neither the kind nor the direction condition of the lists above. The newest-first order
// matters to callers: counts go to the first entry of a group, and the viewed and unviewed split
// takes the first entry as the newest. recordID settles equal start times.
constexpr Sql kPosterPosts = "SELECT " YX_STATUS_COLUMNS
                             " FROM history WHERE memberNumber = ? AND groupStatus = 2 "
                             "ORDER BY startTime DESC, recordID DESC";
// Grouped by remoteNumber because one poster's posts can be spread over several status groups,
// each with its own count.
constexpr Sql kPosterCounts =
    "SELECT count(*), remoteNumber FROM history WHERE memberNumber = ? AND groupStatus = 2 "
    "GROUP BY remoteNumber";

// Carries a row out of the locked section, so that the contact lookups and the age test can run
// once the cursor and the lock are gone.
struct StatusRow {
    std::shared_ptr<YXHistory> details;
    std::optional<std::string> startText;  // as stored: corrected local time
};

// The text as a date, without the same-day shift of the row reading: the 24-hour
// test compares corrected times.
// Blocking keeps a number's "+" form (contactRecord_updateBlockedStatus), and
// older rows may lack it, while a poster's number comes either way: both match.
bool isBlockedInEitherForm(YXDataStore& store, const std::string& number) {
    // Besides having nothing to look up, an empty string has no first character, so front() below
    // must not be reached with one.
    if (number.empty()) return false;
    if (store.isContactBlocked(number)) return true;
    // "+15550100" is also tried as "15550100", and "15550100" as "+15550100". A lone "+" leaves an
    // empty string, which the next line does not look up.
    const std::string other = number.front() == '+' ? number.substr(1) : "+" + number;
    return !other.empty() && store.isContactBlocked(other);
}

// No text gives no date, and the two users of the result treat that alike: the lists keep the post
// as recent, and the expiry check does not delete it.
std::optional<YXDate> startDate(const std::optional<std::string>& text) {
    return text ? yx::dateFromTimestampString(*text) : std::nullopt;
}

// Wraps a record in an index entry and classifies its number: 1 for a group with a non-empty ID,
// otherwise 0 for a contact with at least one number, otherwise 2. A null directory also leaves 2.
// The details are set in every case, so callers may read them without a check.
std::shared_ptr<YXHistoryIndex> statusEntry(std::shared_ptr<YXHistory> details,
                                            const std::string& number,
                                            yx::store::ContactDirectory* directory) {
    auto entry = std::make_shared<YXHistoryIndex>();
    entry->setType(2);
    if (directory) {
        if (auto group = directory->lookupGroupsByID(number); group && !group->groupID().empty()) {
            entry->setGroup(std::move(group));
            entry->setType(1);
        } else if (auto contact = directory->lookupContactsByNumber(number);
                   contact && !contact->numbers().empty()) {
            entry->setContact(std::move(contact));
            entry->setType(0);
        }
    }
    entry->setDetails(std::move(details));
    return entry;
}

}  // namespace

bool YXDataStore::isStatusWithin24Hours(const std::optional<YXDate>& startTime, YXDate now) {
    // A post whose start is unknown counts as recent, so it stays listed instead of vanishing.
    if (!startTime) return true;
    using namespace std::chrono;
    // Start minus now: negative for a post from the past, positive for one that lies ahead of the
    // corrected clock.
    const auto seconds = duration_cast<duration<double>>(*startTime - now).count();
    // A start further ahead than two clocks differ by is made up: counted as
    // recent, it would stay listed, first, for as long as it stays ahead.
    if (seconds > duration_cast<duration<double>>(kStatusClockMargin).count()) return false;
    // A post 23:59:59 old gives -86399 / 3600 = -23, and -23 + 24 = 1 keeps it. At exactly 24
    // hours the result is -24, the sum is 0 and the post is out.
    const auto hours = static_cast<std::int64_t>(seconds) / 3600;  // both truncate toward zero
    return hours + 24 > 0;
}

// Lists one entry per poster, either the user's own or those of everyone else. All queries run
// first under one lock; filtering, contact lookups and the matching of counts follow after it.
// Since nothing is appended before the queries are through, a statement that cannot be had leaves
// the caller's list as it was.
void YXDataStore::getChatHistoryStatusIndexRecords_forself(
    std::vector<std::shared_ptr<YXHistoryIndex>>& out, bool own) {
    constexpr const char* kMethod = "getChatHistoryStatusIndexRecords:forself:";
    yx::platform::console("getChatHistoryStatusIndexRecords start");
    const yx::store::ClockSnapshot clock(*impl_->clock);
    const YXDate now = yx::adjustedDate(clock);
    // Only the own list needs the login ID; it is the memberNumber bound in kOwnList and
    // kOwnCounts.
    const std::string loginId = own ? YXSettings::getLoginId().value_or("") : std::string();

    std::vector<StatusRow> rows;
    std::vector<std::pair<std::string, std::int64_t>> counts, viewed;
    std::vector<std::string> muted;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(own ? kOwnList : kOthersList, kMethod);
        if (!st) return;
        // The argument has to match the chosen query: the own one has a placeholder and the other
        // has none. countPass below makes the same choice.
        auto row = own ? st->query(loginId) : st->query();
        while (impl_->nextRow(row, kMethod)) {
            auto h = impl_->readHistoryRow(row, clock);
            h->setGroupStatus(row.int64(kColStatusGroupStatus));
            // The stored text is kept next to the converted record because the age test works on
            // the text, not on the record's start time.
            rows.push_back({std::move(h), row.text(yx::store::kColStartTime)});
        }
        // Reads pairs of member number and count into the given vector. It relies on the lock held
        // around it, and it returns false only when the statement is not available, which ends the
        // whole call.
        auto countPass = [&](Sql sql, auto& into) {
            Statement* c = impl_->statement(sql, kMethod);
            if (!c) return false;
            auto r = own ? c->query(loginId) : c->query();
            while (impl_->nextRow(r, kMethod))
                into.emplace_back(r.text(1).value_or(""), r.int64(0));
            return true;
        };
        if (!countPass(own ? kOwnCounts : kOthersCounts, counts)) return;
        // Viewed counts and mute marks apply to other people's posts; for the own list both
        // vectors stay empty and their loops below do nothing.
        if (!own) {
            if (!countPass(kOthersViewed, viewed)) return;
            Statement* m = impl_->statement(kMutedNumbers, kMethod);
            if (!m) return;
            auto r = m->query();
            while (impl_->nextRow(r, kMethod)) muted.push_back(r.text(0).value_or(""));
        }
    }

    auto directory = contactDirectory();
    // Entries before this index were in the caller's list already, and entryOf skips them so that
    // their counts stay untouched.
    const std::size_t first = out.size();
    for (auto& r : rows) {
        // A copy, not a reference: the details are moved into statusEntry in the same call that
        // still reads this number.
        const auto remote = r.details->remoteNumber();
        if (!remote) continue;
        // Leaves out only the blocked poster; the others are still listed.
        if (isBlockedInEitherForm(*this, r.details->memberNumber().value_or(""))) continue;
        // The query returned only the poster's last stored post, so when that one is too old the
        // poster is missing from the list altogether.
        if (!isStatusWithin24Hours(startDate(r.startText), now)) continue;
        out.push_back(statusEntry(std::move(r.details), *remote, directory.get()));
    }
    // Finds the entry this call made for a poster. It gives null for posters left out above, so
    // their counts and mute marks are dropped.
    auto entryOf = [&](const std::string& member) -> YXHistoryIndex* {
        for (std::size_t i = first; i < out.size(); ++i)
            if (out[i]->details()->memberNumber().value_or("") == member) return out[i].get();
        return nullptr;
    };
    for (const auto& [member, n] : counts)
        if (auto* e = entryOf(member)) e->setRecordCount(n);
    // With five posts stored, three of them at status 6, the entry ends up with a record count of
    // 5 and a status count of 3. A poster with no viewed post has no row here and keeps the
    // initial value.
    for (const auto& [member, n] : viewed)
        if (auto* e = entryOf(member)) e->setStatusCount(n);
    for (const auto& number : muted)
        if (auto* e = entryOf(number)) e->setMuteStatusCount(1);
    yx::platform::console("get history record done");
}

// Lists each recent post of one poster as its own entry, newest first, whereas
// getChatHistoryStatusIndexRecords_forself gives one per poster. The blocked test is not applied
// here.
void YXDataStore::getChatHistoryGroupStatusIndexRecords_memberNumber(
    std::vector<std::shared_ptr<YXHistoryIndex>>& out, std::string_view member) {
    constexpr const char* kMethod = "getChatHistoryGroupStatusIndexRecords:memberNumber:";
    yx::platform::console("getChatHistoryStatusIndexRecords start");
    const yx::store::ClockSnapshot clock(*impl_->clock);
    const YXDate now = yx::adjustedDate(clock);
    std::vector<StatusRow> rows;
    std::vector<std::pair<std::string, std::int64_t>> counts;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(kPosterPosts, kMethod);
        if (!st) return;
        auto row = st->query(member);
        while (impl_->nextRow(row, kMethod)) {
            auto h = impl_->readHistoryRow(row, clock);
            h->setGroupStatus(row.int64(kColStatusGroupStatus));
            rows.push_back({std::move(h), row.text(yx::store::kColStartTime)});
        }
        // Unlike in the poster list, a count statement that is not available does not end the
        // call: the posts are still listed, without counts.
        if (Statement* c = impl_->statement(kPosterCounts, kMethod)) {
            auto r = c->query(member);
            while (impl_->nextRow(r, kMethod))
                counts.emplace_back(r.text(1).value_or(""), r.int64(0));
        }
    }
    auto directory = contactDirectory();
    const std::size_t first = out.size();
    for (auto& r : rows) {
        const auto remote = r.details->remoteNumber();
        if (!remote || !isStatusWithin24Hours(startDate(r.startText), now)) continue;
        out.push_back(statusEntry(std::move(r.details), *remote, directory.get()));
    }
    // Only the first entry of each group, its newest recent post, receives the count, as both
    // record count and unread count. The query counts posts of any age: with three stored and two
    // recent, the first entry shows 3.
    for (const auto& [group, n] : counts) {
        for (std::size_t i = first; i < out.size(); ++i) {
            if (out[i]->details()->remoteNumber().value_or("") == group) {
                out[i]->setRecordCount(n);
                out[i]->setUnreadCount(n);
                break;
            }
        }
    }
}

// Appends at most one entry, the poster's newest recent post, to one of the two lists. It goes to
// viewed only when every recent post in the same group has status 6; with two of three seen it
// goes to unviewed. A poster without recent posts changes neither list.
void YXDataStore::getViewedGroupStatusIndexRecords_unviewedRecrods_memberNumber(
    std::vector<std::shared_ptr<YXHistoryIndex>>& viewed,
    std::vector<std::shared_ptr<YXHistoryIndex>>& unviewed, std::string_view member) {
    std::vector<std::shared_ptr<YXHistoryIndex>> recent;
    getChatHistoryGroupStatusIndexRecords_memberNumber(recent, member);
    if (recent.empty()) return;
    // The status group of the newest recent post decides.
    const auto group = recent.front()->details()->remoteNumber();
    std::size_t all = 0, seen = 0;
    for (const auto& e : recent) {
        // Recent posts of the same poster in other groups have no say in the result.
        if (e->details()->remoteNumber() != group) continue;
        ++all;
        if (e->details()->status() == 6) ++seen;
    }
    (all == seen ? viewed : unviewed).push_back(recent.front());
}

// Gives one entry for each status row with this message ID. The details hold nothing but the
// member number, and no contact lookup is made, so callers must not expect a type, group or
// contact here.
void YXDataStore::getAllStatusMembers_messageID(std::vector<std::shared_ptr<YXHistoryIndex>>& out,
                                                std::string_view messageID) {
    constexpr const char* kMethod = "getAllStatusMembers:messageID:";
    yx::platform::console("getAllStatusMembers");
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(
            "SELECT memberNumber FROM history WHERE messageID = ? AND groupStatus = 2", kMethod);
        if (!st) return;
        auto row = st->query(messageID);
        while (impl_->nextRow(row, kMethod)) {
            auto h = std::make_shared<YXHistory>();
            h->setMemberNumber(row.text(0).value_or(""));
            auto entry = std::make_shared<YXHistoryIndex>();
            entry->setDetails(std::move(h));
            out.push_back(std::move(entry));
        }
    }
    // The console sink belongs to the host: printed after the lock is released.
    yx::platform::console("Get all member number for specfic chatID");
}

// Gives one entry per stored status post, whatever its age or poster, newest first. Only the four
// selected fields are filled in.
void YXDataStore::getChatIDforAllStatusRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out) {
    constexpr const char* kMethod = "getChatIDforAllStatusRecords:";
    yx::platform::console("getChatIDforAllStatusRecords start");
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(
            "SELECT remoteNumber, memberNumber, messageID, groupStatus FROM history WHERE "
            "groupStatus = 2 ORDER BY startTime DESC, recordID DESC",
            kMethod);
        if (!st) return;
        auto row = st->query();
        while (impl_->nextRow(row, kMethod)) {
            auto h = std::make_shared<YXHistory>();
            h->setRemoteNumber(row.text(0));
            h->setMemberNumber(row.text(1).value_or(""));
            h->setMessageID(row.text(2));
            h->setGroupStatus(row.int64(3));
            auto entry = std::make_shared<YXHistoryIndex>();
            entry->setDetails(std::move(h));
            out.push_back(std::move(entry));
        }
    }
    // The console sink belongs to the host: printed after the lock is released.
    yx::platform::console("Get Status Record Done");
}

// Returns nullopt when a statement is not available, while an empty list means that no viewer with
// a number was found. The group argument is not used: the message ID alone selects the rows.
std::optional<std::vector<std::shared_ptr<YXHistoryIndex>>>
YXDataStore::statushistoryRecordIsMessageSeenByAll_inGroup(std::string_view messageID,
                                                           std::string_view /*groupID*/) {
    constexpr const char* kMethod = "statushistoryRecordIsMessageSeenByAll:inGroup:";
    // The members are filled by position, and the timestamp, selected last, comes third here.
    // Reordering them requires the same change in the push_back below.
    struct Viewer {
        std::optional<std::string> number, messageID, timestamp;
        std::int64_t groupStatus, status;
    };
    std::vector<Viewer> viewers;
    std::int64_t count = 0;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(
            "SELECT memberNumber, messageID, groupStatus, status, timestamp FROM viewedStatus "
            "WHERE messageID = ? AND groupStatus = 2",
            kMethod);
        if (!st) return std::nullopt;
        auto row = st->query(messageID);
        while (impl_->nextRow(row, kMethod))
            viewers.push_back({row.text(0), row.text(1), row.text(4), row.int64(2), row.int64(3)});
        // Runs under the same lock as the list, so both see the same rows. It also counts rows
        // without a member number, which the list skips, so the total can exceed the number of
        // entries.
        Statement* c = impl_->statement(
            "SELECT count(*) FROM viewedStatus WHERE messageID = ? AND groupStatus = 2", kMethod);
        if (!c) {
            YX_LOG("%s DB Error : %s", kMethod, impl_->db.errorMessage().c_str());
            return std::nullopt;
        }
        auto r = c->query(messageID);
        while (impl_->nextRow(r, kMethod)) count = r.int64(0);
    }
    const yx::store::ClockSnapshot clock(*impl_->clock);
    auto directory = contactDirectory();
    std::vector<std::shared_ptr<YXHistoryIndex>> list;
    for (auto& v : viewers) {
        if (!v.number) continue;
        auto h = std::make_shared<YXHistory>();
        // The viewer's number goes into the remote number, so the details describe who saw the
        // post, not who made it.
        h->setRemoteNumber(v.number);
        h->setMessageID(v.messageID);
        h->setGroupStatus(v.groupStatus);
        h->setStatus(v.status);
        // A viewer row without a timestamp gets no delivered time.
        h->setDeliveredTime(v.timestamp ? yx::adjustedDateFromString(*v.timestamp, clock)
                                        : std::nullopt);
        auto entry = statusEntry(std::move(h), *v.number, directory.get());
        // The phone number field carries the result of getProfilePicForRemoteUser; the viewer's
        // actual number is in the details.
        entry->setPhoneNumber(getProfilePicForRemoteUser(*v.number));
        // Each entry repeats the same total for the message.
        entry->setViewStatusCount(count);
        list.push_back(std::move(entry));
    }
    return list;
}

bool YXDataStore::isGroupStatusRecord(std::string_view remoteNumber) {
    yx::platform::console("isGroupStatusRecord");
    return impl_->hasRow(
        "select remoteNumber from history where remoteNumber = ? AND groupStatus = 2", remoteNumber,
        "isGroupStatusRecord:");
}

bool YXDataStore::isFromStatusHistoryWithMessageID(std::string_view messageID) {
    return impl_->hasRow("select messageID from history where messageID = ? AND groupStatus = 2",
                         messageID, "isFromStatusHistoryWithMessageID:");
}

// The argument is ignored: every status post goes, own and others' alike. The method takes the
// store's mutex itself.
bool YXDataStore::deleteStatusHistoryRecord(std::int64_t /*unused*/) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteStatusHistoryRecord:", "delete from history where groupStatus = 2")
        .ok();
}

bool YXDataStore::deleteContactGroupForStatus(std::int64_t /*unused*/) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("deleteContactGroupForStatus:", "delete from contactGroups where groupStatus = 2")
        .ok();
}

// Deletes by group ID alone, without the groupStatus condition of deleteContactGroupForStatus, so
// an ordinary group's ID would remove that group's rows as well.
bool YXDataStore::deleteContactGroupForSelfStatus(std::string_view groupID) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("deleteContactGroupForSelfStatus:", "delete from contactGroups where groupID = ?",
              groupID)
        .ok();
}

// Held weakly, so the store does not keep the service object alive; users must lock the pointer
// and cope with null. It is guarded by directoryMutex, not by the mutex around the queries.
void YXDataStore::setStatusRemote(std::weak_ptr<yx::store::StatusRemote> remote) {
    std::lock_guard lock(impl_->directoryMutex);
    impl_->statusRemote = std::move(remote);
}

bool YXDataStore::deleteAllGroupStatusIDandRecords() {
    std::shared_ptr<yx::store::StatusRemote> remote;
    {
        // The lock covers only the copying of the pointer. The shared_ptr then keeps the object
        // alive during the requests, which run with neither mutex held by this method.
        std::lock_guard lock(impl_->directoryMutex);
        remote = impl_->statusRemote.lock();
    }
    // The service requests read the rows, so they go first.
    if (remote) {
        remote->deleteAllChatforStatus(true);
        remote->deleteAllStatusGroupfromRemote();
    }
    // The first result is stored and the second delete stands on the left of &&, so both deletes
    // run even if one fails. The result is true only when both succeed.
    const bool groups = deleteContactGroupForStatus(2);
    return deleteStatusHistoryRecord(2) && groups;
}

// Deletes the groups of the user's own expired posts, here and through the service object if there
// is one. It returns true only when all rows were read and every delete succeeded; false tells the
// caller that some work may remain.
bool YXDataStore::checkTimeDurationForStatusGreater24() {
    constexpr const char* kMethod = "checkTimeDurationForStatusGreater24";
    yx::platform::console("checkTimeDurationForStatusGreater24 start");
    const yx::store::ClockSnapshot clock(*impl_->clock);
    // The corrected clock alone is the network's word: a wrong offset would
    // expire fresh posts for everyone. A post goes only when it is 24 hours
    // old by the device's clock too.
    const YXDate now = yx::adjustedDate(clock);
    const YXDate deviceNow = clock.deviceNow();
    // A missing start never counts as expired. For a post from 10:00, a corrected time of 11:00
    // the next day makes 25 hours, but a device time of 06:00 makes only 20, so the post stays
    // until both reach 24.
    const auto expiredAt = [](const std::optional<YXDate>& start, YXDate at) {
        return start && at - *start >= std::chrono::hours(24);
    };
    // Copies of the two IDs, taken so that the requests and deletes can run after the cursor and
    // the lock are gone.
    struct Expired {
        std::string groupID, messageID;
    };
    std::vector<Expired> expired;
    bool readAll = true;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(
            "SELECT direction, remoteNumber, messageID, startTime FROM history WHERE groupStatus = "
            "2",
            kMethod);
        if (!st) return false;
        auto row = st->query();
        while (impl_->nextRow(row, kMethod)) {
            const auto remote = row.text(1);
            if (row.int64(0) != 0 || !remote) continue;  // only the user's own posts expire
            const auto start = startDate(row.text(3));
            if (!expiredAt(start, now) || !expiredAt(start, deviceNow)) continue;
            expired.push_back({*remote, row.text(2).value_or("")});
        }
        // A read that broke off leaves the rest for the next check; the caller hears of it.
        if (row.failed()) readAll = false;
    }
    std::shared_ptr<yx::store::StatusRemote> remote;
    {
        std::lock_guard lock(impl_->directoryMutex);
        // Null when no service object was set or it no longer exists; the local deletes below are
        // then done without requests.
        remote = impl_->statusRemote.lock();
    }
    bool all = true;
    // There is one element per expired post, so two posts in one group lead to two requests and
    // two delete calls for it.
    for (const auto& e : expired) {
        if (remote)
            remote->sendDeleteStatusGroupRequestToServerWith_messageID(e.groupID, e.messageID);
        // What is left goes at the next check.
        if (!deleteGroupCompletelyWithGroupID(e.groupID)) {
            YX_LOG("checkTimeDurationForStatusGreater24 ERROR: expired status group not deleted");
            // The failure is remembered and the loop goes on, so one group that cannot be deleted
            // does not hold up the others.
            all = false;
        }
    }
    return all && readAll;
}
