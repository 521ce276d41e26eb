// The engine's streaming threads: the tasks of its pipelines run on them, the
// next pipeline's tasks take them again, and they are joined with the engine.

#include <rtc/gst/GstInternal.h>

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace yx::rtc {
namespace {

std::size_t threadCount() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// Two streaming tasks (the source's and the queue's), each buffer counted at
// the sink.
struct Pipeline {
    explicit Pipeline(StreamingThreads& threads) {
        pipeline = gst_parse_launch(
            "audiotestsrc is-live=true samplesperbuffer=480 ! queue ! fakesink name=out "
            "signal-handoffs=true sync=false",
            nullptr);
        threads.adopt(pipeline);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        g_signal_connect(sink, "handoff",
                         G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer n) {
                             ++*static_cast<std::atomic<int>*>(n);
                         }),
                         &buffers);
        gst_object_unref(sink);
    }
    ~Pipeline() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    bool streams() {
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
        return test::waitUntil([&] { return buffers.load() >= 5; });
    }
    GstElement* pipeline = nullptr;
    std::atomic<int> buffers{0};
};

TEST(StreamingThreadsTest, PipelinesOneAfterAnotherStreamOnTheSameThreads) {
    ASSERT_TRUE(ensureGst());
    const std::size_t before = threadCount();
    std::optional<StreamingThreads> threads(std::in_place);
    {
        Pipeline first(*threads);
        ASSERT_TRUE(first.streams());
    }
    const std::size_t kept = threads->threadCount();
    EXPECT_GE(kept, 2u);  // one per task that ran at once
    for (int i = 0; i < 3; ++i) {
        Pipeline next(*threads);
        ASSERT_TRUE(next.streams());
    }
    EXPECT_EQ(threads->threadCount(), kept);
    {
        // Two at once need a thread each: the set grows rather than keep a task waiting.
        Pipeline a(*threads), b(*threads);
        ASSERT_TRUE(a.streams());
        ASSERT_TRUE(b.streams());
        EXPECT_GE(threads->threadCount(), 4u);
    }
    threads.reset();
    // GStreamer's own clock thread may have started meanwhile.
    EXPECT_LE(threadCount(), before + 1);
}

}  // namespace
}  // namespace yx::rtc
