// The headless video views of a call: frame views, camera preview and their container.

#include "YXVideoCallView.h"

#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <algorithm>

// --- YXVideoFrameView ---

YXVideoFrameView::YXVideoFrameView(YXRect frame) : YXView(frame) {}

// An empty function is stored as null, so renderFrame() needs only a pointer test. The shared
// pointer lets it take the handler out of the lock without copying the function.
void YXVideoFrameView::setFrameHandler(FrameHandler handler) {
    auto shared = handler ? std::make_shared<const FrameHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    handler_ = std::move(shared);
}

void YXVideoFrameView::setDelegate(std::weak_ptr<YXVideoViewDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void YXVideoFrameView::renderFrame(const YXVideoFrame* frame) {
    std::shared_ptr<const FrameHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    // Runs outside the lock, so the handler may call back into this view, even to replace itself.
    // A handler replaced meanwhile stays alive until this call ends. `frame` may be null, as
    // VideoViewRenderer passes null for a missing picture.
    if (handler) (*handler)(frame);
}

void YXVideoFrameView::reportVideoSize(YXSize size) {
    std::shared_ptr<YXVideoViewDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Locking the weak pointer keeps the delegate alive through the callback, which runs after
        // the mutex is released so that it can use this view.
        delegate = delegate_.lock();
    }
    if (delegate) delegate->videoView_didChangeVideoSize(*this, size);
}

// --- YXCameraPreviewView ---

YXCameraPreviewView::YXCameraPreviewView(YXRect frame) : YXVideoFrameView(frame) {}

bool YXCameraPreviewView::supportsVideoOrientation() const {
    std::lock_guard lock(mutex_);
    return supportsOrientation_;
}

void YXCameraPreviewView::setSupportsVideoOrientation(bool supported) {
    std::lock_guard lock(mutex_);
    supportsOrientation_ = supported;
}

YXVideoOrientation YXCameraPreviewView::videoOrientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}

void YXCameraPreviewView::setVideoOrientation(YXVideoOrientation orientation) {
    std::lock_guard lock(mutex_);
    orientation_ = orientation;
}

// --- YXVideoCallView ---

namespace {

std::mutex orientationMutex;
// One source for the whole process, shared by all call views and guarded by orientationMutex.
std::shared_ptr<const std::function<YXDeviceOrientation()>> orientationSource;

YXDeviceOrientation deviceOrientation() {
    std::shared_ptr<const std::function<YXDeviceOrientation()>> source;
    {
        std::lock_guard lock(orientationMutex);
        source = orientationSource;
    }
    // The source is called without the mutex, so it may take its time or set a new source. With
    // none set the device counts as upright.
    return source ? (*source)() : YXDeviceOrientation::Portrait;
}

}  // namespace

void YXVideoCallView::setDeviceOrientationSource(std::function<YXDeviceOrientation()> source) {
    // An empty function clears the source, which brings back the Portrait default.
    auto shared =
        source ? std::make_shared<const std::function<YXDeviceOrientation()>>(std::move(source))
               : nullptr;
    std::lock_guard lock(orientationMutex);
    orientationSource = std::move(shared);
}

std::shared_ptr<YXVideoCallView> YXVideoCallView::initWithFrame(YXRect frame) {
    auto view = std::make_shared<YXVideoCallView>(frame);
    view->addSubview(view->remote_);
    view->addSubview(view->local_);
    view->addSubview(view->stats_);
    // The delegate link needs a shared pointer to the view, which a constructor cannot give. A
    // view made without this function therefore has neither its subviews nor the remote size
    // reports. The link is weak, so view and subview do not keep each other alive.
    view->remote_->setDelegate(std::static_pointer_cast<YXVideoViewDelegate>(view));
    return view;
}

YXVideoCallView::YXVideoCallView(YXRect frame)
    : YXView(frame),
      local_(std::make_shared<YXCameraPreviewView>()),
      remote_(std::make_shared<YXVideoRendererView>()),
      stats_(ARDStatsView::initWithFrame({})) {
    stats_->setHidden(true);
}

void YXVideoCallView::enableFullScreenPreview(bool fullScreen) {
    // The flag changes only when the main loop runs this, so isPreviewFullScreen() may still give
    // the old value right after the call. The weak pointer makes the task do nothing if the view
    // is gone by then.
    yx::platform::RunLoop::main().post([weak = weak_from_this(), fullScreen] {
        auto self = std::static_pointer_cast<YXVideoCallView>(weak.lock());
        if (!self) return;
        self->setIsPreviewFullScreen(fullScreen);
        self->setNeedsLayout();
    });
}

