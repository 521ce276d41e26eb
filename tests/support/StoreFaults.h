#pragma once
// A store that fails on demand, for tests of what the SDK does when a write
// does not commit. Two faults, each held by an object and lifted when it is
// released or goes away:
//  - WriteLockHolder: another connection (as another process would) holds the
//    file's write lock. A store made with a short busy timeout gives up soon
//    (StoreFixture::busyTimeout, or the factory's busyTimeout argument);
//    readers still read, as WAL lets them.
//  - FullDisk: the process may not grow any file past a small size (as on a
//    full disk): writes fail with EFBIG, SIGXFSZ is ignored meanwhile. It binds
//    every file of the process, logs included, so hold it only around the step
//    under test.
// StoreFault picks one of them by kind, for tables that walk both.
//  - MissingTable: reads of one table fail (another connection renames it
//    away), for what the SDK does when a read fails rather than finds nothing.

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

struct sqlite3;

namespace yx::test {

class WriteLockHolder {
  public:
    // Opens its own connection to `database` and takes the write lock (BEGIN
    // IMMEDIATE); throws when it cannot, which fails the test.
    explicit WriteLockHolder(const std::filesystem::path& database);
    ~WriteLockHolder();
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;

    // Ends the transaction (nothing was written) and closes the connection.
    void release();
    bool held() const { return db_ != nullptr; }

  private:
    sqlite3* db_ = nullptr;
};

class FullDisk {
  public:
    // Files may grow to `limit` bytes: below one page of the write-ahead log,
    // so any transaction that writes fails.
    explicit FullDisk(rlim_t limit = 1024);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void release();
    bool held() const { return held_; }

  private:
    bool held_ = false;
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

class MissingTable {
  public:
    // Renames `table` of `database` away until released; throws when it cannot.
    MissingTable(const std::filesystem::path& database, std::string table);
    ~MissingTable();
    MissingTable(const MissingTable&) = delete;
    MissingTable& operator=(const MissingTable&) = delete;

    void release();

  private:
    std::filesystem::path database_;
    std::string table_;
    bool held_ = false;
};

enum class StoreFaultKind { lockHeld, diskFull };

// "lock held" or "disk full", for SCOPED_TRACE.
const char* toString(StoreFaultKind kind);

class StoreFault {
  public:
    StoreFault(StoreFaultKind kind, const std::filesystem::path& database);
    ~StoreFault();
    StoreFault(const StoreFault&) = delete;
    StoreFault& operator=(const StoreFault&) = delete;

    void release();

  private:
    std::unique_ptr<WriteLockHolder> lock_;
    std::unique_ptr<FullDisk> disk_;
};

}  // namespace yx::test
