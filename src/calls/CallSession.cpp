// The call's session: identity, getters, the client-state check, the audio-session
// set-up, placing, answering, the tear-down, the tones, recording and the media
// figures.

#include "calls/CallSession.h"

#include <YXConfiguration.h>
#include <YXContact.h>
#include <YXDataStore.h>
#include <YXTimeText.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include "calls/AudioSessionUsers.h"
#include "calls/CallFactory.h"
#include "calls/IceCandidateJson.h"
#include "calls/MediaSessionSetup.h"
#include "calls/SdpCodecPreference.h"
#include "calls/CallSessionInternal.h"
#include <rtc/RtcLog.h>
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "store/DocumentFiles.h"
#include "store/HistoryRow.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

// ---- creation

std::shared_ptr<YXCall> CallSession::create(const yx::CallServices& services) {
    auto call = std::make_shared<YXCall>(YXCall::ConstructionKey{services});
    of(*call).observer_ = std::make_shared<CallEngineObserver>(WeakSession(call));
    return call;
}

std::shared_ptr<YXCall> yx::calls::createCall(const yx::CallServices& services) {
    return CallSession::create(services);
}

CallSession::CallSession(YXCall& face, const yx::CallServices& services)
    : face_(face),
      services_(std::make_unique<const yx::CallServices>(services)),
      fields_(std::make_unique<Fields>()) {}

SessionHold::SessionHold(std::shared_ptr<YXCall> call)
    : call_(std::move(call)), session_(call_ ? &CallSession::of(*call_) : nullptr) {}

SessionHold WeakSession::lockWhileConnection(const rtc::PeerConnection* pc) const {
    SessionHold self = lock();
    if (!self || !pc || self->peerConnection().get() != pc) return {};
    return self;
}

WeakSession CallSession::weakSession() const {
    return WeakSession(face_.weak_from_this());
}

CallSession::~CallSession() {
    // A call released without a tear-down (an unanswered one the controller
    // dropped) still closes its media and leaves the audio session.
    std::shared_ptr<rtc::PeerConnection> pc = std::move(fields_->peerConnection);
    if (pc) pc->close();
    // NB: no engine() here: the controller may be releasing us under its own lock.
    if (fields_->listeningTo) fields_->listeningTo->removeDelegate(fields_->audioEvents.get());
    if (fields_->audioSessionUsed) (void)AudioSessionUsers::leave(*fields_->audioSessionUsed, this);
    if (services_->mainLoop) {
        for (TimerSlot slot : {&Fields::noAnswerTimer, &Fields::disconnectTimer})
            if (const CallTimer& timer = (*fields_).*slot; timer.id)
                services_->mainLoop->cancelTimer(timer.id);
    }
    YX_LOG("%s", "~YXCall");
}

std::string CallSession::description() const {
    std::string id, number;
    {
        std::lock_guard lock(mutex_);
        id = fields_->callID.value_or("(null)");
        number = fields_->remoteNumber.value_or("(null)");
    }
    char head[64];
    std::snprintf(head, sizeof head, "<YXCall: %p", static_cast<const void*>(&face_));
    return std::string(head) + " CallID : " + id + " RemoteNumber : " + number +
           " State : " + std::to_string(callState_.load()) + ">";
}

// ---- getters

std::string CallSession::getCallID() const {
    std::lock_guard lock(mutex_);
    return fields_->callID.value_or("");
}
std::string CallSession::getRemoteNumber() const {
    std::lock_guard lock(mutex_);
    return fields_->remoteNumber.value_or("");
}
std::shared_ptr<YXContact> CallSession::getRemoteContact() const {
    std::lock_guard lock(mutex_);
    return fields_->remoteContact;
}
yx::Dictionary CallSession::getOtherCallInfo() const {
    std::lock_guard lock(mutex_);
    return fields_->otherCallInfo;
}
std::optional<std::string> CallSession::mediaServerID() const {
    std::lock_guard lock(mutex_);
    return fields_->mediaServerID;
}
std::optional<std::string> CallSession::AWSKey() const {
    std::lock_guard lock(mutex_);
    return fields_->awsKey;
}
std::shared_ptr<YXVideoCallView> CallSession::videoCallViews() const {
    std::lock_guard lock(mutex_);
    return fields_->videoCallViews;
}
std::shared_ptr<YXView> CallSession::localVideoBackGroundView() const {
    std::lock_guard lock(mutex_);
    return fields_->localVideoBackGroundView;
}
bool CallSession::isActiveCallExists() const {
    return services_->controller && services_->controller->isActiveCallExists();
}
bool CallSession::isUserOnAnActiveCall() const {
    return services_->controller && services_->controller->isUserOnAnActiveCall();
}
YXDate CallSession::startTime() const {
    std::lock_guard lock(mutex_);
    return fields_->startTime;
}
void CallSession::setStartTime(YXDate t) {
    std::lock_guard lock(mutex_);
    fields_->startTime = t;
}
void CallSession::setDelegate(std::weak_ptr<YXCallDelegate> delegate) {
    std::lock_guard lock(mutex_);
    fields_->delegate = std::move(delegate);
}
std::weak_ptr<YXCallDelegate> CallSession::delegate() const {
    std::lock_guard lock(mutex_);
    return fields_->delegate;
}
std::shared_ptr<YXCallDelegate> CallSession::delegateNow() const {
    std::lock_guard lock(mutex_);
    return fields_->delegate.lock();
}

