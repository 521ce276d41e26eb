// The store's own state: opening the file, the schema, and the shared reads and lookups.

#include "YXDataStore.h"

#include <YXNotifications.h>
#include <yx/Platform.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "store/DataStoreFactory.h"
#include "store/DataStoreImpl.h"
#include "store/DocumentFiles.h"
#include "store/HistoryTexts.h"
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
    // NB: "." (and "x/.", "x/") would name a folder, the data folder itself at
    // worst; ".." would leave it. A file name is none of these.
    for (const auto& part : rel) {
        if (part.empty() || part == "." || part == "..") return std::nullopt;
    }
    return folder / rel;
}

std::unique_ptr<YXDataStore> DataStoreFactory::make(std::filesystem::path documentsFolder,
                                                    std::shared_ptr<StoreSettings> settings,
                                                    std::shared_ptr<StoreClock> clock,
                                                    platform::NotificationCenter* center,
                                                    std::chrono::milliseconds busyTimeout) {
    auto impl = std::make_unique<YXDataStore::Impl>(std::move(documentsFolder), std::move(settings),
                                                    std::move(clock), center, busyTimeout);
    // NB: the constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<YXDataStore>(new YXDataStore(std::move(impl)));
}

namespace {
// The batch clock in force on this thread, and the reading it gives.
thread_local const BatchAwareClock* tBatchOwner = nullptr;
thread_local const StoreClock* tBatchReading = nullptr;
}  // namespace

BatchAwareClock::BatchScope::BatchScope(const BatchAwareClock& clock, const StoreClock& reading)
    : previousOwner_(tBatchOwner), previousReading_(tBatchReading) {
    tBatchOwner = &clock;
    tBatchReading = &reading;
}

BatchAwareClock::BatchScope::~BatchScope() {
    tBatchOwner = previousOwner_;
    tBatchReading = previousReading_;
}

const StoreClock& BatchAwareClock::current() const {
    return tBatchOwner == this ? *tBatchReading : *source_;
}

}  // namespace yx::store

// ---- Impl

YXDataStore::Impl::Impl(std::filesystem::path documentsFolder,
                        std::shared_ptr<yx::store::StoreSettings> s,
                        std::shared_ptr<yx::store::StoreClock> c,
                        yx::platform::NotificationCenter* n, std::chrono::milliseconds busy)
    : documents(std::move(documentsFolder)),
      dataFolder(documents / yx::store::kDataFolder),
      settings(s ? std::move(s) : std::make_shared<yx::store::MemoryStoreSettings>()),
      clock(std::make_shared<yx::store::BatchAwareClock>(c ? std::move(c)
                                                           : yx::store::systemStoreClock())),
      center(n),
      busyTimeout(busy) {
    db.setGuard(&mutex);
}

yx::platform::NotificationCenter& YXDataStore::Impl::notifications() const {
    return center ? *center : yx::platform::NotificationCenter::defaultCenter();
}

yx::Error YXDataStore::Impl::dbError(const char* method) const {
    return yx::Error{yx::store::kSqliteErrorDomain, db.extendedErrorCode(),
                     std::string(method) + " failed: " + db.errorMessage()};
}

yx::Status YXDataStore::Impl::dbFailure(int code, const char* method) {
    yx::Error error = dbError(method);
    YX_LOG("%s ERROR: %d %d Msg : %s", method, code, static_cast<int>(error.code),
           db.errorMessage().c_str());
    if (BatchState& state = batch(); state.depth > 0) state.lastFailure = error;
    return error;
}

Statement* YXDataStore::Impl::statement(Sql sql, const char* method, yx::Status* failed) {
    int rc = SQLITE_OK;
    Statement* stmt = cache.get(db, sql, &rc);
    if (!stmt) {
        yx::Status status = dbStatus(rc == SQLITE_OK ? SQLITE_MISUSE : rc, method);  // logged
        if (failed) *failed = std::move(status);
    }
    return stmt;
}

