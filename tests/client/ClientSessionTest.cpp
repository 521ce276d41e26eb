// One session at a time, judged by its own attempt: a SIP record, a reconnect
// or a push never decides whose session it is; a logout ends it when asked;
// another account's wipe runs when its login is asked; a session's calls end
// with it. Answers and pushed records come as frames through the dispatch.

#include "ClientFixture.h"

#include <YXErrorDomain.h>

#include "link/LoginLife.h"
#include "support/WireDispatch.h"

namespace yx::test {
namespace {

constexpr char kA[] = "15550001";
constexpr char kB[] = "15550002";

class ClientSessionTest : public ClientFixture {
  protected:
    ClientSessionTest() {
        configuration_.setAutoLogin(true);
        life_ = std::make_shared<LoginLife>();
    }

    // Starts over with an empty installation (settings, life, store counts).
    void freshInstall() {
        client_.reset();
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        config::CloudStorageDefaults::clear();
        life_ = std::make_shared<LoginLife>();
        store_->deleteAlls = 0;
        sessions_->endAlls = 0;
        link_->clear();
    }
    // `id` logs in, is accepted, and its SIP registration goes out.
    void activeAs(const std::string& id) {
        core().login(id, "pw-" + id, nullptr);
        core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
        pump();
        ASSERT_EQ(client().getClientState(), YXClientStateActive);
        ASSERT_TRUE(link_->last(189).has_value()) << "no SIP registration";
    }
    void logoutAnswered() {
        client().logoutWithCompletionHandler(nullptr);
        core().onLogoutResponse(replyTo(291, {{kQZReturnCode, 1}}));
        pump();
    }
    // The link is lost and comes back; the automatic login, if any, goes out.
    void reconnect() {
        core().connectionStatusChanged(YXConnectionStatusNotConnected);
        pump();
        core().connectionStatusChanged(YXConnectionStatusConnected);
        settleAutoLogin();
    }
    std::size_t loginsSent() const {
        std::size_t n = 0;
        for (const auto k : link_->kinds()) n += k == 7;
        return n;
    }
    yx::dispatch::Answer frame(Dictionary fields) {
        return throughDispatch(registry_, std::move(fields));
    }
    static Dictionary sipEvent(std::int32_t code) {
        return {{kQZMessageType, 191},
                {kQZTransactionId, std::uint64_t{77}},
                {kQZIsRegisterEvent, true},
                {kQZSIPEventCode, code}};
    }
};

// A SIP record that reaches the client while another account's login is in
// flight (pushed, or the last session's late answer) moves nothing: the login,
// once accepted, takes the switch (B's id stored, A's rows wiped once, the
// life B's) and publishes B's session as Active. After a logout with no login
// in flight, the same record leaves the client logged out.
TEST_F(ClientSessionTest, ASipRecordNeverDecidesTheSessionOrItsState) {
    struct Row {
        const char* name;
        bool logoutFirst;
        Dictionary record;
    };
    const Row rows[] = {
        {"logout A, login B, a pushed 191", true, sipEvent(200)},
        {"login B over A, a pushed 191", false, sipEvent(200)},
        {"A's late 190 (499) during B's login", true, {{kQZMessageType, 190}, {kQZReturnCode, 11}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshInstall();
        activeAs(kA);
        core().onSIPRegisterResponse(frame(
            {{kQZMessageType, 190}, {kQZReturnCode, 1}, {kANBalanceUrl, "https://balance/a"}}));
        ASSERT_EQ(client().getBalanceUrl(), "https://balance/a");
        if (row.logoutFirst) logoutAnswered();
        HandlerProbe b;
        core().login(kB, "pw-b", b.handler());
        if (getInt32(row.record, kQZMessageType) == 191)
            core().onSIPUserEvent(frame(row.record));
        else
            core().onSIPRegisterResponse(frame(row.record));
        pump();
        EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
        core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}, {kQZAccessKey, "AK-B"}}));
        pump();
        EXPECT_EQ(client().getClientState(), YXClientStateActive);
        EXPECT_EQ(YXSettings::getLoginId(), kB);
        EXPECT_EQ(store_->deleteAlls, 1) << "A's rows were not wiped once";
        EXPECT_EQ(life_->accountId(), kB);
        EXPECT_EQ(client().getBalanceUrl(), "") << "A's balance address stayed readable";
        ASSERT_EQ(b.calls->size(), 1u);
        EXPECT_FALSE(b.calls->at(0).error);
    }

