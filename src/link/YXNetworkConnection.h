#pragma once
// YXNetwork: the SDK's one connection to the service.
//
// Lifecycle. The link is created once (sharedInstance, or a test's own instance
// with fakes), then start() begins connecting, with or without a default route:
// a connection that fails or ends reports status 1 either way, so the client
// tries again through the back-off (a LAN service restarting, or starting after
// the client, is reached without a route as with one). The
// first connection is opened on the link's own "NetworkThread"; a restart()
// opens the new connection on the RunLoop of the thread that calls it, so after a
// restart from the main loop every stream event, every frame cut and the whole
// inbound dispatch run on the main thread. A restart from a thread whose loop
// does not run (a plain thread) opens on the network thread instead: a loop
// nobody runs would never deliver an event, and it ends with its thread.
// Frames to send are queued on their connection, in order, and written on the
// loop that holds the streams (one task takes every frame queued before it
// runs), under the link's write lock, so one TLS session is never used from two
// threads. The link never reconnects on its own: it reports its status to its
// connection delegate and asks the client (the reconnect handler) after a
// stream error; the client calls restart().
//
// A connection reported lost (a stream error or the end of either direction, a
// frame written only in part or finding no room, an oversized frame received)
// closes both streams, and so the socket, at once: nothing more is written on
// it. A configured port outside 1-65535 opens nothing: it is logged once and
// reported as not connected.
//
// Each connection owns its streams and its read buffer. A restart or stop drops
// the link's reference to the connection; a stream event in progress keeps it
// alive until it returns, finds it is no longer current and drops the rest of
// its buffer. That makes restart() safe from inside the dispatch and from any
// thread.
//
// Reconnect back-off: the first restart after a drop opens at once; until a
// session holds again, each further restart waits 1 s, doubling up to 60 s,
// with +-20% jitter, on a timer of the calling thread's loop (the network
// thread's, when the caller's loop does not run). It starts over only when
// the connection dropped had a successful login (loginSucceeded()) at least
// 10 s before (LinkCollaborators::sessionHeld): neither the TLS handshake (status 2), a frame, nor
// a login that the path drops at once does, so a front end whose service is down (dropping every
// connection after the handshake or right after the login, or answering every login with an error
// or an undecodable frame and closing) is not hammered by the client's restarts.
//
// Delegates are held weakly and always called with no lock held. The link's
// locks are taken through yx::log::LockedLogging, so a log sink never runs
// under them and may call back into the link.

#include "link/Acknowledgement.h"
#include "link/Frame.h"
#include "link/NetworkConnectionDelegate.h"
#include "link/YXReachability.h"
#include "platform/TlsStream.h"

#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

// Receivers of the inbound dispatch; the link only holds and hands them out.
class SystemDelegate;
class ContactResponseDelegate;
class NetworkChatDelegate;
class NetworkSMSDelegate;
class NetworkCallDelegate;
class ChannelResponseDelegate;
class StreamDelegate;

namespace yx {

// Everything the link needs from outside, so that a test can build one with fakes.
struct LinkCollaborators {
    // Host, port (as configured; checked at every open) and trusted-CA file;
    // read at every open.
    std::function<platform::TlsEndpoint()> endpoint;
    // The application name of the client id ("<name>-iOS"); read at every request.
    std::function<std::string()> applicationName;
    // The current reachability of the default route; any thread.
    std::function<YXNetworkStatus()> reachabilityStatus;
    // Change notices are taken from this sender only; null: from any sender.
    const void* reachabilitySender = nullptr;
    platform::NotificationCenter* notificationCenter = nullptr;  // null: the default centre
    // null: real TLS streams, their opening bounded by platform::kDefaultOpenTimeout.
    std::shared_ptr<platform::StreamFactory> streamFactory;
    // Clock of the link's network thread (tests pass a manual one).
    std::shared_ptr<platform::TimeSource> clock;
    // A factor in [0.8, 1.2] applied to each back-off delay; null: random.
    std::function<double()> jitter;
    // How long a logged-in connection must have lasted for the restart after
    // its drop to open at once (and the back-off to start over).
    std::chrono::milliseconds sessionHeld = std::chrono::seconds(10);
};

}  // namespace yx

class YXNetwork : public std::enable_shared_from_this<YXNetwork> {
  public:
    // Called for every complete received frame, on the thread that holds the streams.
    using InboundHandler =
        std::function<void(YXNetwork&, std::span<const std::uint8_t> payload, std::int32_t kind)>;
    // The client's reconnect request after a stream error (its `reconnectTheSocket:`).
    using ReconnectHandler = std::function<void(yx::platform::Stream& failedStream)>;
    // The local store's stamp of a sent chat message's disappearing time
    // (conversation id, message id, send time in ms since 1970).
    using DisappearTimeHandler = std::function<void(
        const std::string& remoteId, const std::string& messageId, std::int64_t sentTimeMs)>;