// ---- shared steps

std::int32_t CallSession::clientState() const {
    return services_->clientState ? services_->clientState() : 0;
}

YXReturnCode CallSession::checkClientState() const {
    switch (clientState()) {
        case YXClientStateActive:
        case YXClientStateActiveWithoutSIP:
        case YXClientStateActiveWithSIP:
            return YXReturnCodeSuccess;
        case YXClientStateInactive:
            return YXReturnCodeClientInactive;
        default:
            return YXReturnCodeClientNotReady;
    }
}

YXDate CallSession::now() const {
    return services_->now ? services_->now() : yx::adjustedDate();
}

rtc::PeerConnectionFactory* CallSession::engine() const {
    return services_->engine ? services_->engine() : nullptr;
}

std::optional<std::string> CallSession::preferredPTime() const {
    return services_->preferredPTime ? services_->preferredPTime() : std::nullopt;
}

std::shared_ptr<rtc::PeerConnection> CallSession::peerConnection() const {
    std::lock_guard lock(mutex_);
    return fields_->peerConnection;
}

std::string CallSession::remoteNumberWithoutPlus() const {
    return withoutPlus(getRemoteNumber());
}

std::uint64_t CallSession::registerAndSend(YXRequest request) {
    std::uint64_t id = 0;
    if (services_->registry) {
        id = services_->registry->generateTransactID();
        request[kQZTransactionId] = yx::Value(id);
        services_->registry->updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    }
    if (services_->send) services_->send(request);
    return id;
}

void CallSession::sendAck(YXRequest ack) {
    if (services_->send) services_->send(ack);
}

