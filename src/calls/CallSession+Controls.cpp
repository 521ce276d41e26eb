// The in-call controls: mute, hold, loudspeaker and Bluetooth, DTMF, the camera
// and the video views, start time and duration, the local tracks.

#include <YXCall.h>

#include <YXVideoCallView.h>
#include <yx/Platform.h>

#include "calls/AudioSessionUsers.h"
#include "calls/CallSessionInternal.h"
#include <rtc/RtcLog.h>
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "store/DocumentFiles.h"

#include <filesystem>

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

// ---- mute

void CallSession::sendMediaRequest(std::int64_t mediaType, bool mute) {
    if (!services_->send) return;
    // Not registered: the far end's answer is handled by the inbound dispatch.
    services_->send({{kQZMessageType, yx::Value(kinds::kDirectAvCallMediaOnOffRqt)},
                     {kQZRemoteNumber, yx::Value(getRemoteNumber())},
                     {kQZMediaType, yx::Value(mediaType)},
                     {kQZCallID, yx::Value(getCallID())},
                     {kQZBoolType, yx::Value(mute)}});
}

// The cover shown over the local preview while the camera is off, or taken
// away; the camera itself follows the facts.
void CallSession::videoMute(bool mute) {
    std::shared_ptr<ARDCaptureController> capture;
    std::shared_ptr<YXVideoCallView> views;
    std::shared_ptr<YXView> background;
    {
        std::lock_guard lock(mutex_);
        capture = fields_->captureController;
        views = facts_.views;
        if (!mute) background = std::move(fields_->localVideoBackGroundView);
    }
    if (!capture) return;
    if (!mute) {
        if (views) views->localVideoView()->setBackgroundColor(YXColor{0, 0, 0, 0});
        if (background) background->removeFromSuperview();
        return;
    }
    if (!views) return;
    const std::string imageName =
        services_->profileImageName ? services_->profileImageName().value_or("") : std::string();
    const std::string imagePath =
        (std::filesystem::path(services_->documentsFolder) / yx::store::kProfileFolder / imageName)
            .string();
    YX_LOG("::VUDEVE:: Profile ImagePath is %s ::VUDEVE::", imagePath.c_str());
    std::shared_ptr<YXCameraPreviewView> local = views->localVideoView();
    const YXRect frame = local->frame();
    const double w = frame.size.width, h = frame.size.height;
    auto cover = std::make_shared<YXView>(YXRect{{0, 0}, {w, h}});
    auto picture = std::make_shared<YXImageView>(YXRect{{0, 0}, {w, h}});
    picture->setImagePath(imagePath);
    picture->setContentMode(YXContentMode::ScaleAspectFit);
    const double x = w / 2 - 17, y = h - h / 2 - 12.25;
    auto icon = std::make_shared<YXImageView>(YXRect{{x, y}, {35, 24.5}});
    icon->setImagePath("muteVideo");
    icon->setBackgroundColor(YXColor{0, 0, 0, 0});
    YX_LOG("::VUDEVE:: X position is %f, Y Position is %f", x, y);
    cover->addSubview(picture);
    cover->addSubview(icon);
    local->addSubview(cover);
    local->setCornerRadius(8);
    local->setClipsToBounds(true);
    std::shared_ptr<YXView> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(fields_->localVideoBackGroundView, cover);
    }
    if (replaced) replaced->removeFromSuperview();
}

// Mute and unmute: the local audio (media 1) or camera (media 0) goes off or
// on, as the facts now say, and the far end is told, unless the call still
// rings here: nothing goes to the caller before the user answers.
YXReturnCode CallSession::switchMedia(std::int64_t media, bool mute) {
    if (media != 0 && media != 1)
        return isActive() ? YXReturnCodeInvalidArgument : YXReturnCodeNoActiveCall;
    const bool camera = media == 0;
    const CallEvent event = camera ? (mute ? CallEvent::VideoMute : CallEvent::VideoUnmute)
                                   : (mute ? CallEvent::Mute : CallEvent::Unmute);
    bool hasCapture = false;
    const Move move = transit(event, [&](Fields& f, const Move&) {
        hasCapture = f.captureController != nullptr;
        return true;
    });
    if (!move) return move.from == YXCallStateIdle ? YXReturnCodeNoActiveCall : refusal(move);
    if (camera && !hasCapture) return YXReturnCodeSuccess;
    if (camera) videoMute(mute);
    if (move.from == YXCallStateIncomingCall || !peerConnection()) return YXReturnCodeSuccess;
    sendMediaRequest(camera ? 2 : 1, mute);
    return YXReturnCodeSuccess;
}

