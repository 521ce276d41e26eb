// Real calls between two GStreamer engines in one process, through coturn on
// 127.0.0.1. Each test stops as soon as enough media has arrived.

#include "rtc/CallHarness.h"
#include "support/MallocThreshold.h"
#include "support/SkipTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <nice/agent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
using rtc::IceConnectionState;
using rtc::MediaKind;

#define REQUIRE_CALL(pair)                                                                  \
    do {                                                                                    \
        if (!(pair).turn.running()) YX_SKIP() << "no TURN server: " << (pair).turn.error(); \
        ASSERT_TRUE((pair).ok) << "GStreamer engine not available";                         \
    } while (0)

// Holds the first local candidate that an ICE agent learns on a receiving
// (nicesrc) thread, before webrtcbin takes it, until the candidate's stream is
// removed or a bound passes; then tells whether the stream was gone while the
// candidate was still on its way. webrtcbin fills such a candidate's
// credentials from its stream, and one that is gone leaves them as whatever
// was on the stack, which are freed with the candidate.
class CandidateOnItsWay {
  public:
    CandidateOnItsWay()
        : class_(g_type_class_ref(NICE_TYPE_AGENT)),
          signal_(g_signal_lookup("new-candidate-full", NICE_TYPE_AGENT)),
          hook_(g_signal_add_emission_hook(signal_, 0, &CandidateOnItsWay::onCandidate, this,
                                           nullptr)) {}
    ~CandidateOnItsWay() {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(class_);
    }
    CandidateOnItsWay(const CandidateOnItsWay&) = delete;
    CandidateOnItsWay& operator=(const CandidateOnItsWay&) = delete;

    bool held() const { return held_; }
    bool passed() const { return passed_; }
    bool streamWasGone() const { return streamGone_; }

  private:
    // Longer than a teardown that removes the stream takes, even under load.
    static constexpr auto kHold = 3s;

    static gboolean onCandidate(GSignalInvocationHint*, guint, const GValue* params,
                                gpointer data) {
        auto* self = static_cast<CandidateOnItsWay*>(data);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string_view(name).substr(0, 7) != "nicesrc" || self->taken_.exchange(true)) {
            return TRUE;
        }
        auto* agent = static_cast<NiceAgent*>(g_value_get_object(&params[0]));
        auto* candidate = static_cast<NiceCandidate*>(g_value_get_boxed(&params[1]));
        self->stream_ = candidate->stream_id;
        const gulong removed = g_signal_connect(agent, "streams-removed",
                                                G_CALLBACK(&CandidateOnItsWay::onRemoved), self);
        self->held_ = true;
        {
            std::unique_lock lock(self->mutex_);
            self->changed_.wait_for(lock, kHold, [self] { return self->streamGone_.load(); });
        }
        g_signal_handler_disconnect(agent, removed);
        // Names of its own, so that webrtcbin does not look for the stream's.
        if (self->streamGone_) {
            if (!candidate->username) candidate->username = g_strdup("held");
            if (!candidate->password) candidate->password = g_strdup("held");
        }
        self->passed_ = true;
        return TRUE;
    }

    static void onRemoved(NiceAgent*, guint* ids, gpointer data) {
        auto* self = static_cast<CandidateOnItsWay*>(data);
        std::lock_guard lock(self->mutex_);
        for (guint* id = ids; id && *id; ++id) {
            if (*id == self->stream_) self->streamGone_ = true;
        }
        self->changed_.notify_all();
    }

    gpointer class_;
    guint signal_;
    gulong hook_;
    std::atomic<bool> taken_{false}, held_{false}, passed_{false}, streamGone_{false};
    std::atomic<guint> stream_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Keeps the last frame handed to it (on the media thread).
struct LastFrame : rtc::VideoRenderer {
    std::mutex mutex;
    std::optional<rtc::VideoFrame> frame;
    std::atomic<int> frames{0};
    std::atomic<bool> offMediaThread{false};
    void setSize(int, int) override {}
    void renderFrame(const rtc::VideoFrame* f) override {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != "yx-rtc-media") offMediaThread = true;
        if (!f) return;
        std::lock_guard lock(mutex);
        frame = *f;
        ++frames;
    }
};

