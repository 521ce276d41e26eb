// The SDK's one connection to the service.

#include "link/YXNetworkConnection.h"

#include "proto/Wire.h"

#include <yx/Log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

using yx::platform::RunLoop;
using yx::platform::Stream;
using yx::platform::StreamError;
using yx::platform::StreamEvent;
using Duration = yx::platform::Duration;

// One TLS connection: its two streams, the loop that holds them and the bytes
// received on them that are not yet cut into frames.
struct YXNetwork::Connection {
    std::shared_ptr<yx::platform::InputStream> input;
    std::shared_ptr<yx::platform::OutputStream> output;
    RunLoop* loop = nullptr;  // the loop the streams are scheduled on
    // Touched only on `loop`'s thread.
    yx::FrameCutter cutter;
    // Written on `loop`; also read by reachability changes, on their own thread.
    std::atomic<bool> reportedConnected{false};
    // The loss of a connection is reported once: both streams of a pair usually
    // fail together, and a second report would make the client restart the
    // fresh connection that answered the first.
    bool lossReported = false;
    // Set once the connection is lost (an error or end of either stream, a
    // frame written only in part or finding no room): nothing more is written
    // on it. Written under the link's write lock.
    bool broken = false;
    // When a login on this connection succeeded, on `loop`'s clock. Under the
    // link's mutex.
    std::optional<yx::platform::TimePoint> loggedInAt;
    // Frames on their way to `loop`, oldest first. A drain is posted with the
    // first one and takes them all, so a burst of sends costs one task, not
    // one per frame. Nothing is logged or called under outboxMutex.
    std::mutex outboxMutex;
    std::vector<std::vector<std::uint8_t>> outbox;

    bool owns(const Stream& s) const { return &s == input.get() || &s == output.get(); }
};

