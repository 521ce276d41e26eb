/*
 * Runs a TLS server on the loopback address from one thread, which polls a wake-up eventfd, the
 * listening socket and its connections. Callers script it by queuing commands under a mutex and
 * writing the eventfd; the thread turns them into queued chunks, a close or a reset. Bytes read
 * pass through a frame reader into the history and on to the handler, whose answers join the
 * connection's output queue. Counters and frames are shared under that same mutex and announced
 * through one condition variable, which the waiting methods watch. Callbacks run on the service
 * thread with the mutex released.
 */
#include "support/LoopbackService.h"

#include "support/OpenSslPtr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace yx::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long a cleanly closed connection waits for the client's own close before
// the socket is dropped anyway.
constexpr auto kLingerAfterClose = std::chrono::seconds(2);
// Upper bound of one poll: the thread notices a stop within this time even if
// a wake-up were lost.
constexpr auto kMaxPollWait = std::chrono::milliseconds(50);
// Both limits keep a turn short, so that a burst of connects or one busy client cannot hold up the
// rest. What is left over stays in the kernel, and the next poll reports it again.
constexpr int kMaxAcceptsPerTurn = 16;
constexpr int kMaxReadsPerTurn = 64;

// Returns the oldest queued OpenSSL error and drops the others. A stale entry left in the queue
// could make a later SSL_get_error on this thread report the wrong cause.
std::string sslErrorText() {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

SslCtxPtr makeServerContext(const ServerIdentity& identity) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) throw std::runtime_error("loopback: SSL_CTX_new: " + sslErrorText());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Partial writes let SSL_write return after fewer bytes than asked for, which Chunk::offset
    // keeps track of. The second mode lifts the rule that a retried write must pass the same
    // buffer address.
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // A memory BIO made this way points into the PEM string instead of copying it, so identity
    // must stay alive while the BIO is read.
    BioPtr certBio(
        BIO_new_mem_buf(identity.certPem.data(), static_cast<int>(identity.certPem.size())));
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    BioPtr keyBio(
        BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size())));
    PkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                       : nullptr);
    if (!cert || !key) throw std::runtime_error("loopback: unreadable certificate or key");
    // The context takes its own references, so cert and key can be released on return. The last
    // call catches a key that does not belong to the certificate here, at start, rather than in
    // every handshake.
    if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        throw std::runtime_error("loopback: certificate and key rejected: " + sslErrorText());
    return ctx;
}

// Bytes waiting to go out. offset counts what SSL_write has already taken. Since writeTo looks at
// the front chunk alone, one whose notBefore lies ahead also holds back those behind it, which
// keeps the order.
struct Chunk {
    std::string bytes;
    std::size_t offset = 0;
    Clock::time_point notBefore;
};

// One accepted socket. Lives and dies on the service thread.
struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    std::size_t id = 0;
    bool established = false;
    // While this is set, run() polls for POLLOUT even if out is empty, as a handshake may need to
    // write too.
    bool wantWrite = false;
    // Set by a Close command. From then on the lookups skip the connection, so it gets no further
    // commands, but it is still served until it is dead.
    bool closeWhenFlushed = false;
    bool shutdownSent = false;
    bool dead = false;
    Clock::time_point lingerDeadline;
    WireFrameReader reader;
    std::deque<Chunk> out;

    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    // SSL_set_fd does not hand over ownership of the descriptor, so it is closed separately. After
    // resetNow both members are already cleared and nothing happens here.
    ~Conn() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
};

// One scripted action. Any thread may queue it, but it runs on the service thread, which alone
// touches the connections.
struct Command {
    enum class Type { Send, Close, Reset } type = Type::Send;
    std::size_t target = 0;           // a connection id; 0: the newest open one
    std::vector<std::string> chunks;  // Send: bytes, one TLS record each
    bool spaced = false;              // Send: chunks pieceGap apart
};

}  // namespace