bool YXDataStore::Impl::nextRow(Cursor& row, const char* method) {
    if (row.next()) return true;
    if (row.failed()) (void)isDBError(row.rc(), method);  // logging it is the point
    return false;
}

yx::Status YXDataStore::Impl::exec(const char* method, Sql sql) {
    return dbStatus(db.exec(sql), method);
}

bool YXDataStore::Impl::isReadable(const std::filesystem::path& path) {
    constexpr const char* kMethod = "openDatabaseConnection";
    auto damaged = [](int rc) {
        return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
    };
    // The first read of the schema reads the header: a file that is no database fails here.
    const int schemaRc = db.exec("SELECT count(*) FROM sqlite_master");
    if (schemaRc != SQLITE_OK) {
        (void)isDBError(schemaRc, kMethod);  // logging it is the point
        return !damaged(schemaRc);
    }
    // A file cut short: its header counts more pages than it holds. Only
    // without a write-ahead log, whose pages are not in the file yet.
    std::error_code ec;
    const std::filesystem::path wal = path.string() + "-wal";
    const bool hasLog = std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0;
    const auto fileSize = std::filesystem::file_size(path, ec);
    if (!hasLog && !ec) {
        std::int64_t pages = 0;
        std::int64_t pageSize = 0;
        if (Statement* count = statement("PRAGMA page_count", kMethod)) {
            auto row = count->query();
            if (nextRow(row, kMethod)) pages = row.int64(0);
            if (row.failed()) return !damaged(row.rc());
        }
        if (Statement* size = statement("PRAGMA page_size", kMethod)) {
            auto row = size->query();
            if (nextRow(row, kMethod)) pageSize = row.int64(0);
        }
        if (pages > 0 && pageSize > 0 && static_cast<std::uintmax_t>(pages * pageSize) > fileSize) {
            YX_LOG("%s ERROR: the file holds %ju bytes of its %lld pages", kMethod, fileSize,
                   static_cast<long long>(pages));
            return false;
        }
    }
    // The newest rows: the pages a crash is likeliest to have damaged. A file
    // without history (one of an earlier run that made no table yet) has none.
    if (!hasRow("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", "history",
                kMethod))
        return true;
    if (Statement* last = statement("SELECT max(recordID) FROM history", kMethod)) {
        auto row = last->query();
        (void)nextRow(row, kMethod);
        if (row.failed()) return !damaged(row.rc());
    }
    return true;
}

std::optional<std::filesystem::path> YXDataStore::Impl::setDamagedFileAside(
    const std::filesystem::path& path) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    (void)gmtime_r(&now, &utc);
    char stamp[32];
    (void)std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    std::filesystem::path aside = path.string() + ".damaged-" + stamp;
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(aside, ec); ++n)
        aside = path.string() + ".damaged-" + stamp + "-" + std::to_string(n);
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        YX_LOG(
            "openDatabaseConnection ERROR: the file %s cannot be read as a database and "
            "cannot be set aside: %s",
            path.c_str(), ec.message().c_str());
        return std::nullopt;
    }
    // Its log and journal belong to it: left in place they would join the new file.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::filesystem::path companion = path.string() + suffix;
        if (!std::filesystem::exists(companion, ec)) continue;
        std::filesystem::rename(companion, aside.string() + suffix, ec);
        if (ec) {
            std::filesystem::remove(companion, ec);  // stale: it cannot go with a new file
        }
    }
    YX_LOG(
        "openDatabaseConnection ERROR: the file %s cannot be read as a database; set aside "
        "as %s, and a new file is made",
        path.c_str(), aside.c_str());
    return aside;
}

std::string YXDataStore::Impl::nowText() const {
    return yx::stringForCurrentTime(*clock);
}

