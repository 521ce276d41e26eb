// The in-call controls: mute, hold, loudspeaker and Bluetooth, DTMF, the camera
// and the video views, start time and duration, the local tracks.

#include <YXCall.h>

#include <YXVideoCallView.h>
#include <yx/Platform.h>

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

void CallSession::videoMute(bool mute) {
    std::shared_ptr<ARDCaptureController> capture;
    std::shared_ptr<YXVideoCallView> views;
    std::shared_ptr<YXView> background;
    {
        std::lock_guard lock(mutex_);
        capture = fields_->captureController;
        views = fields_->videoCallViews;
        if (!mute) background = std::move(fields_->localVideoBackGroundView);
    }
    if (!capture) return;
    if (!mute) {
        capture->startCapture();
        if (views) views->localVideoView()->setBackgroundColor(YXColor{0, 0, 0, 0});
        if (background) background->removeFromSuperview();
        return;
    }
    capture->stopCapture();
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
// on, and the far end is told.
YXReturnCode CallSession::switchMedia(std::int64_t media, bool mute) {
    if (!isActive()) return YXReturnCodeNoActiveCall;
    bool hasCapture = false;
    {
        std::lock_guard lock(mutex_);
        hasCapture = fields_->captureController != nullptr;
    }
    if (std::shared_ptr<rtc::PeerConnection> pc = peerConnection()) {
        for (const auto& sender : pc->senders()) {
            std::shared_ptr<rtc::MediaStreamTrack> track = sender->track();
            if (!track) continue;
            if (media == 0 && track->kind() == rtc::MediaKind::Video && hasCapture) {
                videoMute(mute);
                sendMediaRequest(2, mute);
            } else if (media == 1 && track->kind() == rtc::MediaKind::Audio) {
                track->setIsEnabled(!mute);
                sendMediaRequest(1, mute);
            }
        }
    }
    muteStatus_ = mute;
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
// and whether the tracks change; the request goes out after the lock.
YXReturnCode CallSession::holdCall() {
    const Move move = transit(CallEvent::UserHold);
    if (!move) return refusal(move);
    // Our own hold is pending or in force already: asking again changes nothing.
    if (move.factsFrom.holdStatus == YXHoldStatusLocal) return YXReturnCodeSuccess;
    applyHoldToTracks();
    sendHoldRequest(true);
    return YXReturnCodeSuccess;
}

YXReturnCode CallSession::unholdCall() {
    const Move move = transit(CallEvent::UserRelease);
    if (!move) return refusal(move);
    if (move.from == YXCallStateConnected) return YXReturnCodeSuccess;  // nothing held
    // The far end may still hold: then the tracks stay off.
    applyHoldToTracks();
    sendHoldRequest(false);
    return YXReturnCodeSuccess;
}

// ---- loudspeaker and Bluetooth

YXReturnCode CallSession::enableSpeaker(bool on) {
    if (speakerStatus_.load() == on && bluetoothStatus_.load() == on) return YXReturnCodeSuccess;
    if (!isActive()) return YXReturnCodeNoActiveCall;
    YX_LOG("%s", on ? "::VUDEVE:: Speaker Enabled" : "::VUDEVE:: EarPiece Enabled");
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return YXReturnCodeSuccess;
    e->dispatcher().dispatchAsyncOnType(
        rtc::DispatchQueue::AudioSession, [weak = weakSession(), e, on] {
            rtc::AudioSession& session = e->audioSession();
            session.lockForConfiguration();
            std::optional<rtc::Error> error = session.overrideOutputAudioPort(
                on ? rtc::AudioPortOverride::Speaker : rtc::AudioPortOverride::None);
            if (error) {
                rtc::logf(rtc::LogSeverity::Error, "(%s:%d %s): Error overriding output port: %s",
                          "YXCall+Controls.cpp", __LINE__, "enableSpeaker", error->message.c_str());
            } else if (auto self = weak.lock()) {
                self->speakerStatus_ = on;
            }
            session.unlockForConfiguration();
        });
    return YXReturnCodeSuccess;
}

YXReturnCode CallSession::enableBluetooth(bool on) {
    if (bluetoothStatus_.load() == on) return YXReturnCodeSuccess;
    if (!isActive()) return YXReturnCodeNoActiveCall;
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return YXReturnCodeSuccess;
    e->dispatcher().dispatchAsyncOnType(
        rtc::DispatchQueue::AudioSession, [weak = weakSession(), e, on] {
            rtc::AudioSession& session = e->audioSession();
            auto self = weak.lock();
            session.lockForConfiguration();
            rtc::AudioSessionConfiguration config = session.defaultConfiguration();
            if (on) {
                YX_LOG("::VUDEVE:: Bluetooth category %s", config.category.c_str());
                config.categoryOptions = rtc::kCategoryOptionAllowBluetoothA2DP;
                if (self) self->bluetoothStatus_ = true;
                YX_LOG("::VUDEVE:: Bluetooth Enabled");
                (void)session.setConfiguration(config, true);
            } else {
                config.categoryOptions = 0;
                session.setDefaultConfiguration(config);
                (void)session.setConfiguration(config, true);
                std::optional<rtc::Error> error =
                    session.overrideOutputAudioPort(rtc::AudioPortOverride::None);
                YX_LOG("::VUDEVE:: Port Overriden status:%d is Disabled with Error %s",
                       error ? 0 : 1, error ? error->message.c_str() : "(null)");
                if (self) self->bluetoothStatus_ = false;
            }
            session.unlockForConfiguration();
        });
    return YXReturnCodeSuccess;
}

// ---- DTMF

YXReturnCode CallSession::sendDTMFDigit(const std::string& digit) {
    if (!isActive()) return YXReturnCodeNoActiveCall;
    // The call id also under kQZStreamID, so that the answer finds the call.
    registerAndSend({{kQZMessageType, yx::Value(kinds::kSendDtmfToneInCallRqt)},
                     {kQZRemoteNumber, yx::Value(remoteNumberWithoutPlus())},
                     {kQZCallID, yx::Value(getCallID())},
                     {kQZStreamID, yx::Value(getCallID())},
                     {kQZDTMFDigit, yx::Value(digit)}});
    return YXReturnCodeSuccess;
}

void CallSession::sendDTMFDigit_duration_interToneGap(const std::string& tones, double duration,
                                                      double interToneGap) {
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

void CallSession::setVideoView(const std::shared_ptr<YXView>& view) {
    if (!view) return;
    std::shared_ptr<YXVideoCallView> views;
    std::shared_ptr<rtc::VideoTrack> remote, local;
    {
        std::lock_guard lock(mutex_);
        if (fields_->videoCallViews) return;
        views = YXVideoCallView::initWithFrame(view->bounds());
        views->setRemoteVideoViewGravity(fields_->gravity);
        views->setUserInteractionEnabled(false);
        fields_->videoCallViews = views;
        remote = fields_->remoteVideoTrack;
        local = fields_->localVideoTrack;
    }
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
        fields_->captureController = capture;
    }
    capture->startCapture();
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
        views = fields_->videoCallViews;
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

void CallSession::setLocalTracksEnabled(bool enabled) {
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) return;
    for (const auto& sender : pc->senders()) {
        if (auto track = sender->track()) track->setIsEnabled(enabled);
    }
}

void CallSession::enableTracks() {
    setLocalTracksEnabled(true);
}
void CallSession::disableTracks() {
    setLocalTracksEnabled(false);
}
