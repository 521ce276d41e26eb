// The storage transfers the shared client installs, end to end: the scripted
// account service over loopback TLS hands out the storage keys at login, the
// verified S3 service stores the objects. Each test runs in its own process and
// builds the SDK afresh.

#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXFTSession.h>
#include <YXHistory.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <YXStoreTypes.h>
#include <yx/Platform.h>

#include "config/MemoryDefaults.h"
#include "config/PropertyList.h"
#include "config/SecretStore.h"
#include "media/S3Objects.h"
#include "E2EAccount.h"
#include "support/LoopbackEnvelope.h"
#include "support/ProtoText.h"
#include "support/NodeServices.h"
#include "support/ScriptedAccountService.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

namespace yx::test {
namespace {

// Runs the shared client against two local services and compares what each side ends up with: the
// object's bytes in the S3 data folder, the requests the account service received, and the rows
// and files the client keeps locally. SetUp joins the two services by giving the account service
// the S3 service's own keys and bucket, then writes the configuration that leads the client to
// both. A test calls logIn first, starts one transfer, waits for its last visible effect and only
// then compares. The waits matter because the transfers finish after the call that starts them has
// returned.
class TransfersE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first, so that a machine without the S3 service skips the test before any
        // process-wide setting is changed.
        if (!s3_.start()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
        platform::Paths::setResources(dir_.path());
        platform::Paths::setDocuments(dir_.path() / "Documents");
        platform::Paths::setCaches(dir_.path() / "Caches");
        platform::Paths::setApplicationId("yx-transfers-e2e");
        setSecretStore(makeUnavailableSecretStore());
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());

        const ServerIdentity identity = ca_.issueServer();
        const TestCaFiles files = ca_.writeTo(dir_.path(), identity);
        // These must be filled in before the options are moved into the service. They name the
        // same bucket that stored() reads, so an upload made with the keys from login can be found
        // there.
        ScriptedAccountService::Options options{identity};
        options.storage.accessKey = s3_.accessKey();
        options.storage.accessSecret = s3_.secret();
        options.storage.bucketName = s3_.bucket();
        options.storage.region = s3_.region();
        service_ = std::make_unique<ScriptedAccountService>(std::move(options));
        service_->addAccount(kUser, kPassword);
        // The port is known only once the account service exists, so the configuration is built
        // after it. Automatic login is off, which leaves the login to logIn and its known account.
        const Dictionary config{
            {"YXApplicationName", "Demo"},
            {"YXApplicationKey", "demo-key"},
            {"YXAutoLoginEnabled", false},
            {"YXTrustedCAFile", files.caCert.string()},
            {"YXStorageEndpoint", s3_.endpoint()},
            {"YXCloudConfiguration",
             Dictionary{{"YXCloudAddress", "localhost"},
                        {"YXCloudPort", static_cast<std::int64_t>(service_->port())}}},
        };
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a test first asks for the client.
        std::ofstream(dir_.path() / YXConfiguration::kFileName) << plist::toXml(config);
    }

    // The first call builds the client from the paths and the configuration, so it must not happen
    // before SetUp has finished.
    YXClient& client() { return YXClient::sharedInstance(); }

    // Login is sent only once the client is Ready, and the test goes on only once the client is
    // active.
    void logIn() {
        ASSERT_TRUE(waitUntil([&] { return client().getClientState() == YXClientStateReady; }));
        client().login_withPassword_completionHandler(kUser, kPassword, nullptr);
        ASSERT_TRUE(waitUntil([&] { return client().isClientActive(); }));
    }
    // Reads the service's data folder directly and not through the client, so an upload is not
    // judged by the code that made it. An empty result never equals the expected bytes, so a
    // missing object fails the comparison.
    std::optional<std::string> stored(const std::string& key) const {
        return s3ObjectBytes(s3_.dataDir(), s3_.bucket(), key);
    }

    // Members are destroyed in reverse order: the account service goes first, while the temporary
    // folder and the S3 service still exist.
    S3Service s3_;
    TempDir dir_{"yx-transfers-e2e"};
    TestCa ca_;
    std::unique_ptr<ScriptedAccountService> service_;
};

