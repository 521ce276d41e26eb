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
// engine thread, timers fire on the main queue. No lock is held while calling
// the host. A user end, a timer and a far-end end racing give exactly one end.
//
// Delegate calls and notifications arrive on the thread that caused them:
// callDidEnd and "EndCallNotification" on the ending thread (the main queue for
// timers and for an end by the far end), "MissedCallNotification" and
// "IncomingCallNotification" always on the main queue, the other delegate
// calls on the stream thread (signalling) or the engine thread (ICE).
//
// An end waits, before it reports, for the delegate calls other threads have
// in flight for the call, so that no report follows callDidEnd; it waits at
// most 2 seconds, then goes on (and logs it). A callback must therefore never
// wait for a thread that ends the call (join it, or block on its result): that
// thread waits for the callback, and both stall for those 2 seconds. End the
// call from the callback itself, or hand the end over without waiting for it.

#include <ARDStatsBuilder.h>
#include <YXClient.h>
#include <YXExport.h>
#include <YXSessionController.h>
#include <YXStoreTypes.h>
#include <YXVideoCallView.h>
#include <YXView.h>
#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YXContact;
namespace yx::calls {
class CallSession;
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
// time an observer runs. The incoming and end notices carry the call id as
// text under kQZCallSession; the missed-call notice carries it under kQZCallID,
// with kQZRemoteNumber and, when the number has a contact with a record id,
// that id under "RemoteContact". Threads, the other keys and the order beside
// callDidEnd_reason: YXNotifications.h. A host takes the call itself with
// YXCall::callWithID(call id).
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
    // Holds, this side's (once confirmed) and the far end's alike: callDidHold
    // when the call goes on hold; callDidUnhold when it is released and
    // neither side holds any more (also the far end's resume of a call this
    // side does not hold); callDidRemoteUnhold only when the far end released
    // while this side still holds. getHoldStatus() says who holds.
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
    // What only the SDK's own factory can make (defined inside the SDK).
    struct ConstructionKey;

  public:
    // A new idle call over the services the SDK built at start-up (none before).
    // It listens to the engine's shared audio session from now on.
    static std::shared_ptr<YXCall> init();
    // The engine settings (see YXCallEngineOptions); they apply from the next
    // time the SDK makes its engine, which it does as the link first starts:
    // set them before YXClient::sharedInstance().
    static void setEngineOptions(YXCallEngineOptions options);
    static YXCallEngineOptions engineOptions();
    // The call registered under `callID` in the SDK's session controller,
    // shared; null once it has ended and left the registry,
    // or for an unknown or empty id. This is how a host takes an incoming call
    // from "IncomingCallNotification": the notification's object is only the
    // call's identity and must not be dereferenced. Any thread.
    static std::shared_ptr<YXCall> callWithID(std::string_view callID);

    // Use init(); public for std::make_shared, made only by the SDK's factory.
    YX_HIDDEN explicit YXCall(ConstructionKey key);
    ~YXCall() override;
    YXCall(const YXCall&) = delete;
    YXCall& operator=(const YXCall&) = delete;

    // "<YXCall: 0x.. CallID : .. RemoteNumber : .. State : n>"
    std::string description() const;

    // ---- getters
    std::int64_t getCallState() const override;
    YXCallType getCallType() const;
    YXHoldStatus getHoldState() const;
    bool isMuted() const;
    bool isOnSpeaker() const;
    bool isOnBluetooth() const;
    bool isIncomingPSTNCall() const;
    bool isRecording() const;
    std::string getCallID() const;
    std::string getRemoteNumber() const;
    std::shared_ptr<YXContact> getRemoteContact() const;
    yx::Dictionary getOtherCallInfo() const;  // a copy
    std::optional<std::string> mediaServerID() const;
    std::optional<std::string> AWSKey() const;
    std::shared_ptr<YXVideoCallView> videoCallViews() const;
    std::shared_ptr<YXView> localVideoBackGroundView() const;
    bool isActive() const;
    bool isActiveCallExists() const;
    bool isUserOnAnActiveCall() const;
    // The state and the hold status are the call's own: only its steps write them.
    YXDate startTime() const;
    // The call's own bookkeeping: a host must not call it.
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
    // The callee's side of an app call (voice or video), once the host shows
    // it ringing: tells the caller (who hears callDidStartRinging_inAnotherCall)
    // and starts this side's no-answer timer, after which the call ends as
    // missed. Not needed to answer: without it the caller hears no ringing and
    // the call rings here until either side ends it. A telephone or DID call
    // returns 1 and sends nothing (the gateway rings the caller).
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
    // Every local track on or off, as mute/unmute of both media without telling
    // the far end: a hold still keeps them off.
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
    // Which, when, on which side:
    // - configureAudioSession: never needed; a start and an incoming call's
    //   ringing call it themselves (the audio set up, and left off).
    // - audioSessionDidActivate: switches the calls' audio on. For a voice or
    //   telephone call the caller calls it once its start returned 0 (unless
    //   another call is active), the callee once answerCall returned 0; until
    //   then that side neither sends nor plays audio, so a voice call stays
    //   silent without it:
    //     if (call->answerCall() == 0) call->audioSessionDidActivate();
    //   A video call switches its audio on by itself when it is answered (on
    //   both sides); calling it there as well does no harm.
    // - audioSessionDidDeactivate: when the host's own audio device or session
    //   was taken away (an interruption); the end of a call needs no call, the
    //   SDK switches the audio off itself.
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
    // Readies the object for its next call. A live call is ended first, as
    // endCall does (the delegate, "EndCallNotification" and the far end are
    // told); a call already ending or idle is only torn down.
    void clearCallContext();

  private:
    // The call's state and every step of it live in its session, which reaches
    // the face through the SDK's internal factory.
    friend class yx::calls::CallSession;
    const std::unique_ptr<yx::calls::CallSession> session_;
};
