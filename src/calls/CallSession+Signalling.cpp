// The call's signalling: the dispatcher with its routes and the handlers of the
// far end's and the service's messages that start, answer and end a call. The
// far end's candidates are in CallSession+Candidates.cpp, hold and DTMF in
// CallSession+Hold.cpp, the engine's events in CallSession+Engine.cpp.

#include <YXCall.h>

#include <YXConfiguration.h>
#include <YXContact.h>
#include <YXDataStore.h>
#include <YXTimeText.h>
#include <yx/NotificationCenter.h>

#include "calls/MediaSessionSetup.h"
#include "calls/RemoteMediaLimits.h"
#include "calls/SdpCodecPreference.h"
#include "calls/CallSessionInternal.h"
#include "dispatch/CallKinds.h"
#include "link/YXIDGenerator.h"
#include "proto/WireValues.h"
#include "store/HistoryRow.h"
#include "store/TimeText.h"

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace {

using Handler = void (CallSession::*)(const YXResponse&);

// Answers to our own requests: only these may remove a registered id. Pushed
// requests carry the sender's or the service's ids, which may equal ours.
bool isAnswerKind(std::int64_t kind) {
    return yx::dispatch::isCallKind(kind, yx::dispatch::kAnswersOurs);
}

bool isEndedOrIdle(std::int64_t state) {
    return state == YXCallStateIdle || state == YXCallStateEnded;
}

// Takes the candidate lines out of a far end's offer: like its trickled ones,
// they wait until the call is answered. Each keeps its section's index and mid.
std::vector<rtc::IceCandidate> takeCandidateLines(std::string& sdp) {
    std::vector<rtc::IceCandidate> taken;
    std::string kept;
    kept.reserve(sdp.size());
    int section = 0;
    bool inSection = false;
    std::size_t sectionFirst = 0;  // the section's first candidate in `taken`
    std::optional<std::string> mid;
    for (std::size_t start = 0; start < sdp.size();) {
        const std::size_t lf = sdp.find('\n', start);
        const std::size_t next = lf == std::string::npos ? sdp.size() : lf + 1;
        const std::string_view line(sdp.data() + start, next - start);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        start = next;
        if (bare.starts_with("m=")) {
            if (inSection) ++section;
            inSection = true;
            sectionFirst = taken.size();
            mid.reset();
        } else if (bare.starts_with("a=mid:")) {
            mid = std::string(bare.substr(6));
            for (std::size_t i = sectionFirst; i < taken.size(); ++i) taken[i].sdpMid = mid;
        } else if (bare.starts_with("a=candidate:")) {
            taken.push_back({std::string(bare.substr(2)), section, mid});
            continue;
        }
        kept.append(line);
    }
    if (!taken.empty()) sdp = std::move(kept);
    return taken;
}

// The DID number an incoming call's row carries, NULL without one.
std::optional<std::string_view> rowDid(const std::optional<std::string>& did) {
    if (!did) return std::nullopt;
    return std::string_view(*did);
}

}  // namespace

// ---- A. dispatcher

namespace yx::calls {

// Which handler takes each kind (the SIP event only with SIP code 180 or 183).
struct CallRoute {
    std::int64_t kind;
    Handler handler;  // null: the dispatcher's own bookkeeping only
};

}  // namespace yx::calls

