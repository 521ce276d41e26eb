#pragma once
// A scriptable TLS peer on 127.0.0.1 that speaks the service's framing.
//
// The service listens on an ephemeral port (or the one asked for), accepts any
// number of connections and runs all socket and TLS work on one thread of its
// own. Tests drive it from their thread:
//   * wait for a frame of a kind the client sent, and read it;
//   * answer it, or let a responder answer every frame as it arrives;
//   * push frames, whole or in pieces of a few bytes each;
//   * close the connection cleanly (TLS close_notify, then FIN) or reset it (RST).
// Scripted actions apply to the newest connection that is still open; they are
// carried out on the service thread in the order they were asked for.
// Every wait is bounded by a real-time limit, and the destructor stops the
// thread and closes every socket.

#include "support/WaitUntil.h"
#include "support/TestCa.h"
#include "support/WireFrame.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx::test {

// A frame as the service received it.
struct ReceivedFrame : WireFrame {
    std::size_t connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
};

class LoopbackService {
  public:
    struct Options {
        ServerIdentity identity;  // certificate and key the service presents
        std::uint16_t port = 0;   // 0: an ephemeral port, see port()
        // Gap between the pieces of sendInPieces(), so that the client sees them
        // in separate reads rather than in one.
        std::chrono::milliseconds pieceGap{1};
        // false: connections are accepted and then left alone, the client's
        // handshake never answered (a stalled server).
        bool answerHandshakes = true;
    };
    // Called on the service thread for every frame received; the frames it
    // returns are sent back on the same connection, in order.
    using Responder = std::function<std::vector<WireFrame>(const ReceivedFrame&)>;
    // What a frame handler decides for one received frame.
    struct Answer {
        std::vector<WireFrame> frames;  // sent back on the frame's connection, in order
        // Reset the connection once `frames` are written (with no frames: before
        // any answer). Frames that came after this one in the same read are dropped,
        // as by a service that went down while reading them.
        bool resetAfter = false;
    };
    using FrameHandler = std::function<Answer(const ReceivedFrame&)>;
    // Called on the service thread when an established connection ends, whichever
    // side ended it. Scripted actions may be asked for from inside.
    using ConnectionEnded = std::function<void(std::size_t connection)>;

    // Listens and starts the thread. Throws std::runtime_error when the socket or
    // the TLS context cannot be set up.
    explicit LoopbackService(Options options);
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    std::uint16_t port() const;

    // --- what the service saw (any thread) ---
    std::size_t connectionCount() const;    // TLS handshakes completed so far
    std::size_t handshakeFailures() const;  // connections dropped during the handshake
    std::size_t openConnections() const;    // established and not yet closed
    std::size_t peerCloses() const;         // connections the client ended
    std::size_t accepted() const;           // TCP connections accepted, handshake or not
    // Application bytes received on a connection (numbered as in ReceivedFrame).
    std::size_t bytesReceived(std::size_t connection) const;
    bool waitForConnections(std::size_t count,
                            std::chrono::milliseconds timeout = kEventBound) const;
    bool waitForHandshakeFailures(std::size_t count,
                                  std::chrono::milliseconds timeout = kEventBound) const;
    bool waitForPeerCloses(std::size_t count,
                           std::chrono::milliseconds timeout = kEventBound) const;
    bool waitForAccepted(std::size_t count, std::chrono::milliseconds timeout = kEventBound) const;

    // Takes the first received frame of this kind that no earlier call took
    // (frames of other kinds stay available), waiting for it up to timeout.
    std::optional<ReceivedFrame> waitForFrame(std::int32_t kind,
                                              std::chrono::milliseconds timeout = kEventBound);
    // Every frame received so far, in arrival order (taken ones included).
    std::vector<ReceivedFrame> receivedFrames() const;

    void setResponder(Responder responder);
    // Takes the responder's place (the last one set of the two answers).
    void setFrameHandler(FrameHandler handler);
    void setConnectionEnded(ConnectionEnded handler);

    // --- scripted actions on the newest open connection (any thread) ---
    // Dropped, with a note on stderr, when no connection is open at the time the
    // service thread runs them.
    void send(std::int32_t kind, std::string_view payload);
    // The frame in pieces of pieceSize bytes, each its own TLS record, Options::pieceGap apart.
    void sendInPieces(std::int32_t kind, std::string_view payload, std::size_t pieceSize = 1);
    // Arbitrary bytes (a broken or oversized header, several frames at once).
    void sendRaw(std::string_view bytes);
    // Sends what is queued, then close_notify and FIN.
    void closeConnection();
    // Drops the connection with a TCP reset, discarding anything queued.
    void resetConnection();
    // --- scripted actions on one connection (numbered as in ReceivedFrame) ---
    // Dropped quietly when that connection is not open at the time.
    void sendTo(std::size_t connection, std::int32_t kind, std::string_view payload);
    void resetConnection(std::size_t connection);

    // Blocks until every action asked for so far has been carried out (or timeout).
    bool flush(std::chrono::milliseconds timeout = kEventBound);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace yx::test
