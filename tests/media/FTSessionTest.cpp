// YXFTSession and YXCallRecordingUpload: folders, keys and headers, the progress
// rule, completions and their queues, and the on-premises requests byte for byte.

#include <YXCallRecordingUpload.h>
#include <YXFTSession.h>
#include <YXStoreTypes.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include "media/FTSessionCallbacks.h"
#include "media/StorageTestSupport.h"
#include "media/TransferContext.h"
#include "media/TransferFactory.h"
#include "media/TransferHarness.h"
#include "media/Uploaders.h"
#include "support/Capture.h"
#include "support/NodeServices.h"
#include "support/SkipTest.h"
#include "support/NotificationIndex.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace yx::media {
namespace {

using platform::RunLoop;
using test::readFile;
using test::writeFile;

// What one completion handler reported, kept so that a test can check it after the run loop has
// stopped. The error is a copy, and it stays empty when the handler got a null pointer, which
// means success.
struct Outcome {
    bool called = false;
    bool onMain = false;
    std::optional<Error> error;
    std::string key;
};

// The handler writes through a reference, so the Outcome must outlive the transfer it is handed
// to. The queue is sampled inside the callback, since afterwards the test itself runs on the main
// loop and the answer would tell nothing.
YXFTCompletionHandler record(Outcome& o) {
    return [&o](YXFTSession&, const std::string& key, const YXError* e) {
        o.called = true;
        o.onMain = RunLoop::main().isCurrent();
        o.key = key;
        if (e) o.error = *e;
    };
}

// Completions are delivered through the main run loop, so the test has to turn that loop while it
// waits; a plain sleep would never see them. The flag is captured by reference and read again on
// each check, and the bound ends a wait that would otherwise hang.
bool pumpUntil(const bool& flag, std::chrono::seconds bound = std::chrono::seconds(20)) {
    return RunLoop::main().runUntil([&] { return flag; }, bound);
}

// Each line of the log is one JSON document, and the result keeps the order of the lines, so index
// 0 is the first request recorded. A file that cannot be opened gives an empty vector, while a
// malformed line throws from parse.
std::vector<nlohmann::json> jsonLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST(FTSessionProgressTest, CallsTheProgressBlockOnlyForStepsAboveFivePercent) {
    struct Case {
        std::vector<double> reported;
        std::vector<double> called;
    };
    // The step is measured from the last value passed to the block, not from the last report. In
    // the first case 0.03 is too small a step from 0, 0.06 is passed on and becomes the reference,
    // 0.08 is only 0.02 above it, and 0.12 is 0.06 above it and passes.
    const Case cases[] = {
        {{0.00, 0.03, 0.06, 0.08, 0.12, 1.00}, {0.06, 0.12, 1.00}},
        // 0.05 does not exceed the threshold, so the reference stays at 0.
        {{0.00, 0.05, 0.10}, {0.10}},
    };
    for (const auto& c : cases) {
        TransferHarness h;
        // The main queue is replaced by a direct call, so the block runs inside progress() and the
        // results can be compared without turning a run loop.
        h.ctx->mainQueue = [](std::function<void()> fn) { fn(); };
        auto session = yx::media::TransferFactory::transfer(h.ctx);
        std::vector<double> called;
        session->setProgressBlock([&](YXFTSession&, const std::string& key, const YXFTProgress& p) {
            EXPECT_EQ(key, "k");
            called.push_back(p.fractionCompleted);
        });
        // The callback is driven by hand here, so no request or storage service is needed to
        // produce the fractions.
        auto progress = CloudCallbacks::progress(session, "k", false);
        for (double f : c.reported) progress(TransferProgress{f, 0, 100});
        EXPECT_EQ(called, c.called);
        ASSERT_TRUE(session->progress());
        EXPECT_EQ(session->progress()->fractionCompleted, c.reported.back());
    }
}

TEST(FTSessionTest, WithoutCloudStorageNothingStartsAndNothingCompletes) {
    TransferHarness h;
    h.env.onPremises = true;  // uploadData ignores the switch: still cloud, still not configured
    // All three transfers share this Outcome, so a callback from any one of them would set the
    // flag checked at the end.
    Outcome o;
    auto a = yx::media::TransferFactory::transfer(h.ctx);
    EXPECT_EQ(
        a->uploadData_key_contentType_folderType_completionHandler("x", "k", "", 1, record(o)), 1);
    // The switch goes back off before the two file transfers, since with it on they would take the
    // on-premises route instead of the cloud one tested here.
    h.env.onPremises = false;
    auto b = yx::media::TransferFactory::transfer(h.ctx);
    EXPECT_EQ(b->uploadFile_key_contentType_folderType_completionHandler(h.dir / "f", "k", "", 1,
                                                                         record(o)),
              1);
    auto c = yx::media::TransferFactory::transfer(h.ctx);
    EXPECT_EQ(
        c->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
            "k", h.dir / "d", "", 1, false, record(o)),
        1);
    // One turn of the main loop gives a completion that was queued the chance to run; without it
    // the check that nothing was called would pass too early.
    RunLoop::main().runOnce();
    for (auto& s : {a, b, c}) EXPECT_EQ(s->getFileTransferState(), YXFileTransferStateIdle);
    EXPECT_EQ(h.ctx->worker->activeCount(), 0u);
    EXPECT_FALSE(o.called);
}