YXReturnCode CallSession::mute(std::int64_t media) {
    return switchMedia(media, true);
}

YXReturnCode CallSession::unmute(std::int64_t media) {
    return switchMedia(media, false);
}

// ---- hold

void CallSession::sendHoldRequest(bool hold) {
    const std::int64_t type = callType_.load();
    if (type == YXCallTypePSTNCall) {
        registerAndSend({{kQZMessageType, yx::Value(kinds::kCallHoldUnholdRqt)},
                         {kQZRemoteNumber, yx::Value(remoteNumberWithoutPlus())},
                         {kQZStreamID, yx::Value(getCallID())},
                         {kQZHoldFlag, yx::Value(hold)}});
    } else {
        registerAndSend({{kQZMessageType, yx::Value(kinds::kDirectAvCallHoldUnholdRqt)},
                         {kQZRemoteNumber, yx::Value(getRemoteNumber())},
                         {kQZStreamID, yx::Value(getCallID())},
                         {kQZCallType, yx::Value(wireCallType(type))},
                         {kQZHoldFlag, yx::Value(hold)}});
    }
}

// The user's hold and release are events of the table: it says who holds,
// and the devices follow; the request goes out after the lock. A hold asked
// while this side holds already, or a release while it does not, is refused.
YXReturnCode CallSession::holdCall() {
    const Move move = transit(CallEvent::UserHold);
    if (!move) return refusal(move);
    sendHoldRequest(true);
    return YXReturnCodeSuccess;
}

// A release while this side's hold is still pending cancels it: the call
// stays connected, the tracks come back and the release goes out. A release
// of a confirmed hold connects the call at once unless the far end holds.
YXReturnCode CallSession::unholdCall() {
    const Move move = transit(CallEvent::UserRelease);
    if (!move) return refusal(move);
    sendHoldRequest(false);
    return YXReturnCodeSuccess;
}

// ---- loudspeaker and Bluetooth

// The host's speaker and Bluetooth are facts of the call. The shared audio
// session is routed as its owner's facts say (AudioSessionUsers.h), on its own
// queue: a call beside the owner changes nothing, and a write queued there
// reads the owner's wishes when it runs, so a call ended meanwhile is no owner.
YXReturnCode CallSession::enableSpeaker(bool on) {
    if (!isActive()) return YXReturnCodeNoActiveCall;
    const Move move = transit(on ? CallEvent::SpeakerOn : CallEvent::SpeakerOff);
    if (!move) return refusal(move);
    if (move.factsFrom.speaker == on && move.factsFrom.bluetooth == on) return YXReturnCodeSuccess;
    YX_LOG("%s", on ? "::VUDEVE:: Speaker Enabled" : "::VUDEVE:: EarPiece Enabled");
    wantAudioRoute(move.factsTo);
    return YXReturnCodeSuccess;
}

YXReturnCode CallSession::enableBluetooth(bool on) {
    if (!isActive()) return YXReturnCodeNoActiveCall;
    const Move move = transit(on ? CallEvent::BluetoothOn : CallEvent::BluetoothOff);
    if (!move) return refusal(move);
    if (move.factsFrom.bluetooth == on) return YXReturnCodeSuccess;
    wantAudioRoute(move.factsTo);
    return YXReturnCodeSuccess;
}

