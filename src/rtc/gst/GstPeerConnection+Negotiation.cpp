// Offer and answer, descriptions, remote candidates and local tracks.

#include <rtc/gst/GstPeerConnection.h>

#include <rtc/CandidateLine.h>

namespace yx::rtc {

namespace {

// The codecs and payload numbers this engine proposes by itself, in order of preference. The
// caller owns the caps and must unref them. TELEPHONE-EVENT is in capitals, as encoding names are
// in GStreamer caps; lowerTelephoneEvent turns it back in the finished SDP.
GstCaps* audioCodecCaps() {
    return gst_caps_from_string(
        "application/"
        "x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)"
        "2;"
        "application/x-rtp,media=audio,encoding-name=PCMU,payload=0,clock-rate=8000;"
        "application/x-rtp,media=audio,encoding-name=PCMA,payload=8,clock-rate=8000;"
        "application/x-rtp,media=audio,encoding-name=TELEPHONE-EVENT,payload=126,clock-rate=8000");
}

// VP8 leads, so an offer prefers it. In an answer, capsInOrderOf puts the offer's own numbers and
// order in place of these.
GstCaps* videoCodecCaps() {
    return gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000;"
        "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000");
}

// Codec preferences in the order of a received section (the ones this engine
// can use), so that an answer leads with the offer's first usable codec.
GstCaps* capsInOrderOf(const MediaSection& section) {
    // Stays empty when the engine can use nothing in the section; create checks for that before it
    // sets the preferences.
    GstCaps* caps = gst_caps_new_empty();
    for (int pt : section.payloads) {
        if (!engineCanUse(section, pt)) continue;
        auto it = section.encodings.find(pt);
        std::string name = it != section.encodings.end() ? it->second : (pt == 0 ? "PCMU" : "PCMA");
        int clock = name == "OPUS" ? 48000 : (section.kind == "video" ? 90000 : 8000);
        // The rtpmap's clock wins over the default. atoi stops at the next slash, so an entry such
        // as "opus/48000/2" gives 48000.
        if (auto map = section.rtpmaps.find(pt); map != section.rtpmaps.end()) {
            const auto first = map->second.find('/');
            if (first != std::string::npos) clock = std::atoi(map->second.c_str() + first + 1);
        }
        GstStructure* st =
            gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, section.kind.c_str(),
                              "encoding-name", G_TYPE_STRING, name.c_str(), "payload", G_TYPE_INT,
                              pt, "clock-rate", G_TYPE_INT, clock, nullptr);
        if (name == "OPUS") gst_structure_set(st, "encoding-params", G_TYPE_STRING, "2", nullptr);
        // The caps take ownership of the structure, so it is not freed here.
        gst_caps_append_structure(caps, st);
    }
    return caps;
}

// The SDK's SDP spells the telephone-event codec in lower case.
std::string lowerTelephoneEvent(std::string sdp) {
    // The slash limits the match to a codec name followed by its clock rate, but only the 15
    // letters before it are replaced. The text at `pos` is then lower case, so searching again
    // from there moves on to the next one.
    for (auto pos = sdp.find("TELEPHONE-EVENT/"); pos != std::string::npos;
         pos = sdp.find("TELEPHONE-EVENT/", pos)) {
        sdp.replace(pos, 15, "telephone-event");
    }
    return sdp;
}

// Tells three cases apart: no reply gives the fallback, an error gives its message, and a reply
// without an error gives an empty string. setDescription passes an empty fallback, so there a
// reply with no structure counts as success.
std::string errorOf(const GstStructure* reply, const char* fallback) {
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

}  // namespace

// --- offer/answer ---

void GstPeerConnection::ensureTransceiver(MediaKind kind,
                                          GstWebRTCRTPTransceiverDirection direction) {
    // One transceiver per kind. An existing one keeps its direction, so asking to receive audio
    // does not turn a track's SENDRECV into RECVONLY.
    if (transceivers_.count(kind)) return;
    GstCaps* caps = kind == MediaKind::Audio ? audioCodecCaps() : videoCodecCaps();
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", direction, caps, &trans);
    gst_caps_unref(caps);
    if (trans) transceivers_[kind] = trans;
}