// The members fall into groups by thread. Options, context, descriptors and port are set before
// the thread starts and only read while it runs, so they need no lock.
struct LoopbackService::Impl {
    Options options;
    SslCtxPtr ctx;
    int listenFd = -1;
    int wakeFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Shared with the test thread, under mu.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::size_t connections = 0;
    std::size_t failures = 0;
    std::size_t open = 0;
    std::size_t peerCloses = 0;
    std::size_t accepted = 0;
    std::map<std::size_t, std::size_t> bytesIn;  // connection id -> application bytes
    std::vector<ReceivedFrame> history;
    // Second copies of the frames in history, each kept until waitForFrame takes it.
    std::deque<ReceivedFrame> untaken;
    FrameHandler handler;
    ConnectionEnded connectionEnded;
    std::deque<Command> commands;
    // Commands are finished in the order they were queued, so commandsDone reaching an earlier
    // value of commandsQueued means that everything queued up to then has been handled.
    std::uint64_t commandsQueued = 0;
    std::uint64_t commandsDone = 0;

    // Service thread only.
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<int> stalled;  // accepted and left alone (answerHandshakes off)
    std::size_t nextConnId = 1;

    // Runs after the thread was joined, or when the constructor threw, so no one else uses the
    // descriptors. Those never opened are still -1.
    ~Impl() {
        for (int fd : stalled) ::close(fd);
        if (listenFd >= 0) ::close(listenFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Adds 1 to the eventfd, which makes a blocked poll return. Several wakes add up until the
    // next read, so one turn may serve them all. The result can be ignored: a counter too full to
    // write to is readable anyway.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    void post(Command cmd) {
        {
            std::lock_guard lock(mu);
            commands.push_back(std::move(cmd));
            ++commandsQueued;
        }
        // The wake must follow the queuing. The other way round, the thread could find the queue
        // empty and go back to sleep with the command still to come.
        wake();
    }

    // Blocks the caller until pred holds or the time is up, and returns what pred says at the end.
    // pred runs with mu held, so it may read the shared fields but must not lock mu itself.
    template <typename Pred>
    bool waitFor(std::chrono::milliseconds timeout, Pred pred) const {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, pred);
    }

    void run();
    void acceptAll();
    void service(Conn& c, short revents);
    void readFrom(Conn& c);
    void writeTo(Conn& c);
    void markDead(Conn& c, bool byPeer);
    void resetNow(Conn& c);
    void runCommands();
    Conn* newestOpen();
    Conn* openConnection(std::size_t id);
};

// Each turn builds the poll list, waits, drains the wake-up, runs commands, accepts, serves the
// connections and erases the dead ones last. Before that erase conns may only grow at its end, or
// poll results would go to the wrong connection.
void LoopbackService::Impl::run() {
    std::vector<pollfd> fds;
    while (!stopping.load()) {
        const auto now = Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kMaxPollWait);
        fds.clear();
        // The first two slots are fixed, so connection i sits in slot i + 2.
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (auto& c : conns) {
            short events = POLLIN;
            if (c->wantWrite) events |= POLLOUT;
            if (!c->out.empty()) {
                if (c->out.front().notBefore <= now) {
                    events |= POLLOUT;
                } else {
                    // Rounded up on purpose: with 0.4 ms to go, rounding down gives a wait of 0
                    // and the loop would spin until the chunk is due, while ceil gives 1 ms.
                    auto until = std::chrono::ceil<std::chrono::milliseconds>(
                        c->out.front().notBefore - now);
                    wait = std::min(wait, until);
                }
            }
            fds.push_back({c->fd, events, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        // After EINTR the revents are still the zeros set above, so the turn goes on with commands
        // and due writes alone.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "loopback: poll: %s\n", std::strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            // One read takes the whole count and sets it back to 0. Left unread, it would make
            // every later poll return at once.
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
        }
        runCommands();
        if (fds[1].revents & POLLIN) acceptAll();
        // Connections accepted just now are not in fds yet; they get their turn next time.
        const std::size_t polled = fds.size() - 2;
        // Connections without any event are served as well, because service() also sends chunks
        // that have come due and checks the linger deadline.
        for (std::size_t i = 0; i < polled && i < conns.size(); ++i)
            service(*conns[i], fds[i + 2].revents);
        // Destroying the Conn closes its socket, so this is where a connection marked dead really
        // ends, unless resetNow has closed it before.
        std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->dead; });
    }
    // A stop does not go through markDead: the counters stay as they are and the callback is not
    // called.
    conns.clear();
}

