// The connection behind a TLS stream pair (TlsConnection.h): its open, its
// reads and writes through the TLS session, and the socket glue under it.

#include "platform/TlsConnection.h"

#include "platform/TlsContext.h"

#include <yx/Log.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yx::platform {
namespace {

// A socket BIO whose writes never raise SIGPIPE: a peer that went away must show
// up as a write error on the stream, not kill the host process. (The stock socket
// BIO writes with write(2); a library must not change the process's signal setup.)
int socketFd(BIO* b) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
}

int socketWrite(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        n = ::send(socketFd(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int socketRead(BIO* b, char* data, int len) {
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        n = ::recv(socketFd(b), data, static_cast<std::size_t>(len), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

long socketCtrl(BIO* b, int cmd, long, void* ptr) {
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_C_GET_FD:
            if (ptr) *static_cast<int*>(ptr) = socketFd(b);
            return socketFd(b);
        default:
            return 0;
    }
}

int socketCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

// The socket stays ours (closed by the connection), never the BIO's.
BIO* newSocketBio(int fd) {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "yx socket");
        BIO_meth_set_write(m, socketWrite);
        BIO_meth_set_read(m, socketRead);
        BIO_meth_set_ctrl(m, socketCtrl);
        BIO_meth_set_create(m, socketCreate);
        return m;
    }();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return bio;
}

// Received bytes are taken from the socket into a buffer of at most this size;
// beyond it the socket is left alone until the reader drains the buffer.
constexpr std::size_t kInboundHighWater = 1u << 20;
// Bytes the output stream takes before the socket has sent them. Large enough
// for any frame the SDK writes; a writer that runs past it gets a short write.
constexpr std::size_t kOutboundLimit = 80u << 20;
constexpr std::size_t kReadChunk = 16384;

struct AddrInfoFree {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

bool isIpLiteral(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

StreamError posixError(int err, const char* what) {
    return StreamError{"posix", err, std::strerror(err), "Check the network and try again",
                       std::string(what) + ": " + std::strerror(err)};
}

}  // namespace

void TlsConnection::SslFree::operator()(ssl_st* p) const {
    SSL_free(p);
}

TlsConnection::TlsConnection(TlsEndpoint endpoint, Duration openTimeout, KeepaliveTimers keepalive,
                             std::shared_ptr<TlsContextCache> contexts)
    : endpoint_(std::move(endpoint)),
      openTimeout_(openTimeout),
      keepalive_(keepalive),
      contexts_(std::move(contexts)) {}

TlsConnection::~TlsConnection() {
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void TlsConnection::attach(Side side, Stream* stream) {
    yx::log::LockedLogging lock(mutex_);
    streams_[side] = stream;
}

void TlsConnection::setHandler(Side side, Stream::EventHandler h) {
    yx::log::LockedLogging lock(mutex_);
    handlers_[side] = std::move(h);
}

void TlsConnection::schedule(Side side, RunLoop& loop) {
    {
        yx::log::LockedLogging lock(mutex_);
        if (loop_ && loop_ != &loop) {
            YX_LOG("TlsStream: scheduled on a second loop before removal; ignored");
            return;
        }
        scheduled_[side] = true;
        if (!loop_) {
            loop_ = &loop;
            ++epoch_;
            // An open still under way keeps its bound: what was left of it
            // goes on from the new loop.
            if (openTimeLeft_) armOpenTimerLocked(loop, *std::exchange(openTimeLeft_, {}));
            // Work queued while the pair was on no loop runs here now.
            std::vector<Job> parked;
            parked.swap(parked_);
            for (auto& job : parked) dispatchLocked(std::move(job), state_ == State::Closed);
        }
    }
    if (loop.isCurrent()) updateWatch();
    // Events are told from a task of their own, never from inside this call.
    dispatch([side](TlsConnection& c) { c.resume(side); });
}

void TlsConnection::unschedule(Side side, RunLoop& loop) {
    yx::log::LockedLogging lock(mutex_);
    if (loop_ != &loop) return;
    scheduled_[side] = false;
    if (scheduled_[kInput] || scheduled_[kOutput]) return;
    if (watch_ != 0) loop.unwatch(watch_);
    if (openTimer_ != 0) {
        // The timer cannot stay on a loop the pair leaves (it may end with
        // its thread); the rest of the bound follows the pair.
        const TimePoint now = loop.now();
        const Duration left = openDeadline_ > now ? openDeadline_ - now : Duration::zero();
        cancelOpenTimerLocked();
        openTimeLeft_ = left;
    }
    watch_ = 0;
    watchedEvents_ = 0;
    loop_ = nullptr;
    ++epoch_;  // work already queued on this loop now waits for the next one
}

void TlsConnection::open() {
    RunLoop* loop;
    {
        yx::log::LockedLogging lock(mutex_);
        opened_ = true;
        if (state_ != State::Idle) return;
        loop = loop_;
        if (!loop) {
            YX_LOG("TlsStream: open before the stream was scheduled on a loop");
            state_ = State::Failed;
            error_ = StreamError{"link", EINVAL, "Stream not scheduled", "",
                                 "A stream must be scheduled on a run loop before it opens"};
            return;
        }
        state_ = State::Resolving;
        if (endpoint_.port >= 1 && endpoint_.port <= 65535) armOpenTimerLocked(*loop, openTimeout_);
    }
    if (endpoint_.port < 1 || endpoint_.port > 65535) {
        // Never narrowed into some other port: nothing is looked up or connected.
        return fail(
            StreamError{"link", EINVAL, "Invalid server port", "Configure a port from 1 to 65535",
                        "Port " + std::to_string(endpoint_.port) + " is outside 1-65535"},
            /*fromEvent=*/false);
    }
    // Name resolution blocks, so it runs on a background queue; the outcome
    // comes back to the owning loop.
    std::weak_ptr<TlsConnection> weak = weak_from_this();
    const std::string host = endpoint_.host;
    const std::string port = std::to_string(endpoint_.port);
    BackgroundQueue::global().post([weak, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* res = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
        auto result = std::shared_ptr<addrinfo>(res, AddrInfoFree{});
        auto self = weak.lock();
        if (!self) return;
        self->onLoop([rc, result](TlsConnection& c) { c.resolved(rc, result); });
    });
}

void TlsConnection::close(Side side) {
    RunLoop* loop;
    {
        yx::log::LockedLogging lock(mutex_);
        closed_[side] = true;
        handlers_[side] = nullptr;
        if (!(closed_[kInput] && closed_[kOutput])) return;
        if (state_ == State::Closed) return;
        state_ = State::Closed;
        loop = loop_;
    }
    if (!loop || loop->isCurrent()) {
        teardown();
    } else {
        dispatch([](TlsConnection& c) { c.teardown(); }, /*evenWhenClosed=*/true);
    }
}

StreamStatus TlsConnection::status(Side side) const {
    yx::log::LockedLogging lock(mutex_);
    if (closed_[side]) return StreamStatus::Closed;
    switch (state_) {
        case State::Idle:
            return opened_ ? StreamStatus::Opening : StreamStatus::NotOpen;
        case State::Resolving:
        case State::Connecting:
        case State::Handshaking:
            return StreamStatus::Opening;
        case State::Open:
            return side == kInput && endDelivered_ ? StreamStatus::AtEnd : StreamStatus::Open;
        case State::Failed:
            return StreamStatus::Error;
        case State::Closed:
            return StreamStatus::Closed;
    }
    return StreamStatus::Error;
}

StreamError TlsConnection::error() const {
    yx::log::LockedLogging lock(mutex_);
    return error_;
}

std::ptrdiff_t TlsConnection::read(std::uint8_t* buf, std::size_t max) {
    if (closed(kInput)) return -1;
    if (failed()) return -1;
    const std::size_t n = std::min(max, in_.size() - inStart_);
    if (n > 0) std::memcpy(buf, in_.data() + inStart_, n);
    inStart_ += n;
    if (inStart_ == in_.size()) {
        in_.clear();
        inStart_ = 0;
    }
    // Draining may let the socket be read again, or the end be told.
    if (in_.size() - inStart_ < kInboundHighWater) schedulePump();
    return static_cast<std::ptrdiff_t>(n);
}

bool TlsConnection::hasBytesAvailable() const {
    return in_.size() > inStart_;
}

std::ptrdiff_t TlsConnection::write(const std::uint8_t* bytes, std::size_t length) {
    {
        yx::log::LockedLogging lock(mutex_);
        if (closed_[kOutput] || state_ == State::Failed || state_ == State::Closed ||
            state_ == State::Idle)
            return -1;
    }
    const std::size_t pending = out_.size() - outStart_;
    const std::size_t room = pending < kOutboundLimit ? kOutboundLimit - pending : 0;
    const std::size_t n = std::min(length, room);
    out_.insert(out_.end(), bytes, bytes + n);
    if (stateIs(State::Open)) flush(/*fromEvent=*/false);
    return static_cast<std::ptrdiff_t>(n);
}

bool TlsConnection::hasSpaceAvailable() const {
    yx::log::LockedLogging lock(mutex_);
    if (closed_[kOutput]) return false;
    const bool usable = state_ == State::Resolving || state_ == State::Connecting ||
                        state_ == State::Handshaking || state_ == State::Open;
    return usable && out_.size() - outStart_ < kOutboundLimit;
}

bool TlsConnection::closed(Side s) const {
    yx::log::LockedLogging lock(mutex_);
    return closed_[s];
}

bool TlsConnection::failed() const {
    return stateIs(State::Failed);
}

bool TlsConnection::stateIs(State s) const {
    yx::log::LockedLogging lock(mutex_);
    return state_ == s;
}

void TlsConnection::onLoop(Job job) {
    RunLoop* loop;
    {
        yx::log::LockedLogging lock(mutex_);
        loop = loop_;
    }
    if (loop && loop->isCurrent()) {
        job(*this);
    } else {
        dispatch(std::move(job));
    }
}

void TlsConnection::dispatch(Job job, bool evenWhenClosed) {
    yx::log::LockedLogging lock(mutex_);
    dispatchLocked(std::move(job), evenWhenClosed);
}

void TlsConnection::dispatchLocked(Job job, bool evenWhenClosed) {
    if (!loop_) {
        parked_.push_back(std::move(job));
        return;
    }
    loop_->post([self = shared_from_this(), epoch = epoch_, evenWhenClosed,
                 job = std::move(job)]() mutable {
        {
            yx::log::LockedLogging lock(self->mutex_);
            if (self->epoch_ != epoch) {
                // Moved since: this is the old loop's thread; pass it on.
                if (self->state_ != State::Closed || evenWhenClosed)
                    self->dispatchLocked(std::move(job), evenWhenClosed);
                return;
            }
        }
        job(*self);
    });
}

void TlsConnection::resume(Side side) {
    updateWatch();
    if (!stateIs(State::Open)) return;
    if (side == kInput) {
        if (ssl_ && SSL_pending(ssl_.get()) > 0 && in_.size() - inStart_ < kInboundHighWater) {
            fillInbound();
            if (!stateIs(State::Open)) return;
        }
        if (hasBytesAvailable() || (peerClosed_ && !endDelivered_)) {
            // A pump queued before the move may sit on the old loop for good
            // (nothing says it runs again); it passes on here if it does.
            pumpQueued_ = false;
            schedulePump();
        }
    } else if (hasSpaceAvailable()) {
        // A writer waiting for room hears of it on its new loop.
        deliver(kOutput, StreamEvent::HasSpaceAvailable);
    }
}

void TlsConnection::resolved(int rc, std::shared_ptr<addrinfo> result) {
    if (!stateIs(State::Resolving)) return;
    if (rc != 0) {
        fail(StreamError{"resolver", rc, gai_strerror(rc), "Check the server address",
                         "Cannot resolve host " + endpoint_.host},
             true);
        return;
    }
    addresses_ = std::move(result);
    nextAddress_ = addresses_.get();
    connectNext();
}

void TlsConnection::connectNext() {
    int lastErr = ECONNREFUSED;
    while (nextAddress_) {
        const addrinfo* ai = nextAddress_;
        nextAddress_ = nextAddress_->ai_next;
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        const int one = 1;
        // Best effort: without it small frames only wait a little longer.
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Without them a dead path is never noticed; the stream still works.
        if (!applyKeepalive(fd, keepalive_))
            YX_LOG("tls: keepalive timers not set on the socket: errno %d", errno);
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
            fd_ = fd;
            setState(State::Connecting);
            updateWatch();
            return;
        }
        lastErr = errno;
        ::close(fd);
    }
    addresses_.reset();
    fail(posixError(lastErr, "connect"), true);
}

void TlsConnection::onFdEvent(std::uint32_t events) {
    auto keepAlive = shared_from_this();
    State s;
    {
        yx::log::LockedLogging lock(mutex_);
        s = state_;
    }
    switch (s) {
        case State::Connecting: {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0 && !(events & kFdError)) {
                addresses_.reset();
                startTls();
            } else if (err != 0 || (events & kFdError)) {
                if (err == 0) err = ECONNREFUSED;
                dropSocket();
                if (nextAddress_) {
                    connectNext();
                } else {
                    fail(posixError(err, "connect"), true);
                }
            }
            break;
        }
        case State::Handshaking:
            handshake();
            break;
        case State::Open:
            if (events & (kFdReadable | kFdError)) fillInbound();
            if (stateIs(State::Open) && (events & kFdWritable)) flush(true);
            if (stateIs(State::Open)) updateWatch();
            break;
        default:
            break;
    }
}

void TlsConnection::startTls() {
    StreamError error;
    ctx_ = contexts_->context(endpoint_.trustedCAFile, error);
    if (!ctx_) return fail(std::move(error), true);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_) return fail(tlsError("SSL_new"), true);
    if (!useOwnVerifyStore(ssl_.get(), ctx_.get()))
        return fail(tlsError("reading the system's certificate folders"), true);
    BIO* bio = newSocketBio(fd_);
    if (!bio) return fail(tlsError("BIO_new"), true);
    SSL_set_bio(ssl_.get(), bio, bio);  // the SSL object owns the BIO from here
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Without the expected name or address the chain alone would be checked:
    // failing to set it fails the connection.
    bool named;
    if (isIpLiteral(endpoint_.host)) {
        named =
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), endpoint_.host.c_str()) == 1;
    } else {
        // The server name indication only helps a server choose its certificate.
        (void)SSL_set_tlsext_host_name(ssl_.get(), endpoint_.host.c_str());
        named = SSL_set1_host(ssl_.get(), endpoint_.host.c_str()) == 1;
    }
    if (!named) return fail(tlsError("setting the expected server name"), true);
    SSL_set_connect_state(ssl_.get());
    setState(State::Handshaking);
    handshake();
}

