// Call media objects used from the threads they meet in a call: frames and size
// changes on the engine's media thread while the main queue lays out and the
// application changes the view; media settings read and written from several
// threads at once.

#include "YXVideoCallView.h"
#include "calls/ARDSettingsModel.h"
#include "calls/VideoViewRenderer.h"
#include "config/MemoryDefaults.h"
#include "support/Capture.h"

#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace yx::calls {
namespace {

// Three threads work at once: `media` delivers frames of changing size, `app` changes the layout,
// and this thread runs the main queue and changes the gravity. Afterwards no frame may be missing
// and the view must report the size of the last one.
TEST(CallMediaConcurrency, FramesWhileTheMainQueueLaysOut) {
    test::ConsoleCapture console;
    auto view = YXVideoCallView::initWithFrame({{0, 0}, {320, 480}});
    auto track = std::make_shared<rtc::VideoTrack>("remote", nullptr);
    const auto renderer = renderTrack(view->remoteVideoView(), *track);
    std::atomic<int> frames{0};
    view->remoteVideoView()->setFrameHandler([&](const YXVideoFrame* f) {
        // Null frames are left out of the count, so the 200 expected below are real pictures.
        if (f) ++frames;
    });
    auto& main = platform::RunLoop::main();
    (void)main.runOnce();  // this thread runs the main queue

    std::atomic<bool> done{false};
    std::thread media([&] {
        for (int i = 0; i < 200; ++i) {
            // Odd frames are 640 wide and even ones 480, so each frame differs in size from the
            // one before.
            track->deliverFrame(rtc::VideoFrame::makeI420(i % 2 ? 640 : 480, 480));
        }
        done = true;
    });
    std::thread app([&] {
        for (int i = 0; i < 200; ++i) {
            view->setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(i % 5, {8, 8}, {}, 0);
            view->enableFullScreenPreview(i % 2 == 0);
            // The source is static and can be called after this pass of the loop, so it captures
            // `i` by value.
            YXVideoCallView::setDeviceOrientationSource([i] {
                return i % 2 ? YXDeviceOrientation::Portrait : YXDeviceOrientation::LandscapeLeft;
            });
        }
    });
    // Ends once the last frame is delivered; the bound keeps it from spinning forever. `app` may
    // still be busy then.
    for (int i = 0; i < 100000 && !done; ++i) {
        (void)main.runOnce();
        view->setRemoteVideoViewGravity(i % 2);
    }
    media.join();
    app.join();
    // With both threads joined, this runs what they left on the main queue, so the expectations
    // see the settled state. The bound stops a queue that keeps refilling.
    for (int i = 0; i < 10000 && main.runOnce(); ++i) {
    }
    // The static source would otherwise outlive this test and reach the next one.
    YXVideoCallView::setDeviceOrientationSource(nullptr);

    EXPECT_EQ(frames.load(), 200);
    EXPECT_EQ(view->remoteVideoSize(), (YXSize{640, 480}));  // the last frame (199) is 640 wide
}

TEST(CallMediaConcurrency, SettingsFromSeveralThreads) {
    auto storage = std::make_shared<MemoryDefaults>();
    ARDSettingsModel model(
        [] {
            return std::vector<std::pair<int, int>>{{352, 288}, {640, 480}, {1280, 720}};
        },
        [] {
            return std::vector<VideoCodecInfo>{{"VP8", {}}, {"VP9", {}}};
        },
        storage);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&model, t] {
            for (int i = 0; i < 50; ++i) {
                (void)model.storeVideoResolutionSetting(t % 2 ? "640x480" : "1280x720");
                const int width = model.currentVideoResolutionWidthFromStore();
                // Another thread may store between this thread's write and its read, so either
                // stored width is right. 352 is offered but not stored, so reading it would be an
                // error.
                EXPECT_TRUE(width == 640 || width == 1280) << width;
                EXPECT_TRUE(model.currentUseManualAudioConfigSettingFromStore());
                (void)model.storeVideoCodecSettingAtIndex(static_cast<std::size_t>(i % 2));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each thread's last write is index 1 (`i` = 49), so a codec must be stored by now.
    EXPECT_TRUE(model.currentVideoCodecSettingFromStore().has_value());
}

}  // namespace
}  // namespace yx::calls
