// Opens the keychain module at the first secret that goes to a session bus.

#include "config/KeychainModule.h"

#include <yx/Log.h>

#include <SdkModuleBuild.h>

namespace yx {

const char* const KeychainModuleTraits::kFileName = "libyxsdk-keychain" YX_SDK_MODULE_SUFFIX;
const char* const KeychainModuleTraits::kIdentity = YX_KEYCHAIN_MODULE_IDENTITY;

const KeychainModuleHost* KeychainModuleTraits::host() {
    static const KeychainModuleHost host{[](const char* line) { YX_LOG("%s", line); }};
    return &host;
}

const KeychainLibrary* keychainLibrary() {
    return platform::processSdkModule<KeychainModuleTraits>();
}

}  // namespace yx
