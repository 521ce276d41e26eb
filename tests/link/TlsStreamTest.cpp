// The TLS stream pair against a local TLS peer with a CA made at test time.

#include "platform/TlsStream.h"

#include "support/LoopbackService.h"
#include "support/OpenSslPtr.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"
#include "support/WireFrame.h"

#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace yx::test {
namespace {

using platform::RunLoop;
using platform::Stream;
using platform::StreamEvent;
using platform::StreamStatus;

// A client pair on a loop the test thread runs, recording every event and
// reading everything that arrives.
class Client {
  public:
    Client(std::string host, std::int64_t port, std::string caFile,
           platform::Duration openTimeout = platform::kDefaultOpenTimeout,
           std::shared_ptr<platform::TlsContextCache> contexts = nullptr) {
        pair_ = platform::createTlsStreamPair({std::move(host), port, std::move(caFile)},
                                              openTimeout, {}, std::move(contexts));
        auto record = [this](Stream& s, StreamEvent e) {
            const bool input = &s == pair_.input.get();
            std::lock_guard lock(m_);
            events_.push_back(std::string(input ? "in " : "out ") + platform::toString(e));
            threads_.push_back(std::this_thread::get_id());
            if (input && e == StreamEvent::HasBytesAvailable) {
                std::uint8_t buf[4096];
                const auto n = pair_.input->read(buf, sizeof buf);
                if (n > 0)
                    received_.append(reinterpret_cast<const char*>(buf),
                                     static_cast<std::size_t>(n));
            }
        };
        pair_.input->setEventHandler(record);
        pair_.output->setEventHandler(record);
        pair_.input->scheduleInRunLoop(loop);
        pair_.output->scheduleInRunLoop(loop);
        pair_.output->open();
        pair_.input->open();
    }
    ~Client() {
        pair_.input->close();
        pair_.output->close();
        loop.runOnce();
    }

    bool runUntilEvent(const std::string& event) {
        return loop.runUntil([&] { return has(event); });
    }
    bool has(const std::string& event) const { return count(event) > 0; }
    std::size_t count(const std::string& event) const {
        std::lock_guard lock(m_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }
    std::size_t eventCount() const {
        std::lock_guard lock(m_);
        return events_.size();
    }
    // Moves both streams from the test thread's loop to `to`, as a restart from
    // another thread does; returns, with the thread of `to`, once `to` has run
    // the move's own work.
    std::thread::id moveTo(RunLoop& to) {
        // Removal belongs to the loop that holds the streams; scheduling may come from anywhere.
        pair_.input->removeFromRunLoop(loop);
        pair_.output->removeFromRunLoop(loop);
        pair_.input->scheduleInRunLoop(to);
        pair_.output->scheduleInRunLoop(to);
        std::thread::id thread;
        std::atomic<bool> moved{false};
        to.post([&] {
            thread = std::this_thread::get_id();
            moved = true;
        });
        while (!moved) std::this_thread::yield();
        return thread;
    }
    std::string received() const {
        std::lock_guard lock(m_);
        return received_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(m_);
        return threads_;
    }
    void writeAll(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = pair_.output->write(
                reinterpret_cast<const std::uint8_t*>(bytes.data()) + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }

    RunLoop loop{"tls-client"};
    platform::StreamPair pair_;

  private:
    mutable std::mutex m_;
    std::vector<std::string> events_;
    std::vector<std::thread::id> threads_;
    std::string received_;
};

struct Peer {
    explicit Peer(const ServerIdentity& identity, bool answerHandshakes = true)
        : service(LoopbackService::Options{identity, 0, std::chrono::milliseconds(1),
                                           answerHandshakes}) {}
    LoopbackService service;
};

// A TCP peer that is no TLS server: it accepts one connection, waits for the
// client's hello, sends `reply` (maybe nothing) and ends the connection, with a
// FIN or a reset.
class PlainPeer {
  public:
    PlainPeer(std::string reply, bool reset) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, reset, reply = std::move(reply)] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char hello[16384];
            (void)::recv(c, hello, sizeof hello, 0);  // any outcome: the reply goes anyway
            if (!reply.empty()) (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (reset) {
                const linger hard{1, 0};  // close() then sends a reset
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            } else {
                // FIN, then whatever the client still sends is read until it closes,
                // so that unread bytes never turn the close into a reset.
                ::shutdown(c, SHUT_WR);
                while (::recv(c, hello, sizeof hello, 0) > 0) {
                }
            }
            ::close(c);
        });
    }
    ~PlainPeer() {
        ::shutdown(fd_, SHUT_RDWR);  // ends an accept that never got its connection
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

class TlsStreamTest : public ::testing::Test {
  protected:
    TempDir dir{"yx-tls"};
    TestCa ca;
    TestCaFiles files = ca.writeTo(dir.path());
};

TEST_F(TlsStreamTest, ConnectsVerifiesAndExchangesBytesBothWays) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        Peer peer(ca.issueServer());
        Client c(host, peer.service.port(), files.caCert.string());
        ASSERT_TRUE(c.runUntilEvent("out OpenCompleted"));
        EXPECT_TRUE(c.has("in OpenCompleted"));
        EXPECT_EQ(c.pair_.output->streamStatus(), StreamStatus::Open);

        c.writeAll(encodeWireFrame(9, "from client"));
        const auto got = peer.service.waitForFrame(9);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->payload, "from client");

