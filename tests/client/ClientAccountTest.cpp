// The account requests and their replies: what each sends, stores, publishes
// and delivers, and on which thread.

#include "ClientFixture.h"
#include "support/WireDispatch.h"
#include "support/RegistryPeer.h"

#include <YXErrorDomain.h>
#include <yx/Platform.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "config/SettingKeys.h"
#include "store/InboundGate.h"

namespace yx::test {
namespace {

using ClientAccountTest = ClientFixture;

// Four requests go out back to back with no answer, and each is then picked from the link's record
// by its message type: 1 signup, 345 resend of the activation code, 3 activation, 251 account
// deletion. None needs a login first.
TEST_F(ClientAccountTest, RequestKeysPerOperation) {
    // The stored password differs from the one given to signup, so each hash below shows which
    // password its request used: signup hashes its argument, while the resend, whose call takes no
    // password, hashes the stored one.
    YXSettings::setPassword("stored");
    client().signUpWithLoginID_andPassword_completionHandler("15550001", "secret", nullptr);
    client().resendActivationCodeForLoginID_byVoiceCall_completionHandler("15550001", true,
                                                                          nullptr);
    client().activate_withOTP_completionHandler("15550001", "123456", nullptr);
    client().deleteAccount();

    const YXRequest signup = *link_->last(1);
    EXPECT_EQ(getBool(signup, kQZSendOTP), true);
    EXPECT_EQ(getString(signup, kQZBrandPin), kPin);
    EXPECT_EQ(getInt32(signup, kQZOSType), 3) << "not production";
    // The hash covers the login id followed directly by the password, with no separator:
    // "15550001" and "secret" give the digest of "15550001secret".
    EXPECT_EQ(getString(signup, kQZPasswordHash), platform::sha256Hex("15550001secret"));
    EXPECT_EQ(getString(signup, kQZAppKey), "app-key");
    EXPECT_EQ(YXSettings::getPassword(), "stored") << "the password is stored on success only";
    // Signup waits for an answer, so its request is registered under the transaction id it was
    // sent with. The check compares the number of keys, not their values: with no handler given,
    // the registered request has as many entries as the one on the link.
    EXPECT_EQ(YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(signup, kQZTransactionId))
                  .value_or(nullptr)
                  ->size(),
              signup.size());

    // The digest of "15550001stored" also shows that the signup before it, still unanswered, has
    // not replaced the stored password with "secret".
    const YXRequest resend = *link_->last(345);
    EXPECT_EQ(getBool(resend, kQZOTPFlag), true);
    EXPECT_EQ(getString(resend, kQZPasswordHash), platform::sha256Hex("15550001stored"));

    const YXRequest activation = *link_->last(3);
    EXPECT_EQ(getString(activation, kQZOTP), "123456");
    EXPECT_EQ(getString(activation, kQZBrandPin), kPin);

    const YXRequest deletion = *link_->last(251);
    EXPECT_EQ(getString(deletion, kQZBrandPin), kPin);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(deletion, kQZTransactionId))
                     .has_value())
        << "account deletion awaits no answer";
}

TEST_F(ClientAccountTest, NoBrandPinPaths) {
    // With this brand pin, signup, activation and the login by hand leave the pin key out
    // altogether instead of sending it empty, while the push login still carries it. With kPin, in
    // the test above, signup and activation do send theirs.
    configuration_.setBrandPin("73615");
    // Pin and environment both differ from the test above, where signup had the OTP flag true and
    // OS type 3; here they are false and 2. The two settings change together, so this test does
    // not tell which of them decides the OTP flag.
    configuration_.setProductionEnvironment(true);
    client().signUpWithLoginID_andPassword_completionHandler("1", "p", nullptr);
    client().activate_withOTP_completionHandler("1", "0", nullptr);
    client().login_withPassword_completionHandler("1", "p", nullptr);
    EXPECT_EQ(getBool(*link_->last(1), kQZSendOTP), false);
    EXPECT_FALSE(find(*link_->last(1), kQZBrandPin));
    EXPECT_EQ(getInt32(*link_->last(1), kQZOSType), 2);
    EXPECT_FALSE(find(*link_->last(3), kQZBrandPin));
    EXPECT_FALSE(find(*link_->last(7), kQZBrandPin)) << "hand login";
    // The push login goes once the login by hand has ended.
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    client().login_withPassword_forNotification("1", "p", 30);
    EXPECT_EQ(getString(*link_->last(7), kQZBrandPin), "73615") << "push login";
}

// Three logins share one set of settings, and each stage starts from the device id the one before
// left stored: none, then the vendor id, then "voip-tok". Moving a stage changes what the next one
// has to remove.
TEST_F(ClientAccountTest, LoginKeysTokensAndDeviceIdChange) {
    YXSettings::setRemoteDeviceToken("remote-tok");
    YXSettings::setVoipDeviceToken("");
    client().login_withPassword_completionHandler("15550001", "pw", nullptr);
    YXRequest first = *link_->last(7);
    EXPECT_EQ(getString(first, kQZRemoteDeviceToken), "remote-tok");
    EXPECT_FALSE(find(first, kQZVoipDeviceToken)) << "an empty token adds nothing";
    // With the VoIP token empty the device id falls back to the vendor id. The remote token is
    // sent under its own key but is not used as the device id.
    EXPECT_EQ(getString(first, kQZDeviceID), kVendorId);
    EXPECT_EQ(getInt32(first, kQZFeaturesSupported), 2);
    EXPECT_EQ(getString(first, kQZAppVersion), "3.1");
    EXPECT_EQ(getString(first, kQZOSVersion), "12");
    EXPECT_FALSE(find(first, kQZPresenceUpdateFlag));
    // The device id is stored by this accepted answer, not by the request. The second login below
    // depends on it, since a removal needs an earlier id to compare with.
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    EXPECT_EQ(YXSettings::getDeviceID(), kVendorId);
    EXPECT_FALSE(link_->last(341).has_value()) << "first id ever: nothing to remove";

    // A VoIP token arrives: it becomes the device id, and the old one is removed after login.
    YXSettings::setVoipDeviceToken("voip-tok");
    // The accepted login moved the client on from Ready, so the state is put back before logging
    // in by hand again.
    setState(YXClientStateReady);
    client().login_withPassword_completionHandler("15550001", "pw", nullptr);
    EXPECT_EQ(getString(*link_->last(7), kQZDeviceID), "voip-tok");
    EXPECT_EQ(getString(*link_->last(7), kQZVoipDeviceToken), "voip-tok");
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    ASSERT_TRUE(link_->last(341).has_value());
    // The removal names the id that was stored, not the one just sent: the login sent "voip-tok",
    // the settings still held the vendor id, the two differ, and so 341 goes out for the vendor
    // id.
    EXPECT_EQ(getString(*link_->last(341), kQZDeviceID), kVendorId);

    // The push login sends the device id but neither compares nor stores it.
    YXSettings::setVoipDeviceToken("voip-2");
    // Clearing the record makes sure that the request of kind 7 read below is the push login and
    // not one of the two logins by hand.
    link_->clear();
    client().login_withPassword_forNotification("15550001", "pw", 4);
    const YXRequest push = *link_->last(7);
    EXPECT_EQ(getString(push, kQZDeviceID), "voip-2");
    EXPECT_EQ(getBool(push, kQZPresenceUpdateFlag), true);
    EXPECT_EQ(getInt32(push, kQZNotificationType), 4);
    // The push login takes no completion handler, so its request has no such key; the presence
    // flag and the notification type are what mark it as a push login.
    EXPECT_FALSE(find(push, kQZCompletionHandler));
    EXPECT_EQ(YXSettings::getDeviceID(), "voip-tok");
    EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
}

