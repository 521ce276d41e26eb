#include "store/WriteRetry.h"

#include <yx/Log.h>

#include "store/InboundGate.h"

#include <algorithm>
#include <utility>

namespace yx::store {

namespace {
// The code of an apply that waits for the service, not the store.
constexpr std::int64_t kWaitsForTheService = -2;
}  // namespace

std::shared_ptr<WriteRetry> WriteRetry::make(platform::RunLoop* loop) {
    return std::shared_ptr<WriteRetry>(new WriteRetry(loop));
}

WriteRetry::WriteRetry(platform::RunLoop* loop) : loop_(loop) {}

// A timer still armed finds the retry gone (it holds it weakly); the loop may
// already be gone too, so it is not cancelled here.
WriteRetry::~WriteRetry() = default;

namespace {
std::size_t valueBytes(const Value& v);

std::size_t dictionaryBytes(const Dictionary& d) {
    std::size_t n = 0;
    // A map node: its links, its key and its value.
    for (const auto& [key, value] : d) n += 48 + sizeof(Value) + key.capacity() + valueBytes(value);
    return n;
}

std::size_t valueBytes(const Value& v) {
    if (const auto* s = v.stringPtr()) return s->capacity() + 1;
    if (const auto* b = v.bytesPtr()) return b->capacity();
    if (const auto* d = v.dictPtr()) return dictionaryBytes(*d);
    if (const auto* l = v.listPtr()) {
        std::size_t n = l->capacity() * sizeof(Value);
        for (const auto& e : *l) n += valueBytes(e);
        return n;
    }
    return 0;
}
}  // namespace

std::size_t keptBytes(const Dictionary& delivery) {
    return sizeof(Dictionary) + dictionaryBytes(delivery);
}

WriteRetry::Items::iterator WriteRetry::findLocked(std::string_view key) {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? items_.end() : it->second;
}

void WriteRetry::countLocked(const Item& item, bool in) {
    if (in) {
        bytes_ += item.bytes;
        if (!item.conversation.empty()) ++conversations_[item.conversation];
        return;
    }
    bytes_ -= item.bytes;
    if (item.conversation.empty()) return;
    auto it = conversations_.find(item.conversation);
    if (it != conversations_.end() && --it->second == 0) conversations_.erase(it);
}

void WriteRetry::eraseLocked(Items::iterator it) {
    countLocked(**it, false);
    byKey_.erase((*it)->key);
    items_.erase(it);
}

bool WriteRetry::keep(std::string key, std::size_t bytes, Apply apply, Done done, Dropped dropped,
                      KeptFor life, std::string conversation) {
    std::lock_guard lock(mutex_);
    auto it = findLocked(key);
    const std::size_t cost = bytes + key.size() + conversation.size() + kItemBytes;
    // A record kept already keeps its place whatever it weighs now: what is
    // kept is never refused later.
    if (it == items_.end() && (items_.size() >= kMostItems || bytes_ + cost > kMostBytes)) {
        YX_LOG("::VUDEVE:: %s not kept: %zu kept writes (%zu bytes) wait already", key.c_str(),
               items_.size(), bytes_);
        return false;
    }
    auto item = std::make_shared<Item>(Item{std::move(key), std::move(apply), std::move(done),
                                            std::move(dropped), life, life_ ? life_->current() : 0,
                                            cost, std::move(conversation)});
    if (it != items_.end()) {
        countLocked(**it, false);
        byKey_.erase((*it)->key);
        *it = std::move(item);
    } else {
        YX_LOG("::VUDEVE:: %s kept: applied again once the store writes", item->key.c_str());
        it = items_.insert(items_.end(), std::move(item));
    }
    countLocked(**it, true);
    byKey_.emplace((*it)->key, it);
    if (!loop_) {
        ownThread_ = std::make_unique<platform::LoopThread>("yx-write-retry");
        loop_ = &ownThread_->loop();
    }
    armLocked();
    return true;
}

bool WriteRetry::forget(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = findLocked(key);
    if (it == items_.end()) return false;
    eraseLocked(it);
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
        for (const auto& item : dropped) {
            countLocked(*item, false);
            byKey_.erase(item->key);
        }
        ++epoch_;
        delay_ = kFirstDelay;
        // The next login's connection is delivered what was left at the service.
        leftAtService_ = false;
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
    OwedRecords::instance().askedAgain();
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

WriteRetry::Applied WriteRetry::applyOnce(const Item& item) {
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
    if (!stillItsLife(life.get(), item.life, item.generation)) return Applied::LifeEnded;
    const bool afterItsLogin = life && !life->isCurrent(item.generation);
    const bool outer = std::exchange(tAfterItsLogin, afterItsLogin);
    const Status status = item.apply();
    tAfterItsLogin = outer;
    if (status.ok()) return Applied::Committed;
    YX_LOG("::VUDEVE:: %s still not stored (%s)", item.key.c_str(), status.message().c_str());
    if (status.error().domain == kInternalErrorDomain && status.error().code == kWaitsForTheService)
        return Applied::Waits;
    return Applied::Failed;
}

std::size_t WriteRetry::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t WriteRetry::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool WriteRetry::holds(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return byKey_.count(key) != 0;
}

bool WriteRetry::holdsConversation(std::string_view conversation) const {
    std::lock_guard lock(mutex_);
    return conversations_.count(std::string(conversation)) != 0;
}

void WriteRetry::armLocked() {
    if (armed_ || items_.empty()) return;
    armed_ = true;
    std::weak_ptr<WriteRetry> weak = weak_from_this();
    timer_ = loop_->addTimer(delay_, [weak] {
        if (auto self = weak.lock()) self->turn();
    });
}

void WriteRetry::turnNow() {
    std::lock_guard lock(mutex_);
    if (items_.empty() || !loop_) return;
    // The turn on its way after the back-off comes now instead; one already
    // running sees this one next.
    if (armed_ && timer_ != 0) loop_->cancelTimer(timer_);
    armed_ = true;
    timer_ = 0;
    std::weak_ptr<WriteRetry> weak = weak_from_this();
    loop_->post([weak] {
        if (auto self = weak.lock()) self->turn();
    });
}

void WriteRetry::askAgainWith(std::function<void()> ask) {
    std::lock_guard lock(mutex_);
    askAgain_ = std::move(ask);
}

Status WriteRetry::waitsForTheService(const std::string& what) {
    return Error{kInternalErrorDomain, kWaitsForTheService,
                 what + " waits for an earlier record the service holds"};
}

void WriteRetry::leftAtTheService() {
    std::lock_guard lock(mutex_);
    leftAtService_ = true;
}

void WriteRetry::turn() {
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        timer_ = 0;
    }
    for (;;) {
        std::shared_ptr<Item> item;
        std::uint64_t epoch = 0;
        {
            std::unique_lock lock(mutex_);
            if (items_.empty()) {
                delay_ = kFirstDelay;
                if (!std::exchange(leftAtService_, false)) return;
                const auto ask = askAgain_;
                lock.unlock();
                // Drained: what was left at the service is asked for again,
                // and waits for that delivery from now.
                YX_LOG(
                    "::VUDEVE:: kept writes stored: the service is asked again for the records "
                    "left with it");
                OwedRecords::instance().askedAgain();
                if (ask) ask();
                return;
            }
            item = items_.front();
            epoch = epoch_;
        }
        const Applied applied = applyOnce(*item);
        bool asking = false;
        std::function<void()> ask;
        {
            std::lock_guard lock(mutex_);
            auto it = findLocked(item->key);
            const bool same = it != items_.end() && *it == item;
            if (applied == Applied::LifeEnded) {
                // Its life ended: refused, and dropped (the end drops it too).
                if (same) eraseLocked(it);
                continue;
            }
            if (applied == Applied::Failed || applied == Applied::Waits) {
                // The store still does not write, or the record waited for
                // has not come: wait longer before the next turn.
                delay_ = std::min(delay_ * 2, kLongestDelay);
                armLocked();
                // One left at the service comes only once it is asked again.
                if (applied == Applied::Failed || !std::exchange(leftAtService_, false)) return;
                asking = true;
                ask = askAgain_;
            } else {
                // Stored another way meanwhile (forget), or its login ended
                // (clear): what follows was done already, or is not ours to do.
                // An end came meanwhile and dropped it; one it kept (the
                // account's, over a logout) goes on as any other.
                if (epoch != epoch_ && !same) return;
                if (it == items_.end()) continue;
                // Itself, or kept again (failed again) while it was applied: this one stored it.
                eraseLocked(it);
                delay_ = kFirstDelay;
            }
        }
        if (asking) {
            YX_LOG(
                "::VUDEVE:: a kept record waits for one left at the service: it is asked "
                "again");
            OwedRecords::instance().askedAgain();
            if (ask) ask();
            return;
        }
        if (item->done) item->done();
    }
}

}  // namespace yx::store
