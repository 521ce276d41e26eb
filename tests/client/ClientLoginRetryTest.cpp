// The login on a bad day, with the real link over fake streams: the client's
// main loop, the link's streams and its back-off timer, and the registry's
// timers all run on one loop that the test pumps on a manual clock, so every
// wait below is the clock's.

#include "ClientFixture.h"
#include "link/LinkHarness.h"
#include "support/WireDispatch.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The client's link: the real one, with the requests recorded instead of sent.
class RealLinkRecordingRequests final : public client::ClientLink {
  public:
    RealLinkRecordingRequests(std::shared_ptr<YXNetwork> link,
                              std::shared_ptr<RecordingLink> requests)
        : link_(std::move(link)), requests_(std::move(requests)) {}
    void sendAsyncRequest(const YXRequest& request) override {
        requests_->sendAsyncRequest(request);
    }
    void start() override { link_->start(); }
    void stop() override { link_->stop(); }
    void restart() override { link_->restart(); }
    void loginSucceeded() override { link_->loginSucceeded(); }

  private:
    std::shared_ptr<YXNetwork> link_;
    std::shared_ptr<RecordingLink> requests_;
};

class ClientLoginRetryTest : public ClientFixture {
  protected:
    ClientLoginRetryTest() {
        YXSettings::setLoginId("15550001");
        YXSettings::setPassword("pw");
        YXSettings::setAutoSignin(true);
        LinkCollaborators c;
        c.endpoint = [] { return platform::TlsEndpoint{"svc.example.test", 4443, ""}; };
        c.applicationName = [] { return std::string("Demo"); };
        c.reachabilityStatus = [this] { return reachability_.load(); };
        c.notificationCenter = &center;
        c.streamFactory = factory_;
        c.jitter = [] { return 1.0; };
        net_ = std::make_shared<YXNetwork>(std::move(c));
        clientLink_ = std::make_shared<RealLinkRecordingRequests>(net_, link_);
        net_->setDelegate(client::ClientCoreOf::shared(client()));
        // The network thread makes the first connection; the test's loop takes
        // over at once, so that every later one is opened there.
        net_->start();
        EXPECT_TRUE(waitUntil(
            [&] { return factory_->count() == 1 && factory_->pair(0).output->loop() != nullptr; }));
        loop_.post([this] { net_->openConnection(); });
        pump();
        start_ = mainClock_->now();
    }
    ~ClientLoginRetryTest() override {
        // The link's timers are on the fixture's loop, which goes after this.
        client_.reset();
        clientLink_.reset();
        net_.reset();
    }

    long long nowMs() const {
        return std::chrono::duration_cast<milliseconds>(mainClock_->now() - start_).count();
    }

    // Plays the service for `span` of clock time, in steps of 100 ms: every
    // new connection completes its handshake, and every login that goes out
    // is answered with `answer` (never, without one). `each` runs at the
    // start of every step. Returns when each login went out, in ms.
    std::vector<long long> serve(milliseconds span, std::optional<std::int32_t> answer,
                                 const std::function<void(milliseconds)>& each = nullptr) {
        std::vector<long long> loginsAt;
        for (auto t = 0ms; t <= span; t += 100ms) {
            if (each) each(t);
            serveWhatCame(answer, loginsAt);
            mainClock_->advance(100ms);
            pump();
        }
        return loginsAt;
    }

    void serveWhatCame(std::optional<std::int32_t> answer, std::vector<long long>& loginsAt) {
        for (int round = 0; round < 20; ++round) {
            bool acted = false;
            while (served_ < factory_->count()) {
                const FakePair p = factory_->pair(served_++);
                if (p.output->loop() != &loop_) continue;  // the network thread's, replaced
                p.output->fire(StreamEvent::OpenCompleted);
                p.input->fire(StreamEvent::OpenCompleted);
                pump();
                settleAutoLogin();
                acted = true;
            }
            const auto sent = link_->sent();
            for (; seen_ < sent.size(); ++seen_) {
                if (getInt32(sent[seen_], kQZMessageType) != 7) continue;
                loginsAt.push_back(nowMs());
                acted = true;
                if (!answer) continue;
                YXResponse reply{{kQZMessageType, 8}, {kQZReturnCode, *answer}};
                reply[kQZTransactionId] = *find(sent[seen_], kQZTransactionId);
                // On the loop that holds the streams, as the dispatch runs it
                // (the answer meeting its request at the door first).
                loop_.post([this, reply] {
                    core().onLoginResponse(yx::test::throughDispatch(registry_, reply));
                });
                pump();
            }
            if (!acted) return;
        }
    }