TEST_F(TransfersE2ETest, AProfilePhotoIsStoredBeforeTheProfileNamesItsKey) {
    logIn();
    // The space after \xe0 is needed: a hex escape takes every hex digit that follows, and the "a"
    // would be read as part of it.
    const std::string jpeg = "\xff\xd8\xff\xe0 a small profile photo \xff\xd9";
    std::mutex mu;
    bool answered = false;
    // Starts as true, so only a handler that ran without an error can clear it.
    bool failed = true;
    const auto rc =
        client().setProfile_statusMessage_profilePhoto_contentType_removePhoto_completionHandler(
            "Ann Example", std::nullopt, std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()),
            "image/jpeg", false, [&](const Dictionary&, const Error* error) {
                std::lock_guard lock(mu);
                failed = error != nullptr;
                answered = true;
            });
    ASSERT_EQ(rc, YXReturnCodeSuccess);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mu);
        return answered;
    }));
    EXPECT_FALSE(failed);
    const auto profiles = service_->profilesSet();
    ASSERT_EQ(profiles.size(), 1u);
    // The key is taken from the profile the account service received, then looked up in the
    // bucket. For a key K the object is permanent/K, while the local image path is K.jpg.
    const std::string key = profiles[0].sprofilepicid();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(stored("permanent/" + key), jpeg);
    EXPECT_EQ(YXSettings::getProfileImagePath(), key + ".jpg");
}

TEST_F(TransfersE2ETest, APendingRecordingUploadsThenIsNamedAndMarkedUploaded) {
    logIn();
    YXDataStore& store = YXDataStore::sharedInstance();
    // The row must exist first, as the next two calls change it by its id. The last three
    // arguments are direction, call type and status.
    store.addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
        "call-e2e-1", "15550002", kUser, "2026-12-13 10:00:00.000", "2026-12-13 10:05:00.000", 0, 0,
        3);
    // The row holds the bare file name; the file itself is written below under recordings in the
    // documents folder.
    ASSERT_TRUE(store.historyRecord_setCallRecordingPath("call-e2e-1", "call-e2e-1.m4a"));
    store.historyRecord_updateTransferStatus("call-e2e-1", 5);
    const auto recordings = platform::Paths::documents() / "recordings";
    std::filesystem::create_directories(recordings);
    std::ofstream(recordings / "call-e2e-1.m4a", std::ios::binary) << "m4a-recording-bytes";

    client().uploadPendingCallRecordings();
    // The row's status and the name sent to the service are two separate effects, so both are
    // waited for. The row was set to 5 above and has to reach 7.
    ASSERT_TRUE(waitUntil([&] {
        const auto row = store.getHistoryRecordByID("call-e2e-1");
        return row && row->transferStatus() == 7 && !service_->recordingFileNames().empty();
    }));
    EXPECT_EQ(stored("recordings/call-e2e-1.m4a"), "m4a-recording-bytes");
    using Named = std::pair<std::string, std::string>;
    EXPECT_EQ(service_->recordingFileNames(),
              (std::vector<Named>{{"call-e2e-1", "call-e2e-1.m4a"}}));
    EXPECT_TRUE(store.fetchPendingCallRecordings()->empty());
}

TEST_F(TransfersE2ETest, ARecordingWhoseFileIsGoneIsMarkedFailedAndNeverNamed) {
    logIn();
    YXDataStore& store = YXDataStore::sharedInstance();
    store.addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
        "call-e2e-2", "15550002", kUser, "2026-12-13 11:00:00.000", "2026-12-13 11:05:00.000", 0, 0,
        3);
    ASSERT_TRUE(store.historyRecord_setCallRecordingPath("call-e2e-2", "call-e2e-2.m4a"));
    // Same preparation as for a recording that uploads, except that no file is written under
    // recordings.
    store.historyRecord_updateTransferStatus("call-e2e-2", 5);

    client().uploadPendingCallRecordings();
    // Waiting for 8 gives the next check its meaning: the list of names would also be empty before
    // the upload had been tried.
    ASSERT_TRUE(waitUntil([&] {
        const auto row = store.getHistoryRecordByID("call-e2e-2");
        return row && row->transferStatus() == 8;
    }));
    EXPECT_TRUE(service_->recordingFileNames().empty());
}

