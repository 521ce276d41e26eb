// The call's ending: this side's end and its reports, the far end's and the
// service's ends once claimed, the tear-down that readies the object for its
// next call, and the timers' expiries.

#include "calls/CallSession.h"

#include <YXContact.h>
#include <YXDataStore.h>
#include <YXTimeText.h>
#include <yx/NotificationCenter.h>

#include "calls/CallSessionInternal.h"
#include "proto/MessageKinds.h"

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

namespace yx::calls {

std::string reasonForEndCode(std::int64_t code) {
    switch (code) {
        case 404:
            return "Number Not in Use";
        case 480:
            return "No Answer";
        case 484:
            return "Invalid Number";
        case 486:
            return "User Busy";
        case 487:
            return "Currently Unavailable";
        case 500:
        case 502:
        case 503:
            return "Network Busy";
        default:
            return "Call Ended";
    }
}

}  // namespace yx::calls

// ---- ending

YXReturnCode CallSession::endCall(const std::optional<std::string>& reason) {
    std::string text = reason.value_or("");
    if (text.empty()) text = "User Ended";
    return endCallWith(std::nullopt, std::move(text), true);
}

YXReturnCode CallSession::endCall_reason(std::int64_t code,
                                         const std::optional<std::string>& reason) {
    std::string text = reason.value_or("");
    if (text.empty()) text = reasonForEndCode(code);
    return endCallWith(code, std::move(text), true);
}

YXReturnCode CallSession::endCallWith(std::optional<std::int64_t> code, std::string reason,
                                      bool sendRequest) {
    if (reason.empty()) reason = code ? reasonForEndCode(*code) : "User Ended";
    const std::int64_t before = claimEnd();
    if (before == YXCallStateEnded) return YXReturnCodeSuccess;
    if (before == YXCallStateIdle) return YXReturnCodeNoActiveCall;
    // Ended here either way; the host learns whether the far end was told.
    if (!endClaimed(before, code, reason, sendRequest)) return YXReturnCodeClientInactive;
    return YXReturnCodeSuccess;
}

// This side's end, once claimed from `before`: the row, the request, the reports
// and the tear-down.
bool CallSession::endClaimed(std::int64_t before, std::optional<std::int64_t> code,
                             const std::string& reason, bool sendRequest) {
    const std::int32_t client = clientState();
    const YXDate endTime = now();
    YX_LOG("::VUDEVE:: UPDATE STATUS%d: %ld", code ? 4 : 1, static_cast<long>(before));
    const EndFacts facts = endFacts();
    const std::int64_t type = callType_.load();

    if (wasConnected(before))
        writeTalkTime(facts.callID, facts.start, endTime);
    else if (before == YXCallStateIncomingCall)
        reportUnansweredAsMissed(facts, type);
    const bool told = !sendRequest || isActiveClientState(client);
    if (sendRequest && told) registerAndSend(endRequest(facts, type, code, reason, endTime));
    tellEnded(facts.callID, type, code, reason);
    tearDown();
    return told;
}

// Claims the end: whoever moves the state to 8 ends the call. Returns the state
// it moved from, or 8 (already ending) or 0 (torn down) when it did not.
std::int64_t CallSession::claimEnd() {
    return transit(CallEvent::End).from;
}

CallSession::EndFacts CallSession::endFacts() const {
    std::lock_guard lock(mutex_);
    return {fields_->callID.value_or(""), facts_.remoteNumber.value_or(""), fields_->mediaServerID,
            facts_.remoteContact, fields_->startTime};
}

// The talk time is written exactly when the call was connected (wasConnected),
// ending at `end` or, when none is given, now (the clock is read only for a store).
void CallSession::writeTalkTime(const std::string& callID, YXDate start,
                                std::optional<YXDate> end) {
    if (!services_->store) return;
    storeOwnChange("talk time", callID,
                   [callID, start, end = end ? *end : now()](YXDataStore& store) {
                       return storeTalkTime(store, callID, start, end);
                   });
}

