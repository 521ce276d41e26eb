#pragma once
// Turns a growing byte counter into a bitrate.
//
// Each update reads the media clock (seconds) and, from the second update on,
// sets the bitrate from the bytes counted since the previous update. A counter
// that did not grow (a reset stream, a repeated report) keeps the last bitrate
// and only moves the base.
//
// Threads: one tracker is used from one thread at a time.

#include <YXExport.h>
#include <yx/RunLoop.h>

#include <cstdint>
#include <memory>
#include <string>

class YX_EXPORT ARDBitrateTracker {
  public:
    // The steady clock unless another media clock is given (tests pass a manual one).
    explicit ARDBitrateTracker(std::shared_ptr<yx::platform::TimeSource> clock = nullptr);

    void updateBitrateWithCurrentByteCount(std::int64_t byteCount);

    double bitrate() const { return bitrate_; }  // bits per second; 0 until known
    // The tracker's bitrate as bitrateStringForBitrate() writes it.
    std::string bitrateString() const;
    // "2.50Mbps" above 1,000,000; "1000Kbps" above 1,000; "999bps" otherwise.
    static std::string bitrateStringForBitrate(double bitrate);

  private:
    std::shared_ptr<yx::platform::TimeSource> clock_;
    double prevTime_ = 0;  // seconds of the media clock; 0 before the first update
    std::int64_t prevByteCount_ = 0;
    double bitrate_ = 0;
};
