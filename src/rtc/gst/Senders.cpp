// The feeder of local video into a peer connection's send chain.

#include <rtc/gst/Senders.h>

namespace yx::rtc {

namespace {

// I420 frames (both encoders take them as they are) at a rate the capture sets;
// the size comes with the first frame.
std::unique_ptr<GstCaps, void (*)(GstCaps*)> frameCaps(int width = 0, int height = 0) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "framerate",
                                        GST_TYPE_FRACTION, 0, 1, nullptr);
    if (width > 0 && height > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                            nullptr);
    return {caps, [](GstCaps* c) { gst_caps_unref(c); }};
}

// As much of a call's start as it keeps for the far end: the newest frame (the
// first one sent is encoded as a key frame anyway).
constexpr std::size_t kKeptFrames = 1;

}  // namespace

VideoFeeder::VideoFeeder(GstElement* bin, std::shared_ptr<MediaStreamTrack> track,
                         std::shared_ptr<const platform::TimeSource> clock)
    : feed_(bin, frameCaps().get(), "yx-video-" + track->trackId(), kKeptFrames),
      track_(std::move(track)),
      sent_(std::move(clock)) {}

void VideoFeeder::setSize(int width, int height) {
    feed_.setCaps(frameCaps(width, height).get());
}

void VideoFeeder::renderFrame(const VideoFrame* frame) {
    if (!frame || !track_->isEnabled()) return;  // a disabled track sends nothing
    // The buffer lends the frame's memory (the camera's own, when it comes from
    // one): the frame's owner lives until the encoder is done with it.
    auto holder = new std::shared_ptr<const std::uint8_t>(frame->buffer);
    const std::size_t size = frame->byteSize();
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame->buffer.get()), size, 0, size,
        holder, [](gpointer p) { delete static_cast<std::shared_ptr<const std::uint8_t>*>(p); });
    gsize offsets[4] = {0, frame->offsetU, frame->offsetV, 0};
    gint strides[4] = {frame->strideY, frame->strideU, frame->strideV, 0};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420,
                                   static_cast<guint>(frame->width),
                                   static_cast<guint>(frame->height), 3, offsets, strides);
    feed_.push(buffer);
    sent_.frame(frame->width, frame->height);
}

}  // namespace yx::rtc
