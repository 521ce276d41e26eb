// The client end to end, through its public API, against the scripted account
// service over loopback TLS. Each test runs in its own process (the client is
// the process's one shared instance), so each builds the SDK afresh.

#include <YXApplication.h>
#include <YXBackgroundTasks.h>
#include <YXChat.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXSettings.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include "config/MemoryDefaults.h"
#include "config/PropertyList.h"
#include "config/SecretStore.h"
#include "E2EAccount.h"
#include "link/FakeReachability.h"
#include "link/YXNetworkConnection.h"
#include "support/Capture.h"
#include "support/LoopbackEnvelope.h"
#include "support/ProtoText.h"
#include "support/ScriptedAccountService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// The sanitizers keep dlopen for themselves (their runtime's own definition):
// the loader is observed only in the plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define YX_LOADER_OBSERVED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test stands in its own nested #if because a compiler without that operator
// could not parse it if it shared a condition with defined().
#define YX_LOADER_OBSERVED 0
#endif
#endif
#ifndef YX_LOADER_OBSERVED
// At 1 both the dlopen definition below and the test that holds the call module's opening are
// compiled. At 0 both vanish together, so neither can be left without the other.
#define YX_LOADER_OBSERVED 1
#endif

#if YX_LOADER_OBSERVED
namespace yx::test {
namespace {

// The loader, observed: the call module's opening writes down the thread it
// runs on and, while a test holds it, waits as on a slow disk.
struct CallModuleOpens {
    // Guards all the fields below. The opening thread and the test thread both read and write
    // them.
    std::mutex mu;
    // Signalled in both directions: by dlopen when an opening begins or returns, and by the test
    // when it clears held. Each waiter therefore needs a predicate of its own.
    std::condition_variable changed;
    std::vector<std::string> threads;  // of every opening begun
    // The difference threads.size() - done is the number of openings under way. With one opening
    // held, threads has one entry and done is still 0.
    std::size_t done = 0;              // openings that returned
    bool held = false;
};

CallModuleOpens& callModuleOpens() {
    // Allocated once and never deleted, so an opening on a worker that outlives main's static
    // objects still finds a live mutex.
    static auto* opens = new CallModuleOpens;
    return *opens;
}

}  // namespace
}  // namespace yx::test

// Every dlopen of this program passes here on its way to the real one.
extern "C" void* dlopen(const char* file, int mode) {
    using Real = void* (*)(const char*, int);
    // RTLD_NEXT looks up the next definition after this one. Calling dlopen by name here would
    // come straight back into this function and recurse without end.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "dlopen"));
    // A null file is a valid argument that asks for the main program, and strstr must not be given
    // it, so the null check comes first. Other libraries pass through unrecorded and are never
    // delayed.
    if (!file || !std::strstr(file, "libyxsdk-call")) return real(file, mode);
    auto& opens = yx::test::callModuleOpens();
    {
        // The call wants room for at least 16 bytes. The zeroed buffer leaves an empty name should
        // it fail.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock lock(opens.mu);
        opens.threads.emplace_back(name);
        opens.changed.notify_all();
        // The wait gives up the mutex while it lasts, so the test can read threads and clear held.
        // It returns at once when nothing is held. The bound matters when a test fails early and
        // never clears held: the opening then goes on by itself after 60 seconds instead of
        // blocking its thread for good.
        opens.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !opens.held; });
    }
    // Runs with the mutex released: loading runs the module's own initialisers, which may open
    // further libraries, and the test must be able to look at the counters meanwhile.
    void* handle = real(file, mode);
    std::lock_guard lock(opens.mu);
    // Counts openings that returned, whether or not the handle is null, so done says nothing about
    // the load having succeeded.
    ++opens.done;
    opens.changed.notify_all();
    return handle;
}
#endif

