// The loopback peer checked with a plain OpenSSL client: if the peer were wrong,
// every end-to-end test built on it would be wrong with it.

#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TlsClient.h"
#include "support/WaitUntil.h"
#include "support/WireFrame.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// Every test gets its own CA and service, so the counters start at 0 and the connection numbers at
// 1. ca_ must stay declared before service_, since members are built in that order and the
// service's certificate comes from it.
class LoopbackServiceTest : public ::testing::Test {
  protected:
    TestCa ca_;
    // Port 0 asks for an ephemeral port, so tests running side by side do not collide. The gap
    // between pieces is 1 ms, and handshakes are answered by default.
    LoopbackService service_{{ca_.issueServer(), 0, 1ms}};
};

TEST(WireFrameTest, EncodesHeaderBigEndianWithCrLf) {
    const std::string frame = encodeWireFrame(9, std::string(25, 'x'));
    ASSERT_EQ(frame.size(), 35u);  // 10-byte header + 25 payload bytes
    // The payload length 25 is 0x19. The explicit length 10 is needed because the literal starts
    // with a zero byte, at which the string would otherwise end.
    EXPECT_EQ(frame.substr(0, 10), std::string("\x00\x00\x00\x09\x00\x00\x00\x19\r\n", 10));
    // All eight number bytes differ, so a swap anywhere shows.
    EXPECT_EQ(encodeWireHeader(0x01020304, 0x0a0b0c0d),
              std::string("\x01\x02\x03\x04\x0a\x0b\x0c\x0d\r\n", 10));
}

TEST(WireFrameTest, ReaderCutsFramesAcrossArbitrarySplits) {
    const std::string stream = encodeWireFrame(7, "login") + encodeWireFrame(4, "") +
                               encodeWireFrame(400, std::string(300, 'p'));
    // The stream has 15 + 10 + 310 = 335 bytes. Pieces of 10 cut the first frame exactly after its
    // header, 11 cuts one byte into the payload, and 1000 delivers all three frames at once.
    for (std::size_t piece : {1u, 3u, 10u, 11u, 64u, 1000u}) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        WireFrameReader reader;
        std::vector<WireFrame> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.append(std::string_view(stream).substr(at, piece));
            while (auto f = reader.next()) frames.push_back(std::move(*f));
        }
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].kind, 7);
        EXPECT_EQ(frames[0].payload, "login");
        EXPECT_EQ(frames[1].kind, 4);
        // This frame is complete with its header alone; the reader must not wait for a payload
        // byte.
        EXPECT_TRUE(frames[1].payload.empty());
        EXPECT_EQ(frames[2].kind, 400);
        EXPECT_EQ(frames[2].payload.size(), 300u);
        EXPECT_EQ(reader.buffered(), 0u);
        EXPECT_FALSE(reader.failed());
    }
}

TEST(WireFrameTest, ReaderNotesSeparatorAndRefusesOversizedFrames) {
    WireFrameReader reader;
    std::string odd = encodeWireFrame(12, "ab");
    // Bytes 8 and 9 hold the CR LF, after two numbers of four bytes each. A wrong separator is
    // noted in the frame but does not stop it.
    odd[8] = 'X';
    odd[9] = 'Y';
    reader.append(odd);
    auto f = reader.next();
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->crlf);
    EXPECT_EQ(f->payload, "ab");

    struct Case {
        std::uint32_t length;
        bool refused;
    };
    // The limit itself is allowed and one more is not. The last two lengths would be negative as
    // signed 32-bit numbers, so a signed comparison would let them through.
    for (const Case c : {Case{kWireMaxPayload, false}, Case{kWireMaxPayload + 1, true},
                         Case{0x80000000u, true}, Case{0xffffffffu, true}}) {
        SCOPED_TRACE(c.length);
        WireFrameReader r;
        r.append(encodeWireHeader(9, c.length));
        EXPECT_FALSE(r.next());  // never a frame: either refused or waiting for the payload
        EXPECT_EQ(r.failed(), c.refused);
    }
}