    freshInstall();
    activeAs(kA);
    logoutAnswered();
    core().onSIPUserEvent(frame(sipEvent(200)));
    core().onSIPRegisterResponse(frame({{kQZMessageType, 190}, {kQZReturnCode, 11}}));
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateNone);
}

// The user's logout ends the session when asked: its answer lost and the
// link cut, no reconnect and no push logs the account in again; the next
// login by hand, of another account, is that account's (the wipe, the id,
// the later automatic logins).
TEST_F(ClientSessionTest, AUsersLogoutHoldsWhenItsAnswerIsLost) {
    YXSettings::setAutoSignin(true);
    activeAs(kA);
    HandlerProbe logout;
    client().logoutWithCompletionHandler(logout.handler());
    const std::size_t before = loginsSent();
    reconnect();
    core().processPushNotification({{"aps", Dictionary{{"text", "9"}}}});
    pump();
    EXPECT_EQ(loginsSent(), before) << "the account was logged in again after its logout";
    EXPECT_FALSE(YXSettings::getAutoSignin());
    EXPECT_FALSE(life_->accountActive());

    store_->deleteAlls = 0;
    HandlerProbe b;
    core().login(kB, "pw-b", b.handler());
    EXPECT_EQ(store_->deleteAlls, 1) << "A's rows stay while B's login is asked";
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    pump();
    ASSERT_EQ(b.calls->size(), 1u);
    EXPECT_FALSE(b.calls->at(0).error);
    EXPECT_EQ(YXSettings::getLoginId(), kB);
    EXPECT_EQ(store_->deleteAlls, 1);
    reconnect();
    const auto again = link_->last(7);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(getString(*again, kQZLoginId), kB) << "the reconnect logged in as A";
}

// A process started after the user's logout (automatic sign-in off, the
// login id kept): no account holds the session, so nothing the user writes is
// kept and nothing logs in by itself, until a login by hand.
TEST_F(ClientSessionTest, AfterALogoutInAnEarlierRunNoAccountHoldsTheSession) {
    for (const bool autoSignin : {false, true}) {
        SCOPED_TRACE(autoSignin ? "automatic sign-in on" : "logged out");
        freshInstall();
        YXSettings::setLoginId(std::string(kA));
        YXSettings::setAutoSignin(autoSignin);
        life_->loggedIn(kA);  // as the composition root starts it
        core();
        EXPECT_EQ(life_->accountActive(), autoSignin);
        core().connectionStatusChanged(YXConnectionStatusConnected);
        settleAutoLogin();
        core().processPushNotification({{"aps", Dictionary{{"text", "9"}}}});
        pump();
        EXPECT_EQ(loginsSent() > 0, autoSignin);
    }
    core().login(kA, "pw-a", nullptr);
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    pump();
    EXPECT_TRUE(life_->accountActive());
}

// A login by hand for another account is the one in flight: neither a
// reconnect's automatic login nor a push's logs the stored account in over
// it, and its answer decides.
TEST_F(ClientSessionTest, AnAutomaticLoginNeverReplacesALoginByHand) {
    YXSettings::setAutoSignin(true);
    activeAs(kA);
    HandlerProbe b;
    core().login(kB, "pw-b", b.handler());
    const YXRequest loginB = *link_->last(7);
    reconnect();
    core().processPushNotification({{"aps", Dictionary{{"text", "9"}}}});
    pump();
    EXPECT_EQ(getString(*link_->last(7), kQZLoginId), kB) << "the stored account logged in";
    EXPECT_TRUE(b.calls->empty()) << "B's login was superseded";
    YXResponse answer{{kQZMessageType, 8}, {kQZReturnCode, 1}};
    answer[kQZTransactionId] = *find(loginB, kQZTransactionId);
    core().onLoginResponse(frame(answer));
    pump();
    ASSERT_EQ(b.calls->size(), 1u);
    EXPECT_FALSE(b.calls->at(0).error);
    EXPECT_EQ(YXSettings::getLoginId(), kB);
    EXPECT_EQ(life_->accountId(), kB);
}