        peer.service.send(10, "from service");
        const std::string expected = encodeWireFrame(10, "from service");
        EXPECT_TRUE(c.loop.runUntil([&] { return c.received().size() >= expected.size(); }));
        EXPECT_EQ(c.received(), expected);

        peer.service.closeConnection();
        EXPECT_TRUE(c.runUntilEvent("in EndEncountered"));
        EXPECT_EQ(c.pair_.input->streamStatus(), StreamStatus::AtEnd);
        for (auto id : c.threads()) EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST_F(TlsStreamTest, LargeTransfersArriveWholeInBothDirections) {
    Peer peer(ca.issueServer());
    Client c("localhost", peer.service.port(), files.caCert.string());
    std::string big(3u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    // Written before the handshake finishes: the stream keeps it until it can send.
    c.writeAll(encodeWireFrame(9, big));
    std::optional<ReceivedFrame> got;
    // The client's loop must run for the handshake and the rest of the bytes.
    c.loop.runUntil(
        [&] {
            got = peer.service.waitForFrame(9, std::chrono::milliseconds(0));
            return got.has_value();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->payload == big);

    peer.service.send(10, big);
    const std::string expected = encodeWireFrame(10, big);
    EXPECT_TRUE(c.loop.runUntil([&] { return c.received().size() >= expected.size(); },
                                std::chrono::seconds(20)));
    EXPECT_TRUE(c.received() == expected);
}

TEST_F(TlsStreamTest, RefusedPeersEndInAnErrorEvent) {
    TempDir otherDir{"yx-tls-other"};
    TestCa otherCa("Another CA");
    struct Row {
        const char* name;
        ServerIdentity identity;
        const char* host;
        const char* domain;
        const char* reason;  // OpenSSL's own words, in the error's description
    };
    const std::vector<Row> rows = {
        {"certificate from another CA", otherCa.issueServer(), "localhost", "tls",
         "certificate verify failed (unable to get local issuer certificate)"},
        {"certificate for another host name", ca.issueServer({"other.example"}, {}), "localhost",
         "tls", "certificate verify failed (hostname mismatch)"},
        {"certificate for another address", ca.issueServer({"localhost"}, {"127.0.0.2"}),
         "127.0.0.1", "tls", "certificate verify failed (IP address mismatch)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Peer peer(row.identity);
        Client c(row.host, peer.service.port(), files.caCert.string());
        ASSERT_TRUE(c.runUntilEvent("out ErrorOccurred"));
        EXPECT_TRUE(c.has("in ErrorOccurred"));
        EXPECT_FALSE(c.has("out OpenCompleted"));
        const auto error = c.pair_.output->streamError();
        EXPECT_EQ(error.domain, row.domain);
        EXPECT_NE(error.code, 0);
        EXPECT_NE(error.description.find(row.reason), std::string::npos) << error.description;
        EXPECT_FALSE(error.failureReason.empty());
        EXPECT_EQ(c.pair_.output->streamStatus(), StreamStatus::Error);
        EXPECT_FALSE(c.pair_.output->hasSpaceAvailable());
        EXPECT_TRUE(peer.service.waitForHandshakeFailures(1));
        EXPECT_EQ(peer.service.connectionCount(), 0u);
    }
}

// A handshake that fails for want of a TLS server says why, with a code that
// tells the failures apart.
TEST_F(TlsStreamTest, HandshakeWithAPeerThatIsNoTlsServerSaysWhy) {
    struct Row {
        const char* name;
        std::string reply;
        bool reset;
        const char* domain;
        const char* description;
    };
    const std::vector<Row> rows = {
        {"peer closes", "", false, "tls", "TLS handshake failed: the server closed the connection"},
        {"peer resets", "", true, "posix", "TLS handshake failed: Connection reset by peer"},
        {"peer answers in plain text", "HTTP/1.1 400 Bad Request\r\n\r\n", false, "tls",
         "TLS handshake failed: wrong version number"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlainPeer peer(row.reply, row.reset);
        Client c("127.0.0.1", peer.port(), files.caCert.string());
        ASSERT_TRUE(c.runUntilEvent("out ErrorOccurred"));
        const auto error = c.pair_.output->streamError();
        EXPECT_EQ(error.domain, row.domain);
        EXPECT_NE(error.code, 0);
        EXPECT_EQ(error.description, row.description);
    }
}

// A server that takes the connection and never answers the handshake: the
// open ends in a timeout error within the bound, also when the streams move
// to another loop while they wait.
TEST_F(TlsStreamTest, OpeningThatStallsEndsInATimeoutError) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved while opening" : "on one loop");
        Peer peer(ca.issueServer(), /*answerHandshakes=*/false);
        std::optional<platform::LoopThread> other;  // outlives the streams it may hold
        Client c("localhost", peer.service.port(), files.caCert.string(),
                 std::chrono::milliseconds(300));
        ASSERT_TRUE(c.loop.runUntil([&] { return peer.service.accepted() >= 1; }));
        if (move) {
            other.emplace("tls-other");
            c.moveTo(other->loop());
            // The other loop reports each stream's error in turn, while this
            // thread looks: both are waited for.
            EXPECT_TRUE(
                waitUntil([&] { return c.has("out ErrorOccurred") && c.has("in ErrorOccurred"); }));
        } else {
            EXPECT_TRUE(c.loop.runUntil(
                [&] { return c.has("out ErrorOccurred") && c.has("in ErrorOccurred"); }));
        }
        EXPECT_FALSE(c.has("out OpenCompleted"));
        const auto error = c.pair_.output->streamError();
        EXPECT_EQ(error.domain, "posix");
        EXPECT_EQ(error.code, ETIMEDOUT);
        EXPECT_EQ(error.description, "Timed out opening the connection to the server");
        EXPECT_NE(error.failureReason.find("in the TLS handshake"), std::string::npos)
            << error.failureReason;
        if (move) {
            c.pair_.input->close();
            c.pair_.output->close();
            std::atomic<bool> drained{false};
            other->loop().post([&] { drained = true; });
            ASSERT_TRUE(waitUntil([&] { return drained.load(); }));
        }
    }
}

TEST_F(TlsStreamTest, PortOutsideTheValidRangeIsRefusedWithoutConnecting) {
    for (const std::int64_t port : {std::int64_t{0}, std::int64_t{70000}, std::int64_t{-443}}) {
        SCOPED_TRACE(port);
        Client c("127.0.0.1", port, files.caCert.string());
        ASSERT_TRUE(c.runUntilEvent("out ErrorOccurred"));
        EXPECT_EQ(c.pair_.output->streamError().domain, "link");
        EXPECT_EQ(c.pair_.output->streamError().code, EINVAL);
    }
}

TEST_F(TlsStreamTest, PeerResetIsAnErrorOnBothStreams) {
    Peer peer(ca.issueServer());
    Client c("localhost", peer.service.port(), files.caCert.string());
    ASSERT_TRUE(c.runUntilEvent("out OpenCompleted"));
    ASSERT_TRUE(peer.service.waitForConnections(1));
    peer.service.resetConnection();
    ASSERT_TRUE(c.runUntilEvent("in ErrorOccurred"));
    EXPECT_TRUE(c.has("out ErrorOccurred"));
    EXPECT_FALSE(c.has("in EndEncountered"));
    EXPECT_EQ(c.pair_.input->streamError().domain, "posix");
    EXPECT_EQ(c.pair_.input->streamError().code, ECONNRESET);
    const std::uint8_t byte = 0;
    EXPECT_EQ(c.pair_.output->write(&byte, 1), -1);
    EXPECT_FALSE(c.pair_.output->hasSpaceAvailable());
}

TEST_F(TlsStreamTest, RefusedConnectionIsAPosixError) {
    // A port that was just free: bind, note it, close.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    Client c("127.0.0.1", ntohs(a.sin_port), files.caCert.string());
    ASSERT_TRUE(c.runUntilEvent("out ErrorOccurred"));
    EXPECT_EQ(c.pair_.output->streamError().domain, "posix");
    EXPECT_EQ(c.pair_.output->streamError().code, ECONNREFUSED);
}

TEST_F(TlsStreamTest, UnreadableCaFileIsAnErrorNotAnUncheckedConnection) {
    Peer peer(ca.issueServer());
    Client c("localhost", peer.service.port(), (dir.path() / "missing.pem").string());
    ASSERT_TRUE(c.runUntilEvent("out ErrorOccurred"));
    EXPECT_EQ(c.pair_.output->streamError().domain, "tls");
    EXPECT_FALSE(c.has("out OpenCompleted"));
}

// Connections that share their TLS context each still check the name or
// address they asked for, and a reconnect builds no second context.
TEST_F(TlsStreamTest, ConnectionsThroughOneCacheShareOneContextButNotTheirNames) {
    auto contexts = std::make_shared<platform::TlsContextCache>();
    struct Row {
        const char* name;
        ServerIdentity identity;
        const char* host;
        const char* refusal;  // empty: the connection opens
    };
    const std::vector<Row> rows = {
        {"by name", ca.issueServer(), "localhost", ""},
        {"certificate for another host name", ca.issueServer({"other.example"}, {}), "localhost",
         "certificate verify failed (hostname mismatch)"},
        {"by address", ca.issueServer(), "127.0.0.1", ""},
        {"certificate for another address", ca.issueServer({"localhost"}, {"127.0.0.2"}),
         "127.0.0.1", "certificate verify failed (IP address mismatch)"},
        {"by name again", ca.issueServer(), "localhost", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Peer peer(row.identity);
        Client c(row.host, peer.service.port(), files.caCert.string(),
                 platform::kDefaultOpenTimeout, contexts);
        if (*row.refusal == '\0') {
            ASSERT_TRUE(c.runUntilEvent("out OpenCompleted"));
        } else {
            ASSERT_TRUE(c.runUntilEvent("out ErrorOccurred"));
            const auto error = c.pair_.output->streamError();
            EXPECT_NE(error.description.find(row.refusal), std::string::npos) << error.description;
        }
    }
    EXPECT_EQ(contexts->contextsBuilt(), 1u);
}

// Streams opening at once on several loops build the shared context once.
TEST_F(TlsStreamTest, ConnectionsOpeningTogetherOnSeveralThreadsBuildOneContext) {
    auto contexts = std::make_shared<platform::TlsContextCache>();
    Peer peer(ca.issueServer());
    constexpr int kThreads = 4;
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            Client c("localhost", peer.service.port(), files.caCert.string(),
                     platform::kDefaultOpenTimeout, contexts);
            if (c.runUntilEvent("out OpenCompleted")) ++opened;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened.load(), kThreads);
    EXPECT_EQ(contexts->contextsBuilt(), 1u);
}

// A private CA rotated on disk is what the next connection trusts, and the one
// it replaced no longer is; whether the file was replaced or rewritten in place.
TEST_F(TlsStreamTest, ACaFileThatChangesOnDiskTakesEffectAtTheNextConnection) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "rewritten in place" : "replaced");
        auto contexts = std::make_shared<platform::TlsContextCache>();
        const std::string caFile = (dir.path() / "rotating-ca.pem").string();
        const auto writeCa = [&](const TestCa& from) {
            const std::string temp = inPlace ? caFile : caFile + ".new";
            std::ofstream(temp, std::ios::binary | std::ios::trunc) << from.certPem();
            if (!inPlace) std::filesystem::rename(temp, caFile);
        };
        const auto connect = [&](const TestCa& issuer) {
            Peer peer(issuer.issueServer());
            Client c("localhost", peer.service.port(), caFile, platform::kDefaultOpenTimeout,
                     contexts);
            EXPECT_TRUE(c.loop.runUntil(
                [&] { return c.has("out OpenCompleted") || c.has("out ErrorOccurred"); }));
            return c.has("out OpenCompleted") ? std::string("opened")
                                              : c.pair_.output->streamError().description;
        };

        writeCa(ca);
        EXPECT_EQ(connect(ca), "opened");
        EXPECT_EQ(connect(ca), "opened");
        EXPECT_EQ(contexts->contextsBuilt(), 1u);

        // Another name, so that the rewritten file differs in size as well as in content.
        TestCa rotated("YX Loopback Test CA, rotated");
        writeCa(rotated);
        EXPECT_EQ(connect(rotated), "opened");
        EXPECT_NE(connect(ca).find("certificate verify failed"), std::string::npos);
        EXPECT_EQ(contexts->contextsBuilt(), 2u);
    }
}

