// Client state, its notification, the clock offset, the state-gated SIP
// operations and the small pure helpers.

#include "ClientFixture.h"

#include <yx/Platform.h>

#include <cmath>
#include <functional>
#include <limits>

namespace yx::test {
namespace {

using ClientStateTest = ClientFixture;

// The return value tells whether the state changed. The second call asks for the state already
// held, so it returns false and posts nothing, although its reason code and text differ from the
// first.
TEST_F(ClientStateTest, StateChangesPostOnceOnTheMainLoopAndSameStatePostsNothing) {
    EXPECT_EQ(client().getClientState(), YXClientStateNone);
    EXPECT_TRUE(client().changeClientState_reasonCode_reason(YXClientStateReady, YXReasonCodeNone,
                                                             "YXClientStateReady"));
    EXPECT_FALSE(client().changeClientState_reasonCode_reason(YXClientStateReady,
                                                              YXReasonCodeLoginFailed, "again"));
    EXPECT_TRUE(stateNotifications().empty()) << "posted before the main loop ran";
    pump();
    const auto posted = stateNotifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].userInfo, (Dictionary{{kANAppState, 2},
                                              {kANReasonCode, 0},
                                              {kANReasonDescription, "YXClientStateReady"}}));
    // The test's own thread runs the loop through pump(), so the observer has to see that thread's
    // name.
    EXPECT_EQ(posted[0].thread, threadName()) << "delivered on the loop's thread";
}

// Without a reason text the description key is left out altogether instead of holding an empty
// string; comparing the whole dictionary catches either mistake.
TEST_F(ClientStateTest, NilReasonTextGivesOnlyStateAndCode) {
    client().changeClientState_reasonCode_reason(YXClientStateActive, YXReasonCodeNone,
                                                 std::nullopt);
    pump();
    const auto posted = stateNotifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].userInfo, (Dictionary{{kANAppState, 4}, {kANReasonCode, 0}}));
}

// The observer calls back into the client while a notification is being delivered, which would
// hang if the client held a non-recursive lock on its state at that moment. The check for Ready
// ends the chain: the Connecting notification triggers no further change, so exactly two are
// posted.
TEST_F(ClientStateTest, ObserverChangingStateDoesNotDeadlock) {
    center_.addObserver(kYXAppStateNotification, [this](const platform::Notification& n) {
        if (getInt32(n.userInfo, kANAppState) == YXClientStateReady)
            client().changeClientState_reasonCode_reason(YXClientStateConnecting, YXReasonCodeNone,
                                                         "from observer");
    });
    client().changeClientState_reasonCode_reason(YXClientStateReady, YXReasonCodeNone, "r");
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
    EXPECT_EQ(stateNotifications().size(), 2u);
}

// Publishing through notifyClientState_reason skips the same-state check that keeps
// changeClientState_reasonCode_reason silent, so a reason can be reported while the state stays at
// 6.
TEST_F(ClientStateTest, NotifyPublishesCurrentStateUnchanged) {
    setState(YXClientStateActiveWithSIP);
    client().notifyClientState_reason(YXReasonCodeSIPError, "Invalid SIP Credentials");
    pump();
    const auto posted = stateNotifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(getInt32(posted[0].userInfo, kANAppState), 6);
    EXPECT_EQ(getInt32(posted[0].userInfo, kANReasonCode), 1);
}

// An infinite or NaN offset stands for no measurement and reads as 0. A finite one comes back with
// its sign turned, so a clock offset of 2.5 gives -2.5.
TEST_F(ClientStateTest, TimeOffsetNegatesOnlyAMeasuredOffset) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double offset;
        double expected;
    } rows[] = {{inf, 0}, {-inf, 0}, {std::nan(""), 0}, {2.5, -2.5}, {-1.25, 1.25}, {0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        // The old client is dropped before the clock is replaced, so that client() works with the
        // new offset and not with the one from the previous row.
        client_.reset();
        clock_ = std::make_shared<FixedClock>(row.offset);
        EXPECT_EQ(client().getTimeOffset(), row.expected);
    }
}

TEST_F(ClientStateTest, TheDoNothingOperationsChangeNothing) {
    setState(YXClientStateReady);
    EXPECT_EQ(client().initialize(), 0);
    EXPECT_EQ(client().deinitialize(), 0);
    client().clearAllSettings();
    client().pullContacts();
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_TRUE(link_->sent().empty());
    EXPECT_TRUE(deliveries().empty());
}

