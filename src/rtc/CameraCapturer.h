#pragma once
// The camera capturer: lists capture devices and their formats, and captures one
// device in one format at one frame rate into a video source.
//
// Positions as the platform numbers them: unspecified 0, back 1, front 2. Formats
// carry the raw format's FourCC ("NV12", "YUY2", ...) or "MJPG". Any thread may
// call; completions run on the engine thread, exactly once.

#include <rtc/RtcTypes.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::rtc {

class VideoSource;

enum class CameraPosition { Unspecified = 0, Back = 1, Front = 2 };

struct CaptureDevice {
    std::string uniqueId;  // device path or a test id
    std::string localizedName;
    CameraPosition position = CameraPosition::Unspecified;
    bool operator==(const CaptureDevice&) const = default;
};

struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    bool operator==(const FrameRateRange&) const = default;
};

struct CaptureFormat {
    int width = 0;
    int height = 0;
    std::string pixelFormat;  // FourCC text
    std::vector<FrameRateRange> frameRateRanges;
    bool operator==(const CaptureFormat&) const = default;
};

class CameraCapturer {
  public:
    using Completion = std::function<void(Status)>;
    virtual ~CameraCapturer() = default;

    virtual std::vector<CaptureDevice> captureDevices() const = 0;
    virtual std::vector<CaptureFormat> supportedFormats(const CaptureDevice& device) const = 0;
    virtual std::string preferredOutputPixelFormat() const = 0;  // "NV12"
    // Starts, or restarts on another device or format. An unknown device or a
    // format it does not offer completes with an error and leaves the camera off.
    virtual void startCapture(const CaptureDevice& device, const CaptureFormat& format, int fps,
                              Completion completion = {}) = 0;
    virtual void stopCapture(Completion completion = {}) = 0;
    virtual bool isCapturing() const = 0;
    virtual std::shared_ptr<VideoSource> source() const = 0;  // where frames go; also the preview's
};

}  // namespace yx::rtc
