#pragma once
// What a far end may hand this side's engine: a call uses one audio and at most
// one video section, and no real description or candidate comes near these
// sizes. Anything beyond ends the call before the engine builds anything for it.

#include <cstddef>
#include <string_view>

namespace yx::calls {

inline constexpr std::size_t kMaxRemoteSdpBytes = 64 * 1024;
inline constexpr std::size_t kMaxCandidateBytes = 1024;
// A call's far end names a few dozen candidates at most; those beyond this many
// are dropped (and logged), not handed to the engine.
inline constexpr std::size_t kMaxRemoteCandidates = 256;

// The reason a remote description is refused, or null when the engine may
// take it: over kMaxRemoteSdpBytes, more than one audio or video section, or a
// section of another kind.
[[nodiscard]] const char* refusedRemoteSdp(std::string_view sdp);

}  // namespace yx::calls
