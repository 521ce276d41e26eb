// Opens the media module on first use.

#include <platform/MediaModule.h>

#include <yx/Log.h>

#include <utility>
#include <vector>

namespace yx::platform {
namespace {

void logLine(const char* line) {
    YX_LOG("%s", line);
}

}  // namespace

OpenedMediaModule openMediaModule(const std::filesystem::path& path) {
    static const MediaModuleHost host{kMediaModuleVersion, &logLine};
    OpenedMediaModule opened;
    auto open = reinterpret_cast<YXMediaModuleOpen>(
        openSdkModule(path, kYXMediaModuleOpenSymbol, &opened.error));
    if (!open) return opened;
    opened.codecs = open(&host);
    if (!opened.codecs) opened.error = path.string() + " is a media module of another version";
    return opened;
}

MediaModuleLoader::MediaModuleLoader(std::vector<std::filesystem::path> candidates)
    : loader_(
          std::move(candidates),
          [](const std::filesystem::path& path, std::string* error) -> void* {
              auto opened = openMediaModule(path);
              if (!opened.codecs) *error = opened.error;
              return opened.codecs;
          },
          "Media module not loaded: images, thumbnails and video frames fail") {}

MediaCodecs* MediaModuleLoader::codecs() {
    return static_cast<MediaCodecs*>(loader_.get());
}

MediaCodecs* mediaCodecs() {
    static MediaModuleLoader loader(sdkModuleCandidates(kMediaModuleFileName));
    return loader.codecs();
}

}  // namespace yx::platform
