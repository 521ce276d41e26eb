// SMS lists and the user-files list.

#include "YXDataStore.h"

#include <YXContact.h>
#include <yx/Platform.h>

#include <string>
#include <utility>

#include "store/ContactDirectory.h"
#include "store/DataStoreImpl.h"
#include "store/TimeText.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace {

// readSms fetches these columns by position, so adding, dropping or moving one means the same
// change in SmsColumn. kUserFiles spells out its own list and has to follow the same order too.
#define YX_SMS_COLUMNS                                                                        \
    "remoteNumber, memberNumber, recordType, direction, messageID, data, status, startTime, " \
    "deliveredTime, endTime, transferStatus, localPath"
enum SmsColumn : int {
    kSmsRemoteNumber,
    kSmsMemberNumber,
    kSmsRecordType,
    kSmsDirection,
    kSmsMessageID,
    kSmsData,
    kSmsStatus,
    kSmsStartTime,
    kSmsDeliveredTime,
    kSmsEndTime,
    kSmsTransferStatus,
    kSmsLocalPath,
};

// Each number's newest SMS (ties: the last stored), listed by number.
constexpr Sql kSmsList = "SELECT " YX_SMS_COLUMNS
                         " FROM history h WHERE recordType = 12 AND recordID = (SELECT "
                         "recordID FROM history n WHERE n.recordType = 12 AND n.remoteNumber = "
                         "h.remoteNumber ORDER BY n.startTime DESC, n.recordID DESC LIMIT 1) "
                         "ORDER BY remoteNumber";
// In SQL a comparison with a NULL groupStatus is not true, so such rows are left out of the counts
// along with those at 2. The count is column 0 and the number column 1, a layout unrelated to
// SmsColumn.
constexpr Sql kSmsUnread =
    "select count(*) as number, remoteNumber from history where ((groupStatus != 2) AND (status "
    "= 4 OR status = 5) AND recordType IN (12)) GROUP BY remoteNumber";
// The inner query picks the newest rows and the outer one turns them oldest first. With start
// times 1 to 5 and a limit of 2, the inner query yields 5, 4 and the caller receives 4, 5.
constexpr Sql kSmsPage = "SELECT * FROM (SELECT " YX_SMS_COLUMNS
                         " from history WHERE remoteNumber = ? AND recordType IN (12) ORDER BY "
                         "startTime DESC LIMIT ?) ORDER BY startTime ASC";
// MAX(recordID) makes SQLite take the bare columns from the row with the highest recordID, so each
// number yields its last stored record of these types. The literal 0 holds the place of
// transferStatus, which keeps localPath at kSmsLocalPath; the trailing MAX column lies past the
// enum and is not read.
constexpr Sql kUserFiles =
    "SELECT remoteNumber, memberNumber, recordType, direction, messageID, data, status, "
    "startTime, deliveredTime, endTime, 0, localPath, MAX(recordID) from history WHERE "
    "((groupStatus != 2) AND recordType IN (3, 4, 5, 6, 11)) GROUP BY remoteNumber ORDER BY "
    "startTime DESC";

// Builds a record from the row the cursor stands on. A NULL member number or data becomes an empty
// string, while remote number, message ID and local path are handed on as optionals.
std::shared_ptr<YXHistory> readSms(const Cursor& row, const yx::store::StoreClock& clock,
                                   bool withFile) {
    yx::store::RowTimes times(row, clock);
    auto date = [&times](int col) { return times.at(col); };
    auto h = std::make_shared<YXHistory>();
    h->setRemoteNumber(row.text(kSmsRemoteNumber));
    h->setMemberNumber(row.text(kSmsMemberNumber).value_or(std::string()));
    h->setRecordType(row.int64(kSmsRecordType));
    h->setDirection(row.int64(kSmsDirection));
    h->setMessageID(row.text(kSmsMessageID));
    h->setData(row.text(kSmsData).value_or(std::string()));
    h->setStatus(row.int64(kSmsStatus));
    h->setStartTime(date(kSmsStartTime));
    h->setDeliveredTime(date(kSmsDeliveredTime));
    h->setEndTime(date(kSmsEndTime));
    // With false, the transfer status and local path stay as the new record had them, even though
    // the query selects both.
    if (withFile) {
        h->setTransferStatus(row.int64(kSmsTransferStatus));
        h->setLocalPath(row.text(kSmsLocalPath));
    }
    return h;
}

}  // namespace

