// A kept write and another account's wipe on a real store: the write asks its
// life first, and another account's end waits for a write already running, so
// one that waited at another process's lock while the login wiped never lands
// in the new account's tables.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "link/LoginLife.h"
#include "store/StoreFixture.h"
#include "store/WriteRetry.h"
#include "support/StoreFaults.h"
#include "support/WaitUntil.h"

namespace yx::store::test {
namespace {

class WriteRetryWipeTest : public StoreFixture {};

// Each round: A's kept write waits at the lock another process holds; B logs
// in and wipes (on another thread); the lock goes. Whichever of the two gets
// the lock first, A's row is not in B's store, and the kept write is done with.
TEST_F(WriteRetryWipeTest, AKeptWriteHeldAtTheLockWhileAnotherAccountLogsInNeverLandsInItsStore) {
    // Long enough that the waiting writes outlast the hold.
    busyTimeout = std::chrono::milliseconds(10000);
    auto store = openStore();
    ASSERT_TRUE(store);
    for (bool sessions : {true, false}) {
        for (int round = 0; round < 4; ++round) {
            const std::string group = "A-GROUP-" + std::to_string(round) + (sessions ? "s" : "a");
            SCOPED_TRACE(group);
            auto life = std::make_shared<LoginLife>();
            (void)life->loggedIn("+15550001");
            auto retry = WriteRetry::make();
            retry->endWith(life);
            std::promise<void> atLock, finished;
            auto atLockSeen = atLock.get_future();
            auto finishedSeen = finished.get_future();
            yx::test::WriteLockHolder lock(dbPath());
            ASSERT_TRUE(retry->keep(
                group, 0,
                [&, once = false]() mutable {
                    if (!once) atLock.set_value();
                    const bool committed =
                        store->addGroup_withName_description_andPhoto(group, "A's", "", "");
                    if (!std::exchange(once, true)) finished.set_value();
                    return committed ? yx::Status() : yx::failure("the group not stored");
                },
                {}, {}, sessions ? KeptFor::Session : KeptFor::Account));
            ASSERT_EQ(atLockSeen.wait_for(yx::test::kEventBound), std::future_status::ready);
            auto login = std::async(std::launch::async, [&] {
                (void)life->loggedIn("+15550002");
                return store->deleteAll();
            });
            lock.release();
            ASSERT_EQ(login.wait_for(yx::test::kEventBound), std::future_status::ready);
            EXPECT_TRUE(login.get());
            ASSERT_EQ(finishedSeen.wait_for(yx::test::kEventBound), std::future_status::ready);
            EXPECT_FALSE(store->isGroupExists(group)) << "A's row in B's store";
            EXPECT_EQ(retry->size(), 0u);
        }
    }
}

}  // namespace
}  // namespace yx::store::test
