// Read paths of the chat history next to raw sqlite3 running the same
// statements (prepared once, stepping every row and copying the same columns
// into plain records, see RawSqlite.h for what the raw side pays and what it
// does not) on the same file. The ratio between each pair is the figure to watch, and
// each store figure at 1M rows against the same at 10k, which should stay near 1
// for pages, the chat list and the sweep.
//
// Each file (10k and 1M history rows) is made once per run by one bulk insert:
// 1,000 conversations of uneven size, 5% of them groups, 0.5% unread rows, 1%
// starred, 2 pinned, 1 archived, 100 conversations with the disappearing
// setting and stamped rows far in the future (nothing expires), one
// conversation whose 30 newest messages are its only unread ones, and the
// smallest conversation with 12 rows at both sizes. The raw connection is
// opened as the store's (flags, busy handler, settings). The file is not
// analysed unless YX_READ_BENCH_ANALYZE=1: the store never analyses its
// files, so the plans measured are the ones an application gets.

#include <YXDataStore.h>
#include <yx/Platform.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "RawSqlite.h"
#include "store/ChatReads.h"
#include "store/ContactDirectory.h"
#include "store/DataStoreFactory.h"
#include "store/Schema.h"
#include "store/StoreSeams.h"

namespace {

constexpr int kConversations = 1000;
constexpr int kSmallRows = 12;

std::string conversation(int i) {
    char buf[32];
    if (i % 20 == 0) {
        std::snprintf(buf, sizeof buf, "GROUP-%04d", i);
    } else {
        std::snprintf(buf, sizeof buf, "+1555%06d", i);
    }
    return buf;
}

// A contact directory of fixed cost: a map lookup, no lock waits.
class FixedDirectory final : public yx::store::ContactDirectory {
  public:
    FixedDirectory() {
        for (int i = 0; i < kConversations; i += 2) {
            auto c = std::make_shared<YXContact>();
            auto n = std::make_shared<YXNumber>();
            n->setNumber(conversation(i));
            c->setNumbers({n});
            contacts_[conversation(i)] = c;
        }
    }
    std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view number) override {
        auto it = contacts_.find(std::string(number));
        return it == contacts_.end() ? nullptr : it->second;
    }
    std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view) override { return nullptr; }

  private:
    std::map<std::string, std::shared_ptr<YXContact>> contacts_;
};

struct File {
    std::filesystem::path dir;
    std::unique_ptr<YXDataStore> store;
    std::shared_ptr<FixedDirectory> directory = std::make_shared<FixedDirectory>();
    sqlite3* db = nullptr;
    std::string largest, smallest;
    std::string unreadTail;    // a conversation whose 30 newest messages are unread
    std::string midMessageID;  // a row of the largest conversation, halfway

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // The 1M-row file is some 300 MB: it goes with the run.
    ~File() {
        sqlite3_close_v2(db);
        store.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    }
    sqlite3_free(err);
}