// A file system whose timestamps count whole seconds (ext2 with 128-byte
// inodes), mounted from an image, as a run of the current test in a mount
// namespace of its own sees it; this variable marks that run.
constexpr char kOwnMountNamespace[] = "YX_TEST_IN_OWN_MOUNT_NAMESPACE";

// Runs the current test again under `unshare -m`; its exit status, or -1.
int runInOwnMountNamespace() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(kOwnMountNamespace) + "=1 unshare -m '" + self +
                                "' --gtest_filter=" + test->test_suite_name() + "." + test->name();
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool mountCoarseFileSystem(const std::filesystem::path& image, const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    const std::string make = "truncate -s 4M '" + image.string() + "' && mkfs.ext2 -q -F -I 128 '" +
                             image.string() + "' 2>/dev/null && mount -o loop '" + image.string() +
                             "' '" + at.string() + "'";
    return std::system(make.c_str()) == 0;
}

// What a trust cache that judged by metadata would compare.
struct Stamp {
    ino_t inode;
    off_t size;
    time_t modified, changed;
    bool operator==(const Stamp&) const = default;
};
Stamp stampOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_ctim.tv_sec};
}

// On a file system with one-second timestamps a CA rotated within the second,
// to a file of the same size (rewritten in place, or put in place by two
// renames that reuse the inode), looks unchanged to every timestamp: the next
// connection still trusts the new CA and no longer the old one.
TEST_F(TlsStreamTest, ACaRotatedWithinOneSecondOnACoarseFileSystemTakesEffect) {
    if (!std::getenv(kOwnMountNamespace)) {
        if (::geteuid() != 0 || std::system("command -v mkfs.ext2 >/dev/null") != 0)
            YX_SKIP() << "mounting a file system image needs root and mkfs.ext2";
        ASSERT_EQ(runInOwnMountNamespace(), 0) << "the run in a mount namespace of its own failed";
        return;
    }
    const auto mounted = dir.path() / "coarse";
    ASSERT_TRUE(mountCoarseFileSystem(dir.path() / "coarse.img", mounted));
    const std::string caFile = (mounted / "ca.pem").string();

    TestCa before("YX Loopback Test CA, before");
    TestCa after("YX Loopback Test CA, after!");
    // Both PEM files padded to one size (text after the block is ignored).
    const std::size_t size = std::max(before.certPem().size(), after.certPem().size()) + 8;
    const auto padded = [size](const TestCa& ca) {
        return ca.certPem() + std::string(size - ca.certPem().size(), '\n');
    };
    const auto write = [](const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    };
    for (const bool renames : {false, true}) {
        SCOPED_TRACE(renames ? "two renames reusing the inode" : "rewritten in place");
        // A second may end within an attempt: then the timestamps differ and the
        // case is not shown; a later attempt falls within one second.
        bool shown = false;
        for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
            auto contexts = std::make_shared<platform::TlsContextCache>();
            const auto connect = [&](const TestCa& issuer) {
                Peer peer(issuer.issueServer());
                Client c("localhost", peer.service.port(), caFile, platform::kDefaultOpenTimeout,
                         contexts);
                EXPECT_TRUE(c.loop.runUntil(
                    [&] { return c.has("out OpenCompleted") || c.has("out ErrorOccurred"); }));
                return c.has("out OpenCompleted") ? std::string("opened")
                                                  : c.pair_.output->streamError().description;
            };
            std::filesystem::remove(caFile);
            write(caFile, padded(before));
            ASSERT_EQ(connect(before), "opened");
            const Stamp old = stampOf(caFile);
            if (renames) {
                std::filesystem::rename(caFile, caFile + ".old");
                std::filesystem::remove(caFile + ".old");
                write(caFile + ".new", padded(after));
                std::filesystem::rename(caFile + ".new", caFile);
            } else {
                write(caFile, padded(after));
            }
            if (!(stampOf(caFile) == old)) continue;
            shown = true;
            EXPECT_EQ(connect(after), "opened");
            EXPECT_NE(connect(before).find("certificate verify failed"), std::string::npos);
        }
        EXPECT_TRUE(shown) << "no rotation fell within one second";
    }
    EXPECT_EQ(std::system(("umount '" + mounted.string() + "'").c_str()), 0);
}

