/*
 * Checks how a camera format and frame rate are chosen, and which start and stop calls reach the
 * capturer as a result. The table tests call the static choosers directly, while the fixture tests
 * drive a controller over a fake engine, its capturer and a settings model kept in memory. Such a
 * test sets the device list, acts on the controller, then reads the recorded calls back as rows of
 * operation and arguments. The stored resolution links the two halves: it is the size the format
 * choice aims at.
 */
#include "calls/ARDCaptureController.h"

#include "config/MemoryDefaults.h"
#include "support/Capture.h"
#include "support/FakeRtcEngine.h"

#include <rtc/RtcLog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::calls {
namespace {

// Makes one frame rate range per entry of maxRates, each starting at 1, since the rate cases turn
// on the upper ends alone. An empty list gives a format with no range at all.
rtc::CaptureFormat format(int w, int h, std::string pixel = "YUY2",
                          std::vector<double> maxRates = {30}) {
    rtc::CaptureFormat f{w, h, std::move(pixel), {}};
    for (double r : maxRates) f.frameRateRanges.push_back({1, r});
    return f;
}

// The smallest distance wins; the preferred pixel format and then the list order decide between
// equals. For 640x480, the sizes 630x480, 650x480 and 640x490 are all 10 away, so the NV12 one is
// taken although it is second. With 0x0 stored the distance is width plus height, so 320x240 (560)
// beats 1280x720 (2000).
TEST(ARDCaptureController, FormatChoice) {
    struct Case {
        const char* name;
        std::vector<rtc::CaptureFormat> formats;
        int width, height;
        std::optional<rtc::CaptureFormat> expected;
    };
    const Case cases[] = {
        {"exact size wins",
         {format(352, 288), format(640, 480), format(1280, 720)},
         640,
         480,
         format(640, 480)},
        // |640-600| + |480-400| = 120 against |640-352| + |480-288| = 480.
        {"nearest by summed distance",
         {format(352, 288), format(600, 400), format(1280, 720)},
         640,
         480,
         format(600, 400)},
        {"tie keeps the first", {format(630, 480), format(650, 480)}, 640, 480, format(630, 480)},
        {"tie goes to the preferred pixel format",
         {format(630, 480), format(650, 480, "NV12"), format(640, 490)},
         640,
         480,
         format(650, 480, "NV12")},
        {"a preferred format farther away does not win",
         {format(640, 480), format(1280, 720, "NV12")},
         640,
         480,
         format(640, 480)},
        {"nothing stored: the smallest",
         {format(1280, 720), format(320, 240, "MJPG")},
         0,
         0,
         format(320, 240, "MJPG")},
        {"no formats", {}, 640, 480, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ARDCaptureController::nearestFormat(c.formats, c.width, c.height, "NV12"),
                  c.expected)
            << c.name;
    }
}

// The results follow the highest upper end of the ranges, capped at 30 and cut to a whole number:
// 29.97 gives 29, and 15 with 60 gives 30 in either order. A format without ranges gives 0.
TEST(ARDCaptureController, FpsChoice) {
    struct Case {
        std::vector<double> maxRates;
        int expected;
    };
    const Case cases[] = {{{15, 60}, 30}, {{24}, 24},     {{29.97}, 29}, {{30}, 30},
                          {{}, 0},        {{60, 15}, 30}, {{7.5}, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(ARDCaptureController::selectFpsForFormat(format(640, 480, "NV12", c.maxRates)),
                  c.expected)
            << ::testing::PrintToString(c.maxRates);
    }
}

class CaptureControllerTest : public ::testing::Test {
  protected:
    // The recorded calls are cleared last, so that whatever building the capturer and the model
    // caused does not show up in the rows a test compares.
    void SetUp() override {
        capturer = engine.cameraCapturerWithSource(engine.videoSource());
        settings = settingsModelForEngine(
            capturer, [this] { return engine.supportedVideoCodecs(); },
            std::make_shared<MemoryDefaults>());
        engine.clearCalls();
    }
    // Flushes before reading, so that calls still on their way are in the record, and keeps the
    // capturer's alone. It clears nothing itself.
    std::vector<std::vector<std::string>> starts() {
        engine.flush();
        std::vector<std::vector<std::string>> out;
        for (const auto& call : engine.calls()) {
            if (call.target == "capturer") {
                std::vector<std::string> row{call.op};
                row.insert(row.end(), call.args.begin(), call.args.end());
                out.push_back(row);
            }
        }
        return out;
    }
    // Declared first and so destroyed last: the codec supplier held by the settings model reaches
    // the engine through the fixture.
    test::FakeRtcEngine engine;
    std::shared_ptr<rtc::CameraCapturer> capturer;
    std::shared_ptr<ARDSettingsModel> settings;
};

TEST_F(CaptureControllerTest, StartsFrontFirstAndSwitches) {
    const rtc::CaptureDevice back{"/dev/video2", "Rear", rtc::CameraPosition::Back};
    const rtc::CaptureDevice front{"/dev/video0", "Front", rtc::CameraPosition::Front};
    // The format lists go with the devices by position, so the first list is the rear camera's. It
    // is listed first on purpose: the front camera must be found by its position, not by its
    // place.
    engine.setCaptureDevices({back, front},
                             {{format(1280, 720, "MJPG", {60}), format(640, 480, "YUY2", {15, 30})},
                              {format(352, 288, "NV12", {15}), format(640, 480, "NV12", {30})}});
    // Has to follow the device list, because the model refuses a size that no camera offers.
    ASSERT_TRUE(settings->storeVideoResolutionSetting("640x480"));

    ARDCaptureController controller(capturer, settings);
    EXPECT_TRUE(controller.usingFrontCamera());
    EXPECT_TRUE(starts().empty()) << "nothing starts at creation";
    controller.startCapture();
    controller.switchCamera();
    controller.switchCamera();
    controller.stopCapture();
    EXPECT_TRUE(controller.usingFrontCamera());
    // Each camera gets its own 640x480 format, and a switch starts the other camera without a stop
    // in between. The rear one runs at 30, the higher of its 15 and 30.
    EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{
                            {"startCapture", "/dev/video0", "640x480", "NV12", "30"},
                            {"startCapture", "/dev/video2", "640x480", "YUY2", "30"},
                            {"startCapture", "/dev/video0", "640x480", "NV12", "30"},
                            {"stopCapture"},
                        }));
}