void YXVideoCallView::setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(
    int position, YXPoint offset, YXRect bounds, double cornerRadius) {
    {
        // All four values change under one lock, so layoutSubviews() cannot combine a new position
        // with old bounds. They are stored at once; only the layout request waits for the main
        // loop.
        std::lock_guard lock(mutex_);
        previewBounds_ = bounds;
        previewPosition_ = position;
        previewOffset_ = offset;
        previewCornerRadius_ = cornerRadius;
    }
    yx::platform::RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->setNeedsLayout();
    });
}

void YXVideoCallView::setRemoteVideoViewGravity(int gravity) {
    setGravity(gravity);
    // Asked for in the caller's thread, without the main loop that the preview setters go through.
    setNeedsLayout();
}

int YXVideoCallView::getRemoteVideoViewGravity() const {
    return gravity();
}

void YXVideoCallView::setPreviewOrientation() {
    // The flag is set by showCapturePreview(); until then the preview's orientation is left alone.
    if (!local_->supportsVideoOrientation()) return;
    switch (deviceOrientation()) {
        case YXDeviceOrientation::Portrait:
            local_->setVideoOrientation(YXVideoOrientation::Portrait);
            break;
        case YXDeviceOrientation::PortraitUpsideDown:
            local_->setVideoOrientation(YXVideoOrientation::PortraitUpsideDown);
            break;
        // The camera's picture turns against the device.
        case YXDeviceOrientation::LandscapeLeft:
            local_->setVideoOrientation(YXVideoOrientation::LandscapeRight);
            break;
        case YXDeviceOrientation::LandscapeRight:
            local_->setVideoOrientation(YXVideoOrientation::LandscapeLeft);
            break;
        // Any other device orientation keeps the last one set, so the picture does not turn.
        default:
            break;
    }
}

void YXVideoCallView::videoView_didChangeVideoSize(YXVideoFrameView& view, YXSize size) {
    yx::platform::console("%s %f %f", __func__, size.width, size.height);
    // Only the remote view's size is stored, as it alone drives the remote layout. A report from
    // another view just asks for a new layout.
    if (&view == remote_.get()) setRemoteVideoSize(size);
    setNeedsLayout();
}

void YXVideoCallView::layoutSubviews() {
    const YXRect bounds = YXView::bounds();
    YXSize video;
    int gravity;
    bool fullScreen;
    int position;
    YXPoint offset;
    YXRect previewBounds;
    double cornerRadius;
    {
        // Takes one consistent snapshot, then lets go of the mutex before the subviews are
        // touched.
        std::lock_guard lock(mutex_);
        video = remoteVideoSize_;
        gravity = gravity_;
        fullScreen = previewFullScreen_;
        position = previewPosition_;
        offset = previewOffset_;
        previewBounds = previewBounds_;
        cornerRadius = previewCornerRadius_;
    }

    // Before the first size report there is no shape to keep, so the remote view takes all the
    // room. The test also keeps zero out of the divisions below.
    if (video.width <= 0 || video.height <= 0) {
        remote_->setFrame(bounds);
    } else if (gravity == 1) {
        // Fill: the video covers the view and may reach beyond it.
        const double scale =
            std::max(bounds.size.width / video.width, bounds.size.height / video.height);
        // The larger ratio wins: a 640 by 480 video in bounds of 300 by 600 at the origin has
        // ratios 0.46875 and 1.25, becomes 800 by 600, and starts at x = 150 - 400 = -250,
        // reaching 250 beyond each side.
        const YXSize size{video.width * scale, video.height * scale};
        remote_->setFrame(
            {{bounds.midX() - size.width / 2, bounds.midY() - size.height / 2}, size});
    } else {
        remote_->setFrame(YXRectMakeAspectRatioInsideRect(video, bounds));
    }

    // Full screen ignores position, offset and given bounds, and returns before the orientation is
    // updated.
    if (fullScreen) {
        local_->setFrame(bounds);
        local_->setContentMode(YXContentMode::ScaleAspectFill);
        return;
    }
    const double side = kPreviewSide;
    // The offset counts inwards from the chosen corner. With bounds 300 wide from x = 0, a side of
    // 100 and offset.x of 10, left is 10 and right is 300 - 100 - 10 = 190.
    const double left = bounds.origin.x + offset.x;
    const double right = bounds.origin.x + bounds.size.width - side - offset.x;
    const double top = bounds.origin.y + offset.y;
    const double bottom = bounds.origin.y + bounds.size.height - side - offset.y;
    YXRect preview;
    switch (position) {
        case 1:
            preview = {{left, top}, {side, side}};
            break;
        case 2:
            preview = {{right, bottom}, {side, side}};
            break;
        case 3:
            preview = {{left, bottom}, {side, side}};
            break;
        case 4:
            // Taken as given: neither the offset nor the fixed side applies.
            preview = previewBounds;
            break;
        // Zero and unknown positions all land in the top right corner.
        default:
            preview = {{right, top}, {side, side}};
            break;
    }
    local_->setFrame(preview);
    // The given radius is only reported; the small preview keeps its fixed rounding.
    local_->setCornerRadius(kPreviewCornerRadius);
    yx::platform::console("video view corner radius --- %f", cornerRadius);
    local_->setContentMode(YXContentMode::ScaleAspectFit);
    // Reads the device orientation anew on each layout with a small preview; a turned device shows
    // up here only once a layout runs.
    setPreviewOrientation();
}

