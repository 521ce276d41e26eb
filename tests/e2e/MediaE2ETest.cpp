// Media messages end to end: two SDK clients in processes of their own
// (tools/chat_client) through the relay, with the verified S3 service as their
// storage. Uploads, downloads and their control go through the driver only; the
// service's folder and the relay's frames are read to check what really happened.

#include <YXKeys.h>

#include "media/S3Objects.h"
#include "media/TestVideo.h"
#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/NodeServices.h"
#include "support/RelayService.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Row transfer states (YXTransferStatus...).
constexpr std::int64_t kDownloadPending = 1;
constexpr std::int64_t kDownloaded = 3;
constexpr std::int64_t kDownloadFailed = 4;
constexpr std::int64_t kUploadPending = 5;
constexpr std::int64_t kUploaded = 7;
constexpr std::int64_t kUploadFailed = 8;
constexpr std::int64_t kUploadSuspended = 10;
// Transfer states of the driver's transfer command (YXFileTransferState...).
constexpr std::int64_t kRunning = 1;
constexpr std::int64_t kSuspended = 2;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A real JPEG (the sender makes its thumbnail from it): a gradient, so that it
// does not compress to nothing.
std::string jpegBytes(int width, int height) {
    if (VIPS_INIT("yx-media-e2e") != 0) return {};
    VipsImage* grey = nullptr;
    VipsImage* rgb = nullptr;
    void* buf = nullptr;
    std::size_t len = 0;
    std::string out;
    if (vips_xyz(&grey, width, height, nullptr) == 0 &&
        vips_cast(grey, &rgb, VIPS_FORMAT_UCHAR, nullptr) == 0 &&
        vips_jpegsave_buffer(rgb, &buf, &len, nullptr) == 0)
        out.assign(static_cast<const char*>(buf), len);
    g_free(buf);
    if (rgb) g_object_unref(rgb);
    if (grey) g_object_unref(grey);
    return out;
}

