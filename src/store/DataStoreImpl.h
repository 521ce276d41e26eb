#pragma once
// The private state of YXDataStore, shared by the files it is split into.
//
// Lock order: the store's mutex is the innermost lock of the SDK. It guards the
// connection, the statement cache and every statement and transaction; nothing
// is called out (notifications, settings, the client's clock, the host's
// console, the log sink) while it is held. It is always taken through
// yx::log::LockedLogging: lines logged under it are held back and reach the
// host's sink after the unlock, so a sink may call into the store.
//
// Results: the statement layer and the helpers below are [[nodiscard]]. A
// write says how it went as a yx::Status: empty when it committed, else the
// SQLite code and message under the operation's name. A failure is logged
// once, where it happens (dbStatus, with the operation's name); a caller that
// drops a result says why with an explicit (void). The public calls turn the
// Status into their bool where they return.

#include <YXDataStore.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Status.h"
#include "store/ContactDirectory.h"
#include "store/DocumentFiles.h"
#include "store/HistoryRow.h"
#include "store/Sqlite.h"
#include "store/StatusRemote.h"
#include "store/StoreSeams.h"
#include "store/TimeText.h"

namespace yx::store {

// The columns of the standard row reading, by name: a migrated file holds its
// columns in another physical order than a new one.
#define YX_HISTORY_ROW_COLUMNS                                                                     \
    "remoteNumber, memberNumber, recordType, direction, messageID, data, status, msgStatus, "      \
    "oldChatID, "                                                                                  \
    "caption, captionContentType, latpos, lonpos, startTime, deliveredTime, endTime, "             \
    "transferStatus, fileName, "                                                                   \
    "fileSize, localPath, contentType, thumbnail, thumbnailStatus, replyRemoteNumber, replyData, " \
    "replyThumbnail, replyRecordType, replyDirection, starChat, userMentionData"

// The standard row reading without the reply columns (read as NULL), in the
// same positions: the page reading of the chat pages, the search and the stars.
#define YX_PAGE_ROW_COLUMNS                                                                   \
    "remoteNumber, memberNumber, recordType, direction, messageID, data, status, msgStatus, " \
    "oldChatID, caption, captionContentType, latpos, lonpos, startTime, deliveredTime, "      \
    "endTime, transferStatus, fileName, fileSize, localPath, contentType, thumbnail, "        \
    "thumbnailStatus, NULL, NULL, NULL, NULL, NULL, starChat, userMentionData"

enum HistoryRowColumn : int {
    kColRemoteNumber,
    kColMemberNumber,
    kColRecordType,
    kColDirection,
    kColMessageID,
    kColData,
    kColStatus,
    kColMsgStatus,
    kColOldChatID,
    kColCaption,
    kColCaptionContentType,
    kColLatpos,
    kColLonpos,
    kColStartTime,
    kColDeliveredTime,
    kColEndTime,
    kColTransferStatus,
    kColFileName,
    kColFileSize,
    kColLocalPath,
    kColContentType,
    kColThumbnail,
    kColThumbnailStatus,
    kColReplyRemoteNumber,
    kColReplyData,
    kColReplyThumbnail,
    kColReplyRecordType,
    kColReplyDirection,
    kColStarChat,
    kColUserMentionData,
    kHistoryRowColumnCount
};

// `relative` joined to `folder`, or nullopt when it would leave the folder
// (a ".." component) or names no file (empty, ".", a trailing "/"). Leading
// slashes are dropped, so that a stored "/x" means "x" in the folder, never the
// root's x.
[[nodiscard]] std::optional<std::filesystem::path> joinInside(const std::filesystem::path& folder,
                                                              std::string_view relative);

// A group's row and its members' rows (number, admin mark) in database order,
// as read under the store's mutex; `group` is null when there is no such row.
struct GroupRows {
    struct Member {
        std::string number;
        bool isAdmin = false;
    };
    std::shared_ptr<YXGroup> group;
    std::vector<Member> members;
};

// The group of `rows` with its member numbers and member contacts: each member
// the directory lists (with the admin mark set on it), any other as a contact
// of that number alone. An empty group for no row. Called with the store's
// mutex released: the directory takes locks that come first.
[[nodiscard]] std::shared_ptr<YXGroup> namedGroup(GroupRows rows, ContactDirectory* directory);

// The store's view of the client's clock: on a thread that runs a batch of this
// store, the reading the batch took before its lock (the store's mutex is held
// all through a batch, and the client's clock is never read under it); on any
// other thread, the client's clock itself.
class BatchAwareClock final : public StoreClock {
  public:
    explicit BatchAwareClock(std::shared_ptr<StoreClock> source) : source_(std::move(source)) {}
    YXDate deviceNow() const override { return current().deviceNow(); }
    double timeOffset() const override { return current().timeOffset(); }

