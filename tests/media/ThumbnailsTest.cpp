// Thumbnails: the JPEG size table, orientation tags and display matrices
// turned upright, and clean failures.

#include "media/HostileFiles.h"
#include "media/StorageTestSupport.h"
#include "media/TestVideo.h"
#include "media/Thumbnails.h"
#include "support/Capture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace yx::media {
namespace {

using test::deepPng;
using test::gifOfFrames;
using test::halfWhite;
using test::progressiveJpeg;
using test::readFile;
using test::writeFile;

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    unsigned char at(int x, int y) const {
        return rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }
};

Decoded decode(const std::filesystem::path& file) {
    Decoded d;
    // Read through a source: a loader by file name is cached (the cache is left
    // on, as a host has it), and the cases write files under the same names.
    VipsSource* source = vips_source_new_from_file(file.c_str());
    VipsImage* in = source ? vips_image_new_from_source(source, "", nullptr) : nullptr;
    if (source) g_object_unref(source);
    if (!in) return d;
    VipsImage* rgb = nullptr;
    vips_colourspace(in, &rgb, VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(in);
    VipsImage* three = nullptr;
    vips_extract_band(rgb, &three, 0, "n", 3, nullptr);
    g_object_unref(rgb);
    size_t size = 0;
    auto* bytes = static_cast<unsigned char*>(vips_image_write_to_memory(three, &size));
    d.width = vips_image_get_width(three);
    d.height = vips_image_get_height(three);
    d.rgb.assign(bytes, bytes + size);
    g_free(bytes);
    g_object_unref(three);
    return d;
}

// Where the white half of a decoded image lies.
std::string whiteSide(const Decoded& d) {
    const int w = d.width, h = d.height;
    if (d.at(w / 4, h / 2) > 200 && d.at(3 * w / 4, h / 2) < 60) return "left";
    if (d.at(3 * w / 4, h / 2) > 200 && d.at(w / 4, h / 2) < 60) return "right";
    if (d.at(w / 2, h / 4) > 200 && d.at(w / 2, 3 * h / 4) < 60) return "top";
    if (d.at(w / 2, 3 * h / 4) > 200 && d.at(w / 2, h / 4) < 60) return "bottom";
    return "unclear";
}

class ThumbnailsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(VIPS_INIT("yx-media-tests"), 0); }
    test::TempDir dir_{"yx-thumbs"};
};

TEST_F(ThumbnailsTest, JpegThumbnailsKeepTheAspectWithinOneHundredSixtyPixels) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {
        {4032, 3024, 160, 120}, {1000, 4000, 40, 160}, {100, 150, 100, 150},
        {500, 500, 160, 160},   {150, 100, 150, 100},  {3000, 1, 160, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        VipsImage* img = halfWhite(c.w, c.h);
        void* buf = nullptr;
        size_t len = 0;
        ASSERT_EQ(vips_jpegsave_buffer(img, &buf, &len, nullptr), 0);
        g_object_unref(img);
        const auto thumb = dir_ / "t.jpg";
        EXPECT_TRUE(writeJpegThumbnail(std::string_view(static_cast<char*>(buf), len), thumb));
        g_free(buf);
        const std::string bytes = readFile(thumb);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");  // JPEG, whatever the size
        const auto d = decode(thumb);
        EXPECT_EQ(d.width, c.tw);
        EXPECT_EQ(d.height, c.th);
    }
}

// libvips's worker threads alive now; an idle one ends after some seconds.
int libvipsWorkers() {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "libvips worker") ++n;
    }
    return n;
}

// A thumbnail is a small image made once: its pipeline runs on one libvips
// worker (and the threads that write its two buffers), not one per core, so that each photo does
// not leave memory behind in the arenas of threads that start and end with it.
TEST_F(ThumbnailsTest, AThumbnailTakesOneLibvipsWorkerNotOnePerCore) {
    const auto bigPhoto = [] {
        // Pixels from memory, saved on one worker: only the thumbnail's workers are counted.
        const int w = 2000, h = 1500;
        std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3, 255);
        VipsImage* img =
            vips_image_new_from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
        vips_image_set_int(img, VIPS_META_CONCURRENCY, 1);
        void* buf = nullptr;
        size_t len = 0;
        EXPECT_EQ(vips_jpegsave_buffer(img, &buf, &len, nullptr), 0);
        g_object_unref(img);
        std::string bytes(static_cast<char*>(buf), len);
        g_free(buf);
        return bytes;
    }();
    const int before = libvipsWorkers();
    ASSERT_LE(before, 3);
    EXPECT_TRUE(writeJpegThumbnail(bigPhoto, dir_ / "t.jpg"));
    EXPECT_LE(libvipsWorkers(), 3);
    writeFile(dir_ / "big.jpg", bigPhoto);
    EXPECT_TRUE(writePngThumbnail(dir_ / "big.jpg", dir_ / "t.png"));
    EXPECT_LE(libvipsWorkers(), 3);
}

