// An image in memory written to a file as PNG, with libvips.

#include <ARDUtilities.h>
#include <yx/Log.h>

#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <filesystem>
#include <memory>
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

// Encodes into a temporary file beside the target and renames it over the
// target, so that a failure never leaves half an image where one was.
bool writePng(const ARDImage& image, const std::filesystem::path& target) {
    const std::size_t size = static_cast<std::size_t>(image.width > 0 ? image.width : 0) *
                             static_cast<std::size_t>(image.height > 0 ? image.height : 0) * 4;
    if (size == 0 || image.rgba.size() != size || !startVips()) return false;
    Image in(vips_image_new_from_memory(image.rgba.data(), size, image.width, image.height, 4,
                                        VIPS_FORMAT_UCHAR));
    if (!in) return false;
    static std::atomic<unsigned> counter{0};
    auto tmp = target;
    tmp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    std::error_code ec;
    if (vips_pngsave(in.get(), tmp.c_str(), "strip", TRUE, nullptr) == 0) {
        std::filesystem::rename(tmp, target, ec);
        if (!ec) return true;
    }
    std::filesystem::remove(tmp, ec);
    return false;
}

}  // namespace

extern "C" void CGImageWriteToFile(const ARDImage* image, const char* path) {
    if (!path) return;
    if (!image || !writePng(*image, path)) {
        vips_error_clear();
        YX_LOG("Failed to write image to %s", path);
    }
}
