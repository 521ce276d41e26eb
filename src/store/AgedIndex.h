#pragma once

#include <yx/RunLoop.h>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace yx::store {

// Values by a text key, remembered for a while and up to a number: the oldest
// (by when they were added or last refreshed) are forgotten first, and any
// older than `keptFor` go at the next look. What the gate and the retry
// remember about records the service may deliver again. An entry may be
// pinned while what it is about is still kept: then neither time nor the
// limit forgets it (pinned entries are bounded by what keeps them).
//
// Not thread-safe: its owner holds its own lock around every call.
template <class Value>
class AgedIndex {
  public:
    AgedIndex(std::size_t limit, platform::Duration keptFor) : limit_(limit), keptFor_(keptFor) {}

    // The clock that ages the entries (null: the steady clock); tests pass a manual one.
    void useClock(std::shared_ptr<const platform::TimeSource> clock) { clock_ = std::move(clock); }

    // Forgets what has aged out, telling `forgotten(key, value)` of each.
    template <class Forgotten>
    void forgetExpired(Forgotten&& forgotten) {
        const platform::TimePoint now = this->now();
        while (!order_.empty() && now - order_.front().since >= keptFor_) {
            forgotten(order_.front().key, order_.front().value);
            index_.erase(order_.front().key);
            order_.pop_front();
        }
    }
    void forgetExpired() {
        forgetExpired([](const std::string&, const Value&) {});
    }

    Value* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->value;
    }
    bool pinned(const std::string& key) const {
        auto it = index_.find(key);
        return it != index_.end() && it->second->pinned;
    }
    // Adds `key` (which must not be there yet) as the newest entry, forgetting
    // the oldest beyond the limit.
    void add(std::string key, Value value) {
        order_.push_back(Entry{std::move(key), std::move(value), now(), false});
        index_.emplace(order_.back().key, std::prev(order_.end()));
        if (order_.size() > limit_) {
            index_.erase(order_.front().key);
            order_.pop_front();
        }
    }
    // Makes `key` the newest entry, as if added now (a pinned one stays pinned).
    void refresh(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end() || it->second->pinned) return;
        it->second->since = now();
        order_.splice(order_.end(), order_, it->second);
    }
    // Keeps `key` (which must be there) until unpin: it ages no more and the
    // limit passes it by.
    void pin(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end() || it->second->pinned) return;
        it->second->pinned = true;
        pinned_.splice(pinned_.end(), order_, it->second);
    }
    // Ages `key` again, as if added now.
    void unpin(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end() || !it->second->pinned) return;
        it->second->pinned = false;
        it->second->since = now();
        order_.splice(order_.end(), pinned_, it->second);
        if (order_.size() > limit_) {
            index_.erase(order_.front().key);
            order_.pop_front();
        }
    }
    void erase(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        (it->second->pinned ? pinned_ : order_).erase(it->second);
        index_.erase(it);
    }
    void clear() {
        order_.clear();
        pinned_.clear();
        index_.clear();
    }
    std::size_t size() const { return index_.size(); }

  private:
    struct Entry {
        std::string key;
        Value value;
        platform::TimePoint since;
        bool pinned;
    };

    platform::TimePoint now() const { return clock_ ? clock_->now() : platform::Clock::now(); }

    std::size_t limit_;
    platform::Duration keptFor_;
    std::shared_ptr<const platform::TimeSource> clock_;
    std::list<Entry> order_;   // oldest first
    std::list<Entry> pinned_;  // in no order; neither aged nor counted
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace yx::store
