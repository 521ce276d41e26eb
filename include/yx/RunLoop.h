#pragma once
// Event loop: one per thread that needs one.
//
// A RunLoop multiplexes posted work, file-descriptor watches and timers over one
// epoll descriptor. Posting (and adding or cancelling a timer) is safe from any
// thread; fd watches and running the loop belong to the owner thread, i.e. the
// thread that runs it. The main queue of the SDK is RunLoop::main(): the host
// either runs it on a thread of its own, integrates fd() into its own loop and
// calls runOnce(0) when it is readable, or lets the SDK start a thread for it
// (startMainThreadIfNeeded()).
//
// Timers fire in deadline order, equal deadlines in the order they were added; a
// timer never fires before its deadline. A repeating timer keeps its phase (each
// deadline follows the previous one, not the moment its callback ran); periods it
// missed entirely, because the loop was busy or a manual clock jumped, are skipped,
// so it fires once for them and then resumes its phase.
//
// Destroying a loop destroys its queued tasks and pending timers without running
// them. A task, timer or watch callback that throws ends the process (a
// programming error, never an outcome to recover from).

#include <YXExport.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace yx::platform {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// Time source of a RunLoop. Tests pass a ManualTimeSource and move it by hand.
class YX_EXPORT TimeSource {
  public:
    virtual ~TimeSource() = default;
    virtual TimePoint now() const = 0;
    // True when time only moves through advance(): the loop then never sleeps
    // waiting for a timer, it only fires what is due.
    virtual bool isManual() const { return false; }
};

class YX_EXPORT SteadyTimeSource final : public TimeSource {
  public:
    TimePoint now() const override { return Clock::now(); }
};

// A clock that moves only when told. Thread-safe. Advancing it wakes every
// RunLoop that uses it so that due timers fire on their next turn.
class YX_EXPORT ManualTimeSource final : public TimeSource {
  public:
    explicit ManualTimeSource(TimePoint start = TimePoint{} + std::chrono::hours(1));
    ~ManualTimeSource() override;
    TimePoint now() const override;
    bool isManual() const override { return true; }
    void advance(Duration d);
    void set(TimePoint t);

  private:
    friend class RunLoop;
    struct State;
    std::shared_ptr<State> state_;
};

using TimerId = std::uint64_t;  // 0 is never a valid id
using WatchId = std::uint64_t;  // 0 is never a valid id

enum FdEvent : std::uint32_t {
    kFdReadable = 1u << 0,
    kFdWritable = 1u << 1,
    kFdError = 1u << 2,  // error or hang-up; always reported, never needs asking for
};

class YX_EXPORT RunLoop {
  public:
    using Task = std::function<void()>;
    using FdCallback = std::function<void(std::uint32_t events)>;

    explicit RunLoop(std::string name = {}, std::shared_ptr<TimeSource> clock = nullptr);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The main queue. Created on first use with the steady clock unless
    // configureMain() ran first.
    static RunLoop& main();
    // Tests (and hosts that need it) may choose the main loop's clock before its
    // first use. Returns false when main() already exists.
    static bool configureMain(std::shared_ptr<TimeSource> clock);
    // Starts a thread named "MainQueue" that runs main(), unless the host has
    // already bound main() to a thread of its own (by running it). Idempotent.
    // At process exit that thread finishes its current task and is joined; tasks
    // still queued then are dropped.
    static void startMainThreadIfNeeded();

    // The loop of the calling thread: the loop it is running, or the main loop
    // when called on the thread bound to it; otherwise a loop created for this
    // thread on first use (and kept until the thread exits).
    static RunLoop& current();
    // True when the calling thread's loop (current()) is being run: inside
    // run()/runOnce()/runUntil() of a loop, or on the thread bound to the main
    // loop. False on a plain thread, whose own loop nobody runs: work left there
    // would never happen.
    static bool currentIsRunning();
    // True on the thread bound to the main loop. Creates nothing.
    static bool currentIsMain();