void CallSession::setBluetooth(rtc::AudioSession& session, bool on) {
    rtc::AudioSessionConfiguration config = session.defaultConfiguration();
    if (on) {
        YX_LOG("::VUDEVE:: Bluetooth category %s", config.category.c_str());
        config.categoryOptions = rtc::kCategoryOptionAllowBluetoothA2DP;
        YX_LOG("::VUDEVE:: Bluetooth Enabled");
        (void)session.setConfiguration(config, true);
        return;
    }
    config.categoryOptions = 0;
    session.setDefaultConfiguration(config);
    (void)session.setConfiguration(config, true);
    const Status error = session.overrideOutputAudioPort(rtc::AudioPortOverride::None);
    YX_LOG("::VUDEVE:: Port Overriden status:%d is Disabled with Error %s", error.ok() ? 1 : 0,
           error.ok() ? "(null)" : error.message().c_str());
}

void CallSession::wantAudioRoute(const CallFacts& facts) {
    rtc::AudioSession* session = nullptr;
    rtc::PeerConnectionFactory* e = nullptr;
    {
        std::lock_guard lock(mutex_);
        session = fields_->audioSessionUsed;
        e = fields_->audioEngine;
    }
    if (!session || !e) return;
    AudioSessionUsers::want(*session, this, {facts.speaker, facts.bluetooth});
    routeAsOwnerWants(*e);
}

void CallSession::routeAsOwnerWants(rtc::PeerConnectionFactory& e) {
    e.dispatcher().dispatchAsyncOnType(rtc::DispatchQueue::AudioSession, [&e] {
        rtc::AudioSession& session = e.audioSession();
        session.lockForConfiguration();
        if (const auto change = AudioSessionUsers::routeDue(session)) {
            const AudioRoute& from = change->from;
            const AudioRoute& to = change->to;
            if (from.bluetooth != to.bluetooth) setBluetooth(session, to.bluetooth);
            // Bluetooth's end puts the port back to the earpiece as well.
            if (from.speaker != to.speaker || (from.bluetooth && !to.bluetooth)) {
                const Status error = session.overrideOutputAudioPort(
                    to.speaker ? rtc::AudioPortOverride::Speaker : rtc::AudioPortOverride::None);
                if (!error.ok())
                    rtc::logf(rtc::LogSeverity::Error,
                              "(%s:%d %s): Error overriding output port: %s", "YXCall+Controls.cpp",
                              __LINE__, "enableSpeaker", error.message().c_str());
            }
        }
        session.unlockForConfiguration();
    });
}

// ---- DTMF

// Only a connected call (5, 6, 7) sends a digit; one ringing either way does not.
YXReturnCode CallSession::sendDTMFDigit(const std::string& digit) {
    const std::int64_t state = callState_.load();
    if (state == YXCallStateIdle) return YXReturnCodeNoActiveCall;
    if (!wasConnected(state)) return YXReturnCodeInvalidCallState;
    // The call id also under kQZStreamID, so that the answer finds the call.
    registerAndSend({{kQZMessageType, yx::Value(kinds::kSendDtmfToneInCallRqt)},
                     {kQZRemoteNumber, yx::Value(remoteNumberWithoutPlus())},
                     {kQZCallID, yx::Value(getCallID())},
                     {kQZStreamID, yx::Value(getCallID())},
                     {kQZDTMFDigit, yx::Value(digit)}});
    return YXReturnCodeSuccess;
}

// In-stream digits too go only into a connected call (5, 6, 7).
void CallSession::sendDTMFDigit_duration_interToneGap(const std::string& tones, double duration,
                                                      double interToneGap) {
    if (!wasConnected(callState_.load())) return;
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) return;
    std::shared_ptr<rtc::RtpSender> audio;
    for (const auto& sender : pc->senders()) {
        auto track = sender->track();
        if (track && track->kind() == rtc::MediaKind::Audio) {
            YX_LOG("Assigning audio to rtp sender");
            audio = sender;
        }
    }
    if (!audio) return;
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return;
    const int durationMs = static_cast<int>(duration * 1000);
    const int gapMs = static_cast<int>(interToneGap * 1000);
    e->dispatcher().dispatchAsyncOnType(
        rtc::DispatchQueue::AudioSession, [audio, tones, durationMs, gapMs] {
            auto dtmf = audio->dtmfSender();
            const bool ok = dtmf && dtmf->insertDtmf(tones, durationMs, gapMs);
            YX_LOG("DTMF Tone played :: [%d]", ok ? 1 : 0);
        });
}