// The state decides the return code: None and Init are not initialised, Ready, Connecting and
// Disconnecting are not ready, Inactive has a code of its own, and the three active states let the
// call through. A refused call sends nothing and leaves the state as it was.
TEST_F(ClientStateTest, SipAndBrandOperationsByStateAndArguments) {
    YXSettings::setSIPUsername("15550001");
    YXSettings::setPassword("pw");
    struct Row {
        YXClientState state;
        YXReturnCode expected;
    } rows[] = {
        {YXClientStateNone, YXReturnCodeClientNotInitialised},
        {YXClientStateInit, YXReturnCodeClientNotInitialised},
        {YXClientStateReady, YXReturnCodeClientNotReady},
        {YXClientStateConnecting, YXReturnCodeClientNotReady},
        {YXClientStateActive, YXReturnCodeSuccess},
        {YXClientStateActiveWithoutSIP, YXReturnCodeSuccess},
        {YXClientStateActiveWithSIP, YXReturnCodeSuccess},
        {YXClientStateDisconnecting, YXReturnCodeClientNotReady},
        {YXClientStateInactive, YXReturnCodeClientInactive},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        setState(row.state);
        link_->clear();
        EXPECT_EQ(client().fetchBrandUrls("777"), row.expected);
        EXPECT_EQ(link_->kinds().size(), row.expected == YXReturnCodeSuccess ? 1u : 0u);
        link_->clear();
        EXPECT_EQ(client().registerSIPUser_password_brandPin("15550001", "x", "777"), row.expected);
        if (row.expected == YXReturnCodeSuccess) {
            // The order matters as well as the set: 189 goes out first, then 215, then 235. The
            // last one is sent only because the client is in an active state by then.
            EXPECT_EQ(link_->kinds(), (std::vector<std::int32_t>{189, 215, 235}));
            // Registration uses the configured PIN; the argument is only stored.
            EXPECT_EQ(getString(*link_->last(189), kQZBrandPin), kPin);
            // A registration that goes out puts the client back to Active, even from ActiveWithSIP
            // or ActiveWithoutSIP, until a SIP event reports the new result.
            EXPECT_EQ(client().getClientState(), YXClientStateActive);
        } else {
            EXPECT_TRUE(link_->sent().empty());
            EXPECT_EQ(client().getClientState(), row.state);
        }
        // Missing arguments win over every state.
        EXPECT_EQ(client().fetchBrandUrls(""), YXReturnCodeInvalidArgument);
        // Each of these calls leaves one argument empty. They run in each row's state, including
        // those that would otherwise give a state error, so the argument check has to come before
        // the state check.
        EXPECT_EQ(client().registerSIPUser_password_brandPin("", "x", "777"),
                  YXReturnCodeInvalidArgument);
        EXPECT_EQ(client().registerSIPUser_password_brandPin("u", "", "777"),
                  YXReturnCodeInvalidArgument);
        EXPECT_EQ(client().registerSIPUser_password_brandPin("u", "x", ""),
                  YXReturnCodeInvalidArgument);
    }
    // The last call of each row passed an empty PIN, so this also shows that a refused call does
    // not overwrite the stored one.
    EXPECT_EQ(YXSettings::getSIPBrandPin(), "777");
}

