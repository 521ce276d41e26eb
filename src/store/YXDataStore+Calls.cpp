// Call rows: inserts, the call entries they leave in chats, the call lists,
// missed-call counting and deletes.
//
// Contact entries for the rows come from the contacts table, read under the
// store's mutex like every other statement; the contact-directory seam (the
// contact store's in-memory lists) is consulted only after the unlock.

#include "YXDataStore.h"

#include <YXContact.h>
#include <YXNotifications.h>
#include <yx/Platform.h>

#include <algorithm>
#include <map>
#include <utility>

#include "store/ContactDirectory.h"
#include "store/DataStoreImpl.h"
#include "store/HistoryRow.h"
#include "store/HistoryTexts.h"
#include "store/TimeText.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace {

constexpr Sql kInsertCall =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
    "startTime, endTime, status, mobileNumber, destinationDIDNumber, deliveredTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kInsertMissedCall =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
    "startTime, endTime, status, missedCallCountStatus, destinationDIDNumber, deliveredTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kInsertCallLog =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
    "startTime, endTime, status, data, destinationDIDNumber, deliveredTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kCallExists = "select recordID from history where messageID = ?";

// The call reading's columns, in this order everywhere below.
#define YX_CALL_COLUMNS                                                                   \
    "recordID, remoteNumber, memberNumber, recordType, direction, messageID, startTime, " \
    "endTime, mobileNumber, email"
enum CallColumn : int {
    kCallRecordID,
    kCallRemoteNumber,
    kCallMemberNumber,
    kCallRecordType,
    kCallDirection,
    kCallMessageID,
    kCallStartTime,
    kCallEndTime,
    kCallMobileNumber,
    kCallEmail,
};

// A page's rows are made room for at once up to this many; a larger limit
// grows the list as rows come (a limit is a bound, not a count).
constexpr std::size_t kMostRowsReservedAtOnce = 256;

constexpr Sql kCallsOfNumber = "SELECT " YX_CALL_COLUMNS
                               " from history WHERE recordType IN (0, 2, 1) and remoteNumber = ? "
                               "ORDER BY startTime DESC LIMIT ?";
constexpr Sql kRecentCall = "SELECT " YX_CALL_COLUMNS
                            " from history WHERE recordType IN (0, 2, 1) ORDER BY startTime DESC "
                            "LIMIT 1";
constexpr Sql kAllCalls =
    "SELECT " YX_CALL_COLUMNS " from history WHERE recordType IN (0, 2, 1) ORDER BY startTime DESC";
constexpr Sql kCallNumbers =
    "SELECT MAX(recordID), remoteNumber from history WHERE recordType IN (0, 2, 1) GROUP BY "
    "remoteNumber ORDER BY startTime DESC";
constexpr Sql kAllCallsOfNumber = "SELECT " YX_CALL_COLUMNS
                                  " from history WHERE recordType IN (0, 2, 1) AND remoteNumber = "
                                  "? ORDER BY startTime DESC";
constexpr Sql kMissedCallNumbers =
    "SELECT MAX(recordID), remoteNumber from history WHERE recordType IN (0, 2, 1) AND direction "
    "= 2 GROUP BY remoteNumber";
constexpr Sql kMissedCallsOfNumber = "SELECT " YX_CALL_COLUMNS
                                     " from history WHERE recordType IN (0, 2, 1) AND "
                                     "remoteNumber = ? AND direction = 2 ORDER BY startTime DESC";
constexpr Sql kGroupedByContact =
    "SELECT MAX(recordID), remoteNumber, memberNumber, recordType, direction, messageID, "
    "startTime, endTime, mobileNumber, email, (select count(*) from history B where "
    "A.remoteNumber = B.remoteNumber) as unreadCount from history A GROUP BY remoteNumber ORDER "
    "BY startTime DESC";
constexpr Sql kDeleteCallByRecordID =
    "delete from history WHERE recordType IN (0, 2, 1) and recordID = ?";
constexpr Sql kDeleteCallsOfNumber =
    "delete from history WHERE recordType IN (0, 2, 1) and remoteNumber = ?";

// A call row as read, before the contact entry fills its gaps.
struct CallRow {
    std::int64_t recordID = 0;
    std::optional<std::string> remoteNumber;
    std::string memberNumber;
    std::int64_t recordType = 0;
    std::int64_t direction = 0;
    std::optional<std::string> messageID;
    std::optional<YXDate> startTime;
    std::optional<YXDate> endTime;
    std::optional<std::string> mobileNumber;
    std::optional<std::string> email;
};

