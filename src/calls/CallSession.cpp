// The call's session: identity, getters, the client-state check, the audio-session
// set-up, the media it makes, its timers, the tones, recording and the media
// figures. Placing and answering are in CallSession+Placing.cpp, the offer and
// answer in CallSession+Offers.cpp, the end and tear-down in CallSession+Ending.cpp.

#include "calls/CallSession.h"

#include <YXConfiguration.h>
#include <YXContact.h>
#include <YXDataStore.h>
#include <YXTimeText.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include "calls/AudioSessionUsers.h"
#include "calls/CallFactory.h"
#include "calls/IceCandidateJson.h"
#include "calls/MediaSessionSetup.h"
#include "calls/SdpCodecPreference.h"
#include "calls/CallSessionInternal.h"
#include <rtc/RtcLog.h>
#include "link/YXIDGenerator.h"
#include "proto/MessageKinds.h"
#include "store/DocumentFiles.h"
#include "store/HistoryRow.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace yx::calls;
namespace rtc = yx::rtc;
namespace kinds = yx::kinds;

// ---- creation

std::shared_ptr<YXCall> CallSession::create(const yx::CallServices& services) {
    // The observer can only be made once a shared_ptr owns the face, because it keeps a
    // WeakSession built from that pointer. Every call therefore has to come through here: one
    // constructed directly would have no observer_ to hand to createMedia().
    auto call = std::make_shared<YXCall>(YXCall::ConstructionKey{services});
    of(*call).observer_ = std::make_shared<CallEngineObserver>(WeakSession(call));
    return call;
}

std::shared_ptr<YXCall> yx::calls::createCall(const yx::CallServices& services) {
    return CallSession::create(services);
}

// The services are copied, so the session never refers back to the caller's struct. The copy is
// const, which lets any thread read services_ without mutex_.
CallSession::CallSession(YXCall& face, const yx::CallServices& services)
    : face_(face),
      services_(std::make_unique<const yx::CallServices>(services)),
      fields_(std::make_unique<Fields>()) {}

// session_ is worked out from call_ and not from the parameter, which has been moved from by then.
// This relies on call_ being declared before session_. A null call gives an empty hold, which
// callers must test before using -> or *.
SessionHold::SessionHold(std::shared_ptr<YXCall> call)
    : call_(std::move(call)), session_(call_ ? &CallSession::of(*call_) : nullptr) {}

// The comparison is by address, under the session's mutex_ through peerConnection(), so this must
// not be called with that mutex held. A null `pc` gives an empty hold even when the call has no
// connection itself. The answer holds for the moment of the check: the hold keeps the call alive,
// not its connection in place.
SessionHold WeakSession::lockWhileConnection(const rtc::PeerConnection* pc) const {
    SessionHold self = lock();
    if (!self || !pc || self->peerConnection().get() != pc) return {};
    return self;
}

// Works only while a shared_ptr owns the face. During construction or destruction the result locks
// to an empty hold, so a task posted from there would do nothing.
WeakSession CallSession::weakSession() const {
    return WeakSession(face_.weak_from_this());
}

CallSession::~CallSession() {
    // A call released without a tear-down (an unanswered one the controller
    // dropped) still closes its media and releases its devices.
    std::shared_ptr<rtc::PeerConnection> pc = std::move(fields_->peerConnection);
    // The connection was moved out of the fields first, so the release step that follows no longer
    // finds it there.
    if (pc) pc->close();
    // NB: no engine() here: the controller may be releasing us under its own lock.
    releaseDevices();
    // An id of 0 means the timer is not armed. A callback that has already left the loop holds
    // only a WeakSession, finds no call and returns.
    if (services_->mainLoop) {
        for (TimerSlot slot : {&Fields::noAnswerTimer, &Fields::disconnectTimer})
            if (const CallTimer& timer = (*fields_).*slot; timer.id)
                services_->mainLoop->cancelTimer(timer.id);
    }
    YX_LOG("%s", "~YXCall");
}

// The id and number are copied together under the lock and the text is built after it. The state
// comes from its atomic afterwards, so in a log line it can be newer than the number beside it.
std::string CallSession::description() const {
    std::string id, number;
    {
        std::lock_guard lock(mutex_);
        id = fields_->callID.value_or("(null)");
        number = facts_.remoteNumber.value_or("(null)");
    }
    char head[64];
    std::snprintf(head, sizeof head, "<YXCall: %p", static_cast<const void*>(&face_));
    return std::string(head) + " CallID : " + id + " RemoteNumber : " + number +
           " State : " + std::to_string(callState_.load()) + ">";
}