// Bytes that differ from position to position, so a shifted or truncated copy shows.
// A seed of its own per file, so that a file swapped for another shows too.
std::string patternBytes(std::size_t size, std::uint32_t seed = 2463534242u) {
    std::string out(size, '\0');
    std::uint32_t x = seed | 1u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

ChatClientProcess::Match notificationFor(const char* name, const std::string& id) {
    return [name, id](const Line& l) {
        return ChatClientProcess::notification(name)(l) &&
               l["userInfo"].value(kQZMessageID, "") == id;
    };
}

class MediaE2ETest : public RelayFixture {
  protected:
    MediaE2ETest() : RelayFixture("yx-media-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    // Starts the storage (throttled when asked) and hands it out at login.
    bool startStorage(std::optional<std::size_t> holdAfter = std::nullopt) {
        if (holdAfter) s3_.holdUploadsAfter(*holdAfter);
        if (!s3_.start()) return false;
        relay_.setStorage(s3_.loginStorage());
        return true;
    }

    // A and B, started side by side, both logged in.
    std::pair<std::unique_ptr<ChatClientProcess>, std::unique_ptr<ChatClientProcess>> start() {
        auto a = launch(kA, "pw-a");
        auto b = launch(kB, "pw-b");
        EXPECT_TRUE(a->waitFor(ChatClientProcess::state(kActiveWithSip))) << "A did not log in";
        EXPECT_TRUE(b->waitFor(ChatClientProcess::state(kActiveWithSip))) << "B did not log in";
        return {std::move(a), std::move(b)};
    }
    // A driver logged in as `number`, its documents in the folder of that name
    // (or `folder`), started by `launcher` when one is given.
    std::unique_ptr<ChatClientProcess> launch(const std::string& number,
                                              const std::string& password,
                                              std::optional<fs::path> folder = std::nullopt,
                                              std::vector<std::string> launcher = {}) {
        ChatClientProcess::Options options{YX_CHAT_CLIENT, relay_.port(),
                                           files_.caCert,  number,
                                           password,       folder.value_or(documents(number))};
        options.storageEndpoint = s3_.endpoint();
        options.launcher = std::move(launcher);
        return std::make_unique<ChatClientProcess>(std::move(options));
    }
    fs::path documents(const std::string& number) const { return dir_.path() / number; }

    static bool transferReaches(ChatClientProcess& c, const std::string& id, std::int64_t status) {
        return waitUntil(
            [&] {
                const auto r = row(c, id);
                return r && r->value("transferStatus", -1) == status;
            },
            10s, 20ms);
    }
    // The state of the message's transfer in the chat with `peer`.
    static std::optional<Line> transfer(ChatClientProcess& c, const std::string& id,
                                        const char* peer = kB) {
        return c.call({{"cmd", "transfer"}, {"to", peer}, {"id", id}});
    }
    // Waits for the download notification of `name` for the message; its path
    // when it completed.
    static std::optional<fs::path> downloaded(ChatClientProcess& c, const char* name,
                                              const std::string& id) {
        const auto line = c.waitFor(notificationFor(name, id));
        if (!line) return std::nullopt;
        const auto& info = (*line)["userInfo"];
        EXPECT_EQ(info.value("DownloadStatus", ""), "completed") << line->dump();
        if (info.value("DownloadStatus", "") != "completed") return std::nullopt;
        return fs::path(info.value("Path", ""));
    }
    // How many chat requests about the message A wrote to the relay.
    std::size_t chatRequestsFromA(const std::string& id) const {
        std::size_t n = 0;
        for (const auto& f : relay_.framesFrom(kA))
            if (f.kind == kKindChat)
                if (auto env = parseEnvelope(f); env && env->stchatreq().uchatid() == id) ++n;
        return n;
    }
    std::optional<std::string> stored(const std::string& key) const {
        return s3ObjectBytes(s3_.dataDir(), s3_.bucket(), "temporary/" + key);
    }
    // How many times the storage was asked for the object `key` of the temporary folder.
    std::size_t gets(const std::string& key) const {
        std::size_t n = 0;
        std::istringstream log(readFile(s3_.requestLog()));
        for (std::string line; std::getline(log, line);)
            if (line.find("\"GET\"") != std::string::npos &&
                line.find("/temporary/" + key + "\"") != std::string::npos)
                ++n;
        return n;
    }
    // Sends `count` documents of `size` bytes (and a little more each) from A to B,
    // and waits until B has each. Their ids and contents.
    std::pair<std::vector<std::string>, std::vector<std::string>> sendDocuments(
        ChatClientProcess& a, ChatClientProcess& b, std::size_t count, std::size_t size) {
        std::vector<std::string> ids, contents;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "part-" + std::to_string(i) + ".pdf";
            contents.push_back("%PDF-1.4\n" + patternBytes(size + i * 1031, 104729 * (i + 1)));
            writeFile(dir_.path() / name, contents.back());
            ids.push_back(send(a, {{"cmd", "file"},
                                   {"to", kB},
                                   {"path", (dir_.path() / name).string()},
                                   {"fileName", name}}));
            EXPECT_FALSE(ids.back().empty());
        }
        for (const auto& id : ids)
            EXPECT_TRUE(b.waitFor(notificationFor("ChatNotification", id))) << "B never got " << id;
        return {ids, contents};
    }
    // Whether B's download of the message runs, its first bytes in.
    static bool downloading(ChatClientProcess& b, const std::string& id) {
        return waitUntil([&] {
            const auto t = transfer(b, id, kA);
            return t && t->value("state", -1) == kRunning && t->value("fraction", 0.0) > 0.0;
        });
    }
    // The partial files of downloads under way or cut, below the folder.
    static std::vector<fs::path> partialFiles(const fs::path& folder) {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() &&
                e.path().filename().string().find(".part") != std::string::npos)
                out.push_back(e.path());
        return out;
    }

    S3Service s3_;
};

