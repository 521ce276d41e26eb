// The storage adapters behind the client's and the contact store's seams,
// against the verified S3 service: what they store where, what they report,
// and that each reports exactly once, also when storage is not configured.

#include <YXFTSession.h>
#include <YXStoreTypes.h>
#include <yx/RunLoop.h>

#include "media/S3Objects.h"
#include "media/StorageTestSupport.h"
#include "media/TransferContext.h"
#include "media/TransferFactory.h"
#include "media/TransferHarness.h"
#include "media/Uploaders.h"
#include "support/Capture.h"
#include "support/NodeServices.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>

namespace yx::media {
namespace {

using platform::RunLoop;
using test::readFile;
using test::writeFile;

// Fixture for the storage adapters, with a harness that has no storage until a test asks for it.
// startS3() connects the two, and the test that needs storage to be unconfigured simply never
// calls it. Members are destroyed in reverse order, so the harness outlives the S3 service.
class UploadersTest : public ::testing::Test {
  protected:
    bool startS3() {
        if (!s3_.start()) return false;
        h_.useS3(s3_);
        return true;
    }
    // Runs the main run loop while waiting, so that work queued there can proceed, and gives up
    // after 20 seconds with false. It waits for the first call only; a test that cares about a
    // second one must run the loop again and check the count.
    static bool pumpUntil(const std::atomic<int>& calls) {
        return RunLoop::main().runUntil([&] { return calls.load() > 0; }, std::chrono::seconds(20));
    }

    TransferHarness h_{"yx-uploaders"};
    test::S3Service s3_;
    test::ConsoleCapture console_;
};

TEST_F(UploadersTest, ProfilePhotoGoesToThePermanentFolderUnderItsKey) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    // Bytes outside ASCII, so that the comparison with the stored object would show any text
    // conversion on the way.
    const std::string jpeg = "\xff\xd8\xff\xe0 profile photo \xff\xd9";
    writeFile(h_.dir.path() / "me.jpg", jpeg);
    std::atomic<int> calls{0};
    std::string key;
    std::optional<Error> error;
    StorageProfilePhotoUploader(h_.ctx).uploadProfilePhoto(
        h_.dir.path() / "me.jpg", "PP-1234.jpg", "image/jpeg",
        [&](const std::string& k, const Error* e) {
            key = k;
            if (e) error = *e;
            ++calls;
        });
    ASSERT_TRUE(pumpUntil(calls));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(key, "PP-1234.jpg");
    // The reported key is the bare "PP-1234.jpg", while the object lies under "perm/": the folder
    // is added for storage and stays out of what the caller gets.
    EXPECT_EQ(test::s3ObjectBytes(s3_.dataDir(), "yx-media", "perm/PP-1234.jpg"), jpeg);
    const auto log = readFile(s3_.requestLog());
    EXPECT_NE(log.find("/yx-media/perm/PP-1234.jpg"), std::string::npos) << log;
    // One more turn of the loop gives a duplicate completion the chance to arrive before the count
    // is checked.
    RunLoop::main().runOnce();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(UploadersTest, RecordingMarksItsRowBeforeReporting) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    std::filesystem::create_directories(h_.dir.path() / "recordings");
    writeFile(h_.dir.path() / "recordings" / "call-7.wav", "RIFF-recording");
    struct Case {
        std::string file;
        std::int64_t status;
        bool fails;
    };
    // The first file was written above and the second never exists, so one pass covers success and
    // the other failure. Both must mark the row of the same call, with different statuses.
    for (const Case& c : {Case{"call-7.wav", YXTransferStatusUploaded, false},
                          Case{"gone.wav", YXTransferStatusUploadFailed, true}}) {
        SCOPED_TRACE(c.file);
        // The harness is shared by both cases; without this the second would also see the first
        // one's mark.
        h_.statuses.clear();
        std::atomic<int> calls{0};
        bool failed = false;
        std::size_t marksWhenReported = 0;
        StorageCallRecordingUploader(h_.ctx).uploadRecording(c.file, "CALL-7", [&](const Error* e) {
            failed = e != nullptr;
            // The number of marks is taken inside the completion. Read after the wait, it would be
            // 1 even if the row had been marked too late.
            marksWhenReported = h_.statuses.size();
            ++calls;
        });
        ASSERT_TRUE(pumpUntil(calls));
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(marksWhenReported, 1u);
        EXPECT_EQ(h_.statuses,
                  (std::vector<std::pair<std::string, std::int64_t>>{{"CALL-7", c.status}}));
    }
    EXPECT_EQ(test::s3ObjectBytes(s3_.dataDir(), "yx-media", "rec/call-7.wav"), "RIFF-recording");
}

// Uploads a photo, fetches it back under the reported key and compares the bytes, then tries keys
// that must be refused before any request is made.
TEST_F(UploadersTest, GroupPhotoRoundTripsAndRefusesForeignKeys) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    const std::string png = "\x89PNG group photo";
    writeFile(h_.dir.path() / "group.png", png);
    StorageGroupPhotoTransfer transfer(h_.ctx);

