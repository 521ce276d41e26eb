// The camera capturer: the machine's cameras, or test cameras over videotestsrc.

#include <rtc/gst/GstInternal.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace yx::rtc {

// Lists cameras and runs one capture pipeline at a time, from v4l2src or videotestsrc, handing its
// I420 frames to a VideoSource. startCapture checks the request against supportedFormats, stops
// the previous pipeline and keeps the new one in pipeline_, which mutex_ guards. Frames then reach
// onSample on a streaming thread, which posts the preview to the media loop and calls the senders
// directly. Completions are posted to the engine loop, so they do not run inside the call that
// takes them. gstCaptureDevices supplies ids and formats as two lists matched by index.
class GstCameraCapturer final : public CameraCapturer,
                                public std::enable_shared_from_this<GstCameraCapturer> {
  public:
    GstCameraCapturer(std::shared_ptr<EngineCore> core, std::shared_ptr<VideoSource> source)
        : core_(std::move(core)), source_(std::move(source)) {}
    // The appsink callback holds a bare this, so the pipeline must be stopped before the members
    // are destroyed.
    ~GstCameraCapturer() override { stopPipeline(); }

    std::vector<CaptureDevice> captureDevices() const override {
        std::vector<CaptureDevice> out;
        // Configured test cameras replace the machine's cameras completely, here and in
        // supportedFormats.
        if (core_->options.testCameras) {
            for (const auto& c : *core_->options.testCameras) out.push_back(c.device);
            return out;
        }
        std::vector<std::vector<CaptureFormat>> formats;
        auto ids = detail::gstCaptureDevices(&formats);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The first camera is the front one, the second the back one.
            out.push_back({ids[i], ids[i],
                           i == 0   ? CameraPosition::Front
                           : i == 1 ? CameraPosition::Back
                                    : CameraPosition::Unspecified});
        }
        return out;
    }
    std::vector<CaptureFormat> supportedFormats(const CaptureDevice& device) const override {
        if (core_->options.testCameras) {
            for (const auto& c : *core_->options.testCameras) {
                if (c.device.uniqueId == device.uniqueId) return c.formats;
            }
            return {};
        }
        std::vector<std::vector<CaptureFormat>> formats;
        // The devices are looked up anew on each call, so a camera that has been unplugged yields
        // an empty list and startCapture refuses it.
        auto ids = detail::gstCaptureDevices(&formats);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == device.uniqueId) return formats[i];
        }
        return {};
    }
    std::string preferredOutputPixelFormat() const override { return "NV12"; }

    void startCapture(const CaptureDevice& device, const CaptureFormat& format, int fps,
                      Completion completion) override {
        bool known = false;
        // Only width and height are compared; the pixel format and the rate are not. An unknown
        // device has no formats, so known stays false for it too.
        for (const auto& f : supportedFormats(device))
            known = known || (f.width == format.width && f.height == format.height);
        Status error;
        if (!known) {
            log(LogSeverity::Error, "camera: no such device or format; the camera stays off");
            error = engineFailure("no such device or format");
        } else {
            // The old pipeline lets go of the camera before the new one opens it, which matters
            // when both use the same device. A refused request does not get this far and leaves a
            // running capture as it is.
            stopPipeline();
            // The id has matched a listed device by now, since an unlisted one has no formats.
            std::string src = core_->options.testCameras ? "videotestsrc is-live=true pattern=smpte"
                                                         : "v4l2src device=" + device.uniqueId;
            // In caps a rate of 0/1 stands for a variable rate, so an fps of 0 or less is raised
            // to 1.
            std::string caps = "video/x-raw,width=" + std::to_string(format.width) +
                               ",height=" + std::to_string(format.height) +
                               ",framerate=" + std::to_string(std::max(fps, 1)) + "/1";
            // Such a camera delivers compressed pictures, which jpegdec turns into raw video.
            // 1280x720 gives "image/jpeg,width=1280,height=720 ! jpegdec". These caps replace the
            // ones above, so fps is not asked for.
            if (!core_->options.testCameras && format.pixelFormat == "MJPG") {
                caps = "image/jpeg,width=" + std::to_string(format.width) +
                       ",height=" + std::to_string(format.height) + " ! jpegdec";
            }
            // frameFromSample accepts I420 only, so the conversion is needed. With two buffers and
            // drop=true, a slow consumer loses old frames and does not fall further behind.
            const std::string description =
                src + " ! " + caps +
                " ! videoconvert ! video/x-raw,format=I420 ! appsink name=out "
                "sync=false max-buffers=2 drop=true";
            GError* gerror = nullptr;
            GstElement* pipeline = gst_parse_launch(description.c_str(), &gerror);
            if (gerror) g_error_free(gerror);
            if (pipeline) {
                core_->streaming.serve(pipeline);
                GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
                GstAppSinkCallbacks callbacks{};
                callbacks.new_sample = &GstCameraCapturer::onSample;
                gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
                gst_object_unref(sink);
                if (gst_element_set_state(pipeline, GST_STATE_PLAYING) ==
                    GST_STATE_CHANGE_FAILURE) {
                    gst_element_set_state(pipeline, GST_STATE_NULL);
                    gst_object_unref(pipeline);
                    // A null pipeline stands for both failures, a description that does not parse
                    // and a camera that does not start, so one branch below reports them.
                    pipeline = nullptr;
                }
            }
            if (!pipeline) {
                log(LogSeverity::Error, "camera does not start; the camera stays off");
                error = engineFailure("camera does not start");
            } else {
                // The lock covers the assignment alone, as isCapturing may read the pointer from
                // another thread.
                std::lock_guard lock(mutex_);
                pipeline_ = pipeline;
            }
        }
        if (completion) core_->engine.loop().post([completion, error] { completion(error); });
    }
    void stopCapture(Completion completion) override {
        stopPipeline();
        if (completion) core_->engine.loop().post([completion] { completion(Status()); });
    }
    bool isCapturing() const override {
        std::lock_guard lock(mutex_);
        return pipeline_ != nullptr;
    }
    std::shared_ptr<VideoSource> source() const override { return source_; }

  private:
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<GstCameraCapturer*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        auto frame = frameFromSample(sample);
        gst_sample_unref(sample);
        if (frame) {
            // The preview first: the encoding below takes a few milliseconds per call.
            self->core_->media.loop().post(
                [source = self->source_, f = *frame] { source->deliverFrame(f); });
            self->source_->senders().deliverFrame(*frame);
        }
        return GST_FLOW_OK;
    }
    void stopPipeline() {
        GstElement* pipeline = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Taking the pointer out makes a second call do nothing. The state change waits for
            // the streaming thread, so it is done without the lock and isCapturing is not held up.
            pipeline = std::exchange(pipeline_, nullptr);
        }
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    std::shared_ptr<EngineCore> core_;
    std::shared_ptr<VideoSource> source_;
    mutable std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
};