// The bucket from the login answer becomes part of the host name: a name
// outside the DNS rules would send signed requests elsewhere, so it leaves
// cloud storage off (as if not configured) and says so in the log.
TEST(FTSessionTest, ABucketNameOutsideTheDnsRulesLeavesCloudStorageOff) {
    struct Case {
        std::string bucket;
        bool valid;
    };
    // Lengths from 3 to 63 pass, so "ab" and 64 letters fall just outside while "abc" and 63
    // letters sit on the limits. Dots separate labels: an empty label, or one that starts or ends
    // with a hyphen, is refused, and so is a name shaped like an IPv4 address.
    const Case cases[] = {
        {"yx-media", true},
        {"my.bucket.name", true},
        {"abc", true},
        {std::string(63, 'a'), true},
        {"0bucket9", true},
        {"", false},
        {"ab", false},
        {std::string(64, 'a'), false},
        {"evil.example#", false},
        {"a/b", false},
        {"key@attacker.example", false},
        {"bucket:8443", false},
        {"Upper", false},
        {"-lead", false},
        {"trail-", false},
        {"dots..twice", false},
        {"dot.-dash", false},
        {"192.168.1.10", false},
        {"line\r\nHost: x", false},
        {"sp ace", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bucket);
        EXPECT_EQ(isValidBucketName(c.bucket), c.valid);
        // Valid names stop here, because with the credentials set below they would go on to start
        // real requests.
        if (c.valid) continue;
        TransferHarness h;
        // Credentials are present, so the bucket name is the one thing left that can keep cloud
        // storage off.
        h.credentials = config::CloudStorageCredentials{"AKID", "secret", "eu-west-1"};
        h.names.bucket = c.bucket;
        // The capture has to exist before the transfers are made, or the message looked for at the
        // end of the loop could be missed.
        test::LogCapture log;
        Outcome o;
        auto up = yx::media::TransferFactory::transfer(h.ctx);
        EXPECT_EQ(up->uploadFile_key_contentType_folderType_completionHandler(
                      h.dir.path() / "f", "k", "", 1, record(o)),
                  1);
        auto data = yx::media::TransferFactory::transfer(h.ctx);
        EXPECT_EQ(data->uploadData_key_contentType_folderType_completionHandler("x", "k", "", 0,
                                                                                record(o)),
                  1);
        auto down = yx::media::TransferFactory::transfer(h.ctx);
        EXPECT_EQ(
            down->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                "k", h.dir.path() / "d", "", 1, false, record(o)),
            1);
        RunLoop::main().runOnce();
        EXPECT_EQ(h.ctx->worker->activeCount(), 0u);
        EXPECT_FALSE(o.called);
        EXPECT_FALSE(storageAvailable(*h.ctx));
        EXPECT_TRUE(log.contains("bucket name"));
    }
}

