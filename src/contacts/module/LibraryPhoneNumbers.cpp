// The phone module (libyxsdk-phone.so): PhoneNumberLibrary.h on libphonenumber.
// It links none of the SDK's code.

#include "contacts/PhoneNumberLibrary.h"

#include <platform/SdkModule.h>

#include <SdkModuleBuild.h>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <type_traits>

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;
using yx::phone::ParsedNumber;
using yx::phone::PhoneModuleHost;

// The texts are string literals, so the pointer stays good after the call. The switch has no
// default label, which lets the compiler warn when an enumerator is left out.
const char* describe(PhoneNumberUtil::ErrorType e) {
    switch (e) {
        case PhoneNumberUtil::NO_PARSING_ERROR:
            return "no error";
        case PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR:
            return "invalid country code";
        case PhoneNumberUtil::NOT_A_NUMBER:
            return "not a number";
        case PhoneNumberUtil::TOO_SHORT_AFTER_IDD:
            return "too short after the international prefix";
        case PhoneNumberUtil::TOO_SHORT_NSN:
            return "too short";
        case PhoneNumberUtil::TOO_LONG_NSN:
            return "too long";
    }
    // Reached only for a value outside the cases above, such as one a newer library adds.
    return "unknown error";
}

class LibraryPhoneNumbers final : public yx::phone::PhoneNumberLibrary {
  public:
    // The utility is the library's process-wide singleton, bound by reference and not owned here.
    // The region list is read once and copied into a set that string views can search.
    LibraryPhoneNumbers() : util_(*PhoneNumberUtil::GetInstance()) {
        std::set<std::string> regions;
        util_.GetSupportedRegions(&regions);
        regions_.insert(regions.begin(), regions.end());
    }

    // The match is exact and case-sensitive: "US" is found, "us" is not. An empty region is
    // unsupported here, although parse accepts one.
    bool isSupportedRegion(std::string_view region) const override {
        return regions_.find(region) != regions_.end();
    }

    yx::Result<ParsedNumber> parse(std::string_view text, std::string_view region) const override {
        PhoneNumber number;
        // "ZZ" is the library's unknown region: only numbers with "+" parse.
        const std::string defaultRegion = region.empty() ? std::string("ZZ") : std::string(region);
        const auto e = util_.Parse(std::string(text), defaultRegion, &number);
        if (e != PhoneNumberUtil::NO_PARSING_ERROR) return yx::failure(describe(e));
        ParsedNumber out;
        out.countryCode = number.country_code();
        // Validity is reported, not enforced: a number that parses but fits no real numbering
        // range still comes back as a success, with valid false.
        out.valid = util_.IsValidNumber(number);
        // With region "GB", "020 7946 0958" gives country code 44 and "+442079460958": the
        // national leading zero and the spaces are gone.
        util_.Format(number, PhoneNumberUtil::E164, &out.e164);
        return out;
    }

  private:
    const PhoneNumberUtil& util_;
    // std::less<> makes find accept a std::string_view without building a std::string for each
    // lookup.
    std::set<std::string, std::less<>> regions_;
};

}  // namespace

// C linkage keeps the exported name unmangled, so it can be looked up as written. A refused open
// returns null.
extern "C" [[gnu::visibility("default")]] const yx::phone::PhoneNumberLibrary* yx_phone_module_open(
    const char* identity, const PhoneModuleHost* host) {
    // Another build's host table may differ: it is not read.
    if (!identity || std::strcmp(identity, YX_PHONE_MODULE_IDENTITY) != 0 || !host) return nullptr;
    // One library for the process, however often the module is opened.
    static const LibraryPhoneNumbers library;
    // The module keeps ownership: the caller must not delete the pointer.
    return &library;
}

// A change to the entry point's signature stops the build here, instead of leading to a call
// through a mismatched function pointer.
static_assert(std::is_same_v<decltype(&yx_phone_module_open),
                             yx::platform::ModuleEntry<yx::phone::PhoneModuleTraits>>);