bool CallSession::storeTalkTime(YXDataStore& store, const std::string& callID, YXDate start,
                                YXDate end) {
    const bool stored = store.historyRecord_updateStartTime_endTime(
        callID, yx::stringForTimestamp(start), yx::stringForTimestamp(end));
    noteRowChange(stored, callID, "start and end time");
    return stored;
}

void CallSession::noteRowChange(bool stored, std::string_view callID, const char* change) {
    if (stored) return;
    // The id only: the number stays out of the error log.
    YX_LOG("::VUDEVE:: ERROR: call %s not stored (%s)", yx::escapedForLog(callID).c_str(), change);
}

// This side ended a call that rang here unanswered: it is a missed call.
void CallSession::reportUnansweredAsMissed(const EndFacts& facts, std::int64_t type) {
    // A ringing row the retry still keeps is stored first, then marked missed.
    storeOwnChange("unanswered end", facts.callID, [callID = facts.callID](YXDataStore& store) {
        const bool stored = store.historyRecord_updateDirection(callID, YXHistoryDirectionMissed);
        noteRowChange(stored, callID, "direction");
        return stored;
    });
    yx::Dictionary info{{kQZRemoteNumber, yx::Value(facts.number)},
                        {kQZCallID, yx::Value(facts.callID)},
                        {kQZCallType, yx::Value(type)}};
    if (facts.contact && facts.contact->recordID())
        info[kYXRemoteContactKey] = yx::Value(*facts.contact->recordID());
    if (services_->center) postOnMainQueue({kYXMissedCallNotification, &face_, std::move(info)});
    YX_LOG(
        "::VUDEVE:: Posted MissedCallNotification inside endCall when Not Answered in Missed "
        "Call Scenario ::VUDEVE::");
}

// This side's end request: the incoming telephone call's, the outgoing one's, or
// the app call's.
YXRequest CallSession::endRequest(const EndFacts& facts, std::int64_t type,
                                  std::optional<std::int64_t> code, const std::string& reason,
                                  YXDate endTime) const {
    YXRequest request;
    const std::string brand = services_->brandPin ? services_->brandPin() : std::string();
    if (type == YXCallTypePSTNCall && incomingPSTN_.load()) {
        YX_LOG("::VUDEVE:: Call Ended for Incoming PSTN (DID) ::VUDEVE::");
        request = {{kQZMessageType, yx::Value(kinds::kIncomingCallEndRqt)},
                   {kQZRemoteNumber, yx::Value(facts.number)},
                   {kQZStreamID, yx::Value(facts.callID)},
                   {kQZCallType, yx::Value(kWireTelephone)},
                   {kQZCallEndReason, yx::Value(reason)},
                   {kQZTimestamp, yx::Value(millisSince1970(endTime))},
                   {kQZBrandPin, yx::Value(brand)}};
        if (facts.mediaServer) request[kQZMediaServerID] = yx::Value(*facts.mediaServer);
    } else if (type == YXCallTypePSTNCall) {
        // The call id also under kQZStreamID, so that the answer finds the call.
        request = {{kQZMessageType, yx::Value(kinds::kCallEndRqt)},
                   {kQZRemoteNumber, yx::Value(withoutPlus(facts.number))},
                   {kQZCallID, yx::Value(facts.callID)},
                   {kQZStreamID, yx::Value(facts.callID)},
                   {kQZCallEndReason, yx::Value(reason)},
                   {kQZBrandPin, yx::Value(brand)}};
    } else {
        request = {{kQZMessageType, yx::Value(kinds::kDirectAudioVideoCallEndRqt)},
                   {kQZRemoteNumber, yx::Value(facts.number)},
                   {kQZStreamID, yx::Value(facts.callID)},
                   {kQZCallType, yx::Value(kWireVoice)},
                   {kQZTimestamp, yx::Value(millisSince1970(endTime))},
                   {kQZCallEndReason, yx::Value(reason)}};
    }
    if (code) request[kQZCallEndStatus] = yx::Value(*code);
    return request;
}

