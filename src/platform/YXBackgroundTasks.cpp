// Work the application asks to finish in the background.

#include <YXBackgroundTasks.h>

#include <atomic>
#include <mutex>

namespace {

// Tasks without a time limit: begin() drops the expiry callback, so it never runs, and end() has
// nothing to release. Ids count up from 1, as fetch_add returns the value before the addition.
class NeverExpiringTasks final : public YXBackgroundTasks {
  public:
    TaskId begin(std::function<void()>) override { return next_.fetch_add(1) + 1; }
    void end(TaskId) override {}

  private:
    std::atomic<TaskId> next_{0};
};

std::mutex& installedMutex() {
    static std::mutex m;
    return m;
}

// Call with installedMutex() held; the reference itself gives no protection.
std::shared_ptr<YXBackgroundTasks>& installed() {
    static std::shared_ptr<YXBackgroundTasks> tasks;
    return tasks;
}

}  // namespace

std::shared_ptr<YXBackgroundTasks> YXBackgroundTasks::makeDefault() {
    return std::make_shared<NeverExpiringTasks>();
}

std::shared_ptr<YXBackgroundTasks> YXBackgroundTasks::shared() {
    std::lock_guard lock(installedMutex());
    if (!installed()) installed() = makeDefault();
    return installed();
}

// Null brings back the default, so shared() always has an object to return.
void YXBackgroundTasks::install(std::shared_ptr<YXBackgroundTasks> tasks) {
    std::lock_guard lock(installedMutex());
    installed() = tasks ? std::move(tasks) : makeDefault();
}
