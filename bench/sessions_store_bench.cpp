// History-sync ingestion and the call, unread and SMS reads of the local store,
// each beside raw sqlite3 doing the same work on the same file.
//
//   Ingest/*: one 100-entry chat or call page through the history sync (one
//             store batch per page) vs raw writes of the same rows, one
//             transaction per page: each chat row's insert and then its two
//             receipt updates (delivery time; status and time), as the sync
//             writes them.
//   Read/*:   the readers at 10k, 100k and 1M history rows (1k numbers, 200
//             unread rows, 10k contacts of which half have no mobile number,
//             and one more number with 60 calls, whose call-history page
//             reads 50 rows at every size) vs raw sqlite3 running all of the
//             reader's statements as it runs them (the counts' several, the
//             call rows' with their contact look-ups, in one read transaction).
//
// The raw side opens its connection as the store does, runs the store's
// statements with the same parameters, and copies each row it reads into a
// plain record (RawSqlite.h says what it pays and what it does not): a call
// page's records get their contact's mobile number and e-mail as the store's
// do. It pays neither the history sync's reading of the page's values nor its
// notifications.
//
// The figures to watch: each pair's ratio, and a reader's time at 1M over its
// time at 10k (the goal is flat).

#include <YXDataStore.h>
#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RawSqlite.h"
#include "client/HistorySync.h"
#include "link/YXIDGenerator.h"
#include "store/DataStoreFactory.h"
#include "store/Schema.h"
#include "store/StoreSeams.h"
#include "store/TimeText.h"