// Sets an environment variable for one test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The file name OpenSSL looks a CA up by in a hashed folder.
std::string hashedName(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
    return name;
}

// What the system's hashed certificate folder answers is not kept: a CA
// removed from it is not trusted by the next connection, one added is.
TEST_F(TlsStreamTest, ACaRemovedFromTheHashedFolderIsNoLongerTrusted) {
    const auto folder = dir.path() / "certs";
    std::filesystem::create_directories(folder);
    const auto hashed = folder / hashedName(ca.certPem());
    ScopedEnv certDir("SSL_CERT_DIR", folder.string());
    ScopedEnv certFile("SSL_CERT_FILE", (dir.path() / "no-bundle.pem").string());
    auto contexts = std::make_shared<platform::TlsContextCache>();
    Peer peer(ca.issueServer());
    const auto connect = [&] {
        Client c("localhost", peer.service.port(), "", platform::kDefaultOpenTimeout, contexts);
        EXPECT_TRUE(c.loop.runUntil(
            [&] { return c.has("out OpenCompleted") || c.has("out ErrorOccurred"); }));
        return c.has("out OpenCompleted") ? std::string("opened")
                                          : c.pair_.output->streamError().description;
    };
    std::ofstream(hashed) << ca.certPem();
    EXPECT_EQ(connect(), "opened");
    std::filesystem::remove(hashed);
    EXPECT_NE(connect().find("certificate verify failed"), std::string::npos);
    std::ofstream(hashed) << ca.certPem();
    EXPECT_EQ(connect(), "opened");
    EXPECT_EQ(contexts->contextsBuilt(), 1u);
}

