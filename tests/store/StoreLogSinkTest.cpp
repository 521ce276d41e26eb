// The store under several threads at once, with host code that calls back into it.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/StoreFixture.h"
#include "support/WaitUntil.h"

namespace yx::store::test {
namespace {

thread_local bool tInSink = false;

// A host's log sink may do anything, the store included: lines logged while the
// store holds its lock reach the sink only after the unlock. Writers on other
// threads keep the lock busy meanwhile.
TEST(StoreLogSinkConcurrencyTest, SinkThatCallsBackIntoTheStoreNeverDeadlocks) {
    constexpr int kWriters = 4;
    constexpr int kRows = 40;
    TempDir dir{"yx-store"};
    yx::platform::NotificationCenter center;
    yx::test::ConsoleCapture quiet;
    auto store = DataStoreFactory::make(dir.path(), std::make_shared<MemoryStoreSettings>(),
                                        std::make_shared<ManualStoreClock>(), &center);
    ASSERT_TRUE(store->openDatabaseConnection());

    std::atomic<int> reentries{0};
    YXDataStore* const s = store.get();
    yx::log::setSink([s, &reentries](const yx::log::Record&) {
        if (tInSink) return;  // the store's own lines from in here: not once more
        tInSink = true;
        (void)s->isHistoryRecordExists("w0-0");
        (void)s->chatStatusForMessageID("w0-0");
        s->historyRecord_updateTransferStatus("w0-0", YXTransferStatusDownloaded);  // logs too
        reentries.fetch_add(1);
        tInSink = false;
    });

    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([s, w, &finished] {
            for (int i = 0; i < kRows; ++i) {
                const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
                s->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                    id, "+1", "text", "", "2026-01-01 00:00:00.000", YXHistoryDirectionOutgoing,
                    YXHistoryStatusPending, 0);
                // Each of these logs while the store holds its lock.
                (void)s->historyRecord_updateStatus_timestamp(id, YXHistoryStatusDelivered,
                                                              "2026-01-01 00:00:01.000");
                (void)s->historyRecord_updateDirection(id, YXHistoryDirectionIncoming);
                (void)s->isDBError_inMethod(SQLITE_BUSY, "probe");
            }
            finished.fetch_add(1);
        });
    }

    const bool done =
        yx::test::waitUntil([&] { return finished.load() == kWriters; }, std::chrono::seconds(60));
    if (!done) {
        // Deadlocked threads can be neither joined nor outlived: leave them, and
        // the store they hold, to the end of the process.
        ADD_FAILURE() << "writers deadlocked: " << finished.load() << " of " << kWriters
                      << " finished";
        for (auto& t : writers) t.detach();
        (void)store.release();
        return;
    }
    for (auto& t : writers) t.join();
    yx::log::setSink(nullptr);

    EXPECT_GT(reentries.load(), 0);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kRows; ++i) {
            const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
            EXPECT_EQ(YXHistoryStatusDelivered, store->chatStatusForMessageID(id)) << id;
        }
    }
    auto first = store->getHistoryRecordByID("w0-0");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(YXTransferStatusDownloaded, first->transferStatus()) << "the sink's own write";
}

}  // namespace
}  // namespace yx::store::test