// The whole path of an accepted first login: what happens inside the answer call itself is checked
// before the first pump, and what is left to the main loop is checked after it.
TEST_F(ClientAccountTest, SuccessfulFirstLoginStoresPublishesAndFollowsUp) {
    configuration_.setAutoLogin(true);
    HandlerProbe probe;
    client().login_withPassword_completionHandler("15550001", "pw", probe.handler());
    EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
    // The reply is made for the login request in the link's record, so it is built before the
    // record is cleared. After the clear, kinds() lists just what the accepted login sends.
    const YXResponse reply = replyTo(7, {{kQZReturnCode, 1},
                                         {kQZAccessKey, "AK"},
                                         {kQZAccessSecret, "AS"},
                                         {kQZBucketName, "bucket"},
                                         {kQZS3Region, "eu-west-3"},
                                         {kQZPermanentFolder, "perm"}});
    link_->clear();
    // No pump follows yet: the state, the settings, the storage credentials, the store's clean-up
    // and the first five requests must all be in place when this call returns.
    core().onLoginResponse(reply);
    EXPECT_EQ(client().getClientState(), YXClientStateActive);
    EXPECT_EQ(YXSettings::getLoginId(), "15550001");
    EXPECT_EQ(YXSettings::getSIPUsername(), "15550001");
    EXPECT_EQ(YXSettings::getPassword(), "pw");
    EXPECT_TRUE(YXSettings::getAutoSignin());
    EXPECT_TRUE(YXSettings::getAutoSIPSignin());
    EXPECT_TRUE(YXSettings::getPullGroupPending());
    EXPECT_EQ(YXSettings::getBucketName(), "bucket");
    EXPECT_EQ(YXSettings::getPermanentFolderName(), "perm");
    // The reply names a permanent folder but no temporary one. A field that is missing from the
    // answer leaves its setting unset instead of storing an empty string.
    EXPECT_FALSE(YXSettings::getTemporaryFolderName().has_value());
    const auto storage = config::CloudStorageDefaults::current();
    ASSERT_TRUE(storage.has_value());
    EXPECT_EQ(storage->region, "eu-west-3");
    EXPECT_EQ(storage->accessKey, "AK");
    // No login id was stored before, so there is no other account's data to wipe. The status
    // expiry and the deletion of disappearing messages still run once each.
    EXPECT_EQ(store_->deleteAlls, 0);
    EXPECT_EQ(store_->statusExpiries, 1);
    EXPECT_EQ(store_->disappearDeletes, 1);
    // STUN/TURN, own profile (first login), then blocked lists and mute settings.
    EXPECT_EQ(link_->kinds(), (std::vector<std::int32_t>{317, 65, 399, 397, 389}));
    EXPECT_TRUE(probe.calls->empty()) << "delivered on the main loop";
    // Both the caller's handler and the three SIP requests wait for this pump. The full ordered
    // list is compared again afterwards, so an extra, missing or reordered request fails the test.
    pump();
    // SIP registration follows from the main loop.
    EXPECT_EQ(link_->kinds(), (std::vector<std::int32_t>{317, 65, 399, 397, 389, 189, 215, 235}));
    ASSERT_EQ(probe.calls->size(), 1u);
    EXPECT_FALSE((*probe.calls)[0].error.has_value());
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(
        registry_, *getUInt64((*probe.calls)[0].response, kQZTransactionId)));
    // Two state changes are expected, one for Connecting when the login was asked and one for
    // Active when it was accepted. They are compared by their reason text, in the order they were
    // posted.
    std::vector<std::string> reasons;
    for (const auto& d : stateNotifications())
        reasons.push_back(getString(d.userInfo, kANReasonDescription).value_or(""));
    EXPECT_EQ(reasons, (std::vector<std::string>{"Trying to Login...", "Login Success"}));
}

// A's requests end with A's login: a logout, or B's login after it, calls each
// handler once with why, nothing of A's is sent again under B, and B starts
// from the settings of a fresh installation.
TEST_F(ClientAccountTest, AnotherAccountsLoginEndsTheLastOnesRequestsAndSettings) {
    struct Row {
        const char* name;
        bool logoutFirst;
        std::int32_t code;  // the error the handlers get
    } rows[] = {
        {"logout, then B", true, YXRequestEndedLoggedOut},
        {"B without a logout", false, YXRequestEndedAccountSwitched},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without the client and the settings of the row before. The client is
        // dropped first, then the defaults are replaced, so nothing A or B left in the first row
        // can count in the second.
        client_.reset();
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        YXSettings::setLoginId("15550001");
        YXSettings::setSIPUsername("15550001");
        YXSettings::setPassword("pw");
        std::vector<std::int32_t> resent;
        // Records the message type of whatever the registry sends again, with -1 for a request
        // that has none. The list must still be empty after all timeouts of A's requests have
        // passed.
        registry_.setResender([&](const YXRequest& r) {
            resent.push_back(getInt32(r, kQZMessageType).value_or(-1));
        });
        setState(YXClientStateActiveWithSIP);
        // A's settings of its own.
        YXSettings::setChatHistorySyncCompleted(true);
        YXSettings::setCallHistorySyncCompleted(true);
        // A's values are picked to differ from those of a fresh installation checked at the end:
        // read receipts are off here and must be on under B, and the status privacy goes from
        // OnlyShareWith back to AllContacts. A value equal to the fresh one would prove nothing.
        YXSettings::setReadReceiptsPrivacyControl(false);
        client().changeStatusPrivacySettings(YXStatusPrivacyOnlyShareWith);
        YXSettings::setMuteAllNotification(true);
        YXSettings::setDisplayName("Ann (account A)");
        YXSettings::setStatusText("away");
        YXSettings::setProfileImagePath("ann.png");
        config::CloudStorageDefaults::install({"AK-A", "secret-A", "eu"});
        configuration_.setTURNServerUrl("turn:a.example:3478");
        configuration_.setTURNServerUsername("ann");
        configuration_.setTURNServerPassword("turn-a");

        // Two requests with different fates are left pending: the password change, which outlives
        // a logout, and the profile change, which ends with it. Separate probes keep their errors
        // apart.
        HandlerProbe password, profile;
        client().updatePassword_completionHandler("new", password.handler());
        EXPECT_EQ(
            client()
                .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                    "Ann", "busy", std::nullopt, "image/png", false, profile.handler()),
            0);
        pump();
        // Both requests must be out before A's session ends. The id for the late answer is also
        // read from the recorded password request at this point, because the record is cleared
        // further down.
        ASSERT_TRUE(link_->last(309) && link_->last(63));
        // A's answer, which comes late: it meets the door when it arrives.
        const YXResponse late309{{kQZMessageType, 310},
                                 {kQZTransactionId, *find(*link_->last(309), kQZTransactionId)},
                                 {kQZReturnCode, 1}};

        if (row.logoutFirst) {
            // The logout already ends the profile request with YXRequestEndedLoggedOut. The
            // password request keeps waiting until B's login, which gives it
            // YXRequestEndedOutcomeUnknown in both rows.
            client().logoutWithCompletionHandler(nullptr);
            pump();
            // The storage and TURN credentials go with the login that got them.
            EXPECT_FALSE(config::CloudStorageDefaults::current());
            EXPECT_FALSE(configuration_.getTURNServerUrl());
        }
        setState(YXClientStateConnecting);
        core().login("15550002", "pw-b", nullptr);
        pump();
        // Built before the clear because it answers the recorded login. From the clear on, a
        // request of kind 309 or 63 on the link could only be one of A's sent again.
        const YXResponse accepted = replyTo(7, {{kQZReturnCode, 1}});
        link_->clear();
        core().onLoginResponse(accepted);
        pump();

        // The password change is the account's: a logout keeps it, and B's
        // login ends it without knowing whether the service made it.
        for (auto [probe, code] : {std::pair{&password, std::int32_t{YXRequestEndedOutcomeUnknown}},
                                   std::pair{&profile, row.code}}) {
            // Exactly one call each, even in the first row, where both a logout and another
            // account's login pass over the same requests.
            ASSERT_EQ(probe->calls->size(), 1u);
            ASSERT_TRUE(probe->calls->at(0).error);
            EXPECT_EQ(probe->calls->at(0).error->domain, YXRequestEndedErrorDomain);
            EXPECT_EQ(probe->calls->at(0).error->code, code);
            EXPECT_EQ(probe->calls->at(0).thread, threadName()) << "on the main loop";
        }
        // Past every resend and timeout A's requests had: nothing of A's goes
        // out, and A's late answer stores nothing under B.
        for (int i = 0; i < 4; ++i) {
            // Four steps of 16 seconds move the main clock on by 64 seconds. Pumping after each
            // step lets a timer that fires in one step set another that falls due in the next,
            // which a single jump might not show.
            mainClock_->advance(std::chrono::seconds(16));
            pump();
        }
        EXPECT_TRUE(resent.empty());
        EXPECT_FALSE(link_->last(309) || link_->last(63));
        // The late answer carries the id of A's password request and return code 1, so it looks
        // like a success. That request has ended, so the answer must neither store "new" over
        // "pw-b" nor call A's handler a second time.
        core().onUpdatePasswordResponse(yx::test::throughDispatch(registry_, late309));
        pump();
        EXPECT_EQ(YXSettings::getPassword(), "pw-b");
        EXPECT_EQ(password.calls->size(), 1u);

        EXPECT_FALSE(YXSettings::isChatHistorySyncCompleted());
        EXPECT_FALSE(YXSettings::isCallHistorySyncCompleted());
        EXPECT_TRUE(YXSettings::getReadReceiptsPrivacyControl());
        EXPECT_EQ(YXSettings::getStatusPrivacy(), YXStatusPrivacyAllContacts);
        // Passing -1 changes nothing and returns the privacy value in force, so the client's own
        // view is checked as well as the stored setting above.
        EXPECT_EQ(client().changeStatusPrivacySettings(-1), YXStatusPrivacyAllContacts);
        EXPECT_FALSE(YXSettings::getMuteAllNotificationStatus());
        EXPECT_FALSE(YXSettings::getDisplayName());
        EXPECT_FALSE(YXSettings::getStatusText());
        EXPECT_FALSE(YXSettings::getProfileImagePath());
        EXPECT_EQ(YXSettings::getLoginId(), "15550002");
        // B's login asked for B's TURN credentials, and that request stands.
        EXPECT_TRUE(link_->last(317).has_value());
        // B's request for TURN credentials is out but has not been answered, so the configuration
        // must be empty here. A URL would still be A's.
        EXPECT_FALSE(configuration_.getTURNServerUrl());
    }
}

