/*
 * Runs calls over GStreamer's webrtcbin, with one shared audio device and cameras, behind the
 * factory made at the end. Public calls that change a connection run on the engine thread, and
 * webrtcbin's promise replies are posted there too, so the call state kept there needs no lock.
 * Captured audio and camera frames enter the encoders through appsrc elements once an offer and
 * answer are both set; received media is decoded in chains hung on new pads and leaves through
 * appsinks. Peer connections and capturers share one EngineCore. Closing fails pending completions
 * first, then stops the pipeline.
 */
#include <rtc/GstEngine.h>

#include <rtc/CandidateLine.h>
#include <rtc/Dtmf.h>
#include <rtc/EngineDispatcher.h>
#include <rtc/EventLog.h>
#include <rtc/IceStates.h>
#include <rtc/RtcLog.h>
#include <rtc/SdpText.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace yx::rtc {

namespace detail {
// Declared ahead because the camera capturer uses it before its definition further down. The
// formats land at the same index as the returned ids.
std::vector<std::string> gstCaptureDevices(std::vector<std::vector<CaptureFormat>>* formats);
}

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// GStreamer set-up and its log

LogSeverity severityOf(GstDebugLevel level) {
    // The comparison also takes GST_LEVEL_NONE, the lowest value. Levels more detailed than INFO,
    // such as DEBUG, LOG and TRACE, fall through to Verbose.
    if (level <= GST_LEVEL_ERROR) return LogSeverity::Error;
    if (level == GST_LEVEL_WARNING || level == GST_LEVEL_FIXME) return LogSeverity::Warning;
    if (level == GST_LEVEL_INFO) return LogSeverity::Info;
    return LogSeverity::Verbose;
}

void gstLogBridge(GstDebugCategory* category, GstDebugLevel level, const gchar* /*file*/,
                  const gchar* function, gint line, GObject* object, GstDebugMessage* message,
                  gpointer /*data*/) {
    // The message is formatted when asked for here, and the text belongs to it, so it must be used
    // before returning.
    const gchar* text = gst_debug_message_get(message);
    // Log calls may carry no object, or a GObject that is no GstObject and so has no name field;
    // both print an empty name between the brackets.
    const gchar* name = object && GST_IS_OBJECT(object) ? GST_OBJECT_NAME(object) : nullptr;
    logf(severityOf(level), "gst %s %s:%d: <%s> %s", gst_debug_category_get_name(category),
         function, line, name ? name : "", text ? text : "");
}

void glibLogBridge(const gchar* domain, GLogLevelFlags flags, const gchar* message,
                   gpointer /*data*/) {
    // The flags may hold a level together with the fatal or recursion bit, so the levels are
    // tested as masks, from the most severe down. What matches none, such as a debug line, becomes
    // Verbose.
    const LogSeverity severity =
        (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) ? LogSeverity::Error
        : (flags & G_LOG_LEVEL_WARNING)                      ? LogSeverity::Warning
        : (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) ? LogSeverity::Info
                                                             : LogSeverity::Verbose;
    logf(severity, "%s: %s", domain ? domain : "glib", message ? message : "");
}

bool ensureGst() {
    static std::once_flag once;
    static bool ok = false;
    // The first caller does the work while others wait for it, and the outcome in ok stays for the
    // life of the process: a failed set-up is not tried again.
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            logf(LogSeverity::Error, "GStreamer init failed: %s", error ? error->message : "?");
            if (error) g_error_free(error);
            return;
        }
        // GStreamer's log goes to ours, never to stderr.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(gstLogBridge, nullptr, nullptr);
        // A GST_DEBUG setting from the environment keeps its own thresholds; without one, warnings
        // and worse get through.
        if (!g_getenv("GST_DEBUG")) gst_debug_set_default_threshold(GST_LEVEL_WARNING);
        for (const char* domain :
             {"libnice", "GStreamer", "GStreamer-WebRTC", "GLib-GObject", "GLib-GIO"}) {
            g_log_set_handler(domain,
                              static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_RECURSION),
                              glibLogBridge, nullptr);
        }
        ok = true;
        // Looks up a fixed set of elements, so that a missing plugin refuses the engine here and
        // not in the middle of a call. One miss sets ok to false, but the loop runs on and logs
        // the others too.
        for (const char* name :
             {"webrtcbin",    "nicesrc",     "opusenc", "opusdec",      "rtpopuspay",
              "rtpopusdepay", "mulawenc",    "alawenc", "rtppcmupay",   "rtppcmapay",
              "rtpdtmfsrc",   "rtpdtmfmux",  "vp8enc",  "vp8dec",       "rtpvp8pay",
              "rtpvp8depay",  "appsrc",      "appsink", "audiotestsrc", "videotestsrc",
              "videoconvert", "audioconvert"}) {
            GstElementFactory* f = gst_element_factory_find(name);
            if (!f) {
                logf(LogSeverity::Error, "GStreamer element %s is missing", name);
                ok = false;
            } else {
                gst_object_unref(f);
            }
        }
    });
    return ok;
}

// The peak level of a buffer of 16-bit samples, 0 to 32767.
int peakLevelOf(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    int peak = 0;
    // Two bytes make a sample. The widening to int matters for -32768: its absolute value, 32768,
    // does not fit 16 bits and is then capped to 32767.
    for (std::size_t i = 0; i < map.size / 2; ++i)
        peak = std::max(peak, std::min(32767, std::abs(static_cast<int>(samples[i]))));
    gst_buffer_unmap(buffer, &map);
    return peak;
}

// The size and rate of the frames passing one point, for statistics. Any thread.
class FrameMeter {
  public:
    // A new frame pushes its time and drops those more than a second older, so the queue holds
    // about one second of frames and does not grow with the length of a call.
    void frame(int width, int height) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        width_ = width;
        height_ = height;
        times_.push_back(now);
        while (now - times_.front() > 1s) times_.pop_front();
    }
    // The latest frame's size and the frames of the last second; nothing before
    // the first frame.
    void fill(StreamStats& stream) const {
        // Old times leave the queue when a frame comes, so after the last frame they would stay.
        // Counting again from the present moment makes the rate fall to 0 once a stream stops,
        // while the last size remains; 30 frames within the second give 30.
        const auto since = std::chrono::steady_clock::now() - 1s;
        std::lock_guard lock(mutex_);
        if (times_.empty()) return;
        stream.frameWidth = width_;
        stream.frameHeight = height_;
        stream.framesPerSecond = static_cast<double>(
            std::count_if(times_.begin(), times_.end(), [&](auto t) { return t >= since; }));
    }

  private:
    mutable std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    std::deque<std::chrono::steady_clock::time_point> times_;
};

// The element returned carries a floating reference, which the bin it is added to takes over; a
// null result has been logged already.
GstElement* make(const char* factory, const char* name = nullptr) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e) logf(LogSeverity::Error, "cannot make GStreamer element %s", factory);
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared state of one factory: its threads, audio session and audio device.
// Peer connections and capturers hold it, so the threads outlive every pipeline
// that posts to them.

// One sending call's way into the audio device. The capture thread pushes into a
// copy of the device's list of inputs while the call may close on the engine
// thread, so each input holds a reference of its own to its appsrc: the element
// outlives the last push into it, whoever drops the input last.
struct AudioInput {
    // Takes over the caller's reference to the appsrc and does not add one, which suits
    // gst_bin_get_by_name(), whose result is already the caller's.
    AudioInput(GstElement* src, std::shared_ptr<MediaStreamTrack> t)
        : appsrc(src), track(std::move(t)) {}
    ~AudioInput() {
        if (appsrc) gst_object_unref(appsrc);
    }
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    GstElement* const appsrc;  // a reference of its own
    const std::shared_ptr<MediaStreamTrack> track;
    std::atomic<int> level{0};  // peak of the audio last sent through it (0 while none goes)
};

class AudioDevice;
class GstPeerConnection;

struct EngineCore {
    // options is declared before clock and so is filled first; the clock's initializer reads the
    // member, not the argument already moved from.
    explicit EngineCore(GstEngineOptions o)
        : options(std::move(o)),
          clock(options.clock ? options.clock : std::make_shared<platform::SteadyTimeSource>()) {}
    // The watchdog's time, in nanoseconds of `clock`.
    std::int64_t nowNs() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(clock->now().time_since_epoch())
            .count();
    }
    GstEngineOptions options;
    const std::shared_ptr<platform::TimeSource> clock;
    platform::LoopThread engine{"yx-rtc-engine"};
    platform::LoopThread media{"yx-rtc-media"};
    AudioSession session;
    EngineDispatcher dispatcher;
    // Declared last and so destroyed first: the device's destructor still uses the session, and
    // its updates run on the engine loop, both members above.
    std::unique_ptr<AudioDevice> audio;
};

// The factory's one audio device: a capture pipeline whose buffers go to every
// enabled audio input, and a playout pipeline fed by the calls' decoded audio.
// Runs only while some call sends audio and the audio session allows audio.
class AudioDevice {
  public:
    // The hook turns a change of the session's gate into an update on the engine thread. It may
    // fire on any thread, which is why it posts instead of starting or stopping pipelines itself.
    explicit AudioDevice(EngineCore& core) : core_(core) {
        hook_ = core_.session.addAudioAllowedHook([this](bool) { requestUpdate(); });
    }
    ~AudioDevice() {
        // The hook goes first so that no session change can post an update for a device being
        // destroyed.
        core_.session.removeAudioAllowedHook(hook_);
        stopCapture();
        stopPlayout();
    }

    void add(const std::shared_ptr<AudioInput>& input) {
        {
            std::lock_guard lock(mutex_);
            // The shared pointer keeps the input alive in copies of this list that the capture
            // thread is still walking after remove().
            inputs_.push_back(input);
        }
        requestUpdate();
    }
    void remove(const AudioInput* input) {
        {
            std::lock_guard lock(mutex_);
            std::erase_if(inputs_,
                          [&](const std::shared_ptr<AudioInput>& i) { return i.get() == input; });
        }
        requestUpdate();
    }

    // Decoded far-end audio (S16LE, 48 kHz, mono). Any streaming thread. The
    // playout opens on the engine thread: opening a device logs (GStreamer's own
    // lines included), and nothing here may log under the lock.
    void play(GstBuffer* buffer) {
        // While the session forbids audio the buffer is dropped before it can ask for a playout.
        if (!core_.session.audioAllowed()) return;
        GstElement* src = nullptr;
        bool open = false;
        {
            std::lock_guard lock(mutex_);
            if (playoutSrc_) {
                // The reference taken under the lock keeps the element valid for the push below,
                // which happens without the lock, even if stopPlayout() drops its own meanwhile.
                src = GST_ELEMENT(gst_object_ref(playoutSrc_));
            } else if (!playoutWanted_ && !playoutFailed_) {
                // Set by the first buffer, so the stream of buffers that follow posts no further
                // updates while the opening is under way. After a failure, playoutFailed_ blocks
                // new requests until stopPlayout() clears both flags.
                playoutWanted_ = true;
                open = true;
            }
        }
        if (open) requestUpdate();
        if (!src) return;  // dropped until the playout is open
        // The copy has its own metadata and shares the sample memory where it can. Its times are
        // cleared because they belong to the call's pipeline; do-timestamp on the appsrc stamps it
        // on the playout's clock.
        GstBuffer* copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        gst_app_src_push_buffer(GST_APP_SRC(src), copy);
        gst_object_unref(src);
    }

    // Engine thread: starts or stops capture and playout to match what is wanted.
    void update() {
        bool wanted = false;
        bool playout = false;
        {
            // The wishes are read in one go under the lock; the pipelines are then started and
            // stopped without it, as the streaming threads take the same lock.
            std::lock_guard lock(mutex_);
            wanted = !inputs_.empty() && core_.session.audioAllowed();
            playout = playoutWanted_ && !playout_ && !playoutFailed_;
        }
        if (wanted && !capture_) {
            startCapture();
            // A capture that failed to open leaves capture_ null: listeners are not told of a
            // start, and the next update tries again.
            if (capture_) core_.session.notifyDidStartPlayOrRecord();
        } else if (!wanted && capture_) {
            // The last input left or the session closed its gate. The playout goes with the
            // capture, and the return skips the playout wish read above, which stopPlayout() has
            // just cleared.
            stopCapture();
            stopPlayout();
            core_.session.notifyDidStopPlayOrRecord();
            return;
        }
        if (playout && core_.session.audioAllowed()) startPlayout();
    }

  private:
    void requestUpdate() {
        // Posting makes updates run one after another on the engine thread, so capture_ needs no
        // lock, and update() judges by what holds then, not by what caused the post.
        core_.engine.loop().post([this] { update(); });
    }

