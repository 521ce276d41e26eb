// Media messages on chat objects: sends over the forms, the completion rule,
// sends that wait for storage, downloads and hostile keys, transfer control.

#include <YXChatMedia.h>
#include <YXContentTypes.h>
#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXStatus.h>
#include <platform/MediaModule.h>
#include <vips/vips.h>

#include "chat/ChatTestFixture.h"
#include "chat/StatusFactory.h"
#include "chat/StatusServices.h"
#include "client/HistorySync.h"
#include "link/LoginLife.h"
#include "media/ChatMediaFactory.h"
#include "media/ChatMediaServices.h"
#include "media/S3Objects.h"
#include "media/StorageDownloads.h"
#include "media/StorageTestSupport.h"
#include "media/TestVideo.h"
#include "media/Thumbnails.h"
#include "media/TransferContext.h"
#include "media/UploadJoin.h"
#include "media/YXStatusMedia.h"
#include "support/Capture.h"
#include "support/NodeServices.h"
#include "support/NotificationIndex.h"
#include "support/SkipTest.h"
#include "support/StoreFaults.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/ChatWire.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace yx::media {
namespace {

using test::readFile;
using test::writeFile;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- the join

TEST(UploadJoinTest, OnlyTheSecondPartDecidesAndAnyFailureHoldsTheRequest) {
    // The first field names the part that is reported first; the test derives the other part from
    // it, so a row can't name the same part twice. The sent field is the value the second report
    // must give back, and it equals firstOk && secondOk in each row below.
    struct Case {
        UploadJoin::Part first;
        bool firstOk, secondOk, sent;
    };
    const Case cases[] = {
        {UploadJoin::Thumbnail, true, true, true},   {UploadJoin::File, true, true, true},
        {UploadJoin::Thumbnail, false, true, false}, {UploadJoin::Thumbnail, true, false, false},
        {UploadJoin::File, false, true, false},      {UploadJoin::File, true, false, false},
        {UploadJoin::File, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.firstOk) +
                     std::to_string(c.secondOk));
        UploadJoin join;
        const auto second = c.first == UploadJoin::File ? UploadJoin::Thumbnail : UploadJoin::File;
        // An empty optional means "not decided yet" and differs from a decided false. A caller
        // that treated the two alike would take the first part's end for a refusal and drop the
        // message. So the first report must stay empty even when it is a failure, as in the row
        // {Thumbnail, false, true, false}, and only the second one says false.
        EXPECT_EQ(join.finish(c.first, c.firstOk), std::nullopt);
        EXPECT_EQ(join.finish(second, c.secondOk), std::optional<bool>(c.sent));
    }
}

TEST(UploadJoinConcurrencyTest, CompletionsOnTwoThreadsDecideExactlyOnce) {
    // One round proves little, since the two threads may happen to run one after the other. Two
    // hundred rounds, each with a fresh join, give the completions many chances to overlap. A join
    // can't be used again for another round, because it has already heard both parts.
    for (int round = 0; round < 200; ++round) {
        UploadJoin join;
        std::atomic<int> decided{0};
        auto run = [&](UploadJoin::Part p) {
            // The condition asks whether the optional holds a value, not whether that value is
            // true, so what is counted is decisions. A decided false would count as well; here
            // both parts report success, so the one decision is to send.
            if (join.finish(p, true)) decided.fetch_add(1);
        };
        std::thread a(run, UploadJoin::File);
        std::thread b(run, UploadJoin::Thumbnail);
        a.join();
        b.join();
        // Zero would mean that both threads took themselves for the first part and the message
        // never goes out; two would mean that it goes out twice. The count is read after both
        // joins, when neither thread can still add to it.
        ASSERT_EQ(decided.load(), 1);
    }
}

// ---------------------------------------------------------------- photo library

TEST(PicturesFolderTest, ACopyNeverReplacesAPictureOfTheUser) {
    test::TempDir dir("yx-pictures");
    const fs::path pictures = dir.path() / "Pictures";
    const fs::path data = dir.path() / "data";
    fs::create_directories(pictures);
    fs::create_directories(data);
    // The variable is set before the library is made and used, so that the copies land in this
    // test's folder and not in the pictures folder of whoever runs the tests. The last argument,
    // 1, replaces a value the environment may already have.
    ASSERT_EQ(::setenv("XDG_PICTURES_DIR", pictures.c_str(), 1), 0);
    writeFile(pictures / "IMG_0001.jpg", "the user's own picture");
    writeFile(data / "IMG_0001.jpg", "from a peer");
    writeFile(data / "clip", "video without extension");
    auto library = defaultPhotoLibrary();
    // Saving the same file twice tests two steps of the naming. The first save finds IMG_0001.jpg
    // taken and writes "IMG_0001 (2).jpg"; the second finds that taken too and goes on to (3). The
    // number stands before the extension, so the copy keeps its type; a name without one gets it
    // at the end, as "clip (2)".
    library->saveImage(data / "IMG_0001.jpg");
    library->saveImage(data / "IMG_0001.jpg");
    library->saveVideo(data / "clip");
    library->saveVideo(data / "clip");
    EXPECT_EQ(readFile(pictures / "IMG_0001.jpg"), "the user's own picture");
    EXPECT_EQ(readFile(pictures / "IMG_0001 (2).jpg"), "from a peer");
    EXPECT_EQ(readFile(pictures / "IMG_0001 (3).jpg"), "from a peer");
    EXPECT_EQ(readFile(pictures / "clip"), "video without extension");
    EXPECT_EQ(readFile(pictures / "clip (2)"), "video without extension");
}

// ---------------------------------------------------------------- chat media

std::string jpegBytes(int width, int height) {
    // The picture is black whatever its size, so tests that must tell two pictures apart give them
    // different dimensions, such as 120 by 90 and 90 by 120. libvips has to be initialised before
    // this runs, which the fixture's SetUp does.
    VipsImage* black = nullptr;
    vips_black(&black, width, height, "bands", 3, nullptr);
    VipsImage* img = nullptr;
    vips_cast(black, &img, VIPS_FORMAT_UCHAR, nullptr);
    // The cast image keeps its own reference to its source, so this one can be dropped before the
    // pixels are computed. libvips works lazily: the real work happens in the save below, which
    // needs img alive and not this pointer.
    g_object_unref(black);
    void* buf = nullptr;
    size_t len = 0;
    vips_jpegsave_buffer(img, &buf, &len, nullptr);
    g_object_unref(img);
    // The length is passed along because JPEG data contains zero bytes, at which a plain C string
    // would end. The copy is taken before the buffer is freed; libvips hands the buffer over to
    // the caller, who must release it with g_free.
    std::string out(static_cast<char*>(buf), len);
    g_free(buf);
    return out;
}

// Records what would be saved instead of copying anything. An entry is the kind and the bare file
// name, as "image peer-photo.jpg", so an expectation shows which of the two methods was called and
// doesn't depend on the temporary folder's path.
class FakeLibrary final : public YXPhotoLibrary {
  public:
    void saveImage(const fs::path& f) override {
        saved.push_back("image " + f.filename().string());
    }
    void saveVideo(const fs::path& f) override {
        saved.push_back("video " + f.filename().string());
    }
    std::vector<std::string> saved;
};

// Joins a chat fixture to a transfer context with a worker of its own. Transfers run on the
// worker, while what they hand to the main queue waits until the test pumps the loop. A test can
// therefore look at the state between a call and its completions. The context and the services
// read their settings from the fields below through callbacks, so a test changes its situation
// just by assigning a field.
class ChatMediaTest : public test::ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // The group the group sends go to; the user's own messages go only
        // into a stored group.
        yx::store::test::RawDb(dbPath()).exec(
            "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
        ASSERT_EQ(VIPS_INIT("yx-media-tests"), 0);
        // Each test gets a new worker, so its count of active transfers starts at zero and can't
        // include a leftover of another test. A test that needs other limits puts its own worker
        // in this place before it makes a chat.
        ctx->worker = TransferWorker::create();
        // These callbacks read the fields at the time of the call, not now. That lets startS3 fill
        // in the endpoint and the bucket later, and lets a test play a login without storage by
        // resetting the credentials and restoring them afterwards.
        ctx->environment = [this] { return env; };
        ctx->credentials = [this] { return credentials; };
        ctx->names = [this] { return names; };
        ctx->mainQueue = [this](std::function<void()> fn) { mainLoop.post(std::move(fn)); };
        // This copies the function just assigned, so the order of the two lines matters: before
        // it, the copy would be an empty function. With both queues on one loop, a single pump
        // serves the completions of transfers and the work for the main thread.
        ctx->transferQueue = ctx->mainQueue;
        ctx->notifications = &center;
        media.transfers = ctx;
        media.dataFolder = store->dataFolder();
        media.saveToCameraRoll = [this] { return saveToRoll; };
        media.autoDownload = [this] { return autoDownload; };
        media.photoLibrary = library;
        // The hooks get the media services by address, and the fields are filled before that. One
        // test below sets the background queue after this call and counts on the hooks to use it,
        // so handing over a copy here would break it.
        installChatMediaHooks(services, &media);
        for (const char* n : {kYXDownloadNotification, kYXThumbnailDownloadNotification})
            observe(n);
    }

    // Starts the service and only then fills in credentials, bucket and endpoint, so until this
    // has succeeded the fixture behaves like a login without storage. Tests that hold or chunk the
    // traffic set that up before calling it. On false nothing has been changed, and the caller
    // skips the test.
    bool startS3() {
        if (!s3.start()) return false;
        credentials = config::CloudStorageCredentials{s3.accessKey(), s3.secret(), s3.region()};
        names.bucket = s3.bucket();
        env.storageEndpoint = s3.endpoint();
        return true;
    }

    // Pumps the chat's main loop until the condition holds (bounded).
    template <typename Pred>
    bool settle(Pred&& pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        return test::waitUntil(
            [&] {
                // The pump comes before each check because completions are only posted to the main
                // loop; a plain wait would see the rows stand still until the time is up. A
                // timeout gives false and not a failure, so the caller has to assert the result.
                pump();
                return pred();
            },
            bound);
    }

    std::shared_ptr<YXChatMedia> mediaOf(const std::shared_ptr<YXChat>& chat) {
        // Tests may ask for the media object at any point. One obtained after a download has begun
        // still reports that download as running, as the test of the stalled download shows, so
        // the state of a transfer doesn't hang on the pointer that started it.
        return yx::media::ChatMediaFactory::forChat(chat, media);
    }

    // Stores an object in the temporary folder, as a peer's upload does.
    void putObject(const std::string& key, const std::string& bytes) {
        // The credentials are dereferenced without a check, so startS3 must have succeeded before.
        // The helper waits for the upload to end, and the object is therefore in place when a
        // message naming it arrives. A failed ASSERT here leaves only this helper, not the test
        // that called it.
        CloudStorage storage(ctx->worker, *credentials, {names.bucket, env.storageEndpoint, {}});
        test::Completions up;
        ASSERT_TRUE(storage
                        .uploadData(objectKey(names.temporaryFolder, key), bytes, "", nullptr,
                                    up.callback())
                        .ok());
        ASSERT_EQ(up.wait(), Status()) << key;
    }

    // A large object named as a thumbnail fails beyond the cap and leaves no
    // file; a small one comes.
    void thumbnailCapHolds();

    // How many times the storage was asked for the object `key` of the temporary folder.
    std::size_t gets(const std::string& key) const {
        // A line counts only if it holds the quoted method GET and a path that ends in the key.
        // The slash before the key and the quote after it make the match exact: asking for
        // "expired" would not count requests for "expired.jpg". Uploads of the same object are
        // logged with another method and stay out.
        std::size_t n = 0;
        std::istringstream log(readFile(s3.requestLog()));
        for (std::string line; std::getline(log, line);)
            if (line.find("\"GET\"") != std::string::npos &&
                line.find("/tmp/" + key + "\"") != std::string::npos)
                ++n;
        return n;
    }

    // How many chat requests went out for the message (taking what was sent).
    std::size_t requestsFor(const std::string& id) {
        // Taking the sent requests empties the list, including those of other messages, which are
        // dropped here. Ask once per check: a second call straight after the first gives 0, and a
        // test interested in two messages has to take the list itself.
        std::size_t n = 0;
        for (const auto& r : takeSent())
            if (getString(r, kQZMessageID) == id) ++n;
        return n;
    }
    // The same, once the message's upload is up and the worker idle.
    std::size_t requestsOnceUploaded(const std::string& id) {
        // The row alone is not enough. It can say uploaded while a second, unwanted upload is
        // still running that would send the message again later, so the worker has to be idle as
        // well. EXPECT is used because an ASSERT can't stand in a function that returns a value.
        EXPECT_TRUE(settle([&] {
            return row(id, "transferStatus") == "7" && ctx->worker->activeCount() == 0;
        })) << "the upload did not end: status "
            << row(id, "transferStatus") << ", " << ctx->worker->activeCount()
            << " transfers running";
        // One more turn of the loop runs what the last transfer posted just before the worker
        // became idle. Without it a second request could still be waiting in the queue, and the
        // count would miss it.
        pump();
        return requestsFor(id);
    }

    // The received row's file, read through the row.
    std::optional<std::string> rowFile(const std::string& id) {
        // Empty stands for three cases: no such row, a row without a path, and a path with no file
        // behind it. A test that expects no file thus accepts any of them, while one that compares
        // bytes fails on each.
        const auto r = store->getHistoryRecordByID(id);
        if (!r || !r->localPath() || !fs::exists(*r->localPath())) return std::nullopt;
        return readFile(*r->localPath());
    }

    test::S3Service s3;
    std::shared_ptr<TransferContext> ctx = std::make_shared<TransferContext>();
    TransferEnvironment env;
    // Empty means that the login brought no storage. Sends then still store their row and wait, so
    // a test can build up waiting messages first and let them go by setting this.
    std::optional<config::CloudStorageCredentials> credentials;
    // The third name, "tmp", is the folder the objects in these tests lie in; the paths in the
    // request log and the lookups in the service's data directory contain it. The bucket given
    // here is replaced by the service's own once it has started.
    StorageNames names{"yx-media", "perm", "tmp", "rec"};
    ChatMediaServices media;
    std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
    bool saveToRoll = false;
    bool autoDownload = true;
    test::ConsoleCapture console;
};