    // The state changes published with `reason`, by their texts.
    std::vector<std::string> readyTexts(YXReasonCode reason) {
        std::vector<std::string> out;
        for (const auto& d : stateNotifications())
            if (getInt32(d.userInfo, kANAppState) == YXClientStateReady &&
                getInt32(d.userInfo, kANReasonCode) == reason)
                out.push_back(getString(d.userInfo, kANReasonDescription).value_or(""));
        return out;
    }

    void toggleRoute() {
        reachability_ = reachability_.load() == YXNetworkStatusNoInternet
                            ? YXNetworkStatusWiFi
                            : YXNetworkStatusNoInternet;
        center.post(kYXReachabilityChangedNotification);
    }

    platform::NotificationCenter& center = keptCenter();
    std::atomic<YXNetworkStatus> reachability_{YXNetworkStatusWiFi};
    std::shared_ptr<FakeStreamFactory> factory_ = std::make_shared<FakeStreamFactory>();
    std::shared_ptr<YXNetwork> net_;
    platform::TimePoint start_;
    std::size_t served_ = 0;
    std::size_t seen_ = 0;
};

struct BadDay {
    const char* name;
    std::optional<std::int32_t> answer;  // none: the login is never answered
    milliseconds span;
    std::vector<long long> loginsAtMs;
    const char* reasonText;
};

class ClientLoginBadDayTest : public ClientLoginRetryTest,
                              public ::testing::WithParamInterface<BadDay> {};

// A service that keeps the connection open and answers every login with an
// error, or never: each attempt ends with the client back at Ready, saying
// why, and the next login follows the link's back-off (the first reconnect at
// once, then 1 s doubling; an unanswered login first waits out its 30 s).
TEST_P(ClientLoginBadDayTest, EachAttemptEndsAtReadyAndTheNextFollowsTheBackoff) {
    const BadDay& day = GetParam();
    const auto loginsAt = serve(day.span, day.answer);
    EXPECT_EQ(loginsAt, day.loginsAtMs);
    const std::size_t ended = day.answer ? loginsAt.size() : loginsAt.size() - 1;
    EXPECT_EQ(readyTexts(YXReasonCodeLoginFailed), std::vector<std::string>(ended, day.reasonText));
    EXPECT_EQ(client().getClientState(), day.answer ? YXClientStateReady : YXClientStateConnecting);
    EXPECT_TRUE(YXSettings::getAutoSignin()) << "the credentials stay for the next attempt";
    EXPECT_EQ(YXSettings::getLoginId(), "15550001");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClientLoginBadDayTest,
    ::testing::Values(
        BadDay{"answered2", 2, 50s, {0, 0, 1000, 3000, 7000, 15000, 31000}, "Login Failed"},
        BadDay{"answered5", 5, 50s, {0, 0, 1000, 3000, 7000, 15000, 31000}, "Login Failed"},
        BadDay{"never", std::nullopt, 100s, {0, 30000, 61000, 93000}, "Login not answered"}),
    [](const auto& info) { return std::string(info.param.name); });

// A default route that comes and goes four times a second for 20 s while the
// client is logged in: the connection that is up stays, and so does the login.
TEST_F(ClientLoginRetryTest, ARouteThatComesAndGoesWhileLoggedInCostsNoLogins) {
    ASSERT_EQ(serve(0ms, 1).size(), 1u);
    ASSERT_GE(client().getClientState(), YXClientStateActive);
    const std::size_t connections = factory_->count();
    const auto logins = serve(20s, 1, [this](milliseconds t) {
        if (t % 250ms == 0ms) toggleRoute();
    });
    EXPECT_LE(logins.size(), 3u);
    EXPECT_EQ(factory_->count(), connections) << "the connection up was torn down";
    EXPECT_FALSE(factory_->last().output->isClosed());
    EXPECT_GE(client().getClientState(), YXClientStateActive);
}

