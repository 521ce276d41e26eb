#pragma once
// YXCall: one call, outgoing (app-to-app voice or video, or a telephone number
// through the service's gateway) or incoming (any of these, DID calls included).
//
// Life cycle. The host makes an outgoing call with YXCall::init() and calls one
// start operation on it; the session controller makes one for every incoming
// call start (its incoming-call factory) and hands it the message. From then on
// the call is registered in the controller under its call id and receives its
// signalling through onCallResponse. An end (local, remote or by a timer)
// reports to the delegate and the notifications, then tears the call down: it
// leaves the controller, its timers and peer connection stop, and it returns to
// state 0. The controller owns the call (std::shared_ptr); the call holds its
// delegate weakly, and its timers and engine observer hold the call weakly, so
// a released call is never called back.
//
// Threads. Every public operation may be called from any thread (normally the
// host's). Signalling arrives on the link's stream thread, engine events on the
// engine thread, timers fire on the main queue. The fields sit behind one mutex,
// never held while calling out (delegate, notifications, engine, link, store,
// controller); the state, the hold status and the five flags are atomics.
// Decisions that pick one path (ending, answering, the end handlers) claim the
// state by compare-and-set, so a user end, a timer and a far-end end racing give
// exactly one end.
//
// Delegate calls and notifications arrive on the thread that caused them:
// callDidEnd and "EndCallNotification" on the ending thread (the main queue for
// timers and for an end by the far end), "MissedCallNotification" and
// "IncomingCallNotification" always on the main queue, the other delegate
// calls on the stream thread (signalling) or the engine thread (ICE).

#include <ARDStatsBuilder.h>
#include <YXClient.h>
#include <YXExport.h>
#include <YXSessionController.h>
#include <YXStoreTypes.h>
#include <YXVideoCallView.h>
#include <YXView.h>
#include <yx/Value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YXContact;
namespace yx::platform {
struct Notification;
}  // namespace yx::platform
namespace yx::rtc {
class PeerConnection;
class PeerConnectionFactory;
class VideoTrack;
}  // namespace yx::rtc
namespace yx::calls {
class ARDCaptureController;
class CallEngineObserver;
class VideoViewRenderer;
}  // namespace yx::calls

enum YXCallState : std::int64_t {
    YXCallStateIdle = 0,
    YXCallStateCalling = 1,
    YXCallStateRinging = 2,
    YXCallStateIncomingCall = 3,
    YXCallStateConnecting = 4,
    YXCallStateConnected = 5,
    YXCallStateOnHold = 6,
    YXCallStateReconnecting = 7,
    YXCallStateEnded = 8,
};

enum YXCallType : std::int64_t {
    YXCallTypeNone = 0,
    YXCallTypeVoiceCall = 1,
    YXCallTypePSTNCall = 2,  // outgoing to a telephone number, or incoming telephone / DID
    YXCallTypeVideoCall = 3,
};

enum YXHoldStatus : std::int64_t {
    YXHoldStatusNone = 0,
    YXHoldStatusLocal = 1,
    YXHoldStatusRemote = 2,
    YXHoldStatusBoth = 3,
};

// Object: the call (a const YXCall*), for identity only: it may be gone by the
// time an observer runs. User info kQZCallSession holds the call id as text;
// "RemoteContact" holds the contact's record id (when it has one). A host takes
// the call itself with YXCall::callWithID(call id).
inline constexpr char kYXIncomingCallNotification[] = "IncomingCallNotification";
inline constexpr char kYXEndCallNotification[] = "EndCallNotification";
inline constexpr char kYXMissedCallNotification[] = "MissedCallNotification";
inline constexpr char kYXRemoteContactKey[] = "RemoteContact";

class YXCall;

// The host's receiver of call events; held weakly. Threads: see the top of this file.
class YX_EXPORT YXCallDelegate {
  public:
    virtual ~YXCallDelegate() = default;
    virtual void callDidProgress(YXCall&) {}
    virtual void callDidStartRinging_inAnotherCall(YXCall&, bool /*inAnotherCall*/) {}
    virtual void callDidConnect(YXCall&) {}
    virtual void callDidHold(YXCall&) {}
    virtual void callDidUnhold(YXCall&) {}
    virtual void callDidRemoteUnhold(YXCall&) {}
    virtual void callDidSentDTMF_digit(YXCall&, const std::string& /*digit*/) {}
    virtual void callDidLostConnectivity(YXCall&) {}
    virtual void callDidGainConnectivity(YXCall&) {}
    // kQZCallID (text), kQZCallEndStatus (a SIP-style code), kQZCallEndReason (text).
    virtual void callDidEnd_reason(YXCall&, const yx::Dictionary& /*reason*/) {}
};

