// Opens the phone module on first use.

#include "contacts/PhoneModule.h"

#include <SdkModuleBuild.h>

#include <atomic>

namespace yx::phone {
namespace {

std::atomic<PhoneModuleLoader*> scopedLoader{nullptr};

}  // namespace

const char* const PhoneModuleTraits::kFileName = "libyxsdk-phone" YX_SDK_MODULE_SUFFIX;
const char* const PhoneModuleTraits::kIdentity = YX_PHONE_MODULE_IDENTITY;

const PhoneModuleHost* PhoneModuleTraits::host() {
    static const PhoneModuleHost host;
    return &host;
}

const PhoneNumberLibrary* phoneNumberLibrary() {
    // The acquire load pairs with the release store in the constructor below, so a thread that
    // sees the loader's pointer also sees what was written to the loader before it was set.
    if (PhoneModuleLoader* scoped = scopedLoader.load(std::memory_order_acquire))
        return scoped->get();
    return platform::processSdkModule<PhoneModuleTraits>();
}

ScopedPhoneModuleLoader::ScopedPhoneModuleLoader(PhoneModuleLoader& loader) {
    scopedLoader.store(&loader, std::memory_order_release);
}

ScopedPhoneModuleLoader::~ScopedPhoneModuleLoader() {
    // Puts back null, not an earlier loader, so scopes cannot nest: an inner one's end would end
    // the outer one too.
    scopedLoader.store(nullptr, std::memory_order_release);
}

}  // namespace yx::phone
