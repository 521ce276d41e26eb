#pragma once
// What the store benchmarks' raw sides share: the connection, opened as the
// store opens its own, and the rows, copied as a caller that keeps them must.
//
// A raw side pays here what the store's connection pays: SQLite without its
// own mutex (the store serialises every use of its connection itself), a busy
// handler, and the store's connection settings (journal, page cache,
// temporary store). It copies each row it reads into a plain record of the
// same columns, one allocation a row as the store's objects take one, and
// keeps the page's records until the read ends. It does not pay the store's
// lock, its logging of errors, the parsing of time texts into dates, nor what
// the store's objects hold beyond the columns.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/Schema.h"
#include "store/Sqlite.h"

namespace yx::bench {

// The store's own bound on a wait for another connection's lock is longer;
// no raw side here ever waits, so only the handler's presence matters.
inline constexpr int kRawBusyTimeoutMs = 5000;

// Opens (or creates) the store's file as the store does (see above); aborts
// when it does not open, as no figure would mean anything then.
inline sqlite3* openRawConnection(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, yx::store::Database::kOpenFlags, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), db ? sqlite3_errmsg(db) : "no memory");
        std::abort();
    }
    (void)sqlite3_busy_timeout(db, kRawBusyTimeoutMs);
    for (const yx::store::Sql pragma : yx::store::schema::kConnectionPragmas) {
        if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", pragma.c_str(), sqlite3_errmsg(db));
            std::abort();
        }
    }
    return db;
}

// One column of a copied row, as its type: a number, or a copy of its text
// (nullopt for NULL).
struct RawValue {
    union {
        std::int64_t integer = 0;
        double real;
    };
    std::optional<std::string> text;
};

// A row copied into a plain record of its columns.
using RawRecord = std::vector<RawValue>;

// Copies every column of the current row.
inline void copyRow(sqlite3_stmt* st, RawRecord& record) {
    const int columns = sqlite3_column_count(st);
    record.resize(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        RawValue& v = record[static_cast<std::size_t>(i)];
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                v.integer = sqlite3_column_int64(st, i);
                break;
            case SQLITE_FLOAT:
                v.real = sqlite3_column_double(st, i);
                break;
            case SQLITE_NULL:
                break;
            default: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                v.text.emplace(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            }
        }
    }
}

// The current row as a record of its own.
[[nodiscard]] inline RawRecord readRow(sqlite3_stmt* st) {
    RawRecord record;
    copyRow(st, record);
    return record;
}

// Steps every row of a bound statement, copying each into `out`, then resets it.
[[gnu::noinline]] inline void copyRows(sqlite3_stmt* st, std::vector<RawRecord>& out) {
    while (sqlite3_step(st) == SQLITE_ROW) copyRow(st, out.emplace_back());
    sqlite3_reset(st);
}

// The same for a read whose rows the caller hands on whole: they are kept
// until every row is read, then go.
inline void drainRows(sqlite3_stmt* st) {
    std::vector<RawRecord> rows;
    copyRows(st, rows);
    benchmark::DoNotOptimize(rows.data());
}

}  // namespace yx::bench