// Tells the host of this side's end: the delegate, then the end notice (on the
// ending thread).
void CallSession::tellEnded(const std::string& callID, std::int64_t type,
                            std::optional<std::int64_t> code, const std::string& reason) {
    const std::int64_t status = code ? *code : (reason == "No Answer" ? 480 : 180);
    YX_LOG("VUDEVE:: CALL END REASON:: %s", reason.c_str());
    if (auto d = delegateNow()) {
        d->callDidEnd_reason(face_, {{kQZCallID, yx::Value(callID)},
                                     {kQZCallEndStatus, yx::Value(status)},
                                     {kQZCallEndReason, yx::Value(reason)}});
    }
    YX_LOG("::VUDEVE:: Posted EndCallNotification from EndCall ::VUDEVE::");
    if (services_->center) {
        yx::Dictionary info = endNotice(callID, type);
        if (code) info[kQZCallEndStatus] = yx::Value(*code);
        services_->center->post(kYXEndCallNotification, &face_, std::move(info));
    }
}

// What "EndCallNotification" carries for a call that was set up here or answered.
yx::Dictionary CallSession::endNotice(const std::string& callID, std::int64_t type) {
    return {{kQZCallSession, yx::Value(callID)},
            {kQZCallType, yx::Value(type)},
            {kQZDirection, yx::Value(std::int64_t{0})}};
}

// The far end's or the service's end, once claimed: the end notice, the delegate's
// report when there is one, then the tear-down, on the main queue when there is one.
void CallSession::postEndThenTearDown(const std::string& callID, std::int64_t type,
                                      std::optional<yx::Dictionary> report) {
    auto finish = [info = endNotice(callID, type), report = std::move(report)](CallSession& self) {
        if (self.services_->center)
            self.services_->center->post(kYXEndCallNotification, &self.face_, info);
        if (report)
            if (auto d = self.delegateNow()) d->callDidEnd_reason(self.face_, *report);
        self.tearDown();
    };
    if (services_->mainLoop)
        onMain(std::move(finish));
    else
        finish(*this);
}

// ---- the far end's end, and the service's answer to ours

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

    const std::int64_t before = claimEnd();
    if (isEndedOrIdle(before)) {  // ending already: one end only
        sendAck(std::move(ack));
        return;
    }
    const EndFacts facts = endFacts();
    const std::int64_t type = callType_.load();

    if (before == YXCallStateIncomingCall) {
        const std::optional<std::string> reason = yx::getString(r, kQZCallEndReason);
        const bool elsewhere = reason == std::optional<std::string>("Answered Else Where");
        // The direction is stored before the end is acknowledged: a missed
        // call must not be acknowledged and then missing from the history.
        // Kept for the account: the end delivered again finds no call here.
        const std::int64_t direction =
            elsewhere ? YXHistoryDirectionIncoming : YXHistoryDirectionMissed;
        storeThroughGate(
            r, "call end", callID, std::move(ack),
            [callID, direction](YXDataStore& store) {
                const bool stored = store.historyRecord_updateDirection(callID, direction);
                noteRowChange(stored, callID, "direction");
                return stored;
            },
            {}, yx::store::KeptFor::Account);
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

    if (wasConnected(before)) {
        // The talk time is stored before the end is acknowledged: once
        // acknowledged, the service never sends the end again, and a time
        // the store could not write would be lost. Kept for the account, past
        // a logout: the end delivered again finds no call here to time it.
        storeThroughGate(
            r, "call end", callID, std::move(ack),
            [callID, start = facts.start, end = now()](YXDataStore& store) {
                return storeTalkTime(store, callID, start, end);
            },
            {}, yx::store::KeptFor::Account);
    } else {
        sendAck(std::move(ack));
    }
    yx::Dictionary reason{{kQZCallID, yx::Value(callID)},
                          {kQZCallEndReason, yx::Value("Call Ended Remotely")}};
    if (auto status = valueOf(r, kQZCallEndStatus)) reason[kQZCallEndStatus] = *status;
    postEndThenTearDown(callID, type, std::move(reason));
}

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

