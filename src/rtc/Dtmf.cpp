// The checks and event codes of RFC 4733 telephone events.

#include <rtc/Dtmf.h>

#include <algorithm>
#include <utility>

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

namespace {

std::uint32_t unitsOf(int ms, int clockRate) {
    // Widens before multiplying so that the product cannot overflow an int. 100 ms is 800 units at
    // 8000 Hz and 4800 at 48000 Hz.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(ms) * clockRate / 1000);
}

}  // namespace

void DtmfSequencer::insert(const std::string& tones, int durationMs, int interToneGapMs) {
    // Only waiting steps go; current_ and phase_ stay, so a running tone still sends its end
    // packets.
    queue_.clear();
    for (char c : tones) {
        if (c == ',') {
            // A pause: code -1 makes next() enter the gap phase with these 2000 ms as its length.
            queue_.push_back({-1, kDtmfCommaPauseMs, 0});
        } else if (auto code = dtmfEventCode(c)) {
            queue_.push_back({*code, durationMs, interToneGapMs});
        }
    }
}

std::optional<DtmfSequencer::Event> DtmfSequencer::next(std::uint32_t timestamp, int clockRate,
                                                        std::uint32_t packetUnits) {
    if (clockRate <= 0) return std::nullopt;
    // Loops until the present packet has an answer: a gap that is over leads through Idle to the
    // next step, which may start in this same packet.
    for (;;) {
        switch (phase_) {
            case Phase::Idle:
                if (queue_.empty()) return std::nullopt;
                current_ = queue_.front();
                queue_.pop_front();
                // The step begins at this packet's own timestamp, not at the time of insert().
                start_ = timestamp;
                length_ = unitsOf(current_.durationMs, clockRate);
                phase_ = current_.code < 0 ? Phase::Gap : Phase::Tone;
                first_ = true;
                continue;
            case Phase::Gap:
                // Timestamps wrap; the difference does too.
                if (timestamp - start_ < length_) return std::nullopt;
                phase_ = Phase::Idle;
                continue;
            case Phase::Tone: {
                // Counts this packet too. A 100 ms tone at 8000 Hz with 160 units a packet reaches
                // 640 + 160 = 800 at the fifth packet, which ends it.
                const std::uint32_t elapsed = timestamp - start_ + packetUnits;
                Event e;
                e.code = current_.code;
                e.marker = std::exchange(first_, false);
                e.startTimestamp = start_;
                // Rescaled to 8 kHz units, so 960 units at 48000 Hz become 160, and capped at what
                // 16 bits hold.
                e.duration = static_cast<std::uint16_t>(std::min<std::uint64_t>(
                    0xffff, std::uint64_t{elapsed} * 8000 / static_cast<std::uint64_t>(clockRate)));
                if (elapsed >= length_) {
                    e.end = true;
                    endDuration_ = e.duration;
                    // Two repeats follow this first end packet, which makes three.
                    endRepeatsLeft_ = 2;
                    phase_ = Phase::Ending;
                }
                return e;
            }
            case Phase::Ending: {
                Event e;
                e.code = current_.code;
                e.end = true;
                e.startTimestamp = start_;
                e.duration = endDuration_;
                if (--endRepeatsLeft_ == 0) {
                    // The gap runs from the packet after the last end packet.
                    phase_ = Phase::Gap;
                    start_ = timestamp + packetUnits;
                    length_ = unitsOf(current_.gapMs, clockRate);
                }
                return e;
            }
        }
    }
}

}  // namespace yx::rtc