// Made on first use and kept for the run.
File& file(int rows) {
    static std::map<int, std::unique_ptr<File>> files;
    auto& slot = files[rows];
    if (slot) return *slot;
    slot = std::make_unique<File>();
    File& f = *slot;
    std::string pattern = "/tmp/yx-store-read-bench-XXXXXX";
    if (::mkdtemp(pattern.data())) f.dir = pattern;
    yx::platform::setConsoleSink([](std::string_view) {});
    f.store = yx::store::DataStoreFactory::make(
        f.dir, std::make_shared<yx::store::MemoryStoreSettings>(), yx::store::systemStoreClock());
    (void)f.store->openDatabaseConnection();
    f.store->setContactDirectory(f.directory);
    // The raw connection is set up as the store's: the pairs compare what the
    // SDK adds to the same statements on equal terms.
    f.db = yx::bench::openRawConnection(f.dir / yx::store::schema::kDatabaseFileName);

    // Uneven sizes: conversation i gets a share falling off as 1/(i+1).
    std::vector<double> weight(kConversations);
    double total = 0;
    for (int i = 0; i < kConversations; ++i) total += weight[i] = 1.0 / (i + 1);
    std::vector<int> count(kConversations);
    int assigned = 0;
    for (int i = 0; i < kConversations; ++i) {
        count[i] = std::max(1, static_cast<int>(rows * weight[i] / total));
        // The last (smallest) conversation has the same rows at every size, so
        // that its page measures what a page costs beside the whole table.
        if (i == kConversations - 1) count[i] = kSmallRows;
        assigned += count[i];
    }
    count[0] += std::max(0, rows - assigned);
    f.largest = conversation(1);
    f.smallest = conversation(kConversations - 1);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pct(0, 999);
    exec(f.db, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(f.db,
                       "INSERT INTO history (remoteNumber, memberNumber, recordType, direction, "
                       "messageID, data, status, startTime, deliveredTime, endTime, groupStatus, "
                       "starChat, dissappearTime, msgStatus) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, "
                       "?7, ?7, ?7, 0, ?8, ?9, 0)",
                       -1, &ins, nullptr);
    const char* words[] = {"hello", "see you", "on my way", "thanks", "ok", "lunch?"};
    long long seq = 0;
    for (int c = 0; c < kConversations; ++c) {
        const std::string number = conversation(c);
        const bool group = c % 20 == 0;
        const bool disappearing = c % 10 == 5;  // 100 conversations
        for (int k = 0; k < count[c]; ++k, ++seq) {
            // Time order interleaves the conversations.
            const long long t = seq * 997 % (static_cast<long long>(rows) * 3);
            char ts[40];
            std::snprintf(ts, sizeof ts, "2025-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                          1 + t / 2678400 % 12, 1 + t / 86400 % 28, t / 3600 % 24, t / 60 % 60,
                          t % 60, seq % 1000);
            const int roll = pct(rng);
            const int type = roll < 20 ? 4 : roll < 30 ? 18 : roll < 40 ? 12 : 3;
            const int status = roll % 200 == 1 ? 5 : 1;  // 0.5% unread
            const std::string id = "id-" + std::to_string(seq);
            std::string data = words[roll % 6];
            if (roll == 999) data += " zymurgy";  // the rare word
            sqlite3_bind_text(ins, 1, number.c_str(), -1, SQLITE_TRANSIENT);
            if (group) {
                sqlite3_bind_text(ins, 2, "+15559999999", -1, SQLITE_STATIC);
            } else {
                sqlite3_bind_null(ins, 2);
            }
            sqlite3_bind_int(ins, 3, type);
            sqlite3_bind_text(ins, 4, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 5, data.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 6, status);
            sqlite3_bind_text(ins, 7, ts, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 8, roll % 100 == 3 ? 1 : 0);  // 1% starred
            if (disappearing && k % 10 == 0) {
                sqlite3_bind_double(ins, 9, 4.0e9);  // far ahead: the sweep finds nothing
            } else {
                sqlite3_bind_null(ins, 9);
            }
            sqlite3_step(ins);
            sqlite3_reset(ins);
            if (c == 1 && k == count[c] / 2) f.midMessageID = id;
        }
    }
    sqlite3_finalize(ins);
    for (int c = 5; c < kConversations; c += 10) {
        const std::string sql =
            "INSERT INTO chatDisappear VALUES ('" + conversation(c) + "', 1, 86400000, 1)";
        exec(f.db, sql.c_str());
    }
    // The from-oldest-unread case: a 30-row unread tail and no other unread row.
    f.unreadTail = conversation(2);
    exec(f.db,
         ("UPDATE history SET status = 1 WHERE remoteNumber = '" + f.unreadTail + "'").c_str());
    exec(f.db, ("UPDATE history SET status = 5 WHERE recordID IN (SELECT recordID FROM history "
                "WHERE remoteNumber = '" +
                f.unreadTail +
                "' AND recordType IN (3, 4, 5, 8, 7, 10, 6, 11) ORDER BY startTime DESC LIMIT 30)")
                   .c_str());
    exec(f.db, "COMMIT");
    for (int c = 0; c < kConversations; c += 20) {
        (void)f.store->addGroup_withName_description_andPhoto(conversation(c), "group", "", "");
    }
    f.store->setPinforChat_withPinStatus(conversation(3), 1);
    f.store->setPinforChat_withPinStatus(conversation(7), 1);
    f.store->setArchiveforChat_withArchiveStatus(conversation(9), 1);
    // The rows written above wait for the search index; a first search folds
    // them in, as it would in the app.
    (void)f.store->searchChatHistoryRecordsWithRecordType_withText(3, "zymurgy");
    // The store never analyses its file, so the app's plans are those without
    // statistics; YX_READ_BENCH_ANALYZE=1 measures the plans with them.
    if (const char* analyze = std::getenv("YX_READ_BENCH_ANALYZE"); analyze && *analyze == '1')
        exec(f.db, "ANALYZE");
    return f;
}

// Runs `once` a first time untimed, so that each figure starts from the
// connection's cache as a repeated read finds it, then for the figure.
template <typename F>
void timed(benchmark::State& state, F&& once) {
    once();
    for (auto _ : state) once();
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    }
    return st;
}