bool YXVideoCallView::isPreviewFullScreen() const {
    std::lock_guard lock(mutex_);
    return previewFullScreen_;
}

// Just stores the flag. As with the other plain setters below, the screen changes at the next
// layout, so a caller who wants it sooner must ask for one, as enableFullScreenPreview() does.
void YXVideoCallView::setIsPreviewFullScreen(bool fullScreen) {
    std::lock_guard lock(mutex_);
    previewFullScreen_ = fullScreen;
}

int YXVideoCallView::previewPosition() const {
    std::lock_guard lock(mutex_);
    return previewPosition_;
}

void YXVideoCallView::setPreviewPosition(int position) {
    std::lock_guard lock(mutex_);
    previewPosition_ = position;
}

YXPoint YXVideoCallView::previewOffset() const {
    std::lock_guard lock(mutex_);
    return previewOffset_;
}

void YXVideoCallView::setPreviewOffset(YXPoint offset) {
    std::lock_guard lock(mutex_);
    previewOffset_ = offset;
}

YXRect YXVideoCallView::previewBounds() const {
    std::lock_guard lock(mutex_);
    return previewBounds_;
}

void YXVideoCallView::setPreviewBounds(YXRect bounds) {
    std::lock_guard lock(mutex_);
    previewBounds_ = bounds;
}

double YXVideoCallView::previewCornerRadius() const {
    std::lock_guard lock(mutex_);
    return previewCornerRadius_;
}

void YXVideoCallView::setPreviewCornerRadius(double radius) {
    std::lock_guard lock(mutex_);
    previewCornerRadius_ = radius;
}

int YXVideoCallView::gravity() const {
    std::lock_guard lock(mutex_);
    return gravity_;
}

void YXVideoCallView::setGravity(int gravity) {
    std::lock_guard lock(mutex_);
    gravity_ = gravity;
}

YXSize YXVideoCallView::remoteVideoSize() const {
    std::lock_guard lock(mutex_);
    return remoteVideoSize_;
}

// A size with a side of zero or less makes layoutSubviews() treat the video as not yet known.
void YXVideoCallView::setRemoteVideoSize(YXSize size) {
    std::lock_guard lock(mutex_);
    remoteVideoSize_ = size;
}

// --- YXLocalVideoView ---

std::shared_ptr<YXImageView> YXLocalVideoView::profileImageView() const {
    std::lock_guard lock(mutex_);
    // The image views are held weakly: the result is null once the view is gone or when none was
    // set, so callers must test it.
    return profile_.lock();
}

void YXLocalVideoView::setProfileImageView(const std::shared_ptr<YXImageView>& view) {
    std::lock_guard lock(mutex_);
    // Storing does not keep the image view alive; its owner must. Passing null clears the link.
    profile_ = view;
}

std::shared_ptr<YXImageView> YXLocalVideoView::muteAudioImageView() const {
    std::lock_guard lock(mutex_);
    return muteAudio_.lock();
}

void YXLocalVideoView::setMuteAudioImageView(const std::shared_ptr<YXImageView>& view) {
    std::lock_guard lock(mutex_);
    muteAudio_ = view;
}

std::shared_ptr<YXImageView> YXLocalVideoView::muteVideoImageView() const {
    std::lock_guard lock(mutex_);
    // The returned pointer keeps the image view alive while the caller uses it, even if its owner
    // lets go meanwhile.
    return muteVideo_.lock();
}

void YXLocalVideoView::setMuteVideoImageView(const std::shared_ptr<YXImageView>& view) {
    std::lock_guard lock(mutex_);
    muteVideo_ = view;
}
