// The call's signalling: the dispatcher with its routes, the acknowledgements,
// the handlers of the far end's and the service's messages (incoming calls,
// hold and DTMF included), and the peer connection's events.

#include <YXCall.h>

#include <YXConfiguration.h>
#include <YXContact.h>
#include <YXDataStore.h>
#include <YXTimeText.h>
#include <yx/NotificationCenter.h>

#include "calls/IceCandidateJson.h"
#include "calls/MediaSessionSetup.h"
#include "calls/RemoteMediaLimits.h"
#include "calls/SdpCodecPreference.h"
#include "calls/CallSessionInternal.h"
#include "dispatch/CallKinds.h"
#include "link/YXIDGenerator.h"
#include "proto/WireValues.h"
#include "store/TimeText.h"

#include <algorithm>
#include <array>

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace {

using Handler = void (CallSession::*)(const YXResponse&);

std::optional<yx::Value> valueOf(const YXResponse& r, const char* key) {
    if (const yx::Value* v = yx::find(r, key)) return *v;
    return std::nullopt;
}

// An acknowledgement: the answered kind plus one, the echoed transaction id
// (the whole 64-bit value as received) and success unless told.
YXRequest ackFor(const YXResponse& r, std::int32_t kind, std::int32_t rc = retcodes::k200Ok) {
    YXRequest ack{{kQZMessageType, yx::Value(kind)}, {kQZReturnCode, yx::Value(rc)}};
    if (auto tx = valueOf(r, kQZTransactionId)) ack[kQZTransactionId] = *tx;
    return ack;
}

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

// A call not connected yet: ringing either way, or answered while ICE checks.
bool beforeConnect(std::int64_t state) {
    return state == YXCallStateCalling || state == YXCallStateRinging ||
           state == YXCallStateIncomingCall || state == YXCallStateConnecting;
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
    if (auto d = delegateNow()) d->callDidProgress(face_);
}

void CallSession::onCallRingingRequest(const YXResponse& r) {
    // Ringing means something only before an answer; a late one is ignored.
    std::int64_t state = callState_.load();
    for (;;) {
        if (state != YXCallStateCalling && state != YXCallStateRinging) {
            YX_LOG("::VUDEVE:: Ringing ignored in state %ld ::VUDEVE::", static_cast<long>(state));
            return;
        }
        if (callState_.compare_exchange_weak(state, YXCallStateRinging)) break;
    }
    startNoAnswerTimer();
    const bool waiting = yx::getBool(r, kQZCallWaiting).value_or(false);
    if (auto d = delegateNow()) d->callDidStartRinging_inAnotherCall(face_, waiting);
}

// ---- C. the far end answers

void CallSession::onCallAnswerRequest(const YXResponse& r) {
    std::optional<std::string> sdp = yx::getString(r, KQZSDPRemoteAnswer);
    if (sdp && peerConnection() && refusedRemoteSdp(*sdp)) {
        YXRequest ack = ackFor(r, kinds::kDirectAudioVideoCallAnswerRsp, retcodes::k500InternalErr);
        ack[kQZStreamID] = yx::Value(getCallID());
        sendAck(std::move(ack));
        refuseRemoteSdp(*sdp);
        return;
    }
    std::int64_t state = callState_.load();
    for (;;) {
        if (isEndedOrIdle(state)) return;
        if (state == YXCallStateConnected) break;
        if (callState_.compare_exchange_weak(state, YXCallStateConnecting)) break;
    }
    cancelTimer(&Fields::noAnswerTimer);
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (pc && sdp) {
        YXRequest ack = ackFor(r, kinds::kDirectAudioVideoCallAnswerRsp);
        ack[kQZStreamID] = yx::Value(getCallID());
        pc->setRemoteDescription(
            {rtc::SdpType::Answer, *sdp},
            [weak = weakSession(), ack](std::optional<rtc::Error> error) mutable {
                auto self = weak.lock();
                if (!self) return;
                if (error) YX_LOG("Remote SDP is set error: %s", error->message.c_str());
                ack[kQZReturnCode] =
                    yx::Value(std::int32_t{error ? retcodes::k500InternalErr : retcodes::k200Ok});
                self->onMain([ack](CallSession& call) { call.sendAck(ack); });
            });
    } else if (pc) {
        YX_LOG("::VUDEVE:: Answer without SDP ::VUDEVE::");
        YXRequest ack = ackFor(r, kinds::kDirectAudioVideoCallAnswerRsp, retcodes::k500InternalErr);
        ack[kQZStreamID] = yx::Value(getCallID());
        sendAck(std::move(ack));
    }
    stopTone();
    if (callType_.load() == YXCallTypeVideoCall) {
        rtc::PeerConnectionFactory* e = engine();
        if (e && ownsAudioSession())
            e->dispatcher().dispatchAsyncOnType(rtc::DispatchQueue::Main,
                                                [e] { e->audioSession().setIsAudioEnabled(true); });
        if (auto views = videoCallViews()) views->enableFullScreenPreview(false);
    }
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
    std::optional<std::string> sdp = yx::getString(r, KQZSDPRemoteAnswer);
    if (sdp && peerConnection() && refusedRemoteSdp(*sdp)) {
        sendAck(ackFor(r, ackKind, retcodes::k500InternalErr));
        refuseRemoteSdp(*sdp);
        return;
    }
    cancelTimer(&Fields::noAnswerTimer);
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (pc && sdp) {
        rtc::SessionDescription remote =
            updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                rtc::SessionDescription{final ? rtc::SdpType::Answer : rtc::SdpType::PrAnswer,
                                        *sdp},
                true, false, false,
                services_->configuration ? codecPreferences(*services_->configuration)
                                         : CodecPreferences{},
                preferredPTime());
        // The engine plays media only for an answer: the gateway's first
        // description, early media included, goes to it as the answer, and a
        // later one of the same text (the 187 after its 193) stays as applied.
        bool applied = false;
        bool replaces = false;
        {
            std::lock_guard lock(mutex_);
            applied = fields_->gatewayAnswer == remote.sdp;
            replaces = fields_->gatewayAnswer && !applied;
            fields_->gatewayAnswer = remote.sdp;
        }
        YXRequest ack = ackFor(r, ackKind);
        remote.type = rtc::SdpType::Answer;
        auto setRemote = [weak = weakSession(), pc, remote, ack]() mutable {
            pc->setRemoteDescription(remote, [weak, ack](std::optional<rtc::Error> error) mutable {
                auto self = weak.lock();
                if (!self) return;
                if (error) YX_LOG("Remote SDP is set error: %s", error->message.c_str());
                ack[kQZReturnCode] =
                    yx::Value(std::int32_t{error ? retcodes::k500InternalErr : retcodes::k200Ok});
                self->onMain([ack](CallSession& call) { call.sendAck(ack); });
            });
        };
        if (applied) {
            sendAck(std::move(ack));
        } else if (replaces) {
            // The engine took the earlier description as its answer and is stable:
            // it takes another answer only to an offer of its own, so it offers
            // again (same media, nothing sent) and takes this one as the answer.
            reofferThen(pc, std::move(setRemote), std::move(ack));
        } else {
            setRemote();
        }
    } else if (pc) {
        YX_LOG("::VUDEVE:: Gateway SDP message without SDP ::VUDEVE::");
        sendAck(ackFor(r, ackKind, retcodes::k500InternalErr));
    }
    if (!final) return;
    std::int64_t state = callState_.load();
    for (;;) {
        if (isEndedOrIdle(state)) return;
        if (callState_.compare_exchange_weak(state, YXCallStateConnected)) break;
    }
    setStartTime(now());
    if (auto d = delegateNow()) d->callDidConnect(face_);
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
            auto self = weak.lock();
            if (!self || self->peerConnection() != pc) return;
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

    std::int64_t before = callState_.load();
    for (;;) {
        if (isEndedOrIdle(before)) return;  // ending already: one end only
        if (callState_.compare_exchange_weak(before, YXCallStateEnded)) break;
    }
    std::string number;
    std::shared_ptr<YXContact> contact;
    YXDate start;
    {
        std::lock_guard lock(mutex_);
        number = fields_->remoteNumber.value_or("");
        contact = fields_->remoteContact;
        start = fields_->startTime;
    }
    const std::int64_t type = callType_.load();

    if (before == YXCallStateIncomingCall) {
        const std::optional<std::string> reason = yx::getString(r, kQZCallEndReason);
        const bool elsewhere = reason == std::optional<std::string>("Answered Else Where");
        if (services_->store)
            services_->store->historyRecord_updateDirection(
                callID, elsewhere ? YXHistoryDirectionIncoming : YXHistoryDirectionMissed);
        yx::Dictionary info{{kQZRemoteNumber, yx::Value(number)},
                            {kQZCallID, yx::Value(callID)},
                            {kQZCallType, yx::Value(type)},
                            {kQZCallState, yx::Value(std::int64_t{YXCallStateIncomingCall})}};
        if (reason) info[kQZCallEndReason] = yx::Value(*reason);
        if (contact && contact->recordID())
            info[kYXRemoteContactKey] = yx::Value(*contact->recordID());
        if (services_->center)
            postOnMainQueue({kYXMissedCallNotification, &face_, std::move(info)});
        releaseUnanswered();
        return;
    }

    if (before == YXCallStateConnected || before == YXCallStateOnHold ||
        before == YXCallStateReconnecting) {
        if (services_->store)
            services_->store->historyRecord_updateStartTime_endTime(
                callID, yx::stringForTimestamp(start), yx::stringForTimestamp(now()));
    }
    yx::Dictionary info{{kQZCallSession, yx::Value(callID)},
                        {kQZDirection, yx::Value(std::int64_t{0})},
                        {kQZCallType, yx::Value(type)}};
    yx::Dictionary reason{{kQZCallID, yx::Value(callID)},
                          {kQZCallEndReason, yx::Value("Call Ended Remotely")}};
    if (auto status = valueOf(r, kQZCallEndStatus)) reason[kQZCallEndStatus] = *status;
    auto finish = [info, reason](CallSession& self) {
        if (self.services_->center)
            self.services_->center->post(kYXEndCallNotification, &self.face_, info);
        if (auto d = self.delegateNow()) d->callDidEnd_reason(self.face_, reason);
        self.clearCallContext();
    };
    if (services_->mainLoop)
        onMain(finish);
    else
        finish(*this);
}

