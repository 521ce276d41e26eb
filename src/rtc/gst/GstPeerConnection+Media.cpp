// The send chains from the local tracks and the receive chains to the
// decoded far-end media.

#include <rtc/gst/GstPeerConnection.h>

#include <rtc/gst/AudioDevice.h>

#include <algorithm>
#include <cstring>

namespace yx::rtc {

// --- sending ---

void GstPeerConnection::buildSendChains() {
    // The codec numbers come from the answer, whichever side wrote it, since an answer settles
    // what both ends kept of the offer. Both descriptions must be in place: setDescription calls
    // this only after descriptionApplied has found the state stable with local_ and remote_ set.
    const auto& answer = local_->type == SdpType::Answer ? local_->sdp : remote_->sdp;
    const auto& far = remote_->sdp;
    // Refilled at each negotiation, ahead of the sendBuilt_ check, so a new answer's numbers
    // replace the old ones.
    ptCodec_.clear();
    ptKind_.clear();
    for (const auto& s : parseMediaSections(answer)) {
        const MediaKind kind = s.kind == "video" ? MediaKind::Video : MediaKind::Audio;
        for (int pt : s.payloads) {
            // Payload types 0 and 8 are fixed by the RTP audio profile and may come without an
            // rtpmap, so they get their names here. Any other number without an encoding stays out
            // of both maps: of 111 (mapped to OPUS), 0 and 50, the maps take 111 as OPUS and 0 as
            // PCMU.
            auto it = s.encodings.find(pt);
            std::string name = it != s.encodings.end() ? it->second
                                                       : (pt == 0   ? "PCMU"
                                                          : pt == 8 ? "PCMA"
                                                                    : "");
            if (!name.empty()) {
                ptCodec_[pt] = name;
                ptKind_[pt] = kind;
            }
        }
    }
    // This number is read from the far end's own description, even where the answer is ours. With
    // no telephone-event in it, the earlier value stays.
    for (const auto& s : parseMediaSections(far)) {
        if (s.kind == "audio") {
            if (auto te = telephoneEventPayload(s)) telephoneEventPt_.store(*te);
        }
    }
    // Later negotiations stop here: a second chain would find its webrtcbin pad already linked.
    if (sendBuilt_) return;
    sendBuilt_ = true;
    for (const auto& s : parseMediaSections(answer)) {
        if (s.kind == "audio" && localTracks_.count(MediaKind::Audio)) buildAudioSend(s);
        if (s.kind == "video" && localTracks_.count(MediaKind::Video)) buildVideoSend(s);
    }
}

// Builds encoder and payloader as one bin, links it to the pad addTrack requested, then wraps it
// in an AudioInput and hands that to the audio device. The device comes last, so captured audio
// never meets a half-built chain.
void GstPeerConnection::buildAudioSend(const MediaSection& section) {
    const auto pt = firstSendablePayload(section);
    if (!pt) {
        log(LogSeverity::Warning, "no audio codec to send in the answer");
        return;
    }
    auto it = section.encodings.find(*pt);
    // Without an encoding the number alone decides: 0 is PCMU, anything else PCMA. That holds as
    // long as firstSendablePayload lets only 0 and 8 through unmapped.
    const std::string name =
        it != section.encodings.end() ? it->second : (*pt == 0 ? "PCMU" : "PCMA");
    std::string encoder;
    if (name == "OPUS") {
        encoder = "opusenc bitrate=32000 ! rtpopuspay";
    } else if (name == "PCMU") {
        // The feed delivers 48 kHz while this payload's RTP clock is 8 kHz, so the chain
        // resamples: a 20 ms buffer of 960 samples becomes 160.
        encoder = "audioresample ! audio/x-raw,rate=8000 ! mulawenc ! rtppcmupay";
    } else {
        encoder = "audioresample ! audio/x-raw,rate=8000 ! alawenc ! rtppcmapay";
    }
    const auto te = telephoneEventPayload(section);
    // The capture's own thread encodes and sends (see SendFeed). It hands over the
    // format the encoders take, so nothing converts it on the way.
    std::string description = encoder + " name=pay pt=" + std::to_string(*pt);
    GError* error = nullptr;
    // TRUE ghosts the chain's two open ends as the bin's "sink" and "src" pads, which the linking
    // relies on. The parser can set an error and still return a bin, so the error is freed on both
    // paths.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!bin) {
        logf(LogSeverity::Error, "audio send chain: %s", error ? error->message : "?");
        if (error) g_error_free(error);
        return;
    }
    if (error) g_error_free(error);
    // The pipeline takes over the bin's floating reference here and owns it from now on.
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPad* src = gst_element_get_static_pad(bin, "src");
    auto padIt = sinkPads_.find(MediaKind::Audio);
    GstPad* sink = padIt != sinkPads_.end() ? padIt->second : nullptr;
    // The pad joins the audio transceiver (the first one of its kind without a pad).
    if (!sink || gst_pad_link(src, sink) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "audio send chain does not link");
    gst_object_unref(src);
    // The pipeline may be running already; without this the new bin would stay in its initial
    // state and refuse data.
    gst_element_sync_state_with_parent(bin);
    gst_bin_recalculate_latency(GST_BIN(pipeline_));
    // From this store on canInsertDtmf says yes and sendEvents starts to look for tones; -1 keeps
    // both off.
    sendTelephoneEventPt_.store(te ? *te : -1);
    // The RTP clock, from which sendEvents takes the length of one packet as a fiftieth: 960 ticks
    // at 48000, 160 at 8000.
    audioClockRate_ = name == "OPUS" ? 48000 : 8000;
    if (GstElement* pay = gst_bin_get_by_name(GST_BIN(bin), "pay")) {
        // Telephone events replace audio packets on their way out (see sendEvents).
        GstPad* payOut = gst_element_get_static_pad(pay, "src");
        // The probe sits behind the payloader because it reuses the finished packet's header. It
        // holds a bare `this` without a reference, so the pipeline must have stopped before the
        // connection is destroyed.
        gst_pad_add_probe(payOut, GST_PAD_PROBE_TYPE_BUFFER, sendEvents, this, nullptr);
        gst_object_unref(payOut);
        gst_object_unref(pay);
    }
    GstCaps* caps =
        gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    audioInput_ = std::make_shared<AudioInput>(bin, caps, localTracks_[MediaKind::Audio]);
    gst_caps_unref(caps);
    // Covers the order in which the media connected before this chain existed: onConnectionState
    // then found no input to open.
    if (mediaConnected_) audioInput_->feed.open();
    if (core_->audio) core_->audio->add(audioInput_);
    logf(LogSeverity::Info, "audio send chain: %s pt %d, telephone events %d", name.c_str(), *pt,
         te ? *te : -1);
    logEvent({{"event", "send-codec"}, {"kind", "audio"}, {"codec", name}, {"pt", *pt}});
}

