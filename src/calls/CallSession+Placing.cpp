// The call's start: placing a call (its checks, identity, row, audio and
// media), the ringing indication of a call that rings here, and the user's
// answer.

#include "calls/CallSession.h"

#include <YXConfiguration.h>
#include <YXDataStore.h>
#include <YXTimeText.h>
#include <yx/Platform.h>

#include "calls/CallSessionInternal.h"
#include "calls/MediaSessionSetup.h"
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "store/HistoryRow.h"

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

// ---- placing

YXReturnCode CallSession::startCallToNumber_enableRecording(
    const std::optional<std::string>& number, bool /*enableRecording*/) {
    if (YXReturnCode rc = claimOutgoing(number, true, YXCallTypeVoiceCall, nullptr)) return rc;
    return placeCall(YXCallTypeVoiceCall, nullptr);
}

YXReturnCode CallSession::startVideoCallToNumber_videoView(
    const std::optional<std::string>& number, const std::shared_ptr<YXView>& videoView) {
    // A video call is placed even while another call is active.
    if (YXReturnCode rc = claimOutgoing(number, false, YXCallTypeVideoCall, &videoView)) return rc;
    return placeCall(YXCallTypeVideoCall, &videoView);
}

YXReturnCode CallSession::startPSTNCallToNumber(const std::optional<std::string>& number) {
    if (YXReturnCode rc = claimOutgoing(number, true, YXCallTypePSTNCall, nullptr)) return rc;
    return placeCall(YXCallTypePSTNCall, nullptr);
}

// The checks of a start and its claim of the idle call as a call of `type`;
// success when this start places it. The Place step replaces the call's facts
// whole with the new call's (its number, contact, kind and views): nothing of
// the object's last call goes into this one.
YXReturnCode CallSession::claimOutgoing(const std::optional<std::string>& number, bool oneCallOnly,
                                        std::int64_t type,
                                        const std::shared_ptr<YXView>* videoView) {
    if (!number) return YXReturnCodeInvalidArgument;
    if (YXReturnCode rc = checkClientState()) return rc;
    if (oneCallOnly && isActiveCallExists()) return YXReturnCodeCallAlreadyActive;
    CallFacts call;
    call.kind = type == YXCallTypePSTNCall ? CallKind::Telephone : CallKind::App;
    call.video = type == YXCallTypeVideoCall;
    call.remoteNumber = *number;
    if (type != YXCallTypePSTNCall && services_->lookupContact)
        call.remoteContact = services_->lookupContact(*number);
    if (videoView && *videoView) {
        call.views = YXVideoCallView::initWithFrame((*videoView)->bounds());
        call.views->setUserInteractionEnabled(false);
    }
    const std::string callID = yx::platform::newUuid();
    const Move placed = transit(
        CallEvent::Place,
        [&](Fields& f, const Move&) {
            callType_ = type;
            f.callID = callID;
            if (call.views) call.views->setRemoteVideoViewGravity(f.gravity);
            return true;
        },
        call);
    if (!placed) return YXReturnCodeCallAlreadyActive;
    return YXReturnCodeSuccess;
}

// The set-up a claimed start of `type` shares: a video call's views shown in
// `videoView`, when it was given one, its row, its audio and its media, then
// the offer. Engine failures end the call; the start still succeeds.
YXReturnCode CallSession::placeCall(std::int64_t type, const std::shared_ptr<YXView>* videoView) {
    const std::string callID = getCallID();
    if (std::shared_ptr<YXVideoCallView> views = videoCallViews(); views && videoView) {
        (*videoView)->addSubview(views);
        views->pinToSuperviewEdges();
    }
    if (services_->controller)
        services_->controller->registerCallObject_forNumber(face_.shared_from_this(), callID);
    writeOutgoingRow();
    configureAudioSession();
    if (!createMedia()) {
        endCallWith(500, "", false);
        return YXReturnCodeSuccess;
    }
    if (type == YXCallTypeVideoCall && videoView) storeVideoSettings(false);
    makeOffer();
    return YXReturnCodeSuccess;
}

// The outgoing row exists from the start: a call ended before its offer was
// made still leaves one. Start and end time are the start; the end of a
// connected call rewrites them.
void CallSession::writeOutgoingRow() {
    const YXDate start = now();
    std::string callID, number;
    {
        std::lock_guard lock(mutex_);
        fields_->startTime = start;
        callID = fields_->callID.value_or("");
        number = facts_.remoteNumber.value_or("");
    }
    if (!services_->store) return;
    const std::string text = yx::stringForTimestamp(start);
    // The call goes on without waiting for its row: a user placing a call is
    // not stopped by a full disk. The row, which nothing delivers again, is
    // kept and stored once the store writes again, before the call's later
    // changes.
    storeOwnChange(
        "own row", callID,
        [callID, number, text, type = recordTypeFor(callType_.load())](YXDataStore& store) {
            return yx::store::insertOwnCallRow(store, {.shape = yx::store::RowShape::Call,
                                                       .remoteNumber = number,
                                                       .recordType = type,
                                                       .direction = YXHistoryDirectionOutgoing,
                                                       .messageID = callID,
                                                       .startTime = text,
                                                       .endTime = text,
                                                       .status = YXHistoryStatusSent})
                .ok();
        });
}

// The media settings a video call stores: the fourth of the cameras'
// resolutions and, for an incoming call, the second video codec. The lists come
// from the call's camera capturer (or one made to read them) and the engine.
void CallSession::storeVideoSettings(bool codecToo) {
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return;
    std::shared_ptr<rtc::CameraCapturer> capturer;
    std::shared_ptr<rtc::VideoTrack> local;
    {
        std::lock_guard lock(mutex_);
        if (fields_->captureController) capturer = fields_->captureController->capturer();
        local = fields_->localVideoTrack;
    }
    if (!capturer)
        capturer = e->cameraCapturerWithSource(local && local->source() ? local->source()
                                                                        : e->videoSource());
    auto settings = settingsModelForEngine(
        std::move(capturer), [e] { return e->supportedVideoCodecs(); }, services_->mediaSettings);
    if (codecToo) (void)settings->storeVideoCodecSettingAtIndex(1);
    (void)settings->storeVideoResolutionSettingAtIndex(3);
}