std::shared_ptr<YXHistory> YXDataStore::Impl::readHistoryRow(
    const Cursor& row, const yx::store::StoreClock& clock) const {
    using namespace yx::store;
    using T = HistoryTexts;
    auto h = std::make_shared<YXHistory>();
    // Each text is built once, in the optional the record keeps.
    auto text = [&row, &h](T::Field field, int col) { T::text(*h, field, row, col); };
    auto textOrEmpty = [&row, &h](T::Field field, int col) { T::textOrEmpty(*h, field, row, col); };
    RowTimes times(row, clock);

    text(T::remoteNumber, kColRemoteNumber);
    textOrEmpty(T::memberNumber, kColMemberNumber);
    h->setRecordType(row.int64(kColRecordType));
    h->setDirection(row.int64(kColDirection));
    textOrEmpty(T::data, kColData);
    text(T::messageID, kColMessageID);
    h->setStatus(row.int64(kColStatus));
    const std::int64_t msgStatus = row.int64(kColMsgStatus);
    h->setMsgStatus(msgStatus >= YXMsgStatusReply && msgStatus <= YXMsgStatusForwarded
                        ? msgStatus
                        : YXMsgStatusNormal);
    textOrEmpty(T::oldChatID, kColOldChatID);
    textOrEmpty(T::captionData, kColCaption);
    textOrEmpty(T::captionContentType, kColCaptionContentType);
    h->setLatpos(row.real(kColLatpos));
    h->setLonpos(row.real(kColLonpos));
    h->setStartTime(times.at(kColStartTime));
    h->setDeliveredTime(times.at(kColDeliveredTime));
    h->setEndTime(times.at(kColEndTime));
    h->setTransferStatus(row.int64(kColTransferStatus));
    textOrEmpty(T::fileName, kColFileName);
    h->setFileSize(row.int64(kColFileSize));
    textOrEmpty(T::contentType, kColContentType);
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
    // The thumbnail is a full path only when its file is there, else the name
    // it will have. A row without one, or whose name is not of the form a
    // download writes (a peer's key stored before such keys were refused:
    // absolute, or leaving the data folder), has no thumbnail path at all.
    // Most rows (every text) have none: they skip the path checks.
    const std::string_view thumbnail = row.textView(kColThumbnail).value_or(std::string_view());
    std::error_code ec;
    if (thumbnail.empty()) {
        h->setThumbnailPath(std::string());
    } else if (const auto fullThumbnail = joinInside(dataFolder, thumbnail);
               fullThumbnail && std::filesystem::exists(*fullThumbnail, ec)) {
        h->setThumbnailPath(fullThumbnail->string());
    } else {
        h->setThumbnailPath(isDownloadName(thumbnail) ? std::string(thumbnail) : std::string());
    }

    // NULL reads nullopt, as a new record holds.
    text(T::replyRemoteNumber, kColReplyRemoteNumber);
    text(T::replyData, kColReplyData);
    text(T::replyThumbnail, kColReplyThumbnail);
    h->setReplyRecordType(row.int64(kColReplyRecordType));
    h->setReplyDirection(row.int64(kColReplyDirection));
    h->setStarChatStatus(row.int64(kColStarChat));
    textOrEmpty(T::userMentionData, kColUserMentionData);
    return h;
}

std::shared_ptr<YXHistory> YXDataStore::Impl::historyRecordByIDLocked(
    std::string_view messageID, const yx::store::StoreClock& clock) {
    return readHistoryRecordByIDLocked(messageID, clock).value_or(nullptr);
}

std::optional<std::shared_ptr<YXHistory>> YXDataStore::Impl::readHistoryRecordByIDLocked(
    std::string_view messageID, const yx::store::StoreClock& clock) {
    Statement* stmt =
        statement("SELECT " YX_HISTORY_ROW_COLUMNS " from history WHERE messageID = ?",
                  "getHistoryRecordByID:");
    if (!stmt) return std::nullopt;
    auto row = stmt->query(messageID);
    if (!nextRow(row, "getHistoryRecordByID:"))
        return row.failed() ? std::nullopt : std::optional<std::shared_ptr<YXHistory>>(nullptr);
    return readHistoryRow(row, clock);
}

