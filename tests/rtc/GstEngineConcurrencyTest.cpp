// Many threads on one GStreamer peer connection at once: every completion still
// runs once, on the engine thread, and close() racing the rest leaves nothing
// running afterwards. Run under ThreadSanitizer in CI.

#include "rtc/CallHarness.h"
#include "support/SkipTest.h"

#include <yx/Log.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

TEST(GstEngineConcurrencyTest, CallsFromManyThreadsCompleteOnceOnTheEngineThread) {
    auto factory = rtc::createGstPeerConnectionFactory(testEngineOptions(440));
    ASSERT_NE(factory, nullptr);
    auto& loop = factory->engineLoop();
    auto caller = factory->peerConnectionWithConfiguration({}, {}, {});
    auto callee = factory->peerConnectionWithConfiguration({}, {}, {});
    for (auto& pc : {caller, callee}) {
        pc->addTrack(
            factory->audioTrackWithSource(factory->audioSourceWithConstraints({}), "ARDAMSa0"),
            {"ARDAMS"});
    }
    auto offer = makeDescription(*caller, true);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(applyDescription(*callee, *offer, false).ok());

    std::atomic<int> calls{0}, completions{0}, offThread{0};
    auto note = [&] {
        completions.fetch_add(1);
        if (!loop.isCurrent()) offThread.fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                calls += 3;
                callee->addIceCandidate(
                    {"candidate:" + std::to_string(t * 100 + i) + " 1 UDP 1 127.0.0.1 " +
                         std::to_string(40000 + t * 100 + i) + " typ relay",
                     0, "0"},
                    [&](Status) { note(); });
                callee->statistics([&](rtc::Stats) { note(); });
                callee->offerForConstraints({}, [&](auto) { note(); });
                callee->signalingState();
                callee->iceConnectionState();
            }
        });
    }
    std::thread closer([&] {
        std::this_thread::sleep_for(5ms);
        callee->close();
    });
    for (auto& t : threads) t.join();
    closer.join();
    EXPECT_TRUE(waitUntil([&] { return completions.load() == calls.load(); }))
        << completions.load() << " of " << calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(completions.load(), calls.load()) << "each exactly once";
    EXPECT_EQ(offThread.load(), 0);
    caller->close();
}

// The capture thread pushes the tone into the send chain of every connected call,
// on its own thread, while calls close on the engine thread: a call's feed must
// outlive the last push into it, and a push into a closing chain must return. Two
// connections that have negotiated audio but have no path between them stay up
// on the caller's engine throughout: its capture never stops, and their chains,
// whose way out webrtcbin holds shut, come first in its list of inputs. A push
// into them would stop the capture thread and silence every call. One call in
// five also sends video, which the camera's thread encodes and sends the same way.
TEST(GstEngineConcurrencyTest, CallsOpenAndCloseWhileCaptureRuns) {
    CallPair call;
    if (!call.turn.running()) YX_SKIP() << call.turn.error();
    ASSERT_TRUE(call.ok);
    auto& factory = *call.a->factory;
    std::array<std::shared_ptr<rtc::PeerConnection>, 2> unconnected;
    for (auto& pc : unconnected) {
        pc = factory.peerConnectionWithConfiguration({}, {}, {});
        pc->addTrack(
            factory.audioTrackWithSource(factory.audioSourceWithConstraints({}), "ARDAMSa0"),
            {"ARDAMS"});
    }
    auto offer = makeDescription(*unconnected[0], true);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(applyDescription(*unconnected[0], *offer, true).ok());
    ASSERT_TRUE(applyDescription(*unconnected[1], *offer, false).ok());
    auto answer = makeDescription(*unconnected[1], false);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(applyDescription(*unconnected[1], *answer, true).ok());
    ASSERT_TRUE(applyDescription(*unconnected[0], *answer, false).ok());

    auto sent = [](rtc::PeerConnection& pc, rtc::MediaKind kind = rtc::MediaKind::Audio) {
        return packets(statsOf(pc), kind, false);
    };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const bool video = i % 5 == 4;  // closed in either order
        call.caller = std::make_shared<CallSide>();
        call.callee = std::make_shared<CallSide>();
        ASSERT_TRUE(call.connect(video));
        auto& caller = *call.caller->pc;
        auto& callee = *call.callee->pc;
        // Audio (and video) go on leaving both sides, not only a first packet.
        const auto before = sent(caller);
        ASSERT_TRUE(waitUntil([&] { return sent(caller) > before + 5 && sent(callee) > 5; }));
        if (video) {
            const auto kind = rtc::MediaKind::Video;
            const auto first = sent(caller, kind);
            ASSERT_TRUE(waitUntil(
                [&] { return sent(caller, kind) > first + 5 && sent(callee, kind) > 5; }));
        }
        (i % 2 ? caller : callee).close();
        (i % 2 ? callee : caller).close();
    }
    EXPECT_EQ(sent(*unconnected[0]), 0u) << "nothing leaves before the media connects";
    for (auto& pc : unconnected) pc->close();
}