void CallSession::startNoAnswerTimer() {
    YX_LOG("::VUDEVE:: No Answer Timer Started");
    if (!services_->mainLoop) return;
    {
        std::lock_guard lock(mutex_);
        if (!fields_->noAnswerTimer.id) {
            armTimerLocked(&Fields::noAnswerTimer, kNoAnswerTimeout,
                           &CallSession::callNoAnswerTimeout);
            return;
        }
    }
    // The console is host code: never reached under the call's lock.
    yx::platform::console("NSTimer is already running");
}

YXReturnCode CallSession::indicateRinging(bool inAnotherCall) {
    YX_LOG("::VUDEVE:: %s", "indicateRinging");
    const std::int64_t type = callType_.load();
    if (type != YXCallTypeVideoCall && type != YXCallTypeVoiceCall) {
        YX_LOG("::VUDEVE:: Returning without sending Ringing Request for PSTN Calls ::VUDEVE::");
        return YXReturnCodeInvalidCallState;
    }
    startNoAnswerTimer();
    if (YXReturnCode rc = checkClientState()) return rc;
    const std::uint64_t id =
        registerAndSend({{kQZMessageType, yx::Value(kinds::kDirectAudioVideoCall180RingingRqt)},
                         {kQZCallType, yx::Value(wireCallType(type))},
                         {kQZRemoteNumber, yx::Value(getRemoteNumber())},
                         {kQZCallID, yx::Value(getCallID())},
                         {kQZCallWaiting, yx::Value(inAnotherCall)}});
    std::optional<std::uint64_t> earlier;
    {
        std::lock_guard lock(mutex_);
        if (services_->registry) earlier = std::exchange(fields_->ringingTransaction, id);
    }
    if (earlier && services_->registry)
        services_->registry->withdraw(*earlier, kinds::kDirectAudioVideoCall180RingingRqt);
    return YXReturnCodeSuccess;
}

void CallSession::releaseRingingRequest() {
    std::optional<std::uint64_t> id;
    {
        std::lock_guard lock(mutex_);
        id = std::exchange(fields_->ringingTransaction, std::nullopt);
    }
    if (id && services_->registry)
        services_->registry->withdraw(*id, kinds::kDirectAudioVideoCall180RingingRqt);
}

// ---- answering

YXReturnCode CallSession::answerCall() {
    const std::int32_t client = clientState();
    YX_LOG("::VUDEVE:: Reached Answer Call with Client State %ld ::VUDEVE::",
           static_cast<long>(client));
    if (YXReturnCode rc = checkClientState()) {
        if (rc == YXReturnCodeClientNotReady)
            YX_LOG("::VUDEVE:: Returning Back from Answer Call with Client State %ld ::VUDEVE::",
                   static_cast<long>(client));
        return rc;
    }
    const std::int64_t type = callType_.load();
    if (type == YXCallTypeVideoCall) {
        YX_LOG("::VUDEVE:: Video Call in Answer Audio Call is getting returned ::VUDEVE::");
        return YXReturnCodeWrongCallType;
    }
    if (YXReturnCode rc = takeAnswer()) return rc;
    createOfferAndSendAnswerSDP();
    markAnswerViewed();
    return YXReturnCodeSuccess;
}

YXReturnCode CallSession::answerVideoCall(const std::shared_ptr<YXView>& videoView) {
    YX_LOG("::VUDEVE:: Reached Answer Video Call with Client State %ld ::VUDEVE::",
           static_cast<long>(clientState()));
    if (YXReturnCode rc = checkClientState()) return rc;
    if (callType_.load() != YXCallTypeVideoCall) return YXReturnCodeWrongCallType;
    if (YXReturnCode rc = takeAnswer()) return rc;
    setVideoView(videoView);
    YX_LOG("::VUDEVE:: Calling CreateOfferAndSendAnswerSDP in Answer Video Call ::VUDEVE::");
    createOfferAndSendAnswerSDP();
    stopTone();
    enableAudioIfOwned();
    markAnswerViewed();
    return YXReturnCodeSuccess;
}

// The answer's claim: only an offered call is answered, and only once; its
// no-answer timer stops and it takes the audio session.
YXReturnCode CallSession::takeAnswer() {
    const Move answered = transit(CallEvent::Answer);
    if (!answered) return refusal(answered);
    cancelTimer(&Fields::noAnswerTimer);
    takeAudioSession();
    return YXReturnCodeSuccess;
}

// The answered call's row is seen: kept until stored, behind the ringing row
// when that is still owed.
void CallSession::markAnswerViewed() {
    if (!services_->store) return;
    const std::string callID = getCallID();
    storeOwnChange("viewed mark", callID, [callID](YXDataStore& store) {
        const bool stored = store.historyRecordSetViewedStatusForCall(callID);
        noteRowChange(stored, callID, "viewed");
        return stored;
    });
}

// A video call's audio starts once answered, when this call owns the session
// (on the engine's main queue, as the session's own changes are made).
void CallSession::enableAudioIfOwned() {
    rtc::PeerConnectionFactory* e = engine();
    if (e && ownsAudioSession()) {
        e->dispatcher().dispatchAsyncOnType(rtc::DispatchQueue::Main,
                                            [e] { e->audioSession().setIsAudioEnabled(true); });
    }
}
