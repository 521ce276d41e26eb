// The peer connection: its pipeline, the promise plumbing, webrtcbin's signals
// and close.

#include <rtc/gst/GstPeerConnection.h>

#include <rtc/gst/AudioDevice.h>
#include <rtc/gst/TurnRelease.h>

#include <rtc/CandidateLine.h>
#include <rtc/GstEngine.h>

#include <nice/agent.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace yx::rtc {

using namespace std::chrono_literals;

namespace {

struct PromiseContext {
    std::shared_ptr<GstPeerConnection> pc;
    std::function<void(GstPeerConnection&, const GstStructure*)> fn;
};

// A closed connection's pipeline and the references into it, stopped and
// dropped when this goes.
struct RetiredPipeline {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* rtpbin = nullptr;
    std::map<MediaKind, GstPad*> sinkPads;
    std::map<MediaKind, GstWebRTCRTPTransceiver*> transceivers;

    RetiredPipeline() = default;
    RetiredPipeline(const RetiredPipeline&) = delete;
    RetiredPipeline& operator=(const RetiredPipeline&) = delete;
    ~RetiredPipeline() {
        if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
        for (auto& [kind, pad] : sinkPads) {
            gst_element_release_request_pad(webrtc, pad);
            gst_object_unref(pad);
        }
        for (auto& [kind, trans] : transceivers) gst_object_unref(trans);
        if (rtpbin) gst_object_unref(rtpbin);
        if (pipeline) gst_object_unref(pipeline);
    }
};

}  // namespace

GstPromise* GstPeerConnection::promiseFor(
    std::function<void(GstPeerConnection&, const GstStructure*)> fn) {
    ++inFlight_;
    auto* ctx = new PromiseContext{shared_from_this(), std::move(fn)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* ctx = static_cast<PromiseContext*>(data);
            // Copy what the reply says here: the promise is gone once this returns.
            const GstStructure* reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                                            ? gst_promise_get_reply(promise)
                                            : nullptr;
            GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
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
            loop.post([pc = std::move(ctx->pc)] { --pc->inFlight_; });
            delete ctx;
        });
}

bool GstPeerConnection::build() {
    if (core_->options.keepDecodedAudio) decoded_.reserve(kMaxDecodedKept);
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = makeElement("webrtcbin");
    if (!pipeline_ || !webrtc_) return false;
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // The configuration's transport policy: webrtcbin knows "relay only" (no check
    // leaves but through the relay); "no host" gathers as usual and names no host
    // candidate, "none" names none (onIceCandidate).
    const IceTransportPolicy policy = configuration_.iceTransportPolicy;
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE,
                 "ice-transport-policy",
                 policy == IceTransportPolicy::Relay || policy == IceTransportPolicy::None
                     ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                     : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
    // Only the TURN relay; the STUN server is never used.
    for (const auto& server : configuration_.iceServers) {
        auto uri = turnUriFor(server);
        if (!uri) {
            logf(LogSeverity::Warning, "ICE server %s not usable; no TURN server",
                 server.urls.empty() ? "<none>" : server.urls.front().c_str());
            continue;
        }
        addRedactedSecret(server.username);
        addRedactedSecret(server.credential);
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", uri->c_str(), &added);
        relayAdded_ = relayAdded_ || added;
    }
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
        // UPnP would send SSDP multicast; keepalive checks let a dead path show.
        if (NiceAgent* agent = niceAgentOf(G_OBJECT(ice))) {
            g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
            g_object_unref(agent);
        }
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) {
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
        }
        for (const auto& address : core_->options.iceLocalAddresses) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &ok);
        }
        gst_object_unref(ice);
    }
    rtpbin_ = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (rtpbin_) g_signal_connect(rtpbin_, "pad-added", G_CALLBACK(onRtpbinPad), this);
    g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), this);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(onIceState), this);
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(onConnectionState), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(onPadAdded), this);
    // Nobody reads this pipeline's bus (errors reach the log through GStreamer's
    // own log); its tasks run on the engine's streaming threads.
    core_->streaming.serve(pipeline_);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        log(LogSeverity::Error, "webrtcbin does not start");
        return false;
    }
    watchdogTimer_ = core_->engine.loop().addTimer(
        1s,
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->watchdog();
        },
        1s);
    return true;
}

// Whether the transport policy lets this side name a candidate of `type`.
bool GstPeerConnection::policyNames(const std::string& type) const {
    switch (configuration_.iceTransportPolicy) {
        case IceTransportPolicy::None:
            return false;
        case IceTransportPolicy::Relay:
            return type == "relay";
        case IceTransportPolicy::NoHost:
            return type != "host";
        case IceTransportPolicy::All:
            break;
    }
    return true;
}

// --- signal handlers (GStreamer threads: read, then post) ---

void GstPeerConnection::onNegotiationNeeded(GstElement*, gpointer data) {
    static_cast<GstPeerConnection*>(data)->onEngine([](GstPeerConnection& self) {
        self.emit([&](PeerConnectionObserver& o) { o.shouldNegotiate(self); });
    });
}

void GstPeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    std::string text = candidate ? candidate : "";
    if (text.rfind("a=", 0) == 0) text.erase(0, 2);
    static_cast<GstPeerConnection*>(data)->onEngine([mline, text](GstPeerConnection& self) {
        IceCandidate c{text, static_cast<int>(mline), std::nullopt};
        if (self.local_) {
            auto sections = parseMediaSections(self.local_->sdp);
            if (mline < sections.size() && !sections[mline].mid.empty())
                c.sdpMid = sections[mline].mid;
        }
        auto parsed = parseCandidateLine(text);
        if (!self.policyNames(parsed ? parsed->type : std::string())) return;
        if (parsed) {
            self.logEvent({{"event", "local-candidate"},
                           {"type", parsed->type},
                           {"transport", parsed->transport}});
        }
        self.emit([&](PeerConnectionObserver& o) { o.didGenerateIceCandidate(self, c); });
    });
}

void GstPeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    // Linking happens here, on the streaming thread that brought the pad: the
    // decoder must be in place before the first buffer is pushed.
    static_cast<GstPeerConnection*>(data)->onSrcPad(pad);
}

void GstPeerConnection::onRtpbinPad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    const std::string name = GST_PAD_NAME(pad);
    logf(LogSeverity::Verbose, "rtpbin pad %s", name.c_str());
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

// --- close ---

void GstPeerConnection::close() {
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
    logEvent({{"event", "closed"}});
    closed_ = true;
    // Pending completions fail once, in the order they were made.
    auto pending = std::exchange(pending_, {});
    for (auto& [id, fail] : pending) fail(engineFailure(kClosedError));
    auto waiting = std::exchange(waitingCandidates_, {});
    for (auto& [candidate, completion] : waiting) {
        if (completion) completion(engineFailure(kClosedError));
    }
    stopMedia();
    if (!relayAdded_ || !webrtc_ || settled()) return teardown();
    // What webrtcbin still has under way runs out first, bounded: a description
    // being set (which starts gathering on webrtcbin's thread) and the relay's
    // answers to allocations already asked for. Only then do the ICE streams go,
    // and with them every allocation made. The pipeline keeps running meanwhile;
    // nothing reaches the observer any more.
    core_->releases.begin();
    teardownWhenSettled(static_cast<int>(kSettleBeforeRelease / kSettleCheck));
}

// Whether webrtcbin has nothing under way that could still make an allocation:
// no operation of ours pending there, and gathering over once a local
// description was given.
bool GstPeerConnection::settled() const {
    if (inFlight_ > 0) return false;
    if (!localSet_) return true;
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
}

void GstPeerConnection::teardownWhenSettled(int checksLeft) {
    core_->engine.loop().addTimer(kSettleCheck, [self = shared_from_this(), checksLeft] {
        if (checksLeft > 0 && !self->settled()) return self->teardownWhenSettled(checksLeft - 1);
        if (checksLeft <= 0) log(LogSeverity::Warning, "closing with relay allocations under way");
        self->teardown();
        self->core_->releases.end();
    });
}

// What a closed connection stops at once: its timers, its recording, and the
// media it sends.
void GstPeerConnection::stopMedia() {
    auto& loop = core_->engine.loop();
    if (watchdogTimer_) loop.cancelTimer(std::exchange(watchdogTimer_, 0));
    if (statsTimer_) loop.cancelTimer(std::exchange(statsTimer_, 0));
    eventLog_.stop();
    if (audioInput_) {
        audioInput_->feed.close();
        if (core_->audio) core_->audio->remove(audioInput_.get());
    }
    if (videoFeeder_) videoFeeder_->close();
    if (videoFeederSource_ && videoFeeder_)
        videoFeederSource_->senders().removeRenderer(videoFeeder_);
    videoFeederSource_.reset();
}

// Stops the pipeline and drops what refers to it. Engine thread, or the
// destructor once nothing else can reach this object.
void GstPeerConnection::teardown() {
    auto& loop = core_->engine.loop();
    stopMedia();
    bool releasing = false;
    if (pipeline_) {
        if (webrtc_) g_signal_handlers_disconnect_by_data(webrtc_, this);
        if (rtpbin_) g_signal_handlers_disconnect_by_data(rtpbin_, this);
        releasing = relayAdded_ && webrtc_;
        // READY stops the streaming threads (the ICE sources' with the release),
        // so nothing calls into this object any more, and keeps the agent
        // sending the release.
        gst_element_set_state(pipeline_, releasing ? GST_STATE_READY : GST_STATE_NULL);
        if (releasing) releaseTurnAllocations(webrtc_);
    }
    audioInput_.reset();  // a push still running keeps its own reference
    videoFeeder_.reset();
    auto retired = std::make_shared<RetiredPipeline>();
    retired->pipeline = std::exchange(pipeline_, nullptr);
    retired->webrtc = webrtc_;
    retired->rtpbin = std::exchange(rtpbin_, nullptr);
    retired->sinkPads = std::exchange(sinkPads_, {});
    retired->transceivers = std::exchange(transceivers_, {});
    // Without a release under way the pipeline goes at once, with this reference;
    // with one, the factory waits for it before its engine goes.
    if (releasing) {
        PendingReleases* releases = &core_->releases;
        releases->begin();
        loop.addTimer(kTurnReleaseGrace, [retired, releases]() mutable {
            retired.reset();
            releases->end();
        });
    }
    // The call's streaming threads end once its pipeline has gone.
    if (retired->pipeline) releaseCallMemoryLater(loop, releasing ? kTurnReleaseGrace : 0s);
    webrtc_ = nullptr;
}

// What a call's own threads freed (webrtcbin's, its ICE agent's, its RTP
// sessions'; its pad tasks run on the engine's streaming threads, which stay)
// stays with the allocator's per-thread arenas, and a new call's threads take
// other arenas, so a process grew by every call it made. Once those threads are
// gone, the allocator hands the free pages back. The host's allocator settings
// are left as they are.
void GstPeerConnection::releaseCallMemoryLater(platform::RunLoop& loop,
                                               std::chrono::milliseconds pipelineGoesIn) {
    static_assert(kTurnReleaseGrace + 2s <= kClosedCallWork);
#if defined(__GLIBC__)
    loop.addTimer(pipelineGoesIn + 2s, [] { malloc_trim(0); });
#else
    (void)loop;
    (void)pipelineGoesIn;
#endif
}

}  // namespace yx::rtc
