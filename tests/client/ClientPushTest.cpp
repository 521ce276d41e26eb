// Push payloads the host hands in, their JSON form, and the service's notice
// that traffic is waiting.

#include "ClientFixture.h"
#include "support/RegistryPeer.h"

#include <string>

namespace yx::test {
namespace {

using ClientPushTest = ClientFixture;

// Hands push payloads to the client and checks what the recorded link receives as a result. The
// table test sets stored credentials, client state and application state, passes a payload built
// here with its kind under "aps"."text", then reads the link's restart count, its sent requests
// and the client's state. Two further tests pump the main loop to see the published state change
// and the reply to a pending notice. The last test needs no fixture: it turns JSON text into the
// same dictionary form and checks which texts are refused.
Dictionary pushOf(std::optional<Value> text) {
    Dictionary aps;
    // Without a kind, "aps" is still there but empty, so the "absent kind" row covers a missing
    // key, not a missing dictionary.
    if (text) aps["text"] = *text;
    return {{"aps", aps}, {"from", "15550002"}};
}

TEST_F(ClientPushTest, EachKindStateAndApplicationStateLeadsToOneOutcome) {
    // The outcomes exclude one another: the checks below also fail on a request or restart that
    // belongs to a different outcome.
    enum Outcome { Nothing, Restart, Login, AskPending };
    using S = YXClientState;
    using A = YXApplicationState;
    struct Row {
        const char* name;
        // Held as a Value so that rows can vary the type as well as the number: 9 and "9" lead to
        // a login, while 9.0 leads to nothing.
        std::optional<Value> kind;
        S state;
        A app;
        bool storedId;
        Outcome outcome;
        // Read only for Login rows; the others leave it at 0.
        std::int32_t loginType = 0;
    };
    const Row rows[] = {
        // Connected but not logged in: the table's pending type.
        {"chat, ready", Value(9), S::YXClientStateReady, A::Active, true, Login, 4},
        {"group chat, connecting", Value(55), S::YXClientStateConnecting, A::Active, true, Login,
         7},
        {"call start, disconnecting", Value(195), S::YXClientStateDisconnecting, A::Background,
         true, Login, 30},
        {"call end", Value(199), S::YXClientStateReady, A::Active, true, Login, 32},
        {"incoming call", Value(241), S::YXClientStateReady, A::Inactive, true, Login, 34},
        {"incoming call ended", Value(249), S::YXClientStateReady, A::Active, true, Login, 36},
        {"user joined", Value(5), S::YXClientStateReady, A::Active, true, Login, 1},
        {"chat as digits", Value("9"), S::YXClientStateReady, A::Active, true, Login, 4},
        {"unhandled kind 13", Value(13), S::YXClientStateReady, A::Active, true, Nothing},
        {"absent kind", std::nullopt, S::YXClientStateReady, A::Active, true, Nothing},
        {"signed digits", Value("+9"), S::YXClientStateReady, A::Active, true, Nothing},
        {"digits and text", Value("9a"), S::YXClientStateReady, A::Active, true, Nothing},
        {"a double", Value(9.0), S::YXClientStateReady, A::Active, true, Nothing},
        {"no stored id, ready", Value(9), S::YXClientStateReady, A::Active, false, Nothing},
        // Not started, or shut: the link restarts whatever the push.
        {"none", Value(9), S::YXClientStateNone, A::Active, true, Restart},
        {"inactive", Value(13), S::YXClientStateInactive, A::Background, false, Restart},
        {"init", Value(9), S::YXClientStateInit, A::Active, true, Nothing},
        // Logged in: in the foreground ask for everything pending ...
        {"active, foreground", Value(9), S::YXClientStateActive, A::Active, true, AskPending},
        {"with SIP, inactive app", Value(13), S::YXClientStateActiveWithSIP, A::Inactive, false,
         AskPending},
        {"without SIP, foreground", Value(241), S::YXClientStateActiveWithoutSIP, A::Active, true,
         AskPending},
        // ... in the background log in again for the push.
        {"active, background", Value(9), S::YXClientStateActive, A::Background, true, Login, 4},
        {"with SIP, background", Value(195), S::YXClientStateActiveWithSIP, A::Background, true,
         Login, 30},
        {"background, unhandled", Value(13), S::YXClientStateActive, A::Background, true, Nothing},
        {"background, no stored id", Value(9), S::YXClientStateActive, A::Background, false,
         Nothing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link_->clear();
        // The count runs on across rows, so each row is judged by the difference.
        const int restartsBefore = link_->restarts.load();
        if (row.storedId) {
            YXSettings::setLoginId("15550001");
            YXSettings::setPassword("pw");
        } else {
            // This branch clears the id alone, so the missing id is what has to hold back the
            // login.
            YXSettings::setLoginId(std::nullopt);
        }
        setState(row.state);
        appState_ = row.app;
        // The call returns 0 for ignored kinds too, so its result does not tell the outcomes
        // apart. Nothing is pumped before the checks: requests, restarts and the new state must be
        // in place when it returns.
        EXPECT_EQ(client().processPushNotification(pushOf(row.kind)), 0);

        EXPECT_EQ(link_->restarts.load() - restartsBefore, row.outcome == Restart ? 1 : 0);
        switch (row.outcome) {
            case Nothing:
            case Restart:
                EXPECT_TRUE(link_->sent().empty());
                // A restart leaves the client's state as it was when the call returns.
                EXPECT_EQ(client().getClientState(), row.state);
                break;
            case Login: {
                // Comparing the whole list rules out a second request beside the login. A failed
                // ASSERT leaves the test, so the dereference below is reached only with a login
                // present, and later rows do not run.
                ASSERT_EQ(link_->kinds(), std::vector<std::int32_t>{7});
                const YXRequest login = *link_->last(7);
                EXPECT_EQ(getString(login, kQZLoginId), "15550001");
                // For example, kind 195 in the background while active with SIP must go out as
                // type 30.
                EXPECT_EQ(getInt32(login, kQZNotificationType), row.loginType);
                EXPECT_EQ(getBool(login, kQZPresenceUpdateFlag), true);
                EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
                break;
            }
            case AskPending: {
                ASSERT_EQ(link_->kinds(), std::vector<std::int32_t>{85});
                const YXRequest pending = *link_->last(85);
                EXPECT_EQ(getInt32(pending, kQZPendingRequestType), 37);
                // The request carries a transaction id, yet the registry holds no entry for it, so
                // no answer is being waited for there.
                EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_,
                                                           *getUInt64(pending, kQZTransactionId)));
                EXPECT_EQ(client().getClientState(), row.state);
                break;
            }
        }
    }
}

TEST_F(ClientPushTest, APushLoginSaysTryingLogin) {
    YXSettings::setLoginId("15550001");
    setState(YXClientStateReady);
    client().processPushNotification(pushOf(Value(9)));
    // The state change is read only after the loop has run.
    pump();
    const auto states = stateNotifications();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(getInt32(states[0].userInfo, kANAppState), YXClientStateConnecting);
    EXPECT_EQ(getString(states[0].userInfo, kANReasonDescription), "Trying login");
}

TEST_F(ClientPushTest, APendingNoticeIsAcknowledgedThenEverythingIsAskedForFromTheMainLoop) {
    core().onPendingNotification(
        YXResponse{{kQZMessageType, 83}, {kQZTransactionId, std::int64_t{4242}}});
    // Handling the notice sends nothing by itself; both requests appear once the loop is pumped.
    EXPECT_TRUE(link_->sent().empty()) << "sent from the main loop";
    pump();
    // The order counts: the acknowledgement (84) goes out before the request for what is pending
    // (85).
    ASSERT_EQ(link_->kinds(), (std::vector<std::int32_t>{84, 85}));
    const auto sent = link_->sent();
    EXPECT_EQ(getInt64(sent[0], kQZTransactionId), 4242);
    EXPECT_EQ(getInt32(sent[0], kQZReturnCode), 1);
    EXPECT_EQ(getInt32(sent[1], kQZPendingRequestType), 37);
    const auto askId = getUInt64(sent[1], kQZTransactionId);
    ASSERT_TRUE(askId);
    // The acknowledgement echoes the notice's id, 4242, while the request that follows needs one
    // of its own.
    EXPECT_NE(*askId, 4242u);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, *askId));
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, 4242));
}

