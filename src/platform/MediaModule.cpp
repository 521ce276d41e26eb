// Opens the media module on first use.

#include <platform/MediaModule.h>

#include <yx/Log.h>

#include <SdkModuleBuild.h>

namespace yx::platform {

// The suffix macro must expand to a string literal, as the two are joined at compile time.
const char* const MediaModuleTraits::kFileName = "libyxsdk-media" YX_SDK_MODULE_SUFFIX;
const char* const MediaModuleTraits::kIdentity = YX_MEDIA_MODULE_IDENTITY;

const MediaModuleHost* MediaModuleTraits::host() {
    // Logged through "%s" so a percent sign in the module's line is not read as a format; static,
    // so the returned pointer stays valid.
    static const MediaModuleHost host{[](const char* line) { YX_LOG("%s", line); }};
    return &host;
}

MediaCodecs* mediaCodecs() {
    return processSdkModule<MediaModuleTraits>();
}

}  // namespace yx::platform
