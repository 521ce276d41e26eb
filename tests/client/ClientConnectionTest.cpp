// Connection status, stream-error restarts and the application life cycle.

#include "ClientFixture.h"
#include "support/RegistryPeer.h"

#include <chrono>
#include <cstring>
#include <future>

namespace yx::test {
namespace {

using ClientConnectionTest = ClientFixture;

// Each row starts from a state set without publishing, reports status 2 and checks two separate
// outcomes: how often Ready was announced, and whether a login followed. An absent login id and an
// empty one count alike as not stored.
TEST_F(ClientConnectionTest, ConnectedMovesToReadyAndLogsInOnlyWithStoredIdAndAutoSignin) {
    struct Row {
        YXClientState state;
        std::optional<std::string> loginId;
        bool autoSignin;
        bool expectLogin;
        // Counts announcements of Ready alone, so the change to Connecting that follows a login
        // does not disturb it. Starting from Ready gives 0 although that row ends in Connecting.
        std::size_t expectReadyPosts;
    } rows[] = {
        {YXClientStateInit, "15550001", true, true, 1},
        {YXClientStateReady, "15550001", true, true, 0},  // already Ready: silent, still logs in
        {YXClientStateActiveWithSIP, "15550001", true, true, 1},
        {YXClientStateInit, std::nullopt, true, false, 1},
        {YXClientStateInit, "", true, false, 1},
        {YXClientStateInit, "15550001", false, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.state << " " << row.loginId.value_or("<none>")
                                          << " " << row.autoSignin);
        YXSettings::setLoginId(row.loginId);
        YXSettings::setPassword("pw");
        YXSettings::setAutoSignin(row.autoSignin);
        setState(row.state);
        // Without this, a login recorded by an earlier row would satisfy last(7) in a row that
        // expects none.
        link_->clear();
        clearDeliveries();
        core().connectionStatusChanged(YXConnectionStatusConnected);
        // The password is read apart from the reporting call, so a plain pump could look before
        // the read has answered and miss the login.
        settleAutoLogin();
        std::size_t readyPosts = 0;
        for (const auto& d : stateNotifications())
            if (getInt32(d.userInfo, kANAppState) == YXClientStateReady) ++readyPosts;
        EXPECT_EQ(readyPosts, row.expectReadyPosts);
        EXPECT_EQ(link_->last(7).has_value(), row.expectLogin);
        EXPECT_EQ(client().getClientState(),
                  row.expectLogin ? YXClientStateConnecting : YXClientStateReady);
        if (row.expectLogin) {
            EXPECT_FALSE(find(*link_->last(7), kQZCompletionHandler));
        }
    }
}

// The keyring holds the password but does not answer at first (no session bus
// yet, a locked keyring): nothing that carries the password goes out, the
// client waits in Ready with automatic sign-in still on, and it logs in with
// the real password once the keyring answers.
TEST_F(ClientConnectionTest, UnreadablePasswordSendsNothingUntilTheKeyringAnswers) {
    // The fixture's constructor turns this off; the test needs it on before client() first builds
    // the client.
    configuration_.setAutoLogin(true);
    YXSettings::setLoginId("15550001");
    YXSettings::setSIPUsername("15550001");
    YXSettings::setAutoSignin(true);
    // put() writes into the fake directly, past the `answers` switch, so the later lookups report
    // the keyring as unavailable and not the password as absent.
    secrets_->put("Password", "Pa55word!");
    secrets_->answers = false;

    setState(YXClientStateInit);
    core().connectionStatusChanged(YXConnectionStatusConnected);
    settleAutoLogin();
    // Activation, a push and an explicit SIP registration are tried in turn after the connection
    // itself, since each could otherwise send a request with an empty password.
    client().handleAppBecomeActive({});
    settleAutoLogin();
    client().processPushNotification(
        Dictionary{{"aps", Value(Dictionary{{"text", Value(std::int64_t{9})}})}});
    client().doSIPRegistration();
    pump();
    // Proves the client did ask the keyring; otherwise the checks below would also pass for a
    // client that never tried.
    EXPECT_GT(secrets_->lookups.load(), 0);
    EXPECT_FALSE(link_->last(7).has_value()) << "no login with an unread password";
    EXPECT_FALSE(link_->last(189).has_value()) << "no SIP registration either";
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_TRUE(YXSettings::getAutoSignin());
    // An unread password must not be reported to the host as a failed SIP registration.
    for (const auto& d : stateNotifications())
        EXPECT_NE(getInt32(d.userInfo, kANReasonCode), YXReasonCodeSIPError);

    secrets_->answers = true;
    // The client was left in Ready, a state in which activation starts the automatic login, so no
    // new connection status is needed.
    client().handleAppBecomeActive({});
    settleAutoLogin();
    const auto login = link_->last(7);
    ASSERT_TRUE(login.has_value()) << "the next activation logs in";
    EXPECT_EQ(getString(*login, kQZPassword), "Pa55word!");
    EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
}

// A service that drops every connection before answering: each connection's
// automatic login replaces the unanswered one in the registry.
TEST_F(ClientConnectionTest, UnansweredAutomaticLoginsDoNotPileUp) {
    YXSettings::setLoginId("15550001");
    YXSettings::setPassword("pw");
    YXSettings::setAutoSignin(true);
    std::vector<std::uint64_t> ids;
    // The link is not cleared between rounds: last(7) searches from the newest request backwards,
    // so each round picks up its own login's transaction id.
    for (int i = 0; i < 4; ++i) {
        core().connectionStatusChanged(YXConnectionStatusConnected);
        settleAutoLogin();
        core().connectionStatusChanged(YXConnectionStatusNotConnected);
        pump();
        ids.push_back(*getUInt64(*link_->last(7), kQZTransactionId));
    }
    // Writing `i + 1 < size` leaves out the newest id, and does not wrap around for an empty list
    // as `size - 1` would. With four ids, the first three must be gone.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i)
        EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, ids[i]).has_value()) << i;
    // Losing the connection does not drop the pending entry; only a later login or a reply does.
    // That is why the last id is still found after its round ended with status 1.
    ASSERT_TRUE(YXIDGeneratorTestPeer::lookup(registry_, ids.back()).has_value());
    // replyTo copies the transaction id of the last login into the reply, so it meets the one
    // entry still registered. The client accepts it even though the lost connection had put it
    // back in Ready.
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    EXPECT_EQ(client().getClientState(), YXClientStateActive);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, ids.back()).has_value());
}

