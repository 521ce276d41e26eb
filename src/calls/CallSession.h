#pragma once
// The call behind YXCall's public face: its fields, locks, timers, engine
// handles and every step of the call. YXCall holds one session and forwards each
// public operation to it; the session reaches back to the face only to hand it
// to the host (delegate, notifications), to the session controller, and to keep
// the call alive across a hop (WeakSession, SessionHold).
//
// The call's state and its legal moves. One function, transit(), moves the
// state and the facts the table keeps beside it (CallFacts: who placed the
// call, its kind and video, the hold status, the gateway's hold, a hold kept
// for the connect, mute, speaker, Bluetooth, the recording and its key, the far
// end's number and contact, the video views), under the call's mutex; nothing
// else writes them. An event the
// table does not list for the state and facts it finds is refused and changes
// nothing. 8 (ended) refuses everything but the tear-down, which readies the
// object for its next call. "placed" is a call this side offered (outgoing);
// the far end's and the gateway's answers mean something only to it. "app" and
// "telephone" are the call's kind: the gateway's hold messages (239, 240) act
// only on telephone calls, the peer's (337, 338) only on app calls.
//
//   event (from whom)                          state before       state after
//   -----------------------------------------  -----------------  ----------------------------
//   place (user)                               0                  1 calling, facts afresh
//   start 195 / 241 (the far end, a new call)  0                  3 ringing here, facts afresh
//   ringing 191 (180/183), 295                 1, 2 placed        2 ringing out
//   answer (user)                              3 not placed       4 connecting
//   far end answers 197                        1, 2 placed        4 connecting
//   gateway progress 193                       1, 2, 4-7 placed   unchanged
//   gateway answers 187                        1, 2, 4 placed     5 connected (a kept hold: 6)
//                                              5, 6, 7 placed     unchanged, reported connected
//   ICE connected (engine)                     2, 4               5 connected (a kept hold: 6)
//                                              7                  6 if a hold is in force, else 5
//                                              1, 3, 5, 6         unchanged
//   ICE disconnected or failed (main queue)    5, 6               7 reconnecting, timer armed
//                                              1-4, 7             unchanged, timer armed
//   user holds                                 5, 6 not held here unchanged; hold 0->1, 2->3
//   user releases                              5, 6 held here     5 when nobody holds now, else
//                                                                 unchanged; hold 1->0, 3->2
//                                              (in 5 the hold was pending: it is cancelled)
//   gateway holds 239 (telephone)              1-4                unchanged, kept until connected
//                                              5, 6 / 7           6 / 7, the gateway holds
//   gateway releases 239 (telephone)           1-4 / 5, 6 / 7     unchanged, kept / 5 (unchanged
//                                                                 while this side holds) / 7
//   peer holds 337 (app)                       1-4                unchanged, kept; hold 0->2, 1->3
//                                              5, 6 / 7           6 / 7; hold 0->2, 1->3
//   peer releases 337 (app)                    1-4 / 5, 6 / 7     unchanged, kept / 5 (unchanged
//                                                                 while this side holds) / 7;
//                                                                 hold 2->0, 3->1 (a release
//                                                                 never makes a hold here)
//   own hold / release confirmed 240           5, 6 / 7           6 while anyone holds, else 5
//                                                                 / 7 (telephone)
//   own hold / release confirmed 338           5, 6 / 7           the same (app)
//   kept hold applied (once connected)         5 with a kept hold 6
//   mute / unmute, camera off / on (user)      1-7                unchanged; muted / camera off
//   speaker, Bluetooth on / off (host)         1-7                unchanged; the fact
//   recording started (host)                   1-7                unchanged; recording, its key
//   video views given (host)                   1-7, none yet      unchanged; the views
//   progress 16/196, DTMF sent 230             1-7                unchanged (reported)
//   end (user, far end, timers, engine)        1-7                8 ended
//   tear-down                                  any                0 idle; kind and hold kept,
//                                                                 the rest dropped
//
// The devices follow the facts (devicesFor): after every move taken, one
// function (followFacts) sets the local tracks and the camera, after the lock;
// a move on another thread meanwhile makes it look again. Nothing else
// enables a track or starts the capture. One release step (releaseDevices)
// serves every end: the capture stopped, the views and the renderer dropped,
// the audio session left (its route then follows the next owner's facts, or
// goes back to the earpiece).
//
// A reused object: what the tear-down keeps of a call is reset when the next
// call starts, by the Place and Offered steps: the table's facts, replaced
// whole with the new call's, and (resetForNextCall) the start time, the media server id, the
// incoming-telephone flag, otherCallInfo, the local video track and its muted
// picture, the ring-time answer, the gateway's description, the far end's
// candidates kept and counted, the last candidates request. The tone
// player is kept: the next tone replaces it, and a tone left playing is the
// host's to stop.
//
// Threads (see YXCall.h for who calls what). The fields sit behind one mutex,
// never held while calling out (delegate, notifications, engine, link, store,
// controller); the state, the hold status and the five flags are atomics, so
// that reading them takes no lock. Host callbacks arrive on the threads the
// events came on.
//
// Each entry point (host operation, signalling handler, engine event, timer)
// first decides under the lock: transit() takes the event, and the step that
// goes with the move (a field, a timer) is made in the same locked section.
// Then it acts on the move it got (a Move), without the lock, through named
// steps. While a Move lives its callouts are in flight: an end waits for those
// of other threads before it reports, so no report follows the end's. A step
// that runs later, after a hop, asks one named question: is this still the call
// (WeakSession::lock), its connection (lockWhileConnection,
// Fields::isConnection), the latest ICE event (isLatest).

