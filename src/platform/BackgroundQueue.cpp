// The small thread pool behind the background queues.

#include <yx/RunLoop.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace yx::platform {

namespace {

// Shared with the workers, so that a queue destroyed from one of its own workers
// does not free what the other workers still use.
struct QueueState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> work;  // guarded by mutex
    bool stopping = false;                   // guarded by mutex
};

void runWorker(const std::shared_ptr<QueueState>& state) noexcept {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(state->mutex);
            state->ready.wait(lock, [&] { return state->stopping || !state->work.empty(); });
            if (state->work.empty()) return;  // stopping, and everything queued has run
            fn = std::move(state->work.front());
            state->work.pop_front();
        }
        // noexcept: a task that throws is a programming error and ends the process.
        fn();
    }
}

}  // namespace

struct BackgroundQueue::Impl {
    std::shared_ptr<QueueState> state = std::make_shared<QueueState>();
    std::vector<std::thread> threads;
};

BackgroundQueue& BackgroundQueue::global() {
    // Never destroyed: work may still be queued while the process exits.
    static BackgroundQueue& queue =
        *std::make_unique<BackgroundQueue>(
             std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4))
             .release();
    return queue;
}

BackgroundQueue::BackgroundQueue(std::size_t threads, std::string name)
    : impl_(std::make_unique<Impl>()) {
    threads = std::max<std::size_t>(threads, 1);
    impl_->threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        impl_->threads.emplace_back(
            [state = impl_->state, threadName = name + "-" + std::to_string(i + 1)] {
                ::pthread_setname_np(::pthread_self(), threadName.substr(0, 15).c_str());
                runWorker(state);
            });
    }
}

BackgroundQueue::~BackgroundQueue() {
    {
        std::lock_guard lock(impl_->state->mutex);
        impl_->state->stopping = true;
    }
    impl_->state->ready.notify_all();
    for (auto& t : impl_->threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // destroyed from its own worker: that worker drains and ends by itself
        else
            t.join();
    }
}

void BackgroundQueue::post(std::function<void()> fn) {
    if (!fn) return;
    {
        std::lock_guard lock(impl_->state->mutex);
        impl_->state->work.push_back(std::move(fn));
    }
    impl_->state->ready.notify_one();
}

}  // namespace yx::platform