void LoopbackService::Impl::acceptAll() {
    for (int i = 0; i < kMaxAcceptsPerTurn; ++i) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN, or a connection that vanished before accept
        {
            // Counted before the handshake is even considered, so waitForAccepted also works for
            // connections that are left stalled.
            std::lock_guard lock(mu);
            ++accepted;
            cv.notify_all();
        }
        if (!options.answerHandshakes) {
            stalled.push_back(fd);  // never read, never answered; closed at the end
            continue;
        }
        const int one = 1;
        // Pieces of a frame must leave as separate segments, not be coalesced.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        // Numbers start at 1, which leaves 0 free to mean the newest open connection in
        // Command::target.
        c->id = nextConnId++;
        c->ssl = SSL_new(ctx.get());
        if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
            std::fprintf(stderr, "loopback: SSL_new: %s\n", sslErrorText().c_str());
            continue;  // c closes the socket
        }
        SSL_set_accept_state(c->ssl);
        conns.push_back(std::move(c));
        service(*conns.back(), 0);  // start the handshake at once
    }
}

// Does the accounting for the end of a connection, and the first check makes it happen once. A
// client that refuses the certificate never gets established, so failures goes up by 1 and open is
// untouched. An established connection lowers open instead, and raises peerCloses if the client
// ended it.
void LoopbackService::Impl::markDead(Conn& c, bool byPeer) {
    if (c.dead) return;
    c.dead = true;
    ConnectionEnded ended;
    {
        std::lock_guard lock(mu);
        if (c.established) {
            --open;
            if (byPeer) ++peerCloses;
            ended = connectionEnded;
        } else {
            ++failures;
        }
        cv.notify_all();
    }
    // Called on a copy after mu is released, since the callback may post commands or read
    // counters, and both lock mu. For a failed handshake the copy is empty and nothing is called.
    if (ended) ended(c.id);
}

