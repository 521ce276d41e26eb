// Arbitrary numbers through the address-book normalisation.
//
// Input: one flag byte (bit 0: validation on), two bytes of region, then the
// number. The held text is never empty, stripping is idempotent, validation off
// only strips, and a number that validation changed is in E.164 form.

#include "contacts/PhoneNumbers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 4096) return 0;
    const bool validate = data[0] & 1;
    const std::string region(reinterpret_cast<const char*>(data + 1), 2);
    const std::string_view number(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::string stripped = yx::phone::stripNumber(number);
    if (stripped.size() > number.size() || yx::phone::stripNumber(stripped) != stripped)
        std::abort();
    const auto held = yx::phone::normaliseNumber(number, region, validate);
    if (held.has_value() == stripped.empty()) std::abort();
    if (held) {
        if (held->empty()) std::abort();
        if (!validate && *held != stripped) std::abort();
        if (validate && *held != stripped) {
            // Replaced only by an E.164 form: "+" and digits.
            if (held->size() < 2 || (*held)[0] != '+') std::abort();
            for (std::size_t i = 1; i < held->size(); ++i) {
                if ((*held)[i] < '0' || (*held)[i] > '9') std::abort();
            }
        }
    }
    (void)yx::phone::defaultRegionForLoginId(number);
    (void)yx::phone::isValidPhoneNumber(number, region);
    return 0;
}