// ---- F. candidates

void CallSession::onReceivingICECandidates(const YXResponse& r) {
    {
        std::lock_guard lock(mutex_);
        fields_->iceCandidateRequestDictionary = r;
    }
    const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
    YXRequest ack =
        ackFor(r, kind == kinds::kSendIceCandidatesInCallRqt ? kinds::kSendIceCandidatesInCallRsp
                  : kind == kinds::kSendIceCandidatesInIncomingCallRqt
                      ? kinds::kSendIceCandidatesInIncomingCallRsp
                      : kinds::kSendIceCandidatesInDirectAvCallRsp);
    ack[kQZRemoteNumber] = yx::Value(
        kind == kinds::kSendIceCandidatesInCallRqt ? remoteNumberWithoutPlus() : getRemoteNumber());
    ack[kQZStreamID] = yx::Value(getCallID());
    sendAck(std::move(ack));

    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) return;
    std::vector<rtc::IceCandidate> candidates;
    const yx::Value* json = yx::find(r, kQZJSONICECandidates);
    const yx::List* jsonList = json ? json->listPtr() : nullptr;
    if (jsonList && !jsonList->empty()) {
        for (const yx::Value& element : *jsonList) {
            std::string_view text;
            if (const std::string* s = element.stringPtr())
                text = *s;
            else if (const yx::Bytes* bytes = element.bytesPtr())
                text =
                    std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            else {
                YX_LOG("::VUDEVE:: ICE candidate element is not text: skipped ::VUDEVE::");
                continue;
            }
            // The JSON around a candidate is small: a far larger element is no candidate.
            if (text.size() > 4 * kMaxCandidateBytes) return refuseCandidate(text.size());
            if (auto candidate = parseIceCandidateJson(text))
                candidates.push_back(std::move(*candidate));
        }
    } else {
        const yx::Value* plain = yx::find(r, kQZICECandidates);
        const yx::List* plainList = plain ? plain->listPtr() : nullptr;
        if (!plainList) return;
        for (const yx::Value& element : *plainList) {
            if (const std::string* line = element.stringPtr())
                candidates.push_back(rtc::IceCandidate{*line, 0, std::string("audio")});
        }
    }
    for (const rtc::IceCandidate& c : candidates) {
        if (c.sdp.size() > kMaxCandidateBytes ||
            (c.sdpMid && c.sdpMid->size() > kMaxCandidateBytes))
            return refuseCandidate(c.sdp.size());
    }
    // While the call rings here nothing goes toward the far end: its candidates
    // would start checks that tell it this side's addresses (and that it is
    // online) before anyone answered. They wait for the answer.
    std::vector<rtc::IceCandidate> now;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (fields_->peerConnection != pc) return;
        const bool ringing = callState_.load() == YXCallStateIncomingCall;
        for (rtc::IceCandidate& c : candidates) {
            if (fields_->remoteCandidates >= kMaxRemoteCandidates) {
                ++dropped;
                continue;
            }
            ++fields_->remoteCandidates;
            (ringing ? fields_->remoteWhileRinging : now).push_back(std::move(c));
        }
    }
    if (dropped)
        YX_LOG("::VUDEVE:: %zu remote ICE candidates dropped: the call took %zu ::VUDEVE::",
               dropped, kMaxRemoteCandidates);
    for (const rtc::IceCandidate& c : now) pc->addIceCandidate(c);
}