void GstPeerConnection::create(bool offer, const MediaConstraints& constraints,
                               SdpCompletion completion) {
    // Shared because two places may have to call it: the pending entry, if the connection closes
    // first, and the promise's reply. takePending decides between them, so it is called once.
    auto shared = std::make_shared<SdpCompletion>(std::move(completion));
    onEngine([offer, constraints, shared](GstPeerConnection& self) {
        if (self.closed_) return (*shared)(engineFailure(kClosedError));
        // An answer needs an offer as the latest remote description; one that was already followed
        // by a remote answer does not count.
        if (!offer && !(self.remote_ && self.remote_->type == SdpType::Offer)) {
            return (*shared)(engineFailure("no remote offer to answer"));
        }
        if (offer && constraints.mandatory) {
            for (auto [key, kind] : {std::pair{kOfferToReceiveAudio, MediaKind::Audio},
                                     std::pair{kOfferToReceiveVideo, MediaKind::Video}}) {
                auto it = constraints.mandatory->find(key);
                // Only the exact value kConstraintTrue adds a transceiver; other values neither
                // add nor remove one.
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
                // The line above files each section that is not video under audio, so the kind is
                // checked again here. Otherwise a data section would overwrite the audio
                // transceiver's preferences.
                if ((section.kind != "audio" && section.kind != "video") ||
                    it == self.transceivers_.end())
                    continue;
                GstCaps* caps = capsInOrderOf(section);
                // With no usable codec in the section, the transceiver keeps the preferences it
                // had instead of getting an empty set.
                if (!gst_caps_is_empty(caps))
                    g_object_set(it->second, "codec-preferences", caps, nullptr);
                gst_caps_unref(caps);
            }
        }
        // Registered before the signal goes out, so the reply finds the entry however soon it
        // comes.
        const auto id = self.addPending([shared](Status failed) { (*shared)(std::move(failed)); });
        GstPromise* promise =
            self.promiseFor([offer, id, shared](GstPeerConnection& pc, const GstStructure* reply) {
                if (!pc.takePending(id)) return;  // closed meanwhile: already failed
                GstWebRTCSessionDescription* desc = nullptr;
                if (reply)
                    gst_structure_get(reply, offer ? "offer" : "answer",
                                      GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
                if (!desc) {
                    // A reply with neither a description nor an error makes errorOf return an
                    // empty string, so the fallback text is needed a second time below.
                    auto message = errorOf(reply, "the engine made no description");
                    return (*shared)(engineFailure(
                        message.empty() ? "the engine made no description" : message));
                }
                // The text is a copy of its own, so the description can be freed before the string
                // is edited. The edits reach only the SDP handed to the caller, not webrtcbin's
                // own description.
                gchar* text = gst_sdp_message_as_text(desc->sdp);
                std::string sdp = text ? text : "";
                g_free(text);
                gst_webrtc_session_description_free(desc);
                if (!offer && pc.remote_) sdp = keepTelephoneEvent(sdp, pc.remote_->sdp);
                sdp = lowerTelephoneEvent(sdp);
                (*shared)(SessionDescription{offer ? SdpType::Offer : SdpType::Answer, sdp});
            });
        g_signal_emit_by_name(self.webrtc_, offer ? "create-offer" : "create-answer", nullptr,
                              promise);
        // Gives up only our reference; webrtcbin holds its own until it has replied.
        gst_promise_unref(promise);
    });
}

void GstPeerConnection::setDescription(bool local, const SessionDescription& sdp,
                                       ErrorCompletion completion) {
    // Shared between the pending entry and the reply, as in create.
    auto shared = std::make_shared<ErrorCompletion>(std::move(completion));
    onEngine([local, sdp, shared](GstPeerConnection& self) {
        if (self.closed_) return (*shared)(engineFailure(kClosedError));
        if (!looksLikeSdp(sdp.sdp)) return (*shared)(engineFailure("invalid SDP"));
        // A provisional answer is recorded; media starts with the final answer.
        if (!local && sdp.type == SdpType::PrAnswer) {
            {
                std::lock_guard lock(self.mutex_);
                self.signaling_ = SignalingState::HaveRemotePrAnswer;
            }
            // Logged and emitted after the lock is gone: an observer that calls back into the
            // connection would otherwise block on the same mutex.
            self.logEvent({{"event", "signaling-state"},
                           {"state", toString(SignalingState::HaveRemotePrAnswer)}});
            self.emit([&](PeerConnectionObserver& o) {
                o.didChangeSignalingState(self, SignalingState::HaveRemotePrAnswer);
            });
            // remote_ and remoteSet_ are left alone, so remote candidates go on waiting for the
            // final answer.
            return (*shared)(Status());
        }
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new(&message);
        const std::string text = sdpForEngine(sdp.sdp);
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                         static_cast<guint>(text.size()), message) != GST_SDP_OK) {
            gst_sdp_message_free(message);
            return (*shared)(engineFailure("invalid SDP"));
        }
        // The provisional type is reached only by a local description, since a remote one has
        // returned above.
        const GstWebRTCSDPType type = sdp.type == SdpType::Offer      ? GST_WEBRTC_SDP_TYPE_OFFER
                                      : sdp.type == SdpType::PrAnswer ? GST_WEBRTC_SDP_TYPE_PRANSWER
                                                                      : GST_WEBRTC_SDP_TYPE_ANSWER;
        // The description takes over the message: freeing `desc` below frees both, and the message
        // must not be freed separately from here on.
        GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, message);
        const auto id = self.addPending([shared](Status failed) { (*shared)(std::move(failed)); });
        GstPromise* promise = self.promiseFor(
            [local, sdp, id, shared](GstPeerConnection& pc, const GstStructure* reply) {
                if (!pc.takePending(id)) return;
                auto message = errorOf(reply, "");
                if (!message.empty()) return (*shared)(engineFailure(message));
                // Recorded before the completion runs, so the caller already finds the new state
                // there. What is stored is the caller's SDP, not the text sdpForEngine made of it.
                // The completion may close the connection, hence the check of closed_ after it.
                const bool negotiated = pc.descriptionApplied(local, sdp);
                (*shared)(Status());
                // The send chains come after the completion, which sends the answer
                // (or acknowledges it): the far end goes on meanwhile.
                if (negotiated && !pc.closed_) pc.buildSendChains();
            });
        self.localSet_ = self.localSet_ || local;
        g_signal_emit_by_name(self.webrtc_,
                              local ? "set-local-description" : "set-remote-description", desc,
                              promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(desc);
    });
}