CallRow readCall(const Cursor& row, const yx::store::StoreClock& clock) {
    yx::store::RowTimes times(row, clock);
    auto date = [&times](int col) { return times.at(col); };
    CallRow c;
    c.recordID = row.int64(kCallRecordID);
    c.remoteNumber = row.text(kCallRemoteNumber);
    c.memberNumber = row.text(kCallMemberNumber).value_or(std::string());
    c.recordType = row.int64(kCallRecordType);
    c.direction = row.int64(kCallDirection);
    c.messageID = row.text(kCallMessageID);
    c.startTime = date(kCallStartTime);
    c.endTime = date(kCallEndTime);
    c.mobileNumber = row.text(kCallMobileNumber);
    c.email = row.text(kCallEmail);
    return c;
}

// A record read straight from its row: the history pages are the hot reads,
// so their rows skip the intermediate CallRow.
std::shared_ptr<YXHistory> readCallRecord(const Cursor& row, const yx::store::StoreClock& clock) {
    using T = yx::store::HistoryTexts;
    yx::store::RowTimes times(row, clock);
    auto h = std::make_shared<YXHistory>();
    T::text(*h, T::remoteNumber, row, kCallRemoteNumber);
    T::textOrEmpty(*h, T::memberNumber, row, kCallMemberNumber);
    h->setRecordType(row.int64(kCallRecordType));
    h->setDirection(row.int64(kCallDirection));
    T::text(*h, T::messageID, row, kCallMessageID);
    h->setStartTime(times.at(kCallStartTime));
    h->setEndTime(times.at(kCallEndTime));
    T::text(*h, T::mobileNumber, row, kCallMobileNumber);
    T::text(*h, T::email, row, kCallEmail);
    return h;
}

std::shared_ptr<YXCallHistoryData> toCallData(const CallRow& c) {
    auto d = std::make_shared<YXCallHistoryData>();
    d->setRecordID(c.recordID);
    d->setRemoteNumber(c.remoteNumber);
    d->setMemberNumber(c.memberNumber);
    d->setRecordType(c.recordType);
    d->setDirection(c.direction);
    d->setMessageID(c.messageID);
    d->setStartTime(c.startTime);
    d->setEndTime(c.endTime);
    d->setMobileNumber(c.mobileNumber);
    d->setEmail(c.email);
    return d;
}

// The device calendar's day of a date, in the zone current now.
std::optional<std::int64_t> localDay(const std::optional<YXDate>& date) {
    return date ? yx::localCalendarDay(*date) : std::nullopt;
}

}  // namespace

// ---- Contact entries of call rows

namespace {
// The contact of a call-list entry: the directory tries the number and "+"
// with the number. Never called under the store's mutex.
std::shared_ptr<YXContact> lookupCallContact(const YXDataStore& store, std::string_view number) {
    auto directory = store.contactDirectory();
    return directory ? directory->lookupContactsByNumber(number) : nullptr;
}

// Contact, group and type of a list entry: a contact gives type 0, a group 1,
// neither 2. Never called under the store's mutex.
void fillConversationEntry(const YXDataStore& store, YXHistoryIndex& entry,
                           std::string_view number) {
    entry.setType(2);
    auto directory = store.contactDirectory();
    if (!directory) return;
    if (auto contact = directory->lookupContactsByNumber(number)) {
        entry.setContact(std::move(contact));
        entry.setType(0);
    } else if (auto group = directory->lookupGroupsByID(number)) {
        entry.setGroup(std::move(group));
        entry.setType(1);
    }
}

struct ContactEntry {
    std::optional<std::string> mobileNumber;
    std::optional<std::string> email;
};

std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
    return s && !s->empty() ? s : std::nullopt;
}

// The contact entry of `number`: its contacts row, or when that has no mobile
// number the row whose SIP user name it is. The reads take the store's
// (recursive) mutex themselves, so this may run with it held.
std::optional<ContactEntry> contactEntry(YXDataStore& store, std::string_view number) {
    auto row = store.fetchContactRecord(number);
    if (!row || !nonEmpty(row->mobileNumber()))
        row = store.fetchContactNameBySipusernameRecord(number);
    if (!row) return std::nullopt;
    return ContactEntry{nonEmpty(row->mobileNumber()), nonEmpty(row->email())};
}

