#pragma once
// The ICE connection states a peer connection reports, in the standard order.
//
// webrtcbin collates its transports' states in a task of its own, later than the
// transports change: a fast path can go from new straight to connected, or from
// checking to completed. The call code and the event log expect the states that
// every WebRTC engine reports on the way, so the skipped ones are reported too.

#include <rtc/RtcTypes.h>

#include <vector>

namespace yx::rtc {

// What to report, in order, when the engine says `next` after `reported` was the
// last state reported: nothing when it is the same state.
std::vector<IceConnectionState> iceStatesToReport(IceConnectionState reported,
                                                  IceConnectionState next);

}  // namespace yx::rtc
