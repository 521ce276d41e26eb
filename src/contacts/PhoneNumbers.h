#pragma once
// Phone numbers: a thin layer over the phone-number library, which the phone
// module holds (PhoneModule.h; without it no number parses), and the
// normalisation that the address-book import applies to every number.
//
// Regions are two-letter codes ("US"); an empty region means none. Every
// function is thread-safe (the library's utility object is shared and const).

#include <platform/Status.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yx::phone {

// What a successful parse tells about a number.
struct ParsedNumber {
    std::int32_t countryCode = 0;  // the international calling code, e.g. 1 or 91
    bool valid = false;            // valid for its region by the library's metadata
    std::string e164;              // "+" and digits (formatting a parsed number cannot fail)
};

// True when the library has metadata for `region` (case-sensitive: "US", not "us").
bool isSupportedRegion(std::string_view region);

// Parses `text` with `region` as the default for numbers written without an
// international prefix; on failure, a short description of the reason.
Result<ParsedNumber> parse(std::string_view text, std::string_view region);

// Parse and validity in one; a parse failure is "not valid". With no region
// given, the locale's region is used.
bool isValidPhoneNumber(std::string_view text, std::optional<std::string_view> region);

// The region of the process's locale, from the first non-empty one of LC_ALL,
// LC_CTYPE and LANG ("en_US.UTF-8" gives "US"); empty for "C", "POSIX", none,
// or a locale without a two-letter territory. Read at every call, so a changed
// environment counts at once.
std::string localeRegion();

// The default region for parsing the user's address-book numbers: the login id
// is parsed with no region; on a parse error the locale's region is used,
// otherwise the region that the calling-code table gives for the login id's
// calling code (empty when the table has no such key).
std::string defaultRegionForLoginId(std::string_view loginId);

// `text` without "(", ")", "-", white space (ASCII white space, line and
// paragraph separators and the Unicode space separators, no-break space among
// them) and control characters (C0, DEL, C1). Bytes that are not valid UTF-8
// are kept as they are.
std::string stripNumber(std::string_view text);

// The held form of an already stripped number. With validation on: its E.164
// form when it parses with `region` and is valid, or else, when it does not
// begin with "+", when "+" followed by it parses and is valid; otherwise the
// stripped text unchanged (logged once when it begins with "+"). With
// validation off: the stripped text unchanged.
std::string heldForm(std::string_view stripped, std::string_view region, bool validate);

// The whole normalisation of one address-book number: strip, then held form.
// None ("skip") when the number strips to nothing: such a number is neither
// listed, stored nor sent.
std::optional<std::string> normaliseNumber(std::string_view text, std::string_view region,
                                           bool validate);

}  // namespace yx::phone
