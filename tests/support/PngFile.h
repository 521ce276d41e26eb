// Reads back a PNG file a test's code wrote (header-only: only the programs that
// link libvips include it).
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace yx::test {

struct Png {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG file to its pixels as stored; width 0 when the file is no PNG.
inline Png readPng(const std::filesystem::path& file) {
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

}  // namespace yx::test
