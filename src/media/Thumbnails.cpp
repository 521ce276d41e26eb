// The thumbnails of photo and video messages, each written atomically.

#include "media/Thumbnails.h"

#include <yx/Log.h>

#include "store/DocumentFiles.h"

#include <platform/MediaModule.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace yx::media {
namespace {

// Has the module write through a partial file (0600) renamed over the target;
// nothing is left on failure, nor when the module could not be loaded.
template <typename Save>
bool saveAtomically(const std::filesystem::path& target, Save save) {
    // The order of the && chain matters: the partial file is touched only once it opened, and
    // committed only after save reported success.
    auto partial = store::beginWrite(target);
    return partial.ok() && save((*partial)->path().c_str()) && (*partial)->commit().ok();
}

}  // namespace

// Scales the longer side down to kJpegThumbnailSide and never enlarges. If that side were 100, a
// 400 by 200 photo would shrink by 0.25 to 100 by 50.
ThumbnailSize jpegThumbnailSize(int width, int height) {
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    if (w < h) {
        if (h > kJpegThumbnailSide) {
            // The width is scaled first because the ratio needs the old height.
            w = w * (kJpegThumbnailSide / h);
            h = kJpegThumbnailSide;
        }
    } else if (w > kJpegThumbnailSide) {
        h = h * (kJpegThumbnailSide / w);
        w = kJpegThumbnailSide;
    }
    // Extreme shapes can round to nothing: 5000 by 1 at a side of 100 gives a height of 0.02,
    // which is raised to 1.
    return {std::max(1, static_cast<int>(std::lround(w))),
            std::max(1, static_cast<int>(std::lround(h)))};
}

bool writeJpegThumbnail(std::string_view photoBytes, const std::filesystem::path& thumbnailPath) {
    auto* codecs = platform::mediaCodecs();
    if (!codecs) return false;
    // The size is read before any file is opened, so an undecodable photo leaves the target
    // untouched.
    const auto shown = codecs->shownSize(photoBytes);
    if (!shown) {
        YX_LOG("Thumbnail: the photo could not be decoded");
        return false;
    }
    const auto size = jpegThumbnailSize(shown->width, shown->height);
    const bool ok = saveAtomically(thumbnailPath, [&](const char* tmp) {
        return codecs->writeJpegThumbnail(photoBytes, size.width, size.height, 10, tmp);
    });
    if (!ok) YX_LOG("Failed to write image to %s", thumbnailPath.c_str());
    return ok;
}

bool writePngThumbnail(const std::filesystem::path& imagePath,
                       const std::filesystem::path& thumbnailPath) {
    auto* codecs = platform::mediaCodecs();
    if (!codecs) return false;
    // A file that is no image gives no partial file and no log line.
    auto partial = store::beginWrite(thumbnailPath);
    // Written out instead of using saveAtomically, which returns one bool and could not tell a
    // file error, logged here, from a codec refusal, which stays silent.
    if (!partial.ok()) {
        YX_LOG("Failed to write image to %s", thumbnailPath.c_str());
        return false;
    }
    if (!codecs->writePngThumbnail(imagePath.c_str(), kPngThumbnailSide,
                                   (*partial)->path().c_str()))
        return false;
    // Until this succeeds the target keeps its earlier content, if it had any.
    if (!(*partial)->commit().ok()) {
        YX_LOG("Failed to write image to %s", thumbnailPath.c_str());
        return false;
    }
    return true;
}

// Failures return false without a log line here, so a caller that wants one must write it.
bool writeVideoFirstFrame(const std::filesystem::path& videoPath,
                          const std::filesystem::path& thumbnailPath) {
    auto* codecs = platform::mediaCodecs();
    if (!codecs) return false;
    return saveAtomically(thumbnailPath, [&](const char* tmp) {
        return codecs->writeVideoFirstFrame(videoPath.c_str(), tmp);
    });
}

}  // namespace yx::media
