#pragma once
// The legal moves of a call (the table at the top of CallSession.h), as a pure
// function: CallSession::transit applies it under the call's lock, and nothing
// else writes the state or the facts the table keeps beside it.

#include <cstdint>
#include <optional>

namespace yx::calls {

// Everything that may move a call's state or its hold.
enum class CallEvent {
    Place,                 // the user starts a call
    Offered,               // an incoming start takes a fresh object (195, 241)
    Ringing,               // the far end rings (191 with 180/183, 295)
    Report,                // a report of a live call that moves nothing (16/196 progress, 230 DTMF)
    Answer,                // the user answers
    FarEndAnswer,          // the far end answers an app call (197)
    GatewayProgress,       // the gateway's provisional description (193)
    GatewayAnswer,         // the gateway's final answer (187)
    IceConnected,          // the engine's path is up
    IceLost,               // the engine's path went (disconnected or failed), on the main queue
    UserHold,              // the user holds (holdCall)
    UserRelease,           // the user releases (unholdCall)
    GatewayHold,           // the gateway holds a telephone call (239 with the flag set)
    GatewayRelease,        // the gateway releases it (239 without the flag)
    GatewayHoldConfirmed,  // this side's hold of a telephone call confirmed (240)
    GatewayReleaseConfirmed,  // this side's release of a telephone call confirmed (240)
    FarEndHold,               // the peer holds an app call (337 with the flag set)
    FarEndRelease,            // the peer releases it (337 without the flag)
    HoldConfirmed,            // this side's hold of an app call confirmed (338)
    ReleaseConfirmed,         // this side's release of an app call confirmed (338)
    KeptHold,                 // a hold that came before the call connected, applied once it did
    End,                      // any end: the user, the far end, a timer, an engine failure
    TearDown,                 // the tear-down readies the object for its next call
};

// The kind of call: the far end is another app (voice or video) or a telephone
// reached through the service's gateway.
enum class CallKind { App, Telephone };

// What the table keeps and reads besides the state. Place and Offered start
// them afresh; the tear-down keeps them (the hold status stays readable after
// the call, as the public face promises).
struct CallFacts {
    bool placedHere = false;        // this side placed the offer (an outgoing call)
    CallKind kind = CallKind::App;  // for Place and Offered: the kind of the new call
    std::int64_t holdStatus = 0;    // YXHoldStatus: who holds, by this side's and the peer's word
    bool gatewayHolds = false;      // the gateway holds this telephone call (239); the hold
                                    // status does not show it
    bool keptHold = false;          // held before the call connected: applied by KeptHold
    bool operator==(const CallFacts&) const = default;
};

// A move of the table: the state and the facts after it.
struct CallStep {
    std::int64_t state = 0;
    CallFacts facts;
};

// The step `event` gives a call in `state` with `facts` (the same state and
// facts when it is taken without a move), or none when the call refuses it.
std::optional<CallStep> nextCall(std::int64_t state, CallEvent event, const CallFacts& facts);

// Whether the hold facts want this side's tracks off: someone holds the call
// and it is not a hold kept for the connect.
bool holdWantsTracksOff(const CallFacts& facts);

}  // namespace yx::calls