namespace yx::test {
namespace {

std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

struct Seen {
    std::string name;
    Dictionary userInfo;
    // The thread the observer ran on, taken inside the callback, not the thread that later reads
    // the record.
    std::string thread;
};

// What a completion handler got, kept for the test thread.
class HandlerLog {
  public:
    // The handler holds a shared reference to the state and not to this object, so a call that
    // comes after the HandlerLog has gone out of scope still writes to live memory.
    YXCompletionHandler handler() {
        return [state = state_](const Dictionary& r, const Error* e) {
            std::lock_guard lock(state->mu);
            // The error is copied out of the pointer, since the test looks at it long after the
            // callback has returned. A null pointer becomes an empty optional, which the tests
            // read as success.
            state->calls.push_back({r, e ? std::optional<Error>(*e) : std::nullopt, threadName()});
        };
    }
    struct Call {
        Dictionary response;
        std::optional<Error> error;
        std::string thread;
    };
    // Gives a copy of the first call, or nothing when none came within waitUntil's bound. Later
    // calls don't alter the result; use count() to find out about those.
    std::optional<Call> waitForCall() {
        // count() takes and drops the mutex at each poll, so the handler can get in between. Calls
        // are only ever added, so front() is still there when the lock is taken again below.
        if (!waitUntil([&] { return count() > 0; })) return std::nullopt;
        std::lock_guard lock(state_->mu);
        return state_->calls.front();
    }
    std::size_t count() const {
        std::lock_guard lock(state_->mu);
        return state_->calls.size();
    }

  private:
    struct State {
        std::mutex mu;
        std::vector<Call> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Stands in for the platform's background tasks: it hands out ids and remembers which were ended.
// The expiry callback given to begin() is dropped, so no task ever expires in these tests.
class RecordingTasks final : public YXBackgroundTasks {
  public:
    TaskId begin(std::function<void()>) override {
        std::lock_guard lock(mu_);
        // The increment comes first, so the first id is 1 and 0 is never handed out.
        return ++begun_;
    }
    void end(TaskId id) override {
        std::lock_guard lock(mu_);
        ended_.push_back(id);
    }
    std::vector<TaskId> ended() const {
        std::lock_guard lock(mu_);
        return ended_;
    }

  private:
    mutable std::mutex mu_;
    TaskId begun_ = 0;
    std::vector<TaskId> ended_;
};

class ClientE2ETest : public ::testing::Test {
  protected:
    // Starts the service and writes the configuration; the client is built at
    // the first client() call.
    void start(bool autoLogin) {
        // The paths, stores and sinks are process-wide and must be in place before the first
        // client() call builds the client. A test that calls client() before start() would build
        // it without them.
        platform::Paths::setResources(dir_.path());
        platform::Paths::setDocuments(dir_.path() / "Documents");
        platform::Paths::setCaches(dir_.path() / "Caches");
        platform::Paths::setApplicationId("yx-client-e2e");
        // The sink captures its own shared reference to the lines and locks on each write, because
        // the test thread may read them while the SDK's threads are still printing.
        platform::setConsoleSink([console = console_](std::string_view line) {
            std::lock_guard lock(console->mu);
            console->lines.emplace_back(line);
        });
        setSecretStore(makeUnavailableSecretStore());
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        YXBackgroundTasks::install(tasks_);

        // The order runs from certificate to configuration: the identity is issued, its CA file
        // written, the service started with that identity, and only then is there a port to put
        // into the configuration.
        const ServerIdentity identity = ca_.issueServer();
        const TestCaFiles files = ca_.writeTo(dir_.path(), identity);
        service_ =
            std::make_unique<ScriptedAccountService>(ScriptedAccountService::Options{identity});
        const Dictionary config{
            {"YXApplicationName", "Demo"},
            {"YXApplicationKey", "demo-key"},
            {"YXAutoLoginEnabled", autoLogin},
            {"YXTrustedCAFile", files.caCert.string()},
            {"YXCloudConfiguration",
             Dictionary{{"YXCloudAddress", "localhost"},
                        {"YXCloudPort", static_cast<std::int64_t>(service_->port())}}},
        };
        // The stream is a temporary destroyed at the end of this statement, which flushes and
        // closes the file before the client can read it.
        std::ofstream(dir_.path() / YXConfiguration::kFileName) << plist::toXml(config);

        // One observer with an empty name gathers notifications of different names, which seen()
        // later separates. It is added before the client exists, so the first published state is
        // not missed.
        platform::NotificationCenter::defaultCenter().addObserver(
            "", [seen = seen_](const platform::Notification& n) {
                std::lock_guard lock(seen->mu);
                seen->items.push_back({n.name, n.userInfo, threadName()});
            });
    }

