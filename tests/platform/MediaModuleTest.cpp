// The media module: opened from the build tree, the same codecs however often,
// and a clear error (never a crash) for a file that is missing, is no library,
// or is a library without the module's entry.

#include <platform/MediaModule.h>
#include <yx/Log.h>

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using yx::platform::mediaCodecs;
using yx::platform::MediaModuleLoader;
using yx::platform::openMediaModule;

TEST(MediaModuleTest, TheBuiltModuleOpensOnceForTheProcess) {
    const auto first = openMediaModule(YX_MEDIA_MODULE_FILE);
    ASSERT_NE(first.codecs, nullptr) << first.error;
    EXPECT_EQ(openMediaModule(YX_MEDIA_MODULE_FILE).codecs, first.codecs);
    // A program of the build tree linking the static libraries finds it too.
    EXPECT_EQ(mediaCodecs(), first.codecs);

    // Input that is no picture fails the operation, quietly.
    EXPECT_FALSE(first.codecs->shownSize("not a picture"));
    yx::test::TempDir dir;
    std::ofstream(dir / "text.mp4") << "#EXTM3U\n";
    EXPECT_FALSE(first.codecs->writeVideoFirstFrame((dir / "text.mp4").c_str(),
                                                    (dir / "frame.png").c_str()));
    EXPECT_FALSE(first.codecs->readRgba((dir / "text.mp4").c_str()));
    EXPECT_FALSE(first.codecs->writePng({2, 2, {1, 2, 3}}, (dir / "short.png").c_str()));
}

TEST(MediaModuleTest, AFileThatIsNoModuleGivesAnErrorAndNoCodecs) {
    yx::test::TempDir dir;
    std::ofstream(dir / "libyxsdk-media.so") << "not a shared object";
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", (dir / "missing" / "libyxsdk-media.so").string()},
        {"no shared object", (dir / "libyxsdk-media.so").string()},
        {"a library without the entry", "libm.so.6"},
    };
    for (const auto& c : cases) {
        const auto opened = openMediaModule(c.path);
        EXPECT_EQ(opened.codecs, nullptr) << c.what;
        EXPECT_FALSE(opened.error.empty()) << c.what;
    }
}

// The log lines written while it lives.
class LogLines {
  public:
    LogLines() {
        yx::log::setSink([this](const yx::log::Record& r) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(r.message);
        });
    }
    ~LogLines() { yx::log::setSink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(MediaModuleTest, TheLoaderTakesTheFirstCandidateThatIsAModuleAndLogsAFailureOnce) {
    yx::test::TempDir dir;
    std::ofstream(dir / "libyxsdk-media.so") << "not a shared object";
    {
        LogLines log;
        MediaModuleLoader loader({dir / "missing.so", dir / "libyxsdk-media.so"});
        for (int i = 0; i < 3; ++i) EXPECT_EQ(loader.codecs(), nullptr);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("missing.so is missing"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("libyxsdk-media.so"), std::string::npos) << lines[0];
    }
    LogLines log;
    MediaModuleLoader loader({dir / "missing.so", YX_MEDIA_MODULE_FILE});
    EXPECT_NE(loader.codecs(), nullptr);
    EXPECT_EQ(loader.codecs(), openMediaModule(YX_MEDIA_MODULE_FILE).codecs);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