// A login by hand whose connection is lost before its answer (or that is
// asked while no connection is up) is answered on no later connection by
// itself: it goes out on the next one, as the same attempt, whatever account
// it is for and whether automatic sign-in is on; its answer begins the session.
TEST_F(ClientSessionTest, ALoginByHandLostWithItsConnectionGoesOutOnTheNext) {
    struct Case {
        const char* name;
        bool loggedOutFirst;
        const char* account;
        bool askedWhileDown;
    };
    const Case cases[] = {
        {"the stored account, automatic sign-in on", false, kA, false},
        {"after the user's logout", true, kA, false},
        {"another account", false, kB, false},
        {"asked while no connection is up", false, kA, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshInstall();
        YXSettings::setAutoSignin(true);
        activeAs(kA);
        if (c.loggedOutFirst) logoutAnswered();
        const auto lose = [&] {
            core().connectionStatusChanged(YXConnectionStatusNotConnected);
            pump();
        };
        if (c.askedWhileDown) lose();
        HandlerProbe h;
        core().login(c.account, std::string("pw-") + c.account, h.handler());
        const auto asked = getUInt64(*link_->last(7), kQZTransactionId);
        const std::size_t before = loginsSent();
        if (!c.askedWhileDown) lose();
        core().connectionStatusChanged(YXConnectionStatusConnected);
        settleAutoLogin();
        ASSERT_EQ(loginsSent(), before + 1) << "no login on the new connection";
        EXPECT_EQ(getString(*link_->last(7), kQZLoginId), c.account);
        EXPECT_EQ(getUInt64(*link_->last(7), kQZTransactionId), asked);
        core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
        pump();
        ASSERT_EQ(h.calls->size(), 1u);
        EXPECT_FALSE(h.calls->at(0).error);
        EXPECT_EQ(client().getClientState(), YXClientStateActive);
    }
}

// Every way a session ends, with a call and a request of its own: the call
// ends while the client can still send its end, before the logout or the
// login goes out; the request's handler hears once that its session ended; no
// account is active until the next login is accepted (so nothing the user
// writes meanwhile is left for the wipe to take); and the login that ends the
// session is not taken by its end. A reconnect of the same account keeps both.
TEST_F(ClientSessionTest, WhatASessionHoldsEndsWithItAndNothingOfTheNextIsTaken) {
    HandlerProbe next;  // the login that ends the session, when one does
    struct Row {
        const char* name;
        std::function<void()> end;
        bool endsCalls;
        bool accountActiveAfter;
    };
    const Row rows[] = {
        {"logout answered", [this] { logoutAnswered(); }, true, false},
        {"logout unanswered", [this] { client().logoutWithCompletionHandler(nullptr); }, true,
         false},
        {"logout, then the link cut",
         [this] {
             client().logoutWithCompletionHandler(nullptr);
             reconnect();
         },
         true, false},
        {"background logout", [this] { core().logoutTimeout(); }, true, false},
        {"another account's login", [this, &next] { core().login(kB, "pw-b", next.handler()); },
         true, false},
        {"the link cut and the same account back",
         [this] {
             reconnect();
             core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
             pump();
         },
         false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshInstall();
        YXSettings::setAutoSignin(true);
        activeAs(kA);
        sessions_->activeCall = true;
        next.calls->clear();
        HandlerProbe pending;  // a request of the session, unanswered
        core().deleteUserFromDevice("old-device", pending.handler());
        std::optional<std::int32_t> stateAtCallEnd;
        std::size_t sentAtCallEnd = 0;
        sessions_->onEndAll = [&] {
            stateAtCallEnd = client().getClientState();
            sentAtCallEnd = link_->sent().size();
        };
        const std::size_t sentBefore = link_->sent().size();
        row.end();
        pump();
        EXPECT_EQ(sessions_->endAlls, row.endsCalls ? 1 : 0);
        if (row.endsCalls) {
            ASSERT_TRUE(stateAtCallEnd);
            EXPECT_GE(*stateAtCallEnd, YXClientStateActive) << "the calls ended after the session";
            EXPECT_EQ(sentAtCallEnd, sentBefore) << "the calls ended after the logout went out";
        }
        EXPECT_EQ(life_->accountActive(), row.accountActiveAfter);
        if (row.endsCalls) {
            ASSERT_EQ(pending.calls->size(), 1u) << "the session's request outlived it";
            ASSERT_TRUE(pending.calls->at(0).error);
            EXPECT_EQ(pending.calls->at(0).error->domain, YXRequestEndedErrorDomain);
        } else {
            EXPECT_TRUE(pending.calls->empty()) << "a reconnect ended the session's request";
        }
        EXPECT_TRUE(next.calls->empty()) << "the end took the next session's login";
        sessions_->onEndAll = nullptr;
    }
}

// A logout that lands while a login's answer is being applied: the session
// does not begin (the client stays logged out, the login's follow-ups are
// not sent after the logout, automatic sign-in stays off) and the login's
// handler hears it was superseded.
TEST_F(ClientSessionTest, ALoginAnswerOvertakenByALogoutBeginsNothing) {
    YXSettings::setAutoSignin(true);
    HandlerProbe login;
    core().login(kA, "pw-a", login.handler());
    auto answer = replyTo(7, {{kQZReturnCode, 1}});
    link_->setOnSend([this](const YXRequest& r) {
        if (getInt32(r, kQZMessageType) == 317) {
            link_->setOnSend(nullptr);
            core().logout(nullptr);
        }
    });
    core().onLoginResponse(std::move(answer));
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateNone);
    EXPECT_FALSE(YXSettings::getAutoSignin());
    const auto kinds = link_->kinds();
    const auto logout = std::find(kinds.begin(), kinds.end(), 291);
    ASSERT_NE(logout, kinds.end());
    EXPECT_EQ(std::find(logout, kinds.end(), 389), kinds.end()) << "follow-ups after the logout";
    EXPECT_EQ(std::find(logout, kinds.end(), 189), kinds.end()) << "SIP after the logout";
    ASSERT_EQ(login.calls->size(), 1u);
    ASSERT_TRUE(login.calls->at(0).error);
    EXPECT_EQ(login.calls->at(0).error->code, YXRequestEndedSuperseded);
}

// The link's loss that the reconnect handler mends at once (the connection
// replaced before the link could report it) is published all the same.
TEST_F(ClientSessionTest, ALossTheReconnectHandlerMendsIsPublished) {
    activeAs(kA);
    clearDeliveries();
    core().reconnectTheSocket(false);
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    const auto posted = stateNotifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(getInt32(posted[0].userInfo, kANReasonCode), YXReasonCodeNotConnected);
    EXPECT_EQ(link_->restarts, 1);
}

// A password change answered after its bound, its host told "outcome
// unknown": the service has the new password, and so does the next login.
TEST_F(ClientSessionTest, APasswordChangeAnsweredLateStoresTheNewPassword) {
    activeAs(kA);
    HandlerProbe change;
    core().updatePassword("pw-new", change.handler());
    const YXRequest sent = *link_->last(309);
    for (int i = 0; i < 4; ++i) {
        mainClock_->advance(std::chrono::seconds(16));
        pump();
    }
    ASSERT_EQ(change.calls->size(), 1u);
    ASSERT_TRUE(change.calls->at(0).error);
    EXPECT_EQ(change.calls->at(0).error->code, YXRequestEndedOutcomeUnknown);
    YXResponse late{{kQZMessageType, 310}, {kQZReturnCode, 1}};
    late[kQZTransactionId] = *find(sent, kQZTransactionId);
    core().onUpdatePasswordResponse(frame(late));
    pump();
    EXPECT_EQ(YXSettings::getPassword(), "pw-new");
    EXPECT_EQ(change.calls->size(), 1u) << "told twice";
}

}  // namespace
}  // namespace yx::test
