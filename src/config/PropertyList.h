#pragma once
// Property lists (XML or binary) to and from yx::Value, through libplist.

#include <yx/Value.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yx::plist {

// Parses XML or binary property-list bytes; std::nullopt when they are not one.
std::optional<Value> parse(std::string_view bytes);

// The root dictionary of the file; std::nullopt when the file is missing,
// unreadable, not a property list, or its root is not a dictionary.
std::optional<Dictionary> readDictionaryFile(const std::filesystem::path& file);

// The binary form of `root`. Null values and completion handlers have no
// property-list form and are left out (in lists and dictionaries alike).
std::string toBinary(const Dictionary& root);
// The XML form (tests and tools write configuration files with it).
std::string toXml(const Dictionary& root);

}  // namespace yx::plist
