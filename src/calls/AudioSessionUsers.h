#pragma once
// The calls that use each engine audio session, oldest first. The engine has one
// session for every call; the first call to set it up owns it and is the only
// one that switches its audio on or off, so that a second call (ringing here,
// or placed beside) never silences the call in progress. When the owner leaves
// while others remain, the oldest of them takes the session over as it is.
//
// Safe from any thread; no lock is held outside these calls.

namespace yx::rtc {
class AudioSession;
}

namespace yx::calls {

class AudioSessionUsers {
  public:
    // Adds `call` (once); true when it owns the session.
    static bool join(const rtc::AudioSession& session, const void* call);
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
