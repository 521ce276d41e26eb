// Reconnect back-off: restarts that keep failing before the link connects wait
// longer and longer, on a timer of the restarting thread's loop (a manual clock
// here), and only a successful login resets the wait.

#include "link/LinkHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
using platform::ManualTimeSource;
using platform::RunLoop;

class Backoff {
  public:
    explicit Backoff(double jitter) : loop(init()) {
        h.jitter = jitter;
        h.link->start();
        h.waitForPair(1);  // the first connection, on the network thread
    }
    void restart() {
        loop.post([this] { h.link->restart(); });
        run();
    }
    // On the loop that holds the streams, as the answer's dispatch runs it.
    void loginSucceeded() {
        loop.post([this] { h.link->loginSucceeded(); });
        advance(std::chrono::milliseconds(0));
    }
    void advance(std::chrono::milliseconds d) {
        clock->advance(d);
        run();
    }
    void run() {
        for (int i = 0; i < 10 && loop.runOnce(); ++i) {
        }
    }
    std::size_t pairs() const { return h.factory->count(); }
    // The newest connection's output stream finishes opening.
    void connect() {
        h.factory->last().output->fire(StreamEvent::OpenCompleted);
        run();
    }

    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    LinkHarness h;  // owns the loop the restarts run on (h.testLoop)
    RunLoop& loop;

  private:
    RunLoop& init() {
        h.testLoop = std::make_unique<RunLoop>("restarts", clock);
        return *h.testLoop;
    }
};

// Waits of 1 s doubling to 60 s, each scaled by the jitter factor.
TEST(YXNetworkBackoffTest, FailingRestartsWaitLongerUpToTheCap) {
    const std::vector<std::chrono::milliseconds> base = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
    for (double jitter : {1.0, 0.8, 1.2}) {
        SCOPED_TRACE(jitter);
        Backoff b(jitter);
        b.restart();  // the first restart after a drop opens at once
        ASSERT_EQ(b.pairs(), 2u);
        EXPECT_EQ(b.h.factory->last().input->loop(), &b.loop);
        for (std::size_t i = 0; i < base.size(); ++i) {
            SCOPED_TRACE(i);
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(base[i] * jitter);
            const std::size_t before = b.pairs();
            b.restart();
            b.advance(wait - 1ms);
            EXPECT_EQ(b.pairs(), before) << "opened early";
            b.advance(1ms);
            EXPECT_EQ(b.pairs(), before + 1) << "not opened after " << wait.count() << " ms";
        }
    }
}

// A front end whose service is down: every connection completes its handshake
// (status 2) and is closed at once, and the client restarts at every status 1.
TEST(YXNetworkBackoffTest, AServiceThatClosesAfterTheHandshakeIsRetriedWithGrowingWaits) {
    Backoff b(1.0);
    b.restart();  // the first restart after a drop opens at once, on the test loop
    std::vector<long long> openedAtMs;
    std::size_t served = 1;  // the first connection, on the network thread, is left alone
    for (auto t = 0ms; t <= 30s && openedAtMs.size() < 100; t += 100ms) {
        while (served < b.pairs() && openedAtMs.size() < 100) {
            openedAtMs.push_back(t.count());
            const FakePair p = b.h.factory->pair(served++);
            p.output->fire(StreamEvent::OpenCompleted);
            p.input->fire(StreamEvent::EndEncountered);
            b.run();
            b.restart();  // the client's answer to status 1
        }
        b.advance(100ms);
    }
    EXPECT_EQ(openedAtMs, (std::vector<long long>{0, 1000, 3000, 7000, 15000}));
}

// Only a session that held starts the waits over: neither the handshake nor
// a frame does, whatever the frame says (a login refused with a server error,
// bytes the client cannot decode), nor a login whose connection drops at
// once, since a front end whose service is down answers with exactly those
// and closes.
TEST(YXNetworkBackoffTest, OnlyASessionThatHeldResetsTheWait) {
    Backoff b(1.0);
    b.restart();
    b.restart();
    b.advance(1s);
    ASSERT_EQ(b.pairs(), 3u);
    b.connect();  // status 2
    b.h.factory->last().input->deliverBytes(frameOf(8, "answer"));
    b.h.factory->last().input->deliverBytes(frameOf(0x7fff, "\xff\xfe not a message"));
    b.run();
    b.restart();
    b.advance(1999ms);
    EXPECT_EQ(b.pairs(), 3u) << "a frame reset the wait";
    b.advance(1ms);
    ASSERT_EQ(b.pairs(), 4u);

    // A login whose connection drops at once: the waits go on.
    b.connect();
    b.loginSucceeded();
    b.restart();
    b.advance(3999ms);
    EXPECT_EQ(b.pairs(), 4u) << "a session dropped at once reset the wait";
    b.advance(1ms);
    ASSERT_EQ(b.pairs(), 5u);

    // A session that held 10 s: its drop is mended at once.
    b.connect();
    b.loginSucceeded();
    b.advance(10s);
    b.restart();
    EXPECT_EQ(b.pairs(), 6u);  // at once again
    b.restart();
    b.advance(999ms);
    EXPECT_EQ(b.pairs(), 6u);
    b.advance(1ms);
    EXPECT_EQ(b.pairs(), 7u);
}

// A route that comes and goes four times a second while the link cannot
// connect: each return of the route reports status 1, and the client's
// restarts for it wait like any other, since no login succeeds in between.
TEST(YXNetworkBackoffTest, RestartsForARouteThatComesAndGoesWaitLikeAnyOther) {
    Backoff b(1.0);
    const std::size_t first = b.pairs();
    std::size_t answered = 0;
    std::vector<long long> openedAtMs;
    for (auto t = 0ms; t < 20s; t += 250ms) {
        b.h.setReachability(b.h.reachability.load() == YXNetworkStatusNoInternet
                                ? YXNetworkStatusWiFi
                                : YXNetworkStatusNoInternet);
        const auto lines = b.h.journal.lines();
        for (; answered < lines.size(); ++answered)
            if (lines[answered].rfind("status 1", 0) == 0) b.restart();  // the client's answer
        while (first + openedAtMs.size() < b.pairs()) openedAtMs.push_back(t.count());
        b.advance(250ms);
        while (first + openedAtMs.size() < b.pairs()) openedAtMs.push_back((t + 250ms).count());
    }
    EXPECT_EQ(openedAtMs, (std::vector<long long>{250, 1750, 3750, 7750, 15750}));
}

TEST(YXNetworkBackoffTest, RestartsWhileOneIsPendingOpenOnceAndStopCancels) {
    Backoff b(1.0);
    b.restart();
    b.restart();  // waits 1 s
    b.restart();  // already pending: no second open, no longer wait
    b.advance(1s);
    EXPECT_EQ(b.pairs(), 3u);
    b.advance(10s);
    EXPECT_EQ(b.pairs(), 3u);

    b.restart();  // waits 2 s
    b.loop.post([&b] { b.h.link->stop(); });
    b.run();
    b.advance(120s);
    EXPECT_EQ(b.pairs(), 3u);
    EXPECT_EQ(b.loop.timerCount(), 0u);
}

}  // namespace
}  // namespace yx::test
