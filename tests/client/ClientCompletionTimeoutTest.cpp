// Every client operation that takes a completion handler, with the link down:
// each handler is called exactly once, with the registry's timeout error, by
// its bound, and an answer that comes after that reaches nobody (neither the
// handler nor a notification).

#include "ClientFixture.h"

#include "client/HistorySync.h"
#include "proto/MessageKinds.h"

#include <chrono>
#include <functional>
#include <vector>

namespace yx::test {
namespace {

namespace kinds = yx::kinds;
using client::ClientCore;

class ClientCompletionTimeoutTest : public ClientFixture {
  protected:
    ClientCompletionTimeoutTest() {
        client::HistorySync::Collaborators h;
        h.send = [link = link_](const YXRequest& r) { link->sendAsyncRequest(r); };
        h.registry = &registry_;
        h.settings = client::userHistorySyncSettings();
        h.center = &center_;
        h.mainLoop = &loop_;
        history_ = std::make_shared<HistoryOperations>(std::move(h));
    }

    // The sync behind the client's history operations (no store: the late
    // answers here are refusals, which store nothing).
    class HistoryOperations final : public client::HistorySyncOperations {
      public:
        explicit HistoryOperations(client::HistorySync::Collaborators c) : sync(std::move(c)) {}
        void syncHistoryFromServerWithCompletionHandler(YXCompletionHandler h) override {
            sync.syncHistoryFromServerWithCompletionHandler(std::move(h));
        }
        void cancelSyncHistoryFromServer() override { sync.cancelSyncHistoryFromServer(); }
        void pullCallHistory(std::int32_t o) override { sync.pullCallHistory(o); }
        void pullChatHistory(std::int32_t o) override { sync.pullChatHistory(o); }
        void verifyAndPostSyncComplete() override { sync.verifyAndPostSyncComplete(); }
        void onCallHistoryResponse(const YXResponse& r) override { sync.onCallHistoryResponse(r); }
        void onChatHistoryResponse(const YXResponse& r) override { sync.onChatHistoryResponse(r); }
        void onSMSHistoryResponse(const YXResponse&) override {}
        void onCallSyncInfo(const YXResponse&) override {}
        client::HistorySync sync;
    };

    YXClient& build() {
        if (!client_) {
            // The history sync is wired in as the composition root does.
            client::ClientCollaborators c;
            c.link = link_;
            c.registry = &registry_;
            c.configuration = &configuration_;
            c.center = &center_;
            c.mainLoop = &loop_;
            c.store = store_;
            c.sessions = sessions_;
            c.backgroundTasks = tasks_;
            c.historySync = history_;
            c.applicationState = [this] { return appState_.load(); };
            c.clock = clock_;
            c.documents = dir_.path();
            c.device.vendorIdentifier = kVendorId;
            client_ = client::ClientCoreOf::create(std::move(c));
        }
        return *client_;
    }

    void step(int seconds) {
        auto& time = dynamic_cast<platform::ManualTimeSource&>(loop_.clock());
        for (int s = 0; s < seconds; ++s) {
            time.advance(std::chrono::seconds(1));
            pump();
        }
    }

    std::shared_ptr<HistoryOperations> history_;
};

TEST_F(ClientCompletionTimeoutTest, EveryHandlerEndsOnceWithTheTimeoutErrorWhileTheLinkIsDown) {
    YXSettings::setLoginId(std::string("+16502530000"));
    YXSettings::setPassword(std::string("stored"));
    YXClient& client = build();
    ClientCore& core = client::ClientCoreOf::core(client);

    using Late = void (ClientCore::*)(const YXResponse&);
    struct Row {
        const char* name;
        std::function<void(YXCompletionHandler)> call;
        std::int32_t kind;   // of the request
        std::int32_t reply;  // kind of its answer
        Late late;           // where the answer enters
    };
    const std::vector<Row> rows = {
        {"signUp",
         [&](auto h) {
             client.signUpWithLoginID_andPassword_completionHandler("+16502530000", "pw", h);
         },
         kinds::kSignupRqt, kinds::kSignupRsp, &ClientCore::onSignupResponse},
        {"resendActivationCode",
         [&](auto h) {
             client.resendActivationCodeForLoginID_byVoiceCall_completionHandler("+16502530000",
                                                                                 false, h);
         },
         kinds::kResendActivationCodeRqt, kinds::kResendActivationCodeRsp,
         &ClientCore::onResendActivationCodeResponse},
        {"activate",
         [&](auto h) { client.activate_withOTP_completionHandler("+16502530000", "1234", h); },
         kinds::kActivateRqt, kinds::kActivateRsp, &ClientCore::onActivationResponse},
        {"login",
         [&](auto h) { client.login_withPassword_completionHandler("+16502530000", "stored", h); },
         kinds::kLoginRqt, kinds::kLoginRsp, &ClientCore::onLoginResponse},
        {"logout", [&](auto h) { client.logoutWithCompletionHandler(h); }, kinds::kLogoutRqt,
         kinds::kLogoutRsp, &ClientCore::onLogoutResponse},
        {"deleteUserFromDevice",
         [&](auto h) { client.deleteUserFromDevice_completionHandler("device-1", h); },
         kinds::kDeleteDeviceRqt, kinds::kDeleteDeviceRsp,
         &ClientCore::onDeleteUserFromDeviceResponse},
        {"updatePassword", [&](auto h) { client.updatePassword_completionHandler("new", h); },
         kinds::kUpdatePasswordRqt, kinds::kUpdatePasswordRsp,
         &ClientCore::onUpdatePasswordResponse},
        {"setProfile",
         [&](auto h) {
             setState(YXClientStateActive);
             EXPECT_EQ(
                 client
                     .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                         "Ann", "here", std::nullopt, "image/png", false, h),
                 YXReturnCodeSuccess);
         },
         kinds::kSetProfileRqt, kinds::kSetProfileRsp, &ClientCore::onSetProfileResponse},
        {"syncHistoryFromServer",
         [&](auto h) { client.syncHistoryFromServerWithCompletionHandler(h); },
         kinds::kGetCallHistoryListRqt, kinds::kGetCallHistoryListRsp,
         &ClientCore::onCallHistoryResponse},
    };

    const int bound =
        YXIDGenerator::kCompletionTimeoutSeconds * YXIDGenerator::kCompletionRetryCount;
    const YXError timeout{"com.VudEVE.NetworkDomain", 408, "Request Timeout"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        link_->clear();
        clearDeliveries();
        HandlerProbe probe;
        row.call(probe.handler());
        pump();
        ASSERT_TRUE(link_->last(row.kind)) << "handed to the link, which drops it";

        step(bound);
        ASSERT_EQ(probe.calls->size(), 1u) << "called by its bound";
        EXPECT_EQ((*probe.calls)[0].error, std::optional(timeout));

        // The service answers after all (a refusal, so that nothing else follows).
        clearDeliveries();
        (core.*row.late)(replyTo(row.kind, {{kQZMessageType, row.reply}, {kQZReturnCode, 4}}));
        step(bound);
        EXPECT_EQ(probe.calls->size(), 1u) << "exactly once";
        for (const auto& d : deliveries())
            EXPECT_EQ(d.name.find("Response"), std::string::npos) << d.name << " posted";
    }
}

}  // namespace
}  // namespace yx::test
