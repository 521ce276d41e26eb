// Chat history reads: the pages of one conversation, the chat lists, the
// routing lookup by message id and the group receipts.

#include "YXDataStore.h"

#include <YXContact.h>
#include <YXGroup.h>
#include <yx/Platform.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "store/ChatReads.h"
#include "store/ContactDirectory.h"
#include "store/DataStoreImpl.h"
#include "store/HistoryTexts.h"
#include "store/Schema.h"
#include "store/TimeText.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace {

constexpr Sql kPage =
    "SELECT * FROM (SELECT " YX_PAGE_ROW_COLUMNS
    " from history WHERE remoteNumber = ?1 AND recordType IN "
    "(" YX_MESSAGE_KINDS_NOTICES_CALLS ") ORDER BY startTime DESC LIMIT ?2) ORDER BY startTime ASC";
using yx::store::reads::kOldestUnread;
constexpr Sql kCountFrom =
    "SELECT count(*) from history WHERE remoteNumber = ?1 AND recordType "
    "IN (" YX_MESSAGE_KINDS ") AND startTime >= ?2";
constexpr Sql kRowsFrom = "SELECT " YX_PAGE_ROW_COLUMNS
                          " from history WHERE remoteNumber = ?1 AND recordType IN "
                          "(" YX_MESSAGE_KINDS ") AND startTime >= ?2 ORDER BY startTime ASC";
// The rows just before the record: the newest `limit` of them, oldest first.
constexpr Sql kBefore = "SELECT * FROM (SELECT " YX_PAGE_ROW_COLUMNS
                        " from history WHERE remoteNumber = ?1 AND groupStatus != 2 AND "
                        "recordType IN (" YX_MESSAGE_KINDS
                        ") AND startTime < ?2 ORDER BY startTime DESC LIMIT ?3) "
                        "ORDER BY startTime ASC";
constexpr Sql kStoredStartTime = "SELECT startTime FROM history WHERE messageID = ?1";
constexpr Sql kOldest = "SELECT " YX_PAGE_ROW_COLUMNS
                        " from history WHERE remoteNumber = ?1 ORDER BY startTime ASC LIMIT ?2";

// The columns of YX_ENTRY_COLUMNS.
enum EntryColumn : int {
    kEntryRemoteNumber,
    kEntryMemberNumber,
    kEntryRecordType,
    kEntryDirection,
    kEntryMessageID,
    kEntryData,
    kEntryStatus,
    kEntryLatpos,
    kEntryLonpos,
    kEntryStartTime,
    kEntryDeliveredTime,
    kEntryEndTime,
    kEntryTransferStatus,
    kEntryLocalPath,
    kEntryPin,
    kEntryMute,
    kEntryArchive,
    kEntryUnreadCount,  // the lists' count after the settings
};

using yx::store::reads::kArchivedList;
using yx::store::reads::kChatList;

// The old list: no settings, the count in place of the entry's deliveredTime.
constexpr Sql kAllConversations =
    "SELECT remoteNumber, memberNumber, recordType, direction, messageID, data, status, latpos, "
    "lonpos, startTime, NULL, endTime, 0, NULL, 0, 0, 0, (select count(*) as number from history B "
    "where ((B.status = 4 OR B.status = 5) AND (B.recordType != 0 AND B.recordType != 1)) and "
    "A.remoteNumber=B.remoteNumber) as unreadCount, MAX(recordID) from history A GROUP BY "
    "remoteNumber ORDER BY startTime DESC";
constexpr int kAllUnreadCount = 17;

constexpr Sql kRouting =
    "SELECT remoteNumber, memberNumber, groupStatus from history WHERE messageID = ?1";
constexpr Sql kDelivered =
    "SELECT memberNumber, timestamp from groupChatStatus WHERE messageID = ?1 AND status = 2 "
    "ORDER BY timestamp";
constexpr Sql kDisplayed =
    "SELECT memberNumber, timestamp from groupChatStatus WHERE messageID = ?1 AND status = 3 "
    "ORDER BY timestamp";

std::int64_t boundLimit(std::uint64_t limit) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX));
}

// The entry of a list row, its details read from the row.
std::shared_ptr<YXHistoryIndex> readEntry(const Cursor& row, const yx::store::StoreClock& clock,
                                          bool withDelivery) {
    using T = yx::store::HistoryTexts;
    yx::store::RowTimes times(row, clock);
    auto h = std::make_shared<YXHistory>();
    T::text(*h, T::remoteNumber, row, kEntryRemoteNumber);
    T::textOrEmpty(*h, T::memberNumber, row, kEntryMemberNumber);
    h->setRecordType(row.int64(kEntryRecordType));
    h->setDirection(row.int64(kEntryDirection));
    T::text(*h, T::messageID, row, kEntryMessageID);
    T::textOrEmpty(*h, T::data, row, kEntryData);
    h->setStatus(row.int64(kEntryStatus));
    h->setLatpos(row.real(kEntryLatpos));
    h->setLonpos(row.real(kEntryLonpos));
    h->setStartTime(times.at(kEntryStartTime));
    h->setEndTime(times.at(kEntryEndTime));
    if (withDelivery) {
        h->setDeliveredTime(times.at(kEntryDeliveredTime));
        h->setTransferStatus(row.int64(kEntryTransferStatus));
        h->setLocalPath(row.text(kEntryLocalPath));  // as stored: the list shows no file
    }
    auto entry = std::make_shared<YXHistoryIndex>();
    entry->setDetails(std::move(h));
    return entry;
}