// The system's CAs are looked up in the hashed folder when a chain needs
// them: a context decodes no bundle unless the environment names one or there
// is no folder to look in.
TEST_F(TlsStreamTest, TheSystemBundleIsLoadedWholeOnlyWithoutAHashedFolder) {
    const auto folder = dir.path() / "certs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / hashedName(ca.certPem())) << ca.certPem();
    const auto certificatesIn = [](const std::shared_ptr<ssl_ctx_st>& ctx) {
        return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get())));
    };
    ScopedEnv noBundle("SSL_CERT_FILE", std::nullopt);
    {
        ScopedEnv certDir("SSL_CERT_DIR", folder.string());
        auto contexts = std::make_shared<platform::TlsContextCache>();
        platform::StreamError error;
        EXPECT_EQ(certificatesIn(contexts->context("", error)), 0);
        EXPECT_EQ(certificatesIn(contexts->context(files.caCert.string(), error)), 1);
        Peer peer(ca.issueServer());
        Client c("localhost", peer.service.port(), "", platform::kDefaultOpenTimeout, contexts);
        EXPECT_TRUE(c.runUntilEvent("out OpenCompleted")) << "found in the folder";
    }
    if (!std::filesystem::exists(X509_get_default_cert_file()))
        YX_SKIP() << "no system bundle to fall back to";
    ScopedEnv certDir("SSL_CERT_DIR", (dir.path() / "no-folder").string());
    platform::StreamError error;
    EXPECT_GT(certificatesIn(platform::TlsContextCache().context("", error)), 0);
}

