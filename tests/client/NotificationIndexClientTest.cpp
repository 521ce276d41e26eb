// The client's notifications against the notification index: each account
// answer to an operation called without a handler, the state change a refused
// login publishes, and the service's notice of a login on another device, each
// handed over as the dispatch does, arrive as indexed.

#include "ClientFixture.h"

#include <YXNotifications.h>

#include <set>
#include <thread>

#include "support/NotificationIndex.h"

namespace yx::test {
namespace {

namespace ni = yx::test::notifications;

class NotificationIndexClientTest : public ClientFixture {
  protected:
    // Answers the last request of `kind` with `code` through `onAnswer`, on a
    // thread of its own as the stream thread would, and checks the one `name`
    // that arrives.
    void expectAnswerPosts(const char* name, std::int32_t kind, std::int32_t code,
                           void (client::ClientCore::*onAnswer)(yx::dispatch::Answer)) {
        pump();
        ni::Recorder recorder(center_, {name}, {{&loop_, ni::On::Main}});
        yx::dispatch::Answer reply =
            replyTo(kind, {{kQZMessageType, kind + 1}, {kQZReturnCode, code}});
        std::thread([&] { (core().*onAnswer)(std::move(reply)); }).join();
        pump();
        ni::expectOneAsIndexed(recorder, name, "", driven, &client());
    }
    std::set<std::string> driven;
};

TEST_F(NotificationIndexClientTest, AccountAnswersStateAndLoginElsewhereArriveAsIndexed) {
    using C = client::ClientCore;
    client().signUpWithLoginID_andPassword_completionHandler("15550001", "pw", nullptr);
    expectAnswerPosts(kYXSignupResponseNotification, 1, 1, &C::onSignupResponse);
    client().resendActivationCodeForLoginID_byVoiceCall_completionHandler("15550001", false,
                                                                          nullptr);
    expectAnswerPosts(kYXResendActivationCodeNotification, 345, 1,
                      &C::onResendActivationCodeResponse);
    client().activate_withOTP_completionHandler("15550001", "123456", nullptr);
    expectAnswerPosts(kYXActivationResponseNotification, 3, 2, &C::onActivationResponse);
    YXSettings::setLoginId("15550001");
    YXSettings::setPassword("old");
    setState(YXClientStateActiveWithSIP);
    client().updatePassword_completionHandler("new", nullptr);
    expectAnswerPosts(kYXUpdatePasswordResponseNotification, 309, 1, &C::onUpdatePasswordResponse);
    ASSERT_EQ(
        client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
            "Ann", "busy", std::nullopt, "image/png", false, nullptr),
        0);
    expectAnswerPosts(kYXSetProfileResponseNotification, 63, 1, &C::onSetProfileResponse);

    // A refused login: its answer, and the state change it publishes with a reason.
    core().login("15550001", "pw", nullptr);
    pump();
    {
        ni::Recorder state(center_, {kYXAppStateNotification}, {{&loop_, ni::On::Main}});
        expectAnswerPosts(kYXLoginResponseNotification, 7, 3, &C::onLoginResponse);
        ni::expectOneAsIndexed(state, kYXAppStateNotification, "a refused login", driven,
                               &client());
    }

    // The notice comes on the stream thread and is posted there.
    setState(YXClientStateActiveWithSIP);
    static thread_local bool onStream = false;
    ni::Recorder recorder(center_, {kYXLoginElseWhereNotification}, {{&loop_, ni::On::Main}},
                          {{[] { return onStream; }, ni::On::Stream}});
    std::thread notice([&] {
        onStream = true;
        core().onLoginElseWhereNotificationRequest(
            YXResponse{{kQZMessageType, 311},
                       {kQZRemoteNumber, "15550001"},
                       {kQZTransactionId, std::uint64_t{4}}});
    });
    notice.join();
    pump();
    ni::expectOneAsIndexed(recorder, kYXLoginElseWhereNotification, "", driven, &client());
    ni::expectAllDriven("client", driven);
}

}  // namespace
}  // namespace yx::test
