/*
 * Checks who hears a post, in which order and on which thread, and what adding or removing
 * observers during delivery does. Fixture tests register functions made by record(), which append
 * "who:name" to calls, so comparing that list checks selection and order together. The two
 * postOnMain tests use the process-wide main loop, which may be bound to this thread or another.
 * They therefore queue their work first, start the loop's thread if needed, then run the loop or
 * wait for it.
 */
#include <yx/NotificationCenter.h>

#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using yx::platform::Notification;
using yx::platform::NotificationCenter;
using yx::platform::ObserverToken;
using yx::platform::RunLoop;
using yx::platform::ScopedObserver;

namespace {

class NotificationCenterTest : public ::testing::Test {
  protected:
    NotificationCenter center;
    std::vector<std::string> calls;

    // The returned function keeps a pointer to the fixture and appends without a lock, so it suits
    // posts from one thread at a time. With "a1", a post of "A" appends "a1:A".
    NotificationCenter::Observer record(std::string who) {
        return [this, who = std::move(who)](const Notification& n) {
            calls.push_back(who + ":" + n.name);
        };
    }
};

}  // namespace

TEST_F(NotificationCenterTest, DeliversMatchingObserversInTheOrderAdded) {
    center.addObserver("A", record("a1"));
    center.addObserver("", record("all"));  // every name
    center.addObserver("B", record("b"));
    center.addObserver("A", record("a2"));

    center.post("A");
    center.post("B");
    center.post("C");
    // The catch-all keeps its place by time of adding: it comes between a1 and a2 for A, but
    // before b for B.
    EXPECT_EQ(calls, (std::vector<std::string>{"a1:A", "all:A", "a2:A", "all:B", "b:B", "all:C"}));
}

TEST_F(NotificationCenterTest, DeliversOnThePostingThreadWithItsPayload) {
    std::thread::id ranOn;
    std::string text;
    center.addObserver("Ping", [&](const Notification& n) {
        ranOn = std::this_thread::get_id();
        text = yx::getString(n.userInfo, "k").value_or("");
    });
    std::thread poster([&] { center.post("Ping", nullptr, {{"k", yx::Value("v")}}); });
    // The id is taken before join(), after which get_id() names no thread.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(ranOn, posterId);
    EXPECT_EQ(text, "v");
}

TEST_F(NotificationCenterTest, SenderFilter) {
    int me = 0, other = 0;
    // The filter is an address: me and other both hold 0, yet count as different senders.
    center.addObserver("N", record("fromMe"), &me);
    center.addObserver("N", record("fromAnyone"));

    struct Case {
        const char* label;
        const void* sender;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"my sender", &me, {"fromMe:N", "fromAnyone:N"}},
        {"another sender", &other, {"fromAnyone:N"}},
        {"no sender", nullptr, {"fromAnyone:N"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        calls.clear();
        center.post("N", c.sender);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(NotificationCenterTest, ObserversRemovedDuringDeliveryAreNotCalledAfterwards) {
    // The lambdas capture these by reference because a token exists only once addObserver has
    // returned; both are set before the first post.
    ObserverToken self = 0, victim = 0;
    self = center.addObserver("N", [&](const Notification&) {
        calls.push_back("self");
        center.removeObserver(self);  // its own function stays alive until it returns
    });
    center.addObserver("N", [&](const Notification&) {
        calls.push_back("remover");
        center.removeObserver(victim);
    });
    victim = center.addObserver("N", record("victim"));
    center.addObserver("N", [&](const Notification&) {
        calls.push_back("adder");
        center.addObserver("N", record("late"));  // joins from the next post on
    });

    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "remover", "adder"}));
    calls.clear();
    center.post("N");
    // This second post makes the adder register another "late", which must not run yet, so the
    // name appears once.
    EXPECT_EQ(calls, (std::vector<std::string>{"remover", "adder", "late:N"}));
}

TEST_F(NotificationCenterTest, ScopedObserverRemovesOnDestruction) {
    {
        ScopedObserver scoped(center, center.addObserver("N", record("scoped")));
        // Both objects end at the brace, but the observer must survive the move itself, as the
        // post inside the block shows.
        ScopedObserver moved = std::move(scoped);
        center.post("N");
    }
    center.post("N");
    center.removeObserver(12345);  // unknown tokens are harmless
    EXPECT_EQ(calls, std::vector<std::string>{"scoped:N"});
    EXPECT_EQ(center.addObserver("N", nullptr), 0u);
}

TEST(NotificationCenterMain, PostOnMainDeliversOnTheMainLoopsThread) {
    NotificationCenter center;
    std::mutex m;
    std::condition_variable cv;
    std::thread::id deliveredOn, mainThread;
    bool delivered = false;
    center.addObserver("OnMain", [&](const Notification&) {
        std::lock_guard lock(m);
        deliveredOn = std::this_thread::get_id();
        delivered = true;
        cv.notify_all();
    });
    // Queued ahead of the notification, so mainThread is set before delivered turns true.
    RunLoop::main().post([&] {
        std::lock_guard lock(m);
        mainThread = std::this_thread::get_id();
    });

    // A delivery made on the spot would leave the poster's id in deliveredOn.
    std::thread poster([&] { center.postOnMain(Notification{"OnMain"}); });
    poster.join();

    RunLoop::startMainThreadIfNeeded();
    if (RunLoop::main().isCurrent()) {
        // An earlier test in this process ran the main loop here, so it stays bound to this thread.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return delivered; }));
    } else {
        // The predicate also covers a delivery made before the wait began, whose notify would
        // otherwise be missed.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return delivered; }));
    }
    std::lock_guard lock(m);
    EXPECT_EQ(deliveredOn, mainThread);
}

TEST(NotificationCenterMain, PostOnMainAfterTheCentreIsGoneDoesNothing) {
    // Hold the main loop until the centre is gone, whichever thread runs it.
    std::promise<void> gate;
    RunLoop::main().post([opened = gate.get_future().share()] { opened.wait(); });
    std::atomic<bool> called{false};
    {
        NotificationCenter center;
        center.addObserver("Late", [&](const Notification&) { called = true; });
        center.postOnMain(Notification{"Late"});
    }
    // Opened after the centre is destroyed but before this thread may run the loop, where the
    // waiting task would otherwise block it forever.
    gate.set_value();
    std::atomic<bool> drained{false};
    // Queued last, so once drained is set the late notification has had its turn.
    RunLoop::main().post([&] { drained = true; });
    RunLoop::startMainThreadIfNeeded();
    if (RunLoop::main().isCurrent())
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return drained.load(); }));
    else
        ASSERT_TRUE(RunLoop().runUntil([&] { return drained.load(); }));
    EXPECT_FALSE(called);
}

TEST(NotificationCenterConcurrency, ObserversComeAndGoWhileOthersPost) {
    NotificationCenter center;
    std::atomic<int> stable{0};
    center.addObserver("N", [&](const Notification&) { ++stable; });
    constexpr int kPosts = 2000;
    std::atomic<bool> stop{false};

    std::thread churn([&] {
        while (!stop) {
            const ObserverToken t = center.addObserver("N", [](const Notification&) {});
            center.removeObserver(t);
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p)
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) center.post("N");
        });
    for (auto& t : posters) t.join();
    // Stopping only after the posters have joined keeps the observer list changing throughout
    // their posts.
    stop = true;
    churn.join();
    // The stable observer is added before the threads start and never removed, so it must count 3
    // * 2000 = 6000 posts.
    EXPECT_EQ(stable, 3 * kPosts);
}

TEST(NotificationCenter, DefaultCenterIsShared) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
