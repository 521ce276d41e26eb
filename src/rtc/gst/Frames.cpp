// Decoded GStreamer frames into the interface's frames.

#include <rtc/gst/GstInternal.h>

#include <cstring>

namespace yx::rtc {

std::optional<VideoFrame> frameFromSample(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) return std::nullopt;
    VideoFrame frame = VideoFrame::makeI420(
        GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
        GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / 1000)
                                        : 0);
    auto& out = const_cast<std::vector<std::uint8_t>&>(*frame.buffer);
    const int heights[3] = {frame.height, (frame.height + 1) / 2, (frame.height + 1) / 2};
    const int widths[3] = {frame.width, (frame.width + 1) / 2, (frame.width + 1) / 2};
    const std::size_t offsets[3] = {0, frame.offsetU, frame.offsetV};
    for (int p = 0; p < 3; ++p) {
        const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
        for (int row = 0; row < heights[p]; ++row) {
            std::memcpy(out.data() + offsets[p] + static_cast<std::size_t>(row) * widths[p],
                        src + static_cast<std::size_t>(row) * stride,
                        static_cast<std::size_t>(widths[p]));
        }
    }
    gst_video_frame_unmap(&vf);
    return frame;
}

}  // namespace yx::rtc