void LoopbackService::Impl::resetNow(Conn& c) {
    // SO_LINGER with a zero timeout turns close() into a reset.
    const linger hard{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    c.out.clear();
    // Freed without SSL_shutdown, so no close_notify goes out ahead of the reset.
    SSL_free(c.ssl);
    c.ssl = nullptr;
    ::close(c.fd);
    // Keeps ~Conn from closing a descriptor number that the system may have given to another
    // socket by then.
    c.fd = -1;
    // Marked only after the close, so a thread woken by the changed count finds the reset already
    // done.
    markDead(c, false);
}

// Moves one connection on as far as it will go: the handshake, then reading, writing and the
// linger check. revents may be 0.
void LoopbackService::Impl::service(Conn& c, short revents) {
    if (c.dead) return;
    if (!c.established) {
        const int r = SSL_accept(c.ssl);
        if (r == 1) {
            c.established = true;
            c.wantWrite = false;
            // The lock ends with this branch. It has to, because readFrom below locks mu again.
            std::lock_guard lock(mu);
            ++connections;
            ++open;
            cv.notify_all();
        } else {
            const int err = SSL_get_error(c.ssl, r);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                c.wantWrite = err == SSL_ERROR_WANT_WRITE;
                return;
            }
            ERR_clear_error();
            markDead(c, false);
            return;
        }
    }
    // A handshake finished just now falls through to here, as the client's first data may have
    // come along with it. POLLHUP and POLLERR lead to a read too, since SSL_read is what finds the
    // end of the stream.
    if (revents & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
    if (!c.dead) writeTo(c);
    // The deadline has a meaning only once shutdownSent is set. For a close at second 10 it is
    // second 12, and the bounded poll wait brings a turn soon after that even if the client stays
    // silent.
    if (!c.dead && c.shutdownSent && Clock::now() >= c.lingerDeadline) markDead(c, false);
}

void LoopbackService::Impl::readFrom(Conn& c) {
    // Large enough for the biggest TLS record, so a read leaves no part of a record behind inside
    // OpenSSL, where poll could not see it.
    char buf[16384];
    for (int i = 0; i < kMaxReadsPerTurn && !c.dead; ++i) {
        const int n = SSL_read(c.ssl, buf, sizeof buf);
        if (n <= 0) {
            const int err = SSL_get_error(c.ssl, n);
            if (err == SSL_ERROR_WANT_READ) return;
            if (err == SSL_ERROR_WANT_WRITE) {
                c.wantWrite = true;
                return;
            }
            ERR_clear_error();
            // End of stream (close_notify, FIN or reset). After our own close the
            // client's answer is expected and does not count as its doing.
            markDead(c, !c.shutdownSent);
            return;
        }
        {
            std::lock_guard lock(mu);
            // Counted ahead of the check below, so bytes that arrive after our own close still
            // show in bytesReceived although no frame is made of them.
            bytesIn[c.id] += static_cast<std::size_t>(n);
        }
        if (c.shutdownSent) continue;  // late bytes after our close are ignored
        c.reader.append(std::string_view(buf, static_cast<std::size_t>(n)));
        // One read may complete several frames, or none if it ends in the middle of one.
        while (auto frame = c.reader.next()) {
            ReceivedFrame rf;
            static_cast<WireFrame&>(rf) = std::move(*frame);
            rf.connection = c.id;
            FrameHandler answer;
            {
                std::lock_guard lock(mu);
                // Waiters are woken before the handler runs, so a test that has taken a frame
                // cannot assume that its answer has been sent. The handler is copied for each
                // frame, and a new one takes effect from the next frame on.
                history.push_back(rf);
                untaken.push_back(rf);
                answer = handler;
                cv.notify_all();
            }
            if (answer) {
                const auto now = Clock::now();
                // Runs without mu, so the handler may call the service. It must not post a command
                // and then wait for it with flush(): the thread that would do the work is the one
                // waiting, and the wait would time out.
                Answer decided = answer(rf);
                // Answers go behind whatever is queued, so they cannot land between the pieces of
                // a frame still being sent. Without a reset they leave in the writeTo that
                // service() calls after this read.
                for (const auto& reply : decided.frames)
                    c.out.push_back({encodeWireFrame(reply.kind, reply.payload), 0, now});
                if (decided.resetAfter) {
                    writeTo(c);
                    if (!c.dead) resetNow(c);
                    // resetNow has freed c.ssl, so going round to another SSL_read is not
                    // possible.
                    return;
                }
            }
        }
        // Looked at after the loop, once the frames that next() still yielded are handed on. The
        // service hangs up here, so it does not count as a peer close.
        if (c.reader.failed()) {
            std::fprintf(stderr, "loopback: connection %zu announced an oversized frame\n", c.id);
            markDead(c, false);
            return;
        }
    }
}

// Sends chunks from the front until the queue is empty, the next one is not due or the socket
// takes no more, and then carries out a pending close. The time is read once, so a chunk that
// comes due meanwhile waits for a later call.
void LoopbackService::Impl::writeTo(Conn& c) {
    c.wantWrite = false;
    const auto now = Clock::now();
    while (!c.out.empty() && c.out.front().notBefore <= now) {
        Chunk& chunk = c.out.front();
        const int n = SSL_write(c.ssl, chunk.bytes.data() + chunk.offset,
                                static_cast<int>(chunk.bytes.size() - chunk.offset));
        if (n <= 0) {
            const int err = SSL_get_error(c.ssl, n);
            if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
                // The chunk stays at the front with its offset, and a later call goes on from
                // there.
                c.wantWrite = err == SSL_ERROR_WANT_WRITE;
                return;
            }
            ERR_clear_error();
            // A write that fails for good means that the client is gone, so this counts as a peer
            // close.
            markDead(c, true);
            return;
        }
        // Of a 40000-byte chunk the first write may take 16384. The offset is then 16384, and the
        // next round offers the remaining 23616.
        chunk.offset += static_cast<std::size_t>(n);
        if (chunk.offset == chunk.bytes.size()) c.out.pop_front();
    }
    // The close waits for an empty queue, so frames and delayed pieces queued before it still go
    // out. shutdownSent keeps it from being repeated in each turn.
    if (c.closeWhenFlushed && c.out.empty() && !c.shutdownSent) {
        SSL_shutdown(c.ssl);  // close_notify; the client's reply is read (and ignored) later
        ERR_clear_error();
        ::shutdown(c.fd, SHUT_WR);
        c.shutdownSent = true;
        // The socket is kept open and read for a while, because closing it with unread input makes
        // TCP send a reset, which could cost the client the last frames.
        c.lingerDeadline = Clock::now() + kLingerAfterClose;
    }
}

// Finds a connection by number. The result is null if it is gone, still in its handshake or
// already closing.
Conn* LoopbackService::Impl::openConnection(std::size_t id) {
    for (auto& c : conns)
        if (c->id == id && c->established && !c->dead && !c->closeWhenFlushed) return c.get();
    return nullptr;
}

