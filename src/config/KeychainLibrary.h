#pragma once
// What the SDK calls of the Secret Service's client (libsecret, with GIO, GLib
// and what they pull in). It lives in the keychain module
// (libyxsdk-keychain.so), opened at the first secret read or write that has a
// session bus to go to, so that loading the SDK never loads that tree (see
// KeychainModule.h).
//
// The module links no code of the SDK; it logs through the host table.

#include "config/SecretStore.h"

#include <memory>
#include <string>

namespace yx {

// What the SDK hands the module when it opens it.
struct KeychainModuleHost {
    // Writes one line to the SDK's log.
    void (*log)(const char* line) = nullptr;
};

// Thread-safe.
class KeychainLibrary {
  public:
    virtual ~KeychainLibrary() = default;
    // The session's Secret Service under a schema named after `applicationId`,
    // one item per key. It asks the bus at each call: never null.
    virtual std::unique_ptr<SecretStore> openStore(const std::string& applicationId) const = 0;
};

// The module as the loader opens it (platform/SdkModule.h). Its one exported
// symbol gives its library (alive until the process ends), or null for any
// identity but its own build's.
struct KeychainModuleTraits {
    using Interface = const KeychainLibrary;
    using Host = KeychainModuleHost;
    static constexpr const char* kName = "keychain";
    static const char* const kFileName;  // "libyxsdk-keychain.so.<version>"
    static constexpr const char* kEntry = "yx_keychain_module_open";
    static const char* const kIdentity;  // this build's (SdkModuleBuild.h)
    static constexpr const char* kFailure =
        "Keychain module not loaded: secrets are kept in the settings file";
    static const Host* host();  // the SDK's side only
};

}  // namespace yx
