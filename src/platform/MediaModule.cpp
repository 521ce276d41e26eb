// Opens the media module on first use.

#include <platform/MediaModule.h>

#include <yx/Log.h>

#include <dlfcn.h>

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::platform {
namespace {

void logLine(const char* line) {
    YX_LOG("%s", line);
}

// Where to look: beside the file that holds this code (libyxsdk.so, or a
// program of this build tree linking the static libraries), then, for such a
// program, in the build's output folder.
std::vector<std::filesystem::path> candidates() {
    std::vector<std::filesystem::path> paths;
    Dl_info info{};
    std::string holder;
    if (dladdr(reinterpret_cast<void*>(&mediaCodecs), &info) != 0 && info.dli_fname &&
        *info.dli_fname)
        holder = info.dli_fname;
    std::error_code ec;
    if (holder.empty() || holder.find('/') == std::string::npos)
        holder = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (!holder.empty())
        paths.push_back(std::filesystem::path(holder).parent_path() / kMediaModuleFileName);
#ifdef YX_MEDIA_MODULE_BUILD_DIR
    if (std::string_view(std::filesystem::path(holder).filename().c_str()).rfind("libyxsdk", 0) !=
        0)
        paths.push_back(std::filesystem::path(YX_MEDIA_MODULE_BUILD_DIR) / kMediaModuleFileName);
#endif
    return paths;
}

}  // namespace

OpenedMediaModule openMediaModule(const std::filesystem::path& path) {
    static const MediaModuleHost host{kMediaModuleVersion, &logLine};
    OpenedMediaModule opened;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        opened.error = why ? why : "cannot be opened";
        return opened;
    }
    auto open = reinterpret_cast<YXMediaModuleOpen>(dlsym(handle, kYXMediaModuleOpenSymbol));
    if (!open) {
        opened.error = path.string() + " is no media module";
        dlclose(handle);
        return opened;
    }
    opened.codecs = open(&host);
    // Kept open for as long as its codecs are, that is for the process.
    if (!opened.codecs) opened.error = path.string() + " is a media module of another version";
    return opened;
}

MediaModuleLoader::MediaModuleLoader(std::vector<std::filesystem::path> candidates)
    : candidates_(std::move(candidates)) {}

MediaCodecs* MediaModuleLoader::codecs() {
    std::call_once(once_, [this] {
        std::string errors;
        for (const auto& path : candidates_) {
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) {
                errors += (errors.empty() ? "" : "; ") + path.string() + " is missing";
                continue;
            }
            auto opened = openMediaModule(path);
            if (opened.codecs) {
                codecs_ = opened.codecs;
                return;
            }
            errors += (errors.empty() ? "" : "; ") + opened.error;
        }
        YX_LOG("Media module not loaded: images, thumbnails and video frames fail (%s)",
               errors.empty() ? "no place to look" : errors.c_str());
    });
    return codecs_;
}

MediaCodecs* mediaCodecs() {
    static MediaModuleLoader loader(candidates());
    return loader.codecs();
}

}  // namespace yx::platform
