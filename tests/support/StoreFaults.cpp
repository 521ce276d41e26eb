/*
 * Makes SQLite writes or reads fail for as long as an object lives. Each fault takes hold in its
 * constructor, which throws if it cannot, and is undone by release(), which the destructor also
 * calls. A flag or a null pointer marks it as lifted, so calling release() again does nothing.
 */
#include "support/StoreFaults.h"

#include <sqlite3.h>

#include <stdexcept>

namespace yx::test {

WriteLockHolder::WriteLockHolder(const std::filesystem::path& database) {
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of making an empty database.
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite hands back a handle even when opening fails. The message belongs to it, so it is
        // copied before the close.
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open " + database.string() + ": " + why);
    }
    // The store itself may be mid-write on another thread: wait for it rather
    // than fail the test.
    sqlite3_busy_timeout(db_, 5000);
    char* err = nullptr;
    // IMMEDIATE takes the write lock now; a plain BEGIN would wait for the first write and block
    // nobody.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string why = err ? err : "?";
        sqlite3_free(err);
        // The destructor does not run when a constructor throws, so the connection is closed here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot take the write lock of " + database.string() + ": " + why);
    }
}

WriteLockHolder::~WriteLockHolder() {
    release();
}

void WriteLockHolder::release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Limit and signal handling belong to the whole process, so overlapping objects must be released
// in reverse order: each restores what it found.
FullDisk::FullDisk(rlim_t limit) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    // Past the limit the kernel sends SIGXFSZ, which would end the process;
    // ignored, the write fails with EFBIG as on a full disk.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    // Only the soft limit drops; an unprivileged process could not raise the hard one again.
    small.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        std::signal(SIGXFSZ, previous_);
        throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
    }
    held_ = true;
}

FullDisk::~FullDisk() {
    release();
}

void FullDisk::release() {
    if (!held_) return;
    // Lifting a soft limit back to the saved one is always allowed.
    (void)::setrlimit(RLIMIT_FSIZE, &saved_);
    // Restored after the limit, so no write meets the small limit with the old handler back in
    // place.
    std::signal(SIGXFSZ, previous_);
    held_ = false;
}

namespace {

// Runs one statement on a connection of its own and closes it before throwing. The error text
// stays null on success, and freeing null is harmless.
void execOn(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        throw std::runtime_error("cannot open " + database.string() + ": " + why);
    }
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    const std::string why = err ? err : "?";
    sqlite3_free(err);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + " on " + database.string() + ": " + why);
}

}  // namespace

MissingTable::MissingTable(const std::filesystem::path& database, std::string table)
    : database_(database), table_(std::move(table)) {
    // The name is pasted into the SQL unquoted, so it must be a plain identifier: items becomes
    // items_away.
    execOn(database_, "ALTER TABLE " + table_ + " RENAME TO " + table_ + "_away");
    held_ = true;
}

MissingTable::~MissingTable() {
    try {
        release();
    } catch (const std::exception&) {
        // Already failing the test: the store is left as it is.
    }
}

void MissingTable::release() {
    if (!held_) return;
    // Cleared first, so if renaming back throws, the destructor does not try again.
    held_ = false;
    execOn(database_, "ALTER TABLE " + table_ + "_away RENAME TO " + table_);
}

const char* toString(StoreFaultKind kind) {
    return kind == StoreFaultKind::lockHeld ? "lock held" : "disk full";
}

StoreFault::StoreFault(StoreFaultKind kind, const std::filesystem::path& database) {
    if (kind == StoreFaultKind::lockHeld)
        lock_ = std::make_unique<WriteLockHolder>(database);
    else
        disk_ = std::make_unique<FullDisk>();
}

StoreFault::~StoreFault() {
    release();
}

// The constructor fills just one of the two pointers; the other stays null and is skipped.
void StoreFault::release() {
    if (lock_) lock_->release();
    if (disk_) disk_->release();
}

}  // namespace yx::test
