// The link over real TLS streams to the local peer: connect, log in, receive,
// lose the connection, restart.

#include "link/LinkHarness.h"

#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"
#include "support/FreezingProxy.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WireFrame.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {
namespace {

bool journalHas(const LinkHarness& h, const std::string& line) {
    const auto lines = h.journal.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t journalCount(const LinkHarness& h, const std::string& line) {
    const auto lines = h.journal.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(YXNetworkTlsTest, TheDefaultTimersEndADeadPathWithinAboutAMinute) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::applyKeepalive(fd, platform::KeepaliveTimers{}));
    auto get = [fd](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
        return v;
    };
    EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);
    ::close(fd);
}

// The path to the service stops moving bytes while the client sends: the
// socket's timers (shortened here) end the stream, the link reports the loss
// and the client's restart reaches the service through a working path.
TEST(YXNetworkTlsTest, APathThatStopsMovingBytesFailsTheStreamAndTheLinkReconnects) {
    TempDir dir("yx-link-tls");
    TestCa ca;
    const TestCaFiles files = ca.writeTo(dir.path());
    LoopbackService service(LoopbackService::Options{ca.issueServer()});
    FreezingProxy proxy(service.port());
    platform::KeepaliveTimers timers;
    timers.idle = std::chrono::seconds(1);
    timers.interval = std::chrono::seconds(1);
    timers.probes = 2;
    timers.userTimeout = std::chrono::seconds(2);
    LinkHarness h(
        YXNetworkStatusWiFi,
        std::make_shared<platform::TlsStreamFactory>(platform::kDefaultOpenTimeout, timers),
        platform::TlsEndpoint{"localhost", proxy.port(), files.caCert.string()});
    h.link->start();
    ASSERT_TRUE(waitUntil([&] { return journalHas(h, "status 2 @net"); }));
    ASSERT_TRUE(service.waitForConnections(1));

    proxy.freeze();
    const std::vector<std::uint8_t> text(64 * 1024, 'x');
    for (int i = 0; i < 8; ++i) h.link->sendFrame(9, text);
    // Unbounded without the timers: the stream would stay open and silent.
    ASSERT_TRUE(
        waitUntil([&] { return journalHas(h, "status 1 @net"); }, std::chrono::seconds(30)));

    std::thread([&h] { h.link->restart(); }).join();
    ASSERT_TRUE(waitUntil([&] { return journalCount(h, "status 2 @net") == 2; }));
    ASSERT_TRUE(service.waitForConnections(2));
    service.send(10, "meanwhile");
    EXPECT_TRUE(waitUntil([&] { return journalHas(h, "frame 10 'meanwhile' @net"); }));
}

