// The store's transaction: performBatch runs a body of store operations as
// one SQLite transaction on the calling thread's connection, and the
// notifications those operations leave (DataStoreImpl::deferIfBatch) are
// posted after the commit, or dropped with a rollback. A batch inside a batch
// is part of the outer one. Every operation inside reads the clock the batch
// read before it took the lock (BatchAwareClock, YXDataStore.cpp).
//
// Locks: the store's mutex for the whole of the outer batch, taken through
// LockedLogging; the notifications are posted after it is released.

#include "YXDataStore.h"

#include <yx/Log.h>
#include <yx/NotificationCenter.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "store/DataStoreImpl.h"

bool YXDataStore::performBatch(const std::function<bool()>& body) {
    constexpr const char* kMethod = "performBatch:";
    std::vector<yx::platform::Notification> toPost;
    // The client's clock is read here, before the lock; what runs inside reads
    // this reading (a nested batch reads the outer one's).
    const yx::store::ClockSnapshot clock(*impl_->clock);
    const yx::store::BatchAwareClock::BatchScope batchClock(*impl_->clock, clock);
    {
        yx::log::LockedLogging lock(impl_->mutex);
        // On the side connection (the main one's holder waits for another
        // process's lock) the batch waits for the lock as a plain write there
        // does, with its own state.
        auto& batch = impl_->batch();
        // The depth comes back down however the body ends (a throw included), so
        // that later operations never take themselves for part of this batch.
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
            Depth(const Depth&) = delete;
            Depth& operator=(const Depth&) = delete;
        };
        if (batch.depth > 0) {
            // Nested: part of the running transaction, which decides for it.
            Depth nested(batch.depth);
            return body();
        }
        const std::size_t deferredBefore = batch.deferred.size();
        // Also on a throw: the notifications of a batch that did not commit are dropped.
        struct Deferred {
            std::vector<yx::platform::Notification>& list;
            std::size_t keep;
            ~Deferred() { list.resize(keep); }
        } dropDeferred{batch.deferred, deferredBefore};
        yx::store::Transaction tx(impl_->db);
        if (impl_->isDBError(tx.beginResult(), kMethod)) return false;
        bool keep = false;
        {
            Depth outer(batch.depth);
            keep = body();
        }
        if (!keep) return false;  // rolled back by `tx`
        // NB: SQLite ends the transaction by itself after some errors (a full disk).
        if (!impl_->db.inTransaction()) {
            YX_LOG("%s ERROR: the transaction ended before its commit", kMethod);
            return false;
        }
        if (impl_->isDBError(tx.commit(), kMethod)) return false;
        toPost.assign(batch.deferred.begin() + static_cast<std::ptrdiff_t>(deferredBefore),
                      batch.deferred.end());
    }
    for (const auto& n : toPost) impl_->notifications().post(n);
    return true;
}
