// Write paths of the local store next to raw sqlite3 doing the same work on the
// same kind of file: the ratio between each pair is the figure to watch.
//
//   single inserts in autocommit (one transaction each, synced to disk)
//   a 1,000-row burst in one transaction (our statement layer vs raw; with the
//   search index's triggers, without them, and followed by a search that folds
//   the burst into the index)
//   status updates under the never-backwards rule
//
// Files live in a fresh folder under /tmp for each run. The raw side opens its
// connection as the store does and binds the same parameters (RawSqlite.h says
// what it pays and what it does not).

#include <YXDataStore.h>
#include <yx/Platform.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "RawSqlite.h"
#include "store/DataStoreFactory.h"
#include "store/Schema.h"
#include "store/Sqlite.h"
#include "store/StoreSeams.h"

namespace {

constexpr const char* kTs = "2026-02-03 04:05:06.007";

class BenchDir {
  public:
    BenchDir() {
        std::string pattern = "/tmp/yx-store-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::unique_ptr<YXDataStore> openStore(const BenchDir& dir) {
    // The store's console lines would drown the table.
    yx::platform::setConsoleSink([](std::string_view) {});
    auto store = yx::store::DataStoreFactory::make(
        dir.path(), std::make_shared<yx::store::MemoryStoreSettings>(),
        yx::store::systemStoreClock());
    // Dropped: a store that did not open shows as failing rows, not as a crash.
    (void)store->openDatabaseConnection();
    return store;
}

// The same file through raw sqlite3: created by the store, so the schema matches.
struct RawFile {
    explicit RawFile(const BenchDir& dir) {
        openStore(dir);  // creates the tables, then closes
        // Opened and set up as the store opens its own connection.
        db = yx::bench::openRawConnection(dir.path() / yx::store::schema::kDatabaseFileName);
    }
    ~RawFile() { sqlite3_close_v2(db); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        return st;
    }
    sqlite3* db = nullptr;
};

constexpr const char* kRawInsert =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void bindInsert(sqlite3_stmt* st, const std::string& id) {
    sqlite3_bind_text(st, 1, "+15550100", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, 3);
    sqlite3_bind_int64(st, 4, 0);
    sqlite3_bind_text(st, 5, id.c_str(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 6, kTs, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 7, "hello there", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 8, 0);
    sqlite3_bind_int64(st, 9, 0);
    sqlite3_bind_text(st, 10, kTs, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 11, kTs, -1, SQLITE_STATIC);
}

// ---- Single inserts, autocommit

void BM_StoreInsertAutocommit(benchmark::State& state) {
    BenchDir dir;
    auto store = openStore(dir);
    std::int64_t n = 0;
    for (auto _ : state) {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                "m" + std::to_string(++n), "+15550100", "hello there", "", kTs, 0, 0, 0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreInsertAutocommit)->Unit(benchmark::kMicrosecond);

void BM_RawInsertAutocommit(benchmark::State& state) {
    BenchDir dir;
    RawFile raw(dir);
    sqlite3_stmt* st = raw.prepare(kRawInsert);
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string id = "m" + std::to_string(++n);
        bindInsert(st, id);
        sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertAutocommit)->Unit(benchmark::kMicrosecond);

// ---- 1,000-row bursts in one transaction

// The burst through our statement layer. `index`: with the search index's
// triggers as the store makes them; without: the same file with them dropped.
// `search`: each burst is followed by a search, which folds the burst's rows
// into the index first (the part of the index's cost a burst leaves behind).
void layerBurst(benchmark::State& state, bool index, bool search) {
    BenchDir dir;
    auto store = openStore(dir);
    yx::store::Database db;
    yx::store::Statement insert;
    if (db.open(dir.path() / "quelnet.sqlite") != SQLITE_OK ||
        insert.prepare(db,
                       "insert into history (remoteNumber, memberNumber, recordType, direction, "
                       "messageID, startTime, "
                       "data, status, groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?)") != SQLITE_OK) {
        state.SkipWithError("cannot open the file or prepare the insert");
        return;
    }
    for (const yx::store::Sql pragma : yx::store::schema::kConnectionPragmas) (void)db.exec(pragma);
    if (!index) {
        for (const yx::store::Sql sql : yx::store::schema::kDropHistoryTextTriggers)
            (void)db.exec(sql);
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        yx::store::Transaction tx(db);
        for (int i = 0; i < 1000; ++i) {
            const std::string id = "m" + std::to_string(++n);
            if (insert.execute(std::string_view("+15550100"), std::string_view(""), 3, 0, id,
                               std::string_view(kTs), std::string_view("hello there"), 0, 0,
                               std::string_view(kTs), std::string_view(kTs)) != SQLITE_OK) {
                state.SkipWithError("insert failed");
                break;
            }
        }
        if (state.error_occurred()) break;
        if (tx.commit() != SQLITE_OK) {
            state.SkipWithError("commit failed");
            break;
        }
        if (search) {
            benchmark::DoNotOptimize(
                store->searchChatHistoryRecordsWithRecordType_withText(3, "zymurgy"));
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
void BM_LayerBurst1000(benchmark::State& state) {
    layerBurst(state, true, false);
}
BENCHMARK(BM_LayerBurst1000)->Unit(benchmark::kMillisecond);
void BM_LayerBurst1000NoIndex(benchmark::State& state) {
    layerBurst(state, false, false);
}
BENCHMARK(BM_LayerBurst1000NoIndex)->Unit(benchmark::kMillisecond);
void BM_LayerBurst1000ThenSearch(benchmark::State& state) {
    layerBurst(state, true, true);
}
BENCHMARK(BM_LayerBurst1000ThenSearch)->Unit(benchmark::kMillisecond);

void BM_RawBurst1000(benchmark::State& state) {
    BenchDir dir;
    RawFile raw(dir);
    sqlite3_stmt* st = raw.prepare(kRawInsert);
    std::int64_t n = 0;
    for (auto _ : state) {
        sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < 1000; ++i) {
            const std::string id = "m" + std::to_string(++n);
            bindInsert(st, id);
            sqlite3_step(st);
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
        sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RawBurst1000)->Unit(benchmark::kMillisecond);

// ---- Status updates (each one a real forward move, in autocommit)

constexpr int kUpdateRows = 1000;

void BM_StoreStatusUpdate(benchmark::State& state) {
    BenchDir dir;
    auto store = openStore(dir);
    for (int i = 0; i < kUpdateRows; ++i) {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                "m" + std::to_string(i), "+15550100", "hello", "", kTs, 0, 0, 0);
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        // The status only grows: pass k moves every row to k.
        const std::int64_t status = 1 + n / kUpdateRows;
        (void)store->historyRecord_updateStatus_timestamp("m" + std::to_string(n % kUpdateRows),
                                                          status, kTs);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreStatusUpdate)->Unit(benchmark::kMicrosecond);

void BM_RawStatusUpdate(benchmark::State& state) {
    BenchDir dir;
    {
        auto store = openStore(dir);
        for (int i = 0; i < kUpdateRows; ++i) {
            store
                ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                    "m" + std::to_string(i), "+15550100", "hello", "", kTs, 0, 0, 0);
        }
    }
    RawFile raw(dir);
    sqlite3_stmt* st = raw.prepare(
        "update history SET status = ?1 where messageID = ?2 AND IFNULL(status, 0) < ?1");
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::int64_t status = 1 + n / kUpdateRows;
        const std::string id = "m" + std::to_string(n % kUpdateRows);
        sqlite3_bind_int64(st, 1, status);
        sqlite3_bind_text(st, 2, id.c_str(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        ++n;
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawStatusUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