void GstPeerConnection::buildVideoSend(const MediaSection& section) {
    const auto pt = firstSendablePayload(section);
    if (!pt) return;
    // Unlike audio, video has no number that stands for a codec by itself: at() throws on an
    // unmapped payload, so firstSendablePayload must return only mapped ones here.
    const std::string name = section.encodings.at(*pt);
    // Any name but VP9 gets the VP8 chain. Both encoders are set for speed over quality, at 600
    // kbit/s, with a keyframe at least every 60 frames (2 s at 30 frames a second).
    const std::string encoder =
        name == "VP9"
            ? "vp9enc deadline=1 cpu-used=8 target-bitrate=600000 keyframe-max-dist=60 ! rtpvp9pay"
            : "vp8enc deadline=1 cpu-used=8 target-bitrate=600000 keyframe-max-dist=60 "
              "error-resilient=1 ! "
              "rtpvp8pay";
    // The camera's thread encodes and sends (VideoFeeder): a camera that
    // captures faster than the encoder takes its frames drops them itself.
    const std::string description = encoder + " pt=" + std::to_string(*pt);
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) return;
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPad* src = gst_element_get_static_pad(bin, "src");
    auto padIt = sinkPads_.find(MediaKind::Video);
    GstPad* sink = padIt != sinkPads_.end() ? padIt->second : nullptr;
    if (!sink || gst_pad_link(src, sink) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "video send chain does not link");
    gst_object_unref(src);
    gst_element_sync_state_with_parent(bin);
    gst_bin_recalculate_latency(GST_BIN(pipeline_));
    const auto& track = localTracks_[MediaKind::Video];
    videoFeeder_ = std::make_shared<VideoFeeder>(bin, track, core_->clock);
    // Opened before it is added to the source as a renderer, so on a connected call the first
    // frame already finds it open.
    if (mediaConnected_) videoFeeder_->open();
    auto video = std::dynamic_pointer_cast<VideoTrack>(track);
    // A track that is no VideoTrack, or has no source, keeps its linked chain but gets no frames
    // from here.
    if (video && video->source()) {
        videoFeederSource_ = video->source();
        videoFeederSource_->senders().addRenderer(videoFeeder_);
    }
    logf(LogSeverity::Info, "video send chain: %s pt %d", name.c_str(), *pt);
    logEvent({{"event", "send-codec"}, {"kind", "video"}, {"codec", name}, {"pt", *pt}});
}

// --- receiving ---