// ---- getters

std::string CallSession::getCallID() const {
    // A call without an id yields an empty string, so callers cannot tell a missing id from an
    // empty one. getRemoteNumber() does the same for the number.
    std::lock_guard lock(mutex_);
    return fields_->callID.value_or("");
}
std::string CallSession::getRemoteNumber() const {
    std::lock_guard lock(mutex_);
    return facts_.remoteNumber.value_or("");
}
std::shared_ptr<YXContact> CallSession::getRemoteContact() const {
    std::lock_guard lock(mutex_);
    return facts_.remoteContact;
}
yx::Dictionary CallSession::getOtherCallInfo() const {
    std::lock_guard lock(mutex_);
    return fields_->otherCallInfo;
}
std::optional<std::string> CallSession::mediaServerID() const {
    std::lock_guard lock(mutex_);
    return fields_->mediaServerID;
}
// This is the recording key kept in the table's facts, such as the uuid startCallRecording()
// generates.
std::optional<std::string> CallSession::AWSKey() const {
    std::lock_guard lock(mutex_);
    return facts_.recordingKey;
}
std::shared_ptr<YXVideoCallView> CallSession::videoCallViews() const {
    std::lock_guard lock(mutex_);
    return facts_.views;
}
std::shared_ptr<YXView> CallSession::localVideoBackGroundView() const {
    std::lock_guard lock(mutex_);
    return fields_->localVideoBackGroundView;
}
// Without a controller the answer is false, as in isUserOnAnActiveCall().
bool CallSession::isActiveCallExists() const {
    return services_->controller && services_->controller->isActiveCallExists();
}
bool CallSession::isUserOnAnActiveCall() const {
    return services_->controller && services_->controller->isUserOnAnActiveCall();
}
YXDate CallSession::startTime() const {
    std::lock_guard lock(mutex_);
    return fields_->startTime;
}
void CallSession::setStartTime(YXDate t) {
    std::lock_guard lock(mutex_);
    fields_->startTime = t;
}
// Only a weak reference is kept, so the call does not keep its host alive; delegateNow() gives a
// strong one for the length of a callout.
void CallSession::setDelegate(std::weak_ptr<YXCallDelegate> delegate) {
    std::lock_guard lock(mutex_);
    fields_->delegate = std::move(delegate);
}
std::weak_ptr<YXCallDelegate> CallSession::delegate() const {
    std::lock_guard lock(mutex_);
    return fields_->delegate;
}
// The strong pointer is taken under the lock and used after it, so the host cannot disappear in
// the middle of a callout. It is null when no delegate was set or the host has gone.
std::shared_ptr<YXCallDelegate> CallSession::delegateNow() const {
    std::lock_guard lock(mutex_);
    return fields_->delegate.lock();
}

// ---- shared steps

std::int32_t CallSession::clientState() const {
    return services_->clientState ? services_->clientState() : 0;
}

// The three active variants all count as ready. Any state not listed, including one added later,
// is answered as not ready until it gets a case here.
YXReturnCode CallSession::checkClientState() const {
    switch (clientState()) {
        case YXClientStateActive:
        case YXClientStateActiveWithoutSIP:
        case YXClientStateActiveWithSIP:
            return YXReturnCodeSuccess;
        case YXClientStateInactive:
            return YXReturnCodeClientInactive;
        default:
            return YXReturnCodeClientNotReady;
    }
}

YXDate CallSession::now() const {
    return services_->now ? services_->now() : yx::adjustedDate();
}

// Null when no engine is provided, so each caller tests it. It runs a function from the services
// that may take locks of its own; call it before taking mutex_, as the methods below do.
rtc::PeerConnectionFactory* CallSession::engine() const {
    return services_->engine ? services_->engine() : nullptr;
}

std::optional<std::string> CallSession::preferredPTime() const {
    return services_->preferredPTime ? services_->preferredPTime() : std::nullopt;
}

std::shared_ptr<rtc::PeerConnection> CallSession::peerConnection() const {
    std::lock_guard lock(mutex_);
    return fields_->peerConnection;
}

