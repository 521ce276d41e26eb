// YXDataStore: the unfinished work a previous run or a lost connection left
// behind (messages not yet accepted, receipts not yet sent, downloads and call
// recordings waiting), read back for the client's retries. Nothing is changed.

#include "YXDataStore.h"

#include <YXKeys.h>
#include <YXTimeText.h>

#include "store/DataStoreImpl.h"

namespace {

using yx::store::Cursor;
using yx::store::Statement;

// The history codes that make a row pending.
constexpr std::int64_t kStatusPending = 0;   // outgoing, not accepted by the service
constexpr std::int64_t kStatusReceived = 4;  // incoming, receipt not sent
constexpr std::int64_t kTransferDownloadPending = 1;
// A download that failed is fetched again at the next login, like one never started.
constexpr std::int64_t kTransferDownloadFailed = 4;
constexpr std::int64_t kTransferUploadPending = 5;

#define YX_PENDING_ROW_COLUMNS                                                               \
    "remoteNumber, memberNumber, recordType, direction, status, messageID, data, latpos, "   \
    "lonpos, startTime, deliveredTime, endTime, transferStatus, thumbnailStatus, fileSize, " \
    "localPath, fileName, contentType, thumbnail, msgStatus"

enum PendingColumn : int {
    kRemoteNumber,
    kMemberNumber,
    kRecordType,
    kDirection,
    kStatus,
    kMessageID,
    kData,
    kLatpos,
    kLonpos,
    kStartTime,
    kDeliveredTime,
    kEndTime,
    kTransferStatus,
    kThumbnailStatus,
    kFileSize,
    kLocalPath,
    kFileName,
    kContentType,
    kThumbnail,
    kMsgStatus,
};

// Which of the two reads fills the row: they differ in the local and thumbnail paths.
enum class PendingRead { Requests, Downloads };

std::shared_ptr<YXHistory> readPendingRow(const Cursor& row, PendingRead read,
                                          const std::filesystem::path& dataFolder) {
    auto h = std::make_shared<YXHistory>();
    const auto textOrEmpty = [&row](int col) { return row.text(col).value_or(std::string()); };
    // Times are read as written, with no clock correction.
    const auto date = [&row](int col) -> std::optional<YXDate> {
        const auto t = row.textView(col);
        return t ? yx::dateFromTimestampString(*t) : std::nullopt;
    };
    h->setRemoteNumber(row.text(kRemoteNumber));
    h->setMemberNumber(textOrEmpty(kMemberNumber));
    h->setRecordType(row.int64(kRecordType));
    h->setDirection(row.int64(kDirection));
    h->setStatus(row.int64(kStatus));
    h->setMessageID(row.text(kMessageID));
    h->setData(textOrEmpty(kData));
    h->setLatpos(row.real(kLatpos));
    h->setLonpos(row.real(kLonpos));
    h->setStartTime(date(kStartTime));
    h->setDeliveredTime(date(kDeliveredTime));
    h->setEndTime(date(kEndTime));
    h->setTransferStatus(row.int64(kTransferStatus));
    h->setThumbnailStatus(row.int64(kThumbnailStatus));
    h->setFileSize(row.int64(kFileSize));
    h->setFileName(textOrEmpty(kFileName));
    h->setContentType(textOrEmpty(kContentType));
    h->setMsgStatus(row.int64(kMsgStatus));  // an edit is resent as one
    const std::string thumbnail = textOrEmpty(kThumbnail);
    if (read == PendingRead::Requests) {
        h->setLocalPath(row.text(kLocalPath));
        // The retry re-sends the thumbnail from the data folder; a name that would
        // leave the folder gives no path.
        const auto full = yx::store::joinInside(dataFolder, thumbnail);
        h->setThumbnailPath(full ? full->string() : std::string());
    } else {
        h->setLocalPath(textOrEmpty(kLocalPath));
        h->setThumbnailPath(thumbnail);
    }
    return h;
}

}  // namespace

std::optional<std::vector<std::string>> YXDataStore::fetchNumbersWithPendingRequests() {
    static constexpr const char* kMethod = "fetchNumbersWithPendingRequests";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(
        "SELECT remoteNumber from history WHERE status IN (?1, ?2) OR transferStatus IN (?3, ?4) "
        "OR thumbnailStatus IN (?3, ?4) OR messageID IN (SELECT messageID FROM owedReceipts) "
        "GROUP BY remoteNumber ORDER BY startTime ASC",
        kMethod);
    if (!stmt) return std::nullopt;
    std::vector<std::string> numbers;
    auto row = stmt->query(kStatusPending, kStatusReceived, kTransferDownloadPending,
                           kTransferDownloadFailed);
    while (impl_->nextRow(row, kMethod)) numbers.push_back(row.text(0).value_or(std::string()));
    return numbers;
}

std::optional<std::vector<std::shared_ptr<YXHistory>>> YXDataStore::fetchPendingRequestsByNumber(
    std::string_view number) {
    static constexpr const char* kMethod = "fetchPendingRequestsByNumber:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt =
        impl_->statement("SELECT " YX_PENDING_ROW_COLUMNS
                         " from history WHERE (status IN (?, ?) OR "
                         "transferStatus IN (?)) AND remoteNumber = ? ORDER BY startTime ASC",
                         kMethod);
    if (!stmt) return std::nullopt;
    std::vector<std::shared_ptr<YXHistory>> rows;
    auto row = stmt->query(kStatusPending, kStatusReceived, kTransferDownloadPending, number);
    while (impl_->nextRow(row, kMethod))
        rows.push_back(readPendingRow(row, PendingRead::Requests, impl_->dataFolder));
    return rows;
}

std::optional<std::vector<std::shared_ptr<YXHistory>>> YXDataStore::fetchPendingDownloadsByNumber(
    std::string_view number) {
    static constexpr const char* kMethod = "fetchPendingDownloadsByNumber:";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement("SELECT " YX_PENDING_ROW_COLUMNS
                                       " from history WHERE (transferStatus IN (?1, ?2) OR "
                                       "thumbnailStatus IN (?1, ?2)) AND remoteNumber = ?3 "
                                       "ORDER BY startTime ASC",
                                       kMethod);
    if (!stmt) return std::nullopt;
    std::vector<std::shared_ptr<YXHistory>> rows;
    auto row = stmt->query(kTransferDownloadPending, kTransferDownloadFailed, number);
    while (impl_->nextRow(row, kMethod))
        rows.push_back(readPendingRow(row, PendingRead::Downloads, impl_->dataFolder));
    return rows;
}

std::optional<std::vector<yx::Dictionary>> YXDataStore::fetchPendingCallRecordings() {
    static constexpr const char* kMethod = "fetchPendingCallRecordings";
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(
        "SELECT messageID, localPath from history WHERE recordingFlag = 1 AND "
        "transferStatus = ? ORDER BY startTime ASC",
        kMethod);
    if (!stmt) return std::nullopt;
    std::vector<yx::Dictionary> recordings;
    auto row = stmt->query(kTransferUploadPending);
    while (impl_->nextRow(row, kMethod)) {
        yx::Dictionary d;
        // A NULL column leaves its key out, as a nil value would.
        if (auto id = row.text(0)) d[kQZMessageID] = std::move(*id);
        if (auto path = row.text(1)) d[kQZFileName] = std::move(*path);
        recordings.push_back(std::move(d));
    }
    return recordings;
}