// ---- tear-down

// A live call is ended first, as the user's end: claimed (one end only), told
// to the host and to the far end, then torn down. One with nothing left to end
// is torn down at once.
void CallSession::clearCallContext() {
    const std::int64_t before = claimEnd();
    if (!isEndedOrIdle(before)) {
        endClaimed(before, std::nullopt, "User Ended", true);
        return;
    }
    tearDown();
}

void CallSession::tearDown() {
    if (services_->controller) services_->controller->deregisterCallObject(&face_);
    stopTimers();
    releaseRingingRequest();
    std::shared_ptr<rtc::PeerConnection> pc;
    std::string callID;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        pc = std::move(fields_->peerConnection);
        callID = fields_->callID.value_or("");
        recorded = facts_.recording;
    }
    if (pc) pc->close();
    releaseDevices();

    if (recorded) {
        // The pending recordings go up once this one is marked as one of them.
        storeOwnChange(
            "recording's upload mark", callID,
            [callID](YXDataStore& store) {
                const bool stored =
                    store.historyRecord_updateTransferStatus(callID, YXTransferStatusUploadPending);
                noteRowChange(stored, callID, "upload mark");
                return stored;
            },
            services_->uploadPendingCallRecordings);
    }

    callType_ = YXCallTypeNone;
    transit(CallEvent::TearDown, [](Fields& f, const Move&) {
        f.callID.reset();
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
    releaseDevices();
    transit(CallEvent::TearDown, [](Fields& f, const Move&) {
        f.earlyAnswer = EarlyAnswer{};
        return true;
    });
}

// The one release of a call's devices, whatever ended it (the tear-down, an
// unanswered end, the object's destruction): the capture stopped and dropped
// with the local track, the remote renderer taken off, and the audio session
// left, whose route then follows its next owner or goes back to the earpiece
// (through the engine the call set the session up with: the destructor must
// not reach for the engine). The views go with the tear-down's facts.
void CallSession::releaseDevices() {
    stopListeningToAudioSession();
    leaveAudioSession();
    std::shared_ptr<ARDCaptureController> capture;
    std::shared_ptr<rtc::VideoTrack> remoteTrack;
    std::shared_ptr<VideoViewRenderer> renderer;
    std::shared_ptr<YXView> background;
    {
        std::lock_guard lock(mutex_);
        capture = std::move(fields_->captureController);
        remoteTrack = std::move(fields_->remoteVideoTrack);
        renderer = std::move(fields_->remoteRenderer);
        fields_->localVideoTrack.reset();
        background = std::move(fields_->localVideoBackGroundView);
    }
    if (capture) capture->release();  // final: a device step racing the end starts nothing
    if (remoteTrack && renderer) remoteTrack->removeRenderer(renderer);
    if (background) background->removeFromSuperview();
}

// ---- timers

void CallSession::callNoAnswerTimeout() {
    YX_LOG("::VUDEVE:: callNoAnswerTimeout");
    endCall(std::string("No Answer"));
}

void CallSession::callDisconnectTimeout() {
    // Claimed first, so that the drop and any other end give one end.
    const std::int64_t state = claimEnd();
    if (state == YXCallStateIdle || state == YXCallStateEnded) return;
    const std::string callID = getCallID();
    yx::Dictionary reason{{kQZCallID, yx::Value(callID)},
                          {kQZCallEndStatus, yx::Value(std::int64_t{487})},
                          {kQZCallEndReason, yx::Value("Connection Dropped")}};
    if (state == YXCallStateConnected) writeTalkTime(callID, startTime());
    auto finish = [reason, state](CallSession& self) {
        if (auto d = self.delegateNow()) d->callDidEnd_reason(self.face_, reason);
        self.endClaimed(state, std::nullopt, "Connection dropped", true);
    };
    const std::int32_t client = clientState();
    if (client >= YXClientStateActive && client <= YXClientStateActiveWithSIP)
        finish(*this);
    else
        onMain(finish);
}