void CallSession::onCallResponse(const YXResponse& response) {
    static const CallRoute kRoutes[] = {
        {kinds::kCallStartRsp, &CallSession::onCallStartResponse},
        {kinds::kDirectAudioVideoCallStartRsp, &CallSession::onCallStartResponse},
        {kinds::kCallEndRsp, nullptr},
        {kinds::kDirectAudioVideoCallEndRsp, nullptr},
        {kinds::kIncomingCallEndRsp, nullptr},
        {kinds::kDirectAudioVideoCall180RingingRsp, nullptr},
        {kinds::kSipUserEventRqt, &CallSession::onCallRingingRequest},
        {kinds::kDirectAudioVideoCall180RingingRqt, &CallSession::onCallRingingRequest},
        {kinds::kDirectAudioVideoCallStartRqt, &CallSession::onCallStartRequest},
        {kinds::kIncomingCallStartRqt, &CallSession::onCallStartRequest},
        {kinds::kDirectAudioVideoCallAnswerRqt, &CallSession::onCallAnswerRequest},
        {kinds::kDirectAudioVideoCallAnswerRsp, &CallSession::onCallAnswerResponse},
        {kinds::kIncomingCallAnswerRsp, &CallSession::onCallAnswerResponse},
        {kinds::kCallAnswerRqt, &CallSession::onSDPAnswerReceived},
        {kinds::kCallSessionInProgressSdpRqt, &CallSession::onSDPAnswerReceived},
        {kinds::kDirectAudioVideoCallEndRqt, &CallSession::onCallEndRequest},
        {kinds::kCallEndedRqt, &CallSession::onCallEndRequest},
        {kinds::kIncomingCallEndedRqt, &CallSession::onCallEndRequest},
        {kinds::kSendIceCandidatesInCallRqt, &CallSession::onReceivingICECandidates},
        {kinds::kSendIceCandidatesInDirectAvCallRqt, &CallSession::onReceivingICECandidates},
        {kinds::kSendIceCandidatesInIncomingCallRqt, &CallSession::onReceivingICECandidates},
        {kinds::kSendIceCandidatesInCallRsp, &CallSession::onICECandidateResponse},
        {kinds::kSendIceCandidatesInIncomingCallRsp, &CallSession::onICECandidateResponse},
        {kinds::kCallHoldUnholdRqt, &CallSession::onHoldUnholdRequest},
        {kinds::kCallHoldUnholdRsp, &CallSession::onHoldUnholdResponse},
        {kinds::kDirectAvCallHoldUnholdRqt, &CallSession::onDirectAVHoldUnholdRequest},
        {kinds::kDirectAvCallHoldUnholdRsp, &CallSession::onDirectAVHoldUnholdResponse},
        {kinds::kDirectAvCallHoldUnholdAckRqt, &CallSession::onDirectAVHoldUnholdAckRequest},
        {kinds::kDirectAvCallHoldUnholdAckRsp, &CallSession::onDirectAVHoldUnholdAckResponse},
        {kinds::kSendDtmfToneInCallRsp, &CallSession::onDTMFResponse},
        {kinds::kDirectAvCallMediaOnOffRsp, &CallSession::onMuteResponse},
    };

    const std::int64_t kind = yx::getInt64(response, kQZMessageType).value_or(0);
    const std::optional<std::uint64_t> tx = yx::getUInt64(response, kQZTransactionId);
    const bool registered =
        tx && services_->registry && services_->registry->lookupTransactID(*tx).has_value();

    const CallRoute* route = nullptr;
    for (const CallRoute& r : kRoutes)
        if (r.kind == kind) route = &r;
    if (!route) {
        YX_LOG("::VUDEVE:: ERROR: Unhandled call message with Type %ld", static_cast<long>(kind));
    } else if (route->handler) {
        if (kind == kinds::kDirectAudioVideoCall180RingingRqt)
            YX_LOG("::VUDEVE:: 180 Ringing Request coming from the response");
        const std::int64_t sipCode = yx::getInt64(response, kQZSIPEventCode).value_or(0);
        if (kind != kinds::kSipUserEventRqt || sipCode == 180 || sipCode == 183)
            (this->*(route->handler))(response);
    }
    if (registered && isAnswerKind(kind) && services_->registry)
        services_->registry->removeTransactID(*tx);
}

// ---- B. progress and ringing

void CallSession::onCallStartResponse(const YXResponse& r) {
    if (auto tx = yx::getUInt64(r, kQZTransactionId); tx && services_->registry)
        services_->registry->removeTransactID(*tx);
    // A refused start ends the call instead of ringing out for 28 s.
    if (auto rc = yx::getInt64(r, kQZReturnCode); rc && *rc != retcodes::kUnknownReturnCode &&
                                                  *rc != retcodes::k200Ok &&
                                                  *rc != retcodes::k202Ok) {
        YX_LOG("::VUDEVE:: Call start refused with %ld ::VUDEVE::", static_cast<long>(*rc));
        endCall_reason(500, std::nullopt);
        return;
    }
    const Move live = transit(CallEvent::Report);
    if (!live) return;
    if (auto d = delegateNow()) d->callDidProgress(face_);
}

