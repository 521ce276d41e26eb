// A pair of byte streams to host:port over TLS.

#include "platform/TlsStream.h"

#include "platform/OpenSsl.h"

#include <yx/Log.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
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

enum Side { kInput = 0, kOutput = 1 };

enum class State {
    Idle,         // not opened yet
    Resolving,    // getaddrinfo on a background queue
    Connecting,   // non-blocking connect in progress
    Handshaking,  // TLS handshake in progress
    Open,
    Failed,
    Closed,  // both sides closed, socket torn down
};

struct SslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
struct AddrInfoFree {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

bool isIpLiteral(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Every queued OpenSSL error, oldest first; empties the queue. Empty when none.
std::string opensslErrorText() {
    unsigned long e = ERR_get_error();
    std::string text;
    while (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
        e = ERR_get_error();
    }
    return text;
}

// A TLS failure as OpenSSL explains it: the description names OpenSSL's reason
// ("certificate verify failed", "wrong version number", ...) and the code is
// its error code, never 0 (with an empty queue: the SSL_get_error value, else
// EPROTO), so that a caller can always tell one failure from another.
StreamError tlsError(const char* what, int sslError = 0) {
    const unsigned long first = ERR_peek_error();
    const char* reason = first != 0 ? ERR_reason_error_string(first) : nullptr;
    const std::string queue = opensslErrorText();
    StreamError e;
    e.domain = "tls";
    e.code = first != 0 ? static_cast<long>(first) : sslError != 0 ? sslError : EPROTO;
    e.description =
        std::string("TLS ") + what + " failed: " +
        (reason ? reason : "no reason given (SSL error " + std::to_string(sslError) + ")");
    e.recoverySuggestion = "Check the server address and its certificate";
    e.failureReason = queue.empty() ? e.description : std::string(what) + ": " + queue;
    return e;
}

StreamError posixError(int err, const char* what) {
    return StreamError{"posix", err, std::strerror(err), "Check the network and try again",
                       std::string(what) + ": " + std::strerror(err)};
}

// What a trusted-CA file holds, as a SHA-256 digest: the trust store is
// decided on content, never on metadata, which a file system with coarse
// timestamps (or a rotation that reuses the inode) leaves unchanged across a
// rewrite. Reading and hashing even the system bundle costs far less than the
// handshake it precedes. A file that is missing or unreadable digests to
// nothing, which differs from every readable content.
using FileDigest = std::optional<std::array<unsigned char, 32>>;

FileDigest digestOf(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1;
    unsigned char chunk[16384];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(md.get(), chunk, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(md.get(), digest.data(), &length) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

// The system's hashed certificate folders (a list, as OpenSSL reads it). A
// folder is read certificate by certificate when a handshake needs one, and
// OpenSSL keeps what it found in the store that asked: so each connection
// asks through a store of its own, and a CA removed from the folder is not
// trusted by the next connection.
std::string systemCaDirectories() {
    const char* configured = std::getenv(X509_get_default_cert_dir_env());
    return configured && *configured ? configured : X509_get_default_cert_dir();
}

// Whether one of the hashed folders is there to look certificates up in.
bool hasSystemCaDirectory() {
    const std::string list = systemCaDirectories();
    std::size_t from = 0;
    while (from <= list.size()) {
        std::size_t end = list.find(':', from);
        if (end == std::string::npos) end = list.size();
        struct stat st {};
        const std::string folder = list.substr(from, end - from);
        if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        from = end + 1;
    }
    return false;
}

// The system CA bundle, when it is loaded whole into the shared context: when
// the environment names one, or when there is no hashed folder. Otherwise
// (Debian's folder holds every CA of the bundle) nothing is decoded before a
// chain needs it, and then only the CAs the chain names: decoding the whole
// bundle was a third of a start's work. Empty: none.
std::string systemCaFile() {
    const char* configured = std::getenv(X509_get_default_cert_file_env());
    if (configured && *configured) return configured;
    return hasSystemCaDirectory() ? std::string() : std::string(X509_get_default_cert_file());
}

// Gives `ssl` a verification store of its own: the shared context's
// certificates (the named file, and the bundle where it is loaded whole;
// loaded once) and a fresh look into the hashed folders. False when it cannot
// be made.
bool useOwnVerifyStore(SSL* ssl, SSL_CTX* ctx) {
    const std::string directories = systemCaDirectories();
    if (directories.empty()) return true;
    X509_STORE* own = X509_STORE_new();
    if (!own) return false;
    X509_STORE* shared = SSL_CTX_get_cert_store(ctx);
    bool ok = X509_STORE_lock(shared) == 1;
    if (ok) {
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(shared);
        for (int i = 0; ok && i < sk_X509_OBJECT_num(objects); ++i) {
            X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
            if (X509_OBJECT_get_type(o) == X509_LU_X509)
                ok = X509_STORE_add_cert(own, X509_OBJECT_get0_X509(o)) == 1;
            else if (X509_OBJECT_get_type(o) == X509_LU_CRL)
                ok = X509_STORE_add_crl(own, X509_OBJECT_get0_X509_CRL(o)) == 1;
        }
        X509_STORE_unlock(shared);
    }
    X509_LOOKUP* lookup = ok ? X509_STORE_add_lookup(own, X509_LOOKUP_hash_dir()) : nullptr;
    ok = lookup && X509_LOOKUP_add_dir(lookup, directories.c_str(), X509_FILETYPE_PEM) == 1;
    if (!ok) {
        X509_STORE_free(own);
        return false;
    }
    SSL_set0_verify_cert_store(ssl, own);  // the session owns it from here
    return true;
}

// A client context: TLS 1.2 at least, the peer always verified, against the
// system's trusted CAs plus a deployment's private CA when one is named. A named
// file that cannot be loaded fails the connection rather than quietly trusting
// less (or more) than configured.
std::shared_ptr<SSL_CTX> buildClientContext(const std::string& trustedCAFile, StreamError& error) {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        error = tlsError("SSL_CTX_new");
        return nullptr;
    }
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        error = tlsError("setting the lowest TLS version");
        return nullptr;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // A system without a CA bundle still trusts a named file; with neither,
    // verification fails the handshake, so nothing is trusted unchecked. The
    // hashed folders are each connection's own (useOwnVerifyStore).
    const std::string bundle = systemCaFile();
    if (!bundle.empty() &&
        X509_STORE_load_file(SSL_CTX_get_cert_store(ctx.get()), bundle.c_str()) != 1)
        ERR_clear_error();
    const bool trusted =
        trustedCAFile.empty() ||
        SSL_CTX_load_verify_locations(ctx.get(), trustedCAFile.c_str(), nullptr) == 1;
    if (!trusted) {
        error = tlsError("loading trusted certificates");
        error.failureReason = "Cannot load the trusted certificates from " + trustedCAFile;
        error.trust = TrustFailure::NotTrusted;
        return nullptr;
    }
    return std::shared_ptr<SSL_CTX>(ctx.release(), SslCtxFree{});
}

// The socket, the TLS session and the buffers shared by the two streams of a
// pair. Everything touching the socket or the session runs on the owning loop's
// thread; `mutex_` guards what other threads may look at (close, status, the loop).
class TlsConnection : public std::enable_shared_from_this<TlsConnection> {
  public:
    TlsConnection(TlsEndpoint endpoint, Duration openTimeout, KeepaliveTimers keepalive,
                  std::shared_ptr<TlsContextCache> contexts)
        : endpoint_(std::move(endpoint)),
          openTimeout_(openTimeout),
          keepalive_(keepalive),
          contexts_(std::move(contexts)) {}

    ~TlsConnection() {
        ssl_.reset();
        if (fd_ >= 0) ::close(fd_);
    }

    void attach(Side side, Stream* stream) {
        yx::log::LockedLogging lock(mutex_);
        streams_[side] = stream;
    }

    void setHandler(Side side, Stream::EventHandler h) {
        yx::log::LockedLogging lock(mutex_);
        handlers_[side] = std::move(h);
    }

    void schedule(Side side, RunLoop& loop) {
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

    // Owner thread of `loop`.
    void unschedule(Side side, RunLoop& loop) {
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

    void open() {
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
            if (endpoint_.port >= 1 && endpoint_.port <= 65535)
                armOpenTimerLocked(*loop, openTimeout_);
        }
        if (endpoint_.port < 1 || endpoint_.port > 65535) {
            // Never narrowed into some other port: nothing is looked up or connected.
            return fail(
                StreamError{"link", EINVAL, "Invalid server port",
                            "Configure a port from 1 to 65535",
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

    void close(Side side) {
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

    StreamStatus status(Side side) const {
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

    // Kept after close(): whoever hears of the failure may close the pair
    // before the error is read.
    StreamError error() const {
        yx::log::LockedLogging lock(mutex_);
        return error_;
    }

    // --- owner thread ---

    std::ptrdiff_t read(std::uint8_t* buf, std::size_t max) {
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

    bool hasBytesAvailable() const { return in_.size() > inStart_; }

    std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) {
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

    bool hasSpaceAvailable() const {
        yx::log::LockedLogging lock(mutex_);
        if (closed_[kOutput]) return false;
        const bool usable = state_ == State::Resolving || state_ == State::Connecting ||
                            state_ == State::Handshaking || state_ == State::Open;
        return usable && out_.size() - outStart_ < kOutboundLimit;
    }

  private:
    bool closed(Side s) const {
        yx::log::LockedLogging lock(mutex_);
        return closed_[s];
    }
    bool failed() const { return stateIs(State::Failed); }
    bool stateIs(State s) const {
        yx::log::LockedLogging lock(mutex_);
        return state_ == s;
    }

    // Work for the owning loop. It never captures the connection itself: a job
    // parked in the connection must not keep it alive.
    using Job = std::function<void(TlsConnection&)>;

    // Runs job on the owning loop (now, when already there).
    void onLoop(Job job) {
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

    // Queues job for the loop the pair is scheduled on when the job comes up,
    // not the one it was on when queued: the streams may move between loops
    // meanwhile, and their work must neither run on the loop they left (another
    // thread) nor be lost there. With no loop, the job waits for the next one.
    // Once the pair is closed only the teardown still matters: a job that finds
    // the streams moved after their close is dropped (their loop may be gone).
    void dispatch(Job job, bool evenWhenClosed = false) {
        yx::log::LockedLogging lock(mutex_);
        dispatchLocked(std::move(job), evenWhenClosed);
    }

    void dispatchLocked(Job job, bool evenWhenClosed) {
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

    // On the loop the pair was just scheduled on (or moved to). Watches the
    // socket from here, and tells again what the streams may have missed while
    // moving: level-triggered readiness covers the socket, not bytes already
    // taken from it into our buffer or decrypted inside the TLS session.
    void resume(Side side) {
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

    void resolved(int rc, std::shared_ptr<addrinfo> result) {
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

    void connectNext() {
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

    void onFdEvent(std::uint32_t events) {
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

    void startTls() {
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
        SSL_set_mode(ssl_.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Without the expected name or address the chain alone would be checked:
        // failing to set it fails the connection.
        bool named;
        if (isIpLiteral(endpoint_.host)) {
            named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()),
                                                  endpoint_.host.c_str()) == 1;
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

    void handshake() {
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
                e.trust = verify == X509_V_ERR_HOSTNAME_MISMATCH ||
                                  verify == X509_V_ERR_IP_ADDRESS_MISMATCH
                              ? TrustFailure::OtherName
                              : TrustFailure::NotTrusted;
            }
            fail(e, true);
        }
    }

    void fillInbound() {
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
            fail(err == SSL_ERROR_SYSCALL ? posixError(sysErr ? sysErr : EIO, "read")
                                          : tlsError("read"),
                 true);
            return;
        }
        if (gotBytes || peerClosed_) pumpInput();
    }

    // Tells the reader about buffered bytes, or about the end once they are read.
    void pumpInput() {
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

    void schedulePump() {
        if (pumpQueued_) return;
        pumpQueued_ = true;
        dispatch([](TlsConnection& c) { c.pumpInput(); });
    }

    void flush(bool fromEvent) {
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

    void setWant(std::uint32_t events) {
        yx::log::LockedLogging lock(mutex_);
        want_ = events;
        applyWatchLocked();
    }

    void updateWatch() {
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

    // NB: called with mutex_ held; the loop calls back later, never from here.
    void applyWatchLocked() {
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

    void dropSocket() {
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

    void teardown() {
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

    // Failure: the socket goes, the error is kept, and both open streams hear of
    // it (the output first). From inside a caller's write the events are posted,
    // so the caller never re-enters itself.
    void fail(StreamError e, bool fromEvent) {
        {
            yx::log::LockedLogging lock(mutex_);
            if (state_ == State::Failed || state_ == State::Closed) return;
            state_ = State::Failed;
            error_ = e;
            cancelOpenTimerLocked();
        }
        YX_LOG("TlsStream %s:%lld failed: %s (%s)", endpoint_.host.c_str(),
               static_cast<long long>(endpoint_.port), e.description.c_str(),
               e.failureReason.c_str());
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

    // NB: called with mutex_ held. The timer only holds a weak reference.
    void armOpenTimerLocked(RunLoop& loop, Duration bound) {
        std::weak_ptr<TlsConnection> weak = weak_from_this();
        openTimerLoop_ = &loop;
        openDeadline_ = loop.now() + bound;
        openTimer_ = loop.addTimer(bound, [weak] {
            if (auto self = weak.lock()) self->onLoop([](TlsConnection& c) { c.openTimedOut(); });
        });
    }

    // NB: called with mutex_ held; cancelling never calls back.
    void cancelOpenTimerLocked() {
        if (openTimer_ != 0 && openTimerLoop_) openTimerLoop_->cancelTimer(openTimer_);
        openTimer_ = 0;
        openTimerLoop_ = nullptr;
        openTimeLeft_.reset();
    }

    void openTimedOut() {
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
        fail(StreamError{"posix", ETIMEDOUT, "Timed out opening the connection to the server",
                         "Check the network and the server address, and try again",
                         "No TLS session with " + endpoint_.host + ":" +
                             std::to_string(endpoint_.port) + " within " + std::to_string(ms) +
                             " ms (stopped " + stage + ")"},
             true);
    }

    void setState(State s) {
        yx::log::LockedLogging lock(mutex_);
        if (state_ != State::Failed && state_ != State::Closed) state_ = s;
    }

    void deliver(Side side, StreamEvent event) {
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
    std::shared_ptr<SSL_CTX> ctx_;  // shared with the other sessions of the cache
    std::unique_ptr<SSL, SslFree> ssl_;
    std::vector<std::uint8_t> in_;
    std::size_t inStart_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t outStart_ = 0;
    bool peerClosed_ = false;
    bool pumpQueued_ = false;

    friend class TlsInputStream;
    friend class TlsOutputStream;
};

class TlsInputStream final : public InputStream {
  public:
    explicit TlsInputStream(std::shared_ptr<TlsConnection> c) : c_(std::move(c)) {
        c_->attach(kInput, this);
    }
    ~TlsInputStream() override {
        c_->close(kInput);
        c_->attach(kInput, nullptr);
    }
    void setEventHandler(EventHandler h) override { c_->setHandler(kInput, std::move(h)); }
    void scheduleInRunLoop(RunLoop& loop) override { c_->schedule(kInput, loop); }
    void removeFromRunLoop(RunLoop& loop) override { c_->unschedule(kInput, loop); }
    void open() override { c_->open(); }
    void close() override { c_->close(kInput); }
    StreamStatus streamStatus() const override { return c_->status(kInput); }
    StreamError streamError() const override { return c_->error(); }
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t max) override {
        return c_->read(buffer, max);
    }
    bool hasBytesAvailable() const override { return c_->hasBytesAvailable(); }

  private:
    std::shared_ptr<TlsConnection> c_;
};

class TlsOutputStream final : public OutputStream {
  public:
    explicit TlsOutputStream(std::shared_ptr<TlsConnection> c) : c_(std::move(c)) {
        c_->attach(kOutput, this);
    }
    ~TlsOutputStream() override {
        c_->close(kOutput);
        c_->attach(kOutput, nullptr);
    }
    void setEventHandler(EventHandler h) override { c_->setHandler(kOutput, std::move(h)); }
    void scheduleInRunLoop(RunLoop& loop) override { c_->schedule(kOutput, loop); }
    void removeFromRunLoop(RunLoop& loop) override { c_->unschedule(kOutput, loop); }
    void open() override { c_->open(); }
    void close() override { c_->close(kOutput); }
    StreamStatus streamStatus() const override { return c_->status(kOutput); }
    StreamError streamError() const override { return c_->error(); }
    std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override {
        return c_->write(bytes, length);
    }
    bool hasSpaceAvailable() const override { return c_->hasSpaceAvailable(); }

  private:
    std::shared_ptr<TlsConnection> c_;
};

}  // namespace

struct TlsContextCache::Impl {
    struct Entry {
        FileDigest trustedCAFile;
        FileDigest systemCaFile;
        std::shared_ptr<SSL_CTX> context;
    };
    // Held while a context is built, so that connections opening together on
    // several loops build it once.
    std::mutex mutex;
    std::map<std::string, Entry> entries;  // by CA file path
    std::uint64_t built = 0;
};

TlsContextCache::TlsContextCache() : impl_(std::make_unique<Impl>()) {}
TlsContextCache::~TlsContextCache() = default;

std::shared_ptr<ssl_ctx_st> TlsContextCache::context(const std::string& trustedCAFile,
                                                     StreamError& error) {
    // Taken before building: a file that changes meanwhile is seen as changed
    // at the next connection, never the other way round.
    const FileDigest named = digestOf(trustedCAFile);
    const FileDigest system = digestOf(systemCaFile());
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->entries.find(trustedCAFile);
    if (found != impl_->entries.end() && found->second.trustedCAFile == named &&
        found->second.systemCaFile == system)
        return found->second.context;
    std::shared_ptr<SSL_CTX> context = buildClientContext(trustedCAFile, error);
    if (!context) {
        if (found != impl_->entries.end()) impl_->entries.erase(found);
        return nullptr;
    }
    ++impl_->built;
    impl_->entries[trustedCAFile] = Impl::Entry{named, system, context};
    return context;
}

std::uint64_t TlsContextCache::contextsBuilt() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->built;
}

bool applyKeepalive(int fd, const KeepaliveTimers& timers) {
    const auto wholeSeconds = [](Duration d) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
        return static_cast<int>(std::clamp<std::int64_t>(s, 1, 32767));
    };
    const int on = 1;
    const int idle = wholeSeconds(timers.idle);
    const int interval = wholeSeconds(timers.interval);
    const int probes = std::clamp(timers.probes, 1, 127);
    const auto userMs = std::chrono::duration_cast<std::chrono::milliseconds>(timers.userTimeout);
    const unsigned userTimeout =
        static_cast<unsigned>(std::clamp<std::int64_t>(userMs.count(), 1, 0x7fffffff));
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
    return "Unknown";
}

}  // namespace yx::platform
