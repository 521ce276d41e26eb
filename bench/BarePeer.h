#pragma once
// One bare webrtcbin peer, as the call benchmarks set it beside the SDK: the same
// sources (a tone, and a test pattern for video), encoded as the SDK's engine
// encodes them (Opus at 32 kbit/s mono, VP8 with the same settings), received into
// the same kind of sinks (decoded audio kept in memory as the driver's calls keep
// it, decoded video mapped as I420 frames), with none of the SDK's code; plus the
// process CPU clock. GStreamer only, so that a peer can
// also run in a program of its own (bare_webrtc_peer).

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <rtc/gst/TurnRelease.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace yx::bench {

inline double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Video, when a peer sends it: the test pattern at this size and rate.
struct BareVideo {
    int width = 640;
    int height = 480;
    int fps = 30;
};

struct BarePeer {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    BarePeer* far = nullptr;
    std::atomic<std::uint64_t> inbound{0};  // decoded-side buffers (after the jitter buffer)
    // RTP packets as they enter webrtcbin's rtpbin, where the SDK's engine counts
    // its inbound packets too.
    std::atomic<std::uint64_t> inboundRtp{0};
    std::atomic<bool> connected{false};
    // When the first decoded audio reached the sink (steady clock, ns; 0: not yet),
    // the moment the SDK's calls tell their host of (the first audio heard).
    std::atomic<std::int64_t> firstAudioNs{0};
    // The kinds of media that have reached the decoded side (kAudioIn, kVideoIn).
    std::atomic<unsigned> kindsIn{0};
    // For a peer whose far end runs in another process (no `far`): its non-host
    // candidates, and the moment every kind it receives has come (on webrtcbin's
    // threads).
    std::function<void(guint, const char*)> candidateOut;
    std::function<void()> allInbound;
    // Likewise, told firstAudioNs once it is set (on the audio sink's thread).
    std::function<void(std::int64_t)> firstAudioOut;
    static constexpr unsigned kAudioIn = 1, kVideoIn = 2;

    // Every kind of media the far peer sends has reached the decoded side (the
    // far peer sending what this one sends).
    bool receivingAll() const { return kindsIn.load() == wantedIn_; }

    BarePeer(const std::string& turnUri, double hz, bool video, BareVideo format = {})
        : wantedIn_(video ? kAudioIn | kVideoIn : kAudioIn) {
        std::string d = "webrtcbin name=w bundle-policy=max-bundle turn-server=\"" + turnUri +
                        "\" audiotestsrc is-live=true wave=sine volume=0.4 samplesperbuffer=960 "
                        "freq=" +
                        std::to_string(hz) +
                        " ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
                        "opusenc bitrate=32000 ! rtpopuspay pt=111 ! "
                        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! w.";
        if (video) {
            d += " videotestsrc is-live=true pattern=smpte ! video/x-raw,width=" +
                 std::to_string(format.width) + ",height=" + std::to_string(format.height) +
                 ",framerate=" + std::to_string(format.fps) +
                 "/1 ! "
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
                if (std::string(c).find("typ host") != std::string::npos) return;
                if (self->far) {
                    g_signal_emit_by_name(self->far->webrtc, "add-ice-candidate", m, c);
                } else if (self->candidateOut) {
                    self->candidateOut(m, c);
                }
            }),
            this);
        g_signal_connect(
            webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer p) {
                auto* self = static_cast<BarePeer*>(p);
                if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                // The pad may come before its caps are set: then its query says.
                GstCaps* caps = gst_pad_get_current_caps(pad);
                if (!caps) caps = gst_pad_query_caps(pad, nullptr);
                const gchar* media =
                    caps && gst_caps_get_size(caps) > 0
                        ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                        : nullptr;
                const bool video = media && std::string_view(media) == "video";
                if (caps) gst_caps_unref(caps);
                // The far end's media ends where the SDK's does: decoded audio as
                // 16-bit mono at 48 kHz, kept in memory as the SDK's test sink keeps
                // it, and decoded video as I420 frames mapped for a renderer.
                GstElement* bin = gst_parse_bin_from_description(
                    video ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! "
                            "video/x-raw,format=I420 ! appsink name=out sync=false "
                            "max-buffers=2 drop=true"
                          : "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                            "audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                            "appsink name=out sync=false",
                    TRUE, nullptr);
                if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "out")) {
                    GstAppSinkCallbacks callbacks{};
                    callbacks.new_sample = video ? &BarePeer::onVideo : &BarePeer::onAudio;
                    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
                    gst_object_unref(sink);
                }
                gst_bin_add(GST_BIN(self->pipeline), bin);
                gst_element_sync_state_with_parent(bin);
                GstPad* sink = gst_element_get_static_pad(bin, "sink");
                gst_pad_link(pad, sink);
                gst_object_unref(sink);
                gst_pad_add_probe(
                    pad, GST_PAD_PROBE_TYPE_BUFFER,
                    video ? &BarePeer::countInbound<kVideoIn> : &BarePeer::countInbound<kAudioIn>,
                    self, nullptr);
            }),
            this);
        if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
            g_signal_connect(rtpbin, "pad-added",
                             G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer p) {
                                 if (std::string(GST_PAD_NAME(pad)).rfind("recv_rtp_sink_", 0) != 0)
                                     return;
                                 gst_pad_add_probe(
                                     pad,
                                     static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                                  GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                     +[](GstPad*, GstPadProbeInfo*, gpointer q) {
                                         static_cast<BarePeer*>(q)->inboundRtp.fetch_add(1);
                                         return GST_PAD_PROBE_OK;
                                     },
                                     p, nullptr);
                             }),
                             this);
            gst_object_unref(rtpbin);
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~BarePeer() {
        // As the SDK's connections close: the TURN allocations go back first, or
        // they stay at the server for their lifetime and a later peer whose socket
        // gets the same port is refused there. The release leaves at once; its
        // answer comes within a moment on the loopback.
        gst_element_set_state(pipeline, GST_STATE_READY);
        yx::rtc::releaseTurnAllocations(webrtc);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(webrtc);
        gst_object_unref(pipeline);
        ::munmap(kept_, kKeptBytes);
    }
    BarePeer(const BarePeer&) = delete;
    BarePeer& operator=(const BarePeer&) = delete;

  private:
    // Ten seconds of decoded audio in pages of their own, as the SDK keeps it.
    static constexpr std::size_t kKeptSamples = 48000 * 10;
    static constexpr std::size_t kKeptBytes = kKeptSamples * sizeof(std::int16_t);
    std::int16_t* kept_ = static_cast<std::int16_t*>(
        ::mmap(nullptr, kKeptBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::size_t keptSamples_ = 0;  // under keptMutex_
    std::mutex keptMutex_;

    static GstFlowReturn onAudio(GstAppSink* sink, gpointer q) {
        auto* self = static_cast<BarePeer*>(q);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        if (self->firstAudioNs.load(std::memory_order_relaxed) == 0) {
            std::int64_t none = 0;
            const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
            if (self->firstAudioNs.compare_exchange_strong(none, now) && self->firstAudioOut)
                self->firstAudioOut(now);
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && self->kept_ != MAP_FAILED && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            std::lock_guard lock(self->keptMutex_);
            const std::size_t n = std::min(map.size / 2, kKeptSamples - self->keptSamples_);
            std::memcpy(self->kept_ + self->keptSamples_, map.data, n * sizeof(std::int16_t));
            self->keptSamples_ += n;
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    static GstFlowReturn onVideo(GstAppSink* sink, gpointer) {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
            gst_video_frame_unmap(&frame);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    template <unsigned kind>
    static GstPadProbeReturn countInbound(GstPad*, GstPadProbeInfo*, gpointer q) {
        auto* peer = static_cast<BarePeer*>(q);
        peer->inbound.fetch_add(1);
        const unsigned before = peer->kindsIn.fetch_or(kind);
        if (before != peer->wantedIn_ && (before | kind) == peer->wantedIn_ && peer->allInbound)
            peer->allInbound();
        return GST_PAD_PROBE_OK;
    }
    const unsigned wantedIn_;

  public:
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

}  // namespace yx::bench
