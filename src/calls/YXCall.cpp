// The call's public face: the class operations, and every other operation
// forwarded to the call's session (CallSession.h).

#include <YXCall.h>

#include "calls/CallServices.h"
#include "calls/CallSession.h"
#include "client/SdkRuntime.h"

#include <mutex>

using yx::calls::CallSession;

namespace {

// The SDK's own call services, once it is built.
const yx::CallServices* sharedCallServices() {
    // Two cases end in null: no runtime yet, and a runtime whose `calls` is not set. Callers need
    // one check for both.
    const yx::SdkRuntime* runtime = yx::sdkRuntime();
    return runtime ? runtime->calls : nullptr;
}

// Held for the whole copy in both accessors, so that a reader never gets options that another
// thread has only half replaced.
std::mutex gEngineOptionsMutex;
YXCallEngineOptions& engineOptionsStore() {
    // The object is never deleted, so no destructor runs for it at exit and code still running
    // then can read it. The static itself is initialised once, even when two threads come here
    // first together.
    static auto* options = new YXCallEngineOptions();  // lives as long as the process
    return *options;
}

}  // namespace

// ---- creation

void YXCall::setEngineOptions(YXCallEngineOptions options) {
    std::lock_guard lock(gEngineOptionsMutex);
    engineOptionsStore() = std::move(options);
}

YXCallEngineOptions YXCall::engineOptions() {
    std::lock_guard lock(gEngineOptionsMutex);
    // The copy is made before the lock is released. The caller owns a snapshot: changing it has no
    // effect on the stored options until it goes back through setEngineOptions().
    return engineOptionsStore();
}

std::shared_ptr<YXCall> YXCall::init() {
    const yx::CallServices* shared = sharedCallServices();
    // Before the SDK is built the call gets default-constructed services instead of being refused,
    // so code that uses them must be ready for services that are not set.
    auto call = CallSession::create(shared ? *shared : yx::CallServices());
    // Done here, on a finished call that already has its owner; the YXCall constructor does not
    // ask for it.
    call->session_->listenToAudioSession();
    return call;
}

std::shared_ptr<YXCall> YXCall::callWithID(std::string_view callID) {
    const yx::CallServices* shared = sharedCallServices();
    YXSessionController* controller = shared ? shared->controller : nullptr;
    // Null means no built SDK, no controller or an empty ID. The cast below adds one more case: a
    // session found under this ID that is not a YXCall also comes back as null.
    if (!controller || callID.empty()) return nullptr;
    // The registry owns the call while it lives; the shared pointer keeps it
    // alive for as long as the host holds it, even past its end.
    return std::dynamic_pointer_cast<YXCall>(controller->callSessionForNumber(callID));
}

// The session gets a reference to a call that is still being built. Its constructor must not use
// the forwarding methods below, because session_ is set only after that constructor has returned.
YXCall::YXCall(ConstructionKey key)
    : session_(std::make_unique<CallSession>(*this, key.services)) {}

// Deleting through the unique_ptr needs the complete CallSession type, which the include at the
// top of this file provides.
YXCall::~YXCall() = default;

// ---- everything else is the session's

std::string YXCall::description() const {
    // session_ is set in the constructor and not reset in this file, so the forwards use it
    // without a check. They take no lock and stay in the caller's thread; any locking or change of
    // thread has to happen in CallSession.
    return session_->description();
}

