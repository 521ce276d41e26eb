// Costs of the run loop and notification primitives every layer of the SDK sits on.

#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using yx::platform::LoopThread;
using yx::platform::ManualTimeSource;
using yx::platform::Notification;
using yx::platform::NotificationCenter;
using yx::platform::RunLoop;
using yx::platform::TimerId;

// Post then run on one thread: the queue and wake-up cost without contention.
static void BM_PostAndRunSameThread(benchmark::State& state) {
    RunLoop loop;
    const auto batch = state.range(0);
    std::int64_t ran = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) loop.post([&ran] { ++ran; });
        while (loop.runOnce()) {
        }
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndRunSameThread)->Arg(1)->Arg(64)->Arg(1024);

// Post to a loop thread and wait for the batch: the cross-thread hand-off.
static void BM_PostToLoopThread(benchmark::State& state) {
    LoopThread thread("bench-loop");
    const auto batch = state.range(0);
    for (auto _ : state) {
        std::atomic<std::int64_t> done{0};
        for (std::int64_t i = 0; i < batch; ++i) {
            thread.loop().post([&done, batch] {
                if (done.fetch_add(1) + 1 == batch) done.notify_one();
            });
        }
        // Sleeps rather than spins, so the loop thread keeps its core.
        for (auto seen = done.load(); seen != batch; seen = done.load()) done.wait(seen);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostToLoopThread)->Arg(1)->Arg(1024)->UseRealTime();

// Add and cancel among many armed timers, as per-request retry timers do.
static void BM_AddCancelTimer(benchmark::State& state) {
    auto clock = std::make_shared<ManualTimeSource>();
    RunLoop loop("bench", clock);
    for (std::int64_t i = 0; i < state.range(0); ++i)
        loop.addTimer(std::chrono::seconds(i + 1), [] {});
    for (auto _ : state) {
        const TimerId id = loop.addTimer(500ms, [] {});
        loop.cancelTimer(id);
    }
}
BENCHMARK(BM_AddCancelTimer)->Arg(0)->Arg(1000)->Arg(100000);

// Fire a batch of due timers in one turn.
static void BM_FireDueTimers(benchmark::State& state) {
    auto clock = std::make_shared<ManualTimeSource>();
    RunLoop loop("bench", clock);
    const auto batch = state.range(0);
    std::int64_t fired = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i)
            loop.addTimer(std::chrono::milliseconds(i % 100), [&fired] { ++fired; });
        clock->advance(1s);
        loop.runOnce();
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_FireDueTimers)->Arg(16)->Arg(1024);

// Post one notification when many observers watch other names and a few this one.
static void BM_NotificationPost(benchmark::State& state) {
    NotificationCenter center;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        center.addObserver("Other" + std::to_string(i % 50), [](const Notification&) {});
    int hits = 0;
    for (int i = 0; i < 4; ++i)
        center.addObserver("ChatNotification", [&hits](const Notification&) { ++hits; });
    const Notification n{"ChatNotification"};
    for (auto _ : state) center.post(n);
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_NotificationPost)->Arg(0)->Arg(1000);