#define PAGE_COLS                                                                                 \
    "remoteNumber, memberNumber, recordType, direction, messageID, data, status, msgStatus, "     \
    "oldChatID, caption, captionContentType, latpos, lonpos, startTime, deliveredTime, endTime, " \
    "transferStatus, fileName, fileSize, localPath, contentType, thumbnail, thumbnailStatus, "    \
    "starChat, userMentionData"
const char* const kRawSweep = yx::store::reads::kDisappearSweep.c_str();
constexpr const char* kRawPage =
    "SELECT * FROM (SELECT " PAGE_COLS
    " from history WHERE remoteNumber = ?1 AND recordType IN (3, 4, 5, 8, 7, 10, 6, 11, 16, 18, "
    "19) ORDER BY startTime DESC LIMIT 50) ORDER BY startTime ASC";

// The sweep every page and list starts with, as raw sqlite3 runs it.
[[gnu::noinline]] void rawSweep(sqlite3_stmt* sweep) {
    sqlite3_bind_double(sweep, 1, 1.8e9);
    sqlite3_step(sweep);
    sqlite3_reset(sweep);
}

void BM_StorePage(benchmark::State& state, bool large) {
    File& f = file(static_cast<int>(state.range(0)));
    const std::string& number = large ? f.largest : f.smallest;
    timed(state, [&] {
        std::vector<std::shared_ptr<YXHistory>> out;
        f.store->getChatHistoryRecords_forNumber_withRecordLimit(out, number, 50);
        benchmark::DoNotOptimize(out.data());
    });
}
void BM_RawPage(benchmark::State& state, bool large) {
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* sweep = prepare(f.db, kRawSweep);
    sqlite3_stmt* st = prepare(f.db, kRawPage);
    const std::string& number = large ? f.largest : f.smallest;
    timed(state, [&] {
        rawSweep(sweep);
        sqlite3_bind_text(st, 1, number.c_str(), -1, SQLITE_STATIC);
        yx::bench::drainRows(st);
    });
    sqlite3_finalize(st);
    sqlite3_finalize(sweep);
}