namespace {

constexpr auto kFirstBackoff = std::chrono::seconds(1);
constexpr auto kMaxBackoff = std::chrono::seconds(60);

std::mutex gSharedMutex;
// Never destroyed: its network thread may still run while the process exits.
std::shared_ptr<YXNetwork>& gShared = *new std::shared_ptr<YXNetwork>;
std::optional<yx::LinkCollaborators> gSharedCollaborators;

double randomJitter() {
    static std::mutex m;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard lock(m);
    return std::uniform_real_distribution<double>(0.8, 1.2)(engine);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

bool YXNetwork::configureShared(yx::LinkCollaborators collaborators) {
    yx::log::LockedLogging lock(gSharedMutex);
    if (gShared) return false;
    gSharedCollaborators = std::move(collaborators);
    return true;
}

YXNetwork& YXNetwork::sharedInstance() {
    yx::log::LockedLogging lock(gSharedMutex);
    if (!gShared) {
        gShared =
            std::make_shared<YXNetwork>(gSharedCollaborators.value_or(yx::LinkCollaborators{}));
        YX_LOG("Network module Initialized");
    }
    return *gShared;
}

YXNetwork::YXNetwork(yx::LinkCollaborators collaborators) : collab_(std::move(collaborators)) {
    if (!collab_.streamFactory)
        collab_.streamFactory = std::make_shared<yx::platform::TlsStreamFactory>();
    if (!collab_.jitter) collab_.jitter = randomJitter;
    if (!collab_.reachabilityStatus) {
        // Without a monitor the link assumes a route and lets the connect decide.
        collab_.reachabilityStatus = [] { return YXNetworkStatusWiFi; };
    }
    if (!collab_.endpoint) collab_.endpoint = [] { return yx::platform::TlsEndpoint{}; };
    if (!collab_.applicationName) collab_.applicationName = [] { return std::string(); };
    auto& center = collab_.notificationCenter ? *collab_.notificationCenter
                                              : yx::platform::NotificationCenter::defaultCenter();
    reachabilityObserver_ = yx::platform::ScopedObserver(
        center, center.addObserver(
                    kYXReachabilityChangedNotification,
                    [this](const yx::platform::Notification& n) { handleReachabilityChanged(n); },
                    collab_.reachabilitySender));
}

YXNetwork::~YXNetwork() {
    reachabilityObserver_.reset();
    cancelPendingRestart();
    ConnectionPtr c;
    std::unique_ptr<yx::platform::LoopThread> thread;
    {
        yx::log::LockedLogging lock(mutex_);
        c = std::move(current_);
        thread = std::move(networkThread_);
    }
    if (c) {
        c->input->close();
        c->output->close();
    }
    if (thread && thread->loop().isCurrent()) {
        // The last reference went away on the network thread itself, which
        // cannot join itself: another thread joins it once this task returns.
        std::thread([t = std::move(thread)]() mutable { t.reset(); }).detach();
    }
    thread.reset();  // joins the network thread
}

// ---------------------------------------------------------------------------
// Lifecycle

void YXNetwork::start() {
    // Reachability judges the default route only, and no default route is no
    // proof that the service is out of reach (a LAN or on-premises service,
    // policy routing, a VPN): the link connects either way, and an attempt
    // that fails is tried again through the back-off (serviceReachable).
    networkStatus_ = collab_.reachabilityStatus();
    startNetworkThread();
}

void YXNetwork::startNetworkThread() {
    std::weak_ptr<YXNetwork> weak = weak_from_this();
    networkLoop().post([weak] {
        if (auto self = weak.lock()) self->networkThreadEntryPoint();
    });
}

RunLoop& YXNetwork::networkLoop() {
    yx::log::LockedLogging lock(mutex_);
    if (!networkThread_ || !networkThread_->isAlive())
        networkThread_ = std::make_unique<yx::platform::LoopThread>("NetworkThread", collab_.clock);
    return networkThread_->loop();
}

void YXNetwork::networkThreadEntryPoint() {
    YX_LOG("Network Thread started");
    // The thread runs its loop for the life of the link; this opens the first
    // connection on it.
    openConnection();
}

bool YXNetwork::isNetworkThreadExecuting() const {
    yx::log::LockedLogging lock(mutex_);
    return networkThread_ && networkThread_->isAlive();
}

bool YXNetwork::checkPort(const yx::platform::TlsEndpoint& endpoint) {
    const bool valid = endpoint.port >= 1 && endpoint.port <= 65535;
    bool first;
    {
        yx::log::LockedLogging lock(mutex_);
        first = !valid && reportedBadPort_ != endpoint.port;
        reportedBadPort_ = valid ? std::nullopt : std::optional<std::int64_t>(endpoint.port);
    }
    // Once per bad value, not at every restart of a client that keeps trying.
    if (first)
        YX_LOG("Configuration error: the service port %lld is outside 1-65535; not connecting",
               static_cast<long long>(endpoint.port));
    return valid;
}

void YXNetwork::openConnection() {
    const yx::platform::TlsEndpoint endpoint = collab_.endpoint();
    if (!checkPort(endpoint)) {
        closeConnection(/*notify=*/true);
        return;
    }
    auto c = std::make_shared<Connection>();
    yx::platform::StreamPair pair = collab_.streamFactory->createPair(endpoint);
    if (!pair.input || !pair.output) {
        YX_LOG("openConnection: no streams to %s:%lld", endpoint.host.c_str(),
               static_cast<long long>(endpoint.port));
        return;
    }
    c->input = std::move(pair.input);
    c->output = std::move(pair.output);
    c->loop = &RunLoop::current();

    std::weak_ptr<YXNetwork> weakSelf = weak_from_this();
    std::weak_ptr<Connection> weakConn = c;
    auto handler = [weakSelf, weakConn](Stream& s, StreamEvent e) {
        auto self = weakSelf.lock();
        auto conn = weakConn.lock();
        if (self && conn) self->handleEvent(conn, s, e);
    };
    c->input->setEventHandler(handler);
    c->output->setEventHandler(handler);
    ConnectionPtr previous;
    {
        yx::log::LockedLogging lock(mutex_);
        previous = std::exchange(current_, c);
    }
    if (previous) {
        // Opened over a live connection (start twice): never leave its socket behind.
        previous->input->close();
        previous->output->close();
    }
    c->input->scheduleInRunLoop(*c->loop);
    c->output->scheduleInRunLoop(*c->loop);
    c->output->open();
    c->input->open();
    YX_LOG("%s:%d after streams open", __func__, __LINE__);
}

void YXNetwork::closeConnection(bool notify) {
    ConnectionPtr c;
    {
        yx::log::LockedLogging lock(mutex_);
        c = std::move(current_);
    }
    if (c) {
        for (Stream* s :
             {static_cast<Stream*>(c->input.get()), static_cast<Stream*>(c->output.get())}) {
            s->close();
            if (c->loop->isCurrent()) s->removeFromRunLoop(*c->loop);
        }
    }
    if (notify) reportNotConnectedOrNoNetwork();
}

void YXNetwork::restart() {
    YX_LOG("::VUDEVE:: Restart Network Thread ::VUDEVE::");
    {
        // A session that held starts the back-off over: its drop is mended at
        // once. (The clock is read outside the lock.)
        std::optional<yx::platform::TimePoint> loggedInAt;
        {
            yx::log::LockedLogging lock(mutex_);
            if (current_) loggedInAt = current_->loggedInAt;
        }
        // A path that drops every connection soon after its login is otherwise
        // asked for a login (a handshake, the password hash, the follow-ups)
        // as fast as it drops them.
        if (loggedInAt && linkNow() - *loggedInAt >= collab_.sessionHeld) {
            yx::log::LockedLogging lock(mutex_);
            restartsSinceConnected_ = 0;
        }
    }
    closeConnection(false);
    setLoginID(std::nullopt);

    // The streams and the back-off timer go to the caller's loop only when it
    // runs: on a plain thread they would never be served, and the loop dies with
    // the thread.
    const bool callerLoopRuns = RunLoop::currentIsRunning();
    RunLoop& loop = callerLoopRuns ? RunLoop::current() : networkLoop();
    std::weak_ptr<YXNetwork> weak = weak_from_this();
    {
        yx::log::LockedLogging lock(mutex_);
        if (pendingRestartTimer_ != 0) return;  // a delayed open is already on its way
        const auto delay = backoffDelay(restartsSinceConnected_++);
        if (delay > Duration::zero()) {
            YX_LOG("restart: reconnecting in %lld ms",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
            pendingRestartLoop_ = &loop;
            pendingRestartTimer_ = loop.addTimer(delay, [weak] {
                auto self = weak.lock();
                if (!self) return;
                {
                    yx::log::LockedLogging lock(self->mutex_);
                    self->pendingRestartTimer_ = 0;
                    self->pendingRestartLoop_ = nullptr;
                }
                self->openOrStartThread();
            });
            return;
        }
    }
    if (callerLoopRuns) {
        openOrStartThread();
    } else {
        loop.post([weak] {
            if (auto self = weak.lock()) self->openConnection();
        });
    }
}

void YXNetwork::openOrStartThread() {
    if (isNetworkThreadExecuting()) {
        openConnection();
    } else {
        startNetworkThread();
    }
}

void YXNetwork::loginSucceeded() {
    // The back-off starts over only once this session has held a while
    // (restart() reads it), so that a path dropping each connection right
    // after its login is not hammered either.
    const auto now = linkNow();
    yx::log::LockedLogging lock(mutex_);
    if (current_) current_->loggedInAt = now;
}

// The time on the calling thread's loop when it runs (the loop that holds the
// streams, where logins are answered and restarts asked), else on the network
// thread's clock.
yx::platform::TimePoint YXNetwork::linkNow() const {
    if (RunLoop::currentIsRunning()) return RunLoop::current().now();
    if (collab_.clock) return collab_.clock->now();
    return yx::platform::SteadyTimeSource().now();
}

// The wait before the n-th restart since the last successful login: none for
// the first, then 1 s doubling up to 60 s, times the jitter factor.
Duration YXNetwork::backoffDelay(unsigned n) const {
    if (n == 0) return Duration::zero();
    const Duration base =
        n - 1 < 6 ? Duration(kFirstBackoff * (1u << (n - 1))) : Duration(kMaxBackoff);
    const double factor = std::clamp(collab_.jitter(), 0.8, 1.2);
    return std::chrono::duration_cast<Duration>(std::min(base, Duration(kMaxBackoff)) * factor);
}

void YXNetwork::cancelPendingRestart() {
    RunLoop* loop;
    yx::platform::TimerId id;
    {
        yx::log::LockedLogging lock(mutex_);
        loop = pendingRestartLoop_;
        id = pendingRestartTimer_;
        pendingRestartLoop_ = nullptr;
        pendingRestartTimer_ = 0;
    }
    if (loop && id) loop->cancelTimer(id);
}

void YXNetwork::stop() {
    cancelPendingRestart();
    if (isNetworkThreadExecuting()) closeConnection(true);
    setLoginID(std::nullopt);
}

// ---------------------------------------------------------------------------
// Status and reachability

void YXNetwork::reportStatus(YXConnectionStatus status) {
    if (auto d = delegate().lock()) d->networkConnection_statusChanged(*this, status);
}

void YXNetwork::reportNotConnectedOrNoNetwork(const Connection* lost) {
    reportStatus(serviceReachable(lost) ? YXConnectionStatusNotConnected
                                        : YXConnectionStatusNoNetwork);
}

// No default route is no proof that the service is out of reach (a LAN or
// on-premises service, policy routing, a VPN), and a failed attempt no proof
// that it is: the service may be restarting, or start later. So a connection
// that fails or ends is tried again (through the back-off) with or without a
// route; only the link's own close (stop, a bad port) takes reachability's word.
bool YXNetwork::serviceReachable(const Connection* lost) const {
    if (networkStatus_.load() != YXNetworkStatusNoInternet) return true;
    return lost != nullptr;
}

bool YXNetwork::connectionUp() const {
    const ConnectionPtr c = currentConnection();
    if (!c || !c->reportedConnected.load()) return false;
    yx::log::LockedLogging lock(writeMutex_);
    return !c->broken;
}

void YXNetwork::handleReachabilityChanged(const yx::platform::Notification& notification) {
    const YXNetworkStatus now = collab_.reachabilityStatus();
    YX_LOG("YX handleReachabilityChanged %zd", static_cast<ssize_t>(now));
    if (notification.name != kYXReachabilityChangedNotification) return;
    const YXNetworkStatus old = networkStatus_.exchange(now);
    if (now != YXNetworkStatusNoInternet && old == YXNetworkStatusNoInternet) {
        // Status 1 makes the client restart the link. A connection that is up
        // is judged by its own streams (an error, the end, the keepalive), not
        // by the routes: a route that comes and goes would otherwise cost a
        // reconnect and a login each time it came.
        if (connectionUp()) {
            YX_LOG("handleReachabilityChanged: a route appeared; the connection up is kept");
            return;
        }
        reportStatus(YXConnectionStatusNotConnected);
    } else if (now == YXNetworkStatusNoInternet) {
        reportStatus(YXConnectionStatusNoNetwork);
    }
}

// ---------------------------------------------------------------------------
// Stream events

bool YXNetwork::isCurrent(const Connection& c) const {
    yx::log::LockedLogging lock(mutex_);
    return current_.get() == &c;
}

YXNetwork::ConnectionPtr YXNetwork::currentConnection() const {
    yx::log::LockedLogging lock(mutex_);
    return current_;
}

void YXNetwork::stream_handleEvent(Stream& stream, StreamEvent event) {
    ConnectionPtr c = currentConnection();
    if (c && c->owns(stream)) handleEvent(c, stream, event);
}

void YXNetwork::handleEvent(const ConnectionPtr& c, Stream& stream, StreamEvent event) {
    switch (event) {
        case StreamEvent::OpenCompleted:
            YX_LOG("%s:%d NSStreamEventOpenCompleted", __func__, __LINE__);
            if (&stream == c->output.get() && !c->reportedConnected && isCurrent(*c)) {
                c->reportedConnected = true;
                {
                    yx::log::LockedLogging lock(mutex_);
                    trustFailureReported_ = yx::platform::TrustFailure::None;
                }
                // The back-off is not reset here: a front end whose service is
                // down completes the handshake and then drops every connection.
                reportStatus(YXConnectionStatusConnected);
            }
            break;
        case StreamEvent::HasBytesAvailable:
            if (&stream == c->input.get()) readAvailableBytes(c);
            break;
        case StreamEvent::HasSpaceAvailable:
            break;  // the writer does not wait for space
        case StreamEvent::ErrorOccurred:
            handleStreamError(c, stream, stream.streamError());
            break;
        case StreamEvent::EndEncountered:
            YX_LOG("%s:%d NSStreamEventEndEncountered", __func__, __LINE__);
            processReadBuffer(c);
            dropConnection(c);
            if (isCurrent(*c) && !c->lossReported) {
                c->lossReported = true;
                reportNotConnectedOrNoNetwork(c.get());
            }
            break;
        default:
            YX_LOG("Unknown event");
            break;
    }
}

void YXNetwork::handleStreamError(const ConnectionPtr& c, Stream& stream,
                                  const StreamError& error) {
    const char* description = error.description.c_str();
    YX_LOG("::VUDEVE:: NSStreamEventErrorOccurred with ErrorCode%ld: with Reason: %s \n",
           error.code, description);
    YX_LOG(
        "::VUDEVE:: NSStreamEventErrorOccurred with ErrorCode%ld: with "
        "localizedRecoverySuggestion: %s \n",
        error.code, error.recoverySuggestion.c_str());
    YX_LOG(
        "::VUDEVE:: NSStreamEventErrorOccurred with ErrorCode%ld: with localizedFailureReason: "
        "%s \n",
        error.code, error.failureReason.c_str());
    dropConnection(c);
    if (c->lossReported) return;
    c->lossReported = true;
    if (error.trust != yx::platform::TrustFailure::None) reportTrustFailure(error);
    const bool reachable = serviceReachable(c.get());
    if (reachable) {
        ReconnectHandler reconnect;
        {
            yx::log::LockedLogging lock(mutex_);
            reconnect = reconnectHandler_;
        }
        if (reconnect) reconnect(stream);
    }
    if (!isCurrent(*c)) return;  // a restart replaced the connection; it reports for itself
    if (reachable) {
        reportStatus(YXConnectionStatusNotConnected);
    } else {
        YX_LOG("::VUDEVE:: Network is %ld", static_cast<long>(networkStatus_.load()));
        reportStatus(YXConnectionStatusNoNetwork);
    }
}

void YXNetwork::reportTrustFailure(const StreamError& error) {
    {
        yx::log::LockedLogging lock(mutex_);
        // Once per run: the back-off's retries would repeat it every minute.
        if (std::exchange(trustFailureReported_, error.trust) == error.trust) return;
    }
    if (auto d = delegate().lock())
        d->networkConnection_failedNeedingHost(*this, error.trust, error.description);
}

// A lost connection goes whole: a peer that misbehaved in one direction (or
// a stream that failed) must not keep receiving requests in the other.
void YXNetwork::dropConnection(const ConnectionPtr& c) {
    {
        yx::log::LockedLogging lock(writeMutex_);
        c->broken = true;
    }
    c->input->close();
    c->output->close();
}

// ---------------------------------------------------------------------------
// Reading and cutting

void YXNetwork::readAvailableBytes(const ConnectionPtr& c) {
    std::uint8_t chunk[16384];
    const std::ptrdiff_t n = c->input->read(chunk, sizeof chunk);
    if (n < 0) {
        YX_LOG("Error reading from input stream : %s", c->input->streamError().description.c_str());
        if (!c->input->hasBytesAvailable()) processReadBuffer(c);
    } else if (n == 0) {
        processReadBuffer(c);
    } else {
        c->cutter.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
        // A burst is collected before it is cut: the next event continues reading.
        if (!c->input->hasBytesAvailable()) processReadBuffer(c);
    }
}

void YXNetwork::processReadBuffer() {
    if (ConnectionPtr c = currentConnection()) processReadBuffer(c);
}

void YXNetwork::processReadBuffer(const ConnectionPtr& c) {
    // NB: `c` keeps the connection and its buffer alive while a receiver runs;
    // if it restarts or stops the link, the rest of this buffer is dropped.
    while (isCurrent(*c)) {
        yx::FrameCutter::Frame frame;
        switch (c->cutter.peek(frame)) {
            case yx::FrameCutter::Status::NeedMore:
                return;
            case yx::FrameCutter::Status::Oversized: {
                c->cutter.clear();
                YX_LOG("Received frame larger than %u bytes; closing the connection",
                       yx::kMaxFramePayload);
                StreamError error{"link", EMSGSIZE, "Received frame too large",
                                  "Reconnect to the service",
                                  "The frame header announced more than the link accepts"};
                handleStreamError(c, *c->input, error);
                return;
            }
            case yx::FrameCutter::Status::Frame:
                handleAsyncResponse_ofMessageType(frame.payload, frame.kind);
                c->cutter.consume();
                break;
        }
    }
    c->cutter.clear();
}

void YXNetwork::handleAsyncResponse_ofMessageType(std::span<const std::uint8_t> payload,
                                                  std::int32_t kind) {
    InboundHandler handler;
    {
        yx::log::LockedLogging lock(mutex_);
        handler = inboundHandler_;
    }
    if (!handler) {
        YX_LOG("No inbound handler: frame of kind %d (%zu bytes) dropped", kind, payload.size());
        return;
    }
    handler(*this, payload, kind);
}

// ---------------------------------------------------------------------------
// Writing

void YXNetwork::sendFrame(std::int32_t kind, std::span<const std::uint8_t> payload) {
    if (ConnectionPtr c = currentConnection())
        queueFrame(std::move(c), yx::encodeFrame(kind, payload));
}

void YXNetwork::queueFrame(ConnectionPtr c, std::vector<std::uint8_t> frame) {
    bool first;
    {
        std::lock_guard lock(c->outboxMutex);
        first = c->outbox.empty();
        c->outbox.push_back(std::move(frame));
    }
    if (!first) return;  // the drain already posted takes this frame too
    // The frames follow the streams: they are written on the loop that holds
    // them, so one TLS session is only ever used from one thread.
    RunLoop& loop = *c->loop;
    loop.post([weak = weak_from_this(), c = std::move(c)] {
        if (auto self = weak.lock()) self->drainOutbox(c);
    });
}

void YXNetwork::drainOutbox(const ConnectionPtr& c) {
    std::vector<std::vector<std::uint8_t>> frames;
    {
        std::lock_guard lock(c->outboxMutex);
        frames.swap(c->outbox);
    }
    sendData(c, frames);
    frames.clear();
    std::lock_guard lock(c->outboxMutex);
    if (c->outbox.empty()) c->outbox.swap(frames);  // keeps the capacity for the next burst
}

void YXNetwork::sendData(const ConnectionPtr& c,
                         std::span<const std::vector<std::uint8_t>> frames) {
    StreamError error;
    {
        yx::log::LockedLogging lock(writeMutex_);
        // In the order they were queued; once the connection is lost, each
        // frame after it is dropped (and logged) as it comes.
        std::size_t failed = frames.size();
        for (std::size_t i = 0; i < frames.size() && failed == frames.size(); ++i) {
            const std::vector<std::uint8_t>& frame = frames[i];
            if (c->broken || !isCurrent(*c)) {
                YX_LOG("SendData: connection gone; frame of %zu bytes dropped", frame.size());
                continue;
            }
            auto& out = *c->output;
            const std::size_t n = frame.size();
            std::size_t written = 0;
            // An output without space takes none of the frame: like a short
            // write, the connection is finished (skipping the frame would let
            // later ones overtake it), and the client's unsent requests go out
            // on the next one.
            const bool room = out.hasSpaceAvailable();
            if (room) {
                while (written < n) {
                    const std::ptrdiff_t r = out.write(frame.data() + written, n - written);
                    if (r <= 0) break;
                    written += static_cast<std::size_t>(r);
                }
                if (written == n) continue;
            }
            // The stream may now hold part of a frame: the peer cannot find the
            // next header, so nothing more is written on it.
            c->broken = true;
            failed = i;
            error = out.streamError();
            if (error.domain.empty()) {
                error =
                    !room ? StreamError{"link", ENOBUFS, "No room for a frame in the output buffer",
                                        "Reconnect to the service",
                                        "The output stream had no space for a frame"}
                          : StreamError{"link", EIO, "Frame written only in part",
                                        "Reconnect to the service",
                                        "The output stream stopped taking bytes within a frame"};
            }
            YX_LOG("SendData Error %ld: %s (%zu of %zu bytes written)", error.code,
                   error.description.c_str(), written, n);
        }
        if (failed == frames.size()) return;
        for (std::size_t i = failed + 1; i < frames.size(); ++i)
            YX_LOG("SendData: connection gone; frame of %zu bytes dropped", frames[i].size());
    }
    handleStreamError(c, *c->output, error);
}

// ---------------------------------------------------------------------------
// Accessors

std::optional<std::string> YXNetwork::loginID() const {
    yx::log::LockedLogging lock(mutex_);
    return loginID_;
}

void YXNetwork::setLoginID(std::optional<std::string> loginId) {
    yx::log::LockedLogging lock(mutex_);
    loginID_ = std::move(loginId);
}

std::shared_ptr<yx::platform::InputStream> YXNetwork::inputStream() const {
    yx::log::LockedLogging lock(mutex_);
    return current_ ? current_->input : nullptr;
}

std::shared_ptr<yx::platform::OutputStream> YXNetwork::outputStream() const {
    yx::log::LockedLogging lock(mutex_);
    return current_ ? current_->output : nullptr;
}

void YXNetwork::setInboundHandler(InboundHandler handler) {
    yx::log::LockedLogging lock(mutex_);
    inboundHandler_ = std::move(handler);
}

void YXNetwork::setReconnectHandler(ReconnectHandler handler) {
    yx::log::LockedLogging lock(mutex_);
    reconnectHandler_ = std::move(handler);
}

void YXNetwork::setDisappearTimeHandler(DisappearTimeHandler handler) {
    yx::log::LockedLogging lock(mutex_);
    disappearTimeHandler_ = std::move(handler);
}

#define YX_DELEGATE_ACCESSORS(Type, getter, setter, member) \
    std::weak_ptr<Type> YXNetwork::getter() const {         \
        yx::log::LockedLogging lock(mutex_);                \
        return member;                                      \
    }                                                       \
    void YXNetwork::setter(std::weak_ptr<Type> d) {         \
        yx::log::LockedLogging lock(mutex_);                \
        member = std::move(d);                              \
    }

YX_DELEGATE_ACCESSORS(NetworkConnectionDelegate, delegate, setDelegate, delegate_)
YX_DELEGATE_ACCESSORS(SystemDelegate, systemDelegate, setSystemDelegate, systemDelegate_)
YX_DELEGATE_ACCESSORS(ContactResponseDelegate, contactDelegate, setContactDelegate,
                      contactDelegate_)
YX_DELEGATE_ACCESSORS(NetworkChatDelegate, chatDelegate, setChatDelegate, chatDelegate_)
YX_DELEGATE_ACCESSORS(NetworkSMSDelegate, smsDelegate, setSmsDelegate, smsDelegate_)
YX_DELEGATE_ACCESSORS(NetworkCallDelegate, callDelegate, setCallDelegate, callDelegate_)
YX_DELEGATE_ACCESSORS(ChannelResponseDelegate, channelDelegate, setChannelDelegate,
                      channelDelegate_)
YX_DELEGATE_ACCESSORS(StreamDelegate, streamDelegate, setStreamDelegate, streamDelegate_)

#undef YX_DELEGATE_ACCESSORS
