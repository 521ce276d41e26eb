#pragma once
// A store over a fresh temporary documents folder, with in-memory settings, a
// hand-set clock and a notification centre of its own.

#include <YXDataStore.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/DataStoreFactory.h"
#include "store/StoreSeams.h"
#include "support/Capture.h"
#include "support/TempDir.h"

namespace yx::store::test {

using yx::test::LogCapture;
using yx::test::TempDir;

class ManualStoreClock final : public StoreClock {
  public:
    YXDate deviceNow() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    double timeOffset() const override {
        std::lock_guard lock(mutex_);
        return offset_;
    }
    void setNow(YXDate now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    void setOffset(double seconds) {
        std::lock_guard lock(mutex_);
        offset_ = seconds;
    }

  private:
    mutable std::mutex mutex_;
    YXDate now_ = std::chrono::system_clock::now();
    double offset_ = 0.0;
};

// Raw access to a database file, for building old files and looking behind the store.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    // As a host reading the file would: wait for the store's locks, not fail at once.
    void setBusyTimeout(std::chrono::milliseconds t) {
        sqlite3_busy_timeout(db_, static_cast<int>(t.count()));
    }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (err ? err : "?");
        }
        sqlite3_free(err);
    }
    // Each row's columns joined with "|" (NULL as "<null>").
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) row += "|";
                if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                    row += "<null>";
                } else {
                    row.append(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
                }
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
    std::string value(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? std::string("<none>") : r.front();
    }
    // The columns of the first row of `sql`, whose one parameter is bound to
    // `param`; text exactly as stored (NUL bytes kept), NULL as nullopt.
    std::vector<std::optional<std::string>> row(const std::string& sql, std::string_view param) {
        std::vector<std::optional<std::string>> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        sqlite3_bind_text64(st, 1, param.data() ? param.data() : "", param.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        if (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                    out.emplace_back();
                } else {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    out.emplace_back(
                        std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
                }
            }
        }
        sqlite3_finalize(st);
        return out;
    }
    // Column names of a table in physical order.
    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> names;
        for (const auto& r : rows("SELECT name FROM pragma_table_info('" + table + "')"))
            names.push_back(r);
        return names;
    }

  private:
    sqlite3* db_ = nullptr;
};

// The two layouts a file reaches the current schema by: made new, or made by
// the first version and brought up by every migration step.
enum class Layout { fresh, migrated };

// history as the first version made it, then the columns each migration added.
inline constexpr const char* const kMigratedHistory[] = {
    "create table history (recordID INTEGER PRIMARY KEY AUTOINCREMENT, remoteNumber TEXT NOT "
    "NULL, memberNumber TEXT, recordType INTEGER, direction INTEGER, messageID TEXT UNIQUE, data "
    "TEXT, status INTEGER, latpos REAL, lonpos REAL, startTime INTEGER, deliveredTime INTEGER, "
    "endTime INTEGER, transferStatus INTEGER DEFAULT 0, localPath TEXT, fileName TEXT, fileSize "
    "INTEGER, contentType TEXT, thumbnail TEXT, thumbnailStatus INTEGER DEFAULT 0, recordingFlag "
    "INTEGER DEFAULT 0)",
    "ALTER TABLE history ADD COLUMN missedCallCountStatus INTEGER default '0'",
    "ALTER TABLE history ADD COLUMN replyRemoteNumber TEXT",
    "ALTER TABLE history ADD COLUMN replyData TEXT",
    "ALTER TABLE history ADD COLUMN replyThumbnail TEXT",
    "ALTER TABLE history ADD COLUMN replyRecordType INTEGER",
    "ALTER TABLE history ADD COLUMN replyDirection INTEGER",
    "ALTER TABLE history ADD COLUMN starChat INTEGER default '0'",
    "ALTER TABLE history ADD COLUMN dissappearTime INTEGER DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN userMentionData TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN groupStatus INTEGER DEFAULT 0",
    "ALTER TABLE history ADD COLUMN msgStatus INTEGER DEFAULT 0",
    "ALTER TABLE history ADD COLUMN oldChatID TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN caption TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN captionContentType TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN mobileNumber TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN email TEXT DEFAULT NULL",
    "ALTER TABLE history ADD COLUMN destinationDIDNumber TEXT DEFAULT NULL",
};

class StoreFixture : public ::testing::Test {
  protected:
    // The store's console lines are diagnostics; keep test output readable.
    void SetUp() override {
        yx::platform::setConsoleSink([](std::string_view) {});
    }
    void TearDown() override { yx::platform::setConsoleSink(nullptr); }

    std::filesystem::path documents() const { return dir.path() / "Documents"; }
    std::filesystem::path dbPath() const { return documents() / "quelnet.sqlite"; }

    // A store over the fixture's folder, opened.
    std::unique_ptr<YXDataStore> openStore() {
        auto s = DataStoreFactory::make(documents(), settings, clock, &center, busyTimeout);
        EXPECT_TRUE(s->openDatabaseConnection());
        return s;
    }

    TempDir dir{"yx-store"};
    std::shared_ptr<MemoryStoreSettings> settings = std::make_shared<MemoryStoreSettings>();
    std::shared_ptr<ManualStoreClock> clock = std::make_shared<ManualStoreClock>();
    yx::platform::NotificationCenter center;
    // For the stores openStore() makes; a test that holds a lock on purpose
    // shortens it so that the store gives up soon.
    std::chrono::milliseconds busyTimeout = DataStoreFactory::kDefaultBusyTimeout;
};

}  // namespace yx::store::test
