// Push handling, the service's pending-traffic notice and the profile, end to
// end through the shared client against the scripted account service over
// loopback TLS. Each test runs in its own process and builds the SDK afresh.

#include <YXBackgroundTasks.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/Platform.h>

#include "client/ClientCore.h"
#include "config/MemoryDefaults.h"
#include "config/PropertyList.h"
#include "config/SecretStore.h"
#include "E2EAccount.h"
#include "support/LoopbackEnvelope.h"
#include "support/ScriptedAccountService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace yx::test {
namespace {

class ClientServicesE2ETest : public ::testing::Test {
  protected:
    // Sets up everything process-wide before the tests touch client(), which builds the SDK on
    // first use. Automatic login is off in the configuration and the account already exists, so
    // each test decides for itself when and how the login happens.
    void SetUp() override {
        platform::Paths::setResources(dir_.path());
        platform::Paths::setDocuments(dir_.path() / "Documents");
        platform::Paths::setCaches(dir_.path() / "Caches");
        platform::Paths::setApplicationId("yx-services-e2e");
        setSecretStore(makeUnavailableSecretStore());
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());

        const ServerIdentity identity = ca_.issueServer();
        const TestCaFiles files = ca_.writeTo(dir_.path(), identity);
        // The service must be running before the configuration is put together, as its port is
        // known only then.
        service_ =
            std::make_unique<ScriptedAccountService>(ScriptedAccountService::Options{identity});
        service_->addAccount(kUser, kPassword);
        const Dictionary config{
            {"YXApplicationName", "Demo"},
            {"YXApplicationKey", "demo-key"},
            {"YXAutoLoginEnabled", false},
            {"YXTrustedCAFile", files.caCert.string()},
            {"YXCloudConfiguration",
             Dictionary{{"YXCloudAddress", "localhost"},
                        {"YXCloudPort", static_cast<std::int64_t>(service_->port())}}},
        };
        std::ofstream(dir_.path() / YXConfiguration::kFileName) << plist::toXml(config);
    }

    YXClient& client() { return YXClient::sharedInstance(); }

    // The first poll builds the client and so starts the connection. Tests wait for Ready before
    // sending, because a request made before the link is up would be lost.
    bool waitForState(YXClientState s) {
        return waitUntil([&] { return client().getClientState() == s; });
    }
    std::vector<ReceivedFrame> frames() const { return service_->loopback().receivedFrames(); }
    // The kinds the service received after the first `skip` frames, in order.
    std::vector<std::int32_t> kindsAfter(std::size_t skip) const {
        // With skip equal to an earlier frames().size(), the result holds just what came since:
        // after 5 frames, skip 5 starts at index 5, the sixth. A skip at or past the end gives an
        // empty list.
        std::vector<std::int32_t> out;
        const auto all = frames();
        for (std::size_t i = skip; i < all.size(); ++i) out.push_back(all[i].kind);
        return out;
    }
    std::optional<quelnet::msg> lastOfKind(std::int32_t kind) const {
        const auto all = frames();
        // Goes from the newest frame to the oldest, so when a kind was sent more than once the
        // latest is the one parsed.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->kind == kind) return parseEnvelope(*it);
        return std::nullopt;
    }
    // Satisfied by any frame of this kind since the service started, also one that came before the
    // call. It marks a new event only if the kind has not been seen yet in the test.
    bool waitForKind(std::int32_t kind) {
        return waitUntil([&] { return lastOfKind(kind).has_value(); });
    }

    TempDir dir_{"yx-services-e2e"};
    TestCa ca_;
    std::unique_ptr<ScriptedAccountService> service_;
};

