// Opens the HTTP module on first use.

#include <platform/HttpModule.h>

#include "platform/OpenSsl.h"

#include <SdkModuleBuild.h>

namespace yx::platform {

const char* const HttpModuleTraits::kFileName = "libyxsdk-http" YX_SDK_MODULE_SUFFIX;
const char* const HttpModuleTraits::kIdentity = YX_HTTP_MODULE_IDENTITY;

const HttpModuleHost* HttpModuleTraits::host() {
    static const HttpModuleHost host;
    return &host;
}

HttpStack* httpStack() {
    // The SDK's OpenSSL set-up comes first: libcurl would start OpenSSL its own way.
    initOpenSsl();
    return processSdkModule<HttpModuleTraits>();
}

}  // namespace yx::platform