    // While it lives, `clock` reads `reading` on the calling thread.
    class BatchScope {
      public:
        BatchScope(const BatchAwareClock& clock, const StoreClock& reading);
        ~BatchScope();
        BatchScope(const BatchScope&) = delete;
        BatchScope& operator=(const BatchScope&) = delete;

      private:
        const BatchAwareClock* previousOwner_;
        const StoreClock* previousReading_;
    };

  private:
    [[nodiscard]] const StoreClock& current() const;
    const std::shared_ptr<StoreClock> source_;
};

// The readings of a clock at one moment: the client's clock is read before the
// store's lock is taken, never under it. The local zone is looked at once with
// them: the time text of every row the call reads converts in that zone.
class ClockSnapshot final : public StoreClock {
  public:
    explicit ClockSnapshot(const StoreClock& clock)
        : now_(clock.deviceNow()), offset_(clock.timeOffset()) {}
    YXDate deviceNow() const override { return now_; }
    double timeOffset() const override { return offset_; }

  private:
    LocalZoneScope zone_;
    YXDate now_;
    double offset_;
};

// The time columns of one row, read as the store shows times
// (adjustedDateFromString; NULL or no time reads nullopt), made per row: a
// text the row repeats (a message's delivered and end times mostly are its
// start time) is converted once.
class RowTimes {
  public:
    RowTimes(const Cursor& row, const StoreClock& clock) : row_(row), clock_(clock) {}
    RowTimes(const RowTimes&) = delete;
    RowTimes& operator=(const RowTimes&) = delete;

    [[nodiscard]] std::optional<YXDate> at(int col) {
        const auto text = row_.textView(col);
        if (!text) return std::nullopt;
        if (size_ != 0 && text->size() == size_ && text->compare(0, size_, last_, size_) == 0)
            return date_;
        date_ = adjustedDateFromString(*text, clock_);
        // The store's own texts are 23 characters; a longer one is converted each time.
        size_ = text->size() <= sizeof last_ ? text->size() : 0;
        if (size_ != 0) text->copy(last_, size_);
        return date_;
    }