    // Tests must reach the client through here and not through sharedInstance() directly, since
    // log_ stays null until the first call and several tests use it without checking.
    YXClient& client() {
        YXClient& c = YXClient::sharedInstance();
        if (!log_) log_ = std::make_unique<LogCapture>();  // after the logger's own sink
        return c;
    }

    // Returns a copy in order of arrival, so a caller can index into it or compare it while
    // further notifications are being added.
    std::vector<Seen> seen(std::string_view name) const {
        std::lock_guard lock(seen_->mu);
        std::vector<Seen> out;
        for (const auto& s : seen_->items)
            if (s.name == name) out.push_back(s);
        return out;
    }
    std::vector<std::int32_t> states() const {
        std::vector<std::int32_t> out;
        // A notification that carries no state shows up as -1, so it breaks a comparison with the
        // expected list instead of being skipped.
        for (const auto& s : seen(kYXAppStateNotification))
            out.push_back(getInt32(s.userInfo, kANAppState).value_or(-1));
        return out;
    }
    bool waitForState(YXClientState s) {
        // Polls the client's own state, which may be ahead of the notifications. The first poll
        // also builds the client, and with it starts the connection.
        return waitUntil([&] { return client().getClientState() == s; });
    }
    // Waits until the newest "AppStateNotification" reports `s` (it follows the
    // change on the main loop).
    bool waitForPublished(YXClientState s) {
        return waitUntil([&] {
            const auto all = states();
            return !all.empty() && all.back() == s;
        });
    }
    // Counts over all connections made so far, not just the current one. That is how a login
    // repeated after a reconnect shows up as 2.
    std::size_t framesOfKind(std::int32_t kind) const {
        const auto frames = service_->loopback().receivedFrames();
        return static_cast<std::size_t>(std::count_if(
            frames.begin(), frames.end(), [kind](const auto& f) { return f.kind == kind; }));
    }

    // Logs in by hand and waits for SIP registration to finish.
    void loginActive() {
        // A fatal assertion in this helper leaves only the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. Without that the test would run on with no login.
        service_->addAccount(kUser, kPassword);
        // A request sent before the link connects is dropped.
        ASSERT_TRUE(waitForState(YXClientStateReady));
        HandlerLog login;
        client().login_withPassword_completionHandler(kUser, kPassword, login.handler());
        // This shows only that an answer came, not that it was a success. The wait for the
        // published state below is what proves the login.
        ASSERT_TRUE(login.waitForCall());
        ASSERT_TRUE(waitForPublished(YXClientStateActiveWithSIP));
    }

    void TearDown() override {
        // The console sink goes first, so nothing printed while the fixture is taken down is
        // collected any more.
        platform::setConsoleSink(nullptr);
        // The SDK's own account of what happened, for a failure's diagnosis.
        if (HasFailure() && log_)
            for (const auto& line : log_->lines()) std::printf("  log: %s\n", line.c_str());
    }