// The colour bars of the sender's test pattern: the first bar is grey-white (no
// colour), the second yellow (low U), the third cyan (low V).
void expectColourBars(const rtc::VideoFrame& f) {
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    const int y = f.height / 3;  // well inside the bars
    auto sample = [&](int barIndex) {
        const int x = (2 * barIndex + 1) * f.width / 14;  // middle of bar i of 7
        return std::array<int, 3>{f.dataY()[y * f.strideY + x],
                                  f.dataU()[(y / 2) * f.strideU + x / 2],
                                  f.dataV()[(y / 2) * f.strideV + x / 2]};
    };
    const auto white = sample(0), yellow = sample(1), cyan = sample(2);
    SCOPED_TRACE(::testing::Message()
                 << "white " << white[0] << "," << white[1] << "," << white[2] << " yellow "
                 << yellow[0] << "," << yellow[1] << "," << yellow[2] << " cyan " << cyan[0] << ","
                 << cyan[1] << "," << cyan[2]);
    EXPECT_GT(white[0], 150);
    EXPECT_NEAR(white[1], 128, 20);
    EXPECT_NEAR(white[2], 128, 20);
    EXPECT_LT(yellow[1], 90);  // yellow: U far below neutral
    EXPECT_LT(cyan[2], 90);    // cyan: V far below neutral
}

TEST(GstCallTest, AudioCallThroughTheRelayCarriesEachSidesTone) {
    CallPair call;
    REQUIRE_CALL(call);
    ASSERT_TRUE(call.connect(false));
    for (auto* side : {call.caller.get(), call.callee.get()}) {
        std::lock_guard lock(side->mutex);
        EXPECT_FALSE(side->signalled.empty());
        for (const auto& c : side->signalled)
            EXPECT_NE(c.find("typ relay"), std::string::npos) << c;
    }
    // Half a second of decoded audio each way.
    std::vector<std::int16_t> atCaller, atCallee;
    ASSERT_TRUE(waitUntil([&] {
        auto x = rtc::takeDecodedAudio(*call.caller->pc);
        auto y = rtc::takeDecodedAudio(*call.callee->pc);
        atCaller.insert(atCaller.end(), x.begin(), x.end());
        atCallee.insert(atCallee.end(), y.begin(), y.end());
        return atCaller.size() >= 24000 && atCallee.size() >= 24000;
    }));
    // Skip the decoder's start-up.
    atCaller.erase(atCaller.begin(), atCaller.begin() + 4800);
    atCallee.erase(atCallee.begin(), atCallee.begin() + 4800);
    EXPECT_GT(tonePower(atCaller, 880), 10 * tonePower(atCaller, 440))
        << "caller hears the callee's 880 Hz";
    EXPECT_GT(tonePower(atCallee, 440), 10 * tonePower(atCallee, 880))
        << "callee hears the caller's 440 Hz";

    for (auto* side : {call.caller.get(), call.callee.get()}) {
        auto stats = statsOf(*side->pc);
        EXPECT_GT(packets(stats, MediaKind::Audio, true), 0u);
        EXPECT_GT(packets(stats, MediaKind::Audio, false), 0u);
        EXPECT_EQ(sendCodec(stats, MediaKind::Audio), "OPUS");
        EXPECT_EQ(stats.remoteCandidateType, "relay");
        // On 127.0.0.1 a host candidate reaches the far relay too, and may be the one
        // the path took: any type, but one is known.
        EXPECT_THAT(stats.localCandidateType, ::testing::AnyOf("host", "prflx", "relay"));
        // Both tones are well above silence, going out and coming in.
        for (const bool inbound : {false, true}) {
            const auto* main = mainStream(stats, MediaKind::Audio, inbound);
            ASSERT_NE(main, nullptr);
            EXPECT_GT(main->audioLevel.value_or(0), 3000) << (inbound ? "received" : "sent");
        }
    }
    EXPECT_NE(call.offerText.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos)
        << call.offerText;
    EXPECT_NE(call.offerText.find("telephone-event/8000"), std::string::npos);
    EXPECT_NE(call.answerText.find("telephone-event/8000"), std::string::npos) << call.answerText;
}