// Every kind, sent from a file: B finds the file and the thumbnail where its
// row says, byte for byte what A sent, after a tap.
TEST_F(MediaE2ETest, EveryMediaKindReachesBWhoReadsItThroughItsRow) {
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    auto [a, b] = start();
    struct Kind {
        const char* cmd;
        const char* fileName;
        std::int32_t chatType;
        bool thumbnail;
        std::string bytes;
    };
    std::vector<Kind> kinds = {
        {"photo", "holiday.jpg", 4, true, jpegBytes(640, 480)},
        {"file", "minutes.pdf", 7, false, "%PDF-1.4\n" + patternBytes(300 * 1024)},
        {"audio", "note.aac", 8, false, patternBytes(40 * 1024)},
        {"video", "clip.mp4", 5, true, ""},
    };
    ASSERT_TRUE(writeTestVideo(dir_.path() / "clip.mp4", 0, 64, 48));
    kinds[3].bytes = readFile(dir_.path() / "clip.mp4");
    std::vector<std::string> ids;
    for (const auto& k : kinds) {
        ASSERT_FALSE(k.bytes.empty()) << k.cmd;
        const fs::path file = dir_.path() / k.fileName;
        writeFile(file, k.bytes);
        ids.push_back(send(
            *a, {{"cmd", k.cmd}, {"to", kB}, {"path", file.string()}, {"fileName", k.fileName}}));
        ASSERT_FALSE(ids.back().empty()) << k.cmd;
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const auto& k = kinds[i];
        const std::string& id = ids[i];
        SCOPED_TRACE(k.cmd);
        const auto got = b->waitFor(notificationFor("ChatNotification", id));
        ASSERT_TRUE(got) << "B did not receive the message";
        EXPECT_EQ((*got)["userInfo"].value(kQZChatType, -1), k.chatType);
        EXPECT_TRUE(transferReaches(*a, id, kUploaded));
        const auto sent = row(*a, id);
        ASSERT_TRUE(sent);
        EXPECT_EQ(stored(sent->value("data", "")), k.bytes);
        if (k.thumbnail) {
            const auto storedThumb =
                stored(fs::path(sent->value("thumbnail", "")).filename().string());
            ASSERT_TRUE(storedThumb);
            // B takes the thumbnail as it arrives; its row names it.
            ASSERT_TRUE(downloaded(*b, "ThumbnailDownloadNotification", id));
            const auto r = row(*b, id);
            ASSERT_TRUE(r);
            EXPECT_EQ(readFile(r->value("thumbnail", "")), *storedThumb);
        }
        // With automatic download off (the default), the file waits for a tap.
        EXPECT_EQ(row(*b, id)->value("transferStatus", -1), kDownloadPending);
        ASSERT_TRUE(b->call({{"cmd", "fetch"}, {"to", kA}, {"id", id}}));
        const auto path = downloaded(*b, "DownloadNotification", id);
        ASSERT_TRUE(path);
        EXPECT_TRUE(transferReaches(*b, id, kDownloaded));
        const auto r = row(*b, id);
        ASSERT_TRUE(r);
        EXPECT_EQ(fs::path(r->value("localPath", "")), *path) << "the row names the file";
        EXPECT_EQ(readFile(r->value("localPath", "")), k.bytes);
        EXPECT_EQ(chatRequestsFromA(id), 1u);
    }
}

