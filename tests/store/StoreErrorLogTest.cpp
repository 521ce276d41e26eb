// A failure of the database is logged once, under the name of the operation
// that met it, and the operation returns its empty result.

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>

#include "store/HistoryRow.h"
#include "store/Sqlite.h"
#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

class StoreErrorLogTest : public StoreFixture {};

TEST_F(StoreErrorLogTest, EachFailureIsLoggedOnceWithTheOperationsName) {
    busyTimeout = std::chrono::milliseconds(20);  // the file is held on purpose below
    auto store = openStore();
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "m", "+1", "x", "", "2026-01-01 00:00:00.000", 0, YXHistoryStatusSent, 0);
    // Another process writes the file: every write of the store meets a busy
    // file (its reads go on: the file is in WAL mode).
    RawDb other(dbPath());
    other.exec("BEGIN IMMEDIATE");

    struct Case {
        const char* method;
        std::function<void(YXDataStore&)> call;
    };
    const Case cases[] = {
        {"historyRecord:updateTransferStatus:",
         [](YXDataStore& s) { s.historyRecord_updateTransferStatus("m", 3); }},
        {"addHistoryRecord:sentToNumber:forMessage:",
         [](YXDataStore& s) {
             s.addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                 "n", "+1", "y", "", "2026-01-01 00:00:00.000", 0, 0, 0);
         }},
        {"deleteHistoryRecord:", [](YXDataStore& s) { (void)s.deleteHistoryRecord("m"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        LogCapture log;
        c.call(*store);
        const auto lines = log.lines();
        const std::string expected = std::string(c.method) + " ERROR: 5 5 Msg : database is locked";
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), expected));
        EXPECT_EQ(1, std::count_if(
                         lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("ERROR") != std::string::npos; }))
            << "once";
    }

    {
        LogCapture log;
        EXPECT_TRUE(store->isHistoryRecordExists("m"));
        EXPECT_EQ(YXHistoryStatusSent, store->chatStatusForMessageID("m"));
        EXPECT_NE(nullptr, store->getHistoryRecordByID("m"));
        EXPECT_FALSE(log.contains("ERROR")) << "reads are not held up by the writer";
    }
    other.exec("COMMIT");
    EXPECT_EQ(YXHistoryStatusSent, store->chatStatusForMessageID("m")) << "nothing was written";
    EXPECT_FALSE(store->isHistoryRecordExists("n"));
}

// The writer learns the same as the log: a failed write's Status carries
// SQLite's extended code and message under the operation's name, for a
// message row and a call row alike; an id stored before is stored, not failed.
TEST_F(StoreErrorLogTest, AFailedWriteSaysWhyToItsCaller) {
    busyTimeout = std::chrono::milliseconds(20);  // the file is held on purpose below
    auto store = openStore();
    struct Case {
        const char* name;
        HistoryRow row;
        const char* method;
    };
    const Case cases[] = {
        {"message",
         {.remoteNumber = "+1",
          .memberNumber = "+1",
          .recordType = YXRecordTypeText,
          .direction = YXHistoryDirectionIncoming,
          .messageID = "m",
          .startTime = "2026-01-01 00:00:00.000",
          .data = "x"},
         "addHistoryRecord:sentToNumber:forMessage:"},
        {"call",
         {.shape = RowShape::Call,
          .remoteNumber = "+1",
          .memberNumber = "+2",
          .recordType = YXRecordTypeAudioCall,
          .direction = YXHistoryDirectionIncoming,
          .messageID = "c",
          .startTime = "2026-01-01 00:00:00.000",
          .endTime = "2026-01-01 00:01:00.000"},
         "addHistoryRecord:forCallToNumber:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(insertHistoryRow(*store, c.row).ok());
        const Status again = insertHistoryRow(*store, c.row);
        EXPECT_TRUE(again.ok()) << "stored before: " << again.message();

        HistoryRow other = c.row;
        other.messageID = "new";
        RawDb holder(dbPath());
        holder.exec("BEGIN IMMEDIATE");
        const Status failed = insertHistoryRow(*store, other);
        holder.exec("ROLLBACK");
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(kSqliteErrorDomain, failed.error().domain);
        EXPECT_EQ(SQLITE_BUSY, failed.error().code);
        EXPECT_THAT(failed.message(), ::testing::StartsWith(c.method));
        EXPECT_THAT(failed.message(), ::testing::EndsWith("database is locked"));
    }
}

}  // namespace
}  // namespace yx::store::test