TEST_F(TransfersE2ETest, AHistoryPageWithAThumbnailKeyFetchesTheThumbnail) {
    logIn();
    // The peer's thumbnail, stored in the temporary folder as a sender would.
    const std::string thumbnail = "\xff\xd8 thumbnail bytes \xff\xd9";
    // Atomic because the completion handler may run on another thread while the test polls it.
    std::atomic<bool> uploaded{false};
    auto upload = YXFTSession::init();
    // The 0 returned here says only that the upload was started; its outcome comes to the handler.
    // The handler sets the flag on an error too, so a failed upload is reported without waiting
    // for the time limit.
    ASSERT_EQ(upload->uploadData_key_contentType_folderType_completionHandler(
                  thumbnail, "TH-1.jpg", "image/jpeg", YXFTStorageFolderTemporary,
                  [&](YXFTSession&, const std::string&, const YXError* error) {
                      EXPECT_EQ(error, nullptr);
                      uploaded = true;
                  }),
              0);
    ASSERT_TRUE(waitUntil([&] { return uploaded.load(); }));

    // Request 299 is answered by 300, and 297 below by 298. Each answer repeats the request's
    // transaction id. The call list is empty, so the chat entry is the only record in the sync.
    service_->setHandler(299, [](const ScriptedAccountService::Request& r) {
        const auto tx = r.envelope.stgetcallhistorylistreq().sthdrs().ulltransid();
        return std::vector<WireFrame>{envelopeFrame(
            300, fromText<quelnet::msg>(
                     "uVersion: 1 stGetCallHistoryListRes { ullTransId: " + std::to_string(tx) +
                     " sPageSize: 100 sTotalNumberOfEntries: 0"
                     " eReturnCode: E_200_OK }"))};
    });
    // The one entry, P1, names TH-1.jpg as its thumbnail, the same key that was uploaded above;
    // PH-1.jpg, its photo, is never stored by this test.
    service_->setHandler(297, [](const ScriptedAccountService::Request& r) {
        const auto tx = r.envelope.stgetchathistorylistreq().sthdrs().ulltransid();
        return std::vector<WireFrame>{envelopeFrame(
            298, fromText<quelnet::msg>(
                     "uVersion: 1 stGetChatHistoryListRes { ullTransId: " + std::to_string(tx) +
                     R"( sPageSize: 100 sTotalNumberOfEntries: 1 eReturnCode: E_200_OK
                     stChatHistoryList { sChatID: "P1" ssrcMobNu: "+4477" sDstMobNu: "15550001"
                     ullMessageTime: 1700000000000 eChatType: 4 sData: "PH-1.jpg"
                     sFileName: "photo.jpg" sContentType: "image/jpeg" sThumbnailUrl: "TH-1.jpg"
                     eDirection: E_INCOMING eStatus: E_DELIVERED } })"))};
    });
    client().syncHistoryFromServerWithCompletionHandler(nullptr);
    YXDataStore& store = YXDataStore::sharedInstance();
    // The row can appear before its thumbnail has arrived, so the wait is for the row's thumbnail
    // status and not just for the row.
    ASSERT_TRUE(waitUntil([&] {
        const auto row = store.getHistoryRecordByID("P1");
        return row && row->thumbnailStatus() == YXTransferStatusDownloaded;
    }));
    // Synced thumbnails go into the thumbnail folder, as live messages' do.
    std::ifstream in(store.dataFolder() / "thumbnails/TH-1.jpg", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that is
    // not there reads as an empty string and fails the comparison.
    const std::string fetched((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(fetched, thumbnail);
}

TEST_F(TransfersE2ETest, ANewGroupsPhotoIsStoredBeforeTheGroupNamesItsKey) {
    logIn();
    auto contacts = YXContactStore::sharedInstance();
    ASSERT_TRUE(contacts);
    const std::string png = "\x89PNG\r\n a small group photo";
    contacts->createGroup_withDescription_andPhoto_contentType_completionHandler(
        "Team", "Our team", std::vector<std::uint8_t>(png.begin(), png.end()), "image/png",
        nullptr);
    // The group's creation is never answered here; the request's arrival at the service is what
    // the test waits for.
    const auto create = waitForEnvelope(service_->loopback(), 31);
    ASSERT_TRUE(create);
    const std::string key = create->envelope.stcreategroupreq().sprofilepic();
    ASSERT_FALSE(key.empty());
    // Checked at once, without a wait: when the request is seen the object must already be stored.
    // A client that sent the request before the upload had finished could fail here.
    EXPECT_EQ(stored("permanent/" + key), png);
}

}  // namespace
}  // namespace yx::test
