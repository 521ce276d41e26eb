// Call set-up latency and CPU cost of the GStreamer engine, through the engine
// interface and through a bare webrtcbin pair with the same sources and the same
// relay (coturn on 127.0.0.1). The figures to read are the ratios of the two.
//
//   answer_to_first_audio: seconds from applying the answer to the first inbound
//     audio packet (manual time);
//   cpu_seconds: process CPU time of a 10 s audio+video call (a counter; the
//     iteration time is the wall time).

#include "BareWebrtcPair.h"
#include "rtc/CallHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using yx::bench::BarePeer;
using yx::bench::bareTurnUri;
using yx::bench::cpuSeconds;
using Clock = std::chrono::steady_clock;

// --- through the interface ---

void BM_AnswerToFirstAudio_Interface(benchmark::State& state) {
    // Started once, before the loop, and declared outside it so that it outlives every call that
    // holds its address.
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    for (auto _ : state) {
        // Each round needs a new pair, because a connected one could not show the set-up again.
        yx::test::CallPair call(&turn);
        call.prepare(false);
        // The flag asks for an offer when true and an answer when false. In applyDescription it
        // marks the side's own description, so each side applies its own with true and the other's
        // with false. The answer can only be made once the callee has the offer.
        auto offer = yx::test::makeDescription(*call.caller->pc, true, call.constraints(false));
        (void)yx::test::applyDescription(*call.caller->pc, *offer, true);
        (void)yx::test::applyDescription(*call.callee->pc, *offer, false);
        auto answer = yx::test::makeDescription(*call.callee->pc, false, call.constraints(false));
        (void)yx::test::applyDescription(*call.callee->pc, *answer, true);
        // Everything up to the callee's own answer is left out; the span starts as the caller
        // applies that answer.
        const auto start = Clock::now();
        (void)yx::test::applyDescription(*call.caller->pc, *answer, false);
        // Looks at the caller's inbound audio count every millisecond, so the figure is no finer
        // than that. After ten seconds the benchmark gives up.
        const bool ok = yx::test::waitUntil(
            [&] {
                return yx::test::packets(yx::test::statsOf(*call.caller->pc),
                                         yx::rtc::MediaKind::Audio, true) > 0;
            },
            10s, 1ms);
        if (!ok) return state.SkipWithError("no audio");
        // Manual timing takes seconds, whatever unit is chosen for the display.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_AnswerToFirstAudio_Interface)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_TenSecondCallCpu_Interface(benchmark::State& state) {
    for (auto _ : state) {
        yx::test::CallPair call;
        if (!call.ok || !call.connect(true)) return state.SkipWithError("no call");
        // Read after the call is connected, so negotiation stays out of the figure.
        const double before = cpuSeconds();
        std::this_thread::sleep_for(10s);
        // The counter is overwritten in each round, which suits the single iteration registered
        // below. A value of 2.5 would mean a quarter of one core over the ten seconds.
        state.counters["cpu_seconds"] = cpuSeconds() - before;
    }
}
BENCHMARK(BM_TenSecondCallCpu_Interface)->Iterations(1)->Unit(benchmark::kSecond);

// --- a bare webrtcbin pair ---

void BM_AnswerToFirstAudio_BareWebrtcbin(benchmark::State& state) {
    // Called for its side effect, so it has to come before the first BarePeer; the factory itself
    // is dropped.
    if (!yx::rtc::createGstPeerConnectionFactory())
        return state.SkipWithError("no GStreamer");  // initialises it
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    for (auto _ : state) {
        BarePeer a(bareTurnUri(turn), 440, false), b(bareTurnUri(turn), 880, false);
        // The peers point at each other before any description is made. Both are locals of the
        // same round, so neither pointer is used across rounds.
        a.far = &b;
        b.far = &a;
        auto offer = a.create("create-offer");
        a.apply("set-local-description", offer);
        b.apply("set-remote-description", offer);
        auto answer = b.create("create-answer");
        b.apply("set-local-description", answer);
        // The clock starts at the same step as in the interface version, which is what makes the
        // ratio of the two meaningful.
        const auto start = Clock::now();
        a.apply("set-remote-description", answer);
        const bool ok = yx::test::waitUntil([&] { return a.inbound.load() > 0; }, 10s, 1ms);
        // Each description is applied to both peers and still belongs to this function. Freeing
        // them ahead of the check releases them on the failure path as well.
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(answer);
        if (!ok) return state.SkipWithError("no audio");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_AnswerToFirstAudio_BareWebrtcbin)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_TenSecondCallCpu_BareWebrtcbin(benchmark::State& state) {
    if (!yx::rtc::createGstPeerConnectionFactory()) return state.SkipWithError("no GStreamer");
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    for (auto _ : state) {
        BarePeer a(bareTurnUri(turn), 440, true), b(bareTurnUri(turn), 880, true);
        yx::bench::connectBarePair(a, b);
        // Waits until both peers have received something, so the ten seconds cover media flowing
        // in both directions.
        if (!yx::test::waitUntil([&] { return a.inbound.load() > 0 && b.inbound.load() > 0; },
                                 10s)) {
            return state.SkipWithError("no media");
        }
        const double before = cpuSeconds();
        std::this_thread::sleep_for(10s);
        state.counters["cpu_seconds"] = cpuSeconds() - before;
    }
}
BENCHMARK(BM_TenSecondCallCpu_BareWebrtcbin)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
