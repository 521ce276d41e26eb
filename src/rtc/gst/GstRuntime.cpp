// GStreamer set-up and its log, and the small helpers the engine's files share.

#include <rtc/gst/GstInternal.h>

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

void gstLogBridge(GstDebugCategory* category, GstDebugLevel level, const gchar* /*file*/,
                  const gchar* function, gint line, GObject* object, GstDebugMessage* message,
                  gpointer /*data*/) {
    const gchar* text = gst_debug_message_get(message);
    const gchar* name = object && GST_IS_OBJECT(object) ? GST_OBJECT_NAME(object) : nullptr;
    logf(severityOf(level), "gst %s %s:%d: <%s> %s", gst_debug_category_get_name(category),
         function, line, name ? name : "", text ? text : "");
}

void glibLogBridge(const gchar* domain, GLogLevelFlags flags, const gchar* message,
                   gpointer /*data*/) {
    const LogSeverity severity =
        (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) ? LogSeverity::Error
        : (flags & G_LOG_LEVEL_WARNING)                      ? LogSeverity::Warning
        : (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) ? LogSeverity::Info
                                                             : LogSeverity::Verbose;
    logf(severity, "%s: %s", domain ? domain : "glib", message ? message : "");
}

}  // namespace

bool ensureGst() {
    static std::once_flag once;
    static bool ok = false;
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
        if (!g_getenv("GST_DEBUG")) gst_debug_set_default_threshold(GST_LEVEL_WARNING);
        for (const char* domain :
             {"libnice", "GStreamer", "GStreamer-WebRTC", "GLib-GObject", "GLib-GIO"}) {
            g_log_set_handler(domain,
                              static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_RECURSION),
                              glibLogBridge, nullptr);
        }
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
    });
    return ok;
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