    // --- any thread ---
    // Queues fn to run on the owner thread; tasks from one poster run in order.
    void post(Task fn);
    // One-shot timer (repeat == 0) or repeating timer. Returns its id.
    TimerId addTimer(Duration delay, Task fn, Duration repeat = Duration::zero());
    // One-shot timer due at `deadline` on the loop's clock (at once if passed).
    // For a deadline worked out from an earlier reading: a delay would count
    // from the clock as it stands when the timer is added, which may have moved
    // since (a manual clock stepped by another thread).
    TimerId addTimerAt(TimePoint deadline, Task fn);
    // Cancels a timer; harmless for an id that fired (one-shot) or was cancelled.
    // A timer cancelled by another callback of the same turn is not called.
    void cancelTimer(TimerId id);
    // Asks a running run()/runUntil()/runOnce() to return after the current task;
    // the tasks behind it stay queued. A stop() while the loop is not running makes
    // the next of these calls return at once.
    void stop();
    // True on the thread that runs this loop (or last ran it; before the first run,
    // the thread that created it; the main loop is nobody's until bound).
    bool isCurrent() const;
    const std::string& name() const;
    TimeSource& clock() const;
    TimePoint now() const { return clock().now(); }
    // The epoll descriptor, for hosts integrating this loop into another.
    int fd() const;

    // --- owner thread only ---
    // Owner thread: the one that runs the loop (or last ran it); before it first
    // runs, the thread that created it (the main loop: any thread until bound).
    // Called from another thread these are refused (logged; watchFd returns 0).
    //
    // Level-triggered watch; callback gets the ready FdEvent bits. One watch per
    // fd (a second one returns 0). Unwatch before closing the fd. A callback may
    // unwatch or update its own watch or others.
    WatchId watchFd(int fd, std::uint32_t events, FdCallback cb);
    void updateWatch(WatchId id, std::uint32_t events);
    void unwatch(WatchId id);

    // Runs everything that is ready now (posted tasks, ready watches, due timers).
    // When nothing was, waits up to `timeout` of real time (with a real clock never
    // past the next timer) until something is, and runs that. Returns true when it
    // ran anything. runOnce(0) never blocks: the call for hosts polling fd().
    bool runOnce(Duration timeout = Duration::zero());
    // Runs until stop() or until no posted task, watch or timer is left.
    void run();
    // Runs until pred() holds (checked after every turn, and every few
    // milliseconds, since another thread may make it true without waking the loop)
    // or `timeout` of real time has passed, or stop(). Returns pred()'s last value.
    // For tests and synchronous helpers.
    bool runUntil(const std::function<bool()>& pred, Duration timeout = std::chrono::seconds(5));

    // Number of pending timers (for tests). Any thread.
    std::size_t timerCount() const;

  private:
    YX_HIDDEN TimerId arm(TimePoint deadline, Task fn, Duration repeat);

    struct YX_HIDDEN Impl;
    std::unique_ptr<Impl> impl_;
};

// A thread that owns a RunLoop and runs it until destroyed.
// The loop keeps running while idle; the name is also the thread's (first 15
// characters). Destroying it from one of its own tasks is allowed: the thread then
// ends after that task.
class YX_EXPORT LoopThread {
  public:
    // Returns once the thread runs and loop() is usable.
    explicit LoopThread(std::string name, std::shared_ptr<TimeSource> clock = nullptr);
    ~LoopThread();  // stops the loop and joins; tasks still queued are destroyed unrun
    RunLoop& loop();
    bool isAlive() const;

  private:
    struct YX_HIDDEN Impl;
    std::unique_ptr<Impl> impl_;
};

// Global background queues: a small pool of named worker threads.
class YX_EXPORT BackgroundQueue {
  public:
    // The shared pool (created on first use, never destroyed; 2 to 4 threads
    // named "yx-bg-N").
    static BackgroundQueue& global();
    // Threads are named "<name>-1", "<name>-2", ... (first 15 characters).
    explicit BackgroundQueue(std::size_t threads, std::string name = "yx-bg");
    ~BackgroundQueue();  // runs what was queued, then joins
    // Any thread. Tasks start in posting order but run concurrently; a task that
    // throws ends the process.
    void post(std::function<void()> fn);

  private:
    struct YX_HIDDEN Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace yx::platform