TEST_F(ClientServicesE2ETest, AChatPushWhileConnectedLogsInForItThenAsksForChats) {
    // The credentials are stored before the client is built, so the push finds them and can log in
    // without the user. Nothing in this test calls the login itself.
    YXSettings::setLoginId(kUser);
    YXSettings::setPassword(kPassword);
    ASSERT_TRUE(waitForState(YXClientStateReady));

    const auto payload = YXClient::pushPayloadFromJSON(R"({"aps":{"text":9,"alert":"New"}})");
    ASSERT_TRUE(payload);
    // Returns before the login has been answered, so its result says only that the push was
    // accepted. What it sets off is awaited on the service's side.
    EXPECT_EQ(client().processPushNotification(*payload), 0);

    ASSERT_TRUE(waitForKind(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT));
    const auto login = lastOfKind(quelnet::E_LOGIN_RQT);
    ASSERT_TRUE(login);
    // The login carries the push's type only inside the SDK (the wire's field
    // stays unset); it shows in the ask for chats that follows the answer.
    EXPECT_TRUE(login->stloginreq().has_spresencenotupdate());
    // The has_ check above matters because an unset field would also read as false: the field must
    // be present on the wire and true.
    EXPECT_TRUE(login->stloginreq().spresencenotupdate());
    // The ask for chats follows the login's answer.
    const auto kinds = kindsAfter(0);
    // find gives the first login and the first ask, so comparing the iterators compares their
    // order of arrival. Were the login missing, loginAt would be the end and the comparison would
    // fail.
    const auto loginAt = std::find(kinds.begin(), kinds.end(), quelnet::E_LOGIN_RQT);
    const auto askAt =
        std::find(kinds.begin(), kinds.end(), quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT);
    EXPECT_LT(loginAt, askAt);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT),
              1);
    // The push asks for chats only, in contrast to the service's own notice in the next test,
    // which leads to a request for everything.
    EXPECT_EQ(lastOfKind(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT)
                  ->stgetmypendingnotificationsreq()
                  .spendingnotificationtype(),
              quelnet::E_CHAT_REQUEST);
    EXPECT_TRUE(waitUntil([&] { return client().isClientActive(); }));
}

TEST_F(ClientServicesE2ETest, ThePendingNoticeIsAcknowledgedThenEverythingIsAskedFor) {
    ASSERT_TRUE(waitForState(YXClientStateReady));
    // The handler uses these locals by reference from another thread, so the test must see
    // answered become true before it goes on.
    std::mutex mu;
    bool answered = false;
    client().login_withPassword_completionHandler(kUser, kPassword,
                                                  [&](const Dictionary&, const Error*) {
                                                      std::lock_guard lock(mu);
                                                      answered = true;
                                                  });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mu);
        return answered;
    }));
    // The handler's call and the client's active state are separate events, and the first doesn't
    // imply the second, so each is awaited.
    ASSERT_TRUE(waitUntil([&] { return client().isClientActive(); }));
    // What the login sets off (SIP registration, follow-ups) settles first.
    ASSERT_TRUE(waitForKind(quelnet::E_REGISTER_SIP_USER_RQT));
    // Taken only after the registration request has been seen, so that the login's own traffic
    // lies before this mark and the notice's answers after it.
    const std::size_t before = frames().size();

    // The id the service gave this notice. It is compared below with the one in the
    // acknowledgement.
    const std::uint64_t noticeId = service_->pushPendingNotifications();
    ASSERT_TRUE(waitForKind(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT));
    auto kinds = kindsAfter(before);
    // Other traffic may interleave; the two answers to the notice come in order.
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(),
                               [](std::int32_t k) {
                                   return k != quelnet::E_USER_PENDING_NOTIFICATIONS_RSP &&
                                          k != quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT;
                               }),
                kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{quelnet::E_USER_PENDING_NOTIFICATIONS_RSP,
                                                quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT}));
    const auto ack = lastOfKind(quelnet::E_USER_PENDING_NOTIFICATIONS_RSP);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->stuserpendingnotificationsres().ret(), quelnet::E_200_OK);
    EXPECT_EQ(ack->stuserpendingnotificationsres().ulltransid(), noticeId);
    EXPECT_EQ(lastOfKind(quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT)
                  ->stgetmypendingnotificationsreq()
                  .spendingnotificationtype(),
              quelnet::E_ALL_REQUESTS);
}