TEST(TestCaTest, WritesPemFilesWithPrivateKeyModeAndTheRightNames) {
    TempDir dir;
    TestCa ca;
    const TestCaFiles files = ca.writeTo(dir.path());
    for (const auto& p : {files.caCert, files.serverCert, files.serverKey})
        EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
    const auto keyPerms = std::filesystem::status(files.serverKey).permissions();
    // Exactly 0600 is expected: the mask keeps all nine permission bits, so any access for group
    // or others fails the test.
    EXPECT_EQ(keyPerms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::ifstream in(files.serverCert);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    // The BIO reads from text directly, so text has to outlive it.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
    // Addresses are matched against the certificate's IP entries, not its DNS names, so localhost
    // passing does not cover this case.
    EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
    // Compared with 1 rather than 0, because X509_check_host returns negative values for errors,
    // and those are no match either.
    EXPECT_NE(X509_check_host(cert, "example.com", 0, 0, nullptr), 1);
    X509_free(cert);
}

TEST(TestCaTest, TempDirIsPrivateAndRemovedWithItsContents) {
    std::filesystem::path kept;
    {
        TempDir dir("yx-tempdir-check");
        kept = dir.path();
        std::ofstream(dir / "file") << "x";
        std::filesystem::create_directory(dir / "sub");
        // A file inside a subdirectory makes sure that removal goes below the top level.
        std::ofstream(dir / "sub" / "nested") << "y";
        EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    // Checked outside the inner block, after the destructor of dir has run.
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(LoopbackServiceTest, HandshakeSucceedsOnlyForClientsTrustingItsCaAndName) {
    TestCa otherCa("Unrelated CA");
    struct Case {
        const char* name;
        const std::string* trusted;
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {"own CA, localhost", &ca_.certPem(), "localhost", true},
        {"own CA, IP name", &ca_.certPem(), "127.0.0.1", true},
        {"own CA, wrong name", &ca_.certPem(), "service.example.com", false},
        {"other CA", &otherCa.certPem(), "localhost", false},
    };
    // Running totals, since the service's counters never go back: the cases wait for 1 and 2
    // connections, then for 1 and 2 failures.
    std::size_t accepted = 0, refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsClient client(service_.port(), *c.trusted, c.host);
        EXPECT_EQ(client.connected(), c.accepted);
        (c.accepted ? accepted : refused)++;
        // The service thread does its counting on its own time, possibly after the client's
        // constructor has returned, so the test waits instead of reading the counter.
        if (c.accepted)
            EXPECT_TRUE(service_.waitForConnections(accepted));
        else
            EXPECT_TRUE(service_.waitForHandshakeFailures(refused));
    }
    // Refused clients must not have been counted as connected at any point.
    EXPECT_EQ(service_.connectionCount(), accepted);
}

TEST_F(LoopbackServiceTest, ReceivesFramesInOrderWhateverTheirSplit) {
    TlsClient client(service_.port(), ca_.certPem());
    ASSERT_TRUE(client.connected());
    // Two frames in one record, then one frame written a byte at a time.
    ASSERT_TRUE(client.write(encodeWireFrame(7, "first") + encodeWireFrame(9, "second")));
    const std::string third = encodeWireFrame(9, "third");
    // The frame is 15 bytes long, so it arrives in 15 writes and the reader has to keep a partial
    // header and a partial payload between reads.
    for (char byte : third) ASSERT_TRUE(client.write(std::string_view(&byte, 1)));

    auto login = service_.waitForFrame(7);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->payload, "first");
    EXPECT_TRUE(login->crlf);
    EXPECT_EQ(login->connection, 1u);
    // Both have kind 9, so the order in which they are taken shows that arrival order is kept
    // within a kind.
    auto chat1 = service_.waitForFrame(9);
    auto chat2 = service_.waitForFrame(9);
    ASSERT_TRUE(chat1 && chat2);
    EXPECT_EQ(chat1->payload, "second");
    EXPECT_EQ(chat2->payload, "third");
    // Each frame is taken once; a further wait runs into its bound.
    EXPECT_FALSE(service_.waitForFrame(9, 50ms));

    const auto all = service_.receivedFrames();
    // Taking frames does not remove them from the history.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, 7);
    EXPECT_EQ(all[2].payload, "third");
}

TEST_F(LoopbackServiceTest, ResponderAnswersOnTheSameConnection) {
    // Set before the client connects, so no frame can arrive while there is nothing to answer it.
    service_.setResponder([](const ReceivedFrame& f) {
        // Two replies to one frame: kind 9 comes back as 10, followed by an empty frame of kind
        // 500, which shows that the order is kept.
        return std::vector<WireFrame>{{f.kind + 1, "re:" + f.payload}, {500, ""}};
    });
    TlsClient client(service_.port(), ca_.certPem());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.write(encodeWireFrame(9, "hello")));
    auto reply = client.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, 10);
    EXPECT_EQ(reply->payload, "re:hello");
    auto second = client.readFrame();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, 500);
    EXPECT_TRUE(second->payload.empty());
}