// ---- what the engine is not handed

// A description beyond what a call uses ends the call before the engine builds
// anything for it; true when it did.
bool CallSession::refuseRemoteSdp(const std::string& sdp) {
    const char* why = refusedRemoteSdp(sdp);
    if (!why) return false;
    YX_LOG("::VUDEVE:: Remote SDP refused (%zu bytes): %s ::VUDEVE::", sdp.size(), why);
    endCallWith(488, kNotAcceptable, true);
    return true;
}

void CallSession::refuseCandidate(std::size_t bytes) {
    YX_LOG("::VUDEVE:: Remote ICE candidate refused: %zu bytes ::VUDEVE::", bytes);
    endCallWith(488, kNotAcceptable, true);
}

void CallSession::onICECandidateResponse(const YXResponse& r) {
    if (auto tx = yx::getUInt64(r, kQZTransactionId); tx && services_->registry)
        services_->registry->removeTransactID(*tx);
}

// ---- hold and DTMF

void CallSession::onHoldUnholdRequest(const YXResponse& r) {
    sendAck(ackFor(r, kinds::kCallHoldUnholdRsp));
    const bool hold = yx::getBool(r, kQZHoldFlag).value_or(false);
    const std::int64_t state = callState_.load();
    if (isEndedOrIdle(state)) return;
    if (beforeConnect(state)) {
        // Not connected yet: kept until it connects, so that the call stays
        // answerable and is still reported connected.
        keepHoldUntilConnected(hold);
        return;
    }
    setLocalTracksEnabled(!hold);
    callState_ = hold ? YXCallStateOnHold : YXCallStateConnected;
    if (auto d = delegateNow()) hold ? d->callDidHold(face_) : d->callDidUnhold(face_);
}