// ---- camera and views

YXReturnCode CallSession::toggleCamera() {
    std::shared_ptr<ARDCaptureController> capture;
    {
        std::lock_guard lock(mutex_);
        capture = fields_->captureController;
    }
    if (capture) capture->switchCamera();
    return YXReturnCodeSuccess;
}

// The host's views: a fact of the live call (the first views stay); a video
// call's camera then shows its preview, and captures as the facts want.
void CallSession::setVideoView(const std::shared_ptr<YXView>& view) {
    if (!view) return;
    CallFacts given;
    given.views = YXVideoCallView::initWithFrame(view->bounds());
    given.views->setUserInteractionEnabled(false);
    std::shared_ptr<YXVideoCallView> views = given.views;
    std::shared_ptr<rtc::VideoTrack> remote, local;
    const Move shown = transit(
        CallEvent::ShowViews,
        [&](Fields& f, const Move&) {
            views->setRemoteVideoViewGravity(f.gravity);
            remote = f.remoteVideoTrack;
            local = f.localVideoTrack;
            return true;
        },
        given);
    if (!shown) return;
    view->addSubview(views);
    views->pinToSuperviewEdges();
    if (remote) {
        auto renderer = renderTrack(views->remoteVideoView(), *remote);
        std::lock_guard lock(mutex_);
        fields_->remoteRenderer = std::move(renderer);
    }
    rtc::PeerConnectionFactory* e = engine();
    if (!local || !local->source() || !e) return;
    auto capturer = e->cameraCapturerWithSource(local->source());
    if (!capturer) return;
    (void)showCapturePreview(views->localVideoView(), *capturer);
    auto settings = settingsModelForEngine(
        capturer, [e] { return e->supportedVideoCodecs(); }, services_->mediaSettings);
    auto capture = std::make_shared<ARDCaptureController>(capturer, settings);
    {
        std::lock_guard lock(mutex_);
        // A call released meanwhile takes no capture.
        if (facts_.views != views) return;
        fields_->captureController = capture;
        devicesChangedLocked();
    }
    followFacts();
}

void CallSession::setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(int position,
                                                                              YXPoint offset,
                                                                              YXRect bounds,
                                                                              double cornerRadius) {
    if (auto views = videoCallViews())
        views->setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(position, offset, bounds,
                                                                           cornerRadius);
}

void CallSession::setRemoteVideoViewGravity(int gravity) {
    std::shared_ptr<YXVideoCallView> views;
    {
        std::lock_guard lock(mutex_);
        fields_->gravity = gravity;
        views = facts_.views;
    }
    if (views) views->setRemoteVideoViewGravity(gravity);
}

int CallSession::getRemoteVideoViewGravity() const {
    auto views = videoCallViews();
    return views ? views->getRemoteVideoViewGravity() : 0;
}

// ---- times

YXDate CallSession::getCallStartTime() const {
    const double offset = services_->timeOffset ? services_->timeOffset() : 0;
    return startTime() -
           std::chrono::duration_cast<YXDate::duration>(std::chrono::duration<double>(offset));
}

double CallSession::getCallDuration() const {
    return std::chrono::duration<double>(now() - startTime()).count();
}

// ---- local tracks

// The host's switch of every local track: the microphone and the camera are
// muted or unmuted as facts (the far end is not told); the devices follow.
void CallSession::enableTracks() {
    transit(CallEvent::Unmute);
    transit(CallEvent::VideoUnmute);
}
void CallSession::disableTracks() {
    transit(CallEvent::Mute);
    transit(CallEvent::VideoMute);
}
