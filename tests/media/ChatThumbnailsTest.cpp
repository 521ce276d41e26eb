// The chat's 48-pixel PNG thumbnail of an image file, as a host calls it.

#include <YXChat.h>

#include "support/Capture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <fstream>

namespace {

struct Png {
    // Width 0 doubles as the failure value: readPng returns this default when the file can't be
    // opened or isn't a PNG, so a size check in the test fails without a separate error flag.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG file to RGBA; width 0 when it is none.
Png readPng(const std::filesystem::path& file) {
    Png p;
    // Sequential access is enough because the pixels are read once, from top to bottom, when the
    // image is written to memory.
    VipsImage* in =
        vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!in) {
        vips_error_clear();
        return p;
    }
    // libvips picks its loader from the file's content, so an image of another format would open
    // too. The loader name is what pins the format to PNG. The string belongs to the image and
    // must be compared before the unref.
    const char* loader = nullptr;
    if (vips_image_get_string(in, "vips-loader", &loader) != 0 ||
        std::string(loader) != "pngload") {
        g_object_unref(in);
        return p;
    }
    std::size_t size = 0;
    // The caller owns this buffer, so it is copied into the vector and then released with g_free.
    auto* bytes = static_cast<std::uint8_t*>(vips_image_write_to_memory(in, &size));
    p.width = vips_image_get_width(in);
    p.height = vips_image_get_height(in);
    p.rgba.assign(bytes, bytes + size);
    g_free(bytes);
    g_object_unref(in);
    return p;
}

// A 200 x 100 PNG photo written with libvips.
void writePhoto(const std::filesystem::path& path) {
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 200, 100, "bands", 3, nullptr), 0);
    ASSERT_EQ(vips_pngsave(black, path.c_str(), nullptr), 0);
    g_object_unref(black);
}

class ChatThumbnailsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(VIPS_INIT("yx-chat-thumbnails-tests"), 0); }
    yx::test::TempDir dir_{"yx-chat-thumbs"};
};

TEST_F(ChatThumbnailsTest, TheChatThumbnailIsAtMost48PixelsAndNothingForANonImage) {
    const auto photo = dir_ / "photo.png";
    writePhoto(photo);
    const auto thumb = dir_ / "thumbkey";  // a storage key: no extension
    YXChat::resizeImageAtPath_thumbbailPath(photo, thumb);
    const Png png = readPng(thumb);
    // The longer side sets the scale: 48 / 200 = 0.24, and 100 * 0.24 = 24 keeps the proportions.
    EXPECT_EQ(png.width, 48);
    EXPECT_EQ(png.height, 24);

    // Capturing starts after the successful call, so just the two failing calls below are checked
    // for silence.
    yx::test::LogCapture log;
    const auto text = dir_ / "notes.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // resize reads it.
    std::ofstream(text) << "not an image";
    const auto none = dir_ / "nothumb";
    YXChat::resizeImageAtPath_thumbbailPath(text, none);
    YXChat::resizeImageAtPath_thumbbailPath(dir_ / "absent.png", none);
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_EQ(log.lines().size(), 0u) << "no log line";
}

}  // namespace
