#pragma once
// The legal moves of a call's state (the table at the top of CallSession.h),
// as a pure function: CallSession::transit applies it under the call's lock,
// and nothing else writes the state.

#include <cstdint>
#include <optional>

namespace yx::calls {

// Everything that may move a call's state.
enum class CallEvent {
    Place,             // the user starts a call
    Offered,           // an incoming start takes a fresh object (195, 241)
    Ringing,           // the far end rings (191 with 180/183, 295)
    Report,            // a report of a live call that moves nothing (16/196 progress, 230 DTMF)
    Answer,            // the user answers
    FarEndAnswer,      // the far end answers an app call (197)
    GatewayProgress,   // the gateway's provisional description (193)
    GatewayAnswer,     // the gateway's final answer (187)
    IceConnected,      // the engine's path is up
    IceLost,           // the engine's path went (disconnected or failed), on the main queue
    FarEndHold,        // held by the far end (239 or 337 with the flag set)
    GatewayRelease,    // the gateway releases its hold (239 without the flag)
    FarEndRelease,     // the peer releases its hold (337 without the flag)
    HoldConfirmed,     // this side's hold confirmed (240, 338)
    ReleaseConfirmed,  // this side's release confirmed (240, 338)
    KeptHold,          // a hold that came before the call connected, applied once it did
    End,               // any end: the user, the far end, a timer, an engine failure
    TearDown,          // the tear-down readies the object for its next call
};

// What the table reads besides the state.
struct CallFacts {
    bool placedHere = false;      // this side placed the offer (an outgoing call)
    std::int64_t holdStatus = 0;  // YXHoldStatus
};

// The state `event` moves a call in `state` to (the same state when it is taken
// without a move), or none when the call refuses it.
std::optional<std::int64_t> nextCallState(std::int64_t state, CallEvent event,
                                          const CallFacts& facts);

}  // namespace yx::calls
