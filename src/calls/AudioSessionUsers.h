#pragma once
// The calls that use each engine audio session, oldest first. The engine has one
// session for every call; its owner is the only call that switches its audio on
// or off, so that a second call (ringing here, or placed beside) never silences
// the call in progress. The owner is the oldest call the user placed or answered,
// or, while every call only rings here, the oldest one: a call the user takes
// while others only ring gets the audio. When the owner leaves while others
// remain, the next owner takes the session over as it is.
//
// Safe from any thread; no lock is held outside these calls.

namespace yx::rtc {
class AudioSession;
}

namespace yx::calls {

class AudioSessionUsers {
  public:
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
};

}  // namespace yx::calls
