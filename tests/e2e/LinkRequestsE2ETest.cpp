// Requests leaving the SDK, as the service sees them: the login gate, the
// common header and the chat message, over real TLS.

#include "e2e/LinkFixture.h"
#include "support/LoopbackEnvelope.h"

#include <YXKeys.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "15550001";
constexpr char kPeer[] = "15559999";

YXRequest loginRequest(std::int32_t transactionId) {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{7};
    r[kQZLoginId] = std::string(kUser);
    r[kQZTransactionId] = transactionId;
    r[kQZPasswordHash] = std::string("0f1e2d3c");
    r[kQZOSType] = std::int32_t{2};
    r[kQZOSVersion] = std::string("12");
    r[kQZAppName] = std::string("Demo");
    return r;
}

YXRequest chatRequest(std::optional<std::int32_t> transactionId, const std::string& messageId,
                      const std::string& body) {
    YXRequest r;
    r[kQZMessageType] = std::int32_t{9};
    if (transactionId) r[kQZTransactionId] = *transactionId;
    r[kQZRemoteNumber] = std::string(kPeer);
    r[kQZMessageID] = messageId;
    r[kQZChatMessage] = body;
    r[kQZChatType] = std::int32_t{1};
    r[kQZTimestamp] = std::int64_t{1765600000000};
    return r;
}

std::vector<std::int32_t> kindsOf(const std::vector<ReceivedFrame>& frames) {
    std::vector<std::int32_t> kinds;
    for (const auto& f : frames) kinds.push_back(f.kind);
    return kinds;
}

using LinkRequestsE2ETest = LinkFixture;

TEST_F(LinkRequestsE2ETest, NothingIsSentWithoutAConnectionNotEvenALogin) {
    startService(ca_);
    network_->sendAsyncRequest(loginRequest(1));
    network_->sendAsyncRequest(chatRequest(2, "M-0", "too early"));
    network_->start();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected));
    // The login id was not stored either: the gate is still closed.
    network_->sendAsyncRequest(chatRequest(3, "M-1", "still gated"));
    network_->sendAsyncRequest(loginRequest(4));
    auto login = service_->waitForFrame(kKindLogin);
    ASSERT_TRUE(login);
    auto env = parseEnvelope(*login);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->stloginreq().sthdrs().ulltransid(), 4u);
    EXPECT_EQ(kindsOf(service_->receivedFrames()), (std::vector<std::int32_t>{kKindLogin}));
}

TEST_F(LinkRequestsE2ETest, ChatBeforeLoginIsDroppedAndLoginOpensTheGate) {
    connect();
    network_->sendAsyncRequest(chatRequest(10, "M-early", "before login"));
    network_->sendAsyncRequest(loginRequest(11));
    network_->sendAsyncRequest(chatRequest(12, "M-1", "hello"));

    auto chat = service_->waitForFrame(kKindChat);
    ASSERT_TRUE(chat);
    // Frames are written in order, so a sent early chat would have come first.
    EXPECT_EQ(kindsOf(service_->receivedFrames()),
              (std::vector<std::int32_t>{kKindLogin, kKindChat}));

    auto login = service_->waitForFrame(kKindLogin);
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->crlf);
    auto loginEnv = parseEnvelope(*login);
    ASSERT_TRUE(loginEnv && loginEnv->has_stloginreq());
    EXPECT_EQ(loginEnv->uversion(), 1u);
    const auto& loginHdr = loginEnv->stloginreq().sthdrs();
    EXPECT_EQ(loginHdr.smobnu(), kUser);
    EXPECT_EQ(loginHdr.sclientid(), "Demo-iOS");
    EXPECT_EQ(loginHdr.ulltransid(), 11u);
    EXPECT_EQ(loginEnv->stloginreq().spasshash(), "0f1e2d3c");
    // The hash travels to the service, and nowhere else.
    EXPECT_FALSE(outputContaining("LoginId").empty());  // the request was described...
    EXPECT_TRUE(outputContaining("0f1e2d3c").empty());  // ...without its secret

    auto chatEnv = parseEnvelope(*chat);
    ASSERT_TRUE(chatEnv && chatEnv->has_stchatreq());
    const auto& req = chatEnv->stchatreq();
    // The chat request has no login id of its own: the sender is the logged-in user.
    EXPECT_EQ(req.sthdrs().smobnu(), kUser);
    EXPECT_EQ(req.sthdrs().sclientid(), "Demo-iOS");
    EXPECT_EQ(req.sthdrs().ulltransid(), 12u);
    EXPECT_EQ(req.sdstmobnu(), kPeer);
    EXPECT_EQ(req.uchatid(), "M-1");
    EXPECT_EQ(req.data(), "hello");
    EXPECT_EQ(req.stchattype(), quelnet::E_TEXTPLAIN);
    EXPECT_EQ(req.usendtime(), 1765600000000u);
}