void CallSession::onMain(std::function<void(CallSession&)> task) {
    if (!services_->mainLoop) return;
    services_->mainLoop->post([weak = weakSession(), task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

void CallSession::postOnMainQueue(yx::platform::Notification notification) {
    if (!services_->center || !services_->mainLoop) return;
    // The centre outlives the calls; the call itself may be gone by then.
    services_->mainLoop->post(
        [center = services_->center, n = std::move(notification)] { center->post(n); });
}

std::string CallSession::documentsFilePathForFileName(std::string_view fileName) const {
    return (std::filesystem::path(services_->documentsFolder) / std::string(fileName)).string();
}

std::string CallSession::documentsRecordingsFolder() const {
    return (std::filesystem::path(services_->documentsFolder) / yx::store::kRecordingsFolder)
        .string();
}

// ---- audio session

void CallSession::listenToAudioSession() {
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return;
    auto events = std::make_shared<CallAudioSessionEvents>(e->dispatcher());
    {
        std::lock_guard lock(mutex_);
        if (fields_->listeningTo) return;
        fields_->listeningTo = &e->audioSession();
        fields_->audioEvents = events;
    }
    e->audioSession().addDelegate(events);
}

void CallSession::stopListeningToAudioSession() {
    rtc::AudioSession* session = nullptr;
    std::shared_ptr<CallAudioSessionEvents> events;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(fields_->listeningTo, nullptr);
        events = std::move(fields_->audioEvents);
    }
    if (session) session->removeDelegate(events.get());
}

void CallSession::configureAudioSession() {
    listenToAudioSession();
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return;
    rtc::AudioSession& session = e->audioSession();
    {
        std::lock_guard lock(mutex_);
        fields_->audioSessionUsed = &session;
    }
    // A call that only rings here yields the session to one the user places or answers.
    const bool ringingHere = callState_.load() == YXCallStateIncomingCall;
    if (!AudioSessionUsers::join(session, this, !ringingHere)) {
        // Another call's audio is in this session: set up for it, and it stays so.
        YX_LOG("::VUDEVE:: Audio session in use by another call: left as it is ::VUDEVE::");
        return;
    }
    rtc::AudioSessionConfiguration config;
    config.category = rtc::kAudioSessionCategoryPlayAndRecord;
    session.lockForConfiguration();
    std::optional<rtc::Error> error = session.isActive() ? session.setConfiguration(config)
                                                         : session.setConfiguration(config, true);
    if (error) {
        rtc::logf(rtc::LogSeverity::Error, "(%s:%d %s): Error setting configuration: %s",
                  "YXCall.cpp", __LINE__, "configureAudioSession", error->message.c_str());
    } else {
        YX_LOG("::VUDEVE:: Audio session configured for the call ::VUDEVE::");
    }
    session.unlockForConfiguration();

    rtc::AudioSessionConfiguration defaults = session.defaultConfiguration();
    if (callType_.load() == YXCallTypeVideoCall)
        defaults.categoryOptions |= rtc::kCategoryOptionDefaultToSpeaker;
    else
        defaults.categoryOptions &= ~rtc::kCategoryOptionDefaultToSpeaker;
    session.setDefaultConfiguration(defaults);
    session.setUseManualAudio(true);
    session.setIsAudioEnabled(false);
}

// The user answered this call: it owns the audio session unless a call the user
// placed or answered before goes on.
void CallSession::takeAudioSession() {
    std::lock_guard lock(mutex_);
    if (fields_->audioSessionUsed) (void)AudioSessionUsers::take(*fields_->audioSessionUsed, this);
}

bool CallSession::ownsAudioSession() const {
    std::lock_guard lock(mutex_);
    return fields_->audioSessionUsed && AudioSessionUsers::owns(*fields_->audioSessionUsed, this);
}

// The last call that leaves the session switches its audio off; one that leaves
// while others remain changes nothing for them.
void CallSession::leaveAudioSession() {
    rtc::AudioSession* session = nullptr;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(fields_->audioSessionUsed, nullptr);
    }
    if (session && AudioSessionUsers::leave(*session, this) == AudioSessionUsers::Left::LastOwner)
        session->setIsAudioEnabled(false);
}

void CallSession::audioSessionDidActivate() {
    if (rtc::PeerConnectionFactory* e = engine()) yx::calls::audioSessionDidActivate(*e);
}

void CallSession::audioSessionDidDeactivate() {
    if (rtc::PeerConnectionFactory* e = engine()) yx::calls::audioSessionDidDeactivate(*e);
}

// ---- media

bool CallSession::createMedia() {
    rtc::PeerConnectionFactory* e = engine();
    if (!e) {
        YX_LOG("::VUDEVE:: No media engine: the call has no peer connection ::VUDEVE::");
        return false;
    }
    PeerConnectionSetup setup;
    if (services_->configuration) setup.turn = turnServerSettings(*services_->configuration);
    setup.callType = static_cast<int>(callType_.load());
    setup.observer = observer_;
    setup.settingsStorage = services_->mediaSettings;
    {
        std::lock_guard lock(mutex_);
        setup.videoView = fields_->videoCallViews;
    }
    CallMedia media = createPeerConnection(*e, setup);
    if (!media.peerConnection) return false;
    std::lock_guard lock(mutex_);
    fields_->peerConnection = media.peerConnection;
    ++fields_->connectionSerial;
    fields_->remoteWhileRinging.clear();
    fields_->remoteCandidates = 0;
    fields_->localVideoTrack = media.localVideoTrack;
    fields_->captureController = media.captureController;
    return true;
}

namespace {

CodecPreferences preferencesOf(const YXConfiguration* configuration) {
    return configuration ? codecPreferences(*configuration) : CodecPreferences{};
}

}  // namespace

// Engine failures (no offer, no answer, no local description) end the call
// with 500 and send nothing: a half-made call would only ring out.
void CallSession::makeOffer() {
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) return;
    const std::int64_t type = callType_.load();
    pc->offerForConstraints(
        offerConstraintsForCallType(static_cast<int>(type)),
        [weak = weakSession(), pc, type](std::optional<rtc::SessionDescription> sdp,
                                         std::optional<rtc::Error> error) {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            YX_LOG("%s Error : %s sdp : %s", "offerForConstraints",
                   error ? error->message.c_str() : "(null)", sdp ? "<sdp>" : "(null)");
            if (!sdp) {
                self->endCallWith(500, "", false);
                return;
            }
            const bool telephone = type == YXCallTypePSTNCall;
            self->setLocalOffer(
                pc,
                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                    *sdp, false, telephone, type == YXCallTypeVideoCall,
                    preferencesOf(self->services_->configuration), self->preferredPTime()));
        });
}

// The second step of makeOffer: sets the offer made, then sends it (engine thread).
void CallSession::setLocalOffer(const std::shared_ptr<rtc::PeerConnection>& pc,
                                const rtc::SessionDescription& local) {
    pc->setLocalDescription(
        local, [weak = weakSession(), pc, sdp = local.sdp](std::optional<rtc::Error> error) {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            if (error) {
                YX_LOG("%s Error : %s", "setLocalDescription", error->message.c_str());
                self->endCallWith(500, "", false);
                return;
            }
            self->sendOffer(sdp);
        });
}

// The offer leaves unless the call ended meanwhile; the no-answer timer starts.
void CallSession::sendOffer(const std::string& sdp) {
    const std::int64_t state = callState_.load();
    if (state == YXCallStateIdle || state == YXCallStateEnded) return;
    if (callType_.load() == YXCallTypePSTNCall) {
        YXRequest request{
            {kQZMessageType, yx::Value(kinds::kCallStartRqt)},
            {kQZRemoteNumber, yx::Value(remoteNumberWithoutPlus())},
            {kQZCallType, yx::Value(kWireVoice)},
            {kQZStreamID, yx::Value(getCallID())},
            {kQZSDPOffer, yx::Value(sdp)},
        };
        if (services_->brandPin) request[kQZBrandPin] = yx::Value(services_->brandPin());
        const std::uint64_t id = registerAndSend(std::move(request));
        YX_LOG("Transact ID for PSTN Call: %" PRIu64, id);
    } else {
        sendSDPOffer(sdp);
    }
    startNoAnswerTimer();
}

