#pragma once
// The ICE candidate text that call signalling carries:
//   {"ice": {"candidate": <SDP line>, "sdpMid": <mid>, "sdpMLineIndex": <int>}}
// written pretty-printed in UTF-8; read back in any member order and whitespace.

#include <optional>
#include <string>
#include <string_view>

namespace yx::calls {

struct IceCandidateText {
    std::string candidate;  // the candidate's SDP line
    std::string sdpMid;     // media identification; empty when the text had none
    int sdpMLineIndex = 0;  // index of the media section, >= 0
    bool operator==(const IceCandidateText&) const = default;
};

// Pretty-printed JSON text. Invalid UTF-8 in the strings is replaced, never thrown.
[[nodiscard]] std::string iceCandidateJson(const IceCandidateText& candidate);

// The candidate of one element of a received list, or nothing (with one log line
// saying why) when the text is not JSON, has no "ice" object, or its
// "candidate" is not text or its "sdpMLineIndex" not a non-negative integer.
// A missing or non-text "sdpMid" reads as empty.
[[nodiscard]] std::optional<IceCandidateText> parseIceCandidateJson(std::string_view text);

}  // namespace yx::calls