void CallSession::onHoldUnholdResponse(const YXResponse& r) {
    std::optional<std::uint64_t> tx = yx::getUInt64(r, kQZTransactionId);
    if (!tx || !services_->registry) return;
    std::optional<std::shared_ptr<YXRequest>> request = services_->registry->lookupTransactID(*tx);
    if (!request || !*request) return;
    const bool hold = yx::getBool(**request, kQZHoldFlag).value_or(false);
    if (isEndedOrIdle(callState_.load())) return;
    callState_ = hold ? YXCallStateOnHold : YXCallStateConnected;
    if (auto d = delegateNow()) hold ? d->callDidHold(face_) : d->callDidUnhold(face_);
}

void CallSession::onDirectAVHoldUnholdResponse(const YXResponse& r) {
    onHoldUnholdResponse(r);
}

void CallSession::onDirectAVHoldUnholdRequest(const YXResponse& r) {
    const std::string callID = getCallID();
    const std::string number = getRemoteNumber();
    YXRequest ack = ackFor(r, kinds::kDirectAvCallHoldUnholdRsp);
    ack[kQZStreamID] = yx::Value(callID);
    ack[kQZRemoteNumber] = yx::Value(number);
    sendAck(std::move(ack));

    const bool hold = yx::getBool(r, kQZHoldFlag).value_or(false);
    // Our own acknowledgement request: a fresh id that nothing waits on.
    std::uint64_t id = 0;
    if (services_->registry) {
        id = services_->registry->generateTransactID();
        services_->registry->removeTransactID(id);
    }
    sendAck({{kQZMessageType, yx::Value(kinds::kDirectAvCallHoldUnholdAckRqt)},
             {kQZTransactionId, yx::Value(id)},
             {kQZStreamID, yx::Value(callID)},
             {kQZRemoteNumber, yx::Value(number)},
             {kQZHoldFlag, yx::Value(hold)},
             {kQZCallType, yx::Value(wireCallType(callType_.load()))}});

    const std::int64_t state = callState_.load();
    if (isEndedOrIdle(state)) return;
    if (beforeConnect(state)) {
        // Not connected yet: the hold status keeps it until the call connects;
        // the call stays answerable and its tracks stay as they are.
        if (hold) {
            std::int64_t none = YXHoldStatusNone;
            if (!holdStatus_.compare_exchange_strong(none, YXHoldStatusRemote))
                holdStatus_ = YXHoldStatusBoth;
        } else {
            std::int64_t remote = YXHoldStatusRemote;
            std::int64_t both = YXHoldStatusBoth;
            if (!holdStatus_.compare_exchange_strong(remote, YXHoldStatusNone))
                holdStatus_.compare_exchange_strong(both, YXHoldStatusLocal);
        }
        keepHoldUntilConnected(hold);
        return;
    }
    auto d = delegateNow();
    if (!hold) {
        std::int64_t remote = YXHoldStatusRemote;
        if (holdStatus_.compare_exchange_strong(remote, YXHoldStatusNone)) {
            setLocalTracksEnabled(true);
            callState_ = YXCallStateConnected;
            if (d) d->callDidUnhold(face_);
        } else {
            holdStatus_ = YXHoldStatusLocal;
            if (d) d->callDidRemoteUnhold(face_);
        }
        return;
    }
    setLocalTracksEnabled(false);
    std::int64_t none = YXHoldStatusNone;
    if (!holdStatus_.compare_exchange_strong(none, YXHoldStatusRemote))
        holdStatus_ = YXHoldStatusBoth;
    callState_ = YXCallStateOnHold;
    if (d) d->callDidHold(face_);
}

