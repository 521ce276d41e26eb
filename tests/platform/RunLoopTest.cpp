#include <yx/RunLoop.h>

#include "support/SkipTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using yx::platform::BackgroundQueue;
using yx::platform::Duration;
using yx::platform::kFdReadable;
using yx::platform::LoopThread;
using yx::platform::ManualTimeSource;
using yx::platform::RunLoop;
using yx::platform::TimerId;
using yx::platform::WatchId;

namespace {

// A loop on a manual clock: timers fire only when the test moves time.
class ManualLoopTest : public ::testing::Test {
  protected:
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    RunLoop loop{"test", clock};
    std::vector<std::string> fired;

    RunLoop::Task record(std::string what) {
        return [this, what = std::move(what)] { fired.push_back(what); };
    }
    // Moves time and lets the loop take one turn; a manual clock never makes it sleep.
    void advance(Duration d) {
        clock->advance(d);
        loop.runOnce();
    }
};

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
    void put() const { ASSERT_EQ(::write(w, "x", 1), 1); }
    void take() const {
        char c;
        ASSERT_EQ(::read(r, &c, 1), 1);
    }
};

}  // namespace

// --- timers under the manual clock ---------------------------------------------

TEST_F(ManualLoopTest, TimersFireInDeadlineOrderThenCreationOrder) {
    loop.addTimer(300ms, record("c300"));
    loop.addTimer(100ms, record("a100"));
    loop.addTimer(200ms, record("b200-first"));
    loop.addTimer(200ms, record("b200-second"));

    loop.runOnce();
    EXPECT_TRUE(fired.empty()) << "nothing is due before the clock moves";

    advance(99ms);
    EXPECT_TRUE(fired.empty()) << "a timer never fires early";

    advance(1s);  // all due at once: one turn fires them in deadline order
    EXPECT_EQ(fired, (std::vector<std::string>{"a100", "b200-first", "b200-second", "c300"}));
    EXPECT_EQ(loop.timerCount(), 0u);
}

// A deadline read off the clock earlier holds however far the clock has moved
// since; one already passed fires on the next turn.
TEST_F(ManualLoopTest, TimerAtADeadlineFiresThereAndAtOnceWhenItHasPassed) {
    const auto start = clock->now();
    loop.addTimerAt(start + 300ms, record("at300"));
    advance(200ms);
    loop.addTimerAt(start + 250ms, record("at250"));
    loop.addTimerAt(start + 100ms, record("at100-passed"));
    loop.runOnce();
    EXPECT_EQ(fired, (std::vector<std::string>{"at100-passed"}));
    advance(50ms);
    advance(49ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"at100-passed", "at250"}));
    advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"at100-passed", "at250", "at300"}));
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(ManualLoopTest, RepeatingTimerKeepsItsPhaseAndStopsWhenCancelled) {
    const auto start = clock->now();
    std::vector<Duration> at;
    const TimerId id = loop.addTimer(
        100ms, [&] { at.push_back(clock->now() - start); }, 100ms);

    advance(100ms);
    advance(150ms);  // t=250: fires for the 200 deadline; the next stays at 300, not 350
    advance(50ms);   // t=300
    // Periods missed entirely fire once, then the phase resumes (t=1000 -> next at 1100).
    advance(700ms);
    advance(99ms);
    advance(1ms);
    EXPECT_EQ(at, (std::vector<Duration>{100ms, 250ms, 300ms, 1000ms, 1100ms}));

    loop.cancelTimer(id);
    loop.cancelTimer(id);  // harmless twice
    advance(1s);
    EXPECT_EQ(at.size(), 5u);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(ManualLoopTest, CallbacksMayCancelAndAddTimersIncludingTheirOwn) {
    TimerId victim = 0, self = 0;
    loop.addTimer(10ms, [&] {
        fired.push_back("canceller");
        loop.cancelTimer(victim);  // due in the same turn, not called yet
        loop.addTimer(5ms, record("added"));
    });
    victim = loop.addTimer(10ms, record("victim"));
    self = loop.addTimer(
        10ms,
        [&] {
            fired.push_back("self");
            loop.cancelTimer(self);
        },
        10ms);

    advance(10ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"canceller", "self"}));
    advance(5ms);
    advance(50ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"canceller", "self", "added"}));
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(ManualLoopTest, ZeroAndNegativeDelaysFireOnTheNextTurnWithoutMovingTheClock) {
    loop.addTimer(Duration::zero(), record("zero"));
    loop.addTimer(-5s, record("negative"));
    EXPECT_EQ(loop.addTimer(1s, nullptr), 0u) << "a timer needs a callback";
    EXPECT_TRUE(loop.runOnce());
    EXPECT_EQ(fired, (std::vector<std::string>{"zero", "negative"}));
}

