// The far end's and the service's hold messages (the app call's 337 and its
// acknowledgements, the gateway's hold), and the answer to our DTMF request.

#include <YXCall.h>

#include "calls/CallSessionInternal.h"
#include "dispatch/CallKinds.h"
#include "link/YXIDGenerator.h"

using namespace yx::calls;
namespace kinds = yx::kinds;

namespace {

// A call not connected yet: ringing either way, or answered while ICE checks.
bool beforeConnect(std::int64_t state) {
    return state == YXCallStateCalling || state == YXCallStateRinging ||
           state == YXCallStateIncomingCall || state == YXCallStateConnecting;
}

}  // namespace

void CallSession::onHoldUnholdRequest(const YXResponse& r) {
    sendAck(ackFor(r, kinds::kCallHoldUnholdRsp));
    const bool hold = yx::getBool(r, kQZHoldFlag).value_or(false);
    const Move move = transit(hold ? CallEvent::FarEndHold : CallEvent::GatewayRelease,
                              [hold](Fields& f, const Move& m) {
                                  // Not connected yet: kept until it connects, so that the
                                  // call stays answerable and is still reported connected.
                                  if (beforeConnect(m.from)) f.heldWhileRinging = hold;
                                  return true;
                              });
    if (!move || beforeConnect(move.from)) return;
    setLocalTracksEnabled(!hold);
    if (auto d = delegateNow()) hold ? d->callDidHold(face_) : d->callDidUnhold(face_);
}

void CallSession::onHoldUnholdResponse(const YXResponse& r) {
    std::optional<std::uint64_t> tx = yx::getUInt64(r, kQZTransactionId);
    if (!tx || !services_->registry) return;
    std::optional<std::shared_ptr<YXRequest>> request = services_->registry->lookupTransactID(*tx);
    if (!request || !*request) return;
    const bool hold = yx::getBool(**request, kQZHoldFlag).value_or(false);
    const Move move = transit(hold ? CallEvent::HoldConfirmed : CallEvent::ReleaseConfirmed);
    if (!move) return;
    if (auto d = delegateNow()) hold ? d->callDidHold(face_) : d->callDidUnhold(face_);
}

void CallSession::onDirectAVHoldUnholdResponse(const YXResponse& r) {
    onHoldUnholdResponse(r);
}

void CallSession::onDirectAVHoldUnholdRequest(const YXResponse& r) {
    const bool hold = yx::getBool(r, kQZHoldFlag).value_or(false);
    acknowledgeFarEndHold(r, hold);
    std::int64_t statusBefore = YXHoldStatusNone;
    const Move move = transit(
        hold ? CallEvent::FarEndHold : CallEvent::FarEndRelease, [&](Fields& f, const Move& m) {
            statusBefore = holdStatus_.load();
            const bool early = beforeConnect(m.from);
            std::int64_t status = statusBefore;
            if (hold)  // held by the far end, or by both when this side holds too
                status = statusBefore == YXHoldStatusNone ? YXHoldStatusRemote : YXHoldStatusBoth;
            else if (statusBefore == YXHoldStatusRemote)
                status = YXHoldStatusNone;
            else if (!early || statusBefore == YXHoldStatusBoth)
                status = YXHoldStatusLocal;
            holdStatus_ = status;
            // Not connected yet: kept until the call connects; the call stays
            // answerable and its tracks stay as they are.
            if (early) f.heldWhileRinging = hold;
            return true;
        });
    if (!move || beforeConnect(move.from)) return;
    auto d = delegateNow();
    if (!hold) {
        if (statusBefore == YXHoldStatusRemote) {
            setLocalTracksEnabled(true);
            if (d) d->callDidUnhold(face_);
        } else if (d) {
            d->callDidRemoteUnhold(face_);
        }
        return;
    }
    setLocalTracksEnabled(false);
    if (d) d->callDidHold(face_);
}

// The far end's hold request is answered, then acknowledged by a request of
// our own that carries a fresh id nothing waits on.
void CallSession::acknowledgeFarEndHold(const YXResponse& r, bool hold) {
    const std::string callID = getCallID();
    const std::string number = getRemoteNumber();
    YXRequest ack = ackFor(r, kinds::kDirectAvCallHoldUnholdRsp);
    ack[kQZStreamID] = yx::Value(callID);
    ack[kQZRemoteNumber] = yx::Value(number);
    sendAck(std::move(ack));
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
    const Move live = transit(CallEvent::Report);
    if (!live) return;
    if (auto d = delegateNow()) d->callDidSentDTMF_digit(face_, digit);
}

void CallSession::onMuteResponse(const YXResponse&) {}