// A keyring that does not answer never holds the thread that reported the
// connection (the loop that holds the streams): status 2 returns while the
// password read hangs, and the login goes out when the read answers. Past the
// bound, or once the connection it was for is lost, an answer sends nothing.
TEST_F(ClientConnectionTest, AHangingKeyringNeverHoldsTheLinkAndTheLoginFollowsItsAnswer) {
    YXSettings::setLoginId("15550001");
    YXSettings::setAutoSignin(true);
    secrets_->put("Password", "Pa55word!");
    enum class Then { Answers, BoundPasses, ConnectionLost };
    for (const Then then : {Then::Answers, Then::BoundPasses, Then::ConnectionLost}) {
        SCOPED_TRACE(static_cast<int>(then));
        setState(YXClientStateInit);
        link_->clear();
        // Must come before the status is reported, or the read could answer before the test looks
        // at it.
        secrets_->hold();
        auto reported = std::async(std::launch::async, [&] {
            core().connectionStatusChanged(YXConnectionStatusConnected);
        });
        // The 5 seconds lie below the 10 after which the fake's lookup gives up by itself. A
        // status call that waited for the keyring would thus still be blocked here and fail the
        // check.
        ASSERT_EQ(reported.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "status 2 waited for the keyring";
        // Makes sure the read is really pending; the clock advance or the lost connection below
        // would otherwise act on nothing.
        ASSERT_TRUE(core().passwordReadRunning());
        if (then == Then::BoundPasses) {
            // The loop runs on a manual clock, so the bound passes without real waiting; the pump
            // then runs whatever has fallen due.
            mainClock_->advance(client::ClientCore::kPasswordReadBound);
            pump();
        } else if (then == Then::ConnectionLost) {
            core().connectionStatusChanged(YXConnectionStatusNotConnected);
        }
        // Holds for all three cases, as the password is still held back at this point.
        EXPECT_FALSE(link_->last(7).has_value());
        // The keyring now answers with the right password in every case. Only a read that is still
        // wanted may turn it into a login.
        secrets_->release();
        settleAutoLogin();
        const auto login = link_->last(7);
        ASSERT_EQ(login.has_value(), then == Then::Answers);
        if (login) {
            EXPECT_EQ(getString(*login, kQZPassword), "Pa55word!");
            EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
        } else {
            EXPECT_EQ(client().getClientState(), YXClientStateReady);
        }
    }
}

// The status is reported straight on the test's thread, but the loop moves only when pumped, so
// the check before pump() can tell a queued restart from an immediate one. In the background the
// loop is pumped as well and must still yield no restart.
TEST_F(ClientConnectionTest, NotConnectedRestartsOnTheMainLoopUnlessInBackground) {
    struct Row {
        YXApplicationState app;
        int restarts;
    } rows[] = {{YXApplicationState::Active, 1},
                {YXApplicationState::Inactive, 1},
                {YXApplicationState::Background, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.app));
        appState_ = row.app;
        setState(YXClientStateActiveWithSIP);
        link_->restarts = 0;
        core().connectionStatusChanged(YXConnectionStatusNotConnected);
        EXPECT_EQ(link_->restarts, 0) << "restart waits for the main loop";
        pump();
        EXPECT_EQ(link_->restarts, row.restarts);
    }
}