void YXDataStore::getSMSHistoryRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out) {
    constexpr const char* kMethod = "getSMSHistoryRecords:";
    const yx::store::ClockSnapshot clock(*impl_->clock);
    // Counts go only to the entries this call appends, never to an entry the
    // caller's list already held for the same number.
    const std::size_t first = out.size();
    yx::platform::console("getSMSHistoryRecords query %s", "sms unread count by number");
    // One lock spans both queries, so the unread counts belong to the same state of the table as
    // the list.
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(kSmsList, kMethod);
    if (!st) return;
    {
        auto row = st->query();
        while (impl_->nextRow(row, kMethod)) {
            auto entry = std::make_shared<YXHistoryIndex>();
            entry->setDetails(readSms(row, clock, /*withFile=*/true));
            out.push_back(std::move(entry));
        }
    }
    Statement* counts = impl_->statement(kSmsUnread, kMethod);
    // The list is already in the caller's vector at this point; without the count statement its
    // entries simply keep their initial unread count.
    if (!counts) return;
    auto row = counts->query();
    while (impl_->nextRow(row, kMethod)) {
        const auto number = row.text(1);
        // A number with unread messages but no entry from this call matches nothing, and its count
        // is dropped.
        for (std::size_t i = first; i < out.size(); ++i) {
            if (out[i]->details()->remoteNumber() == number) {
                out[i]->setUnreadCount(row.int64(0));
                break;
            }
        }
    }
}

void YXDataStore::getSMSHistoryRecords_forNumber_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::uint64_t limit) {
    constexpr const char* kMethod = "getSMSHistoryRecords:forNumber:withRecordLimit:";
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(kSmsPage, kMethod);
    if (!st) return;
    // The limit is bound as a signed 64-bit value. A larger unsigned one would turn negative, so
    // it is capped at INT64_MAX first; 0 returns no rows.
    auto row =
        st->query(number, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
    while (impl_->nextRow(row, kMethod)) out.push_back(readSms(row, clock, /*withFile=*/false));
}

void YXDataStore::getUserfiles(std::vector<std::shared_ptr<YXHistoryIndex>>& out) {
    constexpr const char* kMethod = "getUserfiles:";
    const yx::store::ClockSnapshot clock(*impl_->clock);
    // Rows are collected here under the lock and turned into index entries afterwards, in the same
    // newest-first order.
    std::vector<std::shared_ptr<YXHistory>> rows;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(kUserFiles, kMethod);
        if (!st) return;
        auto row = st->query();
        while (impl_->nextRow(row, kMethod)) rows.push_back(readSms(row, clock, true));
    }
    // Contact and group lookups reach the contact store: after the unlock.
    auto directory = contactDirectory();
    for (auto& h : rows) {
        auto entry = std::make_shared<YXHistoryIndex>();
        h->setTransferStatus(0);
        entry->setDetails(h);
        // Type 2 stands when neither lookup succeeds or there is no directory. A group match
        // changes it to 1 and is tried first; a contact with at least one number changes it to 0.
        entry->setType(2);
        const std::string number = h->remoteNumber().value_or("");
        if (directory) {
            if (auto group = directory->lookupGroupsByID(number)) {
                entry->setGroup(std::move(group));
                entry->setType(1);
            } else if (auto contact = directory->lookupContactsByNumber(number);
                       contact && !contact->numbers().empty()) {
                entry->setContact(std::move(contact));
                entry->setType(0);
                entry->setAccessStatus(1);
            }
        }
        out.push_back(std::move(entry));
    }
    yx::platform::console("get files record done");
}