std::string CallSession::remoteNumberWithoutPlus() const {
    return withoutPlus(getRemoteNumber());
}

// The request is taken by value because the transaction id is written into it. It is registered
// before it is sent, so that a quick response already finds its entry. Without a registry the
// request goes out with no id added and 0 is returned.
std::uint64_t CallSession::registerAndSend(YXRequest request) {
    std::uint64_t id = 0;
    if (services_->registry) {
        id = services_->registry->generateTransactID();
        request[kQZTransactionId] = yx::Value(id);
        services_->registry->updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    }
    if (services_->send) services_->send(request);
    return id;
}

void CallSession::sendAck(YXRequest ack) {
    namespace k = yx::kinds;
    // The call's signalling, which stores nothing here.
    auto quiet = yx::QuietAck::oneOf<
        k::kCallAnswerRsp, k::kCallSessionInProgressSdpRsp, k::kCallEndedRsp, k::kCallHoldUnholdRsp,
        k::kSendIceCandidatesInCallRsp, k::kSendIceCandidatesInIncomingCallRsp,
        k::kSendIceCandidatesInDirectAvCallRsp, k::kIncomingCallStartRsp, k::kIncomingCallEndedRsp,
        k::kDirectAudioVideoCallStartRsp, k::kDirectAudioVideoCallAnswerRsp,
        k::kDirectAudioVideoCallEndRsp, k::kDirectAvCallHoldUnholdRsp,
        k::kDirectAvCallHoldUnholdAckRsp, k::kSipUserEventRsp>(std::move(ack));
    // An ack that the list above does not accept leaves `quiet` empty and is dropped here without
    // a word. A new kind sent through this method has to be added to that list.
    if (!quiet) return;
    yx::AcknowledgementRoute acks = acknowledgements();
    CallGate::acknowledge(acks, std::move(*quiet));
}

yx::AcknowledgementRoute CallSession::acknowledgements() const {
    return {services_->acknowledge, services_->send};
}

