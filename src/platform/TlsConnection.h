#pragma once
// The connection behind a TLS stream pair (TlsStream.h): the socket, the TLS
// session and the buffers the pair's two streams share, its open (name lookup,
// connect, handshake, all under one bound) and the delivery of the streams'
// events on the loop they are scheduled on. Internal to the platform folder:
// the rest of the SDK reaches it through the streams createTlsStreamPair makes.
//
// Threads and locks: everything touching the socket or the session runs on the
// owning loop's thread; `mutex_` (taken through LockedLogging, so that regions
// under it may log) guards what other threads may look at (close, status, the
// loop). It is the only lock of a connection, and no other lock is taken under
// it but the log's and the loop's: the shared context (TlsContextCache's lock)
// is fetched on the owning thread with `mutex_` free.

#include "platform/TlsStream.h"

#include <yx/RunLoop.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// OpenSSL's and the resolver's types, without their headers.
struct ssl_st;
struct addrinfo;

namespace yx::platform {

// The socket, the TLS session and the buffers shared by the two streams of a
// pair.
class TlsConnection : public std::enable_shared_from_this<TlsConnection> {
  public:
    // The stream of the pair a call comes from.
    enum Side { kInput = 0, kOutput = 1 };

    TlsConnection(TlsEndpoint endpoint, Duration openTimeout, KeepaliveTimers keepalive,
                  std::shared_ptr<TlsContextCache> contexts);

    ~TlsConnection();
    void attach(Side side, Stream* stream);
    void setHandler(Side side, Stream::EventHandler h);
    void schedule(Side side, RunLoop& loop);

    // Owner thread of `loop`.
    void unschedule(Side side, RunLoop& loop);
    void open();
    void close(Side side);
    StreamStatus status(Side side) const;

    // Kept after close(): whoever hears of the failure may close the pair
    // before the error is read.
    StreamError error() const;

    // --- owner thread ---

    std::ptrdiff_t read(std::uint8_t* buf, std::size_t max);
    bool hasBytesAvailable() const;
    std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length);
    bool hasSpaceAvailable() const;

  private:
    enum class State {
        Idle,         // not opened yet
        Resolving,    // getaddrinfo on a background queue
        Connecting,   // non-blocking connect in progress
        Handshaking,  // TLS handshake in progress
        Open,
        Failed,
        Closed,  // both sides closed, socket torn down
    };
    struct SslFree {
        void operator()(ssl_st* p) const;
    };

    bool closed(Side s) const;
    bool failed() const;
    bool stateIs(State s) const;

    // Work for the owning loop. It never captures the connection itself: a job
    // parked in the connection must not keep it alive.
    using Job = std::function<void(TlsConnection&)>;

    // Runs job on the owning loop (now, when already there).
    void onLoop(Job job);

    // Queues job for the loop the pair is scheduled on when the job comes up,
    // not the one it was on when queued: the streams may move between loops
    // meanwhile, and their work must neither run on the loop they left (another
    // thread) nor be lost there. With no loop, the job waits for the next one.
    // Once the pair is closed only the teardown still matters: a job that finds
    // the streams moved after their close is dropped (their loop may be gone).
    void dispatch(Job job, bool evenWhenClosed = false);
    void dispatchLocked(Job job, bool evenWhenClosed);

    // On the loop the pair was just scheduled on (or moved to). Watches the
    // socket from here, and tells again what the streams may have missed while
    // moving: level-triggered readiness covers the socket, not bytes already
    // taken from it into our buffer or decrypted inside the TLS session.
    void resume(Side side);
    void resolved(int rc, std::shared_ptr<addrinfo> result);
    void connectNext();
    void onFdEvent(std::uint32_t events);
    void startTls();
    void handshake();
    void fillInbound();

    // Tells the reader about buffered bytes, or about the end once they are read.
    void pumpInput();
    void schedulePump();
    void flush(bool fromEvent);
    void setWant(std::uint32_t events);
    void updateWatch();

    // NB: called with mutex_ held; the loop calls back later, never from here.
    void applyWatchLocked();
    void dropSocket();
    void teardown();

    // Failure: the socket goes, the error is kept, and both open streams hear of
    // it (the output first). From inside a caller's write the events are posted,
    // so the caller never re-enters itself.
    void fail(StreamError e, bool fromEvent);

    // NB: called with mutex_ held. The timer only holds a weak reference.
    void armOpenTimerLocked(RunLoop& loop, Duration bound);

    // NB: called with mutex_ held; cancelling never calls back.
    void cancelOpenTimerLocked();
    void openTimedOut();
    void setState(State s);
    void deliver(Side side, StreamEvent event);

    const TlsEndpoint endpoint_;
    const Duration openTimeout_;
    const KeepaliveTimers keepalive_;
    const std::shared_ptr<TlsContextCache> contexts_;

    // Taken through LockedLogging: regions under it may log (directly, or in
    // the loop's watch calls), and a log sink may call back into the streams.
    mutable std::mutex mutex_;
    RunLoop* loop_ = nullptr;
    State state_ = State::Idle;
    bool opened_ = false;
    bool closed_[2] = {false, false};
    bool scheduled_[2] = {false, false};
    bool endDelivered_ = false;
    Stream* streams_[2] = {nullptr, nullptr};
    Stream::EventHandler handlers_[2];
    StreamError error_;
    WatchId watch_ = 0;
    std::uint32_t want_ = 0;
    std::uint32_t watchedEvents_ = 0;
    // Changes whenever the pair leaves a loop or joins one: a job posted under
    // an older value reached a loop the streams have left.
    std::uint64_t epoch_ = 0;
    std::vector<Job> parked_;  // queued while on no loop
    // The bound on opening: a timer on the loop the pair is on, or, while the
    // pair is on no loop, the time that was left.
    TimerId openTimer_ = 0;
    RunLoop* openTimerLoop_ = nullptr;
    TimePoint openDeadline_{};
    std::optional<Duration> openTimeLeft_;

    // Owner thread only.
    int fd_ = -1;
    std::shared_ptr<addrinfo> addresses_;
    const addrinfo* nextAddress_ = nullptr;
    std::shared_ptr<ssl_ctx_st> ctx_;  // shared with the other sessions of the cache
    std::unique_ptr<ssl_st, SslFree> ssl_;
    std::vector<std::uint8_t> in_;
    std::size_t inStart_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t outStart_ = 0;
    bool peerClosed_ = false;
    bool pumpQueued_ = false;
};

}  // namespace yx::platform
