// The account-wide mute, status privacy, the user's own profile, call
// recordings and the network-time offset the client reads.

#include "ClientFixture.h"

#include "platform/SntpClock.h"
#include "store/StoreSeams.h"
#include "store/WriteRetry.h"
#include "support/WireDispatch.h"
#include "support/SntpResponder.h"
#include "support/WaitUntil.h"
#include "support/RegistryPeer.h"

#include <YXErrorDomain.h>
#include <YXTimeText.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace yx::test {
namespace {

using ClientServicesTest = ClientFixture;

// Holds each upload until the test finishes it.
class HeldUploads final : public client::ProfilePhotoUploader,
                          public client::CallRecordingUploader {
  public:
    struct Photo {
        std::filesystem::path file;
        std::string key, contentType;
        ProfilePhotoUploader::Completion done;
    };
    struct Recording {
        std::string fileName, callId;
        CallRecordingUploader::Completion done;
    };
    void uploadProfilePhoto(const std::filesystem::path& file, const std::string& key,
                            const std::string& contentType,
                            ProfilePhotoUploader::Completion done) override {
        photos.push_back({file, key, contentType, std::move(done)});
    }
    void uploadRecording(const std::string& fileName, const std::string& callId,
                         CallRecordingUploader::Completion done) override {
        recordings.push_back({fileName, callId, std::move(done)});
    }
    std::vector<Photo> photos;
    std::vector<Recording> recordings;
};

// Sets TZ for one test and puts the previous zone back.
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---------------------------------------------------------------- mute and privacy

TEST_F(ClientServicesTest, MuteSendsTheFlagTypeAndActionAndPersistsAtOnce) {
    YXSettings::setLoginId("15550001");
    struct Row {
        bool mute;
        std::int32_t action;
        std::int32_t muteType;
    } rows[] = {{true, 1, 1}, {false, 2, 2}, {true, 4, 1}, {false, 4, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.mute << " " << row.action);
        link_->clear();
        client().muteNotifications_forType(row.mute, row.action);
        EXPECT_EQ(YXSettings::getMuteAllNotificationStatus(), row.mute);
        const auto r = link_->last(387);
        ASSERT_TRUE(r);
        EXPECT_EQ(getString(*r, kQZUserName), "15550001");
        EXPECT_EQ(getString(*r, kQZRemoteUserName), "15550001");
        EXPECT_EQ(getBool(*r, kQZMuteAll), row.mute);
        EXPECT_EQ(getInt32(*r, kQZMuteType), row.muteType);
        EXPECT_EQ(getInt32(*r, kQZMuteAction), row.action);
        // Unmuting carries the same ten-year expiry.
        EXPECT_GT(getInt64(*r, kQZMuteExpiry).value_or(0), 2000000000000);
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(*r, kQZTransactionId)));
    }
}

TEST_F(ClientServicesTest, MuteExpiryIsTenYearsOfLocalCalendarDaysInMillisecondsOfNetworkTime) {
    ZoneScope zone("Europe/Berlin");
    // 2026-03-30 12:00:00.1234 in Berlin (summer time, UTC+2) on the network
    // clock; the device runs 2.5 s behind it.
    const double network = 1774864800.1234;
    clock_ = std::make_shared<FixedClock>(-2.5);
    deviceNow_ = network - 2.5;
    client().muteNotifications_forType(true, 4);
    // 3650 days on is 2036-03-27, before that year's change to summer time
    // (UTC+1): noon there is one hour more than 3650 x 86,400 s later.
    const std::int64_t noonThen = 2090228400;  // 2036-03-27 12:00:00 +01:00
    ASSERT_EQ(noonThen - 1774864800, 3650 * 86400 + 3600);
    EXPECT_EQ(getInt64(*link_->last(387), kQZMuteExpiry), noonThen * 1000 + 123);
}

TEST_F(ClientServicesTest, StatusPrivacyAcceptsZeroToTwoAndReturnsTheValueOfThisProcess) {
    YXSettings::setStatusPrivacy(2);
    // Right after start the field is 0 while the persisted value is 2.
    EXPECT_EQ(client().changeStatusPrivacySettings(7), 0);
    EXPECT_EQ(client().getStatusPrivacySettings(), 2);

    EXPECT_EQ(client().changeStatusPrivacySettings(1), 1);
    EXPECT_EQ(YXSettings::getStatusPrivacy(), 1);
    for (std::int64_t invalid : {3, -1, 100}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(client().changeStatusPrivacySettings(invalid), 1);
        EXPECT_EQ(client().getStatusPrivacySettings(), 1);
    }
    EXPECT_EQ(client().changeStatusPrivacySettings(0), 0);
    EXPECT_EQ(client().getStatusPrivacySettings(), 0);
}