    // The one link of the process. The first call registers for reachability
    // changes on the calling thread's loop. Thread-safe.
    static YXNetwork& sharedInstance();
    // Collaborators for sharedInstance() (the composition root sets them before
    // the first call). Returns false when the shared instance already exists.
    static bool configureShared(yx::LinkCollaborators collaborators);

    // Must be owned by a std::shared_ptr (stream events hold weak references).
    explicit YXNetwork(yx::LinkCollaborators collaborators);
    ~YXNetwork();
    YXNetwork(const YXNetwork&) = delete;
    YXNetwork& operator=(const YXNetwork&) = delete;

    // --- lifecycle (any thread; see above for where a restart opens) ---
    void start();
    void stop();
    void restart();
    // The service accepted a login on the current connection: if it holds
    // 10 s, the restart after its drop opens at once again. Any thread.
    void loginSucceeded();
    void openConnection();
    void closeConnection(bool notify);
    void startNetworkThread();

    // --- stream events and reachability ---
    // Handles an event of the current connection's streams; events of other
    // streams are ignored. Called on the thread whose loop holds the streams.
    void stream_handleEvent(yx::platform::Stream& stream, yx::platform::StreamEvent event);
    // Losing the default route reports status 0; one appearing reports status 1
    // (the client then restarts the link) only while no connection is up.
    void handleReachabilityChanged(const yx::platform::Notification& notification);

    // --- frames ---
    // Encodes and queues one request; reports nothing to the caller. Any thread.
    // An acknowledgement kind is refused (logged once per kind): those go out
    // only as an Acknowledgement, which the inbound gate makes.
    void sendAsyncRequest(const YXRequest& request);
    // Encodes and queues an acknowledgement the inbound gate made. Any thread.
    void sendAcknowledgement(const yx::Acknowledgement& acknowledgement);
    // Frames `payload` as `kind` and queues it on the current connection, if any.
    // Any thread; the encoder's last step.
    void sendFrame(std::int32_t kind, std::span<const std::uint8_t> payload);
    // Cuts every complete frame of the current connection's buffer and dispatches it.
    void processReadBuffer();
    // Hands one received frame to the inbound handler (dropped, with a log line, without one).
    void handleAsyncResponse_ofMessageType(std::span<const std::uint8_t> payload,
                                           std::int32_t kind);

    // --- hooks set at start-up ---
    void setInboundHandler(InboundHandler handler);
    void setReconnectHandler(ReconnectHandler handler);
    void setDisappearTimeHandler(DisappearTimeHandler handler);

    // --- state ---
    std::optional<std::string> loginID() const;
    void setLoginID(std::optional<std::string> loginId);
    YXNetworkStatus networkStatus() const { return networkStatus_.load(); }
    std::shared_ptr<yx::platform::InputStream> inputStream() const;
    std::shared_ptr<yx::platform::OutputStream> outputStream() const;
    [[nodiscard]] bool isNetworkThreadExecuting() const;