// Runs each send in two steps. First it looks at the row before the loop has been pumped, when
// nothing can have completed; then it lets both uploads end and looks at the one request. Keys and
// content type appear in both places, which shows that the request agrees with what was stored.
TEST_F(ChatMediaTest, PhotoSendsOverTheFormsStoreRowRegisterAndSendOnceBothUploadsEnd) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    const std::string photo = jpegBytes(320, 240);
    auto chat = peerChat();
    auto group = groupChat();
    struct Case {
        const char* name;
        std::shared_ptr<YXChat> chat;
        std::string contentType;
        bool full, reply, forward;
        std::optional<std::string> caption;
        std::string keyExt;
        std::string expectKeys;  // optional request keys present
        std::string rowTail;     // memberNumber|msgStatus|oldChatID
        std::string rowType;     // detected from the stored file, whatever was given
    };
    // The picture is the same JPEG in all three cases; only the claimed type differs. It decides
    // the key's ending: .jpg, .png, or none for a GIF. The type in the row goes with that ending,
    // so the same bytes become image/png under a .png key. The second case asks for reply and
    // forward at once: reply wins, with msgStatus 1 and no forward key. In the third, the empty
    // caption counts as none.
    const Case cases[] = {
        {"short jpeg", chat, YXImageJpeg, false, false, false, std::nullopt, ".jpg", "", "|0|",
         "image/jpeg"},
        {"reply and forward", chat, YXImagePng, true, true, true, "hi", ".png", "caption reply",
         "|1|old-1", "image/png"},
        {"forward, empty caption", group, "image/gif", true, false, true, "", "", "forward",
         std::string("|3|old-1").insert(0, test::kMe), "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = mediaOf(c.chat);
        const auto id =
            c.full
                ? m->sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
                      photo, "me.jpg", c.contentType, false, "old-1", c.reply, c.forward, c.caption,
                      std::nullopt)
                : m->sendPhoto_fileName_contentType_fromCamera(photo, "me.jpg", c.contentType,
                                                               false);
        ASSERT_TRUE(id);
        // Row and registration exist before any completion ran.
        const std::string fileKey = row(*id, "data");
        const std::string thumbKey = row(*id, "thumbnail");
        EXPECT_EQ(fs::path(fileKey).extension().string(), c.keyExt);
        EXPECT_EQ(fs::path(thumbKey).extension().string(), ".jpg");
        EXPECT_NE(fileKey, thumbKey);
        // The storage key must not contain the message's ID. The two are separate names, and code
        // that needs one from the other has to go through the row.
        EXPECT_EQ(fileKey.find(*id), std::string::npos);
        // The first three numbers are the photo record type, the message status of a send not yet
        // out, and 5, an upload that is pending. This is read without a pump after the send, so it
        // is the row as the send itself stored it.
        EXPECT_EQ(row(*id, "recordType||'|'||status||'|'||transferStatus||'|'||contentType"),
                  "4|0|5|" + c.rowType);
        EXPECT_EQ(row(*id, "memberNumber||'|'||ifnull(msgStatus,0)||'|'||ifnull(oldChatID,'')"),
                  c.rowTail);
        ASSERT_TRUE(settle([&] { return row(*id, "transferStatus") == "7"; }));
        auto sent = takeSent();
        // Exactly one request for two uploads: the end of the first must not send, and the end of
        // the second must not send again. The pump and the second look at the end of the loop
        // catch a request that comes late.
        ASSERT_EQ(sent.size(), 1u);
        const YXRequest& q = sent[0];
        EXPECT_EQ(getInt32(q, kQZMessageType), c.chat == group ? 55 : 9);
        EXPECT_EQ(getInt32(q, kQZChatType), 4);
        EXPECT_EQ(getString(q, kQZChatMessage), fileKey);
        EXPECT_EQ(getString(q, kQZThumbnailUrl), thumbKey);
        // The request carries the type the caller claimed, not the one found for the row. In the
        // GIF case the peer is told image/gif while the row says application/octet-stream, so
        // neither may be filled from the other.
        EXPECT_EQ(getString(q, kQZContentType), c.contentType);
        EXPECT_EQ(getString(q, kQZFileName), "me.jpg");
        EXPECT_EQ(getUInt64(q, kQZFileSize), photo.size());
        // The optional keys are gathered in a fixed order into one string, so that a single
        // comparison proves both what is there and what is missing. The second case gives "caption
        // reply " and, without its last space, "caption reply"; the first case gives an empty
        // string, which is why the pop is guarded.
        std::string present;
        if (q.count(kQZCaptionMessage)) present += "caption ";
        if (q.count(kQZisReply)) present += "reply ";
        if (q.count(kQZisForwarded)) present += "forward ";
        if (!present.empty()) present.pop_back();
        EXPECT_EQ(present, c.expectKeys);
        if (q.count(kQZCaptionMessage)) {
            // A caption without a type is sent with an empty type and not without the key, so a
            // reader of the request can count on the pair.
            EXPECT_EQ(getString(q, kQZCaptionContentType), "");
        }
        EXPECT_EQ(m->getFileTransferState(*id), YXFileTransferStateIdle);
        pump();
        EXPECT_TRUE(takeSent().empty()) << "sent once";
    }
}

// A thumbnail that cannot be made (a picture or first frame the codecs
// refuse) never holds the message: it goes out without one, and the row tells
// the host the thumbnail failed. Every send form that makes one, and the
// retry that makes a lost one again.
TEST_F(ChatMediaTest, AMessageWhoseThumbnailCannotBeMadeGoesOutWithoutOne) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    writeFile(dir.path() / "photo.jpg", "not an image");
    writeFile(dir.path() / "clip.mp4", "no movie either");
    auto m = mediaOf(peerChat());
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> send;
    };
    // The cases differ in where the source comes from: bytes in memory, a picture file whose type
    // is left empty, and a movie. None can be decoded, but each is a file that can be copied and
    // uploaded, so only the thumbnail fails.
    const Case cases[] = {
        {"photo bytes",
         [&] {
             return m->sendPhoto_fileName_contentType_fromCamera(std::string("not an image"),
                                                                 std::nullopt, YXImageJpeg, false);
         }},
        {"photo file",
         [&] {
             return m
                 ->sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
                     dir.path() / "photo.jpg", std::nullopt, "", false, "", false, false,
                     std::nullopt, std::nullopt);
         }},
        {"video file",
         [&] { return m->sendVideo_fromCamera_fileName(dir.path() / "clip.mp4", false, "c.mp4"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = c.send();
        ASSERT_TRUE(id);
        // This is read right after the send. The missing thumbnail is already recorded, with no
        // key and status 8, a failed upload, so the message needs to wait only for its file. Were
        // the thumbnail left at pending, nothing would ever report that part as done.
        EXPECT_EQ(row(*id, "ifnull(thumbnail,'')||'|'||thumbnailStatus"), "|8");
        ASSERT_TRUE(settle(
            [&] { return row(*id, "transferStatus") == "7" && ctx->worker->activeCount() == 0; }));
        pump();
        auto out = takeSent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(getString(out[0], kQZMessageID), *id);
        EXPECT_EQ(out[0].count(kQZThumbnailUrl), 0u);
    }
}

TEST_F(ChatMediaTest, AMessageWhoseThumbnailCannotBeMadeGoesOutWithoutOneEvenOnItsRetry) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    ASSERT_TRUE(test::writeTestVideo(dir.path() / "clip.mp4"));
    const auto saved = credentials;
    // Without storage the send stores its row and its files and goes no further. That gives the
    // test time to damage the files before anything is uploaded.
    credentials.reset();
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const auto id = m->sendVideo_fromCamera_fileName(dir.path() / "clip.mp4", false, "c.mp4");
    ASSERT_TRUE(id);
    pump();
    // Its thumbnail is lost, and its copy is one the codecs refuse.
    const auto r = store->getHistoryRecordByID(*id);
    ASSERT_TRUE(r && r->thumbnailPath() && r->localPath());
    // Both changes are needed. With the thumbnail gone, the retry has to make it again, and with
    // the copy overwritten, making it fails. The copy still exists as a file, so its upload
    // succeeds and the row ends at 7|8: file uploaded, thumbnail failed.
    ASSERT_TRUE(fs::remove(*r->thumbnailPath()));
    writeFile(*r->localPath(), "no movie any more");

    credentials = saved;
    chat->retryPendingRequests();
    ASSERT_TRUE(settle([&] { return row(*id, "transferStatus||'|'||thumbnailStatus") == "7|8"; }));
    // The stored status and the outgoing request are two steps, so the test waits for each. The
    // list of sent requests is shared and read under its mutex.
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(sentMutex);
        return !sent.empty();
    }));
    auto out = takeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(getString(out[0], kQZMessageID), *id);
    EXPECT_EQ(out[0].count(kQZThumbnailUrl), 0u);
}

// No storage is needed for this, and its absence isn't what stops the sends: with valid input a
// send without storage still stores a row and gives an ID. The empty table therefore shows that
// missing bytes and missing files are turned away before anything is stored.
TEST_F(ChatMediaTest, MissingInputGivesNoIdAndNoRow) {
    auto m = mediaOf(peerChat());
    EXPECT_FALSE(m->sendPhoto_fileName_contentType_fromCamera(std::nullopt, std::nullopt,
                                                              YXImageJpeg, false));
    EXPECT_FALSE(m->sendPhoto_fileName_fromCamera(dir.path() / "none.jpg", std::nullopt, false));
    EXPECT_FALSE(m->sendVideo_fromCamera_fileName(dir.path() / "none.mp4", false, std::nullopt));
    EXPECT_FALSE(m->sendAudio_fileName(dir.path() / "none.aac", std::nullopt));
    EXPECT_EQ(sql("select count(*) from history"), "0");
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(ChatMediaTest, APhotoSentWithoutStorageGoesOutOnceAfterTheNextLogin) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    const auto saved = credentials;
    credentials.reset();
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const auto id = m->sendPhoto_fileName_contentType_fromCamera(jpegBytes(64, 64), "p.jpg",
                                                                 YXImageJpeg, false);
    ASSERT_TRUE(id);
    pump();
    // Nothing started: no transfer kept, the row waits.
    EXPECT_EQ(m->getFileTransferState(*id), YXFileTransferStateIdle);
    EXPECT_EQ(row(*id, "transferStatus||'|'||thumbnailStatus"), "5|5");
    EXPECT_TRUE(takeSent().empty());
    // A retry that finds no storage must leave the row at pending. If it marked the row as failed
    // or as under way, the retry after the next login could pass it over, and the message would
    // never go.
    chat->retryPendingRequests();  // a login without storage: still waiting, not blocked
    pump();
    EXPECT_TRUE(takeSent().empty());

    credentials = saved;
    // The key is read before the retry and compared with the request afterwards. The retry has to
    // upload under the key already in the row; a new one would leave row and request naming
    // different objects.
    const std::string fileKey = row(*id, "data");
    chat->retryPendingRequests();
    ASSERT_TRUE(settle([&] { return row(*id, "transferStatus||'|'||thumbnailStatus") == "7|7"; }));
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(sentMutex);
        return !sent.empty();
    }));
    auto out = takeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(getString(out[0], kQZMessageID), *id);
    EXPECT_EQ(getString(out[0], kQZChatMessage), fileKey);  // the stored key
    EXPECT_EQ(getInt32(out[0], kQZChatType), 4);
}

// A login's retry runs on the link's thread: a pending photo whose thumbnail
// is gone has it made again on the background queue, then sent once.
TEST_F(ChatMediaTest, AThumbnailMadeAgainByTheRetryIsMadeOnTheBackgroundQueue) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    // Tasks are only collected, and nothing runs until the test calls one. The list is held by a
    // shared pointer that the lambda copies, so it lives as long as whoever still holds the queue
    // function.
    auto queued = std::make_shared<std::vector<std::function<void()>>>();
    media.background = [queued](std::function<void()> task) { queued->push_back(std::move(task)); };
    const auto saved = credentials;
    credentials.reset();
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const auto id = m->sendPhoto_fileName_contentType_fromCamera(jpegBytes(64, 64), "p.jpg",
                                                                 YXImageJpeg, false);
    ASSERT_TRUE(id);
    pump();
    const auto r = store->getHistoryRecordByID(*id);
    ASSERT_TRUE(r && r->thumbnailPath());
    const fs::path thumb = *r->thumbnailPath();
    // The thumbnail file is removed while the photo's copy stays, so the retry has something to
    // make it from. Without this step the retry would find the thumbnail in place, and the
    // background queue would stay empty.
    ASSERT_TRUE(fs::remove(thumb));

    credentials = saved;
    chat->retryPendingRequests();
    EXPECT_FALSE(fs::exists(thumb)) << "made on the retry's own thread";
    // One task for one lost thumbnail. Nothing has been uploaded or sent on its account yet; the
    // uploads follow from the task, which the next line runs by hand.
    ASSERT_EQ(queued->size(), 1u);
    queued->front()();  // the background queue's turn
    EXPECT_TRUE(fs::exists(thumb));
    ASSERT_TRUE(settle([&] { return row(*id, "transferStatus||'|'||thumbnailStatus") == "7|7"; }));
    EXPECT_EQ(requestsOnceUploaded(*id), 1u);
}