// ---------------------------------------------------------------- profile

TEST_F(ClientServicesTest, SetProfileRefusesOutsideActiveAndWithoutAContentType) {
    struct Row {
        const char* name;
        YXClientState state;
        std::optional<std::string> contentType;
        YXReturnCode want;
    } rows[] = {
        {"ready", YXClientStateReady, "image/png", YXReturnCodeClientNotReady},
        {"init", YXClientStateInit, "image/png", YXReturnCodeClientNotReady},
        {"connecting, no type", YXClientStateConnecting, std::nullopt, YXReturnCodeClientNotReady},
        {"active, no type", YXClientStateActive, std::nullopt, YXReturnCodeInvalidArgument},
        {"with SIP, no type", YXClientStateActiveWithSIP, std::nullopt,
         YXReturnCodeInvalidArgument},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setState(row.state);
        EXPECT_EQ(
            client()
                .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                    "Ann", "busy", Bytes{1, 2, 3}, row.contentType, false, nullptr),
            row.want);
    }
    EXPECT_TRUE(link_->sent().empty());
    EXPECT_EQ(YXSettings::getDisplayName(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "profile"));
}

TEST_F(ClientServicesTest, SetProfileWithNothingButATypeSendsOnlyKindIdAndHandler) {
    setState(YXClientStateActive);
    HandlerProbe probe;
    EXPECT_EQ(
        client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
            std::nullopt, std::nullopt, std::nullopt, "image/png", false, probe.handler()),
        YXReturnCodeSuccess);
    const auto r = link_->last(63);
    ASSERT_TRUE(r);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *r) keys.push_back(k);
    std::vector<std::string> want = {kQZCompletionHandler, kQZMessageType, kQZTransactionId};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys, want);
}

TEST_F(ClientServicesTest, RemovingThePhotoIgnoresItsBytesAndClearsTheStoredName) {
    YXSettings::setProfileImagePath("old.png");
    auto uploads = std::make_shared<HeldUploads>();
    photoUploader_ = uploads;
    setState(YXClientStateActive);
    EXPECT_EQ(
        client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
            "Ann", "away", Bytes{0xff, 0xd8}, "image/jpeg", true, nullptr),
        YXReturnCodeSuccess);
    EXPECT_TRUE(uploads->photos.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "profile"));
    EXPECT_EQ(YXSettings::getProfileImagePath(), "");
    EXPECT_EQ(YXSettings::getDisplayName(), "Ann");
    EXPECT_EQ(YXSettings::getStatusText(), "away");
    const auto r = link_->last(63);
    ASSERT_TRUE(r);
    EXPECT_EQ(getString(*r, kQZProfilePicture), "");
    EXPECT_EQ(getString(*r, kQZProfileName), "Ann");
    EXPECT_EQ(getString(*r, kQZStatusMessage), "away");
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(*r, kQZTransactionId)));
}

TEST_F(ClientServicesTest, APhotoIsWrittenUnderItsKeyAndTheRequestWaitsForTheUpload) {
    struct Row {
        const char* contentType;
        const char* extension;
    } rows[] = {{"image/jpeg", ".jpg"}, {"image/png", ".png"}, {"image/gif", ""}};
    auto uploads = std::make_shared<HeldUploads>();
    photoUploader_ = uploads;
    setState(YXClientStateActive);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contentType);
        link_->clear();
        uploads->photos.clear();
        const Bytes photo = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10};
        client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
            "Ann", std::nullopt, photo, row.contentType, false, nullptr);
        ASSERT_EQ(uploads->photos.size(), 1u);
        const auto& upload = uploads->photos.front();
        const std::string fileName = upload.key + row.extension;
        EXPECT_EQ(upload.key.size(), 36u);
        EXPECT_EQ(upload.file, dir_.path() / "profile" / fileName);
        EXPECT_EQ(upload.contentType, row.contentType);
        EXPECT_EQ(readAll(upload.file), std::string(photo.begin(), photo.end()));
        EXPECT_EQ(YXSettings::getDisplayName(), "Ann");
        EXPECT_TRUE(link_->sent().empty()) << "sent before the upload ended";

        upload.done(upload.key, nullptr);
        const auto r = link_->last(63);
        ASSERT_TRUE(r);
        EXPECT_EQ(getString(*r, kQZProfilePicture), upload.key);
        EXPECT_EQ(YXSettings::getProfileImagePath(), fileName);
    }
    // Only the photos are in the folder: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() / "profile"),
                            std::filesystem::directory_iterator()),
              3);
}

