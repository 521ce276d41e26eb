// The media module: opened from the build tree, the same codecs however often,
// and input that is no picture failing quietly. The loader's refusals are
// SdkModuleTest's.

#include <platform/MediaModule.h>

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using yx::platform::mediaCodecs;
using yx::platform::MediaModuleTraits;
using yx::platform::openSdkModule;

TEST(MediaModuleTest, TheBuiltModuleOpensOnceForTheProcess) {
    const auto opened = openSdkModule<MediaModuleTraits>(YX_MEDIA_MODULE_FILE);
    ASSERT_TRUE(opened.ok()) << opened.message();
    auto* codecs = *opened;
    EXPECT_EQ(openSdkModule<MediaModuleTraits>(YX_MEDIA_MODULE_FILE).value(), codecs);
    // A program of the build tree linking the static libraries finds it too.
    EXPECT_EQ(mediaCodecs(), codecs);

    // Input that is no picture fails the operation, quietly.
    EXPECT_FALSE(codecs->shownSize("not a picture"));
    yx::test::TempDir dir;
    std::ofstream(dir / "text.mp4") << "#EXTM3U\n";
    EXPECT_FALSE(
        codecs->writeVideoFirstFrame((dir / "text.mp4").c_str(), (dir / "frame.png").c_str()));
    EXPECT_FALSE(codecs->readRgba((dir / "text.mp4").c_str()));
    EXPECT_FALSE(codecs->writePng({2, 2, {1, 2, 3}}, (dir / "short.png").c_str()));
}

}  // namespace
