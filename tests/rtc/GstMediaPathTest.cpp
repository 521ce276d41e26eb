// The GStreamer engine's media paths outside a call: decoded or captured frames
// lent to the interface's frames, and the feed that pushes a capture into a
// send chain.

#include <rtc/gst/GstInternal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace yx::rtc {
namespace {

// An I420 sample whose every pixel is distinct (plane * 64 + row * 8 + column),
// its planes in one memory or in three.
struct Sample {
    GstSample* sample = nullptr;
    GstBuffer* buffer = nullptr;  // our own reference
    GstVideoInfo info;

    Sample(int width, int height, bool onePiece) {
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
        buffer = gst_buffer_new();
        std::vector<guint8> planes[3];
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? height : (height + 1) / 2;
            planes[p].assign(GST_VIDEO_INFO_PLANE_STRIDE(&info, p) * rows, 0xEE);
            const int columns = p == 0 ? width : (width + 1) / 2;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    planes[p][r * GST_VIDEO_INFO_PLANE_STRIDE(&info, p) + c] =
                        static_cast<guint8>(p * 64 + r * 8 + c);
        }
        if (onePiece) {
            std::vector<guint8> all(GST_VIDEO_INFO_SIZE(&info), 0xEE);
            for (int p = 0; p < 3; ++p)
                std::copy(planes[p].begin(), planes[p].end(),
                          all.begin() + GST_VIDEO_INFO_PLANE_OFFSET(&info, p));
            gst_buffer_append_memory(buffer, memoryOf(all));
        } else {
            gsize offsets[4] = {};
            gint strides[4] = {};
            gsize at = 0;
            for (int p = 0; p < 3; ++p) {
                gst_buffer_append_memory(buffer, memoryOf(planes[p]));
                offsets[p] = at;
                strides[p] = GST_VIDEO_INFO_PLANE_STRIDE(&info, p);
                at += planes[p].size();
            }
            gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420,
                                           width, height, 3, offsets, strides);
        }
        GstCaps* caps = gst_video_info_to_caps(&info);
        sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        gst_caps_unref(caps);
    }
    ~Sample() {
        if (sample) gst_sample_unref(sample);
        gst_buffer_unref(buffer);
    }
    static GstMemory* memoryOf(const std::vector<guint8>& bytes) {
        return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY,
                                      g_memdup2(bytes.data(), bytes.size()), bytes.size(), 0,
                                      bytes.size(), nullptr, nullptr);
    }
    int refs() const { return GST_MINI_OBJECT_REFCOUNT_VALUE(buffer); }
};

class GstMediaPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ensureGst()) GTEST_SKIP() << "no GStreamer";
    }
};

// Every pixel reads back through the frame's strides and offsets, whether the
// frame lends the sample's memory (one piece) or holds a packed copy (three).
TEST_F(GstMediaPathTest, FramesFromSamplesReadBackEveryPixel) {
    struct Case {
        int width, height;
        bool onePiece;
    };
    for (const Case c :
         {Case{6, 4, true}, Case{5, 3, true}, Case{6, 4, false}, Case{5, 3, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.onePiece ? " one piece" : " three pieces"));
        std::optional<VideoFrame> frame;
        {
            Sample s(c.width, c.height, c.onePiece);
            const int before = s.refs();
            frame = frameFromSample(s.sample);
            ASSERT_TRUE(frame);
            gst_sample_unref(std::exchange(s.sample, nullptr));
            // A lent frame holds the buffer past its sample; a copy does not.
            EXPECT_EQ(s.refs(), c.onePiece ? before : before - 1);
            GstMapInfo map;
            ASSERT_TRUE(gst_buffer_map(s.buffer, &map, GST_MAP_READ));
            EXPECT_EQ(frame->dataY() == map.data, c.onePiece) << "lent, not copied";
            gst_buffer_unmap(s.buffer, &map);
        }
        // The sample and our buffer are gone: a lent frame still reads its memory.
        ASSERT_EQ(frame->width, c.width);
        ASSERT_EQ(frame->height, c.height);
        const std::uint8_t* planes[3] = {frame->dataY(), frame->dataU(), frame->dataV()};
        const int strides[3] = {frame->strideY, frame->strideU, frame->strideV};
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? c.height : (c.height + 1) / 2;
            const int columns = p == 0 ? c.width : (c.width + 1) / 2;
            for (int r = 0; r < rows; ++r)
                for (int col = 0; col < columns; ++col)
                    ASSERT_EQ(planes[p][r * strides[p] + col], p * 64 + r * 8 + col)
                        << "plane " << p << " row " << r << " column " << col;
        }
        GstVideoInfo packed;
        gst_video_info_set_format(&packed, GST_VIDEO_FORMAT_I420, c.width, c.height);
        EXPECT_LE(frame->byteSize(), GST_VIDEO_INFO_SIZE(&packed)) << "within the memory";
    }
}

// A feed into a playing pipeline: its buffers arrive with the caps last set and
// the pipeline's running time; it answers the latency query as a live source;
// once detached, pushes go nowhere and nothing breaks.
TEST_F(GstMediaPathTest, AFeedPushesIntoAPlayingChainUntilDetached) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* chain = gst_parse_bin_from_description(
        "identity ! appsink name=out sync=false async=false max-buffers=10", TRUE, nullptr);
    ASSERT_TRUE(chain);
    gst_bin_add(GST_BIN(pipeline), chain);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstElement* out = gst_bin_get_by_name(GST_BIN(chain), "out");
    GstPad* sink = gst_element_get_static_pad(chain, "sink");
    {
        PadFeed feed(sink, "test");
        GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=4,height=2");
        feed.setCaps(caps);
        gst_caps_unref(caps);
        EXPECT_EQ(feed.push(gst_buffer_new_allocate(nullptr, 12, nullptr)), GST_FLOW_OK);
        caps = gst_caps_from_string("video/x-raw,format=I420,width=2,height=2");
        feed.setCaps(caps);
        gst_caps_unref(caps);
        EXPECT_EQ(feed.push(gst_buffer_new_allocate(nullptr, 6, nullptr)), GST_FLOW_OK);

        GstClockTime previous = 0;
        for (int width : {4, 2}) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
            ASSERT_TRUE(sample);
            int w = 0;
            gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(sample), 0), "width",
                                  &w);
            EXPECT_EQ(w, width);
            const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
            EXPECT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
            EXPECT_GE(pts, previous) << "running time goes on";
            previous = pts;
            gst_sample_unref(sample);
        }

        GstQuery* latency = gst_query_new_latency();
        EXPECT_TRUE(gst_pad_peer_query(sink, latency));
        gboolean live = FALSE;
        gst_query_parse_latency(latency, &live, nullptr, nullptr);
        EXPECT_TRUE(live);
        gst_query_unref(latency);

        feed.detach();
        EXPECT_FALSE(gst_pad_is_linked(sink));
        EXPECT_EQ(feed.push(gst_buffer_new_allocate(nullptr, 6, nullptr)), GST_FLOW_NOT_LINKED);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}

}  // namespace
}  // namespace yx::rtc