TEST(GstCallTest, AudioVideoCallShowsTheSendersTestPatternAndTracksSwitchOffAndOn) {
    CallPair call;
    REQUIRE_CALL(call);
    ASSERT_TRUE(call.connect(true));
    auto atCaller = std::make_shared<LastFrame>();
    auto atCallee = std::make_shared<LastFrame>();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(call.callee->mutex);
        return !call.callee->streams.empty() && !call.callee->streams[0]->videoTracks().empty();
    }));
    call.caller->streams.at(0)->videoTracks().at(0)->addRenderer(atCaller);
    call.callee->streams.at(0)->videoTracks().at(0)->addRenderer(atCallee);
    // A local preview: the camera's frames reach it on the media thread as well.
    auto preview = std::make_shared<LastFrame>();
    call.caller->video->addRenderer(preview);
    ASSERT_TRUE(waitUntil(
        [&] { return atCaller->frames >= 5 && atCallee->frames >= 5 && preview->frames >= 5; }));
    for (auto* r : {atCaller.get(), atCallee.get(), preview.get()}) {
        std::lock_guard lock(r->mutex);
        expectColourBars(*r->frame);
        EXPECT_FALSE(r->offMediaThread.load());
    }
    auto calleeStats = statsOf(*call.callee->pc);
    EXPECT_EQ(sendCodec(calleeStats, MediaKind::Video), "VP8");
    EXPECT_GT(packets(calleeStats, MediaKind::Video, true), 0u);
    // The frames' size and rate, as handed to the encoder and as decoded.
    for (const bool inbound : {false, true}) {
        const auto* main = mainStream(calleeStats, MediaKind::Video, inbound);
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->frameWidth, 640);
        EXPECT_EQ(main->frameHeight, 480);
        EXPECT_GT(main->framesPerSecond, 0);
    }

    // Disabled tracks send nothing: the far end's inbound counts stop.
    call.caller->audio->setIsEnabled(false);
    call.caller->video->setIsEnabled(false);
    auto settled = [&](MediaKind kind) {
        std::uint64_t before = packets(statsOf(*call.callee->pc), kind, true);
        return waitUntil([&] {
            std::this_thread::sleep_for(300ms);
            const auto now = packets(statsOf(*call.callee->pc), kind, true);
            return std::exchange(before, now) == now;
        });
    };
    EXPECT_TRUE(settled(MediaKind::Audio));
    EXPECT_TRUE(settled(MediaKind::Video));
    const auto stoppedAudio = packets(statsOf(*call.callee->pc), MediaKind::Audio, true);
    const auto stoppedVideo = packets(statsOf(*call.callee->pc), MediaKind::Video, true);
    call.caller->audio->setIsEnabled(true);
    call.caller->video->setIsEnabled(true);
    EXPECT_TRUE(waitUntil([&] {
        auto s = statsOf(*call.callee->pc);
        return packets(s, MediaKind::Audio, true) > stoppedAudio &&
               packets(s, MediaKind::Video, true) > stoppedVideo;
    }));

    // The camera restarts at another size during the call: the far end decodes
    // frames of that size, and the preview shows them.
    const auto devices = call.caller->capturer->captureDevices();
    const auto formats = call.caller->capturer->supportedFormats(devices.at(0));
    ASSERT_EQ(formats.size(), 2u);
    call.caller->capturer->startCapture(devices.at(0), formats.at(1), 30);
    for (auto* r : {atCallee.get(), preview.get()}) {
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(r->mutex);
            return r->frame && r->frame->width == 320 && r->frame->height == 240;
        }));
    }
    EXPECT_TRUE(waitUntil([&] {
        const auto stats = statsOf(*call.caller->pc);
        const auto* sent = mainStream(stats, MediaKind::Video, false);
        return sent && sent->frameWidth == 320 && sent->frameHeight == 240;
    }));
}

