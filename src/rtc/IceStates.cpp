// The ICE states a peer connection reports for each state webrtcbin collates.

#include <rtc/IceStates.h>

namespace yx::rtc {

std::vector<IceConnectionState> iceStatesToReport(IceConnectionState reported,
                                                  IceConnectionState next) {
    using S = IceConnectionState;
    if (next == reported) return {};
    std::vector<IceConnectionState> out;
    const bool reachesConnected = next == S::Connected || next == S::Completed;
    // Checks run before the first connection; a connection regained needs none.
    if (reachesConnected && reported == S::New) out.push_back(S::Checking);
    if (next == S::Completed && reported != S::Connected) out.push_back(S::Connected);
    out.push_back(next);
    return out;
}

}  // namespace yx::rtc