void CallSession::sendSDPOffer(const std::string& sdp) {
    YX_LOG("%s", "sendSDPOffer");
    const std::int64_t type = callType_.load();
    if (type != YXCallTypeVoiceCall && type != YXCallTypeVideoCall) {
        YX_LOG("Unhandled call type");
        return;
    }
    YXRequest request{
        {kQZMessageType, yx::Value(kinds::kDirectAudioVideoCallStartRqt)},
        {kQZRemoteNumber, yx::Value(getRemoteNumber())},
        {kQZStreamID, yx::Value(getCallID())},
        {kQZCallType, yx::Value(wireCallType(type))},
        {kQZTimestamp, yx::Value(millisSince1970(now()))},
        {kQZSDPOffer, yx::Value(sdp)},
        {kQZCallRecordingFlag, yx::Value(recording_.load())},
    };
    registerAndSend(std::move(request));
}

void CallSession::createOfferAndSendAnswerSDP() {
    if (!sendPreparedAnswer()) {
        std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
        if (!pc) return;
        makeLocalAnswer(pc, [](CallSession& self, std::optional<std::string> sdp) {
            if (sdp)
                self.sendAnswerSDP(*sdp);
            else
                self.endCallWith(500, "", false);
        });
    }
    // Answered: the far end's candidates kept while ringing go to the engine now
    // (the state left 3 first, so none is kept after this).
    std::shared_ptr<rtc::PeerConnection> pc;
    std::vector<rtc::IceCandidate> kept;
    {
        std::lock_guard lock(mutex_);
        pc = fields_->peerConnection;
        kept = std::exchange(fields_->remoteWhileRinging, {});
    }
    if (pc)
        for (const rtc::IceCandidate& c : kept) pc->addIceCandidate(c);
}

// Makes the answer to the far end's offer with our codec order and packet time,
// sets it as the local description, and gives `done` its text (none on a failure,
// which is logged). `done` runs on the engine thread, only while `pc` is the call's.
void CallSession::makeLocalAnswer(
    const std::shared_ptr<rtc::PeerConnection>& pc,
    std::function<void(CallSession&, std::optional<std::string>)> done) {
    makeAnswer(pc, [pc, done = std::move(done)](CallSession& self, std::optional<std::string> sdp) {
        if (!sdp) return done(self, std::nullopt);
        self.setLocalAnswer(pc, *sdp, done);
    });
}

// The first half of makeLocalAnswer: the answer's text, not yet set.
void CallSession::makeAnswer(const std::shared_ptr<rtc::PeerConnection>& pc,
                             std::function<void(CallSession&, std::optional<std::string>)> done) {
    pc->answerForConstraints(
        offerConstraintsForCallType(static_cast<int>(callType_.load())),
        [weak = weakSession(), pc, done = std::move(done)](
            std::optional<rtc::SessionDescription> sdp, std::optional<rtc::Error> error) {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            if (!sdp) {
                YX_LOG("::VUDEVE:: No answer from the engine: %s ::VUDEVE::",
                       error ? error->message.c_str() : "(null)");
                return done(*self, std::nullopt);
            }
            const rtc::SessionDescription local =
                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                    *sdp, true, false, false, preferencesOf(self->services_->configuration),
                    self->preferredPTime());
            done(*self, local.sdp);
        });
}

// The second half: sets the answer made as the local description, which starts
// the engine gathering.
void CallSession::setLocalAnswer(
    const std::shared_ptr<rtc::PeerConnection>& pc, const std::string& sdp,
    std::function<void(CallSession&, std::optional<std::string>)> done) {
    const rtc::SessionDescription local{rtc::SdpType::Answer, sdp};
    pc->setLocalDescription(local, [weak = weakSession(), pc, sdp,
                                    done = std::move(done)](std::optional<rtc::Error> e) {
        auto self = weak.lockWhileConnection(pc.get());
        if (!self) return;
        if (e) YX_LOG("%s Error : %s", "setLocalDescription", e->message.c_str());
        done(*self, e ? std::nullopt : std::optional<std::string>(sdp));
    });
}

// Ring time, once the caller's offer is set (`offerSet`): the answer is made now,
// so that answering only sets and sends it. Nothing leaves before the host
// answers (sendPreparedAnswer), toward the service or toward the far end: its
// candidates wait for the answer too (onReceivingICECandidates).
// The engine gathers only once the answer is set, at the answer: a relay
// candidate gathered while ringing reaches the caller at once, and the caller's
// first checks then come to this side's relay before this side's own checks have
// opened it to the caller (TURN drops them, and the path waits for a
// retransmission half a second later).
void CallSession::prepareAnswer(const std::shared_ptr<rtc::PeerConnection>& pc, bool offerSet) {
    // Engine thread. A failure now is told when the host answers, as it would be.
    const auto finish = [](CallSession& self, std::optional<std::string> sdp) {
        bool send = false;
        {
            std::lock_guard lock(self.mutex_);
            EarlyAnswer& early = self.fields_->earlyAnswer;
            if (early.state != EarlyAnswer::State::Making) return;
            early.state = sdp ? EarlyAnswer::State::Ready : EarlyAnswer::State::Failed;
            if (sdp) early.sdp = std::move(*sdp);
            send = early.requested;
        }
        if (send) self.sendPreparedAnswer();
    };
    if (!offerSet) return finish(*this, std::nullopt);
    makeAnswer(pc, finish);
}

