#pragma once
// Checks and codes of RFC 4733 telephone events, shared by every engine.

#include <cstdint>
#include <deque>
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

// Sends tones as RFC 4733 events in place of a stream's outgoing audio packets.
// Tones, end packets and gaps are paced by the packets' own RTP timestamps, never
// by wall time, so a busy thread can neither shorten, merge nor drop a tone. Not
// thread-safe: its owner locks around it.
class DtmfSequencer {
  public:
    struct Event {
        int code = 0;
        bool marker = false;               // the event's first packet
        bool end = false;                  // the E bit
        std::uint32_t startTimestamp = 0;  // the RTP timestamp of the event's start
        std::uint16_t duration = 0;        // so far, in 8 kHz units
    };

    // Queues a validated request (isValidDtmfRequest), in place of the tones still
    // waiting; a tone being sent finishes first.
    void insert(const std::string& tones, int durationMs, int interToneGapMs);

    // For an outgoing audio packet (RTP timestamp `timestamp`, `packetUnits` of audio
    // at `clockRate` Hz): the event to send in its place, or none when the packet
    // goes as it is. The end packet goes out three times, with one duration.
    std::optional<Event> next(std::uint32_t timestamp, int clockRate, std::uint32_t packetUnits);

    // No tone being sent and none waiting (a gap after the last tone may still run).
    bool idle() const { return (phase_ == Phase::Idle || phase_ == Phase::Gap) && queue_.empty(); }

  private:
    struct Step {
        int code = -1;  // -1: a pause (',')
        int durationMs = 0;
        int gapMs = 0;
    };
    enum class Phase { Idle, Tone, Ending, Gap };

    std::deque<Step> queue_;
    Phase phase_ = Phase::Idle;
    Step current_;
    std::uint32_t start_ = 0;   // where the tone or gap began
    std::uint32_t length_ = 0;  // of the tone or gap, in clock units
    bool first_ = false;
    int endRepeatsLeft_ = 0;
    std::uint16_t endDuration_ = 0;
};

}  // namespace yx::rtc