// acceptAll appends in the order of the ids, so the first match from the back is the newest. If 3
// is still in its handshake and 2 is established, the result is 2.
Conn* LoopbackService::Impl::newestOpen() {
    for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
        Conn& c = **it;
        if (c.established && !c.dead && !c.closeWhenFlushed) return &c;
    }
    return nullptr;
}

void LoopbackService::Impl::runCommands() {
    std::deque<Command> todo;
    {
        // Takes the whole queue at once, so that mu is free during socket work and callbacks.
        // Commands that a callback posts meanwhile wait for the next turn.
        std::lock_guard lock(mu);
        todo.swap(commands);
    }
    for (auto& cmd : todo) {
        // The target is looked up when the command runs, not when it is posted. With 1 and 2 open,
        // closeConnection() followed by send() closes 2 and sends the frame to 1.
        Conn* c = cmd.target ? openConnection(cmd.target) : newestOpen();
        if (!c) {
            if (!cmd.target)
                std::fprintf(stderr, "loopback: no open connection; scripted action dropped\n");
        } else if (cmd.type == Command::Type::Send) {
            auto at = Clock::now();
            for (auto& bytes : cmd.chunks) {
                c->out.push_back({std::move(bytes), 0, at});
                // With a gap of 1 ms, three pieces come due 0, 1 and 2 ms from now.
                if (cmd.spaced) at += options.pieceGap;
            }
            writeTo(*c);
        } else if (cmd.type == Command::Type::Close) {
            c->closeWhenFlushed = true;
            writeTo(*c);
        } else {
            resetNow(*c);
        }
        // Dropped commands count too, or flush() would run into its timeout. For a send, done
        // means queued and tried once, not that the client has the bytes.
        std::lock_guard lock(mu);
        ++commandsDone;
        cv.notify_all();
    }
    // Dead connections stay in conns until the end of the turn: run() still
    // pairs conns with the poll results by index.
}

// impl_ is complete before anything can throw, so on failure ~Impl still closes what was opened,
// although ~LoopbackService does not run.
LoopbackService::LoopbackService(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->ctx = makeServerContext(impl_->options.identity);

    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (impl_->wakeFd < 0 || impl_->listenFd < 0)
        throw std::runtime_error(std::string("loopback: socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(impl_->options.port);
    if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listenFd, 16) != 0)
        throw std::runtime_error(std::string("loopback: bind/listen: ") + std::strerror(errno));
    // With port 0 the system picks the port at bind, so the real number has to be read back. The
    // socket is already listening, so a client may connect before the thread makes its first
    // accept.
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);

    // Started last, since the thread reads the members set above without a lock.
    impl_->thread = std::thread([impl = impl_.get()] {
        // Writing to a socket the client has reset must fail with EPIPE, not kill
        // the process. SIGPIPE is raised in the writing thread, so blocking it
        // here covers the service alone: the process's own disposition stays as
        // it was, and a client under test that lacks protection still shows it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        impl->run();
    });
}

LoopbackService::~LoopbackService() {
    // The flag is set before the wake, so the woken thread sees it. The join has to come before
    // impl_ is destroyed, as the thread works on it.
    impl_->stopping = true;
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t LoopbackService::port() const {
    return impl_->port;
}

std::size_t LoopbackService::connectionCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections;
}

std::size_t LoopbackService::handshakeFailures() const {
    std::lock_guard lock(impl_->mu);
    return impl_->failures;
}

std::size_t LoopbackService::openConnections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->open;
}

std::size_t LoopbackService::peerCloses() const {
    std::lock_guard lock(impl_->mu);
    return impl_->peerCloses;
}

std::size_t LoopbackService::accepted() const {
    std::lock_guard lock(impl_->mu);
    return impl_->accepted;
}

// Gives 0 for a number that is unknown or has sent nothing yet.
std::size_t LoopbackService::bytesReceived(std::size_t connection) const {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->bytesIn.find(connection);
    return it == impl_->bytesIn.end() ? 0 : it->second;
}

bool LoopbackService::waitForConnections(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    // This and the waits below compare with totals since the start, not since the call. After two
    // handshakes, waiting for 1 returns at once.
    return impl_->waitFor(timeout, [&] { return impl_->connections >= count; });
}

bool LoopbackService::waitForHandshakeFailures(std::size_t count,
                                               std::chrono::milliseconds timeout) const {
    return impl_->waitFor(timeout, [&] { return impl_->failures >= count; });
}

