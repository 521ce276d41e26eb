// Packet counters, statistics and the event log.

#include <rtc/gst/GstPeerConnection.h>

#include <cstring>

namespace yx::rtc {

using namespace std::chrono_literals;

namespace {

// A structure-valued field of webrtcbin's statistics, or null.
const GstStructure* statsEntry(const GstStructure* stats, const char* id) {
    const GValue* v = id ? gst_structure_get_value(stats, id) : nullptr;
    return v && GST_VALUE_HOLDS_STRUCTURE(v) ? gst_value_get_structure(v) : nullptr;
}

// What webrtcbin's own statistics add to the engine's counters: the selected
// pair's local candidate type, the round trip, and the loss and jitter of what
// arrives (by kind, on the main inbound stream of each).
void addWebrtcbinFigures(const GstStructure* reply, Stats& stats) {
    if (!reply) return;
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
                if (const gchar* id = gst_structure_get_string(e, "selected-candidate-pair-id"))
                    w.pairId = id;
            } else if (type == GST_WEBRTC_STATS_CANDIDATE_PAIR && w.anyPairId.empty()) {
                w.anyPairId = g_quark_to_string(field);
            } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
                double rtt = 0;
                if (gst_structure_get_double(e, "round-trip-time", &rtt) && rtt > 0)
                    w.stats.roundTripSeconds = std::max(w.stats.roundTripSeconds.value_or(0), rtt);
            } else if (type == GST_WEBRTC_STATS_INBOUND_RTP) {
                const gchar* kind = gst_structure_get_string(e, "kind");
                const MediaKind k =
                    kind && std::strcmp(kind, "video") == 0 ? MediaKind::Video : MediaKind::Audio;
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
    if (const GstStructure* pair = statsEntry(reply, pairId.c_str())) {
        const GstStructure* local =
            statsEntry(reply, gst_structure_get_string(pair, "local-candidate-id"));
        if (const gchar* type = local ? gst_structure_get_string(local, "candidate-type") : nullptr)
            stats.localCandidateType = type;
    }
}

// Each buffer of a probe's buffer or list.
template <typename Fn>
void forEachBuffer(GstPadProbeInfo* info, Fn&& fn) {
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        fn(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) fn(gst_buffer_list_get(list, i));
    }
}

}  // namespace

// --- packet counters (streaming threads) ---