// The task is dropped when there is no main loop, and again when the call has been released before
// its turn; it is never run inline. The lock proves only that the object still lives: a task tied
// to one connection or one call state must check that itself.
void CallSession::onMain(std::function<void(CallSession&)> task) {
    if (!services_->mainLoop) return;
    services_->mainLoop->post([weak = weakSession(), task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

void CallSession::postOnMainQueue(yx::platform::Notification notification) {
    if (!services_->center || !services_->mainLoop) return;
    // The centre outlives the calls; the call itself may be gone by then.
    services_->mainLoop->post(
        [center = services_->center, n = std::move(notification)] { center->post(n); });
}

std::string CallSession::documentsFilePathForFileName(std::string_view fileName) const {
    return (std::filesystem::path(services_->documentsFolder) / std::string(fileName)).string();
}

std::string CallSession::documentsRecordingsFolder() const {
    return (std::filesystem::path(services_->documentsFolder) / yx::store::kRecordingsFolder)
        .string();
}

// ---- audio session

void CallSession::listenToAudioSession() {
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return;
    // Made before the lock and thrown away if another caller got there first.
    auto events = std::make_shared<CallAudioSessionEvents>(e->dispatcher());
    {
        std::lock_guard lock(mutex_);
        // configureAudioSession() comes here each time, so a session already listened to must not
        // get a second delegate. Setting listeningTo in the same locked section makes one of two
        // racing callers win.
        if (fields_->listeningTo) return;
        fields_->listeningTo = &e->audioSession();
        fields_->audioEvents = events;
    }
    e->audioSession().addDelegate(events);
}

// Both fields are emptied under the lock, so a second call finds no session and does nothing. The
// local `events` keeps the delegate alive until removeDelegate() has used its address.
void CallSession::stopListeningToAudioSession() {
    rtc::AudioSession* session = nullptr;
    std::shared_ptr<CallAudioSessionEvents> events;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(fields_->listeningTo, nullptr);
        events = std::move(fields_->audioEvents);
    }
    if (session) session->removeDelegate(events.get());
}

void CallSession::configureAudioSession() {
    listenToAudioSession();
    rtc::PeerConnectionFactory* e = engine();
    if (!e) return;
    rtc::AudioSession& session = e->audioSession();
    {
        // The session and the engine are remembered so that leaving later uses the very pair
        // joined here, without calling engine() again. The destructor depends on that.
        std::lock_guard lock(mutex_);
        fields_->audioSessionUsed = &session;
        fields_->audioEngine = e;
    }
    // A call that only rings here yields the session to one the user places or answers.
    const bool ringingHere = callState_.load() == YXCallStateIncomingCall;
    // The last argument says whether this call may claim the session. It is false for a call still
    // ringing here, which claims it through takeAudioSession() once answered.
    const bool owns = AudioSessionUsers::join(session, this, !ringingHere);
    routeAsOwnerWants(*e);  // a call the user takes may have taken it over
    if (!owns) {
        // Another call's audio is in this session: set up for it, and it stays so.
        YX_LOG("::VUDEVE:: Audio session in use by another call: left as it is ::VUDEVE::");
        return;
    }
    rtc::AudioSessionConfiguration config;
    config.category = rtc::kAudioSessionCategoryPlayAndRecord;
    session.lockForConfiguration();
    const Status error = session.isActive() ? session.setConfiguration(config)
                                            : session.setConfiguration(config, true);
    // A failure is only logged: the unlock and the defaults below still follow, so the session is
    // not left locked for configuration.
    if (!error.ok()) {
        rtc::logf(rtc::LogSeverity::Error, "(%s:%d %s): Error setting configuration: %s",
                  "YXCall.cpp", __LINE__, "configureAudioSession", error.message().c_str());
    } else {
        YX_LOG("::VUDEVE:: Audio session configured for the call ::VUDEVE::");
    }
    session.unlockForConfiguration();

    // Only the speaker bit is changed and the other options stay as they were. It has to be
    // cleared for an audio call as well as set for a video call, since the defaults outlive a call
    // and may still carry an earlier video call's bit.
    rtc::AudioSessionConfiguration defaults = session.defaultConfiguration();
    if (callType_.load() == YXCallTypeVideoCall)
        defaults.categoryOptions |= rtc::kCategoryOptionDefaultToSpeaker;
    else
        defaults.categoryOptions &= ~rtc::kCategoryOptionDefaultToSpeaker;
    session.setDefaultConfiguration(defaults);
    // Audio starts switched off and waits to be enabled explicitly. Only the owner reaches this
    // line, so a second call does not silence the one in progress.
    session.setUseManualAudio(true);
    session.setIsAudioEnabled(false);
}

// The user answered this call: it owns the audio session unless a call the user
// placed or answered before goes on.
void CallSession::takeAudioSession() {
    // Ownership is taken while mutex_ is held so that leaveAudioSession() cannot empty
    // audioSessionUsed between the check and the take; a call that has left would otherwise become
    // owner again. The routing waits until the lock is released. A call that never configured its
    // audio does nothing here.
    rtc::PeerConnectionFactory* e = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!fields_->audioSessionUsed) return;
        (void)AudioSessionUsers::take(*fields_->audioSessionUsed, this);
        e = fields_->audioEngine;
    }
    if (e) routeAsOwnerWants(*e);  // the owner may have changed
}

// False before the session is configured and again once the call has left it.
bool CallSession::ownsAudioSession() const {
    std::lock_guard lock(mutex_);
    return fields_->audioSessionUsed && AudioSessionUsers::owns(*fields_->audioSessionUsed, this);
}

// The last call that leaves the session switches its audio off; one that leaves
// while others remain changes nothing for them.
// The owner's leave hands the route to the next owner's facts, or back to the
// earpiece.
void CallSession::leaveAudioSession() {
    // The exchange makes a repeated leave harmless: the second caller finds null and returns, so
    // the session's users are told once for each join.
    rtc::AudioSession* session = nullptr;
    rtc::PeerConnectionFactory* e = nullptr;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(fields_->audioSessionUsed, nullptr);
        e = std::exchange(fields_->audioEngine, nullptr);
    }
    if (!session) return;
    const AudioSessionUsers::Left left = AudioSessionUsers::leave(*session, this);
    if (left == AudioSessionUsers::Left::LastOwner) session->setIsAudioEnabled(false);
    if (e &&
        (left == AudioSessionUsers::Left::LastOwner || left == AudioSessionUsers::Left::HandedOver))
        routeAsOwnerWants(*e);
}