// A request's own state is published before the request goes out, so a reply
// that arrives before the send returns moves the client on from it.
TEST_F(ClientStateTest, StateOfARequestComesBeforeAReplyThatArrivesAtOnce) {
    YXSettings::setSIPUsername("15550001");
    YXSettings::setPassword("pw");
    // A row runs request from the state in from and, as soon as a message of repliedKind is sent,
    // runs reply inside that send. The published list holds the expected states in their exact
    // order.
    struct Row {
        const char* name;
        YXClientState from;
        std::int32_t repliedKind;
        std::function<void()> reply;
        std::function<void()> request;
        std::vector<std::int32_t> published;
    };
    const Row rows[] = {
        {"push login, accepted",
         YXClientStateReady,
         7,
         [this] {
             core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
         },
         [this] { client().login_withPassword_forNotification("15550001", "pw", 4); },
         {YXClientStateConnecting, YXClientStateActive}},
        {"SIP registration, registered",
         YXClientStateActiveWithoutSIP,
         189,
         [this] {
             core().onSIPUserEvent(YXResponse{{kQZTransactionId, std::uint64_t{5}},
                                              {kQZIsRegisterEvent, true},
                                              {kQZSIPEventCode, 200}});
         },
         [this] {
             EXPECT_EQ(client().registerSIPUser_password_brandPin("15550001", "pw", kPin),
                       YXReturnCodeSuccess);
         },
         {YXClientStateActive, YXClientStateActiveWithSIP}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setState(row.from);
        // Delivering whatever is still queued before clearing keeps the set-up's own state change
        // out of the list compared below.
        pump();
        clearDeliveries();
        bool replied = false;
        // The reply can itself cause sends that enter this hook again: an accepted login sends
        // 189, and a SIP event sends 192. Setting the flag before calling reply() makes sure that
        // the answer is given once per row.
        link_->setOnSend([&](const YXRequest& r) {
            if (replied || getInt32(r, kQZMessageType) != row.repliedKind) return;
            replied = true;
            row.reply();
        });
        row.request();
        // The hook refers to replied and row by reference, and both end with this pass of the
        // loop, so it has to be removed before then.
        link_->setOnSend(nullptr);
        pump();
        // Without this check a request that never sent the awaited kind would show up only as a
        // confusing difference in the list of states.
        ASSERT_TRUE(replied);
        std::vector<std::int32_t> published;
        for (const auto& d : stateNotifications())
            published.push_back(getInt32(d.userInfo, kANAppState).value_or(-1));
        // If login published Connecting only after its send returned, the list would read Active,
        // Connecting, and the client would be stuck in Connecting although the login had been
        // accepted.
        EXPECT_EQ(published, row.published);
        EXPECT_EQ(client().getClientState(), row.published.back());
    }
}

TEST_F(ClientStateTest, HashesCoverLoginIdThenPassword) {
    // sha256("") and sha256("abc"), the standard test vectors.
    EXPECT_EQ(client().sha256HashFor(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(client().sha256HashFor("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty password hashes the login id alone.
    client().login_withPassword_completionHandler("abc", "", nullptr);
    EXPECT_EQ(getString(*link_->last(7), kQZPasswordHash), client().sha256HashFor("abc"));
    // Login id and password are joined without a separator, so "ab" with "c" hashes the same text
    // as "abc" with an empty password. Adding a separator would change the hash sent for each
    // login.
    client().login_withPassword_completionHandler("ab", "c", nullptr);
    EXPECT_EQ(getString(*link_->last(7), kQZPasswordHash), client().sha256HashFor("abc"));
}

// Region name and numeric code come from two separate functions that have to agree on the
// fallback: an absent, empty, unknown or differently cased name gives ap-southeast-1 from one and
// 8 from the other.
TEST(ClientHelpersTest, RegionStringsAndCodes) {
    struct Row {
        std::optional<std::string> region;
        std::string used;
        std::int32_t code;
    } rows[] = {
        {"us-east-1", "us-east-1", 1},
        {"eu-west-3", "eu-west-3", 6},  // shares its code, keeps its own region
        {"cn-northwest-1", "cn-northwest-1", 14},
        {"ap-northeast-3", "ap-northeast-3", 10},
        {"sa-east-1", "sa-east-1", 13},
        {"ca-central-1", "ca-central-1", 15},
        {"US-EAST-1", "ap-southeast-1", 8},  // exact, case-sensitive
        {"mars-1", "ap-southeast-1", 8},
        {"", "ap-southeast-1", 8},
        {std::nullopt, "ap-southeast-1", 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.region.value_or("<absent>"));
        EXPECT_EQ(client::storageRegionFor(row.region), row.used);
        EXPECT_EQ(client::storageRegionCode(row.region), row.code);
    }
}

// Types 1 to 5 select only the transport; the scheme stays "turn:" even for tls and wss. A type
// outside that range, negative ones included, gives an empty string instead of a default
// transport.
TEST(ClientHelpersTest, TurnAddressForms) {
    struct Row {
        std::int64_t type;
        std::string expected;
    } rows[] = {
        {0, ""},
        {1, "turn:relay.example:3478?transport=tcp"},
        {2, "turn:relay.example:3478?transport=udp"},
        {3, "turn:relay.example:3478?transport=tls"},
        {4, "turn:relay.example:3478?transport=ws"},
        {5, "turn:relay.example:3478?transport=wss"},
        {6, ""},
        {-1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(client::turnAddress("relay.example", 3478, row.type), row.expected);
    }
}

// Fractions are cut off, not rounded: 3725.9 becomes 3725, which is 1 hour, 2 minutes and 5
// seconds. Hours do not wrap into days, so 360000 / 3600 gives 100 and the field grows to three
// digits. -0.5 is cut to zero and still gives a text, while -1 does not. 1e300 is finite but fits
// no integer type, so it has to be refused before any conversion.
TEST(ClientHelpersTest, DurationText) {
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {{0, "00:00:00"},
                {59.999, "00:00:59"},
                {3725.9, "01:02:05"},
                {360000, "100:00:00"},
                {86399, "23:59:59"},
                {-0.5, "00:00:00"},
                // Not a duration: no text rather than garbage.
                {-1, ""},
                {std::nan(""), ""},
                {std::numeric_limits<double>::infinity(), ""},
                {-std::numeric_limits<double>::infinity(), ""},
                {1e300, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(YXClient::stringFromTimeInterval(row.seconds), row.text);
    }
}

// A number with no matching state gets the same label as state 0, so "None" in a log does not
// prove that the state was 0. The labels are C strings, hence the comparison by characters and not
// by pointer.
TEST(ClientHelpersTest, StateLabels) {
    EXPECT_STREQ(client::clientStateLabel(6), "ActiveWithSIP");
    EXPECT_STREQ(client::clientStateLabel(0), "None");
    EXPECT_STREQ(client::clientStateLabel(42), "None");
}

}  // namespace
}  // namespace yx::test
