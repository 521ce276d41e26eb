// The chat's thumbnail of an image file, made where the image library lives.

#include <YXChat.h>

#include "media/Thumbnails.h"

void YXChat::resizeImageAtPath_thumbbailPath(const std::filesystem::path& imagePath,
                                             const std::filesystem::path& thumbnailPath) {
    (void)yx::media::writePngThumbnail(imagePath, thumbnailPath);
}