// A profile photo whose upload outlives its login (a logout, another
// account's login; the end cancels the upload, or it ends well all the same):
// no profile change goes out under the next login, the photo's name is not
// stored in its settings, and the handler hears once why.
TEST_F(ClientServicesTest, AProfilePhotoUploadOutlivingItsLoginSendsNothing) {
    auto uploads = std::make_shared<HeldUploads>();
    photoUploader_ = uploads;
    life_ = std::make_shared<LoginLife>();
    (void)life_->loggedIn("a@x");
    setState(YXClientStateActive);
    const Error cancelled{"storage", 2, "cancelled"};
    for (const bool logout : {true, false}) {
        for (const bool uploaded : {false, true}) {
            SCOPED_TRACE(std::string(logout ? "logout" : "another account") +
                         (uploaded ? ", uploaded" : ", cancelled"));
            link_->clear();
            uploads->photos.clear();
            YXSettings::setProfileImagePath("old.png");
            HandlerProbe probe;
            client()
                .setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
                    "Ann", std::nullopt, Bytes{1, 2}, "image/png", false, probe.handler());
            ASSERT_EQ(uploads->photos.size(), 1u);
            if (logout)
                life_->end(LifeEnd::Logout);
            else
                EXPECT_TRUE(life_->loggedIn(uploaded ? "b@x" : "c@x"));
            YXSettings::setProfileImagePath("next.png");  // the next login's own
            const auto& upload = uploads->photos.front();
            upload.done(upload.key, uploaded ? nullptr : &cancelled);
            pump();
            EXPECT_FALSE(link_->last(63)) << "sent under the next login";
            EXPECT_EQ(YXSettings::getProfileImagePath(), "next.png");
            ASSERT_EQ(probe.calls->size(), 1u);
            const auto& error = probe.calls->front().error;
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, YXRequestEndedErrorDomain);
            EXPECT_EQ(error->code,
                      logout ? YXRequestEndedLoggedOut : YXRequestEndedAccountSwitched);
            if (logout) {
                EXPECT_FALSE(life_->loggedIn("a@x"));
            }
        }
    }
}

TEST_F(ClientServicesTest, AFailedUploadStillChangesNameAndStatusAndReportsTheError) {
    setState(YXClientStateActive);
    YXSettings::setProfileImagePath("old.png");
    // No uploader installed: the default fails at once.
    HandlerProbe probe;
    client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
        "Ann", "away", Bytes{1, 2}, "image/png", false, probe.handler());
    const auto r = link_->last(63);
    ASSERT_TRUE(r);
    EXPECT_FALSE(find(*r, kQZProfilePicture));
    EXPECT_EQ(getString(*r, kQZProfileName), "Ann");
    EXPECT_EQ(getString(*r, kQZStatusMessage), "away");
    EXPECT_EQ(YXSettings::getProfileImagePath(), "old.png");

    // The answer reaches the handler on the main loop, with the upload's error.
    core().onSetProfileResponse(replyTo(63, {{kQZMessageType, 64}, {kQZReturnCode, 1}}));
    EXPECT_TRUE(probe.calls->empty());
    pump();
    ASSERT_EQ(probe.calls->size(), 1u);
    EXPECT_EQ(getInt32(probe.calls->front().response, kQZReturnCode), 1);
    ASSERT_TRUE(probe.calls->front().error);
    EXPECT_EQ(probe.calls->front().error->description, "transfer not available");
    EXPECT_EQ(probe.calls->front().thread, threadName()) << "the test thread pumps the main loop";
    EXPECT_TRUE(named(kYXSetProfileResponseNotification).empty());
}

