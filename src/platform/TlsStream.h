#pragma once
// A connected pair of byte streams (input and output) to host:port over TLS.
//
// The pair shares one non-blocking socket and one TLS session. Events (open
// completed, bytes available, space available, error occurred, end encountered)
// are delivered on the RunLoop the streams are scheduled on; read, write and
// rescheduling belong to that loop's thread. close() may be called from any
// thread: the socket is then torn down on the owning loop and no further event
// is delivered once close() has returned.
//
// Opening never blocks: the host name is resolved on a background queue, the
// connect and the TLS handshake run on the owning loop, and the outcome arrives
// as an event. Name lookup, connect and handshake together are bounded (30 s
// unless the factory says otherwise, timed by the owning loop's clock): past the
// bound the pair fails with ETIMEDOUT. The server's certificate chain and host
// name are always verified, against the system's trusted certificates and, when
// a CA file is named, the certificates in that PEM file as well. A failed
// handshake carries OpenSSL's reason in the error's description and a non-zero
// code.

#include <yx/RunLoop.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// OpenSSL's SSL_CTX, without OpenSSL's headers.
struct ssl_ctx_st;

namespace yx::platform {

enum class StreamEvent : std::uint32_t {
    None = 0,
    OpenCompleted = 1u << 0,
    HasBytesAvailable = 1u << 1,
    HasSpaceAvailable = 1u << 2,
    ErrorOccurred = 1u << 3,
    EndEncountered = 1u << 4,
};

enum class StreamStatus : std::int32_t {
    NotOpen = 0,
    Opening = 1,
    Open = 2,
    Reading = 3,
    Writing = 4,
    AtEnd = 5,
    Closed = 6,
    Error = 7,
};

// Failures that trying again cannot mend: the host (or its deployment) must.
enum class TrustFailure : std::uint8_t {
    None = 0,
    // The server's chain leads to no trusted CA (a CA missing, a named CA file
    // that cannot be read, an expired or self-signed certificate).
    NotTrusted,
    // The certificate is valid but for another name or address.
    OtherName,
};

// What went wrong on a stream: a code within a domain, and three texts for the log.
struct StreamError {
    std::string domain;  // "posix", "resolver", "tls" or "link"; empty: no error
    long code = 0;
    std::string description;         // what happened
    std::string recoverySuggestion;  // what might help (may be empty)
    std::string failureReason;       // why it happened (may be empty)
    TrustFailure trust = TrustFailure::None;
};

class Stream {
  public:
    using EventHandler = std::function<void(Stream& stream, StreamEvent event)>;

    virtual ~Stream() = default;
    // The receiver of this stream's events (called on the scheduled loop's thread).
    virtual void setEventHandler(EventHandler handler) = 0;
    // Events are delivered on `loop` from now on. A stream is scheduled on at most
    // one loop; both streams of a pair must be scheduled on the same loop.
    virtual void scheduleInRunLoop(RunLoop& loop) = 0;
    virtual void removeFromRunLoop(RunLoop& loop) = 0;
    // Starts opening (the pair opens once, on the first of its streams to be opened).
    virtual void open() = 0;
    // Any thread. Idempotent.
    virtual void close() = 0;
    virtual StreamStatus streamStatus() const = 0;
    // The error that put the stream into StreamStatus::Error (still given after
    // close()); empty domain when none.
    virtual StreamError streamError() const = 0;
};

class InputStream : public Stream {
  public:
    // Up to `max` bytes: the count read, 0 at the end (or with nothing to read),
    // -1 on error.
    [[nodiscard]] virtual std::ptrdiff_t read(std::uint8_t* buffer, std::size_t max) = 0;
    virtual bool hasBytesAvailable() const = 0;
};

class OutputStream : public Stream {
  public:
    // Takes up to `length` bytes: the count taken (possibly fewer than asked),
    // or -1 on error.
    [[nodiscard]] virtual std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual bool hasSpaceAvailable() const = 0;
};

struct StreamPair {
    std::shared_ptr<InputStream> input;
    std::shared_ptr<OutputStream> output;
};

struct TlsEndpoint {
    std::string host;
    // As configured, never narrowed: a value outside 1-65535 is refused, not
    // wrapped into some other port.
    std::int64_t port = 0;
    std::string trustedCAFile;  // PEM file of CAs trusted besides the system's; empty: none
};

// The client TLS contexts (lowest protocol version, peer verification and the
// trusted certificates) that the connections made through one owner share.
// Loading the system's CA bundle into a context costs hundreds of KiB, so a
// reconnect takes the context already built and only makes a session of its
// own; the host name or address each session expects stays on the session. A
// context is kept per CA file and built again when the content of that file,
// or of the system's CA bundle, changes (a digest decides, never timestamps):
// a rotated private CA is trusted from the next connection on, and the one it
// replaced no longer is, while open sessions keep the context they started
// with. The system's hashed certificate folders are not cached: each session
// looks into them afresh. A context that cannot be built is not kept. Any thread.
class TlsContextCache {
  public:
    TlsContextCache();
    ~TlsContextCache();
    TlsContextCache(const TlsContextCache&) = delete;
    TlsContextCache& operator=(const TlsContextCache&) = delete;