void TlsConnection::handshake() {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_.get());
    if (r == 1) {
        setState(State::Open);
        {
            yx::log::LockedLogging lock(mutex_);
            cancelOpenTimerLocked();
        }
        deliver(kInput, StreamEvent::OpenCompleted);
        deliver(kOutput, StreamEvent::OpenCompleted);
        if (!stateIs(State::Open)) return;
        if (out_.size() > outStart_) flush(true);
        if (!stateIs(State::Open)) return;
        deliver(kOutput, StreamEvent::HasSpaceAvailable);
        if (!stateIs(State::Open)) return;
        // Application data may have arrived with the last handshake record.
        if (SSL_pending(ssl_.get()) > 0) fillInbound();
        if (stateIs(State::Open)) updateWatch();
        return;
    }
    const int sysErr = errno;
    const int err = SSL_get_error(ssl_.get(), r);
    if (err == SSL_ERROR_WANT_READ) {
        setWant(kFdReadable);
    } else if (err == SSL_ERROR_WANT_WRITE) {
        setWant(kFdWritable);
    } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && sysErr == 0) {
        // The server ended the connection inside the handshake.
        fail(StreamError{"tls", SSL_ERROR_SYSCALL,
                         "TLS handshake failed: the server closed the connection",
                         "Check the server address and port",
                         "End of stream during the TLS handshake"},
             true);
    } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        // The socket failed under the handshake (OpenSSL has nothing to add).
        StreamError e = posixError(sysErr, "TLS handshake");
        e.description = "TLS handshake failed: " + e.description;
        fail(e, true);
    } else {
        StreamError e = tlsError("handshake", err);
        const long verify = SSL_get_verify_result(ssl_.get());
        if (verify != X509_V_OK) {
            // The chain or the name did not check out: say which, with its
            // verification code.
            e.code = verify;
            e.description += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
            e.recoverySuggestion = "Check the server's certificate and the trusted CAs";
            e.trust =
                verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH
                    ? TrustFailure::OtherName
                    : TrustFailure::NotTrusted;
        }
        fail(e, true);
    }
}