void BM_StoreBefore(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    YXHistory record;
    record.setMessageID(f.midMessageID);
    record.setRemoteNumber(f.largest);
    timed(state, [&] {
        std::vector<std::shared_ptr<YXHistory>> out;
        f.store->getChatHistoryRecords_before_withRecordLimit(out, record, 50);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_RawBefore(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* sweep = prepare(f.db, kRawSweep);
    sqlite3_stmt* stored = prepare(f.db, "SELECT startTime FROM history WHERE messageID = ?1");
    sqlite3_stmt* st = prepare(
        f.db, "SELECT * FROM (SELECT " PAGE_COLS
              " from history WHERE remoteNumber = ?1 AND groupStatus != 2 AND recordType IN (3, "
              "4, 5, 8, 7, 10, 6, 11) AND startTime < ?2 ORDER BY startTime DESC LIMIT 50) ORDER "
              "BY startTime ASC");
    timed(state, [&] {
        rawSweep(sweep);
        sqlite3_bind_text(stored, 1, f.midMessageID.c_str(), -1, SQLITE_STATIC);
        std::string before;
        if (sqlite3_step(stored) == SQLITE_ROW)
            before = reinterpret_cast<const char*>(sqlite3_column_text(stored, 0));
        sqlite3_reset(stored);
        sqlite3_bind_text(st, 1, f.largest.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, before.c_str(), -1, SQLITE_STATIC);
        yx::bench::drainRows(st);
    });
    sqlite3_finalize(st);
    sqlite3_finalize(stored);
    sqlite3_finalize(sweep);
}

// A list read replaces the list an app shows, as a list view does: the new one
// is made while the old one is still held, and the old one goes after. (Freed
// first, the list's megabyte at 1,000 conversations goes back to the system at
// every read and each next read faults it in again.)
template <typename Read>
void timedList(benchmark::State& state, Read&& read) {
    std::vector<std::shared_ptr<YXHistoryIndex>> shown;
    timed(state, [&] {
        std::vector<std::shared_ptr<YXHistoryIndex>> out;
        read(out);
        benchmark::DoNotOptimize(out.data());
        shown.swap(out);
    });
}

void BM_StoreChatList(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    timedList(state, [&](auto& out) { f.store->getChatHistoryIndexRecords(out); });
}
// A chat list as the store runs it: the sweep, then the list with its unread
// counts.
void rawList(benchmark::State& state, yx::store::Sql listSql) {
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* sweep = prepare(f.db, kRawSweep);
    sqlite3_stmt* list = prepare(f.db, listSql.c_str());
    std::vector<yx::bench::RawRecord> shown;  // as timedList keeps the store's
    timed(state, [&] {
        rawSweep(sweep);
        std::vector<yx::bench::RawRecord> rows;
        yx::bench::copyRows(list, rows);
        shown.swap(rows);
    });
    sqlite3_finalize(list);
    sqlite3_finalize(sweep);
}

// Steps a statement that gives no rows (BEGIN, COMMIT) and resets it.
void runOnce(sqlite3_stmt* st) {
    sqlite3_step(st);
    sqlite3_reset(st);
}

// The chat list names each group among its conversations by the group's row
// and members, which the store reads with the list in one transaction: so
// does the twin, with the same statements.
void BM_RawChatList(benchmark::State& state) {
    namespace reads = yx::store::reads;
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* sweep = prepare(f.db, kRawSweep);
    sqlite3_stmt* begin = prepare(f.db, "BEGIN");
    sqlite3_stmt* commit = prepare(f.db, "COMMIT");
    sqlite3_stmt* list = prepare(f.db, reads::kChatList.c_str());
    sqlite3_stmt* ids = prepare(f.db, reads::kGroupIDs.c_str());
    sqlite3_stmt* group = prepare(f.db, reads::kSelectGroup.c_str());
    sqlite3_stmt* members = prepare(f.db, reads::kSelectMembers.c_str());
    auto text = [](sqlite3_stmt* st) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        return std::string(p ? p : "");
    };
    // The list's records are kept until the next read has made its own, as
    // the store's list is (see timedList).
    std::vector<yx::bench::RawRecord> shown;
    timed(state, [&] {
        rawSweep(sweep);
        runOnce(begin);
        std::vector<yx::bench::RawRecord> rows;
        while (sqlite3_step(list) == SQLITE_ROW) yx::bench::copyRow(list, rows.emplace_back());
        sqlite3_reset(list);
        std::unordered_set<std::string> groupIDs;
        while (sqlite3_step(ids) == SQLITE_ROW) groupIDs.insert(text(ids));
        sqlite3_reset(ids);
        for (const yx::bench::RawRecord& row : rows) {
            const std::optional<std::string>& number = row[0].text;
            if (!number || !groupIDs.count(*number)) continue;
            for (sqlite3_stmt* st : {group, members}) {
                sqlite3_bind_text(st, 1, number->c_str(), -1, SQLITE_STATIC);
                yx::bench::drainRows(st);
            }
        }
        runOnce(commit);
        shown.swap(rows);
    });
    for (sqlite3_stmt* st : {members, group, ids, list, commit, begin, sweep}) sqlite3_finalize(st);
}

void BM_StoreArchived(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    timedList(state, [&](auto& out) { f.store->getArchivedChatHistoryIndexRecords(out); });
}
void BM_RawArchived(benchmark::State& state) {
    rawList(state, yx::store::reads::kArchivedList);
}

// From the oldest unread message, limit 20: the 30-row unread tail comes whole.
void BM_StoreOldestUnread(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    timed(state, [&] {
        std::vector<std::shared_ptr<YXHistory>> out;
        f.store->getChatHistoryFromOldestUnreadMessage_forNumber_withOptionalRecordLimit(
            out, f.unreadTail, 20);
        benchmark::DoNotOptimize(out.data());
    });
}
void BM_RawOldestUnread(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* sweep = prepare(f.db, kRawSweep);
    sqlite3_stmt* oldest = prepare(f.db, yx::store::reads::kOldestUnread.c_str());
    sqlite3_stmt* count = prepare(f.db,
                                  "SELECT count(*) from history WHERE remoteNumber = ?1 AND "
                                  "recordType IN (3, 4, 5, 8, 7, 10, 6, 11) AND startTime >= ?2");
    sqlite3_stmt* rows = prepare(
        f.db, "SELECT " PAGE_COLS
              " from history WHERE remoteNumber = ?1 AND recordType IN (3, 4, 5, 8, 7, 10, 6, 11) "
              "AND startTime >= ?2 ORDER BY startTime ASC");
    timed(state, [&] {
        rawSweep(sweep);
        sqlite3_bind_text(oldest, 1, f.unreadTail.c_str(), -1, SQLITE_STATIC);
        std::string from;
        if (sqlite3_step(oldest) == SQLITE_ROW)
            from = reinterpret_cast<const char*>(sqlite3_column_text(oldest, 0));
        sqlite3_reset(oldest);
        for (sqlite3_stmt* st : {count, rows}) {
            sqlite3_bind_text(st, 1, f.unreadTail.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, from.c_str(), -1, SQLITE_STATIC);
            yx::bench::drainRows(st);
        }
    });
    sqlite3_finalize(rows);
    sqlite3_finalize(count);
    sqlite3_finalize(oldest);
    sqlite3_finalize(sweep);
}

void BM_StoreStarred(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    timed(state, [&] {
        std::vector<std::shared_ptr<YXHistory>> out;
        f.store->getChatAllStarHistoryRecords_withRecordLimit(out, 50);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_StoreSearch(benchmark::State& state, const char* text, bool one) {
    File& f = file(static_cast<int>(state.range(0)));
    timed(state, [&] {
        auto out = one ? f.store->searchChatHistoryRecordsWithRecordType_withText_forRemoteNumber(
                             3, text, f.largest)
                       : f.store->searchChatHistoryRecordsWithRecordType_withText(3, text);
        benchmark::DoNotOptimize(out.data());
    });
}
void BM_RawSearch(benchmark::State& state, const char* text, bool one) {
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* st = prepare(
        f.db, one ? "SELECT " PAGE_COLS
                    " FROM history WHERE remoteNumber = ?2 AND groupStatus != 2 AND recordType = "
                    "3 AND (caption LIKE '%' || ?1 || '%' OR data LIKE '%' || ?1 || '%' OR "
                    "fileName LIKE '%' || ?1 || '%' OR remoteNumber LIKE '%' || ?1 || '%' OR "
                    "userMentionData LIKE '%' || ?1 || '%') ORDER BY startTime ASC"
                  : "SELECT " PAGE_COLS
                    " FROM history WHERE groupStatus != 2 AND recordType = 3 AND (caption LIKE "
                    "'%' || ?1 || '%' OR data LIKE '%' || ?1 || '%' OR fileName LIKE '%' || ?1 "
                    "|| '%' OR remoteNumber LIKE '%' || ?1 || '%') ORDER BY startTime ASC");
    timed(state, [&] {
        sqlite3_bind_text(st, 1, text, -1, SQLITE_STATIC);
        if (one) sqlite3_bind_text(st, 2, f.largest.c_str(), -1, SQLITE_STATIC);
        yx::bench::drainRows(st);
    });
    sqlite3_finalize(st);
}

// The same searches narrowed first by the history text index, as the store runs
// them for texts of three characters or more.
void BM_RawSearchIndexed(benchmark::State& state, const char* text, bool one) {
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* st = prepare(
        f.db, one ? "SELECT " PAGE_COLS
                    " FROM history WHERE recordID IN (SELECT rowid FROM historyText WHERE "
                    "historyText MATCH '{caption data fileName remoteNumber userMentionData} : "
                    "\"' || replace(?1, '\"', '\"\"') || '\"') AND remoteNumber = ?2 AND "
                    "groupStatus != 2 AND recordType = 3 AND (caption LIKE '%' || ?1 || '%' OR "
                    "data LIKE '%' || ?1 || '%' OR fileName LIKE '%' || ?1 || '%' OR "
                    "remoteNumber LIKE '%' || ?1 || '%' OR userMentionData LIKE '%' || ?1 || "
                    "'%') ORDER BY startTime ASC"
                  : "SELECT " PAGE_COLS
                    " FROM history WHERE recordID IN (SELECT rowid FROM historyText WHERE "
                    "historyText MATCH '{caption data fileName remoteNumber} : \"' || "
                    "replace(?1, '\"', '\"\"') || '\"') AND groupStatus != 2 AND +recordType = "
                    "3 AND (caption LIKE '%' || ?1 || '%' OR data LIKE '%' || ?1 || '%' OR "
                    "fileName LIKE '%' || ?1 || '%' OR remoteNumber LIKE '%' || ?1 || '%') "
                    "ORDER BY startTime ASC");
    timed(state, [&] {
        sqlite3_bind_text(st, 1, text, -1, SQLITE_STATIC);
        if (one) sqlite3_bind_text(st, 2, f.largest.c_str(), -1, SQLITE_STATIC);
        yx::bench::drainRows(st);
    });
    sqlite3_finalize(st);
}

void BM_StoreSweep(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    timed(state, [&] { f.store->deleteAllDisappearChatsAfterExpiry(); });
}
void BM_RawSweep(benchmark::State& state) {
    File& f = file(static_cast<int>(state.range(0)));
    sqlite3_stmt* sweep = prepare(f.db, kRawSweep);
    timed(state, [&] { rawSweep(sweep); });
    sqlite3_finalize(sweep);
}

#define SIZES ->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)

BENCHMARK_CAPTURE(BM_StorePage, large, true) SIZES;
BENCHMARK_CAPTURE(BM_RawPage, large, true) SIZES;
BENCHMARK_CAPTURE(BM_StorePage, small, false) SIZES;
BENCHMARK_CAPTURE(BM_RawPage, small, false) SIZES;
BENCHMARK(BM_StoreBefore) SIZES;
BENCHMARK(BM_RawBefore) SIZES;
BENCHMARK(BM_StoreChatList) SIZES;
BENCHMARK(BM_RawChatList) SIZES;
BENCHMARK(BM_StoreArchived) SIZES;
BENCHMARK(BM_RawArchived) SIZES;
BENCHMARK(BM_StoreOldestUnread) SIZES;
BENCHMARK(BM_RawOldestUnread) SIZES;
BENCHMARK(BM_StoreStarred) SIZES;
BENCHMARK_CAPTURE(BM_StoreSearch, rare_all, "zymurgy", false) SIZES;
BENCHMARK_CAPTURE(BM_RawSearch, rare_all, "zymurgy", false) SIZES;
BENCHMARK_CAPTURE(BM_RawSearchIndexed, rare_all, "zymurgy", false) SIZES;
BENCHMARK_CAPTURE(BM_StoreSearch, common_all, "hello", false) SIZES;
BENCHMARK_CAPTURE(BM_RawSearch, common_all, "hello", false) SIZES;
BENCHMARK_CAPTURE(BM_RawSearchIndexed, common_all, "hello", false) SIZES;
BENCHMARK_CAPTURE(BM_StoreSearch, rare_one, "zymurgy", true) SIZES;
BENCHMARK_CAPTURE(BM_RawSearch, rare_one, "zymurgy", true) SIZES;
BENCHMARK_CAPTURE(BM_RawSearchIndexed, rare_one, "zymurgy", true) SIZES;
BENCHMARK_CAPTURE(BM_StoreSearch, two_letters_one, "ok", true) SIZES;
BENCHMARK_CAPTURE(BM_RawSearch, two_letters_one, "ok", true) SIZES;
BENCHMARK(BM_StoreSweep) SIZES;
BENCHMARK(BM_RawSweep) SIZES;

}  // namespace
