// The disappearing-messages timer.

#include "chat/DisappearTimer.h"

#include <YXNotifications.h>
#include <yx/Log.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "store/WriteRetry.h"

namespace yx::chat {

namespace {

// Timers by store, for the stamp hook. Weak: a timer may go first.
std::mutex gTimersMutex;
std::map<const YXDataStore*, std::weak_ptr<DisappearTimer>>& timers() {
    static auto* m = new std::map<const YXDataStore*, std::weak_ptr<DisappearTimer>>();
    return *m;
}

}  // namespace

std::shared_ptr<DisappearTimer> DisappearTimer::start(YXDataStore& store, platform::RunLoop& loop,
                                                      platform::NotificationCenter& center) {
    auto t = std::make_shared<DisappearTimer>(store, loop);
    std::weak_ptr<DisappearTimer> weak = t;
    t->observer_ = platform::ScopedObserver(center, center.addObserver(
                                                        kYXReloadChatNotification,
                                                        [weak](const platform::Notification&) {
                                                            if (auto self = weak.lock())
                                                                self->rearm();
                                                        },
                                                        &store));
    {
        std::lock_guard lock(gTimersMutex);
        timers()[&store] = t;
    }
    t->rearm();
    return t;
}

void DisappearTimer::stamped(YXDataStore& store) {
    std::shared_ptr<DisappearTimer> t;
    {
        std::lock_guard lock(gTimersMutex);
        auto it = timers().find(&store);
        if (it != timers().end()) t = it->second.lock();
    }
    if (t) t->rearm();
}

DisappearTimer::DisappearTimer(YXDataStore& store, platform::RunLoop& loop)
    : store_(store), loop_(loop), backOff_(store::WriteRetry::kFirstDelay) {}

DisappearTimer::~DisappearTimer() {
    {
        std::lock_guard lock(gTimersMutex);
        auto it = timers().find(&store_);
        if (it != timers().end() && it->second.expired()) timers().erase(it);
    }
    std::lock_guard lock(mutex_);
    if (timer_) loop_.cancelTimer(timer_);
}

void DisappearTimer::rearm() {
    // Held across the read so that the last re-arm always reflects the latest rows.
    std::lock_guard lock(mutex_);
    if (timer_) loop_.cancelTimer(timer_);
    timer_ = 0;
    const auto earliest = store_.earliestDisappearTime();
    if (!earliest) return;
    const auto expiry = YXDate(
        std::chrono::duration_cast<YXDate::duration>(std::chrono::duration<double>(*earliest)));
    const auto left = std::max(expiry - store_.deviceNow(), YXDate::duration::zero());
    // The sweep deletes rows whose moment is strictly before now: fire one
    // millisecond after it (rounded up) so that the row is due.
    const auto delay =
        std::chrono::ceil<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
    std::weak_ptr<DisappearTimer> weak = weak_from_this();
    timer_ = loop_.addTimer(delay, [weak] {
        if (auto self = weak.lock()) self->fire();
    });
}

bool DisappearTimer::armed() const {
    std::lock_guard lock(mutex_);
    return timer_ != 0;
}

void DisappearTimer::fire() {
    {
        std::lock_guard lock(mutex_);
        timer_ = 0;
    }
    // A sweep that could not write (another process holds the file) is
    // logged by the store, and tried again after a back-off: the rows are
    // still due, so a plain re-arm would fire at once, again and again.
    if (store_.deleteAllDisappearChatsAfterExpiry()) {
        {
            std::lock_guard lock(mutex_);
            backOff_ = store::WriteRetry::kFirstDelay;
        }
        rearm();
        return;
    }
    std::lock_guard lock(mutex_);
    if (timer_) return;  // re-armed meanwhile by a stamp or a setting
    const auto delay = backOff_;
    backOff_ = std::min(backOff_ * 2, std::chrono::milliseconds(store::WriteRetry::kLongestDelay));
    std::weak_ptr<DisappearTimer> weak = weak_from_this();
    timer_ = loop_.addTimer(delay, [weak] {
        if (auto self = weak.lock()) self->fire();
    });
}

}  // namespace yx::chat