// The contact entries of a read's rows, each number's read once however many
// rows it has. With the store's mutex held.
class ContactEntries {
  public:
    explicit ContactEntries(YXDataStore& store) : store_(store) {}

    // Fills the missing mobile number and e-mail of a row (a CallRow or a
    // record) from its number's entry; with neither they stay unset.
    void fillGaps(CallRow& c) {
        if (c.mobileNumber && c.email) return;
        const auto& entry = of(c.remoteNumber);
        if (!entry) return;
        if (!c.mobileNumber) c.mobileNumber = entry->mobileNumber;
        if (!c.email) c.email = entry->email;
    }
    void fillGaps(YXHistory& h) {
        if (h.mobileNumber() && h.email()) return;
        const auto& entry = of(h.remoteNumber());
        if (!entry) return;
        if (!h.mobileNumber()) h.setMobileNumber(entry->mobileNumber);
        if (!h.email()) h.setEmail(entry->email);
    }

  private:
    const std::optional<ContactEntry>& of(const std::optional<std::string>& number) {
        const std::string_view n = number ? std::string_view(*number) : std::string_view();
        auto it = entries_.find(n);
        if (it == entries_.end())
            it = entries_.emplace(std::string(n), contactEntry(store_, n)).first;
        return it->second;
    }

    YXDataStore& store_;
    std::map<std::string, std::optional<ContactEntry>, std::less<>> entries_;
};
}  // namespace

// ---- Call inserts

using yx::store::HistoryRow;
using yx::store::RowShape;

namespace {

// The operation's name in the log, as each specified insert has always logged it.
const char* callMethodOf(const HistoryRow& call) {
    const bool did = call.destinationDIDNumber.has_value();
    switch (call.shape) {
        case RowShape::Call:
            return did ? "addHistoryRecord:forCallToNumber:andDestinationDIDNumber:"
                       : "addHistoryRecord:forCallToNumber:";
        case RowShape::MissedCall:
            return did ? "addHistoryRecord:forMissedCallToNumber:andDestinationDIDNumber:"
                       : "addHistoryRecord:forMissedCallToNumber:";
        default:
            return did ? "addCallLogToChatHistoryToNumber:andDestinationDIDNumber:"
                       : "addCallLogToChatHistoryToNumber:";
    }
}

template <typename Impl>
void postChatReload(Impl& impl, const YXDataStore* store, const std::string& id) {
    yx::platform::Notification n{kYXChatReloadNotification, store,
                                 yx::Dictionary{{"MessageID", yx::Value(id)}}};
    bool deferred = false;
    {
        yx::log::LockedLogging lock(impl.mutex);
        deferred = impl.deferIfBatch(n);
    }
    if (!deferred) impl.notifications().post(n);
}

// With the mutex held: the chat entry of a call. Returns its new message id,
// or why the row could not be stored (logged).
template <typename Impl>
yx::Result<std::string> insertCallLogLocked(Impl& impl, const HistoryRow& call, const char* method,
                                            const std::string& now) {
    const std::int64_t recordType =
        call.recordType == 1 ? YXRecordTypeVideoCallLog : YXRecordTypeAudioCallLog;
    std::string id = yx::platform::newUuid();
    if (yx::Status status = impl.run(method, kInsertCallLog, call.remoteNumber, call.memberNumber,
                                     recordType, call.direction, id, call.startTime, call.endTime,
                                     call.status, call.messageID, call.destinationDIDNumber, now);
        !status.ok()) {
        YX_LOG("::VUDEVE:: call entry of %.*s not stored", static_cast<int>(call.messageID.size()),
               call.messageID.data());
        return status;
    }
    return id;
}

// The call row and its chat entry go in together or not at all: a call whose
// row is missing is taken for new when it comes again (the history page asked
// again), and must not leave a second entry then.
template <typename Impl>
yx::Status insertCallRow(Impl& impl, YXDataStore& store, const HistoryRow& call,
                         const char* method) {
    const std::string_view callID = call.messageID;
    const std::string now = impl.nowText();
    std::optional<std::string> chatEntry;
    {
        yx::log::LockedLogging lock(impl.mutex);
        bool known = false;
        if (Statement* st = impl.statement(kCallExists, method)) {
            auto row = st->query(callID);
            known = impl.nextRow(row, method);
        }
        if (known) {
            // The call is stored already (a second sync, a push for a known call):
            // its row and its chat entry stay as they are.
            YX_LOG("::VUDEVE:: call %.*s already stored", static_cast<int>(callID.size()),
                   callID.data());
            return {};
        }
        // Inside a batch the batch's transaction holds both rows; a failure here
        // makes its body fail and the batch roll back.
        std::optional<yx::store::Transaction> tx;
        if (!impl.db.inTransaction()) {
            tx.emplace(impl.db);
            YX_RETURN_IF_ERROR(impl.dbStatus(tx->beginResult(), method));
        }
        yx::Status stored;
        if (call.shape == RowShape::Call) {
            std::optional<std::string> mobile;
            if (auto entry = contactEntry(store, call.remoteNumber)) mobile = entry->mobileNumber;
            stored = impl.run(method, kInsertCall, call.remoteNumber, call.memberNumber,
                              call.recordType, call.direction, callID, call.startTime, call.endTime,
                              call.status, mobile, call.destinationDIDNumber, now);
        } else {
            stored =
                impl.run(method, kInsertMissedCall, call.remoteNumber, call.memberNumber,
                         call.recordType, call.direction, callID, call.startTime, call.endTime,
                         call.status, call.missedCallCountStatus, call.destinationDIDNumber, now);
        }
        if (!stored.ok()) return stored;  // rolled back by `tx`
        if (call.destinationDIDNumber) {
            YX_LOG("::VUDEVE:: call with destination DID number %.*s",
                   static_cast<int>(call.destinationDIDNumber->size()),
                   call.destinationDIDNumber->data());
        }
        if (call.recordType == 0 || call.recordType == 1) {
            yx::Result<std::string> entry = insertCallLogLocked(impl, call, method, now);
            if (!entry.ok()) return entry.status();
            chatEntry = std::move(entry).value();
        }
        if (tx) {
            // NB: SQLite ends the transaction by itself after some errors (a full disk).
            if (!impl.db.inTransaction())
                return yx::failure(std::string(method) + ": the transaction ended");
            YX_RETURN_IF_ERROR(impl.dbStatus(tx->commit(), method));
        }
    }
    if (chatEntry) postChatReload(impl, &store, *chatEntry);
    return {};
}

}  // namespace