// A path that ends every connection 400 ms after its login is answered: the
// logins follow the back-off as for one that ends them before the answer (at
// most 6 in 30 s), and once a session holds, its drop is mended at once.
TEST_F(ClientLoginRetryTest, APathThatDropsEachSessionSoonAfterItsLoginGetsFewLogins) {
    std::size_t loginsHandled = 0;
    std::optional<milliseconds> dropAt;
    const auto dropEachSession = [&](milliseconds t) {
        const std::size_t logins = [&] {
            std::size_t n = 0;
            for (const auto k : link_->kinds()) n += k == 7;
            return n;
        }();
        if (logins > loginsHandled) {
            loginsHandled = logins;
            dropAt = t + 400ms;
        }
        if (dropAt && t >= *dropAt) {
            dropAt.reset();
            factory_->last().input->fire(StreamEvent::EndEncountered);
            pump();
        }
    };
    const auto logins = serve(30s, 1, dropEachSession);
    EXPECT_LE(logins.size(), 6u) << ::testing::PrintToString(logins);
    EXPECT_GE(logins.size(), 2u);

    // A session that holds 15 s: its drop is mended at once.
    const auto settled = serve(20s, 1);
    ASSERT_GE(client().getClientState(), YXClientStateActive);
    serve(15s, 1);
    const long long droppedAt = nowMs();
    factory_->last().input->fire(StreamEvent::EndEncountered);
    pump();
    const auto after = serve(500ms, 1);
    ASSERT_EQ(after.size(), 1u) << "no login at once after a session that held";
    EXPECT_LE(after[0] - droppedAt, 200);
    (void)settled;
}

class ClientLoginTimeoutTest : public ClientFixture {
  protected:
    // Steps the main loop's clock a second at a time, as time passes.
    void advance(std::chrono::seconds d) {
        for (auto t = 0s; t < d; t += 1s) {
            mainClock_->advance(1s);
            pump();
        }
    }
};

// A login by hand that is never answered: its handler hears the timeout once,
// on the main loop; the client goes back to Ready and restarts the link; an
// answer that comes after all reaches nobody. The timeout of a login that a
// newer one replaced, or an error answer to it, leaves the newer one alone.
TEST_F(ClientLoginTimeoutTest, AnUnansweredLoginEndsOnceAndOnlyTheLatestDecidesTheState) {
    HandlerProbe probe;
    client().login_withPassword_completionHandler("15550001", "pw", probe.handler());
    const YXRequest first = *link_->last(7);
    advance(29s);
    EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
    EXPECT_TRUE(probe.calls->empty());
    advance(1s);
    ASSERT_EQ(probe.calls->size(), 1u);
    ASSERT_TRUE((*probe.calls)[0].error.has_value());
    EXPECT_EQ((*probe.calls)[0].error->code, 408);
    EXPECT_EQ((*probe.calls)[0].thread, threadName()) << "on the main loop";
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_EQ(link_->restarts, 1);

    YXResponse late{{kQZReturnCode, 1}};
    late[kQZTransactionId] = *find(first, kQZTransactionId);
    core().onLoginResponse(late);
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_EQ(link_->loginSuccesses, 0);
    EXPECT_EQ(probe.calls->size(), 1u);

    // Three logins out: the first times out and the second is refused while
    // the third is still waited for; only the third's timeout ends it.
    client().login_withPassword_completionHandler("15550001", "pw", nullptr);
    advance(10s);
    client().login_withPassword_completionHandler("15550001", "pw", nullptr);
    const YXRequest second = *link_->last(7);
    advance(5s);
    client().login_withPassword_completionHandler("15550001", "pw", nullptr);
    YXResponse refused{{kQZReturnCode, 5}};
    refused[kQZTransactionId] = *find(second, kQZTransactionId);
    core().onLoginResponse(refused);
    advance(29s);  // past the first one's 30 s
    EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
    EXPECT_EQ(link_->restarts, 1);
    advance(1s);
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_EQ(link_->restarts, 2);
}

}  // namespace
}  // namespace yx::test
