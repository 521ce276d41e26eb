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
#include <string>
#include <vector>

#include "store/DataStoreImpl.h"
#include "store/StoreWrites.h"

namespace yx::store {

Status batch(YXDataStore& store, const std::function<Status()>& body) {
    constexpr const char* kMethod = "performBatch:";
    auto& impl = StoreAccess::of(store);
    std::vector<yx::platform::Notification> toPost;
    // The client's clock is read here, before the lock; what runs inside reads
    // this reading (a nested batch reads the outer one's).
    const ClockSnapshot clock(*impl.clock);
    const BatchAwareClock::BatchScope batchClock(*impl.clock, clock);
    {
        yx::log::LockedLogging lock(impl.mutex);
        // On the side connection (the main one's holder waits for another
        // process's lock) the batch waits for the lock as a plain write there
        // does, with its own state.
        auto& state = impl.batch();
        // The depth comes back down however the body ends (a throw included), so
        // that later operations never take themselves for part of this batch.
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
            Depth(const Depth&) = delete;
            Depth& operator=(const Depth&) = delete;
        };
        if (state.depth > 0) {
            // Nested: part of the running transaction, which decides for it.
            Depth nested(state.depth);
            return body();
        }
        const std::size_t deferredBefore = state.deferred.size();
        // Also on a throw: the notifications of a batch that did not commit are
        // dropped, and its failures are not the next batch's.
        struct Deferred {
            std::vector<yx::platform::Notification>& list;
            std::size_t keep;
            Status& lastFailure;
            ~Deferred() {
                list.resize(keep);
                lastFailure = {};
            }
        } dropDeferred{state.deferred, deferredBefore, state.lastFailure};
        Transaction tx(impl.db);
        YX_RETURN_IF_ERROR(impl.dbStatus(tx.beginResult(), kMethod));
        Status done;
        {
            Depth outer(state.depth);
            done = body();
        }
        if (!done.ok()) return done;  // rolled back by `tx`
        // NB: SQLite ends the transaction by itself after some errors (a full disk).
        if (!impl.db.inTransaction()) {
            YX_LOG("%s ERROR: the transaction ended before its commit", kMethod);
            return failure(std::string(kMethod) + " the transaction ended before its commit");
        }
        YX_RETURN_IF_ERROR(impl.dbStatus(tx.commit(), kMethod));
        toPost.assign(state.deferred.begin() + static_cast<std::ptrdiff_t>(deferredBefore),
                      state.deferred.end());
    }
    for (const auto& n : toPost) impl.notifications().post(n);
    return {};
}

Status batch(YXDataStore& store, const std::function<bool()>& body) {
    auto& impl = StoreAccess::of(store);
    return batch(store, [&]() -> Status {
        if (body()) return {};
        // Under the batch's lock: the statement the body stopped at.
        Status failed = impl.batch().lastFailure;
        if (failed.ok()) return failure("performBatch: its body gave up");
        return failed;
    });
}

}  // namespace yx::store

bool YXDataStore::performBatch(const std::function<bool()>& body) {
    return yx::store::batch(*this, body).ok();
}
