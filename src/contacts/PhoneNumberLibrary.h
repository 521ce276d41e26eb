#pragma once
// What the SDK calls of the phone-number library (libphonenumber, with ICU and
// abseil). It lives in the phone module (libyxsdk-phone.so), opened on first
// use, so that loading the SDK never loads it (see PhoneModule.h). Everything
// built on a parse (the held form of a number, the default region) stays in
// the SDK: the module only answers what needs the library's metadata.
//
// The module links no code of the SDK and needs nothing of it.

#include "contacts/PhoneNumbers.h"

#include <string>
#include <string_view>

namespace yx::phone {

// What the SDK hands the module when it opens it: nothing yet.
struct PhoneModuleHost {};

// Thread-safe: the library's utility object is shared and const.
class PhoneNumberLibrary {
  public:
    virtual ~PhoneNumberLibrary() = default;
    // As yx::phone::isSupportedRegion.
    virtual bool isSupportedRegion(std::string_view region) const = 0;
    // As yx::phone::parse; an empty region is none.
    virtual Result<ParsedNumber> parse(std::string_view text, std::string_view region) const = 0;
};

// The module as the loader opens it (platform/SdkModule.h). Its one exported
// symbol gives its library (alive until the process ends), or null for any
// identity but its own build's.
struct PhoneModuleTraits {
    using Interface = const PhoneNumberLibrary;
    using Host = PhoneModuleHost;
    static constexpr const char* kName = "phone";
    static const char* const kFileName;  // "libyxsdk-phone.so.<version>"
    static constexpr const char* kEntry = "yx_phone_module_open";
    static const char* const kIdentity;  // this build's (SdkModuleBuild.h)
    static constexpr const char* kFailure =
        "Phone module not loaded: no phone number parses or is valid";
    static const Host* host();  // the SDK's side only
};

}  // namespace yx::phone
