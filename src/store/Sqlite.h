#pragma once
// A thin RAII layer over libsqlite3.
//
// Statement text only ever comes from our own constants: `Sql` can be built from
// a string literal at compile time and from nothing else, so no value from
// outside can become part of a statement. Values always travel as bound
// parameters.
//
// None of these classes locks anything, and neither does SQLite: a connection
// is opened without its own mutex, since its owner (the store, under its mutex)
// serialises every use of it and of its statements. Each column read would
// otherwise take and release that mutex again.

#include <sqlite3.h>

#include <cassert>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace yx::store {

// The domain of a failed statement's error: its code is SQLite's extended
// result code, its description the operation and SQLite's message.
inline constexpr char kSqliteErrorDomain[] = "yx.sqlite";

// The lock that serialises the use of a connection, as the connection sees it.
// Debug builds check at every use of the connection and of its statements that
// the calling thread holds it: the connection has no mutex of its own, and
// ThreadSanitizer cannot see into the system's SQLite. Release builds check
// nothing.
class ConnectionGuard {
  public:
    [[nodiscard]] virtual bool heldByCaller() const = 0;
    // True while the calling thread uses the connection's side handle (see
    // Database) instead of its main one.
    [[nodiscard]] virtual bool onSideConnection() const { return false; }

  protected:
    ~ConnectionGuard() = default;
};

// SQL text from a compile-time constant.
class Sql {
  public:
    template <std::size_t N>
    consteval Sql(const char (&text)[N])
        : text_(text), size_(N - 1) {}  // NOLINT: implicit on purpose

    [[nodiscard]] const char* c_str() const { return text_; }
    [[nodiscard]] std::string_view view() const { return {text_, size_}; }

  private:
    const char* text_;
    std::size_t size_;
};

// A blob parameter.
using Blob = std::span<const std::uint8_t>;

class Database {
  public:
    // Read-write, create; used from many threads, one at a time (the owner's lock).
    static constexpr int kOpenFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

    Database() = default;
    Database(Database&&) noexcept = default;
    Database& operator=(Database&&) noexcept = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (or creates) the file. Returns the SQLite result code. A handle that
    // failed to open is closed again at once: isOpen() is false after a failure.
    [[nodiscard]] int open(const std::filesystem::path& path, int flags = kOpenFlags);
    // Closes both handles; the statements prepared on them must be gone first.
    void close() {
        side_.reset();
        handle_.reset();
    }
    [[nodiscard]] bool isOpen() const { return handle_ != nullptr; }
    // From now on every use is checked against `guard` (debug builds only), and
    // the guard picks the handle (onSideConnection()).
    void setGuard(const ConnectionGuard* guard) { guard_ = guard; }
    void checkGuard() const {
        assert((!guard_ || guard_->heldByCaller()) &&
               "the connection is used without its owner's lock");
    }
    // The side handle: a second connection to the same file, opened at its
    // first use, with a loop's short busy bound (a statement that finds the
    // file locked by another process waits at most 50 ms, then fails). The
    // guard sends a thread there while the main handle's user waits for
    // another process's lock. The two handles wait for each other's writes
    // without a bound, as two threads of one connection would: only another
    // process's lock counts against either bound.
    [[nodiscard]] bool onSide() const { return guard_ && guard_->onSideConnection(); }
    // Settings every connection to the file needs (page cache, temporary store,
    // journal bound): the side handle runs them when it opens. The owner runs
    // them on the main handle itself, where it can log a failure. `pragmas`
    // must outlive the connection (constants).
    void setConnectionPragmas(std::span<const Sql> pragmas) { pragmas_ = pragmas; }
    [[nodiscard]] sqlite3* handle() const { return onSide() ? sideHandle() : handle_.get(); }

    // Runs one statement that returns no rows. Returns the result code.
    [[nodiscard]] int exec(Sql sql);
    // True while an explicit transaction is open. NB: SQLite ends one by itself
    // after some errors (a full disk, an I/O error), rolling it back.
    [[nodiscard]] bool inTransaction() const;
    // How long a statement waits for another process's lock before it fails
    // with SQLITE_BUSY (0: fails at once; the side handle's wait is not bounded). With `waits`,
    // each statement that finds the lock taken and waits for it counts one there. `holderWaits` is
    // raised while a statement sleeps for the lock, and lowered when it is done. On a loop's thread
    // (the main loop's included) a statement waits at most 50 ms. A thread that gave up on the lock
    // fails its next statements at once for twice its bound, or until it writes.
    [[nodiscard]] int setBusyTimeout(std::chrono::milliseconds timeout,
                                     std::atomic<std::uint64_t>* waits = nullptr,
                                     std::atomic<bool>* holderWaits = nullptr);
    // While one lives, the calling thread's statements that find the file
    // locked fail at once: for writes that may as well be done by the next
    // call (a sweep before a read).
    class NoWait {
      public:
        NoWait();
        ~NoWait();
        NoWait(const NoWait&) = delete;
        NoWait& operator=(const NoWait&) = delete;

