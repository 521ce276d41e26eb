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

}  // namespace

std::optional<std::int64_t> nextCallState(std::int64_t s, CallEvent event, const CallFacts& f) {
    using R = std::optional<std::int64_t>;
    // Ended absorbs everything but the tear-down; idle takes only a new call.
    if (event == CallEvent::TearDown) return YXCallStateIdle;
    if (s == YXCallStateEnded) return std::nullopt;
    switch (event) {
        case CallEvent::Place:
        case CallEvent::Offered:
            if (s != YXCallStateIdle) return std::nullopt;
            return event == CallEvent::Place ? YXCallStateCalling : YXCallStateIncomingCall;
        case CallEvent::Ringing:
            return f.placedHere && ringingOut(s) ? R(YXCallStateRinging) : std::nullopt;
        case CallEvent::Report:
            return live(s) ? R(s) : std::nullopt;
        case CallEvent::Answer:
            return !f.placedHere && s == YXCallStateIncomingCall ? R(YXCallStateConnecting)
                                                                 : std::nullopt;
        case CallEvent::FarEndAnswer:
            return f.placedHere && ringingOut(s) ? R(YXCallStateConnecting) : std::nullopt;
        case CallEvent::GatewayProgress:
            return f.placedHere && live(s) && s != YXCallStateIncomingCall ? R(s) : std::nullopt;
        case CallEvent::GatewayAnswer:
            if (!f.placedHere) return std::nullopt;
            if (ringingOut(s) || s == YXCallStateConnecting) return YXCallStateConnected;
            return connected(s) ? R(s) : std::nullopt;
        case CallEvent::IceConnected:
            if (s == YXCallStateRinging || s == YXCallStateConnecting) return YXCallStateConnected;
            if (s == YXCallStateReconnecting)
                return f.holdStatus != YXHoldStatusNone ? YXCallStateOnHold : YXCallStateConnected;
            return live(s) ? R(s) : std::nullopt;
        case CallEvent::IceLost:
            if (s == YXCallStateConnected || s == YXCallStateOnHold) return YXCallStateReconnecting;
            return live(s) ? R(s) : std::nullopt;
        case CallEvent::FarEndHold:
            if (beforeConnect(s)) return s;  // kept until the call connects
            return connected(s) ? R(YXCallStateOnHold) : std::nullopt;
        case CallEvent::GatewayRelease:
            if (beforeConnect(s)) return s;
            return connected(s) ? R(YXCallStateConnected) : std::nullopt;
        case CallEvent::FarEndRelease:
            if (beforeConnect(s)) return s;
            if (!connected(s)) return std::nullopt;
            // This side's own hold stays in force: the call stays as it is.
            return f.holdStatus == YXHoldStatusRemote ? R(YXCallStateConnected) : R(s);
        case CallEvent::HoldConfirmed:
            return connected(s) ? R(YXCallStateOnHold) : std::nullopt;
        case CallEvent::ReleaseConfirmed:
            return connected(s) ? R(YXCallStateConnected) : std::nullopt;
        case CallEvent::KeptHold:
            return s == YXCallStateConnected ? R(YXCallStateOnHold) : std::nullopt;
        case CallEvent::End:
            return live(s) ? R(YXCallStateEnded) : std::nullopt;
        case CallEvent::TearDown:
            break;
    }
    return std::nullopt;
}

}  // namespace yx::calls