// Each test gets its own S3 service and a harness pointed at it, so the request log holds that
// test's requests alone. Members are destroyed in reverse order, so the harness goes before the
// service it talks to.
class FTSessionCloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Where the service cannot start, the test is skipped with the reason instead of failing.
        if (!s3_.start()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
        h_.useS3(s3_);
    }
    test::S3Service s3_;
    TransferHarness h_;
    test::ConsoleCapture console_;
};

// A download the host marks as a profile image announces itself on the main
// queue once its completion handler has run, as the notification index says.
TEST_F(FTSessionCloudTest, AProfileImageDownloadArrivesAsIndexed) {
    namespace ni = yx::test::notifications;
    // The object has to be in storage before it can be downloaded, so the upload is awaited first.
    Outcome up;
    auto s1 = yx::media::TransferFactory::transfer(h_.ctx);
    s1->uploadData_key_contentType_folderType_completionHandler(
        "png", "me.png", "image/png", YXFTStorageFolderPermanent, record(up));
    ASSERT_TRUE(pumpUntil(up.called));
    // The recorder is made only after the upload has completed, so what it records belongs to the
    // download.
    ni::Recorder recorder(h_.notifications, {kYXProfileImageDownloadCompletedNotification},
                          {{&RunLoop::main(), ni::On::Main}});
    bool done = false;
    auto s2 = yx::media::TransferFactory::transfer(h_.ctx);
    ASSERT_EQ(
        s2->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
            "me.png", h_.dir / "me.png", "", YXFTStorageFolderPermanent, true,
            [&](YXFTSession&, const std::string&, const YXError* e) {
                EXPECT_EQ(e, nullptr);
                // The mark puts the handler into the same record as the notification, which lets
                // their order be compared.
                recorder.mark("completion handler");
                done = true;
            }),
        0);
    ASSERT_TRUE(pumpUntil(done));
    RunLoop::main().runOnce();  // the notice follows in a later turn
    std::set<std::string> driven;
    ni::expectOneAsIndexed(recorder, kYXProfileImageDownloadCompletedNotification,
                           "a download marked as a profile image", driven, s2.get());
    ni::expectAllDriven("media: transfers", driven);
}

TEST_F(FTSessionCloudTest, FolderTypesChooseTheFolderAndTheAclHeader) {
    // The four transfers run one after another, each awaited before the next starts. The log
    // entries can therefore be matched by index further down.
    writeFile(h_.dir / "call1.wav", "RIFF....");
    Outcome up, data, down, perm;
    auto s1 = yx::media::TransferFactory::transfer(h_.ctx);
    ASSERT_EQ(s1->uploadFile_key_contentType_folderType_completionHandler(
                  h_.dir / "call1.wav", "call1.wav", "audio/basic", YXFTStorageFolderCallRecording,
                  record(up)),
              0);
    ASSERT_TRUE(pumpUntil(up.called));
    auto s2 = yx::media::TransferFactory::transfer(h_.ctx);
    s2->uploadData_key_contentType_folderType_completionHandler("bytes", "data.bin", "", 2,
                                                                record(data));
    ASSERT_TRUE(pumpUntil(data.called));
    // This fetches what the previous transfer stored, so equal bytes show that upload and download
    // pick the same folder for type 2.
    auto s3 = yx::media::TransferFactory::transfer(h_.ctx);
    s3->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
        "data.bin", h_.dir / "back.bin", "", 2, false, record(down));
    ASSERT_TRUE(pumpUntil(down.called));
    auto s4 = yx::media::TransferFactory::transfer(h_.ctx);
    s4->uploadData_key_contentType_folderType_completionHandler(
        "p", "profile.jpg", "image/jpeg", YXFTStorageFolderPermanent, record(perm));
    ASSERT_TRUE(pumpUntil(perm.called));

    for (auto* o : {&up, &data, &down, &perm}) {
        EXPECT_EQ(o->error, std::nullopt);
        EXPECT_TRUE(o->onMain);
    }
    EXPECT_EQ(up.key, "call1.wav");  // the caller's key, without folder
    EXPECT_EQ(readFile(h_.dir / "back.bin"), "bytes");
    const auto r = jsonLines(s3_.requestLog());
    // A fatal check, because the lines below index up to r[3].
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0]["url"], "/yx-media/rec/call1.wav");
    // value() yields the default when the header is absent, so a missing header shows up as a
    // plain mismatch. Indexing a const json object with an absent key is not allowed.
    EXPECT_EQ(r[0]["headers"].value("x-amz-acl", ""), "public-read");
    EXPECT_EQ(r[1]["url"], "/yx-media/tmp/data.bin");
    EXPECT_FALSE(r[1]["headers"].contains("x-amz-acl"));
    EXPECT_EQ(r[2]["url"], "/yx-media/tmp/data.bin");
    EXPECT_EQ(r[3]["url"], "/yx-media/perm/profile.jpg");
    // A finished transfer stays Running.
    for (auto& s : {s1, s2, s3, s4})
        EXPECT_EQ(s->getFileTransferState(), YXFileTransferStateRunning);
}