bool YXDataStore::Impl::isGroupExistsLocked(std::string_view groupID) {
    Statement* stmt =
        statement("Select groupID from contactGroups where groupID = ?", "isGroupExists:");
    if (!stmt) return false;
    auto row = stmt->query(groupID);
    return nextRow(row, "isGroupExists:");
}

// ---- YXDataStore: the file

namespace {

constexpr const char* kOpenMethod = "openDatabaseConnection";

void makeDocumentsFolder(yx::store::DocumentFiles& files, const std::filesystem::path& folder) {
    if (!files.makeFolder(folder)) {
        YX_LOG("%s ERROR: cannot create the folder %s: %s", kOpenMethod, folder.c_str(),
               std::strerror(errno));
    }
}

// The file is made (or made private) before SQLite opens it: SQLite would
// create it readable by all, and its companion files take its mode.
void makeFilePrivate(yx::store::DocumentFiles& files, const std::filesystem::path& path) {
    if (const int fd = files.openInPlace(path, O_WRONLY | O_CREAT); fd >= 0) {
        ::close(fd);
    } else {
        YX_LOG("%s ERROR: cannot make %s private: %s", kOpenMethod, path.c_str(),
               std::strerror(errno));
    }
}

// Companions left over from an earlier run keep the mode they were made with.
void narrowCompanions(yx::store::DocumentFiles& files, const std::filesystem::path& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::filesystem::path companion = path.string() + suffix;
        if (!files.narrowFile(companion) && errno != ENOENT) {
            YX_LOG("%s ERROR: cannot make %s private: %s", kOpenMethod, companion.c_str(),
                   std::strerror(errno));
        }
    }
}

}  // namespace

YXDataStore& YXDataStore::sharedInstance() {
    // Created once and never destroyed, like the main loop: threads of the SDK
    // and of the host may still write while the process exits and static
    // objects are destroyed. Concurrent first callers wait for the open too.
    static YXDataStore& store = []() -> YXDataStore& {
        auto created = yx::store::DataStoreFactory::make(yx::platform::Paths::documents(),
                                                         yx::store::sharedStoreSettings(),
                                                         yx::store::systemStoreClock());
        // Dropped: a failed open is logged, and the store is handed out all the
        // same; its operations then return their empty results.
        (void)created->openDatabaseConnection();
        // Never closed, so the newest rows would stay in the -wal after every
        // run: a clean exit folds them into the file (a copy of the file alone,
        // a backup, then holds them). Writers still running take turns with it.
        std::atexit([] { YXDataStore::sharedInstance().checkpoint(); });
        return *created.release();
    }();
    return store;
}

void YXDataStore::checkpoint() {
    yx::log::LockedLogging lock(impl_->mutex);
    if (!impl_->db.isOpen()) return;
    // A reader elsewhere keeps the pages it reads: the checkpoint then folds in
    // what it can, and the log stays for the rest.
    (void)impl_->exec("checkpoint", "PRAGMA wal_checkpoint(TRUNCATE)");  // logged
}

YXDataStore::YXDataStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

YXDataStore::~YXDataStore() {
    yx::log::LockedLogging lock(impl_->mutex);
    impl_->cache.clear();  // statements go before their connection
    impl_->db.close();
}

std::filesystem::path YXDataStore::databasePath() const {
    return impl_->documents / yx::store::schema::kDatabaseFileName;
}

std::filesystem::path YXDataStore::dataFolder() const {
    return impl_->dataFolder;
}

std::uint64_t YXDataStore::busyWaitCount() const {
    return impl_->busyWaits.load(std::memory_order_relaxed);
}

std::optional<std::string> YXDataStore::setAsidePath() const {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->setAside;
}