yx::Status YXDataStore::Impl::insertCall(YXDataStore& store, const HistoryRow& call) {
    const char* method = callMethodOf(call);
    if (call.shape != RowShape::CallEntry) return insertCallRow(*this, store, call, method);
    const std::string now = nowText();
    std::optional<yx::Result<std::string>> id;
    {
        yx::log::LockedLogging lock(mutex);
        id.emplace(insertCallLogLocked(*this, call, method, now));
    }
    if (!id->ok()) return id->status();
    postChatReload(*this, &store, **id);
    return {};
}

// The specified call inserts: each fills its record and forwards. The records
// are laid out a few columns a line, as a table, where the formatter would
// give each column a line of its own.

using yx::store::insertHistoryRow;

// clang-format off

bool YXDataStore::
    addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status) {
    return insertHistoryRow(*this, {.shape = RowShape::Call, .remoteNumber = toNumber,
        .memberNumber = fromNumber, .recordType = callType, .direction = direction,
        .messageID = callID, .startTime = startTime, .endTime = endTime, .status = status}).ok();
}

bool YXDataStore::
    addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status_andDestinationDIDNumber(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status, std::string_view didNumber) {
    return insertHistoryRow(*this, {.shape = RowShape::Call, .remoteNumber = toNumber,
        .memberNumber = fromNumber, .recordType = callType, .direction = direction,
        .messageID = callID, .startTime = startTime, .endTime = endTime, .status = status,
        .destinationDIDNumber = didNumber}).ok();
}

bool YXDataStore::
    addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status, std::int64_t countNeeded) {
    return insertHistoryRow(*this, {.shape = RowShape::MissedCall, .remoteNumber = toNumber,
        .memberNumber = fromNumber, .recordType = callType, .direction = direction,
        .messageID = callID, .startTime = startTime, .endTime = endTime, .status = status,
        .missedCallCountStatus = countNeeded}).ok();
}

bool YXDataStore::
    addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded_andDestinationDIDNumber(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status, std::int64_t countNeeded,
        std::string_view didNumber) {
    return insertHistoryRow(*this, {.shape = RowShape::MissedCall, .remoteNumber = toNumber,
        .memberNumber = fromNumber, .recordType = callType, .direction = direction,
        .messageID = callID, .startTime = startTime, .endTime = endTime, .status = status,
        .destinationDIDNumber = didNumber, .missedCallCountStatus = countNeeded}).ok();
}