TEST_F(LoopbackServiceTest, PushesWholeFramesPiecesAndRawBytes) {
    TlsClient client(service_.port(), ca_.certPem());
    ASSERT_TRUE(client.connected());
    // The client may finish its handshake before the service has finished its own side. Without
    // this wait the send below could find no open connection and be dropped.
    ASSERT_TRUE(service_.waitForConnections(1));

    service_.send(10, "whole");
    auto whole = client.readFrame();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->kind, 10);
    EXPECT_EQ(whole->payload, "whole");

    // Only the difference counts, because the frame before has already cost some reads.
    const int readsBefore = client.reads();
    service_.sendInPieces(11, "split", 1);
    auto split = client.readFrame();
    ASSERT_TRUE(split);
    EXPECT_EQ(split->kind, 11);
    EXPECT_EQ(split->payload, "split");
    // 15 one-byte records: a TLS read never returns more than one record.
    EXPECT_EQ(client.reads() - readsBefore, 15);

    // Two frames in a single chunk: the client has to cut them apart itself.
    service_.sendRaw(encodeWireFrame(12, "a") + encodeWireFrame(14, "b"));
    auto a = client.readFrame();
    auto b = client.readFrame();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->kind, 12);
    EXPECT_EQ(b->kind, 14);
}

TEST_F(LoopbackServiceTest, CloseSendsCloseNotifyAfterQueuedFramesAndResetAbortsTheConnection) {
    {
        TlsClient client(service_.port(), ca_.certPem());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(service_.waitForConnections(1));
        service_.send(10, "last words");
        // Asked for right behind the send, without waiting, so the frame arrives only if the close
        // lets the queue drain first.
        service_.closeConnection();
        auto last = client.readFrame();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->payload, "last words");
        EXPECT_TRUE(client.readOnce().empty());
        EXPECT_EQ(client.lastError(), SSL_ERROR_ZERO_RETURN);  // a clean TLS close
    }
    // openConnections has no waiting method of its own, so it is polled. The count falls only when
    // the client's side has ended too or the linger time is over.
    EXPECT_TRUE(waitUntil([&] { return service_.openConnections() == 0; }));
    {
        TlsClient client(service_.port(), ca_.certPem());
        ASSERT_TRUE(client.connected());
        // The count includes the first connection, although that one is closed.
        ASSERT_TRUE(service_.waitForConnections(2));
        service_.resetConnection();
        // After this the reset has been sent, so the read below meets it.
        ASSERT_TRUE(service_.flush());
        EXPECT_TRUE(client.readOnce().empty());
        // A reset shows as a system error with ECONNRESET, unlike the clean end above, so the two
        // ways of ending cannot be mistaken for each other.
        EXPECT_EQ(client.lastError(), SSL_ERROR_SYSCALL);
        EXPECT_EQ(client.lastErrno(), ECONNRESET);
    }
    EXPECT_EQ(service_.peerCloses(), 0u);  // both ends were the service's doing
}

TEST_F(LoopbackServiceTest, ClientCloseIsCountedAndOversizedFrameDropsTheConnection) {
    {
        TlsClient client(service_.port(), ca_.certPem());
        ASSERT_TRUE(client.connected());
        // The client is destroyed at the end of this block, and that is the close being counted.
        ASSERT_TRUE(service_.waitForConnections(1));
    }
    EXPECT_TRUE(service_.waitForPeerCloses(1));

    TlsClient client(service_.port(), ca_.certPem());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(service_.waitForConnections(2));
    // Only a header is sent, with no payload behind it, so the refusal must come from the
    // announced length.
    ASSERT_TRUE(client.write(encodeWireHeader(9, kWireMaxPayload + 1)));
    EXPECT_TRUE(client.readOnce().empty());  // the service hung up
    // A header that is refused never becomes a frame, so the history stays empty.
    EXPECT_TRUE(service_.receivedFrames().empty());
}

TEST_F(LoopbackServiceTest, ScriptedActionsGoToTheNewestConnectionAndAreDroppedWithoutOne) {
    service_.send(10, "nobody listens");
    // A dropped command counts as carried out, so this returns true and does not time out.
    EXPECT_TRUE(service_.flush());

    // The first client is constructed before the second starts to connect, which gives them the
    // numbers 1 and 2.
    TlsClient older(service_.port(), ca_.certPem());
    TlsClient newer(service_.port(), ca_.certPem());
    ASSERT_TRUE(older.connected() && newer.connected());
    // Both must be established first; otherwise the older one could still be the newest open
    // connection and would get the frame.
    ASSERT_TRUE(service_.waitForConnections(2));
    service_.send(10, "to the newer");
    auto got = newer.readFrame();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, "to the newer");
    // Sending to one connection leaves the other open.
    EXPECT_EQ(service_.openConnections(), 2u);
}

}  // namespace
}  // namespace yx::test
