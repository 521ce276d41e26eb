// Giving back the TURN allocations of webrtcbin's ICE agent.

#include <rtc/gst/TurnRelease.h>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <string_view>
#include <vector>

namespace yx::rtc {

namespace {

// The agent's streams that hold candidates (so possibly an allocation). libnice
// hands out their ids from 1 up; webrtcbin never removes one and bundles its
// media into one or two.
std::vector<guint> niceStreamsOf(NiceAgent* agent) {
    std::vector<guint> ids;
    for (guint id = 1, misses = 0; misses < 4 && id <= 64; ++id) {
        GSList* candidates = nice_agent_get_local_candidates(agent, id, NICE_COMPONENT_TYPE_RTP);
        if (candidates) {
            ids.push_back(id);
            misses = 0;
        } else {
            ++misses;
        }
        g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
    return ids;
}

}  // namespace

NiceAgent* niceAgentOf(GObject* ice) {
    guint n = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(ice), &n);
    NiceAgent* agent = nullptr;
    for (guint i = 0; i < n && !agent; ++i) {
        if (g_type_is_a(specs[i]->value_type, NICE_TYPE_AGENT))
            g_object_get(ice, specs[i]->name, &agent, nullptr);
    }
    g_free(specs);
    return agent;
}

void releaseTurnAllocations(GstElement* webrtc) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    for (bool more = true; more;) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* factory = gst_element_get_factory(element);
                GST_OBJECT_LOCK(element);
                // One that never started has no thread (and must stay in NULL).
                const bool started = GST_STATE(element) > GST_STATE_READY;
                GST_OBJECT_UNLOCK(element);
                if (started && factory && std::string_view(GST_OBJECT_NAME(factory)) == "nicesrc")
                    gst_element_set_state(element, GST_STATE_READY);
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);  // stopping a source twice does no harm
                break;
            default:
                more = false;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return;
    if (NiceAgent* agent = niceAgentOf(G_OBJECT(ice))) {
        for (guint id : niceStreamsOf(agent)) nice_agent_remove_stream(agent, id);
        g_object_unref(agent);
    }
    gst_object_unref(ice);
}

}  // namespace yx::rtc