    static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<AudioDevice*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        std::vector<std::shared_ptr<AudioInput>> inputs;
        {
            std::lock_guard lock(self->mutex_);
            // Pushing from a copy leaves the lock free, so add() and remove() on other threads do
            // not wait for the pushes.
            inputs = self->inputs_;
        }
        // The session gate and the track's enabled flag decide; nothing is sent otherwise.
        const bool allowed = buffer && self->core_.session.audioAllowed();
        const int peak = allowed ? peakLevelOf(buffer) : 0;
        for (const auto& in : inputs) {
            const bool send = allowed && in->appsrc && in->track->isEnabled();
            // The level is stored even when nothing is sent, so a muted track shows 0 in the
            // statistics and not its last peak.
            in->level.store(send ? peak : 0);
            if (send) {
                // An input gets a buffer of its own because the push takes it over; without times,
                // the call's appsrc stamps it on its own pipeline's clock.
                GstBuffer* copy = gst_buffer_copy(buffer);
                GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
                GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
                gst_app_src_push_buffer(GST_APP_SRC(in->appsrc), copy);
            }
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    void startCapture() {
        std::string description;
        if (core_.options.testToneHz) {
            // 960 samples at 48000 Hz are 20 ms, the packet length that sendEvents() counts with.
            // is-live makes the source run in real time and not as fast as it is read.
            description =
                "audiotestsrc is-live=true wave=sine volume=0.4 samplesperbuffer=960 freq=" +
                std::to_string(*core_.options.testToneHz);
        } else {
            description = "autoaudiosrc";
        }
        // Whatever the source delivers is converted to the one format that peakLevelOf() and the
        // call's appsrc caps agree on. With sync off, buffers are handed on at once; when 20 wait,
        // the oldest is dropped.
        description +=
            " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
            "appsink name=out sync=false max-buffers=20 drop=true";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (!pipeline) {
            logf(LogSeverity::Error, "audio capture: %s", error ? error->message : "?");
            if (error) g_error_free(error);
            return;
        }
        // A parse can return a usable pipeline and an error at once, so the error is released on
        // this path too.
        if (error) g_error_free(error);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &AudioDevice::onSample;
        // The raw this stays valid because the pipeline is set to NULL, which ends its streaming
        // thread, before the device is gone.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // No device: the call goes on without local audio.
            log(LogSeverity::Error,
                "audio capture device cannot open; the call has no local audio");
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            return;
        }
        capture_ = pipeline;
        log(LogSeverity::Info, "audio capture started");
    }

    void stopCapture() {
        if (!capture_) return;
        // Waits for the capture thread to leave onSample(), so the caller must not hold mutex_,
        // which that callback takes.
        gst_element_set_state(capture_, GST_STATE_NULL);
        gst_object_unref(capture_);
        capture_ = nullptr;
    }

    // Engine thread.
    void startPlayout() {
        // With keepDecodedAudio the calls collect their audio themselves and no sound device is
        // opened.
        if (core_.options.keepDecodedAudio) return;
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(
            "appsrc name=in is-live=true format=time do-timestamp=true "
            "caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
            "audioconvert ! audioresample ! autoaudiosink",
            &error);
        if (error) g_error_free(error);
        if (!pipeline ||
            gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            log(LogSeverity::Error, "audio playout device cannot open; far-end audio is dropped");
            if (pipeline) {
                gst_element_set_state(pipeline, GST_STATE_NULL);
                gst_object_unref(pipeline);
            }
            std::lock_guard lock(mutex_);
            // Stops play() from asking again with the next buffer; a later stopPlayout() allows a
            // new attempt.
            playoutFailed_ = true;
            return;
        }
        std::lock_guard lock(mutex_);
        // Both pointers are published together under the lock, so play() sees the appsrc when its
        // pipeline has already been started.
        playout_ = pipeline;
        playoutSrc_ = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    }

    void stopPlayout() {
        GstElement* pipeline = nullptr;
        GstElement* src = nullptr;
        {
            std::lock_guard lock(mutex_);
            // The pointers are swapped out under the lock and the pipeline is stopped after it:
            // play() finds null from here on, and is not blocked by a device that is slow to
            // close.
            pipeline = std::exchange(playout_, nullptr);
            src = std::exchange(playoutSrc_, nullptr);
            playoutWanted_ = false;
            playoutFailed_ = false;
        }
        if (src) gst_object_unref(src);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    EngineCore& core_;
    int hook_ = 0;
    std::mutex mutex_;
    std::vector<std::shared_ptr<AudioInput>> inputs_;
    GstElement* capture_ = nullptr;  // engine thread
    // Under mutex_; set and cleared on the engine thread.
    GstElement* playout_ = nullptr;
    GstElement* playoutSrc_ = nullptr;
    bool playoutWanted_ = false;  // far-end audio came: open the playout
    bool playoutFailed_ = false;
};

namespace {

// ---------------------------------------------------------------------------
// Frames

// Copies a mapped I420 GStreamer frame into the interface's frame.
std::optional<VideoFrame> frameFromSample(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    // Any missing piece gives no frame, and the callers skip it.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) return std::nullopt;
    // GStreamer counts nanoseconds and the frame microseconds, so a time of 33000000 becomes
    // 33000; a buffer without a time gets 0.
    VideoFrame frame = VideoFrame::makeI420(
        GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
        GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / 1000)
                                        : 0);
    // The writes happen before the frame is handed to anyone, the one time its otherwise constant
    // buffer changes.
    auto& out = const_cast<std::vector<std::uint8_t>&>(*frame.buffer);
    // Chroma planes are half size, rounded up so that an odd edge keeps its samples: a 5 by 5
    // frame has planes of 5 by 5, 3 by 3 and 3 by 3.
    const int heights[3] = {frame.height, (frame.height + 1) / 2, (frame.height + 1) / 2};
    const int widths[3] = {frame.width, (frame.width + 1) / 2, (frame.width + 1) / 2};
    const std::size_t offsets[3] = {0, frame.offsetU, frame.offsetV};
    for (int p = 0; p < 3; ++p) {
        const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
        for (int row = 0; row < heights[p]; ++row) {
            // Copied row by row because GStreamer's rows may be padded while the target's are
            // packed. With a width of 638 and a stride of 640, row 1 is read from byte 640 and
            // written at 638.
            std::memcpy(out.data() + offsets[p] + static_cast<std::size_t>(row) * widths[p],
                        src + static_cast<std::size_t>(row) * stride,
                        static_cast<std::size_t>(widths[p]));
        }
    }
    gst_video_frame_unmap(&vf);
    return frame;
}

// ---------------------------------------------------------------------------
// Senders

class GstDtmfSender final : public DtmfSender {
  public:
    // A weak reference, as the connection owns the sender that owns this object; a strong one
    // would close a cycle and keep all three alive.
    explicit GstDtmfSender(std::weak_ptr<GstPeerConnection> pc) : pc_(std::move(pc)) {}
    bool canInsertDtmf() const override;
    bool insertDtmf(const std::string& tones, int durationMs, int interToneGapMs) override;

  private:
    std::weak_ptr<GstPeerConnection> pc_;
};

class GstRtpSender final : public RtpSender {
  public:
    GstRtpSender(std::shared_ptr<MediaStreamTrack> track, std::vector<std::string> streamIds,
                 std::shared_ptr<DtmfSender> dtmf)
        : track_(std::move(track)), streamIds_(std::move(streamIds)), dtmf_(std::move(dtmf)) {}
    std::shared_ptr<MediaStreamTrack> track() const override { return track_; }
    std::shared_ptr<DtmfSender> dtmfSender() const override { return dtmf_; }
    std::vector<std::string> streamIds() const override { return streamIds_; }

  private:
    std::shared_ptr<MediaStreamTrack> track_;
    std::vector<std::string> streamIds_;
    std::shared_ptr<DtmfSender> dtmf_;
};

// Feeds a local video source's frames into a peer connection's appsrc.
class VideoFeeder final : public VideoRenderer {
  public:
    // Adds its own reference to the appsrc, so a frame arriving while the call is taken down still
    // has an element to push into.
    VideoFeeder(GstElement* appsrc, std::shared_ptr<MediaStreamTrack> track)
        : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), track_(std::move(track)) {}
    ~VideoFeeder() override { gst_object_unref(appsrc_); }
    void setSize(int width, int height) override {
        // A framerate of 0/1 means variable: frames come when the source has them. The size must
        // be announced before frames of that size, or the converter behind would go by the old
        // one.
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                            G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                            "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
        gst_caps_unref(caps);
    }
    void renderFrame(const VideoFrame* frame) override {
        if (!frame || !track_->isEnabled()) return;  // a disabled track sends nothing
        // The pixels are not copied. The heap-held shared pointer keeps the frame's memory alive
        // until GStreamer lets go of the buffer and calls the deleter, and the read-only flag
        // keeps elements from changing pixels that other holders share.
        auto holder = new std::shared_ptr<const std::vector<std::uint8_t>>(frame->buffer);
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame->buffer->data()),
            frame->buffer->size(), 0, frame->buffer->size(), holder, [](gpointer p) {
                delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p);
            });
        // Without this metadata, elements would assume GStreamer's default plane layout, whose
        // strides are rounded up, and would read skewed planes for some widths.
        gsize offsets[4] = {0, frame->offsetU, frame->offsetV, 0};
        gint strides[4] = {frame->strideY, frame->strideU, frame->strideV, 0};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420,
                                       static_cast<guint>(frame->width),
                                       static_cast<guint>(frame->height), 3, offsets, strides);
        gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
        // Counts frames handed to the appsrc; its leaky queue may still drop some before they are
        // encoded.
        sent_.frame(frame->width, frame->height);
    }
    const FrameMeter& sent() const { return sent_; }

  private:
    GstElement* appsrc_;
    std::shared_ptr<MediaStreamTrack> track_;
    FrameMeter sent_;
};

// Per payload type counters, written by streaming threads.
struct Counter {
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
};

}  // namespace

// ---------------------------------------------------------------------------
// The peer connection