bool YXDataStore::isDBError_inMethod(int code, const char* method) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->isDBError(code, method);
}

bool YXDataStore::openDatabaseConnection() {
    // NB: no process-wide sqlite3_config() here: it races with any other thread
    // using the library. The connection is opened without SQLite's own mutex:
    // every use of it, its statements and its transactions is under the
    // store's mutex, and the handle never leaves the store.
    const std::filesystem::path path = databasePath();
    yx::store::DocumentFiles& files = yx::store::DocumentFiles::of(impl_->documents);
    makeDocumentsFolder(files, impl_->documents);
    std::error_code existsError;
    const bool isNewFile = !std::filesystem::exists(path, existsError);
    makeFilePrivate(files, path);
    narrowCompanions(files, path);
    if (isNewFile) return startNewFile(path, /*firstStart=*/true);
    switch (impl_->openConnection(path, /*check=*/true)) {
        case Impl::Opened::no:
            return false;
        case Impl::Opened::yes:
            bringFileUpToDate();
            return true;
        case Impl::Opened::damaged:
            break;
    }
    // A file that cannot be read as a database (a crash of the file system, a
    // damaged disk) is put aside whole, never deleted, and the store starts a
    // new file; history sync refills what the service holds.
    const auto aside = impl_->setDamagedFileAside(path);
    if (!aside) return false;  // logged; the file stays, unused
    makeFilePrivate(files, path);
    impl_->announceSetAside(*aside, this);
    return startNewFile(path, /*firstStart=*/false);
}

// Opens and checks as openDatabaseConnection() gives; under the lock, which it
// takes itself.
YXDataStore::Impl::Opened YXDataStore::Impl::openConnection(const std::filesystem::path& path,
                                                            bool check) {
    yx::log::LockedLogging lock(mutex);
    cache.clear();
    if (db.open(path) != SQLITE_OK) {
        YX_LOG("ERROR: DataStore open db failed");
        return Opened::no;
    }
    // Without it, another connection's write makes a write (or a COMMIT) fail at
    // once. While a statement waits, the store's other users go to the side
    // connection (StoreMutex), and a loop's thread never waits.
    (void)isDBError(db.setBusyTimeout(busyTimeout, &busyWaits, &mutex.holderWaits()), kOpenMethod);
    if (check && !isReadable(path)) {
        cache.clear();
        db.close();
        return Opened::damaged;
    }
    // Logged; without them the store only costs more time. The side connection
    // runs the same when it opens.
    for (const yx::store::Sql pragma : yx::store::schema::kConnectionPragmas)
        (void)exec(kOpenMethod, pragma);
    db.setConnectionPragmas(yx::store::schema::kConnectionPragmas);
    return Opened::yes;
}

void YXDataStore::Impl::announceSetAside(const std::filesystem::path& aside, YXDataStore* store) {
    {
        yx::log::LockedLogging lock(mutex);
        setAside = aside.string();
    }
    // The shared store opens while the client is being built, before the host
    // can observe anything, and the SDK's own main thread may run the main
    // queue before sharedInstance() returns: the news is held for the first
    // observer of its name (and setAsidePath() keeps it). Refilling from the
    // service is the host's call (history sync).
    notifications().postOnMainHeldForFirstObserver(yx::platform::Notification{
        kYXDataStoreResetNotification, store,
        yx::Dictionary{{kYXDataStoreSetAsidePath, yx::Value(aside.string())}}});
}

// A file just made, or one that replaces a damaged file: opened, given the
// current tables, version and indexes.
bool YXDataStore::startNewFile(const std::filesystem::path& path, bool firstStart) {
    // Only a first start sets the default: a reset replaces the file, and the
    // user's settings live outside it.
    if (firstStart) impl_->settings->setReadReceiptsPrivacyControl(true);
    if (impl_->openConnection(path, /*check=*/false) != Impl::Opened::yes) return false;
    if (!createTables())
        YX_LOG("DataStore %lf Create tables failed", static_cast<double>(DB_VERSION));
    recordVersion(DB_VERSION);
    impl_->createContactIndexes();
    impl_->createHistoryReadIndexes();
    impl_->createSearchIndex();
    YX_LOG("DataStore Initialized %lf", static_cast<double>(DB_VERSION));
    return true;
}

