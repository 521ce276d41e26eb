// The call tones' player on GStreamer.

#include <rtc/gst/GstTonePlayer.h>

#include <rtc/RtcLog.h>

#include "platform/KeptSignalAction.h"

#include <gst/gst.h>

#include <pthread.h>

namespace yx::rtc {

namespace {

Status initGst() {
    static std::once_flag once;
    static Status status;
    std::call_once(once, [] {
        platform::KeptSignalAction keep(SIGPIPE);
        GError* e = nullptr;
        if (!gst_init_check(nullptr, nullptr, &e))
            status = engineFailure(e ? e->message : "GStreamer init failed");
        if (e) g_error_free(e);
    });
    return status;
}

}  // namespace

Result<std::unique_ptr<GstTonePlayer>> GstTonePlayer::create(const std::filesystem::path& file,
                                                             const std::string& sink) {
    YX_RETURN_IF_ERROR(initGst());
    GstElement* pipeline = gst_pipeline_new("tone");
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decoder = gst_element_factory_make("sfdec", nullptr);
    GError* e = nullptr;
    GstElement* output = gst_parse_bin_from_description(
        ("audioconvert ! audioresample ! " + sink).c_str(), TRUE, &e);
    const std::string parseError = e ? e->message : "";
    if (e) g_error_free(e);
    if (!pipeline || !source || !decoder || !output) {
        for (GstElement* el : {pipeline, source, decoder, output})
            if (el) gst_object_unref(el);
        return engineFailure(parseError.empty() ? "GStreamer elements for tones are missing"
                                                : parseError);
    }
    g_object_set(source, "location", file.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, decoder, output, nullptr);
    if (!gst_element_link_many(source, decoder, output, nullptr)) {
        gst_object_unref(pipeline);
        return engineFailure("tone pipeline cannot be linked");
    }
    return std::unique_ptr<GstTonePlayer>(new GstTonePlayer(pipeline));
}

GstTonePlayer::GstTonePlayer(void* pipeline) : pipeline_(pipeline) {}

GstTonePlayer::~GstTonePlayer() {
    stop();
    gst_object_unref(GST_ELEMENT(pipeline_));
}

// The pipeline's state changes run on the player's own thread, never the
// caller's: an audio sink may change the calling thread's signal mask as it
// opens its device (JACK's client blocks SIGPIPE), and that thread is the host's.
void GstTonePlayer::play() {
    std::lock_guard lock(mutex_);
    if (watcher_.joinable()) {
        if (playing_.load()) return;
        endWatcher();  // a player that gave up (a refusal or an error)
    }
    stopping_ = false;
    playing_ = true;
    watcher_ = std::thread([this] { watchBus(); });
}

void GstTonePlayer::stop() {
    std::lock_guard lock(mutex_);
    if (watcher_.joinable()) endWatcher();
    playing_ = false;
}

void GstTonePlayer::endWatcher() {
    stopping_ = true;
    GstBus* bus = gst_element_get_bus(GST_ELEMENT(pipeline_));
    gst_bus_post(bus, gst_message_new_application(nullptr, gst_structure_new_empty("stop")));
    gst_object_unref(bus);
    // Asked on the player's own thread (a log sink it reached): that thread
    // ends by itself, and the next play, stop or the destructor joins it.
    if (watcher_.get_id() == std::this_thread::get_id()) return;
    watcher_.join();
}

bool GstTonePlayer::isPlaying() const {
    return playing_.load();
}

// The bus thread: starts the file again at its end, notes the pipeline
// reaching PLAYING, gives up on an error.
void GstTonePlayer::watchBus() {
    ::pthread_setname_np(::pthread_self(), "yx-tones");
    GstElement* pipeline = GST_ELEMENT(pipeline_);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        logf(LogSeverity::Error, "Tone pipeline refused to play");
        gst_element_set_state(pipeline, GST_STATE_NULL);
        playing_ = false;
        return;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto types = static_cast<GstMessageType>(
        GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_APPLICATION);
    while (!stopping_.load()) {
        GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, types);
        if (!m) continue;
        switch (GST_MESSAGE_TYPE(m)) {
            case GST_MESSAGE_EOS:
                ++loops_;
                gst_element_set_state(pipeline, GST_STATE_READY);
                if (!stopping_.load()) gst_element_set_state(pipeline, GST_STATE_PLAYING);
                break;
            case GST_MESSAGE_ERROR: {
                GError* e = nullptr;
                gst_message_parse_error(m, &e, nullptr);
                logf(LogSeverity::Error, "Tone pipeline error: %s", e ? e->message : "?");
                if (e) g_error_free(e);
                playing_ = false;
                break;
            }
            case GST_MESSAGE_STATE_CHANGED:
                if (GST_MESSAGE_SRC(m) == GST_OBJECT(pipeline)) {
                    GstState state = GST_STATE_NULL;
                    gst_message_parse_state_changed(m, nullptr, &state, nullptr);
                    if (state == GST_STATE_PLAYING) reachedPlaying_ = true;
                }
                break;
            default:
                break;
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

}  // namespace yx::rtc