    // Held through a shared pointer because the observer added in start() is not removed. The copy
    // it captured keeps this list alive for notifications that arrive once the fixture is gone.
    struct SeenLog {
        std::mutex mu;
        std::vector<Seen> items;
    };
    struct ConsoleLines {
        std::mutex mu;
        std::vector<std::string> lines;
    };
    // Members are destroyed from the last to the first, so the service goes before the directory
    // that holds the CA file and the configuration.
    TempDir dir_{"yx-client-e2e"};
    TestCa ca_;
    std::unique_ptr<ScriptedAccountService> service_;
    std::shared_ptr<RecordingTasks> tasks_ = std::make_shared<RecordingTasks>();
    std::shared_ptr<SeenLog> seen_ = std::make_shared<SeenLog>();
    std::shared_ptr<ConsoleLines> console_ = std::make_shared<ConsoleLines>();
    std::unique_ptr<LogCapture> log_;
};

TEST_F(ClientE2ETest, SignupActivationLoginReachesActiveWithThePasswordNeverOnTheWire) {
    start(/*autoLogin=*/true);
    ASSERT_TRUE(waitForState(YXClientStateReady));

    HandlerLog signup;
    client().signUpWithLoginID_andPassword_completionHandler(kUser, kPassword, signup.handler());
    const auto signedUp = signup.waitForCall();
    ASSERT_TRUE(signedUp);
    EXPECT_EQ(getInt32(signedUp->response, kQZReturnCode), 1);
    EXPECT_EQ(signedUp->thread, "MainQueue");
    // The flag is set by the answer to the sign-up and cleared by the activation below. Both are
    // checked after the handler ran, so the client must change it before calling back.
    EXPECT_TRUE(YXSettings::getPendingActivation());

    const auto code = service_->waitForActivationCode(kUser);
    ASSERT_TRUE(code);
    HandlerLog activation;
    client().activate_withOTP_completionHandler(kUser, *code, activation.handler());
    const auto activated = activation.waitForCall();
    ASSERT_TRUE(activated);
    EXPECT_EQ(getInt32(activated->response, kQZReturnCode), 1);
    EXPECT_FALSE(YXSettings::getPendingActivation());

    // Set before the login, so that both tokens are within the client's reach for the log search
    // at the end to be worth anything.
    YXSettings::setRemoteDeviceToken("remote-token-5e1f");
    YXSettings::setVoipDeviceToken("voip-token-77aa");
    HandlerLog login;
    client().login_withPassword_completionHandler(kUser, kPassword, login.handler());
    const auto loggedIn = login.waitForCall();
    ASSERT_TRUE(loggedIn);
    EXPECT_FALSE(loggedIn->error);
    ASSERT_TRUE(waitForPublished(YXClientStateActiveWithSIP));

    const auto published = states();
    // The whole sequence is compared, so a repeated or extra state fails as well as a missing one.
    // It begins with 2, Ready, and ends with 6, ActiveWithSIP, the value the wait above saw as the
    // newest.
    const std::vector<std::int32_t> expected{2, 3, 4, 6};
    EXPECT_EQ(published, expected);
    EXPECT_EQ(YXSettings::getLoginId(), kUser);
    EXPECT_EQ(YXSettings::getPassword(), kPassword);
    EXPECT_TRUE(YXSettings::getAutoSignin());
    EXPECT_EQ(YXSettings::getBucketName(), "loopback-bucket");
    // Looks for the password's plain bytes in each payload, including those of the sign-up and the
    // activation, not just the login's.
    for (const auto& frame : service_->loopback().receivedFrames())
        EXPECT_EQ(frame.payload.find(kPassword), std::string::npos) << "kind " << frame.kind;
    // The log and the console are two separate outputs. Both are searched, as a secret kept out of
    // one could still be printed to the other.
    std::vector<std::string> lines = log_->lines();
    {
        std::lock_guard lock(console_->mu);
        lines.insert(lines.end(), console_->lines.begin(), console_->lines.end());
    }
    // Keeps the search below from passing on nothing: a line about the token must really have been
    // written before the absence of the token's value means something.
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Token appends:") != std::string::npos;
    }));
    // The password's hash is in the list too: with the hash in a log the password itself would be
    // absent, yet its derived form would still be exposed.
    const std::string secrets[] = {kPassword, *code,
                                   ScriptedAccountService::passwordHash(kUser, kPassword),
                                   "remote-token-5e1f", "voip-token-77aa"};
    for (const auto& line : lines)
        for (const auto& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
}

struct Refusal {
    quelnet::retCodes code;
    bool autoLogin;
};

class ClientE2ERefusalTest : public ClientE2ETest, public ::testing::WithParamInterface<Refusal> {};

// Follows one refused login through its error, the switched-off automatic sign-in, the restarted
// link and the published reasons. The same steps run for each pairing of code and autoLogin.
TEST_P(ClientE2ERefusalTest, RefusedLoginReconnectsWithoutLoggingInAgain) {
    const Refusal r = GetParam();
    start(r.autoLogin);
    service_->addAccount(kUser, kPassword);
    // Stored credentials with automatic sign-in off: the first connection only
    // reaches Ready.
    YXSettings::setLoginId(kUser);
    YXSettings::setPassword(kPassword);
    YXSettings::setAutoSignin(false);
    ASSERT_TRUE(waitForState(YXClientStateReady));
    ASSERT_TRUE(waitUntil([&] { return log_->contains("No AUTO SIGN IS AVAILABLE"); }));
    // The same text is awaited again after the reconnect. Without clearing, the first connection's
    // line would satisfy that wait at once.
    log_->clear();

    // Switched on so that the later check for false shows the refusal turned it off. Left at
    // false, that check would prove nothing.
    YXSettings::setAutoSignin(true);
    service_->setReturnCode(kKindLoginResponse, r.code);
    HandlerLog login;
    client().login_withPassword_completionHandler(kUser, kPassword, login.handler());
    const auto refused = login.waitForCall();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(*refused->error, (Error{YXClientErrorDomain, r.code, "Login Failed"}));
    EXPECT_FALSE(YXSettings::getAutoSignin());

    // Connections are counted from the start of the service, so the one on which the login was
    // refused is the first and the restarted link is the second.
    ASSERT_TRUE(service_->loopback().waitForConnections(2)) << "the link is restarted";
    // The new connection reaches Ready and, automatic sign-in being off, stops there.
    ASSERT_TRUE(waitUntil([&] { return log_->contains("No AUTO SIGN IS AVAILABLE"); }));
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_EQ(framesOfKind(kKindLogin), 1u) << "no second login";

    // Ready, Connecting, then the refusal's Ready, or (when the configuration
    // logs in by itself and the code is 3 or 4) nothing until the new
    // connection's Ready.
    const bool silent = r.autoLogin && r.code != quelnet::E_803_USER_DEACTIVATED;
    const std::int32_t refusalReason = r.code == quelnet::E_803_USER_DEACTIVATED
                                           ? YXReasonCodeUserDeactivated
                                           : YXReasonCodeLoginFailed;
    ASSERT_TRUE(waitUntil([&] { return seen(kYXAppStateNotification).size() >= 3; }));
    std::vector<std::int32_t> reasons;
    // A missing reason becomes -1, which is kept apart from 0, the value expected for an ordinary
    // change of state.
    for (const auto& s : seen(kYXAppStateNotification))
        reasons.push_back(getInt32(s.userInfo, kANReasonCode).value_or(-1));
    EXPECT_EQ(reasons, (std::vector<std::int32_t>{0, 0, silent ? 0 : refusalReason}));
}

INSTANTIATE_TEST_SUITE_P(Codes, ClientE2ERefusalTest,
                         ::testing::Values(Refusal{quelnet::E_401_UNAUTHORIZED, false},
                                           Refusal{quelnet::E_401_UNAUTHORIZED, true},
                                           Refusal{quelnet::E_409_NOTALLOWED, false},
                                           Refusal{quelnet::E_409_NOTALLOWED, true},
                                           Refusal{quelnet::E_803_USER_DEACTIVATED, false},
                                           Refusal{quelnet::E_803_USER_DEACTIVATED, true}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ. The code alone would give each pair the same name; with the
                             // suffix, code 3 yields 3_manual and 3_auto.
                             return std::to_string(info.param.code) +
                                    (info.param.autoLogin ? "_auto" : "_manual");
                         });

TEST_F(ClientE2ETest, ServerResetLogsInAgainOnTheNewConnection) {
    start(/*autoLogin=*/true);
    ASSERT_NO_FATAL_FAILURE(loginActive());
    // Doubles as the index of the first notification that follows the reset. If 2, 3, 4, 6 were
    // published so far, before is 4 and after[4] is the first state of the recovery.
    const std::size_t before = seen(kYXAppStateNotification).size();
    service_->resetConnection();
    ASSERT_TRUE(service_->loopback().waitForConnections(2));
    // The states are published on the main loop after the client changes them:
    // wait for the notifications themselves.
    ASSERT_TRUE(waitUntil([&] {
        // The login frame and the state must both be awaited, since the frame reaches the service
        // before its answer can make the client active. The size check keeps the old active state
        // from counting as the new one.
        const auto published = states();
        return framesOfKind(kKindLogin) == 2 && published.size() > before &&
               published.back() >= YXClientStateActive;
    }));
    const auto frames = service_->loopback().receivedFrames();
    // The search runs from the end to get the latest login. The wait above saw two of them, so the
    // iterator is valid to dereference.
    const auto second = std::find_if(frames.rbegin(), frames.rend(),
                                     [](const auto& f) { return f.kind == kKindLogin; });
    EXPECT_EQ(second->connection, 2u);
    const auto after = states();
    ASSERT_GT(after.size(), before);
    EXPECT_EQ(after[before], YXClientStateReady) << "nothing is published before status 2";
}

// No default route is no proof that the service is out of reach (a LAN or
// on-premises service, policy routing, a VPN): the client connects and logs in
// all the same.
TEST_F(ClientE2ETest, WithoutADefaultRouteTheClientStillConnectsAndLogsInAgain) {
    auto net = std::make_shared<FakeNetwork>();
    // Only the default route is reported as absent; the flags set next leave the service's own
    // host reachable. This splits two answers that usually agree.
    net->setFlagsFor(ReachabilityTarget::Kind::DefaultRoute, 0);
    net->setFlags(kReachabilityFlagReachable | kReachabilityFlagIsDirect);  // the service's host
    // Must come before the client is built, so that the link starts with the fake network's
    // answers, and must stay in scope for the rest of the test.
    ScopedFakeReachability fakes(net);
    start(/*autoLogin=*/true);
    ASSERT_NO_FATAL_FAILURE(loginActive());
    EXPECT_EQ(framesOfKind(kKindLogin), 1u);
    // The link's own view stayed "no route" all along.
    EXPECT_EQ(YXNetwork::sharedInstance().networkStatus(), YXNetworkStatusNoInternet);

    // A connection lost later is made again, as with a default route.
    service_->resetConnection();
    ASSERT_TRUE(service_->loopback().waitForConnections(2)) << "the link is restarted";
    ASSERT_TRUE(waitUntil([&] { return framesOfKind(kKindLogin) == 2; }));
}

TEST_F(ClientE2ETest, LogoutCallsBackOnTheStreamThread) {
    start(/*autoLogin=*/true);
    ASSERT_NO_FATAL_FAILURE(loginActive());
    HandlerLog logout;
    client().logoutWithCompletionHandler(logout.handler());
    // Checked without a wait: the state is already None when the call returns, before the service
    // has answered.
    EXPECT_EQ(client().getClientState(), YXClientStateNone);
    const auto done = logout.waitForCall();
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->error);
    EXPECT_NE(done->thread, "MainQueue");
    EXPECT_EQ(done->thread, "NetworkThread");