#include <ARDStatsBuilder.h>
#include <YXCall.h>
#include <YXClient.h>
#include <YXStoreTypes.h>
#include <YXVideoCallView.h>
#include <YXView.h>
#include <yx/Value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calls/CallStateTable.h"

class YXDataStore;
namespace yx {
struct AcknowledgementRoute;
struct CallServices;
}  // namespace yx
namespace yx::platform {
struct Notification;
}  // namespace yx::platform
namespace yx::rtc {
class AudioSession;
class PeerConnection;
class PeerConnectionFactory;
struct IceCandidate;
struct SessionDescription;
class VideoTrack;
}  // namespace yx::rtc
namespace yx::store {
enum class KeptFor;
}  // namespace yx::store

// What only the SDK's factory holds: the services a new call works with.
struct YXCall::ConstructionKey {
    const yx::CallServices& services;
};

namespace yx::calls {

class CallEngineObserver;
class CallSession;
struct CallTimer;
struct IceMark;

// A call kept alive across a hop: holding the face holds its session too.
class SessionHold {
  public:
    SessionHold() = default;
    explicit SessionHold(std::shared_ptr<YXCall> call);
    explicit operator bool() const { return call_ != nullptr; }
    CallSession* operator->() const { return session_; }
    CallSession& operator*() const { return *session_; }

  private:
    std::shared_ptr<YXCall> call_;
    CallSession* session_ = nullptr;
};

// What a timer, a posted task or the engine keeps of a call: a released call
// is never called back.
class WeakSession {
  public:
    WeakSession() = default;
    explicit WeakSession(std::weak_ptr<YXCall> call) : call_(std::move(call)) {}
    SessionHold lock() const { return SessionHold(call_.lock()); }
    // The call, only while `pc` is still its connection: what an engine
    // completion acts on (none for an earlier connection, or a released call).
    SessionHold lockWhileConnection(const yx::rtc::PeerConnection* pc) const;

  private:
    std::weak_ptr<YXCall> call_;
};

class CallSession {
  public:
    // A new idle call over `services`, its engine observer set (CallFactory.h).
    static std::shared_ptr<YXCall> create(const CallServices& services);
    static CallSession& of(YXCall& call) { return *call.session_; }

