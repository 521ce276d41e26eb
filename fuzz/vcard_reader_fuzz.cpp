// Arbitrary bytes through the vCard reader: no crash, every card keeps an
// identifier, and what it gives back stays within a small multiple of the input.

#include "contacts/VCardAddressBook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto contacts = yx::parseVCards(text, "fuzz.vcf");
    std::size_t bytes = 0;
    std::size_t items = 0;
    for (const auto& c : contacts) {
        if (c.identifier.empty()) std::abort();
        bytes += c.familyName.size() + c.givenName.size() + c.middleName.size() +
                 c.namePrefix.size() + c.nameSuffix.size() + c.organizationName.size() +
                 c.nickname.size();
        for (const auto& n : c.phoneNumbers) bytes += n.label.size() + n.value.size();
        items += 1 + c.phoneNumbers.size();
    }
    // Text decodes to at most twice its size (Latin-1 to UTF-8); labels are short.
    if (bytes > 2 * size + 16 * items) std::abort();
    yx::sortContacts(contacts);
    return 0;
}
