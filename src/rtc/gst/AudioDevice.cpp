// The factory's audio device: one capture for every sending call, one playout
// for the far-end audio.

#include <rtc/gst/AudioDevice.h>

#include <utility>

namespace yx::rtc {

// Runs one capture pipeline shared by the audio inputs and one playout pipeline for far-end audio,
// and update() opens and closes both. add, remove, play and the session hook record what is wanted
// and post update() to the engine loop, which compares that with what is running. Captured samples
// go through onSample to the inputs' feeds; decoded buffers go through play into the playout's
// appsrc. The input list and the playout fields are shared with streaming threads under mutex_,
// while capture_ is not locked and belongs to the engine thread.
AudioDevice::AudioDevice(EngineCore& core) : core_(core) {
    hook_ = core_.session.addAudioAllowedHook([this](bool) { requestUpdate(); });
}

AudioDevice::~AudioDevice() {
    // The hook captures this, so it is removed before the pipelines are taken down.
    core_.session.removeAudioAllowedHook(hook_);
    stopCapture();
    stopPlayout();
}

void AudioDevice::add(const std::shared_ptr<AudioInput>& input) {
    {
        std::lock_guard lock(mutex_);
        inputs_.push_back(input);
    }
    requestUpdate();
}

void AudioDevice::remove(const AudioInput* input) {
    {
        std::lock_guard lock(mutex_);
        // onSample works on its own copy of the list, so an input can still receive a buffer
        // shortly after its removal.
        std::erase_if(inputs_,
                      [&](const std::shared_ptr<AudioInput>& i) { return i.get() == input; });
    }
    requestUpdate();
}

void AudioDevice::play(GstBuffer* buffer) {
    if (!core_.session.audioAllowed()) return;
    GstElement* src = nullptr;
    bool open = false;
    {
        std::lock_guard lock(mutex_);
        if (playoutSrc_) {
            // The reference is taken under the lock, so stopPlayout cannot free the appsrc between
            // here and the push.
            src = GST_ELEMENT(gst_object_ref(playoutSrc_));
        } else if (!playoutWanted_ && !playoutFailed_) {
            // Setting the flag makes later buffers skip this branch, so one update is posted and
            // not one per buffer.
            playoutWanted_ = true;
            open = true;
        }
    }
    if (open) requestUpdate();
    if (!src) return;  // dropped until the playout is open
    // The caller keeps its buffer, and the push takes ownership of what it gets. The copy can have
    // its timestamps cleared, which lets the appsrc stamp it on arrival (do-timestamp).
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(src), copy);
    gst_object_unref(src);
}

void AudioDevice::update() {
    bool wanted = false;
    bool playout = false;
    {
        std::lock_guard lock(mutex_);
        wanted = !inputs_.empty() && core_.session.audioAllowed();
        playout = playoutWanted_ && !playout_ && !playoutFailed_;
    }
    if (wanted && !capture_) {
        startCapture();
        // If the device did not open, capture_ is still null: nothing is announced, and the next
        // update tries again.
        if (capture_) core_.session.notifyDidStartPlayOrRecord();
    } else if (!wanted && capture_) {
        stopCapture();
        stopPlayout();
        core_.session.notifyDidStopPlayOrRecord();
        // stopPlayout has just reset the playout flags, so the local playout value is out of date
        // and must not open it again.
        return;
    }
    if (playout && core_.session.audioAllowed()) startPlayout();
}

void AudioDevice::requestUpdate() {
    core_.engine.loop().post([this] { update(); });
}

GstFlowReturn AudioDevice::onSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<AudioDevice*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    std::vector<std::shared_ptr<AudioInput>> inputs;
    {
        std::lock_guard lock(self->mutex_);
        // Copied so that the feeds are pushed to without holding the lock.
        inputs = self->inputs_;
    }
    // The session gate and the track's enabled flag decide; nothing is sent otherwise.
    const bool allowed = buffer && self->core_.session.audioAllowed();
    const int peak = allowed ? peakLevelOf(buffer) : 0;
    for (const auto& in : inputs) {
        const bool send = allowed && in->track->isEnabled();
        // An input that is not sending reports level 0, even while the microphone picks up sound.
        in->level.store(send ? peak : 0);
        // Each call's chain stamps its own copy (the memory is shared).
        if (send) in->feed.push(gst_buffer_copy(buffer));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void AudioDevice::startCapture() {
    std::string description;
    if (core_.options.testToneHz) {
        // 960 samples are 20 ms at 48000 Hz.
        description = "audiotestsrc is-live=true wave=sine volume=0.4 samplesperbuffer=960 freq=" +
                      std::to_string(*core_.options.testToneHz);
    } else {
        description = "autoaudiosrc";
    }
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
    // gst_parse_launch can return a pipeline and still set an error, so the error is freed on this
    // path too.
    if (error) g_error_free(error);
    core_.streaming.serve(pipeline);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &AudioDevice::onSample;
    // The callback gets a bare this, so the pipeline has to be stopped before the object goes
    // away.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // No device: the call goes on without local audio.
        log(LogSeverity::Error, "audio capture device cannot open; the call has no local audio");
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return;
    }
    // Set only after a successful start, since update() takes a non-null capture_ to mean that
    // capture is running.
    capture_ = pipeline;
    log(LogSeverity::Info, "audio capture started");
}

void AudioDevice::stopCapture() {
    if (!capture_) return;
    // Going to NULL waits for the streaming thread, which may be in onSample waiting for mutex_.
    // Holding that lock here would deadlock.
    gst_element_set_state(capture_, GST_STATE_NULL);
    gst_object_unref(capture_);
    capture_ = nullptr;
}

void AudioDevice::startPlayout() {
    // playoutWanted_ stays set, so play() drops its buffers without asking again.
    if (core_.options.keepDecodedAudio) return;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=in is-live=true format=time do-timestamp=true "
        "caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
        "audioconvert ! audioresample ! autoaudiosink",
        &error);
    if (error) g_error_free(error);
    if (pipeline) core_.streaming.serve(pipeline);
    if (!pipeline ||
        gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        log(LogSeverity::Error, "audio playout device cannot open; far-end audio is dropped");
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        std::lock_guard lock(mutex_);
        // Stops further attempts until stopPlayout clears the flag.
        playoutFailed_ = true;
        return;
    }
    std::lock_guard lock(mutex_);
    playout_ = pipeline;
    // This is a reference of its own, which stopPlayout releases separately from the pipeline's.
    playoutSrc_ = gst_bin_get_by_name(GST_BIN(pipeline), "in");
}

void AudioDevice::stopPlayout() {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The pointers are taken out under the lock and the slow state change happens outside it.
        // Clearing both flags lets the next far-end buffer ask for a new playout, even after a
        // failure.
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

}  // namespace yx::rtc
