// The SDK shares libvips, GStreamer and GLib with its host, and the process
// itself: what the host set there before is what it finds after the SDK's first
// thumbnails, its first call and its first device id.

#include "media/Thumbnails.h"
#include "platform/DeviceInfo.h"
#include "rtc/CallHarness.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <gst/gst.h>
#include <vips/vips.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {
std::atomic<int> umaskCalls{0};
}  // namespace

// Every change of the process's umask in this program passes here (the SDK's
// own, GLib's, GStreamer's), so the test sees one that is undone at once.
extern "C" mode_t umask(mode_t mask) {
    ++umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace yx::test {
namespace {

// The host's own SIGPIPE handler.
void hostOnPipe(int) {}

// What reached the host's handlers of the host's own probe message.
struct HostLog {
    static constexpr char kProbe[] = "the host's own";
    std::atomic<int> domain{0}, fallback{0};

    static void onDomain(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        if (message && std::string_view(message) == kProbe) ++static_cast<HostLog*>(data)->domain;
    }
    static void onAny(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        if (message && std::string_view(message) == kProbe) ++static_cast<HostLog*>(data)->fallback;
    }
};

TEST(HostProcessTest, TheHostsSettingsOutlastTheSdksFirstThumbnailsCallAndDeviceId) {
    g_unsetenv("GST_DEBUG");
    // The host sets up its libraries first.
    ASSERT_EQ(VIPS_INIT("host"), 0);
    vips_cache_set_max(37);
    gst_init(nullptr, nullptr);
    gst_debug_set_default_threshold(GST_LEVEL_ERROR);
    HostLog host;
    const guint domainHandler = g_log_set_handler(
        "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), &HostLog::onDomain, &host);
    const GLogFunc before = g_log_set_default_handler(&HostLog::onAny, &host);
    struct sigaction pipe {};
    pipe.sa_handler = &hostOnPipe;
    sigemptyset(&pipe.sa_mask);
    struct sigaction hostsPipe {};
    ASSERT_EQ(sigaction(SIGPIPE, &pipe, &hostsPipe), 0);
    sigset_t maskBefore;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore), 0);

    TempDir dir{"yx-host"};
    VipsImage* picture = nullptr;
    ASSERT_EQ(vips_black(&picture, 64, 48, "bands", 3, nullptr), 0);
    void* jpeg = nullptr;
    size_t jpegSize = 0;
    ASSERT_EQ(vips_jpegsave_buffer(picture, &jpeg, &jpegSize, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(picture, (dir.path() / "photo.png").c_str(), nullptr), 0);
    g_object_unref(picture);
    EXPECT_TRUE(media::writeJpegThumbnail(
        std::string_view(static_cast<const char*>(jpeg), jpegSize), dir.path() / "t.jpg"));
    g_free(jpeg);
    EXPECT_TRUE(media::writePngThumbnail(dir.path() / "photo.png", dir.path() / "t.png"));

    {
        CallPair call;
        if (!call.turn.running()) YX_SKIP() << "no TURN server: " << call.turn.error();
        ASSERT_TRUE(call.ok) << "GStreamer engine not available";
        ASSERT_TRUE(call.connect(false));
        call.hangUp();
    }

    const int umasksBefore = umaskCalls.load();
    const auto device = platform::DeviceInfo::current("app", dir.path(), dir.path() / "none");
    EXPECT_EQ(umaskCalls.load(), umasksBefore) << "the umask changed while writing the device id";
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "vendor-id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string kept;
    std::getline(std::ifstream(dir.path() / "vendor-id"), kept);
    EXPECT_EQ(kept, device.vendorIdentifier);

    EXPECT_EQ(vips_cache_get_max(), 37);
    EXPECT_EQ(gst_debug_get_default_threshold(), GST_LEVEL_ERROR);
    // Messages of the domains GStreamer and its ICE agent raise reach the host's
    // handlers, not the SDK's.
    g_log("GLib-GObject", G_LOG_LEVEL_MESSAGE, "%s", HostLog::kProbe);
    g_log("libnice", G_LOG_LEVEL_MESSAGE, "%s", HostLog::kProbe);
    EXPECT_EQ(host.domain.load(), 1);
    EXPECT_EQ(host.fallback.load(), 1);
    // GStreamer's default log function is still there (taking it out says so).
    EXPECT_EQ(gst_debug_remove_log_function(gst_debug_log_default), 1u);

    // GLib's sockets (the call's candidates) and NSS (its SRTP) leave the
    // host's SIGPIPE handler and this thread's mask as they were.
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, &hostOnPipe);
    sigset_t maskAfter;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter), 0);
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&maskAfter, sig), sigismember(&maskBefore, sig)) << "signal " << sig;
    sigaction(SIGPIPE, &hostsPipe, nullptr);

    g_log_set_default_handler(before, nullptr);
    g_log_remove_handler("GLib-GObject", domainHandler);
}

}  // namespace
}  // namespace yx::test
