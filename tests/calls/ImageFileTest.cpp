// CGImageWriteToFile: an image in memory written to a file as PNG.

#include <ARDUtilities.h>

#include "support/Capture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <fstream>

namespace {

struct Png {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG file to RGBA; width 0 when it is none.
Png readPng(const std::filesystem::path& file) {
    Png p;
    VipsImage* in =
        vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!in) {
        vips_error_clear();
        return p;
    }
    const char* loader = nullptr;
    if (vips_image_get_string(in, "vips-loader", &loader) != 0 ||
        std::string(loader) != "pngload") {
        g_object_unref(in);
        return p;
    }
    std::size_t size = 0;
    auto* bytes = static_cast<std::uint8_t*>(vips_image_write_to_memory(in, &size));
    p.width = vips_image_get_width(in);
    p.height = vips_image_get_height(in);
    p.rgba.assign(bytes, bytes + size);
    g_free(bytes);
    g_object_unref(in);
    return p;
}

// A width x height image, red on the left half and half-transparent blue on the right.
ARDImage halves(int width, int height) {
    ARDImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool left = x < width / 2;
            px[0] = left ? 255 : 0;
            px[1] = 0;
            px[2] = left ? 0 : 255;
            px[3] = left ? 255 : 128;
        }
    }
    return image;
}

class ImageFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(VIPS_INIT("yx-image-file-tests"), 0); }
    yx::test::TempDir dir_{"yx-image-file"};
};

TEST_F(ImageFileTest, AnImageInMemoryIsWrittenAsPngWhateverTheName) {
    const ARDImage image = halves(20, 10);
    const auto path = dir_ / "thumb.jpg";  // the name does not choose the format
    CGImageWriteToFile(&image, path.c_str());
    const Png png = readPng(path);
    ASSERT_EQ(png.width, 20);
    ASSERT_EQ(png.height, 10);
    EXPECT_EQ(png.rgba, image.rgba) << "pixels and alpha kept exactly";

    yx::test::LogCapture log;
    const auto nowhere = dir_ / "missing" / "thumb";
    CGImageWriteToFile(&image, nowhere.c_str());
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    EXPECT_TRUE(log.hasLine("Failed to write image to " + nowhere.string()));

    ARDImage broken = image;
    broken.rgba.pop_back();  // fewer bytes than its size says
    CGImageWriteToFile(&broken, path.c_str());
    EXPECT_TRUE(log.hasLine("Failed to write image to " + path.string()));
    EXPECT_EQ(readPng(path).rgba, image.rgba) << "the file already there is left whole";
}

}  // namespace