TEST_F(ClientServicesE2ETest, SetProfileReachesTheServiceAndItsAnswerTheHandlerOnTheMainLoop) {
    ASSERT_TRUE(waitForState(YXClientStateReady));
    // A null handler is accepted here. The test learns of the login from the client's state
    // instead.
    client().login_withPassword_completionHandler(kUser, kPassword, nullptr);
    ASSERT_TRUE(waitUntil([&] { return client().isClientActive(); }));

    std::mutex mu;
    // Empty until the handler has run, so it serves both as the signal and as the store for what
    // arrived. The mutex covers it because the handler runs on another thread.
    std::optional<std::pair<Dictionary, std::string>> got;
    const auto rc =
        client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
            "Ann Example", "In a meeting", std::nullopt, "image/png", false,
            [&](const Dictionary& response, const Error* error) {
                // Checked inside the handler, as the error pointer is looked at only during the
                // call and is not kept.
                EXPECT_EQ(error, nullptr);
                char name[32] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                std::lock_guard lock(mu);
                got.emplace(response, name);
            });
    // The return value says the request was taken on. The service's verdict comes later, through
    // the handler.
    EXPECT_EQ(rc, YXReturnCodeSuccess);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mu);
        return got.has_value();
    }));
    std::lock_guard lock(mu);
    EXPECT_EQ(getInt32(got->first, kQZReturnCode), 1);
    EXPECT_EQ(got->second, "MainQueue");
    const auto profiles = service_->profilesSet();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].susername(), "Ann Example");
    EXPECT_EQ(profiles[0].spresencestatusmsg(), "In a meeting");
    // No photo was given and no removal asked for, so the request must leave the photo id unset
    // instead of sending an empty one.
    EXPECT_FALSE(profiles[0].has_sprofilepicid());
    // The new name and status are stored locally as well. They are read after the handler has run,
    // so the client must have saved them by then.
    EXPECT_EQ(YXSettings::getDisplayName(), "Ann Example");
    EXPECT_EQ(YXSettings::getStatusText(), "In a meeting");
}

// Uploads that succeed at once, as a working transfer would.
class StoredUploads final : public client::CallRecordingUploader {
  public:
    void uploadRecording(const std::string&, const std::string&, Completion done) override {
        done(nullptr);
    }
};

TEST_F(ClientServicesE2ETest, AnUploadedRecordingIsNamedToTheServiceWhoseAnswerMarksItsRow) {
    ASSERT_TRUE(waitForState(YXClientStateReady));
    client().login_withPassword_completionHandler(kUser, kPassword, nullptr);
    ASSERT_TRUE(waitUntil([&] { return client().isClientActive(); }));

    // A recorded call waiting for its upload.
    YXDataStore& store = YXDataStore::sharedInstance();
    // The three closing numbers are direction, call type and status, in the order the method's
    // name gives them.
    store.addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
        "call-e2e-1", "15550002", kUser, "2026-12-13 10:00:00.000", "2026-12-13 10:05:00.000", 0, 0,
        3);
    ASSERT_TRUE(store.historyRecord_setCallRecordingPath("call-e2e-1", "call-e2e-1.m4a"));
    store.historyRecord_updateTransferStatus("call-e2e-1", 5);
    // Confirms the starting point: with a recording path and transfer status 5 the row counts as
    // pending. Without this check the upload could find nothing to do and the wait below would
    // fail with no hint why.
    ASSERT_EQ(store.fetchPendingCallRecordings()->size(), 1u);

    // Attached before the upload is asked for, so the client uses this uploader. It goes in
    // through the client's core, as the public API used here offers no place for it.
    yx::client::ClientCoreOf::core(client()).attachUploaders(nullptr,
                                                             std::make_shared<StoredUploads>());
    client().uploadPendingCallRecordings();
    // The upload itself ends at once, but the row changes to 7 only after the service has answered
    // the message that names the file, which takes a round trip.
    ASSERT_TRUE(waitUntil([&] {
        const auto row = store.getHistoryRecordByID("call-e2e-1");
        return row && row->transferStatus() == 7;
    }));
    using Named = std::pair<std::string, std::string>;
    // Exactly one pair of call id and file name, so a recording named twice would fail here too.
    EXPECT_EQ(service_->recordingFileNames(),
              (std::vector<Named>{{"call-e2e-1", "call-e2e-1.m4a"}}));
    EXPECT_TRUE(store.fetchPendingCallRecordings()->empty());
}

}  // namespace
}  // namespace yx::test
