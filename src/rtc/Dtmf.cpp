#include <rtc/Dtmf.h>

namespace yx::rtc {

std::optional<int> dtmfEventCode(char tone) {
    if (tone >= '0' && tone <= '9') return tone - '0';
    if (tone == '*') return 10;
    if (tone == '#') return 11;
    if (tone >= 'A' && tone <= 'D') return 12 + (tone - 'A');
    if (tone >= 'a' && tone <= 'd') return 12 + (tone - 'a');
    return std::nullopt;
}

bool isValidDtmfRequest(const std::string& tones, int durationMs, int interToneGapMs) {
    if (tones.empty()) return false;
    if (durationMs < kMinDtmfDurationMs || durationMs > kMaxDtmfDurationMs) return false;
    if (interToneGapMs < kMinDtmfGapMs) return false;
    for (char c : tones) {
        if (c != ',' && !dtmfEventCode(c)) return false;
    }
    return true;
}

}  // namespace yx::rtc