void CallSession::audioSessionDidActivate() {
    // The qualified name is needed: inside the class the plain name finds this member, which takes
    // no argument, and hides the free function.
    if (rtc::PeerConnectionFactory* e = engine()) yx::calls::audioSessionDidActivate(*e);
}

void CallSession::audioSessionDidDeactivate() {
    if (rtc::PeerConnectionFactory* e = engine()) yx::calls::audioSessionDidDeactivate(*e);
}

// ---- media

bool CallSession::createMedia() {
    // Returns false, with the fields untouched, when there is no engine or it makes no connection.
    // The connection is made without the lock, because that is an engine call, and is published
    // afterwards in one locked section.
    rtc::PeerConnectionFactory* e = engine();
    if (!e) {
        YX_LOG("::VUDEVE:: No media engine: the call has no peer connection ::VUDEVE::");
        return false;
    }
    PeerConnectionSetup setup;
    if (services_->configuration) setup.turn = turnServerSettings(*services_->configuration);
    setup.callType = static_cast<int>(callType_.load());
    setup.observer = observer_;
    setup.settingsStorage = services_->mediaSettings;
    {
        std::lock_guard lock(mutex_);
        setup.videoView = facts_.views;
    }
    CallMedia media = createPeerConnection(*e, setup);
    if (!media.peerConnection) return false;
    {
        std::lock_guard lock(mutex_);
        fields_->peerConnection = media.peerConnection;
        // The serial tells this connection from earlier ones, and the candidates kept and counted
        // for the previous connection are dropped with it. Connection, track and capture change in
        // one section so that no reader pairs the new connection with the old camera.
        ++fields_->connectionSerial;
        fields_->remoteWhileRinging.clear();
        fields_->remoteCandidates = 0;
        fields_->localVideoTrack = media.localVideoTrack;
        fields_->captureController = media.captureController;
        // Raising the count makes a followFacts() running on another thread look again. If it read
        // count 4 with the old connection and this makes it 5, its final comparison fails and it
        // goes round once more, now with the new tracks.
        devicesChangedLocked();
    }
    // The new tracks and camera as the facts want them (a mute or a hold
    // that came first holds).
    followFacts();
    return true;
}

// Holds `slot` armed for `delay` (the main queue): `expired` runs then, unless
// the timer was cancelled or armed again meanwhile. mutex_ is held.
void CallSession::armTimerLocked(TimerSlot slot, std::chrono::seconds delay,
                                 void (CallSession::*expired)()) {
    // Arming again does not cancel the earlier loop timer; the generation makes it harmless. Armed
    // once, the callback carries 1; armed again, the slot holds 2, so the first callback finds 2
    // instead of 1 and returns. services_->mainLoop must be set, as it is used here without a
    // test.
    CallTimer& timer = (*fields_).*slot;
    const std::uint64_t generation = ++timer.generation;
    timer.id =
        services_->mainLoop->addTimer(delay, [weak = weakSession(), slot, generation, expired] {
            auto self = weak.lock();
            if (!self) return;
            {
                // The caller of armTimerLocked() still holds this mutex while the id is being
                // stored, so even a timer that fires at once sees the finished slot.
                std::lock_guard lock(self->mutex_);
                CallTimer& held = (*self->fields_).*slot;
                if (held.generation != generation || !held.id) return;
                // Zero marks the timer as spent, so a later cancelTimer() has nothing to cancel in
                // the loop. `expired` then runs after the lock, because a step that goes through
                // transit() takes mutex_ itself.
                held.id = 0;
            }
            ((*self).*expired)();
        });
}

void CallSession::cancelTimer(TimerSlot slot) {
    yx::platform::TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        CallTimer& timer = (*fields_).*slot;
        id = std::exchange(timer.id, 0);
        // The generation rises even if no timer was armed. It stops a callback that is already
        // running but still waiting for mutex_, which the loop's own cancel would come too late
        // for.
        ++timer.generation;
    }
    if (id && services_->mainLoop) services_->mainLoop->cancelTimer(id);
}

void CallSession::stopTimers() {
    cancelTimer(&Fields::disconnectTimer);
    cancelTimer(&Fields::noAnswerTimer);
}

// ---- tones

