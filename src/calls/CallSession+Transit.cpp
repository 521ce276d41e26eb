// The one writer of a call's state (the table at the top of CallSession.h).

#include "calls/CallSession.h"

#include <yx/Log.h>

#include "calls/CallSessionInternal.h"

#include <algorithm>
#include <cassert>
#include <string_view>

using namespace yx::calls;
namespace rtc = yx::rtc;

namespace {

// How long an end waits for the callouts other threads have in flight. They
// are host callbacks and engine calls that return at once; the bound only keeps
// a host that blocks in one of them on the ending thread from hanging both.
constexpr std::chrono::seconds kActingWait{2};

// The moves whose callouts include a report to the host (the delegate): an end
// waits for these. The others (placing, answering, the host's own facts, ending) report
// nothing of their own, and the end must not wait on their engine work.
bool reportsToHost(CallEvent event) {
    switch (event) {
        case CallEvent::Place:
        case CallEvent::Offered:
        case CallEvent::Answer:
        case CallEvent::FarEndAnswer:
        case CallEvent::GatewayProgress:
        case CallEvent::UserHold:
        case CallEvent::UserRelease:
        case CallEvent::Mute:
        case CallEvent::Unmute:
        case CallEvent::VideoMute:
        case CallEvent::VideoUnmute:
        case CallEvent::SpeakerOn:
        case CallEvent::SpeakerOff:
        case CallEvent::BluetoothOn:
        case CallEvent::BluetoothOff:
        case CallEvent::Record:
        case CallEvent::ShowViews:
        case CallEvent::End:
        case CallEvent::TearDown:
            return false;
        default:
            return true;
    }
}

}  // namespace

CallSession::Move::Move(Move&& other) noexcept
    : from(other.from),
      to(other.to),
      taken(other.taken),
      acting_(std::exchange(other.acting_, nullptr)) {}

CallSession::Move::~Move() {
    if (acting_) acting_->doneActing();
}

CallSession::Move CallSession::transit(CallEvent event, const WithMove& withMove,
                                       const CallFacts& given) {
    Move move = decide(event, withMove, given);
    // The devices follow every move taken (the end's too: it stops them).
    if (move) followFacts();
    return move;
}

CallSession::Move CallSession::decide(CallEvent event, const WithMove& withMove,
                                      const CallFacts& given) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    Move move;
    move.from = callState_.load();
    move.to = move.from;
    move.factsFrom = facts_;
    move.factsTo = facts_;
    const std::optional<CallStep> step = nextCall(move.from, event, facts_, given);
    if (!step) return move;
    move.to = step->state;
    move.factsTo = step->facts;
    move.taken = true;
    // The reset comes first: the step's own writes are the new call's.
    if (event == CallEvent::Place || event == CallEvent::Offered) resetForNextCall(*fields_);
    if (withMove && !withMove(*fields_, move)) {
        move.to = move.from;
        move.factsTo = facts_;
        move.taken = false;
        return move;
    }
    storeStateLocked(move.to);
    facts_ = step->facts;
    holdStatus_.store(facts_.holdStatus);
    muteStatus_.store(facts_.muted || facts_.videoMuted);
    speakerStatus_.store(facts_.speaker);
    bluetoothStatus_.store(facts_.bluetooth);
    recording_.store(facts_.recording);
    assertMoveKeptTheRulesLocked(move.from, move.factsFrom);
    ++deviceMoves_;
    if (event == CallEvent::End) {
        // No move is taken after this one but the tear-down: wait for the
        // callouts of those taken before, so that nothing is reported after the end.
        const auto othersDone = [&] {
            return std::all_of(acting_.begin(), acting_.end(),
                               [&](std::thread::id t) { return t == me; });
        };
        if (!actingDone_.wait_for(lock, kActingWait, othersDone))
            YX_LOG("::VUDEVE:: End goes on while another thread still reports ::VUDEVE::");
    } else if (reportsToHost(event)) {
        acting_.push_back(me);
        move.acting_ = this;
    }
    return move;
}

YXReturnCode CallSession::refusal(const Move& move) {
    return move.from == YXCallStateIdle ? YXReturnCodeNoActiveCall : YXReturnCodeInvalidCallState;
}

void CallSession::doneActing() {
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(acting_.begin(), acting_.end(), me);
        if (it != acting_.end()) acting_.erase(it);
    }
    actingDone_.notify_all();
}

// What the last call left that the tear-down keeps (the list at the top of
// CallSession.h); the table starts its own facts afresh.
void CallSession::resetForNextCall(Fields& f) {
    f.mediaServerID.reset();
    f.otherCallInfo.clear();
    f.startTime = {};
    f.localVideoTrack.reset();
    f.localVideoBackGroundView.reset();
    f.gatewayAnswer.reset();
    f.earlyAnswer = EarlyAnswer{};
    f.iceCandidateRequestDictionary.reset();
    f.remoteWhileRinging.clear();
    f.remoteCandidates = 0;
    incomingPSTN_ = false;
}

// The one place the devices are set: the local tracks and the camera follow
// what the facts want now. A move on another thread meanwhile makes it look
// again, so the last setter leaves what the latest facts want.
void CallSession::followFacts() {
    for (;;) {
        std::uint64_t seen = 0;
        CallDevices want;
        std::shared_ptr<rtc::PeerConnection> pc;
        std::shared_ptr<ARDCaptureController> capture;
        {
            std::lock_guard lock(mutex_);
            seen = deviceMoves_;
            want = devicesFor(callState_.load(), facts_);
            pc = fields_->peerConnection;
            capture = fields_->captureController;
        }
        if (pc) {
            for (const auto& sender : pc->senders()) {
                std::shared_ptr<rtc::MediaStreamTrack> track = sender->track();
                if (!track) continue;
                track->setIsEnabled(track->kind() == rtc::MediaKind::Audio ? want.audio
                                                                           : want.camera);
            }
        }
        if (capture) capture->setCapturing(want.camera);
        std::lock_guard lock(mutex_);
        if (deviceMoves_ == seen) return;
    }
}

// A device the call made (its connection, its capture) is set to what the
// facts want; mutex_ held, followFacts() after the lock.
void CallSession::devicesChangedLocked() {
    ++deviceMoves_;
}

void CallSession::storeStateLocked(std::int64_t state) {
    callState_.store(state);
}

#ifndef NDEBUG
void CallSession::assertMoveKeptTheRulesLocked(std::int64_t from,
                                               const CallFacts& factsFrom) const {
    // Only the tests' seeding of a state makes a call that broke a rule before
    // a move; what such a call does next is no move of the table's to check.
    if (brokenCallRule(from, factsFrom).empty()) {
        // The rule broken, for the debugger's reader of a failed assertion.
        [[maybe_unused]] const std::string_view broken = brokenCallRule(callState_.load(), facts_);
        assert(broken.empty());
    }
    assert(holdStatus_.load() == facts_.holdStatus);
    assert(muteStatus_.load() == (facts_.muted || facts_.videoMuted));
    assert(speakerStatus_.load() == facts_.speaker);
    assert(bluetoothStatus_.load() == facts_.bluetooth);
    assert(recording_.load() == facts_.recording);
}
#endif