    // The second logout is made while the client is already in state None. It still goes to the
    // service and still calls back, here with a refusal.
    service_->setReturnCode(kKindLogoutResponse, quelnet::E_401_UNAUTHORIZED);
    HandlerLog failed;
    client().logoutWithCompletionHandler(failed.handler());
    const auto refused = failed.waitForCall();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->error);
    // The 3 is the value of E_401_UNAUTHORIZED, passed on unchanged as the error's code. A refused
    // logout doesn't bring back the earlier state.
    EXPECT_EQ(*refused->error, (Error{YXClientErrorDomain, 3, "Logout Failed"}));
    EXPECT_EQ(client().getClientState(), YXClientStateNone);
}

TEST_F(ClientE2ETest, BackgroundLogoutEndsItsTask) {
    start(/*autoLogin=*/true);
    ASSERT_NO_FATAL_FAILURE(loginActive());
    YXApplication::sharedInstance().post(YXApplicationEvent::DidEnterBackground);
    // The task must be ended once the logout is over, and its end is the last thing to happen, so
    // the checks below need no waits of their own.
    ASSERT_TRUE(waitUntil([&] { return !tasks_->ended().empty(); }));
    EXPECT_EQ(client().getClientState(), YXClientStateNone);
    EXPECT_EQ(framesOfKind(291), 1u);
    YXApplication::sharedInstance().post(YXApplicationEvent::DidBecomeActive);
}

