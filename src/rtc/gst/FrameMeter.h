#pragma once

#include <rtc/RtcTypes.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace yx::rtc {

// The size and rate of the frames passing one point, for statistics. Any thread.
class FrameMeter {
  public:
    void frame(int width, int height) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        width_ = width;
        height_ = height;
        times_.push_back(now);
        while (now - times_.front() > std::chrono::seconds(1)) times_.pop_front();
    }
    // The latest frame's size and the frames of the last second; nothing before
    // the first frame.
    void fill(StreamStats& stream) const {
        const auto since = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        std::lock_guard lock(mutex_);
        if (times_.empty()) return;
        stream.frameWidth = width_;
        stream.frameHeight = height_;
        stream.framesPerSecond = static_cast<double>(
            std::count_if(times_.begin(), times_.end(), [&](auto t) { return t >= since; }));
    }

  private:
    mutable std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    std::deque<std::chrono::steady_clock::time_point> times_;
};

}  // namespace yx::rtc