TEST(GstCallTest, DtmfArrivesAsTelephoneEvents) {
    CallPair call;
    REQUIRE_CALL(call);
    ASSERT_TRUE(call.connect(false));
    // Tones replace audio packets on their way out: wait for the path to carry them
    // (the secure channel can take a while on a loaded machine).
    ASSERT_TRUE(
        waitUntil([&] { return packets(statsOf(*call.callee->pc), MediaKind::Audio, true) > 0; }));
    auto senders = call.caller->pc->senders();
    ASSERT_EQ(senders.size(), 1u);
    auto dtmf = senders[0]->dtmfSender();
    ASSERT_NE(dtmf, nullptr);
    EXPECT_TRUE(dtmf->canInsertDtmf());
    EXPECT_FALSE(dtmf->insertDtmf("1#", 30, 50)) << "too short";
    EXPECT_FALSE(dtmf->insertDtmf("1X", 100, 50)) << "not a tone";

    // The second time the caller's engine thread is busy for longer than the
    // whole sequence, as on a loaded machine: the tones still go out whole, in order.
    std::vector<int> expected;
    for (const bool busyEngine : {false, true}) {
        SCOPED_TRACE(busyEngine ? "busy engine thread" : "idle engine thread");
        ASSERT_TRUE(dtmf->insertDtmf("1#", 100, 50));
        if (busyEngine) {
            call.a->factory->engineLoop().post(
                [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
        }
        expected.insert(expected.end(), {1, 11});
        std::vector<int> events;
        EXPECT_TRUE(waitUntil([&] {
            events = statsOf(*call.callee->pc).telephoneEventsReceived;
            return events.size() >= expected.size();
        }));
        EXPECT_EQ(events, expected);
    }
}

TEST(GstCallTest, SessionGateKeepsAudioFromLeaving) {
    CallPair call;
    REQUIRE_CALL(call);
    auto& session = call.a->factory->audioSession();
    session.setUseManualAudio(true);
    session.setIsAudioEnabled(false);
    ASSERT_TRUE(call.connect(false));
    // The callee's audio reaches the caller, so the path works; none goes back.
    ASSERT_TRUE(
        waitUntil([&] { return packets(statsOf(*call.caller->pc), MediaKind::Audio, true) > 50; }));
    EXPECT_EQ(packets(statsOf(*call.caller->pc), MediaKind::Audio, false), 0u);
    EXPECT_EQ(packets(statsOf(*call.callee->pc), MediaKind::Audio, true), 0u);
    session.setIsAudioEnabled(true);
    EXPECT_TRUE(
        waitUntil([&] { return packets(statsOf(*call.callee->pc), MediaKind::Audio, true) > 0; }));
}

// The first far-end audio a host could hear is told once per connection, and
// not while the audio session drops it.
TEST(GstCallTest, FirstHeardAudioIsToldOnceAndNotWhileTheSessionDropsIt) {
    CallPair call;
    REQUIRE_CALL(call);
    auto& session = call.a->factory->audioSession();
    session.setUseManualAudio(true);
    session.setIsAudioEnabled(false);
    ASSERT_TRUE(call.connect(false));
    // The callee's audio reaches the caller and is decoded, but dropped.
    ASSERT_TRUE(
        waitUntil([&] { return packets(statsOf(*call.caller->pc), MediaKind::Audio, true) > 50; }));
    EXPECT_EQ(call.caller->firstAudioTold(), 0);
    EXPECT_EQ(call.callee->firstAudioTold(), 0);
    session.setIsAudioEnabled(true);
    ASSERT_TRUE(waitUntil(
        [&] { return call.caller->firstAudioTold() > 0 && call.callee->firstAudioTold() > 0; }));
    // Half a second more of audio each way tells nothing more.
    std::size_t atCaller = 0, atCallee = 0;
    ASSERT_TRUE(waitUntil([&] {
        atCaller += rtc::takeDecodedAudio(*call.caller->pc).size();
        atCallee += rtc::takeDecodedAudio(*call.callee->pc).size();
        return atCaller >= 24000 && atCallee >= 24000;
    }));
    EXPECT_EQ(call.caller->firstAudioTold(), 1);
    EXPECT_EQ(call.callee->firstAudioTold(), 1);
}

TEST(GstCallTest, CodecOfTheAnswerIsSentByBothSides) {
    struct Row {
        const char* name;
        int preferred;         // put first in the offer, as the codec preference does
        const char* expected;  // what both sides then send
    };
    // G729 (18) has no encoder here and no rtpmap: it is skipped, Opus follows.
    const Row rows[] = {
        {"OPUS", 111, "OPUS"}, {"PCMU", 0, "PCMU"}, {"PCMA", 8, "PCMA"}, {"G729", 18, "OPUS"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CallPair call;
        REQUIRE_CALL(call);
        ASSERT_TRUE(call.connect(
            false, [&](std::string sdp) { return preferAudioPayload(sdp, row.preferred); }));
        ASSERT_TRUE(waitUntil([&] {
            return packets(statsOf(*call.caller->pc), MediaKind::Audio, true) > 5 &&
                   packets(statsOf(*call.callee->pc), MediaKind::Audio, true) > 5;
        }));
        EXPECT_EQ(sendCodec(statsOf(*call.caller->pc), MediaKind::Audio), row.expected);
        EXPECT_EQ(sendCodec(statsOf(*call.callee->pc), MediaKind::Audio), row.expected);
    }
}

TEST(GstCallTest, GatewayAnswerWithAnUnmappedFirstPayloadSendsTheNextCodec) {
    CallPair call;
    REQUIRE_CALL(call);
    // A PCMU-first gateway answer that the rewrite turned into "111 0 ..." without
    // an rtpmap for 111.
    auto gateway = [](std::string sdp) {
        sdp = preferAudioPayload(sdp, 0);
        sdp = preferAudioPayload(sdp, 111);
        for (auto pos = sdp.find("a=rtpmap:111 "); pos != std::string::npos;
             pos = sdp.find("a=rtpmap:111 ")) {
            sdp.erase(pos, sdp.find('\n', pos) - pos + 1);
        }
        for (auto pos = sdp.find("a=fmtp:111 "); pos != std::string::npos;
             pos = sdp.find("a=fmtp:111 ")) {
            sdp.erase(pos, sdp.find('\n', pos) - pos + 1);
        }
        return sdp;
    };
    ASSERT_TRUE(call.connect(false, {}, gateway));
    ASSERT_TRUE(
        waitUntil([&] { return packets(statsOf(*call.callee->pc), MediaKind::Audio, true) > 5; }));
    EXPECT_EQ(sendCodec(statsOf(*call.caller->pc), MediaKind::Audio), "PCMU");
}

TEST(GstCallTest, ProvisionalAnswerThenAnswer) {
    CallPair call;
    REQUIRE_CALL(call);
    call.prepare(false);
    auto offer = makeDescription(*call.caller->pc, true, call.constraints(false));
    ASSERT_TRUE(offer);
    ASSERT_TRUE(applyDescription(*call.caller->pc, *offer, true).ok());
    ASSERT_TRUE(applyDescription(*call.callee->pc, *offer, false).ok());
    auto answer = makeDescription(*call.callee->pc, false, call.constraints(false));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(applyDescription(*call.callee->pc, *answer, true).ok());
    ASSERT_TRUE(
        applyDescription(*call.caller->pc, {rtc::SdpType::PrAnswer, answer->sdp}, false).ok());
    EXPECT_EQ(call.caller->pc->signalingState(), rtc::SignalingState::HaveRemotePrAnswer);
    ASSERT_TRUE(applyDescription(*call.caller->pc, *answer, false).ok());
    EXPECT_EQ(call.caller->pc->signalingState(), rtc::SignalingState::Stable);
    EXPECT_TRUE(
        waitUntil([&] { return packets(statsOf(*call.caller->pc), MediaKind::Audio, true) > 0; }));
}

// The transport policy of the configuration decides which of its own candidates
// an engine gathers and names (relay only: no host or server-reflexive one; no
// host: none on this machine's addresses), and the call still connects.
TEST(GstCallTest, TheTransportPolicyDecidesWhichCandidatesAreNamed) {
    for (const auto policy : {rtc::IceTransportPolicy::Relay, rtc::IceTransportPolicy::NoHost}) {
        SCOPED_TRACE(static_cast<int>(policy));
        CallPair call;
        REQUIRE_CALL(call);
        call.policy = policy;
        ASSERT_TRUE(call.connect(false));
        for (auto* side : {call.caller.get(), call.callee.get()}) {
            std::lock_guard lock(side->mutex);
            EXPECT_FALSE(side->generated.empty());
            for (const auto& c : side->generated) {
                EXPECT_EQ(c.find("typ host"), std::string::npos) << c;
                if (policy == rtc::IceTransportPolicy::Relay) {
                    EXPECT_NE(c.find("typ relay"), std::string::npos) << c;
                }
            }
        }
    }
}

// A far end that names any number of candidates: the engine takes a few hundred
// per connection and refuses the rest, before and after the remote description.
TEST(GstCallTest, RemoteCandidatesAreBoundedPerConnection) {
    // The counters outlive the call: a connection closed early (a failed step
    // below) still reports its waiting candidates as it goes.
    std::atomic<int> accepted{0}, refused{0};
    CallPair call;
    REQUIRE_CALL(call);
    call.prepare(false);
    auto& pc = *call.callee->pc;
    const auto add = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            pc.addIceCandidate({"candidate:" + std::to_string(i) + " 1 UDP 1 192.0.2.1 " +
                                    std::to_string(20000 + i) + " typ relay raddr 0.0.0.0 rport 0",
                                0, std::nullopt},
                               [&](Status e) { ++(e.ok() ? accepted : refused); });
        }
    };
    add(0, 300);  // waiting for the remote description
    auto offer = makeDescription(*call.caller->pc, true, call.constraints(false));
    ASSERT_TRUE(offer);
    ASSERT_TRUE(applyDescription(*call.caller->pc, *offer, true).ok());
    ASSERT_TRUE(applyDescription(pc, *offer, false).ok());
    add(300, 300);
    ASSERT_TRUE(waitUntil([&] { return accepted + refused == 600; }));
    EXPECT_GE(accepted.load(), 200);
    EXPECT_LE(accepted.load(), 300);
}

// A call closed just as its agent learns a candidate from the relay: the
// candidate's ICE stream stays until the receiving thread has handed the
// candidate on, and the allocation is still given back.
TEST(GstCallTest, ACallClosedWhileACandidateArrivesKeepsItsStreamUntilHandedOn) {
    CandidateOnItsWay onItsWay;
    CallPair call;
    REQUIRE_CALL(call);
    call.prepare(false);
    auto offer = makeDescription(*call.caller->pc, true, call.constraints(false));
    ASSERT_TRUE(offer);
    ASSERT_TRUE(applyDescription(*call.caller->pc, *offer, true).ok());
    ASSERT_TRUE(waitUntil([&] { return onItsWay.held(); }))
        << "no candidate learnt on a receiving thread";
    call.caller->pc->close();
    ASSERT_TRUE(waitUntil([&] { return onItsWay.passed(); }));
    EXPECT_FALSE(onItsWay.streamWasGone());
    EXPECT_TRUE(waitUntil([&] {
        return call.turn.logText().find("lifetime=0") != std::string::npos;
    })) << call.turn.logText();
}

// An answer that carries a packet time (as the SDK writes a stored one): the
// callee sets it as its own, the caller takes it, and each side hears the other.
TEST(GstCallTest, AnAnswerWithAPacketTimeCarriesAudioBothWays) {
    CallPair call;
    REQUIRE_CALL(call);
    call.prepare(false);
    auto offer = makeDescription(*call.caller->pc, true, call.constraints(false));
    ASSERT_TRUE(offer);
    ASSERT_TRUE(applyDescription(*call.caller->pc, *offer, true).ok());
    ASSERT_TRUE(applyDescription(*call.callee->pc, *offer, false).ok());
    auto answer = makeDescription(*call.callee->pc, false, call.constraints(false));
    ASSERT_TRUE(answer);
    // The attribute goes right after the audio section's connection line.
    const std::size_t audio = answer->sdp.find("m=audio ");
    ASSERT_NE(audio, std::string::npos);
    const std::size_t at = answer->sdp.find("\r\n", answer->sdp.find("c=IN", audio));
    ASSERT_NE(at, std::string::npos);
    answer->sdp.insert(at + 2, "a=ptime:40\r\n");
    ASSERT_TRUE(applyDescription(*call.callee->pc, *answer, true).ok());
    ASSERT_TRUE(applyDescription(*call.caller->pc, *answer, false).ok());
    ASSERT_TRUE(waitUntil([&] {
        return CallPair::connectedNow(*call.caller) && CallPair::connectedNow(*call.callee);
    }));
    EXPECT_TRUE(waitUntil([&] {
        return packets(statsOf(*call.caller->pc), MediaKind::Audio, true) > 0 &&
               packets(statsOf(*call.callee->pc), MediaKind::Audio, true) > 0;
    }));
}

// Once a call is stable the engine refuses another answer to its offer (a
// gateway's final answer after the one for its early media); a new local offer
// first, and it takes that answer, and the media goes on.
TEST(GstCallTest, AnotherAnswerIsTakenOnlyAfterANewOffer) {
    CallPair call;
    REQUIRE_CALL(call);
    ASSERT_TRUE(call.connect(false));
    std::string final = call.answerText;
    const std::size_t audio = final.find("m=audio ");
    ASSERT_NE(audio, std::string::npos);
    final.insert(final.find("\r\n", audio) + 2, "a=x-final:1\r\n");
    EXPECT_FALSE(applyDescription(*call.caller->pc, {rtc::SdpType::Answer, final}, false).ok())
        << "taken while stable";
    auto again = makeDescription(*call.caller->pc, true, call.constraints(false));
    ASSERT_TRUE(again);
    ASSERT_TRUE(applyDescription(*call.caller->pc, *again, true).ok());
    ASSERT_TRUE(applyDescription(*call.caller->pc, {rtc::SdpType::Answer, final}, false).ok());
    EXPECT_EQ(call.caller->pc->signalingState(), rtc::SignalingState::Stable);
    const auto before = packets(statsOf(*call.caller->pc), MediaKind::Audio, true);
    EXPECT_TRUE(waitUntil(
        [&] { return packets(statsOf(*call.caller->pc), MediaKind::Audio, true) > before + 10; }));
}

// A quiet but healthy call for longer than the lost-path time, then a dead relay.
// The engines' watchdog runs on a manual clock: while the tracks are off, RTCP
// still comes between the steps of that clock; once the relay is gone nothing
// does, and the steps soon add up to a lost path.
TEST(GstCallTest, LostRelayIsReportedButQuietTracksAreNot) {
    auto clock = std::make_shared<platform::ManualTimeSource>();
    CallPair call(nullptr, [clock](rtc::GstEngineOptions& o) { o.clock = clock; });
    REQUIRE_CALL(call);
    ASSERT_TRUE(call.connect(false));
    // A healthy call first: media both ways (the secure channel can take a while
    // on a loaded machine).
    ASSERT_TRUE(waitUntil([&] {
        return packets(statsOf(*call.caller->pc), MediaKind::Audio, true) > 0 &&
               packets(statsOf(*call.callee->pc), MediaKind::Audio, true) > 0;
    }));
    call.caller->audio->setIsEnabled(false);
    call.callee->audio->setIsEnabled(false);
    // The audio still on its way first: from then on only RTCP comes.
    for (auto* side : {call.caller.get(), call.callee.get()}) {
        std::uint64_t before = packets(statsOf(*side->pc), MediaKind::Audio, true);
        ASSERT_TRUE(waitUntil([&] {
            std::this_thread::sleep_for(200ms);
            const auto now = packets(statsOf(*side->pc), MediaKind::Audio, true);
            return std::exchange(before, now) == now;
        }));
    }
    const auto heardSince = [&](CallSide& side, platform::TimePoint at) {
        const auto last = statsOf(*side.pc).lastPacketReceived;
        return last && *last >= at;
    };
    // Twelve seconds of the watchdog's time, each step with a packet after it.
    for (int step = 0; step < 2; ++step) {
        clock->advance(6s);
        const auto at = clock->now();
        ASSERT_TRUE(waitUntil([&] {
            return heardSince(*call.caller, at) && heardSince(*call.callee, at);
        })) << "no packet with the tracks off, step "
            << step << ": caller " << heardSince(*call.caller, at) << ", callee "
            << heardSince(*call.callee, at);
    }
    for (auto* side : {call.caller.get(), call.callee.get()}) {
        EXPECT_FALSE(side->reached(IceConnectionState::Disconnected));
        EXPECT_FALSE(side->reached(IceConnectionState::Failed));
    }
    call.turn.stop();
    // A second of the watchdog's time per step; a packet still on its way when
    // the relay stopped only delays the report by a step.
    EXPECT_TRUE(waitUntil(
        [&] {
            clock->advance(1s);
            return call.caller->reached(IceConnectionState::Disconnected) ||
                   call.caller->reached(IceConnectionState::Failed);
        },
        kEventBound, 100ms));
}

std::size_t countEntries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// An allocation left at the TURN server blocks its 5-tuple until it expires: a
// later connection whose socket gets the same local port is refused there and
// has no relay candidate.
TEST(GstCallTest, HangingUpGivesBackEachRelayAllocation) {
    CallPair call;
    REQUIRE_CALL(call);
    ASSERT_TRUE(call.connect(false));
    call.hangUp();
    // The relay logs each allocation it makes and each one given back (a refresh
    // with lifetime 0).
    TurnServer::Allocations seen;
    EXPECT_TRUE(waitUntil([&] {
        seen = TurnServer::allocations(call.turn.logText());
        return seen.made.size() >= 2 && seen.released == seen.made;
    })) << seen.made.size()
        << " allocations, " << seen.released.size() << " given back";
}

// A callee that sets its answer and hangs up 0 to 20 ms later, a hundred times:
// the close comes while the description is still being set (webrtcbin starts
// gathering on its own thread) or while the relay has not yet answered the
// allocation, and each allocation made is given back all the same.
TEST(GstCallTest, AnAnswerEndedWithinMillisecondsGivesBackEveryAllocation) {
    CallPair call;
    REQUIRE_CALL(call);
    auto& engine = *call.b->factory;
    auto offerer =
        call.a->factory->peerConnectionWithConfiguration(call.configuration(), {}, call.caller);
    offerer->addTrack(call.a->factory->audioTrackWithSource(
                          call.a->factory->audioSourceWithConstraints({}), "ARDAMSa0"),
                      {"ARDAMS"});
    // Made, not set: the offerer itself allocates nothing.
    const auto offer = makeDescription(*offerer, true, call.constraints(false));
    ASSERT_TRUE(offer);
    offerer->close();
    std::minstd_rand random(56);
    for (int round = 0; round < 100; ++round) {
        auto side = std::make_shared<CallSide>();
        auto pc = engine.peerConnectionWithConfiguration(call.configuration(), {}, side);
        ASSERT_TRUE(pc);
        pc->addTrack(engine.audioTrackWithSource(engine.audioSourceWithConstraints({}), "ARDAMSa0"),
                     {"ARDAMS"});
        ASSERT_TRUE(applyDescription(*pc, *offer, false).ok());
        const auto answer = makeDescription(*pc, false, call.constraints(false));
        ASSERT_TRUE(answer);
        pc->setLocalDescription(*answer, [](Status) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 21));
        pc->close();
    }
    TurnServer::Allocations seen;
    EXPECT_TRUE(waitUntil([&] {
        seen = TurnServer::allocations(call.turn.logText());
        return !seen.made.empty() && seen.released == seen.made;
    })) << seen.made.size()
        << " allocations, " << seen.released.size() << " given back";
}