class GstPeerConnection final : public PeerConnection,
                                public std::enable_shared_from_this<GstPeerConnection> {
  public:
    GstPeerConnection(std::shared_ptr<EngineCore> core, Configuration configuration,
                      std::weak_ptr<PeerConnectionObserver> observer)
        : core_(std::move(core)),
          configuration_(std::move(configuration)),
          observer_(std::move(observer)) {}

    // After close() this finds nothing left to do; it matters for a connection dropped without
    // being closed.
    ~GstPeerConnection() override { teardown(); }

    bool build();

    void offerForConstraints(const MediaConstraints& constraints,
                             SdpCompletion completion) override {
        create(true, constraints, std::move(completion));
    }
    void answerForConstraints(const MediaConstraints& constraints,
                              SdpCompletion completion) override {
        create(false, constraints, std::move(completion));
    }
    void setLocalDescription(const SessionDescription& sdp, ErrorCompletion completion) override {
        setDescription(true, sdp, std::move(completion));
    }
    void setRemoteDescription(const SessionDescription& sdp, ErrorCompletion completion) override {
        setDescription(false, sdp, std::move(completion));
    }
    void addIceCandidate(const IceCandidate& candidate, ErrorCompletion completion) override;
    std::shared_ptr<RtpSender> addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                        const std::vector<std::string>& streamIds) override;
    std::vector<std::shared_ptr<RtpSender>> senders() const override {
        std::lock_guard lock(mutex_);
        return senders_;
    }
    bool startRtcEventLogWithFilePath(const std::string& path, std::int64_t maxSizeBytes) override;
    void stopRtcEventLog() override;
    void statistics(StatsCompletion completion) override;
    void close() override;
    SignalingState signalingState() const override {
        std::lock_guard lock(mutex_);
        return signaling_;
    }
    IceConnectionState iceConnectionState() const override {
        std::lock_guard lock(mutex_);
        return iceReported_;
    }
    std::optional<SessionDescription> localDescription() const override {
        std::lock_guard lock(mutex_);
        return local_;
    }
    std::optional<SessionDescription> remoteDescription() const override {
        std::lock_guard lock(mutex_);
        return remote_;
    }

    bool canInsertDtmf() const;
    bool insertDtmf(const std::string& tones, int durationMs, int gapMs);
    std::vector<std::int16_t> takeDecodedAudio() {
        std::lock_guard lock(decodedMutex_);
        return std::exchange(decoded_, {});
    }

  private:
    using Failer = std::function<void(Error)>;

    // --- engine-thread plumbing ---
    void onEngine(std::function<void(GstPeerConnection&)> fn) {
        // A weak reference, so work queued for a connection that has gone is skipped and the queue
        // does not prolong its life.
        std::weak_ptr<GstPeerConnection> weak = weak_from_this();
        core_->engine.loop().post([weak, fn = std::move(fn)] {
            if (auto self = weak.lock()) fn(*self);
        });
    }
    void runOnEngineAndWait(const std::function<void()>& fn) {
        auto& loop = core_->engine.loop();
        // On the engine thread a post followed by a wait would wait for itself, so the function
        // runs in place. This lets observers and completions call back into the connection.
        if (loop.isCurrent()) return fn();
        std::promise<void> done;
        auto f = done.get_future();
        loop.post([&] {
            fn();
            done.set_value();
        });
        f.wait();
    }
    // Registers a completion that close() fails; returns its id.
    std::uint64_t addPending(Failer fail) {
        // Ids grow and the map is sorted by them, so close() can fail what is left in the order it
        // was asked for.
        const auto id = nextPending_++;
        pending_.emplace(id, std::move(fail));
        return id;
    }
    // Whoever erases the entry may complete it. After close() has taken the entries, a late reply
    // gets false, which is how a completion runs once.
    bool takePending(std::uint64_t id) { return pending_.erase(id) > 0; }
    template <typename Fn>
    void emit(Fn&& fn) {
        // After close no event reaches the observer; this covers handlers posted before the close
        // and run after it.
        if (closed_) return;
        if (auto observer = observer_.lock()) fn(*observer);
    }
    // Runs `fn` on the engine thread with a promise's reply; the promise keeps this
    // object alive until its reply (or interruption) arrives.
    GstPromise* promiseFor(std::function<void(GstPeerConnection&, const GstStructure*)> fn);

    void create(bool offer, const MediaConstraints& constraints, SdpCompletion completion);
    void setDescription(bool local, const SessionDescription& sdp, ErrorCompletion completion);
    void descriptionApplied(bool local, const SessionDescription& sdp);
    void applyCandidate(const IceCandidate& candidate, ErrorCompletion completion);
    void ensureTransceiver(MediaKind kind, GstWebRTCRTPTransceiverDirection direction);
    void buildSendChains();
    void buildAudioSend(const MediaSection& section);
    void buildVideoSend(const MediaSection& section);
    void onSrcPad(GstPad* pad);
    void reportIce(IceConnectionState state);
    void watchdog();
    void logEvent(nlohmann::json event);
    Stats collectStats();
    void requestStats(StatsCompletion completion);
    void logStats(const Stats& stats);
    void teardown();
    void closeOnEngine();

    static void onNegotiationNeeded(GstElement*, gpointer data);
    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
    static void onIceState(GObject*, GParamSpec*, gpointer data);
    static void onGatheringState(GObject*, GParamSpec*, gpointer data);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data);
    static void onRtpbinPad(GstElement*, GstPad* pad, gpointer data);
    static GstPadProbeReturn countInbound(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn countOutbound(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn countInboundRtcp(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstFlowReturn onDecodedAudio(GstAppSink* sink, gpointer data);
    static GstPadProbeReturn sendEvents(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstFlowReturn onDecodedVideo(GstAppSink* sink, gpointer data);
    void inspectRtp(const std::uint8_t* data, std::size_t size, bool inbound);
    // Streaming threads: RTP or RTCP came from the peer.
    void packetArrived() {
        const std::int64_t now = core_->nowNs();
        // Two times, because the first is also moved forward when ICE connects, while the second
        // tells of real packets alone.
        lastInboundNs_.store(now);
        lastPacketNs_.store(now);
    }

    std::shared_ptr<EngineCore> core_;
    const Configuration configuration_;
    const std::weak_ptr<PeerConnectionObserver> observer_;

    // Engine thread only.
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GstElement* rtpbin_ = nullptr;
    bool closed_ = false;
    bool remoteSet_ = false;
    bool sendBuilt_ = false;
    std::map<std::uint64_t, Failer> pending_;
    std::uint64_t nextPending_ = 1;
    std::deque<std::pair<IceCandidate, ErrorCompletion>> waitingCandidates_;
    std::optional<SessionDescription> offerSeen_;  // the offer of the current exchange
    std::map<MediaKind, GstWebRTCRTPTransceiver*> transceivers_;  // owned refs
    std::map<MediaKind, GstPad*> sinkPads_;                       // owned refs
    std::map<MediaKind, std::shared_ptr<MediaStreamTrack>> localTracks_;
    std::shared_ptr<AudioInput> audioInput_;
    std::shared_ptr<VideoFeeder> videoFeeder_;
    std::shared_ptr<VideoSource> videoFeederSource_;
    // The tones to send, read by the payloader's probe.
    std::mutex dtmfMutex_;
    // Filled by insertDtmf() on the caller's thread and drained on the streaming thread, hence a
    // lock of its own.
    DtmfSequencer dtmf_;
    std::atomic<int> audioClockRate_{48000};
    std::shared_ptr<MediaStream> remoteStream_;
    platform::TimerId watchdogTimer_ = 0;
    platform::TimerId statsTimer_ = 0;
    IceConnectionState iceEngine_ = IceConnectionState::New;  // what webrtcbin says
    bool silent_ = false;       // reported disconnected by the watchdog
    bool quietBefore_ = false;  // the previous tick found the path silent
    EventLog eventLog_;
    std::map<int, std::string> ptCodec_;  // payload type -> encoding of the negotiated lines
    std::map<int, MediaKind> ptKind_;
    std::vector<std::string> remoteCandidateTypes_;

    // Any thread.
    mutable std::mutex mutex_;
    SignalingState signaling_ = SignalingState::Stable;
    IceConnectionState iceReported_ = IceConnectionState::New;
    std::optional<SessionDescription> local_;
    std::optional<SessionDescription> remote_;
    std::vector<std::shared_ptr<RtpSender>> senders_;
    std::atomic<int> telephoneEventPt_{-1};
    std::atomic<int> sendTelephoneEventPt_{-1};
    // On the engine's clock: what the watchdog measures from (the last packet, or
    // the moment ICE connected), and the last packet from the peer (0: none yet).
    std::atomic<std::int64_t> lastInboundNs_{0};
    std::atomic<std::int64_t> lastPacketNs_{0};

    std::mutex countersMutex_;
    std::map<int, std::unique_ptr<Counter>> inbound_, outbound_;
    std::vector<int> telephoneEvents_;
    std::uint32_t lastEventTimestamp_ = 0;
    bool haveLastEvent_ = false;

    std::mutex decodedMutex_;
    std::vector<std::int16_t> decoded_;

    std::mutex remoteVideoMutex_;
    std::shared_ptr<VideoTrack> remoteVideo_;

    // The far end's media as decoded (streaming threads).
    std::atomic<int> receivedLevel_{-1};  // none yet
    FrameMeter receivedVideo_;
};

namespace {

struct PromiseContext {
    std::shared_ptr<GstPeerConnection> pc;
    std::function<void(GstPeerConnection&, const GstStructure*)> fn;
};

GstCaps* audioCodecCaps() {
    // The order is the preference an offer is written with. 0 and 8 are the static RTP numbers of
    // the two G.711 codecs; 111 and 126 are from the dynamic range and get their meaning through
    // the rtpmap alone.
    return gst_caps_from_string(
        "application/"
        "x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)"
        "2;"
        "application/x-rtp,media=audio,encoding-name=PCMU,payload=0,clock-rate=8000;"
        "application/x-rtp,media=audio,encoding-name=PCMA,payload=8,clock-rate=8000;"
        "application/x-rtp,media=audio,encoding-name=TELEPHONE-EVENT,payload=126,clock-rate=8000");
}

GstCaps* videoCodecCaps() {
    return gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000;"
        "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000");
}

// Codec preferences in the order of a received section (the ones this engine
// can use), so that an answer leads with the offer's first usable codec.
GstCaps* capsInOrderOf(const MediaSection& section) {
    GstCaps* caps = gst_caps_new_empty();
    for (int pt : section.payloads) {
        // Unusable payloads are left out; a section with none gives empty caps, which the caller
        // does not apply.
        if (!engineCanUse(section, pt)) continue;
        auto it = section.encodings.find(pt);
        // A static payload may come without an rtpmap: 0 is then PCMU and another is taken as
        // PCMA.
        std::string name = it != section.encodings.end() ? it->second : (pt == 0 ? "PCMU" : "PCMA");
        int clock = name == "OPUS" ? 48000 : (section.kind == "video" ? 90000 : 8000);
        if (auto map = section.rtpmaps.find(pt); map != section.rtpmaps.end()) {
            // Reads the clock from the part after the slash: for "opus/48000/2" atoi starts at
            // 48000 and stops at the second slash.
            const auto first = map->second.find('/');
            if (first != std::string::npos) clock = std::atoi(map->second.c_str() + first + 1);
        }
        GstStructure* st =
            gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, section.kind.c_str(),
                              "encoding-name", G_TYPE_STRING, name.c_str(), "payload", G_TYPE_INT,
                              pt, "clock-rate", G_TYPE_INT, clock, nullptr);
        if (name == "OPUS") gst_structure_set(st, "encoding-params", G_TYPE_STRING, "2", nullptr);
        gst_caps_append_structure(caps, st);
    }
    return caps;
}

// The SDK's SDP spells the telephone-event codec in lower case.
std::string lowerTelephoneEvent(std::string sdp) {
    // Both spellings have 15 characters, so the text keeps its length. The replaced word no longer
    // matches the upper-case search, so searching again from the same place moves on and the loop
    // ends.
    for (auto pos = sdp.find("TELEPHONE-EVENT/"); pos != std::string::npos;
         pos = sdp.find("TELEPHONE-EVENT/", pos)) {
        sdp.replace(pos, 15, "telephone-event");
    }
    return sdp;
}

IceConnectionState fromGst(GstWebRTCICEConnectionState s) {
    switch (s) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
            return IceConnectionState::New;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
            return IceConnectionState::Checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
            return IceConnectionState::Connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
            return IceConnectionState::Completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
            return IceConnectionState::Failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
            return IceConnectionState::Disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
            return IceConnectionState::Closed;
    }
    // Reached for a value outside the listed states, which the switch leaves unhandled.
    return IceConnectionState::New;
}

bool connectedState(IceConnectionState s) {
    return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
}

std::string errorOf(const GstStructure* reply, const char* fallback) {
    // Three outcomes: no reply gives the fallback, a reply with an error field gives its text, and
    // another reply gives an empty string. setDescription() passes an empty fallback and so takes
    // a missing reply as success.
    if (!reply) return fallback;
    GError* error = nullptr;
    if (gst_structure_has_field(reply, "error")) {
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        std::string message = error ? error->message : fallback;
        if (error) g_error_free(error);
        return message;
    }
    return {};
}

// The NiceAgent behind webrtcbin's ICE object, found by type so that no private
// property name is assumed.
NiceAgent* niceAgentOf(GObject* ice) {
    guint n = 0;
    // The array is the caller's to free, while the specs in it belong to the class. g_object_get()
    // hands back a new reference to the agent, which build() releases after setting it up.
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(ice), &n);
    NiceAgent* agent = nullptr;
    for (guint i = 0; i < n && !agent; ++i) {
        if (g_type_is_a(specs[i]->value_type, NICE_TYPE_AGENT))
            g_object_get(ice, specs[i]->name, &agent, nullptr);
    }
    g_free(specs);
    return agent;
}

// A structure-valued field of webrtcbin's statistics, or null.
const GstStructure* statsEntry(const GstStructure* stats, const char* id) {
    // Takes a null id, so the result of one lookup can be fed to the next without a check between
    // them.
    const GValue* v = id ? gst_structure_get_value(stats, id) : nullptr;
    return v && GST_VALUE_HOLDS_STRUCTURE(v) ? gst_value_get_structure(v) : nullptr;
}

// What webrtcbin's own statistics add to the engine's counters: the selected
// pair's local candidate type, the round trip, and the loss and jitter of what
// arrives (by kind, on the main inbound stream of each).
void addWebrtcbinFigures(const GstStructure* reply, Stats& stats) {
    if (!reply) return;
    // The callback is a plain C function with one pointer, so what it needs travels in this
    // struct. It returns TRUE throughout, since FALSE would end the walk.
    struct Walk {
        const GstStructure* reply;
        Stats& stats;
        std::string pairId, anyPairId;
    } walk{reply, stats, {}, {}};
    gst_structure_foreach(
        reply,
        [](GQuark field, const GValue* value, gpointer data) -> gboolean {
            auto& w = *static_cast<Walk*>(data);
            if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
            const GstStructure* e = gst_value_get_structure(value);
            GstWebRTCStatsType type{};
            if (!gst_structure_get(e, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
                return TRUE;
            if (type == GST_WEBRTC_STATS_TRANSPORT) {
                // The transport names the pair in use. The first candidate pair met is remembered
                // as well, as a fallback for statistics in which no transport names one.
                if (const gchar* id = gst_structure_get_string(e, "selected-candidate-pair-id"))
                    w.pairId = id;
            } else if (type == GST_WEBRTC_STATS_CANDIDATE_PAIR && w.anyPairId.empty()) {
                w.anyPairId = g_quark_to_string(field);
            } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
                double rtt = 0;
                // With several reports the longest round trip wins; a 0 is taken as not measured
                // and skipped.
                if (gst_structure_get_double(e, "round-trip-time", &rtt) && rtt > 0)
                    w.stats.roundTripSeconds = std::max(w.stats.roundTripSeconds.value_or(0), rtt);
            } else if (type == GST_WEBRTC_STATS_INBOUND_RTP) {
                const gchar* kind = gst_structure_get_string(e, "kind");
                const MediaKind k =
                    kind && std::strcmp(kind, "video") == 0 ? MediaKind::Video : MediaKind::Audio;
                // Several payload types of one kind can be counted as streams, so the figures go
                // to the one with the most packets; webrtcbin's entry is not matched by payload
                // type.
                StreamStats* main = nullptr;
                for (auto& st : w.stats.streams) {
                    if (st.inbound && st.kind == k && (!main || st.packets > main->packets))
                        main = &st;
                }
                if (!main) return TRUE;
                gst_structure_get_double(e, "jitter", &main->jitterSeconds);
                gint64 lost = 0;
                gint sourceLost = 0;
                const GstStructure* source = statsEntry(e, "gst-rtpsource-stats");
                // The loss is read from the entry itself, as a 64-bit number, or else from the
                // nested RTP source's int field.
                if (gst_structure_get_int64(e, "packets-lost", &lost)) {
                    main->packetsLost = lost;
                } else if (source && gst_structure_get_int(source, "packets-lost", &sourceLost)) {
                    main->packetsLost = sourceLost;
                }
            }
            return TRUE;
        },
        &walk);
    // The pair names its local candidate by id (whatever type label that entry has).
    const std::string pairId = walk.pairId.empty() ? walk.anyPairId : walk.pairId;
    // Follows two ids: from the pair to its local candidate, then to the type. A missing link
    // leaves the type unset.
    if (const GstStructure* pair = statsEntry(reply, pairId.c_str())) {
        const GstStructure* local =
            statsEntry(reply, gst_structure_get_string(pair, "local-candidate-id"));
        if (const gchar* type = local ? gst_structure_get_string(local, "candidate-type") : nullptr)
            stats.localCandidateType = type;
    }
}

}  // namespace

