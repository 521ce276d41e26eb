// Every client operation that takes a completion handler, with the link down:
// each handler is called exactly once, with the registry's timeout error, by
// its bound, and an answer that comes after that reaches nobody (neither the
// handler nor a notification).

#include "ClientFixture.h"

#include <YXErrorDomain.h>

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
        void onCallHistoryResponse(yx::dispatch::Answer r) override {
            sync.onCallHistoryResponse(std::move(r));
        }
        void onChatHistoryResponse(yx::dispatch::Answer r) override {
            sync.onChatHistoryResponse(std::move(r));
        }
        void onSMSHistoryResponse(yx::dispatch::Answer) override {}
        void onCallSyncInfo(yx::dispatch::Answer) override {}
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

    using Late = void (ClientCore::*)(yx::dispatch::Answer);
    struct Row {
        const char* name;
        std::function<void(YXCompletionHandler)> call;
        std::int32_t kind;   // of the request
        std::int32_t reply;  // kind of its answer
        Late late;           // where the answer enters
    };

    // Every client operation that takes a completion handler.
    std::vector<Row> operations(YXClient& client) {
        return {
            {"signUp",
             [&client](auto h) {
                 client.signUpWithLoginID_andPassword_completionHandler("+16502530000", "pw", h);
             },
             kinds::kSignupRqt, kinds::kSignupRsp, &ClientCore::onSignupResponse},
            {"resendActivationCode",
             [&client](auto h) {
                 client.resendActivationCodeForLoginID_byVoiceCall_completionHandler("+16502530000",
                                                                                     false, h);
             },
             kinds::kResendActivationCodeRqt, kinds::kResendActivationCodeRsp,
             &ClientCore::onResendActivationCodeResponse},
            {"activate",
             [&client](auto h) {
                 client.activate_withOTP_completionHandler("+16502530000", "1234", h);
             },
             kinds::kActivateRqt, kinds::kActivateRsp, &ClientCore::onActivationResponse},
            {"login",
             [&client](auto h) {
                 client.login_withPassword_completionHandler("+16502530000", "stored", h);
             },
             kinds::kLoginRqt, kinds::kLoginRsp, &ClientCore::onLoginResponse},
            {"logout", [&client](auto h) { client.logoutWithCompletionHandler(h); },
             kinds::kLogoutRqt, kinds::kLogoutRsp, &ClientCore::onLogoutResponse},
            {"deleteUserFromDevice",
             [&client](auto h) { client.deleteUserFromDevice_completionHandler("device-1", h); },
             kinds::kDeleteDeviceRqt, kinds::kDeleteDeviceRsp,
             &ClientCore::onDeleteUserFromDeviceResponse},
            {"updatePassword",
             [&client](auto h) { client.updatePassword_completionHandler("new", h); },
             kinds::kUpdatePasswordRqt, kinds::kUpdatePasswordRsp,
             &ClientCore::onUpdatePasswordResponse},
            {"setProfile",
             [&client, this](auto h) {
                 setState(YXClientStateActive);
                 EXPECT_EQ(
                     client
                         .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                             "Ann", "here", std::nullopt, "image/png", false, h),
                     YXReturnCodeSuccess);
             },
             kinds::kSetProfileRqt, kinds::kSetProfileRsp, &ClientCore::onSetProfileResponse},
            {"syncHistoryFromServer",
             [&client](auto h) { client.syncHistoryFromServerWithCompletionHandler(h); },
             kinds::kGetCallHistoryListRqt, kinds::kGetCallHistoryListRsp,
             &ClientCore::onCallHistoryResponse},
        };
    }

    std::shared_ptr<HistoryOperations> history_;
};

TEST_F(ClientCompletionTimeoutTest, EveryHandlerEndsOnceWithTheTimeoutErrorWhileTheLinkIsDown) {
    YXSettings::setLoginId(std::string("+16502530000"));
    YXSettings::setPassword(std::string("stored"));
    YXClient& client = build();
    ClientCore& core = client::ClientCoreOf::core(client);

    const std::vector<Row> rows = operations(client);

    const int bound =
        YXIDGenerator::kCompletionTimeoutSeconds * YXIDGenerator::kCompletionRetryCount;
    const YXError timeout{"com.VudEVE.NetworkDomain", 408, "Request Timeout"};
    const YXError outcomeUnknown{YXRequestEndedErrorDomain, YXRequestEndedOutcomeUnknown,
                                 "No answer: the password may or may not have been changed"};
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
        // A password change unanswered may have been made: the host hears so.
        EXPECT_EQ((*probe.calls)[0].error, row.kind == kinds::kUpdatePasswordRqt
                                               ? std::optional(outcomeUnknown)
                                               : std::optional(timeout));

        // The service answers after all (a refusal, so that nothing else follows).
        clearDeliveries();
        (core.*row.late)(replyTo(row.kind, {{kQZMessageType, row.reply}, {kQZReturnCode, 4}}));
        step(bound);
        EXPECT_EQ(probe.calls->size(), 1u) << "exactly once";
        for (const auto& d : deliveries())
            EXPECT_EQ(d.name.find("Response"), std::string::npos) << d.name << " posted";
    }
}

