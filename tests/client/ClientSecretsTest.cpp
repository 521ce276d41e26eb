// No password, hash, code, key or token reaches a log or console line.

#include "ClientFixture.h"

#include <yx/Platform.h>

namespace yx::test {
namespace {

using ClientSecretsTest = ClientFixture;

// Drives sign-up, activation, logins, a device deletion and a password change with known secret
// values, then searches the captured log and console lines for each of them. Both captures are
// created before the first client call, so they cover the whole run. Answers are handed straight
// to the core, and each one built by replyTo follows the request of the kind it names.
TEST_F(ClientSecretsTest, NoSecretInLogOrConsoleLines) {
    LogCapture log;
    ConsoleCapture console;
    // The digest input is the login id followed directly by the password, so the hashed form is
    // searched for as well as the plain one.
    const std::vector<std::string> secrets = {
        "Pa55word!",     platform::sha256Hex("15550001Pa55word!"),
        "NewPa55!",      "864209",
        "AKIA-KEY-1",    "SECRET-KEY-2",
        "tok-remote-3f", "tok-voip-9c",
        "TURN-PW-5",     std::string(kVendorId),
    };
    YXSettings::setRemoteDeviceToken("tok-remote-3f");
    configuration_.setAutoLogin(true);

    client().signUpWithLoginID_andPassword_completionHandler("15550001", "Pa55word!", nullptr);
    core().onSignupResponse(replyTo(1, {{kQZReturnCode, 1}}));
    client().activate_withOTP_completionHandler("15550001", "864209", nullptr);
    core().onActivationResponse(replyTo(3, {{kQZReturnCode, 1}}));
    client().login_withPassword_completionHandler("15550001", "Pa55word!", nullptr);
    core().onLoginResponse(replyTo(
        7, {{kQZReturnCode, 1}, {kQZAccessKey, "AKIA-KEY-1"}, {kQZAccessSecret, "SECRET-KEY-2"}}));
    core().onSTUNTURNInfoResponse(replyTo(
        317, {{kQZReturnCode, 1},
              {kQZList, List{Value(Dictionary{{kQZTURNUrl, "r"}, {kQZPassword, "TURN-PW-5"}})}}}));
    // A VoIP token makes the next login remove the vendor id, which is logged.
    YXSettings::setVoipDeviceToken("tok-voip-9c");
    setState(YXClientStateReady);
    client().login_withPassword_forNotification("15550001", "Pa55word!", 4);
    client().login_withPassword_completionHandler("15550001", "Pa55word!", nullptr);
    core().onLoginResponse(replyTo(7, {{kQZReturnCode, 1}}));
    // The VoIP token doubles as the device id here, so a line printing that id would fail the
    // search.
    client().deleteUserFromDevice_completionHandler("tok-voip-9c", nullptr);
    client().updatePassword_completionHandler("NewPa55!", nullptr);
    core().onLoginElseWhereNotificationRequest(YXResponse{{kQZRemoteNumber, "15550001"}});
    // The deletion and the password change have had no answer when this prints.
    registry_.printTransactions();
    pump();

    // With nothing captured the loops below would pass without checking a line, so these two lines
    // must exist first.
    ASSERT_TRUE(log.contains("Login request")) << "the requests were logged";
    ASSERT_TRUE(log.contains("Device ID to be deleted"));
    for (const auto& capture :
         {static_cast<const CapturedLines*>(&log), static_cast<const CapturedLines*>(&console)})
        for (const auto& line : capture->lines())
            for (const auto& secret : secrets)
                EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
}

}  // namespace
}  // namespace yx::test
