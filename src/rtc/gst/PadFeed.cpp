// A capture's buffers into a call's send chain.

#include <rtc/gst/GstInternal.h>

#include <utility>

namespace yx::rtc {

// Carries captured buffers into a send chain by one of two routes: through the appsrc named
// "feed", or straight out of a pad linked to the "join" element, on the pushing thread. push()
// picks the route for each buffer by reading direct_. setCaps() records the format for both
// routes, and the next direct push announces it downstream. detach() ends pushing and unlinks the
// pad, and the destructor calls it before releasing its references.
PadFeed::PadFeed(GstElement* bin, std::string streamId)
    : appsrc_(gst_bin_get_by_name(GST_BIN(bin), "feed")),
      pad_(GST_PAD(gst_object_ref_sink(gst_pad_new(nullptr, GST_PAD_SRC)))),
      streamId_(std::move(streamId)) {
    // onQuery() finds the feed through this pointer, so it is set before the query function is
    // installed and before linking can bring a query.
    gst_pad_set_element_private(pad_, this);
    gst_pad_set_query_function(pad_, &PadFeed::onQuery);
    gst_pad_set_active(pad_, TRUE);
    GstElement* join = gst_bin_get_by_name(GST_BIN(bin), "join");
    GstPad* sink = join ? gst_element_request_pad_simple(join, "sink_%u") : nullptr;
    if (!appsrc_ || !sink || gst_pad_link(pad_, sink) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "send chain does not link to its feed");
    if (sink) gst_object_unref(sink);  // the funnel keeps it
    if (join) gst_object_unref(join);
}

PadFeed::~PadFeed() {
    detach();
    gst_pad_set_active(pad_, FALSE);
    gst_object_unref(pad_);
    if (appsrc_) gst_object_unref(appsrc_);
    if (caps_) gst_caps_unref(caps_);
    if (newCaps_) gst_caps_unref(newCaps_);
}

void PadFeed::setCaps(GstCaps* caps) {
    if (appsrc_) gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    std::lock_guard lock(mutex_);
    // caps_ stays, to answer caps queries; newCaps_ is pending until a direct push takes it. Each
    // holds its own reference.
    gst_caps_replace(&caps_, caps);
    gst_caps_replace(&newCaps_, caps);
}

// Consumes the buffer on every path: it is unreffed here or handed to a GStreamer call that takes
// ownership.
GstFlowReturn PadFeed::push(GstBuffer* buffer) {
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    if (detached_.load() || !appsrc_) {
        gst_buffer_unref(buffer);
        return GST_FLOW_NOT_LINKED;
    }
    if (!direct_.load()) {
        GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;  // the appsrc stamps it
        return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
    }
    // Held to the end, so that events and buffers from concurrent pushes cannot interleave. mutex_
    // is held only to take the caps: pushing downstream can bring a caps query back to onQuery(),
    // which locks mutex_ too.
    std::lock_guard pushing(pushMutex_);
    GstCaps* caps = nullptr;
    {
        std::lock_guard lock(mutex_);
        caps = std::exchange(newCaps_, nullptr);
    }
    if (!started_) gst_pad_push_event(pad_, gst_event_new_stream_start(streamId_.c_str()));
    if (caps) {
        gst_pad_push_event(pad_, gst_event_new_caps(caps));
        gst_caps_unref(caps);
    }
    // Sticky events must go out as stream-start, caps, segment, so the segment waits until after
    // the caps.
    if (!started_) {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(pad_, gst_event_new_segment(&segment));
        started_ = true;
    }
    GST_BUFFER_PTS(buffer) = runningTime();
    return gst_pad_push(pad_, buffer);
}

// The running time of the chain's pipeline, read through the element the feed is
// linked to (so the feed holds no pipeline of its own); none while the pipeline
// has no clock yet or the feed is detached.
GstClockTime PadFeed::runningTime() const {
    GstClockTime time = GST_CLOCK_TIME_NONE;
    GstPad* peer = gst_pad_get_peer(pad_);
    GstElement* element = peer ? gst_pad_get_parent_element(peer) : nullptr;
    if (GstClock* clock = element ? gst_element_get_clock(element) : nullptr) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(element);
        // The times are unsigned: with now at 5 s and base at 6 s, subtracting would wrap to a
        // huge value, so the result is 0.
        time = now > base ? now - base : 0;
        gst_object_unref(clock);
    }
    if (element) gst_object_unref(element);
    if (peer) gst_object_unref(peer);
    return time;
}

void PadFeed::detach() {
    // Set before unlinking, so a push that starts from here on returns NOT_LINKED.
    detached_.store(true);
    if (GstPad* peer = gst_pad_get_peer(pad_)) {
        gst_pad_unlink(pad_, peer);  // the funnel's pad goes with the pipeline
        gst_object_unref(peer);
    }
}

gboolean PadFeed::onQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = static_cast<PadFeed*>(gst_pad_get_element_private(pad));
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_LATENCY:
            // A live capture, with no latency of its own beyond its buffers.
            gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
            return TRUE;
        case GST_QUERY_CAPS: {
            std::lock_guard lock(self->mutex_);
            // Before the first setCaps() the pad's default handler answers.
            if (!self->caps_) break;
            GstCaps* filter = nullptr;
            gst_query_parse_caps(query, &filter);
            GstCaps* result =
                filter ? gst_caps_intersect_full(filter, self->caps_, GST_CAPS_INTERSECT_FIRST)
                       : gst_caps_ref(self->caps_);
            gst_query_set_caps_result(query, result);
            gst_caps_unref(result);
            return TRUE;
        }
        default:
            break;
    }
    return gst_pad_query_default(pad, parent, query);
}

// Members are initialised in declaration order: feed must come before track, which moves from t.
AudioInput::AudioInput(GstElement* bin, std::shared_ptr<MediaStreamTrack> t)
    : feed(bin, "yx-audio-" + t->trackId()), track(std::move(t)) {}

}  // namespace yx::rtc