GstPromise* GstPeerConnection::promiseFor(
    std::function<void(GstPeerConnection&, const GstStructure*)> fn) {
    // The context holds a strong reference, so the reply still finds the connection even when the
    // caller has let go of it.
    auto* ctx = new PromiseContext{shared_from_this(), std::move(fn)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* ctx = static_cast<PromiseContext*>(data);
            // Copy what the reply says here: the promise is gone once this returns.
            const GstStructure* reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                                            ? gst_promise_get_reply(promise)
                                            : nullptr;
            // A null copy tells the function that the promise was interrupted or expired, or
            // answered with nothing.
            GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
            // The posted task holds a reference of its own, as the context may be deleted before
            // the engine thread gets to it.
            auto pc = ctx->pc;
            auto fn = ctx->fn;
            pc->core_->engine.loop().post([pc, fn, copy] {
                fn(*pc, copy);
                if (copy) gst_structure_free(copy);
            });
        },
        ctx,
        [](gpointer data) {
            // NB: this runs on webrtcbin's thread; the last reference to the peer
            // connection must not be dropped here, where its teardown would wait
            // for this very thread.
            auto* ctx = static_cast<PromiseContext*>(data);
            auto& loop = ctx->pc->core_->engine.loop();
            // The empty task carries the reference to the engine thread and drops it there. It is
            // queued behind the reply's task, which was posted first.
            loop.post([pc = std::move(ctx->pc)] {});
            delete ctx;
        });
}

bool GstPeerConnection::build() {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = make("webrtcbin");
    // A failure returns with what exists; the factory then calls close(), whose teardown takes
    // care of a half-built connection.
    if (!pipeline_ || !webrtc_) return false;
    // The bin now owns webrtcbin; webrtc_ is a borrowed pointer that lives as long as the
    // pipeline.
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE,
                 "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
    // Only the TURN relay; the STUN server is never used.
    for (const auto& server : configuration_.iceServers) {
        auto uri = turnUriFor(server);
        if (!uri) {
            logf(LogSeverity::Warning, "ICE server %s not usable; no TURN server",
                 server.urls.empty() ? "<none>" : server.urls.front().c_str());
            continue;
        }
        // Registered before the URI reaches webrtcbin, whose log lines could carry the name and
        // the credential.
        addRedactedSecret(server.username);
        addRedactedSecret(server.credential);
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", uri->c_str(), &added);
    }
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
        // UPnP would send SSDP multicast; keepalive checks let a dead path show.
        if (NiceAgent* agent = niceAgentOf(G_OBJECT(ice))) {
            g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
            g_object_unref(agent);
        }
        // Asked for first, since setting a property the object lacks logs a GLib warning.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) {
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
        }
        for (const auto& address : core_->options.iceLocalAddresses) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &ok);
        }
        gst_object_unref(ice);
    }
    // webrtcbin keeps its RTP session element inside under this name. The probes placed on its
    // pads through onRtpbinPad() feed the packet counters and the watchdog.
    rtpbin_ = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (rtpbin_) g_signal_connect(rtpbin_, "pad-added", G_CALLBACK(onRtpbinPad), this);
    // The handlers get a raw this; teardown() disconnects them by that same pointer, so a handler
    // added with other data would be missed.
    g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), this);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(onIceState), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(onPadAdded), this);
    // Nobody reads this pipeline's bus: errors reach the log through GStreamer's
    // own log, and a bus that keeps messages would keep the pipeline alive.
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        log(LogSeverity::Error, "webrtcbin does not start");
        return false;
    }
    // Ticks once a second. The weak reference keeps the timer from holding the connection, and
    // teardown() cancels it.
    watchdogTimer_ = core_->engine.loop().addTimer(
        1s,
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->watchdog();
        },
        1s);
    return true;
}

// --- signal handlers (GStreamer threads: read, then post) ---

void GstPeerConnection::onNegotiationNeeded(GstElement*, gpointer data) {
    // The signal can come while a task such as addTrack() is still running on the engine thread;
    // the post puts the observer's call after it.
    static_cast<GstPeerConnection*>(data)->onEngine([](GstPeerConnection& self) {
        self.emit([&](PeerConnectionObserver& o) { o.shouldNegotiate(self); });
    });
}

void GstPeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    std::string text = candidate ? candidate : "";
    if (text.rfind("a=", 0) == 0) text.erase(0, 2);
    static_cast<GstPeerConnection*>(data)->onEngine([mline, text](GstPeerConnection& self) {
        // webrtcbin gives just the m-line number. The mid is looked up in the local description,
        // and stays unset if none is recorded yet or the number is past its sections.
        IceCandidate c{text, static_cast<int>(mline), std::nullopt};
        if (self.local_) {
            auto sections = parseMediaSections(self.local_->sdp);
            if (mline < sections.size() && !sections[mline].mid.empty())
                c.sdpMid = sections[mline].mid;
        }
        if (auto parsed = parseCandidateLine(text)) {
            self.logEvent({{"event", "local-candidate"},
                           {"type", parsed->type},
                           {"transport", parsed->transport}});
        }
        self.emit([&](PeerConnectionObserver& o) { o.didGenerateIceCandidate(self, c); });
    });
}

void GstPeerConnection::onIceState(GObject* object, GParamSpec*, gpointer data) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(object, "ice-connection-state", &state, nullptr);
    static_cast<GstPeerConnection*>(data)->onEngine([state](GstPeerConnection& self) {
        self.iceEngine_ = fromGst(state);
        // Restarts the watchdog's measure, since nothing may have come before the path connected.
        // Taking the later of the two keeps it from moving back behind a packet that was just
        // noted.
        if (connectedState(self.iceEngine_))
            self.lastInboundNs_.store(std::max(self.lastInboundNs_.load(), self.core_->nowNs()));
        // While the watchdog reports silence, a connected state from webrtcbin is passed on as
        // disconnected; the watchdog lifts this once its measure is under 2 s.
        self.reportIce(self.silent_ && connectedState(self.iceEngine_)
                           ? IceConnectionState::Disconnected
                           : self.iceEngine_);
    });
}

void GstPeerConnection::onGatheringState(GObject* object, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(object, "ice-gathering-state", &state, nullptr);
    static_cast<GstPeerConnection*>(data)->onEngine([state](GstPeerConnection& self) {
        // The number is carried over, so both enumerations must count their states alike.
        const auto s = static_cast<IceGatheringState>(static_cast<int>(state));
        self.logEvent({{"event", "ice-gathering-state"}, {"state", toString(s)}});
        self.emit([&](PeerConnectionObserver& o) { o.didChangeIceGatheringState(self, s); });
    });
}

void GstPeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    // webrtcbin also announces the sink pads addTrack() requests; they carry outgoing media and
    // need no decoder.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    // Linking happens here, on the streaming thread that brought the pad: the
    // decoder must be in place before the first buffer is pushed.
    static_cast<GstPeerConnection*>(data)->onSrcPad(pad);
}

void GstPeerConnection::onRtpbinPad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    const std::string name = GST_PAD_NAME(pad);
    logf(LogSeverity::Verbose, "rtpbin pad %s", name.c_str());
    // Received RTP, received RTCP and sent RTP have pads told apart by the start of their names.
    // The probes ask for single buffers and for lists, as several packets may be pushed at once
    // and a probe for buffers alone would miss those.
    if (name.rfind("recv_rtp_sink_", 0) == 0) {
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          countInbound, self, nullptr);
    } else if (name.rfind("recv_rtcp_sink_", 0) == 0) {
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          countInboundRtcp, self, nullptr);
    } else if (name.rfind("send_rtp_sink_", 0) == 0) {
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          countOutbound, self, nullptr);
    }
}

namespace {

template <typename Fn>
void forEachBuffer(GstPadProbeInfo* info, Fn&& fn) {
    auto one = [&](GstBuffer* b) {
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            fn(map.data, map.size);
            gst_buffer_unmap(b, &map);
        }
    };
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        one(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) one(gst_buffer_list_get(list, i));
    }
}

}  // namespace

