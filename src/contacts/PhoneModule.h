#pragma once
// The phone module (libyxsdk-phone.so): the phone-number library, opened on the
// first parse with everything it pulls in (ICU, abseil), so that loading the
// SDK never loads them: only the address-book import, the app-user marks of
// listed numbers and the host's own validity checks parse.
// It is installed beside libyxsdk.so and found as the media module is
// (platform/SdkModule.h).

#include "contacts/PhoneNumberLibrary.h"

#include <platform/SdkModule.h>

#include <filesystem>
#include <string>
#include <vector>

namespace yx::phone {

// Opens the module at `path` and asks it for its library; null (the reason in
// *error) when it is missing, no phone module, or of another version. Opening
// the same file again gives the same library.
const PhoneNumberLibrary* openPhoneModule(const std::filesystem::path& path, std::string* error);

// Opens the first of its candidates that is a phone module, on the first call
// of library() only: a failure is logged once, with every candidate's reason,
// and every later call answers null at once. Any thread.
class PhoneModuleLoader {
  public:
    explicit PhoneModuleLoader(std::vector<std::filesystem::path> candidates);
    const PhoneNumberLibrary* library();

  private:
    platform::SdkModuleLoader loader_;
};

// The library the yx::phone functions use: the process's module, from beside
// the SDK's code, opened on first use; null (logged once) when it cannot be
// opened, and then every parse fails. Any thread.
const PhoneNumberLibrary* phoneNumberLibrary();

// While it lives, phoneNumberLibrary() answers from `loader` instead: a test's
// process whose module cannot be opened. One at a time, set and ended on one
// thread while no other parses.
class ScopedPhoneModuleLoader {
  public:
    explicit ScopedPhoneModuleLoader(PhoneModuleLoader& loader);
    ~ScopedPhoneModuleLoader();
    ScopedPhoneModuleLoader(const ScopedPhoneModuleLoader&) = delete;
    ScopedPhoneModuleLoader& operator=(const ScopedPhoneModuleLoader&) = delete;
};

// The file name the module is installed under.
inline constexpr const char* kPhoneModuleFileName = "libyxsdk-phone.so";

}  // namespace yx::phone
