// A pair of byte streams to host:port over TLS: the two streams over their
// shared connection (TlsConnection.h), the pair's factory and the socket's
// keepalive timers. The TLS contexts are in TlsContext.cpp.

#include "platform/TlsStream.h"

#include "platform/OpenSsl.h"
#include "platform/TlsConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace yx::platform {
namespace {

// Passes each call on to one shared connection, with kInput or kOutput saying which side is meant.
// The streams keep no state besides their shared_ptr, so status, handler and scheduling are asked
// of the connection per side, while open() and streamError() name no side and act for the pair.
// createTlsStreamPair builds the connection first, then the two streams, which attach themselves
// as they are constructed. applyKeepalive stands apart and needs only a socket descriptor.
class TlsInputStream final : public InputStream {
  public:
    explicit TlsInputStream(std::shared_ptr<TlsConnection> c) : c_(std::move(c)) {
        // The connection gets a plain pointer, not a share in ownership, so the destructor must
        // take it back.
        c_->attach(TlsConnection::kInput, this);
    }
    ~TlsInputStream() override {
        // Closing comes first because no event is delivered once close() has returned; only then
        // is the pointer cleared. The connection can outlive this object through the other stream.
        c_->close(TlsConnection::kInput);
        c_->attach(TlsConnection::kInput, nullptr);
    }
    void setEventHandler(EventHandler h) override {
        c_->setHandler(TlsConnection::kInput, std::move(h));
    }
    void scheduleInRunLoop(RunLoop& loop) override { c_->schedule(TlsConnection::kInput, loop); }
    void removeFromRunLoop(RunLoop& loop) override { c_->unschedule(TlsConnection::kInput, loop); }
    void open() override { c_->open(); }
    void close() override { c_->close(TlsConnection::kInput); }
    StreamStatus streamStatus() const override { return c_->status(TlsConnection::kInput); }
    StreamError streamError() const override { return c_->error(); }
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t max) override {
        return c_->read(buffer, max);
    }
    bool hasBytesAvailable() const override { return c_->hasBytesAvailable(); }

  private:
    std::shared_ptr<TlsConnection> c_;
};

// Mirrors TlsInputStream for the writing side, with the same close-then-detach order on
// destruction.
class TlsOutputStream final : public OutputStream {
  public:
    explicit TlsOutputStream(std::shared_ptr<TlsConnection> c) : c_(std::move(c)) {
        c_->attach(TlsConnection::kOutput, this);
    }
    ~TlsOutputStream() override {
        c_->close(TlsConnection::kOutput);
        c_->attach(TlsConnection::kOutput, nullptr);
    }
    void setEventHandler(EventHandler h) override {
        c_->setHandler(TlsConnection::kOutput, std::move(h));
    }
    void scheduleInRunLoop(RunLoop& loop) override { c_->schedule(TlsConnection::kOutput, loop); }
    void removeFromRunLoop(RunLoop& loop) override { c_->unschedule(TlsConnection::kOutput, loop); }
    void open() override { c_->open(); }
    void close() override { c_->close(TlsConnection::kOutput); }
    StreamStatus streamStatus() const override { return c_->status(TlsConnection::kOutput); }
    StreamError streamError() const override { return c_->error(); }
    std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override {
        return c_->write(bytes, length);
    }
    bool hasSpaceAvailable() const override { return c_->hasSpaceAvailable(); }

  private:
    std::shared_ptr<TlsConnection> c_;
};

}  // namespace

bool applyKeepalive(int fd, const KeepaliveTimers& timers) {
    // Casting drops fractions, so 1500 ms gives 1 and 500 ms gives 0, raised to 1. Clamping
    // happens in 64 bits, before narrowing to int, so a huge duration cannot wrap; Linux refuses
    // keepalive times above 32767 s.
    const auto wholeSeconds = [](Duration d) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
        return static_cast<int>(std::clamp<std::int64_t>(s, 1, 32767));
    };
    const int on = 1;
    const int idle = wholeSeconds(timers.idle);
    const int interval = wholeSeconds(timers.interval);
    const int probes = std::clamp(timers.probes, 1, 127);
    // This option counts milliseconds, unlike the timers above: 60 s becomes 60000. The floor of 1
    // matters because 0 would select the system's default.
    const auto userMs = std::chrono::duration_cast<std::chrono::milliseconds>(timers.userTimeout);
    const unsigned userTimeout =
        static_cast<unsigned>(std::clamp<std::int64_t>(userMs.count(), 1, 0x7fffffff));
    // The chain stops at the first refusal, leaving errno from that call and the options already
    // set in place.
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0;
}

StreamPair createTlsStreamPair(const TlsEndpoint& endpoint, Duration openTimeout,
                               KeepaliveTimers keepalive,
                               std::shared_ptr<TlsContextCache> contexts) {
    initOpenSsl();
    // A cache made here belongs to this pair alone, so its context is not shared with later pairs.
    if (!contexts) contexts = std::make_shared<TlsContextCache>();
    auto connection =
        std::make_shared<TlsConnection>(endpoint, openTimeout, keepalive, std::move(contexts));
    return StreamPair{std::make_shared<TlsInputStream>(connection),
                      std::make_shared<TlsOutputStream>(connection)};
}

const char* toString(StreamEvent event) {
    switch (event) {
        case StreamEvent::None:
            return "None";
        case StreamEvent::OpenCompleted:
            return "OpenCompleted";
        case StreamEvent::HasBytesAvailable:
            return "HasBytesAvailable";
        case StreamEvent::HasSpaceAvailable:
            return "HasSpaceAvailable";
        case StreamEvent::ErrorOccurred:
            return "ErrorOccurred";
        case StreamEvent::EndEncountered:
            return "EndEncountered";
    }
    // Reached by a value that is no single enumerator, such as two flags combined (2 | 4 = 6).
    return "Unknown";
}

}  // namespace yx::platform