GstPadProbeReturn GstPeerConnection::countInbound(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    // Noted before parsing, so even a packet inspectRtp() refuses shows that the path is alive.
    self->packetArrived();
    forEachBuffer(info,
                  [&](const std::uint8_t* d, std::size_t n) { self->inspectRtp(d, n, true); });
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GstPeerConnection::countInboundRtcp(GstPad*, GstPadProbeInfo*, gpointer data) {
    // RTCP proves the path too but is not counted as media.
    static_cast<GstPeerConnection*>(data)->packetArrived();
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GstPeerConnection::countOutbound(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    forEachBuffer(info,
                  [&](const std::uint8_t* d, std::size_t n) { self->inspectRtp(d, n, false); });
    return GST_PAD_PROBE_OK;
}

void GstPeerConnection::inspectRtp(const std::uint8_t* d, std::size_t n, bool inbound) {
    // An RTP header has 12 bytes at least and version 2 in its top two bits.
    if (n < 12 || (d[0] >> 6) != 2) return;
    const int pt = d[1] & 0x7f;
    // RTCP packet types lose their top bit in the mask above: a sender report, 200, reads as 72
    // and falls into this range.
    if (pt >= 64 && pt <= 95) return;  // RTCP on a muxed port
    std::lock_guard lock(countersMutex_);
    auto& table = inbound ? inbound_ : outbound_;
    auto& counter = table[pt];
    // The first packet of a payload type creates its counter; collectStats() lists streams from
    // these entries.
    if (!counter) counter = std::make_unique<Counter>();
    counter->packets.fetch_add(1);
    counter->bytes.fetch_add(n);
    if (!inbound || pt != telephoneEventPt_.load()) return;
    // RFC 4733: count an event once, at the first packet with its end bit.
    std::size_t header = 12 + 4u * (d[0] & 0x0f);
    // Finds the payload behind the optional parts. With 2 CSRCs the fixed part ends at 12 + 8 =
    // 20; an extension of one word adds 4 for its head and 4 for the word, so the payload starts
    // at 28.
    if (d[0] & 0x10) {
        if (n < header + 4) return;
        header += 4 + 4u * ((d[header + 2] << 8) | d[header + 3]);
    }
    // The event payload has 4 bytes, and a length taken from the packet may point past its end.
    if (n < header + 4) return;
    const std::uint32_t timestamp = (std::uint32_t(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
    const bool end = (d[header + 1] & 0x80) != 0;
    // Packets of one event share the timestamp of its start, and the end packet is repeated.
    // Comparing with the last counted timestamp leaves one entry for three end packets.
    if (end && !(haveLastEvent_ && lastEventTimestamp_ == timestamp)) {
        telephoneEvents_.push_back(d[header]);
        lastEventTimestamp_ = timestamp;
        haveLastEvent_ = true;
    }
}

// --- offer/answer ---

void GstPeerConnection::ensureTransceiver(MediaKind kind,
                                          GstWebRTCRTPTransceiverDirection direction) {
    // One transceiver per kind: asking again, as a second offer does, changes nothing.
    if (transceivers_.count(kind)) return;
    GstCaps* caps = kind == MediaKind::Audio ? audioCodecCaps() : videoCodecCaps();
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", direction, caps, &trans);
    gst_caps_unref(caps);
    // The signal returns a reference that the map now owns; teardown() releases it.
    if (trans) transceivers_[kind] = trans;
}

void GstPeerConnection::create(bool offer, const MediaConstraints& constraints,
                               SdpCompletion completion) {
    // Both the failer and the reply need the completion, so it is shared; the pending id lets one
    // of them run it.
    auto shared = std::make_shared<SdpCompletion>(std::move(completion));
    onEngine([offer, constraints, shared](GstPeerConnection& self) {
        if (self.closed_) return (*shared)(std::nullopt, Error{kClosedError});
        if (!offer && !(self.remote_ && self.remote_->type == SdpType::Offer)) {
            return (*shared)(std::nullopt, Error{"no remote offer to answer"});
        }
        // Asks to receive kinds that have no track yet. A transceiver addTrack() made before stays
        // as it is, sending included, and addTrack() later turns a receive-only one into both
        // ways.
        if (offer && constraints.mandatory) {
            for (auto [key, kind] : {std::pair{kOfferToReceiveAudio, MediaKind::Audio},
                                     std::pair{kOfferToReceiveVideo, MediaKind::Video}}) {
                auto it = constraints.mandatory->find(key);
                if (it != constraints.mandatory->end() && it->second == kConstraintTrue) {
                    self.ensureTransceiver(kind, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY);
                }
            }
        }
        if (!offer) {
            // The answer follows the offer's order of codecs.
            for (const auto& section : parseMediaSections(self.remote_->sdp)) {
                const MediaKind kind =
                    section.kind == "video" ? MediaKind::Video : MediaKind::Audio;
                auto it = self.transceivers_.find(kind);
                if ((section.kind != "audio" && section.kind != "video") ||
                    it == self.transceivers_.end())
                    continue;
                GstCaps* caps = capsInOrderOf(section);
                if (!gst_caps_is_empty(caps))
                    g_object_set(it->second, "codec-preferences", caps, nullptr);
                gst_caps_unref(caps);
            }
        }
        // Registered before the signal is emitted, because close() must be able to fail a request
        // whose reply has not come.
        const auto id =
            self.addPending([shared](Error e) { (*shared)(std::nullopt, std::move(e)); });
        GstPromise* promise =
            self.promiseFor([offer, id, shared](GstPeerConnection& pc, const GstStructure* reply) {
                if (!pc.takePending(id)) return;  // closed meanwhile: already failed
                GstWebRTCSessionDescription* desc = nullptr;
                if (reply)
                    gst_structure_get(reply, offer ? "offer" : "answer",
                                      GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
                if (!desc) {
                    // errorOf() returns an empty text when the reply has no error field, hence the
                    // second fallback.
                    auto message = errorOf(reply, "the engine made no description");
                    return (*shared)(
                        std::nullopt,
                        Error{message.empty() ? "the engine made no description" : message});
                }
                gchar* text = gst_sdp_message_as_text(desc->sdp);
                std::string sdp = text ? text : "";
                g_free(text);
                gst_webrtc_session_description_free(desc);
                if (!offer && pc.remote_) sdp = keepTelephoneEvent(sdp, pc.remote_->sdp);
                sdp = lowerTelephoneEvent(sdp);
                (*shared)(SessionDescription{offer ? SdpType::Offer : SdpType::Answer, sdp},
                          std::nullopt);
            });
        g_signal_emit_by_name(self.webrtc_, offer ? "create-offer" : "create-answer", nullptr,
                              promise);
        // webrtcbin holds its own reference while it works; this releases the one promiseFor()
        // made.
        gst_promise_unref(promise);
    });
}

void GstPeerConnection::setDescription(bool local, const SessionDescription& sdp,
                                       ErrorCompletion completion) {
    auto shared = std::make_shared<ErrorCompletion>(std::move(completion));
    onEngine([local, sdp, shared](GstPeerConnection& self) {
        if (self.closed_) return (*shared)(Error{kClosedError});
        if (!looksLikeSdp(sdp.sdp)) return (*shared)(Error{"invalid SDP"});
        // A provisional answer is recorded; media starts with the final answer.
        if (!local && sdp.type == SdpType::PrAnswer) {
            {
                // webrtcbin is not told and the text is not kept: remote_ and remoteSet_ stay as
                // they were, so in a first exchange candidates go on waiting for the final answer.
                std::lock_guard lock(self.mutex_);
                self.signaling_ = SignalingState::HaveRemotePrAnswer;
            }
            self.logEvent({{"event", "signaling-state"},
                           {"state", toString(SignalingState::HaveRemotePrAnswer)}});
            self.emit([&](PeerConnectionObserver& o) {
                o.didChangeSignalingState(self, SignalingState::HaveRemotePrAnswer);
            });
            return (*shared)(std::nullopt);
        }
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new(&message);
        // The engine gets an adapted text, while descriptionApplied() records the caller's own,
        // which localDescription() and remoteDescription() then return.
        const std::string text = sdpForEngine(sdp.sdp);
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                         static_cast<guint>(text.size()), message) != GST_SDP_OK) {
            gst_sdp_message_free(message);
            return (*shared)(Error{"invalid SDP"});
        }
        const GstWebRTCSDPType type = sdp.type == SdpType::Offer      ? GST_WEBRTC_SDP_TYPE_OFFER
                                      : sdp.type == SdpType::PrAnswer ? GST_WEBRTC_SDP_TYPE_PRANSWER
                                                                      : GST_WEBRTC_SDP_TYPE_ANSWER;
        // The description takes over the message, so freeing the description at the end frees
        // both; the failed parse above had to free the message itself.
        GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, message);
        const auto id = self.addPending([shared](Error e) { (*shared)(std::move(e)); });
        GstPromise* promise = self.promiseFor(
            [local, sdp, id, shared](GstPeerConnection& pc, const GstStructure* reply) {
                if (!pc.takePending(id)) return;
                auto message = errorOf(reply, "");
                if (!message.empty()) return (*shared)(Error{message});
                // State, observer events and waiting candidates come before the completion, so a
                // caller told of success finds them already handled.
                pc.descriptionApplied(local, sdp);
                (*shared)(std::nullopt);
            });
        g_signal_emit_by_name(self.webrtc_,
                              local ? "set-local-description" : "set-remote-description", desc,
                              promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(desc);
    });
}

void GstPeerConnection::descriptionApplied(bool local, const SessionDescription& sdp) {
    // An offer opens an exchange and an answer closes it, so a final answer from either side
    // leaves this value as it is.
    SignalingState state = SignalingState::Stable;
    if (sdp.type == SdpType::Offer) {
        state = local ? SignalingState::HaveLocalOffer : SignalingState::HaveRemoteOffer;
        offerSeen_ = sdp;
    } else if (sdp.type == SdpType::PrAnswer) {
        state = local ? SignalingState::HaveLocalPrAnswer : SignalingState::HaveRemotePrAnswer;
    }
    {
        // Released before the observer is called, as the observer may read the state through
        // getters that take the same lock.
        std::lock_guard lock(mutex_);
        (local ? local_ : remote_) = sdp;
        signaling_ = state;
    }
    logEvent({{"event", "signaling-state"}, {"state", toString(state)}});
    emit([&](PeerConnectionObserver& o) { o.didChangeSignalingState(*this, state); });

    if (!local) {
        remoteSet_ = true;
        // The far end's media, as one stream with a track per sending section.
        if (!remoteStream_) {
            // Made once: a later description finds remoteStream_ set and announces nothing new. A
            // description without a sending section leaves it unset, so a later one can still
            // bring the stream.
            std::vector<std::shared_ptr<AudioTrack>> audio;
            std::vector<std::shared_ptr<VideoTrack>> video;
            std::string streamId = "default";
            for (const auto& s : parseMediaSections(sdp.sdp)) {
                // Directions are written from the far end's view, so these two mean that it sends.
                if (s.direction != "sendrecv" && s.direction != "sendonly") continue;
                if (!s.streamId.empty()) streamId = s.streamId;
                // The first sending section of a kind makes its track; others of that kind are
                // passed over.
                if (s.kind == "audio" && audio.empty()) {
                    audio.push_back(std::make_shared<AudioTrack>(s.streamId + "a0", nullptr));
                } else if (s.kind == "video" && video.empty()) {
                    video.push_back(std::make_shared<VideoTrack>(s.streamId + "v0", nullptr));
                }
            }
            if (!audio.empty() || !video.empty()) {
                remoteStream_ = std::make_shared<MediaStream>(streamId, audio, video);
                if (!video.empty()) {
                    // Streaming threads read remoteVideo_ in onDecodedVideo(); frames that come
                    // before this are dropped.
                    std::lock_guard lock(remoteVideoMutex_);
                    remoteVideo_ = video.front();
                }
                logEvent(
                    {{"event", "track-added"}, {"audio", audio.size()}, {"video", video.size()}});
                auto stream = remoteStream_;
                emit([&](PeerConnectionObserver& o) { o.didAddStream(*this, stream); });
            }
        }
        // closed_ is asked again in each round because a completion may close the connection. The
        // entry leaves the queue before its completion runs, so a close from there cannot fail it
        // a second time.
        while (!waitingCandidates_.empty() && !closed_) {
            auto [candidate, completion] = std::move(waitingCandidates_.front());
            waitingCandidates_.pop_front();
            applyCandidate(candidate, std::move(completion));
        }
    }
    // Needs both descriptions and a finished exchange, since the answer decides the codecs.
    if (state == SignalingState::Stable && local_ && remote_) buildSendChains();
}

void GstPeerConnection::addIceCandidate(const IceCandidate& candidate, ErrorCompletion completion) {
    auto shared = std::make_shared<ErrorCompletion>(std::move(completion));
    onEngine([candidate, shared](GstPeerConnection& self) {
        // The completion may be empty here; the wrapper checks that for both the queue and
        // applyCandidate().
        auto done = [shared](std::optional<Error> e) {
            if (*shared) (*shared)(std::move(e));
        };
        if (self.closed_) return done(Error{kClosedError});
        // Checked before the queue, so malformed text fails at once even when no remote
        // description is set.
        if (!parseCandidateLine(candidate.sdp)) return done(Error{"invalid candidate"});
        if (!self.remoteSet_) {
            // Kept until the remote description is set, then applied in order.
            self.waitingCandidates_.emplace_back(candidate, done);
            return;
        }
        self.applyCandidate(candidate, done);
    });
}

void GstPeerConnection::applyCandidate(const IceCandidate& candidate, ErrorCompletion completion) {
    std::string line = candidate.sdp;
    if (line.rfind("a=", 0) == 0) line.erase(0, 2);
    if (auto parsed = parseCandidateLine(line)) remoteCandidateTypes_.push_back(parsed->type);
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                          line.c_str());
    // Success means handed over: the signal's own result is not awaited.
    if (completion) completion(std::nullopt);
}

std::shared_ptr<RtpSender> GstPeerConnection::addTrack(
    const std::shared_ptr<MediaStreamTrack>& track, const std::vector<std::string>& streamIds) {
    if (!track) return nullptr;
    std::shared_ptr<RtpSender> sender;
    runOnEngineAndWait([&] {
        // One local track per kind; for a second one, or after close, the caller gets null.
        if (closed_ || localTracks_.count(track->kind())) return;
        const MediaKind kind = track->kind();
        auto it = transceivers_.find(kind);
        // The kind already has a transceiver, made when an offer asked to receive it. It is turned
        // to both ways and a pad is requested by its m-line number, such as sink_0, so the track
        // joins that section rather than a new one.
        if (it != transceivers_.end()) {
            g_object_set(it->second, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                         nullptr);
            guint mline = 0;
            g_object_get(it->second, "mlineindex", &mline, nullptr);
            const std::string name = "sink_" + std::to_string(mline);
            if (GstPad* pad = gst_element_request_pad_simple(webrtc_, name.c_str()))
                sinkPads_[kind] = pad;
        } else {
            // The pad brings its own transceiver; the send chain links to it once
            // the codec is negotiated.
            GstPad* pad = gst_element_request_pad_simple(webrtc_, "sink_%u");
            if (!pad) return;
            GstWebRTCRTPTransceiver* trans = nullptr;
            g_object_get(pad, "transceiver", &trans, nullptr);
            if (!trans) {
                // A requested pad needs both steps: releasing it back to webrtcbin and dropping
                // the reference.
                gst_element_release_request_pad(webrtc_, pad);
                gst_object_unref(pad);
                return;
            }
            GstCaps* caps = kind == MediaKind::Audio ? audioCodecCaps() : videoCodecCaps();
            g_object_set(trans, "codec-preferences", caps, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            gst_caps_unref(caps);
            sinkPads_[kind] = pad;
            transceivers_[kind] = trans;
        }
        localTracks_[kind] = track;
        std::shared_ptr<DtmfSender> dtmf;
        if (kind == MediaKind::Audio) dtmf = std::make_shared<GstDtmfSender>(weak_from_this());
        sender = std::make_shared<GstRtpSender>(track, streamIds, dtmf);
        std::lock_guard lock(mutex_);
        senders_.push_back(sender);
    });
    return sender;
}

// --- sending ---

void GstPeerConnection::buildSendChains() {
    // The answer, whichever side wrote it, holds what both agreed on; the offer may list more.
    const auto& answer = local_->type == SdpType::Answer ? local_->sdp : remote_->sdp;
    const auto& far = remote_->sdp;
    // Rebuilt at each finished exchange, for collectStats() to name streams by payload number.
    ptCodec_.clear();
    ptKind_.clear();
    for (const auto& s : parseMediaSections(answer)) {
        const MediaKind kind = s.kind == "video" ? MediaKind::Video : MediaKind::Audio;
        for (int pt : s.payloads) {
            auto it = s.encodings.find(pt);
            std::string name = it != s.encodings.end() ? it->second
                                                       : (pt == 0   ? "PCMU"
                                                          : pt == 8 ? "PCMA"
                                                                    : "");
            if (!name.empty()) {
                ptCodec_[pt] = name;
                ptKind_[pt] = kind;
            }
        }
    }
    for (const auto& s : parseMediaSections(far)) {
        if (s.kind == "audio") {
            if (auto te = telephoneEventPayload(s)) telephoneEventPt_.store(*te);
        }
    }
    // The chains are built once. A later exchange refreshes the maps above but keeps the encoder
    // and payload number of the first.
    if (sendBuilt_) return;
    sendBuilt_ = true;
    for (const auto& s : parseMediaSections(answer)) {
        if (s.kind == "audio" && localTracks_.count(MediaKind::Audio)) buildAudioSend(s);
        if (s.kind == "video" && localTracks_.count(MediaKind::Video)) buildVideoSend(s);
    }
}

void GstPeerConnection::buildAudioSend(const MediaSection& section) {
    const auto pt = firstSendablePayload(section);
    if (!pt) {
        log(LogSeverity::Warning, "no audio codec to send in the answer");
        return;
    }
    auto it = section.encodings.find(*pt);
    const std::string name =
        it != section.encodings.end() ? it->second : (*pt == 0 ? "PCMU" : "PCMA");
    std::string encoder;
    // G.711 runs at 8000 Hz, so the 48000 Hz capture is resampled for it; Opus takes it as it is.
    if (name == "OPUS") {
        encoder = "opusenc bitrate=32000 ! rtpopuspay";
    } else if (name == "PCMU") {
        encoder = "audioresample ! audio/x-raw,rate=8000 ! mulawenc ! rtppcmupay";
    } else {
        encoder = "audioresample ! audio/x-raw,rate=8000 ! alawenc ! rtppcmapay";
    }
    const auto te = telephoneEventPayload(section);
    // The appsrc's own thread encodes and sends, as a source would (a queue here is
    // one more thread hop per packet); its queue drops the oldest audio when the
    // way out stalls.
    std::string description =
        "appsrc name=asrc is-live=true format=time do-timestamp=true max-bytes=0 "
        "max-time=200000000 leaky-type=downstream "
        "caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
        "audioconvert ! " +
        encoder + " name=pay pt=" + std::to_string(*pt);
    GError* error = nullptr;
    // TRUE gives the bin a ghost pad for the open end of the chain, the payloader's output, which
    // is found below as "src".
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!bin) {
        logf(LogSeverity::Error, "audio send chain: %s", error ? error->message : "?");
        if (error) g_error_free(error);
        return;
    }
    if (error) g_error_free(error);
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPad* src = gst_element_get_static_pad(bin, "src");
    auto padIt = sinkPads_.find(MediaKind::Audio);
    GstPad* sink = padIt != sinkPads_.end() ? padIt->second : nullptr;
    // The pad joins the audio transceiver (the first one of its kind without a pad).
    if (!sink || gst_pad_link(src, sink) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "audio send chain does not link");
    gst_object_unref(src);
    // The pipeline is already playing, and a bin added later stays stopped until it is told to
    // follow.
    gst_element_sync_state_with_parent(bin);
    // New live elements change the latency the pipeline has to allow for.
    gst_bin_recalculate_latency(GST_BIN(pipeline_));
    // From here canInsertDtmf() says yes when the section has telephone events; -1 turns
    // sendEvents() into a pass-through.
    sendTelephoneEventPt_.store(te ? *te : -1);
    // The RTP clock of the audio packets, which their timestamps and so the tones are counted in.
    audioClockRate_ = name == "OPUS" ? 48000 : 8000;
    if (GstElement* pay = gst_bin_get_by_name(GST_BIN(bin), "pay")) {
        // Telephone events replace audio packets on their way out (see sendEvents).
        GstPad* payOut = gst_element_get_static_pad(pay, "src");
        // Behind the payloader the buffers are finished RTP packets, which sendEvents() can swap
        // one for one.
        gst_pad_add_probe(payOut, GST_PAD_PROBE_TYPE_BUFFER, sendEvents, this, nullptr);
        gst_object_unref(payOut);
        gst_object_unref(pay);
    }
    audioInput_ = std::make_shared<AudioInput>(gst_bin_get_by_name(GST_BIN(bin), "asrc"),
                                               localTracks_[MediaKind::Audio]);
    // Joining the device's list is what starts the capture when this is the first call to send.
    if (core_->audio) core_->audio->add(audioInput_);
    logf(LogSeverity::Info, "audio send chain: %s pt %d, telephone events %d", name.c_str(), *pt,
         te ? *te : -1);
    logEvent({{"event", "send-codec"}, {"kind", "audio"}, {"codec", name}, {"pt", *pt}});
}

void GstPeerConnection::buildVideoSend(const MediaSection& section) {
    const auto pt = firstSendablePayload(section);
    if (!pt) return;
    const std::string name = section.encodings.at(*pt);
    // Both encoders are set for speed over quality, with key frames at most 60 frames apart so
    // that a receiver that lost data gets a fresh start.
    const std::string encoder =
        name == "VP9"
            ? "vp9enc deadline=1 cpu-used=8 target-bitrate=600000 keyframe-max-dist=60 ! rtpvp9pay"
            : "vp8enc deadline=1 cpu-used=8 target-bitrate=600000 keyframe-max-dist=60 "
              "error-resilient=1 ! "
              "rtpvp8pay";
    // As for audio: the appsrc's thread encodes, and its queue drops old frames.
    const std::string description =
        "appsrc name=vsrc is-live=true format=time do-timestamp=true max-bytes=0 "
        "max-buffers=3 leaky-type=downstream ! videoconvert ! " +
        encoder + " pt=" + std::to_string(*pt);
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) return;
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPad* src = gst_element_get_static_pad(bin, "src");
    auto padIt = sinkPads_.find(MediaKind::Video);
    GstPad* sink = padIt != sinkPads_.end() ? padIt->second : nullptr;
    if (!sink || gst_pad_link(src, sink) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "video send chain does not link");
    gst_object_unref(src);
    gst_element_sync_state_with_parent(bin);
    gst_bin_recalculate_latency(GST_BIN(pipeline_));
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "vsrc");
    const auto& track = localTracks_[MediaKind::Video];
    // The feeder adds its own reference, so the one from the lookup is released next.
    videoFeeder_ = std::make_shared<VideoFeeder>(appsrc, track);
    gst_object_unref(appsrc);
    auto video = std::dynamic_pointer_cast<VideoTrack>(track);
    // A track without a source gets a feeder but no frames. The source is remembered because
    // teardown() must take the renderer off the same one.
    if (video && video->source()) {
        videoFeederSource_ = video->source();
        videoFeederSource_->addRenderer(videoFeeder_);
    }
    logf(LogSeverity::Info, "video send chain: %s pt %d", name.c_str(), *pt);
    logEvent({{"event", "send-codec"}, {"kind", "video"}, {"codec", name}, {"pt", *pt}});
}

