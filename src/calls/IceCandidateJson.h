#pragma once
// The ICE candidate text that call signalling carries:
//   {"ice": {"candidate": <SDP line>, "sdpMid": <mid>, "sdpMLineIndex": <int>}}
// written pretty-printed in UTF-8; read back in any member order and whitespace.

#include <rtc/RtcTypes.h>

#include <optional>
#include <string>
#include <string_view>

namespace yx::calls {

// Pretty-printed JSON text; an absent mid is written as "". Invalid UTF-8 in
// the strings is replaced, never thrown.
[[nodiscard]] std::string iceCandidateJson(const rtc::IceCandidate& candidate);

// The candidate of one element of a received list, or nothing (with one log line
// saying why) when the text is not JSON, has no "ice" object, or its
// "candidate" is not text or its "sdpMLineIndex" not a non-negative integer.
// A missing or non-text "sdpMid" reads as absent.
[[nodiscard]] std::optional<rtc::IceCandidate> parseIceCandidateJson(std::string_view text);

}  // namespace yx::calls
