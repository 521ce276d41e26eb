#pragma once
// The calls that use each engine audio session, oldest first. The engine has one
// session for every call; its owner is the only call that switches its audio on
// or off, so that a second call (ringing here, or placed beside) never silences
// the call in progress. The owner is the oldest call the user placed or answered,
// or, while every call only rings here, the oldest one: a call the user takes
// while others only ring gets the audio. When the owner leaves while others
// remain, the next owner takes the session over as it is.
//
// The audio route (loudspeaker, Bluetooth) is one too: each call says which it
// wants, and the session is routed as its owner wants, or back to the earpiece
// once no call uses it. A call that is not the owner changes nothing, and the
// owner's end hands the route to the next owner's wishes.
//
// Safe from any thread; no lock is held outside these calls.

#include <optional>

namespace yx::rtc {
class AudioSession;
}

namespace yx::calls {

// The route a call wants its audio on.
struct AudioRoute {
    bool speaker = false;    // the loudspeaker
    bool bluetooth = false;  // Bluetooth output allowed
    bool operator==(const AudioRoute&) const = default;
};

class AudioSessionUsers {
  public:
    // What the route of a session must change from and to.
    struct RouteChange {
        AudioRoute from;
        AudioRoute to;
    };

    // Adds `call` (once), `taken` unless it only rings here; true when it owns
    // the session.
    static bool join(const rtc::AudioSession& session, const void* call, bool taken = true);
    // The user answered `call`, a user of the session; true when it owns it now.
    static bool take(const rtc::AudioSession& session, const void* call);
    static bool owns(const rtc::AudioSession& session, const void* call);

    enum class Left {
        None,        // not a user
        User,        // a user that did not own the session
        LastOwner,   // owned it, and no call uses it now
        HandedOver,  // owned it; the oldest remaining call owns it now
    };
    static Left leave(const rtc::AudioSession& session, const void* call);

    // The route `call`, a user of the session, wants from now on.
    static void want(const rtc::AudioSession& session, const void* call, AudioRoute route);
    // The change due to route `session` as its owner wants (the earpiece when
    // no call uses it), from the route last taken from here; none when it is
    // routed so already. The caller writes it to the session at once, on the
    // session's one queue, so the changes apply in the order they are taken.
    static std::optional<RouteChange> routeDue(const rtc::AudioSession& session);
};

}  // namespace yx::calls
