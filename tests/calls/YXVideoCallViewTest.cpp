/*
 * Checks a 320x480 call view: where it places the remote video and the local preview, how it
 * follows the remote video's size, and how it turns the preview with the device. Setters and size
 * reports store state or queue work on the main queue, so the tests change inputs, drain that
 * queue and only then read frames. The device orientation source is static, shared by all views,
 * and has to be reset between tests. A last test covers the local view's weak hold on its image
 * views.
 */
#include "YXVideoCallView.h"

#include "calls/VideoViewRenderer.h"
#include "support/Capture.h"

#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <vector>

// Readable rectangles in failure messages (found by argument lookup).
void PrintTo(const YXRect& r, std::ostream* os);
// Argument lookup searches the namespace of YXRect, so this has to stay outside the unnamed
// namespace below; in there, gtest would not find it.
void PrintTo(const YXRect& r, std::ostream* os) {
    *os << "{(" << r.origin.x << ", " << r.origin.y << "), " << r.size.width << "x" << r.size.height
        << "}";
}

namespace {

// Runs what is queued on the main queue (this test's thread).
void drainMainQueue() {
    // Stops as soon as the queue has nothing to run; the cap of 100 keeps work that queues itself
    // again from hanging the test.
    for (int i = 0; i < 100 && yx::platform::RunLoop::main().runOnce(); ++i) {
    }
}

// The console capture is declared before the view, so it is already in place while the view is
// built and outlives it.
class VideoCallViewTest : public ::testing::Test {
  protected:
    // The source outlives the test body otherwise, and PreviewOrientation installs a lambda that
    // refers to a local of that body.
    void TearDown() override { YXVideoCallView::setDeviceOrientationSource(nullptr); }
    yx::test::ConsoleCapture console;
    std::shared_ptr<YXVideoCallView> view = YXVideoCallView::initWithFrame({{0, 0}, {320, 480}});
};

// The queue is not drained here, so this is the state before any queued layout; the frames are
// empty although the view itself is 320x480.
TEST_F(VideoCallViewTest, StartsAsSpecified) {
    const auto subviews = view->subviews();
    // Stops the test on a wrong count, since the lines below index the subviews.
    ASSERT_EQ(subviews.size(), 3u);
    EXPECT_EQ(subviews[0], view->remoteVideoView());
    EXPECT_EQ(subviews[1], view->localVideoView());
    EXPECT_EQ(subviews[2], view->statsView());
    EXPECT_TRUE(view->statsView()->isHidden());
    for (const auto& sub : subviews)
        EXPECT_EQ(sub->frame(), YXRect{}) << "empty frames at creation";
    EXPECT_TRUE(view->isPreviewFullScreen());
    EXPECT_EQ(view->previewPosition(), 0);
    EXPECT_EQ(view->previewOffset(), (YXPoint{8, 8}));
    EXPECT_EQ(view->previewBounds(), YXRect{});
    EXPECT_EQ(view->previewCornerRadius(), 0);
    EXPECT_EQ(view->getRemoteVideoViewGravity(), 1);
    EXPECT_EQ(view->remoteVideoSize(), YXSize{});
}

TEST_F(VideoCallViewTest, LayoutGeometry) {
    struct Case {
        const char* name;
        YXSize video;
        int gravity;
        bool fullScreen;
        int position;
        YXPoint offset;
        YXRect previewBounds;
        YXRect remote;
        YXRect preview;
    };
    const YXRect all{{0, 0}, {320, 480}};
    // A video with either side zero counts as no frame yet, and the remote view then fills the
    // whole view under both gravities. Gravity 1 takes the larger scale, so the picture may
    // overhang with a negative origin; other values take the smaller one. The small preview is
    // 120x120, inset by the offset from the corner its position names: position 2 with offset (0,
    // 16) gives x = 320 - 120 - 0 = 200 and y = 480 - 120 - 16 = 344. Position 4 takes the bounds
    // as they are and ignores the offset.
    const Case cases[] = {
        {"no remote frame yet, fill", {}, 1, true, 0, {8, 8}, {}, all, all},
        {"no remote frame yet, fit", {0, 480}, 0, true, 0, {8, 8}, {}, all, all},
        // scale = max(320/640, 480/480) = 1: 640x480 centred on (160, 240).
        {"fill, wide video", {640, 480}, 1, true, 0, {8, 8}, {}, {{-160, 0}, {640, 480}}, all},
        // scale = max(320/480, 480/640) = 0.75: 360x480 centred.
        {"fill, tall video", {480, 640}, 1, true, 0, {8, 8}, {}, {{-20, 0}, {360, 480}}, all},
        // scale = min(0.5, 1) = 0.5: 320x240, (480 - 240) / 2 = 120.
        {"fit", {640, 480}, 0, true, 0, {8, 8}, {}, {{0, 120}, {320, 240}}, all},
        {"any other gravity fits", {640, 480}, 7, true, 0, {8, 8}, {}, {{0, 120}, {320, 240}}, all},
        // 320 - 120 - 8 = 192; 480 - 120 - 8 = 352.
        {"position 0", {}, 1, false, 0, {8, 8}, {}, all, {{192, 8}, {120, 120}}},
        {"position 1", {}, 1, false, 1, {8, 8}, {}, all, {{8, 8}, {120, 120}}},
        {"position 2", {}, 1, false, 2, {8, 8}, {}, all, {{192, 352}, {120, 120}}},
        {"position 3", {}, 1, false, 3, {8, 8}, {}, all, {{8, 352}, {120, 120}}},
        {"position 2, offset (0, 16)", {}, 1, false, 2, {0, 16}, {}, all, {{200, 344}, {120, 120}}},
        {"position 4 uses the bounds",
         {},
         1,
         false,
         4,
         {8, 8},
         {{10, 20}, {90, 160}},
         all,
         {{10, 20}, {90, 160}}},
        {"position 4, initial bounds", {}, 1, false, 4, {8, 8}, {}, all, {}},
        {"position 7 like 0", {}, 1, false, 7, {8, 8}, {}, all, {{192, 8}, {120, 120}}},
        {"position 5 like 0", {}, 1, false, 5, {8, 8}, {}, all, {{192, 8}, {120, 120}}},
    };
    // One view serves all cases, so each round sets every input again; one left out would carry
    // over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setRemoteVideoSize(c.video);
        view->setIsPreviewFullScreen(c.fullScreen);
        view->setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(c.position, c.offset,
                                                                          c.previewBounds, 3);
        view->setRemoteVideoViewGravity(c.gravity);
        drainMainQueue();
        EXPECT_EQ(view->remoteVideoView()->frame(), c.remote);
        EXPECT_EQ(view->localVideoView()->frame(), c.preview);
        EXPECT_EQ(view->localVideoView()->contentMode(),
                  c.fullScreen ? YXContentMode::ScaleAspectFill : YXContentMode::ScaleAspectFit);
        // The radius passed above is 3, but the small preview is expected to have 8; the 3 is
        // looked for only in the log, after the loop.
        if (!c.fullScreen) {
            EXPECT_EQ(view->localVideoView()->cornerRadius(), 8);
        }
    }
    EXPECT_TRUE(console.hasLine("video view corner radius --- 3.000000"));
}

