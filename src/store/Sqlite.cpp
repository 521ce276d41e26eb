// The RAII layer over libsqlite3: the connection, its statements and their rows.

#include "store/Sqlite.h"

#include <yx/RunLoop.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iterator>

namespace yx::store {

int Database::open(const std::filesystem::path& path, int flags) {
    side_.reset();
    handle_.reset();
    if (!activity_) activity_ = std::make_unique<Activities>();  // moved from
    path_ = path;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // NB: sqlite hands back a handle even when the open fails; it must be closed.
    handle_.reset(raw);
    if (rc != SQLITE_OK) {
        handle_.reset();
        return rc;
    }
    return rc;
}

namespace {
constexpr int kLoopTimeoutMs = 50;

// The lock this thread last gave up on, and when: its later statements in the
// same call or loop turn fail at once rather than wait for it again, until one
// of its writes goes in. One wait per lock, not one per statement.
struct MetLock {
    const void* wait = nullptr;  // the handle's busy state
    std::chrono::steady_clock::time_point at;
};
thread_local MetLock tMetLock;
thread_local bool tNoWait = false;

// The part of this thread's current wait for a lock that counts against its
// bound (the waits for another process), from the handler's first call for it.
struct CountedWait {
    int steps = 0;
    int ms = 0;
};
thread_local CountedWait tCounted;
// How long a wait for the other handle of this process sleeps between tries:
// its writes are short, and nothing else waits in line behind ours.
constexpr int kOwnTurnMs = 1;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
}  // namespace

Database::NoWait::NoWait() : previous_(tNoWait) {
    tNoWait = true;
}
Database::NoWait::~NoWait() {
    tNoWait = previous_;
}

void Database::lockWasFree() {
    tMetLock.wait = nullptr;
}

sqlite3* Database::sideHandle() const {
    if (!side_ && handle_) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path_.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        side_.reset(raw);
        if (rc != SQLITE_OK) {
            side_.reset();  // the next use tries again
            return nullptr;
        }
        // As on the main handle, a setting that fails only costs time.
        for (const Sql pragma : pragmas_)
            (void)sqlite3_exec(side_.get(), pragma.c_str(), nullptr, nullptr, nullptr);
        if (busy_) {
            // A write here waits out a short write of another connection (as
            // long as a loop's thread would), rather than fail at once; the
            // store's other users come here so as not to wait, so a longer
            // hold still fails it.
            sideBusy_ = std::make_unique<BusyWait>(
                BusyWait{std::min(busy_->timeoutMs, kLoopTimeoutMs), busy_->waits, nullptr,
                         &activity_->side, &activity_->main});
            (void)sqlite3_busy_handler(side_.get(), &Database::onBusy, sideBusy_.get());
        }
    }
    return side_.get();
}

int Database::exec(Sql sql) {
    sqlite3* db = handle();
    if (!db) return SQLITE_MISUSE;
    checkGuard();
    stepBegins();
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    stepDone();
    if (rc == SQLITE_OK &&
        (startsWith(sql.view(), "BEGIN IMMEDIATE") || startsWith(sql.view(), "COMMIT")))
        lockWasFree();
    return rc;
}

bool Database::inTransaction() const {
    checkGuard();
    sqlite3* db = handle();
    return db && sqlite3_get_autocommit(db) == 0;
}

int Database::setBusyTimeout(std::chrono::milliseconds timeout, std::atomic<std::uint64_t>* waits,
                             std::atomic<bool>* holderWaits) {
    if (!handle_) return SQLITE_MISUSE;
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
    if (ms == 0) {
        busy_.reset();
        return sqlite3_busy_handler(handle_.get(), nullptr, nullptr);
    }
    auto busy = std::make_unique<BusyWait>(
        BusyWait{static_cast<int>(ms), waits, holderWaits, &activity_->main, &activity_->side});
    const int rc = sqlite3_busy_handler(handle_.get(), &Database::onBusy, busy.get());
    if (rc == SQLITE_OK) busy_ = std::move(busy);
    return rc;
}