// The file at the destination stays as it was until a download succeeds.
TEST_F(FTSessionCloudTest, AFailedDownloadReportsTheStatusAndLeavesTheOldFileAndNoNotification) {
    const auto to = h_.dir / "old.jpg";
    // Known old content makes it visible if the failed download touches the destination at all.
    writeFile(to, "stale");
    int posted = 0;
    h_.notifications.addObserver(kYXProfileImageDownloadCompletedNotification,
                                 [&](const platform::Notification&) { posted++; });
    Outcome o;
    auto s = yx::media::TransferFactory::transfer(h_.ctx);
    s->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
        "nothing.jpg", to, "", 0, true, record(o));
    ASSERT_TRUE(pumpUntil(o.called));
    ASSERT_TRUE(o.error);
    // The HTTP status of the answer is handed on unchanged as the error code.
    EXPECT_EQ(o.error->code, 404);
    EXPECT_EQ(readFile(to), "stale");
    // The notification would come in a turn after the completion, so its absence can only be
    // judged once the loop has turned again.
    RunLoop::main().runOnce();
    EXPECT_EQ(posted, 0);
}

TEST_F(FTSessionCloudTest, TheProfileImageNotificationFollowsTheCompletion) {
    Outcome up;
    // The test keeps no handle on this session, so the transfer has to stay alive by itself until
    // its handler has run.
    yx::media::TransferFactory::transfer(h_.ctx)
        ->uploadData_key_contentType_folderType_completionHandler("face", "me.jpg", "image/jpeg", 0,
                                                                  record(up));
    ASSERT_TRUE(pumpUntil(up.called));

    std::vector<std::string> order;
    const void* postedObject = nullptr;
    h_.notifications.addObserver(kYXProfileImageDownloadCompletedNotification,
                                 [&](const platform::Notification& n) {
                                     order.push_back("notification");
                                     // Only the address is kept and compared. The session is still
                                     // held by the test at that point, so no other object can have
                                     // taken the same address.
                                     postedObject = n.object;
                                 });
    auto s = yx::media::TransferFactory::transfer(h_.ctx);
    s->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
        "me.jpg", h_.dir / "me.jpg", "", 0, true,
        [&](YXFTSession&, const std::string&, const YXError* e) {
            EXPECT_EQ(e, nullptr);
            order.push_back("completion");
        });
    // The wait is for both entries, not just for the completion, since the notification arrives in
    // a later turn. If either never came, the bound would end the wait and fail the test.
    ASSERT_TRUE(
        RunLoop::main().runUntil([&] { return order.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(order, (std::vector<std::string>{"completion", "notification"}));
    EXPECT_EQ(postedObject, s.get());
}

TEST_F(FTSessionCloudTest, RecordingUploadMarksTheRowOnlyAfterItsOutcome) {
    std::filesystem::create_directories(h_.dir / "recordings");
    writeFile(h_.dir / "recordings" / "call1.wav", "RIFF-audio");
    struct Case {
        std::string file;
        std::int64_t status;
        bool error;
    };
    // The successful upload comes first, so it is the first entry in the request log checked after
    // the loop. A file that is missing and a name that climbs out with ".." both end as failed,
    // with an error for the caller.
    for (const Case& c : {Case{"call1.wav", YXTransferStatusUploaded, false},
                          Case{"missing.wav", YXTransferStatusUploadFailed, true},
                          Case{"../call1.wav", YXTransferStatusUploadFailed, true}}) {
        SCOPED_TRACE(c.file);
        // Cleared for each case, so that the size of 1 checked inside the handler counts only this
        // case's mark.
        h_.statuses.clear();
        bool called = false;
        bool failed = false;
        yx::media::TransferFactory::recordingUpload(h_.ctx)
            ->uploadRecording_callID_withCompletionHandler(c.file, "CALL-1", [&](const YXError* e) {
                // The row is already marked when the caller hears of it.
                EXPECT_EQ(h_.statuses.size(), 1u);
                called = true;
                failed = e != nullptr;
            });
        ASSERT_TRUE(pumpUntil(called));
        EXPECT_EQ(failed, c.error);
        EXPECT_EQ(h_.statuses,
                  (std::vector<std::pair<std::string, std::int64_t>>{{"CALL-1", c.status}}));
    }
    const auto r = jsonLines(s3_.requestLog());
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0]["url"], "/yx-media/rec/call1.wav");
    EXPECT_EQ(r[0]["headers"].value("content-type", ""), "audio/basic");

    // Without cloud storage: nothing uploaded, the row stays pending, no callback.
    h_.credentials.reset();
    h_.statuses.clear();
    bool called = false;
    yx::media::TransferFactory::recordingUpload(h_.ctx)
        ->uploadRecording_callID_withCompletionHandler("call1.wav", "CALL-2",
                                                       [&](const YXError*) { called = true; });
    // One turn of the loop would deliver a callback or a status that had been queued, so both
    // checks below mean that none was.
    RunLoop::main().runOnce();
    EXPECT_FALSE(called);
    EXPECT_TRUE(h_.statuses.empty());
}