TEST_F(VideoCallViewTest, FullScreenSwitchAndPositionHopToTheMainQueue) {
    view->enableFullScreenPreview(false);
    EXPECT_TRUE(view->isPreviewFullScreen()) << "not before the main queue runs";
    drainMainQueue();
    EXPECT_FALSE(view->isPreviewFullScreen());
    EXPECT_EQ(view->localVideoView()->frame(), (YXRect{{192, 8}, {120, 120}}));

    view->setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(3, {4, 4}, {}, 12);
    EXPECT_EQ(view->previewPosition(), 3) << "stored at once";
    EXPECT_EQ(view->previewCornerRadius(), 12);
    EXPECT_EQ(view->localVideoView()->frame(), (YXRect{{192, 8}, {120, 120}})) << "laid out later";
    drainMainQueue();
    // Position 3 is the lower left corner: x = 4, y = 480 - 120 - 4 = 356.
    EXPECT_EQ(view->localVideoView()->frame(), (YXRect{{4, 356}, {120, 120}}));

    view->enableFullScreenPreview(true);
    drainMainQueue();
    EXPECT_EQ(view->localVideoView()->frame(), (YXRect{{0, 0}, {320, 480}}));
}

TEST_F(VideoCallViewTest, SizeReportsFromTheRemoteViewOnly) {
    auto track = std::make_shared<yx::rtc::VideoTrack>("remote", nullptr);
    const auto renderer = yx::calls::renderTrack(view->remoteVideoView(), *track);
    std::vector<int> widths;
    // A null frame is recorded as -1, to tell it from a real width.
    view->remoteVideoView()->setFrameHandler(
        [&](const YXVideoFrame* f) { widths.push_back(f ? f->width : -1); });

    track->deliverFrame(yx::rtc::VideoFrame::makeI420(640, 480));
    // The null frame reaches the handler too, but the size stored from the frame before it stays.
    renderer->renderFrame(nullptr);
    EXPECT_EQ(widths, (std::vector<int>{640, -1}));
    EXPECT_EQ(view->remoteVideoSize(), (YXSize{640, 480}));
    EXPECT_TRUE(console.contains("videoView_didChangeVideoSize 640.000000 480.000000"));
    drainMainQueue();
    EXPECT_EQ(view->remoteVideoView()->frame(), (YXRect{{-160, 0}, {640, 480}}));

    // Another view's size is not stored, but a layout still follows.
    view->setGravity(0);
    // Were 100x100 stored, fitting would scale by min(3.2, 4.8) = 3.2 and give 320x320 at y = 80;
    // the frame expected below comes from the kept 640x480 and the new gravity.
    view->videoView_didChangeVideoSize(*view->localVideoView(), {100, 100});
    EXPECT_EQ(view->remoteVideoSize(), (YXSize{640, 480}));
    drainMainQueue();
    EXPECT_EQ(view->remoteVideoView()->frame(), (YXRect{{0, 120}, {320, 240}}));
}

