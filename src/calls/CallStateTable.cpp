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
// The peer's word sets or clears its own part of the hold status only: a
// release never makes a hold here and a hold again is no hold by both, so a
// repeated or stray message cannot silence this side. Only the user's hold
// (UserHold) is this side's part.
R farEndHold(std::int64_t s, bool hold, bool gateway, const CallFacts& f) {
    const bool early = beforeConnect(s);
    if (!early && !connected(s)) return std::nullopt;
    CallFacts g = f;
    if (gateway)  // the gateway's hold is its own fact: the hold status stays as it is
        g.gatewayHolds = hold;
    else if (hold)
        g.holdStatus = f.holdStatus | YXHoldStatusRemote;
    else
        g.holdStatus = f.holdStatus & YXHoldStatusLocal;
    if (early) {
        g.keptHold = hold;
        return CallStep{s, g};
    }
    g.keptHold = false;  // applied now
    if (s == YXCallStateReconnecting) return CallStep{s, g};
    if (hold) return CallStep{YXCallStateOnHold, g};
    // This side's own hold stays in force: the call stays as it is.
    const bool ownHold = g.holdStatus != YXHoldStatusNone || g.gatewayHolds;
    return CallStep{ownHold ? s : YXCallStateConnected, g};
}

// This side's hold or release confirmed: 6 or 5; while the path is lost the
// call stays reconnecting (the hold status already says who holds).
// The state follows who holds now, not the confirmation's flag: a hold the
// user released before its confirmation came leaves the call connected.
R confirmed(std::int64_t s, const CallFacts& f) {
    if (s == YXCallStateReconnecting) return CallStep{s, f};
    if (s != YXCallStateConnected && s != YXCallStateOnHold) return std::nullopt;
    const bool held = f.holdStatus != YXHoldStatusNone || f.gatewayHolds;
    return CallStep{held ? YXCallStateOnHold : YXCallStateConnected, f};
}

// A fact the host sets on a live call; the state stays.
template <typename T>
R withFact(std::int64_t s, const CallFacts& f, T CallFacts::*fact, T value) {
    if (!live(s)) return std::nullopt;
    CallFacts g = f;
    g.*fact = std::move(value);
    return CallStep{s, g};
}

}  // namespace

std::string_view brokenCallRule(std::int64_t s, const CallFacts& f) {
    if (s < YXCallStateIdle || s > YXCallStateEnded) return "the state is a call state";
    if (f.holdStatus < YXHoldStatusNone || f.holdStatus > YXHoldStatusBoth)
        return "the hold status is a hold status";
    if (ringingOut(s) && !f.placedHere) return "a call ringing out was placed here";
    if (s == YXCallStateIncomingCall && f.placedHere) return "an incoming call was not placed here";
    if (f.gatewayHolds && f.kind != CallKind::Telephone)
        return "only a telephone call is held by the gateway";
    if (f.recording != f.recordingKey.has_value()) return "a recording has its key";
    if (s == YXCallStateIdle && (f.muted || f.videoMuted || f.speaker || f.bluetooth ||
                                 f.recording || f.remoteNumber || f.remoteContact || f.views))
        return "an idle call keeps nothing of a live one";
    return {};
}

bool holdWantsTracksOff(const CallFacts& f) {
    return (f.holdStatus != YXHoldStatusNone || f.gatewayHolds) && !f.keptHold;
}

CallDevices devicesFor(std::int64_t s, const CallFacts& f) {
    const bool on = live(s) && !holdWantsTracksOff(f);
    return {.audio = on && !f.muted, .camera = on && f.video && !f.videoMuted};
}

std::optional<CallStep> nextCall(std::int64_t s, CallEvent event, const CallFacts& f,
                                 const CallFacts& given) {
    const auto to = [&f](std::int64_t state) { return R(CallStep{state, f}); };
    // Ended absorbs everything but the tear-down; idle takes only a new call.
    if (event == CallEvent::TearDown) {
        // What outlives the call until the next: who placed it, its kind and
        // who held it. The devices, the far end and the views go with it.
        CallFacts kept;
        kept.placedHere = f.placedHere;
        kept.kind = f.kind;
        kept.video = f.video;
        kept.holdStatus = f.holdStatus;
        kept.gatewayHolds = f.gatewayHolds;
        kept.keptHold = f.keptHold;
        return CallStep{YXCallStateIdle, kept};
    }
    if (s == YXCallStateEnded) return std::nullopt;
    const bool telephone = f.kind == CallKind::Telephone;
    switch (event) {
        case CallEvent::Place:
        case CallEvent::Offered: {
            if (s != YXCallStateIdle) return std::nullopt;
            // A new call: nothing of the object's last call holds or holds back.
            CallFacts fresh;
            fresh.kind = given.kind;
            fresh.video = given.video;
            fresh.remoteNumber = given.remoteNumber;
            fresh.remoteContact = given.remoteContact;
            fresh.views = given.views;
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
            else
                return std::nullopt;  // held here already, or the hold is pending
            return CallStep{s, g};    // 6 once confirmed
        }
        case CallEvent::UserRelease: {
            // Held here, confirmed (6) or pending (5): a pending hold is
            // cancelled, and the release goes out all the same.
            if (s != YXCallStateConnected && s != YXCallStateOnHold) return std::nullopt;
            CallFacts g = f;
            if (f.holdStatus == YXHoldStatusBoth)
                g.holdStatus = YXHoldStatusRemote;
            else if (f.holdStatus == YXHoldStatusLocal)
                g.holdStatus = YXHoldStatusNone;
            else
                return std::nullopt;  // this side does not hold
            // The microphone comes back now, so nobody holding is 5 at once;
            // while the far end still holds the call stays as it is.
            const bool held = g.holdStatus != YXHoldStatusNone || g.gatewayHolds;
            return CallStep{held ? s : YXCallStateConnected, g};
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
            return confirmed(s, f);
        case CallEvent::HoldConfirmed:
        case CallEvent::ReleaseConfirmed:
            if (telephone) return std::nullopt;
            return confirmed(s, f);
        case CallEvent::KeptHold: {
            if (s != YXCallStateConnected || !f.keptHold) return std::nullopt;
            CallFacts g = f;
            g.keptHold = false;
            return CallStep{YXCallStateOnHold, g};
        }
        case CallEvent::Mute:
        case CallEvent::Unmute:
            return withFact(s, f, &CallFacts::muted, event == CallEvent::Mute);
        case CallEvent::VideoMute:
        case CallEvent::VideoUnmute:
            return withFact(s, f, &CallFacts::videoMuted, event == CallEvent::VideoMute);
        case CallEvent::SpeakerOn:
        case CallEvent::SpeakerOff:
            return withFact(s, f, &CallFacts::speaker, event == CallEvent::SpeakerOn);
        case CallEvent::BluetoothOn:
        case CallEvent::BluetoothOff:
            return withFact(s, f, &CallFacts::bluetooth, event == CallEvent::BluetoothOn);
        case CallEvent::Record: {
            if (!live(s) || !given.recordingKey) return std::nullopt;
            CallFacts g = f;
            g.recording = true;
            g.recordingKey = given.recordingKey;
            return CallStep{s, g};
        }
        case CallEvent::ShowViews:
            if (f.views || !given.views) return std::nullopt;  // the first views stay
            return withFact(s, f, &CallFacts::views, given.views);
        case CallEvent::End:
            return live(s) ? to(YXCallStateEnded) : std::nullopt;
        case CallEvent::TearDown:
            break;
    }
    return std::nullopt;
}

}  // namespace yx::calls
