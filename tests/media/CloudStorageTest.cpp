// Cloud storage through the transfer worker against the local S3 service
// (s3rver behind the signature-checking front).

#include "link/LoginLife.h"
#include "media/StorageClient.h"
#include "media/StorageTestSupport.h"
#include "support/Capture.h"
#include "support/NodeServices.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <fstream>
#include <mutex>
#include <set>

#include <sys/stat.h>

namespace yx::media {
namespace {

using test::Completions;
using test::readFile;
using test::writeFile;

// Each test gets its own S3 service, temporary folder and worker. The put and get helpers turn the
// asynchronous calls into blocking ones by waiting on a Completions object, so a test can chain
// them and compare the final Status.
class CloudStorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!service_.start()) YX_SKIP() << "S3 service unavailable: " << service_.error();
        worker_ = TransferWorker::create();
    }

    // An empty secret selects the service's own, which gives a storage whose signatures are
    // accepted. A test passes another value to get requests signed with the wrong key.
    CloudStorage storage(std::string secret = {}) {
        return CloudStorage(worker_,
                            config::CloudStorageCredentials{
                                service_.accessKey(), secret.empty() ? service_.secret() : secret,
                                service_.region()},
                            CloudLocation{service_.bucket(), service_.endpoint(), std::nullopt});
    }

    Status put(CloudStorage& s, const std::string& key, std::string_view bytes,
               bool publicRead = false) {
        // Every put rewrites the same file. That works because put returns after the completion,
        // when the previous upload no longer needs it.
        const auto file = dir_ / "upload.bin";
        writeFile(file, bytes);
        Completions done;
        // EXPECT is used here and in get because gtest's ASSERT macros return without a value,
        // which a function returning Status can't do.
        EXPECT_TRUE(s.uploadFile(key, file, "application/octet-stream", publicRead, nullptr,
                                 done.callback())
                        .ok());
        return done.wait();
    }

    Status get(CloudStorage& s, const std::string& key, const std::filesystem::path& to) {
        Completions done;
        EXPECT_TRUE(s.download(key, to, nullptr, done.callback()).ok());
        return done.wait();
    }

    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        // The log holds one JSON object per line and is read anew on each call. A log that can't
        // be opened reads as no requests.
        std::ifstream in(service_.requestLog());
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // Members are destroyed in reverse order, so the fixture gives up its worker before the folder
    // and the service that transfers use.
    test::S3Service service_;
    test::TempDir dir_{"yx-cloud"};
    std::shared_ptr<TransferWorker> worker_;
};

