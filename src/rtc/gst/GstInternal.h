#pragma once
// What the engine's files share: the GStreamer headers, the state one factory
// shares with its peer connections and capturers, and small GStreamer helpers.

#include <rtc/AudioSession.h>
#include <rtc/EngineDispatcher.h>
#include <rtc/GstEngine.h>
#include <rtc/RtcLog.h>
#include <rtc/gst/SendFeed.h>
#include <rtc/gst/StreamingThreads.h>

#include <yx/RunLoop.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yx::rtc {

// One sending call's way into the audio device. The capture thread pushes into a
// copy of the device's list of inputs while the call may close on the engine
// thread: whoever drops the input last ends its feed.
struct AudioInput {
    // As much captured audio as a call's start keeps for its far end (20 ms
    // buffers): what the far end hears first once the media connects.
    static constexpr std::size_t kKeptBuffers = 10;

    // `caps`: 16-bit mono at 48 kHz.
    AudioInput(GstElement* bin, GstCaps* caps, std::shared_ptr<MediaStreamTrack> t)
        : feed(bin, caps, "yx-audio-" + t->trackId(), kKeptBuffers, silence()),
          track(std::move(t)) {}

    SendFeed feed;
    const std::shared_ptr<MediaStreamTrack> track;
    std::atomic<int> level{0};  // peak of the audio last sent through it (0 while none goes)

  private:
    // 20 ms of silence: the feed's warm-up.
    static GstBuffer* silence() {
        constexpr gsize kBytes = 960 * sizeof(std::int16_t);
        GstBuffer* b = gst_buffer_new_allocate(nullptr, kBytes, nullptr);
        gst_buffer_memset(b, 0, 0, kBytes);
        GST_BUFFER_DURATION(b) = 20 * GST_MSECOND;
        return b;
    }
};

class AudioDevice;

// Shared state of one factory: its threads, audio session and audio device.
// Peer connections and capturers hold it, so the threads outlive every pipeline
// that posts to them.
// How long a closed connection's stopped pipeline is kept after its TURN
// allocations are given back: libnice sends their release from its own thread a
// moment after the streams go (and retransmits it), which it no longer does once
// the pipeline is gone.
inline constexpr std::chrono::milliseconds kTurnReleaseGrace{1000};
// How long an engine that goes waits for those releases: enough for libnice's
// first send of each (a few tens of milliseconds after the streams go), not for
// every retransmission.
inline constexpr std::chrono::milliseconds kTurnReleaseAtShutdown{500};
// How long a closed connection waits, at most, for what webrtcbin still has under
// way (a description being set, an allocation at the relay not yet answered)
// before its ICE streams go: libnice gives back only the allocations whose
// answer it has processed, and one answered after its stream went stays at the
// relay for its whole lifetime. A relay answers within a round trip or two.
inline constexpr std::chrono::milliseconds kSettleBeforeRelease{2000};
inline constexpr std::chrono::milliseconds kSettleCheck{10};

// The closed connections still giving their TURN allocations back. The engine
// waits for them before it goes, or a host that ends a call and then its client
// leaves the allocations at the relay until they expire.
class PendingReleases {
  public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            --count_;
        }
        done_.notify_all();
    }
    // Until none is under way, or `bound` has passed.
    void waitFor(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, bound, [&] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_ = 0;
};

struct EngineCore {
    explicit EngineCore(GstEngineOptions o);
    ~EngineCore();
    // The watchdog's time, in nanoseconds of `clock`.
    std::int64_t nowNs() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(clock->now().time_since_epoch())
            .count();
    }
    GstEngineOptions options;
    const std::shared_ptr<platform::TimeSource> clock;
    // The pipelines' pad tasks run here; it goes last, once the engine thread (whose
    // timers drop the last stopped pipelines) has gone.
    StreamingThreads streaming;
    PendingReleases releases;  // outlives the engine thread, whose timers end them
    platform::LoopThread engine{"yx-rtc-engine"};
    platform::LoopThread media{"yx-rtc-media"};
    AudioSession session;
    EngineDispatcher dispatcher;
    std::unique_ptr<AudioDevice> audio;
};

// The engine and its peer connections' decoded audio, as the call module gives
// them (createGstPeerConnectionFactory and takeDecodedAudio of GstEngine.h).
std::unique_ptr<PeerConnectionFactory> makeGstEngine(GstEngineOptions options);
std::vector<std::int16_t> gstDecodedAudio(PeerConnection& pc);

// GStreamer initialised once, with its messages about the engine's own pipelines
// also in our log; false when it or one of the elements the engine needs is
// missing.
[[nodiscard]] bool ensureGst();

// Marks one of the engine's pipelines: GStreamer's messages about it (and what it
// holds) go to our log too.
void markOwnPipeline(GstElement* pipeline);

// An element of `factory`, or null (and a log line) when it cannot be made.
GstElement* makeElement(const char* factory, const char* name = nullptr);

// The peak level of a buffer of 16-bit samples, 0 to 32767.
int peakLevelOf(GstBuffer* buffer);

// An I420 GStreamer frame as the interface's frame: the frame maps the sample's buffer
// and keeps it while any copy of the frame lives (a copy only where its planes are
// not in one block).
[[nodiscard]] std::optional<VideoFrame> frameFromSample(GstSample* sample);

std::shared_ptr<CameraCapturer> makeGstCameraCapturer(std::shared_ptr<EngineCore> core,
                                                      std::shared_ptr<VideoSource> source);

namespace detail {
// The machine's "Video/Source" devices and their formats, through the device monitor.
std::vector<std::string> gstCaptureDevices(std::vector<std::vector<CaptureFormat>>* formats);
}  // namespace detail

}  // namespace yx::rtc