    // --- delegates (held weakly) ---
    std::weak_ptr<NetworkConnectionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<NetworkConnectionDelegate> d);
    std::weak_ptr<SystemDelegate> systemDelegate() const;
    void setSystemDelegate(std::weak_ptr<SystemDelegate> d);
    std::weak_ptr<ContactResponseDelegate> contactDelegate() const;
    void setContactDelegate(std::weak_ptr<ContactResponseDelegate> d);
    std::weak_ptr<NetworkChatDelegate> chatDelegate() const;
    void setChatDelegate(std::weak_ptr<NetworkChatDelegate> d);
    std::weak_ptr<NetworkSMSDelegate> smsDelegate() const;
    void setSmsDelegate(std::weak_ptr<NetworkSMSDelegate> d);
    std::weak_ptr<NetworkCallDelegate> callDelegate() const;
    void setCallDelegate(std::weak_ptr<NetworkCallDelegate> d);
    std::weak_ptr<ChannelResponseDelegate> channelDelegate() const;
    void setChannelDelegate(std::weak_ptr<ChannelResponseDelegate> d);
    std::weak_ptr<StreamDelegate> streamDelegate() const;
    void setStreamDelegate(std::weak_ptr<StreamDelegate> d);

  private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void networkThreadEntryPoint();
    void openOrStartThread();
    // The network thread's loop, starting the thread when it is not running.
    [[nodiscard]] yx::platform::RunLoop& networkLoop();
    [[nodiscard]] bool isCurrent(const Connection& c) const;
    [[nodiscard]] ConnectionPtr currentConnection() const;
    // The current connection has opened and is not lost.
    [[nodiscard]] bool connectionUp() const;
    // False (logged once per bad value) when the configured port is outside 1-65535.
    [[nodiscard]] bool checkPort(const yx::platform::TlsEndpoint& endpoint);
    void dropConnection(const ConnectionPtr& c);
    void handleEvent(const ConnectionPtr& c, yx::platform::Stream& stream,
                     yx::platform::StreamEvent event);
    void readAvailableBytes(const ConnectionPtr& c);
    void processReadBuffer(const ConnectionPtr& c);
    void handleStreamError(const ConnectionPtr& c, yx::platform::Stream& stream,
                           const yx::platform::StreamError& error);
    void queueFrame(ConnectionPtr c, std::vector<std::uint8_t> frame);
    // Writes every frame queued on `c` so far; on c's loop.
    void drainOutbox(const ConnectionPtr& c);
    // Writes the frames in order under one hold of the write lock.
    void sendData(const ConnectionPtr& c, std::span<const std::vector<std::uint8_t>> frames);
    void reportStatus(YXConnectionStatus status);
    // Status 1 when the service may be reached, else 0: reachability's word,
    // unless `lost` is a connection that failed or ended (it is tried again).
    void reportNotConnectedOrNoNetwork(const Connection* lost = nullptr);
    bool serviceReachable(const Connection* lost) const;
    // Tells the delegate of a failure only the host can mend, once per run.
    void reportTrustFailure(const yx::platform::StreamError& error);
    [[nodiscard]] yx::platform::Duration backoffDelay(unsigned n) const;
    [[nodiscard]] yx::platform::TimePoint linkNow() const;
    void cancelPendingRestart();
    // The values of a request's keys that every kind reads (nullptr: absent).
    struct CommonValues {
        const yx::Value* messageType;
        const yx::Value* loginId;
        const yx::Value* transactionId;
    };
    // Encodes and queues a request, or an acknowledgement the gate made.
    void sendFrameOf(const YXRequest& request, bool acknowledgement);
    void refuseRawAcknowledgement(std::int32_t kind);
    // The request's whole frame, header and envelope. `login` is the link's
    // login id as the send read it ("" when none).
    bool encodeEnvelope(std::int32_t kind, const YXRequest& request, const CommonValues& common,
                        const std::string& login, std::vector<std::uint8_t>& frame);

    yx::LinkCollaborators collab_;

    // Guards everything below up to writeMutex_. Taken through LockedLogging.
    mutable std::mutex mutex_;
    ConnectionPtr current_;
    std::optional<std::string> loginID_;
    std::weak_ptr<NetworkConnectionDelegate> delegate_;
    std::weak_ptr<SystemDelegate> systemDelegate_;
    std::weak_ptr<ContactResponseDelegate> contactDelegate_;
    std::weak_ptr<NetworkChatDelegate> chatDelegate_;
    std::weak_ptr<NetworkSMSDelegate> smsDelegate_;
    std::weak_ptr<NetworkCallDelegate> callDelegate_;
    std::weak_ptr<ChannelResponseDelegate> channelDelegate_;
    std::weak_ptr<StreamDelegate> streamDelegate_;
    InboundHandler inboundHandler_;
    ReconnectHandler reconnectHandler_;
    DisappearTimeHandler disappearTimeHandler_;
    unsigned restartsSinceConnected_ = 0;  // since the last successful login
    yx::platform::RunLoop* pendingRestartLoop_ = nullptr;
    yx::platform::TimerId pendingRestartTimer_ = 0;
    std::unique_ptr<yx::platform::LoopThread> networkThread_;
    std::optional<std::int64_t> reportedBadPort_;         // the out-of-range port last logged
    std::set<std::int32_t> refusedAcknowledgementKinds_;  // logged once each
    // The trust failure last told to the delegate; None again once a connection opens.
    yx::platform::TrustFailure trustFailureReported_ = yx::platform::TrustFailure::None;

    // The writer's lock, held for the whole of one frame. Taken through LockedLogging.
    mutable std::mutex writeMutex_;

    std::atomic<YXNetworkStatus> networkStatus_{YXNetworkStatusNoInternet};
    yx::platform::ScopedObserver reachabilityObserver_;  // last: removed first
};