TEST_F(CloudStorageTest, SignedPutAndGetRoundTripTheBytesUnderTheExactKey) {
    auto s = storage();
    const std::string bytes = test::patternBytes(300 * 1024);
    // Spaces and non-ASCII text travel percent-encoded and are stored as given.
    for (const std::string key : {"tmp/plain-key.jpg", "tmp/with space and ünïcödé ✓.png"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(put(s, key, bytes), Status());
        const auto to = dir_ / "got.bin";
        ASSERT_EQ(get(s, key, to), Status());
        EXPECT_EQ(readFile(to), bytes);
    }
    // s3rver keeps an object in a file named after its key plus a suffix. Finding the readable
    // name on disk shows that the percent-encoding was undone exactly once; a round trip alone
    // would also pass with a key that was wrong in both directions.
    EXPECT_TRUE(std::filesystem::exists(service_.dataDir() / service_.bucket() / "tmp" /
                                        "with space and ünïcödé ✓.png._S3rver_object"));
}

// A received file is the user's alone, whatever the umask.
TEST_F(CloudStorageTest, AReceivedFileIsTheUsersAlone) {
    auto s = storage();
    ASSERT_EQ(put(s, "tmp/private.bin", "secret bytes"), Status());
    // With this umask an ordinary file created as 0666 would end up as 0644, so the 0600 expected
    // below has to come from the download itself. The umask belongs to the whole process and is
    // restored before the first ASSERT, which could leave the test early.
    const mode_t saved = ::umask(022);
    const auto to = dir_ / "private.bin";
    const auto error = get(s, "tmp/private.bin", to);
    ::umask(saved);
    ASSERT_EQ(error, Status());
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    // The mask drops the file-type bits but keeps setuid, setgid and sticky, so none of those may
    // be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CloudStorageTest, TheFrontRefusesAWrongSecretAndAnUnsignedRequest) {
    auto wrong = storage("not-the-secret");
    auto e = put(wrong, "tmp/a.bin", "abc");
    ASSERT_FALSE(e.ok());
    // The HTTP status becomes the error code, and the service's error text is carried in the
    // message.
    EXPECT_EQ(e.error().code, 403);
    EXPECT_NE(e.message().find("SignatureDoesNotMatch"), std::string::npos) << e.message();

    // A raw HttpTransfer goes straight to the worker, past CloudStorage and its signing, so no
    // authorization header is set.
    HttpTransfer unsigned_;
    unsigned_.method = HttpTransfer::Method::Put;
    unsigned_.url = service_.endpoint() + "/" + service_.bucket() + "/tmp/b.bin";
    unsigned_.headers = {"x-amz-content-sha256: UNSIGNED-PAYLOAD"};
    unsigned_.bodyPrefix = "abc";
    // The callback writes to this local promise by reference, so the test has to wait for the
    // result before it leaves the scope. Taking the future after the start is fine: the shared
    // state keeps a value that was set earlier.
    std::promise<HttpResult> result;
    worker_->start(unsigned_, nullptr, [&](HttpResult r) { result.set_value(std::move(r)); });
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(f.get().status, 403);
}

TEST_F(CloudStorageTest, KeysWithDotSegmentsAreRefusedBeforeAnyRequest) {
    auto s = storage();
    // The keys cover a parent segment, a leading parent segment, a single dot, an empty segment in
    // the middle and an entirely empty key.
    for (const std::string key : {"tmp/../quelnet.sqlite", "../x", "tmp/./x", "tmp//x", ""}) {
        SCOPED_TRACE(key);
        Completions done;
        // The source file doesn't exist either, yet the expected error is the bad key, so the
        // key's error must win over that of the missing file.
        const auto up = s.uploadFile(key, dir_ / "none", "", false, nullptr, done.callback());
        ASSERT_FALSE(up.ok());
        EXPECT_EQ(up.error().code, kStorageErrorBadKey);
        EXPECT_FALSE(s.download(key, dir_ / "x", nullptr, done.callback()).ok());
        // A refused start is reported through the return value alone; the completion callback must
        // not run as well.
        EXPECT_EQ(done.count(), 0u);
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(CloudStorageTest, ThePublicReadAclHeaderGoesOnlyWhenAsked) {
    auto s = storage();
    ASSERT_EQ(put(s, "rec/call1.wav", "RIFF", true), Status());
    ASSERT_EQ(put(s, "tmp/photo.jpg", "JPEG", false), Status());
    const auto r = requests();
    // One request per upload, in the order they were made, so the indexes below match the two
    // puts.
    ASSERT_EQ(r.size(), 2u);
    // The default makes a missing header compare as an empty string and fail the expectation
    // instead of throwing.
    EXPECT_EQ(r[0]["headers"].value("x-amz-acl", ""), "public-read");
    EXPECT_FALSE(r[1]["headers"].contains("x-amz-acl"));
}

TEST_F(CloudStorageTest, ErrorAnswersFailWithTheirStatusAndLeaveNoFile) {
    auto s = storage();
    const auto to = dir_ / "missing.bin";
    writeFile(to, "old content");  // callers delete first; a failed fetch never leaves a file
    std::filesystem::remove(to);
    auto e = get(s, "tmp/never-stored.bin", to);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code, 404);
    EXPECT_NE(e.message().find("NoSuchKey"), std::string::npos);

    auto wrong = storage("bad");
    // The object is stored with the right secret first, so the 403 below comes from the signature
    // and can't be confused with a missing key.
    ASSERT_EQ(put(s, "tmp/exists.bin", "x"), Status());
    e = get(wrong, "tmp/exists.bin", to);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code, 403);
    EXPECT_FALSE(std::filesystem::exists(to));
    // The target's folder is searched as well, since a failed download must not leave a partial
    // file under a temporary name.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos);
}

TEST_F(CloudStorageTest, SuspendThenResumeCompletesWithTheSameBytes) {
    auto s = storage();
    const std::string bytes = test::patternBytes(4 * 1024 * 1024);
    const auto file = dir_ / "big.bin";
    writeFile(file, bytes);
    Completions done;
    // Atomic because progress callbacks may run on another thread than the test's.
    std::atomic<int> reports{0};
    std::shared_ptr<TransferHandle> handle;
    handle = s.uploadFile(
                  "tmp/big.bin", file, "", false, [&](const TransferProgress&) { reports++; },
                  done.callback())
                 .value();
    // Nothing here fixes how far the upload has come when the two commands take effect. The
    // outcome has to be the same in any case: one success and, after downloading again, identical
    // bytes.
    handle->suspend();
    handle->resume();
    ASSERT_EQ(done.wait(), Status());
    const auto to = dir_ / "big-back.bin";
    ASSERT_EQ(get(s, "tmp/big.bin", to), Status());
    EXPECT_EQ(readFile(to), bytes);
}

TEST_F(CloudStorageTest, CancelCompletesOnceWithTheCancelledError) {
    auto s = storage();
    const auto file = dir_ / "big.bin";
    writeFile(file, test::patternBytes(8 * 1024 * 1024));
    Completions done;
    auto handle =
        s.uploadFile("tmp/cancelled.bin", file, "", false, nullptr, done.callback()).value();
    handle->suspend();  // keeps it from finishing before the cancel arrives
    handle->cancel();
    // The repeated cancel is deliberate: it must not produce a second completion.
    handle->cancel();
    const auto e = done.wait();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code, kStorageErrorCancelled);
    // A second completion would have arrived by the time the worker ran later commands.
    Completions after;
    ASSERT_EQ(put(s, "tmp/after.bin", "x"), Status());
    EXPECT_EQ(done.count(), 1u);
}

