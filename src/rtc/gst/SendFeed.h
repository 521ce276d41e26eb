#pragma once
// Captured buffers into one call's send chain, pushed on the capturing thread.

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>

namespace yx::rtc {

// A pad of our own, linked to the first element of a send chain, so that the
// capture encodes and sends on its own thread: no queue and no thread of the
// chain's own between them.
//
// Until the call's media connects, webrtcbin holds back whatever reaches its way
// out (on the pushing thread). The feed keeps the newest buffers instead, each
// stamped as it came, and pushes them first once open() has been called: the far
// end hears the same start it would have heard through a queue.
//
// With several calls sending, the capture encodes for each in turn (a 20 ms
// buffer of audio takes well under a millisecond).
//
// push() is called by one thread at a time (the capture's); open() and close()
// from any thread. A push that runs while the chain's pipeline stops meets
// flushing pads and returns; the pipeline holds no reference to the feed, and
// the feed none to the pipeline.
class SendFeed {
  public:
    // `bin` has one unlinked sink pad, "sink"; `caps` are those of every buffer.
    SendFeed(GstElement* bin, GstCaps* caps, std::string streamId, std::size_t held);
    ~SendFeed();
    SendFeed(const SendFeed&) = delete;
    SendFeed& operator=(const SendFeed&) = delete;

    // The call's media connected: the held buffers and every later one go.
    void open();
    // Nothing is sent after this (a push under way ends as it can).
    void close();
    // Takes the buffer.
    void push(GstBuffer* buffer);

  private:
    enum State { kWaiting, kOpen, kClosed };
    static gboolean onQuery(GstPad* pad, GstObject* parent, GstQuery* query);
    GstClockTime runningTime() const;
    GstFlowReturn send(GstBuffer* buffer);

    GstPad* const pad_;
    GstCaps* const caps_;
    const std::string streamId_;
    const std::size_t heldMax_;
    std::atomic<State> state_{kWaiting};
    // The pushing thread's.
    std::deque<GstBuffer*> held_;
    bool started_ = false;
};

}  // namespace yx::rtc
