// One suite over both engines: what the call code relies on, whichever engine runs.

#include "rtc/EngineHarness.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace yx::rtc {
namespace {

using namespace std::chrono_literals;

// Counts completions and notes whether each ran on the engine thread.
struct Tally {
    std::mutex mutex;
    int runs = 0;
    bool offThread = false;
    std::vector<Status> errors;
    std::optional<SessionDescription> sdp;

    void note(platform::RunLoop& engine, Status error) {
        std::lock_guard lock(mutex);
        ++runs;
        offThread = offThread || !engine.isCurrent();
        errors.push_back(std::move(error));
    }
    int count() {
        std::lock_guard lock(mutex);
        return runs;
    }
};

template <typename Harness>
class EngineConformanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        harness_ = std::make_unique<Harness>();
        if (!harness_->available()) YX_SKIP() << "engine not available on this machine";
    }

    // A peer connection with one local audio track.
    std::shared_ptr<PeerConnection> makeAudioPeer(
        const std::shared_ptr<PeerConnectionObserver>& observer = {}) {
        auto& f = harness_->factory();
        auto pc = f.peerConnectionWithConfiguration(harness_->configuration(), {}, observer);
        EXPECT_NE(pc, nullptr);
        auto track = f.audioTrackWithSource(f.audioSourceWithConstraints({}), "ARDAMSa0");
        EXPECT_NE(pc->addTrack(track, {"ARDAMS"}), nullptr);
        return pc;
    }

    MediaConstraints audioOnly() {
        return {std::map<std::string, std::string>{{kOfferToReceiveAudio, kConstraintTrue},
                                                   {kOfferToReceiveVideo, kConstraintFalse}},
                std::nullopt};
    }

    SessionDescription offerOf(PeerConnection& pc) {
        std::promise<SessionDescription> got;
        pc.offerForConstraints(audioOnly(), [&](Result<SessionDescription> sdp) {
            EXPECT_TRUE(sdp.ok()) << sdp.message();
            got.set_value(sdp.ok() ? *sdp : SessionDescription{});
        });
        harness_->release();
        auto f = got.get_future();
        EXPECT_EQ(f.wait_for(test::kEventBound), std::future_status::ready);
        return f.get();
    }

    Status apply(PeerConnection& pc, const SessionDescription& sdp, bool local) {
        std::promise<Status> got;
        auto done = [&](Status e) { got.set_value(std::move(e)); };
        if (local) {
            pc.setLocalDescription(sdp, done);
        } else {
            pc.setRemoteDescription(sdp, done);
        }
        harness_->release();
        auto f = got.get_future();
        EXPECT_EQ(f.wait_for(test::kEventBound), std::future_status::ready);
        return f.get();
    }

    std::unique_ptr<Harness> harness_;
};

TYPED_TEST_SUITE_P(EngineConformanceTest);

TYPED_TEST_P(EngineConformanceTest, CompletionsRunOnceOnTheEngineThread) {
    auto& loop = this->harness_->factory().engineLoop();
    auto pc = this->makeAudioPeer();
    Tally offer, local;
    std::promise<SessionDescription> sdp;
    pc->offerForConstraints(this->audioOnly(), [&](Result<SessionDescription> d) {
        offer.note(loop, d.status());
        sdp.set_value(d.ok() ? *d : SessionDescription{});
    });
    this->harness_->release();
    auto description = sdp.get_future().get();
    ASSERT_NE(description.sdp.find("m=audio"), std::string::npos);
    pc->setLocalDescription(description, [&](Status e) { local.note(loop, e); });
    this->harness_->release();
    ASSERT_TRUE(test::waitUntil([&] { return local.count() == 1; }));
    pc->close();
    // Nothing more runs after close (a second completion would show here).
    this->harness_->flush();
    EXPECT_EQ(offer.count(), 1);
    EXPECT_EQ(local.count(), 1);
    EXPECT_FALSE(offer.offThread);
    EXPECT_FALSE(local.offThread);
    EXPECT_TRUE(local.errors.at(0).ok());
    EXPECT_EQ(pc->signalingState(), SignalingState::Closed);
}

TYPED_TEST_P(EngineConformanceTest, CloseWithAnOfferPendingFailsItOnceThenSilence) {
    struct Observer : PeerConnectionObserver {
        std::atomic<int> events{0};
        void didChangeSignalingState(PeerConnection&, SignalingState) override { ++events; }
        void didChangeIceGatheringState(PeerConnection&, IceGatheringState) override { ++events; }
        void didGenerateIceCandidate(PeerConnection&, const IceCandidate&) override { ++events; }
        void shouldNegotiate(PeerConnection&) override { ++events; }
    };
    auto observer = std::make_shared<Observer>();
    auto& loop = this->harness_->factory().engineLoop();
    auto pc = this->makeAudioPeer(observer);
    this->harness_->holdCompletions();
    Tally offer;

    // Hold the engine thread while the offer and then the close queue up behind
    // it, so that close runs before the engine's reply to the offer can come in
    // (a close queued from another thread could land after that reply, and the
    // offer would rightly succeed).
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    loop.post([opened] { opened.wait(); });
    pc->offerForConstraints(this->audioOnly(), [&](Result<SessionDescription> d) {
        EXPECT_FALSE(d.ok());
        offer.note(loop, d.status());
    });
    std::promise<int> closed;
    loop.post([&] {
        pc->close();
        closed.set_value(offer.count());
    });
    gate.set_value();
    auto countAtClose = closed.get_future();
    ASSERT_EQ(countAtClose.wait_for(test::kEventBound), std::future_status::ready);
    const int eventsAtClose = observer->events.load();

    ASSERT_EQ(countAtClose.get(), 1) << "the pending completion runs before close() returns";
    ASSERT_EQ(offer.count(), 1);
    ASSERT_FALSE(offer.errors.at(0).ok());
    EXPECT_EQ(offer.errors.at(0).message(), kClosedError);
    EXPECT_FALSE(offer.offThread);

    // Calls after close complete with the same error; no observer event follows.
    Tally late;
    pc->setRemoteDescription({SdpType::Answer, "v=0\r\n"}, [&](Status e) { late.note(loop, e); });
    ASSERT_TRUE(test::waitUntil([&] { return late.count() == 1; }));
    this->harness_->settle();
    EXPECT_EQ(offer.count(), 1);
    EXPECT_EQ(late.errors.at(0).message(), kClosedError);
    EXPECT_EQ(observer->events.load(), eventsAtClose);
}

