#pragma once
// The keychain module (libyxsdk-keychain.so.<version>): the Secret Service's
// client, opened at the first secret read or write with everything it pulls in
// (GIO, GLib, libgcrypt, ...), so that loading the SDK never loads them. It is
// installed beside libyxsdk.so and found as every module is
// (platform/SdkModule.h).

#include "config/KeychainLibrary.h"

#include <platform/SdkModule.h>

namespace yx {

using KeychainModuleLoader = platform::SdkModuleLoader<KeychainModuleTraits>;

// The process's Secret Service client, from the module beside the SDK's code,
// opened on the first call; null (logged once) when it cannot be opened. Any
// thread.
const KeychainLibrary* keychainLibrary();

}  // namespace yx
