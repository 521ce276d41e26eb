// The event loop: one per thread that needs one.

#include <yx/RunLoop.h>

#include <yx/Log.h>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yx::platform {

namespace {

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const noexcept { return fd_; }
    void reset(int fd) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Host code runs through here: an exception escaping a task, timer or watch is a
// programming error, and noexcept turns it into std::terminate at the throw site's
// caller instead of unwinding through the loop's bookkeeping.
template <class F, class... Args>
void invokeNoexcept(const F& f, Args&&... args) noexcept {
    f(std::forward<Args>(args)...);
}

void wakeEventFd(int fd) noexcept {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop wakes anyway.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drainEventFd(int fd) noexcept {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// Waits longer than this are treated as "no limit" (avoids time_point overflow).
constexpr Duration kForever = std::chrono::hours(24 * 365);
// How often runUntil() looks at its predicate when nothing wakes the loop: the
// predicate may be made true by another thread without posting anything.
constexpr Duration kPredicatePoll = std::chrono::milliseconds(5);

bool isForever(Duration d) {
    return d >= kForever;
}

// epoll_wait takes milliseconds: round up, so a timer never fires early.
int toEpollTimeout(Duration d) {
    if (isForever(d)) return -1;
    if (d <= Duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::uint32_t toEpollEvents(std::uint32_t events) {
    std::uint32_t e = 0;
    if (events & kFdReadable) e |= EPOLLIN;
    if (events & kFdWritable) e |= EPOLLOUT;
    return e;  // EPOLLERR and EPOLLHUP are always reported by the kernel
}

std::uint32_t fromEpollEvents(std::uint32_t e) {
    std::uint32_t events = 0;
    if (e & (EPOLLIN | EPOLLPRI)) events |= kFdReadable;
    if (e & EPOLLOUT) events |= kFdWritable;
    if (e & (EPOLLERR | EPOLLHUP)) events |= kFdError;
    return events;
}

// A repeating timer keeps its phase: the next deadline follows the previous one,
// not the moment the callback ran. Periods missed entirely (a stalled loop, a big
// clock jump) are skipped, so the timer fires once per turn instead of in a burst.
TimePoint nextDeadline(TimePoint previous, Duration repeat, TimePoint now) {
    const auto periods = now < previous ? 1 : (now - previous) / repeat + 1;
    if (periods > (TimePoint::max() - previous) / repeat) return TimePoint::max();
    return previous + periods * repeat;
}

// now + delay without overflowing for huge delays ("never", in effect).
TimePoint deadlineAfter(TimePoint now, Duration delay) {
    if (delay <= Duration::zero()) return now;
    return delay >= TimePoint::max() - now ? TimePoint::max() : now + delay;
}

void setCurrentThreadName(const std::string& name) {
    // The kernel keeps 15 characters.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// ManualTimeSource

struct ManualTimeSource::State {
    mutable std::mutex mutex;
    TimePoint now;
    std::uint64_t nextToken = 1;
    std::map<std::uint64_t, int> wakeFds;  // loop registration -> its eventfd
};

ManualTimeSource::ManualTimeSource(TimePoint start) : state_(std::make_shared<State>()) {
    state_->now = start;
}

ManualTimeSource::~ManualTimeSource() = default;

TimePoint ManualTimeSource::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

void ManualTimeSource::advance(Duration d) {
    std::lock_guard lock(state_->mutex);
    state_->now += d;
    // NB: woken under the lock, so a loop cannot close its eventfd meanwhile
    // (it unregisters under the same lock). Writing an eventfd never blocks.
    for (const auto& [token, fd] : state_->wakeFds) wakeEventFd(fd);
}

void ManualTimeSource::set(TimePoint t) {
    std::lock_guard lock(state_->mutex);
    state_->now = t;
    for (const auto& [token, fd] : state_->wakeFds) wakeEventFd(fd);
}

// ---------------------------------------------------------------------------
// RunLoop

namespace {
thread_local RunLoop* tlsRunning = nullptr;  // innermost loop being run on this thread
std::atomic<RunLoop*> gMainLoop{nullptr};    // set once main() exists
}  // namespace

struct RunLoop::Impl {
    struct Timer {
        TimerId id;
        TimePoint deadline;
        Duration repeat;
        Task fn;
        bool cancelled = false;  // guarded by mutex
    };
    struct Watch {
        int fd;
        std::uint32_t events;
        FdCallback cb;
    };
    using TimerKey = std::pair<TimePoint, TimerId>;  // deadline, then creation order

    std::string name;
    std::shared_ptr<TimeSource> clock;
    std::shared_ptr<ManualTimeSource::State> manual;  // set when clock is manual
    std::uint64_t manualToken = 0;
    UniqueFd epoll;
    UniqueFd wake;

    // The thread that runs (or last ran, or created) the loop; none for an
    // unbound main loop.
    std::atomic<std::thread::id> owner{};
    // The thread inside run()/runOnce()/runUntil() right now, to refuse a second
    // thread running the same loop concurrently.
    std::atomic<std::thread::id> runner{};
    int runDepth = 0;  // runner thread only
    std::atomic<bool> stopRequested{false};

    mutable std::mutex mutex;  // guards tasks, wakePending and the timer tables
    std::deque<Task> tasks;    // posted, not yet taken by the loop
    // True from a poster's eventfd write until the loop next takes the queue:
    // a burst of posts costs one write, not one each.
    bool wakePending = false;
    // Taken from `tasks` in one go and run from here, owner thread only. A nested
    // run inside a task continues this batch, so posting order holds there too.
    std::deque<Task> batch;
    std::map<TimerKey, std::shared_ptr<Timer>> schedule;  // armed timers
    // Armed timers, plus due one-shots popped in this turn and not yet called
    // (so that a callback earlier in the turn can still cancel them).
    std::unordered_map<TimerId, std::shared_ptr<Timer>> timers;
    TimerId nextTimerId = 1;

    std::unordered_map<WatchId, std::shared_ptr<Watch>> watches;  // owner thread only
    WatchId nextWatchId = 1;

    bool onOwnerThread() const {
        const auto o = owner.load(std::memory_order_relaxed);
        return o == std::thread::id{} || o == std::this_thread::get_id();
    }

    bool hasWork() const {
        if (!watches.empty() || !batch.empty()) return true;
        std::lock_guard lock(mutex);
        return !tasks.empty() || !timers.empty();
    }

    // How long the next wait may last: not at all when work is queued or a timer
    // is due; with a real clock never past the next deadline. A manual clock only
    // moves through advance(), which wakes the loop, so its timers never bound
    // the wait.
    Duration waitBound(Duration cap) const {
        if (!batch.empty()) return Duration::zero();
        std::lock_guard lock(mutex);
        if (!tasks.empty()) return Duration::zero();
        if (schedule.empty()) return cap;
        const TimePoint next = schedule.begin()->first.first;
        const TimePoint now = clock->now();
        if (next <= now) return Duration::zero();
        if (clock->isManual()) return cap;
        return std::min(cap, next - now);
    }

    int waitEvents(epoll_event* events, int capacity, Duration wait) {
        const bool forever = isForever(wait);
        const auto deadline = forever ? Clock::time_point::max() : Clock::now() + wait;
        for (;;) {
            const int timeout = forever ? -1 : toEpollTimeout(deadline - Clock::now());
            const int n = ::epoll_wait(epoll.get(), events, capacity, timeout);
            if (n >= 0) return n;
            if (errno != EINTR) {
                YX_LOG("RunLoop %s: epoll_wait(%d) failed: %s", name.c_str(), epoll.get(),
                       std::strerror(errno));
                return 0;
            }
        }
    }

    bool runTasks() {
        if (batch.empty()) {
            // Tasks posted from here on wait for the next turn, so a task that
            // posts cannot keep the loop from its watches and timers.
            std::lock_guard lock(mutex);
            wakePending = false;
            batch.swap(tasks);
        }
        bool ran = false;
        while (!batch.empty()) {
            const Task task = std::move(batch.front());
            batch.pop_front();
            invokeNoexcept(task);
            ran = true;
            if (stopRequested.load(std::memory_order_acquire)) break;
        }
        return ran;
    }

    bool fireDueTimers() {
        std::vector<std::shared_ptr<Timer>> due;
        {
            std::lock_guard lock(mutex);
            const TimePoint now = clock->now();
            while (!schedule.empty() && schedule.begin()->first.first <= now) {
                auto timer = std::move(schedule.begin()->second);
                schedule.erase(schedule.begin());
                if (timer->repeat > Duration::zero()) {
                    timer->deadline = nextDeadline(timer->deadline, timer->repeat, now);
                    schedule.emplace(TimerKey{timer->deadline, timer->id}, timer);
                }
                due.push_back(std::move(timer));
            }
        }
        bool ran = false;
        for (std::size_t i = 0; i < due.size(); ++i) {
            const auto& timer = due[i];
            {
                std::lock_guard lock(mutex);
                if (timer->cancelled) continue;
                if (timer->repeat == Duration::zero()) {
                    timers.erase(timer->id);
                    timer->cancelled = true;  // fired: a later cancel is a no-op
                }
            }
            invokeNoexcept(timer->fn);
            ran = true;
            if (stopRequested.load(std::memory_order_acquire)) {
                // Re-arm the one-shots not reached yet; they are first next turn.
                std::lock_guard lock(mutex);
                for (std::size_t j = i + 1; j < due.size(); ++j) {
                    const auto& rest = due[j];
                    if (!rest->cancelled && rest->repeat == Duration::zero())
                        schedule.emplace(TimerKey{rest->deadline, rest->id}, rest);
                }
                break;
            }
        }
        return ran;
    }

    // One turn: wait up to `wait` for readiness, then run the posted tasks, the
    // ready watches and the due timers.
    bool turn(Duration wait) {
        std::array<epoll_event, 64> events;
        const int n = waitEvents(events.data(), static_cast<int>(events.size()), wait);
        std::array<std::pair<WatchId, std::uint32_t>, 64> ready;
        std::size_t readyCount = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = events[i].data.u64;  // copied out: epoll_event is packed
            if (key == 0)
                drainEventFd(wake.get());
            else
                ready[readyCount++] = {key, fromEpollEvents(events[i].events)};
        }

        bool ran = runTasks();
        for (std::size_t i = 0; i < readyCount; ++i) {
            if (stopRequested.load(std::memory_order_acquire)) return ran;
            // An earlier callback may have removed or changed this watch.
            const auto it = watches.find(ready[i].first);
            if (it == watches.end()) continue;
            const std::shared_ptr<Watch> watch = it->second;  // survives unwatch() in its callback
            const std::uint32_t bits = ready[i].second & (watch->events | kFdError);
            if (bits == 0) continue;
            invokeNoexcept(watch->cb, bits);
            ran = true;
        }
        if (stopRequested.load(std::memory_order_acquire)) return ran;
        return fireDueTimers() || ran;
    }

    // Binds the loop to the calling thread for the duration of a run, and makes it
    // RunLoop::current() there.
    class RunScope {
      public:
        RunScope(RunLoop& loop, Impl& impl) : impl_(impl), previous_(tlsRunning) {
            const auto me = std::this_thread::get_id();
            auto expected = std::thread::id{};
            if (impl_.runner.load() != me && !impl_.runner.compare_exchange_strong(expected, me)) {
                YX_LOG("RunLoop %s: already running on another thread; refused",
                       impl_.name.c_str());
                return;
            }
            entered_ = true;
            ++impl_.runDepth;
            impl_.owner.store(me);
            tlsRunning = &loop;
        }
        ~RunScope() {
            if (!entered_) return;
            tlsRunning = previous_;
            if (--impl_.runDepth == 0) impl_.runner.store(std::thread::id{});
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        explicit operator bool() const { return entered_; }

      private:
        Impl& impl_;
        RunLoop* previous_;
        bool entered_ = false;
    };
};

RunLoop::RunLoop(std::string name, std::shared_ptr<TimeSource> clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->clock = clock ? std::move(clock) : std::make_shared<SteadyTimeSource>();
    impl_->owner.store(std::this_thread::get_id());
    impl_->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    impl_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (impl_->epoll.get() < 0 || impl_->wake.get() < 0) {
        // Out of descriptors: nothing sensible can run without a loop.
        YX_LOG("RunLoop %s: cannot create epoll/eventfd: %s", impl_->name.c_str(),
               std::strerror(errno));
        std::abort();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // watch ids start at 1
    ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_ADD, impl_->wake.get(), &ev);

    if (auto* manual = dynamic_cast<ManualTimeSource*>(impl_->clock.get())) {
        impl_->manual = manual->state_;
        std::lock_guard lock(impl_->manual->mutex);
        impl_->manualToken = impl_->manual->nextToken++;
        impl_->manual->wakeFds.emplace(impl_->manualToken, impl_->wake.get());
    }
}

RunLoop::~RunLoop() {
    if (impl_->manual) {
        std::lock_guard lock(impl_->manual->mutex);
        impl_->manual->wakeFds.erase(impl_->manualToken);
    }
    // Queued tasks and pending timers are destroyed without running. They are
    // moved out first: their captures may post or cancel on destruction.
    std::deque<Task> tasks = std::move(impl_->batch);
    std::map<Impl::TimerKey, std::shared_ptr<Impl::Timer>> schedule;
    std::unordered_map<TimerId, std::shared_ptr<Impl::Timer>> timers;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& task : impl_->tasks) tasks.push_back(std::move(task));
        impl_->tasks.clear();
        schedule.swap(impl_->schedule);
        timers.swap(impl_->timers);
    }
}

RunLoop& RunLoop::current() {
    if (tlsRunning) return *tlsRunning;
    // Looked up without creating it: that would fix its clock before configureMain().
    if (RunLoop* mainLoop = gMainLoop.load(std::memory_order_acquire);
        mainLoop && mainLoop->impl_->owner.load() == std::this_thread::get_id())
        return *mainLoop;
    thread_local std::unique_ptr<RunLoop> own;
    if (!own) own = std::make_unique<RunLoop>();
    return *own;
}

bool RunLoop::currentIsRunning() {
    if (tlsRunning) return true;
    const RunLoop* mainLoop = gMainLoop.load(std::memory_order_acquire);
    return mainLoop && mainLoop->impl_->owner.load() == std::this_thread::get_id();
}

bool RunLoop::currentIsMain() {
    const RunLoop* mainLoop = gMainLoop.load(std::memory_order_acquire);
    return mainLoop && mainLoop->impl_->owner.load() == std::this_thread::get_id();
}

void RunLoop::post(Task fn) {
    if (!fn) return;
    bool wake;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.push_back(std::move(fn));
        wake = !std::exchange(impl_->wakePending, true);
    }
    // Without a write the loop still sees the task: it takes the queue after the
    // write that set wakePending, or finds the queue non-empty before it waits.
    if (wake) wakeEventFd(impl_->wake.get());
}

TimerId RunLoop::addTimer(Duration delay, Task fn, Duration repeat) {
    return arm(deadlineAfter(now(), delay), std::move(fn), repeat);
}

TimerId RunLoop::addTimerAt(TimePoint deadline, Task fn) {
    return arm(deadline, std::move(fn), Duration::zero());
}

TimerId RunLoop::arm(TimePoint deadline, Task fn, Duration repeat) {
    if (!fn) {
        YX_LOG("RunLoop %s: a timer without a callback", impl_->name.c_str());
        return 0;
    }
    auto timer = std::make_shared<Impl::Timer>();
    timer->deadline = deadline;
    timer->repeat = std::max(repeat, Duration::zero());
    timer->fn = std::move(fn);
    TimerId id;
    {
        std::lock_guard lock(impl_->mutex);
        id = timer->id = impl_->nextTimerId++;
        impl_->timers.emplace(id, timer);
        impl_->schedule.emplace(Impl::TimerKey{timer->deadline, id}, std::move(timer));
    }
    // The owner recomputes its wait before sleeping; another thread must wake it
    // in case the new deadline is earlier than the one it sleeps towards.
    if (!isCurrent()) wakeEventFd(impl_->wake.get());
    return id;
}

void RunLoop::cancelTimer(TimerId id) {
    std::shared_ptr<Impl::Timer>
        timer;  // released after the lock: its callback's captures may call back
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return;
    timer = std::move(it->second);
    impl_->timers.erase(it);
    timer->cancelled = true;
    impl_->schedule.erase(Impl::TimerKey{timer->deadline, id});
}

void RunLoop::stop() {
    impl_->stopRequested.store(true, std::memory_order_release);
    wakeEventFd(impl_->wake.get());
}

bool RunLoop::isCurrent() const {
    return impl_->owner.load() == std::this_thread::get_id();
}

const std::string& RunLoop::name() const {
    return impl_->name;
}

TimeSource& RunLoop::clock() const {
    return *impl_->clock;
}

int RunLoop::fd() const {
    return impl_->epoll.get();
}

WatchId RunLoop::watchFd(int fd, std::uint32_t events, FdCallback cb) {
    if (!impl_->onOwnerThread()) {
        YX_LOG("RunLoop %s: watchFd(%d) off the owner thread; refused", impl_->name.c_str(), fd);
        return 0;
    }
    if (fd < 0 || !cb) return 0;
    const WatchId id = impl_->nextWatchId++;
    epoll_event ev{};
    ev.events = toEpollEvents(events);
    ev.data.u64 = id;
    if (::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_ADD, fd, &ev) < 0) {
        YX_LOG("RunLoop %s: epoll_ctl(ADD, %d) failed: %s", impl_->name.c_str(), fd,
               std::strerror(errno));
        return 0;
    }
    impl_->watches.emplace(id,
                           std::make_shared<Impl::Watch>(Impl::Watch{fd, events, std::move(cb)}));
    return id;
}

void RunLoop::updateWatch(WatchId id, std::uint32_t events) {
    if (!impl_->onOwnerThread()) {
        YX_LOG("RunLoop %s: updateWatch off the owner thread; refused", impl_->name.c_str());
        return;
    }
    const auto it = impl_->watches.find(id);
    if (it == impl_->watches.end()) return;
    epoll_event ev{};
    ev.events = toEpollEvents(events);
    ev.data.u64 = id;
    if (::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_MOD, it->second->fd, &ev) < 0) {
        YX_LOG("RunLoop %s: epoll_ctl(MOD, %d) failed: %s", impl_->name.c_str(), it->second->fd,
               std::strerror(errno));
        return;
    }
    it->second->events = events;
}

void RunLoop::unwatch(WatchId id) {
    if (!impl_->onOwnerThread()) {
        YX_LOG("RunLoop %s: unwatch off the owner thread; refused", impl_->name.c_str());
        return;
    }
    const auto it = impl_->watches.find(id);
    if (it == impl_->watches.end()) return;
    // EBADF when the caller closed the fd first; the kernel already dropped it then.
    ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, it->second->fd, nullptr);
    impl_->watches.erase(it);
}