// Another account's login leaves nothing of the last one's: every setting the
// list classes as the account's is as a fresh installation has it (but what
// the new login itself stores), every device setting stays, and no file of
// the last account is left in any per-account folder.
TEST_F(ClientAccountTest, AnotherAccountsLoginLeavesNoSettingOrFileOfTheLast) {
    // The login id and the two passwords get real values: the id makes the next login a switch of
    // accounts, and the passwords live in the secret store, so the loop below, which writes to the
    // defaults, leaves them out.
    YXSettings::setLoginId("15550001");
    YXSettings::setPassword("pw");
    YXSettings::setSIPPassword("sip-a");
    const Value mark("A's");
    // Every other listed key gets the same text, whatever type it normally holds, so that a value
    // that survived is told by plain equality. Since the loop walks the list itself, a key added
    // there is covered here without a change.
    for (const auto& key : config::kSettingKeys)
        if (key.name != "LoginId" && key.name != "Password" && key.name != "SIPPassword")
            YXSettings::defaults()->setObject(key.name, mark);
    // The paths cover each per-account folder, including a file one level down in a chat's own
    // folder, so a clean-up that does not go into subfolders is noticed.
    const std::vector<std::filesystem::path> files = {
        "data/A.jpg",    "data/thumbnails/A.jpg", "data/A-folder/B.jpg",
        "profile/A.png", "recordings/A.wav",      "ChatWallpapers/A.jpg"};
    for (const auto& file : files) {
        std::filesystem::create_directories((dir_.path() / file).parent_path());
        std::ofstream(dir_.path() / file) << "A's";
    }
    // A record A was owed holds back nothing of B's about the same group.
    store::OwedRecords::instance().owe({"GROUP-AB"}, "A's record");
    setState(YXClientStateConnecting);
    // Nothing of A's is logged out here: the wipe is brought about by B's login alone, with A's id
    // still stored.
    core().login("15550002", "pw-b", nullptr);
    pump();
    // B's login answer names B's storage bucket, as every login answer does.
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}, {kQZBucketName, "bucket-b"}}));
    pump();
    ASSERT_EQ(client().getClientState(), YXClientStateActive);
    EXPECT_FALSE(store::OwedRecords::instance().waitsFor({"GROUP-AB"}, "B's record"));

    // What B's own login stores after the wipe.
    const std::map<std::string_view, Value> storedByTheLogin = {{"LoginId", Value("15550002")},
                                                                {"BucketName", Value("bucket-b")},
                                                                {"SIPUsername", Value("15550002")},
                                                                {"AutoSIPSignin", Value(true)},
                                                                {"PullGroupsPending", Value(true)}};
    for (const auto& key : config::kSettingKeys) {
        SCOPED_TRACE(std::string(key.name));
        const auto now = YXSettings::defaults()->objectForKey(key.name);
        // The branches run from the particular to the general. A key that B's login stores is
        // looked up first, since otherwise BucketName, for instance, would be expected to be
        // absent as the last account's value.
        if (const auto it = storedByTheLogin.find(key.name); it != storedByTheLogin.end()) {
            EXPECT_EQ(now, it->second);
        } else if (key.name == "Password" || key.name == "SIPPassword") {
            // Kept by the secret store; B's login stores its own password.
            EXPECT_EQ(
                key.name == "Password" ? YXSettings::getPassword() : YXSettings::getSIPPassword(),
                key.name == "Password" ? std::optional<std::string>("pw-b") : std::nullopt);
        } else if (key.life == config::SettingLife::Device) {
            // StoreWipeOwed was marked like the rest, but a wipe that is done clears it, so it is
            // the one device key not expected to keep the mark. Its absence is checked after the
            // loop.
            if (key.name != "StoreWipeOwed") {
                EXPECT_EQ(now, mark) << "a device setting stays";
            }
        } else if (key.fresh == config::Fresh::True) {
            // The value itself must be present as true in the defaults. A missing entry would fail
            // here even if a getter answered true for it.
            EXPECT_EQ(now, Value(true));
        } else {
            EXPECT_FALSE(now.has_value()) << "the last account's value stayed";
        }
    }
    EXPECT_FALSE(YXSettings::defaults()->objectForKey("StoreWipeOwed"));
    for (const auto& file : files)
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / file)) << file;
}