void CallSession::onDirectAVHoldUnholdAckRequest(const YXResponse& r) {
    YXRequest ack = ackFor(r, kinds::kDirectAvCallHoldUnholdAckRsp);
    ack[kQZStreamID] = yx::Value(getCallID());
    ack[kQZRemoteNumber] = yx::Value(getRemoteNumber());
    sendAck(std::move(ack));
}

void CallSession::onDirectAVHoldUnholdAckResponse(const YXResponse&) {}

void CallSession::onDTMFResponse(const YXResponse& r) {
    std::optional<std::uint64_t> tx = yx::getUInt64(r, kQZTransactionId);
    if (!tx || !services_->registry) return;
    std::optional<std::shared_ptr<YXRequest>> request = services_->registry->lookupTransactID(*tx);
    if (!request || !*request) return;
    const std::string digit = yx::getString(**request, kQZDTMFDigit).value_or("");
    if (auto d = delegateNow()) d->callDidSentDTMF_digit(face_, digit);
}

void CallSession::onMuteResponse(const YXResponse&) {}

// ---- handlers without a route

void CallSession::onCallEndResponse(const YXResponse& r) {
    // One end only: a call that is ending or torn down is left alone.
    std::int64_t before = callState_.load();
    for (;;) {
        if (isEndedOrIdle(before)) return;
        if (callState_.compare_exchange_weak(before, YXCallStateEnded)) break;
    }
    const std::string callID = getCallID();
    if (before == YXCallStateConnected || before == YXCallStateOnHold ||
        before == YXCallStateReconnecting) {
        if (services_->store)
            services_->store->historyRecord_updateStartTime_endTime(
                callID, yx::stringForTimestamp(startTime()), yx::stringForTimestamp(now()));
    }
    yx::Dictionary reason{{kQZCallID, yx::Value(callID)},
                          {kQZCallEndReason, yx::Value("Call Ended Locally")}};
    if (auto rc = valueOf(r, kQZReturnCode)) reason[kQZCallEndStatus] = *rc;
    if (auto d = delegateNow()) d->callDidEnd_reason(face_, reason);
    yx::Dictionary info{{kQZCallSession, yx::Value(callID)},
                        {kQZDirection, yx::Value(std::int64_t{0})},
                        {kQZCallType, yx::Value(callType_.load())}};
    auto finish = [info](CallSession& self) {
        if (self.services_->center)
            self.services_->center->post(kYXEndCallNotification, &self.face_, info);
        self.clearCallContext();
    };
    if (services_->mainLoop)
        onMain(finish);
    else
        finish(*this);
}

void CallSession::onReceivingSIPEvent(const YXResponse& r) {
    sendAck(ackFor(r, kinds::kSipUserEventRsp));
}