TEST_F(CloudStorageTest, ProgressIsMonotonicAndEndsAtOne) {
    auto s = storage();
    const auto file = dir_ / "p.bin";
    writeFile(file, test::patternBytes(3 * 1024 * 1024));
    // The upload has to come first, because the download fetches the object it stored.
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        std::mutex m;
        std::vector<double> seen;
        // Reports may arrive on another thread, so the vector is guarded by the mutex here and
        // again when the test reads it.
        auto record = [&](const TransferProgress& p) {
            std::lock_guard lock(m);
            seen.push_back(p.fractionCompleted);
        };
        Completions done;
        if (upload)
            ASSERT_TRUE(s.uploadFile("tmp/p.bin", file, "", false, record, done.callback()).ok());
        else
            ASSERT_TRUE(s.download("tmp/p.bin", dir_ / "p-back.bin", record, done.callback()).ok());
        ASSERT_EQ(done.wait(), Status());
        std::lock_guard lock(m);
        ASSERT_FALSE(seen.empty());
        // Equal neighbours are allowed: a repeated fraction passes, a falling one doesn't.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // The comparison is exact, so the last report has to be precisely 1 and not a rounded
        // value just below it.
        EXPECT_EQ(seen.back(), 1.0);
        EXPECT_GE(seen.front(), 0.0);
    }
}

// Files and signed requests never cross the network in clear text: a plain
// endpoint is taken only on the loopback.
TEST(CloudStorageEndpointTest, APlainRemoteEndpointMovesNoByte) {
    const struct {
        const char* url;
        bool refused;
    } cases[] = {
        {"http://storage.example.com:9000", true},
        {"HTTP://10.0.0.5", true},
        {"http://127.0.0.1.example.com/", true},
        {"http://localhost.example.com", true},
        {"http://127.0.0.1@storage.example.com", true},
        {"http://[::2]:80", true},
        // libcurl takes a URL without a scheme, or with one slash, as http.
        {"storage.example.com:9000", true},
        {"storage.example.com", true},
        {"http:/storage.example.com", true},
        {"http:storage.example.com/x", true},
        {"ftp://storage.example.com", true},
        {"ws://127.0.0.1:4569", true},
        {"http://[::1", true},
        {"http://127.0.0.1%0a.example.com", true},
        {"127.0.0.1:4569", false},
        {"http:/127.0.0.1:4569", false},
        {"http://127.1:4569", false},
        {"HTTPS://storage.example.com", false},
        {"http://127.0.0.1:4569", false},
        {"http://127.10.0.1/", false},
        {"http://localhost:4569/x", false},
        {"http://[::1]:4569", false},
        {"https://storage.example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPlainRemoteUrl(c.url), c.refused) << c.url;

    test::TempDir dir{"yx-plain"};
    writeFile(dir.path() / "up.bin", "bytes");
    // These three spell a remote plain endpoint with a scheme, without one and with a single
    // slash, to show that the storage applies the same judgement as the function above.
    for (const char* endpoint : {"http://storage.example.com:9000", "storage.example.com:9000",
                                 "http:/storage.example.com"}) {
        SCOPED_TRACE(endpoint);
        // The capture has to exist before the storage, because the refusal is logged while the
        // storage is being constructed.
        test::LogCapture log;
        CloudStorage s(TransferWorker::create(), config::CloudStorageCredentials{"AK", "SK", "r"},
                       CloudLocation{"bucket", endpoint, std::nullopt});
        EXPECT_TRUE(log.contains("storage endpoint refused"));
        Completions done;
        const auto up =
            s.uploadFile("tmp/a", dir.path() / "up.bin", "", false, nullptr, done.callback());
        ASSERT_FALSE(up.ok());
        // Construction itself succeeds; the refused endpoint shows up at each call, as a storage
        // that isn't configured.
        EXPECT_EQ(up.error().code, kStorageErrorNotConfigured);
        EXPECT_FALSE(s.uploadData("tmp/a", "bytes", "", nullptr, done.callback()).ok());
        EXPECT_FALSE(s.download("tmp/a", dir.path() / "down.bin", nullptr, done.callback()).ok());
        EXPECT_EQ(done.count(), 0u);
    }
}

}  // namespace
}  // namespace yx::media

