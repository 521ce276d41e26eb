// The link under several threads at once: restarts from the main loop and
// from plain threads while others send and the old stream thread still reads,
// and a log sink that calls back into the link from inside its log calls.

#include "link/LinkHarness.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
using platform::ManualTimeSource;
using platform::RunLoop;

void openBoth(const FakePair& p) {
    p.input->fire(StreamEvent::OpenCompleted);
    p.output->fire(StreamEvent::OpenCompleted);
}

// restart() from a thread that has never run a loop, and that ends right after.
void restartFromPlainThread(YXNetwork& link) {
    std::thread([&link] { link.restart(); }).join();
}

// A deadlocked thread cannot be undone or joined: the failure is reported and
// the process ends.
[[noreturn]] void reportDeadlock(const char* what) {
    ADD_FAILURE() << what << " did not finish: deadlocked";
    std::fflush(nullptr);
    std::_Exit(1);
}

// Runs `scenario` on a thread of its own, within a generous bound.
void runOrReportDeadlock(const std::function<void()>& scenario) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([&scenario, done] {
        scenario();
        *done = true;
    });
    if (!waitUntil([&] { return done->load(); }, std::chrono::seconds(60)))
        reportDeadlock("the scenario");
    worker.join();
}

// Runs restart() on `loop` and waits until it has returned.
void restartOn(RunLoop& loop, YXNetwork& link) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    loop.post([&link, done] {
        link.restart();
        *done = true;
    });
    if (!waitUntil([&] { return done->load(); }, std::chrono::seconds(30)))
        reportDeadlock("restart");
}

// True when `bytes` is a sequence of whole frames (nothing cut in the middle).
bool wholeFrames(const std::vector<std::uint8_t>& bytes, std::size_t* count) {
    FrameCutter cutter;
    cutter.append(bytes);
    cutter.append(std::vector<std::uint8_t>{0});  // lets a final empty frame through
    FrameCutter::Frame f;
    *count = 0;
    while (cutter.peek(f) == FrameCutter::Status::Frame) {
        ++*count;
        cutter.consume();
    }
    return cutter.buffered() == 1;
}

TEST(YXNetworkConcurrencyTest, RestartsWhileSendingAndReceiving) {
    // Every accepted login counts as a session that held: the restarts here
    // are about threads, not the back-off.
    LinkHarness h(YXNetworkStatusWiFi, nullptr, {"svc.example.test", 4443, ""}, nullptr,
                  std::chrono::milliseconds(0));
    h.link->start();
    FakePair first = h.waitForPair(1);
    first.input->fire(StreamEvent::OpenCompleted);
    first.output->fire(StreamEvent::OpenCompleted);

    std::atomic<bool> stop{false};
    // The sender keeps going until the test stops it, at a bounded pace: a
    // sender with no pause floods the main loop with millions of posted frames
    // (on a fast machine it could even finish before the last restart), and the
    // newest connection would wait behind them or never carry one.
    std::jthread sender([&] {
        for (int i = 0; !stop; ++i) {
            h.link->sendFrame(9, bytesOf("frame " + std::to_string(i)));
            if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::jthread feeder([&] {
        for (int i = 0; !stop && i < 100000; ++i) {
            // Whatever pair is newest gets a frame; old ones may be closed already.
            const FakePair p = h.factory->last();
            p.input->deliverBytes(frameOf(10, "in"));
            if (i % 16 == 0) std::this_thread::yield();
        }
    });

    constexpr int kRestarts = 20;
    for (int r = 0; r < kRestarts; ++r) {
        RunLoop::main().post([&h] { h.link->restart(); });
        LinkHarness::settle(&RunLoop::main());
        FakePair p = h.waitForPair(static_cast<std::size_t>(r) + 2);
        p.output->fire(StreamEvent::OpenCompleted);
        p.input->deliverBytes(frameOf(8, "answer"));
        h.link->loginSucceeded();  // a login accepted keeps restarts immediate
        for (int i = 0; i < 5; ++i) RunLoop::main().runOnce(std::chrono::milliseconds(1));
    }
    // On a busy machine the sender may not have been scheduled yet: let the
    // newest connection carry frames before everything stops (bounded).
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&h] { return !h.factory->last().output->written().empty(); }, std::chrono::seconds(30)));
    stop = true;
    sender.join();
    feeder.join();
    h.settleNetwork();
    LinkHarness::settle(&RunLoop::main());

    ASSERT_EQ(h.factory->count(), static_cast<std::size_t>(kRestarts) + 1);
    std::size_t total = 0;
    for (std::size_t i = 0; i < h.factory->count(); ++i) {
        SCOPED_TRACE(i);
        std::size_t n = 0;
        EXPECT_TRUE(wholeFrames(h.factory->pair(i).output->written(), &n));
        total += n;
        if (i + 1 < h.factory->count()) {
            EXPECT_TRUE(h.factory->pair(i).input->isClosed());
            EXPECT_TRUE(h.factory->pair(i).output->isClosed());
        }
    }
    EXPECT_GT(total, 0u);
}

