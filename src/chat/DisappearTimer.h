#pragma once
// Deletes disappearing messages when they expire, not only at the next read:
// one one-shot timer on a run loop at the earliest stamped expiry among the
// conversations that have the setting. It is armed when started (from the
// stored stamps, so it holds across restarts) and re-armed after every stamp,
// every setting change and every sweep (the store posts
// "ReloadChatNotification" for the last two). When it fires it runs the
// store's sweep; a fire before anything is due deletes nothing and re-arms. A
// sweep that could not write is tried again after a back-off.

#include <YXDataStore.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace yx::chat {

class DisappearTimer : public std::enable_shared_from_this<DisappearTimer> {
  public:
    // `center` is where the store posts. The delay comes from the store's
    // device clock; the timer runs on `loop`'s time source.
    static std::shared_ptr<DisappearTimer> start(YXDataStore& store, platform::RunLoop& loop,
                                                 platform::NotificationCenter& center);
    // Re-arms the timer of that store, if it has one (after a stamp).
    static void stamped(YXDataStore& store);

    DisappearTimer(YXDataStore& store, platform::RunLoop& loop);
    ~DisappearTimer();
    DisappearTimer(const DisappearTimer&) = delete;
    DisappearTimer& operator=(const DisappearTimer&) = delete;

    void rearm();
    // Whether a timer is pending.
    [[nodiscard]] bool armed() const;

  private:
    void fire();

    YXDataStore& store_;
    platform::RunLoop& loop_;
    platform::ScopedObserver observer_;
    mutable std::mutex mutex_;
    platform::TimerId timer_ = 0;
    // The wait before the sweep is tried again after one that could not write.
    std::chrono::milliseconds backOff_;
};

}  // namespace yx::chat