YXResponse incomingMedia(const std::string& id, std::int32_t chatType, const std::string& key,
                         const std::string& thumbKey, const std::string& fileName,
                         const std::string& contentType) {
    // Messages built here share one transaction ID and one timestamp, so only the message ID tells
    // them apart. An empty thumbnail key is sent as an empty string and not left out. No file size
    // is given; tests about a declared size store their rows themselves.
    return YXResponse{{kQZMessageType, Value(std::int32_t{9})},
                      {kQZTransactionId, Value(std::uint64_t{77})},
                      {kQZRemoteNumber, Value(test::kPeer)},
                      {kQZMessageID, Value(id)},
                      {kQZTimestamp, Value(std::int64_t{1767261600000})},
                      {kQZChatType, Value(chatType)},
                      {kQZChatMessage, Value(key)},
                      {kQZThumbnailUrl, Value(thumbKey)},
                      {kQZContentType, Value(contentType)},
                      {kQZFileName, Value(fileName)}};
}

// A login's retry while a photo's thumbnail is still uploading (its file is up
// already) must not upload again and send the message a second time.
TEST_F(ChatMediaTest, ALoginDuringAThumbnailUploadSendsTheMessageOnce) {
    // A small PNG whose JPEG thumbnail is larger: the front holds bodies above
    // a size between the two, so the file goes up and the thumbnail waits.
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 160, 120, "bands", 3, nullptr), 0);
    VipsImage* img = nullptr;
    ASSERT_EQ(vips_cast(black, &img, VIPS_FORMAT_UCHAR, nullptr), 0);
    g_object_unref(black);
    void* buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(vips_pngsave_buffer(img, &buf, &len, nullptr), 0);
    g_object_unref(img);
    const std::string png(static_cast<char*>(buf), len);
    g_free(buf);
    // Makes the same kind of thumbnail the send will make, just to learn its size. The threshold
    // for holding uploads is worked out from the real numbers, since encoded sizes can change with
    // the codec.
    ASSERT_TRUE(writeJpegThumbnail(png, dir.path() / "probe.jpg"));
    const std::size_t thumbSize = readFile(dir.path() / "probe.jpg").size();
    // The margin keeps the threshold clear of both sizes. With a PNG of P bytes and a thumbnail of
    // more than P + 64, the midpoint lies at least 32 bytes above P and below the thumbnail: for
    // 300 and 700 bytes it is 500, so the file passes and the thumbnail is held.
    ASSERT_LT(png.size() + 64, thumbSize);
    s3.holdUploadsAfter((png.size() + thumbSize) / 2);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();

    auto chat = peerChat();
    auto m = mediaOf(chat);
    const auto id = m->sendPhoto_fileName_contentType_fromCamera(png, "p.png", YXImagePng, false);
    ASSERT_TRUE(id);
    const std::string fileKey = row(*id, "data");
    // Two conditions fix the moment that matters: the file's object is stored, and the message's
    // own file transfer has ended. Only the held thumbnail upload is left, which a retry that
    // looked at the file transfer alone would take for a message with nothing under way.
    ASSERT_TRUE(settle([&] {
        return test::s3ObjectBytes(s3.dataDir(), s3.bucket(), "tmp/" + fileKey).has_value() &&
               m->getFileTransferState(*id) == YXFileTransferStateIdle;
    })) << "the file upload did not end";
    chat->retryPendingRequests();
    pump();
    // The held upload goes on only after the retry has had its turn. Released earlier, the
    // thumbnail could be finished before the retry looked, and the test would pass without meeting
    // the overlap.
    ASSERT_TRUE(s3.release());
    EXPECT_EQ(requestsOnceUploaded(*id), 1u);
}

TEST_F(ChatMediaTest, ReceivedFilesAndThumbnailsDownloadIntoTheDataFolder) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    saveToRoll = true;
    const std::string photo = jpegBytes(200, 100);
    const std::string thumbBytes = jpegBytes(20, 10);
    putObject("peer-photo.jpg", photo);
    putObject("peer-thumb.jpg", thumbBytes);
    auto chat = peerChat();
    // A row stored without a local name (as older versions and other writers
    // did): the file takes the rule's name, the thumbnail its key.
    store
        ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "in-1", "peer-photo.jpg", test::kPeer, "", "2026-01-01 10:00:00.000",
            YXHistoryDirectionIncoming, YXHistoryStatusReceived, YXTransferStatusDownloadPending,
            "", "x.jpg", static_cast<std::int64_t>(photo.size()), YXImageJpeg, "peer-thumb.jpg",
            YXTransferStatusDownloadPending, 0);
    // Drops what has been posted so far, so that the outcome gathered below comes from this retry
    // alone.
    takePosted();
    namespace ni = yx::test::notifications;
    // The recorder has to be in place before the retry, since the first progress report can come
    // as soon as the transfer starts. It is told which loop is the main one, so that it can tell
    // on which thread each notification was posted.
    ni::Recorder recorder(
        center,
        {kYXDownloadNotification, kYXThumbnailDownloadNotification, kYXFTProgressNotification},
        {{&mainLoop, ni::On::Main}});
    chat->retryPendingRequests();
    ASSERT_TRUE(
        settle([&] { return row("in-1", "transferStatus||'|'||thumbnailStatus") == "3|3"; }));
    EXPECT_EQ(readFile(store->dataFolder() / "peer-photo.jpg"), photo);
    EXPECT_EQ(readFile(store->dataFolder() / "peer-thumb.jpg"), thumbBytes);
    // As the notification index says, from cloud storage.
    std::set<std::string> seenNames;
    for (const auto& seen : recorder.take()) {
        seenNames.insert(seen.n.name);
        ni::expectAsIndexed(ni::row(seen.n.name, "a transfer from cloud storage"), seen);
        EXPECT_EQ(seen.n.object, chat.get());
    }
    // Three distinct names: the file's end, the thumbnail's end and progress. The set ignores how
    // often each came, because the number of progress reports depends on how the bytes arrive.
    EXPECT_EQ(seenNames.size(), 3u);
    std::map<std::string, std::string> outcome;
    for (const auto& n : takePosted()) {
        if (n.name != kYXDownloadNotification && n.name != kYXThumbnailDownloadNotification)
            continue;
        // Each outcome is pressed into one string of status, bare file name and given name, with
        // "-" where a key is missing. The thumbnail's notification has no FileName, hence
        // "completed peer-thumb.jpg -"; the file's one carries the message's name, x.jpg, beside
        // its local name.
        outcome[n.name] = getString(n.userInfo, "DownloadStatus").value_or("") + " " +
                          fs::path(getString(n.userInfo, "Path").value_or("")).filename().string() +
                          " " + getString(n.userInfo, "FileName").value_or("-");
    }
    EXPECT_EQ(outcome[kYXDownloadNotification], "completed peer-photo.jpg x.jpg");
    EXPECT_EQ(outcome[kYXThumbnailDownloadNotification], "completed peer-thumb.jpg -");
    // Only the photo itself is offered to the library. The thumbnail came in the same pass and
    // must not land among the user's pictures.
    EXPECT_EQ(library->saved, std::vector<std::string>{"image peer-photo.jpg"});
}

// The message gave its file a size: a stored object shorter than that is a cut
// file, and its download fails with no file in place.
TEST_F(ChatMediaTest, AFileShorterThanItsMessageSaysFailsItsDownload) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    const std::string bytes = test::patternBytes(4000);
    putObject("sized.pdf", bytes);
    auto chat = peerChat();
    // Both rows name the same object of 4000 bytes and differ in what they claim. The one that
    // says 4001 is a byte short and must fail with 4; the one that says 4000 ends at 3. Each has a
    // local path of its own, so the failed download can't disturb the file of the good one.
    for (const auto& [id, size] :
         {std::pair<std::string, std::int64_t>{"claims-more", 4001}, {"claims-it", 4000}}) {
        store
            ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                id, "sized.pdf", test::kPeer, "", "2026-01-01 10:00:00.000",
                YXHistoryDirectionIncoming, YXHistoryStatusReceived,
                YXTransferStatusDownloadPending, id + ".pdf", "s.pdf", size, "application/pdf", "",
                YXTransferStatusDownloadPending, 0);
    }
    chat->retryPendingRequests();
    ASSERT_TRUE(settle([&] {
        return row("claims-more", "transferStatus") == "4" &&
               row("claims-it", "transferStatus") == "3";
    })) << row("claims-more", "transferStatus")
        << " " << row("claims-it", "transferStatus");
    EXPECT_FALSE(rowFile("claims-more"));
    EXPECT_TRUE(rowFile("claims-it") == bytes);
}

TEST_F(ChatMediaTest, AReceivedPhotoFetchesItsThumbnailAndOnlyWithAutoDownloadItsFile) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    const std::string photo = jpegBytes(100, 100);
    putObject("peer-photo.jpg", photo);
    putObject("peer-thumb.jpg", jpegBytes(10, 10));
    auto chat = peerChat();
    // The same two objects serve both rounds under different message IDs, so the only difference
    // is the setting. It is read when a message arrives, which is why it is assigned before the
    // message is delivered.
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        autoDownload = automatic;
        const std::string id = automatic ? "in-auto" : "in-manual";
        test::toChat(
            *chat, registry,
            incomingMedia(id, 4, "peer-photo.jpg", "peer-thumb.jpg", "x.jpg", YXImageJpeg));
        ASSERT_TRUE(settle([&] { return row(id, "thumbnailStatus") == "3"; }));
        if (automatic) {
            ASSERT_TRUE(settle([&] { return row(id, "transferStatus") == "3"; }));
            EXPECT_EQ(rowFile(id), photo);
        } else {
            pump();
            // The thumbnail has already come by now, so a file download started along with it
            // would have shown itself in the row. The row stays at 1, a pending download that
            // waits for a tap.
            EXPECT_EQ(row(id, "transferStatus"), "1");
            EXPECT_FALSE(rowFile(id));
        }
    }
}

// Whether the media module is mapped into the process.
bool mediaModuleOpen() {
    // On Linux this file lists what is mapped into the process, one region to a line, with the
    // path of the file behind it. Looking for the module's file name shows whether it has been
    // loaded without asking the module loader, which might load it by being asked.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(platform::MediaModuleTraits::kFileName) != std::string::npos) return true;
    return false;
}

// The first media message that arrives opens the media module on a worker,
// before any thumbnail asks for it, so that the first costs what the next does.
TEST_F(ChatMediaTest, TheFirstMediaMessageOpensTheMediaModuleAhead) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    // The test means something only in a process where nothing has opened the module before, so it
    // asserts that first. The libvips calls of the test itself don't count as opening it.
    ASSERT_FALSE(mediaModuleOpen());
    test::toChat(
        *peerChat(), registry,
        incomingMedia("in-first", 4, "peer-photo.jpg", "peer-thumb.jpg", "x.jpg", YXImageJpeg));
    // Unlike settle, this wait doesn't pump the main loop, so the opening can't depend on a turn
    // of that loop. The keys in the message name no stored objects, so it can't depend on
    // downloaded bytes either.
    EXPECT_TRUE(test::waitUntil([] { return mediaModuleOpen(); }));
}

// The row says where a received file is, and the file is there: for every
// kind, whether it came at once (automatic download) or on a tap, also when
// its key has no extension of its own.
TEST_F(ChatMediaTest, TheReceivedRowNamesTheDownloadedFile) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    struct Kind {
        const char* name;
        std::int32_t chatType;
        std::string key, thumbKey, fileName, contentType;
    };
    const Kind kinds[] = {
        {"photo", 4, "photo-key", "photo-thumb", "pic.jpg", "image/jpeg"},
        {"video", 5, "video-key", "video-thumb", "clip.mp4", "video/mp4"},
        {"audio", 8, "audio-key", "", "note.aac", "audio/aac"},
        {"document", 7, "doc-key.pdf", "", "minutes.pdf", "application/pdf"},
    };
    std::map<std::string, std::string> bytes;
    for (const auto& k : kinds)
        for (const auto& key : {k.key, k.thumbKey}) {
            if (key.empty()) continue;
            // Each object gets a length of its own, 17 bytes more than the one before: 1000, 1017,
            // and so on up to 1085 for the sixth. A file that landed under the wrong row then
            // differs at least in length. The right side is evaluated before the new entry is
            // made, so the first size is 1000.
            bytes[key] = test::patternBytes(1000 + bytes.size() * 17);
            putObject(key, bytes[key]);
        }
    auto chat = peerChat();
    for (bool automatic : {true, false}) {
        autoDownload = automatic;
        for (const auto& k : kinds) {
            const std::string id = std::string(k.name) + (automatic ? "-auto" : "-tap");
            SCOPED_TRACE(id);
            test::toChat(
                *chat, registry,
                incomingMedia(id, k.chatType, k.key, k.thumbKey, k.fileName, k.contentType));
            if (!automatic) {
                pump();
                EXPECT_EQ(row(id, "transferStatus"), "1");
                // The tap is needed for the file only. The thumbnail is fetched on arrival in both
                // rounds, which is why it is awaited below without regard to the setting.
                mediaOf(chat)->startTransfer(id);
            }
            ASSERT_TRUE(settle([&] { return row(id, "transferStatus") == "3"; }));
            if (!k.thumbKey.empty()) {
                ASSERT_TRUE(settle([&] { return row(id, "thumbnailStatus") == "3"; }));
            }
            const auto r = store->getHistoryRecordByID(id);
            ASSERT_TRUE(r && r->localPath());
            EXPECT_EQ(rowFile(id), bytes[k.key]) << *r->localPath();
            // Three of the four keys have no extension, so the ending can't be taken from the key
            // alone. Without one, a program opening the file could not tell its type from its
            // name.
            EXPECT_NE(fs::path(*r->localPath()).extension(), "") << "the file keeps its type";
            if (!k.thumbKey.empty()) {
                ASSERT_TRUE(r->thumbnailPath());
                EXPECT_EQ(readFile(*r->thumbnailPath()), bytes[k.thumbKey]);
            }
        }
    }
}

