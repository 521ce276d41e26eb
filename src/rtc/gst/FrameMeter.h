#pragma once
// A meter of the frames passing one point of a pipeline.

#include <rtc/RtcTypes.h>

#include <yx/RunLoop.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace yx::rtc {

// The size and rate of the frames passing one point, for statistics, on the
// engine's clock. Any thread.
class FrameMeter {
  public:
    explicit FrameMeter(std::shared_ptr<const platform::TimeSource> clock)
        : clock_(std::move(clock)) {}

    void frame(int width, int height) {
        const auto now = clock_->now();
        std::lock_guard lock(mutex_);
        width_ = width;
        height_ = height;
        times_.push_back(now);
        while (now - times_.front() > std::chrono::seconds(1)) times_.pop_front();
    }
    // The latest frame's size and the frames of the last second; nothing before
    // the first frame.
    void fill(StreamStats& stream) const {
        const auto since = clock_->now() - std::chrono::seconds(1);
        std::lock_guard lock(mutex_);
        if (times_.empty()) return;
        stream.frameWidth = width_;
        stream.frameHeight = height_;
        stream.framesPerSecond = static_cast<double>(
            std::count_if(times_.begin(), times_.end(), [&](auto t) { return t >= since; }));
    }

  private:
    const std::shared_ptr<const platform::TimeSource> clock_;
    mutable std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    std::deque<platform::TimePoint> times_;
};

}  // namespace yx::rtc
