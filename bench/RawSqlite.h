#pragma once
// What the store benchmarks' raw sides share: a statement run as the store's
// readers run it.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace yx::bench {

// Steps every row of a bound statement, reading every column as the store's
// readers do, then resets it.
[[gnu::noinline]] inline void drainRows(sqlite3_stmt* st) {
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(st, i) == SQLITE_TEXT) {
                benchmark::DoNotOptimize(sqlite3_column_text(st, i));
            } else {
                benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
            }
        }
    }
    sqlite3_reset(st);
}

}  // namespace yx::bench
