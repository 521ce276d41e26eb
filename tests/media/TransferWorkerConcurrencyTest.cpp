// The transfer worker driven from several threads at once: every transfer
// completes exactly once, whatever suspend, resume and cancel race with it.

#include "link/LoginLife.h"
#include "media/TransferWorker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace yx::media {
namespace {

TEST(TransferWorkerConcurrencyTest, EveryTransferCompletesExactlyOnce) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    auto worker = TransferWorker::create();
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> completions(kThreads * kPerThread, 0);
    int total = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int slot = t * kPerThread + i;
                HttpTransfer x;
                // Nothing listens on port 1: the connection is refused at once,
                // so completions race with the control commands below.
                x.url = "http://127.0.0.1:1/bucket/key-" + std::to_string(slot);
                auto handle = worker->start(std::move(x), nullptr, [&, slot](HttpResult r) {
                    EXPECT_TRUE(r.error);
                    std::lock_guard lock(m);
                    completions[slot]++;
                    total++;
                    cv.notify_all();
                });
                switch (i % 4) {
                    case 0:
                        handle->cancel();
                        break;
                    case 1:
                        handle->suspend();
                        handle->resume();
                        break;
                    case 2:
                        handle->cancel();
                        handle->cancel();
                        break;
                    default:
                        break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                            [&] { return total == kThreads * kPerThread; }));
    lock.unlock();
    worker.reset();  // joins the worker: nothing more can arrive
    for (int c : completions) EXPECT_EQ(c, 1);
}

// Downloads among them: a download's partial file exists from the moment it is
// queued, and one that ends without its file (refused, cancelled, or never
// begun) leaves nothing in the folder.
TEST(TransferWorkerConcurrencyTest, DestroyingTheWorkerCompletesWhatIsQueued) {
    test::TempDir dir("yx-worker-queue");
    std::atomic<int> done{0};
    {
        auto worker = TransferWorker::create();
        for (int i = 0; i < 20; ++i) {
            HttpTransfer x;
            x.url = "http://127.0.0.1:1/k";
            if (i % 2 == 0) x.downloadTo = dir.path() / ("file-" + std::to_string(i));
            auto handle = worker->start(std::move(x), nullptr, [&](HttpResult r) {
                EXPECT_TRUE(r.error);
                done++;
            });
            if (i % 4 == 0) handle->cancel();
        }
    }
    EXPECT_EQ(done.load(), 20);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Logins ending (logouts and account switches) while threads start transfers:
// every transfer still completes exactly once, and once a login has ended none
// of the transfers it started completes any other way than cancelled or failed.
TEST(TransferWorkerConcurrencyTest, LoginsEndingWhileTransfersStartCompleteEachOnce) {
    constexpr int kThreads = 3;
    constexpr int kPerThread = 30;
    auto worker = TransferWorker::create();
    auto life = std::make_shared<LoginLife>();
    (void)life->loggedIn("a");
    worker->followLife(life);
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> completions(kThreads * kPerThread, 0);
    int total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int slot = t * kPerThread + i;
                HttpTransfer x;
                x.url = "http://127.0.0.1:1/bucket/key-" + std::to_string(slot);
                worker->start(std::move(x), nullptr, [&, slot](HttpResult r) {
                    EXPECT_TRUE(r.error);
                    std::lock_guard lock(m);
                    completions[slot]++;
                    total++;
                    cv.notify_all();
                });
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0)
            life->end(LifeEnd::Logout);
        else
            (void)life->loggedIn(i % 4 == 1 ? "a" : "b");
    }
    for (auto& th : threads) th.join();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                            [&] { return total == kThreads * kPerThread; }));
    lock.unlock();
    worker.reset();
    for (int c : completions) EXPECT_EQ(c, 1);
}

}  // namespace
}  // namespace yx::media
