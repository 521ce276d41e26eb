// The bitrate from a growing byte counter and the media clock.

#include <ARDBitrateTracker.h>

#include <chrono>
#include <cstdio>

ARDBitrateTracker::ARDBitrateTracker(std::shared_ptr<yx::platform::TimeSource> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<yx::platform::SteadyTimeSource>()) {}

void ARDBitrateTracker::updateBitrateWithCurrentByteCount(std::int64_t byteCount) {
    const double now = std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
    // NB: a clock that did not move gives no rate rather than an infinite one.
    if (prevTime_ != 0 && byteCount > prevByteCount_ && now > prevTime_)
        bitrate_ = static_cast<double>(byteCount - prevByteCount_) * 8 / (now - prevTime_);
    prevByteCount_ = byteCount;
    prevTime_ = now;
}

std::string ARDBitrateTracker::bitrateString() const {
    return bitrateStringForBitrate(bitrate_);
}

std::string ARDBitrateTracker::bitrateStringForBitrate(double bitrate) {
    char text[64];
    if (bitrate > 1e6)
        std::snprintf(text, sizeof text, "%.2fMbps", bitrate * 1e-6);
    else if (bitrate > 1e3)
        std::snprintf(text, sizeof text, "%.0fKbps", bitrate * 1e-3);
    else
        std::snprintf(text, sizeof text, "%.0fbps", bitrate);
    return text;
}
