#pragma once
// What the store benchmarks' raw sides share: a statement run as the store's
// readers run it.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace yx::bench {

// Reads every column of the current row as the store's readers do.
inline void readRow(sqlite3_stmt* st) {
    const int columns = sqlite3_column_count(st);
    for (int i = 0; i < columns; ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_TEXT) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, i));
        } else {
            benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
        }
    }
}

// Steps every row of a bound statement, reading every column, then resets it.
[[gnu::noinline]] inline void drainRows(sqlite3_stmt* st) {
    while (sqlite3_step(st) == SQLITE_ROW) readRow(st);
    sqlite3_reset(st);
}

}  // namespace yx::bench