// A thread's name ("" once it has gone).
std::string threadName(int tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
    char name[32] = {};
    if (FILE* f = std::fopen(path, "r")) {
        if (!std::fgets(name, sizeof name, f)) name[0] = 0;
        std::fclose(f);
    }
    if (char* end = std::strchr(name, '\n')) *end = 0;
    return name;
}

// The process's threads by id; with `padTasksOnly`, those GStreamer has named
// after a pad's task ("element:pad"), less webrtcbin's own ("webrtcbin0:pc",
// "webrtcbin0:ice"), which each connection makes for itself.
std::set<int> threadIds(bool padTasksOnly) {
    std::set<int> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int tid = std::atoi(e->d_name);
            const std::string name = threadName(tid);
            if (!padTasksOnly ||
                (name.find(':') != std::string::npos && name.rfind("webrtcbin", 0) != 0))
                ids.insert(tid);
        }
        ::closedir(d);
    }
    return ids;
}

// Memory a call's streaming threads free stays with the allocator arenas they
// used; threads that stay with the engine give it to the next call. So the next
// call streams on threads the process already has (an engine that goes takes
// them with it: see the twenty calls below).
TEST(GstCallTest, ASecondCallStreamsOnTheThreadsOfTheFirst) {
    CallPair call;
    REQUIRE_CALL(call);
    const auto decodes = [&] {
        return waitUntil([&] {
            return !rtc::takeDecodedAudio(*call.caller->pc).empty() &&
                   !rtc::takeDecodedAudio(*call.callee->pc).empty();
        });
    };
    ASSERT_TRUE(call.connect(false));
    ASSERT_TRUE(decodes());
    const auto firstCall = threadIds(true);
    const auto connections = [] {
        std::size_t n = 0;
        for (int tid : threadIds(false)) n += threadName(tid).rfind("webrtcbin", 0) == 0;
        return n;
    };
    call.hangUp();
    // The first call's pipelines have gone once their webrtcbins' threads have.
    ASSERT_TRUE(waitUntil([&] { return connections() == 0; }));
    const auto afterFirst = threadIds(false);
    call.caller = std::make_shared<CallSide>();
    call.callee = std::make_shared<CallSide>();
    ASSERT_TRUE(call.connect(false));
    ASSERT_TRUE(decodes());
    const auto secondCall = threadIds(true);
    ASSERT_FALSE(firstCall.empty());
    ASSERT_FALSE(secondCall.empty());
    std::vector<int> fresh;
    std::set_difference(secondCall.begin(), secondCall.end(), afterFirst.begin(), afterFirst.end(),
                        std::back_inserter(fresh));
    std::string names;
    for (int tid : fresh) names += " " + threadName(tid);
    EXPECT_THAT(fresh, ::testing::IsEmpty())
        << fresh.size() << " of the second call's " << secondCall.size()
        << " streaming threads are new:" << names;
}

