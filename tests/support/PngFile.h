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
    // Through a source: a loader by file name is cached, and a test may write a
    // file again under the same name.
    VipsSource* source = vips_source_new_from_file(file.c_str());
    VipsImage* in =
        source ? vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
               : nullptr;
    if (source) g_object_unref(source);
    if (!in) {
        vips_error_clear();
        return p;
    }
    const char* loader = nullptr;
    if (vips_image_get_string(in, "vips-loader", &loader) != 0 ||
        std::string(loader).rfind("pngload", 0) != 0) {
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
