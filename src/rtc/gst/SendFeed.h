#pragma once
// Captured buffers into one call's send chain, pushed on the capturing thread.

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace yx::rtc {

// A pad of our own, linked to the first element of a send chain, so that the
// capture encodes and sends on its own thread: no queue and no thread of the
// chain's own between them.
//
// Until the call's media connects, webrtcbin holds back whatever reaches its way
// out, on the pushing thread. The feed keeps the newest buffers instead, each
// stamped as it came, and sends them as the media connects: the far end hears
// the same start, as soon, as it would through a queue.
//
// With several calls sending, the capture encodes for each in turn (a 20 ms
// buffer of audio takes well under a millisecond; a frame of video, a few).
//
// A chain's first buffer costs far more than the next ones: the encoder sets
// itself up, its first encode runs cold, and the caps are negotiated all the way
// into webrtcbin. A warm-up buffer, given at construction, does all of that
// before the media connects and is dropped at the chain's end, so the first
// captured buffer goes straight out as the media connects. Only for codecs whose
// next packets decode without the dropped one (audio; not video, whose first
// frame is the key frame).
//
// Any thread may call any of these; open() never waits for a push under way
// (that push sends what was kept). A push that runs while the chain's pipeline
// stops meets flushing pads and returns; the pipeline holds no reference to the
// feed, nor the feed to the pipeline.
class SendFeed {
  public:
    // `bin` has one unlinked sink pad, "sink", and its chain's end, "src"; `caps`
    // are those of every buffer until setCaps(). Takes `warmUp` (may be null).
    SendFeed(GstElement* bin, GstCaps* caps, std::string streamId, std::size_t kept,
             GstBuffer* warmUp = nullptr);
    ~SendFeed();
    SendFeed(const SendFeed&) = delete;
    SendFeed& operator=(const SendFeed&) = delete;

    // The call's media connected: the kept buffers go, and every later one.
    void open();
    // Nothing is sent after this (a push under way ends as it can).
    void close();
    // Takes the buffer.
    void push(GstBuffer* buffer);
    // The caps of the buffers pushed from now on (a camera restarted at another
    // size). The buffers kept under the old caps are dropped.
    void setCaps(GstCaps* caps);

  private:
    enum State { kWaiting, kOpen, kClosed };
    static gboolean onQuery(GstPad* pad, GstObject* parent, GstQuery* query);
    GstClockTime runningTime() const;
    void warm(GstElement* bin, GstBuffer* buffer);  // under mutex_
    void sendKept();                                // under mutex_
    void send(GstBuffer* buffer);                   // under mutex_

    GstPad* const pad_;
    const std::string streamId_;
    const std::size_t keptMax_;
    std::atomic<State> state_{kWaiting};
    std::mutex mutex_;
    std::deque<GstBuffer*> kept_;
    GstCaps* caps_;
    bool started_ = false;   // stream-start and segment sent
    bool capsSent_ = false;  // caps_ sent
};

}  // namespace yx::rtc
