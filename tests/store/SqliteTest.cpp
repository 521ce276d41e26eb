#include "store/Sqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/TempDir.h"

using namespace std::string_view_literals;

namespace yx::store {
namespace {

class SqliteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SQLITE_OK, db.open(dir.path() / "t.sqlite"));
        ASSERT_EQ(
            SQLITE_OK,
            db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB)"));
    }
    yx::test::TempDir dir{"yx-sqlite"};
    Database db;
};

TEST_F(SqliteTest, ValuesRoundTripWithNullAndEmptyKeptApart) {
    Statement ins;
    ASSERT_EQ(SQLITE_OK, ins.prepare(db, "INSERT INTO t (id, i, r, s, b) VALUES (?, ?, ?, ?, ?)"));
    const std::uint8_t bytes[] = {0, 1, 255};
    const std::int64_t big = (std::int64_t{1} << 40) + 7;  // beyond 32 bits: read back whole
    EXPECT_EQ(SQLITE_OK, ins.execute(1, big, 2.5, "a\0b"sv, Blob(bytes)));
    EXPECT_EQ(SQLITE_OK, ins.execute(2, std::optional<std::int64_t>(), std::optional<double>(),
                                     std::optional<std::string>(), std::nullopt));
    EXPECT_EQ(SQLITE_OK, ins.execute(3, 0, 0.0, std::string(), Blob()));

    Statement sel;
    ASSERT_EQ(SQLITE_OK, sel.prepare(db, "SELECT i, r, s, b FROM t WHERE id = ?"));
    {
        auto c = sel.query(1);
        ASSERT_TRUE(c.next());
        EXPECT_EQ(big, c.int64(0));
        EXPECT_DOUBLE_EQ(2.5, c.real(1));
        EXPECT_EQ(std::optional<std::string>(std::string("a\0b", 3)), c.text(2));
        EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 255}), c.blob(3));
        EXPECT_FALSE(c.next());
        EXPECT_EQ(SQLITE_DONE, c.rc());
    }
    {
        auto c = sel.query(2);
        ASSERT_TRUE(c.next());
        EXPECT_TRUE(c.isNull(0));
        EXPECT_EQ(0, c.int64(0));
        EXPECT_EQ(std::nullopt, c.optionalInt64(0));
        EXPECT_EQ(std::nullopt, c.text(2));
        EXPECT_TRUE(c.isNull(3));
    }
    {
        auto c = sel.query(3);
        ASSERT_TRUE(c.next());
        EXPECT_FALSE(c.isNull(2)) << "empty text must not become NULL";
        EXPECT_EQ(std::optional<std::string>(""), c.text(2));
        EXPECT_EQ(std::optional<std::int64_t>(0), c.optionalInt64(0));
    }
}

TEST_F(SqliteTest, EveryPlaceholderMustBeBound) {
    Statement ins;
    ASSERT_EQ(SQLITE_OK, ins.prepare(db, "INSERT INTO t (id, s) VALUES (?, ?)"));
    EXPECT_EQ(SQLITE_RANGE, ins.execute(1));
    EXPECT_EQ(SQLITE_RANGE, ins.execute(1, "x"sv, "y"sv));
    Statement count;
    ASSERT_EQ(SQLITE_OK, count.prepare(db, "SELECT count(*) FROM t"));
    auto c = count.query();
    ASSERT_TRUE(c.next());
    EXPECT_EQ(0, c.int64(0));
}

TEST_F(SqliteTest, LeavingAQueryEarlyResetsAndClearsBindings) {
    Statement ins;
    ASSERT_EQ(SQLITE_OK, ins.prepare(db, "INSERT INTO t (id, s) VALUES (?, ?)"));
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(SQLITE_OK, ins.execute(i, std::to_string(i)));

    Statement sel;
    ASSERT_EQ(SQLITE_OK, sel.prepare(db, "SELECT s FROM t WHERE id >= ? ORDER BY id"));
    {
        auto c = sel.query(1);
        ASSERT_TRUE(c.next());  // leave with rows still pending
    }
    // The statement was reset: a write is not blocked by a half-read cursor,
    // and its old binding is gone.
    EXPECT_EQ(SQLITE_OK, db.exec("DELETE FROM t WHERE id = 1"));
    sqlite3_stmt* raw = sel.handle();
    char* expanded = sqlite3_expanded_sql(raw);
    ASSERT_NE(nullptr, expanded);
    EXPECT_EQ("SELECT s FROM t WHERE id >= NULL ORDER BY id", std::string(expanded));
    sqlite3_free(expanded);
    EXPECT_EQ(0, sqlite3_stmt_busy(raw));
    {
        auto c = sel.query(2);
        std::vector<std::string> rows;
        while (c.next()) rows.push_back(*c.text(0));
        EXPECT_EQ((std::vector<std::string>{"2", "3"}), rows);
    }
}