void CallSession::onICECandidatesRequest(const YXResponse& r) {
    YX_LOG("::VUDEVE:: ICE candidates request ignored: %s", yx::describe(r).c_str());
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
    const std::string number = yx::getString(r, kQZRemoteNumber).value_or("");
    const std::optional<std::string> did = yx::getString(r, kQZDidNumber);
    std::shared_ptr<YXContact> contact =
        services_->lookupContact ? services_->lookupContact(number) : nullptr;
    const std::int64_t wire = yx::getInt64(r, kQZCallType).value_or(0);
    const std::int64_t type = wire == kWireVideo       ? YXCallTypeVideoCall
                              : wire == kWireTelephone ? YXCallTypePSTNCall
                                                       : YXCallTypeVoiceCall;
    {
        std::lock_guard lock(mutex_);
        fields_->remoteNumber = number;
        fields_->callID = *streamID;
        fields_->remoteContact = contact;
        if (did) fields_->otherCallInfo[kQZDidNumber] = yx::Value(*did);
        if (type == YXCallTypePSTNCall) fields_->mediaServerID = yx::getString(r, kQZMediaServerID);
    }
    if (type == YXCallTypePSTNCall) incomingPSTN_ = true;
    callType_ = type;
    callState_ = YXCallStateIncomingCall;

    const std::string loginId =
        services_->loginId ? services_->loginId().value_or(std::string()) : std::string();
    // Video rows never carry the DID number.
    const std::optional<std::string> rowDid = type == YXCallTypeVideoCall ? std::nullopt : did;
    const std::int64_t recordType = recordTypeFor(type);

    if (nowSeconds - startSeconds <= 50 && callerActive) {
        // The ringing row exists before anything can end the call.
        const YXDate start = now();
        setStartTime(start);
        if (services_->store) {
            const std::string text = yx::stringForTimestamp(start);
            if (rowDid)
                services_->store
                    ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status_andDestinationDIDNumber(
                        *streamID, number, loginId, text, text, YXHistoryDirectionIncoming,
                        recordType, YXHistoryStatusUnread, *rowDid);
            else
                services_->store
                    ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
                        *streamID, number, loginId, text, text, YXHistoryDirectionIncoming,
                        recordType, YXHistoryStatusUnread);
        }
        const std::string remoteOffer = yx::getString(r, kQZSDPRemoteOffer).value_or("");
        if (refuseRemoteSdp(remoteOffer)) return;
        storeVideoSettings(true);
        configureAudioSession();
        if (!createMedia()) {
            endCallWith(500, "", false);
            return;
        }
        std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
        // Candidates the offer names wait for the answer as trickled ones do.
        std::string offerText = remoteOffer;
        std::vector<rtc::IceCandidate> named = takeCandidateLines(offerText);
        if (named.size() > kMaxRemoteCandidates) {
            YX_LOG("::VUDEVE:: %zu candidates of the offer dropped ::VUDEVE::",
                   named.size() - kMaxRemoteCandidates);
            named.resize(kMaxRemoteCandidates);
        }
        {
            std::lock_guard lock(mutex_);
            fields_->remoteCandidates += named.size();
            for (rtc::IceCandidate& c : named) fields_->remoteWhileRinging.push_back(std::move(c));
        }
        rtc::SessionDescription offer =
            updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                rtc::SessionDescription{rtc::SdpType::Offer, offerText}, true, false, false,
                services_->configuration ? codecPreferences(*services_->configuration)
                                         : CodecPreferences{},
                preferredPTime());
        // App calls make their answer while they ring (prepareAnswer); this side's
        // candidates wait for it from now on.
        const bool prepare = type != YXCallTypePSTNCall;
        if (prepare) {
            std::lock_guard lock(mutex_);
            fields_->earlyAnswer = EarlyAnswer{};  // nothing of an earlier call's answer
            fields_->earlyAnswer.state = EarlyAnswer::State::Making;
        }
        pc->setRemoteDescription(
            offer, [weak = weakSession(), pc, prepare](std::optional<rtc::Error> error) {
                auto self = weak.lock();
                if (!self || self->peerConnection() != pc) {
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
        return;
    }

    // Missed: the caller gave up, or the start is too old.
    const std::string text = yx::stringForTimestamp(started);
    if (services_->store) {
        if (rowDid)
            services_->store
                ->addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded_andDestinationDIDNumber(
                    *streamID, number, "", text, text, YXHistoryDirectionMissed, recordType,
                    YXHistoryStatusUnread, 1, *rowDid);
        else
            services_->store
                ->addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded(
                    *streamID, number, "", text, text, YXHistoryDirectionMissed, recordType,
                    YXHistoryStatusUnread, 1);
    }
    yx::Dictionary missed{{kQZRemoteNumber, yx::Value(number)},
                          {kQZCallID, yx::Value(*streamID)},
                          {kQZCallType, yx::Value(type)}};
    if (contact && contact->recordID())
        missed[kYXRemoteContactKey] = yx::Value(*contact->recordID());
    if (services_->center) {
        services_->center->post(kYXEndCallNotification, &face_,
                                {{kQZCallSession, yx::Value(*streamID)},
                                 {kQZDirection, yx::Value(std::int64_t{2})},
                                 {kQZCallType, yx::Value(type)}});
        postOnMainQueue({kYXMissedCallNotification, &face_, std::move(missed)});
    }
    releaseUnanswered();
}

// ---- peer-connection events

void CallSession::onIceConnectionState(const rtc::PeerConnection* pc, int state) {
    YX_LOG("%s %s", "didChangeIceConnectionState",
           rtc::toString(static_cast<rtc::IceConnectionState>(state)));
    const auto ice = static_cast<rtc::IceConnectionState>(state);
    const bool lost =
        ice == rtc::IceConnectionState::Disconnected || ice == rtc::IceConnectionState::Failed;
    if (lost) {
        // Until the answer made while ringing has left, the far end cannot answer
        // this side's checks: their failure says nothing of a path.
        std::lock_guard lock(mutex_);
        if (fields_->earlyAnswer.holdsCandidates()) return;
    }
    std::uint64_t event = 0;
    std::uint64_t connection = 0;
    if (lost || ice == rtc::IceConnectionState::Connected) {
        std::lock_guard lock(mutex_);
        if (!pc || fields_->peerConnection.get() != pc) return;  // an earlier call's
        event = ++fields_->iceEvents;
        connection = fields_->connectionSerial;
    }
    if (lost) {
        // A failed path is a lost path too: the disconnect timer decides, unless
        // the path came back before the main queue got here.
        YX_LOG("Scheduled disconnect timer");
        // Later, on the main queue, the connection is told by its serial: a later
        // connection of a reused call object may sit at the same address.
        onMain([connection, event](CallSession& self) {
            const auto superseded = [&self, connection, event] {
                return !self.fields_->peerConnection ||
                       self.fields_->connectionSerial != connection ||
                       self.fields_->iceEvents != event;
            };
            {
                std::lock_guard lock(self.mutex_);
                if (superseded()) return;
            }
            if (isEndedOrIdle(self.callState_.load())) return;
            self.cancelTimer(&Fields::disconnectTimer);
            if (self.services_->mainLoop) {
                // Checked again with the timer: a connection that comes back after
                // this point cancels the timer itself.
                std::lock_guard lock(self.mutex_);
                if (superseded()) return;
                self.armTimerLocked(&Fields::disconnectTimer, kDisconnectTimeout,
                                    &CallSession::callDisconnectTimeout);
            }
            // An end that raced the scheduling takes the new timer with it.
            if (isEndedOrIdle(self.callState_.load())) {
                self.cancelTimer(&Fields::disconnectTimer);
                return;
            }
            std::int64_t s = self.callState_.load();
            while ((s == YXCallStateConnected || s == YXCallStateOnHold) &&
                   !self.callState_.compare_exchange_weak(s, YXCallStateReconnecting)) {
            }
            bool back = false;
            {
                std::lock_guard lock(self.mutex_);
                back = superseded();
            }
            if (back) {
                // The connection came back while the state moved: it found no
                // reconnection to end, so this undoes the move.
                std::int64_t reconnecting = YXCallStateReconnecting;
                self.callState_.compare_exchange_strong(reconnecting,
                                                        self.holdStatus_.load() != YXHoldStatusNone
                                                            ? YXCallStateOnHold
                                                            : YXCallStateConnected);
                return;
            }
            if (auto d = self.delegateNow()) d->callDidLostConnectivity(self.face_);
        });
        return;
    }
    if (ice != rtc::IceConnectionState::Connected) return;
    cancelTimer(&Fields::disconnectTimer);
    std::int64_t s = callState_.load();
    if (s == YXCallStateReconnecting) {
        const std::int64_t back =
            holdStatus_.load() != YXHoldStatusNone ? YXCallStateOnHold : YXCallStateConnected;
        if (callState_.compare_exchange_strong(s, back)) {
            if (auto d = delegateNow()) d->callDidGainConnectivity(face_);
        }
        return;
    }
    if (s == YXCallStateRinging || s == YXCallStateConnecting) {
        if (!callState_.compare_exchange_strong(s, YXCallStateConnected)) return;
        setStartTime(now());
        const bool outgoingTelephone =
            callType_.load() == YXCallTypePSTNCall && !incomingPSTN_.load();
        if (!outgoingTelephone) {
            if (auto d = delegateNow()) d->callDidConnect(face_);
        }
        applyHoldFromRinging();
    }
}

// A hold the far end sent before the call connected (while it rang, or once
// answered while ICE still checked) takes effect once the call connects.
void CallSession::keepHoldUntilConnected(bool hold) {
    {
        std::lock_guard lock(mutex_);
        fields_->heldWhileRinging = hold;
    }
    // The call may have connected meanwhile, without seeing this hold.
    const std::int64_t s = callState_.load();
    if (s == YXCallStateConnected) applyHoldFromRinging();
}

void CallSession::applyHoldFromRinging() {
    {
        std::lock_guard lock(mutex_);
        if (!std::exchange(fields_->heldWhileRinging, false)) return;
    }
    setLocalTracksEnabled(false);
    std::int64_t connected = YXCallStateConnected;
    if (!callState_.compare_exchange_strong(connected, YXCallStateOnHold)) return;
    if (auto d = delegateNow()) d->callDidHold(face_);
}

void CallSession::onLocalCandidate(const std::string& sdp, int mlineIndex,
                                   const std::optional<std::string>& mid) {
    YX_LOG("%s sdp : %s", "didGenerateIceCandidate", sdp.c_str());
    if (sdp.find("typ host") != std::string::npos) return;  // host addresses never leave
    if (isEndedOrIdle(callState_.load())) return;
    {
        std::lock_guard lock(mutex_);
        if (fields_->earlyAnswer.holdsCandidates()) {
            fields_->earlyAnswer.local.push_back({sdp, mlineIndex, mid});
            return;
        }
    }
    sendICECandidate(sdp, mlineIndex, mid);
}

void CallSession::sendICECandidate(const std::string& sdp, int mlineIndex,
                                   const std::optional<std::string>& mid) {
    const std::int64_t type = callType_.load();
    const bool telephone = type == YXCallTypePSTNCall;
    const bool incoming = incomingPSTN_.load();
    const std::int32_t kind = telephone ? (incoming ? kinds::kSendIceCandidatesInIncomingCallRqt
                                                    : kinds::kSendIceCandidatesInCallRqt)
                                        : kinds::kSendIceCandidatesInDirectAvCallRqt;
    YXRequest request{
        {kQZMessageType, yx::Value(kind)},
        {kQZRemoteNumber,
         yx::Value(telephone && !incoming ? remoteNumberWithoutPlus() : getRemoteNumber())},
        {kQZStreamID, yx::Value(getCallID())},
        {kQZJSONICECandidates,
         yx::Value(yx::List{yx::Value(iceCandidateJson(rtc::IceCandidate{sdp, mlineIndex, mid}))})},
        {kQZICECandidates, yx::Value(yx::List{yx::Value(sdp)})},
    };
    if (auto media = mediaServerID()) request[kQZMediaServerID] = yx::Value(*media);
    registerAndSend(std::move(request));
}

void CallSession::onRemoteVideoTrack(std::uint64_t connection,
                                     std::shared_ptr<rtc::VideoTrack> track) {
    std::shared_ptr<rtc::VideoTrack> old;
    std::shared_ptr<VideoViewRenderer> oldRenderer;
    std::shared_ptr<YXVideoCallView> views;
    {
        std::lock_guard lock(mutex_);
        // A track of a connection that is gone (torn down, or an earlier call
        // of a reused object) is not kept.
        if (!fields_->peerConnection || fields_->connectionSerial != connection) return;
        if (fields_->remoteVideoTrack == track) return;
        old = std::move(fields_->remoteVideoTrack);
        oldRenderer = std::move(fields_->remoteRenderer);
        fields_->remoteVideoTrack = track;
        views = fields_->videoCallViews;
    }
    if (old && oldRenderer) old->removeRenderer(oldRenderer);
    if (!views) return;
    views->remoteVideoView()->renderFrame(nullptr);
    std::shared_ptr<VideoViewRenderer> renderer = renderTrack(views->remoteVideoView(), *track);
    std::lock_guard lock(mutex_);
    if (fields_->remoteVideoTrack == track) fields_->remoteRenderer = std::move(renderer);
}

// ---- the engine observer

namespace yx::calls {

void CallEngineObserver::didChangeSignalingState(rtc::PeerConnection&, rtc::SignalingState s) {
    YX_LOG("%s %s", "didChangeSignalingState", rtc::toString(s));
}

void CallEngineObserver::didAddStream(rtc::PeerConnection& pc,
                                      const std::shared_ptr<rtc::MediaStream>& stream) {
    YX_LOG("%s", "didAddStream");
    auto call = call_.lock();
    if (!call || !stream) return;
    // The main queue tells the connection by its serial, not its address.
    std::uint64_t connection = 0;
    {
        std::lock_guard lock(call->mutex_);
        if (call->fields_->peerConnection.get() != &pc) return;
        connection = call->fields_->connectionSerial;
    }
    call->onMain([stream, connection](CallSession& self) {
        YX_LOG("Received %lu video tracks and %lu audio tracks",
               static_cast<unsigned long>(stream->videoTracks().size()),
               static_cast<unsigned long>(stream->audioTracks().size()));
        if (!stream->videoTracks().empty())
            self.onRemoteVideoTrack(connection, stream->videoTracks().front());
    });
}

void CallEngineObserver::didRemoveStream(rtc::PeerConnection&,
                                         const std::shared_ptr<rtc::MediaStream>&) {
    YX_LOG("%s", "didRemoveStream");
}

void CallEngineObserver::shouldNegotiate(rtc::PeerConnection&) {
    YX_LOG("%s", "peerConnectionShouldNegotiate");
}

void CallEngineObserver::didChangeIceConnectionState(rtc::PeerConnection& pc,
                                                     rtc::IceConnectionState s) {
    if (auto call = call_.lock()) call->onIceConnectionState(&pc, static_cast<int>(s));
}

void CallEngineObserver::didChangeIceGatheringState(rtc::PeerConnection&,
                                                    rtc::IceGatheringState s) {
    YX_LOG("%s %s", "didChangeIceGatheringState", rtc::toString(s));
}

void CallEngineObserver::didGenerateIceCandidate(rtc::PeerConnection&, const rtc::IceCandidate& c) {
    if (auto call = call_.lock()) call->onLocalCandidate(c.sdp, c.sdpMLineIndex, c.sdpMid);
}

void CallEngineObserver::didRemoveIceCandidates(rtc::PeerConnection&,
                                                const std::vector<rtc::IceCandidate>&) {
    YX_LOG("%s", "didRemoveIceCandidates");
}

void CallEngineObserver::didOpenDataChannel(rtc::PeerConnection&, const std::string& label) {
    YX_LOG("%s %s", "didOpenDataChannel", label.c_str());
}

}  // namespace yx::calls
