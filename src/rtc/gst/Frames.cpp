// Decoded or captured GStreamer frames as the interface's frames.

#include <rtc/gst/GstInternal.h>

#include <cstring>

namespace yx::rtc {

namespace {

// A copy into a packed frame of our own, for memory whose planes do not lie in
// one block in Y, U, V order.
VideoFrame copiedFrame(const GstVideoFrame& vf, std::int64_t timestampUs) {
    VideoFrame frame =
        VideoFrame::makeI420(GST_VIDEO_FRAME_WIDTH(&vf), GST_VIDEO_FRAME_HEIGHT(&vf), timestampUs);
    auto* out = const_cast<std::uint8_t*>(frame.buffer.get());
    // Chroma planes are half size, rounded up: a 5x3 frame has 3x2 U and V planes.
    const int heights[3] = {frame.height, (frame.height + 1) / 2, (frame.height + 1) / 2};
    const int widths[3] = {frame.width, (frame.width + 1) / 2, (frame.width + 1) / 2};
    const std::size_t offsets[3] = {0, frame.offsetU, frame.offsetV};
    for (int p = 0; p < 3; ++p) {
        const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
        for (int row = 0; row < heights[p]; ++row) {
            // Source rows are stride bytes apart and may end in padding, while the output rows
            // follow each other directly. Hence one copy per row.
            std::memcpy(out + offsets[p] + static_cast<std::size_t>(row) * widths[p],
                        src + static_cast<std::size_t>(row) * stride,
                        static_cast<std::size_t>(widths[p]));
        }
    }
    return frame;
}

}  // namespace

// Uses the sample's own memory where its layout allows and copies otherwise. Gives none without
// caps or buffer, or for a format other than I420. The caller still owns the sample.
std::optional<VideoFrame> frameFromSample(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) return std::nullopt;
    // On the heap, because the mapping has to outlive this function when the frame refers to it.
    auto* vf = new GstVideoFrame;
    if (!gst_video_frame_map(vf, &info, buffer, GST_MAP_READ)) {
        delete vf;
        return std::nullopt;
    }
    // The mapping holds a reference to the buffer; it ends with the last frame
    // that refers to it.
    const std::shared_ptr<GstVideoFrame> mapped(vf, [](GstVideoFrame* f) {
        gst_video_frame_unmap(f);
        delete f;
    });
    // Nanoseconds to microseconds: 40000000 becomes 40000. A buffer without a timestamp gets 0.
    const std::int64_t timestampUs = GST_BUFFER_PTS_IS_VALID(buffer)
                                         ? static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / 1000)
                                         : 0;
    const auto* y = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(mapped.get(), 0));
    const auto* u = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(mapped.get(), 1));
    const auto* v = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(mapped.get(), 2));
    // The frame describes U and V as unsigned offsets from Y in one block. With several memories
    // the distances between planes mean nothing, and a plane lying before Y would have no valid
    // offset.
    if (gst_buffer_n_memory(buffer) != 1 || u < y || v < u)
        return copiedFrame(*mapped, timestampUs);
    VideoFrame frame;
    frame.width = GST_VIDEO_FRAME_WIDTH(mapped.get());
    frame.height = GST_VIDEO_FRAME_HEIGHT(mapped.get());
    frame.strideY = GST_VIDEO_FRAME_PLANE_STRIDE(mapped.get(), 0);
    frame.strideU = GST_VIDEO_FRAME_PLANE_STRIDE(mapped.get(), 1);
    frame.strideV = GST_VIDEO_FRAME_PLANE_STRIDE(mapped.get(), 2);
    frame.offsetU = static_cast<std::size_t>(u - y);
    frame.offsetV = static_cast<std::size_t>(v - y);
    frame.timestampUs = timestampUs;
    // This shared pointer points at the Y plane but shares ownership of the mapping, so the pixels
    // stay mapped as long as a frame holds the buffer.
    frame.buffer = std::shared_ptr<const std::uint8_t>(std::move(mapped), y);
    return frame;
}

}  // namespace yx::rtc
