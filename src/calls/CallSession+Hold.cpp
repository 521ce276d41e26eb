// The far end's and the service's hold messages (the app call's 337 and its
// acknowledgements, the gateway's 239, the confirmations 240 and 338 of this
// side's own), and the answer to our DTMF request. The table decides each
// (CallStateTable.h): who holds, the state, and whether the tracks change.

#include <YXCall.h>

#include "calls/CallSessionInternal.h"
#include "dispatch/CallKinds.h"
#include "dispatch/AnswerDoor.h"
#include "link/YXIDGenerator.h"

using namespace yx::calls;
namespace kinds = yx::kinds;
namespace retcodes = yx::retcodes;

namespace {

// A call not connected yet: ringing either way, or answered while ICE checks.
bool beforeConnect(std::int64_t state) {
    return state == YXCallStateCalling || state == YXCallStateRinging ||
           state == YXCallStateIncomingCall || state == YXCallStateConnecting;
}

}  // namespace

// The gateway holds or releases a telephone call (239). An app call, or a call
// the table refuses it in, gets the acknowledgement with a refusal and nothing
// moves.
void CallSession::onHoldUnholdRequest(const YXResponse& r) {
    const bool hold = yx::getBool(r, kQZHoldFlag).value_or(false);
    const Move move = transit(hold ? CallEvent::GatewayHold : CallEvent::GatewayRelease);
    sendAck(
        ackFor(r, kinds::kCallHoldUnholdRsp, move ? retcodes::k200Ok : retcodes::k500InternalErr));
    if (!move) {
        YX_LOG("::VUDEVE:: Gateway hold refused in state %ld ::VUDEVE::",
               static_cast<long>(move.from));
        return;
    }
    actOnFarEndHold(move, hold);
}

// A far end's hold or release the table took (the devices followed it). Not
// connected yet: kept until the call connects, so that it stays answerable and
// is still reported connected. Otherwise the host hears it.
void CallSession::actOnFarEndHold(const Move& move, bool hold) {
    if (beforeConnect(move.from)) return;
    auto d = delegateNow();
    if (!d) return;
    if (hold)
        d->callDidHold(face_);
    else if (move.factsTo.holdStatus == YXHoldStatusNone)
        d->callDidUnhold(face_);
    else
        d->callDidRemoteUnhold(face_);  // this side still holds
}

// This side's hold or release confirmed: by the gateway (240) for a telephone
// call, by the peer (338) for an app call. The request says which.
void CallSession::confirmHold(const YXResponse& r, bool gateway) {
    // Only the answer the dispatch met with our own hold request of its kind.
    const YXRequest* request = yx::dispatch::answeredRequest(r);
    if (!request) return;
    const bool hold = yx::getBool(*request, kQZHoldFlag).value_or(false);
    const CallEvent event =
        gateway ? (hold ? CallEvent::GatewayHoldConfirmed : CallEvent::GatewayReleaseConfirmed)
                : (hold ? CallEvent::HoldConfirmed : CallEvent::ReleaseConfirmed);
    const Move move = transit(event);
    if (!move) return;
    // A hold the user released before it was confirmed: nothing to report.
    const std::int64_t holds = move.factsTo.holdStatus;
    if (hold && holds != YXHoldStatusLocal && holds != YXHoldStatusBoth) return;
    if (auto d = delegateNow()) hold ? d->callDidHold(face_) : d->callDidUnhold(face_);
}

void CallSession::onHoldUnholdResponse(const YXResponse& r) {
    confirmHold(r, true);
}

void CallSession::onDirectAVHoldUnholdResponse(const YXResponse& r) {
    confirmHold(r, false);
}

// The peer holds or releases an app call (337). A telephone call, or a call
// the table refuses it in, gets the acknowledgement with a refusal and nothing
// moves.
void CallSession::onDirectAVHoldUnholdRequest(const YXResponse& r) {
    const bool hold = yx::getBool(r, kQZHoldFlag).value_or(false);
    const Move move = transit(hold ? CallEvent::FarEndHold : CallEvent::FarEndRelease);
    acknowledgeFarEndHold(r, hold, move.taken);
    if (!move) {
        YX_LOG("::VUDEVE:: Peer hold refused in state %ld ::VUDEVE::",
               static_cast<long>(move.from));
        return;
    }
    actOnFarEndHold(move, hold);
}

// The peer's hold request is answered, then, when taken, acknowledged by a
// request of our own that carries a fresh id nothing waits on.
void CallSession::acknowledgeFarEndHold(const YXResponse& r, bool hold, bool taken) {
    const std::string callID = getCallID();
    const std::string number = getRemoteNumber();
    YXRequest ack = ackFor(r, kinds::kDirectAvCallHoldUnholdRsp,
                           taken ? retcodes::k200Ok : retcodes::k500InternalErr);
    ack[kQZStreamID] = yx::Value(callID);
    ack[kQZRemoteNumber] = yx::Value(number);
    sendAck(std::move(ack));
    if (!taken) return;
    std::uint64_t id = 0;
    if (services_->registry) id = services_->registry->generateUnregisteredTransactID();
    // A request of ours, though never registered: it goes out as one.
    if (!services_->send) return;
    services_->send({{kQZMessageType, yx::Value(kinds::kDirectAvCallHoldUnholdAckRqt)},
                     {kQZTransactionId, yx::Value(id)},
                     {kQZStreamID, yx::Value(callID)},
                     {kQZRemoteNumber, yx::Value(number)},
                     {kQZHoldFlag, yx::Value(hold)},
                     {kQZCallType, yx::Value(wireCallType(callType_.load()))}});
}

void CallSession::onDirectAVHoldUnholdAckRequest(const YXResponse& r) {
    YXRequest ack = ackFor(r, kinds::kDirectAvCallHoldUnholdAckRsp);
    ack[kQZStreamID] = yx::Value(getCallID());
    ack[kQZRemoteNumber] = yx::Value(getRemoteNumber());
    sendAck(std::move(ack));
}

void CallSession::onDirectAVHoldUnholdAckResponse(const YXResponse&) {}

void CallSession::onDTMFResponse(const YXResponse& r) {
    // Only the answer the dispatch met with our own DTMF request.
    const YXRequest* request = yx::dispatch::answeredRequest(r);
    if (!request) return;
    const std::string digit = yx::getString(*request, kQZDTMFDigit).value_or("");
    const Move live = transit(CallEvent::Report);
    if (!live) return;
    if (auto d = delegateNow()) d->callDidSentDTMF_digit(face_, digit);
}

void CallSession::onMuteResponse(const YXResponse&) {}
