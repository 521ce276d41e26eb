// Decoded and captured GStreamer samples as the engine's video frames.

#include <rtc/gst/GstInternal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace yx::rtc {
namespace {

constexpr int kSampleWidth = 6, kSampleHeight = 4;  // chroma planes 3x2

// An I420 sample of the test size: Y bytes 0.., U bytes 100.., V bytes 200..;
// `planes` blocks of memory (1: the three planes in one, 3: one each).
GstSample* i420Sample(int planes, const char* format = "I420") {
    static int once = (gst_init(nullptr, nullptr), 0);
    (void)once;
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, kSampleWidth, kSampleHeight);
    std::vector<std::uint8_t> bytes(GST_VIDEO_INFO_SIZE(&info));
    // Plane p's bytes: [first, second).
    const auto plane = [&](int p) {
        return std::pair<std::size_t, std::size_t>(
            GST_VIDEO_INFO_PLANE_OFFSET(&info, p),
            p < 2 ? GST_VIDEO_INFO_PLANE_OFFSET(&info, p + 1) : bytes.size());
    };
    for (int p = 0; p < 3; ++p) {
        const auto [begin, end] = plane(p);
        for (std::size_t i = begin; i < end; ++i)
            bytes[i] = static_cast<std::uint8_t>(100 * p + (i - begin));
    }
    const std::vector<std::pair<std::size_t, std::size_t>> blocks =
        planes == 1 ? std::vector{std::pair<std::size_t, std::size_t>(0, bytes.size())}
                    : std::vector{plane(0), plane(1), plane(2)};
    GstBuffer* buffer = gst_buffer_new();
    for (const auto& [begin, end] : blocks)
        buffer =
            gst_buffer_append(buffer, gst_buffer_new_memdup(bytes.data() + begin, end - begin));
    GST_BUFFER_PTS(buffer) = 2 * GST_MSECOND;
    GstCaps* caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, kSampleWidth, "height",
        G_TYPE_INT, kSampleHeight, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    return sample;
}

// Every plane's bytes as the sample wrote them, read through the frame's strides.
void expectPlanes(const VideoFrame& f) {
    const std::uint8_t* data[3] = {f.dataY(), f.dataU(), f.dataV()};
    const int strides[3] = {f.strideY, f.strideU, f.strideV};
    const int widths[3] = {kSampleWidth, kSampleWidth / 2, kSampleWidth / 2};
    const int heights[3] = {kSampleHeight, kSampleHeight / 2, kSampleHeight / 2};
    for (int p = 0; p < 3; ++p) {
        for (int row = 0; row < heights[p]; ++row) {
            for (int col = 0; col < widths[p]; ++col) {
                const std::uint8_t at = data[p][row * strides[p] + col];
                // The sample's planes are packed at GStreamer's strides, which
                // round each row up to 4 bytes.
                const int gstStride = p == 0 ? 8 : 4;
                EXPECT_EQ(at, static_cast<std::uint8_t>(100 * p + row * gstStride + col))
                    << "plane " << p << " row " << row << " col " << col;
            }
        }
    }
}

// A frame in one block of memory lends it, and keeps it after the sample is
// gone; planes in blocks of their own, in a buffer someone else also holds (so
// that mapping it cannot merge them in place), are copied into one. Either way
// the frame reads the sample's pixels and time.
TEST(FramesTest, ASampleBecomesAFrameThatOutlivesIt) {
    for (const int planes : {1, 3}) {
        SCOPED_TRACE(planes);
        GstSample* sample = i420Sample(planes);
        const auto* first = [&] {
            GstMapInfo map;
            GstMemory* memory = gst_buffer_peek_memory(gst_sample_get_buffer(sample), 0);
            gst_memory_map(memory, &map, GST_MAP_READ);
            const auto* data = map.data;
            gst_memory_unmap(memory, &map);
            return data;
        }();
        GstBuffer* shared = planes == 3 ? gst_buffer_ref(gst_sample_get_buffer(sample)) : nullptr;
        auto frame = frameFromSample(sample);
        gst_sample_unref(sample);
        if (shared) gst_buffer_unref(shared);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, kSampleWidth);
        EXPECT_EQ(frame->height, kSampleHeight);
        EXPECT_EQ(frame->timestampUs, 2000);
        if (planes == 1) {
            EXPECT_EQ(frame->dataY(), first) << "lent, not copied";
        } else {
            EXPECT_NE(frame->dataY(), first);
            EXPECT_EQ(frame->strideY, kSampleWidth) << "a copy is packed";
        }
        const VideoFrame copy = *frame;
        frame.reset();
        expectPlanes(copy);
        EXPECT_LE(copy.byteSize(), std::size_t{8 * 4 + 2 * 4 * 2});
    }
}

TEST(FramesTest, OnlyI420SamplesBecomeFrames) {
    GstSample* sample = i420Sample(1, "NV12");
    EXPECT_FALSE(frameFromSample(sample));
    gst_sample_unref(sample);
}

}  // namespace
}  // namespace yx::rtc