namespace yx::media {
namespace {

// The process's peak resident set since the last reset, in bytes.
long peakResidentBytes() {
    // VmHWM is given in kB. For "VmHWM: 1234 kB", substr(6) skips the label, stol skips the blanks
    // and stops before the unit, and 1234 * 1024 gives 1263616 bytes.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    // Reached when the status file has no such line; the caller's check for a value above 0 then
    // ends the test.
    return -1;
}

TEST_F(CloudStorageTest, ALargeUploadStreamsFromTheFile) {
    // 200 chunks of 1 MiB make a 200 MiB file (209715200 bytes).
    constexpr std::size_t kChunk = 1 << 20;
    constexpr int kChunks = 200;
    const auto file = dir_ / "large.bin";
    {
        // Writing chunk by chunk keeps the test's own memory near 1 MiB, and the inner scope
        // closes the stream so that the whole file is on disk before the upload.
        std::ofstream out(file, std::ios::binary);
        const std::string chunk = test::patternBytes(kChunk);
        for (int i = 0; i < kChunks; ++i) out.write(chunk.data(), kChunk);
    }
    auto s = storage();
    // Lets the peak start from the current resident set.
    std::ofstream("/proc/self/clear_refs") << "5";
    // The peak never falls by itself. Without the reset above, an earlier high mark in this
    // process could hide the growth caused by the upload.
    const long before = peakResidentBytes();
    ASSERT_GT(before, 0);
    Completions done;
    ASSERT_TRUE(s.uploadFile("tmp/large.bin", file, "", false, nullptr, done.callback()).ok());
    ASSERT_EQ(done.wait(std::chrono::seconds(60)), Status());
    const long after = peakResidentBytes();
    // Holding the 200 MiB body in memory would exceed this 32 MiB allowance several times over,
    // while streaming leaves room for buffers and noise.
    EXPECT_LT(after - before, 32L << 20) << "peak grew by " << (after - before) << " bytes";
    EXPECT_EQ(std::filesystem::file_size(service_.dataDir() / service_.bucket() / "tmp" /
                                         "large.bin._S3rver_object"),
              kChunk * kChunks);
}

// Many transfers at once: a handful move, the others wait for one to end
// (here: the moving ones are held by the service) and then all complete.
TEST(CloudStorageQueueTest, AHandfulOfTransfersMoveAtOnceAndTheRestWait) {
    test::S3Service service;
    // The answers' first block passes (with their heads), the rest is held.
    service.holdDownloadsAfter(100 * 1024);
    if (!service.start()) YX_SKIP() << "S3 service unavailable: " << service.error();
    test::TempDir dir("yx-cloud-queue");
    auto worker = TransferWorker::create();
    CloudStorage s(
        worker,
        config::CloudStorageCredentials{service.accessKey(), service.secret(), service.region()},
        CloudLocation{service.bucket(), service.endpoint(), std::nullopt});
    // Ten downloads against a bound of four leave six waiting.
    constexpr int kFiles = 10;
    constexpr int kMoving = 4;  // the worker's default bound
    const std::string bytes = test::patternBytes(1024 * 1024);
    {
        const auto file = dir / "up.bin";
        writeFile(file, bytes);
        Completions up;
        ASSERT_TRUE(s.uploadFile("tmp/q", file, "", false, nullptr, up.callback()).ok());
        ASSERT_EQ(up.wait(), Status());
    }
    // Counts log lines that contain GET in quotes, so the upload that prepared the object isn't
    // included.
    const auto gets = [&] {
        std::ifstream in(service.requestLog());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"GET\"") != std::string::npos) ++n;
        return n;
    };
    std::vector<std::unique_ptr<Completions>> done;
    std::atomic<int> started{0};
    std::mutex startedMutex;
    std::set<int> moving;
    for (int i = 0; i < kFiles; ++i) {
        // Held by pointer so that each object keeps its address while the vector grows, since
        // callbacks for earlier ones are already in use.
        done.push_back(std::make_unique<Completions>());
        ASSERT_TRUE(s.download(
                         "tmp/q", dir / ("got-" + std::to_string(i)),
                         [&, i](const TransferProgress& p) {
                             // A report without any bytes doesn't prove that the service has
                             // answered, so it isn't counted.
                             if (p.completedUnitCount <= 0) return;
                             std::lock_guard lock(startedMutex);
                             // A transfer reports many times, but the set lets its index count
                             // once. The counter is atomic so that the wait below can read it
                             // without the mutex.
                             if (moving.insert(i).second) started++;
                         },
                         done.back()->callback())
                        .ok());
    }
    // Each moving transfer has had its first bytes and is held: whatever was
    // let to start has asked by now.
    ASSERT_TRUE(
        test::waitUntil([&] { return started.load() >= kMoving; }, std::chrono::seconds(20)));
    EXPECT_EQ(gets(), kMoving);
    // The worker counts waiting transfers as active too: four moving plus six waiting make ten.
    EXPECT_EQ(worker->activeCount(), static_cast<std::size_t>(kFiles));
    // Releasing the held answers lets the first four end, and each ending gives a turn to one of
    // the six still waiting.
    ASSERT_TRUE(service.release());
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(done[i]->wait(), Status()) << i;
        EXPECT_TRUE(readFile(dir / ("got-" + std::to_string(i))) == bytes) << i;
    }
}

