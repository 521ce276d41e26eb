#pragma once
// The tests' own way to seed a call's state and hold status, which the SDK
// writes only through its table: this header lives with the tests, and the
// session names it as a friend.

#include <YXCall.h>

#include <cstdint>
#include <mutex>

#include "calls/CallSession.h"

namespace yx::calls {

struct CallSessionTestDoor {
    static void seedState(YXCall& call, std::int64_t state) {
        CallSession& s = CallSession::of(call);
        std::lock_guard lock(s.mutex_);
        s.storeStateLocked(state);
    }
    // What the call's table wants of the devices now.
    static CallDevices wanted(YXCall& call) {
        CallSession& s = CallSession::of(call);
        std::lock_guard lock(s.mutex_);
        return devicesFor(s.callState_.load(), s.facts_);
    }
    static void seedHold(YXCall& call, std::int64_t status) {
        CallSession& s = CallSession::of(call);
        std::lock_guard lock(s.mutex_);
        s.facts_.holdStatus = status;
        s.holdStatus_.store(status);
    }
};

}  // namespace yx::calls

namespace yx::test {

inline void seedCallState(YXCall& call, std::int64_t state) {
    yx::calls::CallSessionTestDoor::seedState(call, state);
}
inline void seedHoldStatus(YXCall& call, std::int64_t status) {
    yx::calls::CallSessionTestDoor::seedHold(call, status);
}

}  // namespace yx::test