// The host answered: sets the answer made while ringing, then sends it and the
// candidates gathered meanwhile. False when no answer was made while ringing (it
// is made now).
bool CallSession::sendPreparedAnswer() {
    std::string sdp;
    std::shared_ptr<rtc::PeerConnection> pc;
    {
        std::lock_guard lock(mutex_);
        EarlyAnswer& early = fields_->earlyAnswer;
        switch (early.state) {
            case EarlyAnswer::State::None:
                return false;
            case EarlyAnswer::State::Making:
                early.requested = true;  // set and sent once made
                return true;
            case EarlyAnswer::State::Sent:
                return true;
            case EarlyAnswer::State::Failed:
                break;
            case EarlyAnswer::State::Ready:
                if (std::exchange(early.setting, true)) return true;
                sdp = early.sdp;
                pc = fields_->peerConnection;
                break;
        }
    }
    if (sdp.empty()) {
        // As an answer made now would have: engine failures end the call.
        endCallWith(500, "", false);
        return true;
    }
    if (!pc) return true;  // torn down meanwhile
    // Candidates gathered until the answer has left wait for it (onLocalCandidate).
    setLocalAnswer(pc, sdp, [](CallSession& self, std::optional<std::string> set) {
        if (!set) {
            self.endCallWith(500, "", false);
            return;
        }
        std::vector<rtc::IceCandidate> local;
        {
            std::lock_guard lock(self.mutex_);
            EarlyAnswer& early = self.fields_->earlyAnswer;
            if (early.state != EarlyAnswer::State::Ready) return;
            early.state = EarlyAnswer::State::Sent;
            early.sdp.clear();
            local = std::exchange(early.local, {});
        }
        self.sendAnswerSDP(*set);
        for (const auto& c : local) self.sendICECandidate(c.sdp, c.sdpMLineIndex, c.sdpMid);
    });
    return true;
}

void CallSession::sendAnswerSDP(const std::string& sdp) {
    const std::int64_t stamp = millisSince1970(now());
    const std::int64_t type = callType_.load();
    YXRequest request;
    if (type == YXCallTypeVoiceCall || type == YXCallTypeVideoCall) {
        request = {{kQZMessageType, yx::Value(kinds::kDirectAudioVideoCallAnswerRqt)},
                   {kQZRemoteNumber, yx::Value(getRemoteNumber())},
                   {kQZCallType, yx::Value(wireCallType(type))},
                   {kQZStreamID, yx::Value(getCallID())},
                   {kQZTimestamp, yx::Value(stamp)},
                   {kQZSDPAnswer, yx::Value(sdp)}};
    } else if (type == YXCallTypePSTNCall) {
        request = {{kQZMessageType, yx::Value(kinds::kIncomingCallAnswerRqt)},
                   {kQZRemoteNumber, yx::Value(getRemoteNumber())},
                   {kQZCallType, yx::Value(kWireTelephone)},
                   {kQZStreamID, yx::Value(getCallID())},
                   {kQZTimestamp, yx::Value(stamp)},
                   {kQZSDPAnswer, yx::Value(sdp)}};
        if (auto media = mediaServerID()) request[kQZMediaServerID] = yx::Value(*media);
    } else {
        YX_LOG("Unhandled call type");
        return;
    }
    registerAndSend(std::move(request));
}

// ---- placing

YXReturnCode CallSession::startCallToNumber_enableRecording(
    const std::optional<std::string>& number, bool /*enableRecording*/) {
    if (YXReturnCode rc = claimOutgoing(number, true)) return rc;
    recording_ = false;
    callType_ = YXCallTypeVoiceCall;
    return placeCall(*number, YXCallTypeVoiceCall, nullptr);
}

YXReturnCode CallSession::startVideoCallToNumber_videoView(
    const std::optional<std::string>& number, const std::shared_ptr<YXView>& videoView) {
    // A video call is placed even while another call is active.
    if (YXReturnCode rc = claimOutgoing(number, false)) return rc;
    callType_ = YXCallTypeVideoCall;
    return placeCall(*number, YXCallTypeVideoCall, &videoView);
}

YXReturnCode CallSession::startPSTNCallToNumber(const std::optional<std::string>& number) {
    if (YXReturnCode rc = claimOutgoing(number, true)) return rc;
    callType_ = YXCallTypePSTNCall;
    return placeCall(*number, YXCallTypePSTNCall, nullptr);
}

