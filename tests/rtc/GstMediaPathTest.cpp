// The GStreamer engine's media paths outside a call: decoded or captured frames
// lent to the interface's frames, and the feed that pushes a capture into a
// send chain.

#include <rtc/gst/GstInternal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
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

// A feed into a playing chain: until the call connects, its buffers go through
// the appsrc's thread; after, they go through on the pushing thread. Either way
// they arrive with the caps last set and the pipeline's running time, and the
// chain answers the latency query as a live one. Once detached, pushes go
// nowhere and nothing breaks.
TEST_F(GstMediaPathTest, AFeedPushesOnItsOwnThreadOnceConnectedUntilDetached) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* chain = gst_parse_bin_from_description(
        "appsrc name=feed is-live=true format=time do-timestamp=true ! funnel name=join ! "
        "identity name=encoder ! appsink name=out sync=false async=false max-buffers=10",
        FALSE, nullptr);
    ASSERT_TRUE(chain);
    gst_bin_add(GST_BIN(pipeline), chain);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstElement* out = gst_bin_get_by_name(GST_BIN(chain), "out");
    // The thread of each buffer through the "encoder".
    struct Threads {
        std::mutex mutex;
        std::vector<GThread*> seen;
    } threads;
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(chain), "encoder");
    GstPad* encoderIn = gst_element_get_static_pad(encoder, "sink");
    gst_pad_add_probe(
        encoderIn, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* t = static_cast<Threads*>(data);
            std::lock_guard lock(t->mutex);
            t->seen.push_back(g_thread_self());
            return GST_PAD_PROBE_OK;
        },
        &threads, nullptr);
    auto setCaps = [](PadFeed& feed, int width) {
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                            G_TYPE_INT, width, "height", G_TYPE_INT, 2, nullptr);
        feed.setCaps(caps);
        gst_caps_unref(caps);
    };
    {
        PadFeed feed(chain, "test");
        setCaps(feed, 4);
        EXPECT_EQ(feed.push(gst_buffer_new_allocate(nullptr, 12, nullptr)), GST_FLOW_OK);
        GstSample* first = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
        ASSERT_TRUE(first);
        feed.pushDirectly();
        EXPECT_EQ(feed.push(gst_buffer_new_allocate(nullptr, 12, nullptr)), GST_FLOW_OK);
        setCaps(feed, 2);
        EXPECT_EQ(feed.push(gst_buffer_new_allocate(nullptr, 6, nullptr)), GST_FLOW_OK);

        GstClockTime previous = 0;
        int index = 0;
        for (int width : {4, 4, 2}) {
            SCOPED_TRACE(index);
            GstSample* sample =
                index == 0 ? first
                           : gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
            ++index;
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
        {
            std::lock_guard lock(threads.mutex);
            ASSERT_EQ(threads.seen.size(), 3u);
            EXPECT_NE(threads.seen[0], g_thread_self()) << "before: the appsrc's thread";
            EXPECT_EQ(threads.seen[1], g_thread_self()) << "after: the pushing thread";
            EXPECT_EQ(threads.seen[2], g_thread_self());
        }

        GstQuery* latency = gst_query_new_latency();
        EXPECT_TRUE(gst_pad_peer_query(encoderIn, latency)) << "asked upstream of the encoder";
        gboolean live = FALSE;
        gst_query_parse_latency(latency, &live, nullptr, nullptr);
        EXPECT_TRUE(live);
        gst_query_unref(latency);

        feed.detach();
        EXPECT_EQ(feed.push(gst_buffer_new_allocate(nullptr, 6, nullptr)), GST_FLOW_NOT_LINKED);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(encoderIn);
    gst_object_unref(encoder);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}

}  // namespace
}  // namespace yx::rtc