// Over HTTP/2 libcurl would run every transfer as a stream of one connection:
// the bound holds there too, and a transfer suspended while it waits neither
// takes a turn nor keeps the others from theirs.
TEST(CloudStorageQueueTest, TheBoundHoldsForStreamsOfOneHttp2Connection) {
    test::OnPremFileService service;
    service.useHttp2();
    // With the answers held, a transfer that got a turn keeps it, so the number of recorded
    // requests shows how many were let through.
    service.holdDownloads();
    if (!service.start()) YX_SKIP() << "file service unavailable: " << service.error();
    writeFile(service.filesDir() / "held.bin", "held bytes");
    test::TempDir dir("yx-h2-queue");
    auto worker = TransferWorker::create();
    OnPremisesStorage s(worker, OnPremisesService{service.host(), service.accessKey(),
                                                  service.secret(), service.caFile()});
    // The service leaves one file per request in its record folder, so counting entries counts
    // requests.
    const auto requests = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(service.recordDir())) {
            (void)e;
            ++n;
        }
        return n;
    };
    constexpr int kFiles = 10;
    constexpr int kMoving = 4;  // the worker's default bound
    std::vector<std::unique_ptr<Completions>> done;
    std::vector<std::shared_ptr<TransferHandle>> handles;
    for (int i = 0; i < kFiles; ++i) {
        done.push_back(std::make_unique<Completions>());
        auto handle =
            s.download("held.bin", dir / ("got-" + std::to_string(i)), done.back()->callback());
        ASSERT_TRUE(handle.ok()) << handle.message();
        handles.push_back(*handle);
        // Indexes 0 to 3 take the four turns, which puts index 4 at the head of the queue.
        // Suspended there, it would block the five behind it if the worker simply waited for the
        // head.
        if (i == kMoving) handles.back()->suspend();  // the first to wait
    }
    ASSERT_TRUE(test::waitUntil([&] { return requests() >= kMoving; }, std::chrono::seconds(20)));
    // Whatever else had been let to start would have asked by now.
    EXPECT_FALSE(test::waitUntil([&] { return requests() > kMoving; }, std::chrono::seconds(1)));
    EXPECT_EQ(requests(), kMoving);
    ASSERT_TRUE(service.release());
    for (int i = 0; i < kFiles; ++i) {
        // Index 4 is still suspended, and waiting for it here would hold up the loop.
        if (i == kMoving) continue;
        ASSERT_EQ(done[i]->wait(), Status()) << i;
        EXPECT_EQ(readFile(dir / ("got-" + std::to_string(i))), "held bytes") << i;
    }
    // The nine others have completed by now, so turns were free; the suspended transfer still must
    // not have used one.
    EXPECT_EQ(done[kMoving]->count(), 0u);
    {
        // The transfers did go as HTTP/2 streams (its pseudo-headers were read).
        std::ifstream in(service.recordDir() / "request-1.json");
        // Names beginning with a colon are pseudo-headers of HTTP/2 and don't occur in HTTP/1.1,
        // so this shows that the bound was tested on the intended protocol.
        EXPECT_TRUE(nlohmann::json::parse(in)["headers"].contains(":method"));
    }
    // Once resumed, it gets a turn like the others, and its request brings the recorded total from
    // nine to ten.
    handles[kMoving]->resume();
    ASSERT_EQ(done[kMoving]->wait(), Status());
    EXPECT_EQ(requests(), kFiles);
}