// Received files and the folders they land in are the user's alone under the
// usual umask, also when the data folder was made open before.
TEST_F(ChatMediaTest, ReceivedFilesAndTheirFoldersAreTheUsersAlone) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    putObject("private-photo.jpg", jpegBytes(40, 40));
    putObject("private-thumb.jpg", jpegBytes(10, 10));
    fs::create_directories(store->dataFolder());
    // The folder is made open on purpose, readable by others, so the test shows that receiving a
    // file tightens an existing folder and doesn't merely create new ones with the right mode.
    fs::permissions(store->dataFolder(), fs::perms(0755), fs::perm_options::replace);
    // With this mask a file made in the ordinary way would be 0644 and a folder 0755, so the
    // expected 0600 and 0700 must come from the code. The mask belongs to the whole process,
    // worker threads included; the outcome is kept in a variable so that the mask is restored
    // before an assertion can leave the test.
    const mode_t saved = ::umask(022);
    autoDownload = true;
    auto chat = peerChat();
    test::toChat(*chat, registry,
                 incomingMedia("in-private", 4, "private-photo.jpg", "private-thumb.jpg", "x.jpg",
                               YXImageJpeg));
    const bool done =
        settle([&] { return row("in-private", "transferStatus||'|'||thumbnailStatus") == "3|3"; });
    ::umask(saved);
    ASSERT_TRUE(done);
    const auto r = store->getHistoryRecordByID("in-private");
    ASSERT_TRUE(r && r->localPath() && r->thumbnailPath());
    // The file type bits are masked off and the permission bits kept, along with the set-ID and
    // sticky bits. A file that can't be examined gives 0, which matches neither expected mode and
    // so fails the check.
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(mode(*r->localPath()), 0600u) << *r->localPath();
    EXPECT_EQ(mode(*r->thumbnailPath()), 0600u) << *r->thumbnailPath();
    // Walks from the thumbnail's folder up to the data folder and checks both ends. The length
    // test is a stop of its own: once the path is shorter than the data folder's, the walk has
    // left it, and the folders above are not this code's concern.
    for (fs::path folder = fs::path(*r->thumbnailPath()).parent_path();
         folder.string().size() >= store->dataFolder().string().size();
         folder = folder.parent_path()) {
        EXPECT_EQ(mode(folder), 0700u) << folder;
        if (folder == store->dataFolder()) break;
    }
}

// Keys are the peer's choice: naming another message's file as its own file or
// thumbnail must not replace that file.
TEST_F(ChatMediaTest, AReceivedKeyNeverReplacesAnotherMessagesFile) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto chat = peerChat();
    const std::string photo = jpegBytes(120, 90);
    const auto sentID = mediaOf(chat)->sendPhoto_fileName_contentType_fromCamera(
        photo, "mine.jpg", YXImageJpeg, false);
    ASSERT_TRUE(sentID);
    ASSERT_TRUE(settle([&] { return row(*sentID, "transferStatus") == "7"; }));
    takeSent();
    const std::string fileKey = row(*sentID, "data");
    const std::string thumbKey = row(*sentID, "thumbnail");
    // The user's own copies lie in the data folder under their bare storage keys. Those keys are
    // known to the peer, since they travel in the request, so these are precisely the names that a
    // received key could hit.
    const fs::path ownFile = store->dataFolder() / fileKey;
    const fs::path ownThumb = store->dataFolder() / thumbKey;
    const std::string ownThumbBytes = readFile(ownThumb);
    ASSERT_EQ(readFile(ownFile), photo);
    // The peer stores its own bytes under those keys (the temporary folder is shared).
    for (const auto& key : {fileKey, thumbKey}) putObject(key, "the peer's " + key);
    // Crossed keys: the peer's thumbnail is our photo's key, its file our thumbnail's.
    test::toChat(*chat, registry,
                 incomingMedia("crossed", 4, thumbKey, fileKey, "x.jpg", YXImageJpeg));
    // Success is expected here, not refusal. The crossed keys are legitimate names of objects in
    // the storage; the received files just have to be put under other local names.
    ASSERT_TRUE(
        settle([&] { return row("crossed", "transferStatus||'|'||thumbnailStatus") == "3|3"; }));
    const auto r = store->getHistoryRecordByID("crossed");
    ASSERT_TRUE(r && r->thumbnailPath());
    EXPECT_EQ(rowFile("crossed"), "the peer's " + thumbKey);
    EXPECT_EQ(readFile(*r->thumbnailPath()), "the peer's " + fileKey);
    // A row stored under the bare key (as older versions did) is refused.
    store
        ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "old-style", thumbKey, test::kPeer, "", "2026-01-01 10:00:00.000",
            YXHistoryDirectionIncoming, YXHistoryStatusReceived, YXTransferStatusDownloadPending,
            thumbKey, "x.jpg", 1, YXImageJpeg, fileKey, YXTransferStatusDownloadPending, 0);
    // The stored row already points at the user's own thumbnail and photo as its local files, so
    // no other name can be chosen any more. Both fetches have to fail with 4 instead of writing
    // there, and the two checks at the end confirm that the bytes are unchanged.
    mediaOf(chat)->startTransfer("old-style");
    mediaOf(chat)->fetchThumbnailForMessageID_withKey("old-style", fileKey);
    ASSERT_TRUE(
        settle([&] { return row("old-style", "transferStatus||'|'||thumbnailStatus") == "4|4"; }));

    EXPECT_EQ(readFile(ownFile), photo) << "our photo was replaced";
    EXPECT_EQ(readFile(ownThumb), ownThumbBytes) << "our thumbnail was replaced";
}

// A download that failed once (a dropped network) is fetched again when the
// user taps it and after the next login, automatic download or not; a copy
// from the user's other devices (an outgoing row) downloads, never uploads.
TEST_F(ChatMediaTest, AFailedDownloadIsFetchedAgainOnATapAndAfterTheNextLogin) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    autoDownload = false;
    const std::string fileBytes = test::patternBytes(3000);
    const std::string thumbBytes = test::patternBytes(300);
    putObject("failed-file.pdf", fileBytes);
    auto chat = peerChat();
    auto m = mediaOf(chat);
    struct Case {
        const char* id;
        std::int64_t direction, status;
        bool tap;
    };
    // Two ways of asking are crossed with two directions. The outgoing rows are the critical ones:
    // code that looked only at the direction would take a failed transfer there for an upload and
    // send the message again.
    const Case cases[] = {
        {"tap-in", YXHistoryDirectionIncoming, YXHistoryStatusRead, true},
        {"tap-own", YXHistoryDirectionOutgoing, YXHistoryStatusSent, true},
        {"login-in", YXHistoryDirectionIncoming, YXHistoryStatusRead, false},
        {"login-own", YXHistoryDirectionOutgoing, YXHistoryStatusSent, false},
    };
    for (const auto& c : cases) {
        // One object under several rows; each row's thumbnail has a key (and so a name) of its own.
        const std::string thumbKey = std::string(c.id) + "-thumb";
        putObject(thumbKey, thumbBytes);
        store
            ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                c.id, "failed-file.pdf", test::kPeer, "", "2026-01-01 10:00:00.000", c.direction,
                c.status, YXTransferStatusDownloadFailed, std::string(c.id) + ".pdf", "f.pdf", 3000,
                "application/pdf", thumbKey, YXTransferStatusDownloadFailed, 0);
    }
    // Only failed downloads wait in the conversation: the login still visits it.
    const auto numbers = store->fetchNumbersWithPendingRequests();
    ASSERT_TRUE(numbers);
    // The conversation has to be in this list, or the retry after a login would not be called for
    // it. There are four waiting rows and one number, so the list must not repeat a number for
    // each row.
    EXPECT_EQ(*numbers, std::vector<std::string>{test::kPeer});

    // The taps go first, so the retry meets rows whose transfers may already be under way beside
    // rows that are still failed. Either way each row has to end with both parts at 3.
    for (const auto& c : cases)
        if (c.tap) m->startTransfer(c.id);
    chat->retryPendingRequests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(settle([&] {
            return row(c.id, "transferStatus||'|'||thumbnailStatus") == "3|3";
        })) << row(c.id, "transferStatus||'|'||thumbnailStatus");
        const auto r = store->getHistoryRecordByID(c.id);
        ASSERT_TRUE(r && r->thumbnailPath());
        EXPECT_EQ(rowFile(c.id), fileBytes);
        EXPECT_EQ(readFile(*r->thumbnailPath()), thumbBytes);
    }
    EXPECT_TRUE(takeSent().empty()) << "a downloaded copy is never sent again";
}

// A connection that goes silent mid-download (here: the service stops sending)
// must not keep the transfer for good: it fails, leaves the chat's transfers
// and is fetched again on the next tap.
TEST_F(ChatMediaTest, AStalledDownloadFailsAndIsFetchedAgain) {
    s3.holdDownloadsAfter(64 * 1024);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    // The new worker has a stall limit of one second, so the test doesn't wait for the usual one.
    // It replaces the fixture's worker before the first upload and before the chat is made, so
    // nothing is left running on the old one.
    ctx->worker = TransferWorker::create({1, std::chrono::seconds(1)});
    const std::string bytes = test::patternBytes(1 << 20);
    putObject("stalled.pdf", bytes);
    auto chat = peerChat();
    test::toChat(*chat, registry,
                 incomingMedia("stall", 7, "stalled.pdf", "", "s.pdf", "application/pdf"));
    auto m = mediaOf(chat);
    // The object is 1 MiB and the service stops after 64 KiB, so the download has truly begun and
    // can't finish. Seeing it run first rules out a failure that came before any byte.
    ASSERT_TRUE(
        settle([&] { return m->getFileTransferState("stall") == YXFileTransferStateRunning; }));
    // libcurl judges the speed over its last few seconds, so the stall shows
    // some seconds after the one-second limit; the bound leaves room for load.
    ASSERT_TRUE(
        settle([&] { return row("stall", "transferStatus") == "4"; }, std::chrono::seconds(40)))
        << "the stalled download never ended";
    EXPECT_EQ(m->getFileTransferState("stall"), YXFileTransferStateIdle) << "still kept";
    EXPECT_FALSE(rowFile("stall"));

    // The service has to let go before the tap, or the new download would stall at the same place.
    // The tap works because the failed transfer is no longer registered; one still kept would make
    // the tap look like a repeat.
    ASSERT_TRUE(s3.release());
    m->startTransfer("stall");
    ASSERT_TRUE(settle([&] { return row("stall", "transferStatus") == "3"; }));
    EXPECT_EQ(rowFile("stall"), bytes);
}

// A thumbnail is small; a peer naming a large object as one gets no download
// of it (beyond the cap it stops) and the row says the thumbnail failed.
TEST_F(ChatMediaTest, AThumbnailDownloadStopsBeyondItsCap) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    thumbnailCapHolds();
}

// The same when the service announces no length: the stop comes while the
// body streams.
TEST_F(ChatMediaTest, AThumbnailDownloadOfUnannouncedLengthStopsBeyondItsCap) {
    s3.chunkDownloads();
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    thumbnailCapHolds();
}

void ChatMediaTest::thumbnailCapHolds() {
    // One byte above the cap is the smallest object that has to fail, so a limit that is off by
    // one would show here. The small one takes the same path and must arrive, which shows that the
    // failure comes from the size.
    putObject("big-thumb", test::patternBytes(kThumbnailMaxBytes + 1));
    putObject("small-thumb", test::patternBytes(4096));
    auto m = mediaOf(peerChat());
    for (const auto& [id, key] :
         {std::pair{"t-big", "big-thumb"}, std::pair{"t-small", "small-thumb"}})
        store
            ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                id, "", test::kPeer, "", "2026-01-01 10:00:00.000", YXHistoryDirectionIncoming,
                YXHistoryStatusReceived, 0, "", "x.jpg", 0, YXImageJpeg, key,
                YXTransferStatusDownloadPending, 0);
    m->fetchThumbnailForMessageID_withKey("t-big", "big-thumb");
    m->fetchThumbnailForMessageID_withKey("t-small", "small-thumb");
    // Waits until neither row is pending any more, without saying how it ended. The exact checks
    // follow, so a wrong outcome is reported as such and not as a timeout.
    ASSERT_TRUE(settle([&] {
        return row("t-big", "thumbnailStatus") != "1" && row("t-small", "thumbnailStatus") != "1";
    }));
    EXPECT_EQ(row("t-big", "thumbnailStatus"), "4");
    EXPECT_EQ(row("t-small", "thumbnailStatus"), "3");
    std::vector<std::string> left;
    // Searches the whole data folder, subfolders included, rather than only the path in the row. A
    // body that was written out in full under a temporary name and then refused would be found
    // here.
    for (const auto& e : fs::recursive_directory_iterator(store->dataFolder()))
        if (e.is_regular_file() && readFile(e.path()).size() > kThumbnailMaxBytes)
            left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