// The stored login id decides what an accepted login does: another id wipes the store and fetches
// profile and groups, no id fetches without a wipe, and the same id does neither. The follow-up
// requests and the login notification come in all rows.
TEST_F(ClientAccountTest, LoginSuccessBranchesByStateAndStoredId) {
    struct Row {
        const char* name;
        YXClientState state;
        std::optional<std::string> storedId;
        int wipes;
        bool profile;  // the own profile and the groups are fetched for the account
        bool publishes;
    } rows[] = {
        {"another id wipes the store", YXClientStateConnecting, "15559999", 1, true, true},
        {"same id keeps it", YXClientStateConnecting, "15550001", 0, false, true},
        // A state moved meanwhile (a SIP record) decides nothing: the session begins.
        {"state moved meanwhile", YXClientStateActiveWithSIP, "15559999", 1, true, true},
        {"first login here", YXClientStateConnecting, std::nullopt, 0, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The login below is always for "15550001", so "15559999" is another account, "15550001"
        // the same one, and an empty value a first login on this device.
        YXSettings::setLoginId(row.storedId);
        YXSettings::setPullGroupPending(false);
        // The count is reset before the login is asked for, not just before its answer. An
        // expected 1 therefore means a single wipe over both steps: one that succeeded when the
        // login was asked is not repeated when it is accepted.
        store_->deleteAlls = 0;
        core().login("15550001", "pw", nullptr);
        pump();
        // The state is set after the request and before its answer, as if something else had moved
        // it meanwhile. Even from ActiveWithSIP the answer must begin the session with all its
        // follow-ups.
        setState(row.state);
        const YXResponse reply = replyTo(7, {{kQZReturnCode, 1}});
        link_->clear();
        clearDeliveries();
        core().onLoginResponse(reply);
        pump();
        EXPECT_EQ(store_->deleteAlls, row.wipes);
        EXPECT_EQ(link_->last(65).has_value(), row.profile);
        // Groups are fetched under the same condition as the own profile. The setting was put to
        // false above, so true can only come from this login, and the row with the same id must
        // leave it false.
        EXPECT_EQ(YXSettings::getPullGroupPending(), row.profile);
        EXPECT_EQ(YXSettings::getLoginId(),
                  row.publishes ? std::optional<std::string>("15550001") : row.storedId);
        EXPECT_EQ(stateNotifications().empty(), !row.publishes);
        EXPECT_TRUE(link_->last(389).has_value()) << "follow-ups in every state";
        EXPECT_EQ(named(kYXLoginResponseNotification).size(), 1u);
    }
}

// Another account's login whose wipe of the last account's tables fails (the
// file held by another process, a full disk) ends as a failed attempt: nothing
// of the new account is asked for or stored beside the old rows, and every
// later login, of either account, empties the store first until it is done.
TEST_F(ClientAccountTest, ALoginWhoseWipeOfTheLastAccountFailsEndsAndTheNextLoginWipesFirst) {
    YXSettings::setLoginId("15559999");
    // From here each attempt to empty the store fails until the flag is lowered, while the service
    // goes on accepting the login.
    store_->wipeFails = true;
    HandlerProbe failed;
    core().login("15550001", "pw", failed.handler());
    pump();
    clearDeliveries();
    // The answer brings a storage key on purpose: it must not be installed, because the login ends
    // before anything of the new account is taken over.
    const YXResponse accepted = replyTo(7, {{kQZReturnCode, 1}, {kQZAccessKey, "AK"}});
    link_->clear();
    core().onLoginResponse(accepted);
    pump();
    // Tried when the login was asked, and again when it was accepted.
    EXPECT_EQ(store_->deleteAlls, 2);
    EXPECT_EQ(client().getClientState(), YXClientStateReady);
    EXPECT_EQ(link_->restarts, 1);
    // The link restarts but is not told of a successful login, although the service returned 1:
    // for the client the attempt failed.
    EXPECT_EQ(link_->loginSuccesses, 0);
    // Nothing at all may be sent after the failed wipe. Going through the record instead of
    // checking that it is empty puts the kind of each unwanted request into the failure message.
    for (const auto& r : link_->sent())
        ADD_FAILURE() << "sent kind " << getInt32(r, kQZMessageType).value_or(0);
    EXPECT_FALSE(config::CloudStorageDefaults::current().has_value());
    ASSERT_EQ(failed.calls->size(), 1u);
    ASSERT_TRUE((*failed.calls)[0].error.has_value());
    // The code is -1 and not the service's return code, which was 1. A login that the service
    // refuses carries the service's own code instead, as RefusedLoginBranches checks.
    EXPECT_EQ(*(*failed.calls)[0].error, (Error{YXClientErrorDomain, -1, "Login Failed"}));
    // The automatic retry logs in as the account asked for, not the last one.
    EXPECT_EQ(YXSettings::getLoginId(), "15550001");

    // The same account again, the store writable: the wipe comes first, then
    // the login goes on as a first login of this account here.
    store_->wipeFails = false;
    store_->deleteAlls = 0;
    YXSettings::setPullGroupPending(false);
    // The stored id is already "15550001", so comparing ids alone would find the same account and
    // keep the old rows. The wipe still owed makes this login empty the store once and then go on
    // as a first login, with profile and groups fetched.
    core().login("15550001", "pw", nullptr);
    pump();
    const YXResponse again = replyTo(7, {{kQZReturnCode, 1}});
    link_->clear();
    core().onLoginResponse(again);
    pump();
    EXPECT_EQ(store_->deleteAlls, 1);
    EXPECT_EQ(client().getClientState(), YXClientStateActive);
    EXPECT_TRUE(link_->last(65).has_value()) << "the account's own profile is fetched";
    EXPECT_TRUE(YXSettings::getPullGroupPending());

    // Done: the next login of the account keeps its store.
    setState(YXClientStateConnecting);
    // The count restarts here, so 0 below means that the completed wipe is no longer owed and that
    // a login with the same id leaves the store alone.
    store_->deleteAlls = 0;
    core().login("15550001", "pw", nullptr);
    pump();
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    pump();
    EXPECT_EQ(store_->deleteAlls, 0);
}

// A signup of another account whose wipe fails leaves it owed: the login
// that follows empties the store before anything else.
TEST_F(ClientAccountTest, ASignupWhoseWipeFailsLeavesItToTheLogin) {
    YXSettings::setLoginId("15559999");
    store_->wipeFails = true;
    client().signUpWithLoginID_andPassword_completionHandler("15550001", "pw", nullptr);
    core().onSignupResponse(replyTo(1, {{kQZReturnCode, 1}}));
    pump();
    // The signup tried the wipe once and failed. The count is then reset, so the 1 expected at the
    // end belongs to the login alone.
    EXPECT_EQ(store_->deleteAlls, 1);
    store_->wipeFails = false;
    store_->deleteAlls = 0;
    core().login("15550001", "pw", nullptr);
    pump();
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    pump();
    EXPECT_EQ(store_->deleteAlls, 1);
    EXPECT_EQ(client().getClientState(), YXClientStateActive);
}

TEST_F(ClientAccountTest, PushLoginAsksForPendingNotificationsOfChatAndCallOnly) {
    // Types 4 and 30 lead to a request of kind 85 that repeats the type, while 7 leads to none.
    // Type 7 comes last, after two passes that did send one, so a leftover in the record would
    // show if it were not cleared.
    for (std::int32_t type : {4, 30, 7}) {
        SCOPED_TRACE(type);
        // The pass before ended with an accepted login, so each push login has to be started from
        // Ready again.
        setState(YXClientStateReady);
        client().login_withPassword_forNotification("15550001", "pw", type);
        const YXResponse reply = replyTo(7, {{kQZReturnCode, 1}});
        link_->clear();
        core().onLoginResponse(reply);
        const auto pending = link_->last(85);
        ASSERT_EQ(pending.has_value(), type != 7);
        if (pending) {
            EXPECT_EQ(getInt32(*pending, kQZPendingRequestType), type);
            // The request for pending notifications is sent but not registered, so no answer to it
            // is waited for.
            EXPECT_FALSE(
                YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(*pending, kQZTransactionId)));
        }
    }
}

