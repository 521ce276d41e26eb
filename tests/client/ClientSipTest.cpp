// SIP registration with the service: the 189/190/191/192 exchange and the
// brand answers.

#include "ClientFixture.h"

#include <yx/Platform.h>

namespace yx::test {
namespace {

// Drives SIP registration from both ends: a test calls the client and reads the requests recorded
// by the link, or feeds an answer into core() and reads the resulting state and notifications.
// Notifications reach the test through the main loop, so pump() has to run between an action and a
// check of what was posted.
class ClientSipTest : public ClientFixture {
  protected:
    // A session whose login was accepted and whose registration went out:
    // the one whose SIP records move the state.
    void logInWithSip() {
        core().login("15550001", "pw", nullptr);
        // The answer is built for the kind 7 request that login() has just sent, so the login has
        // to come first. Return code 1 accepts it.
        core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
        pump();
        // The accepted login sends 189 by itself, with no call to doSIPRegistration() here. The
        // link and the deliveries are then emptied, so a test counts only its own traffic.
        ASSERT_TRUE(link_->last(189).has_value());
        link_->clear();
        clearDeliveries();
    }
};

TEST_F(ClientSipTest, RegistrationSendsHashOfStoredUserAndPassword) {
    YXSettings::setSIPUsername("15550001");
    YXSettings::setPassword("pw");
    client().doSIPRegistration();
    const YXRequest reg = *link_->last(189);
    // The whole request is compared, so an extra or missing field fails too. The hash input is the
    // user name followed directly by the password, with no separator: "15550001" and "pw" give
    // "15550001pw".
    EXPECT_EQ(reg, (YXRequest{{kQZMessageType, 189},
                              {kQZUserName, "15550001"},
                              {kQZPassword, platform::sha256Hex("15550001pw")},
                              {kQZBrandPin, kPin}}));
    EXPECT_EQ(*link_->last(215), (YXRequest{{kQZMessageType, 215}, {kQZBrandPin, kPin}}));
    // The same call sends 189 and 215 in state 0 but holds back 235, which depends on the client
    // state. Repeating the call in an active state lets 235 out as well.
    EXPECT_FALSE(link_->last(235).has_value()) << "state 0 refuses the brand URLs";
    setState(YXClientStateActiveWithSIP);
    client().doSIPRegistration();
    EXPECT_EQ(*link_->last(235), (YXRequest{{kQZMessageType, 235}, {kQZBrandPin, kPin}}));
}

// Each row lacks one of user name, password or PIN. Registration then reports the problem by
// publishing the current state again with a reason, rather than by moving to another state.
TEST_F(ClientSipTest, MissingCredentialsPublishUnchangedStateAndSendNothing) {
    struct Row {
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::string pin;
    } rows[] = {
        {std::nullopt, "pw", kPin},
        {"", "pw", kPin},
        {"15550001", std::nullopt, kPin},
        {"15550001", "pw", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.user.value_or("<none>") << "/"
                                          << row.password.value_or("<none>") << "/" << row.pin);
        YXSettings::setSIPUsername(row.user);
        YXSettings::setPassword(row.password);
        configuration_.setBrandPin(row.pin);
        // State and clearing are renewed for each row, so the single notification expected below
        // belongs to this row's doSIPRegistration() call.
        setState(YXClientStateActive);
        link_->clear();
        clearDeliveries();
        client().doSIPRegistration();
        pump();
        EXPECT_TRUE(link_->sent().empty());
        const auto posted = stateNotifications();
        ASSERT_EQ(posted.size(), 1u);
        // App state 4 is the YXClientStateActive set above, which shows that the refusal left it
        // alone. Reason 1 carries the error.
        EXPECT_EQ(posted[0].userInfo,
                  (Dictionary{{kANAppState, 4},
                              {kANReasonCode, 1},
                              {kANReasonDescription, "Invalid SIP Credentials"}}));
    }
    // An empty stored password still forms a hash: of the user name alone.
    YXSettings::setSIPUsername("15550001");
    // Only an absent password counts as missing. The user name is stricter: the second row above
    // shows that an empty one is refused as well.
    YXSettings::setPassword("");
    configuration_.setBrandPin(kPin);
    client().doSIPRegistration();
    EXPECT_EQ(getString(*link_->last(189), kQZPassword), platform::sha256Hex("15550001"));
}

// Each event is acknowledged with a 192 that echoes its transaction id and carries return code 1,
// even when the event reports a failure or is otherwise ignored. The state moves only if the
// register flag is true and the code is present and not zero.
TEST_F(ClientSipTest, UserEventsAreAcknowledgedAndMoveTheState) {
    // An empty optional in user event or code means the key is left out of the event; an empty
    // reason means no notification is expected. Codes 904 and 500 both give reason 1, so only the
    // text tells them apart.
    struct Row {
        std::optional<bool> registerEvent;
        std::optional<std::int32_t> code;
        YXClientState state;
        std::optional<std::int32_t> reason;
        const char* text;
    } rows[] = {
        {true, 200, YXClientStateActiveWithSIP, 0, "Success"},
        {true, 403, YXClientStateActiveWithoutSIP, 5, "Forbidden"},
        {true, 404, YXClientStateActiveWithoutSIP, 6, "User not found"},
        {true, 408, YXClientStateActiveWithoutSIP, 7, "Request Timeout"},
        {true, 904, YXClientStateActiveWithoutSIP, 1, "Server Error"},
        {true, 500, YXClientStateActiveWithoutSIP, 1, "Unknown Error"},
        {true, 0, YXClientStateActive, std::nullopt, ""},
        {true, std::nullopt, YXClientStateActive, std::nullopt, ""},
        {false, 200, YXClientStateActive, std::nullopt, ""},
        {std::nullopt, 403, YXClientStateActive, std::nullopt, ""},
    };
    logInWithSip();
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.code.value_or(-1));
        // Going back to Active for each row keeps the result of an earlier one, such as
        // ActiveWithSIP from code 200, from passing as the result of this one.
        setState(YXClientStateActive);
        link_->clear();
        clearDeliveries();
        YXResponse event{{kQZTransactionId, std::uint64_t{77}}};
        if (row.registerEvent) event[kQZIsRegisterEvent] = *row.registerEvent;
        if (row.code) event[kQZSIPEventCode] = *row.code;
        core().onSIPUserEvent(event);
        pump();
        EXPECT_EQ(link_->sent(),
                  (std::vector<YXRequest>{
                      {{kQZMessageType, 192}, {kQZTransactionId, 77}, {kQZReturnCode, 1}}}));
        EXPECT_EQ(client().getClientState(), row.state);
        const auto posted = stateNotifications();
        ASSERT_EQ(posted.size(), row.reason ? 1u : 0u);
        if (row.reason) {
            EXPECT_EQ(getInt32(posted[0].userInfo, kANReasonCode), *row.reason);
            EXPECT_EQ(getString(posted[0].userInfo, kANReasonDescription), row.text);
        }
    }
}