    // The context for `trustedCAFile` (empty: the system's CAs only), built now
    // if there is none yet or its files changed. Null, with `error` set as the
    // failed connection reports it, when it cannot be built (a named file that
    // cannot be loaded, say).
    std::shared_ptr<ssl_ctx_st> context(const std::string& trustedCAFile, StreamError& error);
    // Contexts built so far.
    std::uint64_t contextsBuilt() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Makes stream pairs; the link takes one so that tests can hand it fakes.
class StreamFactory {
  public:
    virtual ~StreamFactory() = default;
    virtual StreamPair createPair(const TlsEndpoint& endpoint) = 0;
};

inline constexpr Duration kDefaultOpenTimeout = std::chrono::seconds(30);

// The TCP liveness timers of a pair's socket. A path that stops moving bytes
// without a reset (a NAT mapping dropped while idle, a hung proxy) would
// otherwise leave the stream open and silent for good: with these the kernel
// fails it (ErrorOccurred, ETIMEDOUT) within about a minute.
struct KeepaliveTimers {
    Duration idle = std::chrono::seconds(30);      // quiet time before the first probe
    Duration interval = std::chrono::seconds(10);  // between unanswered probes
    int probes = 3;                                // unanswered probes that end it
    // How long sent data may stay unacknowledged, or unsent for want of
    // room at the peer, before the connection is ended (TCP_USER_TIMEOUT).
    Duration userTimeout = std::chrono::seconds(60);
};

// Sets SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT and
// TCP_USER_TIMEOUT on a TCP socket (whole seconds for the keepalive timers, at
// least one). False, with errno, when one of them is refused.
bool applyKeepalive(int fd, const KeepaliveTimers& timers);

// A pair over OpenSSL; not yet opened. `openTimeout` bounds name lookup,
// connect and handshake together. The TLS context comes from `contexts` (which
// the pair keeps alive while it needs it); without one the pair builds its own.
StreamPair createTlsStreamPair(const TlsEndpoint& endpoint,
                               Duration openTimeout = kDefaultOpenTimeout,
                               KeepaliveTimers keepalive = {},
                               std::shared_ptr<TlsContextCache> contexts = nullptr);

// Its pairs share one TLS context cache, so the link that holds the factory
// keeps its trust store across reconnects.
class TlsStreamFactory final : public StreamFactory {
  public:
    explicit TlsStreamFactory(Duration openTimeout = kDefaultOpenTimeout,
                              KeepaliveTimers keepalive = {})
        : openTimeout_(openTimeout), keepalive_(keepalive) {}
    StreamPair createPair(const TlsEndpoint& endpoint) override {
        return createTlsStreamPair(endpoint, openTimeout_, keepalive_, contexts_);
    }
    const TlsContextCache& contexts() const { return *contexts_; }

  private:
    Duration openTimeout_;
    KeepaliveTimers keepalive_;
    std::shared_ptr<TlsContextCache> contexts_ = std::make_shared<TlsContextCache>();
};

const char* toString(StreamEvent event);

}  // namespace yx::platform
