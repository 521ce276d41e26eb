// The names the engine interface's states and kinds are logged by.

#include <rtc/RtcTypes.h>

namespace yx::rtc {

// Maps the interface's enumerations to the short lowercase names used in logs. Each overload
// returns a string literal, so callers may keep the pointer and must not free it. The switches
// have no default, which lets a compiler warn when a new enumerator lacks a name.
const char* toString(SdpType type) {
    switch (type) {
        case SdpType::Offer:
            return "offer";
        case SdpType::PrAnswer:
            return "pranswer";
        case SdpType::Answer:
            return "answer";
    }
    return "?";
}

const char* toString(SignalingState state) {
    switch (state) {
        case SignalingState::Stable:
            return "stable";
        case SignalingState::HaveLocalOffer:
            return "have-local-offer";
        case SignalingState::HaveLocalPrAnswer:
            return "have-local-pranswer";
        case SignalingState::HaveRemoteOffer:
            return "have-remote-offer";
        case SignalingState::HaveRemotePrAnswer:
            return "have-remote-pranswer";
        case SignalingState::Closed:
            return "closed";
    }
    // Reached only by a value outside the enumerators, such as a number cast to the type; callers
    // never get null.
    return "?";
}

// Connected and completed are separate names, as iceStatesToReport can report both for a single
// change.
const char* toString(IceConnectionState state) {
    switch (state) {
        case IceConnectionState::New:
            return "new";
        case IceConnectionState::Checking:
            return "checking";
        case IceConnectionState::Connected:
            return "connected";
        case IceConnectionState::Completed:
            return "completed";
        case IceConnectionState::Failed:
            return "failed";
        case IceConnectionState::Disconnected:
            return "disconnected";
        case IceConnectionState::Closed:
            return "closed";
    }
    return "?";
}

const char* toString(IceGatheringState state) {
    switch (state) {
        case IceGatheringState::New:
            return "new";
        case IceGatheringState::Gathering:
            return "gathering";
        case IceGatheringState::Complete:
            return "complete";
    }
    return "?";
}

// Whatever is not Audio is named "video", so a third kind would need its own case here.
const char* toString(MediaKind kind) {
    return kind == MediaKind::Audio ? "audio" : "video";
}

}  // namespace yx::rtc