    CallSession(YXCall& face, const CallServices& services);
    ~CallSession();
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;

    // The public operations, as YXCall declares them.
    std::string description() const;

    // ---- getters
    std::int64_t getCallState() const { return callState_.load(); }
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
    YXDate startTime() const;
    void setStartTime(YXDate t);
    void setDelegate(std::weak_ptr<YXCallDelegate> delegate);
    std::weak_ptr<YXCallDelegate> delegate() const;

    // ---- placing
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
    YXReturnCode mute(std::int64_t media);
    YXReturnCode unmute(std::int64_t media);
    YXReturnCode holdCall();
    YXReturnCode unholdCall();
    YXReturnCode enableSpeaker(bool on);
    YXReturnCode enableBluetooth(bool on);
    YXReturnCode sendDTMFDigit(const std::string& digit);
    void sendDTMFDigit_duration_interToneGap(const std::string& tones, double duration,
                                             double interToneGap);
    YXReturnCode toggleCamera();
    void setVideoView(const std::shared_ptr<YXView>& view);
    void setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(int position, YXPoint offset,
                                                                     YXRect bounds,
                                                                     double cornerRadius);
    void setRemoteVideoViewGravity(int gravity);
    int getRemoteVideoViewGravity() const;
    YXDate getCallStartTime() const;
    double getCallDuration() const;
    void enableTracks();
    void disableTracks();

    // ---- tones
    void playRingtone();
    void playCallWaitingtone();
    void playRingbackTone();
    void playProgressTone();
    void stopTone();

    // ---- media figures
    void statistics(std::function<void(std::vector<ARDStatsReport>)> completion) const;
    std::vector<std::int16_t> takeReceivedAudio();

    // ---- recording
    void startCallRecording();
    void stopCallRecording();

    // ---- the platform's audio session
    void configureAudioSession();
    void audioSessionDidActivate();
    void audioSessionDidDeactivate();

    // ---- signalling (the link's stream thread)
    void onCallResponse(const YXResponse& response);
    void onCallEndResponse(const YXResponse& r);
    void onReceivingSIPEvent(const YXResponse& r);
    void onICECandidatesRequest(const YXResponse& r);

    // ---- timers and tear-down (the main queue)
    void callNoAnswerTimeout();
    void callDisconnectTimeout();
    // The host's tear-down: a live call is ended first (claimed, told to the
    // host and the far end), which tears it down.
    void clearCallContext();

    // The SDK's own start-up of a call made by YXCall::init.
    void listenToAudioSession();

  private:
    friend class CallEngineObserver;
    friend struct CallSessionTestDoor;  // the tests' own seeding, in tests/ only
    friend class WeakSession;
    struct Fields;
    struct EndFacts;
    struct IncomingStart;

    // A move transit() decided: the state it found and the state it left (the
    // same when the event was taken without a move). While it lives, the
    // callouts of the move are in flight (see the top of this file).
    class Move {
      public:
        Move() = default;
        Move(Move&& other) noexcept;
        Move& operator=(Move&&) = delete;
        ~Move();
        explicit operator bool() const { return taken; }
        bool moved() const { return taken && from != to; }
        std::int64_t from = 0;
        std::int64_t to = 0;
        CallFacts factsFrom;  // the facts found
        CallFacts factsTo;    // and left (as found when refused)
        bool taken = false;