// A fetch refused before any transfer (a key or name outside the strict form)
// fails at once, on the thread that asked, as the notification index says.
TEST_F(ChatMediaTest, ARefusedFetchFailsAtOnceOnTheCallingThread) {
    namespace ni = yx::test::notifications;
    auto chat = peerChat();
    auto m = mediaOf(chat);
    ni::Recorder recorder(center, {kYXDownloadNotification, kYXThumbnailDownloadNotification},
                          {{&mainLoop, ni::On::Main}});
    // Neither a row for this ID nor a storage service exists in this test, so the refusal can only
    // rest on the form of the key and the name. The local name is as bad as the key.
    m->fetchFileForMessageID_withKey_toPath_contentType_andFileName("r-1", "../x", "../x",
                                                                    YXImageJpeg, "x.jpg");
    m->fetchThumbnailForMessageID_withKey("r-1", "../y");
    // Taken before any pump, which proves that the failure is posted within the call and not
    // through the main queue. The order is that of the two calls, file first. The pump at the end
    // then shows that nothing is announced a second time.
    auto seen = recorder.take();
    ASSERT_EQ(seen.size(), 2u) << "before the main loop runs";
    ni::expectAsIndexed(ni::row(kYXDownloadNotification, "a refused fetch"), seen[0]);
    ni::expectAsIndexed(ni::row(kYXThumbnailDownloadNotification, "a refused fetch"), seen[1]);
    for (const auto& s : seen) {
        EXPECT_EQ(getString(s.n.userInfo, "DownloadStatus"), "failed");
        EXPECT_EQ(getString(s.n.userInfo, "Path"), "");
    }
    pump();
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(ChatMediaTest, HostileKeysNeverTouchAFileOutsideTheDataFolder) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto m = mediaOf(peerChat());
    const std::string dbBefore = readFile(dbPath());
    // The keys stand for different ways out of the folder or the form: a step up to the database,
    // an absolute path, a name of 300 characters, which is longer than common file systems allow,
    // characters that would start a query in a URL, steps up hidden behind a first folder, and the
    // parent folder itself.
    const std::string keys[] = {"../quelnet.sqlite", "/etc/passwd", std::string(300, 'a'), "a?b=c",
                                "x/../../y",         ".."};
    int n = 0;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        const std::string id = "h-" + std::to_string(++n);
        store
            ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                id, key, test::kPeer, "", "2026-01-01 10:00:00.000", YXHistoryDirectionIncoming,
                YXHistoryStatusReceived, YXTransferStatusDownloadPending, "", "x.jpg", 1,
                YXImageJpeg, key, YXTransferStatusDownloadPending, 0);
        // The key is given as the local name too, so both uses are tested together: as the name of
        // an object and as a path on disk. A check on only one of them would let the other
        // through.
        m->fetchFileForMessageID_withKey_toPath_contentType_andFileName(id, key, key, YXImageJpeg,
                                                                        "x.jpg");
        m->fetchThumbnailForMessageID_withKey(id, key);
        ASSERT_TRUE(
            settle([&] { return row(id, "transferStatus||'|'||thumbnailStatus") == "4|4"; }));
    }
    // An empty key does nothing at all.
    store
        ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "h-empty", "", test::kPeer, "", "2026-01-01 10:00:00.000", YXHistoryDirectionIncoming,
            YXHistoryStatusReceived, YXTransferStatusDownloadPending, "", "", 1, YXImageJpeg, "",
            YXTransferStatusDownloadPending, 0);
    takePosted();
    m->fetchFileForMessageID_withKey_toPath_contentType_andFileName("h-empty", "", "", "", {});
    m->fetchThumbnailForMessageID_withKey("h-empty", "");
    pump();
    // An empty key means that there is nothing to fetch, which is not a failure. The row stays at
    // 1|1, nobody is notified and no transfer starts, while a malformed key ends at 4 and is
    // announced.
    EXPECT_EQ(row("h-empty", "transferStatus||'|'||thumbnailStatus"), "1|1");
    EXPECT_TRUE(takePosted().empty());
    EXPECT_EQ(ctx->worker->activeCount(), 0u);
    EXPECT_TRUE(fs::exists(dbPath()));
    // Taken from the data folder, "x/../../y" leads to y in the folder above it. This looks for
    // the file such a write would have left.
    EXPECT_FALSE(fs::exists(dir.path() / "y"));
}

// Keys copied from the user's other devices are stored as they came; before
// any transfer they pass the same strict check as a peer's.
TEST_F(ChatMediaTest, AStoredKeyOutsideTheStrictFormIsNeverUploaded) {
    test::OnPremFileService service;
    if (!service.start()) YX_SKIP() << "file service unavailable: " << service.error();
    // The environment is read when a transfer is started, so setting it here, before the chat
    // exists, turns the sends of this test to the on-premises service.
    env.onPremises = true;
    env.onPremisesService = {service.host(), service.accessKey(), service.secret(),
                             service.caFile()};
    auto chat = peerChat();
    fs::create_directories(store->dataFolder());
    // The local copies are there, so an upload could start if the keys allowed it. Without them
    // the rows would fail for lack of a file, and the test would say nothing about the keys.
    writeFile(store->dataFolder() / "local.pdf", "doc");
    writeFile(store->dataFolder() / "thumb-ok", "png");
    struct Case {
        const char* id;
        std::int64_t recordType;
        std::string fileKey, thumbKey;
    };
    // A line break in a key could end an HTTP header and begin another; a double quote could close
    // the quoted name in a form part and add an attribute. The third case has a good file key and
    // a bad thumbnail key, and must not send the file on its own either.
    const Case cases[] = {
        {"inj-file", YXRecordTypeDocument, "k\r\nX-Injected: yes", ""},
        {"inj-quote", YXRecordTypeAudio, "k\"; name=\"x", ""},
        {"inj-thumb", YXRecordTypePhoto, "good-key", "t\r\nX-Injected: yes"},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string thumbColumn = c.thumbKey;
        if (c.recordType == YXRecordTypePhoto)
            store
                ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                    c.id, c.fileKey, test::kPeer, "", "2026-01-01 10:00:00.000",
                    YXHistoryDirectionOutgoing, YXHistoryStatusPending,
                    YXTransferStatusUploadFailed, "local.pdf", "d.jpg", 3, YXImageJpeg, thumbColumn,
                    YXTransferStatusUploadFailed, 0);
        else if (c.recordType == YXRecordTypeAudio)
            store
                ->addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                    c.id, c.fileKey, test::kPeer, "", "2026-01-01 10:00:00.000",
                    YXHistoryDirectionOutgoing, YXHistoryStatusPending,
                    YXTransferStatusUploadFailed, "local.pdf", "a.aac", 3, "audio/aac", "", 0, 0);
        else
            store
                ->addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                    c.id, c.fileKey, test::kPeer, "", "2026-01-01 10:00:00.000",
                    YXHistoryDirectionOutgoing, YXHistoryStatusPending,
                    YXTransferStatusUploadFailed, "local.pdf", "d.pdf", 3, "application/pdf", "", 0,
                    0);
    }
    chat->retryPendingRequests();
    // The retry and the tap are two ways to the same upload, so each row is tried through both. A
    // check placed in only one of them would let the key out by the other.
    for (const auto& c : cases) mediaOf(chat)->startTransfer(c.id);
    ASSERT_TRUE(settle([&] { return ctx->worker->activeCount() == 0; }));
    pump();
    // The service leaves a record of what reaches it, so an empty folder means that no request was
    // made at all. The log line below supplies the other half: the uploads were tried and refused,
    // not merely skipped.
    EXPECT_TRUE(fs::is_empty(service.recordDir())) << "a request reached the file service";
    for (const auto& c : cases) EXPECT_EQ(row(c.id, "transferStatus"), "8") << c.id;
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(log.contains("refused storage key"));
}

// The local copy of a file send can fail part way (a full disk; here a file
// size limit stands in for it): the partial copy is never uploaded as the
// file. It goes, the send stores and sends nothing, and the caller gets no id.
TEST_F(ChatMediaTest, ALocalCopyThatFailsPartWayFailsTheSend) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    const fs::path source = dir.path() / "big.bin";
    writeFile(source, test::patternBytes(1 << 20));
    auto m = mediaOf(peerChat());
    test::LogCapture log;
    using Send = std::function<std::optional<std::string>()>;
    const std::pair<const char*, Send> sends[] = {
        {"document", [&] { return m->sendFile_fileName(source, "big.pdf"); }},
        {"audio", [&] { return m->sendAudio_fileName(source, "big.aac"); }},
        {"video", [&] { return m->sendVideo_fromCamera_fileName(source, false, "big.mp4"); }},
        {"photo", [&] { return m->sendPhoto_fileName_fromCamera(source, "big.jpg", false); }},
    };
    // By default this signal ends the process when a write passes the size limit. Once it is
    // ignored, the write fails with an error instead, which is what a full disk looks like to the
    // code. It has to be set before the limit is lowered.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    for (const auto& [name, send] : sends) {
        SCOPED_TRACE(name);
        rlimit small = before;
        // Only the soft limit is lowered, since a process without privileges could not raise its
        // hard limit again. The source is 1 MiB, so each copy gets 64 KiB written and then breaks
        // off, which leaves a partial file to clean up.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto id = send();
        // The limit holds for the whole process, so it is lifted straight after the send and
        // before its result is checked. The window contains the send and nothing else, and what
        // the test writes later is not cut.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_FALSE(id);
    }
    pump();
    EXPECT_EQ(sql("select count(*) from history"), "0");
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(ctx->worker->activeCount(), 0u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(store->dataFolder()))
        left.push_back(e.path().filename().string());
    // The folder has to be empty, not just free of the full copy. A partial file left behind would
    // take up space on a disk that may already be full, and no row would point at it.
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    EXPECT_TRUE(log.contains("copy into the data folder failed"));
}

TEST_F(ChatMediaTest, DocumentsAndAudioSendOneUploadWithoutThumbnail) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    writeFile(dir.path() / "report.pdf", "%PDF-1.4 tiny");
    writeFile(dir.path() / "voice.aac", "aac-bytes");
    auto m = mediaOf(peerChat());
    const auto doc = m->sendFile_fileName(dir.path() / "report.pdf", std::nullopt);
    const auto audio =
        m->sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
            dir.path() / "voice.aac", "v", "", false, false, "cap", "text/plain");
    ASSERT_TRUE(doc && audio);
    ASSERT_TRUE(settle([&] {
        return row(*doc, "transferStatus") == "7" && row(*audio, "transferStatus") == "7";
    }));
    // The two uploads run side by side and may end in either order, so the requests are sorted by
    // message ID. Two entries also prove that neither message replaced the other.
    std::map<std::string, YXRequest> byId;
    for (auto& r : takeSent()) byId[getString(r, kQZMessageID).value_or("")] = r;
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(getInt32(byId[*doc], kQZChatType), 7);
    // No name was given for the document, so the source file's own name is sent. The local copy,
    // checked at the end, is named after the key with the source's extension, so two files called
    // report.pdf don't collide in the data folder.
    EXPECT_EQ(getString(byId[*doc], kQZFileName), "report.pdf");
    EXPECT_EQ(byId[*doc].count(kQZThumbnailUrl), 0u);
    EXPECT_EQ(getInt32(byId[*audio], kQZChatType), 8);
    EXPECT_EQ(getString(byId[*audio], kQZCaptionContentType), "text/plain");
    EXPECT_EQ(row(*doc, "recordType||'|'||thumbnailStatus||'|'||localPath"),
              "6|0|" + row(*doc, "data") + ".pdf");
}

TEST_F(ChatMediaTest, ControlWithoutARunningTransferChangesNothing) {
    auto m = mediaOf(peerChat());
    store
        ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "done-1", "k1", test::kPeer, "", "2026-01-01 10:00:00.000", YXHistoryDirectionOutgoing,
            YXHistoryStatusPending, YXTransferStatusUploaded, "k1", "", 1, YXImageJpeg, "t1",
            YXTransferStatusUploaded, 0);
    // The row is already at 7, uploaded. With no transfer under way, a pause or a cancel must not
    // write its own mark over that, or a finished message would look unfinished and could be sent
    // again. An ID without a row is passed over in the same way.
    m->suspendTransfer("done-1");
    m->resumeTransfer("done-1");
    m->cancelTransfer("done-1");
    m->suspendTransfer("no-such-id");
    EXPECT_EQ(row("done-1", "transferStatus"), "7");
    EXPECT_EQ(m->getFileTransferState("done-1"), YXFileTransferStateIdle);
    EXPECT_FALSE(m->getProgressForMessage("done-1"));
}

TEST_F(ChatMediaTest, ASuspendedUploadIsLeftAloneByTheRetryAndRestartedByStart) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto chat = peerChat();
    auto m = mediaOf(chat);
    fs::create_directories(store->dataFolder());
    writeFile(store->dataFolder() / "susp-key.pdf", "doc");
    store
        ->addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "s-1", "susp-key", test::kPeer, "", "2026-01-01 10:00:00.000",
            YXHistoryDirectionOutgoing, YXHistoryStatusPending, YXTransferStatusUploadSuspended,
            "susp-key.pdf", "d.pdf", 3, "application/pdf", "", 0, 0);
    // A pause is the user's choice, so a login must not undo it: the row stays at 10, a suspended
    // upload. This differs from a pending or failed row, which the same call would take up again.
    chat->retryPendingRequests();
    pump();
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(row("s-1", "transferStatus"), "10");

    // There is no transfer object to resume, only the row, so this begins the upload anew from the
    // local copy. The key in the row is used again, as the request below shows.
    m->startTransfer("s-1");
    ASSERT_TRUE(settle([&] { return row("s-1", "transferStatus") == "7"; }))
        << row("s-1", "transferStatus||'|'||localPath");
    auto out = takeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(getString(out[0], kQZChatMessage), "susp-key");
}

// ---------------------------------------------------------------- status posts