TEST_F(ClientServicesTest, TheAnswerGoesToTheHandlerOrTheNotificationAndTheEntryStays) {
    setState(YXClientStateActive);
    HandlerProbe probe;
    client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
        "Ann", std::nullopt, std::nullopt, "image/png", false, probe.handler());
    core().onSetProfileResponse(replyTo(63, {{kQZReturnCode, 2}}));
    // The same answer again meets no request: the handler is not called again,
    // and the host hears it as an answer to nothing of its own.
    core().onSetProfileResponse(replyTo(63, {{kQZReturnCode, 2}}));
    pump();
    ASSERT_EQ(probe.calls->size(), 1u) << "a handler is called once";
    EXPECT_FALSE(probe.calls->front().error) << "a refusal is read from the return code";
    EXPECT_EQ(getInt32(probe.calls->front().response, kQZReturnCode), 2);

    client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
        "Bea", std::nullopt, std::nullopt, "image/png", false, nullptr);
    core().onSetProfileResponse(replyTo(63, {{kQZReturnCode, 1}}));
    core().onSetProfileResponse(
        YXResponse{{kQZTransactionId, std::uint64_t{999999}}, {kQZReturnCode, 1}});
    pump();
    EXPECT_EQ(named(kYXSetProfileResponseNotification).size(), 3u);
    EXPECT_EQ(probe.calls->size(), 1u);
}

// ---------------------------------------------------------------- call recordings

TEST_F(ClientServicesTest, RecordingsAreReportedOnlyOnceUploadedAndTheAnswerMarksTheRow) {
    auto uploads = std::make_shared<HeldUploads>();
    recordingUploader_ = uploads;
    store_->recordings = {{{kQZMessageID, "call-1"}, {kQZFileName, "call-1.m4a"}},
                          {{kQZMessageID, "call-2"}, {kQZFileName, "call-2.m4a"}}};
    client().uploadPendingCallRecordings();
    ASSERT_EQ(uploads->recordings.size(), 2u);
    EXPECT_EQ(uploads->recordings[0].callId, "call-1");
    EXPECT_EQ(uploads->recordings[0].fileName, "call-1.m4a");
    EXPECT_EQ(uploads->recordings[1].callId, "call-2");
    EXPECT_TRUE(link_->sent().empty());

    const Error failed{YXClientErrorDomain, 500, "upload failed"};
    uploads->recordings[0].done(&failed);
    uploads->recordings[1].done(nullptr);
    ASSERT_EQ(link_->kinds(), std::vector<std::int32_t>{347});
    const YXRequest r = *link_->last(347);
    EXPECT_EQ(getString(r, kQZStreamID), "call-2");
    EXPECT_EQ(getString(r, kQZFileName), "call-2.m4a");
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry_, *getUInt64(r, kQZTransactionId)));
    EXPECT_TRUE(store_->transferUpdates.empty()) << "the uploader marks the row, not the client";

    core().onSetCallRecordingFilenameResponse(YXResponse{{kQZMessageType, 348},
                                                         {kQZStreamID, "call-2"},
                                                         {kQZReturnCode, 0},
                                                         {kQZReasonPhrase, "refused"}});
    using Update = std::pair<std::string, std::int64_t>;
    EXPECT_EQ(store_->transferUpdates, (std::vector<Update>{{"call-2", 7}}));
}