bool LoopbackService::waitForPeerCloses(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    return impl_->waitFor(timeout, [&] { return impl_->peerCloses >= count; });
}

bool LoopbackService::waitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->waitFor(timeout, [&] { return impl_->accepted >= count; });
}

// Takes the oldest match and leaves the rest in order: from the kinds 9, 7, 9 a wait for 7 leaves
// 9, 9. The lock is held from the successful check to the erase, so two waiting threads cannot
// take the same frame.
std::optional<ReceivedFrame> LoopbackService::waitForFrame(std::int32_t kind,
                                                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mu);
    auto& untaken = impl_->untaken;
    auto match = [&] {
        return std::find_if(untaken.begin(), untaken.end(),
                            [&](const ReceivedFrame& f) { return f.kind == kind; });
    };
    if (!impl_->cv.wait_for(lock, timeout, [&] { return match() != untaken.end(); }))
        return std::nullopt;
    auto it = match();
    ReceivedFrame frame = std::move(*it);
    untaken.erase(it);
    return frame;
}

std::vector<ReceivedFrame> LoopbackService::receivedFrames() const {
    std::lock_guard lock(impl_->mu);
    return impl_->history;
}

void LoopbackService::setResponder(Responder responder) {
    FrameHandler handler;
    // An empty responder becomes an empty handler, which turns answering off. Wrapped in the
    // lambda, it would throw on the first frame.
    if (responder)
        handler = [responder = std::move(responder)](const ReceivedFrame& frame) {
            return Answer{responder(frame), false};
        };
    setFrameHandler(std::move(handler));
}

// Does not wait for a call in progress: the old handler may still be running on its copy after
// this returns, so what it refers to must live on.
void LoopbackService::setFrameHandler(FrameHandler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->handler = std::move(handler);
}

void LoopbackService::setConnectionEnded(ConnectionEnded handler) {
    std::lock_guard lock(impl_->mu);
    impl_->connectionEnded = std::move(handler);
}

void LoopbackService::sendTo(std::size_t connection, std::int32_t kind, std::string_view payload) {
    Command cmd;
    cmd.target = connection;
    // Encoded before the call returns, so payload need not outlive it.
    cmd.chunks.push_back(encodeWireFrame(kind, payload));
    impl_->post(std::move(cmd));
}

void LoopbackService::resetConnection(std::size_t connection) {
    Command cmd;
    cmd.type = Command::Type::Reset;
    cmd.target = connection;
    impl_->post(std::move(cmd));
}

void LoopbackService::send(std::int32_t kind, std::string_view payload) {
    Command cmd;
    cmd.chunks.push_back(encodeWireFrame(kind, payload));
    impl_->post(std::move(cmd));
}

void LoopbackService::sendInPieces(std::int32_t kind, std::string_view payload,
                                   std::size_t pieceSize) {
    const std::string frame = encodeWireFrame(kind, payload);
    // A size of 0 would never move the loop below forward. For a 15-byte frame a size of 4 gives
    // pieces of 4, 4, 4 and 3 bytes.
    pieceSize = std::max<std::size_t>(pieceSize, 1);
    Command cmd;
    cmd.spaced = true;
    for (std::size_t at = 0; at < frame.size(); at += pieceSize)
        cmd.chunks.push_back(frame.substr(at, pieceSize));
    impl_->post(std::move(cmd));
}

void LoopbackService::sendRaw(std::string_view bytes) {
    Command cmd;
    cmd.chunks.emplace_back(bytes);
    impl_->post(std::move(cmd));
}

void LoopbackService::closeConnection() {
    Command cmd;
    cmd.type = Command::Type::Close;
    impl_->post(std::move(cmd));
}

void LoopbackService::resetConnection() {
    Command cmd;
    cmd.type = Command::Type::Reset;
    impl_->post(std::move(cmd));
}

bool LoopbackService::flush(std::chrono::milliseconds timeout) {
    std::uint64_t target;
    {
        std::lock_guard lock(impl_->mu);
        // The target is fixed at the time of the call, so commands posted later do not prolong the
        // wait. With 7 queued and 5 done it returns once 7 are done.
        target = impl_->commandsQueued;
    }
    return impl_->waitFor(timeout, [&] { return impl_->commandsDone >= target; });
}

}  // namespace yx::test
