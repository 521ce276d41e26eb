// Captured buffers into one call's send chain, pushed on the capturing thread.

#include <rtc/gst/SendFeed.h>

#include <rtc/RtcLog.h>

#include <utility>

namespace yx::rtc {

namespace {
constexpr const char* kCapsKey = "yx-feed-caps";
}  // namespace

SendFeed::SendFeed(GstElement* bin, GstCaps* caps, std::string streamId, std::size_t kept,
                   GstBuffer* warmUp)
    : pad_(GST_PAD(gst_object_ref_sink(gst_pad_new("feed", GST_PAD_SRC)))),
      streamId_(std::move(streamId)),
      keptMax_(kept),
      caps_(gst_caps_ref(caps)) {
    // The pad answers queries from its own data: a query under way on another
    // thread holds the pad, not the feed.
    g_object_set_data_full(G_OBJECT(pad_), kCapsKey, gst_caps_ref(caps),
                           reinterpret_cast<GDestroyNotify>(gst_caps_unref));
    gst_pad_set_query_function(pad_, &SendFeed::onQuery);
    gst_pad_set_active(pad_, TRUE);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    if (!sink || gst_pad_link(pad_, sink) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "send chain does not link to its capture");
    if (sink) gst_object_unref(sink);
    if (warmUp) {
        std::lock_guard lock(mutex_);
        warm(bin, warmUp);
    }
}

SendFeed::~SendFeed() {
    for (GstBuffer* b : kept_) gst_buffer_unref(b);
    gst_pad_set_active(pad_, FALSE);
    gst_object_unref(pad_);  // unlinks it from the chain, if the chain is still there
    gst_caps_unref(caps_);
}

void SendFeed::open() {
    State waiting = kWaiting;
    if (!state_.compare_exchange_strong(waiting, kOpen)) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) sendKept();
}

void SendFeed::close() {
    state_.store(kClosed);
}

void SendFeed::push(GstBuffer* buffer) {
    GST_BUFFER_PTS(buffer) = runningTime();
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    std::lock_guard lock(mutex_);
    switch (state_.load()) {
        case kWaiting:
            kept_.push_back(buffer);
            if (kept_.size() > keptMax_) {
                gst_buffer_unref(kept_.front());
                kept_.pop_front();
            }
            return;
        case kClosed:
            gst_buffer_unref(buffer);
            return;
        case kOpen:
            sendKept();
            send(buffer);
            return;
    }
}

void SendFeed::setCaps(GstCaps* caps) {
    std::lock_guard lock(mutex_);
    if (gst_caps_is_equal(caps, caps_)) return;
    gst_caps_replace(&caps_, caps);
    g_object_set_data_full(G_OBJECT(pad_), kCapsKey, gst_caps_ref(caps),
                           reinterpret_cast<GDestroyNotify>(gst_caps_unref));
    capsSent_ = false;
    for (GstBuffer* b : kept_) gst_buffer_unref(b);
    kept_.clear();
}

void SendFeed::warm(GstElement* bin, GstBuffer* buffer) {
    GstPad* end = gst_element_get_static_pad(bin, "src");
    if (!end) {
        gst_buffer_unref(buffer);
        return;
    }
    // Only buffers are dropped: the stream's events go on into webrtcbin.
    const gulong drop = gst_pad_add_probe(
        end,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    GST_BUFFER_PTS(buffer) = runningTime();
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    send(buffer);  // no queue in the chain: it has gone through when this returns
    gst_pad_remove_probe(end, drop);
    gst_object_unref(end);
}

void SendFeed::sendKept() {
    while (!kept_.empty()) {
        GstBuffer* first = kept_.front();
        kept_.pop_front();
        send(first);
    }
}

void SendFeed::send(GstBuffer* buffer) {
    // The stream's sticky events: stream-start, caps and segment once, in that
    // order, and the caps again as they change.
    if (!started_) gst_pad_push_event(pad_, gst_event_new_stream_start(streamId_.c_str()));
    if (!capsSent_) gst_pad_push_event(pad_, gst_event_new_caps(caps_));
    if (!started_) {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(pad_, gst_event_new_segment(&segment));
    }
    started_ = capsSent_ = true;
    gst_pad_push(pad_, buffer);  // a chain that stops returns flushing: nothing to do
}

// The running time of the chain's pipeline, read through the bin the feed is
// linked to; none while it has no clock or the chain is gone.
GstClockTime SendFeed::runningTime() const {
    GstClockTime time = GST_CLOCK_TIME_NONE;
    GstPad* peer = gst_pad_get_peer(pad_);
    GstElement* element = peer ? gst_pad_get_parent_element(peer) : nullptr;
    if (GstClock* clock = element ? gst_element_get_clock(element) : nullptr) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(element);
        time = now > base ? now - base : 0;
        gst_object_unref(clock);
    }
    if (element) gst_object_unref(element);
    if (peer) gst_object_unref(peer);
    return time;
}

gboolean SendFeed::onQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_LATENCY:
            // A live capture: its buffers come as they are captured.
            gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
            return TRUE;
        case GST_QUERY_CAPS: {
            // A reference taken under the pad's data lock: setCaps() may replace them.
            auto* caps = static_cast<GstCaps*>(g_object_dup_data(
                G_OBJECT(pad), kCapsKey,
                [](gpointer c, gpointer) -> gpointer { return c ? gst_caps_ref(GST_CAPS(c)) : c; },
                nullptr));
            if (!caps) return gst_pad_query_default(pad, parent, query);
            GstCaps* filter = nullptr;
            gst_query_parse_caps(query, &filter);
            GstCaps* result = filter
                                  ? gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST)
                                  : gst_caps_ref(caps);
            gst_query_set_caps_result(query, result);
            gst_caps_unref(result);
            gst_caps_unref(caps);
            return TRUE;
        }
        default:
            return gst_pad_query_default(pad, parent, query);
    }
}

}  // namespace yx::rtc
