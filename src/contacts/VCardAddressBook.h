#pragma once
// VCardAddressBook: the address book kept as vCard text, either one .vcf file or
// a folder of them, read by our own small parser (vCard 2.1, 3.0 and 4.0).
//
// Permission follows the file system: a path that can be read is authorised,
// one that exists but cannot be read (or is a folder where a file is expected,
// or a file where a folder is) is denied, and a missing one is not determined.
// There is nobody to ask, so requestAccess() answers at once with whether the
// path can be read.
//
// Changes are watched with inotify on a thread of the object's own, started by
// the first setChangeHandler() with a handler: a write closed on the file (or on
// a .vcf file of the folder), a rename, a removal, a creation or a change of
// mode, of the path itself or inside the folder, gives one handler call per batch
// of events. Thread-safe; the destructor stops the watch and waits for a running
// handler call, so the handler must not destroy the book (nor replace itself).

#include <YXAddressBook.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace yx {

// Parses vCard text into contacts in the order of their cards. A card's UID is
// its identifier; a card without one gets `idPrefix` followed by "#" and its
// index in the text. Cards not closed by END:VCARD and lines that are not
// properties are passed over; what cannot be decoded is kept byte for byte.
// Memory use is bounded by a small multiple of the text's size.
std::vector<YXAddressBookContact> parseVCards(std::string_view text, std::string_view idPrefix);

// The user's default sort order for contacts: by family name, then given name
// (a contact without either sorts by its organisation), ignoring ASCII case;
// stable otherwise.
void sortContacts(std::vector<YXAddressBookContact>& contacts);

class VCardAddressBook final : public YXAddressBook {
  public:
    // A .vcf file larger than this is not read (enumeration reports failure).
    static constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

    // `path`: a file when its name ends in ".vcf" (any case), otherwise a folder
    // whose .vcf files are read (not its sub-folders).
    explicit VCardAddressBook(std::filesystem::path path);
    ~VCardAddressBook() override;
    VCardAddressBook(const VCardAddressBook&) = delete;
    VCardAddressBook& operator=(const VCardAddressBook&) = delete;

    YXAddressBookAuthorizationStatus authorizationStatus() override;
    void requestAccess(AccessCompletion completion) override;
    bool enumerateContacts(const ContactVisitor& visit) override;
    void setChangeHandler(ChangeHandler handler) override;

  private:
    struct Watcher;
    const std::filesystem::path path_;
    const bool isFile_;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace yx
