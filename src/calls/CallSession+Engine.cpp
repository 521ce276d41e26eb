// The call's engine side: the peer connection's events (ICE states, local
// candidates, remote video) as they move the call, and the engine observer that
// forwards them while the call exists.

#include <YXCall.h>

#include <YXVideoCallView.h>

#include "calls/CallFigures.h"
#include "calls/CallSessionInternal.h"
#include "calls/IceCandidateJson.h"
#include "dispatch/CallKinds.h"
#include "proto/MessageKinds.h"

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

// ---- peer-connection events

void CallSession::onIceConnectionState(const rtc::PeerConnection* pc, int state) {
    YX_LOG("%s %s", "didChangeIceConnectionState",
           rtc::toString(static_cast<rtc::IceConnectionState>(state)));
    const auto ice = static_cast<rtc::IceConnectionState>(state);
    const bool lost =
        ice == rtc::IceConnectionState::Disconnected || ice == rtc::IceConnectionState::Failed;
    if (!lost && ice != rtc::IceConnectionState::Connected) return;
    const std::optional<IceMark> mark = markIceEvent(pc, lost);
    if (!mark) return;
    if (lost) {
        // A failed path is a lost path too: the disconnect timer decides, unless
        // the path came back before the main queue got here.
        YX_LOG("Scheduled disconnect timer");
        onMain([mark = *mark](CallSession& self) { self.onConnectionLost(mark); });
        return;
    }
    onConnected();
}

// The far end is heard: the host is told, for the call's own connection only.
void CallSession::onFirstAudio(const rtc::PeerConnection* pc) {
    std::string callID;
    {
        std::lock_guard lock(mutex_);
        if (!fields_->holdsConnection(pc)) return;  // an earlier call's
        callID = fields_->callID.value_or("");
    }
    if (services_->center)
        services_->center->post(kYXCallReceivingAudioNotification, &face_,
                                {{kQZCallSession, yx::Value(callID)}});
}

// Counts an ICE event that moves the call; none when it says nothing of this
// call's path.
std::optional<IceMark> CallSession::markIceEvent(const rtc::PeerConnection* pc, bool lost) {
    std::lock_guard lock(mutex_);
    // Until the answer made while ringing has left, the far end cannot answer
    // this side's checks: their failure says nothing of a path.
    if (lost && fields_->earlyAnswer.holdsCandidates()) return std::nullopt;
    if (!fields_->holdsConnection(pc)) return std::nullopt;  // an earlier call's
    return IceMark{fields_->connectionSerial, ++fields_->iceEvents};
}

// The main queue, after a lost path: arms the disconnect timer and reports the
// loss, unless a later ICE event or an end came first (decided under the lock
// that orders it with them).
void CallSession::onConnectionLost(const IceMark& mark) {
    yx::platform::TimerId replaced = 0;
    const Move lost = transit(CallEvent::IceLost, [&](Fields& f, const Move&) {
        if (!f.isLatest(mark)) return false;
        if (services_->mainLoop) {
            replaced = std::exchange(f.disconnectTimer.id, 0);
            armTimerLocked(&Fields::disconnectTimer, kDisconnectTimeout,
                           &CallSession::callDisconnectTimeout);
        }
        return true;
    });
    if (replaced) services_->mainLoop->cancelTimer(replaced);
    if (!lost) return;
    if (auto d = delegateNow()) d->callDidLostConnectivity(face_);
}

void CallSession::onConnected() {
    cancelTimer(&Fields::disconnectTimer);
    const YXDate connectedAt = now();
    const Move up = transit(CallEvent::IceConnected, [&](Fields& f, const Move& m) {
        // Connected for the first time (from 2 or 4): the talk time starts.
        if (m.from != m.to && m.from != YXCallStateReconnecting) f.startTime = connectedAt;
        return true;
    });
    if (!up.moved()) return;
    if (up.from == YXCallStateReconnecting) {
        if (auto d = delegateNow()) d->callDidGainConnectivity(face_);
        return;
    }
    // An outgoing telephone call is connected by the gateway's answer, which
    // reports it and applies a kept hold.
    const bool outgoingTelephone = callType_.load() == YXCallTypePSTNCall && !incomingPSTN_.load();
    if (outgoingTelephone) return;
    if (auto d = delegateNow()) d->callDidConnect(face_);
    applyHoldFromRinging();
}

// A hold the far end sent before the call connected (while it rang, or once
// answered while ICE still checked) takes effect once the call connects.
void CallSession::applyHoldFromRinging() {
    const Move held = transit(CallEvent::KeptHold);
    if (!held) return;
    if (auto d = delegateNow()) d->callDidHold(face_);
}

void CallSession::onLocalCandidate(const std::string& sdp, int mlineIndex,
                                   const std::optional<std::string>& mid) {
    YX_LOG("%s sdp : %s", "didGenerateIceCandidate", sdp.c_str());
    if (sdp.find("typ host") != std::string::npos) return;  // host addresses never leave
    const std::int64_t state = callState_.load();
    if (state == YXCallStateIdle || state == YXCallStateEnded) return;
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
        if (!fields_->isConnection(connection)) return;
        if (fields_->remoteVideoTrack == track) return;
        old = std::move(fields_->remoteVideoTrack);
        oldRenderer = std::move(fields_->remoteRenderer);
        fields_->remoteVideoTrack = track;
        views = facts_.views;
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
        if (!call->fields_->holdsConnection(&pc)) return;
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

void CallEngineObserver::didReceiveFirstAudio(rtc::PeerConnection& pc) {
    if (auto call = call_.lock()) call->onFirstAudio(&pc);
}

void CallEngineObserver::didOpenDataChannel(rtc::PeerConnection&, const std::string& label) {
    YX_LOG("%s %s", "didOpenDataChannel", label.c_str());
}

}  // namespace yx::calls