// Plays one tone file in a loop until stopped.
class YX_EXPORT YXTonePlayer {
  public:
    virtual ~YXTonePlayer() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
};

namespace yx {
// What a call works with (the SDK builds it; tests too).
struct CallServices;
}  // namespace yx

// How the call engine meets the machine, for hosts without sound devices, a
// camera or a routable network (tests, two clients on one machine). The SDK
// reads these once, when it makes its call engine for the first call; set them
// before that. The defaults use the machine's microphone, speaker, cameras and
// every network interface.
struct YX_EXPORT YXCallEngineOptions {
    // ICE only on these local addresses ("127.0.0.1"); empty: every interface.
    std::vector<std::string> iceLocalAddresses;
    // Calls capture a sine tone of this frequency (Hz) instead of the microphone.
    std::optional<double> testToneHz;
    // The far end's decoded audio is kept for YXCall::takeReceivedAudio() instead
    // of being played.
    bool keepReceivedAudio = false;
    // Video calls capture a moving colour-bar pattern (320x240) instead of a camera.
    bool testPatternCamera = false;
};

class YX_EXPORT YXCall : public XYCallSession, public std::enable_shared_from_this<YXCall> {
  public:
    // A new idle call over the services the SDK built at start-up (none before).
    // It listens to the engine's shared audio session from now on.
    static std::shared_ptr<YXCall> init();
    // A new idle call over the given services (tests, the SDK's own factories).
    // Only constructs (safe inside the session controller's factory); the call
    // listens to the audio session from its first start on.
    static std::shared_ptr<YXCall> create(const yx::CallServices& services);
    // The engine settings (see YXCallEngineOptions); they apply from the next
    // time the SDK makes its engine, so set them before the first call.
    static void setEngineOptions(YXCallEngineOptions options);
    static YXCallEngineOptions engineOptions();
    // The call registered under `callID` in the SDK's session controller,
    // shared; null once it has ended and left the registry,
    // or for an unknown or empty id. This is how a host takes an incoming call
    // from "IncomingCallNotification": the notification's object is only the
    // call's identity and must not be dereferenced. Any thread.
    static std::shared_ptr<YXCall> callWithID(std::string_view callID);

    // Use create(); public for std::make_shared.
    explicit YXCall(const yx::CallServices& services);
    ~YXCall() override;
    YXCall(const YXCall&) = delete;
    YXCall& operator=(const YXCall&) = delete;

    // "<YXCall: 0x.. CallID : .. RemoteNumber : .. State : n>"
    std::string description() const;

    // ---- getters
    std::int64_t getCallState() const override { return callState_.load(); }
    YXCallType getCallType() const { return static_cast<YXCallType>(callType_.load()); }
    YXHoldStatus getHoldState() const { return static_cast<YXHoldStatus>(holdStatus_.load()); }
    bool isMuted() const { return muteStatus_.load(); }
    bool isOnSpeaker() const { return speakerStatus_.load(); }
    bool isOnBluetooth() const { return bluetoothStatus_.load(); }
    bool isIncomingPSTNCall() const { return incomingPSTN_.load(); }
    bool isRecording() const { return recording_.load(); }
    std::string getCallID() const;
    std::string getRemoteNumber() const;
    std::shared_ptr<YXContact> getRemoteContact() const;
    yx::Dictionary getOtherCallInfo() const;  // a copy
    std::optional<std::string> mediaServerID() const;
    std::optional<std::string> AWSKey() const;
    std::shared_ptr<YXVideoCallView> videoCallViews() const;
    std::shared_ptr<YXView> localVideoBackGroundView() const;
    bool isActive() const { return callState_.load() != YXCallStateIdle; }
    bool isActiveCallExists() const;
    bool isUserOnAnActiveCall() const;
    // Plain setters: they write the field and nothing else.
    void setCallState(YXCallState state) { callState_ = state; }
    void setHoldStatus(YXHoldStatus status) { holdStatus_ = status; }
    YXDate startTime() const;
    void setStartTime(YXDate t);
    // The host's delegate; held weakly.
    void setDelegate(std::weak_ptr<YXCallDelegate> delegate);
    std::weak_ptr<YXCallDelegate> delegate() const;

    // ---- placing (a start returns 0 in state 1, or 3/5/8/10 and leaves the call as it was)
    YXReturnCode startCallToNumber_enableRecording(const std::optional<std::string>& number,
                                                   bool enableRecording);
    YXReturnCode startVideoCallToNumber_videoView(const std::optional<std::string>& number,
                                                  const std::shared_ptr<YXView>& videoView);
    YXReturnCode startPSTNCallToNumber(const std::optional<std::string>& number);
    void startNoAnswerTimer();
    YXReturnCode indicateRinging(bool inAnotherCall);
    std::string documentsFilePathForFileName(std::string_view fileName) const;