bool YXDataStore::
    addCallLogToChatHistoryToNumber_fromNumber_startTime_endTime_direction_callType_status_callId(
        std::string_view toNumber, std::string_view fromNumber, std::string_view startTime,
        std::string_view endTime, std::int64_t direction, std::int64_t callType,
        std::int64_t status, std::string_view callID) {
    return insertHistoryRow(*this, {.shape = RowShape::CallEntry, .remoteNumber = toNumber,
        .memberNumber = fromNumber, .recordType = callType, .direction = direction,
        .messageID = callID, .startTime = startTime, .endTime = endTime, .status = status}).ok();
}

bool YXDataStore::
    addCallLogToChatHistoryToNumber_fromNumber_startTime_endTime_direction_callType_status_callId_andDestinationDIDNumber(
        std::string_view toNumber, std::string_view fromNumber, std::string_view startTime,
        std::string_view endTime, std::int64_t direction, std::int64_t callType,
        std::int64_t status, std::string_view callID, std::string_view didNumber) {
    return insertHistoryRow(*this, {.shape = RowShape::CallEntry, .remoteNumber = toNumber,
        .memberNumber = fromNumber, .recordType = callType, .direction = direction,
        .messageID = callID, .startTime = startTime, .endTime = endTime, .status = status,
        .destinationDIDNumber = didNumber}).ok();
}
// clang-format on

// ---- Call row changes

bool YXDataStore::historyRecordSetViewedStatusForCall(std::string_view callID) {
    yx::log::LockedLogging lock(impl_->mutex);
    // Viewed is the last status a call row takes; the rule that a status never
    // moves back holds here as everywhere.
    return impl_
        ->run("historyRecordSetViewedStatusForCall:",
              "update history SET status = 6 where messageID = ? AND recordType IN (0, 2, 1) "
              "AND IFNULL(status, 0) < 6",
              callID)
        .ok();
}

bool YXDataStore::historyRecord_setCallRecordingPath(std::string_view callID,
                                                     std::string_view path) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("historyRecord:setCallRecordingPath:",
              "update history SET localPath = ?, recordingFlag = 1 where messageID = ?", path,
              callID)
        .ok();
}

bool YXDataStore::resetMissedCallCountForMessageID(std::string_view callID) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("resetMissedCallCountForMessageID:",
              "update history SET missedCallCountStatus = 0 where messageID = ?", callID)
        .ok();
}

// ---- Call lists