      private:
        friend class CallSession;
        CallSession* acting_ = nullptr;
    };
    // The step that goes with a move, made under the lock once the table allows
    // it; false refuses the event after all (it is no longer current).
    using WithMove = std::function<bool(Fields&, const Move&)>;
    // The one writer of the call's state and facts: the table's move for
    // `event`, or a refusal; `given` is what the event brings (the new call's
    // facts for Place and Offered, a recording's key, the views). An end waits
    // for the callouts other threads have in flight. The devices follow.
    Move transit(CallEvent event, const WithMove& withMove = nullptr, const CallFacts& given = {});
    Move decide(CallEvent event, const WithMove& withMove, const CallFacts& given);
    // Sets the local tracks and the camera to what the facts want now; it
    // looks again when a move on another thread changed that meanwhile, so
    // the last setter leaves the latest.
    void followFacts();
    void devicesChangedLocked();
    // The release every end goes through (see the top of this file).
    void releaseDevices();
    // The route this call's facts want, told to the users of its audio
    // session; the session follows its owner's (AudioSessionUsers.h).
    void wantAudioRoute(const CallFacts& facts);
    // Routes `e`'s audio session as its owner wants, on the audio-session queue.
    static void routeAsOwnerWants(yx::rtc::PeerConnectionFactory& e);
    static void setBluetooth(yx::rtc::AudioSession& session, bool on);
    // The Place and Offered steps' reset of what the last call left (mutex_ held).
    void resetForNextCall(Fields& f);
    void storeStateLocked(std::int64_t state);
    // Debug builds: asserts, with mutex_ held, after every move decide() takes,
    // that the move kept the table's rules (brokenCallRule: a call that kept
    // them before the move keeps them after it; a fresh call keeps them all)
    // and that the atomics mirror the facts. Nothing in a release build.
#ifdef NDEBUG
    void assertMoveKeptTheRulesLocked(std::int64_t, const CallFacts&) const {}
#else
    void assertMoveKeptTheRulesLocked(std::int64_t from, const CallFacts& factsFrom) const;
#endif
    void doneActing();
    // What a user operation the table refused returns: no call, or the wrong state.
    static YXReturnCode refusal(const Move& move);

    // What a hop keeps of this call (see WeakSession).
    WeakSession weakSession() const;

    // Engine side (engine thread). `pc` names the peer connection the event came
    // from; events of one that is no longer the call's are dropped.
    void onIceConnectionState(const yx::rtc::PeerConnection* pc, int state);
    std::optional<IceMark> markIceEvent(const yx::rtc::PeerConnection* pc, bool lost);
    void onConnectionLost(const IceMark& mark);  // main queue
    void onConnected();
    void onFirstAudio(const yx::rtc::PeerConnection* pc);
    void onLocalCandidate(const std::string& sdp, int mlineIndex,
                          const std::optional<std::string>& mid);
    void onRemoteVideoTrack(std::uint64_t connection,
                            std::shared_ptr<yx::rtc::VideoTrack> track);  // main queue