std::shared_ptr<CameraCapturer> makeGstCameraCapturer(std::shared_ptr<EngineCore> core,
                                                      std::shared_ptr<VideoSource> source) {
    return std::make_shared<GstCameraCapturer>(std::move(core), std::move(source));
}

namespace detail {

// The machine's "Video/Source" devices and their formats, through the device monitor.
std::vector<std::string> gstCaptureDevices(std::vector<std::vector<CaptureFormat>>* formats) {
    std::vector<std::string> ids;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    // The monitor is never started; in that state this call probes the hardware directly. The
    // caller owns the list and a reference to each device.
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        std::string id;
        if (GstStructure* props = gst_device_get_properties(device)) {
            if (const gchar* path = gst_structure_get_string(props, "device.path")) id = path;
            // The path under this key is used only if "device.path" gave none. The display name is
            // the last resort.
            if (const gchar* path = gst_structure_get_string(props, "api.v4l2.path");
                id.empty() && path)
                id = path;
            gst_structure_free(props);
        }
        if (id.empty()) {
            gchar* name = gst_device_get_display_name(device);
            id = name ? name : "";
            g_free(name);
        }
        std::vector<CaptureFormat> list;
        if (GstCaps* caps = gst_device_get_caps(device)) {
            for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
                const GstStructure* s = gst_caps_get_structure(caps, i);
                CaptureFormat f;
                // A size given as a range or list is not an int, so such an entry is left out.
                if (!gst_structure_get_int(s, "width", &f.width) ||
                    !gst_structure_get_int(s, "height", &f.height)) {
                    continue;
                }
                if (gst_structure_has_name(s, "image/jpeg")) {
                    // startCapture looks for exactly this tag to put the JPEG decoder in.
                    f.pixelFormat = "MJPG";
                } else if (const gchar* fmt = gst_structure_get_string(s, "format")) {
                    f.pixelFormat = fmt;
                }
                const GValue* rate = gst_structure_get_value(s, "framerate");
                auto addRate = [&](const GValue* v) {
                    if (GST_VALUE_HOLDS_FRACTION(v)) {
                        // A single rate becomes a range with equal ends: 30000/1001 gives 29.97 to
                        // 29.97. The max keeps the divisor from being 0.
                        const double r = static_cast<double>(gst_value_get_fraction_numerator(v)) /
                                         std::max(1, gst_value_get_fraction_denominator(v));
                        f.frameRateRanges.push_back({r, r});
                    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
                        const GValue* lo = gst_value_get_fraction_range_min(v);
                        const GValue* hi = gst_value_get_fraction_range_max(v);
                        // A range from 1/1 to 30/1 is stored as 1 to 30.
                        f.frameRateRanges.push_back(
                            {static_cast<double>(gst_value_get_fraction_numerator(lo)) /
                                 std::max(1, gst_value_get_fraction_denominator(lo)),
                             static_cast<double>(gst_value_get_fraction_numerator(hi)) /
                                 std::max(1, gst_value_get_fraction_denominator(hi))});
                    }
                };
                // A list such as 30/1, 15/1 adds one range per entry.
                if (rate && GST_VALUE_HOLDS_LIST(rate)) {
                    for (guint k = 0; k < gst_value_list_get_size(rate); ++k)
                        addRate(gst_value_list_get_value(rate, k));
                } else if (rate) {
                    addRate(rate);
                }
                list.push_back(f);
            }
            gst_caps_unref(caps);
        }
        ids.push_back(id);
        // Added together with the id even when the list is empty, because callers match the two by
        // index.
        formats->push_back(std::move(list));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return ids;
}

}  // namespace detail
}  // namespace yx::rtc