namespace {
// With the mutex held: every row of `sql` run with `args`, contact gaps filled.
// `expected` rows are made room for at once (a page's limit): a row is large,
// and growing the list step by step moves every row read so far.
template <typename Impl, typename... Args>
std::vector<CallRow> readCallsLocked(Impl& impl, YXDataStore& store, const char* method, Sql sql,
                                     const yx::store::StoreClock& clock, std::size_t expected,
                                     const Args&... args) {
    std::vector<CallRow> rows;
    rows.reserve(std::min<std::size_t>(expected, kMostRowsReservedAtOnce));
    // The rows and their contact entries in one transaction (none inside one).
    const yx::store::ReadTransaction read(impl.db);
    Statement* st = impl.statement(sql, method);
    if (!st) return rows;
    {
        auto row = st->query(args...);
        while (impl.nextRow(row, method)) rows.push_back(readCall(row, clock));
    }
    ContactEntries entries(store);
    for (auto& c : rows) entries.fillGaps(c);
    return rows;
}

// With the mutex held: the records of every row of `sql` run with `args`
// appended to `out`, contact gaps filled; `startTexts`, when given, receives
// each row's start text (the order the rows were read in). `expected` as above.
template <typename Impl, typename... Args>
void readCallRecordsLocked(Impl& impl, YXDataStore& store, const char* method, Sql sql,
                           const yx::store::StoreClock& clock, std::size_t expected,
                           std::vector<std::shared_ptr<YXHistory>>& out,
                           std::vector<std::string>* startTexts, const Args&... args) {
    const std::size_t first = out.size();
    out.reserve(first + std::min<std::size_t>(expected, kMostRowsReservedAtOnce));
    const yx::store::ReadTransaction read(impl.db);
    Statement* st = impl.statement(sql, method);
    if (!st) return;
    {
        auto row = st->query(args...);
        while (impl.nextRow(row, method)) {
            out.push_back(readCallRecord(row, clock));
            if (startTexts) startTexts->push_back(row.text(kCallStartTime).value_or(std::string()));
        }
    }
    ContactEntries entries(store);
    for (std::size_t i = first; i < out.size(); ++i) entries.fillGaps(*out[i]);
}

// With the mutex held: the calls of each number that `numbersSql` lists (its
// second column), one group per number that has any.
template <typename Impl>
std::vector<std::vector<CallRow>> readCallsPerNumberLocked(Impl& impl, YXDataStore& store,
                                                           const char* method, Sql numbersSql,
                                                           Sql callsSql,
                                                           const yx::store::StoreClock& clock) {
    std::vector<std::string> numbers;
    const yx::store::ReadTransaction read(impl.db);
    if (Statement* st = impl.statement(numbersSql, method)) {
        auto row = st->query();
        while (impl.nextRow(row, method)) numbers.push_back(row.text(1).value_or(""));
    }
    std::vector<std::vector<CallRow>> groups;
    for (const auto& n : numbers) {
        auto rows = readCallsLocked(impl, store, method, callsSql, clock, 0, n);
        if (!rows.empty()) groups.push_back(std::move(rows));
    }
    return groups;
}

// Without the mutex: one list entry per group, with the contact of its number.
void appendCallEntries(const YXDataStore& store, const std::vector<std::vector<CallRow>>& groups,
                       std::vector<std::shared_ptr<YXCallHistoryIndex>>& out) {
    for (const auto& g : groups) {
        auto entry = std::make_shared<YXCallHistoryIndex>();
        std::vector<std::shared_ptr<YXCallHistoryData>> details;
        for (const auto& c : g) details.push_back(toCallData(c));
        entry->setDetails(std::move(details));
        entry->setContact(lookupCallContact(store, g.front().remoteNumber.value_or("")));
        out.push_back(std::move(entry));
    }
}
}  // namespace

void YXDataStore::getCallHistory_forNumber_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::uint64_t limit) {
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    const auto cap = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX));
    readCallRecordsLocked(*impl_, *this,
                          "getCallHistory:forNumber:withRecordLimit:", kCallsOfNumber, clock,
                          static_cast<std::size_t>(cap), out, nullptr, number, cap);
}

void YXDataStore::getCallHistory_forNumbers_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, const std::vector<std::string>& numbers,
    std::uint64_t limit) {
    const yx::store::ClockSnapshot clock(*impl_->clock);
    const auto cap = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX));
    std::vector<std::shared_ptr<YXHistory>> all;
    std::vector<std::string> startTexts;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        // One statement per number (its text stays constant); each number's
        // newest `limit` rows hold the newest `limit` of them all.
        std::vector<std::string> seen;
        for (const auto& n : numbers) {
            if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
            seen.push_back(n);
            readCallRecordsLocked(*impl_, *this,
                                  "getCallHistory:forContact:withRecordLimit:", kCallsOfNumber,
                                  clock, static_cast<std::size_t>(cap), all, &startTexts, n, cap);
        }
    }
    // Newest first by the stored text, as each statement orders its rows.
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return startTexts[a] > startTexts[b]; });
    if (order.size() > static_cast<std::uint64_t>(cap)) order.resize(static_cast<std::size_t>(cap));
    out.reserve(out.size() + order.size());
    for (std::size_t i : order) out.push_back(std::move(all[i]));
}

std::shared_ptr<YXHistory> YXDataStore::getRecentCall() {
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    std::vector<std::shared_ptr<YXHistory>> rows;
    readCallRecordsLocked(*impl_, *this, "getRecentCall", kRecentCall, clock, 1, rows, nullptr);
    return rows.empty() ? nullptr : std::move(rows.front());
}

bool YXDataStore::isChatRecordsExist() {
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(
        "select count(*) as number from history where recordType IN (3, 4, 5, 7, 8)",
        "isChatRecordsExist");
    if (!st) return false;
    auto row = st->query();
    return impl_->nextRow(row, "isChatRecordsExist") && row.int64(0) > 0;
}