// A thread that never runs its loop cannot hold the streams or the back-off
// timer: they would never be served, and its loop ends with it. The restart
// connects on the network thread, which carries frames both ways, and a
// back-off wait started there really ends.
TEST(YXNetworkConcurrencyTest, RestartFromAThreadWhoseLoopDoesNotRunConnectsOnTheNetworkThread) {
    auto clock = std::make_shared<ManualTimeSource>();
    LinkHarness h(YXNetworkStatusWiFi, nullptr, {"svc.example.test", 4443, ""}, clock);
    h.link->start();
    FakePair first = h.waitForPair(1);
    RunLoop* const networkLoop = first.input->loop();
    openBoth(first);
    h.settleNetwork();

    restartFromPlainThread(*h.link);
    FakePair second = h.waitForPair(2);
    ASSERT_EQ(second.input->loop(), networkLoop);
    ASSERT_EQ(second.output->loop(), networkLoop);
    openBoth(second);
    second.input->deliverBytes(frameOf(9, "in"));
    h.link->loginSucceeded();
    clock->advance(10s);  // a session that held: the next restart opens at once
    h.link->sendFrame(10, bytesOf("out"));
    h.settleNetwork();
    EXPECT_EQ(second.output->written(), frameOf(10, "out"));
    EXPECT_EQ(h.journal.lines(),
              (std::vector<std::string>{"status 2 @net", "status 2 @net", "frame 9 'in' @net"}));

    // Restarts that keep failing wait 1 s, then 2 s, on the network thread's clock.
    restartFromPlainThread(*h.link);
    h.waitForPair(3);
    restartFromPlainThread(*h.link);
    h.settleNetwork();
    EXPECT_EQ(h.factory->count(), 3u);
    clock->advance(1s);
    EXPECT_EQ(h.waitForPair(4).input->loop(), networkLoop);
    restartFromPlainThread(*h.link);
    clock->advance(2s);
    EXPECT_EQ(h.waitForPair(5).input->loop(), networkLoop);
}

// A log sink is host code: it may call back into the link from inside a log
// call, on any thread, while frames go both ways and the link restarts (with
// back-off waits, which log under the link's lock). Nothing deadlocks.
TEST(YXNetworkConcurrencyTest, LogSinkCallingBackIntoTheLinkNeverDeadlocks) {
    auto clock = std::make_shared<ManualTimeSource>();
    platform::LoopThread restarter("Restarter", clock);  // outlives the harness
    LinkHarness h(YXNetworkStatusWiFi, nullptr, {"svc.example.test", 4443, ""}, clock);
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<YXNetwork> weak = h.link;
    log::setSink([weak, calls](const log::Record&) {
        thread_local bool inside = false;  // the calls below log too
        if (inside) return;
        inside = true;
        if (auto link = weak.lock()) {
            link->setLoginID(link->loginID().value_or("15550001"));
            // The answer does not matter: the call reaches into the stream.
            if (auto out = link->outputStream()) (void)out->hasSpaceAvailable();
            if (link->networkStatus() != YXNetworkStatusNoInternet)
                link->sendFrame(11, bytesOf("from the sink"));
            ++*calls;
        }
        inside = false;
    });
    struct SinkRemoval {
        ~SinkRemoval() { log::setSink(nullptr); }
    } removeSinkAtEnd;

    auto connected = [&](std::size_t times) {
        return waitUntil([&] {
            const auto lines = h.journal.lines();
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](auto& l) {
                       return l.rfind("status 2", 0) == 0;
                   })) >= times;
        });
    };
    // The service accepts a login on the newest connection, and the session
    // holds, which resets the back-off.
    auto answered = [&](std::size_t times) {
        h.factory->last().input->deliverBytes(frameOf(8, "answer"));
        h.link->loginSucceeded();
        clock->advance(10s);
        return waitUntil([&] {
            const auto lines = h.journal.lines();
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](auto& l) {
                       return l.rfind("frame 8 'answer'", 0) == 0;
                   })) >= times;
        });
    };
    runOrReportDeadlock([&] {
        h.link->start();
        openBoth(h.waitForPair(1));
        ASSERT_TRUE(connected(1));
        ASSERT_TRUE(answered(1));
        std::atomic<bool> stop{false};
        std::jthread sender([&] {
            for (int i = 0; !stop && i < 100000; ++i) {
                h.link->sendAsyncRequest({{kQZMessageType, 7}, {kQZLoginId, "15550001"}});
                h.link->sendFrame(9, bytesOf("frame " + std::to_string(i)));
                std::this_thread::yield();
            }
        });
        std::jthread feeder([&] {
            for (int i = 0; !stop && i < 100000; ++i) {
                h.factory->last().input->deliverBytes(frameOf(10, "in"));
                std::this_thread::yield();
            }
        });
        for (std::size_t round = 0; round < 5; ++round) {
            const std::size_t pairs = h.factory->count();
            // At once (a login was accepted), then after a wait that is logged.
            restartOn(restarter.loop(), *h.link);
            h.waitForPair(pairs + 1);
            restartOn(restarter.loop(), *h.link);
            clock->advance(1s);
            openBoth(h.waitForPair(pairs + 2));
            ASSERT_TRUE(connected(round + 2));
            ASSERT_TRUE(answered(round + 2));
        }
        stop = true;
    });
    h.settleNetwork();
    EXPECT_GT(calls->load(), 0);
    EXPECT_EQ(h.factory->count(), 11u);
}

}  // namespace
}  // namespace yx::test
