// Call set-up latency and CPU cost of the GStreamer engine, through the engine
// interface and through a bare webrtcbin pair with the same sources and the same
// relay (coturn on 127.0.0.1). The figures to read are the ratios of the two.
//
//   answer_to_first_audio: seconds from applying the answer to the first inbound
//     audio packet (manual time);
//   cpu_seconds: process CPU time of a 10 s audio+video call (a counter; the
//     iteration time is the wall time).

#include "rtc/CallHarness.h"

#include <rtc/SdpText.h>

#include <benchmark/benchmark.h>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// --- through the interface ---

void BM_AnswerToFirstAudio_Interface(benchmark::State& state) {
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    for (auto _ : state) {
        yx::test::CallPair call(&turn);
        call.prepare(false);
        auto offer = yx::test::makeDescription(*call.caller->pc, true, call.constraints(false));
        yx::test::applyDescription(*call.caller->pc, *offer, true);
        yx::test::applyDescription(*call.callee->pc, *offer, false);
        auto answer = yx::test::makeDescription(*call.callee->pc, false, call.constraints(false));
        yx::test::applyDescription(*call.callee->pc, *answer, true);
        const auto start = Clock::now();
        yx::test::applyDescription(*call.caller->pc, *answer, false);
        const bool ok = yx::test::waitUntil(
            [&] {
                return yx::test::packets(yx::test::statsOf(*call.caller->pc),
                                         yx::rtc::MediaKind::Audio, true) > 0;
            },
            10s, 1ms);
        if (!ok) return state.SkipWithError("no audio");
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
        const double before = cpuSeconds();
        std::this_thread::sleep_for(10s);
        state.counters["cpu_seconds"] = cpuSeconds() - before;
    }
}
BENCHMARK(BM_TenSecondCallCpu_Interface)->Iterations(1)->Unit(benchmark::kSecond);

// --- a bare webrtcbin pair ---

struct BarePeer {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    BarePeer* far = nullptr;
    std::atomic<std::uint64_t> inbound{0};
    std::atomic<bool> connected{false};

    BarePeer(const std::string& turnUri, double hz, bool video) {
        std::string d = "webrtcbin name=w bundle-policy=max-bundle turn-server=\"" + turnUri +
                        "\" audiotestsrc is-live=true wave=sine freq=" + std::to_string(hz) +
                        " ! audioconvert ! audioresample ! opusenc ! rtpopuspay pt=111 ! "
                        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! w.";
        if (video) {
            d += " videotestsrc is-live=true pattern=smpte ! "
                 "video/x-raw,width=640,height=480,framerate=30/1 ! "
                 "videoconvert ! vp8enc deadline=1 cpu-used=8 target-bitrate=600000 "
                 "keyframe-max-dist=60 "
                 "error-resilient=1 ! rtpvp8pay pt=96 ! "
                 "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! "
                 "w.";
        }
        pipeline = gst_parse_launch(d.c_str(), nullptr);
        webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "w");
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
        gst_object_unref(ice);
        g_signal_connect(
            webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint m, gchar* c, gpointer p) {
                auto* self = static_cast<BarePeer*>(p);
                if (std::string(c).find("typ host") == std::string::npos && self->far) {
                    g_signal_emit_by_name(self->far->webrtc, "add-ice-candidate", m, c);
                }
            }),
            this);
        g_signal_connect(
            webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer p) {
                auto* self = static_cast<BarePeer*>(p);
                if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                GstCaps* caps = gst_pad_get_current_caps(pad);
                const bool video = std::string(gst_structure_get_string(
                                       gst_caps_get_structure(caps, 0), "media")) == "video";
                gst_caps_unref(caps);
                GstElement* bin = gst_parse_bin_from_description(
                    video ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! fakesink sync=false"
                          : "queue ! rtpopusdepay ! opusdec ! audioconvert ! fakesink sync=false",
                    TRUE, nullptr);
                gst_bin_add(GST_BIN(self->pipeline), bin);
                gst_element_sync_state_with_parent(bin);
                GstPad* sink = gst_element_get_static_pad(bin, "sink");
                gst_pad_link(pad, sink);
                gst_object_unref(sink);
                gst_pad_add_probe(
                    pad, GST_PAD_PROBE_TYPE_BUFFER,
                    +[](GstPad*, GstPadProbeInfo*, gpointer q) {
                        static_cast<BarePeer*>(q)->inbound.fetch_add(1);
                        return GST_PAD_PROBE_OK;
                    },
                    self, nullptr);
            }),
            this);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~BarePeer() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(webrtc);
        gst_object_unref(pipeline);
    }

    GstWebRTCSessionDescription* create(const char* what) {
        GstPromise* p = gst_promise_new();
        g_signal_emit_by_name(webrtc, what, nullptr, p);
        gst_promise_wait(p);
        GstWebRTCSessionDescription* d = nullptr;
        gst_structure_get(gst_promise_get_reply(p), what + 7, GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                          &d, nullptr);
        gst_promise_unref(p);
        return d;
    }
    void apply(const char* what, GstWebRTCSessionDescription* d) {
        GstPromise* p = gst_promise_new();
        g_signal_emit_by_name(webrtc, what, d, p);
        gst_promise_wait(p);
        gst_promise_unref(p);
    }
};

std::string bareTurnUri(const yx::test::TurnServer& turn) {
    return *yx::rtc::turnUriFor({{turn.url()}, turn.username(), turn.password()});
}

void BM_AnswerToFirstAudio_BareWebrtcbin(benchmark::State& state) {
    if (!yx::rtc::createGstPeerConnectionFactory())
        return state.SkipWithError("no GStreamer");  // initialises it
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    for (auto _ : state) {
        BarePeer a(bareTurnUri(turn), 440, false), b(bareTurnUri(turn), 880, false);
        a.far = &b;
        b.far = &a;
        auto offer = a.create("create-offer");
        a.apply("set-local-description", offer);
        b.apply("set-remote-description", offer);
        auto answer = b.create("create-answer");
        b.apply("set-local-description", answer);
        const auto start = Clock::now();
        a.apply("set-remote-description", answer);
        const bool ok = yx::test::waitUntil([&] { return a.inbound.load() > 0; }, 10s, 1ms);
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
        a.far = &b;
        b.far = &a;
        auto offer = a.create("create-offer");
        a.apply("set-local-description", offer);
        b.apply("set-remote-description", offer);
        auto answer = b.create("create-answer");
        b.apply("set-local-description", answer);
        a.apply("set-remote-description", answer);
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(answer);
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