// SQLite's own timeout handler, counted: the same growing sleeps, cut at the
// timeout. Returns 0 (give up with SQLITE_BUSY) once the timeout has passed.
// A wait for this process's other handle counts for nothing: it is a write of
// ours, which waits its turn however long the one before it takes.
int Database::onBusy(void* wait, int count) {
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kSteps = static_cast<int>(std::size(kDelays));
    // A loop (the main loop, the link's) waits out only a short write of
    // another process, as any two writers of one file meet: the host's
    // notifications and calls, and the link's frames, queue behind it. A
    // longer hold fails its write now, and its caller says so.
    auto* busy = static_cast<BusyWait*>(wait);
    const int timeoutMs =
        platform::RunLoop::currentIsMain() || platform::RunLoop::currentIsRunning()
            ? std::min(busy->timeoutMs, kLoopTimeoutMs)
            : busy->timeoutMs;
    if (tNoWait) return 0;
    if (count == 0) tCounted = CountedWait{};
    if (busy->self) busy->self->waiting.store(true, std::memory_order_release);
    if (busy->peer && busy->peer->inside.load(std::memory_order_acquire) &&
        !busy->peer->waiting.load(std::memory_order_acquire)) {
        sqlite3_sleep(kOwnTurnMs);
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (tCounted.steps == 0) {
        if (tMetLock.wait == busy && now - tMetLock.at < 2 * std::chrono::milliseconds(timeoutMs))
            return 0;  // met moments ago in this call or turn: it is still held
        if (busy->waits) busy->waits->fetch_add(1, std::memory_order_relaxed);
        if (busy->holderWaits) busy->holderWaits->store(true, std::memory_order_release);
    }
    int delay = kDelays[std::min(tCounted.steps, kSteps - 1)];
    if (tCounted.ms + delay > timeoutMs) {
        delay = timeoutMs - tCounted.ms;
        if (delay <= 0) {
            tMetLock = MetLock{busy, now};
            return 0;
        }
    }
    tCounted.ms += delay;
    ++tCounted.steps;
    sqlite3_sleep(delay);
    return 1;
}

std::string Database::errorMessage() const {
    checkGuard();
    sqlite3* db = handle();
    return db ? sqlite3_errmsg(db) : "no database connection";
}

int Database::extendedErrorCode() const {
    checkGuard();
    sqlite3* db = handle();
    return db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE;
}

int Database::changes() const {
    checkGuard();
    sqlite3* db = handle();
    return db ? sqlite3_changes(db) : 0;
}

// ---- Statement

int Statement::prepare(const Database& db, Sql sql) {
    handle_.reset();
    sql_ = sql.view();
    db_ = &db;
    if (!db.isOpen() || !db.handle()) return SQLITE_MISUSE;
    db.checkGuard();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db.handle(), sql.c_str(), static_cast<int>(sql.view().size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    handle_.reset(raw);
    if (rc != SQLITE_OK) {
        handle_.reset();
        return rc;
    }
    if (!handle_) return SQLITE_MISUSE;  // the text held no statement
    return rc;
}

void Statement::reset() {
    if (!handle_) return;
    checkGuard();
    // Both results are dropped on purpose: reset repeats the last step's error,
    // which the step itself reported, and clearing bindings cannot fail.
    (void)sqlite3_reset(handle_.get());
    (void)sqlite3_clear_bindings(handle_.get());
}

int Statement::bindOne(int pos, std::nullopt_t, bool) {
    return sqlite3_bind_null(handle_.get(), pos);
}

int Statement::bindOne(int pos, std::int64_t v, bool) {
    return sqlite3_bind_int64(handle_.get(), pos, v);
}

int Statement::bindOne(int pos, double v, bool) {
    return sqlite3_bind_double(handle_.get(), pos, v);
}

int Statement::bindOne(int pos, std::string_view v, bool copy) {
    // NB: an empty view may have a null data pointer, which sqlite would store as
    // NULL; an empty string is empty text, never NULL.
    const char* data = v.data() ? v.data() : "";
    return sqlite3_bind_text64(handle_.get(), pos, data, v.size(),
                               copy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
}

int Statement::bindOne(int pos, Blob v, bool copy) {
    static const std::uint8_t kEmpty = 0;
    const void* data = v.data() ? static_cast<const void*>(v.data()) : &kEmpty;
    return sqlite3_bind_blob64(handle_.get(), pos, data, v.size(),
                               copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

// ---- Cursor

Cursor::~Cursor() {
    if (stmt_) stmt_->reset();
}

bool Cursor::next() {
    if (!stmt_ || !stmt_->handle_) {
        if (rc_ == SQLITE_OK) rc_ = SQLITE_MISUSE;
        return false;
    }
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return false;  // bind failure or already done
    stmt_->checkGuard();
    if (stmt_->db_) stmt_->db_->stepBegins();
    rc_ = sqlite3_step(stmt_->handle_.get());
    if (stmt_->db_) stmt_->db_->stepDone();
    if (rc_ == SQLITE_DONE && !sqlite3_stmt_readonly(stmt_->handle_.get())) Database::lockWasFree();
    return rc_ == SQLITE_ROW;
}

bool Cursor::isNull(int col) const {
    return sqlite3_column_type(stmt_->handle_.get(), col) == SQLITE_NULL;
}

std::int64_t Cursor::int64(int col) const {
    return sqlite3_column_int64(stmt_->handle_.get(), col);
}

std::optional<std::int64_t> Cursor::optionalInt64(int col) const {
    if (isNull(col)) return std::nullopt;
    return int64(col);
}

double Cursor::real(int col) const {
    return sqlite3_column_double(stmt_->handle_.get(), col);
}

std::optional<std::string_view> Cursor::textView(int col) const {
    sqlite3_stmt* s = stmt_->handle_.get();
    // Text first, then its size: the documented order that keeps the pointer
    // valid. Only NULL (or no memory for the conversion) gives no pointer, so
    // the type is asked only then.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    if (!p) {
        if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
        return std::string_view();
    }
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
}

std::optional<std::string> Cursor::text(int col) const {
    const auto view = textView(col);
    return view ? std::optional<std::string>(std::in_place, *view) : std::nullopt;
}

std::optional<std::string> Cursor::textOrEmpty(int col) const {
    return std::optional<std::string>(std::in_place, textView(col).value_or(std::string_view()));
}

std::vector<std::uint8_t> Cursor::blob(int col) const {
    sqlite3_stmt* s = stmt_->handle_.get();
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, col));
    const int n = sqlite3_column_bytes(s, col);
    if (!p || n <= 0) return {};
    return std::vector<std::uint8_t>(p, p + n);
}

// ---- StatementCache

Statement* StatementCache::get(const Database& db, Sql sql, int* rc) {
    auto& statements = db.onSide() ? sideStatements_ : statements_;
    auto it = statements.find(sql.view());
    if (it != statements.end()) {
        if (rc) *rc = SQLITE_OK;
        return it->second.get();
    }
    auto stmt = std::make_unique<Statement>();
    const int prc = stmt->prepare(db, sql);
    if (rc) *rc = prc;
    if (prc != SQLITE_OK) return nullptr;  // not cached: a later call tries again
    Statement* raw = stmt.get();
    statements.emplace(sql.view(), std::move(stmt));
    return raw;
}

// ---- Transaction

Transaction::Transaction(Database& db) : db_(db), beginRc_(db.exec("BEGIN IMMEDIATE")) {
    active_ = beginRc_ == SQLITE_OK;
}

Transaction::~Transaction() {
    // Dropped: a ROLLBACK that fails has nothing left to undo (SQLite rolled the
    // transaction back already), and a destructor has nobody to tell.
    if (active_) (void)db_.exec("ROLLBACK");
}

int Transaction::commit() {
    if (!active_) return SQLITE_MISUSE;
    const int rc = db_.exec("COMMIT");
    // A failed COMMIT leaves the transaction open; the destructor rolls it back.
    if (rc == SQLITE_OK) active_ = false;
    return rc;
}

// ---- ReadTransaction

ReadTransaction::ReadTransaction(Database& db)
    : db_(db), open_(db.isOpen() && !db.inTransaction() && db.exec("BEGIN") == SQLITE_OK) {}

ReadTransaction::ReadTransaction(Database& db, StatementCache& cache)
    : db_(db),
      cache_(&cache),
      open_(db.isOpen() && !db.inTransaction() && run("BEGIN") == SQLITE_OK) {}

int ReadTransaction::run(Sql sql) {
    if (cache_) {
        if (Statement* stmt = cache_->get(db_, sql)) return stmt->execute();
    }
    return db_.exec(sql);
}

ReadTransaction::~ReadTransaction() {
    // Dropped: if COMMIT fails, ROLLBACK still ends the transaction, so that no
    // later write joins it; a write of the read's own is then undone, and done
    // again by the next read that needs it.
    if (open_ && db_.inTransaction() && run("COMMIT") != SQLITE_OK) (void)db_.exec("ROLLBACK");
}

}  // namespace yx::store