void CallSession::playTone(const char* name, const char* errorLine) {
    // A tone that cannot be made, or a missing tonePlayer service, leaves `player` null. The swap
    // below still happens, so the previous tone stops and silence follows. A null `errorLine`
    // means the failure is not printed.
    std::unique_ptr<YXTonePlayer> player;
    if (services_->tonePlayer) {
        Result<std::unique_ptr<YXTonePlayer>> made = services_->tonePlayer(name);
        if (made.ok())
            player = std::move(*made);
        else if (errorLine)
            yx::platform::console("%s : %s", errorLine, made.message().c_str());
    }
    std::unique_ptr<YXTonePlayer> old;
    // Read before the move below empties `player`.
    YXTonePlayer* started = player.get();
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(fields_->audioPlayer, std::move(player));
    }
    // The old tone stops before the new one starts, so the two do not sound together. Both calls
    // are made outside the lock, as they enter the platform's player.
    if (old) old->stop();
    if (started) started->play();
}

void CallSession::playRingtone() {
    playTone("ringtone", "playRingtone");
}
void CallSession::playCallWaitingtone() {
    playTone("call_waiting_tone", "Call waiting tone");
}
void CallSession::playRingbackTone() {
    playTone("ringbacktone", nullptr);
}
void CallSession::playProgressTone() {
    playTone("callprogress", nullptr);
}

// The player is taken out of the fields and destroyed when this method returns, after the lock. A
// second stop finds none and does nothing.
void CallSession::stopTone() {
    std::unique_ptr<YXTonePlayer> player;
    {
        std::lock_guard lock(mutex_);
        player = std::move(fields_->audioPlayer);
    }
    if (player && player->isPlaying()) player->stop();
}

// ---- recording

// A recording of a live call: a fact with its key, so that only a recorded
// call's end asks for an upload.
void CallSession::startCallRecording() {
    CallFacts given;
    // The key is generated before the move because the table stores it as a fact along with the
    // recording flag. The same text then serves as the file name and as the value in the history
    // row.
    given.recordingKey = yx::platform::newUuid();
    // Refused when the call is idle or ended, and then no folder, file or row change is made.
    if (!transit(CallEvent::Record, nullptr, given)) return;
    const std::string key = *given.recordingKey;
    const std::string path = (std::filesystem::path(documentsRecordingsFolder()) / key).string();
    YX_LOG("Audio Recording LocalPath is %s", path.c_str());
    // The engine writes the recording (0600) into a folder only the user may enter.
    (void)yx::store::makeFolder(documentsRecordingsFolder());
    if (auto pc = peerConnection())
        (void)pc->startRtcEventLogWithFilePath(path, kRecordingMaxBytes);
    // The row keeps the bare file name; the upload finds it in the recordings
    // folder. Kept until stored, before the call's mark for upload.
    if (services_->store) {
        // The write captures the id and key by value and nothing of the session, since it may run
        // after this call is gone. Its return value tells the gate whether the change was stored
        // or must be kept for later.
        const std::string callID = getCallID();
        storeOwnChange("recording path", callID, [callID, key](YXDataStore& store) {
            const bool stored = store.historyRecord_setCallRecordingPath(callID, key);
            noteRowChange(stored, callID, "recording path");
            return stored;
        });
    }
}

// Stops the engine's log only. The recording fact and its key stay as they are, so the call still
// counts as recorded when it ends.
void CallSession::stopCallRecording() {
    if (auto pc = peerConnection()) pc->stopRtcEventLog();
}

// ---- media figures

