// The address book's shared parts: a contact's full name and a label's text.

#include <YXAddressBook.h>

#include <array>

YXAddressBook::~YXAddressBook() = default;

// Joins the non-empty parts with single spaces in the order listed, so "Dr", "", "", "Lee", ""
// gives "Dr Lee"; the organisation stands in only when all five are empty.
std::optional<std::string> YXAddressBook::fullName(const YXAddressBookContact& contact) {
    std::string name;
    for (const std::string* part :
         std::array{&contact.namePrefix, &contact.givenName, &contact.middleName,
                    &contact.familyName, &contact.nameSuffix}) {
        if (part->empty()) continue;
        if (!name.empty()) name += ' ';
        name += *part;
    }
    if (name.empty()) name = contact.organizationName;
    if (name.empty()) return std::nullopt;
    return name;
}

// Empty text means no label; other text comes back unchanged.
std::optional<std::string> YXAddressBook::localizedLabel(const std::string& label) {
    if (label.empty()) return std::nullopt;
    return label;
}
