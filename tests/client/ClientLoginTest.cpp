// The login as one state machine: one attempt at a time, only the latest
// decides, neither a login nor a logout is sent again; a password change in
// flight is the account's.

#include "ClientFixture.h"

#include <YXErrorDomain.h>

#include "config/CloudStorageDefaults.h"
#include "support/WireDispatch.h"

namespace yx::test {
namespace {

class ClientLoginTest : public ClientFixture {
  protected:
    // What the registry sends again goes out on the link, where it is counted.
    ClientLoginTest() {
        registry_.setResender([link = link_](const YXRequest& r) { link->sendAsyncRequest(r); });
    }
    // An answer to `request` (of the kind that answers it, its transaction id
    // echoed) with `fields`; it meets its request at the answer door when
    // delivered (atTheDoor).
    static YXResponse answerTo(const YXRequest& request, Dictionary fields) {
        fields[kQZTransactionId] = *find(request, kQZTransactionId);
        const std::int32_t kind = getInt32(request, kQZMessageType).value_or(0);
        for (const AnswerPair& pair : answerPairs())
            if (pair.request == kind) fields[kQZMessageType] = pair.answer;
        return fields;
    }
    YXResponse atTheDoor(YXResponse answer) {
        return throughDispatch(registry_, std::move(answer));
    }
    // The requests of `kind` sent so far.
    std::size_t sentOfKind(std::int32_t kind) const {
        std::size_t n = 0;
        for (const auto& r : link_->sent()) n += getInt32(r, kQZMessageType) == kind;
        return n;
    }
    // Past every resend and bound a request could have.
    void pastEveryBound() {
        for (int i = 0; i < 5; ++i) {
            mainClock_->advance(std::chrono::seconds(16));
            pump();
        }
    }
    static void expectEnded(const HandlerProbe& probe, std::int32_t code) {
        ASSERT_EQ(probe.calls->size(), 1u);
        ASSERT_TRUE(probe.calls->at(0).error);
        EXPECT_EQ(probe.calls->at(0).error->domain, YXRequestEndedErrorDomain);
        EXPECT_EQ(probe.calls->at(0).error->code, code);
    }
};

// login(A), then login(B) before A's answer, in both orders of the answers:
// B decides (its account, its keys, its bucket), A's handler hears once that
// it was superseded, and nothing of A's is sent after B's login, A's answer
// included (no follow-ups, no resend).
TEST_F(ClientLoginTest, OfTwoLoginsInFlightOnlyTheLatestDecides) {
    for (const bool earlierFirst : {true, false}) {
        SCOPED_TRACE(earlierFirst ? "A answered first" : "B answered first");
        client_.reset();
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        config::CloudStorageDefaults::clear();
        link_->clear();
        setState(YXClientStateReady);
        HandlerProbe a, b;
        core().login("15550001", "pw-a", a.handler());
        const YXRequest loginA = *link_->last(7);
        core().login("15550002", "pw-b", b.handler());
        const YXRequest loginB = *link_->last(7);
        pump();
        expectEnded(a, YXRequestEndedSuperseded);
        link_->clear();

        const YXResponse answerA = answerTo(
            loginA, {{kQZReturnCode, 1}, {kQZAccessKey, "AK-A"}, {kQZBucketName, "bucket-A"}});
        const YXResponse answerB = answerTo(
            loginB, {{kQZReturnCode, 1}, {kQZAccessKey, "AK-B"}, {kQZBucketName, "bucket-B"}});
        if (earlierFirst) {
            core().onLoginResponse(atTheDoor(answerA));
            pump();
            EXPECT_TRUE(link_->sent().empty()) << "A's answer sent something";
            EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
            core().onLoginResponse(atTheDoor(answerB));
        } else {
            core().onLoginResponse(atTheDoor(answerB));
            pump();
            const std::size_t afterB = link_->sent().size();
            core().onLoginResponse(atTheDoor(answerA));
            pump();
            EXPECT_EQ(link_->sent().size(), afterB) << "A's answer sent something";
        }
        pump();
        pastEveryBound();
        EXPECT_EQ(client().getClientState(), YXClientStateActive);
        EXPECT_EQ(YXSettings::getLoginId(), "15550002");
        EXPECT_EQ(YXSettings::getPassword(), "pw-b");
        EXPECT_EQ(YXSettings::getBucketName(), "bucket-B");
        ASSERT_TRUE(config::CloudStorageDefaults::current());
        EXPECT_EQ(config::CloudStorageDefaults::current()->accessKey, "AK-B");
        EXPECT_EQ(sentOfKind(7), 0u) << "a login was sent again";
        expectEnded(a, YXRequestEndedSuperseded);
        ASSERT_EQ(b.calls->size(), 1u);
        EXPECT_FALSE(b.calls->at(0).error);
    }
}

// A login is sent once, and bounded: unanswered, its handler hears the
// timeout once at 30 s, the client goes back to Ready, and a late answer
// changes nothing.
TEST_F(ClientLoginTest, AnUnansweredLoginIsNeverSentAgainAndEndsAtItsBound) {
    setState(YXClientStateReady);
    HandlerProbe probe;
    core().login("15550001", "pw", probe.handler());
    const YXRequest sent = *link_->last(7);
    mainClock_->advance(std::chrono::seconds(29));
    pump();
    EXPECT_TRUE(probe.calls->empty());
    EXPECT_EQ(sentOfKind(7), 1u);
    mainClock_->advance(std::chrono::seconds(1));
    pump();
    ASSERT_EQ(probe.calls->size(), 1u);
    ASSERT_TRUE(probe.calls->at(0).error);
    EXPECT_EQ(probe.calls->at(0).error->code, 408);
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    core().onLoginResponse(atTheDoor(answerTo(sent, {{kQZReturnCode, 1}})));
    pastEveryBound();
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_EQ(probe.calls->size(), 1u);
    EXPECT_EQ(sentOfKind(7), 1u);
}

// A logout the service does not answer, then the same account's login: the
// logout is not sent on the new session, its handler hears once that the
// login superseded it, and its late answer leaves the new session as it is.
TEST_F(ClientLoginTest, AnUnansweredLogoutNeverReachesTheNextSession) {
    YXSettings::setLoginId("15550001");
    setState(YXClientStateActive);
    HandlerProbe logout;
    client().logoutWithCompletionHandler(logout.handler());
    const YXRequest sentLogout = *link_->last(291);
    mainClock_->advance(std::chrono::seconds(3));
    pump();
    setState(YXClientStateConnecting);
    core().login("15550001", "pw", nullptr);
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    pump();
    ASSERT_EQ(client().getClientState(), YXClientStateActive);
    pastEveryBound();
    EXPECT_EQ(sentOfKind(291), 1u) << "the logout was sent again";
    expectEnded(logout, YXRequestEndedSuperseded);
    core().onLogoutResponse(atTheDoor(answerTo(sentLogout, {{kQZReturnCode, 1}})));
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateActive);
    EXPECT_EQ(logout.calls->size(), 1u);
}

// A password change in flight is the account's: answered after a logout and
// the same account's login, it stores the new password and its handler hears
// the answer; another account's login, or no answer within its bound, ends
// it with "outcome unknown". A late answer after another account's login
// stores nothing; one after the bound, the account's own, stores the new
// password (the service has it).
TEST_F(ClientLoginTest, APasswordChangeInFlightOutlivesALogoutOfItsAccount) {
    struct Row {
        const char* name;
        const char* nextLogin;  // after the logout; null: none, the bound passes
        bool settled;
        bool stored;
    } rows[] = {
        {"the same account", "15550001", true, true},
        {"another account", "15550002", false, false},
        {"no answer", nullptr, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        client_.reset();
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        YXSettings::setLoginId("15550001");
        YXSettings::setPassword("old");
        link_->clear();
        setState(YXClientStateActive);
        HandlerProbe change;
        client().updatePassword_completionHandler("new", change.handler());
        const YXRequest sent = *link_->last(309);
        client().logoutWithCompletionHandler(nullptr);
        pump();
        EXPECT_TRUE(change.calls->empty()) << "a logout ended the account's change";
        if (row.nextLogin) {
            setState(YXClientStateConnecting);
            core().login(row.nextLogin, "pw", nullptr);
            core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
            pump();
        } else {
            pastEveryBound();
        }
        core().onUpdatePasswordResponse(atTheDoor(answerTo(sent, {{kQZReturnCode, 1}})));
        pump();
        ASSERT_EQ(change.calls->size(), 1u);
        if (row.settled)
            EXPECT_FALSE(change.calls->at(0).error);
        else
            expectEnded(change, YXRequestEndedOutcomeUnknown);
        EXPECT_EQ(YXSettings::getPassword() == "new", row.stored);
        pastEveryBound();
        EXPECT_EQ(change.calls->size(), 1u);
    }
}

}  // namespace
}  // namespace yx::test
