#pragma once
// What the call session's files share: the call's guarded fields, its engine
// observer and small request helpers.

#include <YXCall.h>
#include <YXKeys.h>
#include <YXVideoCallView.h>
#include <yx/Log.h>
#include <yx/RunLoop.h>

#include "calls/ARDCaptureController.h"
#include "calls/CallServices.h"
#include "calls/CallSession.h"
#include "calls/MediaSessionSetup.h"
#include "calls/VideoViewRenderer.h"
#include "proto/WireValues.h"
#include "store/InboundGate.h"

#include <rtc/PeerConnectionFactory.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::calls {

// The engine's view of a call: peer-connection events, forwarded to the call
// while it exists (held weakly).
class CallEngineObserver final : public rtc::PeerConnectionObserver {
  public:
    explicit CallEngineObserver(WeakSession call) : call_(std::move(call)) {}

    void didChangeSignalingState(rtc::PeerConnection&, rtc::SignalingState state) override;
    void didAddStream(rtc::PeerConnection&, const std::shared_ptr<rtc::MediaStream>& s) override;
    void didRemoveStream(rtc::PeerConnection&, const std::shared_ptr<rtc::MediaStream>&) override;
    void shouldNegotiate(rtc::PeerConnection&) override;
    void didChangeIceConnectionState(rtc::PeerConnection&, rtc::IceConnectionState s) override;
    void didChangeIceGatheringState(rtc::PeerConnection&, rtc::IceGatheringState s) override;
    void didGenerateIceCandidate(rtc::PeerConnection&, const rtc::IceCandidate& c) override;
    void didRemoveIceCandidates(rtc::PeerConnection&,
                                const std::vector<rtc::IceCandidate>&) override;
    void didOpenDataChannel(rtc::PeerConnection&, const std::string& label) override;
    void didReceiveFirstAudio(rtc::PeerConnection&) override;

  private:
    const WeakSession call_;
};

inline constexpr std::chrono::seconds kNoAnswerTimeout{28};
inline constexpr std::chrono::seconds kDisconnectTimeout{30};
inline constexpr std::int64_t kRecordingMaxBytes = 5000000;

// Wire call types of the schema.
inline constexpr std::int32_t kWireVoice = calltypes::kVoiceCall;
inline constexpr std::int32_t kWireVideo = calltypes::kVideoCall;
inline constexpr std::int32_t kWireTelephone = calltypes::kPstnCall;

inline std::int32_t wireCallType(std::int64_t callType) {
    return callType == YXCallTypeVideoCall ? kWireVideo : kWireVoice;
}

// History record type of a call row.
inline std::int64_t recordTypeFor(std::int64_t callType) {
    switch (callType) {
        case YXCallTypeVideoCall:
            return YXRecordTypeVideoCall;
        case YXCallTypePSTNCall:
            return YXRecordTypePSTNCall;
        default:
            return YXRecordTypeAudioCall;
    }
}

// A call connected when it ended (5, 6 or 7): only such an end writes its talk time.
inline bool wasConnected(std::int64_t state) {
    return state == YXCallStateConnected || state == YXCallStateOnHold ||
           state == YXCallStateReconnecting;
}

// Nothing left to end: ending already, or torn down.
inline bool isEndedOrIdle(std::int64_t state) {
    return state == YXCallStateIdle || state == YXCallStateEnded;
}

inline bool isActiveClientState(std::int32_t client) {
    return client == YXClientStateActive || client == YXClientStateActiveWithoutSIP ||
           client == YXClientStateActiveWithSIP;
}

inline std::string withoutPlus(std::string s) {
    std::erase(s, '+');
    return s;
}

inline std::int64_t millisSince1970(YXDate d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
}

// A value a received message carries, if any.
inline std::optional<yx::Value> valueOf(const YXResponse& r, const char* key) {
    if (const yx::Value* v = yx::find(r, key)) return *v;
    return std::nullopt;
}

// An acknowledgement: the answered kind plus one, the echoed transaction id
// (the whole 64-bit value as received) and success unless told.
inline YXRequest ackFor(const YXResponse& r, std::int32_t kind,
                        std::int32_t rc = retcodes::k200Ok) {
    YXRequest ack{{kQZMessageType, yx::Value(kind)}, {kQZReturnCode, yx::Value(rc)}};
    if (auto tx = valueOf(r, kQZTransactionId)) ack[kQZTransactionId] = *tx;
    return ack;
}

// A call's acknowledgements go to the link through the inbound gate, which
// alone makes them. The route is a copy: it outlives the call object that
// made it (a kept row's acknowledgement goes out after a missed call's
// object is gone).
using CallGate = store::InboundGate<AcknowledgementRoute>;
using CallReply = store::InboundReply<AcknowledgementRoute>;

// Why a call ends whose far end sent a description or candidate this side's
// engine is not handed (status 488).
inline constexpr char kNotAcceptable[] = "Not Acceptable Here";