bool RunLoop::runOnce(Duration timeout) {
    Impl::RunScope scope(*this, *impl_);
    if (!scope) return false;
    const bool forever = isForever(timeout);
    const auto deadline =
        forever ? Clock::time_point::max() : Clock::now() + std::max(timeout, Duration::zero());
    bool ran = false;
    for (;;) {
        const Duration left =
            forever ? kForever : std::max(deadline - Clock::now(), Duration::zero());
        ran = impl_->turn(impl_->waitBound(left));
        // A wake that ran nothing (a clock advance before any timer is due) keeps waiting.
        if (ran || left == Duration::zero() || impl_->stopRequested.load()) break;
    }
    impl_->stopRequested.store(false);
    return ran;
}

void RunLoop::run() {
    Impl::RunScope scope(*this, *impl_);
    if (!scope) return;
    while (!impl_->stopRequested.exchange(false) && impl_->hasWork())
        impl_->turn(impl_->waitBound(kForever));
}

bool RunLoop::runUntil(const std::function<bool()>& pred, Duration timeout) {
    Impl::RunScope scope(*this, *impl_);
    if (!scope) return pred();
    const bool forever = isForever(timeout);
    const auto deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
    while (!pred()) {
        if (impl_->stopRequested.exchange(false)) return pred();
        const auto now = Clock::now();
        if (now >= deadline) return false;
        impl_->turn(impl_->waitBound(std::min<Duration>(deadline - now, kPredicatePoll)));
    }
    return true;
}

