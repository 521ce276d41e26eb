// ARDUtilities' images through the media module: a named image tinted with a
// colour, and an image in memory written to a file as PNG.

#include <ARDUtilities.h>
#include <yx/Log.h>

#include "store/DocumentFiles.h"

#include <platform/MediaModule.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// Encodes into a temporary file beside the target and renames it over the
// target, so that a failure never leaves half an image where one was.
bool writePng(const ARDImage& image, const std::filesystem::path& target) {
    const std::size_t size = static_cast<std::size_t>(image.width > 0 ? image.width : 0) *
                             static_cast<std::size_t>(image.height > 0 ? image.height : 0) * 4;
    auto* codecs = yx::platform::mediaCodecs();
    if (size == 0 || image.rgba.size() != size || !codecs) return false;
    yx::platform::RgbaImage rgba{image.width, image.height, image.rgba};
    auto partial = yx::store::beginWrite(target);
    return partial.ok() && codecs->writePng(rgba, (*partial)->path().c_str()) &&
           (*partial)->commit().ok();
}

}  // namespace

std::optional<ARDImage> ARDUtilities::imageForName_color(const std::string& name, YXColor color) {
    auto* codecs = yx::platform::mediaCodecs();
    if (name.empty() || !codecs) return std::nullopt;
    std::string path = name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) &&
        std::filesystem::path(name).extension().empty())
        path = name + ".png";
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;

    auto image = codecs->readRgba(path.c_str());
    if (!image) return std::nullopt;
    ARDImage tinted;
    tinted.width = image->width;
    tinted.height = image->height;
    tinted.rgba.resize(image->rgba.size());
    // Fill with the colour, then keep it only where the image is opaque: the
    // destination-in blend of the image at full alpha.
    const std::uint8_t r = channel(color.red), g = channel(color.green), b = channel(color.blue);
    const auto& in = image->rgba;
    for (std::size_t i = 0; i + 3 < in.size(); i += 4) {
        tinted.rgba[i] = r;
        tinted.rgba[i + 1] = g;
        tinted.rgba[i + 2] = b;
        tinted.rgba[i + 3] = channel(color.alpha * in[i + 3] / 255.0);
    }
    return tinted;
}

extern "C" void CGImageWriteToFile(const ARDImage* image, const char* path) {
    if (!path) return;
    if (!image || !writePng(*image, path)) YX_LOG("Failed to write image to %s", path);
}
