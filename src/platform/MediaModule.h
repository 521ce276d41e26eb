#pragma once
// The media module (libyxsdk-media.so): the image and video codecs, opened on
// first use with everything they pull in. It is installed beside libyxsdk.so
// and found beside whichever file holds this code: the shared library, or in
// this build tree a program linking the static libraries (which then also
// looks in the build's own output folder).

#include <platform/MediaCodecs.h>
#include <platform/SdkModule.h>

#include <filesystem>
#include <string>
#include <vector>

namespace yx::platform {

struct OpenedMediaModule {
    MediaCodecs* codecs = nullptr;  // null on failure; else alive until the process ends
    std::string error;              // why it failed
};

// Opens the module at `path` (RTLD_NOW | RTLD_LOCAL) and asks it for its
// codecs. The module is never closed: the GLib types it registers cannot be
// unregistered. Opening the same file again gives the same codecs.
OpenedMediaModule openMediaModule(const std::filesystem::path& path);

// Opens the first of its candidates that is a media module, on the first call
// of codecs() only: a failure is logged once, with every candidate's reason,
// and every later call answers null at once. Any thread.
class MediaModuleLoader {
  public:
    explicit MediaModuleLoader(std::vector<std::filesystem::path> candidates);
    MediaCodecs* codecs();

  private:
    SdkModuleLoader loader_;
};

// The process's codecs, from the module beside the SDK's code (see above).
MediaCodecs* mediaCodecs();

// The file name the module is installed under.
inline constexpr const char* kMediaModuleFileName = "libyxsdk-media.so";

}  // namespace yx::platform