// The service's answer to a recording's file name while the store cannot mark
// the row uploaded: the answer is not sent again, so the mark is kept and
// written once the store writes. Meanwhile and after, no pass uploads the
// recording again and no second 347 goes out.
TEST_F(ClientServicesTest, AnAnsweredRecordingWhoseMarkFailsIsMarkedOnceAndNotUploadedAgain) {
    auto uploads = std::make_shared<HeldUploads>();
    recordingUploader_ = uploads;
    auto clock = std::make_shared<platform::ManualTimeSource>();
    platform::RunLoop retryLoop{"retry", clock};
    answerRetry_ = store::WriteRetry::make(&retryLoop);
    store_->recordings = {{{kQZMessageID, "call-1"}, {kQZFileName, "call-1.m4a"}}};
    client().uploadPendingCallRecordings();
    ASSERT_EQ(uploads->recordings.size(), 1u);
    uploads->recordings[0].done(nullptr);
    ASSERT_EQ(link_->kinds(), std::vector<std::int32_t>{347});
    const std::uint64_t tx = *getUInt64(*link_->last(347), kQZTransactionId);

    store_->transferFails = true;
    {
        LogCapture quiet;
        dispatch::Receivers to;
        to.system = client::ClientCoreOf::shared(client());
        to.registry = &registry_;
        deliverThroughDispatch(
            to, WireRecord(348).id(tx).ret(quelnet::E_200_OK).set("sCallId", "call-1"));
        pump();
        // Another call's end runs a pass while the row still waits.
        client().uploadPendingCallRecordings();
    }
    EXPECT_EQ(uploads->recordings.size(), 1u) << "uploaded again while its mark waits";
    EXPECT_TRUE(store_->transferUpdates.empty());
    EXPECT_EQ(answerRetry_->size(), 1u);

    store_->transferFails = false;
    for (int i = 0; i < 4; ++i) {
        clock->advance(store::WriteRetry::kLongestDelay);
        while (retryLoop.runOnce()) {
        }
        pump();
    }
    using Update = std::pair<std::string, std::int64_t>;
    EXPECT_EQ(store_->transferUpdates, (std::vector<Update>{{"call-1", 7}}));
    EXPECT_EQ(answerRetry_->size(), 0u);
    store_->recordings = {};  // marked uploaded: no longer pending
    client().uploadPendingCallRecordings();
    EXPECT_EQ(uploads->recordings.size(), 1u);
    EXPECT_EQ(link_->kinds(), std::vector<std::int32_t>{347}) << "a second 347";
}

// A recording whose upload ends after its login ended (a logout, another
// account's login) is reported to nobody, and the next login's pass is not
// held back by what the ended one had under way.
TEST_F(ClientServicesTest, ARecordingUploadedAfterItsLoginEndedIsNotReported) {
    auto uploads = std::make_shared<HeldUploads>();
    recordingUploader_ = uploads;
    life_ = std::make_shared<LoginLife>();
    (void)life_->loggedIn("a@x");
    const Error failed{YXClientErrorDomain, 500, "upload failed"};
    for (const bool logout : {true, false}) {
        SCOPED_TRACE(logout ? "logout" : "another account");
        const std::string tag = logout ? "1" : "2";
        const Dictionary held{{kQZMessageID, "held-" + tag}, {kQZFileName, "h" + tag + ".m4a"}};
        const Dictionary waiting{{kQZMessageID, "up-" + tag}, {kQZFileName, "u" + tag + ".m4a"}};
        const std::size_t base = uploads->recordings.size();
        store_->recordings = {held, waiting};
        client().uploadPendingCallRecordings();
        ASSERT_EQ(uploads->recordings.size(), base + 2);
        uploads->recordings[base + 1].done(nullptr);  // up; the service's answer not yet in
        ASSERT_EQ(link_->kinds(), std::vector<std::int32_t>{347});
        link_->clear();

        if (logout)
            life_->end(LifeEnd::Logout);
        else
            EXPECT_TRUE(life_->loggedIn("b@x"));
        uploads->recordings[base].done(nullptr);
        pump();
        EXPECT_TRUE(link_->kinds().empty()) << "an ended login's recording was reported";

        client().uploadPendingCallRecordings();
        ASSERT_EQ(uploads->recordings.size(), base + 4)
            << "the ended login's uploads held the rows back";
        EXPECT_EQ(uploads->recordings[base + 2].callId, "held-" + tag);
        EXPECT_EQ(uploads->recordings[base + 3].callId, "up-" + tag);
        uploads->recordings[base + 2].done(&failed);
        uploads->recordings[base + 3].done(&failed);
        if (logout) {
            EXPECT_FALSE(life_->loggedIn("a@x"));
        }
    }
}

