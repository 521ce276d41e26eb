// The frame rates in the GStreamer engine's statistics.

#include <rtc/gst/FrameMeter.h>

#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace yx::rtc {
namespace {

using namespace std::chrono_literals;

// The rate is the frames of the last second of the engine's clock (the one a
// test steps), not of the machine's.
TEST(FrameMeterTest, RateCountsTheLastSecondOfTheEngineClock) {
    auto clock = std::make_shared<platform::ManualTimeSource>();
    FrameMeter meter(clock);
    StreamStats stream;
    meter.fill(stream);
    EXPECT_EQ(stream.frameWidth, 0) << "nothing before the first frame";
    EXPECT_EQ(stream.framesPerSecond, 0);

    for (int i = 0; i < 3; ++i) {
        meter.frame(640, 480);
        clock->advance(300ms);
    }
    meter.frame(320, 240);  // frames at 0, 0.3, 0.6 and 0.9 s
    meter.fill(stream);
    EXPECT_EQ(stream.framesPerSecond, 4);
    EXPECT_EQ(stream.frameWidth, 320);
    EXPECT_EQ(stream.frameHeight, 240);

    clock->advance(500ms);  // 1.4 s: the frames of 0.6 and 0.9 s are within the second
    meter.fill(stream);
    EXPECT_EQ(stream.framesPerSecond, 2);

    clock->advance(2s);  // no frame for two seconds: none per second, the last size kept
    meter.fill(stream);
    EXPECT_EQ(stream.framesPerSecond, 0);
    EXPECT_EQ(stream.frameWidth, 320);
}

}  // namespace
}  // namespace yx::rtc
