#pragma once
// Checks and codes of RFC 4733 telephone events, shared by every engine.

#include <optional>
#include <string>

namespace yx::rtc {

inline constexpr int kMinDtmfDurationMs = 40;
inline constexpr int kMaxDtmfDurationMs = 6000;
inline constexpr int kMinDtmfGapMs = 30;
inline constexpr int kDtmfCommaPauseMs = 2000;

// True when insertDtmf may accept these arguments (non-empty tones, every
// character a tone or ',', duration and gap in range).
bool isValidDtmfRequest(const std::string& tones, int durationMs, int interToneGapMs);
// The event code of one tone: '0'-'9' 0-9, '*' 10, '#' 11, 'A'-'D' 12-15; none for others.
std::optional<int> dtmfEventCode(char tone);

}  // namespace yx::rtc