namespace {

class BenchDir {
  public:
    BenchDir() {
        std::string pattern = "/tmp/yx-sessions-bench-XXXXXX";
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

class Settings final : public yx::client::HistorySyncSettings {
  public:
    bool isCallHistorySyncCompleted() const override { return false; }
    void setCallHistorySyncCompleted(bool) override {}
    bool isChatHistorySyncCompleted() const override { return false; }
    void setChatHistorySyncCompleted(bool) override {}
    std::optional<std::string> loginId() const override { return "me"; }
};

struct Raw {
    // Set up as the store sets up its own connection.
    explicit Raw(const std::filesystem::path& p) : db(yx::bench::openRawConnection(p)) {}
    ~Raw() { sqlite3_close_v2(db); }
    void exec(const char* sql) const {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) abort();
    }
    sqlite3_stmt* prepare(const char* sql) const {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
            abort();
        }
        return st;
    }
    sqlite3* db = nullptr;
};

std::string number(int i) {
    return "+1555" + std::to_string(1000000 + i % 1000);
}

// The number whose call history is paged: none of number()'s.
constexpr char kPagedNumber[] = "+15559999999";
constexpr long kPagedCalls = 60;

std::string timeText(long i) {
    // One row a minute from 2020 on: sortable local text.
    const long minutes = i;
    char buf[32];
    std::snprintf(buf, sizeof buf, "2020-%02ld-%02ld %02ld:%02ld:00.000",
                  1 + (minutes / 43200) % 12, 1 + (minutes / 1440) % 28, (minutes / 60) % 24,
                  minutes % 60);
    // Years advance every 12 months of minutes so that the text keeps growing.
    std::string s = buf;
    s.replace(0, 4, std::to_string(2020 + minutes / (43200L * 12)));
    return s;
}

// A store whose file holds `rows` history rows and 10k contacts.
struct Filled {
    explicit Filled(long rows) {
        store = yx::store::DataStoreFactory::make(
            dir.path(), std::make_shared<yx::store::MemoryStoreSettings>(), nullptr, &center);
        if (!store->openDatabaseConnection()) abort();
        Raw raw(store->databasePath());
        raw.exec("BEGIN");
        sqlite3_stmt* h = raw.prepare(
            "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
            "startTime, endTime, deliveredTime, data, status, groupStatus, missedCallCountStatus) "
            "VALUES (?, '', ?, ?, ?, ?, ?, ?, 'x', ?, 0, ?)");
        static const int kTypes[] = {0, 1, 2, 3, 12};
        for (long i = 0; i < rows; ++i) {
            const int type = kTypes[i % 5];
            const std::string n = number(static_cast<int>(i)), id = "m" + std::to_string(i),
                              t = timeText(i);
            const bool unread = i % (rows / 200) == 0;  // 200 unread rows
            sqlite3_bind_text(h, 1, n.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(h, 2, type);
            sqlite3_bind_int(h, 3, static_cast<int>(i % 3));
            sqlite3_bind_text(h, 4, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(h, 5, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(h, 6, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(h, 7, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(h, 8, unread ? 5 : 6);
            sqlite3_bind_int(h, 9, unread ? 1 : 0);
            if (sqlite3_step(h) != SQLITE_DONE) abort();
            sqlite3_reset(h);
        }
        // A number with a full page of calls at every size, spread over the
        // whole history, so that its call-history page reads the same rows
        // whatever the size of the file around them.
        for (long j = 0; j < kPagedCalls; ++j) {
            const std::string id = "p" + std::to_string(j), t = timeText(j * (rows / kPagedCalls));
            sqlite3_bind_text(h, 1, kPagedNumber, -1, SQLITE_STATIC);
            sqlite3_bind_int(h, 2, static_cast<int>(j % 3));  // the three call types
            sqlite3_bind_int(h, 3, static_cast<int>(j % 3));
            sqlite3_bind_text(h, 4, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(h, 5, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(h, 6, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(h, 7, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(h, 8, 6);
            sqlite3_bind_int(h, 9, 0);
            if (sqlite3_step(h) != SQLITE_DONE) abort();
            sqlite3_reset(h);
        }
        sqlite3_finalize(h);
        sqlite3_stmt* c = raw.prepare(
            "insert into contacts (number, name, mobileNumber, email) values (?, 'n', ?, NULL)");
        for (int i = 0; i < 10000; ++i) {
            const std::string n = "+1555" + std::to_string(1000000 + i);
            sqlite3_bind_text(c, 1, n.c_str(), -1, SQLITE_TRANSIENT);
            if (i % 2) {
                sqlite3_bind_text(c, 2, n.c_str(), -1, SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(c, 2);
            }
            if (sqlite3_step(c) != SQLITE_DONE) abort();
            sqlite3_reset(c);
        }
        sqlite3_finalize(c);
        raw.exec("COMMIT");
    }
    BenchDir dir;
    yx::platform::NotificationCenter center;
    std::unique_ptr<YXDataStore> store;
};

Filled& filled(long rows) {
    static std::map<long, std::unique_ptr<Filled>> cache;
    auto& slot = cache[rows];
    if (!slot) slot = std::make_unique<Filled>(rows);
    return *slot;
}

// ---- Ingest

yx::List page(bool calls, long& next) {
    yx::List list;
    for (int i = 0; i < 100; ++i, ++next) {
        const std::string id = (calls ? "K" : "C") + std::to_string(next);
        if (calls) {
            list.emplace_back(yx::Dictionary{{kQZCallID, yx::Value(id)},
                                             {kQZSourceNumber, yx::Value(number(i))},
                                             {kQZRemoteNumber, yx::Value("me")},
                                             {kQZCallType, yx::Value(1)},
                                             {kQZDirection, yx::Value(2)},
                                             {kQZCallStatus, yx::Value(2)},
                                             {kQZStartTime, yx::Value(std::int64_t{1700000000000})},
                                             {kQZEndTime, yx::Value(std::int64_t{1700000060000})}});
        } else {
            list.emplace_back(
                yx::Dictionary{{kQZMessageID, yx::Value(id)},
                               {kQZSourceNumber, yx::Value(number(i))},
                               {kQZRemoteNumber, yx::Value("me")},
                               {kQZChatType, yx::Value(1)},
                               {kQZChatMessage, yx::Value("hello there")},
                               {kQZDirection, yx::Value(2)},
                               {kQZDeliveryStatus, yx::Value(2)},
                               {kQZTimestamp, yx::Value(std::int64_t{1700000000123})},
                               {kQZDeliveryTime, yx::Value(std::int64_t{1700000001000})},
                               {kQZDisplayedTime, yx::Value(std::int64_t{1700000002000})}});
        }
    }
    return list;
}

constexpr int kContactMobile = 12, kContactEmail = 13;

// The contact entry of a call row's number, as the store reads it for a row
// without a mobile number or e-mail: the contacts row of the number, and when
// that has no mobile number the row whose SIP user name it is.
class ContactLookup {
  public:
    explicit ContactLookup(const Raw& raw)
        : byNumber_(raw.prepare(
              (std::string("SELECT ") + kColumns + " from contacts WHERE number = ?").c_str())),
          bySip_(raw.prepare(
              (std::string("SELECT ") + kColumns + " from contacts WHERE sipUsername = ?")
                  .c_str())) {}
    ~ContactLookup() {
        sqlite3_finalize(byNumber_);
        sqlite3_finalize(bySip_);
    }
    ContactLookup(const ContactLookup&) = delete;
    ContactLookup& operator=(const ContactLookup&) = delete;

    // The contact's record: its row by number, or else by SIP user name.
    [[nodiscard]] std::vector<yx::bench::RawRecord> run(const char* number) {
        std::vector<yx::bench::RawRecord> rows;
        sqlite3_bind_text(byNumber_, 1, number, -1, SQLITE_STATIC);
        yx::bench::copyRows(byNumber_, rows);
        if (!rows.empty()) {
            const std::optional<std::string>& mobile = rows.front()[kContactMobile].text;
            if (mobile && !mobile->empty()) return rows;
        }
        rows.clear();
        sqlite3_bind_text(bySip_, 1, number, -1, SQLITE_STATIC);
        yx::bench::copyRows(bySip_, rows);
        return rows;
    }

  private:
    static constexpr const char* kColumns =
        "number, name, statusText, profileImage, type, downloadStatus, contactStatus, "
        "groupStatus, syncStatus, profileSyncStatus, blockedStatus, nativecontactname, "
        "mobileNumber, email, favouriteName, sipusername";
    sqlite3_stmt* byNumber_;
    sqlite3_stmt* bySip_;
};

void ingest(benchmark::State& state, bool calls) {
    BenchDir dir;
    yx::platform::NotificationCenter center;
    auto store = yx::store::DataStoreFactory::make(
        dir.path(), std::make_shared<yx::store::MemoryStoreSettings>(), nullptr, &center);
    if (!store->openDatabaseConnection()) abort();
    yx::platform::RunLoop loop{"bench"};
    YXIDGenerator registry{loop};
    yx::client::HistorySync::Collaborators c;
    c.registry = &registry;
    c.store = store.get();
    c.settings = std::make_shared<Settings>();
    c.center = &center;
    c.mainLoop = &loop;
    // Each page answers the page request the sync sent last: an answer that
    // meets no request of the sync is dropped unread.
    std::optional<std::uint64_t> asked;
    c.send = [&asked](const YXRequest& request) {
        asked = yx::getUInt64(request, kQZTransactionId);
    };
    yx::client::HistorySync sync(std::move(c));
    long next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!asked) {
            const auto offset = static_cast<std::int32_t>(next % 1000000);
            if (calls) {
                sync.pullCallHistory(offset);
            } else {
                sync.pullChatHistory(offset);
            }
        }
        if (!asked) {
            state.SkipWithError("the sync asked for no page");
            break;
        }
        YXResponse r{{kQZReturnCode, yx::Value(1)},
                     {kQZTransactionId, yx::Value(*asked)},
                     {kQZPageSize, yx::Value(100)},
                     {kQZCount, yx::Value(1000000)},
                     {kQZList, yx::Value(page(calls, next))}};
        asked.reset();
        state.ResumeTiming();
        if (calls) {
            sync.onCallHistoryResponse(r);
        } else {
            sync.onChatHistoryResponse(r);
        }
        while (loop.runOnce()) {
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void rawIngest(benchmark::State& state, bool calls) {
    BenchDir dir;
    yx::platform::NotificationCenter center;
    auto store = yx::store::DataStoreFactory::make(
        dir.path(), std::make_shared<yx::store::MemoryStoreSettings>(), nullptr, &center);
    if (!store->openDatabaseConnection()) abort();
    Raw raw(store->databasePath());
    // The same rows: a call row and its chat entry, or a chat row. A call's
    // number's contact entry is read, as the store does before it stores a
    // call.
    sqlite3_stmt* exists = raw.prepare("select recordID from history where messageID = ?");
    ContactLookup contact(raw);
    // The store's own statements and parameters: a chat row with its reply
    // columns; a call row, and its chat entry.
    sqlite3_stmt* chat = raw.prepare(
        "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
        "startTime, data, status, oldChatID, msgStatus, groupStatus, deliveredTime, endTime) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* call = raw.prepare(
        "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
        "startTime, endTime, status, mobileNumber, destinationDIDNumber, deliveredTime) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* entry = raw.prepare(
        "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, "
        "startTime, endTime, status, data, destinationDIDNumber, deliveredTime) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A chat row's receipts, written after it as the sync writes them: its
    // delivery time, then the page's delivery status with its time (a status
    // never moves back, so for an unread row that one changes nothing).
    sqlite3_stmt* delivered =
        raw.prepare("update history SET deliveredTime = ? where messageID = ?");
    sqlite3_stmt* receipt = raw.prepare(
        "update history SET status = ?1, deliveredTime = ?2 where messageID = ?3 AND "
        "IFNULL(status, 0) < ?1");
    auto text = [](sqlite3_stmt* st, int pos, const std::string& v) {
        sqlite3_bind_text(st, pos, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    // The page's times as the sync writes them (as local time text).
    auto timeText = [](std::int64_t ms) {
        return yx::stringForTimestamp(yx::dateFromPeerMillis(ms));
    };
    const std::string start = timeText(1700000000000), end = timeText(1700000060000),
                      deliveredAt = timeText(1700000001000), displayedAt = timeText(1700000002000),
                      me = "me", body = "hello there";
    long next = 0;
    for (auto _ : state) {
        raw.exec("BEGIN");
        for (int i = 0; i < 100; ++i, ++next) {
            const std::string n = number(i), id = (calls ? "K" : "C") + std::to_string(next);
            // Each entry is looked up by its id first, as the store does to
            // tell a new message or call from one it holds.
            sqlite3_bind_text(exists, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            yx::bench::drainRows(exists);
            if (!calls) {
                text(chat, 1, n);
                text(chat, 2, me);
                sqlite3_bind_int(chat, 3, 3);
                sqlite3_bind_int(chat, 4, 1);
                text(chat, 5, id);
                text(chat, 6, start);
                text(chat, 7, body);
                sqlite3_bind_int(chat, 8, 5);
                text(chat, 9, std::string());
                sqlite3_bind_int(chat, 10, 0);
                sqlite3_bind_int(chat, 11, 0);
                text(chat, 12, deliveredAt);
                text(chat, 13, deliveredAt);
                if (sqlite3_step(chat) != SQLITE_DONE) abort();
                sqlite3_reset(chat);
                text(delivered, 1, deliveredAt);
                text(delivered, 2, id);
                if (sqlite3_step(delivered) != SQLITE_DONE) abort();
                sqlite3_reset(delivered);
                sqlite3_bind_int(receipt, 1, YXHistoryStatusDelivered);
                text(receipt, 2, displayedAt);
                text(receipt, 3, id);
                if (sqlite3_step(receipt) != SQLITE_DONE) abort();
                sqlite3_reset(receipt);
                continue;
            }
            const std::vector<yx::bench::RawRecord> contactRows = contact.run(n.c_str());
            benchmark::DoNotOptimize(contactRows.data());
            for (int pass = 0; pass < 2; ++pass) {
                // A call's chat entry is named by a new random id, as the
                // store names it: its place in the messageID index is random.
                sqlite3_stmt* st = pass ? entry : call;
                text(st, 1, n);
                text(st, 2, me);
                sqlite3_bind_int(st, 3, pass ? 18 : 0);
                sqlite3_bind_int(st, 4, 1);
                text(st, 5, pass ? yx::platform::newUuid() : id);
                text(st, 6, start);
                text(st, 7, end);
                sqlite3_bind_int(st, 8, 5);
                if (pass) {
                    text(st, 9, id);
                } else {
                    sqlite3_bind_null(st, 9);
                }
                sqlite3_bind_null(st, 10);
                text(st, 11, deliveredAt);
                if (sqlite3_step(st) != SQLITE_DONE) abort();
                sqlite3_reset(st);
            }
        }
        raw.exec("COMMIT");
    }
    for (sqlite3_stmt* st : {chat, call, entry, delivered, receipt}) sqlite3_finalize(st);
    sqlite3_finalize(exists);
    state.SetItemsProcessed(state.iterations() * 100);
}

BENCHMARK_CAPTURE(ingest, ChatPage, false)->Name("Ingest/ChatPage/sdk");
BENCHMARK_CAPTURE(rawIngest, ChatPage, false)->Name("Ingest/ChatPage/raw");
BENCHMARK_CAPTURE(ingest, CallPage, true)->Name("Ingest/CallPage/sdk");
BENCHMARK_CAPTURE(rawIngest, CallPage, true)->Name("Ingest/CallPage/raw");

// ---- Reads

// Runs `sql` with up to two text/integer parameters to the end.
void rawRun(benchmark::State& state, const char* sql, const char* text, long limit) {
    Filled& f = filled(state.range(0));
    Raw raw(f.store->databasePath());
    sqlite3_stmt* st = raw.prepare(sql);
    for (auto _ : state) {
        int pos = 1;
        if (text) sqlite3_bind_text(st, pos++, text, -1, SQLITE_STATIC);
        if (limit >= 0) sqlite3_bind_int64(st, pos++, limit);
        yx::bench::drainRows(st);
    }
    sqlite3_finalize(st);
}

// Statements without parameters, run in one read transaction per iteration.
void rawRunAll(benchmark::State& state, std::initializer_list<const char*> sqls) {
    Filled& f = filled(state.range(0));
    Raw raw(f.store->databasePath());
    std::vector<sqlite3_stmt*> statements;
    for (const char* sql : sqls) statements.push_back(raw.prepare(sql));
    for (auto _ : state) {
        raw.exec("BEGIN");
        for (sqlite3_stmt* st : statements) yx::bench::drainRows(st);
        raw.exec("COMMIT");
    }
    for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
}

const std::string kNumber = number(7);
// A number with SMS rows (every fifth row is an SMS, and number() repeats
// every 1,000 rows): 10 at 10k rows, 50 or more from 100k, so the page reads
// rows at every size. kNumber has none.
const std::string kSmsNumber = number(4);

void CallsOfNumber(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    for (auto _ : state) {
        std::vector<std::shared_ptr<YXHistory>> out;
        f.store->getCallHistory_forNumber_withRecordLimit(out, kPagedNumber, 50);
        benchmark::DoNotOptimize(out.size());
    }
}
// The call readers' columns and rows, as the store selects them.
constexpr char kCallRows[] =
    "SELECT recordID, remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "endTime, mobileNumber, email from history WHERE recordType IN (0, 2, 1) ";

constexpr int kCallRemote = 1, kCallMobile = 8, kCallEmail = 9;

// A call record's missing mobile number and e-mail from its contact's record.
void fillGaps(std::vector<yx::bench::RawRecord>& rows,
              const std::vector<yx::bench::RawRecord>& contact) {
    if (contact.empty()) return;
    for (yx::bench::RawRecord& row : rows) {
        if (!row[kCallMobile].text) row[kCallMobile].text = contact[0][kContactMobile].text;
        if (!row[kCallEmail].text) row[kCallEmail].text = contact[0][kContactEmail].text;
    }
}

// As the store reads the page: in one read transaction its rows, and for a
// number whose rows lack a mobile number or e-mail (the paged number's all do),
// its contacts row by number, then the row whose SIP user name it is.
void CallsOfNumberRaw(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    Raw raw(f.store->databasePath());
    sqlite3_stmt* page = raw.prepare(
        (std::string(kCallRows) + "and remoteNumber = ? ORDER BY startTime DESC LIMIT ?").c_str());
    ContactLookup contact(raw);
    for (auto _ : state) {
        raw.exec("BEGIN");
        sqlite3_bind_text(page, 1, kPagedNumber, -1, SQLITE_STATIC);
        sqlite3_bind_int64(page, 2, 50);
        std::vector<yx::bench::RawRecord> rows;
        yx::bench::copyRows(page, rows);
        fillGaps(rows, contact.run(kPagedNumber));
        raw.exec("COMMIT");
        benchmark::DoNotOptimize(rows.data());
    }
    sqlite3_finalize(page);
}
void RecentCall(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(f.store->getRecentCall());
}
// As the store reads it: in one read transaction the newest call row, then the
// contact entry of its number (see ContactLookup).
void RecentCallRaw(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    Raw raw(f.store->databasePath());
    sqlite3_stmt* recent =
        raw.prepare((std::string(kCallRows) + "ORDER BY startTime DESC LIMIT 1").c_str());
    ContactLookup contact(raw);
    for (auto _ : state) {
        raw.exec("BEGIN");
        std::vector<yx::bench::RawRecord> rows;
        yx::bench::copyRows(recent, rows);
        if (!rows.empty() && !(rows[0][kCallMobile].text && rows[0][kCallEmail].text)) {
            const std::optional<std::string>& remote = rows[0][kCallRemote].text;
            fillGaps(rows, contact.run(remote ? remote->c_str() : ""));
        }
        raw.exec("COMMIT");
        benchmark::DoNotOptimize(rows.data());
    }
    sqlite3_finalize(recent);
}
void NotificationCount(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(f.store->getNotificationCount());
}
// The store's five counts, in one read transaction as it runs them.
void NotificationCountRaw(benchmark::State& state) {
    rawRunAll(state,
              {"select count(*) as number from history where status IN (4, 5) AND recordType IN "
               "(0, 2, 1)",
               "select count(DISTINCT(remoteNumber)) as number from history where status IN (4, "
               "5) AND recordType IN (0, 2, 1)",
               "select count(DISTINCT(remoteNumber)) as number from history where groupStatus != "
               "2 AND status IN (4, 5) AND recordType IN (3, 4, 5, 7, 8)",
               "select count(DISTINCT(remoteNumber)) as number from history where groupStatus != "
               "2 AND status IN (4, 5) AND recordType IN (12)",
               "select count(DISTINCT(remoteNumber)) as number from history where groupStatus = 2 "
               "AND status IN (4, 5) AND recordType IN (3, 4, 5, 7, 8)"});
}
void BadgeCount(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(f.store->getBadgeCount());
}
// The store's two counts, in one read transaction as it runs them.
void BadgeCountRaw(benchmark::State& state) {
    rawRunAll(state,
              {"select count(DISTINCT(remoteNumber)) as number from history where status IN (4, "
               "5) AND recordType IN (0, 2, 1)",
               "select count(DISTINCT(remoteNumber)) as number from history where status IN (4, "
               "5) AND recordType IN (3, 4, 5, 7, 8)"});
}
void UnreadMissed(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->getUnreadMissedCallsCountForRemoteNumber(kNumber));
}
void UnreadMissedRaw(benchmark::State& state) {
    rawRun(state,
           "select messageID from history WHERE remoteNumber = ? AND missedCallCountStatus = 1 AND "
           "recordType IN (0, 2, 1) AND direction = 2",
           kNumber.c_str(), -1);
}
void SmsPage(benchmark::State& state) {
    Filled& f = filled(state.range(0));
    for (auto _ : state) {
        std::vector<std::shared_ptr<YXHistory>> out;
        f.store->getSMSHistoryRecords_forNumber_withRecordLimit(out, kSmsNumber, 50);
        benchmark::DoNotOptimize(out.size());
    }
}
void SmsPageRaw(benchmark::State& state) {
    rawRun(state,
           "SELECT * FROM (SELECT remoteNumber, memberNumber, recordType, direction, messageID, "
           "data, status, startTime, deliveredTime, endTime, transferStatus, localPath from "
           "history WHERE remoteNumber = ? AND recordType IN (12) ORDER BY startTime DESC LIMIT "
           "?) ORDER BY startTime ASC",
           kSmsNumber.c_str(), 50);
}

#define YX_SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)
BENCHMARK(CallsOfNumber) YX_SIZES;
BENCHMARK(CallsOfNumberRaw) YX_SIZES;
BENCHMARK(RecentCall) YX_SIZES;
BENCHMARK(RecentCallRaw) YX_SIZES;
BENCHMARK(NotificationCount) YX_SIZES;
BENCHMARK(NotificationCountRaw) YX_SIZES;
BENCHMARK(BadgeCount) YX_SIZES;
BENCHMARK(BadgeCountRaw) YX_SIZES;
BENCHMARK(UnreadMissed) YX_SIZES;
BENCHMARK(UnreadMissedRaw) YX_SIZES;
BENCHMARK(SmsPage) YX_SIZES;
BENCHMARK(SmsPageRaw) YX_SIZES;

}  // namespace