TEST(PushPayloadFromJSON, ConvertsObjectsAndRefusesEverythingElse) {
    const auto p = YXClient::pushPayloadFromJSON(
        R"({"aps":{"text":"9","alert":"Hi","badge":3},"n":null,"l":[1,-2,2.5,true,)"
        R"("x",18446744073709551615],"e":{}})");
    ASSERT_TRUE(p);
    EXPECT_EQ(client::pushKindOf(*p), 9);
    // This refers into the dictionary held by p, so p has to outlive it.
    const Dictionary& aps = *find(*p, "aps")->dictPtr();
    EXPECT_EQ(getString(aps, "alert"), "Hi");
    EXPECT_EQ(getInt64(aps, "badge"), 3);
    EXPECT_TRUE(find(*p, "n")->isNull());
    const List& l = *find(*p, "l")->listPtr();
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[1].asInt64(), -2);
    EXPECT_EQ(l[2].asDouble(), 2.5);
    EXPECT_EQ(l[3].asBool(), true);
    EXPECT_EQ(l[4].asString(), "x");
    // This is 2^64 - 1, too large for a signed 64-bit integer, so it must come through as unsigned
    // without loss.
    EXPECT_EQ(l[5].asUInt64(), 18446744073709551615ull);
    EXPECT_TRUE(find(*p, "e")->dictPtr()->empty());
    EXPECT_EQ(client::pushKindOf(*YXClient::pushPayloadFromJSON(R"({"aps":{"text":195}})")), 195);

    // The outer object counts as one level: nested(3) gives {"a":[[1]]}.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += i == 0 ? "{\"a\":" : "[";
        s += "1";
        for (int i = depth - 1; i >= 0; --i) s += i == 0 ? "}" : "]";
        return s;
    };
    auto padded = [](std::size_t size) {
        std::string s = R"({"p":")";
        // The opening takes 6 characters and the closing 2, so padded(10) holds two x's. A size
        // below 8 would wrap the unsigned subtraction.
        s += std::string(size - s.size() - 2, 'x');
        return s + "\"}";
    };
    struct Row {
        const char* name;
        std::string json;
        bool ok;
    };
    // Depth and size are each tested on both sides of their limit: 32 levels pass and 33 fail,
    // 65536 bytes pass and 65537 fail. The byte 0xff cannot occur in valid UTF-8.
    const Row rows[] = {
        {"empty object", "{}", true},
        {"32 deep", nested(32), true},
        {"33 deep", nested(33), false},
        {"64 KiB", padded(64 * 1024), true},
        {"64 KiB and a byte", padded(64 * 1024 + 1), false},
        {"array", "[1,2]", false},
        {"string", "\"9\"", false},
        {"number", "9", false},
        {"null", "null", false},
        {"empty", "", false},
        {"truncated", R"({"aps":{"text":9})", false},
        {"trailing text", R"({"a":1} x)", false},
        {"two objects", R"({"a":1}{"b":2})", false},
        {"bad UTF-8", "{\"a\":\"\xff\"}", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YXClient::pushPayloadFromJSON(row.json).has_value(), row.ok);
    }
}

}  // namespace
}  // namespace yx::test