void CallSession::onCallRingingRequest(const YXResponse& r) {
    // Ringing means something only before an answer; a late one is ignored.
    const Move ringing = transit(CallEvent::Ringing);
    if (!ringing) {
        YX_LOG("::VUDEVE:: Ringing ignored in state %ld ::VUDEVE::",
               static_cast<long>(ringing.from));
        return;
    }
    startNoAnswerTimer();
    const bool waiting = yx::getBool(r, kQZCallWaiting).value_or(false);
    if (auto d = delegateNow()) d->callDidStartRinging_inAnotherCall(face_, waiting);
}

// ---- C. the far end answers

void CallSession::onCallAnswerRequest(const YXResponse& r) {
    // Only the call that placed the offer, still ringing out, takes an answer:
    // any other call refuses it and stays as it is.
    const Move answered = transit(CallEvent::FarEndAnswer);
    if (!answered) {
        YX_LOG("::VUDEVE:: Answer refused in state %ld ::VUDEVE::",
               static_cast<long>(answered.from));
        sendAck(answerAck(r, retcodes::k500InternalErr));
        return;
    }
    std::optional<std::string> sdp = yx::getString(r, KQZSDPRemoteAnswer);
    if (sdp && peerConnection() && refusedRemoteSdp(*sdp)) {
        sendAck(answerAck(r, retcodes::k500InternalErr));
        refuseRemoteSdp(*sdp);
        return;
    }
    cancelTimer(&Fields::noAnswerTimer);
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (pc && sdp) {
        setRemoteThenAck(weakSession(), pc, {rtc::SdpType::Answer, *sdp},
                         answerAck(r, retcodes::k200Ok));
    } else if (pc) {
        YX_LOG("::VUDEVE:: Answer without SDP ::VUDEVE::");
        sendAck(answerAck(r, retcodes::k500InternalErr));
    }
    stopTone();
    if (callType_.load() == YXCallTypeVideoCall) {
        enableAudioIfOwned();
        if (auto views = videoCallViews()) views->enableFullScreenPreview(false);
    }
}

YXRequest CallSession::answerAck(const YXResponse& r, std::int32_t rc) const {
    YXRequest ack = ackFor(r, kinds::kDirectAudioVideoCallAnswerRsp, rc);
    ack[kQZStreamID] = yx::Value(getCallID());
    return ack;
}

// Sets the far end's description on `pc`, then acknowledges with its outcome on
// the main queue.
void CallSession::setRemoteThenAck(WeakSession weak, const std::shared_ptr<rtc::PeerConnection>& pc,
                                   const rtc::SessionDescription& remote, YXRequest ack) {
    pc->setRemoteDescription(remote, [weak = std::move(weak), ack = std::move(ack)](
                                         std::optional<rtc::Error> error) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (error) YX_LOG("Remote SDP is set error: %s", error->message.c_str());
        ack[kQZReturnCode] =
            yx::Value(std::int32_t{error ? retcodes::k500InternalErr : retcodes::k200Ok});
        self->onMain([ack](CallSession& call) { call.sendAck(ack); });
    });
}

void CallSession::onCallAnswerResponse(const YXResponse&) {
    if (callType_.load() == YXCallTypeVideoCall) {
        if (auto views = videoCallViews()) views->enableFullScreenPreview(false);
    }
}

// ---- D. the gateway's SDP for an outgoing telephone call