void TlsConnection::fillInbound() {
    bool gotBytes = false;
    while (in_.size() - inStart_ < kInboundHighWater) {
        std::uint8_t chunk[kReadChunk];
        ERR_clear_error();
        const int r = SSL_read(ssl_.get(), chunk, sizeof chunk);
        if (r > 0) {
            if (inStart_ > 0 && inStart_ == in_.size()) {
                in_.clear();
                inStart_ = 0;
            }
            in_.insert(in_.end(), chunk, chunk + r);
            gotBytes = true;
            continue;
        }
        const int err = SSL_get_error(ssl_.get(), r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
        if (err == SSL_ERROR_ZERO_RETURN ||
            (err == SSL_ERROR_SSL &&
             ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
            (err == SSL_ERROR_SYSCALL && errno == 0)) {
            // Many peers close without a TLS close_notify; both are the end.
            ERR_clear_error();
            peerClosed_ = true;
            break;
        }
        const int sysErr = errno;
        fail(
            err == SSL_ERROR_SYSCALL ? posixError(sysErr ? sysErr : EIO, "read") : tlsError("read"),
            true);
        return;
    }
    if (gotBytes || peerClosed_) pumpInput();
}

void TlsConnection::pumpInput() {
    pumpQueued_ = false;
    if (closed(kInput) || !stateIs(State::Open)) return;
    if (hasBytesAvailable()) {
        deliver(kInput, StreamEvent::HasBytesAvailable);
        // Bytes left unread are announced again on the next turn, so a reader
        // taking one chunk per event still gets all of them.
        if (hasBytesAvailable() || peerClosed_) schedulePump();
    } else if (peerClosed_ && !endDelivered_) {
        {
            yx::log::LockedLogging lock(mutex_);
            endDelivered_ = true;
        }
        deliver(kInput, StreamEvent::EndEncountered);
    }
    if (stateIs(State::Open)) updateWatch();
}

void TlsConnection::schedulePump() {
    if (pumpQueued_) return;
    pumpQueued_ = true;
    dispatch([](TlsConnection& c) { c.pumpInput(); });
}

void TlsConnection::flush(bool fromEvent) {
    while (out_.size() > outStart_) {
        const std::size_t n = std::min<std::size_t>(out_.size() - outStart_, 1u << 30);
        ERR_clear_error();
        const int r = SSL_write(ssl_.get(), out_.data() + outStart_, static_cast<int>(n));
        if (r > 0) {
            outStart_ += static_cast<std::size_t>(r);
            continue;
        }
        const int err = SSL_get_error(ssl_.get(), r);
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) break;
        const int sysErr = errno;
        fail(err == SSL_ERROR_SYSCALL ? posixError(sysErr ? sysErr : EPIPE, "write")
                                      : tlsError("write"),
             fromEvent);
        return;
    }
    if (outStart_ == out_.size()) {
        out_.clear();
        outStart_ = 0;
    }
    updateWatch();
}

void TlsConnection::setWant(std::uint32_t events) {
    yx::log::LockedLogging lock(mutex_);
    want_ = events;
    applyWatchLocked();
}

void TlsConnection::updateWatch() {
    yx::log::LockedLogging lock(mutex_);
    switch (state_) {
        case State::Connecting:
            want_ = kFdWritable;
            break;
        case State::Handshaking:
            break;  // set by the handshake's last want
        case State::Open:
            want_ = 0;
            if (in_.size() - inStart_ < kInboundHighWater && !peerClosed_) want_ |= kFdReadable;
            if (out_.size() > outStart_) want_ |= kFdWritable;
            break;
        default:
            want_ = 0;
            break;
    }
    applyWatchLocked();
}

void TlsConnection::applyWatchLocked() {
    if (!loop_ || !loop_->isCurrent() || fd_ < 0) return;
    if (want_ == 0) {
        // Error and hang-up are always reported; with nothing to wait for, a
        // watch would only spin on them.
        if (watch_ != 0) loop_->unwatch(watch_);
        watch_ = 0;
        watchedEvents_ = 0;
        return;
    }
    if (watch_ == 0) {
        std::weak_ptr<TlsConnection> weak = weak_from_this();
        watch_ = loop_->watchFd(fd_, want_, [weak](std::uint32_t ev) {
            if (auto self = weak.lock()) self->onFdEvent(ev);
        });
        watchedEvents_ = want_;
    } else if (watchedEvents_ != want_) {
        loop_->updateWatch(watch_, want_);
        watchedEvents_ = want_;
    }
}

void TlsConnection::dropSocket() {
    {
        yx::log::LockedLogging lock(mutex_);
        if (watch_ != 0 && loop_ && loop_->isCurrent()) loop_->unwatch(watch_);
        watch_ = 0;
        watchedEvents_ = 0;
    }
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TlsConnection::teardown() {
    {
        yx::log::LockedLogging lock(mutex_);
        cancelOpenTimerLocked();
    }
    // A courtesy close_notify on an established session; never waited for.
    if (ssl_ && fd_ >= 0 && SSL_is_init_finished(ssl_.get())) (void)SSL_shutdown(ssl_.get());
    dropSocket();
    ctx_.reset();
    in_.clear();
    out_.clear();
    inStart_ = outStart_ = 0;
}

void TlsConnection::fail(StreamError e, bool fromEvent) {
    {
        yx::log::LockedLogging lock(mutex_);
        if (state_ == State::Failed || state_ == State::Closed) return;
        state_ = State::Failed;
        error_ = e;
        cancelOpenTimerLocked();
    }
    YX_LOG("TlsStream %s:%lld failed: %s (%s)", endpoint_.host.c_str(),
           static_cast<long long>(endpoint_.port), e.description.c_str(), e.failureReason.c_str());
    dropSocket();
    if (fromEvent) {
        deliver(kOutput, StreamEvent::ErrorOccurred);
        deliver(kInput, StreamEvent::ErrorOccurred);
    } else {
        dispatch([](TlsConnection& c) {
            c.deliver(kOutput, StreamEvent::ErrorOccurred);
            c.deliver(kInput, StreamEvent::ErrorOccurred);
        });
    }
}

void TlsConnection::armOpenTimerLocked(RunLoop& loop, Duration bound) {
    std::weak_ptr<TlsConnection> weak = weak_from_this();
    openTimerLoop_ = &loop;
    openDeadline_ = loop.now() + bound;
    openTimer_ = loop.addTimer(bound, [weak] {
        if (auto self = weak.lock()) self->onLoop([](TlsConnection& c) { c.openTimedOut(); });
    });
}

void TlsConnection::cancelOpenTimerLocked() {
    if (openTimer_ != 0 && openTimerLoop_) openTimerLoop_->cancelTimer(openTimer_);
    openTimer_ = 0;
    openTimerLoop_ = nullptr;
    openTimeLeft_.reset();
}

void TlsConnection::openTimedOut() {
    const char* stage = nullptr;
    {
        yx::log::LockedLogging lock(mutex_);
        openTimer_ = 0;
        openTimerLoop_ = nullptr;
        switch (state_) {
            case State::Resolving:
                stage = "looking up the host name";
                break;
            case State::Connecting:
                stage = "connecting";
                break;
            case State::Handshaking:
                stage = "in the TLS handshake";
                break;
            default:
                return;  // opened, failed or closed meanwhile
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(openTimeout_).count();
    fail(
        StreamError{"posix", ETIMEDOUT, "Timed out opening the connection to the server",
                    "Check the network and the server address, and try again",
                    "No TLS session with " + endpoint_.host + ":" + std::to_string(endpoint_.port) +
                        " within " + std::to_string(ms) + " ms (stopped " + stage + ")"},
        true);
}

void TlsConnection::setState(State s) {
    yx::log::LockedLogging lock(mutex_);
    if (state_ != State::Failed && state_ != State::Closed) state_ = s;
}

void TlsConnection::deliver(Side side, StreamEvent event) {
    Stream::EventHandler handler;
    Stream* stream;
    {
        yx::log::LockedLogging lock(mutex_);
        if (closed_[side] || !scheduled_[side] || !streams_[side]) return;
        handler = handlers_[side];
        stream = streams_[side];
    }
    if (handler) handler(*stream, event);
}

}  // namespace yx::platform
