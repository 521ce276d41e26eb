// Single-number reads of the contacts table at 10k, 100k and 1M rows (the goal:
// flat), the contact list's lookup by number, and building the list from the
// table beside raw sqlite3 reading the same rows.
//
// Each table size is filled once per process through raw sqlite3 (not timed).
// The raw sides open the file as the store does and copy each row into a plain
// record (RawSqlite.h says what they pay and what they do not); the list's raw
// read does not build the contact objects nor the index by number that the
// contact list keeps.

#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXSettings.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "RawSqlite.h"
#include "config/MemoryDefaults.h"
#include "contacts/ContactStoreFactory.h"
#include "link/YXIDGenerator.h"
#include "store/DataStoreFactory.h"
#include "store/Schema.h"

namespace {

std::string numberOf(std::int64_t i) {
    return "+1" + std::to_string(6500000000 + i);
}

// A store over a file of `rows` contacts (every 10th blocked, every one with a
// SIP name), kept for the whole run.
struct Table {
    explicit Table(std::int64_t rows) : count(rows) {
        std::string pattern = "/tmp/yx-contacts-lookup-XXXXXX";
        if (::mkdtemp(pattern.data())) folder = pattern;
        {
            auto schema = yx::store::DataStoreFactory::make(folder, nullptr, nullptr);
            (void)schema->openDatabaseConnection();
        }
        sqlite3* raw = yx::bench::openRawConnection(folder / yx::store::schema::kDatabaseFileName);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* c = nullptr;
        sqlite3_stmt* b = nullptr;
        sqlite3_prepare_v2(raw,
                           "insert into contacts (number, name, statusText, profileImage, type, "
                           "downloadStatus, contactStatus, groupStatus, syncStatus, "
                           "profileSyncStatus, blockedStatus, nativecontactname, muteStatus, "
                           "favourite, pinChat, sipusername) VALUES (?, 'n', 's', 'k.png', 0, 2, "
                           "1, 0, 0, 2, ?, 'native', 0, 0, 0, ?)",
                           -1, &c, nullptr);
        sqlite3_prepare_v2(raw, "insert into blockedContacts (remoteID) VALUES (?)", -1, &b,
                           nullptr);
        for (std::int64_t i = 0; i < rows; ++i) {
            const std::string n = numberOf(i);
            const std::string sip = "sip" + std::to_string(i);
            sqlite3_bind_text(c, 1, n.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(c, 2, i % 10 == 0 ? 1 : 0);
            sqlite3_bind_text(c, 3, sip.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(c);
            sqlite3_reset(c);
            if (i % 10 == 0) {
                sqlite3_bind_text(b, 1, n.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(b);
                sqlite3_reset(b);
            }
        }
        sqlite3_finalize(c);
        sqlite3_finalize(b);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(raw);
        store = yx::store::DataStoreFactory::make(folder, nullptr, nullptr);
        (void)store->openDatabaseConnection();
    }
    ~Table() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::int64_t count;
    std::filesystem::path folder;
    std::unique_ptr<YXDataStore> store;
};

// The allocator's thresholds fixed for the whole run. By default glibc moves
// them as large blocks come and go, and hands freed memory back to the kernel
// once enough of it sits at the top of the heap: the raw read of 100k rows
// then took about 300 ms alone (most of it page faults of memory handed back
// and taken again each iteration) and 90-150 ms after the SDK's loads. Fixed,
// every benchmark here sees the same allocator, whichever ran before it.
void fixAllocatorThresholds() {
    static const bool fixed = [] {
        (void)::mallopt(M_MMAP_THRESHOLD, 64 << 20);
        (void)::mallopt(M_TRIM_THRESHOLD, 1 << 30);
        return true;
    }();
    (void)fixed;
}

Table& table(std::int64_t rows) {
    fixAllocatorThresholds();
    static std::map<std::int64_t, std::unique_ptr<Table>> tables;
    yx::platform::setConsoleSink([](std::string_view) {});
    auto& t = tables[rows];
    if (!t) t = std::make_unique<Table>(rows);
    return *t;
}

// A spread of keys over the whole table.
std::int64_t pick(std::int64_t i, std::int64_t rows) {
    return (i * 7919) % rows;
}

void BM_FetchContactRecord(benchmark::State& state) {
    Table& t = table(state.range(0));
    std::int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.store->fetchContactRecord(numberOf(pick(++i, t.count))));
}

void BM_IsContactSaved(benchmark::State& state) {
    Table& t = table(state.range(0));
    std::int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.store->isContactSaved(numberOf(pick(++i, t.count))));
}

void BM_IsContactBlocked(benchmark::State& state) {
    Table& t = table(state.range(0));
    std::int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.store->isContactBlocked(numberOf(pick(++i, t.count))));
}

void BM_FetchContactNameBySipusername(benchmark::State& state) {
    Table& t = table(state.range(0));
    std::int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.store->fetchContactNameBySipusernameRecord(
            "sip" + std::to_string(pick(++i, t.count))));
    }
}

