#pragma once

#include <yx/RunLoop.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yx::store {

// The records a WriteRetry kept, by the name of their delivery (the same for
// the service's next delivery of the same record), and, once one has passed,
// how to acknowledge it again (see InboundGate).
//
// Life: the retry's; its entries end with the retry's login (clear). Bounded
// in number (the oldest are forgotten first) and in time: a passed record is
// remembered for kRememberedFor, long enough for the redeliveries after a
// reset and its back-off; after that a delivery of it is handled as a new one
// (its handler finds its rows, as for any redelivery).
//
// Thread-safe.
class KeptRecords {
  public:
    // Sends the acknowledgement again, echoing `transactionID`.
    using Acknowledge = std::function<void(std::uint64_t transactionID)>;

    static constexpr std::size_t kLimit = 4096;
    static constexpr std::chrono::minutes kRememberedFor{5};

    // The clock that ages the entries (null: the steady clock); tests pass a manual one.
    void useClock(std::shared_ptr<const platform::TimeSource> clock) {
        std::lock_guard lock(mutex_);
        clock_ = std::move(clock);
    }

    // `record` was kept: the first of its deliveries to pass is the one that
    // goes out whole.
    void kept(std::string_view record) {
        std::lock_guard lock(mutex_);
        forgetExpired();
        if (index_.count(std::string(record))) return;
        order_.push_back(Entry{std::string(record), {}, now()});
        index_.emplace(order_.back().record, std::prev(order_.end()));
        if (order_.size() > kLimit) {
            index_.erase(order_.front().record);
            order_.pop_front();
        }
    }
    // `record` passed now. True when it goes out whole: it was never kept, or
    // this is the first of its deliveries to pass (it is remembered then with
    // `again()`, made only in that case). False when an earlier one passed.
    bool claim(std::string_view record, const std::function<Acknowledge()>& again) {
        std::lock_guard lock(mutex_);
        forgetExpired();
        auto it = index_.find(std::string(record));
        if (it == index_.end()) return true;
        if (it->second->again) return false;
        it->second->again = again();
        it->second->since = now();
        order_.splice(order_.end(), order_, it->second);
        return true;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        order_.clear();
        index_.clear();
    }
    // How to acknowledge `record` again, when a delivery of it passed already.
    Acknowledge passed(std::string_view record) {
        std::lock_guard lock(mutex_);
        forgetExpired();
        auto it = index_.find(std::string(record));
        return it == index_.end() ? Acknowledge{} : it->second->again;
    }

  private:
    struct Entry {
        std::string record;
        Acknowledge again;  // set once a delivery of it passed
        platform::TimePoint since;
    };

    platform::TimePoint now() const { return clock_ ? clock_->now() : platform::Clock::now(); }
    void forgetExpired() {
        const platform::TimePoint now = this->now();
        while (!order_.empty() && now - order_.front().since >= kRememberedFor) {
            index_.erase(order_.front().record);
            order_.pop_front();
        }
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const platform::TimeSource> clock_;
    std::list<Entry> order_;  // oldest first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace yx::store
