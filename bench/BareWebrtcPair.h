#pragma once
// The bare webrtcbin pair the call benchmarks set beside the SDK (BarePeer.h),
// through the same relay (coturn on 127.0.0.1), both peers in this process.

#include "BarePeer.h"
#include "support/TurnServer.h"

#include <rtc/GstEngine.h>
#include <rtc/SdpText.h>

#include <string>

namespace yx::bench {

inline std::string bareTurnUri(const yx::test::TurnServer& turn) {
    return *yx::rtc::turnUriFor({{turn.url()}, turn.username(), turn.password()});
}

// Offer from `a`, answer from `b`, both applied; candidates flow as they come.
inline void connectBarePair(BarePeer& a, BarePeer& b) {
    a.far = &b;
    b.far = &a;
    auto offer = a.create("create-offer");
    a.apply("set-local-description", offer);
    b.apply("set-remote-description", offer);
    auto answer = b.create("create-answer");
    b.apply("set-local-description", answer);
    a.apply("set-remote-description", answer);
    gst_webrtc_session_description_free(offer);
    gst_webrtc_session_description_free(answer);
}

}  // namespace yx::bench
