#include "YXDataStore.h"

#include <yx/Platform.h>

#include <system_error>
#include <vector>

#include "store/DataStoreImpl.h"
#include "store/Schema.h"
#include "store/TimeText.h"

using yx::store::Cursor;
using yx::store::Sql;
using yx::store::Statement;

namespace yx::store {

std::optional<std::filesystem::path> joinInside(const std::filesystem::path& folder,
                                                std::string_view relative) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    if (relative.empty()) return std::nullopt;
    const std::filesystem::path rel(relative);
    for (const auto& part : rel) {
        if (part == "..") return std::nullopt;
    }
    return folder / rel;
}

}  // namespace yx::store

// ---- Impl

YXDataStore::Impl::Impl(YXDataStore& owner, std::filesystem::path documentsFolder,
                        std::shared_ptr<yx::store::StoreSettings> s,
                        std::shared_ptr<yx::store::StoreClock> c,
                        yx::platform::NotificationCenter* n)
    : self(owner),
      documents(std::move(documentsFolder)),
      dataFolder(documents / "data"),
      settings(s ? std::move(s) : std::make_shared<yx::store::MemoryStoreSettings>()),
      clock(c ? std::move(c) : yx::store::systemStoreClock()),
      center(n) {}

yx::platform::NotificationCenter& YXDataStore::Impl::notifications() const {
    return center ? *center : yx::platform::NotificationCenter::defaultCenter();
}

bool YXDataStore::Impl::isDBError(int code, const char* method) {
    if (code == SQLITE_OK) return false;
    const std::string message = db.errorMessage();
    const int extended = db.extendedErrorCode();
    YX_LOG("%s ERROR: %d %d Msg : %s", method, code, extended, message.c_str());
    return true;
}

Statement* YXDataStore::Impl::statement(Sql sql, const char* method) {
    int rc = SQLITE_OK;
    Statement* stmt = cache.get(db, sql, &rc);
    if (!stmt) isDBError(rc == SQLITE_OK ? SQLITE_MISUSE : rc, method);
    return stmt;
}

bool YXDataStore::Impl::exec(const char* method, Sql sql) {
    return !isDBError(db.exec(sql), method);
}

std::string YXDataStore::Impl::nowText() const {
    return yx::stringForCurrentTime(*clock);
}

std::shared_ptr<YXHistory> YXDataStore::Impl::readHistoryRow(
    const Cursor& row, const yx::store::StoreClock& clock) const {
    using namespace yx::store;
    auto h = std::make_shared<YXHistory>();
    auto textOrEmpty = [&row](int col) { return row.text(col).value_or(std::string()); };
    auto date = [&](int col) -> std::optional<YXDate> {
        auto t = row.text(col);
        return t ? yx::adjustedDateFromString(*t, clock) : std::nullopt;
    };

    h->setRemoteNumber(row.text(kColRemoteNumber));
    h->setMemberNumber(textOrEmpty(kColMemberNumber));
    h->setRecordType(row.int64(kColRecordType));
    h->setDirection(row.int64(kColDirection));
    h->setData(textOrEmpty(kColData));
    h->setMessageID(row.text(kColMessageID));
    h->setStatus(row.int64(kColStatus));
    const std::int64_t msgStatus = row.int64(kColMsgStatus);
    h->setMsgStatus(msgStatus >= YXMsgStatusReply && msgStatus <= YXMsgStatusForwarded
                        ? msgStatus
                        : YXMsgStatusNormal);
    h->setOldChatID(textOrEmpty(kColOldChatID));
    h->setCaptionData(textOrEmpty(kColCaption));
    h->setCaptionContentType(textOrEmpty(kColCaptionContentType));
    h->setLatpos(row.real(kColLatpos));
    h->setLonpos(row.real(kColLonpos));
    h->setStartTime(date(kColStartTime));
    h->setDeliveredTime(date(kColDeliveredTime));
    h->setEndTime(date(kColEndTime));
    h->setTransferStatus(row.int64(kColTransferStatus));
    h->setFileName(textOrEmpty(kColFileName));
    h->setFileSize(row.int64(kColFileSize));
    h->setContentType(textOrEmpty(kColContentType));
    h->setThumbnailStatus(row.int64(kColThumbnailStatus));

    // Media files live in the data folder under the relative path the row keeps.
    if (auto stored = row.text(kColLocalPath)) {
        switch (h->recordType()) {
            case YXRecordTypePhoto:
            case YXRecordTypeVideo:
            case YXRecordTypeAudio:
            case YXRecordTypeDocument:
                if (stored->empty()) {
                    h->setLocalPath(std::move(stored));  // no file: not the data folder itself
                } else if (auto full = joinInside(dataFolder, *stored)) {
                    h->setLocalPath(full->string());
                }  // a path that leaves the data folder is not handed out
                break;
            default:
                h->setLocalPath(std::move(stored));
        }
    }
    // The thumbnail is a full path only when its file is there; a row without
    // one has no thumbnail path at all.
    const std::string thumbnail = textOrEmpty(kColThumbnail);
    h->setThumbnailPath(thumbnail);
    if (auto full = joinInside(dataFolder, thumbnail)) {
        std::error_code ec;
        if (std::filesystem::exists(*full, ec)) h->setThumbnailPath(full->string());
    }

    if (!row.isNull(kColReplyRemoteNumber))
        h->setReplyRemoteNumber(row.text(kColReplyRemoteNumber));
    if (!row.isNull(kColReplyData)) h->setReplyData(row.text(kColReplyData));
    if (!row.isNull(kColReplyThumbnail)) h->setReplyThumbnail(row.text(kColReplyThumbnail));
    h->setReplyRecordType(row.int64(kColReplyRecordType));
    h->setReplyDirection(row.int64(kColReplyDirection));
    h->setStarChatStatus(row.int64(kColStarChat));
    h->setUserMentionData(textOrEmpty(kColUserMentionData));
    return h;
}