// Works out the signaling state, tells the observer, builds the far end's stream and releases
// waiting candidates. A local offer gives HaveLocalOffer and returns false; the remote answer to
// it leaves the default Stable and returns true, which starts the send chains.
bool GstPeerConnection::descriptionApplied(bool local, const SessionDescription& sdp) {
    SignalingState state = SignalingState::Stable;
    if (sdp.type == SdpType::Offer) {
        state = local ? SignalingState::HaveLocalOffer : SignalingState::HaveRemoteOffer;
        offerSeen_ = sdp;
    } else if (sdp.type == SdpType::PrAnswer) {
        state = local ? SignalingState::HaveLocalPrAnswer : SignalingState::HaveRemotePrAnswer;
    }
    {
        std::lock_guard lock(mutex_);
        (local ? local_ : remote_) = sdp;
        signaling_ = state;
    }
    logEvent({{"event", "signaling-state"}, {"state", toString(state)}});
    emit([&](PeerConnectionObserver& o) { o.didChangeSignalingState(*this, state); });

    if (!local) {
        // Set before the queue is emptied below: from now on addIceCandidate applies candidates
        // directly.
        remoteSet_ = true;
        // The far end's media, as one stream with a track per sending section.
        if (!remoteStream_) {
            std::vector<std::shared_ptr<AudioTrack>> audio;
            std::vector<std::shared_ptr<VideoTrack>> video;
            std::string streamId = "default";
            for (const auto& s : parseMediaSections(sdp.sdp)) {
                // The direction is written from the far end's view, so these two are the ones in
                // which it sends.
                if (s.direction != "sendrecv" && s.direction != "sendonly") continue;
                // The last sending section that names a stream gives the stream its id; "default"
                // remains when none does.
                if (!s.streamId.empty()) streamId = s.streamId;
                if (s.kind == "audio" && audio.empty()) {
                    // Only the first sending section of each kind makes a track. Its id is built
                    // from that section's stream id: "s1" gives "s1a0", and a section without one
                    // gives "a0".
                    audio.push_back(std::make_shared<AudioTrack>(s.streamId + "a0", nullptr));
                } else if (s.kind == "video" && video.empty()) {
                    video.push_back(std::make_shared<VideoTrack>(s.streamId + "v0", nullptr));
                }
            }
            // Without a sending section remoteStream_ stays null, so a later description can still
            // create the stream; once made, it is not built again.
            if (!audio.empty() || !video.empty()) {
                remoteStream_ = std::make_shared<MediaStream>(streamId, audio, video);
                if (!video.empty()) {
                    // onDecodedVideo reads this pointer on a streaming thread, hence the lock of
                    // its own.
                    std::lock_guard lock(remoteVideoMutex_);
                    remoteVideo_ = video.front();
                }
                logEvent(
                    {{"event", "track-added"}, {"audio", audio.size()}, {"video", video.size()}});
                auto stream = remoteStream_;
                emit([&](PeerConnectionObserver& o) { o.didAddStream(*this, stream); });
            }
        }
        // closed_ is checked before each candidate because a completion may close the connection.
        // Each entry is moved out and removed before it is applied, so a completion that reaches
        // the queue finds it consistent.
        while (!waitingCandidates_.empty() && !closed_) {
            auto [candidate, completion] = std::move(waitingCandidates_.front());
            waitingCandidates_.pop_front();
            applyCandidate(candidate, std::move(completion));
        }
    }
    return state == SignalingState::Stable && local_ && remote_;
}