TEST_F(LinkRequestsE2ETest, HeaderTransactionIdAndSenderAsTheServiceSeesThem) {
    connect();
    network_->sendAsyncRequest(loginRequest(1));
    ASSERT_TRUE(service_->waitForFrame(kKindLogin));

    struct Case {
        const char* name;
        std::optional<std::int32_t> transactionId;
        std::optional<std::string> ownLoginId;
        std::uint64_t expectedTransId;
        std::string expectedSender;
    };
    const Case cases[] = {
        {"absent id is 0", std::nullopt, std::nullopt, 0, kUser},
        {"positive id", 77, std::nullopt, 77, kUser},
        {"largest 32-bit id", 2147483647, std::nullopt, 2147483647u, kUser},
        // A negative 32-bit id is widened with its sign into the 64-bit field.
        {"negative id widened", -5, std::nullopt, 0xFFFFFFFFFFFFFFFBull, kUser},
        {"request's own login id wins", 8, std::string("15550002"), 8, "15550002"},
    };
    for (const auto& c : cases) {
        YXRequest r = chatRequest(c.transactionId, c.name, "x");
        if (c.ownLoginId) r[kQZLoginId] = *c.ownLoginId;
        network_->sendAsyncRequest(r);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = service_->waitForFrame(kKindChat);
        ASSERT_TRUE(frame);
        auto env = parseEnvelope(*frame);
        ASSERT_TRUE(env);
        EXPECT_EQ(env->stchatreq().uchatid(), c.name);  // arrival in the order sent
        EXPECT_EQ(env->stchatreq().sthdrs().ulltransid(), c.expectedTransId);
        EXPECT_EQ(env->stchatreq().sthdrs().smobnu(), c.expectedSender);
    }
}

TEST_F(LinkRequestsE2ETest, RestartClosesTheGateUntilTheNextLogin) {
    connect();
    network_->sendAsyncRequest(loginRequest(1));
    network_->sendAsyncRequest(chatRequest(2, "M-first", "first connection"));
    ASSERT_TRUE(service_->waitForFrame(kKindChat));

    platform::LoopThread caller("E2ECaller");
    caller.loop().post([net = network_] { net->restart(); });
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected, 2));
    ASSERT_TRUE(service_->waitForConnections(2));

    network_->sendAsyncRequest(chatRequest(3, "M-gated", "dropped: no login yet"));
    network_->sendAsyncRequest(loginRequest(4));
    network_->sendAsyncRequest(chatRequest(5, "M-second", "second connection"));
    auto chat = waitForEnvelope(*service_, kKindChat);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->envelope.stchatreq().uchatid(), "M-second");
    EXPECT_EQ(chat->frame.connection, 2u);

    std::vector<std::pair<std::int32_t, std::size_t>> seen;
    for (const auto& f : service_->receivedFrames()) seen.emplace_back(f.kind, f.connection);
    const std::vector<std::pair<std::int32_t, std::size_t>> expected = {
        {kKindLogin, 1}, {kKindChat, 1}, {kKindLogin, 2}, {kKindChat, 2}};
    EXPECT_EQ(seen, expected);
    releaseNetwork();  // before `caller`, whose loop holds the new streams
}

TEST_F(LinkRequestsE2ETest, SendingWhileTheServerResetsNeverKillsTheProcess) {
    // Writing to a reset TCP connection raises SIGPIPE, whose default action
    // ends the host's process. The service blocks it only on its own thread, so
    // this process keeps the default disposition: the link must protect itself.
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    ASSERT_EQ(current.sa_handler, SIG_DFL);

    connect();
    network_->sendAsyncRequest(loginRequest(1));
    ASSERT_TRUE(service_->waitForFrame(kKindLogin));
    service_->resetConnection();
    // Keep writing across the reset, until the link notices it (bounded).
    for (int i = 0; i < 200 && delegate_->count(YXConnectionStatusNotConnected) == 0; ++i) {
        network_->sendAsyncRequest(
            chatRequest(100 + i, "M-" + std::to_string(i), "across the reset"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
}

// A write to a peer that has gone must come back as a stream error. With the
// stock socket writes, the second late write below ended the whole process with
// SIGPIPE (exit status 141), since the host keeps the default disposition.
TEST_F(LinkRequestsE2ETest, SendingAfterTheServerHasGoneNeverKillsTheProcess) {
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    ASSERT_EQ(current.sa_handler, SIG_DFL);

    connect();
    network_->sendAsyncRequest(loginRequest(1));
    ASSERT_TRUE(service_->waitForFrame(kKindLogin));
    // A clean close from the service; once its socket is gone for good, a
    // write from the client draws a reset, and the write after that EPIPE.
    service_->closeConnection();
    ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusNotConnected));
    ASSERT_TRUE(waitUntil([&] { return service_->openConnections() == 0; }));
    for (int i = 0; i < 20; ++i) {
        network_->sendAsyncRequest(
            chatRequest(200 + i, "M-late-" + std::to_string(i), "after the end"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still here: the process survived. Nothing reached the service either.
    EXPECT_FALSE(service_->waitForFrame(kKindChat, std::chrono::milliseconds(100)));
}

// Also run under ThreadSanitizer (the suite name says so).
using LinkRequestsConcurrencyE2ETest = LinkFixture;

TEST_F(LinkRequestsConcurrencyE2ETest,
       ManyRequestsFromSeveralThreadsArriveWholeAndInPerThreadOrder) {
    connect();
    network_->sendAsyncRequest(loginRequest(1));
    ASSERT_TRUE(service_->waitForFrame(kKindLogin));

    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([this, t] {
                for (int i = 0; i < kPerThread; ++i)
                    network_->sendAsyncRequest(
                        chatRequest(t * 1000 + i, std::to_string(t) + ":" + std::to_string(i),
                                    std::string(100 + i, 'b')));
            });
        }
    }
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kPerThread; ++n) {
        auto frame = service_->waitForFrame(kKindChat);
        ASSERT_TRUE(frame) << "after " << n << " frames";
        auto env = parseEnvelope(*frame);
        ASSERT_TRUE(env);
        const auto& req = env->stchatreq();
        const int t = static_cast<int>(req.sthdrs().ulltransid() / 1000);
        const int i = static_cast<int>(req.sthdrs().ulltransid() % 1000);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
        EXPECT_EQ(req.data().size(), static_cast<std::size_t>(100 + i));
        EXPECT_TRUE(frame->crlf);
    }
}

}  // namespace
}  // namespace yx::test
