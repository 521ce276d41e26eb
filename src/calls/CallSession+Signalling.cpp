// The call's signalling: the dispatcher with its routes and the handlers of the
// far end's and the service's messages that start and answer a call. The far
// end's offer and the answer made to it are in CallSession+Offers.cpp, its end in
// CallSession+Ending.cpp, its candidates in CallSession+Candidates.cpp, hold and
// DTMF in CallSession+Hold.cpp, the engine's events in CallSession+Engine.cpp.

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
#include "store/PeerAuthority.h"
#include "store/HistoryRow.h"
#include "store/PeerAuthority.h"
#include "store/TimeText.h"
#include "store/WriteRetry.h"

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace {

using Handler = void (CallSession::*)(const YXResponse&);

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

    // Only the call's peer moves the call: a record of the peer's kinds from
    // any other number is refused and changes nothing.
    const yx::store::PeerDecision may =
        yx::store::peerMayMoveCall(kind, yx::getString(response, kQZRemoteNumber).value_or(""),
                                   getRemoteNumber(), services_->heldNumber);
    switch (may.verdict()) {
        case yx::store::PeerVerdict::Allowed:
            break;
        case yx::store::PeerVerdict::Refused:
        case yx::store::PeerVerdict::Unknown:
            refuseStranger(response, kind, may.why());
            return;
    }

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
}

// A record another number sent about this call: acknowledged with a refusal
// where its kind is acknowledged, and nothing else.
void CallSession::refuseStranger(const YXResponse& r, std::int64_t kind, const char* why) {
    YX_LOG("::VUDEVE:: Call record %ld refused: %s ::VUDEVE::", static_cast<long>(kind), why);
    const yx::dispatch::CallKind* row = yx::dispatch::callKind(kind);
    if (!row || row->registryAck == 0) return;
    YXRequest ack = ackFor(r, row->registryAck, retcodes::k500InternalErr);
    ack[kQZStreamID] = yx::Value(getCallID());
    if (auto number = valueOf(r, kQZRemoteNumber)) ack[kQZRemoteNumber] = *number;
    sendAck(std::move(ack));
}

// ---- B. progress and ringing