// A recording upload cut on the way (here: the service stops reading and the
// low-speed limit ends it) leaves the row pending, to go up at the next start.
TEST(FTSessionRecordingTest, AStalledRecordingUploadStaysPendingForTheNextStart) {
    test::S3Service s3;
    // The service takes 64 KiB of an 8 MiB file, 1/128 of it, so the upload is certain to be
    // unfinished when the reading stops.
    s3.holdUploadsAfter(64 * 1024);
    if (!s3.start()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    TransferHarness h;
    h.useS3(s3);
    // A worker of its own with a limit of one second lets the stall end well within the wait
    // below. It has to be in place before the upload starts.
    h.ctx->worker = TransferWorker::create({1, std::chrono::seconds(1)});
    std::filesystem::create_directories(h.dir / "recordings");
    writeFile(h.dir / "recordings" / "long-call.wav", test::patternBytes(8 * 1024 * 1024));
    bool called = false, failed = false;
    yx::media::TransferFactory::recordingUpload(h.ctx)
        ->uploadRecording_callID_withCompletionHandler("long-call.wav", "CALL-3",
                                                       [&](const YXError* e) {
                                                           called = true;
                                                           failed = e != nullptr;
                                                       });
    ASSERT_TRUE(pumpUntil(called, std::chrono::seconds(40))) << "the stalled upload never ended";
    // The caller is told of the failure although the row stays pending: the error describes this
    // attempt, the row what is to happen with the recording.
    EXPECT_TRUE(failed);
    EXPECT_EQ(h.statuses, (std::vector<std::pair<std::string, std::int64_t>>{
                              {"CALL-3", YXTransferStatusUploadPending}}));
}

// The counterpart of the cloud fixture, with a file service that writes each request it receives
// to a file of its own. A fresh service for each test means that request numbers start again at 1.
class FTSessionOnPremisesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!service_.start()) YX_SKIP() << "file service unavailable: " << service_.error();
        h_.useOnPremises(service_);
    }
    // Parsing throws when there is no such request, since an unopened stream holds no JSON, so a
    // request that was never sent fails the test here.
    nlohmann::json request(int n) const {
        std::ifstream in(service_.recordDir() / ("request-" + std::to_string(n) + ".json"));
        return nlohmann::json::parse(in);
    }
    test::OnPremFileService service_;
    TransferHarness h_;
    test::ConsoleCapture console_;
};

