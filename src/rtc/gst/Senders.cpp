// The feeder of local video into a peer connection's send chain.

#include <rtc/gst/Senders.h>

namespace yx::rtc {

VideoFeeder::VideoFeeder(GstElement* appsrc, std::shared_ptr<MediaStreamTrack> track,
                         std::shared_ptr<const platform::TimeSource> clock)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))),
      track_(std::move(track)),
      sent_(std::move(clock)) {}

VideoFeeder::~VideoFeeder() {
    gst_object_unref(appsrc_);
}

void VideoFeeder::setSize(int width, int height) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                        G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                        "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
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
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
    sent_.frame(frame->width, frame->height);
}

}  // namespace yx::rtc
