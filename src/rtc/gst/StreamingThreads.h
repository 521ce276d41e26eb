#pragma once
// The engine's own streaming threads: a GstTaskPool whose threads stay for the
// engine's life, so that every call's pad tasks run on the same threads.
//
// A task from GStreamer's default pool runs on a thread that ends a little after
// the task; the memory such a thread freed stays with the allocator arena it
// used, and the next call's new threads take whichever arenas are free, so a
// process that made calls kept a little of each across a few dozen arenas.
// Threads that stay keep their arenas, and each call reuses what the last one
// freed there.
//
// A task holds its thread for its whole life, so the pool never bounds how many
// run at once: it grows to the most that ran together and keeps that many.

#include <gst/gst.h>

#include <cstddef>

namespace yx::rtc {

class StreamingThreads {
  public:
    StreamingThreads();
    // Joins the threads. Every pipeline whose tasks it ran has stopped by now; a
    // task started after this fails to start.
    ~StreamingThreads();
    StreamingThreads(const StreamingThreads&) = delete;
    StreamingThreads& operator=(const StreamingThreads&) = delete;

    // The tasks `pipeline` makes from now on run here; set before it starts. Its
    // bus drops every message, as a flushing one would: nobody reads the
    // engine's buses, and a bus that keeps messages keeps its pipeline alive.
    void serve(GstElement* pipeline);

    // Threads made so far (busy or idle). Any thread.
    std::size_t threadCount() const;

  private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    GstTaskPool* pool_;
};

}  // namespace yx::rtc