// Raw sqlite3 running the same single-row read (prepared once).
void BM_RawFetchByNumber(benchmark::State& state) {
    Table& t = table(state.range(0));
    sqlite3* raw = yx::bench::openRawConnection(t.folder / yx::store::schema::kDatabaseFileName);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v3(raw, "SELECT * from contacts WHERE number = ?", -1,
                       SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    std::int64_t i = 0;
    for (auto _ : state) {
        const std::string n = numberOf(pick(++i, t.count));
        sqlite3_bind_text(st, 1, n.c_str(), -1, SQLITE_TRANSIENT);
        yx::bench::drainRows(st);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(raw);
}

#define YX_TABLE_SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)
BENCHMARK(BM_FetchContactRecord) YX_TABLE_SIZES;
BENCHMARK(BM_RawFetchByNumber) YX_TABLE_SIZES;
BENCHMARK(BM_IsContactSaved) YX_TABLE_SIZES;
BENCHMARK(BM_IsContactBlocked) YX_TABLE_SIZES;
BENCHMARK(BM_FetchContactNameBySipusername) YX_TABLE_SIZES;

// The contact list built from the table: kept to 100k rows (the list of 1M
// contacts alone would take about a gigabyte).
struct ListedStore {
    explicit ListedStore(Table& t) : config(t.folder / "none.plist") {
        YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
        yx::contacts::ContactStoreCollaborators c;
        c.store = t.store.get();
        c.registry = &registry;
        c.send = [](const YXRequest&) {};
        c.center = &center;
        c.mainLoop = &loop;
        c.background = &queue;
        c.configuration = &config;
        c.documents = t.folder;
        store = yx::contacts::ContactStoreFactory::make(std::move(c));  // loads the table
    }
    ~ListedStore() {
        store.reset();
        while (loop.runOnce()) {
        }
    }
    yx::platform::RunLoop loop{"bench-main"};
    yx::platform::BackgroundQueue queue{1, "bench-bg"};
    YXIDGenerator registry{loop};
    yx::platform::NotificationCenter center;
    YXConfiguration config;
    std::shared_ptr<YXContactStore> store;
};

void BM_LookupContactsByNumber(benchmark::State& state) {
    Table& t = table(state.range(0));
    ListedStore s(t);
    std::int64_t i = 0;
    for (auto _ : state) {
        // Without "+": the second look-up finds it, as callers with national forms do.
        benchmark::DoNotOptimize(
            s.store->lookupContactsByNumber(numberOf(pick(++i, t.count)).substr(1)));
    }
}
BENCHMARK(BM_LookupContactsByNumber)->Arg(10000)->Arg(100000);

// Waits until the queue has run everything posted to it before (one thread: in order).
void drain(yx::platform::BackgroundQueue& queue) {
    std::promise<void> done;
    queue.post([&done] { done.set_value(); });
    done.get_future().wait();
}

void BM_LoadLocalContacts(benchmark::State& state) {
    Table& t = table(state.range(0));
    ListedStore s(t);
    // One untimed reload first, as the raw read below has one: the first
    // reload of the process grows the heap to hold two lists at once (page
    // faults, and the allocator sorting what filling the table left behind),
    // about 550 ms at 100k rows against about 120 ms for every reload after.
    // Each timed reload still frees the list it replaces.
    s.store->loadLocalContacts();
    while (s.loop.runOnce()) {
    }
    drain(s.queue);
    for (auto _ : state) {
        s.store->loadLocalContacts();
        // The list replaced is freed on the background queue: that is the
        // reload's work too, as the raw side's freeing is, and is timed here.
        drain(s.queue);
        state.PauseTiming();
        while (s.loop.runOnce()) {
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The process's CPU time, both sides: the work a reload costs, on whichever thread.
BENCHMARK(BM_LoadLocalContacts)
    ->Arg(10000)
    ->Arg(100000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Raw sqlite3 reading the same rows and columns into plain records.
void BM_RawReadAllContacts(benchmark::State& state) {
    Table& t = table(state.range(0));
    sqlite3* raw = yx::bench::openRawConnection(t.folder / yx::store::schema::kDatabaseFileName);
    // One untimed read first, as the SDK's list is reloaded once before its loop.
    auto readAll = [raw] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT number, name, statusText, profileImage, type, downloadStatus, "
                           "contactStatus, groupStatus, syncStatus, profileSyncStatus, "
                           "blockedStatus, nativecontactname, mobileNumber, email, "
                           "favouriteName, sipusername from contacts",
                           -1, &st, nullptr);
        std::vector<yx::bench::RawRecord> rows;
        yx::bench::copyRows(st, rows);
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(rows.data());
    };
    readAll();
    for (auto _ : state) readAll();
    sqlite3_close_v2(raw);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawReadAllContacts)
    ->Arg(10000)
    ->Arg(100000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
