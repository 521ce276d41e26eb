// GStreamer set-up and its log, and the small helpers the engine's files share.

#include <rtc/gst/GstInternal.h>

#include "platform/GlibSockets.h"
#include "platform/KeptSignalAction.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace yx::rtc {

namespace {

LogSeverity severityOf(GstDebugLevel level) {
    if (level <= GST_LEVEL_ERROR) return LogSeverity::Error;
    if (level == GST_LEVEL_WARNING || level == GST_LEVEL_FIXME) return LogSeverity::Warning;
    if (level == GST_LEVEL_INFO) return LogSeverity::Info;
    return LogSeverity::Verbose;
}

GQuark ownPipelineQuark() {
    static const GQuark quark = g_quark_from_static_string("yx-engine-pipeline");
    return quark;
}

// Whether `object` is one of the engine's pipelines or inside one. Parents are
// read without taking the objects' locks: a message may be logged under one.
bool isOurs(GObject* object) {
    if (!object || !GST_IS_OBJECT(object)) return false;
    for (GstObject* o = GST_OBJECT(object); o; o = GST_OBJECT_PARENT(o)) {
        if (g_object_get_qdata(G_OBJECT(o), ownPipelineQuark())) return true;
    }
    return false;
}

// GStreamer's messages about the engine's own pipelines also go to the SDK's
// log. It sits beside the host's log functions (GStreamer's default among them)
// and sees what the host's thresholds let through: both stay the host's.
void gstLogBridge(GstDebugCategory* category, GstDebugLevel level, const gchar* /*file*/,
                  const gchar* function, gint line, GObject* object, GstDebugMessage* message,
                  gpointer /*data*/) {
    if (!isOurs(object)) return;
    const gchar* text = gst_debug_message_get(message);
    logf(severityOf(level), "gst %s %s:%d: <%s> %s", gst_debug_category_get_name(category),
         function, line, GST_OBJECT_NAME(object) ? GST_OBJECT_NAME(object) : "", text ? text : "");
}

}  // namespace

bool ensureGst() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // Everything below that would change the host's SIGPIPE action later, at
        // a call's first candidates or its first SRTP session, initialises here,
        // and the action is put back after.
        platform::KeptSignalAction keep(SIGPIPE);
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            logf(LogSeverity::Error, "GStreamer init failed: %s", error ? error->message : "?");
            if (error) g_error_free(error);
            return;
        }
        // GStreamer's log and GLib's stay the host's: no log function removed,
        // no threshold changed, no GLib handler installed.
        gst_debug_add_log_function(gstLogBridge, nullptr, nullptr);
        ok = true;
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
        platform::initialiseGlibSockets();
        for (const char* name : {"srtpenc", "srtpdec"}) {
            if (GstElement* e = gst_element_factory_make(name, nullptr)) gst_object_unref(e);
        }
    });
    return ok;
}

void markOwnPipeline(GstElement* pipeline) {
    g_object_set_qdata(G_OBJECT(pipeline), ownPipelineQuark(), GINT_TO_POINTER(1));
}

int peakLevelOf(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    int peak = 0;
    for (std::size_t i = 0; i < map.size / 2; ++i)
        peak = std::max(peak, std::min(32767, std::abs(static_cast<int>(samples[i]))));
    gst_buffer_unmap(buffer, &map);
    return peak;
}

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e) logf(LogSeverity::Error, "cannot make GStreamer element %s", factory);
    return e;
}

}  // namespace yx::rtc