    // ---- answering and ending
    YXReturnCode answerCall();
    YXReturnCode answerVideoCall(const std::shared_ptr<YXView>& videoView);
    YXReturnCode endCall(const std::optional<std::string>& reason);
    YXReturnCode endCall_reason(std::int64_t code, const std::optional<std::string>& reason);

    // ---- controls
    YXReturnCode mute(std::int64_t media);  // 0 video, 1 audio
    YXReturnCode unmute(std::int64_t media);
    YXReturnCode holdCall();
    YXReturnCode unholdCall();
    YXReturnCode enableSpeaker(bool on);
    YXReturnCode enableBluetooth(bool on);
    YXReturnCode sendDTMFDigit(const std::string& digit);
    // In-stream tones on a background thread; seconds.
    void sendDTMFDigit_duration_interToneGap(const std::string& tones, double duration,
                                             double interToneGap);
    YXReturnCode toggleCamera();
    void setVideoView(const std::shared_ptr<YXView>& view);
    void setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(int position, YXPoint offset,
                                                                     YXRect bounds,
                                                                     double cornerRadius);
    void setRemoteVideoViewGravity(int gravity);
    int getRemoteVideoViewGravity() const;
    YXDate getCallStartTime() const;  // on the device clock
    double getCallDuration() const;   // seconds
    void enableTracks();
    void disableTracks();

    // ---- tones (the host decides when they play)
    void playRingtone();
    void playCallWaitingtone();
    void playRingbackTone();
    void playProgressTone();
    void stopTone();

    // ---- media figures
    // The engine's figures of the call's media as statistics reports, which
    // ARDStatsView::setStats takes: per RTP stream one "ssrc" report ("ssrc_<n>_send"
    // or "ssrc_<n>_recv"; "mediaType", "googCodecName", "packetsSent"/"bytesSent" or
    // "packetsReceived"/"bytesReceived", "packetsLost" and "googJitterReceived" in
    // ms on received streams; on the main stream of each kind and direction
    // "audioInputLevel"/"audioOutputLevel" (peak, 0-32767) and the frames' size and
    // rate: "googFrameWidthInput"/"...Sent", "googFrameHeight...", "googFrameRate..."
    // going out, "googFrameWidthReceived", "googFrameHeightReceived",
    // "googFrameRateReceived", "googFrameRateDecoded" coming in), the selected
    // candidate pair as "googCandidatePair"
    // ("googActiveConnection", "googLocalCandidateType", "googRemoteCandidateType",
    // "googRtt" in ms when known), and the in-stream telephone events received so
    // far as "telephoneEvents" ("events": the RFC 4733 codes, comma-separated).
    // The completion runs once, on the engine thread; at once with no reports
    // while the call has no media.
    void statistics(std::function<void(std::vector<ARDStatsReport>)> completion) const;
    // With YXCallEngineOptions::keepReceivedAudio: the far end's decoded audio
    // since the previous take (mono, 16-bit, 48 kHz; at most ten seconds kept).
    // Empty otherwise.
    std::vector<std::int16_t> takeReceivedAudio();

    // ---- recording: the engine's event log of the call, uploaded after the call
    void startCallRecording();
    void stopCallRecording();

    // ---- the platform's audio session (hosts call these when a call's audio
    // should start or stop). The engine has one audio session for every call:
    // the first call to set it up owns it; a call set up while another holds it
    // leaves it as it is, and only the owner switches its audio on (answering a
    // video call) and off (its end, when no call uses the session any more).
    void configureAudioSession();
    void audioSessionDidActivate();
    void audioSessionDidDeactivate();

    // ---- signalling (the link's stream thread)
    void onCallResponse(const YXResponse& response) override;
    // Handlers the dispatcher never routes to; hosts that route messages of
    // their own may call them. An end answer ends the call as a local end, a
    // SIP event is acknowledged, a candidates request is ignored.
    void onCallEndResponse(const YXResponse& r);
    void onReceivingSIPEvent(const YXResponse& r);
    void onICECandidatesRequest(const YXResponse& r);

    // ---- timers and tear-down (the main queue; public for the SDK's own use)
    void callNoAnswerTimeout();
    void callDisconnectTimeout();
    void clearCallContext();

  private:
    friend class yx::calls::CallEngineObserver;
    struct Fields;
    enum class EndPath;

