// The link's connection lifecycle against the loopback service over real TLS.

#include "e2e/LinkFixture.h"
#include "support/WireFrame.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

using LinkConnectionE2ETest = LinkFixture;

TEST_F(LinkConnectionE2ETest, ConnectingReportsStatusTwoOnceFromTheNetworkThread) {
    connect();
    ASSERT_TRUE(service_->flush());
    const auto reports = delegate_->reports();
    ASSERT_EQ(reports.size(), 1u);  // the input stream's open reports nothing
    EXPECT_EQ(reports[0].status, YXConnectionStatusConnected);
    EXPECT_EQ(reports[0].thread, "NetworkThread");
    EXPECT_EQ(service_->connectionCount(), 1u);
    EXPECT_EQ(reconnectRequests(), 0u);
}

TEST_F(LinkConnectionE2ETest, ServerCertificateFromAnotherCaIsRefused) {
    TestCa stranger("Stranger CA");
    startService(stranger);
    network_->start();
    // The link reports the failed handshake as not connected, and asks the
    // client to reconnect since the network is there.
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
    EXPECT_TRUE(waitUntil([&] { return reconnectRequests() >= 1; }));
    EXPECT_TRUE(service_->waitForHandshakeFailures(1));
    EXPECT_EQ(delegate_->count(YXConnectionStatusConnected), 0u);
    EXPECT_EQ(service_->connectionCount(), 0u);
    EXPECT_TRUE(service_->receivedFrames().empty());
    // The client is told why, in OpenSSL's words.
    const auto errors = reconnectErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].domain, "tls");
    EXPECT_NE(errors[0].code, 0);
    EXPECT_NE(errors[0].description.find("certificate verify failed"), std::string::npos)
        << errors[0].description;
}

TEST_F(LinkConnectionE2ETest, ServerThatNeverAnswersTheHandshakeIsAStreamErrorWithinTheBound) {
    answerHandshakes_ = false;
    openTimeout_ = 300ms;
    startService(ca_);
    network_->start();
    ASSERT_TRUE(service_->waitForAccepted(1));
    // Reported like any failed connection: the client is asked to reconnect
    // (and its back-off applies), and the link is not connected.
    ASSERT_TRUE(waitUntil([&] { return reconnectRequests() >= 1; }));
    EXPECT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
    const auto error = reconnectErrors().at(0);
    EXPECT_EQ(error.code, ETIMEDOUT);
    EXPECT_EQ(error.description, "Timed out opening the connection to the server");
    EXPECT_EQ(delegate_->count(YXConnectionStatusConnected), 0u);
}

TEST_F(LinkConnectionE2ETest, ServerClosingReportsStatusOneWithoutReconnectRequest) {
    connect();
    service_->closeConnection();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
    EXPECT_EQ(delegate_->statuses(),
              (std::vector<YXConnectionStatus>{YXConnectionStatusConnected,
                                               YXConnectionStatusNotConnected}));
    // The end of the stream is not an error: the client decides on its own.
    EXPECT_EQ(reconnectRequests(), 0u);
}

TEST_F(LinkConnectionE2ETest, ServerResetIsAStreamErrorThatAsksForReconnection) {
    connect();
    service_->resetConnection();
    ASSERT_TRUE(waitUntil([&] { return reconnectRequests() >= 1; }));
    // Our handler does not restart, so the failed stream is still current and
    // the link reports that it is no longer connected.
    EXPECT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
}

TEST_F(LinkConnectionE2ETest, ClientRestartingFromTheErrorReportsNothingForTheFailedStream) {
    startService(ca_);
    // The client's answer to a stream error: restart at once, on the stream thread.
    std::weak_ptr<YXNetwork> weak = network_;
    auto restarts = std::make_shared<std::atomic<int>>(0);
    network_->setReconnectHandler([weak, restarts](platform::Stream&) {
        if (restarts->fetch_add(1) > 0) return;  // once, as the client does
        if (auto net = weak.lock()) net->restart();
    });
    network_->start();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected));
    ASSERT_TRUE(service_->waitForConnections(1));

    service_->resetConnection();
    ASSERT_TRUE(service_->waitForConnections(2));
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected, 2));
    // The new connection speaks for itself; the failed one reported nothing.
    EXPECT_EQ(delegate_->count(YXConnectionStatusNotConnected), 0u);
    EXPECT_EQ(delegate_->reports().back().thread, "NetworkThread");
}

