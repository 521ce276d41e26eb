#pragma once
// The calling-code table: which region a number's international calling code
// stands for. Its one use is choosing the default region for parsing the
// user's address-book numbers from the user's own login id.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yx {

struct CountryCodePair {
    std::string_view region;  // two letters
    std::string_view key;     // "+" and the calling-code digits
};

// The table as listed: 258 pairs, 227 distinct keys (some keys are shared by
// several regions, and the list ends with ten repeated pairs).
std::span<const CountryCodePair> countryCodePairs();

// Key to region, one region per key. A key listed with several regions maps to
// the first of them, in list order, that the phone-number library has metadata
// for: parsing a national number with a region it does not know always fails.
// Built once, on first use; thread-safe; never changes afterwards.
const std::unordered_map<std::string, std::string>& countryCodeMap();

// countryCodeMap() lookup; none for a key that is not in the table.
std::optional<std::string> regionForCallingCode(std::string_view key);

}  // namespace yx