  private:
    const Cursor& row_;
    const StoreClock& clock_;
    char last_[32];
    std::size_t size_ = 0;  // of last_; 0: nothing remembered
    std::optional<YXDate> date_;
};

// The store's mutex: recursive (a batch holds it while the operations inside
// take it again); debug builds also know which thread holds it, so that the
// connection can check every use of it.
//
// Another process's write lock never holds up the store's other users: while
// the holder of this mutex waits for such a lock (the connection's busy
// handler raises holderWaits()), a thread that wants the mutex takes the side
// connection instead, under a mutex of its own. There reads see every commit
// as WAL lets them, beside the waiting writer, and a write waits out only a
// short lock of another process, as the main connection does, then fails (its
// caller is told, as for any failed write); behind a write of the main
// connection it waits its turn, as the main one does behind the side's.
class StoreMutex final : public ConnectionGuard {
  public:
    void lock() {
        if (tSide == this) {  // already on the side connection: stays there
            ++tSideDepth;
            return;
        }
        if (!mutex_.try_lock()) {
            for (;;) {
                if (holderWaits_.load(std::memory_order_acquire)) {
                    side_.lock();
                    tSide = this;
                    tSideDepth = 1;
                    return;
                }
                if (lockWithinPoll()) break;
            }
        }
        noteLocked();
    }
    bool try_lock() {
        if (tSide == this) {
            ++tSideDepth;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        noteLocked();
        return true;
    }
    void unlock() {
        if (tSide == this) {
            if (--tSideDepth == 0) {
                tSide = nullptr;
                side_.unlock();
            }
            return;
        }
#ifndef NDEBUG
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
#endif
        mutex_.unlock();
    }
    [[nodiscard]] bool heldByCaller() const override {
        if (tSide == this) return true;
#ifndef NDEBUG
        // Only the holder itself can read its own id here: it clears it before unlocking.
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
#else
        return true;
#endif
    }
    [[nodiscard]] bool onSideConnection() const override {
        return tSide == this;
    }
    // Raised by the connection's busy handler while the holder sleeps for
    // another connection's lock; lowered when its statement is done.
    [[nodiscard]] std::atomic<bool>& holderWaits() {
        return holderWaits_;
    }

  private:
    // How soon a thread waiting for the mutex notices that its holder waits
    // for the file.
    static constexpr std::chrono::milliseconds kPoll{2};

    bool lockWithinPoll() {
#if defined(__SANITIZE_THREAD__)
        // GCC 12's ThreadSanitizer does not see a lock taken by a timed wait
        // (pthread_mutex_clocklock) and would report every access it guards:
        // there the wait polls instead.
        const auto until = std::chrono::steady_clock::now() + kPoll;
        do {
            if (mutex_.try_lock()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        } while (std::chrono::steady_clock::now() < until);
        return false;
#else
        return mutex_.try_lock_for(kPoll);
#endif
    }
    void noteLocked() {
#ifndef NDEBUG
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }
    std::recursive_timed_mutex mutex_;
    std::mutex side_;
    std::atomic<bool> holderWaits_{false};
    // The store whose side connection the calling thread uses, and how deep.
    static inline thread_local const StoreMutex* tSide = nullptr;
    static inline thread_local int tSideDepth = 0;
#ifndef NDEBUG
    int depth_ = 0;  // guarded by mutex_
    std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace yx::store

struct YXDataStore::Impl {
    Impl(std::filesystem::path documentsFolder, std::shared_ptr<yx::store::StoreSettings> s,
         std::shared_ptr<yx::store::StoreClock> c, yx::platform::NotificationCenter* n,
         std::chrono::milliseconds busyTimeout);

    const std::filesystem::path documents;
    const std::filesystem::path dataFolder;
    const std::shared_ptr<yx::store::StoreSettings> settings;
    // The client's clock as the store reads it (see BatchAwareClock).
    const std::shared_ptr<yx::store::BatchAwareClock> clock;
    yx::platform::NotificationCenter* const center;  // null: the default centre
    // The connection's wait for another connection's lock.
    const std::chrono::milliseconds busyTimeout;
    // Statements that found the file locked by another connection and waited.
    std::atomic<std::uint64_t> busyWaits{0};
    // The path this run's open set the damaged file aside to; guarded by `mutex`.
    std::optional<std::string> setAside;
    // Rows the last read of the whole contacts table gave; the next one makes
    // room for as many at once. Guarded by `mutex`.
    std::size_t contactRowsRead = 0;

    // taken through yx::log::LockedLogging only; recursive so that a batch
    // (performBatch) can hold it while the operations inside take it again
    yx::store::StoreMutex mutex;
    // Guards `directory` only; never held while calling it.
    mutable std::mutex directoryMutex;
    std::weak_ptr<yx::store::ContactDirectory> directory;
    // Also guarded by directoryMutex; never held while calling it.
    std::weak_ptr<yx::store::StatusRemote> statusRemote;
    yx::store::Database db;
    yx::store::StatementCache cache;
    // With `mutex` held: the depth of the running batch (0: none) and the
    // notifications its operations left to post after the commit.
    // A batch's depth and the notifications it keeps for after its commit,
    // one set per connection: a batch on the side connection is its own
    // transaction, beside whatever the main connection's holder runs.
    struct BatchState {
        int depth = 0;
        std::vector<yx::platform::Notification> deferred;
        // The latest statement that failed inside the running batch: the one
        // a body of the public bool calls gave up at (see batch()).
        yx::Status lastFailure;
    };
    BatchState mainBatch;
    BatchState sideBatch;  // used by the one thread on the side connection
    // With `mutex` held: the calling thread's connection's.
    [[nodiscard]] BatchState& batch() { return mutex.onSideConnection() ? sideBatch : mainBatch; }
    // Whether the history text index is whole (see createSearchIndex());
    // without it message search scans. Set with `mutex` held; read without.
    std::atomic<bool> searchIndex{false};

    [[nodiscard]] yx::platform::NotificationCenter& notifications() const;
    // With `mutex` held: inside a batch keeps `n` for after the commit and returns
    // true; otherwise false (the caller posts it after the unlock).
    [[nodiscard]] bool deferIfBatch(const yx::platform::Notification& n) {
        BatchState& state = batch();
        if (state.depth == 0) return false;
        state.deferred.push_back(n);
        return true;
    }

    // ---- With `mutex` held

    // Empty for SQLITE_OK; otherwise logs the code with the connection's
    // error and returns them (the extended code, the message under `method`).
    [[nodiscard]] yx::Status dbStatus(int code, const char* method) {
        if (code == SQLITE_OK) return {};
        return dbFailure(code, method);
    }
    [[nodiscard]] yx::Status dbFailure(int code, const char* method);
    // The connection's last failure under `method`, not logged: for a failed
    // step nextRow() logged already.
    [[nodiscard]] yx::Error dbError(const char* method) const;
    // Logs a failing result code with the connection's error; true then.
    [[nodiscard]] bool isDBError(int code, const char* method) {
        return !dbStatus(code, method).ok();
    }
    // The cached statement for `sql`; null (and logged) when it does not prepare.
    [[nodiscard]] yx::store::Statement* statement(yx::store::Sql sql, const char* method) {
        return statement(sql, method, nullptr);
    }
    // As above, with why it did not prepare in `*failed` (when not null).
    [[nodiscard]] yx::store::Statement* statement(yx::store::Sql sql, const char* method,
                                                  yx::Status* failed);
    // Binds, runs to the end and checks; a failure is logged.
    template <typename... Args>
    [[nodiscard]] yx::Status run(const char* method, yx::store::Sql sql, const Args&... args) {
        yx::Status failed;
        yx::store::Statement* stmt = statement(sql, method, &failed);
        if (!stmt) return failed;
        return dbStatus(stmt->execute(args...), method);
    }
    // run() for an insert of a row keyed by a unique id (a message's, a
    // group's): ok when the row is in the file, also when that id was stored
    // before (the insert then leaves the row as it was); the failure when the
    // write failed.
    template <typename... Args>
    [[nodiscard]] yx::Status insertRow(const char* method, yx::store::Sql sql,
                                       const Args&... args) {
        yx::Status status = run(method, sql, args...);
        if (status.ok()) return status;
        const int code = db.extendedErrorCode();
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) return {};
        return status;
    }
    // Steps the cursor: true at a row. A failed step is logged like a failed
    // statement; the caller then sees the end of the rows.
    [[nodiscard]] bool nextRow(yx::store::Cursor& row, const char* method);
    // Why a read that was due a row (a count) gave none: its failed step
    // (logged by nextRow()), or no row at all.
    [[nodiscard]] yx::Status noRow(const yx::store::Cursor& row, const char* method) const {
        if (row.failed()) return dbError(method);
        return yx::failure(std::string(method) + ": no row");
    }
    // Runs a one-off statement (schema changes); checked like run().
    [[nodiscard]] yx::Status exec(const char* method, yx::store::Sql sql);

    // Whether the file just opened at `path` reads as a database: its schema
    // reads, its size is the one its header gives, and the last page of history
    // reads. A quick look, not a scan of the file. A file in use elsewhere (busy)
    // counts as readable: only a damaged file is put aside.
    [[nodiscard]] bool isReadable(const std::filesystem::path& path);
    // Renames the file at `path` and its companions aside, with the time in the
    // name; the new path, or nullopt when the rename failed (logged).
    [[nodiscard]] std::optional<std::filesystem::path> setDamagedFileAside(
        const std::filesystem::path& path);
    // ---- Opening the file (openDatabaseConnection)

    enum class Opened { no, yes, damaged };
    // Opens the connection to `path` and sets it up. With `check`, an existing
    // file is first checked to be readable (before the connection's settings,
    // which would write to it): damaged, closed again, when it is not. Takes
    // the lock itself.
    [[nodiscard]] Opened openConnection(const std::filesystem::path& path, bool check);
    // Keeps the path the damaged file went to and tells the host, on behalf of `store`.
    void announceSetAside(const std::filesystem::path& aside, YXDataStore* store);
    // Keeps the schema version inside the file too (its user_version), so that
    // a file whose settings are lost still tells its version. Logged on failure.
    void keepVersionInFile(float version);
    // The version of the file as the file tells it: the one kept inside it, or
    // else the first migration step whose columns it lacks; nullopt when it has
    // the current columns.
    [[nodiscard]] std::optional<int> fileVersionLocked();
    // The same from the columns alone.
    [[nodiscard]] std::optional<int> fileColumnsVersionLocked();

    // ---- The migration steps (upgradeDB)

    // The step a file of the `stored` version enters at (0: none). Takes the
    // lock itself when the file must tell its version.
    [[nodiscard]] int firstMigrationStep(std::optional<float> stored);
    // Runs the steps from `first` on, each in its own transaction, stopping at
    // the first that does not commit; that step, or none when all committed.
    [[nodiscard]] std::optional<int> migrateLocked(int first);
    [[nodiscard]] yx::Status runStepLocked(int first, int version,
                                           const std::function<yx::Status()>& body);
    [[nodiscard]] yx::Status runAllLocked(std::span<const yx::store::Sql> statements);
    [[nodiscard]] yx::Status rebuildChatActionLocked();
    [[nodiscard]] yx::Status replaceChatActionLocked();
    [[nodiscard]] yx::Status carryChatActionSettingsLocked(const std::vector<std::string>& old);
    // The version to record after the migrations (none: leave the stored one);
    // each logs why it is short of the current one. Without the lock.
    [[nodiscard]] std::optional<float> versionAfterFailedStep(int failedStep, int first,
                                                              std::optional<float> stored);
    [[nodiscard]] std::optional<float> versionAfterMigrations();

    // The standard row reading of the YX_HISTORY_ROW_COLUMNS at the cursor;
    // dates are read with `clock`, a snapshot taken before the lock.
    [[nodiscard]] std::shared_ptr<YXHistory> readHistoryRow(
        const yx::store::Cursor& row, const yx::store::StoreClock& clock) const;
    [[nodiscard]] std::shared_ptr<YXHistory> historyRecordByIDLocked(
        std::string_view messageID, const yx::store::StoreClock& clock);
    // As above, but nullopt when the read fails (a null pointer: no such row).
    [[nodiscard]] std::optional<std::shared_ptr<YXHistory>> readHistoryRecordByIDLocked(
        std::string_view messageID, const yx::store::StoreClock& clock);
    [[nodiscard]] bool isGroupExistsLocked(std::string_view groupID);
    // The rows of one group (see GroupRows); nullopt when a statement does not prepare.
    [[nodiscard]] std::optional<yx::store::GroupRows> groupRowsLocked(std::string_view groupID,
                                                                      const char* method);
    // Whether every member of the group but the sender has a receipt of
    // `status` for the message; the failure when it could not be read. Takes
    // the lock itself.
    [[nodiscard]] yx::Result<bool> receiptFromAll(const char* method, std::string_view messageID,
                                                  std::string_view groupID, std::int64_t status);
    // Time-stamp text of the corrected clock, for the time columns the SDK fills itself.
    [[nodiscard]] std::string nowText() const;

    // ---- Row inserts (store/HistoryRow.h); each takes the lock itself

    // A message row, by its shape.
    [[nodiscard]] yx::Status insertMessage(const yx::store::HistoryRow& row);
    // A call row with its chat entry, or the entry alone; `store` is the
    // sender of the chat's reload notification.
    [[nodiscard]] yx::Status insertCall(YXDataStore& store, const yx::store::HistoryRow& row);

    // ---- Contacts table helpers (each takes the lock itself)

    // Indexes of the contacts table (new and migrated files alike); they change
    // no result. A failure is logged and the file works without them.
    void createContactIndexes();
    // Indexes of the chat history reads, likewise; created once the migrations ran.
    void createHistoryReadIndexes();
    // The trigram index of the searched history columns, its waiting list and
    // its triggers, made and filled once for a file that lacks them (new files
    // and migrated ones alike, after the migration steps); an index of the
    // earlier form keeps its content and gets the current triggers. Takes the
    // lock itself. A failure is logged and message search then scans as before.
    void createSearchIndex();
    // Gives each stored status group without an admin the creator its first
    // notice names. Takes the lock itself; a failure is logged, and the next
    // open tries again.
    void mendStatusGroupsWithoutAdmins();
    // With `mutex` held: folds the rows that wait for the search index into it.
    // The failure when it could not (logged, and the rows wait on): the index
    // then lacks rows, and a search must scan.
    [[nodiscard]] yx::Status foldSearchIndexLocked(const char* method);
    // The folder of downloaded profile pictures.
    [[nodiscard]] std::filesystem::path profileFolder() const {
        return documents / yx::store::kProfileFolder;
    }
    // One contacts row by a key: an empty YXNumber when none matches, the last
    // one read when several do, nullptr when the statement does not prepare.
    [[nodiscard]] std::shared_ptr<YXNumber> contactRow(yx::store::Sql sql, std::string_view key,
                                                       const char* method);
    // Whether `sql` with `key` gives a row.
    [[nodiscard]] bool hasRow(yx::store::Sql sql, std::string_view key, const char* method);
    // As hasRow for any keys, but nullopt when the read fails: a failed read is not "no row".
    template <class... Keys>
    [[nodiscard]] std::optional<bool> findsRow(yx::store::Sql sql, const char* method,
                                               const Keys&... keys) {
        yx::log::LockedLogging lock(mutex);
        yx::store::Statement* stmt = statement(sql, method);
        if (!stmt) return std::nullopt;
        auto row = stmt->query(keys...);
        if (nextRow(row, method)) return true;
        if (row.failed()) return std::nullopt;
        return false;
    }
    // The text of the first column of every row.
    [[nodiscard]] std::vector<std::string> textColumn(yx::store::Sql sql, const char* method);
    // `sql` (value, number) for every number, in one transaction; whether it committed.
    [[nodiscard]] yx::Status contactBatchUpdate(yx::store::Sql sql,
                                                const std::vector<std::string>& numbers,
                                                std::int64_t value, const char* method);
};

namespace yx::store {

// The SDK's way from its own writes into the store's private state.
class StoreAccess {
  public:
    static YXDataStore::Impl& of(YXDataStore& store) { return *store.impl_; }
};

}  // namespace yx::store