// The call's release is final: a start that was on its way (a device step that
// read the facts before the end) starts nothing after it.
TEST_F(CaptureControllerTest, AReleasedControllerStartsNothingAgain) {
    const rtc::CaptureDevice front{"/dev/video0", "Front", rtc::CameraPosition::Front};
    engine.setCaptureDevices({front}, {{format(640, 480, "NV12", {30})}});
    ARDCaptureController controller(capturer, settings);
    controller.setCapturing(true);
    // Stops the running capture, which accounts for the second row below; the three calls after it
    // must add none.
    controller.release();
    controller.setCapturing(true);
    controller.startCapture();
    controller.switchCamera();
    EXPECT_FALSE(controller.isCapturing());
    const auto ops = starts();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0][0], "startCapture");
    EXPECT_EQ(ops[1], std::vector<std::string>{"stopCapture"});
}

TEST_F(CaptureControllerTest, FallsBackToTheFirstDeviceAndLogsWhatItCannotStart) {
    test::LogCapture log;
    rtc::setMinDebugLogLevel(rtc::LogSeverity::Error);
    ARDCaptureController controller(capturer, settings);

    controller.startCapture();  // no camera at all
    EXPECT_TRUE(starts().empty());

    const rtc::CaptureDevice usb{"/dev/video4", "USB camera", rtc::CameraPosition::Unspecified};
    const rtc::CaptureDevice back{"/dev/video2", "Rear", rtc::CameraPosition::Back};
    // The USB camera is first and has no formats, so it can be found but not started. No
    // resolution is stored here, which leaves the default, 640x480, the one size on offer.
    engine.setCaptureDevices({usb, back}, {{}, {format(640, 480)}});
    // The first device stands in for a position that no camera has; the rear camera is still found
    // by its position although it is second.
    EXPECT_EQ(controller.findDeviceForPosition(rtc::CameraPosition::Front), usb);
    EXPECT_EQ(controller.findDeviceForPosition(rtc::CameraPosition::Back), back);
    controller.startCapture();  // front: falls back to the USB camera, which has no formats
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(log.contains("No valid formats for device USB camera"));

    controller.switchCamera();  // back: starts
    // A single row shows that the two failed starts never reached the capturer and did not keep
    // the switch from starting the rear camera.
    EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{
                            {"startCapture", "/dev/video2", "640x480", "YUY2", "30"}}));
}

}  // namespace
}  // namespace yx::calls
