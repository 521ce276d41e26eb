// The current login and the listeners told when it ends.

#include "link/LoginLife.h"

#include <YXErrorDomain.h>

#include <algorithm>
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
};

struct LoginLife::Listeners {
    std::mutex mutex;
    std::vector<std::weak_ptr<Subscription::Slot>> slots;
};

LoginLife::LoginLife() : listeners_(std::make_shared<Listeners>()) {}
LoginLife::~LoginLife() = default;

LoginLife::Subscription::~Subscription() {
    if (!slot_) return;
    if (auto owner = slot_->owner.lock()) {
        std::lock_guard lock(owner->mutex);
        std::erase_if(owner->slots, [this](const auto& s) {
            auto live = s.lock();
            return !live || live == slot_;
        });
    }
}

LoginLife::Generation LoginLife::current() const {
    std::lock_guard lock(mutex_);
    return generation_;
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
    }
    std::vector<std::shared_ptr<Subscription::Slot>> live;
    {
        std::lock_guard lock(listeners_->mutex);
        for (const auto& s : listeners_->slots)
            if (auto slot = s.lock()) live.push_back(std::move(slot));
    }
    for (const auto& slot : live)
        if (slot->listener) slot->listener(ended, why);
}

bool LoginLife::loggedIn(std::string_view accountId) {
    bool switched = false;
    {
        std::lock_guard lock(mutex_);
        switched = !accountId_.empty() && accountId_ != accountId;
    }
    if (switched) end(LifeEnd::AccountSwitch);
    std::lock_guard lock(mutex_);
    accountId_ = std::string(accountId);
    endedSinceLogin_ = false;
    return switched;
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

}  // namespace yx