std::int64_t YXDataStore::getUnreadMissedCallsCountForRemoteNumber(std::string_view number) {
    constexpr const char* kMethod = "getUnreadMissedCallsCountForRemoteNumber:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement(
        "select messageID from history WHERE remoteNumber = ? AND missedCallCountStatus = 1 AND "
        "recordType IN (0, 2, 1) AND direction = 2",
        kMethod);
    if (!st) return 0;
    auto row = st->query(number);
    std::int64_t count = 0;
    while (impl_->nextRow(row, kMethod)) {
        ++count;
        YX_LOG("::VUDEVE:: unread missed call %s, count %lld", row.text(0).value_or("").c_str(),
               static_cast<long long>(count));
    }
    return count;
}

bool YXDataStore::getMissedCallCountStatusForMessageID(std::string_view callID) {
    constexpr const char* kMethod = "getMissedCallCountStatusForMessageID:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st =
        impl_->statement("select missedCallCountStatus from history WHERE messageID = ?", kMethod);
    if (!st) return false;
    auto row = st->query(callID);
    if (!impl_->nextRow(row, kMethod)) return false;
    const std::int64_t v = row.int64(0);
    YX_LOG("::VUDEVE:: missedCallCountStatus %lld", static_cast<long long>(v));
    return v != 0;
}

std::int64_t YXDataStore::getUnreadMissedCallsCountForCallHistoryIndex(
    const YXCallHistoryIndex& index) {
    std::int64_t count = 0;
    for (const auto& d : index.details()) {
        if (d && d->direction() == YXHistoryDirectionMissed &&
            getMissedCallCountStatusForMessageID(d->messageID().value_or("")))
            ++count;
    }
    return count;
}

std::optional<std::string> YXDataStore::getDestinationToNumber(std::string_view messageID) {
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* st = impl_->statement("SELECT destinationDIDNumber FROM history WHERE messageID = ?",
                                     "getDestinationToNumber:");
    if (!st) return std::nullopt;
    auto row = st->query(messageID);
    if (!impl_->nextRow(row, "getDestinationToNumber:")) return std::nullopt;
    return row.text(0);
}

// ---- Grouped call lists

void YXDataStore::getCallHistoryIndexRecords_groupedBy(
    std::vector<std::shared_ptr<YXCallHistoryIndex>>& out, std::int64_t grouping) {
    constexpr const char* kMethod = "getCallHistoryIndexRecords:groupedBy:";
    const yx::store::ClockSnapshot clock(*impl_->clock);
    std::vector<std::vector<CallRow>> groups;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (grouping == 1) {
            for (auto& c : readCallsLocked(*impl_, *this, kMethod, kAllCalls, clock, 0)) {
                bool joins = false;
                if (!groups.empty()) {
                    const CallRow& last = groups.back().back();
                    joins = localDay(last.startTime) == localDay(c.startTime) &&
                            last.remoteNumber == c.remoteNumber && last.direction == c.direction &&
                            last.recordType == c.recordType;
                }
                if (!joins) groups.emplace_back();
                groups.back().push_back(std::move(c));
            }
        } else {
            groups = readCallsPerNumberLocked(*impl_, *this, kMethod, kCallNumbers,
                                              kAllCallsOfNumber, clock);
        }
    }
    appendCallEntries(*this, groups, out);
}

void YXDataStore::getCallHistoryIndexForMissedCalls(
    std::vector<std::shared_ptr<YXCallHistoryIndex>>& out) {
    constexpr const char* kMethod = "getCallHistoryIndexForMissedCalls:";
    const yx::store::ClockSnapshot clock(*impl_->clock);
    std::vector<std::vector<CallRow>> groups;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        groups = readCallsPerNumberLocked(*impl_, *this, kMethod, kMissedCallNumbers,
                                          kMissedCallsOfNumber, clock);
    }
    appendCallEntries(*this, groups, out);
}

void YXDataStore::getCallHistoryIndexRecordsGroupedByContact(
    std::vector<std::shared_ptr<YXHistoryIndex>>& out) {
    constexpr const char* kMethod = "getCallHistoryIndexRecordsGroupedByContact:";
    const yx::store::ClockSnapshot clock(*impl_->clock);
    struct Entry {
        std::int64_t unreadCount;
        std::shared_ptr<YXHistory> details;
    };
    std::vector<Entry> rows;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* st = impl_->statement(kGroupedByContact, kMethod);
        if (!st) return;
        {
            auto row = st->query();
            while (impl_->nextRow(row, kMethod))
                rows.push_back(Entry{row.int64(10), readCallRecord(row, clock)});
        }
        ContactEntries entries(*this);
        for (auto& r : rows) entries.fillGaps(*r.details);
    }
    for (auto& r : rows) {
        auto entry = std::make_shared<YXHistoryIndex>();
        const std::string number = r.details->remoteNumber().value_or("");
        entry->setUnreadCount(r.unreadCount);
        entry->setDetails(std::move(r.details));
        fillConversationEntry(*this, *entry, number);
        out.push_back(std::move(entry));
    }
}