// The reason text an end with a status code uses when the host gave none.
std::string reasonForEndCode(std::int64_t code);

// One of a call's timers on the main queue; the generation tells a stale expiry
// from the held one.
struct CallTimer {
    yx::platform::TimerId id = 0;
    std::uint64_t generation = 0;
};

// An ICE event that moves the call (lost, failed, connected), named by its
// connection's serial (an address may be reused by the next) and its place among
// the call's ICE events: a later step on the main queue acts only while it is
// still the latest.
struct IceMark {
    std::uint64_t connection = 0;
    std::uint64_t event = 0;
};

// An incoming app call's answer, made while the call rings and set when the host
// answers (CallSession::prepareAnswer). The candidates gathered for it wait with it
// until it has left: nothing of this side leaves before the host answers.
struct EarlyAnswer {
    enum class State { None, Making, Ready, Failed, Sent };
    State state = State::None;
    bool requested = false;  // the host answered while it was being made
    bool setting = false;    // Ready: the host answered, the answer is being set
    std::string sdp;         // Ready: the answer made
    std::vector<rtc::IceCandidate> local;
    bool holdsCandidates() const { return state == State::Making || state == State::Ready; }
};

}  // namespace yx::calls

struct yx::calls::CallSession::Fields {
    std::weak_ptr<YXCallDelegate> delegate;
    std::optional<std::string> callID;
    yx::Dictionary otherCallInfo;
    std::optional<std::string> mediaServerID;
    YXDate startTime{};

    // Timers on the main queue (armTimer, cancelTimer).
    yx::calls::CallTimer noAnswerTimer;
    yx::calls::CallTimer disconnectTimer;
    // Counts the ICE events that move the call (lost, failed, connected): a
    // queued loss acts only while no later one came.
    std::uint64_t iceEvents = 0;
    // Counts the call's connections: what the main queue does later for one
    // names it by this serial (an address may be reused by the next).
    std::uint64_t connectionSerial = 0;
    // Is `pc` the call's connection now (not torn down, not an earlier one)?
    bool holdsConnection(const yx::rtc::PeerConnection* pc) const {
        return pc && peerConnection.get() == pc;
    }
    // Is the connection of serial `serial` still the call's (not torn down, not
    // replaced by a later call of a reused object)?
    bool isConnection(std::uint64_t serial) const {
        return peerConnection && connectionSerial == serial;
    }
    // No later ICE event came, and the connection is still the call's.
    bool isLatest(const yx::calls::IceMark& mark) const {
        return isConnection(mark.connection) && iceEvents == mark.event;
    }

    std::shared_ptr<yx::rtc::PeerConnection> peerConnection;
    std::shared_ptr<yx::rtc::VideoTrack> remoteVideoTrack;
    std::shared_ptr<yx::calls::VideoViewRenderer> remoteRenderer;
    std::shared_ptr<yx::rtc::VideoTrack> localVideoTrack;
    std::shared_ptr<yx::calls::ARDCaptureController> captureController;
    std::shared_ptr<YXView> localVideoBackGroundView;
    int gravity = 1;
    std::unique_ptr<YXTonePlayer> audioPlayer;
    std::optional<YXResponse> iceCandidateRequestDictionary;
    yx::calls::EarlyAnswer earlyAnswer;
    // The far end's candidates: those that came while the call rang here, kept
    // for the answer, and how many this connection took (kMaxRemoteCandidates).
    std::vector<yx::rtc::IceCandidate> remoteWhileRinging;
    std::size_t remoteCandidates = 0;
    // The gateway's description the engine holds as its answer (a telephone call).
    std::optional<std::string> gatewayAnswer;
    // Our ringing request 295: the service need not answer it, so the call
    // releases it at its end.
    std::optional<std::uint64_t> ringingTransaction;
    yx::rtc::AudioSession* listeningTo = nullptr;  // the session we listen to, if any
    std::shared_ptr<yx::calls::CallAudioSessionEvents> audioEvents;  // what we listen with
    yx::rtc::AudioSession* audioSessionUsed = nullptr;  // set up or joined by this call
    // The engine of that session, whose queue routes it (the process's engine
    // outlives every call, so the release reaches it without asking for it).
    yx::rtc::PeerConnectionFactory* audioEngine = nullptr;
};

// What an end reads of the call under one lock: the row, the request and the
// reports all name the call by these.
struct yx::calls::CallSession::EndFacts {
    std::string callID;
    std::string number;
    std::optional<std::string> mediaServer;
    std::shared_ptr<YXContact> contact;
    YXDate start{};
};

// What an incoming start says of the call it offers.
struct yx::calls::CallSession::IncomingStart {
    std::string callID;
    std::string number;
    std::int64_t type = YXCallTypeVoiceCall;
    std::shared_ptr<YXContact> contact;
    std::optional<std::string> rowDid;  // the DID number its row carries
};