// The checks of a start and its claim of the idle call; success when this start
// places it.
YXReturnCode CallSession::claimOutgoing(const std::optional<std::string>& number,
                                        bool oneCallOnly) {
    if (!number) return YXReturnCodeInvalidArgument;
    if (YXReturnCode rc = checkClientState()) return rc;
    if (oneCallOnly && isActiveCallExists()) return YXReturnCodeCallAlreadyActive;
    const Move placed = transit(CallEvent::Place, [](Fields& f, const Move&) {
        // Nothing of an earlier incoming call's ring-time answer holds this
        // call's candidates back.
        f.earlyAnswer = EarlyAnswer{};
        f.heldWhileRinging = false;
        return true;
    });
    if (!placed) return YXReturnCodeCallAlreadyActive;
    return YXReturnCodeSuccess;
}

// The set-up a claimed start of `type` shares: the call's identity (a video
// call's views in `videoView`, when it was given one), its row, its audio and its
// media, then the offer. Engine failures end the call; the start still succeeds.
YXReturnCode CallSession::placeCall(const std::string& number, std::int64_t type,
                                    const std::shared_ptr<YXView>* videoView) {
    const std::string callID = yx::platform::newUuid();
    std::shared_ptr<YXContact> contact;
    if (type != YXCallTypePSTNCall && services_->lookupContact)
        contact = services_->lookupContact(number);
    std::shared_ptr<YXVideoCallView> views;
    if (videoView && *videoView) {
        views = YXVideoCallView::initWithFrame((*videoView)->bounds());
        views->setRemoteVideoViewGravity(1);
        views->setUserInteractionEnabled(false);
    }
    {
        std::lock_guard lock(mutex_);
        fields_->remoteNumber = number;
        fields_->callID = callID;
        if (type != YXCallTypePSTNCall) fields_->remoteContact = contact;
        if (views) views->setRemoteVideoViewGravity(fields_->gravity);
        if (videoView) fields_->videoCallViews = views;
    }
    if (views) {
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
    if (videoView) storeVideoSettings(false);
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
        number = fields_->remoteNumber.value_or("");
    }
    if (!services_->store) return;
    const std::string text = yx::stringForTimestamp(start);
    // The call goes on without its row: a user placing a call is not stopped
    // by a full disk. A row that is not stored is logged.
    (void)yx::store::insertOwnCallRow(*services_->store,
                                      {.shape = yx::store::RowShape::Call,
                                       .remoteNumber = number,
                                       .recordType = recordTypeFor(callType_.load()),
                                       .direction = YXHistoryDirectionOutgoing,
                                       .messageID = callID,
                                       .startTime = text,
                                       .endTime = text,
                                       .status = YXHistoryStatusSent});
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

// Holds `slot` armed for `delay` (the main queue): `expired` runs then, unless
// the timer was cancelled or armed again meanwhile. mutex_ is held.
void CallSession::armTimerLocked(TimerSlot slot, std::chrono::seconds delay,
                                 void (CallSession::*expired)()) {
    CallTimer& timer = (*fields_).*slot;
    const std::uint64_t generation = ++timer.generation;
    timer.id =
        services_->mainLoop->addTimer(delay, [weak = weakSession(), slot, generation, expired] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                CallTimer& held = (*self->fields_).*slot;
                if (held.generation != generation || !held.id) return;
                held.id = 0;
            }
            ((*self).*expired)();
        });
}

void CallSession::cancelTimer(TimerSlot slot) {
    yx::platform::TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        CallTimer& timer = (*fields_).*slot;
        id = std::exchange(timer.id, 0);
        ++timer.generation;
    }
    if (id && services_->mainLoop) services_->mainLoop->cancelTimer(id);
}

void CallSession::stopTimers() {
    cancelTimer(&Fields::disconnectTimer);
    cancelTimer(&Fields::noAnswerTimer);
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
    if (earlier && services_->registry) services_->registry->removeTransactID(*earlier);
    return YXReturnCodeSuccess;
}

void CallSession::releaseRingingRequest() {
    std::optional<std::uint64_t> id;
    {
        std::lock_guard lock(mutex_);
        id = std::exchange(fields_->ringingTransaction, std::nullopt);
    }
    if (id && services_->registry) services_->registry->removeTransactID(*id);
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
    // Only an offered call is answered, and only once.
    const Move answered = transit(CallEvent::Answer);
    if (!answered)
        return answered.from == YXCallStateIdle ? YXReturnCodeNoActiveCall
                                                : YXReturnCodeInvalidCallState;
    cancelTimer(&Fields::noAnswerTimer);
    takeAudioSession();
    createOfferAndSendAnswerSDP();
    if (services_->store) {
        const std::string callID = getCallID();
        noteRowChange(services_->store->historyRecordSetViewedStatusForCall(callID), callID,
                      "viewed");
    }
    return YXReturnCodeSuccess;
}