// --- receiving ---

void GstPeerConnection::onSrcPad(GstPad* pad) {
    // Current caps may not be set on a pad this new, so what it could carry is asked instead. The
    // strings belong to the caps: enc is a copy, and video is decided before the caps are
    // released.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(s, "media");
    const gchar* encoding = gst_structure_get_string(s, "encoding-name");
    std::string enc = encoding ? encoding : "";
    const bool video = media && std::strcmp(media, "video") == 0;
    gst_caps_unref(caps);
    logf(LogSeverity::Info, "receiving %s %s", video ? "video" : "audio", enc.c_str());
    std::string description;
    if (!video && enc == "OPUS") {
        description = "rtpopusdepay ! opusdec";
    } else if (!video && enc == "PCMU") {
        description = "rtppcmudepay ! mulawdec";
    } else if (!video && enc == "PCMA") {
        description = "rtppcmadepay ! alawdec";
    } else if (video && enc == "VP8") {
        description = "rtpvp8depay ! vp8dec";
    } else if (video && enc == "VP9") {
        description = "rtpvp9depay ! vp9dec";
    } else {
        // An unlinked pad would answer pushes with an error that can stop the receive side, so an
        // unknown codec is swallowed by a sink.
        description = "fakesink sync=false async=false";
    }
    if (description.rfind("fakesink", 0) != 0) {
        // The queue moves decoding to a thread of its own, away from the one that brings packets
        // in. Old pictures are dropped when two wait; the audio sink sets no such limit.
        description = "queue ! " + description +
                      (video ? " ! videoconvert ! video/x-raw,format=I420 ! appsink name=out "
                               "sync=false max-buffers=2 "
                               "drop=true"
                             : " ! audioconvert ! audioresample ! "
                               "audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                               "appsink name=out sync=false");
    }
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) return;
    // The fakesink chain has no element of this name and gets no callbacks.
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "out")) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample =
            video ? &GstPeerConnection::onDecodedVideo : &GstPeerConnection::onDecodedAudio;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    // Brought to the pipeline's state before linking: data pushed into a stopped element would be
    // refused.
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "receive chain does not link");
    gst_object_unref(sinkPad);
}

