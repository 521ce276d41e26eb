#pragma once
// The HTTP module (libyxsdk-http.so.<version>): libcurl and its tree, opened
// when the first transfer or HTTP request starts, so that loading the SDK never
// loads them. It is installed beside libyxsdk.so and found as every module is
// (platform/SdkModule.h).

#include <platform/HttpStack.h>
#include <platform/SdkModule.h>

namespace yx::platform {

using HttpModuleLoader = SdkModuleLoader<HttpModuleTraits>;

// The process's HTTP stack, from the module beside the SDK's code; null
// (logged once) when it cannot be opened. Any thread.
HttpStack* httpStack();

}  // namespace yx::platform
