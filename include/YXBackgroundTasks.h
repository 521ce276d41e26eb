#pragma once
// YXBackgroundTasks: work the application asks to finish after it went to the
// background. `begin` takes an expiry handler and returns the task's id;
// `end` finishes it. 0 is the invalid id.
//
// The default hands out ids and never expires a task: Linux suspends no
// process for being in the background. A host with a stricter platform
// installs its own; its expiry handlers may run on any thread.

#include <YXExport.h>

#include <cstdint>
#include <functional>
#include <memory>

class YX_EXPORT YXBackgroundTasks {
  public:
    using TaskId = std::uint64_t;
    static constexpr TaskId kInvalidTask = 0;

    virtual ~YXBackgroundTasks() = default;
    // Any thread. Never returns kInvalidTask.
    virtual TaskId begin(std::function<void()> expiryHandler) = 0;
    // Any thread; an unknown or invalid id is ignored.
    virtual void end(TaskId id) = 0;

    // The installed implementation (the default until a host installs one).
    static std::shared_ptr<YXBackgroundTasks> shared();
    // nullptr restores the default.
    static void install(std::shared_ptr<YXBackgroundTasks> tasks);
    // A fresh default implementation (tests, tools).
    static std::shared_ptr<YXBackgroundTasks> makeDefault();
};
