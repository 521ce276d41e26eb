#include "calls/CallStateTable.h"

#include <YXCall.h>

namespace yx::calls {

namespace {

bool live(std::int64_t s) {
    return s != YXCallStateIdle && s != YXCallStateEnded;
}
bool beforeConnect(std::int64_t s) {
    return s == YXCallStateCalling || s == YXCallStateRinging || s == YXCallStateIncomingCall ||
           s == YXCallStateConnecting;
}
bool connected(std::int64_t s) {
    return s == YXCallStateConnected || s == YXCallStateOnHold || s == YXCallStateReconnecting;
}
bool ringingOut(std::int64_t s) {
    return s == YXCallStateCalling || s == YXCallStateRinging;
}

using R = std::optional<CallStep>;

// A hold or release by the far end: the gateway's on a telephone call, the
// peer's on an app call. Before the call connects it is kept for the connect
// (the call stays answerable); while the path is lost it changes only the hold
// facts, and ICE connected then gives 5 or 6 from them.
R farEndHold(std::int64_t s, bool hold, bool gateway, const CallFacts& f) {
    const bool early = beforeConnect(s);
    if (!early && !connected(s)) return std::nullopt;
    CallFacts g = f;
    if (gateway) {
        // The gateway's hold is its own fact: the hold status stays as it is.
        g.gatewayHolds = hold;
    } else if (hold) {  // held by the peer, or by both when this side holds too
        g.holdStatus = f.holdStatus == YXHoldStatusNone ? YXHoldStatusRemote : YXHoldStatusBoth;
    } else if (f.holdStatus == YXHoldStatusRemote) {
        g.holdStatus = YXHoldStatusNone;
    } else if (!early || f.holdStatus == YXHoldStatusBoth) {
        g.holdStatus = YXHoldStatusLocal;
    }
    if (early) {
        g.keptHold = hold;
        return CallStep{s, g};
    }
    g.keptHold = false;  // applied now
    if (s == YXCallStateReconnecting) return CallStep{s, g};
    if (hold) return CallStep{YXCallStateOnHold, g};
    // This side's own hold stays in force: the call stays as it is.
    const bool ownHold =
        gateway ? f.holdStatus != YXHoldStatusNone : f.holdStatus != YXHoldStatusRemote;
    return CallStep{ownHold ? s : YXCallStateConnected, g};
}

// This side's hold or release confirmed: 6 or 5; while the path is lost the
// call stays reconnecting (the hold status already says who holds).
R confirmed(std::int64_t s, bool hold, const CallFacts& f) {
    if (s == YXCallStateReconnecting) return CallStep{s, f};
    if (s != YXCallStateConnected && s != YXCallStateOnHold) return std::nullopt;
    return CallStep{hold ? YXCallStateOnHold : YXCallStateConnected, f};
}

}  // namespace

bool holdWantsTracksOff(const CallFacts& f) {
    return (f.holdStatus != YXHoldStatusNone || f.gatewayHolds) && !f.keptHold;
}

std::optional<CallStep> nextCall(std::int64_t s, CallEvent event, const CallFacts& f) {
    const auto to = [&f](std::int64_t state) { return R(CallStep{state, f}); };
    // Ended absorbs everything but the tear-down; idle takes only a new call.
    if (event == CallEvent::TearDown) return to(YXCallStateIdle);
    if (s == YXCallStateEnded) return std::nullopt;
    const bool telephone = f.kind == CallKind::Telephone;
    switch (event) {
        case CallEvent::Place:
        case CallEvent::Offered: {
            if (s != YXCallStateIdle) return std::nullopt;
            // A new call: nothing of the object's last call holds or holds back.
            CallFacts fresh;
            fresh.kind = f.kind;
            fresh.placedHere = event == CallEvent::Place;
            return CallStep{
                event == CallEvent::Place ? YXCallStateCalling : YXCallStateIncomingCall, fresh};
        }
        case CallEvent::Ringing:
            return f.placedHere && ringingOut(s) ? to(YXCallStateRinging) : std::nullopt;
        case CallEvent::Report:
            return live(s) ? to(s) : std::nullopt;
        case CallEvent::Answer:
            return !f.placedHere && s == YXCallStateIncomingCall ? to(YXCallStateConnecting)
                                                                 : std::nullopt;
        case CallEvent::FarEndAnswer:
            return f.placedHere && ringingOut(s) ? to(YXCallStateConnecting) : std::nullopt;
        case CallEvent::GatewayProgress:
            return f.placedHere && live(s) && s != YXCallStateIncomingCall ? to(s) : std::nullopt;
        case CallEvent::GatewayAnswer:
            if (!f.placedHere) return std::nullopt;
            if (ringingOut(s) || s == YXCallStateConnecting) return to(YXCallStateConnected);
            return connected(s) ? to(s) : std::nullopt;
        case CallEvent::IceConnected:
            if (s == YXCallStateRinging || s == YXCallStateConnecting)
                return to(YXCallStateConnected);
            if (s == YXCallStateReconnecting)
                return to(f.holdStatus != YXHoldStatusNone || f.gatewayHolds
                              ? YXCallStateOnHold
                              : YXCallStateConnected);
            return live(s) ? to(s) : std::nullopt;
        case CallEvent::IceLost:
            if (s == YXCallStateConnected || s == YXCallStateOnHold)
                return to(YXCallStateReconnecting);
            return live(s) ? to(s) : std::nullopt;
        case CallEvent::UserHold: {
            if (s != YXCallStateConnected && s != YXCallStateOnHold) return std::nullopt;
            CallFacts g = f;
            if (f.holdStatus == YXHoldStatusNone)
                g.holdStatus = YXHoldStatusLocal;
            else if (f.holdStatus == YXHoldStatusRemote)
                g.holdStatus = YXHoldStatusBoth;
            return CallStep{s, g};  // 6 once confirmed
        }
        case CallEvent::UserRelease: {
            if (s == YXCallStateConnected) return to(s);  // nothing held here
            if (s != YXCallStateOnHold) return std::nullopt;
            CallFacts g = f;
            if (f.holdStatus == YXHoldStatusBoth)
                g.holdStatus = YXHoldStatusRemote;
            else if (f.holdStatus == YXHoldStatusLocal)
                g.holdStatus = YXHoldStatusNone;
            else
                return std::nullopt;  // this side does not hold
            return CallStep{s, g};    // 5 once confirmed
        }
        case CallEvent::GatewayHold:
        case CallEvent::GatewayRelease:
            if (!telephone) return std::nullopt;
            return farEndHold(s, event == CallEvent::GatewayHold, true, f);
        case CallEvent::FarEndHold:
        case CallEvent::FarEndRelease:
            if (telephone) return std::nullopt;
            return farEndHold(s, event == CallEvent::FarEndHold, false, f);
        case CallEvent::GatewayHoldConfirmed:
        case CallEvent::GatewayReleaseConfirmed:
            if (!telephone) return std::nullopt;
            return confirmed(s, event == CallEvent::GatewayHoldConfirmed, f);
        case CallEvent::HoldConfirmed:
        case CallEvent::ReleaseConfirmed:
            if (telephone) return std::nullopt;
            return confirmed(s, event == CallEvent::HoldConfirmed, f);
        case CallEvent::KeptHold: {
            if (s != YXCallStateConnected || !f.keptHold) return std::nullopt;
            CallFacts g = f;
            g.keptHold = false;
            return CallStep{YXCallStateOnHold, g};
        }
        case CallEvent::End:
            return live(s) ? to(YXCallStateEnded) : std::nullopt;
        case CallEvent::TearDown:
            break;
    }
    return std::nullopt;
}

}  // namespace yx::calls
