#pragma once
// A YXNetwork wired to fakes: fake stream pairs, a reachability the test sets,
// a private notification centre, and a journal of everything the link reports
// upwards (statuses, received frames, reconnect requests) with the thread it
// was reported on.

#include "link/FakeStreams.h"
#include "link/NetworkConnectionDelegate.h"
#include "link/YXNetworkConnection.h"
#include "store/InboundGate.h"

#include "support/Capture.h"
#include "support/WaitUntil.h"

#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {

// The link's entry for acknowledgements takes only what the inbound gate
// makes: a test's acknowledgement frame (of any kind) goes out through the
// gate as a record's reply with nothing to write, as the SDK's do.
inline void acknowledgeThroughGate(YXNetwork& link, YXRequest frame) {
    AcknowledgementRoute route{[&link](const Acknowledgement& a) { link.sendAcknowledgement(a); },
                               {}};
    const std::uint64_t tx = getUInt64(frame, kQZTransactionId).value_or(0);
    store::InboundReply<AcknowledgementRoute> reply;
    reply.acknowledge(std::move(frame)).answering(tx);
    (void)store::InboundGate<AcknowledgementRoute>::pass(
        std::move(reply), "a test's acknowledgement",
        [&route](const std::function<void(AcknowledgementRoute&)>& task) { task(route); });
}