TEST_F(ThumbnailsTest, PngThumbnailsApplyTheOrientationTag) {
    struct Case {
        int orientation;
        int w, h;
        std::string white;
    };
    // A 40x20 picture, left half white, stored with these tags.
    const Case cases[] = {
        {1, 40, 20, "left"}, {6, 20, 40, "top"}, {8, 20, 40, "bottom"}, {3, 40, 20, "right"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        VipsImage* img = halfWhite(40, 20);
        vips_image_set_int(img, VIPS_META_ORIENTATION, c.orientation);
        const auto photo = dir_ / "photo.jpg";
        ASSERT_EQ(vips_jpegsave(img, photo.c_str(), "Q", 95, nullptr), 0);
        g_object_unref(img);
        const auto thumb = dir_ / "thumb";
        ASSERT_TRUE(writePngThumbnail(photo, thumb));
        EXPECT_EQ(readFile(thumb).substr(1, 3), "PNG");  // PNG although the name has no extension
        const auto d = decode(thumb);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(whiteSide(d), c.white);
    }
    // Larger pictures shrink to 48 on the longer side.
    VipsImage* big = halfWhite(480, 240);
    ASSERT_EQ(vips_pngsave(big, (dir_ / "big.png").c_str(), nullptr), 0);
    g_object_unref(big);
    ASSERT_TRUE(writePngThumbnail(dir_ / "big.png", dir_ / "big-thumb"));
    const auto d = decode(dir_ / "big-thumb");
    EXPECT_EQ(d.width, 48);
    EXPECT_EQ(d.height, 24);
}

// Writes a short MPEG-4 video of 32x16 frames, left half white, whose stream
// carries a display matrix that av_display_rotation_get reads back as `angle`.
void writeVideo(const std::filesystem::path& path, double angle) {
    ASSERT_TRUE(test::writeTestVideo(path, angle));
}

TEST_F(ThumbnailsTest, VideoFirstFramesAreTurnedUprightByTheDisplayMatrix) {
    struct Case {
        double angle;  // as av_display_rotation_get reads it back
        int w, h;
        std::string white;
    };
    const Case cases[] = {
        {0, 32, 16, "left"}, {-90, 16, 32, "top"}, {90, 16, 32, "bottom"}, {180, 32, 16, "right"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        const auto video = dir_ / "clip.mp4";
        writeVideo(video, c.angle);
        const auto thumb = dir_ / "clip-thumb";
        ASSERT_TRUE(writeVideoFirstFrame(video, thumb));
        const auto d = decode(thumb);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(whiteSide(d), c.white);
    }
}

// Counts the connections made to a local port while it lives; each is closed
// at once, so a client that connects gets an error rather than a hang.
class ConnectionCounter {
  public:
    ConnectionCounter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++count_;
                ::close(c);
            }
        });
    }
    ~ConnectionCounter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    int count() const { return count_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// A ".mp4" from a peer may be anything: a playlist naming URLs or other local
// files must yield no frame, fetch nothing and say why.
TEST_F(ThumbnailsTest, AVideoIsReadOnlyAsAMovieFileFromItsOwnPath) {
    ConnectionCounter listener;
    ASSERT_NE(listener.port(), 0);
    const auto real = dir_ / "real.mp4";
    writeVideo(real, 0);
    struct Case {
        const char* name;
        std::string segment;
    };
    const Case cases[] = {
        {"url", "http://127.0.0.1:" + std::to_string(listener.port()) + "/segment.ts"},
        {"local file", real.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        const auto playlist = dir_ / "playlist.mp4";
        writeFile(playlist, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" +
                                c.segment + "\n#EXT-X-ENDLIST\n");
        const auto thumb = dir_ / "playlist-thumb";
        EXPECT_FALSE(writeVideoFirstFrame(playlist, thumb));
        EXPECT_FALSE(std::filesystem::exists(thumb));
        EXPECT_TRUE(log.contains("not a movie file")) << testing::PrintToString(log.lines());
    }
    EXPECT_EQ(listener.count(), 0) << "the first-frame step went to the network";
    // The real movie still gives its frame.
    EXPECT_TRUE(writeVideoFirstFrame(real, dir_ / "real-thumb"));
}

TEST_F(ThumbnailsTest, BrokenInputsFailCleanlyAndLeaveNoFile) {
    test::LogCapture log;
    static constexpr char kCorrupt[] = "\xFF\xD8\xFF\xE0 truncated";
    writeFile(dir_ / "corrupt.jpg", std::string(kCorrupt, sizeof kCorrupt - 1));
    writeFile(dir_ / "text.txt", "no image here");
    const auto thumb = dir_ / "out";
    EXPECT_FALSE(writeJpegThumbnail(readFile(dir_ / "corrupt.jpg"), thumb));
    EXPECT_FALSE(writeJpegThumbnail("", thumb));
    EXPECT_FALSE(writeVideoFirstFrame(dir_ / "text.txt", thumb));
    EXPECT_FALSE(writeVideoFirstFrame(dir_ / "missing.mp4", thumb));
    const auto before = log.lines().size();
    EXPECT_FALSE(writePngThumbnail(dir_ / "text.txt", thumb));
    EXPECT_EQ(log.lines().size(), before);  // no image: no file and no log line
    EXPECT_FALSE(std::filesystem::exists(thumb));
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();

    // A folder that does not exist: the write fails and says where.
    VipsImage* img = halfWhite(8, 8);
    ASSERT_EQ(vips_pngsave(img, (dir_ / "ok.png").c_str(), nullptr), 0);
    g_object_unref(img);
    const auto nowhere = dir_ / "no-such-folder" / "t.png";
    EXPECT_FALSE(writePngThumbnail(dir_ / "ok.png", nowhere));
    EXPECT_TRUE(log.contains("Failed to write image to " + nowhere.string()));
}

// ---- a peer's hostile files (generated by media/HostileFiles.h)

// What the cost bound lets through: the progressive photo of a web page, a
// 16-bit PNG and an animated GIF of many frames, each of a usual size.
TEST_F(ThumbnailsTest, PhotosThatCostLittleAreThumbnailedWhateverTheirForm) {
    const struct {
        const char* name;
        const char* fileName;
        std::string bytes;
    } cases[] = {
        {"progressive", "progressive.jpg", progressiveJpeg(2400, 1600, 3)},
        {"progressive gray", "gray.jpg", progressiveJpeg(1600, 1200, 1)},
        {"deep png", "deep.png", deepPng(1200, 800)},
        {"many frames", "frames.gif", gifOfFrames(640, 480, 2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / c.fileName, c.bytes);
        EXPECT_TRUE(writePngThumbnail(dir_ / c.fileName, dir_ / "thumb.png"));
        EXPECT_TRUE(writeJpegThumbnail(c.bytes, dir_ / "thumb.jpg"));
    }
}

struct HostileFile {
    const char* name;
    const char* fileName;
    // Refused because it declares a size beyond the bound, as the log says in
    // these words; null: refused as no photo, or made quickly.
    const char* logSays;
    bool mayMakeThumbnail;
};

void PrintTo(const HostileFile& c, std::ostream* os) {
    *os << c.name;
}

class HostileFilesTest : public ThumbnailsTest,
                         public ::testing::WithParamInterface<HostileFile> {};

// A peer's file goes through the thumbnail path only in the formats a photo or
// video message carries, and only when its header declares a bounded picture:
// anything else is refused before a pixel is decoded. (Time and memory are not
// asserted; each case is its own process, so they can be measured one by one.)
TEST_P(HostileFilesTest, AreRefusedBeforeDecodingOrMadeQuickly) {
    const HostileFile& c = GetParam();
    const auto file = dir_ / c.fileName;
    const std::string bytes = test::hostileBytes(c.name, dir_.path());
    ASSERT_FALSE(bytes.empty());
    writeFile(file, bytes);
    test::LogCapture log;
    const auto thumb = dir_ / "thumb";
    const bool video = std::string(c.fileName).ends_with(".mp4");
    const bool made = video ? writeVideoFirstFrame(file, thumb) : writePngThumbnail(file, thumb);
    EXPECT_EQ(std::filesystem::exists(thumb), made);
    if (!c.mayMakeThumbnail) {
        EXPECT_FALSE(made);
    }
    if (made) {
        EXPECT_EQ(readFile(thumb).substr(1, 3), "PNG");
    }
    if (!video) {
        // The same bytes as a photo the user sends: its JPEG thumbnail.
        const auto jpeg = dir_ / "thumb.jpg";
        const bool madeJpeg = writeJpegThumbnail(readFile(file), jpeg);
        EXPECT_EQ(std::filesystem::exists(jpeg), madeJpeg);
        if (!c.mayMakeThumbnail) {
            EXPECT_FALSE(madeJpeg);
        }
    }
    if (c.logSays) {
        EXPECT_TRUE(log.contains(c.logSays)) << testing::PrintToString(log.lines());
    }
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    PeerFiles, HostileFilesTest,
    ::testing::Values(
        HostileFile{"svg", "canvas.jpg", nullptr, false},
        HostileFile{"text", "notes.jpg", nullptr, false},
        HostileFile{"hugePng", "huge.png", "a photo of 60000x60000 is beyond the bound", false},
        HostileFile{"hugeMovie", "huge.mp4",
                    "frames of 16000x16000 in huge.mp4 are beyond the bound", false},
        HostileFile{"vastFrames", "vast-frames.mp4",
                    "frames of 8000x8000 in vast-frames.mp4 are beyond the bound", false},
        HostileFile{"truncatedJpeg", "cut.jpg", nullptr, true},
        HostileFile{"manyScans", "scans.jpg", "a JPEG of more than 40 scans", false},
        HostileFile{"manyGrayScans", "gray-scans.jpg", "a JPEG of more than 40 scans", false},
        HostileFile{"vastProgressive", "progressive.jpg", "MB of coefficients is beyond the bound",
                    false},
        HostileFile{"deepPng", "deep.png", "16384x3051 decodes to", false},
        HostileFile{"gifCanvas", "frames.gif", "4000x4000 decodes to 122 MB", false},
        HostileFile{"squareMovie", "square.mp4",
                    "frames of 7000x7000 in square.mp4 are beyond the bound", false}),
    [](const ::testing::TestParamInfo<HostileFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace yx::media