    std::atomic<int> uploads{0};
    std::string key;
    Status upError;
    transfer.uploadFile(h_.dir.path() / "group.png", "G-55.png", "image/png", 0,
                        [&](const std::string& k, Status e) {
                            key = k;
                            upError = std::move(e);
                            ++uploads;
                        });
    ASSERT_TRUE(pumpUntil(uploads));
    EXPECT_TRUE(upError.ok()) << upError.message();
    EXPECT_EQ(key, "G-55.png");

    std::atomic<int> downloads{0};
    // Starts as an error, so the check below passes only if the completion really delivered a
    // success.
    Status downError{Error{"unset", 0, ""}};
    transfer.downloadFile("G-55.png", h_.dir.path() / "back.png", "image/png", 0, [&](Status e) {
        downError = std::move(e);
        ++downloads;
    });
    ASSERT_TRUE(pumpUntil(downloads));
    EXPECT_TRUE(downError.ok()) << downError.message();
    EXPECT_EQ(readFile(h_.dir.path() / "back.png"), png);

    // A key from the service outside the strict form is never joined to a path.
    const auto requestsBefore = readFile(s3_.requestLog());
    for (const std::string bad : {"../quelnet.sqlite", "", "a/b.png", "x?y=1"}) {
        SCOPED_TRACE(bad);
        // A plain int is enough here: the refusal is reported before downloadFile returns, and the
        // check follows without running the loop.
        int calls = 0;
        Status e;
        transfer.downloadFile(bad, h_.dir.path() / "bad.png", "image/png", 0, [&](Status err) {
            e = std::move(err);
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(e.error().code, kStorageErrorBadKey);
    }
    // An unchanged request log shows that the refusal happened locally, not as an error answered
    // by the service.
    EXPECT_EQ(readFile(s3_.requestLog()), requestsBefore);
    EXPECT_FALSE(std::filesystem::exists(h_.dir.path() / "bad.png"));
}

// Calls all four operations on a harness without storage. Each appends its error code, or 0 for
// success, to one list, so four equal codes at the end show that none succeeded and none was
// silent.
TEST_F(UploadersTest, WithoutStorageEveryUploadFailsOnceAndNoRowIsMarked) {
    writeFile(h_.dir.path() / "me.jpg", "jpeg");
    int photo = 0, recording = 0, group = 0, groupDown = 0;
    std::vector<std::int64_t> codes;
    StorageProfilePhotoUploader(h_.ctx).uploadProfilePhoto(
        h_.dir.path() / "me.jpg", "PP.jpg", "image/jpeg", [&](const std::string&, const Error* e) {
            ++photo;
            codes.push_back(e ? e->code : 0);
        });
    StorageCallRecordingUploader(h_.ctx).uploadRecording("call.wav", "CALL-1", [&](const Error* e) {
        ++recording;
        codes.push_back(e ? e->code : 0);
    });
    StorageGroupPhotoTransfer transfer(h_.ctx);
    transfer.uploadFile(h_.dir.path() / "me.jpg", "G.jpg", "image/jpeg", 0,
                        [&](const std::string&, Status e) {
                            ++group;
                            codes.push_back(e.ok() ? 0 : e.error().code);
                        });
    transfer.downloadFile("G.jpg", h_.dir.path() / "g.jpg", "image/jpeg", 0, [&](Status e) {
        ++groupDown;
        codes.push_back(e.ok() ? 0 : e.error().code);
    });
    // One turn lets completions queued on the loop arrive before the counts are read; a repeated
    // one would show as 2.
    RunLoop::main().runOnce();
    EXPECT_EQ(photo, 1);
    EXPECT_EQ(recording, 1);
    EXPECT_EQ(group, 1);
    EXPECT_EQ(groupDown, 1);
    EXPECT_EQ(codes, std::vector<std::int64_t>(4, kStorageErrorNotConfigured));
    // The recording stays pending for the pass after the next login.
    EXPECT_TRUE(h_.statuses.empty());
}

// The on-premises control operations: a suspended request that is cancelled
// is released (it reports once, cancelled) rather than left paused, and a
// download records the answer's announced length.
class OnPremisesControlTest : public UploadersTest {
  protected:
    // Runs before each test body, so these tests go to the on-premises file service; the S3
    // service of the base fixture is not started.
    void SetUp() override {
        if (!service_.start()) YX_SKIP() << "file service unavailable: " << service_.error();
        h_.useOnPremises(service_);
    }
    test::OnPremFileService service_;
};

// Runs the same sequence for a download and then an upload, each on a new transfer object with its
// own counter: start, suspend, cancel twice, then wait for the single report.
TEST_F(OnPremisesControlTest, CancelAfterSuspendReleasesTheRequest) {
    writeFile(service_.filesDir() / "doc.pdf", test::patternBytes(64 * 1024));
    writeFile(h_.dir.path() / "up.bin", test::patternBytes(64 * 1024));
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        std::atomic<int> calls{0};
        std::optional<Error> error;
        auto done = [&](YXFTSession&, const std::string&, const YXError* e) {
            if (e) error = *e;
            ++calls;
        };
        auto s = yx::media::TransferFactory::transfer(h_.ctx);
        if (upload)
            s->uploadFile_key_contentType_folderType_completionHandler(h_.dir.path() / "up.bin",
                                                                       "up.bin", "", 1, done);
        else
            s->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
                "doc.pdf", h_.dir.path() / "doc.pdf", "", 1, false, done);
        // Suspending directly after the start means that the cancel meets a paused request, which
        // must still come to its end without a resume.
        s->suspendTransfer();
        s->cancelTransfer();
        s->cancelTransfer();  // a second cancel changes nothing
        ASSERT_TRUE(pumpUntil(calls));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, kStorageErrorCancelled);
        EXPECT_EQ(s->getFileTransferState(), YXFileTransferStateCancelled);
        // Polled rather than read once, since the worker may let go of the request slightly after
        // the completion has been reported. A request left paused would keep the count above 0
        // until the 5 seconds run out.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return h_.ctx->worker->activeCount() == 0; },
                                             std::chrono::seconds(5)));
        RunLoop::main().runOnce();
        EXPECT_EQ(calls.load(), 1);
    }
}

// Checks the recorded size on both sides of a download: 0 before it starts, the full length once
// it has completed.
TEST_F(OnPremisesControlTest, DownloadRecordsTheAnnouncedLength) {
    const std::string bytes = test::patternBytes(12345);
    writeFile(service_.filesDir() / "doc.pdf", bytes);
    std::atomic<int> calls{0};
    std::optional<Error> error;
    auto s = yx::media::TransferFactory::transfer(h_.ctx);
    EXPECT_EQ(s->downloadSize(), 0.0f);
    s->downloadFile_toPath_contentType_folderType_isProfileImageDownloading_completionHandler(
        "doc.pdf", h_.dir.path() / "doc.pdf", "", 1, false,
        [&](YXFTSession&, const std::string&, const YXError* e) {
            if (e) error = *e;
            ++calls;
        });
    ASSERT_TRUE(pumpUntil(calls));
    EXPECT_EQ(error, std::nullopt);
    // Exact comparison works here, as a float holds every whole number up to 16777216 without
    // rounding.
    EXPECT_EQ(s->downloadSize(), 12345.0f);
    EXPECT_EQ(readFile(h_.dir.path() / "doc.pdf"), bytes);
}

}  // namespace
}  // namespace yx::media