// A link that is down is not hidden from the host: status 1 (the link lost,
// or an attempt failed) takes a client that was logging in or logged in back
// to Ready with the reason "Not connected"; it logs in again at status 2.
// Status 0 alone is reachability's word (the link may still be up): no change.
TEST_F(ClientConnectionTest, ALostLinkShowsInTheStateAndStatusZeroChangesNothing) {
    // Seven states by two statuses make 14 cases. Four of them, status 1 from Connecting and from
    // the three Active states, must change the state; the other ten must publish nothing at all.
    const YXClientState states[] = {YXClientStateNone,         YXClientStateInit,
                                    YXClientStateReady,        YXClientStateConnecting,
                                    YXClientStateActive,       YXClientStateActiveWithoutSIP,
                                    YXClientStateActiveWithSIP};
    for (const YXClientState from : states) {
        for (const YXConnectionStatus status :
             {YXConnectionStatusNoNetwork, YXConnectionStatusNotConnected}) {
            SCOPED_TRACE(::testing::Message() << "state " << from << " status " << status);
            setState(from);
            clearDeliveries();
            core().connectionStatusChanged(status);
            pump();
            // Relies on the numeric order of YXClientState: Connecting and what lies above it
            // count as logging in or logged in. Reordering the enum would change which cases are
            // expected to fall back to Ready.
            const bool lost =
                status == YXConnectionStatusNotConnected && from >= YXClientStateConnecting;
            EXPECT_EQ(client().getClientState(), lost ? YXClientStateReady : from);
            const auto posted = stateNotifications();
            ASSERT_EQ(posted.size(), lost ? 1u : 0u);
            if (lost) {
                EXPECT_EQ(getInt32(posted[0].userInfo, kANAppState), YXClientStateReady);
                EXPECT_EQ(getInt32(posted[0].userInfo, kANReasonCode), YXReasonCodeNotConnected);
                EXPECT_EQ(getString(posted[0].userInfo, kANReasonDescription), "Not connected");
            }
        }
    }
}