    // Handlers.
    void refuseStranger(const YXResponse& r, std::int64_t kind, const char* why);
    void onCallStartResponse(const YXResponse& r);
    void onCallRingingRequest(const YXResponse& r);
    void onCallStartRequest(const YXResponse& r);
    std::optional<IncomingStart> takeIncomingCall(const YXResponse& r, const std::string& callID);
    void ringHere(const YXResponse& r, const IncomingStart& call, const std::string& loginId,
                  YXRequest ack);
    void setRemoteOffer(const std::shared_ptr<yx::rtc::PeerConnection>& pc, std::string offerText,
                        bool prepare);
    void recordMissedStart(const YXResponse& r, const IncomingStart& call, YXDate started,
                           YXRequest ack);
    static std::string callRecord(const YXResponse& r, const char* what, const std::string& callID);
    // Acknowledges `r` with `ack` (none: nothing to acknowledge) once `write`
    // (none: nothing to write) has stored, through the inbound gate; see
    // CallSession+Signalling.cpp.
    void acknowledgeOnceStored(const YXResponse& r, const char* what, const std::string& callID,
                               std::optional<YXRequest> ack,
                               std::function<bool(YXDataStore&)> write);
    // This side's own change of the call's row (the talk time of an end it
    // made or was answered, an unanswered call marked missed, a recording
    // marked for upload), through the same gate: nothing delivers it again,
    // so one the store cannot make now is kept for the account's life and
    // made once the store writes again; `then` (none: nothing) runs once it
    // is stored, on the thread that stored it.
    void storeOwnChange(const char* what, const std::string& callID,
                        std::function<bool(YXDataStore&)> write, std::function<void()> then = {});
    // Both of the above: kept for `life` when not stored now.
    void storeThroughGate(const YXResponse& r, const char* what, const std::string& callID,
                          std::optional<YXRequest> ack, std::function<bool(YXDataStore&)> write,
                          std::function<void()> then, yx::store::KeptFor life);
    void onCallAnswerRequest(const YXResponse& r);
    YXRequest answerAck(const YXResponse& r, std::int32_t rc) const;
    static void setRemoteThenAck(WeakSession weak,
                                 const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                                 const yx::rtc::SessionDescription& remote, YXRequest ack);
    void onCallAnswerResponse(const YXResponse& r);
    void onSDPAnswerReceived(const YXResponse& r);
    void applyGatewayDescription(const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                                 const std::string& sdp, bool final, YXRequest ack);
    void onCallEndRequest(const YXResponse& r);
    void onReceivingICECandidates(const YXResponse& r);
    void addRemoteCandidates(const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                             std::vector<yx::rtc::IceCandidate> candidates);
    void onICECandidateResponse(const YXResponse& r);
    void onHoldUnholdRequest(const YXResponse& r);
    void onHoldUnholdResponse(const YXResponse& r);
    void onDirectAVHoldUnholdRequest(const YXResponse& r);
    void acknowledgeFarEndHold(const YXResponse& r, bool hold, bool taken);
    void confirmHold(const YXResponse& r, bool gateway);
    void actOnFarEndHold(const Move& move, bool hold);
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
    YXReturnCode takeAnswer();
    void markAnswerViewed();
    YXReturnCode claimOutgoing(const std::optional<std::string>& number, bool oneCallOnly,
                               std::int64_t type, const std::shared_ptr<YXView>* videoView);
    YXReturnCode placeCall(std::int64_t type, const std::shared_ptr<YXView>* videoView);
    bool createMedia();
    void makeOffer();
    void setLocalOffer(const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                       const yx::rtc::SessionDescription& local);
    void sendOffer(const std::string& sdp);
    void reofferThen(const std::shared_ptr<yx::rtc::PeerConnection>& pc, std::function<void()> next,
                     YXRequest ack);
    void createOfferAndSendAnswerSDP();
    void makeLocalAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                         std::function<void(CallSession&, std::optional<std::string>)> done);
    void makeAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc,
                    std::function<void(CallSession&, std::optional<std::string>)> done);
    void setLocalAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc, const std::string& sdp,
                        std::function<void(CallSession&, std::optional<std::string>)> done);
    void prepareAnswer(const std::shared_ptr<yx::rtc::PeerConnection>& pc, bool offerSet);
    bool sendPreparedAnswer();
    void sendSDPOffer(const std::string& sdp);
    void sendAnswerSDP(const std::string& sdp);
    void sendICECandidate(const std::string& sdp, int mlineIndex,
                          const std::optional<std::string>& mid);
    YXReturnCode switchMedia(std::int64_t media, bool mute);
    void sendMediaRequest(std::int64_t mediaType, bool mute);
    void sendHoldRequest(bool hold);
    YXReturnCode endCallWith(std::optional<std::int64_t> code, std::string reason,
                             bool sendRequest);
    // False when the end had to go out and could not (no active session):
    // the call ends here, but the far end was not told.
    bool endClaimed(std::int64_t before, std::optional<std::int64_t> code,
                    const std::string& reason, bool sendRequest);
    std::int64_t claimEnd();
    EndFacts endFacts() const;
    // A change of the call's stored row: one that was not written is logged as
    // an error under the call's id, as an unstored new row is; the call goes on.
    static void noteRowChange(bool stored, std::string_view callID, const char* change);
    // Stores the talk time of a call this side ended (storeOwnChange).
    void writeTalkTime(const std::string& callID, YXDate start,
                       std::optional<YXDate> end = std::nullopt);
    // The talk time's write itself; true when it stored.
    [[nodiscard]] static bool storeTalkTime(YXDataStore& store, const std::string& callID,
                                            YXDate start, YXDate end);
    void reportUnansweredAsMissed(const EndFacts& facts, std::int64_t type);
    YXRequest endRequest(const EndFacts& facts, std::int64_t type, std::optional<std::int64_t> code,
                         const std::string& reason, YXDate endTime) const;
    void tellEnded(const std::string& callID, std::int64_t type, std::optional<std::int64_t> code,
                   const std::string& reason);
    static yx::Dictionary endNotice(const std::string& callID, std::int64_t type);
    void postEndThenTearDown(const std::string& callID, std::int64_t type,
                             std::optional<yx::Dictionary> report);
    void writeOutgoingRow();
    void storeVideoSettings(bool codecToo);
    bool refuseRemoteSdp(const std::string& sdp);
    void refuseCandidate(std::size_t bytes);
    void applyHoldFromRinging();
    void releaseUnanswered();
    // Readies the object for its next call (an end claimed, or nothing to end).
    void tearDown();
    void releaseRingingRequest();
    void stopListeningToAudioSession();
    void takeAudioSession();
    void enableAudioIfOwned();
    bool ownsAudioSession() const;
    void leaveAudioSession();
    yx::rtc::PeerConnectionFactory* engine() const;
    std::shared_ptr<yx::rtc::PeerConnection> peerConnection() const;
    void videoMute(bool mute);
    // One of the call's two timers (Fields::noAnswerTimer, Fields::disconnectTimer).
    using TimerSlot = CallTimer Fields::*;
    void armTimerLocked(TimerSlot slot, std::chrono::seconds delay, void (CallSession::*expired)());
    void cancelTimer(TimerSlot slot);
    void stopTimers();
    void playTone(const char* name, const char* errorLine);
    std::uint64_t registerAndSend(YXRequest request);
    // Acknowledges a record with nothing to store, through the inbound gate.
    void sendAck(YXRequest ack);
    yx::AcknowledgementRoute acknowledgements() const;
    void postOnMainQueue(yx::platform::Notification notification);
    std::shared_ptr<YXCallDelegate> delegateNow() const;
    void onMain(std::function<void(CallSession&)> task);
    std::string remoteNumberWithoutPlus() const;
    std::string documentsRecordingsFolder() const;

    YXCall& face_;  // the public face that holds this session
    const std::unique_ptr<const yx::CallServices> services_;
    std::atomic<std::int64_t> callState_{YXCallStateIdle};
    std::atomic<std::int64_t> callType_{YXCallTypeNone};
    std::atomic<std::int64_t> holdStatus_{YXHoldStatusNone};
    std::atomic<bool> muteStatus_{false};
    std::atomic<bool> speakerStatus_{false};
    std::atomic<bool> bluetoothStatus_{false};
    std::atomic<bool> incomingPSTN_{false};
    std::atomic<bool> recording_{false};

    mutable std::mutex mutex_;  // guards *fields_, facts_, deviceMoves_ and the threads acting
    std::unique_ptr<Fields> fields_;
    // The table's facts (the atomics above mirror hold, mute, speaker,
    // Bluetooth and recording). Their life is the call's: the Place and
    // Offered steps replace them whole; the tear-down keeps the hold readable.
    CallFacts facts_;
    // Counts the moves and the devices made: followFacts looks again when it grew.
    std::uint64_t deviceMoves_ = 0;
    // The threads whose moves' callouts are in flight (one entry per Move), and
    // what an end waits on until the other threads' are done.
    std::vector<std::thread::id> acting_;
    std::condition_variable actingDone_;
    std::shared_ptr<CallEngineObserver> observer_;  // const after construction
};

}  // namespace yx::calls