YXReturnCode CallSession::answerVideoCall(const std::shared_ptr<YXView>& videoView) {
    YX_LOG("::VUDEVE:: Reached Answer Video Call with Client State %ld ::VUDEVE::",
           static_cast<long>(clientState()));
    if (YXReturnCode rc = checkClientState()) return rc;
    if (callType_.load() != YXCallTypeVideoCall) return YXReturnCodeWrongCallType;
    const Move answered = transit(CallEvent::Answer);
    if (!answered)
        return answered.from == YXCallStateIdle ? YXReturnCodeNoActiveCall
                                                : YXReturnCodeInvalidCallState;
    cancelTimer(&Fields::noAnswerTimer);
    takeAudioSession();
    setVideoView(videoView);
    YX_LOG("::VUDEVE:: Calling CreateOfferAndSendAnswerSDP in Answer Video Call ::VUDEVE::");
    createOfferAndSendAnswerSDP();
    stopTone();
    enableAudioIfOwned();
    if (services_->store) {
        const std::string callID = getCallID();
        noteRowChange(services_->store->historyRecordSetViewedStatusForCall(callID), callID,
                      "viewed");
    }
    return YXReturnCodeSuccess;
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

// ---- tear-down

void CallSession::clearCallContext() {
    if (services_->controller) services_->controller->deregisterCallObject(&face_);
    stopListeningToAudioSession();
    leaveAudioSession();
    stopTimers();
    releaseRingingRequest();
    if (speakerStatus_.load()) enableSpeaker(false);
    if (bluetoothStatus_.load()) enableBluetooth(false);

    std::shared_ptr<ARDCaptureController> capture;
    std::shared_ptr<rtc::PeerConnection> pc;
    std::shared_ptr<rtc::VideoTrack> remoteTrack;
    std::shared_ptr<VideoViewRenderer> renderer;
    std::string callID;
    {
        std::lock_guard lock(mutex_);
        capture = std::move(fields_->captureController);
        pc = std::move(fields_->peerConnection);
        remoteTrack = std::move(fields_->remoteVideoTrack);
        renderer = std::move(fields_->remoteRenderer);
        callID = fields_->callID.value_or("");
    }
    if (capture) capture->stopCapture();
    if (pc) pc->close();
    if (remoteTrack && renderer) remoteTrack->removeRenderer(renderer);

    if (recording_.load()) {
        if (services_->store)
            services_->store->historyRecord_updateTransferStatus(callID,
                                                                 YXTransferStatusUploadPending);
        if (services_->uploadPendingCallRecordings) services_->uploadPendingCallRecordings();
    }

    recording_ = false;
    muteStatus_ = false;
    speakerStatus_ = false;
    bluetoothStatus_ = false;
    callType_ = YXCallTypeNone;
    transit(CallEvent::TearDown, [](Fields& f, const Move&) {
        f.awsKey.reset();
        f.remoteNumber.reset();
        f.remoteContact.reset();
        f.callID.reset();
        f.videoCallViews.reset();
        f.heldWhileRinging = false;
        f.gatewayAnswer.reset();
        f.earlyAnswer = EarlyAnswer{};  // an unanswered call's answer never leaves
        return true;
    });

    if (services_->mainLoop && services_->controller) {
        YXSessionController* controller = services_->controller;
        auto inBackground = services_->inBackground;
        auto logout = services_->logoutInBackground;
        services_->mainLoop->post([controller, inBackground, logout] {
            if (controller->getNoOfCalls() <= 0 && inBackground && inBackground() && logout) {
                YX_LOG("::VUDEVE:: Last call ended in the background: logging out ::VUDEVE::");
                logout();
            }
        });
    }
}

// An unanswered incoming call that ends is released at once: registered and
// active it would block every later call and the background logout.
void CallSession::releaseUnanswered() {
    (void)claimEnd();  // ending already when the far end ended it
    if (services_->controller) services_->controller->deregisterCallObject(&face_);
    stopTimers();
    releaseRingingRequest();
    std::shared_ptr<rtc::PeerConnection> pc;
    {
        std::lock_guard lock(mutex_);
        pc = std::move(fields_->peerConnection);
    }
    if (pc) pc->close();
    stopListeningToAudioSession();
    leaveAudioSession();
    transit(CallEvent::TearDown, [](Fields& f, const Move&) {
        f.heldWhileRinging = false;
        f.earlyAnswer = EarlyAnswer{};
        return true;
    });
}

// ---- tones

void CallSession::playTone(const char* name, const char* errorLine) {
    std::unique_ptr<YXTonePlayer> player;
    std::string error;
    if (services_->tonePlayer) player = services_->tonePlayer(name, &error);
    if (!player && errorLine) yx::platform::console("%s : %s", errorLine, error.c_str());
    std::unique_ptr<YXTonePlayer> old;
    YXTonePlayer* started = player.get();
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(fields_->audioPlayer, std::move(player));
    }
    if (old) old->stop();
    if (started) started->play();
}

void CallSession::playRingtone() {
    playTone("ringtone", "playRingtone");
}
void CallSession::playCallWaitingtone() {
    playTone("call_waiting_tone", "Call waiting tone");
}
void CallSession::playRingbackTone() {
    playTone("ringbacktone", nullptr);
}
void CallSession::playProgressTone() {
    playTone("callprogress", nullptr);
}

