// The one writer of a call's state (the table at the top of CallSession.h).

#include "calls/CallSession.h"

#include <yx/Log.h>

#include "calls/CallSessionInternal.h"

#include <algorithm>

using namespace yx::calls;

namespace {

// How long an end waits for the callouts other threads have in flight. They
// are host callbacks and engine calls that return at once; the bound only keeps
// a host that blocks in one of them on the ending thread from hanging both.
constexpr std::chrono::seconds kActingWait{2};

// The moves whose callouts include a report to the host (the delegate): an end
// waits for these. The others (placing, answering, ending) report nothing of
// their own, and the end must not wait on their engine work.
bool reportsToHost(CallEvent event) {
    switch (event) {
        case CallEvent::Place:
        case CallEvent::Offered:
        case CallEvent::Answer:
        case CallEvent::FarEndAnswer:
        case CallEvent::GatewayProgress:
        case CallEvent::UserHold:
        case CallEvent::UserRelease:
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

CallSession::Move CallSession::transit(CallEvent event, const WithMove& withMove, CallKind kind) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    Move move;
    move.from = callState_.load();
    move.to = move.from;
    move.factsFrom = facts_;
    move.factsTo = facts_;
    CallFacts facts = facts_;
    if (event == CallEvent::Place || event == CallEvent::Offered) facts.kind = kind;
    const std::optional<CallStep> step = nextCall(move.from, event, facts);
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
    if (holdWantsTracksOff(move.factsFrom) != holdWantsTracksOff(move.factsTo)) ++trackMoves_;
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

void CallSession::applyHoldToTracks() {
    for (;;) {
        std::uint64_t seen = 0;
        bool off = false;
        {
            std::lock_guard lock(mutex_);
            seen = trackMoves_;
            off = holdWantsTracksOff(facts_);
        }
        setLocalTracksEnabled(!off);
        std::lock_guard lock(mutex_);
        if (trackMoves_ == seen) return;
    }
}

void CallSession::storeStateLocked(std::int64_t state) {
    callState_.store(state);
}

void CallSession::setCallState(YXCallState state) {
    std::lock_guard lock(mutex_);
    storeStateLocked(state);
}

void CallSession::setHoldStatus(YXHoldStatus status) {
    std::lock_guard lock(mutex_);
    facts_.holdStatus = status;
    holdStatus_.store(status);
}