std::string base64Decode(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the number of unread bits in val less 8, so a byte is ready once it reaches 0. For
    // "TWE=", T (19) gives -2; W (22) makes val 1238 and bits 4, and 1238 >> 4 is 77, "M"; E (4)
    // makes bits 2 and yields 97, "a".
    int val = 0, bits = -8;
    for (char c : in) {
        const auto p = chars.find(c);
        // The "=" padding is not in the alphabet and ends the decoding. So does any other foreign
        // character, without an error, and what follows it is dropped.
        if (p == std::string::npos) break;
        val = (val << 6) + static_cast<int>(p);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

TEST_F(FTSessionOnPremisesTest, UploadSendsTheMultipartBodyAndQueryExactly) {
    test::LogCapture log;
    // The content holds a NUL, bytes outside ASCII and a line that looks like a boundary, so any
    // text handling or rewriting of the body would show.
    static constexpr char kContent[] = "\x00\x01 binary \r\n--not-a-boundary\xff";
    // The length is given explicitly because the first byte is a NUL: built from the pointer alone
    // the string would be empty. The 1 taken off is the literal's own terminator.
    const std::string content(kContent, sizeof kContent - 1);
    writeFile(h_.dir / "photo 1.jpg", content);
    // The same file goes up twice under the same key, so that the two recorded requests can be
    // held against the same expected text.
    for (int i = 0; i < 2; ++i) {
        Outcome o;
        auto s = yx::media::TransferFactory::transfer(h_.ctx);
        EXPECT_EQ(s->uploadFile_key_contentType_folderType_completionHandler(
                      h_.dir / "photo 1.jpg", "AB12-key_x.jpg", "image/jpeg", 1, record(o)),
                  0);
        ASSERT_TRUE(pumpUntil(o.called));
        EXPECT_EQ(o.error, std::nullopt);
    }
    for (int n : {1, 2}) {
        const auto r = request(n);
        EXPECT_EQ(r["method"], "POST");
        // Every value percent-encoded, the secret's at sign included.
        EXPECT_EQ(r["url"],
                  "/webservices/api/"
                  "upload?filekey=AB12-key_x.jpg&key=ONPREMKEY0001&secrete=onprem%40Secret16x");
        // The same key gives the same boundary.
        EXPECT_EQ(r["headers"]["content-type"],
                  "multipart/form-data; boundary=Boundary-AB12-key_x.jpg");
        // The body is compared after decoding, as the record keeps it in base64. The part is
        // always declared as application/octet-stream here; the image/jpeg given to the upload
        // does not appear in it.
        EXPECT_EQ(
            base64Decode(r["body"]),
            "--Boundary-AB12-key_x.jpg\r\n"
            "Content-Disposition: form-data; name=\"attachment\"; filename=\"photo 1.jpg\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
                content + "\r\n--Boundary-AB12-key_x.jpg--\r\n");
    }
    // The service stores the request body as received, so the stored file holds the multipart
    // framing as well as the content.
    EXPECT_EQ(readFile(service_.filesDir() / "AB12-key_x.jpg"),
              "--Boundary-AB12-key_x.jpg\r\n"
              "Content-Disposition: form-data; name=\"attachment\"; filename=\"photo 1.jpg\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
                  content + "\r\n--Boundary-AB12-key_x.jpg--\r\n");
    // Without this check an empty log would let the loop below pass without having looked at
    // anything.
    ASSERT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(service_.secret()), std::string::npos) << line;
        // The percent-encoded form is searched for separately, because a logged URL would contain
        // "%40" and not match the plain secret.
        EXPECT_EQ(line.find("onprem%40Secret16x"), std::string::npos) << line;
        EXPECT_EQ(line.find(service_.accessKey()), std::string::npos) << line;
    }
    for (const auto& line : console_.lines())
        EXPECT_EQ(line.find(service_.secret()), std::string::npos);
}

