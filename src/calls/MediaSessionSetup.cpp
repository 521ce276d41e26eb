// A call's peer connection and local media: ICE servers, constraints and tracks.

#include "calls/MediaSessionSetup.h"

#include "YXConfiguration.h"
#include "calls/VideoViewRenderer.h"

#include <rtc/RtcLog.h>
#include <yx/Log.h>
#include <yx/Platform.h>

namespace yx::calls {

// Turns a call's settings into engine objects. The service's TURN values become an optional ICE
// entry, the entry goes into the connection configuration, and createPeerConnection opens the
// connection with it before adding local tracks chosen by call type. Everything made comes back in
// CallMedia. The offer constraints are a separate table keyed by the same call type, so a new type
// needs a case in both switches. The audio session functions stand apart: they pass platform
// events to the factory's session and queue some of the work on the main queue.
TurnServerSettings turnServerSettings(const YXConfiguration& configuration) {
    return {configuration.getTURNServerUrl(), configuration.getTURNUsername(),
            configuration.getTURNPassword()};
}

std::optional<rtc::IceServer> defaultTURNServer(const TurnServerSettings& turn) {
    // An absent URL gives no entry and no log, since the service may not have answered yet; only
    // an empty one is logged.
    if (!turn.url) return std::nullopt;
    if (turn.url->empty()) {
        // An entry without a URL would only make the engine fail later.
        YX_LOG("No TURN server: the service sent an empty URL");
        return std::nullopt;
    }
    // Missing credentials become empty strings, so a URL alone is enough to produce an entry.
    return rtc::IceServer{{*turn.url}, turn.username.value_or(""), turn.password.value_or("")};
}

rtc::IceServer defaultSTUNServer(const std::optional<std::string>& stunUrl) {
    return rtc::IceServer{{stunUrl.value_or("")}, "", ""};
}

rtc::Configuration peerConnectionConfiguration(const std::optional<rtc::IceServer>& turn) {
    rtc::Configuration config;
    // Without a TURN entry the server list stays empty; nothing else is put in its place.
    if (turn) config.iceServers.push_back(*turn);
    config.iceTransportPolicy = rtc::IceTransportPolicy::NoHost;
    // Gathering goes on after the first round, so a change of network during the call can yield
    // new candidates.
    config.continualGatheringPolicy = rtc::ContinualGatheringPolicy::GatherContinually;
    config.tcpCandidatePolicy = rtc::TcpCandidatePolicy::Disabled;
    // Lets the jitter buffer catch up faster when it has grown, which cuts delay after a burst of
    // late packets.
    config.audioJitterBufferFastAccelerate = true;
    return config;
}

rtc::MediaConstraints defaultPeerConnectionConstraints() {
    // The DTLS-SRTP key goes into the second map, while the offer constraints fill the first; the
    // two positions are not interchangeable.
    return {std::nullopt, std::map<std::string, std::string>{{rtc::kDtlsSrtpKeyAgreement, "true"}}};
}

rtc::MediaConstraints offerConstraintsForCallType(int callType) {
    // Both keys are written even when the answer is no, so "receive nothing" is stated outright
    // and differs from the empty constraints of the default case.
    const auto receive = [](bool audio, bool video) {
        return rtc::MediaConstraints{
            std::map<std::string, std::string>{
                {rtc::kOfferToReceiveAudio, audio ? rtc::kConstraintTrue : rtc::kConstraintFalse},
                {rtc::kOfferToReceiveVideo, video ? rtc::kConstraintTrue : rtc::kConstraintFalse}},
            std::nullopt};
    };
    switch (callType) {
        case 1:
            return receive(true, false);
        case 3:
        case 4:
            return receive(true, true);
        // Type 5 gets audio and video tracks in createPeerConnection but asks to receive neither,
        // so its media flows one way.
        case 5:
            return receive(false, false);
        default:
            return {};
    }
}

rtc::MediaConstraints defaultMediaAudioConstraints() {
    return {std::map<std::string, std::string>{}, std::nullopt};
}

rtc::MediaConstraints defaultMediaStreamConstraints() {
    // The bounds describe an upright picture: width 144 to 720, height 192 to 1080, at 15 to 30
    // frames a second.
    return {std::map<std::string, std::string>{{rtc::kMaxWidth, "720"},
                                               {rtc::kMinWidth, "144"},
                                               {rtc::kMaxHeight, "1080"},
                                               {rtc::kMinHeight, "192"},
                                               {rtc::kMaxFrameRate, "30"},
                                               {rtc::kMinFrameRate, "15"}},
            std::nullopt};
}

void createAudioSender(rtc::PeerConnectionFactory& factory, rtc::PeerConnection& peerConnection) {
    // The chain is source, track, sender. The track carries the same stream id as the video track,
    // which groups the two at the receiver.
    auto source = factory.audioSourceWithConstraints(defaultMediaAudioConstraints());
    auto track = factory.audioTrackWithSource(source, kAudioTrackId);
    (void)peerConnection.addTrack(track, {kMediaStreamId});
}

std::shared_ptr<rtc::VideoTrack> createLocalVideoTrack(
    rtc::PeerConnectionFactory& factory, const std::shared_ptr<YXVideoCallView>& videoView,
    const std::shared_ptr<YXUserDefaults>& settingsStorage,
    std::shared_ptr<ARDCaptureController>* captureController) {
    auto source = factory.videoSource();
    // The capturer feeds the same source that the returned track reads, so camera frames reach the
    // track without further wiring.
    auto capturer = factory.cameraCapturerWithSource(source);
    // Preview and controller need both a view and a capturer; if either is missing the caller's
    // controller pointer is left untouched.
    if (videoView && capturer) {
        (void)showCapturePreview(videoView->localVideoView(), *capturer);
        auto settings = settingsModelForEngine(
            capturer, [&factory] { return factory.supportedVideoCodecs(); }, settingsStorage);
        // The call starts it: the camera captures as the call's facts want.
        auto controller = std::make_shared<ARDCaptureController>(capturer, std::move(settings));
        // Ownership passes to the caller. With a null out pointer the local controller is released
        // at the end of this block.
        if (captureController) *captureController = std::move(controller);
    }
    return factory.videoTrackWithSource(source, kVideoTrackId);
}

CallMedia createPeerConnection(rtc::PeerConnectionFactory& factory,
                               const PeerConnectionSetup& setup) {
    YX_LOG("%s", __func__);
    CallMedia media;
    media.peerConnection = factory.peerConnectionWithConfiguration(
        peerConnectionConfiguration(defaultTURNServer(setup.turn)),
        defaultPeerConnectionConstraints(), setup.observer);
    YX_LOG("::VUDEVE:: Peer Connection Initialized %p",
           static_cast<const void*>(media.peerConnection.get()));
    // A null connection skips all track work, and the caller gets a CallMedia with every pointer
    // null.
    if (media.peerConnection) {
        switch (setup.callType) {
            case 1:
            case 2:
                createAudioSender(factory, *media.peerConnection);
                break;
            case 3:
            case 4:
            case 5:
                // Audio is added before video, and this order is the same for types 3, 4 and 5.
                createAudioSender(factory, *media.peerConnection);
                media.localVideoTrack = createLocalVideoTrack(
                    factory, setup.videoView, setup.settingsStorage, &media.captureController);
                // The track is also kept in CallMedia, so the caller can reach it after the
                // connection has taken it.
                if (media.localVideoTrack)
                    (void)media.peerConnection->addTrack(media.localVideoTrack, {kMediaStreamId});
                break;
            default:
                break;
        }
    }
    // Runs whether or not a connection was made.
    rtc::setMinDebugLogLevel(rtc::LogSeverity::Info);
    return media;
}

void audioSessionDidActivate(rtc::PeerConnectionFactory& factory) {
    YX_LOG("::VUDEVE:: YX Audio Session Activated ::VUDEVE::");
    rtc::AudioSession& session = factory.audioSession();
    // The engine's session hears of the activation at once; enabling audio follows as a later
    // task, so audio may still be off when this function returns.
    session.audioSessionDidActivate();
    factory.dispatcher().dispatchAsyncOnType(rtc::DispatchQueue::Main,
                                             [&session] { session.setIsAudioEnabled(true); });
}

void audioSessionDidDeactivate(rtc::PeerConnectionFactory& factory) {
    YX_LOG("::VUDEVE:: YX Audio Session DEACTIVATED ");
    factory.audioSession().audioSessionDidDeactivate();
}

void CallAudioSessionEvents::audioSessionDidStopPlayOrRecord(rtc::AudioSession&) {
    dispatcher_.dispatchAsyncOnType(rtc::DispatchQueue::Main, [] {
        // The name is spelled out because __func__ inside a lambda names the lambda's call
        // operator, not this method.
        rtc::logf(rtc::LogSeverity::Info,
                  "(MediaSessionSetup.cpp:%d %s): audioSessionDidStopPlayOrRecord", __LINE__,
                  "audioSessionDidStopPlayOrRecord");
    });
}

void CallAudioSessionEvents::audioSessionDidChangeRoute(rtc::AudioSession&, long reason,
                                                        const std::string& previousRoute) {
    platform::console("reason : %ld prev route : %s", reason, previousRoute.c_str());
}

void CallAudioSessionEvents::audioSessionDidDetectPlayoutGlitch(rtc::AudioSession&,
                                                                std::int64_t totalGlitches) {
    // The cast matches %lld on platforms where std::int64_t is a long.
    rtc::logf(rtc::LogSeverity::Info,
              "(MediaSessionSetup.cpp:%d %s): Audio session detected glitch, total: %lld", __LINE__,
              __func__, static_cast<long long>(totalGlitches));
}

}  // namespace yx::calls