namespace {

// Rounds seconds to whole milliseconds by adding a half and cutting off the rest: 0.0236 becomes
// 23.6, then 24.1, and gives "24". That rounds correctly for values of zero and above, which
// durations are.
std::string millisText(double seconds) {
    return std::to_string(static_cast<long long>(seconds * 1000 + 0.5));
}

// The engine's counters in the report shapes the statistics overlay reads.
std::vector<ARDStatsReport> reportsOf(const rtc::Stats& stats) {
    std::vector<ARDStatsReport> reports;
    int index = 0;
    for (const rtc::StreamStats& stream : stats.streams) {
        ARDStatsReport r;
        r.type = "ssrc";
        // The index runs over both directions together, so a sent stream followed by a received
        // one gives "ssrc_0_send" and "ssrc_1_recv". It numbers the position in this report and is
        // not the stream's real SSRC.
        r.reportId = "ssrc_" + std::to_string(index++) + (stream.inbound ? "_recv" : "_send");
        r.values["mediaType"] = stream.kind == rtc::MediaKind::Audio ? "audio" : "video";
        if (!stream.codec.empty()) r.values["googCodecName"] = stream.codec;
        // The word completes the key names, giving "packetsReceived" or "bytesSent". The reader
        // looks the figures up by these exact strings.
        const char* direction = stream.inbound ? "Received" : "Sent";
        r.values[std::string("packets") + direction] = std::to_string(stream.packets);
        r.values[std::string("bytes") + direction] = std::to_string(stream.bytes);
        if (stream.inbound) {
            r.values["packetsLost"] = std::to_string(stream.packetsLost);
            r.values["googJitterReceived"] = millisText(stream.jitterSeconds);
        }
        // The media's own figures: the overlay reads a stream by them.
        if (stream.audioLevel)
            r.values[stream.inbound ? "audioOutputLevel" : "audioInputLevel"] =
                std::to_string(*stream.audioLevel);
        // A width of 0 means there are no picture figures, as for audio, and the keys are then
        // left out instead of being reported as zero.
        if (stream.frameWidth > 0) {
            const std::string width = std::to_string(stream.frameWidth);
            const std::string height = std::to_string(stream.frameHeight);
            // The rate is rounded to a whole number, so 29.97 frames a second reads "30".
            const std::string fps = std::to_string(std::lround(stream.framesPerSecond));
            if (stream.inbound) {
                r.values["googFrameWidthReceived"] = width;
                r.values["googFrameHeightReceived"] = height;
                r.values["googFrameRateReceived"] = fps;
                r.values["googFrameRateDecoded"] = fps;
            } else {
                // What the encoder is handed is what was captured and what is sent.
                for (const char* at : {"Input", "Sent"}) {
                    // Each figure is written twice, for example as "googFrameWidthInput" and
                    // "googFrameWidthSent".
                    r.values[std::string("googFrameWidth") + at] = width;
                    r.values[std::string("googFrameHeight") + at] = height;
                    r.values[std::string("googFrameRate") + at] = fps;
                }
            }
        }
        reports.push_back(std::move(r));
    }
    // One known candidate type is enough for a pair report; the other side then appears as an
    // empty string. The round-trip time is added only if the engine measured one.
    if (!stats.localCandidateType.empty() || !stats.remoteCandidateType.empty()) {
        ARDStatsReport pair{"googCandidatePair", "Conn-0", {{"googActiveConnection", "true"}}};
        pair.values["googLocalCandidateType"] = stats.localCandidateType;
        pair.values["googRemoteCandidateType"] = stats.remoteCandidateType;
        if (stats.roundTripSeconds) pair.values["googRtt"] = millisText(*stats.roundTripSeconds);
        reports.push_back(std::move(pair));
    }
    // The codes are joined with commas in the order received, so 1, 5 and 5 give "1,5,5". Without
    // any event the report is left out.
    if (!stats.telephoneEventsReceived.empty()) {
        std::string events;
        for (int code : stats.telephoneEventsReceived)
            events += (events.empty() ? "" : ",") + std::to_string(code);
        reports.push_back({"telephoneEvents", "telephoneEvents", {{"events", events}}});
    }
    return reports;
}

}  // namespace

// Without a connection the completion runs before this returns, on the caller's thread, with an
// empty list. Otherwise the engine calls it when its figures are ready. The lambda holds the
// completion but not the call, so the answer can arrive after the call was released.
void CallSession::statistics(std::function<void(std::vector<ARDStatsReport>)> completion) const {
    if (!completion) return;
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    if (!pc) {
        completion({});
        return;
    }
    pc->statistics(
        [completion = std::move(completion)](rtc::Stats stats) { completion(reportsOf(stats)); });
}

// The local pointer keeps the connection alive while its audio is fetched, even if a tear-down
// drops it meanwhile. Without a connection or the service the result is empty.
std::vector<std::int16_t> CallSession::takeReceivedAudio() {
    std::shared_ptr<rtc::PeerConnection> pc = peerConnection();
    return pc && services_->takeDecodedAudio ? services_->takeDecodedAudio(*pc)
                                             : std::vector<std::int16_t>{};
}
