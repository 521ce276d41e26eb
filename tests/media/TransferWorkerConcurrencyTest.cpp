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
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace yx::media {
namespace {

// The completions of transfers numbered 0..n-1, each expected to fail (nothing
// listens where they go), counted by number.
class CompletionCounts {
  public:
    explicit CompletionCounts(int n) : counts_(static_cast<std::size_t>(n), 0) {}
    TransferWorker::Completion callback(int slot) {
        return [this, slot](HttpResult r) {
            EXPECT_FALSE(r.error.ok());
            std::lock_guard lock(m_);
            counts_[static_cast<std::size_t>(slot)]++;
            total_++;
            cv_.notify_all();
        };
    }
    // Waits (bounded) until there are as many completions as transfers.
    bool waitForAll() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20),
                            [&] { return total_ == counts_.size(); });
    }
    std::vector<int> counts() {
        std::lock_guard lock(m_);
        return counts_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> counts_;
    std::size_t total_ = 0;
};

// Runs `each(slot, i)` for `perThread` transfers on each of `threads` threads at
// once (slot counts over all of them), and joins them.
void onThreads(int threads, int perThread, const std::function<void(int slot, int i)>& each) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) each(t * perThread + i, i);
        });
    for (auto& th : running) th.join();
}

// A transfer to port 1, where nothing listens: refused at once, so that
// completions race with whatever the test does meanwhile.
HttpTransfer refused(int slot) {
    HttpTransfer x;
    x.url = "http://127.0.0.1:1/bucket/key-" + std::to_string(slot);
    return x;
}

TEST(TransferWorkerConcurrencyTest, EveryTransferCompletesExactlyOnce) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    auto worker = TransferWorker::create();
    CompletionCounts done(kThreads * kPerThread);

    onThreads(kThreads, kPerThread, [&](int slot, int i) {
        auto handle = worker->start(refused(slot), nullptr, done.callback(slot));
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
    });
    ASSERT_TRUE(done.waitForAll());
    worker.reset();  // joins the worker: nothing more can arrive
    for (int c : done.counts()) EXPECT_EQ(c, 1);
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
                EXPECT_FALSE(r.error.ok());
                done++;
            });
            if (i % 4 == 0) handle->cancel();
        }
    }
    EXPECT_EQ(done.load(), 20);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Logins ending (logouts and account switches) while threads start transfers:
// every transfer, cancelled with its login or not, completes exactly once.
TEST(TransferWorkerConcurrencyTest, LoginsEndingWhileTransfersStartCompleteEachOnce) {
    constexpr int kThreads = 3;
    constexpr int kPerThread = 30;
    auto worker = TransferWorker::create();
    auto life = std::make_shared<LoginLife>();
    (void)life->loggedIn("a");
    worker->followLife(life);
    CompletionCounts done(kThreads * kPerThread);
    std::thread ends([&] {
        for (int i = 0; i < 20; ++i) {
            if (i % 2 == 0)
                life->end(LifeEnd::Logout);
            else
                (void)life->loggedIn(i % 4 == 1 ? "a" : "b");
        }
    });
    onThreads(kThreads, kPerThread,
              [&](int slot, int) { worker->start(refused(slot), nullptr, done.callback(slot)); });
    ends.join();
    ASSERT_TRUE(done.waitForAll());
    worker.reset();
    for (int c : done.counts()) EXPECT_EQ(c, 1);
}

}  // namespace
}  // namespace yx::media