TEST_F(LinkConnectionE2ETest, RestartOpensAFreshConnectionThatReportsConnectedAgain) {
    connect();
    service_->closeConnection();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
    // restart() needs a running loop on the calling thread: use a loop thread of our own.
    platform::LoopThread caller("E2ECaller");
    caller.loop().post([net = network_] { net->restart(); });
    ASSERT_TRUE(service_->waitForConnections(2));
    EXPECT_TRUE(delegate_->waitFor(YXConnectionStatusConnected, 2));
    // The new connection's events run on the thread that restarted the link.
    EXPECT_EQ(delegate_->reports().back().thread, "E2ECaller");
    releaseNetwork();  // before `caller`, whose loop holds the new streams
}

TEST_F(LinkConnectionE2ETest, ReceivedFramesReachTheInboundHandlerInStreamOrderOnTheStreamThread) {
    struct Seen {
        std::int32_t kind;
        std::string payload;
        std::string thread;
    };
    auto log = std::make_shared<SharedLog<Seen>>();
    startService(ca_);
    network_->setInboundHandler(
        [log](YXNetwork&, std::span<const std::uint8_t> payload, std::int32_t kind) {
            log->add({kind, std::string(payload.begin(), payload.end()), currentThreadName()});
        });
    network_->start();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected));
    ASSERT_TRUE(service_->waitForConnections(1));

    // Three frames in one record, one a byte at a time, one with an empty payload.
    service_->sendRaw(encodeWireFrame(10, "a") + encodeWireFrame(11, "bb") +
                      encodeWireFrame(13, "ccc"));
    service_->sendInPieces(12, "split into pieces", 1);
    service_->send(14, "");
    service_->send(4, std::string(70000, 'z'));  // larger than one TLS record and one read
    ASSERT_TRUE(waitUntil([&] { return log->size() >= 6; }));
    const auto seen = log->items();
    const std::vector<std::pair<std::int32_t, std::size_t>> expected = {
        {10, 1}, {11, 2}, {13, 3}, {12, 17}, {14, 0}, {4, 70000}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].kind, expected[i].first);
        EXPECT_EQ(seen[i].payload.size(), expected[i].second);
        EXPECT_EQ(seen[i].thread, "NetworkThread");
    }
    EXPECT_EQ(seen[3].payload, "split into pieces");
}

TEST_F(LinkConnectionE2ETest, FramesBeforeTheServerClosesAreDispatchedBeforeStatusOne) {
    // Each frame's kind, with the number of status-1 reports made before it.
    auto log = std::make_shared<SharedLog<std::pair<std::int32_t, std::size_t>>>();
    startService(ca_);
    network_->setInboundHandler(
        [log, delegate = delegate_](YXNetwork&, std::span<const std::uint8_t>, std::int32_t kind) {
            log->add({kind, delegate->count(YXConnectionStatusNotConnected)});
        });
    network_->start();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected));
    ASSERT_TRUE(service_->waitForConnections(1));

    // Whole frames and a partial one, then close_notify and FIN right behind them.
    service_->sendRaw(encodeWireFrame(10, "one") + encodeWireFrame(12, "two") +
                      encodeWireHeader(14, 100) + "partial");
    service_->closeConnection();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
    const std::vector<std::pair<std::int32_t, std::size_t>> expected = {{10, 0}, {12, 0}};
    EXPECT_EQ(log->items(), expected);  // the partial frame is never dispatched
}

TEST_F(LinkConnectionE2ETest, OversizedFrameAnnouncementClosesTheWholeConnection) {
    connect();
    network_->sendFrame(8, std::vector<std::uint8_t>{'o', 'k'});
    ASSERT_TRUE(service_->waitForFrame(8).has_value());
    const std::size_t bytesBefore = service_->bytesReceived(1);
    // A header alone is never cut (more than 10 bytes must be buffered): add one byte.
    service_->sendRaw(encodeWireHeader(9, 64u * 1024u * 1024u + 1) + "x");
    // A frame announcing more than 64 MiB is a stream error, not a reason to buffer.
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
    EXPECT_TRUE(waitUntil([&] { return reconnectRequests() >= 1; }));
    // The whole connection is closed, and what the client sends later never
    // reaches that peer.
    network_->sendFrame(10, std::vector<std::uint8_t>{'l', 'a', 't', 'e', 'r'});
    ASSERT_TRUE(service_->waitForPeerCloses(1));
    EXPECT_EQ(service_->bytesReceived(1), bytesBefore);
    for (const auto& frame : service_->receivedFrames()) EXPECT_NE(frame.kind, 10);
}

}  // namespace
}  // namespace yx::test