// Every recorded call's end runs a pass; a row stays waiting (5) while its
// upload runs. A pass leaves a recording whose upload is under way alone, so
// each recording is uploaded and reported once; once that upload has ended, a
// later pass may try a row that still waits.
TEST_F(ClientServicesTest, ARecordingBeingUploadedIsNotUploadedAgainByTheNextPass) {
    auto uploads = std::make_shared<HeldUploads>();
    recordingUploader_ = uploads;
    const Dictionary first{{kQZMessageID, "call-1"}, {kQZFileName, "call-1.m4a"}};
    const Dictionary second{{kQZMessageID, "call-2"}, {kQZFileName, "call-2.m4a"}};
    store_->recordings = {first};
    client().uploadPendingCallRecordings();
    store_->recordings = {first, second};
    client().uploadPendingCallRecordings();
    ASSERT_EQ(uploads->recordings.size(), 2u);
    EXPECT_EQ(uploads->recordings[0].callId, "call-1");
    EXPECT_EQ(uploads->recordings[1].callId, "call-2");

    const Error failed{YXClientErrorDomain, 500, "upload failed"};
    uploads->recordings[0].done(nullptr);
    uploads->recordings[1].done(&failed);
    ASSERT_EQ(link_->kinds(), std::vector<std::int32_t>{347});
    EXPECT_EQ(getString(*link_->last(347), kQZStreamID), "call-1");

    store_->recordings = {second};  // say the failed row was left waiting
    client().uploadPendingCallRecordings();
    ASSERT_EQ(uploads->recordings.size(), 3u);
    EXPECT_EQ(uploads->recordings[2].callId, "call-2");
}

// The upload has ended but the service has not answered yet: the row still
// waits in the store, and a pass in that window must not upload it again. A new
// connection, on which the old answer can no longer come, lets it go.
TEST_F(ClientServicesTest, ARecordingAwaitingTheServicesAnswerIsNotUploadedAgain) {
    auto uploads = std::make_shared<HeldUploads>();
    recordingUploader_ = uploads;
    const Dictionary first{{kQZMessageID, "call-1"}, {kQZFileName, "call-1.m4a"}};
    const Dictionary second{{kQZMessageID, "call-2"}, {kQZFileName, "call-2.m4a"}};
    store_->recordings = {first, second};
    client().uploadPendingCallRecordings();
    ASSERT_EQ(uploads->recordings.size(), 2u);
    uploads->recordings[0].done(nullptr);
    uploads->recordings[1].done(nullptr);
    client().uploadPendingCallRecordings();
    EXPECT_EQ(uploads->recordings.size(), 2u) << "uploaded again before the answer";

    core().onSetCallRecordingFilenameResponse(
        YXResponse{{kQZMessageType, 348}, {kQZStreamID, "call-1"}, {kQZReturnCode, 1}});
    store_->recordings = {first, second};  // say the row was not marked
    client().uploadPendingCallRecordings();
    ASSERT_EQ(uploads->recordings.size(), 3u);
    EXPECT_EQ(uploads->recordings[2].callId, "call-1");

    core().connectionStatusChanged(YXConnectionStatusConnected);
    store_->recordings = {second};
    client().uploadPendingCallRecordings();
    ASSERT_EQ(uploads->recordings.size(), 4u);
    EXPECT_EQ(uploads->recordings[3].callId, "call-2");
}

// ---------------------------------------------------------------- network time

TEST_F(ClientServicesTest, TheMeasuredOffsetCorrectsTheClientAndTheStoreClock) {
    // The clock measures at once, so the client is asked while its first
    // server stays silent; the (manual) reply timeout then moves the clock on
    // to the one that answers.
    SntpResponder silent, ntp;
    silent.setFault(SntpResponder::Fault::Silent);
    ntp.setSkew(2.5);
    auto time = std::make_shared<platform::ManualTimeSource>();
    auto queries = std::make_shared<std::atomic<int>>(0);
    platform::SntpClock::Options o;
    o.servers = {silent.address(), ntp.address()};
    o.timeSource = time;
    o.observer = [queries](const platform::SntpEvent& e) {
        if (e.kind == platform::SntpEvent::Query) ++*queries;
    };
    auto sntp = std::make_shared<platform::SntpClock>(std::move(o));
    clock_ = sntp;
    store::setTimeOffsetSource([this] { return client().getTimeOffset(); });
    ASSERT_TRUE(waitUntil([&] { return queries->load() == 1; }));
    EXPECT_EQ(client().getTimeOffset(), 0) << "unmeasured";

    time->advance(platform::SntpClock::kReplyTimeout);
    ASSERT_TRUE(waitUntil([&] { return std::isfinite(sntp->offset()); }));
    // The tolerance is far above a loopback round trip.
    EXPECT_NEAR(client().getTimeOffset(), 2.5, 0.1);
    const double ahead =
        std::chrono::duration<double>(adjustedDate() - std::chrono::system_clock::now()).count();
    EXPECT_NEAR(ahead, 2.5, 0.1);
    store::setTimeOffsetSource(nullptr);
}

}  // namespace
}  // namespace yx::test
