// The engine's video frames handed to the headless views.

#include "calls/VideoViewRenderer.h"

namespace yx::calls {

// Passes the size on as doubles, and drops it once the view is gone.
void VideoViewRenderer::setSize(int width, int height) {
    if (auto view = view_.lock())
        view->reportVideoSize({static_cast<double>(width), static_cast<double>(height)});
}

void VideoViewRenderer::renderFrame(const rtc::VideoFrame* frame) {
    auto view = view_.lock();
    if (!view) return;
    // A missing frame, or one without a buffer, reaches the view as null, so a frame handler must
    // accept a null pointer.
    if (!frame || !frame->buffer) {
        view->renderFrame(nullptr);
        return;
    }
    // `out` lives on this stack, so the pointer given to the view is good only until its
    // renderFrame returns.
    YXVideoFrame out;
    out.width = frame->width;
    out.height = frame->height;
    out.strideY = frame->strideY;
    out.strideU = frame->strideU;
    out.strideV = frame->strideV;
    out.timestampUs = frame->timestampUs;
    out.dataY = frame->dataY();
    out.dataU = frame->dataU();
    out.dataV = frame->dataV();
    view->renderFrame(&out);
}

std::shared_ptr<VideoViewRenderer> showCapturePreview(
    const std::shared_ptr<YXCameraPreviewView>& preview, const rtc::CameraCapturer& capturer) {
    auto renderer = std::make_shared<VideoViewRenderer>(preview);
    // A capturer without a source still yields a renderer, but one that nothing feeds.
    if (auto source = capturer.source()) source->addRenderer(renderer);
    // Without this flag setPreviewOrientation() returns early and the preview keeps its
    // orientation.
    preview->setSupportsVideoOrientation(true);
    return renderer;
}

std::shared_ptr<VideoViewRenderer> renderTrack(const std::shared_ptr<YXVideoFrameView>& view,
                                               rtc::VideoTrack& track) {
    auto renderer = std::make_shared<VideoViewRenderer>(view);
    track.addRenderer(renderer);
    return renderer;
}

}  // namespace yx::calls
