#pragma once
// Record ids for contacts that have none of their own (made from the contacts
// table or added by id): random version-4 UUID text, upper case, 36 characters.
// They only tell listed contacts apart within one run, so a fast generator
// seeded once per thread serves; the system's UUID call costs several system
// calls each and dominated building a large list.

#include <string>

namespace yx::contacts {

[[nodiscard]] std::string newRecordID();

}  // namespace yx::contacts