// B's first download fails (the storage refuses the keys its login handed
// out); after its next login, with good keys, the file comes by itself.
TEST_F(MediaE2ETest, ADownloadThatFailedIsFetchedAgainAfterTheNextLogin) {
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    auto a = launch(kA, "pw-a");
    ASSERT_TRUE(a->waitFor(ChatClientProcess::state(kActiveWithSip))) << "A did not log in";
    auto stale = s3_.loginStorage();
    stale.accessSecret = "rotated-away";
    relay_.setStorage(stale);
    auto b = launch(kB, "pw-b");
    ASSERT_TRUE(b->waitFor(ChatClientProcess::state(kActiveWithSip))) << "B did not log in";
    const fs::path file = dir_.path() / "agenda.pdf";
    const std::string bytes = "%PDF-1.4\n" + patternBytes(64 * 1024);
    writeFile(file, bytes);
    const std::string id = send(
        *a, {{"cmd", "file"}, {"to", kB}, {"path", file.string()}, {"fileName", "agenda.pdf"}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(b->waitFor(notificationFor("ChatNotification", id))) << "B never got it";
    ASSERT_TRUE(b->call({{"cmd", "fetch"}, {"to", kA}, {"id", id}}));
    EXPECT_TRUE(transferReaches(*b, id, kDownloadFailed));
    EXPECT_FALSE(fs::exists(row(*b, id)->value("localPath", "")));

    relay_.setStorage(s3_.loginStorage());
    relay_.resetNow(kB);
    ASSERT_EQ(b->waitForCount(ChatClientProcess::state(kActiveWithSip), 2).size(), 2u)
        << "B did not log in again";
    EXPECT_TRUE(transferReaches(*b, id, kDownloaded));
    const auto r = row(*b, id);
    ASSERT_TRUE(r);
    EXPECT_EQ(readFile(r->value("localPath", "")), bytes);
}

TEST_F(MediaE2ETest, APhotoRefusedByStorageGoesOutOnceAfterALoginHandsOutGoodKeys) {
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    // The first logins hand out a secret that the storage refuses (403).
    auto stale = s3_.loginStorage();
    stale.accessSecret = "rotated-away";
    relay_.setStorage(stale);
    auto [a, b] = start();
    const fs::path photo = dir_.path() / "late.jpg";
    const std::string photoBytes = jpegBytes(320, 240);
    writeFile(photo, photoBytes);
    const std::string id = send(
        *a, {{"cmd", "photo"}, {"to", kB}, {"path", photo.string()}, {"fileName", "late.jpg"}});
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(transferReaches(*a, id, kUploadFailed));
    EXPECT_EQ(chatRequestsFromA(id), 0u);

    relay_.setStorage(s3_.loginStorage());
    relay_.resetNow(kA);
    ASSERT_EQ(a->waitForCount(ChatClientProcess::state(kActiveWithSip), 2).size(), 2u)
        << "A did not log in again";
    ASSERT_TRUE(b->waitFor(notificationFor("ChatNotification", id))) << "B never got it";
    EXPECT_TRUE(transferReaches(*a, id, kUploaded));
    const auto sent = row(*a, id);
    ASSERT_TRUE(sent);
    // Under the keys of the first send.
    EXPECT_EQ(stored(sent->value("data", "")), photoBytes);
    EXPECT_TRUE(stored(fs::path(sent->value("thumbnail", "")).filename().string()));
    ASSERT_TRUE(a->waitFor([&](const Line& l) {
        return notificationFor("ChatDeliveryNotification", id)(l) &&
               l["userInfo"].value(kQZDeliveryStatus, -1) == 2;
    }));
    EXPECT_EQ(chatRequestsFromA(id), 1u);
    EXPECT_EQ(b->matching(notificationFor("ChatNotification", id)).size(), 1u);
}

// The storage front holds every upload body after its first 256 KiB until it is
// released: the upload is then surely in flight, whatever the machine's speed.
constexpr std::size_t kHoldAfter = 256 * 1024;
constexpr std::size_t kLargeFile = 2 * 1024 * 1024;

TEST_F(MediaE2ETest, AnUploadCutOffByALinkResetCompletesAfterTheNextLoginAndIsSentOnce) {
    if (!startStorage(kHoldAfter)) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    auto [a, b] = start();
    const fs::path file = dir_.path() / "report.pdf";
    const std::string bytes = "%PDF-1.4\n" + patternBytes(kLargeFile);
    writeFile(file, bytes);
    const std::string id = send(
        *a, {{"cmd", "file"}, {"to", kB}, {"path", file.string()}, {"fileName", "report.pdf"}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitUntil([&, &a = a] {
        const auto t = transfer(*a, id);
        return t && t->value("state", -1) == kRunning && t->value("fraction", 0.0) > 0.0;
    })) << "the upload never got under way";

    const std::size_t before = relay_.connections(kA).empty() ? 0 : relay_.connections(kA)[0];
    relay_.resetNow(kA);
    ASSERT_TRUE(a->waitForCount(ChatClientProcess::state(kActiveWithSip), 2).size() == 2)
        << "A did not log in again";
    ASSERT_TRUE(waitUntil([&] {
        const auto now = relay_.connections(kA);
        return now.size() == 1 && now[0] != before;
    }));
    EXPECT_EQ(chatRequestsFromA(id), 0u) << "sent before its upload ended";
    auto t = transfer(*a, id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->value("state", -1), kRunning) << "the login's retry replaced the running upload";

    ASSERT_TRUE(s3_.releaseUploads());
    ASSERT_TRUE(b->waitFor(notificationFor("ChatNotification", id))) << "B never got it";
    EXPECT_TRUE(transferReaches(*a, id, kUploaded));
    const auto sent = row(*a, id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(stored(sent->value("data", "")), bytes);
    // B's delivery receipt comes after anything A wrote about the message.
    ASSERT_TRUE(a->waitFor([&](const Line& l) {
        return notificationFor("ChatDeliveryNotification", id)(l) &&
               l["userInfo"].value(kQZDeliveryStatus, -1) == 2;
    }));
    EXPECT_EQ(chatRequestsFromA(id), 1u);
    EXPECT_EQ(b->matching(notificationFor("ChatNotification", id)).size(), 1u);
}

TEST_F(MediaE2ETest, AnUploadSuspendedInFlightResumesAndDeliversTheSameBytes) {
    if (!startStorage(kHoldAfter)) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    auto [a, b] = start();
    const fs::path file = dir_.path() / "scan.pdf";
    const std::string bytes = "%PDF-1.4\n" + patternBytes(kLargeFile);
    writeFile(file, bytes);
    const std::string id =
        send(*a, {{"cmd", "file"}, {"to", kB}, {"path", file.string()}, {"fileName", "scan.pdf"}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitUntil([&, &a = a] {
        const auto t = transfer(*a, id);
        return t && t->value("state", -1) == kRunning && t->value("fraction", 0.0) > 0.0;
    })) << "the upload never got under way";

    const auto suspended = a->call({{"cmd", "suspend"}, {"to", kB}, {"id", id}});
    ASSERT_TRUE(suspended);
    EXPECT_EQ(suspended->value("state", -1), kSuspended);
    EXPECT_TRUE(transferReaches(*a, id, kUploadSuspended));
    // The service may take the rest now; the suspended upload still does not end.
    ASSERT_TRUE(s3_.releaseUploads());
    auto t = transfer(*a, id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->value("state", -1), kSuspended);
    EXPECT_EQ(row(*a, id)->value("transferStatus", -1), kUploadSuspended);
    EXPECT_EQ(chatRequestsFromA(id), 0u);

    const auto resumed = a->call({{"cmd", "resume"}, {"to", kB}, {"id", id}});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->value("state", -1), kRunning);
    const auto afterResume = row(*a, id)->value("transferStatus", -1);
    EXPECT_TRUE(afterResume == kUploadPending || afterResume == kUploaded) << afterResume;
    EXPECT_TRUE(transferReaches(*a, id, kUploaded));
    ASSERT_TRUE(b->waitFor(notificationFor("ChatNotification", id))) << "B never got it";
    const auto sent = row(*a, id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(stored(sent->value("data", "")), bytes);
    ASSERT_TRUE(b->call({{"cmd", "fetch"}, {"to", kA}, {"id", id}}));
    const auto path = downloaded(*b, "DownloadNotification", id);
    ASSERT_TRUE(path);
    EXPECT_EQ(readFile(*path), bytes);
    EXPECT_EQ(chatRequestsFromA(id), 1u);
}

// Sixteen files, one of 30 MiB and the rest under a MiB, that B asks for and
// is killed while they come: the storage holds each answer after its first
// bytes, so those under way are cut midway and the rest still wait their
// turn. Started again, B fetches every one at its login with no tap, byte for
// byte, and its data folder keeps no file that no row names.
TEST_F(MediaE2ETest, DownloadsCutByAKilledProcessAllCompleteAfterItsNextLogin) {
    s3_.holdDownloadsAfter(kHoldAfter);
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    auto [a, b] = start();
    constexpr std::uint32_t kFiles = 16;
    std::vector<std::string> ids, contents;
    for (std::uint32_t i = 0; i < kFiles; ++i) {
        const std::size_t size = i == 0 ? 30u * 1024 * 1024 : 320 * 1024 + i * 41 * 1024 + i;
        const std::string name = "volume-" + std::to_string(i) + ".pdf";
        contents.push_back("%PDF-1.4\n" + patternBytes(size, 7919 * (i + 1)));
        writeFile(dir_.path() / name, contents.back());
        ids.push_back(send(*a, {{"cmd", "file"},
                                {"to", kB},
                                {"path", (dir_.path() / name).string()},
                                {"fileName", name}}));
        ASSERT_FALSE(ids.back().empty());
    }
    for (const auto& id : ids)
        ASSERT_TRUE(b->waitFor(notificationFor("ChatNotification", id))) << "B never got " << id;
    // The largest first, so that it is among those under way.
    for (const auto& id : ids) ASSERT_TRUE(b->call({{"cmd", "fetch"}, {"to", kA}, {"id", id}}));
    ASSERT_TRUE(waitUntil([&, &b = b] {
        const auto t = transfer(*b, ids[0], kA);
        return t && t->value("state", -1) == kRunning && t->value("fraction", 0.0) > 0.0;
    })) << "the downloads never got under way";

    b->kill();
    const fs::path data = documents(kB) / "data";
    const auto filesIn = [](const fs::path& folder) {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) out.push_back(e.path());
        return out;
    };
    const auto cut = filesIn(data);
    EXPECT_TRUE(std::any_of(cut.begin(), cut.end(), [](const fs::path& f) {
        return f.filename().string().find(".part-") != std::string::npos;
    })) << "no download was cut";
    ASSERT_TRUE(s3_.release());

    b = launch(kB, "pw-b");
    ASSERT_TRUE(b->waitFor(ChatClientProcess::state(kActiveWithSip))) << "B did not log in again";
    std::vector<std::int64_t> statuses;
    const bool all = waitUntil(
        [&, &b = b] {
            statuses.clear();
            for (const auto& id : ids) {
                const auto r = row(*b, id);
                statuses.push_back(r ? r->value("transferStatus", -1) : -1);
            }
            return std::all_of(statuses.begin(), statuses.end(),
                               [](std::int64_t s) { return s == kDownloaded; });
        },
        kEventBound, 50ms);
    EXPECT_TRUE(all) << "transfer statuses: " << testing::PrintToString(statuses);
    std::set<fs::path> named;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto r = row(*b, ids[i]);
        ASSERT_TRUE(r);
        const fs::path path = r->value("localPath", "");
        named.insert(path);
        if (all) {
            EXPECT_TRUE(readFile(path) == contents[i]) << "file " << i << " differs";
        }
    }
    for (const auto& f : filesIn(data)) EXPECT_TRUE(named.count(f)) << "stray file " << f;
}

// The storage holds each download answer after its first 64 KiB until it is
// released: a download is then surely under way, its partial file in place.
constexpr std::size_t kHeldDownload = 64 * 1024;

// Two processes of the same user on one documents folder, each downloading: a
// second one's login (its sweep of partial files, its retry) and its tap take
// nothing from the first one's download, and a third one that logs in while
// both download and quits takes nothing from either. Each file comes once,
// from the storage, into the place its row names.
TEST_F(MediaE2ETest, TwoProcessesOnOneDocumentsFolderEachFetchTheirDownloadOnce) {
    s3_.holdDownloadsAfter(kHeldDownload);
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    auto [a, b] = start();
    const auto [ids, contents] = sendDocuments(*a, *b, 2, 512 * 1024);
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(b->call({{"cmd", "fetch"}, {"to", kA}, {"id", ids[0]}}));
    ASSERT_TRUE(downloading(*b, ids[0])) << "the first download never got under way";

    auto second = launch(kB, "pw-b");
    ASSERT_TRUE(second->waitFor(ChatClientProcess::state(kActiveWithSip)))
        << "the second process did not log in";
    // A tap in the second process on the file the first one fetches starts nothing.
    ASSERT_TRUE(second->call({{"cmd", "fetch"}, {"to", kA}, {"id", ids[0]}}));
    ASSERT_TRUE(second->call({{"cmd", "fetch"}, {"to", kA}, {"id", ids[1]}}));
    ASSERT_TRUE(downloading(*second, ids[1])) << "the second download never got under way";
    {
        auto third = launch(kB, "pw-b");
        ASSERT_TRUE(third->waitFor(ChatClientProcess::state(kActiveWithSip)))
            << "the third process did not log in";
        EXPECT_EQ(third->quit(), 0);
    }
    EXPECT_EQ(partialFiles(documents(kB) / "data").size(), 2u);
    ASSERT_TRUE(s3_.release());

    const auto first = downloaded(*b, "DownloadNotification", ids[0]);
    const auto other = downloaded(*second, "DownloadNotification", ids[1]);
    ASSERT_TRUE(first && other);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(transferReaches(*b, ids[i], kDownloaded)) << i;
        const auto r = row(*b, ids[i]);
        ASSERT_TRUE(r);
        EXPECT_TRUE(readFile(r->value("localPath", "")) == contents[i]) << "file " << i;
        EXPECT_EQ(gets(r->value("data", "")), 1u) << "file " << i;
    }
    EXPECT_EQ(*first, fs::path(row(*b, ids[0])->value("localPath", "")));
    EXPECT_EQ(*other, fs::path(row(*b, ids[1])->value("localPath", "")));
    for (auto* c : {b.get(), second.get()}) {
        EXPECT_TRUE(c->matching([](const Line& l) {
                         return ChatClientProcess::notification("DownloadNotification")(l) &&
                                l["userInfo"].value("DownloadStatus", "") != "completed";
                     }).empty());
    }
    EXPECT_TRUE(partialFiles(documents(kB) / "data").empty());
}

// In a container every start of the host may be pid 1. B runs as pid 1 of a
// PID namespace of its own, is killed while three downloads are cut midway,
// and starts again as pid 1: the partial files of the killed process go, and
// the cut downloads come at the login with no tap, byte for byte.
TEST_F(MediaE2ETest, AProcessStartedAgainWithTheKilledOnesPidResumesItsCutDownloads) {
    s3_.holdDownloadsAfter(kHeldDownload);
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    const std::vector<std::string> asPid1 = {"unshare", "--pid", "--fork", "--kill-child"};
    if (std::system("unshare --pid --fork --kill-child true >/dev/null 2>&1") != 0)
        YX_SKIP() << "no PID namespace for the driver (unshare needs root)";
    auto a = launch(kA, "pw-a");
    auto b = launch(kB, "pw-b", std::nullopt, asPid1);
    ASSERT_TRUE(a->waitFor(ChatClientProcess::state(kActiveWithSip))) << "A did not log in";
    ASSERT_TRUE(b->waitFor(ChatClientProcess::state(kActiveWithSip))) << "B did not log in";
    const auto [ids, contents] = sendDocuments(*a, *b, 3, 384 * 1024);
    ASSERT_EQ(ids.size(), 3u);
    for (const auto& id : ids) ASSERT_TRUE(b->call({{"cmd", "fetch"}, {"to", kA}, {"id", id}}));
    for (const auto& id : ids) ASSERT_TRUE(downloading(*b, id)) << id << " never got under way";

    b->kill();
    const fs::path data = documents(kB) / "data";
    EXPECT_EQ(partialFiles(data).size(), 3u) << "the downloads were not cut";
    ASSERT_TRUE(s3_.release());

    b = launch(kB, "pw-b", std::nullopt, asPid1);
    ASSERT_TRUE(b->waitFor(ChatClientProcess::state(kActiveWithSip))) << "B did not log in again";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(transferReaches(*b, ids[i], kDownloaded)) << "file " << i;
        const auto r = row(*b, ids[i]);
        ASSERT_TRUE(r);
        EXPECT_TRUE(readFile(r->value("localPath", "")) == contents[i]) << "file " << i;
    }
    EXPECT_TRUE(partialFiles(data).empty());
}

// Whatever the umask (none here), what the SDK writes below the documents
// folder is the user's alone: no folder more open than 0700, no file more open
// than 0600. Every kind of media sent (a photo as bytes and from a file, a
// video, an audio file, a document) and received with its thumbnail, the
// user's profile photo, and the history sync of a new install of B.
TEST_F(MediaE2ETest, EverythingBelowTheDocumentsFolderIsTheUsersAloneWhateverTheUmask) {
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    struct Umask {
        mode_t saved = ::umask(0);  // the drivers inherit it
        ~Umask() { ::umask(saved); }
    } noMask;
    auto [a, b] = start();
    const fs::path video = dir_.path() / "clip.mp4";
    ASSERT_TRUE(writeTestVideo(video, 0, 64, 48));
    const fs::path photo = dir_.path() / "holiday.jpg";
    writeFile(photo, jpegBytes(320, 240));
    writeFile(dir_.path() / "minutes.pdf", "%PDF-1.4\n" + patternBytes(64 * 1024));
    writeFile(dir_.path() / "note.aac", patternBytes(16 * 1024));
    const std::vector<Line> sends = {
        {{"cmd", "photo"},
         {"path", photo.string()},
         {"bytes", true},
         {"contentType", "image/jpeg"}},
        {{"cmd", "photo"}, {"path", photo.string()}},
        {{"cmd", "video"}, {"path", video.string()}},
        {{"cmd", "audio"}, {"path", (dir_.path() / "note.aac").string()}},
        {{"cmd", "file"}, {"path", (dir_.path() / "minutes.pdf").string()}},
    };
    std::vector<std::string> ids;
    for (Line command : sends) {
        fs::permissions(command["path"].get<std::string>(), fs::perms(0666),
                        fs::perm_options::replace);
        command["to"] = kB;
        ids.push_back(send(*a, command));
        ASSERT_FALSE(ids.back().empty()) << command.dump();
    }
    for (const auto& id : ids) {
        ASSERT_TRUE(b->waitFor(notificationFor("ChatNotification", id))) << "B never got " << id;
        ASSERT_TRUE(b->call({{"cmd", "fetch"}, {"to", kA}, {"id", id}}));
        EXPECT_TRUE(transferReaches(*b, id, kDownloaded)) << id;
    }
    const auto profile = a->call({{"cmd", "profile"}, {"path", photo.string()}});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->value("code", -1), 0) << profile->dump();
    ASSERT_TRUE(waitUntil([&] { return sentKind(kA, quelnet::E_SET_PROFILE_RQT); }))
        << "the profile photo never went up";

    const fs::path fresh = dir_.path() / "b-new";
    auto again = launch(kB, "pw-b", fresh);
    ASSERT_TRUE(again->waitFor(ChatClientProcess::state(kActiveWithSip))) << "B did not log in";
    const auto synced = again->call({{"cmd", "syncHistory"}});
    ASSERT_TRUE(synced) << "the sync never ended";
    for (std::size_t i : {0, 1, 2})  // the photos and the video bring thumbnails
        EXPECT_TRUE(waitUntil([&] {
            const auto r = row(*again, ids[i]);
            return r && r->value("thumbnailStatus", -1) == kDownloaded;
        })) << "no synced thumbnail for "
            << ids[i];

    std::vector<std::string> open;
    std::size_t files = 0;
    for (const fs::path& root : {documents(kA), documents(kB), fresh}) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const auto mode = static_cast<unsigned>(e.symlink_status().permissions());
            const bool folder = e.is_directory();
            files += folder ? 0 : 1;
            if ((mode & (folder ? 077u : 0177u)) != 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%04o", mode);
                open.push_back(fs::relative(e.path(), dir_.path()).string() + " " + text);
            }
        }
    }
    EXPECT_TRUE(open.empty()) << testing::PrintToString(open);
    EXPECT_GT(files, 20u) << "the walk found hardly anything";
}

}  // namespace
}  // namespace yx::test
