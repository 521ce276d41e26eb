#pragma once
// The view of a video call: the far end's video filling it and the local camera
// preview over the whole view or small in one corner; plus YXLocalVideoView, a
// passive holder of three image views for the application's own layouts.
//
// Views are headless (YXView.h): the host draws the tree and the frames. Create
// them with std::make_shared (layout passes reach a view through a weak
// reference). Threads as YXView.h says; enableFullScreenPreview and
// setVideoPreviewPosition... hop to the main queue themselves.
//
// Where a call's frames go: not to the view the host hands a video call
// (YXCall::startVideoCallToNumber_videoView, answerVideoCall, setVideoView).
// The SDK makes a YXVideoCallView of its own, adds it in front of the host
// view's subviews, pinned to its edges, and renders into that view's
// remoteVideoView() and localVideoView(). Set the frame handlers there:
// YXCall::videoCallViews() gives it (also the host view's subviews()). It is
// made when the view is handed over (to a start or an answer: before the
// call's first frame); a call makes one only, so a later view is not used.

#include <ARDStatsView.h>
#include <YXExport.h>
#include <YXView.h>

#include <cstdint>
#include <functional>
#include <memory>

// One I420 frame: the planes stay valid only during the handler's call.
struct YX_EXPORT YXVideoFrame {
    int width = 0;
    int height = 0;
    int strideY = 0, strideU = 0, strideV = 0;
    std::int64_t timestampUs = 0;
    const std::uint8_t* dataY = nullptr;
    const std::uint8_t* dataU = nullptr;
    const std::uint8_t* dataV = nullptr;
};

class YXVideoFrameView;

class YX_EXPORT YXVideoViewDelegate {
  public:
    virtual ~YXVideoViewDelegate() = default;
    // The video shown by `view` changed size; on the engine's media thread.
    virtual void videoView_didChangeVideoSize(YXVideoFrameView& view, YXSize size) = 0;
};

// A view that shows video frames: the host sets a frame handler and draws what
// it gets. Frames arrive on the engine's media thread ("yx-rtc-media"); a null
// frame means "show no frame".
class YX_EXPORT YXVideoFrameView : public YXView {
  public:
    using FrameHandler = std::function<void(const YXVideoFrame* frame)>;
    explicit YXVideoFrameView(YXRect frame = {});

    void setFrameHandler(FrameHandler handler);
    void setDelegate(std::weak_ptr<YXVideoViewDelegate> delegate);

    // For the SDK's engine side: hands a frame to the host, reports a new size.
    void renderFrame(const YXVideoFrame* frame);
    void reportVideoSize(YXSize size);

  private:
    std::shared_ptr<const FrameHandler> handler_;  // guarded by mutex_
    std::weak_ptr<YXVideoViewDelegate> delegate_;  // guarded by mutex_
};

// The remote video.
class YX_EXPORT YXVideoRendererView : public YXVideoFrameView {
  public:
    using YXVideoFrameView::YXVideoFrameView;
};

// Device orientation as the platform numbers it.
enum class YXDeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};
// Orientation of the camera's picture.
enum class YXVideoOrientation {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4
};

// The local camera preview. Its content mode says how the picture fills it;
// its video orientation applies once a camera is attached.
class YX_EXPORT YXCameraPreviewView : public YXVideoFrameView {
  public:
    explicit YXCameraPreviewView(YXRect frame = {});
    bool supportsVideoOrientation() const;  // true once a camera is attached
    void setSupportsVideoOrientation(bool supported);
    YXVideoOrientation videoOrientation() const;
    void setVideoOrientation(YXVideoOrientation orientation);

  private:
    bool supportsOrientation_ = false;
    YXVideoOrientation orientation_ = YXVideoOrientation::Portrait;
};

class YX_EXPORT YXVideoCallView : public YXView, public YXVideoViewDelegate {
  public:
    static constexpr double kPreviewSide = 120;
    static constexpr double kPreviewCornerRadius = 8;

    // The view with its three subviews (remote, preview, hidden statistics
    // overlay, back to front), each with an empty frame.
    static std::shared_ptr<YXVideoCallView> initWithFrame(YXRect frame);
    explicit YXVideoCallView(YXRect frame);

    // Where the device orientation comes from (process-wide; portrait until a
    // host sets one; null restores that).
    static void setDeviceOrientationSource(std::function<YXDeviceOrientation()> source);

    std::shared_ptr<YXCameraPreviewView> localVideoView() const { return local_; }
    std::shared_ptr<YXVideoRendererView> remoteVideoView() const { return remote_; }
    std::shared_ptr<ARDStatsView> statsView() const { return stats_; }

    // Main queue, later: sets isPreviewFullScreen and lays out.
    void enableFullScreenPreview(bool fullScreen);
    // Stores all four now; lays out later on the main queue.
    void setVideoPreviewPosition_withOffset_orBounds_andCornerRadius(int position, YXPoint offset,
                                                                     YXRect bounds,
                                                                     double cornerRadius);
    // 1 fills the view with the remote video; any other value fits it inside.
    void setRemoteVideoViewGravity(int gravity);
    int getRemoteVideoViewGravity() const;
    // Turns the preview's picture with the device.
    void setPreviewOrientation();

    bool isPreviewFullScreen() const;
    void setIsPreviewFullScreen(bool fullScreen);
    int previewPosition() const;            // 0 top right (also any value above 4), 1 top left,
    void setPreviewPosition(int position);  // 2 bottom right, 3 bottom left, 4 previewBounds
    YXPoint previewOffset() const;
    void setPreviewOffset(YXPoint offset);
    YXRect previewBounds() const;
    void setPreviewBounds(YXRect bounds);
    double previewCornerRadius() const;
    void setPreviewCornerRadius(double radius);
    int gravity() const;
    void setGravity(int gravity);
    YXSize remoteVideoSize() const;
    void setRemoteVideoSize(YXSize size);

    void videoView_didChangeVideoSize(YXVideoFrameView& view, YXSize size) override;

  protected:
    void layoutSubviews() override;

  private:
    const std::shared_ptr<YXCameraPreviewView> local_;
    const std::shared_ptr<YXVideoRendererView> remote_;
    const std::shared_ptr<ARDStatsView> stats_;
    // Guarded by YXView::mutex_.
    bool previewFullScreen_ = true;
    int previewPosition_ = 0;
    YXPoint previewOffset_{8, 8};
    YXRect previewBounds_;
    double previewCornerRadius_ = 0;
    int gravity_ = 1;
    YXSize remoteVideoSize_;
};

// Three image views the application lays out itself; held weakly.
class YX_EXPORT YXLocalVideoView : public YXView {
  public:
    using YXView::YXView;
    std::shared_ptr<YXImageView> profileImageView() const;
    void setProfileImageView(const std::shared_ptr<YXImageView>& view);
    std::shared_ptr<YXImageView> muteAudioImageView() const;
    void setMuteAudioImageView(const std::shared_ptr<YXImageView>& view);
    std::shared_ptr<YXImageView> muteVideoImageView() const;
    void setMuteVideoImageView(const std::shared_ptr<YXImageView>& view);

  private:
    std::weak_ptr<YXImageView> profile_, muteAudio_, muteVideo_;
};
