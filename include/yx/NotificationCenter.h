#pragma once
// Publish/subscribe of named notifications.
//
// Delivery is synchronous on the posting thread. Observers may be added or
// removed from any thread, also from inside a delivery: an observer removed
// during a delivery is not called afterwards (unless it was already running).
// No lock is held while an observer runs.

#include <YXExport.h>
#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace yx::platform {

struct YX_EXPORT Notification {
    std::string name;
    const void* object = nullptr;  // the sender, if any (identity only; never dereferenced)
    Dictionary userInfo;
};

using ObserverToken = std::uint64_t;  // 0 is never a valid token

class YX_EXPORT NotificationCenter {
  public:
    using Observer = std::function<void(const Notification&)>;

    // The process-wide centre (never destroyed).
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes `name` (empty: every name), only from `object` when it is not null.
    // An observer added during a delivery is called from the next post on.
    // Returns 0 (and adds nothing) for an empty fn.
    ObserverToken addObserver(std::string name, Observer fn, const void* object = nullptr);
    void removeObserver(ObserverToken token);

    // Delivers to the matching observers, in the order they were added, on the calling thread.
    void post(const Notification& n);
    void post(std::string name, const void* object = nullptr, Dictionary userInfo = {});
    // Posts a task to RunLoop::main() that posts the notification there. If this
    // centre is destroyed before that task runs, nothing is delivered.
    void postOnMain(Notification n);
    // As postOnMain, for news a host may start observing only after it was
    // posted (what happens while the SDK is built): when no observer of its
    // name takes it on the main queue, it is held until the first observer of
    // that name (from its sender) is added, which gets it on the main queue,
    // once. Held for the life of the centre; at most a few per name.
    void postOnMainHeldForFirstObserver(Notification n);

  private:
    struct YX_HIDDEN Impl;
    std::unique_ptr<Impl> impl_;
};

// Removes its observer when destroyed.
class YX_EXPORT ScopedObserver {
  public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& c, ObserverToken t) : center_(&c), token_(t) {}
    ScopedObserver(ScopedObserver&& o) noexcept { *this = std::move(o); }
    ScopedObserver& operator=(ScopedObserver&& o) noexcept {
        if (this != &o) {
            reset();
            center_ = o.center_;
            token_ = o.token_;
            o.center_ = nullptr;
            o.token_ = 0;
        }
        return *this;
    }
    ~ScopedObserver() { reset(); }
    void reset() {
        if (center_ && token_) center_->removeObserver(token_);
        center_ = nullptr;
        token_ = 0;
    }

  private:
    NotificationCenter* center_ = nullptr;
    ObserverToken token_ = 0;
};

}  // namespace yx::platform