TEST_F(ChatMediaTest, StatusPhotoPostsTakeTheShortOrLongFormByTheirCaption) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    StatusServices status;
    status.chat = &services;
    installStatusMediaHooks(status, &media);
    const std::string jpeg = jpegBytes(64, 48);
    // The status call takes its picture as a vector of bytes, while the helper gives a string. The
    // same picture is also written to a file, so both sources carry identical content and only the
    // form of the call differs.
    const std::vector<std::uint8_t> photo(jpeg.begin(), jpeg.end());
    const fs::path file = dir.path() / "posted.jpg";
    writeFile(file, jpeg);
    struct Case {
        const char* name;
        bool fromFile;
        std::optional<std::string> caption;
        bool longForm;
    };
    // Only a caption with text leads to the long form. An empty one counts as none, and the
    // source, bytes or file, has no influence on the choice.
    const Case cases[] = {
        {"data, no caption", false, std::nullopt, false}, {"data, empty caption", false, "", false},
        {"data, caption", false, "look", true},           {"file, caption", true, "look", true},
        {"file, no caption", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto post = yx::chat::StatusFactory::create(status);
        // The host's "not from the camera" is overridden for status posts.
        EXPECT_TRUE(
            post->createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
                test::kGroup, "", "", "", c.fromFile ? std::vector<std::uint8_t>() : photo,
                c.fromFile ? std::optional<std::string>("file://" + file.string()) : std::nullopt,
                "me.jpg", 1, YXImageJpeg, false, c.caption));
        // The post gives back no message ID to look for, so the test waits for any request and
        // reads the ID from it. That works because each round takes its one request before the
        // next round begins.
        ASSERT_TRUE(settle([&] {
            std::lock_guard lock(sentMutex);
            return !sent.empty();
        }));
        auto out = takeSent();
        ASSERT_EQ(out.size(), 1u);
        const YXRequest& q = out[0];
        EXPECT_EQ(getInt32(q, kQZMessageType), 55);
        EXPECT_EQ(getString(q, kQZGroupID), test::kGroup);
        EXPECT_EQ(q.count(kQZCaptionMessage), c.longForm ? 1u : 0u);
        if (c.longForm) {
            EXPECT_EQ(getString(q, kQZCaptionMessage), "look");
            EXPECT_EQ(getString(q, kQZCaptionContentType), "") << "no caption type: empty";
            // The long form carries a caption but says nothing about reply or forward. The keys
            // are left out altogether instead of being sent as false.
            EXPECT_EQ(q.count(kQZisReply) + q.count(kQZisForwarded), 0u);
        }
        const std::string id = getString(q, kQZMessageID).value_or("");
        // The row must be marked as a status, groupStatus 2, and as a photo. Without that mark it
        // could not be told apart from an ordinary photo sent to the same group.
        EXPECT_EQ(row(id, "groupStatus||'|'||recordType"), "2|4");
    }
    EXPECT_TRUE(library->saved.empty()) << "status posts never go to the photo library";
}

TEST_F(ChatMediaTest, StatusPostsWithoutTheirMediaSendNothing) {
    StatusServices status;
    status.chat = &services;
    installStatusMediaHooks(status, &media);
    auto post = yx::chat::StatusFactory::create(status);
    test::LogCapture log;
    // A video needs its file; a photo its data or its file.
    post->createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
        test::kGroup, "", "", "", {1, 2, 3}, std::nullopt, "v.mp4", 2, "video/mp4", true, "cap");
    post->createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
        test::kGroup, "", "", "", {}, std::nullopt, "", 1, YXImageJpeg, true, std::nullopt);
    pump();
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(sql("select count(*) from history"), "0");
    EXPECT_TRUE(log.contains("nothing sent"));
}

TEST_F(ChatMediaTest, StatusVideoPostsGoFromTheirFileInTheFormTheirCaptionPicks) {
    saveToRoll = true;  // still never for a status post
    StatusServices status;
    status.chat = &services;
    installStatusMediaHooks(status, &media);
    const fs::path file = dir.path() / "clip.mp4";
    writeFile(file, "not really a video");
    struct Case {
        std::optional<std::string> caption;
        std::string stored;  // groupStatus|recordType|caption
    };
    // An empty caption is stored as null and not as an empty string. Both cases must show the same
    // status mark and the video type, since the form of the send changes only the caption.
    const Case cases[] = {
        {"watch", "2|" + std::to_string(YXRecordTypeVideo) + "|watch"},
        {"", "2|" + std::to_string(YXRecordTypeVideo) + "|<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption.value_or("none"));
        yx::chat::StatusFactory::create(status)
            ->createStatusforGroup_message_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage(
                test::kGroup, "", "", "", {}, "file://" + file.string(), "clip.mp4", 2, "video/mp4",
                false, c.caption);
        // Storage isn't running here, so nothing is sent and no request can supply the ID. The
        // newest record is taken instead, which is the post just made because each round adds one
        // row.
        const std::string id = sql("select messageID from history order by recordID desc limit 1");
        EXPECT_EQ(row(id, "groupStatus||'|'||recordType||'|'||ifnull(caption,'<null>')"), c.stored);
    }
    EXPECT_TRUE(library->saved.empty());
}

// ---------------------------------------------------------------- replaced, lost, repeated

class SyncSettings final : public client::HistorySyncSettings {
  public:
    // The answers describe a client that has finished its call history and not its chat history,
    // so what is left to ask for is the chat history. The setters do nothing, so the answers stay
    // the same throughout the test.
    bool isCallHistorySyncCompleted() const override { return true; }
    void setCallHistorySyncCompleted(bool) override {}
    bool isChatHistorySyncCompleted() const override { return false; }
    void setChatHistorySyncCompleted(bool) override {}
    std::optional<std::string> loginId() const override { return test::kMe; }
};

yx::Dictionary syncedPhoto(const std::string& id, int direction, const std::string& key,
                           const std::string& thumbKey) {
    // Direction 1 is the user's own message and 2 a received one, and the numbers are swapped to
    // match: for 1 the source is the user and the remote number the peer, for 2 the other way
    // round. A mismatch would put the message into the wrong conversation.
    return {{kQZMessageID, Value(id)},
            {kQZSourceNumber, Value(direction == 1 ? test::kMe : test::kPeer)},
            {kQZRemoteNumber, Value(direction == 1 ? test::kPeer : test::kMe)},
            {kQZChatType, Value(std::int32_t{4})},
            {kQZChatMessage, Value(key)},
            {kQZThumbnailUrl, Value(thumbKey)},
            {kQZFileName, Value("x.jpg")},
            {kQZContentType, Value(YXImageJpeg)},
            {kQZDirection, Value(std::int32_t{direction})},
            {kQZDeliveryStatus, Value(std::int32_t{1})},
            {kQZTimestamp, Value(std::int64_t{1767261600000})}};
}

// A synced page whose thumbnail keys are the names of the user's own files
// (crossed by a peer, or an own message whose thumbnail object expired) leaves
// every own file as it was; the peer's thumbnails land in names of their own.
TEST_F(ChatMediaTest, AHistoryPageNeverReplacesNorDeletesAnOwnFile) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const std::string photoA = jpegBytes(120, 90), photoB = jpegBytes(90, 120);
    const auto a =
        m->sendPhoto_fileName_contentType_fromCamera(photoA, "a.jpg", YXImageJpeg, false);
    ASSERT_TRUE(a);
    ASSERT_TRUE(settle([&] { return row(*a, "transferStatus") == "7"; }));
    // B never reached the storage: its objects are missing, as expired ones are.
    const auto saved = credentials;
    // B is sent without storage, so it gets a row, a copy and a thumbnail on this device but no
    // objects in the storage. Its keys are therefore names that exist locally and can't be
    // fetched, which is the dangerous pair: a failed download that cleaned up by name would delete
    // the user's file.
    credentials.reset();
    const auto b =
        m->sendPhoto_fileName_contentType_fromCamera(photoB, "b.jpg", YXImageJpeg, false);
    ASSERT_TRUE(b);
    credentials = saved;
    const std::string keyA = row(*a, "data"), keyB = row(*b, "data");
    const std::string thumbB = row(*b, "thumbnail");
    const std::string thumbBBytes = readFile(store->dataFolder() / thumbB);
    // Replaces A's object in the storage with other bytes, so that fetching under A's key gives
    // something distinguishable. If the download were written to the name of the key, A's local
    // photo would turn into these bytes.
    putObject(keyA, "the peer's bytes");
    takeSent();

    std::vector<YXRequest> requests;
    client::HistorySync::Collaborators c;
    c.send = [&](const YXRequest& r) { requests.push_back(r); };
    c.registry = &registry;
    c.store = store.get();
    c.settings = std::make_shared<SyncSettings>();
    // The sync gets downloads that run in the same transfer context and under the same thumbnail
    // cap as the chat's. Pumping the loop and watching the rows therefore works here as in the
    // other tests.
    c.downloads =
        std::make_shared<StorageDownloads>(YXFTStorageFolderTemporary, ctx, kThumbnailMaxBytes);
    c.center = &center;
    c.mainLoop = &mainLoop;
    c.client = this;
    client::HistorySync sync(std::move(c));
    sync.syncHistoryFromServerWithCompletionHandler([](const yx::Dictionary&, const YXError*) {});
    ASSERT_FALSE(requests.empty());
    // The first message names A's photo as its thumbnail, which can be fetched; the second names
    // B's, which can't. The third is B itself coming back from the server as the user's own
    // message, with its true keys.
    yx::List page{Value(syncedPhoto("peer-1", 2, "peer-file-1", keyA)),
                  Value(syncedPhoto("peer-2", 2, "peer-file-2", keyB)),
                  Value(syncedPhoto(*b, 1, keyB, thumbB))};
    sync.onChatHistoryResponse(test::throughDispatch(
        registry, {{kQZMessageType, Value(std::int32_t{298})},
                   {kQZReturnCode, Value(std::int32_t{1})},
                   {kQZTransactionId, *yx::find(requests.back(), kQZTransactionId)},
                   {kQZPageSize, Value(std::int32_t{100})},
                   {kQZCount, Value(std::int64_t{3})},
                   {kQZList, Value(std::move(page))}}));
    ASSERT_TRUE(settle([&] {
        return row("peer-1", "thumbnailStatus") != "1" && row("peer-2", "thumbnailStatus") != "1";
    }));
    EXPECT_TRUE(readFile(store->dataFolder() / keyA) == photoA);
    EXPECT_TRUE(readFile(store->dataFolder() / keyB) == photoB);
    EXPECT_TRUE(readFile(store->dataFolder() / thumbB) == thumbBBytes);
    // B's row still says pending, 5, under its old thumbnail name. Its copy in the page must not
    // turn a waiting upload into a download, or the message would lose its files and never go out.
    EXPECT_EQ(row(*b, "thumbnail||'|'||thumbnailStatus"), thumbB + "|5");
    // The peer's thumbnail is where its row says; the missing one failed.
    EXPECT_EQ(row("peer-1", "thumbnailStatus"), "3");
    const auto peer1 = store->getHistoryRecordByID("peer-1");
    ASSERT_TRUE(peer1 && peer1->thumbnailPath());
    EXPECT_EQ(readFile(*peer1->thumbnailPath()), "the peer's bytes");
    EXPECT_EQ(row("peer-2", "thumbnailStatus"), "4");
}

// A peer's thumbnail key on a kind without a thumbnail names no file: it never
// blocks the download of the file that has that name, sent live or stored by
// an older version.
TEST_F(ChatMediaTest, AThumbnailKeyOnAKindWithoutThumbnailsBlocksNoDownload) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    autoDownload = false;
    auto chat = peerChat();
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live audio" : "stored document");
        const std::string tag = live ? "live" : "stored";
        const std::string photoKey = "photo-" + tag + ".jpg";
        const std::string bytes = test::patternBytes(live ? 2000 : 2100);
        putObject(photoKey, bytes);
        test::toChat(*chat, registry,
                     incomingMedia("photo-" + tag, 4, photoKey, "", "p.jpg", YXImageJpeg));
        pump();
        const auto photoRow = store->getHistoryRecordByID("photo-" + tag);
        ASSERT_TRUE(photoRow && photoRow->localPath());
        // The row gets its local name on arrival, before the file itself is there. The test reads
        // that name and gives it to another message as a thumbnail key, which is how a name could
        // wrongly count as taken.
        const std::string name = fs::path(*photoRow->localPath()).filename().string();
        if (live) {
            test::toChat(*chat, registry,
                         incomingMedia("audio-" + tag, 8, "audio-key", name, "a.aac", "audio/aac"));
            pump();
            EXPECT_EQ(row("audio-" + tag, "ifnull(thumbnail, '')"), "");
        } else {
            // This row is written directly with the name in its thumbnail column, past the step
            // that would drop it from a live message. So the column can't be relied on to be empty
            // for a document, and the check for names in use has to look at the kind as well.
            store
                ->addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                    "doc-" + tag, "doc-key.pdf", test::kPeer, "", "2026-01-01 10:00:00.000",
                    YXHistoryDirectionIncoming, YXHistoryStatusReceived, YXTransferStatusDownloaded,
                    "doc-key.pdf", "d.pdf", 1, "application/pdf", name, 0, 0);
        }
        mediaOf(chat)->startTransfer("photo-" + tag);
        ASSERT_TRUE(settle([&] { return row("photo-" + tag, "transferStatus") != "1"; }));
        // Refusal would show as 4. It would mean that a peer could keep any file from arriving by
        // sending a later message that names it.
        EXPECT_EQ(row("photo-" + tag, "transferStatus"), "3");
        EXPECT_TRUE(rowFile("photo-" + tag) == bytes);
    }
}

// A received key that is the thumbnail folder's name is a file of its own
// name: thumbnails received later still land in their folder.
TEST_F(ChatMediaTest, AKeyNamedLikeTheThumbnailFolderLeavesTheFolderFree) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    const std::string docBytes = test::patternBytes(500), thumbBytes = test::patternBytes(300);
    // The object's name equals that of the folder for received thumbnails. A plain file written
    // under it would keep the folder from being made, and thumbnails that come later would have
    // nowhere to go.
    putObject("thumbnails", docBytes);
    putObject("later-photo.jpg", jpegBytes(40, 40));
    putObject("later-thumb", thumbBytes);
    auto chat = peerChat();
    // The message offers nothing to build a safer name from: no extension in the key or in the
    // file name, and no content type. The file has to arrive all the same, and only then comes the
    // photo that needs the folder.
    test::toChat(*chat, registry, incomingMedia("doc", 7, "thumbnails", "", "notes", ""));
    ASSERT_TRUE(settle([&] { return row("doc", "transferStatus") != "1"; }));
    EXPECT_EQ(row("doc", "transferStatus"), "3");
    EXPECT_TRUE(rowFile("doc") == docBytes);
    test::toChat(*chat, registry,
                 incomingMedia("photo", 4, "later-photo.jpg", "later-thumb", "p.jpg", YXImageJpeg));
    ASSERT_TRUE(settle([&] { return row("photo", "thumbnailStatus") != "1"; }));
    EXPECT_EQ(row("photo", "thumbnailStatus"), "3");
    const auto r = store->getHistoryRecordByID("photo");
    ASSERT_TRUE(r && r->thumbnailPath());
    EXPECT_TRUE(readFile(*r->thumbnailPath()) == thumbBytes);
}