void GstPeerConnection::addIceCandidate(const IceCandidate& candidate, ErrorCompletion completion) {
    auto shared = std::make_shared<ErrorCompletion>(std::move(completion));
    onEngine([candidate, shared](GstPeerConnection& self) {
        // Accepts an empty completion, so the paths below need not check for one.
        auto done = [shared](Status e) {
            if (*shared) (*shared)(std::move(e));
        };
        if (self.closed_) return done(engineFailure(kClosedError));
        // Checked before the count, so malformed lines do not use up the bound.
        if (!parseCandidateLine(candidate.sdp)) return done(engineFailure("invalid candidate"));
        if (self.remoteCandidates_ >= kMaxRemoteCandidates) {
            // The counter goes one past the bound and stops there: the first candidate too many
            // matches and logs the warning, later ones fail in silence.
            if (self.remoteCandidates_++ == kMaxRemoteCandidates)
                log(LogSeverity::Warning, "remote candidates beyond the bound dropped");
            return done(engineFailure("too many candidates"));
        }
        ++self.remoteCandidates_;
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
    // Accepts the SDP attribute form too: "a=candidate:1 ..." is passed on as "candidate:1 ...".
    if (line.rfind("a=", 0) == 0) line.erase(0, 2);
    if (auto parsed = parseCandidateLine(line)) lastRemoteCandidateType_ = parsed->type;
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                          line.c_str());
    // The signal returns no result, so success here means that the candidate was handed over, not
    // that it led to a path.
    if (completion) completion(Status());
}

std::shared_ptr<RtpSender> GstPeerConnection::addTrack(
    const std::shared_ptr<MediaStreamTrack>& track, const std::vector<std::string>& streamIds) {
    if (!track) return nullptr;
    std::shared_ptr<RtpSender> sender;
    // Waiting is what makes it sound to capture the locals by reference. Any early return in the
    // block leaves `sender` null, which is what the caller gets.
    runOnEngineAndWait([&] {
        // One local track per kind: a second audio or video track is refused with null.
        if (closed_ || localTracks_.count(track->kind())) return;
        const MediaKind kind = track->kind();
        auto it = transceivers_.find(kind);
        // The kind already has a transceiver, for instance from an offer to receive: it is turned
        // to send as well, and the pad is requested by its media line, so index 1 asks for
        // "sink_1".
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
                // A pad without a transceiver is of no use, so it goes back to webrtcbin; the
                // request also gave us a reference, which is dropped separately.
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
        // Holds the connection weakly, so a host that keeps the sender does not keep the
        // connection alive; once it is gone, GstDtmfSender's calls return false.
        if (kind == MediaKind::Audio) dtmf = std::make_shared<GstDtmfSender>(weak_from_this());
        sender = std::make_shared<GstRtpSender>(track, streamIds, dtmf);
        std::lock_guard lock(mutex_);
        senders_.push_back(sender);
    });
    return sender;
}

}  // namespace yx::rtc
