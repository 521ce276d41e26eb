// Opens the phone module on first use.

#include "contacts/PhoneModule.h"

#include <atomic>
#include <utility>

namespace yx::phone {
namespace {

std::atomic<PhoneModuleLoader*> scopedLoader{nullptr};

}  // namespace

const PhoneNumberLibrary* openPhoneModule(const std::filesystem::path& path, std::string* error) {
    static const PhoneModuleHost host{kPhoneModuleVersion};
    auto open = reinterpret_cast<YXPhoneModuleOpen>(
        platform::openSdkModule(path, kYXPhoneModuleOpenSymbol, error));
    if (!open) return nullptr;
    const PhoneNumberLibrary* library = open(&host);
    if (!library && error) *error = path.string() + " is a phone module of another version";
    return library;
}

PhoneModuleLoader::PhoneModuleLoader(std::vector<std::filesystem::path> candidates)
    : loader_(
          std::move(candidates),
          [](const std::filesystem::path& path, std::string* error) -> void* {
              return const_cast<PhoneNumberLibrary*>(openPhoneModule(path, error));
          },
          "Phone module not loaded: no phone number parses or is valid") {}

const PhoneNumberLibrary* PhoneModuleLoader::library() {
    return static_cast<const PhoneNumberLibrary*>(loader_.get());
}

const PhoneNumberLibrary* phoneNumberLibrary() {
    if (PhoneModuleLoader* scoped = scopedLoader.load(std::memory_order_acquire))
        return scoped->library();
    static PhoneModuleLoader loader(platform::sdkModuleCandidates(kPhoneModuleFileName));
    return loader.library();
}

ScopedPhoneModuleLoader::ScopedPhoneModuleLoader(PhoneModuleLoader& loader) {
    scopedLoader.store(&loader, std::memory_order_release);
}

ScopedPhoneModuleLoader::~ScopedPhoneModuleLoader() {
    scopedLoader.store(nullptr, std::memory_order_release);
}

}  // namespace yx::phone
