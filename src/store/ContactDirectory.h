#pragma once
// The store's view of the contact list: the list readers of the store put names
// and groups to numbers through it. The contact store installs itself on the
// store (YXDataStore::setContactDirectory); with none installed every lookup
// finds nothing.
//
// NB: the store never calls it while holding its mutex: a lookup may wait for
// the contact list's own lock, whose holder (an import) writes to the store.

#include <YXContact.h>

#include <memory>
#include <string_view>

class YXGroup;

namespace yx::store {

class ContactDirectory {
  public:
    virtual ~ContactDirectory() = default;
    // The listed contact that holds the number (also tried with "+" in front),
    // or null: the contact store's is a light copy per look-up, whose
    // referenceIndex is the number found. Called on any thread.
    [[nodiscard]] virtual std::shared_ptr<YXContact> lookupContactsByNumber(
        std::string_view number) = 0;
    // The known group with that id, or null. Called on any thread.
    [[nodiscard]] virtual std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view groupID) = 0;
};

}  // namespace yx::store
