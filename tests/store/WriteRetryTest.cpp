// What the store could not write is applied again, in order, with a back-off,
// until it commits; then what follows it runs once. A login's end drops it.

#include <gtest/gtest.h>

#include <yx/RunLoop.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/LoginLife.h"
#include "store/WriteRetry.h"
#include "support/Capture.h"

namespace {

using yx::store::WriteRetry;

// An apply's answer: committed, or the failure the retry logs.
yx::Status committedIf(bool committed) {
    return committed ? yx::Status() : yx::failure("the store is locked");
}

class WriteRetryTest : public ::testing::Test {
  protected:
    // Keeps an item that commits only while `writes` holds and records each try.
    bool keep(const std::string& key, std::size_t bytes = 0) {
        return retry->keep(
            key, bytes,
            [this, key] {
                tries.push_back(key);
                return committedIf(writes);
            },
            [this, key] { done.push_back(key); });
    }
    // Moves the clock by `d` and runs what is due.
    void step(yx::platform::Duration d) {
        clock->advance(d);
        while (loop.runOnce()) {
        }
    }

    std::shared_ptr<yx::platform::ManualTimeSource> clock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop loop{"retry", clock};
    std::shared_ptr<WriteRetry> retry = WriteRetry::make(&loop);
    bool writes = false;
    std::vector<std::string> tries;
    std::vector<std::string> done;
};

TEST_F(WriteRetryTest, KeptItemsAreAppliedInOrderWithABackOffUntilTheyCommit) {
    yx::test::LogCapture log;
    keep("a");
    keep("b");
    keep("a");  // the same record failed again: it keeps its place
    EXPECT_EQ(retry->size(), 2u);

    step(WriteRetry::kFirstDelay - std::chrono::milliseconds(1));
    EXPECT_TRUE(tries.empty());
    step(std::chrono::milliseconds(1));
    // The first that fails ends the turn: "b" is not tried behind it.
    EXPECT_EQ(tries, (std::vector<std::string>{"a"}));
    // The log says what failed.
    EXPECT_TRUE(log.contains("a still not stored (the store is locked)"));
    // The next turn waits twice as long.
    step(WriteRetry::kFirstDelay);
    EXPECT_EQ(tries.size(), 1u);
    step(WriteRetry::kFirstDelay);
    EXPECT_EQ(tries.size(), 2u);
    // Never longer than the longest delay.
    for (int i = 0; i < 10; ++i) step(WriteRetry::kLongestDelay);
    EXPECT_EQ(tries.size(), 12u);
    EXPECT_TRUE(done.empty());

    writes = true;
    tries.clear();
    step(WriteRetry::kLongestDelay);
    EXPECT_EQ(tries, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(done, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(retry->size(), 0u);
    // Nothing runs twice, and nothing is left armed.
    step(WriteRetry::kLongestDelay * 4);
    EXPECT_EQ(done.size(), 2u);
    EXPECT_EQ(loop.timerCount(), 0u);

    // A new failure starts from the first delay again.
    writes = false;
    keep("c");
    writes = true;
    step(WriteRetry::kFirstDelay);
    EXPECT_EQ(done.back(), "c");
}

TEST_F(WriteRetryTest, WhatWasStoredAnotherWayOrWhoseLoginEndedIsNotDone) {
    const auto lifeOwner = std::make_shared<yx::LoginLife>();
    yx::LoginLife& life = *lifeOwner;
    life.loggedIn("+1555");
    retry->endWith(lifeOwner);
    keep("redelivered");
    keep("second");
    EXPECT_TRUE(retry->forget("redelivered"));
    EXPECT_FALSE(retry->forget("redelivered"));
    writes = true;
    step(WriteRetry::kFirstDelay);
    EXPECT_EQ(done, (std::vector<std::string>{"second"}));

    // An item whose login ends while it is applied does not go on.
    EXPECT_TRUE(retry->keep(
        "ends", 0,
        [&] {
            life.end(yx::LifeEnd::Logout);
            return yx::Status();
        },
        [&] { done.push_back("ends"); }));
    keep("after");
    step(WriteRetry::kFirstDelay);
    EXPECT_EQ(done, (std::vector<std::string>{"second"}));
    EXPECT_EQ(retry->size(), 0u);

    // A reconnect of the same account keeps what is kept; another account drops it.
    life.loggedIn("+1555");
    writes = false;
    keep("kept");
    life.loggedIn("+1555");
    EXPECT_EQ(retry->size(), 1u);
    life.loggedIn("+1666");
    EXPECT_EQ(retry->size(), 0u);
}

// An answer kept for the store is the account's: a logout keeps it (also one
// being applied right then, which is done once), the same account's next
// login applies it; another account's login drops it and tells its owner.
TEST_F(WriteRetryTest, TheAccountsItemsOutliveALogoutAndEndWithAnotherAccount) {
    const auto lifeOwner = std::make_shared<yx::LoginLife>();
    yx::LoginLife& life = *lifeOwner;
    life.loggedIn("+1555");
    retry->endWith(lifeOwner);
    std::vector<std::string> dropped;
    const auto keepFor = [&](const std::string& key, yx::store::KeptFor whose,
                             WriteRetry::Apply apply) {
        EXPECT_TRUE(retry->keep(
            key, 0, std::move(apply), [this, key] { done.push_back(key); },
            [&dropped, key] { dropped.push_back(key); }, whose));
    };
    keepFor("answer across the logout", yx::store::KeptFor::Account, [&] {
        life.end(yx::LifeEnd::Logout);
        return yx::Status();
    });
    keepFor("record", yx::store::KeptFor::Session, [] { return yx::Status(); });
    keepFor("answer", yx::store::KeptFor::Account, [&] { return committedIf(writes); });
    step(WriteRetry::kFirstDelay);
    EXPECT_EQ(done, (std::vector<std::string>{"answer across the logout"}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"record"}));
    EXPECT_EQ(retry->size(), 1u);

    life.loggedIn("+1555");
    writes = true;
    step(WriteRetry::kLongestDelay);
    EXPECT_EQ(done, (std::vector<std::string>{"answer across the logout", "answer"}));

    writes = false;
    keepFor("another", yx::store::KeptFor::Account, [&] { return committedIf(writes); });
    life.loggedIn("+1666");
    writes = true;
    step(WriteRetry::kLongestDelay);
    EXPECT_EQ(done.size(), 2u);
    EXPECT_EQ(dropped, (std::vector<std::string>{"record", "another"}));
    EXPECT_EQ(retry->size(), 0u);
}

// What a dropped item's owner waits on hears of the drop, once: an item kept
// when the login ends, and one being applied right then; neither is done.
TEST_F(WriteRetryTest, ADroppedItemTellsItsOwnerOnceAndIsNotDone) {
    const auto lifeOwner = std::make_shared<yx::LoginLife>();
    yx::LoginLife& life = *lifeOwner;
    life.loggedIn("+1555");
    retry->endWith(lifeOwner);
    std::vector<std::string> dropped;
    EXPECT_TRUE(retry->keep(
        "applied across the end", 0,
        [&] {
            life.end(yx::LifeEnd::Logout);
            return yx::Status();
        },
        [&] { done.push_back("applied across the end"); },
        [&] { dropped.push_back("applied across the end"); }));
    EXPECT_TRUE(retry->keep(
        "waiting", 0, [] { return yx::Status(); }, [&] { done.push_back("waiting"); },
        [&] { dropped.push_back("waiting"); }));
    step(WriteRetry::kFirstDelay);
    EXPECT_EQ(dropped, (std::vector<std::string>{"applied across the end", "waiting"}));
    EXPECT_TRUE(done.empty());
    retry->clear();
    step(WriteRetry::kLongestDelay);
    EXPECT_EQ(dropped.size(), 2u);
}

// The retry follows another life while the last one's end is being told on
// another thread, whose dropped item uses the retry: neither waits on the other.
TEST_F(WriteRetryTest, FollowingAnotherLifeWhileTheLastEndsOnAnotherThreadDoesNotDeadlock) {
    const auto firstOwner = std::make_shared<yx::LoginLife>();
    const auto secondOwner = std::make_shared<yx::LoginLife>();
    yx::LoginLife& first = *firstOwner;
    first.loggedIn("+1555");
    retry->endWith(firstOwner);
    std::promise<void> inDropped, switching;
    auto switched = switching.get_future().share();
    EXPECT_TRUE(retry->keep(
        "kept", 0, [] { return committedIf(false); }, {},
        [&, switched] {
            inDropped.set_value();
            switched.wait();
            // The one following the next life waits for this call by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (void)retry->holds("kept");
        }));
    auto ending = std::async(std::launch::async, [&] { first.end(yx::LifeEnd::Logout); });
    inDropped.get_future().wait();
    auto following = std::async(std::launch::async, [&] {
        switching.set_value();
        retry->endWith(secondOwner);
    });
    if (following.wait_for(std::chrono::seconds(10)) != std::future_status::ready ||
        ending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlocked";
        std::_Exit(1);  // the two threads can never be joined
    }
}

// The retry holds at most kMostItems items and kMostBytes: past either a new
// item is refused (and nothing of it runs); an item kept already may always
// take new closures; room comes back as the kept items are stored.
TEST_F(WriteRetryTest, WhatGoesPastTheBoundIsRefused) {
    struct Case {
        const char* name;
        std::size_t items;  // kept before the one refused
        std::size_t bytes;  // what each states
    };
    const Case cases[] = {
        {"by count", WriteRetry::kMostItems, 16},
        {"by memory", 3, WriteRetry::kMostBytes / 4},
    };
    yx::test::LogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writes = false;
        for (std::size_t i = 0; i < c.items; ++i) ASSERT_TRUE(keep(std::to_string(i), c.bytes));
        EXPECT_FALSE(keep("past", c.bytes));
        EXPECT_TRUE(keep("0", c.bytes)) << "kept already: takes its new closures";
        EXPECT_EQ(retry->size(), c.items);
        EXPECT_LE(retry->bytes(), WriteRetry::kMostBytes);
        writes = true;
        tries.clear();
        step(WriteRetry::kLongestDelay);
        EXPECT_EQ(tries.size(), c.items);
        EXPECT_EQ(std::count(tries.begin(), tries.end(), "past"), 0) << "refused, yet applied";
        EXPECT_EQ(retry->size(), 0u);
        EXPECT_EQ(retry->bytes(), 0u);
        EXPECT_TRUE(keep("past", c.bytes)) << "room again";
        step(WriteRetry::kLongestDelay);
    }
}

}  // namespace