std::shared_ptr<YXHistory> YXDataStore::Impl::historyRecordByIDLocked(
    std::string_view messageID, const yx::store::StoreClock& clock) {
    Statement* stmt =
        statement("SELECT " YX_HISTORY_ROW_COLUMNS " from history WHERE messageID = ?",
                  "getHistoryRecordByID:");
    if (!stmt) return nullptr;
    auto row = stmt->query(messageID);
    if (!row.next()) return nullptr;
    return readHistoryRow(row, clock);
}

bool YXDataStore::Impl::isGroupExistsLocked(std::string_view groupID) {
    Statement* stmt =
        statement("Select groupID from contactGroups where groupID = ?", "isGroupExists:");
    if (!stmt) return false;
    auto row = stmt->query(groupID);
    return row.next();
}

// ---- YXDataStore: the file

YXDataStore& YXDataStore::sharedInstance() {
    static YXDataStore store(yx::platform::Paths::documents(), yx::store::sharedStoreSettings(),
                             yx::store::systemStoreClock());
    // A second static, so that concurrent first callers wait for the open too.
    [[maybe_unused]] static const bool opened = store.openDatabaseConnection();
    return store;
}

YXDataStore::YXDataStore(std::filesystem::path documentsFolder,
                         std::shared_ptr<yx::store::StoreSettings> settings,
                         std::shared_ptr<yx::store::StoreClock> clock,
                         yx::platform::NotificationCenter* center)
    : impl_(std::make_unique<Impl>(*this, std::move(documentsFolder), std::move(settings),
                                   std::move(clock), center)) {}

YXDataStore::~YXDataStore() {
    std::lock_guard lock(impl_->mutex);
    impl_->cache.clear();  // statements go before their connection
    impl_->db.close();
}

std::filesystem::path YXDataStore::databasePath() const {
    return impl_->documents / yx::store::schema::kDatabaseFileName;
}

std::filesystem::path YXDataStore::dataFolder() const {
    return impl_->dataFolder;
}

bool YXDataStore::isDBError_inMethod(int code, const char* method) {
    std::lock_guard lock(impl_->mutex);
    return impl_->isDBError(code, method);
}

bool YXDataStore::openDatabaseConnection() {
    const std::filesystem::path path = databasePath();
    // NB: no process-wide sqlite3_config() here: it races with any other thread
    // using the library. The full-mutex open flag makes this connection
    // serialized, and the store's mutex orders its statements anyway.

    std::error_code ec;
    std::filesystem::create_directories(impl_->documents, ec);
    const bool isNewFile = !std::filesystem::exists(path, ec);

    if (isNewFile) {
        impl_->settings->setReadReceiptsPrivacyControl(true);
        {
            std::lock_guard lock(impl_->mutex);
            impl_->cache.clear();
            if (impl_->db.open(path) != SQLITE_OK) {
                YX_LOG("ERROR: DataStore open db failed");
                return false;
            }
        }
        if (!createTables())
            YX_LOG("DataStore %lf Create tables failed", static_cast<double>(DB_VERSION));
        impl_->settings->setDatabaseVersion(DB_VERSION);
        YX_LOG("DataStore Initialized %lf", static_cast<double>(DB_VERSION));
        return true;
    }

    {
        std::lock_guard lock(impl_->mutex);
        impl_->cache.clear();
        if (impl_->db.open(path) != SQLITE_OK) {
            YX_LOG("ERROR: DataStore open db failed");
            return false;
        }
    }
    YX_LOG("DataStore Initialized %lf", static_cast<double>(DB_VERSION));
    // Tables the file lacks get their current columns before any migration step.
    if (!createTables())
        YX_LOG("DataStore %lf Create tables failed", static_cast<double>(DB_VERSION));
    if (isUpgradeNeeded()) {
        yx::platform::console("database Upgraded");
        impl_->settings->setReadReceiptsPrivacyControl(true);
        upgradeDB();
    } else {
        yx::platform::console("database NOTUpgraded");
    }
    return true;
}