// The key stands in the boundary header as it is: outside the strict form it
// would add request headers of its own. Such a transfer fails once, on the
// transfer queue, and sends nothing.
TEST_F(FTSessionOnPremisesTest, HostileKeysAndPartNamesAreRefusedBeforeAnyRequest) {
    writeFile(h_.dir / "up.bin", "x");
    // Both files really exist, so a refusal comes from the key or the name and not from a file
    // that could not be read.
    writeFile(h_.dir / "a\"b.bin", "x");
    struct Case {
        std::string key;
        std::filesystem::path file;
        bool upload;
    };
    // The last case has a good key but a quote in its file name, which would end the quoted
    // filename in the part header early. The others vary the key, by upload and by download: line
    // breaks, a slash, and nothing at all.
    const Case cases[] = {
        {"k\r\nX-Injected: yes", h_.dir / "up.bin", true},
        {"k\nX: y", h_.dir / "up.bin", false},
        {"a/b", h_.dir / "up.bin", true},
        {"", h_.dir / "up.bin", false},
        {"good-key", h_.dir / "a\"b.bin", true},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the line breaks in the key, which keeps the trace readable on one
        // line.
        SCOPED_TRACE(testing::PrintToString(c.key) + " " + c.file.filename().string());
        Outcome o;
        auto s = yx::media::TransferFactory::transfer(h_.ctx);
        const auto rc =
            c.upload
                ? s->uploadFile_key_contentType_folderType_completionHandler(c.file, c.key, "", 1,
                                                                             record(o))
                : s->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                      c.key, h_.dir / "got.bin", "", 1, false, record(o));
        // The start itself reports success; the refusal is delivered through the completion
        // handler, so a caller must not take 0 to mean that the transfer will work.
        EXPECT_EQ(rc, 0);
        ASSERT_TRUE(pumpUntil(o.called));
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->code, kStorageErrorBadKey);
    }
    EXPECT_TRUE(std::filesystem::is_empty(service_.recordDir()));
}

TEST_F(FTSessionOnPremisesTest, DownloadsSucceedOnlyOnSuccessAnswers) {
    writeFile(service_.filesDir() / "doc.pdf", "%PDF-1.4 ...");
    writeFile(h_.dir / "up.bin", "x");
    struct Case {
        std::string key;
        bool upload;
        std::int64_t code;  // 0: success
    };
    // The two fail500 keys are answered with status 500, once for a download and once for an
    // upload, and the status becomes the error code in both directions.
    for (const Case& c : {Case{"doc.pdf", false, 0}, Case{"absent.pdf", false, 404},
                          Case{"fail500-a", false, 500}, Case{"fail500-b", true, 500}}) {
        SCOPED_TRACE(c.key);
        const auto to = h_.dir / "got.bin";
        // Written anew for each case, since the first one succeeds and replaces the content that
        // the later cases compare with.
        writeFile(to, "stale");
        Outcome o;
        auto s = yx::media::TransferFactory::transfer(h_.ctx);
        if (c.upload)
            s->uploadFile_key_contentType_folderType_completionHandler(h_.dir / "up.bin", c.key, "",
                                                                       1, record(o));
        else
            s->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                c.key, to, "", 1, false, record(o));
        ASSERT_TRUE(pumpUntil(o.called));
        if (c.code == 0) {
            EXPECT_EQ(o.error, std::nullopt);
            EXPECT_EQ(readFile(to), "%PDF-1.4 ...");
        } else {
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->code, c.code);
            // The answer's body never becomes the file, nor is the old one deleted.
            if (!c.upload) {
                EXPECT_EQ(readFile(to), "stale");
            }
        }
    }
}

}  // namespace
}  // namespace yx::media

