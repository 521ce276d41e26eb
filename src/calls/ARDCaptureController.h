#pragma once
// Drives the camera capturer for a video call's local video: the front camera
// first, the format closest to the stored video resolution, at most 30 frames
// per second. Safe from any thread; the capturer serialises its own starts.

#include "calls/ARDSettingsModel.h"

#include <rtc/CameraCapturer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace yx::calls {

class ARDCaptureController {
  public:
    // Nothing starts yet; the front camera is chosen.
    ARDCaptureController(std::shared_ptr<rtc::CameraCapturer> capturer,
                         std::shared_ptr<ARDSettingsModel> settings);

    // Starts, or restarts on the chosen camera. Without a device or a format it
    // logs and leaves the camera off.
    void startCapture();
    void stopCapture();
    // The other camera, restarting capture on it while capturing.
    void switchCamera();
    // Capturing or not, as a call's facts want: starts or stops only on a change.
    void setCapturing(bool on);
    // The call's release: capture stops for good, and any start after it
    // (one a device step decided before the end) does nothing.
    void release();
    bool isCapturing() const;

    bool usingFrontCamera() const { return usingFrontCamera_.load(); }
    const std::shared_ptr<rtc::CameraCapturer>& capturer() const { return capturer_; }

    // The first device at `position`, else the first device; none without devices.
    std::optional<rtc::CaptureDevice> findDeviceForPosition(rtc::CameraPosition position) const;
    // The format nearest the stored resolution (ties go to the earlier one unless a
    // later one has the preferred pixel format); none when the device has none.
    std::optional<rtc::CaptureFormat> selectFormatForDevice(const rtc::CaptureDevice& device) const;
    // The largest maximum frame rate of the format, capped at 30, truncated.
    static int selectFpsForFormat(const rtc::CaptureFormat& format);

    // The pure choice behind selectFormatForDevice.
    static std::optional<rtc::CaptureFormat> nearestFormat(
        const std::vector<rtc::CaptureFormat>& formats, int targetWidth, int targetHeight,
        const std::string& preferredPixelFormat);

  private:
    void startLocked();  // mutex_ held

    const std::shared_ptr<rtc::CameraCapturer> capturer_;
    const std::shared_ptr<ARDSettingsModel> settings_;
    std::atomic<bool> usingFrontCamera_{true};
    mutable std::mutex mutex_;  // one change of capturing at a time
    bool capturing_ = false;
    bool released_ = false;  // release() ran: nothing starts again
};

// A settings model whose lists come from the engine: the capturer's devices and
// formats, and the factory's video codecs.
[[nodiscard]] std::shared_ptr<ARDSettingsModel> settingsModelForEngine(
    std::shared_ptr<rtc::CameraCapturer> capturer,
    std::function<std::vector<VideoCodecInfo>()> codecs,
    std::shared_ptr<YXUserDefaults> storage = nullptr);

}  // namespace yx::calls