void CallSession::onSDPAnswerReceived(const YXResponse& r) {
    const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
    const bool final = kind == kinds::kCallAnswerRqt;
    const std::int32_t ackKind =
        final ? kinds::kCallAnswerRsp : kinds::kCallSessionInProgressSdpRsp;
    // The gateway answers only the telephone call this side placed.
    const YXDate connectedAt = now();
    const Move move = transit(final ? CallEvent::GatewayAnswer : CallEvent::GatewayProgress,
                              [&](Fields& f, const Move&) {
                                  if (final) f.startTime = connectedAt;
                                  return true;
                              });
    if (!move) {
        YX_LOG("::VUDEVE:: Gateway SDP refused in state %ld ::VUDEVE::",
               static_cast<long>(move.from));
        sendAck(ackFor(r, ackKind, retcodes::k500InternalErr));
        return;
    }
    std::optional<std::string> sdp = yx::getString(r, KQZSDPRemoteAnswer);
    if (sdp && peerConnection() && refusedRemoteSdp(*sdp)) {
        sendAck(ackFor(r, ackKind, retcodes::k500InternalErr));
        refuseRemoteSdp(*sdp);
        return;
    }
    cancelTimer(&Fields::noAnswerTimer);
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (pc && sdp) {
        applyGatewayDescription(pc, *sdp, final, ackFor(r, ackKind));
    } else if (pc) {
        YX_LOG("::VUDEVE:: Gateway SDP message without SDP ::VUDEVE::");
        sendAck(ackFor(r, ackKind, retcodes::k500InternalErr));
    }
    if (!final) return;
    if (auto d = delegateNow()) d->callDidConnect(face_);
    // A hold the gateway sent before its answer takes effect now: ICE may have
    // connected first, and an outgoing telephone call is connected by this answer.
    applyHoldFromRinging();
}

// The engine plays media only for an answer: the gateway's first description,
// early media included, goes to it as the answer, and a later one of the same
// text (the 187 after its 193) stays as applied.
void CallSession::applyGatewayDescription(const std::shared_ptr<rtc::PeerConnection>& pc,
                                          const std::string& sdp, bool final, YXRequest ack) {
    rtc::SessionDescription remote =
        updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
            rtc::SessionDescription{final ? rtc::SdpType::Answer : rtc::SdpType::PrAnswer, sdp},
            true, false, false,
            services_->configuration ? codecPreferences(*services_->configuration)
                                     : CodecPreferences{},
            preferredPTime());
    bool applied = false;
    bool replaces = false;
    {
        std::lock_guard lock(mutex_);
        applied = fields_->gatewayAnswer == remote.sdp;
        replaces = fields_->gatewayAnswer && !applied;
        fields_->gatewayAnswer = remote.sdp;
    }
    remote.type = rtc::SdpType::Answer;
    if (applied) {
        sendAck(std::move(ack));
    } else if (replaces) {
        // The engine took the earlier description as its answer and is stable:
        // it takes another answer only to an offer of its own, so it offers
        // again (same media, nothing sent) and takes this one as the answer.
        reofferThen(
            pc,
            [weak = weakSession(), pc, remote, ack] { setRemoteThenAck(weak, pc, remote, ack); },
            ack);
    } else {
        setRemoteThenAck(weakSession(), pc, remote, std::move(ack));
    }
}

// Makes and sets a new local offer on `pc` (as makeOffer does, nothing sent),
// then runs `next`; a failure acknowledges `ack` with an internal error.
void CallSession::reofferThen(const std::shared_ptr<rtc::PeerConnection>& pc,
                              std::function<void()> next, YXRequest ack) {
    const auto fail = [weak = weakSession(), ack](const char* step) {
        YX_LOG("::VUDEVE:: New offer for the final answer failed at %s ::VUDEVE::", step);
        auto self = weak.lock();
        if (!self) return;
        YXRequest refused = ack;
        refused[kQZReturnCode] = yx::Value(std::int32_t{retcodes::k500InternalErr});
        self->onMain([refused](CallSession& call) { call.sendAck(refused); });
    };
    pc->offerForConstraints(
        offerConstraintsForCallType(static_cast<int>(callType_.load())),
        [weak = weakSession(), pc, next = std::move(next), fail](
            std::optional<rtc::SessionDescription> sdp, std::optional<rtc::Error>) mutable {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) return;
            if (!sdp) return fail("offer");
            rtc::SessionDescription local =
                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                    *sdp, false, self->callType_.load() == YXCallTypePSTNCall,
                    self->callType_.load() == YXCallTypeVideoCall,
                    self->services_->configuration
                        ? codecPreferences(*self->services_->configuration)
                        : CodecPreferences{},
                    self->preferredPTime());
            pc->setLocalDescription(
                local, [next = std::move(next), fail](std::optional<rtc::Error> e) mutable {
                    if (e) return fail("local description");
                    next();
                });
        });
}