std::int64_t YXCall::getCallState() const {
    return session_->getCallState();
}
YXCallType YXCall::getCallType() const {
    return session_->getCallType();
}
YXHoldStatus YXCall::getHoldState() const {
    return session_->getHoldState();
}
bool YXCall::isMuted() const {
    return session_->isMuted();
}
bool YXCall::isOnSpeaker() const {
    return session_->isOnSpeaker();
}
bool YXCall::isOnBluetooth() const {
    return session_->isOnBluetooth();
}
bool YXCall::isIncomingPSTNCall() const {
    return session_->isIncomingPSTNCall();
}
bool YXCall::isRecording() const {
    return session_->isRecording();
}
std::string YXCall::getCallID() const {
    return session_->getCallID();
}
std::string YXCall::getRemoteNumber() const {
    return session_->getRemoteNumber();
}
std::shared_ptr<YXContact> YXCall::getRemoteContact() const {
    return session_->getRemoteContact();
}
yx::Dictionary YXCall::getOtherCallInfo() const {
    return session_->getOtherCallInfo();
}
// An empty optional lets the caller tell a missing ID from an empty string.
std::optional<std::string> YXCall::mediaServerID() const {
    return session_->mediaServerID();
}
std::optional<std::string> YXCall::AWSKey() const {
    return session_->AWSKey();
}
// The caller shares ownership of the view, so the view can outlive the call.
std::shared_ptr<YXVideoCallView> YXCall::videoCallViews() const {
    return session_->videoCallViews();
}
std::shared_ptr<YXView> YXCall::localVideoBackGroundView() const {
    return session_->localVideoBackGroundView();
}
bool YXCall::isActive() const {
    return session_->isActive();
}
bool YXCall::isActiveCallExists() const {
    return session_->isActiveCallExists();
}
bool YXCall::isUserOnAnActiveCall() const {
    return session_->isUserOnAnActiveCall();
}
YXDate YXCall::startTime() const {
    return session_->startTime();
}
void YXCall::setStartTime(YXDate t) {
    session_->setStartTime(t);
}
// Held weakly on the way in: the host must keep its delegate alive itself, as passing it here does
// not.
void YXCall::setDelegate(std::weak_ptr<YXCallDelegate> delegate) {
    session_->setDelegate(std::move(delegate));
}
// The caller has to lock() the result and test it, since the delegate may have gone in the
// meantime.
std::weak_ptr<YXCallDelegate> YXCall::delegate() const {
    return session_->delegate();
}

// An absent number is passed on as it is; this layer checks no argument, and the return code is
// the session's answer.
YXReturnCode YXCall::startCallToNumber_enableRecording(const std::optional<std::string>& number,
                                                       bool enableRecording) {
    return session_->startCallToNumber_enableRecording(number, enableRecording);
}
YXReturnCode YXCall::startVideoCallToNumber_videoView(const std::optional<std::string>& number,
                                                      const std::shared_ptr<YXView>& videoView) {
    return session_->startVideoCallToNumber_videoView(number, videoView);
}
YXReturnCode YXCall::startPSTNCallToNumber(const std::optional<std::string>& number) {
    return session_->startPSTNCallToNumber(number);
}
void YXCall::startNoAnswerTimer() {
    session_->startNoAnswerTimer();
}
YXReturnCode YXCall::indicateRinging(bool inAnotherCall) {
    return session_->indicateRinging(inAnotherCall);
}
std::string YXCall::documentsFilePathForFileName(std::string_view fileName) const {
    return session_->documentsFilePathForFileName(fileName);
}

YXReturnCode YXCall::answerCall() {
    return session_->answerCall();
}
YXReturnCode YXCall::answerVideoCall(const std::shared_ptr<YXView>& videoView) {
    return session_->answerVideoCall(videoView);
}
YXReturnCode YXCall::endCall(const std::optional<std::string>& reason) {
    return session_->endCall(reason);
}
// Unlike endCall(), this form also carries a numeric code; both go to separate session methods, so
// a change to one does not reach the other here.
YXReturnCode YXCall::endCall_reason(std::int64_t code, const std::optional<std::string>& reason) {
    return session_->endCall_reason(code, reason);
}

