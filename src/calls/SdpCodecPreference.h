#pragma once
// The audio codec preference applied to every session description a call hands
// to its peer connection, plus the smaller SDP helpers of the call object.
//
// Pure text functions: the configured preferences and the stored packet time
// are passed in, nothing is remembered between calls, and they are safe on any
// thread. The rewrite works line by line with plain string rules (it does not
// parse SDP) and never changes the number of lines; a CR before a line's LF
// stays where it was. The call object's operations forward here and wrap the
// result in a session description of the input's type.

#include <rtc/RtcTypes.h>

#include <optional>
#include <string>
#include <string_view>

class YXConfiguration;

namespace yx::calls {

// The configured codec names (persisted user setting, else the configuration),
// as YXConfiguration gives them; absent reads as the empty name.
struct CodecPreferences {
    std::optional<std::string> appCalls;
    std::optional<std::string> pstnCalls;
    std::optional<std::string> videoCalls;
};

// The three preferences as the configuration gives them now.
[[nodiscard]] CodecPreferences codecPreferences(const YXConfiguration& configuration);

// Codec name (any letter case) to payload type as decimal text; an unknown
// name, the empty one included, gives "18".
[[nodiscard]] std::string payloadTypeForCodec(std::string_view name);
// First payload type of an audio line to codec name; unknown numbers give "G729".
[[nodiscard]] std::string codecForPayloadType(long long payloadType);

// `direction` false: the local offer of an outgoing call (the configured
// preference chosen by the two flags goes first). true: a received offer or
// answer, or the local answer (only a description led by PCMU or PCMA is
// rewritten). `preferredPTime` is the stored packet time; absent or empty
// leaves the packet-time attributes as the codec rules left them.
[[nodiscard]] std::string
updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
    std::string_view sdp, bool direction, bool isOutgoingPSTNCall, bool isOutgoingVideoCall,
    const CodecPreferences& preferences, const std::optional<std::string>& preferredPTime);

// The codec of the first payload type of the last "m=audio" line; "" without
// one. A line of fewer than four fields reads as no codec.
[[nodiscard]] std::string getPreferredCodecStringFromSDP(std::string_view sdp);

// The text unchanged.
[[nodiscard]] std::string sessionDescriptionForG729(std::string_view sdp);
// Payload type 0 moved to the front of "m=audio 9 UDP/TLS/RTP/SAVPF" lines that
// list it between others; "a=ptime:80" becomes "a=ptime:20".
[[nodiscard]] std::string sessionDescriptionForPCMU(std::string_view sdp);
// The opus fmtp line replaced by a narrowband profile with ptime 60 / maxptime
// 120 (this one adds lines).
[[nodiscard]] std::string sessionDescriptionForModifiedOpus(std::string_view sdp);

// The same on session descriptions: a new description of the input's type.
[[nodiscard]] rtc::SessionDescription
updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
    const rtc::SessionDescription& sdp, bool direction, bool isOutgoingPSTNCall,
    bool isOutgoingVideoCall, const CodecPreferences& preferences,
    const std::optional<std::string>& preferredPTime);
[[nodiscard]] std::string getPreferredCodecStringFromSDP(const rtc::SessionDescription& sdp);
[[nodiscard]] rtc::SessionDescription sessionDescriptionForG729(const rtc::SessionDescription& sdp);
[[nodiscard]] rtc::SessionDescription sessionDescriptionForPCMU(const rtc::SessionDescription& sdp);
[[nodiscard]] rtc::SessionDescription sessionDescriptionForModifiedOpus(
    const rtc::SessionDescription& sdp);

// True for a candidate line of type relay, srflx or prflx.
[[nodiscard]] bool isRelayOrSrlfxCandidate(std::string_view candidate);

}  // namespace yx::calls