TEST(YXNetworkTlsTest, ConnectsLogsInReceivesAndReportsTheLoss) {
    TempDir dir("yx-link-tls");
    TestCa ca;
    const TestCaFiles files = ca.writeTo(dir.path());
    LoopbackService service(LoopbackService::Options{ca.issueServer()});

    const auto streams = std::make_shared<platform::TlsStreamFactory>();
    LinkHarness h(YXNetworkStatusWiFi, streams,
                  platform::TlsEndpoint{"localhost", service.port(), files.caCert.string()});
    auto& link = h.link;
    link->setInboundHandler(
        [&h](YXNetwork&, std::span<const std::uint8_t> payload, std::int32_t kind) {
            quelnet::msg env;
            // A frame that does not parse shows in the journal as version 0.
            (void)wire::parsePartial(payload.data(), payload.size(), &env);
            h.journal.add("frame " + std::to_string(kind) + " v" + std::to_string(env.uversion()) +
                          " @" + h.where());
        });

    link->start();
    ASSERT_TRUE(waitUntil([&] { return journalHas(h, "status 2 @net"); }));
    ASSERT_TRUE(service.waitForConnections(1));

    link->sendAsyncRequest({{kQZMessageType, 7}, {kQZLoginId, "15550001"}, {kQZTransactionId, 5}});
    const auto login = service.waitForFrame(7);
    ASSERT_TRUE(login.has_value());
    quelnet::msg env;
    ASSERT_TRUE(wire::parsePartial(login->payload.data(), login->payload.size(), &env).parsed);
    EXPECT_EQ(env.stloginreq().sthdrs().smobnu(), "15550001");
    EXPECT_EQ(env.stloginreq().sthdrs().sclientid(), "Demo-iOS");
    EXPECT_EQ(env.stloginreq().sthdrs().ulltransid(), 5u);

    // A reply large enough to span several reads, then one in pieces of a byte.
    quelnet::msg reply;
    reply.set_uversion(1);
    reply.mutable_stloginres()->set_ulltransid(5);
    reply.mutable_stloginres()->set_snonce(std::string(100000, 'n'));
    std::string bytes;
    ASSERT_TRUE(wire::serializePartial(reply, &bytes));
    service.send(8, bytes);
    quelnet::msg small;
    small.set_uversion(1);
    std::string smallBytes;
    ASSERT_TRUE(wire::serializePartial(small, &smallBytes));
    service.sendInPieces(10, smallBytes, 1);
    EXPECT_TRUE(waitUntil([&] { return journalHas(h, "frame 10 v1 @net"); }));
    EXPECT_EQ(h.journal.lines(),
              (std::vector<std::string>{"status 2 @net", "frame 8 v1 @net", "frame 10 v1 @net"}));

    service.closeConnection();
    EXPECT_TRUE(waitUntil([&] { return journalHas(h, "status 1 @net"); }));
    EXPECT_EQ(journalCount(h, "status 1 @net"), 1u);

    // The client's restart reconnects. From a thread that runs no loop, the new
    // connection lives on the network thread.
    std::thread([&link] { link->restart(); }).join();
    EXPECT_TRUE(waitUntil([&] { return journalCount(h, "status 2 @net") == 2; }));
    EXPECT_TRUE(service.waitForConnections(2));
    // The second connection made a TLS session of its own, not a trust store.
    EXPECT_EQ(streams->contexts().contextsBuilt(), 1u);
    const std::size_t closesBefore = service.peerCloses();
    link->stop();  // closes the second connection
    EXPECT_TRUE(service.waitForPeerCloses(closesBefore + 1));
}

TEST(YXNetworkTlsTest, RestartFromInsideTheDispatchReplacesTheConnection) {
    TempDir dir("yx-link-tls");
    TestCa ca;
    const TestCaFiles files = ca.writeTo(dir.path());
    LoopbackService service(LoopbackService::Options{ca.issueServer()});
    LinkHarness h(YXNetworkStatusWiFi, std::make_shared<platform::TlsStreamFactory>(),
                  platform::TlsEndpoint{"localhost", service.port(), files.caCert.string()});
    h.link->setInboundHandler(
        [&h](YXNetwork& link, std::span<const std::uint8_t>, std::int32_t kind) {
            h.journal.add("frame " + std::to_string(kind) + " @" + h.where());
            if (kind == 8) link.restart();  // as the client does on some login refusals
        });
    h.link->start();
    ASSERT_TRUE(waitUntil([&] { return journalHas(h, "status 2 @net"); }));
    ASSERT_TRUE(service.waitForConnections(1));
    // Three frames in one write: the restart comes inside the first one's dispatch.
    service.sendRaw(encodeWireFrame(8, "a") + encodeWireFrame(9, "b") + encodeWireFrame(10, "c"));
    ASSERT_TRUE(service.waitForConnections(2));
    EXPECT_TRUE(waitUntil([&] { return journalCount(h, "status 2 @net") == 2; }));
    service.send(11, "d");  // on the new connection
    EXPECT_TRUE(waitUntil([&] { return journalHas(h, "frame 11 @net"); }));
    EXPECT_EQ(h.journal.lines(), (std::vector<std::string>{"status 2 @net", "frame 8 @net",
                                                           "status 2 @net", "frame 11 @net"}));
}

}  // namespace
}  // namespace yx::test