TEST(GstCallTest, TwentyCallsLeaveNoThreadOrDescriptorBehind) {
    TurnServer turn;
    if (!turn.start()) YX_SKIP() << turn.error();
    auto run = [&] {
        CallPair call(&turn);
        ASSERT_TRUE(call.ok);
        const bool connected = call.connect(false);
        if (!connected) {
            // What each side gathered, and what the relay saw last.
            for (auto* side : {call.caller.get(), call.callee.get()}) {
                std::lock_guard lock(side->mutex);
                const char* name = side == call.caller.get() ? "caller" : "callee";
                std::fprintf(stderr, "%s gathered %zu\n", name, side->generated.size());
                for (const auto& c : side->generated) std::fprintf(stderr, "  %s\n", c.c_str());
            }
            const std::string log = turn.logText();
            std::fprintf(stderr, "relay log:\n%s\n",
                         log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
        }
        ASSERT_TRUE(connected);
        call.hangUp();
    };
    run();  // first use loads plugins and starts GLib's shared threads
    std::this_thread::sleep_for(200ms);
    const auto threads = countEntries("/proc/self/task");
    const auto fds = countEntries("/proc/self/fd");
    for (int i = 0; i < 20; ++i) run();
    EXPECT_TRUE(waitUntil([&] {
        return countEntries("/proc/self/task") <= threads && countEntries("/proc/self/fd") <= fds;
    })) << "threads "
        << countEntries("/proc/self/task") << " (was " << threads << "), fds "
        << countEntries("/proc/self/fd") << " (was " << fds << ")";
}

// Engines that go right after their call still give their relay allocations
// back: one left at the relay refuses a later socket that gets the same local
// port ("437 Mismatched allocation"), which then has no relay candidate.
TEST(GstCallTest, EnginesThatGoRightAfterACallGiveTheirRelayAllocationsBack) {
    TurnServer turn;
    if (!turn.start()) YX_SKIP() << turn.error();
    const auto count = [&](const char* what) {
        const std::string log = turn.logText();
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    {
        CallPair call(&turn);
        ASSERT_TRUE(call.ok);
        ASSERT_TRUE(call.connect(false));
    }  // hung up, and both engines gone
    const std::size_t allocations = count("ALLOCATE processed, success");
    ASSERT_GE(allocations, 2u);
    EXPECT_TRUE(waitUntil([&] { return count("lifetime=0") >= allocations; }))
        << allocations << " allocations, released " << count("lifetime=0") << "\n"
        << turn.logText();
}

// A connection that keeps the far end's audio holds ten seconds of it, a block
// above malloc's mmap threshold: freed with the connection, it must not raise
// the threshold for the host's process.
TEST(GstCallTest, AKeptAudioCallLeavesMallocsMmapThresholdAlone) {
    MmapThresholdWatch watch;
    if (!watch.ready()) YX_SKIP() << "malloc's threshold cannot be watched here";
    {
        CallPair call;
        REQUIRE_CALL(call);
        ASSERT_TRUE(call.connect(false));
        call.hangUp();
    }
    EXPECT_FALSE(watch.raised());
}

}  // namespace
}  // namespace yx::test