// A bundle the environment names is decoded whole, as OpenSSL means it, unless
// it is the distribution's own and the distribution's hashed folder is in use:
// that folder holds every CA of it, so it is looked in instead, whatever path
// leads to the bundle.
TEST_F(TlsStreamTest, ANamedBundleIsLoadedWholeUnlessItIsTheOneTheHashedFolderHolds) {
    std::error_code ec;
    const auto bundle = std::filesystem::canonical(X509_get_default_cert_file(), ec);
    if (ec || !std::filesystem::is_directory(X509_get_default_cert_dir()))
        YX_SKIP() << "no system bundle and hashed folder";
    const auto copy = dir.path() / "copy-of-the-bundle.pem";
    std::filesystem::copy_file(bundle, copy);
    const auto otherFolder = dir.path() / "certs";
    std::filesystem::create_directories(otherFolder);
    const auto certificatesIn = [](const std::shared_ptr<ssl_ctx_st>& ctx) {
        return ctx ? sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get())))
                   : -1;
    };
    struct Row {
        const char* what;
        std::string file;
        std::optional<std::string> folders;  // SSL_CERT_DIR
        bool decoded;
    };
    const Row rows[] = {
        {"the bundle by its own path", bundle.string(), std::nullopt, false},
        {"the bundle through OpenSSL's link", X509_get_default_cert_file(), std::nullopt, false},
        {"the bundle, the distribution's folder named among others", bundle.string(),
         otherFolder.string() + ":" + X509_get_default_cert_dir(), false},
        {"a copy of the bundle", copy.string(), std::nullopt, true},
        {"the bundle while another folder is in use", bundle.string(), otherFolder.string(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnv certFile("SSL_CERT_FILE", row.file);
        ScopedEnv certDir("SSL_CERT_DIR", row.folders);
        platform::StreamError error;
        const int count = certificatesIn(platform::TlsContextCache().context("", error));
        if (row.decoded) {
            EXPECT_GT(count, 1);
        } else {
            EXPECT_EQ(count, 0);
        }
    }

    // A file of the deployment's own, named by the environment, is trusted whole.
    ScopedEnv certFile("SSL_CERT_FILE", files.caCert.string());
    ScopedEnv certDir("SSL_CERT_DIR", std::nullopt);
    auto contexts = std::make_shared<platform::TlsContextCache>();
    platform::StreamError error;
    EXPECT_EQ(certificatesIn(contexts->context("", error)), 1);
    Peer peer(ca.issueServer());
    Client c("localhost", peer.service.port(), "", platform::kDefaultOpenTimeout, contexts);
    EXPECT_TRUE(c.runUntilEvent("out OpenCompleted")) << "trusted through SSL_CERT_FILE";
}

// A named CA file that cannot be loaded fails every connection that needs it,
// with the same error each time, until it can be: a failed context is not kept.
TEST_F(TlsStreamTest, ACaFileThatCannotBeLoadedFailsEachConnectionUntilItCan) {
    auto contexts = std::make_shared<platform::TlsContextCache>();
    Peer peer(ca.issueServer());
    const std::string caFile = (dir.path() / "later.pem").string();
    std::vector<platform::StreamError> errors;
    for (const char* content : {"", "not a certificate\n"}) {
        if (*content != '\0') std::ofstream(caFile, std::ios::binary) << content;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Client c("localhost", peer.service.port(), caFile, platform::kDefaultOpenTimeout,
                     contexts);
            ASSERT_TRUE(c.runUntilEvent("out ErrorOccurred"));
            EXPECT_TRUE(c.has("in ErrorOccurred"));
            errors.push_back(c.pair_.output->streamError());
        }
    }
    for (const auto& e : errors) {
        EXPECT_EQ(e.domain, "tls");
        EXPECT_NE(e.code, 0);
        EXPECT_EQ(e.description.rfind("TLS loading trusted certificates failed: ", 0), 0u)
            << e.description;
        EXPECT_EQ(e.failureReason, "Cannot load the trusted certificates from " + caFile);
        EXPECT_EQ(e.recoverySuggestion, "Check the server address and its certificate");
    }
    EXPECT_EQ(errors[0].description, errors[1].description);
    EXPECT_EQ(errors[2].description, errors[3].description);
    EXPECT_EQ(peer.service.connectionCount(), 0u);

    std::ofstream(caFile, std::ios::binary | std::ios::trunc) << ca.certPem();
    Client c("localhost", peer.service.port(), caFile, platform::kDefaultOpenTimeout, contexts);
    EXPECT_TRUE(c.runUntilEvent("out OpenCompleted"));
    EXPECT_EQ(contexts->contextsBuilt(), 1u);
}