// A failure only the host can mend is published with the state as it is, a
// reason code per cause and a text that carries the TLS reason.
TEST_F(ClientConnectionTest, AFailureTheHostMustMendIsPublishedWithItsReason) {
    struct Row {
        platform::TrustFailure failure;
        YXReasonCode reason;
        const char* text;
    } rows[] = {
        {platform::TrustFailure::NotTrusted, YXReasonCodeServerNotTrusted,
         "The service's certificate is not trusted: TLS handshake failed: certificate verify "
         "failed (unable to get local issuer certificate)"},
        {platform::TrustFailure::OtherName, YXReasonCodeServerNameMismatch,
         "The service's certificate is for another name: TLS handshake failed: certificate "
         "verify failed (hostname mismatch)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        setState(YXClientStateInit);
        clearDeliveries();
        // Cuts the client's input out of the expected text: the first colon ends the sentence the
        // client adds, and 2 skips the colon and the space. The first one matters, as the detail
        // holds a colon too: what remains begins "TLS handshake failed: certificate".
        const std::string detail = std::strchr(row.text, ':') + 2;
        core().connectionFailedNeedingHost(row.failure, detail);
        pump();
        EXPECT_EQ(client().getClientState(), YXClientStateInit);
        const auto posted = stateNotifications();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(getInt32(posted[0].userInfo, kANAppState), YXClientStateInit);
        EXPECT_EQ(getInt32(posted[0].userInfo, kANReasonCode), row.reason);
        EXPECT_EQ(getString(posted[0].userInfo, kANReasonDescription), row.text);
    }
}

// The count is read without pumping, so these restarts happen within the call itself. A call with
// an open stream does not use up the one restart: the next call with a closed stream still gets
// it.
TEST_F(ClientConnectionTest, StreamErrorRestartsOncePerBackgroundCycle) {
    setState(YXClientStateReady);
    core().reconnectTheSocket(/*streamOpen=*/true);
    EXPECT_EQ(link_->restarts, 0) << "an open stream needs no restart";
    core().reconnectTheSocket(false);
    core().reconnectTheSocket(false);
    EXPECT_EQ(link_->restarts, 1);
    // Entering the background renews the allowance. Of the four calls with a closed stream, the
    // first and the third restart the link, giving 2.
    client().handleAppEnterBackground({});
    core().reconnectTheSocket(false);
    core().reconnectTheSocket(false);
    EXPECT_EQ(link_->restarts, 2);
}

// The host is shutting down: nothing brings the link back and logs in again,
// until the host goes on after all and the application becomes active.
TEST_F(ClientConnectionTest, AfterWillTerminateNothingRestartsTheLinkUntilActiveAgain) {
    YXSettings::setLoginId("15550001");
    YXSettings::setPassword("pw");
    YXSettings::setAutoSignin(true);
    setState(YXClientStateActiveWithSIP);
    client().handleAppWillTerminate({});
    EXPECT_EQ(link_->stops, 1);
    // A lost connection, a stream error and a push are each a route that could bring the link
    // back; all of them have to stay quiet after the stop.
    core().connectionStatusChanged(YXConnectionStatusNotConnected);
    pump();
    core().reconnectTheSocket(false);
    // Set directly so that the push arrives in a state with no login under way, where a client
    // that was not terminating could have reason to connect.
    setState(YXClientStateNone);
    client().processPushNotification(
        Dictionary{{"aps", Value(Dictionary{{"text", Value(std::int64_t{9})}})}});
    pump();
    EXPECT_EQ(link_->restarts, 0);
    EXPECT_EQ(link_->starts, 0);
    EXPECT_FALSE(link_->last(7).has_value());

    // From None, activation restarts the link in any case; from Ready it normally does not. The
    // Ready round therefore shows that the restart comes from the earlier termination and not from
    // the state.
    for (const YXClientState at : {YXClientStateNone, YXClientStateReady}) {
        SCOPED_TRACE(at);
        setState(at);
        link_->restarts = 0;
        link_->clear();
        client().handleAppWillTerminate({});
        client().handleAppBecomeActive({});
        pump();
        EXPECT_EQ(link_->restarts, 1) << "the stopped link comes back";
        // The restart alone reaches only the recording link, which reports nothing back, so the
        // test plays the part of the new connection.
        core().connectionStatusChanged(YXConnectionStatusConnected);
        settleAutoLogin();
        EXPECT_TRUE(link_->last(7).has_value()) << "and logs in as at start-up";
        EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
        // By now the client is in Connecting and the termination has been used up, so a second
        // activation leaves the count at 1.
        client().handleAppBecomeActive({});
        pump();
        EXPECT_EQ(link_->restarts, 1) << "only the first activation after it restarts";
    }
}

// The rows fall into three groups: None and Inactive restart the link and leave the login to the
// coming connection, Ready and Disconnecting log in over the present link, and the remaining
// states are left alone because a connection or login is under way or done.
TEST_F(ClientConnectionTest, BecomingActiveByState) {
    YXSettings::setLoginId("15550001");
    YXSettings::setPassword("pw");
    YXSettings::setAutoSignin(true);
    struct Row {
        YXClientState state;
        int restarts;
        bool login;
    } rows[] = {
        {YXClientStateNone, 1, false},   {YXClientStateInactive, 1, false},
        {YXClientStateReady, 0, true},   {YXClientStateDisconnecting, 0, true},
        {YXClientStateInit, 0, false},   {YXClientStateConnecting, 0, false},
        {YXClientStateActive, 0, false}, {YXClientStateActiveWithSIP, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        setState(row.state);
        link_->clear();
        link_->restarts = 0;
        client().handleAppBecomeActive({});
        settleAutoLogin();
        EXPECT_EQ(link_->restarts, row.restarts);
        EXPECT_EQ(link_->last(7).has_value(), row.login);
    }
}

// A logged-in client takes a background task, and the call decides the rest: without one it logs
// out, with one it keeps its state. A client that is not logged in does neither.
TEST_F(ClientConnectionTest, EnteringBackgroundByStateAndCall) {
    struct Row {
        YXClientState state;
        bool activeCall;
        bool task;
        bool logout;
    } rows[] = {
        {YXClientStateActive, false, true, true},
        {YXClientStateActiveWithSIP, false, true, true},
        {YXClientStateActiveWithoutSIP, true, true, false},
        {YXClientStateReady, false, false, false},
        {YXClientStateConnecting, false, false, false},
        {YXClientStateNone, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.state << " call " << row.activeCall);
        setState(row.state);
        sessions_->activeCall = row.activeCall;
        link_->clear();
        // The task counter runs on through all rows, so only the difference tells what this row
        // began.
        const auto begun = tasks_->begun;
        client().handleAppEnterBackground({});
        EXPECT_EQ(tasks_->begun - begun, row.task ? 1u : 0u);
        EXPECT_EQ(link_->last(291).has_value(), row.logout);
        // No pump and no reply come before this check: the state drops to None as the logout is
        // sent, not when it is answered.
        EXPECT_EQ(client().getClientState(), row.logout ? YXClientStateNone : row.state);
        // With a call the task stays open, as no logout reply will come to end it.
        if (row.task && !row.logout) {
            EXPECT_NE(core().backgroundTask(), 0u);
        }
    }
}

TEST_F(ClientConnectionTest, BackgroundLogoutReplyEndsItsTaskAndExpiryEndsItToo) {
    setState(YXClientStateActiveWithSIP);
    client().handleAppEnterBackground({});
    // Saved now because the client's own record goes back to 0 once the task has ended.
    const auto task = core().backgroundTask();
    ASSERT_NE(task, 0u);
    core().onLogoutResponse(replyTo(291, {{kQZReturnCode, 1}}));
    // Comparing the whole list also catches a task ended twice.
    EXPECT_EQ(tasks_->ended, (std::vector<YXBackgroundTasks::TaskId>{task}));
    EXPECT_EQ(core().backgroundTask(), 0u);

    // A task that expires before the reply is ended by its expiry handler, once.
    setState(YXClientStateActiveWithSIP);
    // The active call keeps the client from logging out, so this task has no reply to wait for and
    // only its expiry can end it.
    sessions_->activeCall = true;
    client().handleAppEnterBackground({});
    const auto second = core().backgroundTask();
    // Plays the system's part by calling the newest expiry handler. The fake numbers tasks from 1,
    // so `second` is 2, and a handler that ended nothing would leave 1 at the back of the list.
    tasks_->expiries.back()();
    EXPECT_EQ(tasks_->ended.back(), second);
    EXPECT_EQ(core().backgroundTask(), 0u);
}

// Uses its own loop, which no one runs until the test does, so the immediate change of state and
// the later delivery can be checked apart.
TEST(YXApplicationTest, EventsSetTheStateAtOnceAndReachObserversOnTheLoop) {
    platform::NotificationCenter center;
    platform::RunLoop loop("app");
    YXApplication app(center, loop);
    std::vector<std::string> names;
    // An empty name subscribes to every notification, so one observer records the full sequence.
    center.addObserver("", [&](const platform::Notification& n) { names.push_back(n.name); });
    EXPECT_EQ(app.state(), YXApplicationState::Active);
    // The rows build on one another, as the application object is shared. WillEnterForeground and
    // DidFinishLaunching leave Background in place until DidBecomeActive, and WillTerminate leaves
    // Active as it was.
    struct Row {
        YXApplicationEvent event;
        YXApplicationState after;
    } rows[] = {
        {YXApplicationEvent::WillResignActive, YXApplicationState::Inactive},
        {YXApplicationEvent::DidEnterBackground, YXApplicationState::Background},
        {YXApplicationEvent::WillEnterForeground, YXApplicationState::Background},
        {YXApplicationEvent::DidFinishLaunching, YXApplicationState::Background},
        {YXApplicationEvent::DidBecomeActive, YXApplicationState::Active},
        {YXApplicationEvent::WillTerminate, YXApplicationState::Active},
    };
    for (const auto& row : rows) {
        app.post(row.event);
        EXPECT_EQ(app.state(), row.after) << YXApplication::notificationName(row.event);
    }
    EXPECT_TRUE(names.empty()) << "observers run on the loop";
    // Runs until nothing is queued; the six names must then stand in the order of posting.
    while (loop.runOnce()) {
    }
    EXPECT_EQ(names, (std::vector<std::string>{YXApplicationWillResignActiveNotification,
                                               YXApplicationDidEnterBackgroundNotification,
                                               YXApplicationWillEnterForegroundNotification,
                                               YXApplicationDidFinishLaunchingNotification,
                                               YXApplicationDidBecomeActiveNotification,
                                               YXApplicationWillTerminateNotification}));
}

}  // namespace
}  // namespace yx::test