GstPadProbeReturn GstPeerConnection::countInbound(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    self->packetArrived();
    forEachBuffer(info, [&](GstBuffer* b) { self->inspectRtp(b, true); });
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GstPeerConnection::countInboundRtcp(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<GstPeerConnection*>(data)->packetArrived();
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GstPeerConnection::countOutbound(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    forEachBuffer(info, [&](GstBuffer* b) { self->inspectRtp(b, false); });
    return GST_PAD_PROBE_OK;
}

// The counters need the first two bytes only, copied out: mapping the whole
// packet would join a payloader's header and payload blocks into a new one on
// every packet sent. Only a telephone event is read further.
void GstPeerConnection::inspectRtp(GstBuffer* buffer, bool inbound) {
    const std::size_t n = gst_buffer_get_size(buffer);
    std::uint8_t head[2];
    if (n < 12 || gst_buffer_extract(buffer, 0, head, 2) != 2 || (head[0] >> 6) != 2) return;
    const int pt = head[1] & 0x7f;
    if (pt >= 64 && pt <= 95) return;  // RTCP on a muxed port
    auto& counter = (inbound ? inbound_ : outbound_)[static_cast<std::size_t>(pt)];
    counter.bytes.fetch_add(n, std::memory_order_relaxed);
    counter.packets.fetch_add(1, std::memory_order_relaxed);
    if (!inbound || pt != telephoneEventPt_.load()) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    readTelephoneEvent(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
}

void GstPeerConnection::readTelephoneEvent(const std::uint8_t* d, std::size_t n) {
    std::lock_guard lock(countersMutex_);
    // RFC 4733: count an event once, at the first packet with its end bit.
    std::size_t header = 12 + 4u * (d[0] & 0x0f);
    if (d[0] & 0x10) {
        if (n < header + 4) return;
        header += 4 + 4u * ((d[header + 2] << 8) | d[header + 3]);
    }
    if (n < header + 4) return;
    const std::uint32_t timestamp = (std::uint32_t(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
    const bool end = (d[header + 1] & 0x80) != 0;
    if (end && !(haveLastEvent_ && lastEventTimestamp_ == timestamp)) {
        telephoneEvents_.push_back(d[header]);
        lastEventTimestamp_ = timestamp;
        haveLastEvent_ = true;
    }
}

// --- stats and the event log ---

Stats GstPeerConnection::collectStats() {
    Stats stats;
    for (bool in : {true, false}) {
        const auto& table = in ? inbound_ : outbound_;
        for (int pt = 0; pt < static_cast<int>(table.size()); ++pt) {
            const PacketCounter& counter = table[static_cast<std::size_t>(pt)];
            if (counter.packets.load() == 0) continue;  // never seen
            if (pt == telephoneEventPt_.load() && in) continue;
            StreamStats s;
            s.inbound = in;
            s.payloadType = pt;
            auto kind = ptKind_.find(pt);
            s.kind = kind != ptKind_.end() ? kind->second : MediaKind::Audio;
            auto codec = ptCodec_.find(pt);
            if (codec != ptCodec_.end()) s.codec = codec->second;
            s.packets = counter.packets.load();
            s.bytes = counter.bytes.load();
            stats.streams.push_back(s);
        }
    }
    // The media's own figures go on the stream that carries most of each kind.
    const auto mainStream = [&stats](MediaKind kind, bool inbound) {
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
    {
        std::lock_guard lock(countersMutex_);
        stats.telephoneEventsReceived = telephoneEvents_;
    }
    if (const std::int64_t at = lastPacketNs_.load())
        stats.lastPacketReceived = platform::TimePoint(std::chrono::nanoseconds(at));
    if (!lastRemoteCandidateType_.empty()) stats.remoteCandidateType = lastRemoteCandidateType_;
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
    if (closed_) return (*shared)(Stats{});
    // webrtcbin's query queues before the descriptions and candidates a call
    // hands it and takes its ICE agent's lock while the checks run, so a host
    // that watches a call's figures closely would slow the call's start. Until
    // ICE first connects it has nothing to add (no selected pair, no RTCP);
    // after, what it adds changes with RTCP reports, so a recent answer serves.
    if (!everConnected_) return (*shared)(collectStats());
    const auto now = std::chrono::steady_clock::now();
    if (webrtcbinFigures_ && now - webrtcbinFiguresAt_ < kWebrtcbinFiguresKept) {
        Stats stats = collectStats();
        addWebrtcbinFigures(webrtcbinFigures_.get(), stats);
        return (*shared)(std::move(stats));
    }
    const auto id = addPending([shared](Status) { (*shared)(Stats{}); });
    GstPromise* promise =
        promiseFor([id, shared, now](GstPeerConnection& pc, const GstStructure* reply) {
            if (!pc.takePending(id)) return;  // closed meanwhile: already completed
            if (reply) {
                pc.webrtcbinFigures_.reset(gst_structure_copy(reply));
                pc.webrtcbinFiguresAt_ = now;
            }
            Stats stats = pc.collectStats();
            addWebrtcbinFigures(reply, stats);
            (*shared)(std::move(stats));
        });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::logEvent(nlohmann::json event) {
    if (!eventLog_.isOpen()) return;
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
        logEvent({{"event", "log-start"},
                  {"signaling-state", toString(signalingState())},
                  {"ice-connection-state", toString(iceConnectionState())}});
        if (!statsTimer_) {
            statsTimer_ = core_->engine.loop().addTimer(
                1s,
                [weak = weak_from_this()] {
                    auto pc = weak.lock();
                    if (!pc || pc->closed_ || !pc->eventLog_.isOpen()) return;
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
        logEvent({{"event", "log-stop"}});
        eventLog_.stop();
        if (statsTimer_) core_->engine.loop().cancelTimer(std::exchange(statsTimer_, 0));
    });
}

}  // namespace yx::rtc