// Codes 3 and 4 turn automatic sign-in off, and with auto login configured they stay in Connecting
// and post no state change. Code 15 ends in Ready with its own reason whatever the configuration.
// The other codes end in Ready and leave automatic sign-in on.
TEST_F(ClientAccountTest, RefusedLoginBranches) {
    struct Row {
        std::int32_t code;
        bool configAutoLogin;
        YXClientState state;
        std::optional<std::int32_t> reason;
        int restarts;
        bool autoSigninAfter;
    } rows[] = {
        {3, false, YXClientStateReady, YXReasonCodeLoginFailed, 1, false},
        {4, false, YXClientStateReady, YXReasonCodeLoginFailed, 1, false},
        {3, true, YXClientStateConnecting, std::nullopt, 1, false},
        {4, true, YXClientStateConnecting, std::nullopt, 1, false},
        {15, true, YXClientStateReady, YXReasonCodeUserDeactivated, 1, false},
        {15, false, YXClientStateReady, YXReasonCodeUserDeactivated, 1, false},
        // Any other error ends the attempt too, keeping the credentials: the
        // link reconnects through its back-off and the login is tried again.
        {2, false, YXClientStateReady, YXReasonCodeLoginFailed, 1, true},
        {5, true, YXClientStateReady, YXReasonCodeLoginFailed, 1, true},
        // A code the schema does not know arrives as the unknown code, 0.
        {0, false, YXClientStateReady, YXReasonCodeLoginFailed, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.code << " auto " << row.configAutoLogin);
        configuration_.setAutoLogin(row.configAutoLogin);
        // Set to true for each row, so that false afterwards can only be the doing of this refusal
        // and not of the row before.
        YXSettings::setAutoSignin(true);
        HandlerProbe probe;
        core().login("15550001", "pw", probe.handler());
        pump();
        // The login request posts its own change to Connecting. It is pumped out and cleared
        // first, so that what is counted below comes from the refusal.
        clearDeliveries();
        link_->restarts = 0;
        link_->loginSuccesses = 0;
        core().onLoginResponse(replyTo(7, {{kQZReturnCode, row.code}}));
        pump();
        EXPECT_EQ(client().getClientState(), row.state);
        const auto posted = stateNotifications();
        EXPECT_EQ(posted.size(), row.reason ? 1u : 0u);
        if (row.reason && !posted.empty()) {
            EXPECT_EQ(getInt32(posted[0].userInfo, kANReasonCode), *row.reason);
        }
        EXPECT_EQ(link_->restarts, row.restarts);
        EXPECT_EQ(link_->loginSuccesses, 0) << "a refused login reset the link's back-off";
        EXPECT_EQ(YXSettings::getAutoSignin(), row.autoSigninAfter);
        ASSERT_EQ(probe.calls->size(), 1u);
        ASSERT_TRUE((*probe.calls)[0].error.has_value());
        // The handler's error carries the code the service returned, with the same domain and text
        // for all codes, so the caller can tell refusals apart by the number alone.
        EXPECT_EQ(*(*probe.calls)[0].error, (Error{YXClientErrorDomain, row.code, "Login Failed"}));
        EXPECT_FALSE(config::CloudStorageDefaults::current().has_value());
    }
}

TEST_F(ClientAccountTest, StrayLoginReplyIsDropped) {
    client().login_withPassword_completionHandler("15550001", "pw", nullptr);
    // The id is kept before the login is answered and the record cleared, so that the same answer
    // can be sent again later with an id that was valid once.
    const Value loginTx = *find(*link_->last(7), kQZTransactionId);
    const YXResponse reply = replyTo(7, {{kQZReturnCode, 1}, {kQZAccessKey, "AK"}});
    core().onLoginResponse(reply);
    pump();
    EXPECT_EQ(link_->loginSuccesses, 1);
    link_->clear();
    clearDeliveries();
    // Another account's login is made to look under way. If the repeated answer were taken for its
    // answer, the state would leave Connecting, the link's success count would become 2 and
    // follow-up requests would go out.
    YXSettings::setLoginId("15550002");
    setState(YXClientStateConnecting);
    // The same id again: no longer registered.
    core().onLoginResponse(yx::test::throughDispatch(registry_, {{kQZMessageType, 8},
                                                                 {kQZTransactionId, loginTx},
                                                                 {kQZReturnCode, 1},
                                                                 {kQZAccessKey, "AK"}}));
    pump();
    EXPECT_EQ(client().getClientState(), YXClientStateConnecting);
    EXPECT_EQ(YXSettings::getLoginId(), "15550002");
    EXPECT_EQ(link_->loginSuccesses, 1);
    EXPECT_TRUE(link_->sent().empty());
    EXPECT_TRUE(deliveries().empty());
}

// Codes 1, 2 and 6 count as accepted and store the password with a pending activation; 15 and 5
// store nothing, and 15 also restarts the link. Among the accepted rows, the wipe comes where the
// stored id is another account's.
TEST_F(ClientAccountTest, SignupReplyBranches) {
    struct Row {
        std::int32_t code;
        bool sipPassword;
        std::optional<std::string> storedId;
        bool stores;
        int wipes;
        int restarts;
    } rows[] = {
        {1, false, std::nullopt, true, 0, 0},  {2, true, "15550001", true, 0, 0},
        {6, false, "15559999", true, 1, 0},    {15, false, std::nullopt, false, 0, 1},
        {5, false, std::nullopt, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // Settings and keyring are both new for each row. A password stored by an accepted row
        // would otherwise still be there when a refused one expects none.
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        secrets_ = std::make_shared<StandInSecretStore>();  // a fresh keyring too
        setSecretStore(secrets_);
        YXSettings::setLoginId(row.storedId);
        store_->deleteAlls = 0;
        link_->restarts = 0;
        clearDeliveries();
        client().signUpWithLoginID_andPassword_completionHandler("15550001", "pw", nullptr);
        Dictionary fields{{kQZReturnCode, row.code}};
        // The SIP password is optional in the answer. In these rows automatic SIP sign-in ends up
        // on exactly where the answer brought one, not wherever the signup was accepted.
        if (row.sipPassword) fields[kQZPassword] = "sip-secret";
        core().onSignupResponse(replyTo(1, fields));
        pump();
        EXPECT_EQ(YXSettings::getPendingActivation(), row.stores);
        EXPECT_EQ(YXSettings::getPassword().has_value(), row.stores);
        EXPECT_EQ(YXSettings::getAutoSIPSignin(), row.sipPassword);
        EXPECT_EQ(store_->deleteAlls, row.wipes);
        EXPECT_EQ(link_->restarts, row.restarts);
        // The answer is published once whatever its code, so observers hear of refused signups
        // too.
        const auto delivered = named(kYXSignupResponseNotification);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(getInt32(delivered[0].userInfo, kQZReturnCode), row.code);
        EXPECT_FALSE(
            YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(*link_->last(1), kQZTransactionId)))
            << "the answer took its request out";
    }
}

// A signup or activation answer that answers no request of ours (a stray, or
// one whose id names a request of another kind) changes nothing.
TEST_F(ClientAccountTest, StraySignupAndActivationAnswersChangeNothing) {
    // These values are in place before the stray answers arrive, so that a setting that was
    // changed can be told from one that was kept.
    YXSettings::setPendingActivation(false);
    YXSettings::setVerificationCodeResendCount(3);
    YXSettings::setCallHistorySyncCompleted(true);
    YXSettings::setChatHistorySyncCompleted(true);
    client().updatePassword_completionHandler("new-pw", nullptr);  // pending, of another kind
    const Value other = *find(*link_->last(309), kQZTransactionId);
    // Two ways for an answer to be stray: its id belongs to a pending password change, which is a
    // request of another kind, or its id, 999, belongs to no request here. Both claim success with
    // return code 1.
    for (const Value& id : {other, Value(std::uint64_t{999})}) {
        core().onSignupResponse(yx::test::throughDispatch(
            registry_, {{kQZMessageType, 2}, {kQZTransactionId, id}, {kQZReturnCode, 1}}));
        pump();
        EXPECT_FALSE(YXSettings::getPendingActivation());
        EXPECT_EQ(YXSettings::getVerificationCodeResendCount(), 3);
        EXPECT_TRUE(YXSettings::isCallHistorySyncCompleted());
        EXPECT_TRUE(YXSettings::isChatHistorySyncCompleted());
    }
    // An accepted activation clears the pending flag and asks for the groups, as the next test
    // shows. Both settings start at the opposite values, so either effect of a stray answer would
    // be seen.
    YXSettings::setPendingActivation(true);
    YXSettings::setPullGroupPending(false);
    for (const Value& id : {other, Value(std::uint64_t{999})}) {
        core().onActivationResponse(yx::test::throughDispatch(
            registry_, {{kQZMessageType, 4}, {kQZTransactionId, id}, {kQZReturnCode, 1}}));
        pump();
        EXPECT_TRUE(YXSettings::getPendingActivation());
        EXPECT_FALSE(YXSettings::getPullGroupPending());
    }
    EXPECT_TRUE(
        YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(*link_->last(309), kQZTransactionId)))
        << "the request of another kind still waits";
}