// ---- E. the far end ends

void CallSession::onCallEndRequest(const YXResponse& r) {
    const std::string callID = getCallID();
    if (callID.empty()) {
        YX_LOG("CallID is NIL %s", yx::describe(r).c_str());
        return;
    }
    const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
    YXRequest ack =
        ackFor(r, kind == kinds::kDirectAudioVideoCallEndRqt ? kinds::kDirectAudioVideoCallEndRsp
                  : kind == kinds::kIncomingCallEndedRqt     ? kinds::kIncomingCallEndedRsp
                                                             : kinds::kCallEndedRsp);
    ack[kQZStreamID] = yx::Value(callID);
    sendAck(std::move(ack));

    const std::int64_t before = claimEnd();
    if (isEndedOrIdle(before)) return;  // ending already: one end only
    const EndFacts facts = endFacts();
    const std::int64_t type = callType_.load();

    if (before == YXCallStateIncomingCall) {
        const std::optional<std::string> reason = yx::getString(r, kQZCallEndReason);
        const bool elsewhere = reason == std::optional<std::string>("Answered Else Where");
        if (services_->store) {
            const std::int64_t direction =
                elsewhere ? YXHistoryDirectionIncoming : YXHistoryDirectionMissed;
            noteRowChange(services_->store->historyRecord_updateDirection(callID, direction),
                          callID, "direction");
        }
        yx::Dictionary info{{kQZRemoteNumber, yx::Value(facts.number)},
                            {kQZCallID, yx::Value(callID)},
                            {kQZCallType, yx::Value(type)},
                            {kQZCallState, yx::Value(std::int64_t{YXCallStateIncomingCall})}};
        if (reason) info[kQZCallEndReason] = yx::Value(*reason);
        if (facts.contact && facts.contact->recordID())
            info[kYXRemoteContactKey] = yx::Value(*facts.contact->recordID());
        if (services_->center)
            postOnMainQueue({kYXMissedCallNotification, &face_, std::move(info)});
        releaseUnanswered();
        return;
    }

    if (wasConnected(before)) writeTalkTime(callID, facts.start);
    yx::Dictionary reason{{kQZCallID, yx::Value(callID)},
                          {kQZCallEndReason, yx::Value("Call Ended Remotely")}};
    if (auto status = valueOf(r, kQZCallEndStatus)) reason[kQZCallEndStatus] = *status;
    postEndThenTearDown(callID, type, std::move(reason));
}

// ---- handlers without a route

void CallSession::onCallEndResponse(const YXResponse& r) {
    // One end only: a call that is ending or torn down is left alone.
    const std::int64_t before = claimEnd();
    if (isEndedOrIdle(before)) return;
    const std::string callID = getCallID();
    if (wasConnected(before)) writeTalkTime(callID, startTime());
    yx::Dictionary reason{{kQZCallID, yx::Value(callID)},
                          {kQZCallEndReason, yx::Value("Call Ended Locally")}};
    if (auto rc = valueOf(r, kQZReturnCode)) reason[kQZCallEndStatus] = *rc;
    if (auto d = delegateNow()) d->callDidEnd_reason(face_, reason);
    postEndThenTearDown(callID, callType_.load(), std::nullopt);
}

void CallSession::onReceivingSIPEvent(const YXResponse& r) {
    sendAck(ackFor(r, kinds::kSipUserEventRsp));
}

// ---- incoming call start

