#pragma once
// What the SDK calls of the image and video libraries (libvips, FFmpeg). They
// live in the media module (libyxsdk-media.so), opened on first use, so that a
// host that never sends a photo never loads them (see MediaModule.h).
//
// The module links no code of the SDK: what it needs of it (the log) it is
// handed when it is opened, so the SDK's singletons are never duplicated.
// Every writer writes straight to the path it is given; the SDK's side writes
// through a partial file and renames it into place.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace yx::platform {

// What the SDK hands the module when it opens it.
struct MediaModuleHost {
    // Writes one line to the SDK's log.
    void (*log)(const char* line) = nullptr;
};

// An 8-bit RGBA image in memory, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class MediaCodecs {
  public:
    virtual ~MediaCodecs() = default;

    // The photo and video readers below take only the formats photo and video
    // messages carry, found from the file's first bytes, and only pictures
    // whose header declares a bounded size and decoding cost; anything else
    // fails undecoded, and a decode that runs past its deadline fails.

    // The photo's size as shown (a quarter turn of its orientation tag
    // swaps the sides); nullopt when the bytes decode as no image.
    struct Size {
        int width;
        int height;
    };
    virtual std::optional<Size> shownSize(std::string_view photoBytes) = 0;
    // The photo turned upright, forced to width x height, alpha over white,
    // as JPEG at `quality` (of 100) without metadata.
    virtual bool writeJpegThumbnail(std::string_view photoBytes, int width, int height, int quality,
                                    const char* path) = 0;
    // The image file's first image turned upright, at most `side` pixels on
    // its longer side (never enlarged), as PNG. No log line for a file that is
    // no image.
    virtual bool writePngThumbnail(const char* imagePath, int side, const char* path) = 0;
    // The first frame of a movie file (MP4 / QuickTime family only, read
    // through the file protocol only) turned upright by its display matrix,
    // as PNG.
    virtual bool writeVideoFirstFrame(const char* videoPath, const char* path) = 0;
    // The image file as 8-bit sRGB with alpha (opaque when it had none).
    virtual std::optional<RgbaImage> readRgba(const char* imagePath) = 0;
    virtual bool writePng(const RgbaImage& image, const char* path) = 0;
};

// The module as the loader opens it (platform/SdkModule.h). Its one exported
// symbol gives its codecs (alive until the process ends), or null for any
// identity but its own build's.
struct MediaModuleTraits {
    using Interface = MediaCodecs;
    using Host = MediaModuleHost;
    static constexpr const char* kName = "media";
    static const char* const kFileName;  // "libyxsdk-media.so.<version>"
    static constexpr const char* kEntry = "yx_media_module_open";
    static const char* const kIdentity;  // this build's (SdkModuleBuild.h)
    static constexpr const char* kFailure =
        "Media module not loaded: images, thumbnails and video frames fail";
    static const Host* host();  // the SDK's side only
};

}  // namespace yx::platform