TEST_F(SqliteTest, ConstraintFailureIsReportedAndStatementStaysUsable) {
    Statement ins;
    ASSERT_EQ(SQLITE_OK, ins.prepare(db, "INSERT INTO t (id, s) VALUES (?, ?)"));
    ASSERT_EQ(SQLITE_OK, ins.execute(1, "first"sv));
    EXPECT_EQ(SQLITE_CONSTRAINT, ins.execute(1, "second"sv));
    EXPECT_EQ(SQLITE_OK, ins.execute(2, "third"sv));

    Statement sel;
    ASSERT_EQ(SQLITE_OK, sel.prepare(db, "SELECT s FROM t WHERE id = 1"));
    auto c = sel.query();
    ASSERT_TRUE(c.next());
    EXPECT_EQ("first", *c.text(0));
}

TEST_F(SqliteTest, PrepareFailureLeavesAnEmptyStatement) {
    Statement bad;
    EXPECT_EQ(SQLITE_ERROR, bad.prepare(db, "SELECT nosuchcolumn FROM t"));
    EXPECT_FALSE(bad.isPrepared());
    EXPECT_EQ(SQLITE_MISUSE, bad.execute());
    auto c = bad.query();
    EXPECT_FALSE(c.next());
    EXPECT_TRUE(c.failed());

    StatementCache cache;
    int rc = SQLITE_OK;
    EXPECT_EQ(nullptr, cache.get(db, "SELECT nosuchcolumn FROM t", &rc));
    EXPECT_EQ(SQLITE_ERROR, rc);
    Statement* a = cache.get(db, "SELECT count(*) FROM t", &rc);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, cache.get(db, "SELECT count(*) FROM t")) << "prepared once, then reused";
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    Statement ins;
    ASSERT_EQ(SQLITE_OK, ins.prepare(db, "INSERT INTO t (id) VALUES (?)"));
    {
        Transaction tx(db);
        ASSERT_TRUE(tx.isActive());
        ASSERT_EQ(SQLITE_OK, ins.execute(1));
    }  // left without commit
    {
        Transaction tx(db);
        ASSERT_EQ(SQLITE_OK, ins.execute(2));
        ASSERT_EQ(SQLITE_OK, tx.commit());
        EXPECT_FALSE(tx.isActive());
    }
    Statement sel;
    ASSERT_EQ(SQLITE_OK, sel.prepare(db, "SELECT group_concat(id) FROM t"));
    auto c = sel.query();
    ASSERT_TRUE(c.next());
    EXPECT_EQ("2", *c.text(0));
}

TEST_F(SqliteTest, OpenFailureLeavesNoConnection) {
    Database other;
    EXPECT_NE(SQLITE_OK, other.open(dir.path() / "missing-folder" / "x.sqlite"));
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(SQLITE_MISUSE, other.exec("SELECT 1"));
}

// A guard that sends its holder to the side handle on demand.
class SideSwitch final : public ConnectionGuard {
  public:
    bool side = false;
    bool heldByCaller() const override { return true; }
    bool onSideConnection() const override { return side; }
};

// The side handle is a connection like the main one: the settings the owner
// gives every connection (page cache, temporary store, journal bound) hold
// there too, or a read sent aside sorts on disk with a small cache.
TEST_F(SqliteTest, TheSideHandleGetsTheSettingsOfEveryConnection) {
    static constexpr Sql kSettings[] = {"PRAGMA cache_size = -1234", "PRAGMA temp_store = MEMORY",
                                        "PRAGMA journal_size_limit = 4321"};
    db.setConnectionPragmas(kSettings);
    SideSwitch guard;
    db.setGuard(&guard);
    guard.side = true;
    struct Setting {
        Sql read;
        std::int64_t value;
    };
    static constexpr Setting kExpected[] = {{"PRAGMA cache_size", -1234},
                                            {"PRAGMA temp_store", 2},
                                            {"PRAGMA journal_size_limit", 4321}};
    for (const Setting& s : kExpected) {
        Statement st;
        ASSERT_EQ(SQLITE_OK, st.prepare(db, s.read)) << s.read.view();
        auto row = st.query();
        ASSERT_TRUE(row.next()) << s.read.view();
        EXPECT_EQ(s.value, row.int64(0)) << s.read.view();
    }
    guard.side = false;
    db.setGuard(nullptr);
}

// A guard that sends one chosen thread to the side handle, as the store's
// mutex does with a thread that came while the main handle's user waited.
class SideThread final : public ConnectionGuard {
  public:
    bool heldByCaller() const override { return true; }
    bool onSideConnection() const override { return tOnSide; }
    static inline thread_local bool tOnSide = false;
};