// The entry's conversation: its details' number, "" for none.
const std::string& numberOf(const YXHistoryIndex& entry) {
    static const std::string none;
    const auto& number = entry.details()->remoteNumber();
    return number ? *number : none;
}

// An entry read under the lock, named after the unlock. The number is the
// entry's own text, which nothing changes before the entry is handed out.
struct PendingEntry {
    std::shared_ptr<YXHistoryIndex> entry;
    const std::string& number;

    explicit PendingEntry(std::shared_ptr<YXHistoryIndex> e)
        : entry(std::move(e)), number(numberOf(*entry)) {}
};

}  // namespace

namespace {

// A page's rows are made room for at once up to this many; a larger limit
// grows the list as rows come (a limit is a bound, not a count).
constexpr std::int64_t kMostRowsReservedAtOnce = 256;

// Reads the rows after those `out` holds; `expected` is how many the page may give.
template <typename Impl>
void readPageRows(Impl& impl, Cursor& row, const char* method, const yx::store::StoreClock& clock,
                  std::vector<std::shared_ptr<YXHistory>>& out, std::int64_t expected) {
    const std::size_t wanted = out.size() + static_cast<std::size_t>(std::clamp<std::int64_t>(
                                                expected, 0, kMostRowsReservedAtOnce));
    // Grown at least twofold, so that a caller appending page after page to
    // one list still moves it only now and then.
    if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
    while (impl.nextRow(row, method)) out.push_back(impl.readHistoryRow(row, clock));
}

}  // namespace

void YXDataStore::getChatHistoryRecords_forNumber_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::uint64_t limit) {
    constexpr const char* kMethod = "getChatHistoryRecords:forNumber:withRecordLimit:";
    deleteAllDisappearChatsAfterExpiry();
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(kPage, kMethod);
    if (!st) return;
    auto row = st->query(number, boundLimit(limit));
    readPageRows(*impl_, row, kMethod, clock, out, boundLimit(limit));
}

void YXDataStore::getChatHistoryFromOldestUnreadMessage_forNumber_withOptionalRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::int64_t limit) {
    constexpr const char* kMethod =
        "getChatHistoryFromOldestUnreadMessage:forNumber:withOptionalRecordLimit:";
    deleteAllDisappearChatsAfterExpiry();
    const yx::store::ClockSnapshot clock(*impl_->clock);
    bool plainPage = true;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        std::optional<std::string> from;
        {
            Statement* st = impl_->statement(kOldestUnread, kMethod);
            if (!st) return;
            auto row = st->query(number);
            if (impl_->nextRow(row, kMethod)) from = row.text(0);
        }
        if (from) {
            Statement* st = impl_->statement(kCountFrom, kMethod);
            if (!st) return;
            std::int64_t count = 0;
            {
                auto row = st->query(number, *from);
                if (impl_->nextRow(row, kMethod)) count = row.int64(0);
            }
            if (count >= limit) {
                plainPage = false;
                Statement* rows = impl_->statement(kRowsFrom, kMethod);
                if (!rows) return;
                auto row = rows->query(number, *from);
                readPageRows(*impl_, row, kMethod, clock, out, count);
            }
        }
    }
    if (plainPage) {
        YX_LOG("\n");
        YX_LOG("::VUDEVE:: Fetching Chat History Records when TimeStamp is nil");
        YX_LOG("\n");
        getChatHistoryRecords_forNumber_withRecordLimit(
            out, number, limit < 0 ? 0 : static_cast<std::uint64_t>(limit));
    }
}

void YXDataStore::getChatHistoryRecords_before_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, const YXHistory& record, std::uint64_t limit) {
    constexpr const char* kMethod = "getChatHistoryRecords:before:withRecordLimit:";
    deleteAllDisappearChatsAfterExpiry();
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    // The stored text of the record's row is exact; a formatted date would lose
    // nothing for rows of whole milliseconds, but a row may hold any text.
    std::optional<std::string> before;
    if (record.messageID()) {
        Statement* st = impl_->statement(kStoredStartTime, kMethod);
        if (!st) return;
        auto row = st->query(*record.messageID());
        if (impl_->nextRow(row, kMethod)) before = row.text(0);
    }
    if (!before && record.startTime()) before = yx::stringForTimestamp(*record.startTime());
    if (!before) return;  // no time: nothing is before it
    Statement* st = impl_->statement(kBefore, kMethod);
    if (!st) return;
    auto row = st->query(record.remoteNumber().value_or(std::string()), *before, boundLimit(limit));
    readPageRows(*impl_, row, kMethod, clock, out, boundLimit(limit));
}

