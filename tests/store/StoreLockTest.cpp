// Another process holding the file's write lock: the store's users do not wait
// for it behind the store's mutex. A write that waits for the lock keeps the
// mutex, but every other thread goes on: its reads return their data and its
// writes their failure; a thread that runs an event loop never waits at all.

#include <yx/RunLoop.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "store/StoreFixture.h"
#include "support/StoreFaults.h"
#include "support/WaitUntil.h"

namespace yx::store::test {
namespace {

using namespace std::chrono_literals;

// How long a host's call may take while the lock is held elsewhere.
constexpr auto kPrompt = 500ms;

class StoreLockTest : public StoreFixture {
  public:  // the cases' calls reach them through the fixture
    void SetUp() override {
        StoreFixture::SetUp();
        busyTimeout = 10s;  // as long as the other process holds the lock
        store = openStore();
        ASSERT_TRUE(insertText("before"));
    }
    bool insertText(const std::string& id) {
        return store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, "+1555", "text " + id, "", "2026-01-01 00:00:00.000",
                YXHistoryDirectionIncoming, YXHistoryStatusReceived, 0);
    }
    // Runs `call` on a thread of its own; whether it was done within kPrompt.
    template <typename T>
    static bool returnsPromptly(std::future<T>& result) {
        return result.wait_for(kPrompt) == std::future_status::ready;
    }

    std::unique_ptr<YXDataStore> store;
};

// While a writer on another thread waits for the lock, the calls of the
// store's other users return at once: reads with their data, writes (alone or
// in a batch) with their failure. Once the lock is free, the waiting write
// goes in and the others write again.
TEST_F(StoreLockTest, OtherCallsReturnWhileAWriteWaitsForTheLock) {
    struct Case {
        const char* name;
        std::function<bool(StoreLockTest&)> call;
        bool result;
    };
    const Case cases[] = {
        {"read a row", [](StoreLockTest& t) { return t.store->isHistoryRecordExists("before"); },
         true},
        {"read a page",
         [](StoreLockTest& t) {
             std::vector<std::shared_ptr<YXHistory>> page;
             t.store->getChatHistoryRecords_forNumber_withRecordLimit(page, "+1555", 10);
             return page.size() == 1 && page[0]->messageID() == "before";
         },
         true},
        {"read the counts",
         [](StoreLockTest& t) { return t.store->getNotificationCount().has_value(); }, true},
        {"insert", [](StoreLockTest& t) { return t.insertText("other"); }, false},
        {"batch",
         [](StoreLockTest& t) {
             return t.store->performBatch([&] { return t.insertText("in batch"); });
         },
         false},
    };

    yx::test::WriteLockHolder holder(dbPath());
    std::future<bool> waiting = std::async(std::launch::async, [&] { return insertText("waits"); });
    ASSERT_TRUE(yx::test::waitUntil([&] { return store->busyWaitCount() > 0; }));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::future<bool> result = std::async(std::launch::async, [&] { return c.call(*this); });
        ASSERT_TRUE(returnsPromptly(result)) << "waited behind the waiting write";
        EXPECT_EQ(c.result, result.get());
    }
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(0ms)) << "the writer still waits";

    holder.release();
    EXPECT_TRUE(waiting.get()) << "stored once the lock was free";
    EXPECT_TRUE(insertText("other"));
    EXPECT_TRUE(store->isHistoryRecordExists("waits"));
    EXPECT_FALSE(store->isHistoryRecordExists("in batch"));
}

// Aside (the main connection's holder waits for another process's lock), a
// batch waits for the lock as a plain write there does, once and briefly,
// rather than fail without trying; then it stores as the plain write does.
TEST_F(StoreLockTest, ABatchAsideWaitsForTheLockAsAPlainWriteDoes) {
    struct Case {
        const char* name;
        std::function<bool(StoreLockTest&, const std::string&)> write;
    };
    const Case cases[] = {
        {"insert", [](StoreLockTest& t, const std::string& id) { return t.insertText(id); }},
        {"batch",
         [](StoreLockTest& t, const std::string& id) {
             return t.store->performBatch([&] { return t.insertText(id); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yx::test::WriteLockHolder holder(dbPath());
        const std::uint64_t before = store->busyWaitCount();
        std::future<bool> waiting = std::async(
            std::launch::async, [&] { return insertText(std::string("waits ") + c.name); });
        ASSERT_TRUE(yx::test::waitUntil([&] { return store->busyWaitCount() > before; }));

        std::future<bool> aside = std::async(
            std::launch::async, [&] { return c.write(*this, std::string("aside ") + c.name); });
        ASSERT_TRUE(returnsPromptly(aside));
        EXPECT_FALSE(aside.get()) << "the lock is still held";
        EXPECT_EQ(before + 2, store->busyWaitCount()) << "the write aside waited once";
        holder.release();
        EXPECT_TRUE(waiting.get());
        EXPECT_TRUE(c.write(*this, std::string("aside ") + c.name));
    }
}

// A thread that runs an event loop (the main queue: the host's notifications
// and calls; the link's frames) waits out only a short write of another
// process, not a long hold: its write fails, and the loop goes on with the
// work behind it.
TEST_F(StoreLockTest, ALoopsThreadDoesNotWaitOutTheLock) {
    struct Case {
        const char* name;
        bool mainLoop;
    };
    for (const Case& c : {Case{"main loop", true}, Case{"another loop", false}}) {
        SCOPED_TRACE(c.name);
        const std::uint64_t waitsBefore = store->busyWaitCount();
        yx::test::WriteLockHolder holder(dbPath());
        std::promise<bool> stored;
        std::future<bool> written = stored.get_future();
        std::thread loopThread([&] {
            platform::RunLoop own("locked-writer");
            // The first thread to run the main loop is its thread from then on.
            platform::RunLoop& loop = c.mainLoop ? platform::RunLoop::main() : own;
            bool done = false;
            loop.post([&] {
                stored.set_value(insertText(std::string("from the ") + c.name));
                done = true;
            });
            (void)loop.runUntil([&] { return done; }, 60s);
        });
        const bool prompt = returnsPromptly(written);
        holder.release();
        loopThread.join();
        ASSERT_TRUE(prompt);
        EXPECT_FALSE(written.get());
        EXPECT_EQ(waitsBefore + 1, store->busyWaitCount()) << "one short wait";
        EXPECT_TRUE(insertText(std::string("from the ") + c.name))
            << "written once the lock is free";
    }
}

}  // namespace
}  // namespace yx::store::test