// A synced copy of a message the user sent from another device, not yet
// delivered, is fetched (its thumbnail at the login, its file on a tap):
// nothing of it is uploaded from here.
TEST_F(ChatMediaTest, AnUndeliveredCopyFromAnotherDeviceIsFetchedNeverUploaded) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    autoDownload = false;
    const std::string photo = jpegBytes(64, 48), thumb = jpegBytes(16, 12);
    putObject("other-device.jpg", photo);
    putObject("other-thumb.jpg", thumb);
    // The objects were put in place by uploads of this very test, which are in the log too.
    // Remembering the length lets the check at the end look only at what was logged after this
    // point.
    const std::size_t logged = readFile(s3.requestLog()).size();
    // As the history sync stores it: outgoing, pending, its downloads pending.
    store
        ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "copy", "other-device.jpg", test::kPeer, "", "2026-01-01 10:00:00.000",
            YXHistoryDirectionOutgoing, YXHistoryStatusPending, YXTransferStatusDownloadPending,
            "other-device.jpg", "x.jpg", static_cast<std::int64_t>(photo.size()), YXImageJpeg,
            "thumbnails/other-thumb.jpg", YXTransferStatusDownloadPending, 0);
    auto chat = peerChat();
    chat->retryPendingRequests();
    ASSERT_TRUE(settle([&] {
        return row("copy", "thumbnailStatus") == "3" && ctx->worker->activeCount() == 0;
    })) << row("copy", "transferStatus||'|'||thumbnailStatus");
    // The login fetched the thumbnail and left the file alone, because automatic download is off.
    // An idle worker makes this certain: nothing is under way that could still change the row.
    EXPECT_EQ(row("copy", "transferStatus"), "1") << "waits for a tap";
    mediaOf(chat)->startTransfer("copy");
    ASSERT_TRUE(settle(
        [&] { return row("copy", "transferStatus") != "1" && ctx->worker->activeCount() == 0; }));
    EXPECT_EQ(row("copy", "transferStatus||'|'||thumbnailStatus"), "3|3");
    EXPECT_TRUE(rowFile("copy") == photo);
    pump();
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(readFile(s3.requestLog()).substr(logged).find("\"PUT\""), std::string::npos)
        << "no upload";
    // An upload from here would have replaced the object. Its bytes being unchanged confirms what
    // the log says, from the side of the storage.
    EXPECT_TRUE(test::s3ObjectBytes(s3.dataDir(), s3.bucket(), "tmp/other-thumb.jpg") == thumb);
}

// A tap on an outgoing row whose upload is still at work sends the message once.
TEST_F(ChatMediaTest, ATapDuringAHeldUploadSendsTheMessageOnce) {
    s3.holdUploadsAfter(4096);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    const fs::path file = dir.path() / "held.pdf";
    writeFile(file, test::patternBytes(256 * 1024));
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const auto id = m->sendFile_fileName(file, "held.pdf");
    ASSERT_TRUE(id);
    ASSERT_TRUE(settle([&] { return m->getFileTransferState(*id) == YXFileTransferStateRunning; }));
    // The upload is held, so the tap surely falls into it. If the tap began a second upload under
    // the same message, each would end well and each would send the request.
    m->startTransfer(*id);
    ASSERT_TRUE(s3.release());
    EXPECT_EQ(requestsOnceUploaded(*id), 1u);
}

// An object gone from the storage is asked for once, not at every login; a
// tap still asks again.
TEST_F(ChatMediaTest, AFileGoneFromTheStorageIsNotFetchedAgainAtEveryLogin) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto chat = peerChat();
    test::toChat(*chat, registry,
                 incomingMedia("expired", 4, "expired.jpg", "expired-thumb", "e.jpg", YXImageJpeg));
    ASSERT_TRUE(settle([&] {
        return row("expired", "transferStatus||'|'||thumbnailStatus") == "4|4" &&
               ctx->worker->activeCount() == 0;
    })) << row("expired", "transferStatus||'|'||thumbnailStatus");
    // Counting from a proven one makes the later comparison exact. Both downloads have ended by
    // now, and the storage answered that there is no such object, since the test never put one
    // there.
    ASSERT_EQ(gets("expired.jpg"), 1u);
    ASSERT_EQ(gets("expired-thumb"), 1u);
    // Rows that merely say failed are fetched again at a login, as another test shows, and these
    // rows say 4 too. The status alone thus doesn't tell a lost connection from an object that is
    // gone; only the latter must not be asked for again.
    for (int login = 0; login < 3; ++login) {
        chat->retryPendingRequests();
        ASSERT_TRUE(settle([&] { return ctx->worker->activeCount() == 0; }));
        pump();
    }
    EXPECT_EQ(gets("expired.jpg"), 1u);
    EXPECT_EQ(gets("expired-thumb"), 1u);
    EXPECT_EQ(row("expired", "transferStatus||'|'||thumbnailStatus"), "4|4");

    mediaOf(chat)->startTransfer("expired");
    // The tap overrides that memory and asks a second time. The test waits only for the request,
    // not for an outcome, since the object is still missing.
    ASSERT_TRUE(settle([&] { return gets("expired.jpg") == 2; }));
}

// Downloads cut by the end of an earlier process leave partial files: the
// next login removes them, also those named with this process's pid (in a
// container every start may get the same one), and the cut rows, back at
// pending, are fetched again even without automatic downloads.
TEST_F(ChatMediaTest, PartialFilesOfAnEarlierProcessAreRemovedAtTheLoginAndTheirDownloadsGoOn) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    autoDownload = false;
    const std::string bytes = test::patternBytes(5000);
    putObject("cut.pdf", bytes);
    putObject("same-pid.pdf", bytes);
    const fs::path data = store->dataFolder();
    fs::create_directories(data / "thumbnails");
    // A partial file has ".part-", the process ID and a counter after its name. With a process ID
    // of 500 the files here are cut.pdf.part-501-3 and same-pid.pdf.part-500-7. The last name,
    // notes.part-a-1, has a letter where the ID belongs, so it is a file of its own and must
    // survive.
    const std::string earlier = ".part-" + std::to_string(::getpid() + 1) + "-";
    const std::string samePid = ".part-" + std::to_string(::getpid()) + "-7";
    for (const auto& f :
         {data / ("cut.pdf" + earlier + "3"), data / "thumbnails" / ("k" + earlier + "12"),
          data / ("same-pid.pdf" + samePid), data / "notes.part-a-1"})
        writeFile(f, "partial");
    for (const char* id : {"cut", "same-pid"})
        store
            ->addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
                id, std::string(id) + ".pdf", test::kPeer, "", "2026-01-01 10:00:00.000",
                YXHistoryDirectionIncoming, YXHistoryStatusReceived,
                YXTransferStatusDownloadPending, std::string(id) + ".pdf", "c.pdf", 5000,
                "application/pdf", "", 0, 0);
    // Never asked for: it waits for a tap.
    store
        ->addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "waiting", "cut.pdf", test::kPeer, "", "2026-01-01 10:00:00.000",
            YXHistoryDirectionIncoming, YXHistoryStatusReceived, YXTransferStatusDownloadPending,
            "waiting.pdf", "c.pdf", 5000, "application/pdf", "", 0, 0);
    peerChat()->retryPendingRequests();
    ASSERT_TRUE(settle([&] {
        return row("cut", "transferStatus") == "3" && row("same-pid", "transferStatus") == "3" &&
               ctx->worker->activeCount() == 0;
    })) << row("cut", "transferStatus")
        << " " << row("same-pid", "transferStatus");
    EXPECT_EQ(row("waiting", "transferStatus"), "1");
    EXPECT_TRUE(rowFile("cut") == bytes);
    EXPECT_TRUE(rowFile("same-pid") == bytes);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(data))
        if (e.is_regular_file() && e.path().filename().string().find(".part") != std::string::npos)
            left.push_back(e.path().filename().string());
    // One leftover name is expected, and it is the one that only looks like a partial file.
    // Comparing the whole list shows both faults at once: a partial file kept, or a foreign file
    // deleted.
    EXPECT_EQ(left, (std::vector<std::string>{"notes.part-a-1"}));
}

// A tap while the file comes starts no second download: the one under way
// stays the message's transfer, and a suspended one goes on (asking for the
// file again, since a paused transfer gives up its connection): the file is
// asked for once per start, never for the tap.
TEST_F(ChatMediaTest, ATapDuringARunningDownloadStartsNoSecondOne) {
    s3.holdDownloadsAfter(64 * 1024);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    autoDownload = false;
    const std::string bytes = test::patternBytes(512 * 1024);
    putObject("tapped.pdf", bytes);
    auto chat = peerChat();
    test::toChat(*chat, registry,
                 incomingMedia("tap", 7, "tapped.pdf", "", "t.pdf", "application/pdf"));
    auto m = mediaOf(chat);
    m->startTransfer("tap");
    // Progress above zero means that the service has answered and bytes have come, so the first
    // request is surely in its log. A running state alone could be seen before the request went
    // out, and the count at the end would then depend on timing.
    ASSERT_TRUE(settle([&] {
        const auto p = m->getProgressForMessage("tap");
        return p && p->fractionCompleted > 0;
    })) << "the download never got under way";
    // This tap falls on a running transfer and must leave no trace. The next two calls pause it,
    // which gives 9 at once, and a further tap sets it going again; both marks are read without
    // pumping, so they are stored within the calls.
    m->startTransfer("tap");
    m->suspendTransfer("tap");
    EXPECT_EQ(row("tap", "transferStatus"), "9");
    m->startTransfer("tap");
    EXPECT_EQ(row("tap", "transferStatus"), "1");
    EXPECT_EQ(m->getFileTransferState("tap"), YXFileTransferStateRunning);
    ASSERT_TRUE(s3.release());
    ASSERT_TRUE(settle([&] {
        return row("tap", "transferStatus") == "3" && ctx->worker->activeCount() == 0;
    })) << row("tap", "transferStatus");
    // Two requests: one for the first start and one for going on after the pause, since the
    // connection was given up. The tap on the running download would make a third.
    EXPECT_EQ(gets("tapped.pdf"), 2u);
    EXPECT_TRUE(rowFile("tap") == bytes);
}

// Pausing and going on store the row's mark first: with the store failing (a
// foreign lock, a full disk) each says so, and the transfer and its row stay
// as they were; once the store writes again, each does both.
TEST_F(ChatMediaTest, APauseOrResumeTheStoreCannotMarkLeavesTheTransferAsItWas) {
    s3.holdDownloadsAfter(64 * 1024);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    autoDownload = false;
    const std::string bytes = test::patternBytes(512 * 1024);
    putObject("paused.pdf", bytes);
    auto chat = peerChat();
    test::toChat(*chat, registry,
                 incomingMedia("pause", 7, "paused.pdf", "", "p.pdf", "application/pdf"));
    auto m = mediaOf(chat);
    m->startTransfer("pause");
    ASSERT_TRUE(settle([&] {
        const auto p = m->getProgressForMessage("pause");
        return p && p->fractionCompleted > 0;
    })) << "the download never got under way";
    // Each round ends with the transfer running again, the state the next one begins with, so both
    // faults meet the same situation. The service holds the download back throughout, so it can't
    // finish between the steps.
    for (auto fault : {test::StoreFaultKind::lockHeld, test::StoreFaultKind::diskFull}) {
        SCOPED_TRACE(test::toString(fault));
        {
            test::LogCapture quiet;
            // The fault lasts only for the inner block and is gone before the row is read and the
            // pause is tried again. The log capture beside it takes up the errors that this
            // failure is expected to write.
            test::StoreFault failing(fault, dbPath());
            EXPECT_FALSE(m->suspendTransfer("pause"));
        }
        EXPECT_EQ(row("pause", "transferStatus"), "1");
        // The order inside the pause shows here. Had the transfer been stopped before the mark was
        // stored, it would stand still while its row says pending, and nothing would tell the user
        // that it waits for him.
        EXPECT_EQ(m->getFileTransferState("pause"), YXFileTransferStateRunning);
        EXPECT_TRUE(m->suspendTransfer("pause"));
        EXPECT_EQ(row("pause", "transferStatus"), "9");
        EXPECT_EQ(m->getFileTransferState("pause"), YXFileTransferStateSuspended);
        {
            test::LogCapture quiet;
            test::StoreFault failing(fault, dbPath());
            EXPECT_FALSE(m->resumeTransfer("pause"));
        }
        EXPECT_EQ(row("pause", "transferStatus"), "9");
        // The same holds the other way round: the transfer must not run on while its row says
        // suspended, or a restart in between would leave it paused although the user had let it go
        // on.
        EXPECT_EQ(m->getFileTransferState("pause"), YXFileTransferStateSuspended);
        EXPECT_TRUE(m->resumeTransfer("pause"));
        EXPECT_EQ(row("pause", "transferStatus"), "1");
    }
    ASSERT_TRUE(s3.release());
    ASSERT_TRUE(settle([&] {
        return row("pause", "transferStatus") == "3" && ctx->worker->activeCount() == 0;
    })) << row("pause", "transferStatus");
    EXPECT_TRUE(rowFile("pause") == bytes);
}