TEST_F(ManualLoopTest, AdvancingTheClockWakesALoopWaitingOnAnotherThread) {
    std::atomic<bool> done{false};
    loop.addTimer(1h, [&] { done = true; });
    std::thread runner([&] {
        // run() returns once the timer has fired and nothing else is left; it only
        // gets there if advance() woke its wait.
        loop.run();
    });
    // Let the runner block first; the result does not depend on the ordering.
    std::this_thread::sleep_for(5ms);
    clock->advance(1h);
    runner.join();
    EXPECT_TRUE(done);
}

TEST(ManualTimeSource, OneAdvanceWakesEveryLoopOnTheClock) {
    auto clock = std::make_shared<ManualTimeSource>();
    LoopThread first("yx-manual-1", clock), second("yx-manual-2", clock);
    std::atomic<int> fired{0};
    first.loop().addTimer(10s, [&] { ++fired; });
    second.loop().addTimer(10s, [&] { ++fired; });
    clock->advance(10s);
    RunLoop here;
    EXPECT_TRUE(here.runUntil([&] { return fired == 2; }));
}

TEST_F(ManualLoopTest, TimersAddedAndCancelledFromAnotherThread) {
    std::atomic<int> count{0};
    TimerId kept = 0, dropped = 0;
    std::thread other([&] {
        kept = loop.addTimer(1s, [&] { ++count; });
        dropped = loop.addTimer(1s, [&] { count += 100; });
        loop.cancelTimer(dropped);
    });
    other.join();
    EXPECT_NE(kept, 0u);
    EXPECT_NE(kept, dropped);
    advance(1s);
    EXPECT_EQ(count, 1);
}

// --- posted tasks, run(), stop() ---------------------------------------------------

TEST(RunLoop, RunReturnsWhenNothingIsLeft) {
    RunLoop loop;
    loop.run();  // nothing at all: returns at once

    int steps = 0;
    loop.post([&] {
        ++steps;
        loop.post([&] { ++steps; });  // work added by work is still run
        loop.addTimer(1ms, [&] { ++steps; });
    });
    loop.run();
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(RunLoop, StopReturnsAfterTheCurrentTaskAndKeepsTheRest) {
    RunLoop loop;
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.stop();
    });
    loop.post([&] { order.push_back(2); });
    loop.run();
    EXPECT_EQ(order, std::vector<int>{1});
    loop.run();  // the stop was consumed; the rest runs in order
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoop, QueuedTasksAreDestroyedUnrunWithTheLoop) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        RunLoop loop;
        loop.post([token, &ran] { ran = true; });
        loop.addTimer(1s, [token] {});
        EXPECT_EQ(token.use_count(), 3);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(RunLoop, RunUntilStopsOnThePredicateOrTheTimeout) {
    RunLoop loop;
    int n = 0;
    for (int i = 0; i < 3; ++i) loop.post([&] { ++n; });
    EXPECT_TRUE(loop.runUntil([&] { return n == 3; }));
    EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
}