      private:
        bool previous_;
    };
    // A write of the calling thread went in: its next statement that finds the
    // file locked waits for it again (see onBusy: after giving up on a lock, a
    // thread's statements fail at once for a moment rather than each wait).
    static void lockWasFree();
    // Before each step: the handle in use is at work (see Activity).
    void stepBegins() const {
        if (activity_) activityOf(onSide()).inside.store(true, std::memory_order_release);
    }
    // After each step: the statement no longer waits for a lock, and its handle
    // stays at work only while a transaction is open. (The side handle's waits
    // leave the holderWaits flag to the main one's.)
    void stepDone() const {
        const bool side = onSide();
        std::atomic<bool>* flag = busy_ ? busy_->holderWaits : nullptr;
        if (flag && flag->load(std::memory_order_relaxed) && !side)
            flag->store(false, std::memory_order_release);
        if (!activity_) return;
        Activity& activity = activityOf(side);
        activity.waiting.store(false, std::memory_order_release);
        sqlite3* db = side ? side_.get() : handle_.get();
        activity.inside.store(db && sqlite3_get_autocommit(db) == 0, std::memory_order_release);
    }

    // Last error of this connection (meaningful right after a failing call).
    [[nodiscard]] std::string errorMessage() const;
    [[nodiscard]] int extendedErrorCode() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] int changes() const;

  private:
    struct Closer {
        // Dropped: close_v2 only fails on a handle that is not a connection.
        void operator()(sqlite3* db) const { (void)sqlite3_close_v2(db); }
    };
    // What one handle is doing, as the other handle's busy handler reads it:
    // a handle at work (in a statement or an open transaction) and not itself
    // asleep for a lock is the likely holder of the file's write lock, and its
    // write ends as any of ours does.
    struct Activity {
        std::atomic<bool> inside{false};
        std::atomic<bool> waiting{false};
    };
    struct Activities {
        Activity main, side;
    };
    [[nodiscard]] Activity& activityOf(bool side) const {
        return side ? activity_->side : activity_->main;
    }
    // The busy handler's state; on the heap so that it stays put when the
    // connection moves. Declared before the handle, which goes first.
    struct BusyWait {
        int timeoutMs = 0;
        std::atomic<std::uint64_t>* waits = nullptr;
        std::atomic<bool>* holderWaits = nullptr;
        Activity* self = nullptr;
        const Activity* peer = nullptr;
    };
    static int onBusy(void* wait, int count);
    [[nodiscard]] sqlite3* sideHandle() const;
    std::unique_ptr<Activities> activity_ = std::make_unique<Activities>();
    std::unique_ptr<BusyWait> busy_;
    std::unique_ptr<sqlite3, Closer> handle_;
    std::filesystem::path path_;
    // The side connection's busy handler: a loop's short bound for another
    // process's lock; its waits are counted with the main one's, but raise no
    // holderWaits (a wait there sends nobody else aside).
    mutable std::unique_ptr<BusyWait> sideBusy_;
    // Used only by the thread the guard sends there (one at a time).
    mutable std::unique_ptr<sqlite3, Closer> side_;
    const ConnectionGuard* guard_ = nullptr;
    std::span<const Sql> pragmas_;
};

class Statement;

// The rows of one run of a statement. Resets the statement and clears its
// bindings when it goes away, however the caller leaves the loop.
class Cursor {
  public:
    explicit Cursor(Statement* stmt, int bindResult) : stmt_(stmt), rc_(bindResult) {}
    Cursor(Cursor&& o) noexcept : stmt_(o.stmt_), rc_(o.rc_) { o.stmt_ = nullptr; }
    Cursor& operator=(Cursor&&) = delete;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

    // Steps to the next row: true while there is one. Afterwards rc() tells
    // SQLITE_DONE from an error.
    [[nodiscard]] bool next();
    [[nodiscard]] int rc() const { return rc_; }
    [[nodiscard]] bool failed() const {
        return rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE;
    }

    // Column reads of the current row (0-based).
    [[nodiscard]] bool isNull(int col) const;
    [[nodiscard]] std::int64_t int64(int col) const;  // NULL reads 0
    [[nodiscard]] std::optional<std::int64_t> optionalInt64(int col) const;
    [[nodiscard]] double real(int col) const;  // NULL reads 0.0
    // NULL reads nullopt; bytes kept as stored
    [[nodiscard]] std::optional<std::string> text(int col) const;
    // As text(), with NULL read as "": the form of most of a history row's texts.
    [[nodiscard]] std::optional<std::string> textOrEmpty(int col) const;
    // As text(), without a copy: valid until the cursor moves or reads the
    // column as another type.
    [[nodiscard]] std::optional<std::string_view> textView(int col) const;
    [[nodiscard]] std::vector<std::uint8_t> blob(int col) const;

  private:
    Statement* stmt_;
    int rc_;
};

// A prepared statement that owns its handle.
class Statement {
  public:
    Statement() = default;
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares `sql` on `db`. Returns the result code; on failure the statement is empty.
    [[nodiscard]] int prepare(const Database& db, Sql sql);
    [[nodiscard]] bool isPrepared() const { return handle_ != nullptr; }
    [[nodiscard]] sqlite3_stmt* handle() const { return handle_.get(); }
    [[nodiscard]] std::string_view sql() const { return sql_; }