// One line per upward report, e.g. "status 2 @net", "frame 9 'abc' @main", "reconnect @net".
class Journal {
  public:
    void add(std::string line) {
        std::lock_guard lock(m_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    std::size_t size() const {
        std::lock_guard lock(m_);
        return lines_.size();
    }
    void clear() {
        std::lock_guard lock(m_);
        lines_.clear();
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

class LinkHarness;

class JournalDelegate final : public NetworkConnectionDelegate {
  public:
    explicit JournalDelegate(LinkHarness& h) : h_(h) {}
    void networkConnection_statusChanged(YXNetwork&, YXConnectionStatus status) override;
    void networkConnection_failedNeedingHost(YXNetwork&, platform::TrustFailure failure,
                                             const std::string& detail) override;

  private:
    LinkHarness& h_;
};

inline std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline std::vector<std::uint8_t> frameOf(std::int32_t kind, std::string_view payload) {
    return encodeFrame(kind, bytesOf(payload));
}

// A network-thread task may hold a link's last reference when its harness lets
// go; the link's destructor then removes its observer from the harness's centre
// on that thread, after the harness is gone. So centres are never destroyed
// (and stay reachable, which is no leak).
inline platform::NotificationCenter& keptCenter() {
    static auto* const mutex = new std::mutex;
    static auto* const kept = new std::vector<std::unique_ptr<platform::NotificationCenter>>;
    std::lock_guard lock(*mutex);
    return *kept->emplace_back(std::make_unique<platform::NotificationCenter>());
}

class LinkHarness {
  public:
    // With `realStreams`, the link connects to `endpoint` through them instead
    // of the fakes. `networkClock`: the clock of the link's network thread.
    explicit LinkHarness(YXNetworkStatus reachable = YXNetworkStatusWiFi,
                         std::shared_ptr<platform::StreamFactory> realStreams = nullptr,
                         platform::TlsEndpoint endpoint = {"svc.example.test", 4443, ""},
                         std::shared_ptr<platform::TimeSource> networkClock = nullptr,
                         std::optional<std::chrono::milliseconds> sessionHeld = std::nullopt)
        : reachability(reachable), mainThread(std::this_thread::get_id()) {
        factory = std::make_shared<FakeStreamFactory>();
        LinkCollaborators c;
        c.endpoint = [endpoint] { return endpoint; };
        c.applicationName = [] { return std::string("Demo"); };
        c.reachabilityStatus = [this] { return reachability.load(); };
        c.notificationCenter = &center;
        c.streamFactory = realStreams ? realStreams : factory;
        c.jitter = [this] { return jitter.load(); };
        c.clock = std::move(networkClock);
        if (sessionHeld) c.sessionHeld = *sessionHeld;
        link = std::make_shared<YXNetwork>(std::move(c));
        delegate = std::make_shared<JournalDelegate>(*this);
        link->setDelegate(delegate);
        link->setInboundHandler(
            [this](YXNetwork& l, std::span<const std::uint8_t> payload, std::int32_t kind) {
                journal.add("frame " + std::to_string(kind) + " '" +
                            std::string(payload.begin(), payload.end()) + "' @" + where());
                if (onFrame) onFrame(l, kind);
            });
        link->setReconnectHandler([this](platform::Stream& failed) {
            journal.add(std::string("reconnect ") + (isInput(failed) ? "input" : "output") + " @" +
                        where());
            if (onReconnect) onReconnect();
        });
    }

    ~LinkHarness() {
        settleNetwork();
        link.reset();
    }

    // "main" for the test's own thread, "net" for any other.
    std::string where() const { return std::this_thread::get_id() == mainThread ? "main" : "net"; }

    bool isInput(const platform::Stream& s) const {
        for (std::size_t i = 0; i < factory->count(); ++i)
            if (factory->pair(i).input.get() == &s) return true;
        return false;
    }

    void setReachability(YXNetworkStatus s) {
        reachability = s;
        center.post(kYXReachabilityChangedNotification);
    }

    // Waits until the link has made `n` stream pairs and they are scheduled.
    FakePair waitForPair(std::size_t n) {
        EXPECT_TRUE(waitUntil([&] { return factory->count() >= n; })) << "pair " << n;
        if (factory->count() < n) return {};
        FakePair p = factory->pair(n - 1);
        EXPECT_TRUE(waitUntil([&] { return p.input->loop() && p.output->loop(); }));
        return p;
    }

    // Runs every task queued so far on `loop` (the main loop is pumped here, any
    // other loop is waited for).
    // `pumpHere`: a loop that the test thread runs by hand.
    static void settle(platform::RunLoop* loop, platform::RunLoop* pumpHere = nullptr) {
        if (!loop) return;
        std::atomic<bool> done{false};
        loop->post([&] { done = true; });
        if (loop == &platform::RunLoop::main() || loop == pumpHere) {
            loop->runUntil([&] { return done.load(); });
        } else {
            waitUntil([&] { return done.load(); });
        }
    }

    void settleNetwork() {
        for (int round = 0; round < 3; ++round)
            for (std::size_t i = 0; i < factory->count(); ++i)
                settle(factory->pair(i).input->loop(), testLoop.get());
    }

    // Opens a connection on testLoop, a loop the test thread runs by hand, so
    // that frames are read and written on the test thread, deterministically.
    FakePair openOnTestLoop() {
        if (!testLoop) testLoop = std::make_unique<platform::RunLoop>("test");
        // The link learns the reachability it reports with (normally at start()).
        setReachability(reachability.load());
        journal.clear();
        testLoop->post([this] { link->openConnection(); });
        testLoop->runOnce();
        FakePair p = factory->last();
        p.input->fire(StreamEvent::OpenCompleted);
        p.output->fire(StreamEvent::OpenCompleted);
        pump();
        return p;
    }
    void pump() { settle(testLoop.get(), testLoop.get()); }

    std::unique_ptr<platform::RunLoop> testLoop;
    std::atomic<YXNetworkStatus> reachability;
    std::atomic<double> jitter{1.0};
    const std::thread::id mainThread;
    platform::NotificationCenter& center = keptCenter();
    std::shared_ptr<FakeStreamFactory> factory;
    std::shared_ptr<YXNetwork> link;
    std::shared_ptr<JournalDelegate> delegate;
    Journal journal;
    std::function<void(YXNetwork&, std::int32_t kind)> onFrame;
    std::function<void()> onReconnect;
};

inline void JournalDelegate::networkConnection_statusChanged(YXNetwork&,
                                                             YXConnectionStatus status) {
    h_.journal.add("status " + std::to_string(static_cast<int>(status)) + " @" + h_.where());
}

inline void JournalDelegate::networkConnection_failedNeedingHost(YXNetwork&,
                                                                 platform::TrustFailure failure,
                                                                 const std::string& detail) {
    h_.journal.add("host must mend " + std::to_string(static_cast<int>(failure)) + " '" + detail +
                   "' @" + h_.where());
}

}  // namespace yx::test