// The side handle and the main one are one process's two connections to the
// file: a write on either that finds the other writing waits its turn, however
// long that takes, as two threads of one connection would. Only the lock of
// another process counts against the busy bound (and still fails a write that
// waits past it, below).
TEST_F(SqliteTest, TheTwoHandlesWaitForEachOtherNotForTheBusyBound) {
    ASSERT_EQ(SQLITE_OK, db.exec("PRAGMA journal_mode = WAL"));
    std::atomic<bool> mainWaits{false};
    ASSERT_EQ(SQLITE_OK, db.setBusyTimeout(std::chrono::milliseconds(20), nullptr, &mainWaits));
    SideThread guard;
    db.setGuard(&guard);
    struct Case {
        const char* name;
        bool longWriteOnSide;
    };
    for (const Case c :
         {Case{"the main handle writes long", false}, Case{"the side handle writes long", true}}) {
        SCOPED_TRACE(c.name);
        std::promise<void> begun;
        std::thread longWrite([&] {
            SideThread::tOnSide = c.longWriteOnSide;
            ASSERT_EQ(SQLITE_OK, db.exec("BEGIN IMMEDIATE"));
            ASSERT_EQ(SQLITE_OK, db.exec("INSERT INTO t (i) VALUES (1)"));
            begun.set_value();
            // Held for several times either handle's bound: a long batch.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(SQLITE_OK, db.exec("COMMIT"));
        });
        begun.get_future().wait();
        int rc = SQLITE_ERROR;
        std::thread shortWrite([&] {
            SideThread::tOnSide = !c.longWriteOnSide;
            rc = db.exec("INSERT INTO t (i) VALUES (2)");
        });
        shortWrite.join();
        longWrite.join();
        EXPECT_EQ(SQLITE_OK, rc);
    }
    Statement count;
    ASSERT_EQ(SQLITE_OK, count.prepare(db, "SELECT count(*) FROM t"));
    auto row = count.query();
    ASSERT_TRUE(row.next());
    EXPECT_EQ(4, row.int64(0));
    db.setGuard(nullptr);
}

// Another process's write lock still bounds both handles, even while each
// waits for it beside the other: neither takes the other's wait for a write
// of its own.
TEST_F(SqliteTest, AnotherProcesssLockFailsBothHandlesWithinTheirBound) {
    ASSERT_EQ(SQLITE_OK, db.exec("PRAGMA journal_mode = WAL"));
    ASSERT_EQ(SQLITE_OK, db.setBusyTimeout(std::chrono::milliseconds(30)));
    Database foreign;
    ASSERT_EQ(SQLITE_OK, foreign.open(dir.path() / "t.sqlite"));
    ASSERT_EQ(SQLITE_OK, foreign.exec("BEGIN IMMEDIATE"));
    SideThread guard;
    db.setGuard(&guard);
    int mainRc = SQLITE_OK, sideRc = SQLITE_OK;
    std::thread mainWrite([&] { mainRc = db.exec("INSERT INTO t (i) VALUES (1)"); });
    std::thread sideWrite([&] {
        SideThread::tOnSide = true;
        sideRc = db.exec("INSERT INTO t (i) VALUES (2)");
    });
    mainWrite.join();
    sideWrite.join();
    EXPECT_EQ(SQLITE_BUSY, mainRc);
    EXPECT_EQ(SQLITE_BUSY, sideRc);
    EXPECT_EQ(SQLITE_OK, foreign.exec("ROLLBACK"));
    db.setGuard(nullptr);
}

// Debug builds stop at a use of a guarded connection, or of its statements,
// by a thread that does not hold its owner's lock.
#ifndef NDEBUG
class HeldFlag final : public ConnectionGuard {
  public:
    bool held = true;
    bool heldByCaller() const override { return held; }
};

TEST_F(SqliteTest, DebugBuildStopsAUseWithoutTheOwnersLock) {
    HeldFlag guard;
    db.setGuard(&guard);
    Statement sel;
    ASSERT_EQ(SQLITE_OK, sel.prepare(db, "SELECT count(*) FROM t"));
    ASSERT_EQ(SQLITE_OK, db.exec("INSERT INTO t (i) VALUES (1)"));
    guard.held = false;
    EXPECT_DEATH((void)db.exec("INSERT INTO t (i) VALUES (2)"), "without its owner's lock");
    EXPECT_DEATH((void)sel.execute(), "without its owner's lock");
    EXPECT_DEATH((void)sel.query(), "without its owner's lock");
    EXPECT_DEATH((void)db.inTransaction(), "without its owner's lock");
    Statement other;
    EXPECT_DEATH((void)other.prepare(db, "SELECT 1"), "without its owner's lock");
    guard.held = true;
    db.setGuard(nullptr);
}
#endif

}  // namespace
}  // namespace yx::store
