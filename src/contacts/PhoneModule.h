#pragma once
// The phone module (libyxsdk-phone.so.<version>): the phone-number library,
// opened on the first parse with everything it pulls in (ICU, abseil), so that
// loading the SDK never loads them: only the address-book import, the app-user
// marks of listed numbers and the host's own validity checks parse.
// It is installed beside libyxsdk.so and found as every module is
// (platform/SdkModule.h).

#include "contacts/PhoneNumberLibrary.h"

#include <platform/SdkModule.h>

namespace yx::phone {

using PhoneModuleLoader = platform::SdkModuleLoader<PhoneModuleTraits>;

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

}  // namespace yx::phone