void CallSession::onCallStartRequest(const YXResponse& r) {
    if (isActiveCallExists()) YX_LOG("::VUDEVE:: Call waiting: another call is active ::VUDEVE::");
    const std::int64_t nowSeconds = millisSince1970(now()) / 1000;
    const YXDate started =
        yx::wholeSecondsFromPeerMillis(yx::getInt64(r, kQZTimestamp).value_or(0));
    const std::int64_t startSeconds = millisSince1970(started) / 1000;
    const std::optional<std::string> streamID = yx::getString(r, kQZStreamID);
    if (isActive() && streamID && getCallID() == *streamID) return;  // a repeat
    const bool busyObject = isActive();

    const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
    YXRequest ack =
        ackFor(r, kind == kinds::kIncomingCallStartRqt ? kinds::kIncomingCallStartRsp
                                                       : kinds::kDirectAudioVideoCallStartRsp);
    for (const char* key : {kQZStreamID, kQZRemoteNumber})
        if (auto v = valueOf(r, key)) ack[key] = *v;
    sendAck(std::move(ack));

    if (busyObject) {
        // Starts make fresh objects; one handling a call is never taken over.
        YX_LOG("::VUDEVE:: Call start for another call id ignored ::VUDEVE::");
        return;
    }
    const bool callerActive = yx::getBool(r, kQZCallActive).value_or(false);
    if (!streamID || (services_->store && services_->store->isHistoryRecordExists(*streamID))) {
        // Seen before (or unusable): this fresh object is released again.
        releaseUnanswered();
        return;
    }
    const std::optional<IncomingStart> call = takeIncomingCall(r, *streamID);
    if (!call) {
        YX_LOG("::VUDEVE:: Call start for a busy object ignored ::VUDEVE::");
        return;
    }
    const std::string loginId =
        services_->loginId ? services_->loginId().value_or(std::string()) : std::string();
    if (nowSeconds - startSeconds <= 50 && callerActive)
        ringHere(r, *call, loginId);
    else
        recordMissedStart(*call, started);  // the caller gave up, or the start is too old
}

// Makes this fresh object the offered call: its identity, type and state 3;
// none when the object is taken already.
std::optional<CallSession::IncomingStart> CallSession::takeIncomingCall(const YXResponse& r,
                                                                        const std::string& callID) {
    IncomingStart call;
    call.callID = callID;
    call.number = yx::getString(r, kQZRemoteNumber).value_or("");
    const std::optional<std::string> did = yx::getString(r, kQZDidNumber);
    call.contact = services_->lookupContact ? services_->lookupContact(call.number) : nullptr;
    const std::int64_t wire = yx::getInt64(r, kQZCallType).value_or(0);
    call.type = wire == kWireVideo       ? YXCallTypeVideoCall
                : wire == kWireTelephone ? YXCallTypePSTNCall
                                         : YXCallTypeVoiceCall;
    const Move offered = transit(CallEvent::Offered, [&](Fields& f, const Move&) {
        f.remoteNumber = call.number;
        f.callID = callID;
        f.remoteContact = call.contact;
        if (did) f.otherCallInfo[kQZDidNumber] = yx::Value(*did);
        if (call.type == YXCallTypePSTNCall) f.mediaServerID = yx::getString(r, kQZMediaServerID);
        if (call.type == YXCallTypePSTNCall) incomingPSTN_ = true;
        callType_ = call.type;
        return true;
    });
    if (!offered) return std::nullopt;
    // Video rows never carry the DID number.
    if (call.type != YXCallTypeVideoCall) call.rowDid = did;
    return call;
}

// The call rings here: its row, its media, and the caller's offer set.
void CallSession::ringHere(const YXResponse& r, const IncomingStart& call,
                           const std::string& loginId) {
    // The ringing row exists before anything can end the call.
    const YXDate start = now();
    setStartTime(start);
    if (services_->store) {
        const std::string text = yx::stringForTimestamp(start);
        // The call rings without its row (logged when not stored).
        (void)yx::store::insertOwnCallRow(*services_->store,
                                          {.shape = yx::store::RowShape::Call,
                                           .remoteNumber = call.number,
                                           .memberNumber = loginId,
                                           .recordType = recordTypeFor(call.type),
                                           .direction = YXHistoryDirectionIncoming,
                                           .messageID = call.callID,
                                           .startTime = text,
                                           .endTime = text,
                                           .status = YXHistoryStatusUnread,
                                           .destinationDIDNumber = rowDid(call.rowDid)});
    }
    const std::string remoteOffer = yx::getString(r, kQZSDPRemoteOffer).value_or("");
    if (refuseRemoteSdp(remoteOffer)) return;
    storeVideoSettings(true);
    configureAudioSession();
    if (!createMedia()) {
        endCallWith(500, "", false);
        return;
    }
    setRemoteOffer(peerConnection(), remoteOffer, call.type != YXCallTypePSTNCall);
}

