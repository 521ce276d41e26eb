// Starting, stopping and switching the camera capturer of a video call's local video.

#include "calls/ARDCaptureController.h"

#include <rtc/RtcLog.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace yx::calls {

// Turns requests to start, stop or switch into calls on the camera capturer, with one mutex held
// while the capture flags change and the capturer is called. A start goes through startLocked,
// which picks a device for the chosen side, then a format near the stored resolution, then a frame
// rate, and hands all three over. Once release() has run, starts are ignored. The free function at
// the end builds a settings model whose resolutions come from a capturer.
ARDCaptureController::ARDCaptureController(std::shared_ptr<rtc::CameraCapturer> capturer,
                                           std::shared_ptr<ARDSettingsModel> settings)
    : capturer_(std::move(capturer)), settings_(std::move(settings)) {}

void ARDCaptureController::startCapture() {
    std::lock_guard lock(mutex_);
    if (released_) return;
    // Records the request, not the result: it stays true when startLocked finds no device or
    // format, and a following setCapturing(true) then returns without another try.
    capturing_ = true;
    startLocked();
}

void ARDCaptureController::stopCapture() {
    std::lock_guard lock(mutex_);
    capturing_ = false;
    capturer_->stopCapture();
}

// Takes no lock itself. The mutex is not recursive, so calling a public method that locks it from
// here would deadlock.
void ARDCaptureController::startLocked() {
    const auto position =
        usingFrontCamera_ ? rtc::CameraPosition::Front : rtc::CameraPosition::Back;
    const auto device = findDeviceForPosition(position);
    if (!device) {
        rtc::logf(rtc::LogSeverity::Error, "(ARDCaptureController.cpp:%d %s): No capture device",
                  __LINE__, __func__);
        return;
    }
    const auto format = selectFormatForDevice(*device);
    if (!format) {
        rtc::logf(rtc::LogSeverity::Error,
                  "(ARDCaptureController.cpp:%d %s): No valid formats for device %s", __LINE__,
                  __func__, device->localizedName.c_str());
        return;
    }
    capturer_->startCapture(*device, *format, selectFpsForFormat(*format));
}

void ARDCaptureController::switchCamera() {
    usingFrontCamera_ = !usingFrontCamera_;
    std::lock_guard lock(mutex_);
    // While capture is off only the choice flips, and the next start picks it up.
    if (capturing_ && !released_) startLocked();
}

void ARDCaptureController::setCapturing(bool on) {
    std::lock_guard lock(mutex_);
    if (capturing_ == on || (on && released_)) return;
    capturing_ = on;
    if (on)
        startLocked();
    else
        capturer_->stopCapture();
}

void ARDCaptureController::release() {
    std::lock_guard lock(mutex_);
    // Set ahead of the early return, so a release while capture is off still blocks later starts.
    released_ = true;
    if (!capturing_) return;
    capturing_ = false;
    capturer_->stopCapture();
}

bool ARDCaptureController::isCapturing() const {
    std::lock_guard lock(mutex_);
    return capturing_;
}

std::optional<rtc::CaptureDevice> ARDCaptureController::findDeviceForPosition(
    rtc::CameraPosition position) const {
    const auto devices = capturer_->captureDevices();
    if (devices.empty()) return std::nullopt;
    const auto match =
        std::find_if(devices.begin(), devices.end(),
                     [position](const rtc::CaptureDevice& d) { return d.position == position; });
    // With only a front camera, a request for the back one gets the front one instead of failing.
    return match != devices.end() ? *match : devices.front();
}

std::optional<rtc::CaptureFormat> ARDCaptureController::selectFormatForDevice(
    const rtc::CaptureDevice& device) const {
    // A stored resolution that cannot be parsed gives a target of 0 by 0, and then the format with
    // the smallest width plus height wins.
    return nearestFormat(capturer_->supportedFormats(device),
                         settings_->currentVideoResolutionWidthFromStore(),
                         settings_->currentVideoResolutionHeightFromStore(),
                         capturer_->preferredOutputPixelFormat());
}

std::optional<rtc::CaptureFormat> ARDCaptureController::nearestFormat(
    const std::vector<rtc::CaptureFormat>& formats, int targetWidth, int targetHeight,
    const std::string& preferredPixelFormat) {
    long long best = INT_MAX;
    std::optional<rtc::CaptureFormat> chosen;
    for (const rtc::CaptureFormat& format : formats) {
        // For a target of 640x480, 1280x720 scores 640 + 240 = 880 and 480x360 scores 160 + 120 =
        // 280, so 480x360 is nearer.
        const long long distance = std::llabs(static_cast<long long>(targetWidth) - format.width) +
                                   std::llabs(static_cast<long long>(targetHeight) - format.height);
        if (distance < best) {
            chosen = format;
            best = distance;
        } else if (distance == best && format.pixelFormat == preferredPixelFormat) {
            // Among several equally near formats with the preferred pixel format, the last one
            // wins.
            chosen = format;
        }
    }
    return chosen;
}

int ARDCaptureController::selectFpsForFormat(const rtc::CaptureFormat& format) {
    double maxRate = 0;
    for (const rtc::FrameRateRange& range : format.frameRateRanges)
        maxRate = std::max(maxRate, range.maxFrameRate);
    // A maximum of 60 gives 30 and 29.97 gives 29; a format without ranges gives 0.
    return static_cast<int>(std::min(maxRate, 30.0));
}

std::shared_ptr<ARDSettingsModel> settingsModelForEngine(
    std::shared_ptr<rtc::CameraCapturer> capturer,
    std::function<std::vector<VideoCodecInfo>()> codecs, std::shared_ptr<YXUserDefaults> storage) {
    // The lambda shares ownership of the capturer and asks it anew on each call. Repeated sizes
    // are left in, because the model collects them in a set.
    auto sizes = [capturer = std::move(capturer)] {
        std::vector<std::pair<int, int>> out;
        if (!capturer) return out;
        for (const auto& device : capturer->captureDevices()) {
            for (const auto& format : capturer->supportedFormats(device))
                out.emplace_back(format.width, format.height);
        }
        return out;
    };
    return std::make_shared<ARDSettingsModel>(std::move(sizes), std::move(codecs),
                                              std::move(storage));
}

}  // namespace yx::calls