    // Binds every parameter (positions 1..n, in order), steps once to the end and
    // resets. Returns SQLITE_OK when the statement ran to completion, otherwise
    // the first failing result code.
    template <typename... Args>
    [[nodiscard]] int execute(const Args&... args) {
        checkGuard();
        int rc = bindAll(/*copy=*/false, args...);
        if (rc == SQLITE_OK) {
            if (db_) db_->stepBegins();
            do {
                rc = sqlite3_step(handle_.get());
            } while (rc == SQLITE_ROW);
            if (db_) db_->stepDone();
            if (rc == SQLITE_DONE && !sqlite3_stmt_readonly(handle_.get())) Database::lockWasFree();
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        reset();
        return rc;
    }

    // Binds every parameter and hands back the rows. Text and blobs are copied,
    // so the arguments may be temporaries.
    template <typename... Args>
    [[nodiscard]] Cursor query(const Args&... args) {
        checkGuard();
        return Cursor(this, bindAll(/*copy=*/true, args...));
    }

    // Resets the statement and clears all bindings.
    void reset();

  private:
    friend class Cursor;
    void checkGuard() const {
        if (db_) db_->checkGuard();
    }

    template <typename... Args>
    [[nodiscard]] int bindAll(bool copy, const Args&... args) {
        if (!handle_) return SQLITE_MISUSE;
        if (static_cast<int>(sizeof...(Args)) != sqlite3_bind_parameter_count(handle_.get())) {
            return SQLITE_RANGE;  // every placeholder is bound on every use
        }
        int pos = 0;
        int rc = SQLITE_OK;
        ((rc = (rc == SQLITE_OK ? bindOne(++pos, args, copy) : rc)), ...);
        (void)pos;   // unread when there is nothing to bind
        (void)copy;  // likewise
        if (rc != SQLITE_OK) reset();
        return rc;
    }

    [[nodiscard]] int bindOne(int pos, std::nullopt_t, bool copy);
    [[nodiscard]] int bindOne(int pos, std::int64_t v, bool copy);
    [[nodiscard]] int bindOne(int pos, double v, bool copy);
    [[nodiscard]] int bindOne(int pos, std::string_view v, bool copy);
    [[nodiscard]] int bindOne(int pos, Blob v, bool copy);
    [[nodiscard]] int bindOne(int pos, const std::string& v, bool copy) {
        return bindOne(pos, std::string_view(v), copy);
    }
    int bindOne(int pos, const char* v, bool copy) = delete;  // bind a string_view or std::string
    template <typename T>
    [[nodiscard]] int bindOne(int pos, T v, bool copy) requires(std::is_integral_v<T> &&
                                                                !std::is_same_v<T, std::int64_t>) {
        return bindOne(pos, static_cast<std::int64_t>(v), copy);
    }
    template <typename T>
    [[nodiscard]] int bindOne(int pos, const std::optional<T>& v, bool copy) {
        return v ? bindOne(pos, *v, copy) : bindOne(pos, std::nullopt, copy);
    }

    struct Finalizer {
        // Dropped: finalize repeats the last step's error, already reported.
        void operator()(sqlite3_stmt* s) const { (void)sqlite3_finalize(s); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> handle_;
    std::string_view sql_;
    const Database* db_ = nullptr;
};

// Statements prepared once per connection and kept for its life.
class StatementCache {
  public:
    // The cached statement for `sql`, prepared on first use. Null when the
    // statement does not prepare; *rc then holds the result code.
    // Statements of the side handle are kept apart.
    [[nodiscard]] Statement* get(const Database& db, Sql sql, int* rc = nullptr);
    void clear() {
        statements_.clear();
        sideStatements_.clear();
    }

  private:
    std::unordered_map<std::string_view, std::unique_ptr<Statement>> statements_;
    std::unordered_map<std::string_view, std::unique_ptr<Statement>> sideStatements_;
};

// A write transaction as a scope: rolled back unless commit() succeeded.
class Transaction {
  public:
    [[nodiscard]] explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Result of BEGIN: SQLITE_OK when the transaction is open.
    [[nodiscard]] int beginResult() const { return beginRc_; }
    [[nodiscard]] bool isActive() const { return active_; }
    [[nodiscard]] int commit();

  private:
    Database& db_;
    int beginRc_;
    bool active_ = false;
};

// A read of several statements as one transaction, so that the file is locked
// and checked for a journal once instead of once a statement. Whatever the
// read writes on the way (the search index's folding) is committed at its end.
// Inside an open transaction it does nothing; when BEGIN fails each statement
// runs on its own.
class ReadTransaction {
  public:
    [[nodiscard]] explicit ReadTransaction(Database& db);
    // The same with BEGIN and COMMIT kept prepared in `cache`, for the reads
    // that run often (a statement parsed each time costs a short read as much
    // as its own statements).
    [[nodiscard]] ReadTransaction(Database& db, StatementCache& cache);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

  private:
    [[nodiscard]] int run(Sql sql);
    Database& db_;
    StatementCache* cache_ = nullptr;
    bool open_;
};

}  // namespace yx::store
