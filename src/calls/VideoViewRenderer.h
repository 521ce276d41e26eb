#pragma once
// Connects the engine's video to the headless views: a renderer that hands each
// frame to a view (and so to the host's frame handler) and reports size changes
// to the view's delegate. The engine keeps the renderer; the renderer holds its
// view weakly, so a view that is gone only drops frames.

#include "YXVideoCallView.h"

#include <rtc/CameraCapturer.h>
#include <rtc/MediaTrack.h>

#include <memory>

namespace yx::calls {

class VideoViewRenderer final : public rtc::VideoRenderer {
  public:
    explicit VideoViewRenderer(std::weak_ptr<YXVideoFrameView> view) : view_(std::move(view)) {}
    void setSize(int width, int height) override;
    void renderFrame(const rtc::VideoFrame* frame) override;

  private:
    const std::weak_ptr<YXVideoFrameView> view_;
};

// Shows the capturer's picture in `preview` (which then follows the device's
// orientation). Returns the renderer now fed by the capturer's source.
std::shared_ptr<VideoViewRenderer> showCapturePreview(
    const std::shared_ptr<YXCameraPreviewView>& preview, const rtc::CameraCapturer& capturer);
// Renders a (remote) video track into `view`.
std::shared_ptr<VideoViewRenderer> renderTrack(const std::shared_ptr<YXVideoFrameView>& view,
                                               rtc::VideoTrack& track);

}  // namespace yx::calls
