#pragma once

#include <yx/RunLoop.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/AgedIndex.h"

namespace yx::store {

// The records a WriteRetry kept, by the name of their delivery (the same for
// the service's next delivery of the same record), and, once one has passed,
// how to acknowledge it again (see InboundGate).
//
// Life: the retry's; its entries end with the retry's login (clear). A record
// still kept is remembered for as long as the retry keeps it, however long the
// store stays locked (the retry's bound bounds these). A passed record is
// remembered from its pass for kRememberedFor, long enough for the
// redeliveries after a reset and the link's longest back-off, and up to
// kLimit of them (at least two full retries' worth; the oldest are forgotten
// first); after that a delivery of it is handled as a new one (its handler
// finds its rows, as for any redelivery).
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
        records_.useClock(std::move(clock));
    }

    // `record` was kept: the first of its deliveries to pass is the one that
    // goes out whole.
    void kept(std::string_view record) {
        std::lock_guard lock(mutex_);
        records_.forgetExpired();
        std::string key(record);
        if (records_.find(key)) return;
        records_.add(key, {});
        records_.pin(key);
    }
    // `record` was not kept after all (the retry had no room): its next
    // delivery is a first one.
    void refused(std::string_view record) {
        std::lock_guard lock(mutex_);
        const std::string key(record);
        const Acknowledge* passedAlready = records_.find(key);
        if (passedAlready && !*passedAlready) records_.erase(key);
    }
    // `record` passed now. True when it goes out whole: it was never kept, or
    // this is the first of its deliveries to pass (it is remembered then with
    // `again()`, made only in that case). False when an earlier one passed.
    bool claim(std::string_view record, const std::function<Acknowledge()>& again) {
        std::lock_guard lock(mutex_);
        records_.forgetExpired();
        const std::string key(record);
        Acknowledge* passedAlready = records_.find(key);
        if (!passedAlready) return true;
        if (*passedAlready) return false;
        *passedAlready = again();
        // Remembered from now: the redeliveries it may still have come after this pass.
        records_.unpin(key);
        return true;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }
    // Held, for a kept `record`, while one delivery of it (or the retry's run
    // of it) writes it and passes: the store announces some changes itself
    // (an edit), so two writing it at once would announce it twice. Not
    // locked for any other record.
    std::unique_lock<std::mutex> applying(std::string_view record) {
        {
            std::lock_guard lock(mutex_);
            if (!records_.find(std::string(record))) return {};
        }
        return std::unique_lock(applying_);
    }
    // How to acknowledge `record` again, when a delivery of it passed already.
    Acknowledge passed(std::string_view record) {
        std::lock_guard lock(mutex_);
        records_.forgetExpired();
        const Acknowledge* again = records_.find(std::string(record));
        return again ? *again : Acknowledge{};
    }

  private:
    mutable std::mutex mutex_;
    std::mutex applying_;  // taken before mutex_, never inside it
    AgedIndex<Acknowledge> records_{kLimit,
                                    kRememberedFor};  // how to acknowledge again, once passed
};

}  // namespace yx::store