void CallSession::stopTone() {
    std::unique_ptr<YXTonePlayer> player;
    {
        std::lock_guard lock(mutex_);
        player = std::move(fields_->audioPlayer);
    }
    if (player && player->isPlaying()) player->stop();
}

// ---- recording

void CallSession::startCallRecording() {
    recording_ = true;
    const std::string key = yx::platform::newUuid();
    {
        std::lock_guard lock(mutex_);
        fields_->awsKey = key;
    }
    const std::string path = (std::filesystem::path(documentsRecordingsFolder()) / key).string();
    YX_LOG("Audio Recording LocalPath is %s", path.c_str());
    // The engine writes the recording (0600) into a folder only the user may enter.
    (void)yx::store::makeFolder(documentsRecordingsFolder());
    if (auto pc = peerConnection())
        (void)pc->startRtcEventLogWithFilePath(path, kRecordingMaxBytes);
    // The row keeps the bare file name; the upload finds it in the recordings folder.
    if (services_->store) {
        const std::string callID = getCallID();
        noteRowChange(services_->store->historyRecord_setCallRecordingPath(callID, key), callID,
                      "recording path");
    }
}

void CallSession::stopCallRecording() {
    if (auto pc = peerConnection()) pc->stopRtcEventLog();
}

// ---- media figures

namespace {

std::string millisText(double seconds) {
    return std::to_string(static_cast<long long>(seconds * 1000 + 0.5));
}

// The engine's counters in the report shapes the statistics overlay reads.
std::vector<ARDStatsReport> reportsOf(const rtc::Stats& stats) {
    std::vector<ARDStatsReport> reports;
    int index = 0;
    for (const rtc::StreamStats& stream : stats.streams) {
        ARDStatsReport r;
        r.type = "ssrc";
        r.reportId = "ssrc_" + std::to_string(index++) + (stream.inbound ? "_recv" : "_send");
        r.values["mediaType"] = stream.kind == rtc::MediaKind::Audio ? "audio" : "video";
        if (!stream.codec.empty()) r.values["googCodecName"] = stream.codec;
        const char* direction = stream.inbound ? "Received" : "Sent";
        r.values[std::string("packets") + direction] = std::to_string(stream.packets);
        r.values[std::string("bytes") + direction] = std::to_string(stream.bytes);
        if (stream.inbound) {
            r.values["packetsLost"] = std::to_string(stream.packetsLost);
            r.values["googJitterReceived"] = millisText(stream.jitterSeconds);
        }
        // The media's own figures: the overlay reads a stream by them.
        if (stream.audioLevel)
            r.values[stream.inbound ? "audioOutputLevel" : "audioInputLevel"] =
                std::to_string(*stream.audioLevel);
        if (stream.frameWidth > 0) {
            const std::string width = std::to_string(stream.frameWidth);
            const std::string height = std::to_string(stream.frameHeight);
            const std::string fps = std::to_string(std::lround(stream.framesPerSecond));
            if (stream.inbound) {
                r.values["googFrameWidthReceived"] = width;
                r.values["googFrameHeightReceived"] = height;
                r.values["googFrameRateReceived"] = fps;
                r.values["googFrameRateDecoded"] = fps;
            } else {
                // What the encoder is handed is what was captured and what is sent.
                for (const char* at : {"Input", "Sent"}) {
                    r.values[std::string("googFrameWidth") + at] = width;
                    r.values[std::string("googFrameHeight") + at] = height;
                    r.values[std::string("googFrameRate") + at] = fps;
                }
            }
        }
        reports.push_back(std::move(r));
    }
    if (!stats.localCandidateType.empty() || !stats.remoteCandidateType.empty()) {
        ARDStatsReport pair{"googCandidatePair", "Conn-0", {{"googActiveConnection", "true"}}};
        pair.values["googLocalCandidateType"] = stats.localCandidateType;
        pair.values["googRemoteCandidateType"] = stats.remoteCandidateType;
        if (stats.roundTripSeconds) pair.values["googRtt"] = millisText(*stats.roundTripSeconds);
        reports.push_back(std::move(pair));
    }
    if (!stats.telephoneEventsReceived.empty()) {
        std::string events;
        for (int code : stats.telephoneEventsReceived)
            events += (events.empty() ? "" : ",") + std::to_string(code);
        reports.push_back({"telephoneEvents", "telephoneEvents", {{"events", events}}});
    }
    return reports;
}

}  // namespace

void CallSession::statistics(std::function<void(std::vector<ARDStatsReport>)> completion) const {
    if (!completion) return;
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) {
        completion({});
        return;
    }
    pc->statistics(
        [completion = std::move(completion)](rtc::Stats stats) { completion(reportsOf(stats)); });
}

std::vector<std::int16_t> CallSession::takeReceivedAudio() {
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    return pc && services_->takeDecodedAudio ? services_->takeDecodedAudio(*pc)
                                             : std::vector<std::int16_t>{};
}