// Transfers of a login that ends (one moving, held by the service, the others
// waiting for their turn) each complete once, cancelled; those started under
// the next login move as usual.
TEST(CloudStorageLifeTest, EveryTransferOfAnEndedLoginCompletesOnceCancelled) {
    test::S3Service service;
    // The upload is 256 KiB and stalls after 4096 bytes, so the first transfer is still unfinished
    // when the login changes.
    service.holdUploadsAfter(4096);
    if (!service.start()) YX_SKIP() << "S3 service unavailable: " << service.error();
    test::TempDir dir("yx-cloud-life");
    TransferLimits limits;
    // A single connection leaves one of the three uploads moving and two queued, so the test
    // covers the cancelling of both kinds.
    limits.maxConnections = 1;
    auto worker = TransferWorker::create(limits);
    auto life = std::make_shared<LoginLife>();
    (void)life->loggedIn("account-a");
    // The worker is tied to the login's life before any transfer starts, so that all three uploads
    // belong to account-a.
    worker->followLife(life);
    CloudStorage s(
        worker,
        config::CloudStorageCredentials{service.accessKey(), service.secret(), service.region()},
        CloudLocation{service.bucket(), service.endpoint(), std::nullopt});
    const auto file = dir / "up.bin";
    writeFile(file, test::patternBytes(256 * 1024));

    constexpr int kTransfers = 3;
    std::vector<std::unique_ptr<Completions>> done;
    std::atomic<bool> moving{false};
    for (int i = 0; i < kTransfers; ++i) {
        done.push_back(std::make_unique<Completions>());
        ASSERT_TRUE(s.uploadFile(
                         "tmp/a-" + std::to_string(i), file, "", false,
                         [&](const TransferProgress& p) {
                             if (p.completedUnitCount > 0) moving = true;
                         },
                         done.back()->callback())
                        .ok());
    }
    // Without this wait the login could change before any upload had moved, and the case of a
    // transfer in flight would go untested.
    ASSERT_TRUE(test::waitUntil([&] { return moving.load(); }, std::chrono::seconds(10)));
    // Logging in another account ends the first login, and that alone must cancel the transfers;
    // no handle is cancelled here.
    EXPECT_TRUE(life->loggedIn("account-b"));
    for (auto& d : done) {
        const auto e = d->wait();
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(e.error().code, kStorageErrorCancelled);
    }

    // The hold would also stall the next login's upload, which is larger than the 4096 bytes let
    // through.
    ASSERT_TRUE(service.release());
    Completions next;
    ASSERT_TRUE(s.uploadFile("tmp/b", file, "", false, nullptr, next.callback()).ok());
    EXPECT_EQ(next.wait(), Status());
    // Counted after a later upload has finished, which gives a stray second completion time to
    // show up.
    for (auto& d : done) EXPECT_EQ(d->count(), 1u);
    // A transfer counts until its completion has returned, just after it signals.
    EXPECT_TRUE(test::waitUntil([&] { return worker->activeCount() == 0; }));
}

}  // namespace
}  // namespace yx::media