    // Engine side (engine thread). `pc` names the peer connection the event came
    // from; events of one that is no longer the call's are dropped.
    void onIceConnectionState(const yx::rtc::PeerConnection* pc, int state);
    void onLocalCandidate(const std::string& sdp, int mlineIndex,
                          const std::optional<std::string>& mid);
    void onRemoteVideoTrack(std::uint64_t connection,
                            std::shared_ptr<yx::rtc::VideoTrack> track);  // main queue

    // Handlers.
    void onCallStartResponse(const YXResponse& r);
    void onCallRingingRequest(const YXResponse& r);
    void onCallStartRequest(const YXResponse& r);
    void onCallAnswerRequest(const YXResponse& r);
    void onCallAnswerResponse(const YXResponse& r);
    void onSDPAnswerReceived(const YXResponse& r);
    void onCallEndRequest(const YXResponse& r);
    void onReceivingICECandidates(const YXResponse& r);
    void onICECandidateResponse(const YXResponse& r);
    void onHoldUnholdRequest(const YXResponse& r);
    void onHoldUnholdResponse(const YXResponse& r);
    void onDirectAVHoldUnholdRequest(const YXResponse& r);
    void onDirectAVHoldUnholdResponse(const YXResponse& r);
    void onDirectAVHoldUnholdAckRequest(const YXResponse& r);
    void onDirectAVHoldUnholdAckResponse(const YXResponse& r);
    void onDTMFResponse(const YXResponse& r);
    void onMuteResponse(const YXResponse& r);

    // Shared steps.
    YXReturnCode checkClientState() const;
    std::int32_t clientState() const;
    YXDate now() const;
    std::optional<std::string> preferredPTime() const;
    bool createMedia();
    void makeOffer();
    void reofferThen(const std::shared_ptr<yx::rtc::PeerConnection>& pc, std::function<void()> next,
                     YXRequest ack);
    void createOfferAndSendAnswerSDP();
    void makeLocalAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                         std::function<void(YXCall&, std::optional<std::string>)> done);
    void makeAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                    std::function<void(YXCall&, std::optional<std::string>)> done);
    void setLocalAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc, const std::string& sdp,
                        std::function<void(YXCall&, std::optional<std::string>)> done);
    void prepareAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc, bool offerSet);
    bool sendPreparedAnswer();
    void sendSDPOffer(const std::string& sdp);
    void sendAnswerSDP(const std::string& sdp);
    void sendICECandidate(const std::string& sdp, int mlineIndex,
                          const std::optional<std::string>& mid);
    void sendMediaRequest(std::int64_t mediaType, bool mute);
    void sendHoldRequest(bool hold);
    YXReturnCode endCallWith(std::optional<std::int64_t> code, std::string reason,
                             bool sendRequest);
    void writeOutgoingRow();
    void storeVideoSettings(bool codecToo);
    bool refuseRemoteSdp(const std::string& sdp);
    void refuseCandidate(std::size_t bytes);
    void keepHoldUntilConnected(bool hold);
    void applyHoldFromRinging();
    void releaseUnanswered();
    void releaseRingingRequest();
    void listenToAudioSession();
    void stopListeningToAudioSession();
    void takeAudioSession();
    bool ownsAudioSession() const;
    void leaveAudioSession();
    yx::rtc::PeerConnectionFactory* engine() const;
    std::shared_ptr<yx::rtc::PeerConnection> peerConnection() const;
    void videoMute(bool mute);
    void stopTimers();
    void cancelDisconnectTimer();
    void invalidateNoAnswerTimer();
    void playTone(const char* name, const char* errorLine);
    void setLocalTracksEnabled(bool enabled);
    std::uint64_t registerAndSend(YXRequest request);
    void sendAck(YXRequest ack);
    void postOnMainQueue(yx::platform::Notification notification);
    std::shared_ptr<YXCallDelegate> delegateNow() const;
    void onMain(std::function<void(YXCall&)> task);
    std::string remoteNumberWithoutPlus() const;
    std::string documentsRecordingsFolder() const;

    const std::unique_ptr<const yx::CallServices> services_;
    std::atomic<std::int64_t> callState_{YXCallStateIdle};
    std::atomic<std::int64_t> callType_{YXCallTypeNone};
    std::atomic<std::int64_t> holdStatus_{YXHoldStatusNone};
    std::atomic<bool> muteStatus_{false};
    std::atomic<bool> speakerStatus_{false};
    std::atomic<bool> bluetoothStatus_{false};
    std::atomic<bool> incomingPSTN_{false};
    std::atomic<bool> recording_{false};

    mutable std::mutex mutex_;  // guards *fields_
    std::unique_ptr<Fields> fields_;
    std::shared_ptr<yx::calls::CallEngineObserver> observer_;  // const after construction
};
