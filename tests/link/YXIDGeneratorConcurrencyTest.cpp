/*
 * Races threads against one registry and checks that the ids handed out form an unbroken run from
 * 0, and that a removal beats the timer of its transaction. The first test never runs its loop, so
 * it exercises numbering and removal alone. The second runs the main loop on a thread of its own,
 * with timers falling due by a manual clock that the workers and the test thread move.
 */
#include "link/YXIDGenerator.h"
#include "support/RegistryPeer.h"

#include <YXKeys.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using yx::platform::ManualTimeSource;
using yx::platform::RunLoop;

namespace {

TEST(YXIDGeneratorConcurrency, IdsAreUniqueAndIncreasingAcrossThreads) {
    auto clock = std::make_shared<ManualTimeSource>();
    RunLoop loop("registry", clock);
    YXIDGenerator registry(loop);

    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    // Sized before the threads start, so each thread appends to its own inner vector without a
    // lock; the vectors are read after the joins.
    std::vector<std::vector<YXIDGenerator::TransactionId>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const auto id =
                    (i % 2) ? registry.generateTransactID()
                            : registry.generateTransactIDForRequest(std::make_shared<YXRequest>());
                seen[t].push_back(id);
                // Removed ids must not be issued again: i = 0 and 6 remove an id that has a
                // request, i = 3 and 9 a bare one.
                if (i % 3 == 0) YXIDGeneratorTestPeer::remove(registry, id);
            }
        });
    }
    for (auto& th : threads) th.join();

    std::set<YXIDGenerator::TransactionId> all;
    for (const auto& ids : seen) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "each caller sees them increase";
        all.insert(ids.begin(), ids.end());
    }
    // 16000 distinct values with lowest 0 and highest 15999 leave no room for a gap. is_sorted
    // accepts equal neighbours, so the set's size is what catches a repeat.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread)) << "no id twice";
    EXPECT_EQ(*all.begin(), 0u);
    EXPECT_EQ(*all.rbegin(), static_cast<std::size_t>(kThreads * kPerThread - 1)) << "no gap";
}

// Registrations with timers and removals race on several threads while the
// main loop fires timers on its own thread: only transactions that were never
// removed may time out, each exactly once.
TEST(YXIDGeneratorConcurrency, TimersNeverFireForRemovedTransactions) {
    auto clock = std::make_shared<ManualTimeSource>();
    ASSERT_TRUE(RunLoop::configureMain(clock));
    RunLoop& main = RunLoop::main();

    // Guards timedOut, filled on the loop thread, and kept, filled by the workers; the test thread
    // reads both sizes while the loop still runs.
    std::mutex mutex;
    std::vector<YXIDGenerator::TransactionId> timedOut;
    std::set<YXIDGenerator::TransactionId> kept;
    std::atomic<int> resends{0};
    YXIDGenerator registry(main, [&](const YXRequest&) { ++resends; });

    std::atomic<bool> stop{false};
    std::thread mainThread([&] { main.runUntil([&] { return stop.load(); }, 30s); });

    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    // Resends run while removals race; expiry comes only well after the
    // registration phase (which moves the clock by about 5 s in all).
    constexpr int kCount = 30;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                const auto id = registry.generateTransactID();
                // An interval of 1 s and a count of 30 put expiry 30 manual seconds after
                // registration, while the 13 advances in each of 4 threads add up to 5.2 s.
                registry.updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
                    id, std::make_shared<YXRequest>(), 1, kCount, [&, id](const YXError& e) {
                        EXPECT_EQ(e.code, 408);
                        std::lock_guard lock(mutex);
                        timedOut.push_back(id);
                    });
                if (i % 2) {
                    YXIDGeneratorTestPeer::remove(registry, id);
                } else {
                    std::lock_guard lock(mutex);
                    kept.insert(id);
                }
                if (i % 16 == 0) clock->advance(100ms);
            }
        });
    }
    for (auto& th : threads) th.join();

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (timedOut.size() >= kept.size()) break;
        }
        clock->advance(1s);
        std::this_thread::sleep_for(5ms);
    }
    // Set before the empty task is posted, so the turn that runs the task finds it true. The join
    // has to come before the locals used by the loop are destroyed.
    stop = true;
    main.post([] {});
    mainThread.join();

    std::lock_guard lock(mutex);
    std::set<YXIDGenerator::TransactionId> unique(timedOut.begin(), timedOut.end());
    EXPECT_EQ(unique.size(), timedOut.size()) << "each transaction times out once";
    EXPECT_EQ(unique, kept);
    EXPECT_GT(resends.load(), 0);
}

}  // namespace
