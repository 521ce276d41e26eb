#include "store/WriteRetry.h"

#include <yx/Log.h>

#include <algorithm>
#include <utility>

namespace yx::store {

std::shared_ptr<WriteRetry> WriteRetry::make(platform::RunLoop* loop) {
    return std::shared_ptr<WriteRetry>(new WriteRetry(loop));
}

WriteRetry::WriteRetry(platform::RunLoop* loop) : loop_(loop) {}

// A timer still armed finds the retry gone (it holds it weakly); the loop may
// already be gone too, so it is not cancelled here.
WriteRetry::~WriteRetry() = default;

void WriteRetry::keep(std::string key, Apply apply, Done done, Dropped dropped, KeptFor life) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const auto& item) { return item->key == key; });
    auto item =
        std::make_shared<Item>(Item{std::move(key), std::move(apply), std::move(done),
                                    std::move(dropped), life, life_ ? life_->current() : 0});
    if (it != items_.end()) {
        *it = std::move(item);
    } else {
        YX_LOG("::VUDEVE:: %s kept: applied again once the store writes", item->key.c_str());
        items_.push_back(std::move(item));
    }
    if (!loop_) {
        ownThread_ = std::make_unique<platform::LoopThread>("yx-write-retry");
        loop_ = &ownThread_->loop();
    }
    armLocked();
}

bool WriteRetry::forget(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const auto& item) { return item->key == key; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
}

void WriteRetry::clear() {
    drop(false);
}

void WriteRetry::drop(bool sessionOnly) {
    std::list<std::shared_ptr<Item>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (sessionOnly) {
            for (auto it = items_.begin(); it != items_.end();) {
                if ((*it)->life == KeptFor::Session)
                    dropped.splice(dropped.end(), items_, it++);
                else
                    ++it;
            }
        } else {
            dropped.swap(items_);
        }
        ++epoch_;
        delay_ = kFirstDelay;
        // The account's items wait for the next login's store.
        armLocked();
    }
    // Another account's login wipes the store next: an apply already running
    // finishes first (one that starts now finds its life ended).
    if (!sessionOnly) {
        std::lock_guard wait(applyMutex_);
    }
    // Passed records of the session's: a logout ends them; the account's
    // (answers) are not among them.
    kept_.clear();
    if (!dropped.empty())
        YX_LOG("::VUDEVE:: %zu kept writes dropped: their login ended", dropped.size());
    for (const auto& item : dropped)
        if (item->dropped) item->dropped();
    // The closures are destroyed here, outside the lock.
}

void WriteRetry::endWith(std::shared_ptr<LoginLife> life) {
    std::weak_ptr<WriteRetry> weak = weak_from_this();
    auto subscription = life->onEnd([weak](LoginLife::Generation, LifeEnd why) {
        if (auto self = weak.lock()) self->drop(why == LifeEnd::Logout);
    });
    LoginLife::Subscription last;
    {
        std::lock_guard lock(mutex_);
        life_ = std::move(life);
        last = std::exchange(lifeEnd_, std::move(subscription));
    }
    // Ended here, outside the lock: it waits for its listener, which may be
    // running on another thread and need the lock to clear.
}

namespace {
bool stillItsLife(const LoginLife* life, KeptFor whose, LoginLife::Generation generation) {
    if (!life) return true;
    if (whose == KeptFor::Account) return !life->switchedSince(generation);
    return life->isCurrent(generation);
}
}  // namespace

std::optional<bool> WriteRetry::applyOnce(const Item& item) {
    std::shared_ptr<const LoginLife> life;
    {
        std::lock_guard lock(mutex_);
        life = life_;
    }
    // A kept record's lock is taken before the store's, as its deliveries
    // take them: a delivery holding it and waiting for the store, and this
    // apply holding the store and waiting for it, would wait for good.
    const auto applying = kept_.applying(item.key);
    // Asked under the apply lock: once another account's login has ended the
    // life, the tables are about to be wiped for it (the end waits for this
    // lock, so an apply that got here first commits before the wipe starts).
    std::lock_guard apply(applyMutex_);
    if (!stillItsLife(life.get(), item.life, item.generation)) return std::nullopt;
    return item.apply();
}

std::size_t WriteRetry::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

bool WriteRetry::holds(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return std::any_of(items_.begin(), items_.end(),
                       [&](const auto& item) { return item->key == key; });
}

void WriteRetry::armLocked() {
    if (armed_ || items_.empty()) return;
    armed_ = true;
    std::weak_ptr<WriteRetry> weak = weak_from_this();
    loop_->addTimer(delay_, [weak] {
        if (auto self = weak.lock()) self->turn();
    });
}

void WriteRetry::turn() {
    for (;;) {
        std::shared_ptr<Item> item;
        std::uint64_t epoch = 0;
        {
            std::lock_guard lock(mutex_);
            armed_ = false;
            if (items_.empty()) {
                delay_ = kFirstDelay;
                return;
            }
            item = items_.front();
            epoch = epoch_;
        }
        const std::optional<bool> applied = applyOnce(*item);
        const bool committed = applied.value_or(false);
        {
            std::lock_guard lock(mutex_);
            if (!applied) {
                // Its life ended: refused, and dropped (the end drops it too).
                auto it = std::find(items_.begin(), items_.end(), item);
                if (it != items_.end()) items_.erase(it);
                continue;
            }
            if (!committed) {
                // The store still does not write: wait longer before the next turn.
                delay_ = std::min(delay_ * 2, kLongestDelay);
                armLocked();
                return;
            }
            // Stored another way meanwhile (forget), or its login ended
            // (clear): what follows was done already, or is not ours to do.
            auto it = std::find(items_.begin(), items_.end(), item);
            // An end came meanwhile and dropped it; one it kept (the
            // account's, over a logout) goes on as any other.
            if (epoch != epoch_ && it == items_.end()) return;
            if (it != items_.end()) {
                items_.erase(it);
            } else {
                auto same = std::find_if(items_.begin(), items_.end(),
                                         [&](const auto& i) { return i->key == item->key; });
                if (same == items_.end()) continue;
                // Kept again (failed again) while it was applied: this one stored it.
                items_.erase(same);
            }
            delay_ = kFirstDelay;
        }
        if (item->done) item->done();
    }
}

}  // namespace yx::store