// An existing file, open: its missing tables, its migrations, then its indexes.
void YXDataStore::bringFileUpToDate() {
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
    // After the migrations: a step that rebuilds a table drops its indexes.
    impl_->createContactIndexes();
    impl_->createHistoryReadIndexes();
    // Also after them: the index reads columns that the steps add.
    impl_->createSearchIndex();
    impl_->mendStatusGroupsWithoutAdmins();
}

bool YXDataStore::createTables() {
    namespace schema = yx::store::schema;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        if (!impl_->exec("createTables", schema::kCreateHistory).ok()) return false;
        for (const yx::store::Sql sql :
             {schema::kCreateHistoryIndexByNumber, schema::kCreateHistoryIndexByType,
              schema::kCreateHistoryIndexUnread})
            (void)impl_->exec("createTables", sql);  // a missing index only costs time
        // The others are tried whatever becomes of each; a failure is logged by exec().
        for (const yx::store::Sql sql :
             {schema::kCreateContacts, schema::kCreateContactGroups, schema::kCreateGroupMembers,
              schema::kCreateGroupChatStatus, schema::kCreateViewedStatus,
              schema::kCreateChatAction, schema::kCreateChatDisappear,
              schema::kCreateBlockedContacts, schema::kCreateDisappearedMessages,
              schema::kCreateOwedReceipts}) {
            (void)impl_->exec("createTables", sql);
        }
    }
    yx::platform::console("creating tables completed");
    return true;
}

std::optional<YXDate> YXDataStore::getStatusGroupCreationDate() {
    YX_LOG("getStatusGroupCreationDate Inn");
    std::optional<std::string> last;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* stmt =
            impl_->statement("SELECT creationTime from contactGroups where groupStatus = 2",
                             "getStatusGroupCreationDate");
        if (!stmt) return std::nullopt;
        auto row = stmt->query();
        bool any = false;
        while (impl_->nextRow(row, "getStatusGroupCreationDate")) {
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
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* stmt = impl_->statement(
            "SELECT recordID, remoteNumber, memberNumber, recordType, direction, messageID, data, "
            "status, latpos, "
            "lonpos, startTime, deliveredTime, endTime, mobileNumber, email, transferStatus from "
            "history ORDER BY "
            "startTime DESC",
            "logDBToConsole");
        if (!stmt) return;
        auto row = stmt->query();
        while (impl_->nextRow(row, "logDBToConsole")) {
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
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->historyRecordByIDLocked(messageID, clock);
}

std::optional<std::shared_ptr<YXHistory>> YXDataStore::historyRecordByID(
    std::string_view messageID) {
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->readHistoryRecordByIDLocked(messageID, clock);
}

bool YXDataStore::isHistoryRecordExists(std::string_view messageID) {
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement("select recordID from history where messageID = ?",
                                       "isHistoryRecordExists:");
    if (!stmt) return false;
    auto row = stmt->query(messageID);
    return impl_->nextRow(row, "isHistoryRecordExists:");
}

std::int64_t YXDataStore::chatStatusForMessageID(std::string_view messageID) {
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement("select status from history where messageID = ?",
                                       "chatStatusForMessageID:");
    if (!stmt) return -1;
    auto row = stmt->query(messageID);
    if (!impl_->nextRow(row, "chatStatusForMessageID:")) return -1;
    return row.int64(0);
}

bool YXDataStore::isGroupExists(std::string_view groupID) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->isGroupExistsLocked(groupID);
}