TEST_F(TlsStreamTest, EventsFollowTheStreamsToAnotherLoop) {
    Peer peer(ca.issueServer());
    Client c("localhost", peer.service.port(), files.caCert.string());
    ASSERT_TRUE(c.runUntilEvent("out OpenCompleted"));
    // The client's handshake ends before the peer has read the client's last
    // handshake message; until then the peer has no connection to send on.
    ASSERT_TRUE(peer.service.waitForConnections(1));

    platform::LoopThread other("tls-other");
    const std::thread::id otherThread = c.moveTo(other.loop());
    // The writer hears again that it may write, now on its new loop.
    EXPECT_EQ(c.count("out HasSpaceAvailable"), 2u);

    peer.service.send(10, "moved");
    const std::string expected = encodeWireFrame(10, "moved");
    for (int i = 0; i < 2500 && c.received().size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(c.received(), expected);
    const auto threads = c.threads();
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(threads.back(), otherThread);
    other.loop().post([&] { c.writeAll(encodeWireFrame(11, "written there")); });
    const auto got = peer.service.waitForFrame(11);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->payload, "written there");
    // Closing from this thread while the streams live on the other loop.
    c.pair_.input->close();
    c.pair_.output->close();
    std::atomic<bool> drained{false};
    other.loop().post([&] { drained = true; });
    while (!drained) std::this_thread::yield();
    EXPECT_EQ(c.pair_.input->streamStatus(), StreamStatus::Closed);
    EXPECT_TRUE(peer.service.waitForPeerCloses(1));
}

