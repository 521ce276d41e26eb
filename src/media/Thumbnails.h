#pragma once
// The small images that travel with photo and video messages. Every maker
// writes its file atomically (a temporary file renamed into place), so a
// failure never leaves a half-written thumbnail; it reports failure with false.
// Pictures are read only in the formats those messages carry (JPEG, PNG, GIF;
// H.264, HEVC or MPEG-4 video in an MP4 / QuickTime file), and only when the
// size their header declares is bounded (16384 a side, 50 million pixels; a
// video frame 4096 x 2304's worth) and so is what decoding them holds (48 MiB;
// a JPEG of at most 40 scans): anything else is refused before a pixel is
// decoded, and every decode stops at a deadline. They decode on the caller's
// thread, so callers keep them off the link's.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace yx::media {

// The most a received thumbnail may weigh: its download stops beyond it.
inline constexpr std::size_t kThumbnailMaxBytes = 4 << 20;

// The longer side of a photo's JPEG thumbnail.
inline constexpr int kJpegThumbnailSide = 160;
// The longer side of the PNG thumbnail of an image file.
inline constexpr int kPngThumbnailSide = 48;

// The size a photo's JPEG thumbnail gets: at most 160 pixels on the longer
// side, the photo's aspect ratio, never enlarged (rounded to whole pixels, at
// least 1).
struct ThumbnailSize {
    int width;
    int height;
};
ThumbnailSize jpegThumbnailSize(int width, int height);

// Decodes the photo bytes and writes the thumbnail at JPEG quality 10 (of 100).
[[nodiscard]] bool writeJpegThumbnail(std::string_view photoBytes,
                                      const std::filesystem::path& thumbnailPath);

// The image file's first image, with its orientation tag applied, at most 48
// pixels on its longer side (never enlarged), as PNG. A file that is no image
// gives no file and no log line.
[[nodiscard]] bool writePngThumbnail(const std::filesystem::path& imagePath,
                                     const std::filesystem::path& thumbnailPath);

// The first frame of a video, turned upright by its display matrix, as PNG.
// The file is read only as a movie file (MP4 / QuickTime family) through the
// file protocol: anything else (a playlist named .mp4, say) gives no frame.
[[nodiscard]] bool writeVideoFirstFrame(const std::filesystem::path& videoPath,
                                        const std::filesystem::path& thumbnailPath);

}  // namespace yx::media