// The login a transfer belongs to: every chat and transfer of the fixture
// follows it from here on.
std::shared_ptr<LoginLife> followNewLife(ChatServices& services, TransferContext& ctx) {
    // The life is logged in before it is handed on, so no transfer starts under a life without an
    // account. Tests call this before they make a chat. A worker created afterwards would have to
    // be told to follow the life again.
    auto life = std::make_shared<LoginLife>();
    (void)life->loggedIn("account-a");
    services.life = life;
    ctx.worker->followLife(life);
    return life;
}

// Documents whose uploads the storage holds while their login ends: one at a
// logout, one at another account's login (which wipes the tables). Once the
// storage lets go, nothing of either goes out, and neither leaves its copy in
// the data folder; a document the next account sends then goes out once.
TEST_F(ChatMediaTest, HeldUploadsOfAnEndedLoginSendNothingAndLeaveNoCopy) {
    s3.holdUploadsAfter(4096);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto life = followNewLife(services, *ctx);
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const fs::path file = dir.path() / "held.pdf";
    writeFile(file, test::patternBytes(256 * 1024));

    // Key and path are noted while the row exists. Wiping the tables takes away the only place
    // that links a message to its files, and the checks come after that.
    struct Ended {
        std::string id;
        std::string key;
        fs::path copy;
    };
    std::vector<Ended> ended;
    const auto sendHeld = [&] {
        const auto id = m->sendFile_fileName(file, "held.pdf");
        EXPECT_TRUE(id);
        if (!id) return;
        // Only an upload that is really running is held by the service. Ending the login earlier
        // would test a transfer that had not begun, which is a simpler case.
        EXPECT_TRUE(
            settle([&] { return m->getFileTransferState(*id) == YXFileTransferStateRunning; }));
        const fs::path copy = store->dataFolder() / row(*id, "localPath");
        EXPECT_TRUE(fs::exists(copy));
        ended.push_back({*id, row(*id, "data"), copy});
    };
    sendHeld();
    life->end(LifeEnd::Logout);
    // The answer is false for the same account and true for another one below, so true means that
    // the account has changed. A login of the same account is still a new life: the upload begun
    // before the logout doesn't belong to it.
    EXPECT_FALSE(life->loggedIn("account-a"));  // the same account again: a new life
    sendHeld();
    EXPECT_TRUE(life->loggedIn("account-b"));
    // The test wipes the tables itself, as the login of another account entails. From here on no
    // row points at either copy, so both have to go. After a mere logout the row stays, and its
    // copy must stay with it, as the next test shows.
    store->deleteAll();
    ASSERT_EQ(ended.size(), 2u);

    ASSERT_TRUE(s3.release());
    ASSERT_TRUE(settle([&] { return ctx->worker->activeCount() == 0; }));
    pump();
    const auto sent = takeSent();
    for (const Ended& e : ended) {
        SCOPED_TRACE(e.id);
        for (const auto& r : sent) EXPECT_NE(getString(r, kQZMessageID), e.id);
        EXPECT_FALSE(fs::exists(e.copy)) << "a copy of the ended login stays";
        // The held uploads must be broken off, not just ignored when they end. Otherwise a file of
        // the account that has left would still be stored after the release.
        EXPECT_FALSE(test::s3ObjectBytes(s3.dataDir(), s3.bucket(), "tmp/" + e.key))
            << "the ended login's file reached the storage";
    }

    // The same chat and media object are used on, now under the second account. This shows that
    // ending a life stops only its own transfers and leaves the worker usable for the next one.
    const auto id = m->sendFile_fileName(file, "next.pdf");
    ASSERT_TRUE(id);
    EXPECT_EQ(requestsOnceUploaded(*id), 1u);
}

// A document whose upload the storage holds while its user logs out: a logout
// leaves the tables, so the row and the copy it points at stay and nothing goes
// out; the retry after the same user's next login sends it once.
TEST_F(ChatMediaTest, AnUploadCutShortByALogoutIsSentByTheRetryAfterTheNextLogin) {
    s3.holdUploadsAfter(4096);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto life = followNewLife(services, *ctx);
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const fs::path file = dir.path() / "held.pdf";
    writeFile(file, test::patternBytes(256 * 1024));
    const auto id = m->sendFile_fileName(file, "held.pdf");
    ASSERT_TRUE(id);
    ASSERT_TRUE(settle([&] { return m->getFileTransferState(*id) == YXFileTransferStateRunning; }));
    const fs::path copy = store->dataFolder() / row(*id, "localPath");

    life->end(LifeEnd::Logout);
    // The service has not let go yet, so the worker can become idle only because the end of the
    // login breaks the upload off. Waiting for the release would leave transfers of an ended login
    // running for as long as the network hangs.
    ASSERT_TRUE(settle([&] { return ctx->worker->activeCount() == 0; }));
    pump();
    EXPECT_TRUE(fs::exists(copy)) << "the logout took the copy its row points at";
    // The row goes back to pending and not to failed or suspended. That is the mark under which
    // the retry after the next login takes it up without the user doing anything.
    EXPECT_EQ(row(*id, "transferStatus"), std::to_string(YXTransferStatusUploadPending));
    EXPECT_EQ(requestsFor(*id), 0u);

    EXPECT_FALSE(life->loggedIn("account-a"));
    // The release comes before the retry, because the service would hold the new upload in the
    // same way. The old one can't profit from it, as it was already broken off; the single request
    // below comes from the new upload.
    ASSERT_TRUE(s3.release());
    chat->retryPendingRequests();
    EXPECT_EQ(requestsOnceUploaded(*id), 1u);
}

// A document whose row goes (here with the tables) while its upload is held:
// the upload ends well, and the message goes nowhere.
TEST_F(ChatMediaTest, AnUploadWhoseRowIsGoneSendsNothing) {
    s3.holdUploadsAfter(4096);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    auto chat = peerChat();
    auto m = mediaOf(chat);
    const fs::path file = dir.path() / "held.pdf";
    writeFile(file, test::patternBytes(256 * 1024));
    const auto id = m->sendFile_fileName(file, "held.pdf");
    ASSERT_TRUE(id);
    // The key is needed after the row is gone, to look up the object in the storage.
    const std::string key = row(*id, "data");
    ASSERT_TRUE(settle([&] { return m->getFileTransferState(*id) == YXFileTransferStateRunning; }));
    store->deleteAll();
    ASSERT_TRUE(s3.release());
    ASSERT_TRUE(settle([&] { return ctx->worker->activeCount() == 0; }));
    pump();
    // This separates the case from an ended login: the upload was allowed to finish and its object
    // is there. What stops the message is the missing row, which has to be looked up again once
    // the upload ends, because it may have been deleted in the meantime.
    ASSERT_TRUE(test::s3ObjectBytes(s3.dataDir(), s3.bucket(), "tmp/" + key)) << "not uploaded";
    for (const auto& r : takeSent()) EXPECT_NE(getString(r, kQZMessageID), *id);
}

// A received document whose download the storage holds while another account
// logs in: once let go, the file is neither kept, nor copied to the user's
// pictures, nor announced.
TEST_F(ChatMediaTest, AHeldDownloadOfAnEndedLoginKeepsAndAnnouncesNothing) {
    s3.holdDownloadsAfter(64 * 1024);
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    // Saving to the library is switched on, so a copy there would be made if the download counted
    // as finished. With the setting off, the empty list at the end would prove nothing.
    saveToRoll = true;
    putObject("a-photo.jpg", test::patternBytes(512 * 1024));  // a photo as far as the roll knows
    auto life = followNewLife(services, *ctx);
    auto chat = peerChat();
    test::toChat(*chat, registry,
                 incomingMedia("a-in", 4, "a-photo.jpg", "", "a.jpg", YXImageJpeg));
    auto m = mediaOf(chat);
    m->startTransfer("a-in");
    ASSERT_TRUE(settle([&] {
        const auto p = m->getProgressForMessage("a-in");
        return p && p->fractionCompleted > 0;
    })) << "the download never got under way";
    // The destination is read from the row before the tables are wiped. What has been posted up to
    // here, such as the notice of the arriving message, is then dropped, so that only
    // announcements after the change of account are looked at.
    const fs::path dest = store->dataFolder() / row("a-in", "localPath");
    takePosted();
    EXPECT_TRUE(life->loggedIn("account-b"));
    store->deleteAll();
    ASSERT_TRUE(s3.release());
    ASSERT_TRUE(settle([&] { return ctx->worker->activeCount() == 0; }));
    pump();
    EXPECT_FALSE(fs::exists(dest));
    for (const auto& n : takePosted()) EXPECT_NE(n.name, kYXDownloadNotification);
    EXPECT_TRUE(library->saved.empty());
}

// Transfers the user paused when the process ended: the login leaves them
// paused (with automatic download on, too), and resumeTransfer, with no
// transfer under way, starts each again from the beginning.
TEST_F(ChatMediaTest, ResumingATransferPausedByAnEndedProcessStartsItAgain) {
    if (!startS3()) YX_SKIP() << "S3 service unavailable: " << s3.error();
    autoDownload = true;
    const std::string bytes = test::patternBytes(7000);
    putObject("paused.pdf", bytes);
    fs::create_directories(store->dataFolder());
    // The upload needs its local copy to start again, and the 8 bytes match the size in the row.
    // The paused download has no file at all, not even a partial one, so it can only begin at the
    // first byte.
    writeFile(store->dataFolder() / "held-up.pdf", "document");
    store
        ->addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "down", "paused.pdf", test::kPeer, "", "2026-01-01 10:00:00.000",
            YXHistoryDirectionIncoming, YXHistoryStatusRead, YXTransferStatusDownloadSuspended,
            "paused.pdf", "p.pdf", 7000, "application/pdf", "", 0, 0);
    store
        ->addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
            "up", "held-up", test::kPeer, "", "2026-01-01 10:00:01.000", YXHistoryDirectionOutgoing,
            YXHistoryStatusPending, YXTransferStatusUploadSuspended, "held-up.pdf", "h.pdf", 8,
            "application/pdf", "", 0, 0);
    auto chat = peerChat();
    chat->retryPendingRequests();
    pump();
    // Neither row has moved, although automatic download is on and the login has just gone over
    // the conversation. Had it started them, the resume calls below would find transfers under
    // way, and the case meant here would not arise.
    EXPECT_EQ(row("down", "transferStatus"), "9");
    EXPECT_EQ(row("up", "transferStatus"), "10");
    EXPECT_EQ(ctx->worker->activeCount(), 0u);

    auto m = mediaOf(chat);
    m->resumeTransfer("down");
    m->resumeTransfer("up");
    ASSERT_TRUE(settle([&] {
        return row("down", "transferStatus") == "3" && row("up", "transferStatus") == "7";
    })) << row("down", "transferStatus")
        << " " << row("up", "transferStatus");
    EXPECT_TRUE(rowFile("down") == bytes);
    EXPECT_TRUE(test::s3ObjectBytes(s3.dataDir(), s3.bucket(), "tmp/held-up") == "document");
    // Only the upload leads to a chat request. The download belongs to a received message, and its
    // end is a matter for the row alone.
    EXPECT_EQ(requestsFor("up"), 1u);
}

// The store cannot write (another connection holds the file past the busy
// timeout): a media send stores nothing, uploads and sends nothing, leaves no
// copy behind and gives the caller no id; once the store writes again it goes.
class ChatMediaUnstoredTest : public ChatMediaTest {
  protected:
    void SetUp() override {
        // The value is set before the base class runs its SetUp, since that is where the store is
        // opened with it. With 20 milliseconds the blocked sends below give up quickly instead of
        // each waiting out a longer timeout.
        busyTimeout = std::chrono::milliseconds(20);
        ChatMediaTest::SetUp();
    }
};

TEST_F(ChatMediaUnstoredTest, NothingGoesUpOrOutWithoutItsRow) {
    const fs::path source = dir.path() / "file.bin";
    writeFile(source, "some bytes");
    auto m = mediaOf(peerChat());
    using Send = std::function<std::optional<std::string>()>;
    // The list covers the kinds and both sources of a photo, and the last entry takes the long
    // form with a caption and a reply. Each writes its row through a different store method or
    // with different values, so each has to notice the failed write.
    const std::pair<const char*, Send> sends[] = {
        {"document", [&] { return m->sendFile_fileName(source, "f.pdf"); }},
        {"audio", [&] { return m->sendAudio_fileName(source, "f.aac"); }},
        {"video", [&] { return m->sendVideo_fromCamera_fileName(source, false, "f.mp4"); }},
        {"photo file", [&] { return m->sendPhoto_fileName_fromCamera(source, "f.jpg", false); }},
        {"photo data",
         [&] {
             return m->sendPhoto_fileName_contentType_fromCamera(std::string("jpeg bytes"), "p.jpg",
                                                                 YXImageJpeg, false);
         }},
        {"captioned reply",
         [&] {
             return m
                 ->sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
                     source, "v", "old", true, false, "cap", "text/plain");
         }},
    };
    {
        yx::store::test::RawDb writer(dbPath());
        // An immediate transaction takes SQLite's write lock at once, without writing anything
        // itself. Other connections can't write until it ends, so a send that copied its file
        // first has to delete that copy when the insert fails. The rollback afterwards frees the
        // lock and leaves the database as it was.
        writer.exec("BEGIN IMMEDIATE");
        for (const auto& [name, send] : sends) {
            SCOPED_TRACE(name);
            EXPECT_EQ(send(), std::nullopt);
        }
        writer.exec("ROLLBACK");
    }
    pump();
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(sql("select count(*) from history"), "0");
    EXPECT_EQ(ctx->worker->activeCount(), 0u);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(store->dataFolder()))
        if (e.is_regular_file()) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);

    const auto id = m->sendFile_fileName(source, "f.pdf");  // the store writes again
    ASSERT_TRUE(id);
    // The store is the same one that failed before, so a blocked write must not leave it unusable.
    // One row under the returned ID shows that the caller gets an ID only for a message that is
    // really stored.
    EXPECT_EQ(sql("select count(*) from history where messageID = '" + *id + "'"), "1");
}

}  // namespace
}  // namespace yx::media
