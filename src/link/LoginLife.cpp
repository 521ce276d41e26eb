// The current login and the listeners told when it ends.

#include "link/LoginLife.h"

#include <YXErrorDomain.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

namespace yx {

Error lifeEndedError(LifeEnd why) {
    if (why == LifeEnd::AccountSwitch)
        return {YXRequestEndedErrorDomain, YXRequestEndedAccountSwitched,
                "Cancelled: another account logged in"};
    return {YXRequestEndedErrorDomain, YXRequestEndedLoggedOut, "Cancelled: logged out"};
}

struct LoginLife::Subscription::Slot {
    std::weak_ptr<LoginLife::Listeners> owner;
    Listener listener;
    // The calls of the listener running now, by thread, and whether the
    // subscription has gone: no call starts after that.
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::thread::id> running;
    bool cancelled = false;
};

struct LoginLife::Listeners {
    std::mutex mutex;
    std::vector<std::weak_ptr<Subscription::Slot>> slots;
    std::vector<Listener> once;  // told of the next end, then let go
};

LoginLife::LoginLife() : listeners_(std::make_shared<Listeners>()) {}
LoginLife::~LoginLife() = default;

LoginLife::Subscription& LoginLife::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

LoginLife::Subscription::~Subscription() {
    cancel();
}

void LoginLife::Subscription::cancel() noexcept {
    if (!slot_) return;
    if (auto owner = slot_->owner.lock()) {
        std::lock_guard lock(owner->mutex);
        std::erase_if(owner->slots, [this](const auto& s) {
            auto live = s.lock();
            return !live || live == slot_;
        });
    }
    // A call on another thread may still use what the listener captured: wait
    // for it. One on this thread is the listener ending its own subscription.
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(slot_->mutex);
    slot_->cancelled = true;
    slot_->idle.wait(lock, [&] {
        return std::all_of(slot_->running.begin(), slot_->running.end(),
                           [&](std::thread::id t) { return t == me; });
    });
    lock.unlock();
    slot_.reset();
}

LoginLife::Generation LoginLife::current() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool LoginLife::switchedSince(Generation generation) const {
    std::lock_guard lock(mutex_);
    return lastSwitched_ >= generation && lastSwitched_ != 0;
}

std::string LoginLife::accountId() const {
    std::lock_guard lock(mutex_);
    return accountId_;
}

void LoginLife::end(LifeEnd why) {
    Generation ended = 0;
    {
        std::lock_guard lock(mutex_);
        if (endedSinceLogin_ && why == LifeEnd::Logout) return;
        ended = generation_++;
        endedSinceLogin_ = true;
        if (why == LifeEnd::AccountSwitch) lastSwitched_ = ended;
    }
    tell(ended, why);
}

// One decision under the lock: the life ends and the new one takes the id
// together, so a logout on another thread falls wholly before (and the switch
// then ends the life it began) or wholly after (and ends the new account's life).
bool LoginLife::loggedIn(std::string_view accountId) {
    Generation ended = 0;
    {
        std::lock_guard lock(mutex_);
        const bool switched = !accountId_.empty() && accountId_ != accountId;
        if (switched) lastSwitched_ = ended = generation_++;
        accountId_ = std::string(accountId);
        endedSinceLogin_ = false;
        awaitingLogin_ = false;
    }
    if (ended == 0) return false;
    tell(ended, LifeEnd::AccountSwitch);
    return true;
}

bool LoginLife::switchTo(std::string_view accountId) {
    Generation ended = 0;
    {
        std::lock_guard lock(mutex_);
        const bool switched = !accountId_.empty() && accountId_ != accountId;
        if (switched) lastSwitched_ = ended = generation_++;
        accountId_ = std::string(accountId);
        awaitingLogin_ = true;
    }
    if (ended == 0) return false;
    tell(ended, LifeEnd::AccountSwitch);
    return true;
}

bool LoginLife::accountActive() const {
    std::lock_guard lock(mutex_);
    return !endedSinceLogin_ && !awaitingLogin_;
}

bool LoginLife::sendsOpen() const {
    std::lock_guard lock(mutex_);
    return !sendsHeld_;
}

void LoginLife::holdSends() {
    std::lock_guard lock(mutex_);
    sendsHeld_ = true;
}

void LoginLife::openSends() {
    std::lock_guard lock(mutex_);
    sendsHeld_ = false;
}

void LoginLife::tell(Generation ended, LifeEnd why) {
    std::vector<std::shared_ptr<Subscription::Slot>> live;
    std::vector<Listener> once;
    {
        std::lock_guard lock(listeners_->mutex);
        for (const auto& s : listeners_->slots)
            if (auto slot = s.lock()) live.push_back(std::move(slot));
        once.swap(listeners_->once);
    }
    for (const auto& listener : once) listener(ended, why);
    const auto me = std::this_thread::get_id();
    for (const auto& slot : live) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->cancelled || !slot->listener) continue;
            slot->running.push_back(me);
        }
        slot->listener(ended, why);
        std::lock_guard lock(slot->mutex);
        slot->running.erase(std::find(slot->running.begin(), slot->running.end(), me));
        slot->idle.notify_all();
    }
}

LoginLife::Subscription LoginLife::onEnd(Listener listener) {
    Subscription s;
    s.slot_ = std::make_shared<Subscription::Slot>();
    s.slot_->owner = listeners_;
    s.slot_->listener = std::move(listener);
    std::lock_guard lock(listeners_->mutex);
    listeners_->slots.push_back(s.slot_);
    return s;
}

void LoginLife::onNextEnd(Listener listener) {
    std::lock_guard lock(listeners_->mutex);
    listeners_->once.push_back(std::move(listener));
}

}  // namespace yx