TEST_F(VideoCallViewTest, PreviewOrientation) {
    using D = YXDeviceOrientation;
    using V = YXVideoOrientation;
    auto local = view->localVideoView();
    D device = D::LandscapeLeft;
    // Captured by reference, so assigning `device` in the loop below changes what the source
    // reports without installing it again.
    YXVideoCallView::setDeviceOrientationSource([&device] { return device; });

    // The device already reports LandscapeLeft, which would give LandscapeRight if the call took
    // effect.
    view->setPreviewOrientation();
    EXPECT_EQ(local->videoOrientation(), V::Portrait) << "no camera attached: unchanged";

    local->setSupportsVideoOrientation(true);
    struct Case {
        D device;
        V expected;
    };
    // The order of the rows matters: FaceUp, FaceDown and Unknown expect the same value as the row
    // before them. Landscape swaps sides between device and video, so LandscapeLeft gives
    // LandscapeRight.
    const Case cases[] = {
        {D::LandscapeLeft, V::LandscapeRight},
        {D::FaceUp, V::LandscapeRight},
        {D::Portrait, V::Portrait},
        {D::LandscapeRight, V::LandscapeLeft},
        {D::FaceDown, V::LandscapeLeft},
        {D::Unknown, V::LandscapeLeft},
        {D::PortraitUpsideDown, V::PortraitUpsideDown},
    };
    for (const Case& c : cases) {
        device = c.device;
        view->setPreviewOrientation();
        EXPECT_EQ(local->videoOrientation(), c.expected) << static_cast<int>(c.device);
    }

    // Without a host source the device counts as portrait.
    YXVideoCallView::setDeviceOrientationSource(nullptr);
    // The last row left PortraitUpsideDown, so reading Portrait next shows that this call changed
    // it.
    view->setPreviewOrientation();
    EXPECT_EQ(local->videoOrientation(), V::Portrait);
}

TEST(YXLocalVideoView, HoldsItsImageViewsWeakly) {
    auto view = std::make_shared<YXLocalVideoView>();
    auto profile = std::make_shared<YXImageView>();
    view->setProfileImageView(profile);
    // The temporary pointer is the only owner and is gone when this statement ends, so the getter
    // returns null; `profile` survives because the test holds it.
    view->setMuteAudioImageView(std::make_shared<YXImageView>());
    EXPECT_EQ(view->profileImageView(), profile);
    EXPECT_EQ(view->muteAudioImageView(), nullptr) << "nobody else kept it";
    EXPECT_EQ(view->muteVideoImageView(), nullptr);
    EXPECT_EQ(profile->contentMode(), YXContentMode::ScaleAspectFit);
}

}  // namespace