// What the input stream holds when it moves (bytes the reader has not taken
// yet, an end not yet told) is told on the new loop: the socket has nothing
// left to announce there, so readiness alone would never tell it.
TEST_F(TlsStreamTest, BufferedBytesAndEndFollowTheStreamsToAnotherLoop) {
    for (const bool peerCloses : {false, true}) {
        SCOPED_TRACE(peerCloses ? "bytes and end" : "bytes");
        Peer peer(ca.issueServer());
        Client c("localhost", peer.service.port(), files.caCert.string());
        ASSERT_TRUE(c.runUntilEvent("out OpenCompleted"));
        ASSERT_TRUE(peer.service.waitForConnections(1));
        // Several of the client's reads in one TLS record, all on the wire
        // before the client's loop looks at the socket.
        const std::string expected = encodeWireFrame(10, std::string(10000, 'm'));
        peer.service.send(10, std::string(10000, 'm'));
        if (peerCloses) peer.service.closeConnection();
        ASSERT_TRUE(peer.service.flush());
        ASSERT_TRUE(c.loop.runUntil([&] { return !c.received().empty(); }));
        ASSERT_LT(c.received().size(), expected.size());
        const std::size_t eventsBefore = c.eventCount();

        platform::LoopThread other("tls-other");
        const std::thread::id otherThread = c.moveTo(other.loop());
        const char* last = peerCloses ? "in EndEncountered" : nullptr;
        for (int i = 0; i < 2500; ++i) {
            if (last ? c.has(last) : c.received().size() >= expected.size()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(c.received().size(), expected.size());
        EXPECT_TRUE(c.received() == expected);
        EXPECT_EQ(c.has("in EndEncountered"), peerCloses);
        const auto threads = c.threads();
        for (std::size_t i = eventsBefore; i < threads.size(); ++i)
            EXPECT_EQ(threads[i], otherThread);
        c.pair_.input->close();
        c.pair_.output->close();
        std::atomic<bool> drained{false};
        other.loop().post([&] { drained = true; });
        while (!drained) std::this_thread::yield();
    }
}

}  // namespace
}  // namespace yx::test