TEST(RunLoop, CurrentIsTheLoopBeingRun) {
    RunLoop loop;
    EXPECT_TRUE(loop.isCurrent()) << "a loop starts out bound to the thread that made it";
    RunLoop* seen = nullptr;
    loop.post([&] { seen = &RunLoop::current(); });
    loop.runOnce();
    EXPECT_EQ(seen, &loop);
    RunLoop& own = RunLoop::current();
    EXPECT_NE(&own, &loop);
    EXPECT_EQ(&own, &RunLoop::current()) << "the thread's own loop is kept";
}

// Work left on a loop nobody runs never happens, so code that would leave work
// there asks first: a plain thread's loop is not running; inside a task of a
// loop (its own thread's, or a LoopThread's) it is.
TEST(RunLoop, CurrentIsRunningOnlyInsideARunningLoop) {
    bool onPlainThread = true;
    std::thread([&] { onPlainThread = RunLoop::currentIsRunning(); }).join();
    EXPECT_FALSE(onPlainThread);

    RunLoop loop;
    bool insideTask = false;
    loop.post([&] { insideTask = RunLoop::currentIsRunning(); });
    loop.runOnce();
    EXPECT_TRUE(insideTask);

    LoopThread thread("yx-test-running");
    std::atomic<int> onLoopThread{-1};
    thread.loop().post([&] { onLoopThread = RunLoop::currentIsRunning() ? 1 : 0; });
    ASSERT_TRUE(loop.runUntil([&] { return onLoopThread.load() >= 0; }));
    EXPECT_EQ(onLoopThread.load(), 1);
}