std::size_t RunLoop::timerCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->timers.size();
}

// ---------------------------------------------------------------------------
// The main queue

namespace {

struct MainState {
    std::mutex mutex;
    std::shared_ptr<TimeSource> clock;
    std::unique_ptr<RunLoop> loop;
    std::thread thread;  // "MainQueue", when the SDK started one
    bool threadStarted = false;
    std::atomic<bool> quit{false};
};

// Never destroyed: work may still reach the main queue while the process exits.
MainState& mainState() {
    static MainState& state = *std::make_unique<MainState>().release();
    return state;
}

// At exit the SDK's own main thread finishes its current task and ends before
// static objects it might touch are destroyed.
void stopMainThreadAtExit() {
    MainState& s = mainState();
    s.quit.store(true);
    if (RunLoop* loop = gMainLoop.load()) loop->stop();
    if (s.thread.joinable() && s.thread.get_id() != std::this_thread::get_id()) s.thread.join();
}

}  // namespace

RunLoop& RunLoop::main() {
    if (RunLoop* loop = gMainLoop.load(std::memory_order_acquire)) return *loop;
    MainState& s = mainState();
    std::lock_guard lock(s.mutex);
    if (!s.loop) {
        s.loop = std::make_unique<RunLoop>("MainQueue", s.clock);
        s.loop->impl_->owner.store(std::thread::id{});  // bound by whoever runs it first
        gMainLoop.store(s.loop.get(), std::memory_order_release);
    }
    return *s.loop;
}

bool RunLoop::configureMain(std::shared_ptr<TimeSource> clock) {
    MainState& s = mainState();
    std::lock_guard lock(s.mutex);
    if (s.loop) return false;
    s.clock = std::move(clock);
    return true;
}

void RunLoop::startMainThreadIfNeeded() {
    RunLoop& loop = main();
    MainState& s = mainState();
    std::lock_guard lock(s.mutex);
    if (s.threadStarted) return;
    if (loop.impl_->owner.load() != std::thread::id{}) return;  // the host runs it
    s.threadStarted = true;
    s.thread = std::thread([&loop, &s] {
        setCurrentThreadName("MainQueue");
        while (!s.quit.load()) loop.runOnce(kForever);
    });
    // Bound at once, so that isCurrent() and current() are right before the
    // thread gets to run.
    loop.impl_->owner.store(s.thread.get_id());
    std::atexit(stopMainThreadAtExit);
}

}  // namespace yx::platform