void YXDataStore::loadHistoryRecords_forNumber_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::uint64_t limit) {
    constexpr const char* kMethod = "loadHistoryRecords:forNumber:withRecordLimit:";
    deleteAllDisappearChatsAfterExpiry();
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(kOldest, kMethod);
    if (!st) return;
    auto row = st->query(number, boundLimit(limit));
    readPageRows(*impl_, row, kMethod, clock, out, boundLimit(limit));
}

namespace {

using yx::store::reads::kGroupIDs;

// The rows of the listed groups, by their entry's place in the list.
using ListedGroups = std::vector<std::pair<std::size_t, yx::store::GroupRows>>;

// Reads the list statement's rows (each with its unread count) under the
// lock, in one transaction; with `groups`, also the rows of every listed
// conversation that is a group, in list order. Returns false when the list
// statement does not prepare.
template <typename Impl>
bool readList(Impl& impl, Sql sql, const char* method, const yx::store::StoreClock& clock,
              std::vector<PendingEntry>& entries, ListedGroups* groups = nullptr) {
    yx::log::LockedLogging lock(impl.mutex);
    // The list and the group rows are read in one transaction; the list alone
    // is one statement, which needs none.
    std::optional<yx::store::ReadTransaction> read;
    if (groups) read.emplace(impl.db, impl.cache);
    Statement* st = impl.statement(sql, method);
    if (!st) return false;
    {
        auto row = st->query();
        while (impl.nextRow(row, method)) {
            auto entry = readEntry(row, clock, /*withDelivery=*/true);
            entry->setIsChatPinned(row.int64(kEntryPin));
            entry->setIsChatNotificationMuted(row.int64(kEntryMute));
            entry->setIsChatArchived(row.int64(kEntryArchive));
            // One entry per conversation, appended by this call: its count.
            entry->setUnreadCount(row.int64(kEntryUnreadCount));
            entries.emplace_back(std::move(entry));
        }
    }
    if (!groups) return true;
    // The few groups among the conversations are read here, in the same
    // transaction, rather than one look-up (and one lock of the file) each.
    std::unordered_set<std::string> groupIDs;
    if (Statement* ids = impl.statement(kGroupIDs, method)) {
        auto row = ids->query();
        while (impl.nextRow(row, method)) groupIDs.insert(row.text(0).value_or(""));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!groupIDs.count(entries[i].number)) continue;
        if (auto rows = impl.groupRowsLocked(entries[i].number, method))
            groups->emplace_back(i, std::move(*rows));
    }
    return true;
}

// A contact of the directory with numbers makes the entry a contact's.
bool setContact(YXHistoryIndex& entry, yx::store::ContactDirectory* directory,
                const std::string& number) {
    if (!directory) return false;
    auto contact = directory->lookupContactsByNumber(number);
    if (!contact || contact->numbers().empty()) return false;
    entry.setContact(std::move(contact));
    entry.setType(0);
    entry.setAccessStatus(1);
    return true;
}

}  // namespace

void YXDataStore::getChatHistoryIndexRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out) {
    constexpr const char* kMethod = "getChatHistoryIndexRecords:";
    deleteAllDisappearChatsAfterExpiry();
    yx::platform::console("get history record start");
    const yx::store::ClockSnapshot clock(*impl_->clock);
    std::vector<PendingEntry> entries;
    ListedGroups groups;
    if (!readList(*impl_, kChatList, kMethod, clock, entries, &groups)) return;
    // Groups and contacts are named after the unlock: both reach other locks.
    auto directory = contactDirectory();
    out.reserve(out.size() + entries.size());
    auto nextGroup = groups.begin();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& [entry, number] = entries[i];
        std::shared_ptr<YXGroup> group;
        if (nextGroup != groups.end() && nextGroup->first == i)
            group = yx::store::namedGroup(std::move((nextGroup++)->second), directory.get());
        if (group && !group->groupID().empty()) {
            entry->setGroup(std::move(group));
            entry->setType(1);
        } else if (!setContact(*entry, directory.get(), number)) {
            entry->setType(2);
        }
        out.push_back(std::move(entry));
    }
    yx::platform::console("get history record done");
}