TEST(MainLoop, ConfiguredManualClockLetsATestPumpTheMainQueue) {
    auto clock = std::make_shared<ManualTimeSource>();
    if (!RunLoop::configureMain(clock)) YX_SKIP() << "the main loop already exists in this process";
    RunLoop& mainLoop = RunLoop::main();
    EXPECT_EQ(&mainLoop.clock(), clock.get());
    EXPECT_FALSE(mainLoop.isCurrent()) << "unbound until someone runs it";

    int fired = 0;
    mainLoop.addTimer(30s, [&] { ++fired; });
    std::thread::id ranOn;
    mainLoop.post([&] { ranOn = std::this_thread::get_id(); });
    mainLoop.runOnce();  // binds the main loop to this thread
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(mainLoop.isCurrent());
    EXPECT_EQ(&RunLoop::current(), &mainLoop);

    RunLoop::startMainThreadIfNeeded();  // the host (this test) runs it: no thread
    clock->advance(30s);
    mainLoop.post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_TRUE(mainLoop.runUntil([&] { return fired == 1; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

namespace {
std::atomic<int> gSignals{0};
void countSignal(int) {
    gSignals.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

TEST(RunLoop, RealClockTimerIsNeverEarlyEvenWhenSignalsInterruptTheWait) {
    struct sigaction action {
    }, previous{};
    action.sa_handler = countSignal;  // no SA_RESTART: epoll_wait fails with EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    RunLoop loop;
    std::chrono::steady_clock::time_point firedAt{};
    std::atomic<bool> fired{false};
    const int before = gSignals.load();
    const pthread_t self = ::pthread_self();
    std::thread interrupter([&] {
        for (int i = 0; i < 5000 && !fired; ++i) {
            ::pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    // The timer is armed only once the signals arrive, so its wait is the one
    // they interrupt; how many land inside it is the machine's business.
    const auto patience = std::chrono::steady_clock::now() + 10s;
    while (gSignals.load() == before && std::chrono::steady_clock::now() < patience)
        std::this_thread::yield();
    const bool interrupted = gSignals.load() > before;
    const auto start = std::chrono::steady_clock::now();
    loop.addTimer(30ms, [&] {
        firedAt = std::chrono::steady_clock::now();
        fired = true;
    });
    if (interrupted) loop.run();  // returns once the timer has fired
    fired = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(interrupted) << "no signal reached the waiting thread";
    EXPECT_GE(firedAt - start, 30ms) << "a timer must not fire before its deadline";
}

TEST(RunLoop, ASecondThreadCannotRunALoopThatIsRunning) {
    RunLoop loop;
    bool otherRan = false, otherReturned = false;
    loop.post([&] {
        // Inside a task of this thread's run, another thread tries to run the same loop.
        loop.post([&] { otherRan = true; });
        std::thread([&] { otherReturned = !loop.runOnce(); }).join();
        EXPECT_FALSE(otherRan) << "the second thread must not run this loop's tasks";
    });
    loop.run();
    EXPECT_TRUE(otherReturned);
    EXPECT_TRUE(otherRan) << "the task is left for the owner";
    EXPECT_TRUE(loop.isCurrent());
}

// --- fd watches ---------------------------------------------------------------------

TEST(RunLoop, PipeReadinessWakesTheWatchUntilUnwatched) {
    RunLoop loop;
    Pipe pipe;
    ASSERT_GE(pipe.r, 0);
    int wakes = 0;
    const WatchId id = loop.watchFd(pipe.r, kFdReadable, [&](std::uint32_t events) {
        EXPECT_TRUE(events & kFdReadable);
        ++wakes;
        pipe.take();
    });
    ASSERT_NE(id, 0u);

    EXPECT_FALSE(loop.runOnce()) << "an empty pipe is not ready";
    std::thread writer([&] { pipe.put(); });
    EXPECT_TRUE(loop.runUntil([&] { return wakes == 1; }));
    writer.join();

    // Level-triggered: data left unread is reported again on every turn.
    pipe.put();
    pipe.put();
    EXPECT_TRUE(loop.runOnce());
    EXPECT_TRUE(loop.runOnce());
    EXPECT_EQ(wakes, 3);

    loop.unwatch(id);
    pipe.put();
    EXPECT_FALSE(loop.runOnce());
    EXPECT_EQ(wakes, 3);
    loop.run();  // no watch, task or timer left
}

TEST(RunLoop, WatchCallbackMayUnwatchItself) {
    RunLoop loop;
    Pipe pipe;
    WatchId id = 0;
    int wakes = 0;
    id = loop.watchFd(pipe.r, kFdReadable, [&](std::uint32_t) {
        ++wakes;
        loop.unwatch(id);
    });
    pipe.put();
    loop.run();  // returns because the watch removed itself
    EXPECT_EQ(wakes, 1);
}

TEST(RunLoop, HangUpIsReportedAsAnError) {
    RunLoop loop;
    Pipe pipe;
    std::uint32_t seen = 0;
    WatchId id = 0;
    id = loop.watchFd(pipe.r, kFdReadable, [&](std::uint32_t events) {
        seen = events;
        loop.unwatch(id);
    });
    ::close(pipe.w);
    pipe.w = -1;
    loop.run();
    EXPECT_TRUE(seen & yx::platform::kFdError);
}

TEST(RunLoop, WatchesBelongToTheOwnerThread) {
    RunLoop loop;
    Pipe pipe;
    WatchId fromOther = 1;
    std::thread([&] {
        fromOther = loop.watchFd(pipe.r, kFdReadable, [](std::uint32_t) {});
    }).join();
    EXPECT_EQ(fromOther, 0u);
    EXPECT_NE(loop.watchFd(pipe.r, kFdReadable, [](std::uint32_t) {}), 0u);
}

// --- threads -------------------------------------------------------------------------

TEST(LoopThread, RunsPostedWorkOnItsOwnNamedThread) {
    LoopThread thread("yx-test-loop");
    EXPECT_TRUE(thread.isAlive());
    EXPECT_FALSE(thread.loop().isCurrent());

    std::mutex m;
    std::thread::id ranOn;
    std::string name;
    bool current = false;
    std::atomic<bool> done{false};
    thread.loop().post([&] {
        std::lock_guard lock(m);
        ranOn = std::this_thread::get_id();
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        current = thread.loop().isCurrent() && &RunLoop::current() == &thread.loop();
        done = true;
    });
    RunLoop here;
    ASSERT_TRUE(here.runUntil([&] { return done.load(); }));
    std::lock_guard lock(m);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(name, "yx-test-loop");
    EXPECT_TRUE(current);
}

TEST(LoopThread, DestroyedFromItsOwnTask) {
    auto thread = std::make_unique<LoopThread>("yx-self-end");
    std::atomic<bool> done{false};
    thread->loop().post([&] {
        thread.reset();
        done = true;
    });
    RunLoop here;
    EXPECT_TRUE(here.runUntil([&] { return done.load(); }));
}

TEST(BackgroundQueue, RunsWorkOffTheCallersThreadAndDrainsOnDestruction) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> offThread{0}, total{0};
    {
        BackgroundQueue queue(3, "yx-bgtest");
        for (int i = 0; i < 50; ++i) {
            queue.post([&] {
                if (std::this_thread::get_id() != caller) ++offThread;
                ++total;
            });
        }
    }  // the destructor runs what was queued, then joins
    EXPECT_EQ(total, 50);
    EXPECT_EQ(offThread, 50);

    std::atomic<bool> done{false};
    std::string name;
    BackgroundQueue::global().post([&] {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        done = true;
    });
    RunLoop here;
    ASSERT_TRUE(here.runUntil([&] { return done.load(); }));
    EXPECT_EQ(name.rfind("yx-bg-", 0), 0u) << name;
}

// --- several threads at once (also run under ThreadSanitizer) --------------------

TEST(RunLoopConcurrency, PostsFromSeveralThreadsArriveInOrderPerPoster) {
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 2000;
    LoopThread target("yx-order");
    std::vector<std::vector<int>> seen(kPosters);  // touched only on the loop thread
    std::atomic<int> received{0};

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) {
                target.loop().post([&, p, i] {
                    seen[p].push_back(i);
                    ++received;
                });
            }
        });
    }
    for (auto& t : posters) t.join();

    RunLoop here;
    ASSERT_TRUE(here.runUntil([&] { return received == kPosters * kPerPoster; }));
    // Read the results on the loop thread, where they were written.
    std::atomic<bool> inOrder{true}, checked{false};
    target.loop().post([&] {
        for (const auto& s : seen) {
            if (s.size() != static_cast<std::size_t>(kPerPoster)) inOrder = false;
            for (std::size_t i = 0; i < s.size(); ++i)
                if (s[i] != static_cast<int>(i)) inOrder = false;
        }
        checked = true;
    });
    ASSERT_TRUE(here.runUntil([&] { return checked.load(); }));
    EXPECT_TRUE(inOrder);
}

TEST(RunLoopConcurrency, TimersAddedAndCancelledWhileTheLoopFiresThem) {
    auto clock = std::make_shared<ManualTimeSource>();
    LoopThread target("yx-timers", clock);
    std::atomic<int> fired{0};
    constexpr int kThreads = 3, kTimers = 300;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kTimers; ++i) {
                const TimerId keep = target.loop().addTimer(1ms, [&] { ++fired; });
                // Far beyond every advance below, so it can only go by being cancelled.
                const TimerId drop = target.loop().addTimer(1h, [&] { fired += 1000000; });
                target.loop().cancelTimer(drop);
                EXPECT_NE(keep, 0u);
                clock->advance(1ms);
            }
        });
    }
    for (auto& t : threads) t.join();
    clock->advance(1s);

    RunLoop here;
    EXPECT_TRUE(here.runUntil([&] { return fired >= kThreads * kTimers; }));
    EXPECT_EQ(fired, kThreads * kTimers);
}