void GstPeerConnection::onSrcPad(GstPad* pad) {
    // A pad without negotiated caps yet is asked what it can carry instead. Both strings belong to
    // the caps, so `enc` and `video` are taken from them before the unref.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(s, "media");
    const gchar* encoding = gst_structure_get_string(s, "encoding-name");
    std::string enc = encoding ? encoding : "";
    const bool video = media && std::strcmp(media, "video") == 0;
    gst_caps_unref(caps);
    logf(LogSeverity::Info, "receiving %s %s", video ? "video" : "audio", enc.c_str());
    std::string description;
    if (!video && enc == "OPUS") {
        description = "rtpopusdepay ! opusdec";
    } else if (!video && enc == "PCMU") {
        description = "rtppcmudepay ! mulawdec";
    } else if (!video && enc == "PCMA") {
        description = "rtppcmadepay ! alawdec";
    } else if (video && enc == "VP8") {
        description = "rtpvp8depay ! vp8dec";
    } else if (video && enc == "VP9") {
        description = "rtpvp9depay ! vp9dec";
    } else {
        // An encoding without a decoder here still gets a sink: an unlinked pad would return a
        // flow error upstream, which can stop the other streams too.
        description = "fakesink sync=false async=false";
    }
    if (description.rfind("fakesink", 0) != 0) {
        // The queue moves decoding to a thread of its own, so a slow decoder does not directly
        // hold up webrtcbin's receiving thread. Samples are handed out as soon as they are decoded
        // (sync=false); video keeps two frames at most and drops the oldest, audio drops none.
        description = "queue ! " + description +
                      (video ? " ! videoconvert ! video/x-raw,format=I420 ! appsink name=out "
                               "sync=false max-buffers=2 "
                               "drop=true"
                             : " ! audioconvert ! audioresample ! "
                               "audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                               "appsink name=out sync=false");
    }
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) return;
    // The fakesink chain has no "out" and skips this. The callbacks are set before the bin joins
    // the pipeline, so no sample can arrive ahead of them.
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "out")) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample =
            video ? &GstPeerConnection::onDecodedVideo : &GstPeerConnection::onDecodedAudio;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    // Brought to the pipeline's state before the link, so that the elements accept the first
    // packet that comes through it.
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK)
        log(LogSeverity::Error, "receive chain does not link");
    gst_object_unref(sinkPad);
}

// Runs on the receive chain's streaming thread, once per decoded buffer: it measures the level,
// then either keeps the samples or plays them, and announces the first audio.
GstFlowReturn GstPeerConnection::onDecodedAudio(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const bool allowed = buffer && self->core_->session.audioAllowed();
    // While the session allows no audio the level is stored as 0, so the last peak does not
    // linger; such a buffer is neither kept, played nor announced.
    if (buffer) self->receivedLevel_.store(allowed ? peakLevelOf(buffer) : 0);
    if (allowed) {
        if (self->core_->options.keepDecodedAudio) {
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
                std::lock_guard lock(self->decodedMutex_);
                // Within what build() reserved: a streaming thread never grows it.
                const std::size_t n =
                    std::min(map.size / 2,
                             kMaxDecodedKept - std::min(kMaxDecodedKept, self->decoded_.size()));
                // map.size is in bytes, two to a sample: 1920 bytes give 960 samples. The inner
                // min keeps the unsigned subtraction from wrapping, and once the store is full n
                // is 0, so later audio is dropped and the earliest stays.
                self->decoded_.insert(self->decoded_.end(), samples, samples + n);
                gst_buffer_unmap(buffer, &map);
            }
        } else if (self->core_->audio) {
            self->core_->audio->play(buffer);
        }
        // A host times its first audio from this, with no statistics polling.
        if (!self->firstAudioTold_.exchange(true)) {
            // The exchange lets a single callback through, and the observer is called from the
            // engine thread, not this one. The level plays no part: a silent buffer counts as
            // first audio too.
            self->onEngine([](GstPeerConnection& pc) {
                pc.emit([&](PeerConnectionObserver& o) { o.didReceiveFirstAudio(pc); });
            });
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn GstPeerConnection::onDecodedVideo(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<GstPeerConnection*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    auto frame = frameFromSample(sample);
    gst_sample_unref(sample);
    // Counted before the track is looked up, so frames count even when no remote track takes them.
    if (frame) self->receivedVideo_.frame(frame->width, frame->height);
    std::shared_ptr<VideoTrack> track;
    {
        std::lock_guard lock(self->remoteVideoMutex_);
        // Copied under the lock and used after it: the posted task holds its own reference, which
        // keeps the track alive until the media thread gets to the frame.
        track = self->remoteVideo_;
    }
    if (frame && track) {
        // Renderers get frames on the media thread.
        self->core_->media.loop().post([track, f = std::move(*frame)] { track->deliverFrame(f); });
    }
    return GST_FLOW_OK;
}

}  // namespace yx::rtc