TEST(GstEngineConcurrencyTest, ObserverGoingAwayDuringACallIsSafe) {
    CallPair call;
    if (!call.turn.running()) YX_SKIP() << call.turn.error();
    ASSERT_TRUE(call.ok);
    ASSERT_TRUE(call.connect(false));
    // Drop the callee's observer while media, stats and ICE keep the engine busy.
    std::atomic<bool> stop{false};
    auto pc = call.callee->pc;
    std::thread poller([&stop, pc] {
        while (!stop) statsOf(*pc);
    });
    std::weak_ptr<CallSide> weak = call.callee;
    call.callee.reset();
    // The engine thread may be telling it something right now: it lets go once
    // that call returns, and never takes it again.
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    std::this_thread::sleep_for(300ms);
    pc->close();
    stop = true;
    poller.join();
    call.callee = std::make_shared<CallSide>();
}

// The log sink is host code, which may call back into the engine and wait for it:
// no engine lock is held while the sink runs. The far end's first audio opens the
// playout device, which on a machine without a sound server logs a burst of
// GStreamer errors; this once happened under the audio device's lock, so a sink
// that made the engine look at the device waited for the engine for good. The
// listening side sends nothing, so its engine thread has no pipeline of its own
// to wait for while the sink runs on a streaming thread.
TEST(GstEngineConcurrencyTest, LogSinkMayWaitForTheEngineWhileFarAudioStartsPlaying) {
    CallPair call(nullptr, [](rtc::GstEngineOptions& o) { o.keepDecodedAudio = false; });
    if (!call.turn.running()) YX_SKIP() << call.turn.error();
    ASSERT_TRUE(call.ok);
    auto& listener = *call.a->factory;
    auto& speaker = *call.b->factory;
    call.caller->pc =
        listener.peerConnectionWithConfiguration(call.configuration(), {}, call.caller);
    call.callee->pc =
        speaker.peerConnectionWithConfiguration(call.configuration(), {}, call.callee);
    call.callee->pc->addTrack(
        speaker.audioTrackWithSource(speaker.audioSourceWithConstraints({}), "ARDAMSa0"),
        {"ARDAMS"});
    call.caller->far = call.callee->pc;
    call.callee->far = call.caller->pc;

    auto& engine = listener.engineLoop();
    auto& session = listener.audioSession();
    session.setUseManualAudio(true);
    session.setIsAudioEnabled(true);
    struct Probe {
        std::atomic<bool> armed{true};
        std::atomic<int> running{0}, checked{0}, stuck{0};
    };
    auto probe = std::make_shared<Probe>();
    yx::log::setSink([probe, &engine, &session](const yx::log::Record&) {
        // The engine thread cannot wait for itself; every other thread may.
        if (!probe->armed || engine.isCurrent()) return;
        ++probe->running;
        // Flipping the audio gate makes the engine thread look at the device.
        session.setIsAudioEnabled(false);
        session.setIsAudioEnabled(true);
        auto passed = std::make_shared<std::promise<void>>();
        engine.post([passed] { passed->set_value(); });
        if (passed->get_future().wait_for(kEventBound) != std::future_status::ready) ++probe->stuck;
        ++probe->checked;
        --probe->running;
    });
    const bool connected = call.negotiate(false);
    const bool heard =
        connected && waitUntil([&] {
            return packets(statsOf(*call.caller->pc), rtc::MediaKind::Audio, true) > 50;
        });
    probe->armed = false;
    EXPECT_TRUE(waitUntil([&] { return probe->running == 0; }));
    yx::log::setSink(nullptr);
    EXPECT_EQ(probe->stuck.load(), 0) << "of " << probe->checked.load() << " log lines";
    ASSERT_TRUE(connected);
    EXPECT_TRUE(heard);
}

TEST(GstEngineConcurrencyTest, AudioSessionGateFlipsWhileAudioFlows) {
    CallPair call;
    if (!call.turn.running()) YX_SKIP() << call.turn.error();
    ASSERT_TRUE(call.ok);
    ASSERT_TRUE(call.connect(false));
    auto& session = call.a->factory->audioSession();
    std::thread flipper([&] {
        session.setUseManualAudio(true);
        for (int i = 0; i < 50; ++i) {
            session.setIsAudioEnabled(i % 2 == 0);
            std::this_thread::sleep_for(2ms);
        }
        session.setIsAudioEnabled(true);
    });
    std::thread toggler([&] {
        for (int i = 0; i < 50; ++i) call.caller->audio->setIsEnabled(i % 2 == 0);
        call.caller->audio->setIsEnabled(true);
    });
    flipper.join();
    toggler.join();
    const auto before = packets(statsOf(*call.callee->pc), rtc::MediaKind::Audio, true);
    EXPECT_TRUE(waitUntil(
        [&] { return packets(statsOf(*call.callee->pc), rtc::MediaKind::Audio, true) > before; }));
}

}  // namespace
}  // namespace yx::test
