#pragma once
// The media module (libyxsdk-media.so.<version>): the image and video codecs,
// opened on first use with everything they pull in. It is installed beside
// libyxsdk.so and found as every module is (platform/SdkModule.h).

#include <platform/MediaCodecs.h>
#include <platform/SdkModule.h>

namespace yx::platform {

using MediaModuleLoader = SdkModuleLoader<MediaModuleTraits>;

// The process's codecs, from the module beside the SDK's code; null (logged
// once) when it cannot be opened. Any thread.
MediaCodecs* mediaCodecs();

}  // namespace yx::platform