TEST_F(ClientAccountTest, ActivationAndResendReplies) {
    HandlerProbe probe;
    client().activate_withOTP_completionHandler("15550001", "123456", probe.handler());
    // Both settings start opposite to what the answer has to leave, and they are checked before
    // any pump: they change inside the answer call, while the handler waits for the main loop.
    YXSettings::setPendingActivation(true);
    YXSettings::setPullGroupPending(false);
    core().onActivationResponse(replyTo(3, {{kQZReturnCode, 2}}));
    EXPECT_FALSE(YXSettings::getPendingActivation());
    EXPECT_TRUE(YXSettings::getPullGroupPending());
    EXPECT_FALSE(
        YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(*link_->last(3), kQZTransactionId)));
    pump();
    ASSERT_EQ(probe.calls->size(), 1u);
    EXPECT_FALSE((*probe.calls)[0].error) << "activation never carries an error";

    client().resendActivationCodeForLoginID_byVoiceCall_completionHandler("15550001", false,
                                                                          nullptr);
    core().onResendActivationCodeResponse(replyTo(345, {{kQZReturnCode, 7}}));
    pump();
    // The answer to the resend had return code 7 and is published all the same, once, even though
    // no handler was given.
    EXPECT_EQ(named(kYXResendActivationCodeNotification).size(), 1u);
    EXPECT_FALSE(
        YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(*link_->last(345), kQZTransactionId)))
        << "the answer took its request out";
}

// A password the keyring does not give out is no wrong password: no resend
// carrying the hash of an empty one goes out (the service would refuse it as a
// wrong credential), the caller hears why, and a resend once the keyring
// answers carries the real hash.
TEST_F(ClientAccountTest, ResendWithAnUnreadablePasswordSendsNothingAndSaysWhy) {
    secrets_->put("Password", "stored");
    // The keyring still holds "stored" but gives no answer. That is a different case from having
    // no password, and the request must not go out with a hash made without it.
    secrets_->answers = false;
    HandlerProbe probe;
    client().resendActivationCodeForLoginID_byVoiceCall_completionHandler("15550001", false,
                                                                          probe.handler());
    pump();
    EXPECT_FALSE(link_->last(345).has_value());
    ASSERT_EQ(probe.calls->size(), 1u);
    ASSERT_TRUE((*probe.calls)[0].error);
    EXPECT_EQ((*probe.calls)[0].error->domain, YXClientErrorDomain);
    // Only the caller's handler hears of the failure. Nothing was sent, so there is no answer to
    // publish to observers.
    EXPECT_TRUE(named(kYXResendActivationCodeNotification).empty());

    secrets_->answers = true;
    client().resendActivationCodeForLoginID_byVoiceCall_completionHandler("15550001", false,
                                                                          nullptr);
    ASSERT_TRUE(link_->last(345).has_value());
    EXPECT_EQ(getString(*link_->last(345), kQZPasswordHash), platform::sha256Hex("15550001stored"));
}

TEST_F(ClientAccountTest, LogoutAndDeviceRemovalCallBackOnTheStreamThread) {
    // The client starts from a full session, so that the change to None, checked right after the
    // logout call, comes from the request and not from its answer.
    setState(YXClientStateActiveWithSIP);
    HandlerProbe probe;
    client().logoutWithCompletionHandler(probe.handler());
    EXPECT_EQ(client().getClientState(), YXClientStateNone) << "before the reply";
    client().deleteUserFromDevice_completionHandler("dev-1", probe.handler());
    // A separate thread stands for the one on which the link delivers answers. It is joined
    // without a pump, so the two calls counted afterwards cannot have come through the main loop.
    std::thread stream([&] {
        core().onLogoutResponse(replyTo(291, {{kQZReturnCode, 7}}));
        core().onDeleteUserFromDeviceResponse(replyTo(341, {{kQZReturnCode, 1}}));
    });
    stream.join();
    ASSERT_EQ(probe.calls->size(), 2u) << "called at once, not on the main loop";
    // One probe serves both requests, so the order of its calls is the order of the answers: first
    // the logout, refused with code 7, then the device removal, which succeeded and carries no
    // error.
    EXPECT_EQ(*(*probe.calls)[0].error, (Error{YXClientErrorDomain, 7, "Logout Failed"}));
    EXPECT_FALSE((*probe.calls)[1].error);
    EXPECT_NE((*probe.calls)[0].thread, "TestMain");
    EXPECT_EQ(client().getClientState(), YXClientStateNone);
    pump();
    // The refused logout neither brings the old state back nor posts a second change: the client
    // stays logged out on its side whatever the service answers.
    EXPECT_EQ(stateNotifications().size(), 1u) << "only the 'logout...' change";

    // Without handlers nothing is delivered.
    clearDeliveries();
    client().logoutWithCompletionHandler(nullptr);
    core().onLogoutResponse(replyTo(291, {{kQZReturnCode, 1}}));
    // Code 9 is a failure, yet without a handler nothing is published about it.
    core().onDeleteUserFromDeviceResponse(replyTo(341, {{kQZReturnCode, 9}}));
    pump();
    EXPECT_TRUE(deliveries().empty());
}

// A host told on the stream thread that its request is answered may end at
// once (logout, then terminate): by then the request is no longer registered.
TEST_F(ClientAccountTest, AnAnswerOnTheStreamThreadForgetsItsRequestBeforeTheHostHearsIt) {
    setState(YXClientStateActiveWithSIP);
    struct Case {
        const char* what;
        std::int32_t kind;
        // Each case pairs the request with the answer method that belongs to it, so the same steps
        // can check both kinds for a success and for a failure.
        std::function<void(YXCompletionHandler)> send;
        std::function<void(yx::dispatch::Answer)> answer;
    };
    const Case cases[] = {
        {"logout", 291, [&](auto h) { client().logoutWithCompletionHandler(h); },
         [&](yx::dispatch::Answer r) { core().onLogoutResponse(std::move(r)); }},
        {"device removal", 341,
         [&](auto h) { client().deleteUserFromDevice_completionHandler("dev-1", h); },
         [&](yx::dispatch::Answer r) { core().onDeleteUserFromDeviceResponse(std::move(r)); }},
    };
    for (const auto& c : cases) {
        for (std::int32_t code : {1, 7}) {
            SCOPED_TRACE(testing::Message() << c.what << ", return code " << code);
            // Left empty until the handler runs. That keeps apart a handler that was never called
            // and one that was called while its request was still registered.
            std::optional<bool> registeredWhenTold;
            std::uint64_t id = 0;
            // The handler captures the id by reference, because the id is known only after the
            // request has been sent. It is filled in before the answer is given, so the lookup
            // inside the handler uses the real one.
            c.send([&](const Dictionary&, const Error*) {
                registeredWhenTold = YXIDGeneratorTestPeer::lookup(registry_, id).has_value();
            });
            id = *getUInt64(*link_->last(c.kind), kQZTransactionId);
            ASSERT_TRUE(YXIDGeneratorTestPeer::lookup(registry_, id).has_value());
            c.answer(replyTo(c.kind, {{kQZReturnCode, code}}));
            ASSERT_TRUE(registeredWhenTold.has_value()) << "told at once";
            EXPECT_FALSE(*registeredWhenTold);
            EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, id).has_value());
        }
    }
}

