// The fake engine is what the call code's tests stand on: its record, scripts,
// manual completions and injected events must behave as documented.

#include "support/FakeRtcEngine.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace yx::test {
namespace {

using rtc::IceConnectionState;
using rtc::SdpType;

// Writes each engine event as one line of text, so a test can compare the whole sequence, order
// included, with a single vector. Events are noted on the engine's thread while the test reads
// from its own, hence the mutex around the list and the atomic flag.
struct RecordingObserver : rtc::PeerConnectionObserver {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<bool> offThread{false};
    platform::RunLoop* loop = nullptr;

    void note(std::string e) {
        // Without a loop no thread check is made. Once set, the flag stays set, so one event on a
        // wrong thread still shows at the end of the test.
        if (loop && !loop->isCurrent()) offThread = true;
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return events;
    }
    void didChangeSignalingState(rtc::PeerConnection&, rtc::SignalingState s) override {
        note(std::string("signaling ") + rtc::toString(s));
    }
    void didChangeIceConnectionState(rtc::PeerConnection&, IceConnectionState s) override {
        note(std::string("ice ") + rtc::toString(s));
    }
    void didGenerateIceCandidate(rtc::PeerConnection&, const rtc::IceCandidate& c) override {
        note("candidate " + c.sdp);
    }
    void didAddStream(rtc::PeerConnection&, const std::shared_ptr<rtc::MediaStream>& s) override {
        note("stream " + s->streamId() + " video " + std::to_string(s->videoTracks().size()));
    }
};

TEST(FakeRtcEngineTest, RecordsEveryCallWithItsArgumentsInOrder) {
    FakeRtcEngine engine;
    rtc::Configuration config;
    // The password is given here but is absent from the recorded text expected below, which names
    // only the URL and the user.
    config.iceServers = {{{"turn:127.0.0.1:3478?transport=udp"}, "alice", "secret"}};
    config.iceTransportPolicy = rtc::IceTransportPolicy::NoHost;
    rtc::MediaConstraints pcConstraints{
        std::nullopt, std::map<std::string, std::string>{{"DtlsSrtpKeyAgreement", "true"}}};
    auto pc = engine.peerConnectionWithConfiguration(config, pcConstraints, {});
    auto track = engine.audioTrackWithSource(engine.audioSourceWithConstraints({}), "ARDAMSa0");
    auto sender = pc->addTrack(track, {"ARDAMS"});
    ASSERT_NE(sender, nullptr);
    // The track is audio like the first, so no second sender is made, yet the attempt is still
    // recorded: pc0.addTrack stands twice in the list below.
    EXPECT_EQ(pc->addTrack(track, {"ARDAMS"}), nullptr) << "one sender per kind";
    // A tone of 39 ms is refused and one of 100 ms accepted. Both calls are recorded, so the
    // accepted one is calls[6], after the refused one at calls[5].
    EXPECT_FALSE(sender->dtmfSender()->insertDtmf("1#", 39, 50)) << "too short";
    EXPECT_TRUE(sender->dtmfSender()->insertDtmf("1#", 100, 50));
    pc->addIceCandidate({"candidate:1 1 UDP 1 127.0.0.1 5000 typ relay", 0, std::nullopt});
    pc->close();

    EXPECT_EQ(
        engine.opNames(),
        (std::vector<std::string>{
            "factory.peerConnectionWithConfiguration", "factory.audioSourceWithConstraints",
            "factory.audioTrackWithSource", "pc0.addTrack", "pc0.addTrack", "pc0.dtmf.insertDtmf",
            "pc0.dtmf.insertDtmf", "pc0.addIceCandidate", "pc0.close"}));
    auto calls = engine.calls();
    // Arguments are recorded as text: the NoHost policy shows as its number, 2, and settings left
    // at their defaults as 0.
    EXPECT_EQ(calls[0].args.at(0),
              "servers[turn:127.0.0.1:3478?transport=udp user=alice] policy=2 gathering=0 tcp=0 "
              "fastAccelerate=0");
    EXPECT_EQ(calls[0].args.at(1), "mandatory<none> optional{DtlsSrtpKeyAgreement=true}");
    EXPECT_EQ(calls[3].args, (std::vector<std::string>{"audio", "ARDAMSa0", "ARDAMS"}));
    EXPECT_EQ(calls[6].args, (std::vector<std::string>{"1#", "100", "50"}));
    EXPECT_EQ(calls[7].args.at(2), "<none>");
}

TEST(FakeRtcEngineTest, ScriptsAreUsedOnceThenDefaultsApply) {
    FakeRtcEngine engine;
    // Scripted results are taken in the order they were queued. With two scripts and three
    // requests, the first offer fails, the second returns the scripted SDP and the third falls
    // back to the default.
    engine.scriptOffer(rtc::engineFailure("no offer"));
    engine.scriptOffer(rtc::SessionDescription{SdpType::Offer, "v=0\r\nscripted\r\n"});
    engine.scriptSetRemoteDescription(rtc::engineFailure("refused"));
    auto pc = engine.peerConnectionWithConfiguration({}, {}, {});

    std::vector<std::string> results;
    std::mutex mutex;
    auto note = [&](std::string s) {
        std::lock_guard lock(mutex);
        results.push_back(std::move(s));
    };
    for (int i = 0; i < 3; ++i) {
        pc->offerForConstraints({}, [&](Result<rtc::SessionDescription> d) {
            // Twelve characters are enough to tell the offers apart: "v=0" and its line break take
            // five, leaving seven of the next line, "scripte" or "o=- 461".
            note(d.ok() ? d->sdp.substr(0, 12) : "error " + d.message());
        });
    }
    // This call uses up the one scripted refusal. The same description then succeeds on the next
    // call and leaves the connection in have-remote-offer, which is why the answer after it is
    // turned down.
    pc->setRemoteDescription({SdpType::Offer, "v=0\r\n"},
                             [&](Status e) { note(e.ok() ? "ok" : e.message()); });
    pc->setRemoteDescription({SdpType::Offer, "v=0\r\n"},
                             [&](Status e) { note(e.ok() ? "ok" : e.message()); });
    // As webrtcbin: an answer answers only an offer of this side.
    pc->setRemoteDescription({SdpType::Answer, "v=0\r\n"},
                             [&](Status e) { note(e.ok() ? "ok" : e.message()); });
    // The completions refer to locals of this test, so they have to be run before the results are
    // compared and before the scope ends.
    engine.flush();
    EXPECT_EQ(results, (std::vector<std::string>{"error no offer", "v=0\r\nscripte",
                                                 "v=0\r\no=- 461", "refused", "ok",
                                                 "Not in the correct state (have-remote-offer)"}));

    // A refused creation returns null and is not counted, so the count stays at the one connection
    // made above.
    engine.setFailPeerConnections(true);
    EXPECT_EQ(engine.peerConnectionWithConfiguration({}, {}, {}), nullptr);
    EXPECT_EQ(engine.peerConnectionCount(), 1u);
}

TEST(FakeRtcEngineTest, ManualModeReleasesCompletionsOneByOneOnTheEngineThread) {
    FakeRtcEngine engine;
    engine.setManualCompletions(true);
    auto pc = engine.peerConnectionWithConfiguration({}, {}, {});
    std::vector<std::string> order;  // touched only on the engine thread, read after flush
    std::atomic<bool> offThread{false};
    auto& loop = engine.engineLoop();
    pc->offerForConstraints({}, [&](auto) {
        offThread = offThread || !loop.isCurrent();
        order.push_back("offer");
    });
    pc->setLocalDescription({SdpType::Offer, FakeRtcEngine::defaultOfferSdp(false)}, [&](auto) {
        offThread = offThread || !loop.isCurrent();
        order.push_back("local");
    });
    // Draining the engine thread does not run held completions: both stay pending, in the order of
    // their calls, until they are released.
    engine.flush();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(engine.pendingCompletions(), 2u);
    // The order is read straight after each release, so the test relies on the completion having
    // run by the time releaseNext returns. With nothing left to release it returns false.
    ASSERT_TRUE(engine.releaseNext());
    EXPECT_EQ(order, (std::vector<std::string>{"offer"}));
    ASSERT_TRUE(engine.releaseNext());
    EXPECT_FALSE(engine.releaseNext());
    EXPECT_EQ(order, (std::vector<std::string>{"offer", "local"}));
    EXPECT_FALSE(offThread.load());
    EXPECT_EQ(pc->signalingState(), rtc::SignalingState::HaveLocalOffer);
}

TEST(FakeRtcEngineTest, InjectedEventsArriveOnTheEngineThreadUntilClose) {
    FakeRtcEngine engine;
    auto observer = std::make_shared<RecordingObserver>();
    // Set before the connection exists, so the thread check covers the very first event.
    observer->loop = &engine.engineLoop();
    // Asking for an index that has no connection yet gives null.
    auto pc = engine.peerConnection(0);
    ASSERT_EQ(pc, nullptr);
    engine.peerConnectionWithConfiguration({}, {}, observer);
    // Fetched by index because the emit calls belong to the fake's own type, not to the interface
    // the factory returns.
    pc = engine.peerConnection(0);
    pc->emitIceConnectionState(IceConnectionState::Checking);
    pc->emitIceCandidate({"candidate:1 1 UDP 1 10.0.0.1 5000 typ srflx", 0, "0"});
    auto video = std::make_shared<rtc::VideoTrack>("v", nullptr);
    pc->emitAddStream(std::make_shared<rtc::MediaStream>(
        "ARDAMS", std::vector<std::shared_ptr<rtc::AudioTrack>>{},
        std::vector<std::shared_ptr<rtc::VideoTrack>>{video}));
    pc->close();
    // An event after close neither reaches the observer nor changes the state: the list ends with
    // the stream, and the ICE state stays Closed rather than Connected.
    pc->emitIceConnectionState(IceConnectionState::Connected);
    EXPECT_EQ(observer->list(),
              (std::vector<std::string>{"ice checking",
                                        "candidate candidate:1 1 UDP 1 10.0.0.1 5000 typ srflx",
                                        "stream ARDAMS video 1"}));
    EXPECT_FALSE(observer->offThread.load());
    EXPECT_EQ(pc->iceConnectionState(), IceConnectionState::Closed);
}

TEST(FakeRtcEngineTest, ObserverIsHeldWeakly) {
    FakeRtcEngine engine;
    auto observer = std::make_shared<RecordingObserver>();
    std::weak_ptr<RecordingObserver> weak = observer;
    engine.peerConnectionWithConfiguration({}, {}, observer);
    // Drops the test's only strong reference. Had the engine or the connection kept one, the weak
    // pointer would not expire.
    observer.reset();
    EXPECT_TRUE(weak.expired());
    engine.peerConnection(0)->emitIceConnectionState(
        IceConnectionState::Checking);  // no one to tell: no crash
}

TEST(FakeRtcEngineTest, CapturerStartsOnlyKnownDevicesAndFormats) {
    FakeRtcEngine engine;
    rtc::CaptureDevice front{"front", "Front", rtc::CameraPosition::Front};
    rtc::CaptureFormat vga{640, 480, "NV12", {{15, 30}}};
    engine.setCaptureDevices({front}, {{vga}});
    auto capturer = engine.cameraCapturerWithSource(engine.videoSource());
    std::vector<bool> ok;
    // The device is known but 1280x720 is not among its formats, so this start fails. The refusal
    // does not block the valid start that follows.
    capturer->startCapture(front, {1280, 720, "NV12", {}}, 30,
                           [&](auto e) { ok.push_back(e.ok()); });
    capturer->startCapture(front, vga, 30, [&](auto e) { ok.push_back(e.ok()); });
    engine.flush();
    EXPECT_EQ(ok, (std::vector<bool>{false, true}));
    EXPECT_TRUE(capturer->isCapturing());
    // Index 1 is the second start; the refused one is recorded too, at index 0.
    EXPECT_EQ(engine.callsNamed("startCapture").at(1).args,
              (std::vector<std::string>{"front", "640x480", "NV12", "30"}));
}

}  // namespace
}  // namespace yx::test