// Every operation with a completion handler, through each way it can end:
// answered, refused, cancelled by a logout, cancelled by another account's
// login (the timeout is above). Each handler is called exactly once, on the
// main loop, and the cancellations say why.
TEST_F(ClientCompletionTimeoutTest, EveryHandlerEndsOnceOnTheMainLoopHoweverItsRequestEnds) {
    enum class End { Answered, Refused, LoggedOut, Switched };
    YXClient& client = build();
    ClientCore& core = client::ClientCoreOf::core(client);
    const int bound =
        YXIDGenerator::kCompletionTimeoutSeconds * YXIDGenerator::kCompletionRetryCount;
    for (const End end : {End::Answered, End::Refused, End::LoggedOut, End::Switched}) {
        for (const Row& row : operations(client)) {
            // A logout is not cancelled by itself, and the stream-thread
            // answers are the documented exceptions to the main loop.
            if (end == End::LoggedOut && row.kind == kinds::kLogoutRqt) continue;
            // A page answered goes on to the store, which this fixture has not
            // (the history sync's own tests answer pages).
            if (end == End::Answered && row.kind == kinds::kGetCallHistoryListRqt) continue;
            SCOPED_TRACE(std::string(row.name) + " end " + std::to_string(static_cast<int>(end)));
            client_.reset();
            YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
            YXSettings::setLoginId(std::string("+16502530000"));
            YXSettings::setPassword(std::string("stored"));
            YXClient& fresh = build();
            ClientCore& c = client::ClientCoreOf::core(fresh);
            link_->clear();
            HandlerProbe probe;
            for (const Row& r : operations(fresh))
                if (r.kind == row.kind) r.call(probe.handler());
            pump();
            ASSERT_TRUE(link_->last(row.kind));
            switch (end) {
                case End::Answered:
                case End::Refused:
                    // Made as it arrives: an answer meets its request when it comes.
                    (c.*
                     row.late)(replyTo(row.kind, {{kQZMessageType, row.reply},
                                                  {kQZReturnCode, end == End::Answered ? 1 : 4}}));
                    break;
                case End::LoggedOut:
                    fresh.logoutWithCompletionHandler(nullptr);
                    break;
                case End::Switched: {
                    setState(YXClientStateConnecting);
                    c.login("+16502539999", "pw-b", nullptr);
                    c.onLoginResponse(replyTo(kinds::kLoginRqt, {{kQZReturnCode, 1}}));
                    break;
                }
            }
            step(bound + 1);
            ASSERT_EQ(probe.calls->size(), 1u);
            const auto& call = (*probe.calls)[0];
            const bool streamThread =
                (row.kind == kinds::kLogoutRqt || row.kind == kinds::kDeleteDeviceRqt ||
                 row.kind == kinds::kGetCallHistoryListRqt) &&
                (end == End::Answered || end == End::Refused);
            if (!streamThread) {
                EXPECT_EQ(call.thread, threadName()) << "on the main loop";
            }
            if (end == End::LoggedOut || end == End::Switched) {
                // A login or logout is superseded by the next one; a password
                // change outlives a logout, and then no answer can settle it.
                std::int32_t code =
                    end == End::LoggedOut ? YXRequestEndedLoggedOut : YXRequestEndedAccountSwitched;
                if (row.kind == kinds::kLoginRqt || row.kind == kinds::kLogoutRqt)
                    code = YXRequestEndedSuperseded;
                if (row.kind == kinds::kUpdatePasswordRqt) code = YXRequestEndedOutcomeUnknown;
                ASSERT_TRUE(call.error);
                EXPECT_EQ(call.error->domain, YXRequestEndedErrorDomain);
                EXPECT_EQ(call.error->code, code);
            }
        }
    }
    (void)core;
}

// An operation refused at the call still ends its handler, with the code it
// returned, on the main loop; nothing is sent.
TEST_F(ClientCompletionTimeoutTest, ARefusedProfileChangeCallsItsHandlerOnce) {
    YXClient& client = build();
    struct Row {
        YXClientState state;
        std::optional<std::string> contentType;
        YXReturnCode code;
    } rows[] = {{YXClientStateReady, "image/png", YXReturnCodeClientNotReady},
                {YXClientStateActive, std::nullopt, YXReturnCodeInvalidArgument}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        setState(row.state);
        link_->clear();
        HandlerProbe probe;
        EXPECT_EQ(
            client.setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                "Ann", "here", std::nullopt, row.contentType, false, probe.handler()),
            row.code);
        EXPECT_TRUE(probe.calls->empty()) << "not from inside the call";
        pump();
        ASSERT_EQ(probe.calls->size(), 1u);
        ASSERT_TRUE((*probe.calls)[0].error);
        EXPECT_EQ((*probe.calls)[0].error->code, row.code);
        EXPECT_EQ((*probe.calls)[0].thread, threadName());
        EXPECT_FALSE(link_->last(kinds::kSetProfileRqt));
    }
}

}  // namespace
}  // namespace yx::test