TEST_F(ClientAccountTest, PasswordChangeStoresOnSuccessAndRegistersSipEitherWay) {
    YXSettings::setLoginId("15550001");
    YXSettings::setSIPUsername("15550001");
    YXSettings::setPassword("old");
    setState(YXClientStateActiveWithSIP);
    // The refused change comes first, while the stored password is still "old". After the accepted
    // one it would be "new", and the check for the refusal could no longer expect "old".
    for (std::int32_t code : {9, 1}) {
        SCOPED_TRACE(code);
        client().updatePassword_completionHandler("new", nullptr);
        const YXRequest sent = *link_->last(309);
        EXPECT_EQ(getString(sent, kQZPasswordHash), platform::sha256Hex("15550001new"));
        const YXResponse reply = replyTo(309, {{kQZReturnCode, code}});
        link_->clear();
        clearDeliveries();
        core().onUpdatePasswordResponse(reply);
        // Checked before the pump: the password is stored inside the answer call, so the SIP
        // registration sent from the main loop afterwards already reads the right one.
        EXPECT_EQ(YXSettings::getPassword(), code == 1 ? "new" : "old");
        pump();
        EXPECT_EQ(named(kYXUpdatePasswordResponseNotification).size(), 1u);
        ASSERT_TRUE(link_->last(189).has_value());
        // The registration hashes the login id and whichever password is stored now: "15550001old"
        // after code 9 and "15550001new" after code 1. The session registers again in both cases.
        EXPECT_EQ(getString(*link_->last(189), kQZPassword),
                  platform::sha256Hex(std::string("15550001") + (code == 1 ? "new" : "old")));
    }
}

// A new device id is stored by the login reply that accepts it: a login that is
// refused or never answered leaves the old id, so that the next login still
// removes the user from it.
TEST_F(ClientAccountTest, NewDeviceIdIsStoredOnlyWhenItsLoginSucceeds) {
    struct Row {
        const char* name;
        std::optional<std::int32_t> firstReply;  // nullopt: never answered
    } rows[] = {{"refused", 4}, {"never answered", std::nullopt}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YXSettings::setVoipDeviceToken("");
        // Puts the stored id back to the vendor id for each row, since the row before ended with
        // its own new id stored.
        YXSettings::setDeviceID(std::string(kVendorId));
        setState(YXClientStateReady);
        link_->clear();

        // The token is built from the row's name, giving "voip-refused" and then "voip-never
        // answered", so the second row really brings a new id and not the one the first row
        // stored.
        YXSettings::setVoipDeviceToken(std::string("voip-") + row.name);
        client().login_withPassword_completionHandler("15550001", "pw", nullptr);
        EXPECT_EQ(YXSettings::getDeviceID(), kVendorId) << "not before the reply";
        if (row.firstReply) core().onLoginResponse(replyTo(7, {{kQZReturnCode, *row.firstReply}}));
        EXPECT_EQ(YXSettings::getDeviceID(), kVendorId);
        EXPECT_FALSE(link_->last(341).has_value());

        // The first attempt may have left the client waiting in Connecting, as in the row without
        // an answer, so the second login starts from Ready again.
        setState(YXClientStateReady);
        client().login_withPassword_completionHandler("15550001", "pw", nullptr);
        core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
        ASSERT_TRUE(link_->last(341).has_value()) << "the user leaves the old id";
        EXPECT_EQ(getString(*link_->last(341), kQZDeviceID), kVendorId);
        EXPECT_EQ(YXSettings::getDeviceID(), std::string("voip-") + row.name);
    }
}

// A login by hand with a new device id, then a push before its answer: the
// push logs nothing in over the login by hand, whose answer leaves the old id
// once and stores the new one.
TEST_F(ClientAccountTest, APushDuringALoginByHandLeavesTheOldDeviceIdOnce) {
    YXSettings::setDeviceID(std::string(kVendorId));
    YXSettings::setVoipDeviceToken("voip-new");
    setState(YXClientStateReady);
    client().login_withPassword_completionHandler("15550001", "pw", nullptr);
    // The reply is built while the login by hand is the only one in the record, so it answers that
    // login whatever the push does next.
    const YXResponse byHand = replyTo(7, {{kQZReturnCode, 1}});
    client().login_withPassword_forNotification("15550001", "pw", 4);
    std::size_t logins = 0;
    for (const auto kind : link_->kinds()) logins += kind == 7;
    EXPECT_EQ(logins, 1u) << "the push logged in over the login by hand";
    core().onLoginResponse(byHand);
    std::size_t removals = 0;
    for (const auto kind : link_->kinds()) removals += kind == 341;
    // The stored vendor id differs from "voip-new", which calls for one removal. A second one
    // would mean that the push had also compared and removed the old id.
    EXPECT_EQ(removals, 1u);
    EXPECT_EQ(getString(*link_->last(341), kQZDeviceID), kVendorId);
    EXPECT_EQ(YXSettings::getDeviceID(), "voip-new");
}

// Transaction ids restart in every process: an answer that matches no request
// of ours, or one without the new password, stores nothing.
TEST_F(ClientAccountTest, StrayPasswordChangeAnswerKeepsTheStoredPassword) {
    YXSettings::setLoginId("15550001");
    YXSettings::setSIPUsername("15550001");
    YXSettings::setPassword("kept");
    setState(YXClientStateActiveWithSIP);
    // The answer reports success under id 0 without any password change having been sent, so there
    // is no request from which a new password could be taken.
    core().onUpdatePasswordResponse(
        YXResponse{{kQZReturnCode, 1}, {kQZTransactionId, std::uint64_t{0}}});
    EXPECT_EQ(YXSettings::getPassword(), "kept");
    // A request of the right kind is registered by hand without a password in it. The answer now
    // matches by id and by kind, and what keeps the stored password is the missing new one.
    const std::uint64_t id = registry_.generateTransactID();
    registry_.updateTransactID_withRequest(
        id, std::make_shared<YXRequest>(YXRequest{{kQZMessageType, 309}}));
    core().onUpdatePasswordResponse(YXResponse{{kQZReturnCode, 1}, {kQZTransactionId, id}});
    EXPECT_EQ(YXSettings::getPassword(), "kept") << "a request without the new password";
    pump();
    // The SIP registration still follows such an answer and uses the password that was kept, so
    // the session goes on with working credentials.
    ASSERT_TRUE(link_->last(189).has_value());
    EXPECT_EQ(getString(*link_->last(189), kQZPassword), platform::sha256Hex("15550001kept"));
}