// `media` is handed on unchecked as a plain integer, and unmute() takes the same type.
YXReturnCode YXCall::mute(std::int64_t media) {
    return session_->mute(media);
}
YXReturnCode YXCall::unmute(std::int64_t media) {
    return session_->unmute(media);
}
YXReturnCode YXCall::holdCall() {
    return session_->holdCall();
}
YXReturnCode YXCall::unholdCall() {
    return session_->unholdCall();
}
YXReturnCode YXCall::enableSpeaker(bool on) {
    return session_->enableSpeaker(on);
}
YXReturnCode YXCall::enableBluetooth(bool on) {
    return session_->enableBluetooth(on);
}
YXReturnCode YXCall::sendDTMFDigit(const std::string& digit) {
    return session_->sendDTMFDigit(digit);
}
// Unlike sendDTMFDigit(), this returns nothing, so the caller cannot learn from the call itself
// whether the tones were accepted.
void YXCall::sendDTMFDigit_duration_interToneGap(const std::string& tones, double duration,
                                                 double interToneGap) {
    session_->sendDTMFDigit_duration_interToneGap(tones, duration, interToneGap);
}
YXReturnCode YXCall::toggleCamera() {
    return session_->toggleCamera();
}
void YXCall::setVideoView(const std::shared_ptr<YXView>& view) {
    session_->setVideoView(view);
}
// In the YXVideoCallView method of the same name, position 4 uses `bounds` and ignores `offset`,
// while the other positions use `offset` and ignore `bounds`.
void YXCall::setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(int position,
                                                                         YXPoint offset,
                                                                         YXRect bounds,
                                                                         double cornerRadius) {
    session_->setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(position, offset, bounds,
                                                                          cornerRadius);
}
// In YXVideoCallView a gravity of 1 fills the view with the remote picture; any other value takes
// the other layout branch.
void YXCall::setRemoteVideoViewGravity(int gravity) {
    session_->setRemoteVideoViewGravity(gravity);
}
int YXCall::getRemoteVideoViewGravity() const {
    return session_->getRemoteVideoViewGravity();
}
// Goes to a different session method than startTime(), so do not swap one for the other without
// checking both in CallSession.
YXDate YXCall::getCallStartTime() const {
    return session_->getCallStartTime();
}
double YXCall::getCallDuration() const {
    return session_->getCallDuration();
}
void YXCall::enableTracks() {
    session_->enableTracks();
}
void YXCall::disableTracks() {
    session_->disableTracks();
}

void YXCall::playRingtone() {
    session_->playRingtone();
}
void YXCall::playCallWaitingtone() {
    session_->playCallWaitingtone();
}
void YXCall::playRingbackTone() {
    session_->playRingbackTone();
}
void YXCall::playProgressTone() {
    session_->playProgressTone();
}
// Takes no tone name, so the caller need not remember which of the play methods it used last.
void YXCall::stopTone() {
    session_->stopTone();
}

// Hands out the reports as a list, whereas mediaCountsWithCompletion() goes to the peer connection
// itself and sums the streams into totals.
void YXCall::statistics(std::function<void(std::vector<ARDStatsReport>)> completion) const {
    session_->statistics(std::move(completion));
}
// Not const, unlike the getters above. The samples come back by value, so the vector belongs to
// the caller.
std::vector<std::int16_t> YXCall::takeReceivedAudio() {
    return session_->takeReceivedAudio();
}

void YXCall::startCallRecording() {
    session_->startCallRecording();
}
void YXCall::stopCallRecording() {
    session_->stopCallRecording();
}

void YXCall::configureAudioSession() {
    session_->configureAudioSession();
}
void YXCall::audioSessionDidActivate() {
    session_->audioSessionDidActivate();
}
void YXCall::audioSessionDidDeactivate() {
    session_->audioSessionDidDeactivate();
}

// The response is passed by reference and not copied here; a session that needs it after this call
// returns must keep its own copy.
void YXCall::onCallResponse(const YXResponse& response) {
    session_->onCallResponse(response);
}
void YXCall::onCallEndResponse(const YXResponse& r) {
    session_->onCallEndResponse(r);
}
void YXCall::onReceivingSIPEvent(const YXResponse& r) {
    session_->onReceivingSIPEvent(r);
}
void YXCall::onICECandidatesRequest(const YXResponse& r) {
    session_->onICECandidatesRequest(r);
}

void YXCall::callNoAnswerTimeout() {
    session_->callNoAnswerTimeout();
}
void YXCall::callDisconnectTimeout() {
    session_->callDisconnectTimeout();
}
void YXCall::clearCallContext() {
    session_->clearCallContext();
}
