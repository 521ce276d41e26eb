// A thread that runs a RunLoop of its own until it is destroyed.

#include <yx/RunLoop.h>

#include <yx/Log.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

namespace yx::platform {

namespace {

// Long enough to mean "until woken"; runOnce() treats it as no limit.
constexpr Duration kIdleWait = std::chrono::hours(24 * 365 * 10);

// Shared by the LoopThread and its thread, so that a LoopThread destroyed from one
// of its own tasks lets the thread finish that task and tear the loop down itself.
struct LoopThreadState {
    std::unique_ptr<RunLoop> loop;
    std::atomic<bool> quit{false};
    std::atomic<bool> alive{false};
    // Set by the LoopThread's destructor once its posting of the quit task has
    // returned: that post may still be waking the loop after the task ran.
    std::atomic<bool> quitPosted{false};
};

}  // namespace

struct LoopThread::Impl {
    std::shared_ptr<LoopThreadState> state = std::make_shared<LoopThreadState>();
    std::thread thread;
};

LoopThread::LoopThread(std::string name, std::shared_ptr<TimeSource> clock)
    : impl_(std::make_unique<Impl>()) {
    std::promise<void> ready;
    auto started = ready.get_future();
    impl_->thread = std::thread([state = impl_->state, name = std::move(name),
                                 clock = std::move(clock), ready = std::move(ready)]() mutable {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        // Created here, so the loop belongs to this thread from the start.
        state->loop = std::make_unique<RunLoop>(std::move(name), std::move(clock));
        state->alive.store(true);
        ready.set_value();
        while (!state->quit.load()) state->loop->runOnce(kIdleWait);
        state->alive.store(false);
        state->quitPosted.wait(false);
        // Tasks still queued are destroyed here, on the loop's own thread, without running.
        state->loop.reset();
    });
    started.wait();
}

LoopThread::~LoopThread() {
    // NB: quit is set by a task on the loop itself. Setting it from here would let
    // the thread see it, leave its loop and destroy it while we still touch it.
    impl_->state->loop->post([state = impl_->state] { state->quit.store(true); });
    impl_->state->quitPosted.store(true);
    impl_->state->quitPosted.notify_one();
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from one of its own tasks: the thread ends after that task.
        impl_->thread.detach();
        return;
    }
    impl_->thread.join();
}

RunLoop& LoopThread::loop() {
    return *impl_->state->loop;
}

bool LoopThread::isAlive() const {
    return impl_->state->alive.load();
}

}  // namespace yx::platform
