// ARDUtilities' images with libvips: a named image tinted with a colour, and an
// image in memory written to a file as PNG.

#include <ARDUtilities.h>
#include <yx/Log.h>

#include "store/DocumentFiles.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace {

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

bool startVips() {
    static const bool started = VIPS_INIT("yxsdk") == 0;
    return started;
}

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// The image as 8-bit sRGB with an alpha band (opaque when it had none).
Image loadRgba(const std::string& path) {
    VipsImage* raw =
        vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!raw) return nullptr;
    Image image(raw);
    VipsImage* out = nullptr;
    if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
    image.reset(out);
    if (!vips_image_hasalpha(image.get())) {
        if (vips_addalpha(image.get(), &out, nullptr)) return nullptr;
        image.reset(out);
    }
    if (vips_cast_uchar(image.get(), &out, nullptr)) return nullptr;
    image.reset(out);
    if (image->Bands != 4) return nullptr;
    return image;
}

// Encodes into a temporary file beside the target and renames it over the
// target, so that a failure never leaves half an image where one was.
bool writePng(const ARDImage& image, const std::filesystem::path& target) {
    const std::size_t size = static_cast<std::size_t>(image.width > 0 ? image.width : 0) *
                             static_cast<std::size_t>(image.height > 0 ? image.height : 0) * 4;
    if (size == 0 || image.rgba.size() != size || !startVips()) return false;
    Image in(vips_image_new_from_memory(image.rgba.data(), size, image.width, image.height, 4,
                                        VIPS_FORMAT_UCHAR));
    if (!in) return false;
    std::error_code ec;
    auto partial = yx::store::beginWrite(target, ec);
    return partial &&
           vips_pngsave(in.get(), partial->path().c_str(), "strip", TRUE, nullptr) == 0 &&
           !partial->commit();
}

}  // namespace

std::optional<ARDImage> ARDUtilities::imageForName_color(const std::string& name, YXColor color) {
    if (name.empty() || !startVips()) return std::nullopt;
    std::string path = name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) &&
        std::filesystem::path(name).extension().empty())
        path = name + ".png";
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;

    Image image = loadRgba(path);
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory) {
        vips_error_clear();
        return std::nullopt;
    }
    std::unique_ptr<void, decltype(&g_free)> pixels(memory, g_free);

    ARDImage tinted;
    tinted.width = image->Xsize;
    tinted.height = image->Ysize;
    tinted.rgba.resize(size);
    // Fill with the colour, then keep it only where the image is opaque: the
    // destination-in blend of the image at full alpha.
    const std::uint8_t r = channel(color.red), g = channel(color.green), b = channel(color.blue);
    const auto* in = static_cast<const std::uint8_t*>(memory);
    for (std::size_t i = 0; i + 3 < size; i += 4) {
        tinted.rgba[i] = r;
        tinted.rgba[i + 1] = g;
        tinted.rgba[i + 2] = b;
        tinted.rgba[i + 3] = channel(color.alpha * in[i + 3] / 255.0);
    }
    return tinted;
}

extern "C" void CGImageWriteToFile(const ARDImage* image, const char* path) {
    if (!path) return;
    if (!image || !writePng(*image, path)) {
        vips_error_clear();
        YX_LOG("Failed to write image to %s", path);
    }
}