void YXDataStore::getArchivedChatHistoryIndexRecords(
    std::vector<std::shared_ptr<YXHistoryIndex>>& out) {
    constexpr const char* kMethod = "getArchivedChatHistoryIndexRecords:";
    deleteAllDisappearChatsAfterExpiry();
    const yx::store::ClockSnapshot clock(*impl_->clock);
    std::vector<PendingEntry> entries;
    if (!readList(*impl_, kArchivedList, kMethod, clock, entries)) return;
    auto directory = contactDirectory();
    for (auto& [entry, number] : entries) {
        std::shared_ptr<YXGroup> group =
            directory ? directory->lookupGroupsByID(number) : std::shared_ptr<YXGroup>();
        if (group && !group->groupID().empty()) {
            entry->setGroup(std::move(group));
            entry->setType(1);
        } else if (!setContact(*entry, directory.get(), number)) {
            entry->setType(2);
        }
        out.push_back(std::move(entry));
    }
}

void YXDataStore::loadHistoryIndexRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out) {
    constexpr const char* kMethod = "loadHistoryIndexRecords:";
    deleteAllDisappearChatsAfterExpiry();
    const yx::store::ClockSnapshot clock(*impl_->clock);
    std::vector<PendingEntry> entries;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(kAllConversations, kMethod);
        if (!st) return;
        auto row = st->query();
        while (impl_->nextRow(row, kMethod)) {
            auto entry = readEntry(row, clock, /*withDelivery=*/false);
            entry->setUnreadCount(row.int64(kAllUnreadCount));
            entries.emplace_back(std::move(entry));
        }
    }
    auto directory = contactDirectory();
    for (auto& [entry, number] : entries) {
        entry->setType(2);
        if (directory) {
            if (auto contact = directory->lookupContactsByNumber(number)) {
                entry->setContact(std::move(contact));
                entry->setType(0);
            } else if (auto group = directory->lookupGroupsByID(number)) {
                entry->setGroup(std::move(group));
                entry->setType(1);
            }
        }
        out.push_back(std::move(entry));
    }
}

std::shared_ptr<YXHistory> YXDataStore::getHistoryRecordByMessageID(std::string_view messageID) {
    constexpr const char* kMethod = "getHistoryRecordByMessageID:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(kRouting, kMethod);
    if (!st) return nullptr;
    auto row = st->query(messageID);
    if (!impl_->nextRow(row, kMethod)) return nullptr;
    auto h = std::make_shared<YXHistory>();
    h->setRemoteNumber(row.text(0));
    h->setMemberNumber(row.text(1).value_or(std::string()));
    h->setGroupStatus(row.int64(2));
    return h;
}

namespace {

template <typename Impl>
void readReceipts(YXDataStore& store, Impl& impl, Sql sql, const char* method,
                  std::vector<YXDataStore::Receipt>& out, std::string_view messageID) {
    const yx::store::ClockSnapshot clock(*impl.clock);
    std::vector<std::pair<std::string, std::optional<std::string>>> rows;
    {
        yx::log::LockedLogging lock(impl.mutex);
        Statement* st = impl.statement(sql, method);
        if (!st) return;
        auto row = st->query(messageID);
        while (impl.nextRow(row, method))
            rows.emplace_back(row.text(0).value_or(std::string()), row.text(1));
    }
    auto directory = store.contactDirectory();
    for (auto& [member, time] : rows) {
        YXDataStore::Receipt r;
        if (directory) r.contact = directory->lookupContactsByNumber(member);
        if (!r.contact) {
            r.contact = std::make_shared<YXContact>();
            auto number = std::make_shared<YXNumber>();
            number->setNumber(member);
            r.contact->setNumbers({number});
        }
        if (time) r.timestamp = yx::adjustedDateFromString(*time, clock);
        out.push_back(std::move(r));
    }
}

}  // namespace

void YXDataStore::getDeliveryStatus_forMesssgeID(std::vector<Receipt>& out,
                                                 std::string_view messageID) {
    readReceipts(*this, *impl_, kDelivered, "getDeliveryStatus:forMesssgeID:", out, messageID);
}

void YXDataStore::getDisplayStatus_forMesssgeID(std::vector<Receipt>& out,
                                                std::string_view messageID) {
    readReceipts(*this, *impl_, kDisplayed, "getDisplayStatus:forMesssgeID:", out, messageID);
}

void YXDataStore::Impl::createHistoryReadIndexes() {
    namespace schema = yx::store::schema;
    yx::log::LockedLogging lock(mutex);
    for (const Sql sql :
         {schema::kCreateHistoryIndexDisappearing, schema::kCreateHistoryIndexByNumberTime,
          schema::kCreateHistoryIndexByNumberStored, schema::kDropHistoryIndexUnreadEarlier,
          schema::kCreateHistoryIndexUnreadByNumber, schema::kCreateHistoryIndexMissedCalls,
          schema::kCreateHistoryIndexStarred})
        (void)exec("createHistoryReadIndexes", sql);  // logged; a missing index only costs time
}