// Both sides count transaction ids from 0, so an answer readily carries the id
// of a request of ours of another kind: it meets only a request of the kind it
// answers, and leaves any other one registered, its handler uncalled.
TEST_F(ClientAccountTest, AnAccountAnswerMeetsOnlyARequestOfTheKindItAnswers) {
    // The resend of the activation code hashes the stored password, so one is put in the keyring
    // before the rows run.
    secrets_->put("Password", "stored");
    struct Row {
        const char* what;
        std::int32_t kind;                              // the request it answers
        std::function<void(YXCompletionHandler)> send;  // our own request of that kind
        std::function<void(yx::dispatch::Answer)> answer;
        std::int32_t code = 1;
    };
    const Row rows[] = {
        {"signup", 1,
         [&](auto h) { client().signUpWithLoginID_andPassword_completionHandler("1555", "pw", h); },
         [&](yx::dispatch::Answer r) { core().onSignupResponse(std::move(r)); }},
        {"activation code", 345,
         [&](auto h) {
             client().resendActivationCodeForLoginID_byVoiceCall_completionHandler("1555", false,
                                                                                   h);
         },
         [&](yx::dispatch::Answer r) { core().onResendActivationCodeResponse(std::move(r)); }},
        {"activation", 3,
         [&](auto h) { client().activate_withOTP_completionHandler("1555", "123456", h); },
         [&](yx::dispatch::Answer r) { core().onActivationResponse(std::move(r)); }},
        {"login", 7,
         [&](auto h) { client().login_withPassword_completionHandler("1555", "pw", h); },
         [&](yx::dispatch::Answer r) { core().onLoginResponse(std::move(r)); }},
        {"logout", 291, [&](auto h) { client().logoutWithCompletionHandler(h); },
         [&](yx::dispatch::Answer r) { core().onLogoutResponse(std::move(r)); }},
        {"device removal", 341,
         [&](auto h) { client().deleteUserFromDevice_completionHandler("dev-1", h); },
         [&](yx::dispatch::Answer r) { core().onDeleteUserFromDeviceResponse(std::move(r)); }},
        {"password", 309, [&](auto h) { client().updatePassword_completionHandler("new-pw", h); },
         [&](yx::dispatch::Answer r) { core().onUpdatePasswordResponse(std::move(r)); }},
        {"profile", 63,
         [&](auto h) {
             // Set when the row runs, not when the table is built: earlier rows, a logout among
             // them, have moved the state by then, and the profile change is expected to be
             // accepted here.
             setState(YXClientStateActive);
             EXPECT_EQ(
                 client()
                     .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                         "Ann", std::nullopt, std::nullopt, "image/png", false, h),
                 YXReturnCodeSuccess);
         },
         [&](yx::dispatch::Answer r) { core().onSetProfileResponse(std::move(r)); }},
        // No handler: a refused answer forgets its request.
        {"STUN and TURN", 317, nullptr,
         [&](yx::dispatch::Answer r) { core().onSTUNTURNInfoResponse(std::move(r)); }, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A request of another kind (a profile fetch) under the answer's id.
        HandlerProbe other;
        // The foreign request has a handler of its own, so the test sees both ways it could be
        // disturbed: being taken out of the registry and being told an answer that is not its own.
        const auto foreign = std::make_shared<YXRequest>(
            YXRequest{{kQZMessageType, std::int32_t{65}}, {kQZCompletionHandler, other.handler()}});
        const std::uint64_t id = registry_.generateTransactIDForRequest(foreign);
        const YXClientState state = client().getClientState();
        const auto password = YXSettings::getPassword();
        // The answer is built by hand with the foreign request's id, as happens when both sides'
        // counters meet at the same number. State and password were noted just before, to show
        // that nothing else changes either.
        row.answer(YXResponse{{kQZTransactionId, id}, {kQZReturnCode, row.code}});
        pump();
        EXPECT_TRUE(other.calls->empty());
        // Two things are checked: the id is still known to the registry, and the request under it
        // is still there. The message type is then read to make sure it is the same request.
        const auto kept = YXIDGeneratorTestPeer::lookup(registry_, id);
        ASSERT_TRUE(kept && *kept) << "the other request stays registered";
        EXPECT_EQ(getInt32(**kept, kQZMessageType), 65);
        EXPECT_EQ(client().getClientState(), state);
        EXPECT_EQ(YXSettings::getPassword(), password);
        // Taken out by hand, since no answer will do it, so that the foreign requests do not pile
        // up in the registry from row to row.
        YXIDGeneratorTestPeer::remove(registry_, id);

        // Our own request of the kind it answers.
        HandlerProbe own;
        // The row for STUN and TURN has no send function, since that request takes no handler. It
        // is sent through the core instead, and its success is judged by the registry having
        // forgotten it.
        if (row.send)
            row.send(own.handler());
        else
            core().getSTUNTURNInfo();
        const std::uint64_t ownId = *getUInt64(*link_->last(row.kind), kQZTransactionId);
        row.answer(replyTo(row.kind, {{kQZReturnCode, row.code}}));
        pump();
        if (row.send)
            EXPECT_EQ(own.calls->size(), 1u);
        else
            EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, ownId).has_value());
    }
}

TEST_F(ClientAccountTest, LoginElsewhereInformsOnTheStreamThreadAndAcknowledges) {
    setState(YXClientStateActiveWithSIP);
    ConsoleCapture console;
    std::string thread;
    // The observer notes the thread on which it is called. No pump follows, so a notification left
    // to the main loop would leave the name empty.
    center_.addObserver(kYXLoginElseWhereNotification,
                        [&](const platform::Notification&) { thread = threadName(); });
    std::thread stream([&] {
        // The thread gets a name so that the observer can compare it. Without one the test could
        // not tell this thread from another by name.
        pthread_setname_np(pthread_self(), "StreamThread");
        core().onLoginElseWhereNotificationRequest(
            YXResponse{{kQZRemoteNumber, "15550001"}, {kQZTransactionId, std::uint64_t{4}}});
    });
    stream.join();
    EXPECT_EQ(thread, "StreamThread");
    const YXRequest ack = *link_->last(312);
    // The whole request is compared, so the acknowledgement holds exactly a type and a return
    // code: the transaction id 4 of the incoming request is not sent back.
    EXPECT_EQ(ack, (YXRequest{{kQZMessageType, 312}, {kQZReturnCode, 1}}));
    EXPECT_EQ(client().getClientState(), YXClientStateActiveWithSIP);
    EXPECT_TRUE(console.contains("LoginElseWhereNotification post notification Req fired"));
}

TEST_F(ClientAccountTest, StunTurnAnswer) {
    client().getSTUNTURNInfo();
    const Dictionary entry{{kQZTURNUrl, "relay"},   {kQZTURNPort, 3478},   {kQZSTUNUrl, "stun"},
                           {kQZSTUNPort, 19302},    {kQZTransportType, 2}, {kQZUserName, "u"},
                           {kQZPassword, "turn-pw"}};
    // The id is read before the answer arrives, so that the registry can be asked about it
    // afterwards.
    const auto id = *getUInt64(*link_->last(317), kQZTransactionId);
    // A success with an empty list still uses up its request but sets no server, so the
    // configuration stays without a TURN URL.
    core().onSTUNTURNInfoResponse(replyTo(317, {{kQZReturnCode, 1}, {kQZList, List{}}}));
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, id)) << "the answer took it out";
    EXPECT_FALSE(configuration_.getTURNServerUrl().has_value());
    // A request of its own for the next answer: the first one's is answered.
    client().getSTUNTURNInfo();
    // The list holds a full entry and an empty one. The values checked below are those of the
    // first, and the empty entry after it must not overwrite them.
    core().onSTUNTURNInfoResponse(
        replyTo(317, {{kQZReturnCode, 1}, {kQZList, List{Value(entry), Value(Dictionary{})}}}));
    // The address is put together from the entry: "relay" and 3478 give turn:relay:3478, and
    // transport type 2 adds ?transport=udp. The STUN address is built the same way from its own
    // host and port but has no transport part.
    EXPECT_EQ(configuration_.getTURNServerUrl(), "turn:relay:3478?transport=udp");
    EXPECT_EQ(configuration_.getSTUNServerUrl(), "stun:stun:19302");
    EXPECT_EQ(configuration_.getTURNUsername(), "u");
    EXPECT_EQ(configuration_.getTURNPassword(), "turn-pw");
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, id));
}

}  // namespace
}  // namespace yx::test