TYPED_TEST_P(EngineConformanceTest, CandidatesBeforeTheRemoteDescriptionApplyInOrder) {
    auto& loop = this->harness_->factory().engineLoop();
    auto caller = this->makeAudioPeer();
    auto callee = this->makeAudioPeer();
    auto offer = this->offerOf(*caller);
    ASSERT_TRUE(this->apply(*caller, offer, true).ok());

    // Relay candidates of the kind the far end signals, before its offer arrives.
    const std::vector<std::string> lines = {
        "candidate:1 1 UDP 16777215 127.0.0.1 50001 typ relay raddr 127.0.0.1 rport 40001",
        "candidate:2 1 UDP 16777214 127.0.0.1 50002 typ relay raddr 127.0.0.1 rport 40002",
        "candidate:3 1 UDP 16777213 127.0.0.1 50003 typ relay raddr 127.0.0.1 rport 40003",
    };
    std::mutex mutex;
    std::vector<int> order;
    std::vector<Status> errors;
    for (int i = 0; i < 3; ++i) {
        callee->addIceCandidate({lines[i], 0, "0"}, [&, i](Status e) {
            EXPECT_TRUE(loop.isCurrent());
            std::lock_guard lock(mutex);
            order.push_back(i);
            errors.push_back(std::move(e));
        });
    }
    ASSERT_TRUE(this->apply(*callee, offer, false).ok());
    this->harness_->release();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (const auto& e : errors) EXPECT_TRUE(e.ok()) << e.message();
    this->harness_->expectAppliedCandidates(*callee, lines);
    caller->close();
    callee->close();
}

TYPED_TEST_P(EngineConformanceTest, GarbageSdpAndBadCandidatesAreErrors) {
    auto pc = this->makeAudioPeer();
    for (const std::string& garbage : std::vector<std::string>{"", "hello", "v=1\r\nm=nonsense\r\n",
                                                               std::string(4096, '\xff')}) {
        SCOPED_TRACE(garbage.substr(0, 20));
        EXPECT_FALSE(this->apply(*pc, {SdpType::Offer, garbage}, false).ok());
    }
    // The connection still works after the refusals.
    auto peer = this->makeAudioPeer();
    auto offer = this->offerOf(*peer);
    ASSERT_TRUE(this->apply(*pc, offer, false).ok());

    for (const std::string bad :
         {"", "candidate:", "candidate:1 1 UDP x y z typ relay", "not a candidate"}) {
        SCOPED_TRACE(bad);
        std::promise<Status> got;
        pc->addIceCandidate({bad, 0, "0"}, [&](Status e) { got.set_value(std::move(e)); });
        this->harness_->release();
        auto f = got.get_future();
        ASSERT_EQ(f.wait_for(test::kEventBound), std::future_status::ready);
        EXPECT_FALSE(f.get().ok());
    }
    pc->close();
    peer->close();
}

// Completions run on the engine thread, and host code called from them (a call
// that ends on an engine failure, a statistics overlay) may start the next call
// right there: every synchronous factory and peer-connection call must work on
// that thread too.
TYPED_TEST_P(EngineConformanceTest, ANewCallCanStartFromACompletion) {
    auto& factory = this->harness_->factory();
    auto first = this->makeAudioPeer();
    auto made = std::make_shared<std::promise<std::shared_ptr<PeerConnection>>>();
    const test::TempDir dir("yx-conf");
    const std::string logPath = (dir / "log").string();
    first->statistics([&factory, made, logPath](Stats) {
        auto pc = factory.peerConnectionWithConfiguration({}, {}, {});
        if (pc) {
            pc->addTrack(
                factory.audioTrackWithSource(factory.audioSourceWithConstraints({}), "ARDAMSa0"),
                {"ARDAMS"});
            // Only that the call returns on the engine thread matters here; whether
            // the log opens is the recording tests' business.
            (void)pc->startRtcEventLogWithFilePath(logPath, 10000);
            pc->stopRtcEventLog();
        }
        made->set_value(pc);
    });
    this->harness_->release();
    auto f = made->get_future();
    if (f.wait_for(test::kEventBound) != std::future_status::ready) {
        // The engine thread waits for itself: leave it behind rather than hang in
        // the tear-down, which would wait for that thread too.
        (void)this->harness_.release();
        FAIL() << "a peer connection made on the engine thread never came";
    }
    auto pc = f.get();
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->senders().size(), 1u);
    pc->close();
    first->close();
}

REGISTER_TYPED_TEST_SUITE_P(EngineConformanceTest, CompletionsRunOnceOnTheEngineThread,
                            CloseWithAnOfferPendingFailsItOnceThenSilence,
                            CandidatesBeforeTheRemoteDescriptionApplyInOrder,
                            GarbageSdpAndBadCandidatesAreErrors, ANewCallCanStartFromACompletion);

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, EngineConformanceTest, test::FakeEngineHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Gst, EngineConformanceTest, test::GstEngineHarness);

}  // namespace
}  // namespace yx::rtc
