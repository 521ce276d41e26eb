#pragma once
// The legal moves of a call (the table at the top of CallSession.h), as a pure
// function: CallSession::transit applies it under the call's lock, and nothing
// else writes the state or the facts the table keeps beside it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class YXContact;
class YXVideoCallView;

namespace yx::calls {

// Everything that may move a call's state or a fact it holds. The events stay
// one run of values, TearDown last (kLastCallEvent): a walk of the table takes
// every one of them.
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
    Mute,                     // the user mutes the microphone (mute(1))
    Unmute,                   // and turns it back on (unmute(1))
    VideoMute,                // the user stops the camera (mute(0))
    VideoUnmute,              // and starts it again (unmute(0))
    SpeakerOn,                // the host routes the call to the loudspeaker
    SpeakerOff,               // and back to the earpiece
    BluetoothOn,              // the host allows Bluetooth output
    BluetoothOff,             // and takes it back
    Record,                   // the host starts a recording (its key given)
    ShowViews,                // the host gives the call its video views (the preview)
    End,                      // any end: the user, the far end, a timer, an engine failure
    TearDown,                 // the tear-down readies the object for its next call
};

// The kind of call: the far end is another app (voice or video) or a telephone
// reached through the service's gateway.
enum class CallKind { App, Telephone };

inline constexpr CallEvent kLastCallEvent = CallEvent::TearDown;

// Everything a call holds besides its state, as one value: the table alone
// writes it. Its life is the call's: Place and Offered replace it whole with
// the new call's (its kind, video, number, contact and views, from the value
// given), so nothing of an object's last call reaches the next. The tear-down
// keeps who placed it, its kind and the hold status (readable after the call,
// as the public face promises) and drops the rest.
struct CallFacts {
    bool placedHere = false;        // this side placed the offer (an outgoing call)
    CallKind kind = CallKind::App;  // the kind of call
    bool video = false;             // a video call: the camera is wanted
    std::int64_t holdStatus = 0;    // YXHoldStatus: who holds, by this side's and the peer's word
    bool gatewayHolds = false;      // the gateway holds this telephone call (239); the hold
                                    // status does not show it
    bool keptHold = false;          // held before the call connected: applied by KeptHold
    bool muted = false;             // the user muted the microphone
    bool videoMuted = false;        // the user stopped the camera
    bool speaker = false;           // routed to the loudspeaker
    bool bluetooth = false;         // Bluetooth output allowed
    bool recording = false;         // the host started a recording of this call
    std::optional<std::string> recordingKey;   // its file's key (Record gives it)
    std::optional<std::string> remoteNumber;   // the far end
    std::shared_ptr<YXContact> remoteContact;  // the far end's contact, if known
    std::shared_ptr<YXVideoCallView> views;    // the host's video views (ShowViews gives them)
    bool operator==(const CallFacts&) const = default;
};

// A move of the table: the state and the facts after it.
struct CallStep {
    std::int64_t state = 0;
    CallFacts facts;
};

// The step `event` gives a call in `state` with `facts` (the same state and
// facts when it is taken without a move), or none when the call refuses it.
// `given` carries what the event brings: the new call (Place, Offered), the
// recording's key (Record), the views (ShowViews).
std::optional<CallStep> nextCall(std::int64_t state, CallEvent event, const CallFacts& facts,
                                 const CallFacts& given = {});

// The rules every state and facts the table gives keep, whatever the path
// that led there: the state and the hold status are values of their own
// enumerations; a call ringing out was placed here and an incoming one was
// not; only a telephone call is held by the gateway; a recording has its key; and an idle call
// keeps nothing of a live one but who placed it, its kind, video and holds. The rule `state` and
// `facts` break (its name, for the assertion's reader), or empty when they keep them all. Every
// move of the table keeps them, and a fresh call keeps them all: the call checks its moves in its
// debug builds (CallSession::assertMoveKeptTheRulesLocked).
std::string_view brokenCallRule(std::int64_t state, const CallFacts& facts);

// Whether the hold facts want this side's tracks off: someone holds the call
// and it is not a hold kept for the connect.
bool holdWantsTracksOff(const CallFacts& facts);

// What the devices do for a call in `state` with `facts`: the microphone's
// track is on exactly while the call is live and neither muted nor held; the
// camera captures (and its track sends) exactly while a video call is live
// (ringing here it is the preview), not held, and its camera not stopped.
struct CallDevices {
    bool audio = false;
    bool camera = false;
    bool operator==(const CallDevices&) const = default;
};
CallDevices devicesFor(std::int64_t state, const CallFacts& facts);

}  // namespace yx::calls