namespace {
std::vector<std::string> numbersOf(const YXContact& contact) {
    std::vector<std::string> out;
    for (const auto& n : contact.numbers())
        if (n && n->number()) out.push_back(*n->number());
    return out;
}
}  // namespace

void YXDataStore::getCallHistory_forContact_withRecordLimit(
    std::vector<std::shared_ptr<YXHistory>>& out, const YXContact& contact, std::uint64_t limit) {
    getCallHistory_forNumbers_withRecordLimit(out, numbersOf(contact), limit);
}

bool YXDataStore::deleteCallHistoryForContact(const YXContact& contact) {
    return deleteCallHistoryForNumbers(numbersOf(contact));
}

// ---- Deletes

bool YXDataStore::deleteCallHistoryForNumbers(const std::vector<std::string>& numbers) {
    constexpr const char* kMethod = "deleteCallHistoryForContact:";
    yx::log::LockedLogging lock(impl_->mutex);
    yx::store::Transaction tx(impl_->db);
    if (impl_->isDBError(tx.beginResult(), kMethod)) return false;
    for (const auto& n : numbers)
        if (!impl_->run(kMethod, kDeleteCallsOfNumber, n).ok()) return false;  // rolled back
    return !impl_->isDBError(tx.commit(), kMethod);
}

bool YXDataStore::deleteCallHistoryByIndex(const YXCallHistoryIndex& index) {
    constexpr const char* kMethod = "deleteCallHistoryByIndex:";
    yx::log::LockedLogging lock(impl_->mutex);
    // The whole loop holds the mutex, so no other thread's statement lands in
    // this transaction. The entry goes whole or not at all: the first failing
    // delete ends the loop and `tx` rolls back the ones before it. A commit
    // that fails (another connection writing the file past the busy timeout)
    // is logged and rolled back too: the connection never stays inside the
    // transaction.
    yx::store::Transaction tx(impl_->db);
    if (impl_->isDBError(tx.beginResult(), kMethod)) return false;
    for (const auto& d : index.details()) {
        if (!d) continue;
        if (!impl_->run(kMethod, kDeleteCallByRecordID, d->recordID()).ok())
            return false;  // rolled back
    }
    // NB: SQLite ends the transaction by itself after some errors (a full disk).
    if (!impl_->db.inTransaction()) return false;
    return !impl_->isDBError(tx.commit(), kMethod);
}

bool YXDataStore::deleteCallHistoryByRecordID(std::int64_t recordID) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteCallHistoryByRecordID:", kDeleteCallByRecordID, recordID).ok();
}

bool YXDataStore::deleteCallHistoryByNumber(std::string_view number) {
    yx::platform::console("deleteCallHistoryByNumber query%s",
                          "delete from history WHERE recordType IN (0, 2, 1) and remoteNumber = ?");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteCallHistoryByNumber:", kDeleteCallsOfNumber, number).ok();
}

bool YXDataStore::deleteAllSMSRecords() {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteAllSMSRecords", "delete from history WHERE recordType IN (12)").ok();
}

bool YXDataStore::deleteAllHistory() {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteAllHistory", "delete from history").ok();
}

namespace {
constexpr Sql kEmptyTables[] = {
    "delete from history",         "delete from contacts",
    "delete from contactGroups",   "delete from groupMembers",
    "delete from groupChatStatus", "delete from chatAction",
    "delete from chatDisappear",   "delete from viewedStatus",
    "delete from blockedContacts", "delete from disappearedMessages",
    "delete from owedReceipts",
};
}  // namespace

bool YXDataStore::deleteAll() {
    constexpr const char* kMethod = "deleteAll";
    yx::log::LockedLogging lock(impl_->mutex);
    // Each table on its own: one that fails leaves the others emptied, and
    // the caller hears that not all went.
    bool all = true;
    for (const Sql& sql : kEmptyTables) all = impl_->run(kMethod, sql).ok() && all;
    return all;
}
