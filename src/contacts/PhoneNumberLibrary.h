#pragma once
// What the SDK calls of the phone-number library (libphonenumber, with ICU and
// abseil). It lives in the phone module (libyxsdk-phone.so), opened on first
// use, so that loading the SDK never loads it (see PhoneModule.h). Everything
// built on a parse (the held form of a number, the default region) stays in
// the SDK: the module only answers what needs the library's metadata.
//
// The module links no code of the SDK and needs nothing of it.

#include "contacts/PhoneNumbers.h"

#include <optional>
#include <string>
#include <string_view>

namespace yx::phone {

// Raised whenever PhoneNumberLibrary, PhoneModuleHost or a type they pass
// changes shape: a module of another version refuses to open instead of being
// called wrongly.
inline constexpr int kPhoneModuleVersion = 1;

// What the SDK hands the module when it opens it.
struct PhoneModuleHost {
    int version = kPhoneModuleVersion;
};

// Thread-safe: the library's utility object is shared and const.
class PhoneNumberLibrary {
  public:
    virtual ~PhoneNumberLibrary() = default;
    // As yx::phone::isSupportedRegion.
    virtual bool isSupportedRegion(std::string_view region) const = 0;
    // As yx::phone::parse; an empty region is none.
    virtual std::optional<ParsedNumber> parse(std::string_view text, std::string_view region,
                                              std::string* error) const = 0;
};

}  // namespace yx::phone

// The one symbol the module exports: its library (alive until the process
// ends), or null when `host` is of another version.
extern "C" {
using YXPhoneModuleOpen =
    const yx::phone::PhoneNumberLibrary* (*)(const yx::phone::PhoneModuleHost*);
inline constexpr const char* kYXPhoneModuleOpenSymbol = "yx_phone_module_open";
}
