// The engine's streaming threads: every task of the pipelines it serves runs at
// once, later pipelines run on the same threads, and the threads go with it.

#include <rtc/gst/GstInternal.h>

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace yx::rtc {
namespace {

// The threads that pushed buffers through the probed pads.
struct Pushers {
    std::mutex mutex;
    std::set<long> tids;

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* self = static_cast<Pushers*>(data);
        std::lock_guard lock(self->mutex);
        self->tids.insert(::syscall(SYS_gettid));
        return GST_PAD_PROBE_OK;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return tids.size();
    }
};

// `n` live pipelines of two tasks each (the source's, the queue's), served by
// `threads` and playing until the result goes; the thread behind each task is
// in `pushers` once it has pushed a buffer.
std::vector<GstElement*> startPipelines(StreamingThreads& threads, int n, Pushers& pushers) {
    std::vector<GstElement*> pipelines;
    for (int i = 0; i < n; ++i) {
        GstElement* p = gst_parse_launch(
            "audiotestsrc is-live=true samplesperbuffer=480 ! queue name=q ! fakesink name=out",
            nullptr);
        if (!p) break;
        threads.serve(p);
        for (const char* name : {"q", "out"}) {
            GstElement* e = gst_bin_get_by_name(GST_BIN(p), name);
            GstPad* pad = gst_element_get_static_pad(e, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Pushers::probe, &pushers, nullptr);
            gst_object_unref(pad);
            gst_object_unref(e);
        }
        gst_element_set_state(p, GST_STATE_PLAYING);
        pipelines.push_back(p);
    }
    return pipelines;
}

void stop(std::vector<GstElement*>& pipelines) {
    for (GstElement* p : pipelines) {
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(p);
    }
    pipelines.clear();
}

bool threadAlive(long tid) {
    return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

TEST(StreamingThreadsTest, TasksRunTogetherLaterOnesReuseTheirThreadsAndTheThreadsGoWithThePool) {
    ASSERT_TRUE(ensureGst());
    constexpr int kPipelines = 4;  // 8 tasks, each holding its thread while it plays
    std::set<long> first;
    {
        StreamingThreads threads;
        Pushers a;
        auto pipelines = startPipelines(threads, kPipelines, a);
        ASSERT_EQ(pipelines.size(), std::size_t{kPipelines});
        EXPECT_TRUE(test::waitUntil([&] { return a.count() == 2 * kPipelines; })) << a.count();
        stop(pipelines);
        first = a.tids;
        EXPECT_EQ(threads.threadCount(), std::size_t{2 * kPipelines});

        // Fewer pipelines than before: no thread is added.
        Pushers b;
        pipelines = startPipelines(threads, kPipelines / 2, b);
        EXPECT_TRUE(test::waitUntil([&] { return b.count() == kPipelines; })) << b.count();
        stop(pipelines);
        for (long tid : b.tids) EXPECT_TRUE(first.count(tid)) << "thread " << tid << " is new";
        EXPECT_EQ(threads.threadCount(), std::size_t{2 * kPipelines});
    }
    for (long tid : first) EXPECT_FALSE(threadAlive(tid)) << "thread " << tid << " outlived it";
}

}  // namespace
}  // namespace yx::rtc