bool YXDataStore::createTables() {
    namespace schema = yx::store::schema;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->exec("createTables", schema::kCreateHistory)) return false;
        // The others are tried whatever becomes of each.
        impl_->exec("createTables", schema::kCreateContacts);
        impl_->exec("createTables", schema::kCreateContactGroups);
        impl_->exec("createTables", schema::kCreateGroupMembers);
        impl_->exec("createTables", schema::kCreateGroupChatStatus);
        impl_->exec("createTables", schema::kCreateViewedStatus);
        impl_->exec("createTables", schema::kCreateChatAction);
        impl_->exec("createTables", schema::kCreateChatDisappear);
        impl_->exec("createTables", schema::kCreateBlockedContacts);
    }
    yx::platform::console("creating tables completed");
    return true;
}

std::optional<YXDate> YXDataStore::getStatusGroupCreationDate() {
    YX_LOG("getStatusGroupCreationDate Inn");
    std::optional<std::string> last;
    {
        std::lock_guard lock(impl_->mutex);
        Statement* stmt =
            impl_->statement("SELECT creationTime from contactGroups where groupStatus = 2",
                             "getStatusGroupCreationDate");
        if (!stmt) return std::nullopt;
        auto row = stmt->query();
        bool any = false;
        while (row.next()) {
            any = true;
            last = row.text(0);
        }
        if (!any) return std::nullopt;
    }
    return last ? yx::adjustedDateFromString(*last, *impl_->clock) : std::nullopt;
}

void YXDataStore::logDBToConsole() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(impl_->mutex);
        Statement* stmt = impl_->statement(
            "SELECT recordID, remoteNumber, memberNumber, recordType, direction, messageID, data, "
            "status, latpos, "
            "lonpos, startTime, deliveredTime, endTime, mobileNumber, email, transferStatus from "
            "history ORDER BY "
            "startTime DESC",
            "logDBToConsole");
        if (!stmt) return;
        auto row = stmt->query();
        while (row.next()) {
            auto text = [&row](int col) { return row.text(col).value_or(std::string()); };
            lines.push_back("Remote Number : " + text(1) + " Member Number : " + text(2) +
                            " Record Type : " + std::to_string(row.int64(3)) + " Direction : " +
                            std::to_string(row.int64(4)) + " messageID : " + text(5) +
                            " data : " + text(6) + " status : " + std::to_string(row.int64(7)) +
                            " startTime : " + text(10) + " deliveredTime : " + text(11) +
                            " endTime : " + text(12));
        }
    }
    // The console sink belongs to the host: printed after the lock is released.
    for (const auto& line : lines) yx::platform::console("%s", line.c_str());
}

// ---- Lookups

std::shared_ptr<YXHistory> YXDataStore::getHistoryRecordByID(std::string_view messageID) {
    const yx::store::ClockSnapshot clock(*impl_->clock);
    std::lock_guard lock(impl_->mutex);
    return impl_->historyRecordByIDLocked(messageID, clock);
}

bool YXDataStore::isHistoryRecordExists(std::string_view messageID) {
    std::lock_guard lock(impl_->mutex);
    Statement* stmt = impl_->statement("select recordID from history where messageID = ?",
                                       "isHistoryRecordExists:");
    if (!stmt) return false;
    auto row = stmt->query(messageID);
    return row.next();
}

std::int64_t YXDataStore::chatStatusForMessageID(std::string_view messageID) {
    std::lock_guard lock(impl_->mutex);
    Statement* stmt = impl_->statement("select status from history where messageID = ?",
                                       "chatStatusForMessageID:");
    if (!stmt) return -1;
    auto row = stmt->query(messageID);
    if (!row.next()) return -1;
    return row.int64(0);
}

bool YXDataStore::isGroupExists(std::string_view groupID) {
    std::lock_guard lock(impl_->mutex);
    return impl_->isGroupExistsLocked(groupID);
}