// The dispatch took the start's request out with its answer.
void CallSession::onCallStartResponse(const YXResponse& r) {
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
    pc->setRemoteDescription(
        remote, [weak = std::move(weak), ack = std::move(ack)](Status error) mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!error.ok()) YX_LOG("Remote SDP is set error: %s", error.message().c_str());
            ack[kQZReturnCode] =
                yx::Value(std::int32_t{error.ok() ? retcodes::k200Ok : retcodes::k500InternalErr});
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

// ---- handlers without a route

void CallSession::onReceivingSIPEvent(const YXResponse& r) {
    sendAck(ackFor(r, kinds::kSipUserEventRsp));
}

// ---- incoming call start

void CallSession::onCallStartRequest(const YXResponse& r) {
    if (isActiveCallExists()) YX_LOG("::VUDEVE:: Call waiting: another call is active ::VUDEVE::");
    const std::int64_t nowSeconds = millisSince1970(now()) / 1000;
    const std::int64_t startMillis = yx::getInt64(r, kQZTimestamp).value_or(0);
    const std::int64_t startSeconds =
        millisSince1970(yx::wholeSecondsFromPeerMillis(startMillis)) / 1000;
    const std::optional<std::string> streamID = yx::getString(r, kQZStreamID);
    if (isActive() && streamID && getCallID() == *streamID) return;  // a repeat
    const bool busyObject = isActive();

    const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
    YXRequest ack =
        ackFor(r, kind == kinds::kIncomingCallStartRqt ? kinds::kIncomingCallStartRsp
                                                       : kinds::kDirectAudioVideoCallStartRsp);
    for (const char* key : {kQZStreamID, kQZRemoteNumber})
        if (auto v = valueOf(r, key)) ack[key] = *v;

    if (busyObject) {
        // Starts make fresh objects; one handling a call is never taken over.
        sendAck(std::move(ack));
        YX_LOG("::VUDEVE:: Call start for another call id ignored ::VUDEVE::");
        return;
    }
    const bool callerActive = yx::getBool(r, kQZCallActive).value_or(false);
    if (!streamID) {
        sendAck(std::move(ack));
        releaseUnanswered();
        return;
    }
    if (services_->store && services_->store->isHistoryRecordExists(*streamID)) {
        // Seen before: acknowledged (again), nothing stored, and this fresh
        // object is released again.
        acknowledgeOnceStored(r, "call start", *streamID, std::move(ack), {});
        releaseUnanswered();
        return;
    }
    if (services_->inboundRetry &&
        services_->inboundRetry->holds(callRecord(r, "call start", *streamID))) {
        // Delivered again while its row waits in the retry: it rang (or was
        // missed) here already, and the retry stores and acknowledges it.
        YX_LOG("::VUDEVE:: Call start %s delivered again while its row is kept: not rung again",
               yx::escapedForLog(*streamID).c_str());
        releaseUnanswered();
        return;
    }
    const std::optional<IncomingStart> call = takeIncomingCall(r, *streamID);
    if (!call) {
        sendAck(std::move(ack));
        YX_LOG("::VUDEVE:: Call start for a busy object ignored ::VUDEVE::");
        return;
    }
    const std::string loginId =
        services_->loginId ? services_->loginId().value_or(std::string()) : std::string();
    if (nowSeconds - startSeconds <= 50 && callerActive)
        ringHere(r, *call, loginId, std::move(ack));
    else
        // The caller gave up, or too old; the row keeps the caller's time
        // unless it lies ahead or out of range.
        recordMissedStart(r, *call, yx::store::peerTimeAtArrival(startMillis, now(), true),
                          std::move(ack));
}

// The name the gate and the retry know a call's record by.
std::string CallSession::callRecord(const YXResponse& r, const char* what,
                                    const std::string& callID) {
    return yx::store::deliveryName(std::string(what) + " " + yx::escapedForLog(callID), r);
}

// The start (or end) of a call is acknowledged only once what it changes in
// the call history is stored, through the gate. A write the store cannot make
// now is kept in the inbound retry and made again (then acknowledged, once)
// when the store writes again; records about the same call wait behind it. The
// call itself goes on meanwhile: only the row and the acknowledgement wait.
void CallSession::acknowledgeOnceStored(const YXResponse& r, const char* what,
                                        const std::string& callID, std::optional<YXRequest> ack,
                                        std::function<bool(YXDataStore&)> write) {
    // A start: the service delivers it again to the next login, which stores
    // it then. (An end is kept for the account: its next delivery finds no
    // call here to read the end's facts from.)
    storeThroughGate(r, what, callID, std::move(ack), std::move(write), {},
                     yx::store::KeptFor::Session);
}

// Nothing to acknowledge, but through the gate all the same: behind any record
// about the call still owed (its ringing row), and kept for the account, since
// only this side knows of the change.
void CallSession::storeOwnChange(const char* what, const std::string& callID,
                                 std::function<bool(YXDataStore&)> write,
                                 std::function<void()> then) {
    storeThroughGate({{kQZStreamID, yx::Value(callID)}}, what, callID, std::nullopt,
                     std::move(write), std::move(then), yx::store::KeptFor::Account);
}

void CallSession::storeThroughGate(const YXResponse& r, const char* what, const std::string& callID,
                                   std::optional<YXRequest> ack,
                                   std::function<bool(YXDataStore&)> write,
                                   std::function<void()> then, yx::store::KeptFor life) {
    std::string record = callRecord(r, what, callID);
    const auto& retry = services_->inboundRetry;
    const auto applying = CallGate::applyingKept(retry, record);
    auto step = [store = services_->store, write = std::move(write), ack = std::move(ack),
                 then = std::move(then), callID, what,
                 tx = yx::getUInt64(r, kQZTransactionId).value_or(0)]() {
        CallReply reply;
        // The change's writes say only whether they committed: named by the change.
        if (write && store) reply.wrote(write(*store) ? yx::Status() : yx::failure(what));
        if (ack) reply.acknowledge(*ack);
        if (then) reply.then([then](yx::AcknowledgementRoute&) { then(); });
        reply.about(callID).answering(tx);
        return reply;
    };
    // Sent on the thread that stored it (the link's, or the retry's), even
    // once this object is gone.
    auto post =
        [acks = acknowledgements()](const std::function<void(yx::AcknowledgementRoute&)>& task) {
            yx::AcknowledgementRoute to = acks;
            task(to);
        };
    // The step holds the acknowledgement's frame (about the size of the record).
    const yx::store::Keeping keeping(yx::store::keptBytes(r) + record.size(), life);
    CallGate::passOrKeep(
        step(), std::move(record), post, retry, [&] { return step; }, keeping);
}

// Makes this fresh object the offered call: its identity, type and state 3;
// none when the object is taken already.
std::optional<CallSession::IncomingStart> CallSession::takeIncomingCall(const YXResponse& r,
                                                                        const std::string& callID) {
    IncomingStart call;
    call.callID = callID;
    call.number = yx::getString(r, kQZRemoteNumber).value_or("");
    // The gateway's start reads an absent DID number as "": a call to the
    // user's own number has none, in its information and in its row.
    std::optional<std::string> did = yx::getString(r, kQZDidNumber);
    if (did && did->empty()) did.reset();
    call.contact = services_->lookupContact ? services_->lookupContact(call.number) : nullptr;
    const std::int64_t wire = yx::getInt64(r, kQZCallType).value_or(0);
    call.type = wire == kWireVideo       ? YXCallTypeVideoCall
                : wire == kWireTelephone ? YXCallTypePSTNCall
                                         : YXCallTypeVoiceCall;
    const bool telephone = call.type == YXCallTypePSTNCall;
    // The Offered step replaces the call's facts whole with these, and starts
    // the rest afresh (resetForNextCall) before the writes below.
    CallFacts offer;
    offer.kind = telephone ? CallKind::Telephone : CallKind::App;
    offer.video = call.type == YXCallTypeVideoCall;
    offer.remoteNumber = call.number;
    offer.remoteContact = call.contact;
    const Move offered = transit(
        CallEvent::Offered,
        [&](Fields& f, const Move&) {
            f.callID = callID;
            if (did) f.otherCallInfo[kQZDidNumber] = yx::Value(*did);
            if (telephone) f.mediaServerID = yx::getString(r, kQZMediaServerID);
            if (telephone) incomingPSTN_ = true;
            callType_ = call.type;
            return true;
        },
        offer);
    if (!offered) return std::nullopt;
    // Video rows never carry the DID number.
    if (call.type != YXCallTypeVideoCall) call.rowDid = did;
    return call;
}

// The call rings here: its row, its media, and the caller's offer set.
void CallSession::ringHere(const YXResponse& r, const IncomingStart& call,
                           const std::string& loginId, YXRequest ack) {
    // The ringing row is written before anything can end the call. The call
    // rings without it when the store cannot write (logged); the start is then
    // acknowledged only once the retry has stored it.
    const YXDate start = now();
    setStartTime(start);
    acknowledgeOnceStored(
        r, "call start", call.callID, std::move(ack),
        [number = call.number, loginId, type = recordTypeFor(call.type), id = call.callID,
         text = yx::stringForTimestamp(start), did = call.rowDid](YXDataStore& store) {
            return yx::store::insertOwnCallRow(store, {.shape = yx::store::RowShape::Call,
                                                       .remoteNumber = number,
                                                       .memberNumber = loginId,
                                                       .recordType = type,
                                                       .direction = YXHistoryDirectionIncoming,
                                                       .messageID = id,
                                                       .startTime = text,
                                                       .endTime = text,
                                                       .status = YXHistoryStatusUnread,
                                                       .destinationDIDNumber = rowDid(did)})
                .ok();
        });
    const std::string remoteOffer = yx::getString(r, kQZSDPRemoteOffer).value_or("");
    if (refuseRemoteSdp(remoteOffer)) return;
    storeVideoSettings(true);
    configureAudioSession();
    // Without media (no engine, the call module missing) the call is refused,
    // and the caller hears it rather than ringing on until its own timer.
    if (!createMedia()) {
        endCallWith(500, "", true);
        return;
    }
    setRemoteOffer(peerConnection(), remoteOffer, call.type != YXCallTypePSTNCall);
}

// A start that came too late to ring: a missed call's row and notices, and the
// object is released.
void CallSession::recordMissedStart(const YXResponse& r, const IncomingStart& call, YXDate started,
                                    YXRequest ack) {
    // The notices go out without the row (logged when not stored): the host
    // still learns of the missed call. The start is acknowledged once its
    // row is stored, by the retry when the store cannot write now.
    acknowledgeOnceStored(
        r, "call start", call.callID, std::move(ack),
        [number = call.number, type = recordTypeFor(call.type), id = call.callID,
         text = yx::stringForTimestamp(started), did = call.rowDid](YXDataStore& store) {
            return yx::store::insertOwnCallRow(store, {.shape = yx::store::RowShape::MissedCall,
                                                       .remoteNumber = number,
                                                       .recordType = type,
                                                       .direction = YXHistoryDirectionMissed,
                                                       .messageID = id,
                                                       .startTime = text,
                                                       .endTime = text,
                                                       .status = YXHistoryStatusUnread,
                                                       .destinationDIDNumber = rowDid(did),
                                                       .missedCallCountStatus = 1})
                .ok();
        });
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