// Sets the caller's offer on `pc`; the candidates it names wait for the answer as
// trickled ones do. An app call (`prepare`) makes its answer while it rings
// (prepareAnswer), and this side's candidates wait for it from now on.
void CallSession::setRemoteOffer(const std::shared_ptr<rtc::PeerConnection>& pc,
                                 std::string offerText, bool prepare) {
    std::vector<rtc::IceCandidate> named = takeCandidateLines(offerText);
    if (named.size() > kMaxRemoteCandidates) {
        YX_LOG("::VUDEVE:: %zu candidates of the offer dropped ::VUDEVE::",
               named.size() - kMaxRemoteCandidates);
        named.resize(kMaxRemoteCandidates);
    }
    rtc::SessionDescription offer =
        updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
            rtc::SessionDescription{rtc::SdpType::Offer, offerText}, true, false, false,
            services_->configuration ? codecPreferences(*services_->configuration)
                                     : CodecPreferences{},
            preferredPTime());
    {
        std::lock_guard lock(mutex_);
        fields_->remoteCandidates += named.size();
        for (rtc::IceCandidate& c : named) fields_->remoteWhileRinging.push_back(std::move(c));
        if (prepare) {
            fields_->earlyAnswer = EarlyAnswer{};  // nothing of an earlier call's answer
            fields_->earlyAnswer.state = EarlyAnswer::State::Making;
        }
    }
    pc->setRemoteDescription(
        offer, [weak = weakSession(), pc, prepare](std::optional<rtc::Error> error) {
            auto self = weak.lockWhileConnection(pc.get());
            if (!self) {
                YX_LOG("::VUDEVE:: NO VALID CALL SESSION ::VUDEVE::");
                return;
            }
            const std::string callID = self->getCallID();
            if (self->services_->center)
                self->postOnMainQueue({kYXIncomingCallNotification,
                                       &self->face_,
                                       {{kQZCallSession, yx::Value(callID)},
                                        {kQZCallType, yx::Value(self->callType_.load())}}});
            if (prepare) self->prepareAnswer(pc, !error);
        });
}

// A start that came too late to ring: a missed call's row and notices, and the
// object is released.
void CallSession::recordMissedStart(const IncomingStart& call, YXDate started) {
    const std::string text = yx::stringForTimestamp(started);
    if (services_->store) {
        // The notices go out without the row (logged when not stored): the
        // host still learns of the missed call.
        (void)yx::store::insertOwnCallRow(*services_->store,
                                          {.shape = yx::store::RowShape::MissedCall,
                                           .remoteNumber = call.number,
                                           .recordType = recordTypeFor(call.type),
                                           .direction = YXHistoryDirectionMissed,
                                           .messageID = call.callID,
                                           .startTime = text,
                                           .endTime = text,
                                           .status = YXHistoryStatusUnread,
                                           .destinationDIDNumber = rowDid(call.rowDid),
                                           .missedCallCountStatus = 1});
    }
    yx::Dictionary missed{{kQZRemoteNumber, yx::Value(call.number)},
                          {kQZCallID, yx::Value(call.callID)},
                          {kQZCallType, yx::Value(call.type)}};
    if (call.contact && call.contact->recordID())
        missed[kYXRemoteContactKey] = yx::Value(*call.contact->recordID());
    if (services_->center) {
        services_->center->post(kYXEndCallNotification, &face_,
                                {{kQZCallSession, yx::Value(call.callID)},
                                 {kQZDirection, yx::Value(std::int64_t{2})},
                                 {kQZCallType, yx::Value(call.type)}});
        postOnMainQueue({kYXMissedCallNotification, &face_, std::move(missed)});
    }
    releaseUnanswered();
}