TEST_F(ClientE2ETest, LoginElsewhereInformsOnTheStreamThreadAndAcknowledges) {
    start(/*autoLogin=*/true);
    ASSERT_NO_FATAL_FAILURE(loginActive());
    service_->pushLoginElsewhere();
    const auto ack = waitForEnvelope(service_->loopback(), 312);
    ASSERT_TRUE(ack);
    ASSERT_TRUE(ack->envelope.has_stloginelsewherenotificationres());
    EXPECT_EQ(ack->envelope.stloginelsewherenotificationres().ereturncode(), quelnet::E_200_OK);
    EXPECT_EQ(ack->envelope.stloginelsewherenotificationres().ulltransid(), 0u);
    // Read without waiting, which relies on the order in the client: the notification is posted
    // before the acknowledgement is sent, so once the service has the acknowledgement the notice
    // is already recorded.
    const auto notices = seen(kYXLoginElseWhereNotification);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].thread, "NetworkThread");
    // The notice is information only: the client stays logged in and keeps its stored login.
    EXPECT_EQ(client().getClientState(), YXClientStateActiveWithSIP);
    EXPECT_EQ(YXSettings::getLoginId(), kUser);
}

// The root's wiring: SMS records reach a session the registry opens, and the
// client's history sync reaches the service and the store.
TEST_F(ClientE2ETest, PushedSmsAndHistorySyncReachTheStoreThroughTheSharedClient) {
    start(/*autoLogin=*/true);
    ASSERT_NO_FATAL_FAILURE(loginActive());

    service_->loopback().send(
        365, serializeEnvelope(fromText<quelnet::msg>(
                 R"(uVersion: 1 stSmsReq { stHdrs { sMobNu: "+4477" ullTransId: 41 }
                    sDstMobNu: "15550001" sSmsId: "S-1" ullSentTime: 1700000000123
                    sMessage: "hi" eDirection: E_INCOMING })")));
    const auto ack = waitForEnvelope(service_->loopback(), 366);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->envelope.stsmsres().ssmsid(), "S-1");
    // The acknowledgement and the notification may come on different threads, so the notification
    // gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return seen(kYXSMSNotification).size() == 1; }));
    const auto sms = YXDataStore::sharedInstance().getHistoryRecordByID("S-1");
    ASSERT_TRUE(sms);
    // For an incoming message the remote side is the sender, sMobNu in the record above, and not
    // the destination number.
    EXPECT_EQ(sms->remoteNumber(), "+4477");

    // One page of each history, shorter than a full page: the sync ends there.
    service_->setHandler(299, [](const ScriptedAccountService::Request& r) {
        const auto tx = r.envelope.stgetcallhistorylistreq().sthdrs().ulltransid();
        return std::vector<WireFrame>{envelopeFrame(
            300, fromText<quelnet::msg>(
                     "uVersion: 1 stGetCallHistoryListRes { ullTransId: " + std::to_string(tx) +
                     R"( sPageSize: 100 sTotalNumberOfEntries: 1 eReturnCode: E_200_OK
                     stCallHistoryList { sCallID: "K1" ssrcMobNu: "+4477" sDstMobNu: "15550001"
                     eCallType: E_VOICECALL eDirection: E_INCOMING eStatus: E_ANSWERED_CALL
                     ullStartTime: 1700000000000 ullEndTime: 1700000060000 } })"))};
    });
    // Installed before the sync begins, like the one above, since the client may send either
    // request as soon as it is asked.
    service_->setHandler(297, [](const ScriptedAccountService::Request& r) {
        const auto tx = r.envelope.stgetchathistorylistreq().sthdrs().ulltransid();
        return std::vector<WireFrame>{envelopeFrame(
            298, fromText<quelnet::msg>(
                     "uVersion: 1 stGetChatHistoryListRes { ullTransId: " + std::to_string(tx) +
                     R"( sPageSize: 100 sTotalNumberOfEntries: 1 eReturnCode: E_200_OK
                     stChatHistoryList { sChatID: "C1" ssrcMobNu: "+4477" sDstMobNu: "15550001"
                     ullMessageTime: 1700000000000 eChatType: E_TEXTPLAIN sData: "m"
                     eDirection: E_INCOMING eStatus: E_DELIVERED } })"))};
    });
    HandlerLog sync;
    client().syncHistoryFromServerWithCompletionHandler(sync.handler());
    const auto done = sync.waitForCall();
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->error);
    EXPECT_EQ(done->thread, "NetworkThread");
    // One request of each kind shows that the client stopped after the short page: 1 entry against
    // a page size of 100 means there is no next page to ask for.
    EXPECT_EQ(framesOfKind(299), 1u);
    EXPECT_EQ(framesOfKind(297), 1u);
    EXPECT_TRUE(YXDataStore::sharedInstance().getHistoryRecordByID("K1"));
    EXPECT_TRUE(YXDataStore::sharedInstance().getHistoryRecordByID("C1"));
    // Anything late would come on the link's thread; a further round trip lets it.
    service_->pushLoginElsewhere();
    ASSERT_TRUE(waitForEnvelope(service_->loopback(), 312));
    // The handler must be called once for the whole sync, not once for each of the two histories.
    EXPECT_EQ(sync.count(), 1u);
}

#if YX_LOADER_OBSERVED
// The call engine is readied as the link starts, before any call: the call
// module opens on a worker, never on the test's thread or the link's, and
// while that opening takes its time the link serves as ever (the login, then a
// chat sent meanwhile reach the service). The engine is there before the first
// call.
TEST_F(ClientE2ETest, TheCallModuleOpensOnAWorkerAsTheLinkStartsAndHoldsNoFrameUp) {
    auto& opens = callModuleOpens();
    {
        // Set before start(), so that even an opening that begins at once is caught. Set later,
        // the module could be open before the test looks.
        std::lock_guard lock(opens.mu);
        opens.held = true;
    }
    start(/*autoLogin=*/true);
    // Already half of the proof: this login completes while the call module's opening is held.
    ASSERT_NO_FATAL_FAILURE(loginActive());
    {
        std::unique_lock lock(opens.mu);
        ASSERT_TRUE(opens.changed.wait_for(lock, kEventBound, [&] {
            return !opens.threads.empty();
        })) << "the call module was not opened as the link started";
        // Read under the same lock as the wait, so no opening can finish between the two looks.
        EXPECT_EQ(opens.done, 0u);
    }
    auto chat = YXChat::initForNumber_withDelegate("+15559999");
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->sendMessage("while the call module opens").empty());
    EXPECT_TRUE(waitUntil([&] { return framesOfKind(kKindChat) == 1; }))
        << "the chat waited for the call module";
    {
        std::unique_lock lock(opens.mu);
        // Checked after the chat has arrived and before the release, which proves the chat
        // overtook the opening and did not just follow it.
        EXPECT_EQ(opens.done, 0u) << "the opening was still held";
        opens.held = false;
        opens.changed.notify_all();
        // Waiting releases the mutex, which the opening needs twice: to see that held is false,
        // and later to count itself as done.
        EXPECT_TRUE(opens.changed.wait_for(lock, kEventBound, [&] { return opens.done > 0; }));
        ASSERT_EQ(opens.threads.size(), 1u);
        EXPECT_NE(opens.threads[0], "NetworkThread");
        EXPECT_NE(opens.threads[0], threadName()) << "opened on the thread that started the SDK";
        // rfind with position 0 can match only at the start, so this is a prefix test. Whatever
        // follows the prefix in the worker's name is left open.
        EXPECT_EQ(opens.threads[0].rfind("yx-bg", 0), 0u) << opens.threads[0];
    }
}
#endif

}  // namespace
}  // namespace yx::test