#include "media/StorageDownloads.h"

namespace yx::media {
namespace {

TEST_F(FTSessionCloudTest, StorageDownloadsFetchStrictKeysOnlyAndAlwaysComplete) {
    Outcome up;
    yx::media::TransferFactory::transfer(h_.ctx)
        ->uploadData_key_contentType_folderType_completionHandler("thumb-bytes", "AB12_thumb.jpg",
                                                                  "image/jpeg", 1, record(up));
    ASSERT_TRUE(pumpUntil(up.called));

    StorageDownloads downloads(YXFTStorageFolderTemporary, h_.ctx);
    struct Case {
        std::string key;
        std::int64_t code;  // 0: success
    };
    // Of the six keys only "AB12_thumb.jpg" and "missing" are sent to the service. Together with
    // the upload above they make the three logged requests expected after the loop.
    for (const Case& c :
         {Case{"AB12_thumb.jpg", 0}, Case{"../quelnet.sqlite", kStorageErrorBadKey},
          Case{"", kStorageErrorBadKey}, Case{std::string(300, 'a'), kStorageErrorBadKey},
          Case{"a?x=1", kStorageErrorBadKey}, Case{"missing", 404}}) {
        // Only the first 20 characters are shown, which keeps the key of 300 letters from flooding
        // the trace.
        SCOPED_TRACE(c.key.substr(0, 20));
        bool called = false;
        Status error;
        downloads.fetch(c.key, h_.dir / "fetched", [&](Status e) {
            called = true;
            error = e;
        });
        ASSERT_TRUE(pumpUntil(called));
        EXPECT_EQ(error.ok() ? 0 : error.error().code, c.code);
        EXPECT_EQ(std::filesystem::exists(h_.dir / "fetched"), c.code == 0);
        // Removed so that the next case starts without a file and its existence check speaks for
        // that case alone. Removing a path that does not exist is no error.
        std::filesystem::remove(h_.dir / "fetched");
    }
    // Hostile keys never reached the service.
    EXPECT_EQ(jsonLines(s3_.requestLog()).size(), 3u);

    // With a cap (the history sync's thumbnails), a larger object fails and leaves nothing.
    StorageDownloads capped(YXFTStorageFolderTemporary, h_.ctx, 5);
    bool cappedDone = false;
    Status cappedError;
    // The stored object is the 11 bytes "thumb-bytes", against a cap of 5, so the fetch has to
    // fail although the same key succeeded above.
    capped.fetch("AB12_thumb.jpg", h_.dir / "fetched", [&](Status e) {
        cappedDone = true;
        cappedError = e;
    });
    ASSERT_TRUE(pumpUntil(cappedDone));
    EXPECT_EQ(cappedError.ok() ? 0 : cappedError.error().code, kStorageErrorTooLarge);
    EXPECT_FALSE(std::filesystem::exists(h_.dir / "fetched"));
    EXPECT_FALSE(h_.ctx->maxDownloadBytes) << "the shared context keeps no cap";

    // With no credentials the handler runs before fetch returns, so the flag is checked without
    // turning the loop. A caller must therefore be ready for its handler to run inside the call.
    h_.credentials.reset();
    bool called = false;
    downloads.fetch("AB12_thumb.jpg", h_.dir / "fetched", [&](Status e) {
        called = true;
        EXPECT_EQ(e.ok() ? 0 : e.error().code, kStorageErrorNotConfigured);
    });
    EXPECT_TRUE(called);
}

}  // namespace
}  // namespace yx::media