GstFlowReturn GstPeerConnection::onDecodedAudio(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const bool allowed = buffer && self->core_->session.audioAllowed();
    // Refused audio is stored as level 0, which differs from -1, the mark that no audio has come.
    if (buffer) self->receivedLevel_.store(allowed ? peakLevelOf(buffer) : 0);
    if (allowed) {
        if (self->core_->options.keepDecodedAudio) {
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
                std::lock_guard lock(self->decodedMutex_);
                constexpr std::size_t kMaxKept = 48000 * 10;  // ten seconds
                // Once ten seconds are kept, further buffers are dropped whole until
                // takeDecodedAudio() empties the store. The check is made before the insert, so
                // the last buffer may pass the mark.
                if (self->decoded_.size() < kMaxKept) {
                    self->decoded_.insert(self->decoded_.end(), samples, samples + map.size / 2);
                }
                gst_buffer_unmap(buffer, &map);
            }
        } else if (self->core_->audio) {
            self->core_->audio->play(buffer);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn GstPeerConnection::onDecodedVideo(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    auto frame = frameFromSample(sample);
    gst_sample_unref(sample);
    if (frame) self->receivedVideo_.frame(frame->width, frame->height);
    std::shared_ptr<VideoTrack> track;
    {
        // Copies the pointer under the lock; delivery then needs neither the lock nor this
        // connection.
        std::lock_guard lock(self->remoteVideoMutex_);
        track = self->remoteVideo_;
    }
    if (frame && track) {
        // Renderers get frames on the media thread.
        self->core_->media.loop().post([track, f = std::move(*frame)] { track->deliverFrame(f); });
    }
    return GST_FLOW_OK;
}

// --- DTMF ---

// RFC 4733 events take the place of the audio packets while a tone lasts, in the
// same stream (sequence numbers and SSRC continue), with the negotiated
// telephone-event payload type, the event's start as timestamp and its duration
// so far in 8 kHz units; the end packet goes out three times. The packets' own
// timestamps pace the tones (DtmfSequencer).
GstPadProbeReturn GstPeerConnection::sendEvents(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    const int pt = self->sendTelephoneEventPt_.load();
    if (pt < 0) return GST_PAD_PROBE_OK;
    GstBuffer* in = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!gst_buffer_map(in, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    if (map.size < 12) {
        gst_buffer_unmap(in, &map);
        return GST_PAD_PROBE_OK;
    }
    std::uint8_t header[12];
    // The audio packet's header is the base: its sequence number, in bytes 2 and 3, and its SSRC,
    // from byte 8, go out unchanged, so the receiver sees no hole.
    std::memcpy(header, map.data, 12);
    gst_buffer_unmap(in, &map);
    const std::uint32_t ts =
        (std::uint32_t(header[4]) << 24) | (header[5] << 16) | (header[6] << 8) | header[7];
    // 20 ms are a fiftieth of the clock: 160 units at 8000 Hz, 960 at 48000 Hz.
    const int clock = self->audioClockRate_.load();
    std::optional<DtmfSequencer::Event> ev;
    {
        std::lock_guard lock(self->dtmfMutex_);
        // idle() is true during the gap after the last tone as well, so audio resumes there, while
        // a gap between two tones lets audio through by next() returning nothing.
        if (self->dtmf_.idle()) return GST_PAD_PROBE_OK;
        // The capture delivers 20 ms buffers, one per packet.
        ev = self->dtmf_.next(ts, clock, static_cast<std::uint32_t>(clock / 50));
    }
    if (!ev) return GST_PAD_PROBE_OK;
    std::uint8_t packet[16];
    std::memcpy(packet, header, 12);
    packet[0] = 0x80;  // no CSRC, no extension
    packet[1] = static_cast<std::uint8_t>((ev->marker ? 0x80 : 0) | (pt & 0x7f));
    // The start of the event takes the place of the packet's own time. For tone 5 at 8000 Hz with
    // payload type 126, the first packet has 254 in byte 1 for marker and type, and 5, 10, 0, 160
    // as its last four bytes.
    packet[4] = static_cast<std::uint8_t>(ev->startTimestamp >> 24);
    packet[5] = static_cast<std::uint8_t>(ev->startTimestamp >> 16);
    packet[6] = static_cast<std::uint8_t>(ev->startTimestamp >> 8);
    packet[7] = static_cast<std::uint8_t>(ev->startTimestamp);
    packet[12] = static_cast<std::uint8_t>(ev->code);
    packet[13] = static_cast<std::uint8_t>((ev->end ? 0x80 : 0) | 10);  // volume -10 dBm0
    // A 100 ms tone ends with 800, sent as 3 and 32, since 3 x 256 + 32 = 800.
    packet[14] = static_cast<std::uint8_t>(ev->duration >> 8);
    packet[15] = static_cast<std::uint8_t>(ev->duration);
    GstBuffer* out = gst_buffer_new_memdup(packet, sizeof packet);
    // The new buffer keeps the old one's times and flags, so what follows paces it like the audio
    // packet it replaces.
    gst_buffer_copy_into(out, in, GST_BUFFER_COPY_METADATA, 0, -1);
    // The probe owns the buffer in its info: the old one is released and the new one put in its
    // place, to be released downstream.
    gst_buffer_unref(in);
    GST_PAD_PROBE_INFO_DATA(info) = out;
    return GST_PAD_PROBE_OK;
}

bool GstPeerConnection::canInsertDtmf() const {
    // Holds once buildAudioSend() has found a telephone-event payload in the answer.
    return sendTelephoneEventPt_.load() >= 0;
}

bool GstPeerConnection::insertDtmf(const std::string& tones, int durationMs, int gapMs) {
    if (!isValidDtmfRequest(tones, durationMs, gapMs) || !canInsertDtmf()) return false;
    std::lock_guard lock(dtmfMutex_);
    dtmf_.insert(tones, durationMs, gapMs);
    return true;
}

bool GstDtmfSender::canInsertDtmf() const {
    auto pc = pc_.lock();
    return pc && pc->canInsertDtmf();
}

bool GstDtmfSender::insertDtmf(const std::string& tones, int durationMs, int interToneGapMs) {
    auto pc = pc_.lock();
    return pc && pc->insertDtmf(tones, durationMs, interToneGapMs);
}

// --- ICE state and the lost-path watchdog ---

void GstPeerConnection::reportIce(IceConnectionState state) {
    std::vector<IceConnectionState> states;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // One change can give several states to tell, or none; the last becomes the reported one.
        // The lock is released before the observer runs.
        states = iceStatesToReport(iceReported_, state);
        if (!states.empty()) iceReported_ = states.back();
    }
    for (const IceConnectionState s : states) {
        logEvent({{"event", "ice-connection-state"}, {"state", toString(s)}});
        emit([&](PeerConnectionObserver& o) { o.didChangeIceConnectionState(*this, s); });
    }
}

void GstPeerConnection::watchdog() {
    if (closed_) return;
    // Nothing from the peer for about 10 s on a connected path: disconnected; any
    // traffic again: connected. RTCP keeps coming while tracks are disabled. The
    // silence must still be there at the next tick: a clock that jumps (a stepped
    // one in tests) looks silent until the next packet, which comes within ms.
    const auto quiet = std::chrono::nanoseconds(core_->nowNs() - lastInboundNs_.load());
    if (connectedState(iceEngine_)) {
        const bool longQuiet = quiet > 10s;
        // The exchange returns the old value, so the first long-quiet tick just sets the flag and
        // the second reports. With a last packet at 0 s, the tick at 10.5 s marks and the one at
        // 11.5 s reports disconnected.
        if (!silent_ && longQuiet && std::exchange(quietBefore_, true)) {
            silent_ = true;
            reportIce(IceConnectionState::Disconnected);
        } else if (!longQuiet) {
            quietBefore_ = false;
        }
        // The way back needs a measure under 2 s, not merely under 10 s, so a path with rare
        // packets does not flip between the two states.
        if (silent_ && quiet < 2s) {
            silent_ = false;
            reportIce(iceEngine_);
        }
    }
}

// --- stats and the event log ---

Stats GstPeerConnection::collectStats() {
    Stats stats;
    std::lock_guard lock(countersMutex_);
    for (bool in : {true, false}) {
        for (const auto& [pt, counter] : in ? inbound_ : outbound_) {
            // Received telephone events are reported as their own list below, not as an audio
            // stream.
            if (pt == telephoneEventPt_.load() && in) continue;
            StreamStats s;
            s.inbound = in;
            s.payloadType = pt;
            auto kind = ptKind_.find(pt);
            // A payload type the answer does not name counts as audio.
            s.kind = kind != ptKind_.end() ? kind->second : MediaKind::Audio;
            auto codec = ptCodec_.find(pt);
            if (codec != ptCodec_.end()) s.codec = codec->second;
            s.packets = counter->packets.load();
            s.bytes = counter->bytes.load();
            stats.streams.push_back(s);
        }
    }
    // The media's own figures go on the stream that carries most of each kind.
    const auto mainStream = [&stats](MediaKind kind, bool inbound) {
        // The pointer goes into the vector, so it holds for as long as no stream is added; the
        // loop above is done by then.
        StreamStats* main = nullptr;
        for (auto& st : stats.streams) {
            if (st.kind == kind && st.inbound == inbound && (!main || st.packets > main->packets))
                main = &st;
        }
        return main;
    };
    if (auto* st = mainStream(MediaKind::Audio, false); st && audioInput_)
        st->audioLevel = audioInput_->level.load();
    if (auto* st = mainStream(MediaKind::Audio, true); st && receivedLevel_.load() >= 0)
        st->audioLevel = receivedLevel_.load();
    if (auto* st = mainStream(MediaKind::Video, false); st && videoFeeder_)
        videoFeeder_->sent().fill(*st);
    if (auto* st = mainStream(MediaKind::Video, true)) receivedVideo_.fill(*st);
    stats.telephoneEventsReceived = telephoneEvents_;
    // 0 stands for no packet yet, and leaves the field unset.
    if (const std::int64_t at = lastPacketNs_.load())
        stats.lastPacketReceived = platform::TimePoint(std::chrono::nanoseconds(at));
    if (!remoteCandidateTypes_.empty()) stats.remoteCandidateType = remoteCandidateTypes_.back();
    return stats;
}

void GstPeerConnection::statistics(StatsCompletion completion) {
    onEngine([completion = std::move(completion)](GstPeerConnection& self) mutable {
        self.requestStats(std::move(completion));
    });
}

// Engine thread. The counters, with what webrtcbin's own statistics add to them.
void GstPeerConnection::requestStats(StatsCompletion completion) {
    auto shared = std::make_shared<StatsCompletion>(std::move(completion));
    // The completion takes no error, so a connection closed here or before the reply answers with
    // an empty Stats.
    if (closed_) return (*shared)(Stats{});
    const auto id = addPending([shared](Error) { (*shared)(Stats{}); });
    GstPromise* promise =
        promiseFor([id, shared](GstPeerConnection& pc, const GstStructure* reply) {
            if (!pc.takePending(id)) return;  // closed meanwhile: already completed
            // The counters are read when the reply comes, close in time to webrtcbin's figures.
            // addWebrtcbinFigures() needs the streams listed first, as it writes into them.
            Stats stats = pc.collectStats();
            addWebrtcbinFigures(reply, stats);
            (*shared)(std::move(stats));
        });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::logEvent(nlohmann::json event) {
    if (!eventLog_.isOpen()) return;
    // Wall-clock time, set here so that callers name the event alone.
    event["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    eventLog_.write(event.dump());
}

bool GstPeerConnection::startRtcEventLogWithFilePath(const std::string& path,
                                                     std::int64_t maxSizeBytes) {
    bool ok = false;
    runOnEngineAndWait([&] {
        if (closed_) return;
        ok = eventLog_.start(path, maxSizeBytes);
        if (!ok) return;
        // The states as they stand, because changes before the log began are not in it.
        logEvent({{"event", "log-start"},
                  {"signaling-state", toString(signalingState())},
                  {"ice-connection-state", toString(iceConnectionState())}});
        // Starting again while a log runs keeps the timer that is there; a second would double the
        // lines.
        if (!statsTimer_) {
            statsTimer_ = core_->engine.loop().addTimer(
                1s,
                [weak = weak_from_this()] {
                    auto pc = weak.lock();
                    if (!pc || pc->closed_ || !pc->eventLog_.isOpen()) return;
                    // A strong reference here would sit in the connection's own pending_ map and
                    // hold it.
                    pc->requestStats([weak](Stats stats) {
                        auto self = weak.lock();
                        if (self) self->logStats(stats);
                    });
                },
                1s);
        }
    });
    return ok;
}

void GstPeerConnection::logStats(const Stats& stats) {
    nlohmann::json streams = nlohmann::json::array();
    for (const auto& s : stats.streams) {
        streams.push_back({{"kind", toString(s.kind)},
                           {"direction", s.inbound ? "inbound" : "outbound"},
                           {"packets", s.packets},
                           {"bytes", s.bytes},
                           {"lost", s.packetsLost},
                           {"jitter", s.jitterSeconds},
                           {"codec", s.codec}});
    }
    nlohmann::json line = {{"event", "stats"}, {"streams", streams}};
    if (stats.roundTripSeconds) line["rtt"] = *stats.roundTripSeconds;
    logEvent(line);
}

void GstPeerConnection::stopRtcEventLog() {
    runOnEngineAndWait([&] {
        // Written while the file is still open; the timer id then goes back to 0 so that the next
        // start adds a new one.
        logEvent({{"event", "log-stop"}});
        eventLog_.stop();
        if (statsTimer_) core_->engine.loop().cancelTimer(std::exchange(statsTimer_, 0));
    });
}

// --- close ---

void GstPeerConnection::close() {
    // Holds the connection through the close, since a completion failed there may drop the owner's
    // last reference.
    auto self = shared_from_this();
    runOnEngineAndWait([self] { self->closeOnEngine(); });
}

void GstPeerConnection::closeOnEngine() {
    if (closed_) return;
    {
        std::lock_guard lock(mutex_);
        signaling_ = SignalingState::Closed;
        iceReported_ = IceConnectionState::Closed;
    }
    // Comes before teardown(), which closes the event log's file.
    logEvent({{"event", "closed"}});
    // Set before the completions run: a call they make back into the connection then sees it
    // closed, and adds no new pending entry.
    closed_ = true;
    // Pending completions fail once, in the order they were made.
    auto pending = std::exchange(pending_, {});
    for (auto& [id, fail] : pending) fail(Error{kClosedError});
    // These candidates have not reached webrtcbin and are not in pending_, so they are failed
    // separately.
    auto waiting = std::exchange(waitingCandidates_, {});
    for (auto& [candidate, completion] : waiting) {
        if (completion) completion(Error{kClosedError});
    }
    teardown();
}

// Stops the pipeline and drops what refers to it. Engine thread, or the
// destructor once nothing else can reach this object.
void GstPeerConnection::teardown() {
    auto& loop = core_->engine.loop();
    // Ids go back to 0, so a second teardown, from the destructor, skips them.
    if (watchdogTimer_) loop.cancelTimer(std::exchange(watchdogTimer_, 0));
    if (statsTimer_) loop.cancelTimer(std::exchange(statsTimer_, 0));
    eventLog_.stop();
    // Sources are cut off before the pipeline stops, so no new audio or frames are sent into it.
    if (audioInput_ && core_->audio) core_->audio->remove(audioInput_.get());
    if (videoFeederSource_ && videoFeeder_) videoFeederSource_->removeRenderer(videoFeeder_);
    videoFeederSource_.reset();
    if (pipeline_) {
        // Handlers go before the state change, whose own state signals would otherwise reach this
        // object while it is taken down.
        if (webrtc_) g_signal_handlers_disconnect_by_data(webrtc_, this);
        if (rtpbin_) g_signal_handlers_disconnect_by_data(rtpbin_, this);
        // Stops the streaming threads and waits for them, so no probe or appsink callback uses
        // this object afterwards. For the same reason teardown must not run on one of those
        // threads.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }
    audioInput_.reset();  // a push still running keeps its own reference
    videoFeeder_.reset();
    for (auto& [kind, pad] : sinkPads_) {
        // Pads are given back while webrtcbin still exists; it goes with the pipeline's last
        // reference below, which is why webrtc_ is just cleared.
        gst_element_release_request_pad(webrtc_, pad);
        gst_object_unref(pad);
    }
    sinkPads_.clear();
    for (auto& [kind, trans] : transceivers_) gst_object_unref(trans);
    transceivers_.clear();
    if (rtpbin_) gst_object_unref(std::exchange(rtpbin_, nullptr));
    if (pipeline_) gst_object_unref(std::exchange(pipeline_, nullptr));
    webrtc_ = nullptr;
}

// ---------------------------------------------------------------------------
// The camera capturer: the machine's cameras, or test cameras over videotestsrc.

class GstCameraCapturer final : public CameraCapturer,
                                public std::enable_shared_from_this<GstCameraCapturer> {
  public:
    GstCameraCapturer(std::shared_ptr<EngineCore> core, std::shared_ptr<VideoSource> source)
        : core_(std::move(core)), source_(std::move(source)) {}
    // The appsink callback holds a raw this, so the pipeline must be stopped before the members
    // go.
    ~GstCameraCapturer() override { stopPipeline(); }

    std::vector<CaptureDevice> captureDevices() const override {
        std::vector<CaptureDevice> out;
        if (core_->options.testCameras) {
            for (const auto& c : *core_->options.testCameras) out.push_back(c.device);
            return out;
        }
        std::vector<std::vector<CaptureFormat>> formats;
        auto ids = detail::gstCaptureDevices(&formats);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The first camera is the front one, the second the back one.
            out.push_back({ids[i], ids[i],
                           i == 0   ? CameraPosition::Front
                           : i == 1 ? CameraPosition::Back
                                    : CameraPosition::Unspecified});
        }
        return out;
    }
    std::vector<CaptureFormat> supportedFormats(const CaptureDevice& device) const override {
        if (core_->options.testCameras) {
            for (const auto& c : *core_->options.testCameras) {
                if (c.device.uniqueId == device.uniqueId) return c.formats;
            }
            return {};
        }
        std::vector<std::vector<CaptureFormat>> formats;
        auto ids = detail::gstCaptureDevices(&formats);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == device.uniqueId) return formats[i];
        }
        return {};
    }
    std::string preferredOutputPixelFormat() const override { return "NV12"; }

    void startCapture(const CaptureDevice& device, const CaptureFormat& format, int fps,
                      Completion completion) override {
        bool known = false;
        for (const auto& f : supportedFormats(device))
            known = known || (f.width == format.width && f.height == format.height);
        std::optional<Error> error;
        if (!known) {
            log(LogSeverity::Error, "camera: no such device or format; the camera stays off");
            error = Error{"no such device or format"};
        } else {
            // The running capture ends before the new one is made, as a camera often cannot be
            // opened twice.
            stopPipeline();
            std::string src = core_->options.testCameras ? "videotestsrc is-live=true pattern=smpte"
                                                         : "v4l2src device=" + device.uniqueId;
            // Caps need a positive rate, so 0 or less becomes 1/1.
            std::string caps = "video/x-raw,width=" + std::to_string(format.width) +
                               ",height=" + std::to_string(format.height) +
                               ",framerate=" + std::to_string(std::max(fps, 1)) + "/1";
            // Compressed frames cannot pass raw video caps, so the filter asks for JPEG and
            // decodes it before the shared conversion.
            if (!core_->options.testCameras && format.pixelFormat == "MJPG") {
                caps = "image/jpeg,width=" + std::to_string(format.width) +
                       ",height=" + std::to_string(format.height) + " ! jpegdec";
            }
            const std::string description =
                src + " ! " + caps +
                " ! videoconvert ! video/x-raw,format=I420 ! appsink name=out "
                "sync=false max-buffers=2 drop=true";
            GError* gerror = nullptr;
            GstElement* pipeline = gst_parse_launch(description.c_str(), &gerror);
            if (gerror) g_error_free(gerror);
            if (pipeline) {
                GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
                GstAppSinkCallbacks callbacks{};
                callbacks.new_sample = &GstCameraCapturer::onSample;
                gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
                gst_object_unref(sink);
                // A failed pipeline is taken down here and left null, so it takes the same error
                // path as a description that did not parse.
                if (gst_element_set_state(pipeline, GST_STATE_PLAYING) ==
                    GST_STATE_CHANGE_FAILURE) {
                    gst_element_set_state(pipeline, GST_STATE_NULL);
                    gst_object_unref(pipeline);
                    pipeline = nullptr;
                }
            }
            if (!pipeline) {
                log(LogSeverity::Error, "camera does not start; the camera stays off");
                error = Error{"camera does not start"};
            } else {
                std::lock_guard lock(mutex_);
                pipeline_ = pipeline;
            }
        }
        // Posted on success and failure alike, so the completion does not run inside this call.
        if (completion) core_->engine.loop().post([completion, error] { completion(error); });
    }
    void stopCapture(Completion completion) override {
        stopPipeline();
        if (completion) core_->engine.loop().post([completion] { completion(std::nullopt); });
    }
    bool isCapturing() const override {
        std::lock_guard lock(mutex_);
        return pipeline_ != nullptr;
    }
    std::shared_ptr<VideoSource> source() const override { return source_; }

  private:
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<GstCameraCapturer*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        auto frame = frameFromSample(sample);
        gst_sample_unref(sample);
        if (frame) {
            // The task holds the source and the frame, not the capturer, which may be gone when
            // the media thread gets to it.
            self->core_->media.loop().post(
                [source = self->source_, f = std::move(*frame)] { source->deliverFrame(f); });
        }
        return GST_FLOW_OK;
    }
    void stopPipeline() {
        GstElement* pipeline = nullptr;
        {
            std::lock_guard lock(mutex_);
            // One caller gets the pipeline and others find null, so it is stopped once. The wait
            // for the streaming thread happens outside the lock.
            pipeline = std::exchange(pipeline_, nullptr);
        }
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    std::shared_ptr<EngineCore> core_;
    std::shared_ptr<VideoSource> source_;
    mutable std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
};

namespace detail {

// The machine's "Video/Source" devices and their formats, through the device monitor.
std::vector<std::string> gstCaptureDevices(std::vector<std::vector<CaptureFormat>>* formats) {
    std::vector<std::string> ids;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        std::string id;
        if (GstStructure* props = gst_device_get_properties(device)) {
            // The id is what startCapture() gives to v4l2src, so a device path is preferred from
            // either property; the display name is the last resort.
            if (const gchar* path = gst_structure_get_string(props, "device.path")) id = path;
            if (const gchar* path = gst_structure_get_string(props, "api.v4l2.path");
                id.empty() && path)
                id = path;
            gst_structure_free(props);
        }
        if (id.empty()) {
            gchar* name = gst_device_get_display_name(device);
            id = name ? name : "";
            g_free(name);
        }
        std::vector<CaptureFormat> list;
        if (GstCaps* caps = gst_device_get_caps(device)) {
            for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
                const GstStructure* s = gst_caps_get_structure(caps, i);
                CaptureFormat f;
                // Structures whose size is a range or a list have no single int here and are
                // skipped.
                if (!gst_structure_get_int(s, "width", &f.width) ||
                    !gst_structure_get_int(s, "height", &f.height)) {
                    continue;
                }
                if (gst_structure_has_name(s, "image/jpeg")) {
                    f.pixelFormat = "MJPG";
                } else if (const gchar* fmt = gst_structure_get_string(s, "format")) {
                    f.pixelFormat = fmt;
                }
                const GValue* rate = gst_structure_get_value(s, "framerate");
                auto addRate = [&](const GValue* v) {
                    if (GST_VALUE_HOLDS_FRACTION(v)) {
                        // A fixed rate becomes a range with equal ends: 30/1 gives 30 to 30, and
                        // 30000/1001 about 29.97. The max guards the division against a 0.
                        const double r = static_cast<double>(gst_value_get_fraction_numerator(v)) /
                                         std::max(1, gst_value_get_fraction_denominator(v));
                        f.frameRateRanges.push_back({r, r});
                    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
                        const GValue* lo = gst_value_get_fraction_range_min(v);
                        const GValue* hi = gst_value_get_fraction_range_max(v);
                        f.frameRateRanges.push_back(
                            {static_cast<double>(gst_value_get_fraction_numerator(lo)) /
                                 std::max(1, gst_value_get_fraction_denominator(lo)),
                             static_cast<double>(gst_value_get_fraction_numerator(hi)) /
                                 std::max(1, gst_value_get_fraction_denominator(hi))});
                    }
                };
                // The rate comes as a list of values, a single fraction or a range; a missing one
                // leaves the ranges empty.
                if (rate && GST_VALUE_HOLDS_LIST(rate)) {
                    for (guint k = 0; k < gst_value_list_get_size(rate); ++k)
                        addRate(gst_value_list_get_value(rate, k));
                } else if (rate) {
                    addRate(rate);
                }
                list.push_back(f);
            }
            gst_caps_unref(caps);
        }
        // Both vectors grow together, so an index found in one holds in the other; a device
        // without caps gets an empty list.
        ids.push_back(id);
        formats->push_back(std::move(list));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return ids;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The factory

class GstPeerConnectionFactory final : public PeerConnectionFactory {
  public:
    explicit GstPeerConnectionFactory(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}
    ~GstPeerConnectionFactory() override {
        std::vector<std::shared_ptr<GstPeerConnection>> live;
        {
            // The lock is released before closing: close() waits for the engine thread, which may
            // itself be waiting for this lock in peerConnectionWithConfiguration().
            std::lock_guard lock(mutex_);
            for (auto& w : pcs_) {
                if (auto pc = w.lock()) live.push_back(std::move(pc));
            }
        }
        for (auto& pc : live) pc->close();
        // The audio device stops on the engine thread, where it runs.
        std::promise<void> done;
        // Queued behind earlier updates that hold the device's raw pointer, so these still find
        // it. The wait means that the factory must not be destroyed on the engine thread.
        core_->engine.loop().post([&] {
            core_->audio.reset();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::shared_ptr<AudioSource> audioSourceWithConstraints(
        const MediaConstraints& constraints) override {
        return std::make_shared<AudioSource>(constraints);
    }
    std::shared_ptr<AudioTrack> audioTrackWithSource(const std::shared_ptr<AudioSource>& source,
                                                     const std::string& trackId) override {
        return std::make_shared<AudioTrack>(trackId, source);
    }
    std::shared_ptr<VideoSource> videoSource() override { return std::make_shared<VideoSource>(); }
    std::shared_ptr<VideoTrack> videoTrackWithSource(const std::shared_ptr<VideoSource>& source,
                                                     const std::string& trackId) override {
        return std::make_shared<VideoTrack>(trackId, source);
    }
    std::shared_ptr<CameraCapturer> cameraCapturerWithSource(
        const std::shared_ptr<VideoSource>& source) override {
        return std::make_shared<GstCameraCapturer>(core_, source);
    }
    std::shared_ptr<PeerConnection> peerConnectionWithConfiguration(
        const Configuration& configuration, const MediaConstraints& /*constraints*/,
        std::weak_ptr<PeerConnectionObserver> observer) override {
        // DTLS-SRTP is always on; the constraints have nothing else to say here.
        auto pc = std::make_shared<GstPeerConnection>(core_, configuration, std::move(observer));
        // Built on the engine thread; host code running there (a completion, an
        // observer event) may start a call too, and must not wait for itself.
        bool ok = false;
        auto& loop = core_->engine.loop();
        if (loop.isCurrent()) {
            ok = pc->build();
        } else {
            std::promise<void> done;
            loop.post([&] {
                ok = pc->build();
                done.set_value();
            });
            done.get_future().wait();
        }
        if (!ok) {
            log(LogSeverity::Error, "cannot make a peer connection");
            // Releases what build() had made; the connection was not yet handed out.
            pc->close();
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        // Entries of connections that have gone are removed here, so the list does not grow with
        // the number of calls made.
        std::erase_if(pcs_, [](const auto& w) { return w.expired(); });
        pcs_.push_back(pc);
        return pc;
    }
    std::vector<VideoCodecInfo> supportedVideoCodecs() const override {
        return {{"VP8", {}}, {"VP9", {}}};
    }
    AudioSession& audioSession() override { return core_->session; }
    Dispatcher& dispatcher() override { return core_->dispatcher; }
    platform::RunLoop& engineLoop() override { return core_->engine.loop(); }

  private:
    std::shared_ptr<EngineCore> core_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<GstPeerConnection>> pcs_;
};

std::unique_ptr<PeerConnectionFactory> createGstPeerConnectionFactory(GstEngineOptions options) {
    if (!ensureGst()) return nullptr;
    auto core = std::make_shared<EngineCore>(std::move(options));
    // Made after the core, because the device keeps a plain reference to it and registers its hook
    // with the core's session.
    core->audio = std::make_unique<AudioDevice>(*core);
    return std::make_unique<GstPeerConnectionFactory>(std::move(core));
}

std::vector<std::int16_t> takeDecodedAudio(PeerConnection& pc) {
    // Another implementation of the interface has no store of this kind and gives an empty result.
    if (auto* gst = dynamic_cast<GstPeerConnection*>(&pc)) return gst->takeDecodedAudio();
    return {};
}

}  // namespace yx::rtc