// Of the codes tried, 8, 9 and 11 move the client to ActiveWithoutSIP, with the code itself as the
// reason. Code 1 leaves it Active: the answer to the request does not mean registered, which comes
// later with a user event of code 200.
TEST_F(ClientSipTest, RegisterAnswerAndBrandAnswers) {
    // A reason of -1 marks a row that expects no notification.
    struct Row {
        std::int32_t code;
        YXClientState state;
        std::int32_t reason;
    } rows[] = {
        {1, YXClientStateActive, -1},          {9, YXClientStateActiveWithoutSIP, 9},
        {8, YXClientStateActiveWithoutSIP, 8}, {11, YXClientStateActiveWithoutSIP, 11},
        {2, YXClientStateActive, -1},
    };
    logInWithSip();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        setState(YXClientStateActive);
        clearDeliveries();
        // The URL ends in the row's code, so the check after the loop can tell which answer was
        // stored. Codes 9, 8, 11 and 2 follow code 1, and none of them may replace its URL.
        core().onSIPRegisterResponse(
            YXResponse{{kQZReturnCode, row.code},
                       {kANBalanceUrl, "https://balance/" + std::to_string(row.code)}});
        pump();
        EXPECT_EQ(client().getClientState(), row.state);
        const auto posted = stateNotifications();
        ASSERT_EQ(posted.size(), row.reason < 0 ? 0u : 1u);
        if (row.reason >= 0) {
            EXPECT_EQ(getInt32(posted[0].userInfo, kANReasonCode), row.reason);
        }
    }
    EXPECT_EQ(client().getBalanceUrl(), "https://balance/1") << "only code 1 sets it";

    // Before a successful answer the brand URLs are absent, not an empty map, while the brand name
    // reads as an empty string. Callers have to test the former before using it.
    EXPECT_FALSE(client().getBrandUrl().has_value());
    core().onSIPBrandName(YXResponse{{kQZReturnCode, 2}, {kANBrandName, "Ignored"}});
    EXPECT_EQ(client().getBrandName(), "");
    core().onSIPBrandName(YXResponse{{kQZReturnCode, 1}, {kANBrandName, "Brand"}});
    EXPECT_EQ(client().getBrandName(), "Brand");
    core().onSIPBrandUrls(
        YXResponse{{kQZReturnCode, 1},
                   {kANBrandUrls, Dictionary{{"help", "https://h"}, {"tos", "https://t"}}}});
    EXPECT_EQ(client().getBrandUrl(),
              (std::map<std::string, std::string>{{"help", "https://h"}, {"tos", "https://t"}}));
    core().onSIPBrandUrls(YXResponse{{kQZReturnCode, 3}});
    EXPECT_EQ(client().getBrandUrl()->size(), 2u) << "a failed answer changes nothing";
}

TEST_F(ClientSipTest, BrandNameWithoutPinSendsNothing) {
    client().fetchBrandName("");
    EXPECT_TRUE(link_->sent().empty());
}

}  // namespace
}  // namespace yx::test
