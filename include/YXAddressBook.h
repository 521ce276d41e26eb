#pragma once
// YXAddressBook: the user's address book, as the SDK reads it. The host
// implements it over whatever address book it has (or uses the SDK's vCard one)
// and installs it in the contact store; with none installed, the SDK treats the
// address book as restricted: it imports nothing and never asks.
//
// The SDK calls these from its own threads (the import runs on a background
// queue), possibly from several at once: every method must be thread-safe.
// The SDK holds none of its locks while it calls in, so an implementation may
// call back into the contact store (or wait for a thread that does) from any of
// them, enumerateContacts() included: the import reads the whole book first and
// builds the contact list afterwards.

#include <YXExport.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The user's decision about the SDK reading the address book. The values are
// fixed; a host may pass other values, which the SDK ignores.
enum class YXAddressBookAuthorizationStatus : int {
    NotDetermined = 0,  // not asked yet: requestAccess() may ask
    Restricted = 1,     // the user cannot grant it (policy, or no address book installed)
    Denied = 2,         // the user refused
    Authorized = 3,
};

enum class YXAddressBookContactType : int {
    Person = 0,
    Organization = 1,
};

struct YX_EXPORT YXAddressBookPhoneNumber {
    std::string label;  // the address book's own label key; empty when it has none
    std::string value;  // the number as the user wrote it
};

struct YX_EXPORT YXAddressBookContact {
    std::string identifier;  // stable across reads of an unchanged entry; never empty
    std::string familyName;
    std::string middleName;
    std::string givenName;
    std::string namePrefix;
    std::string nameSuffix;
    std::string organizationName;
    std::string nickname;
    YXAddressBookContactType type = YXAddressBookContactType::Person;
    std::vector<YXAddressBookPhoneNumber> phoneNumbers;  // in the address book's order
};

class YX_EXPORT YXAddressBook {
  public:
    using AccessCompletion = std::function<void(bool granted, std::optional<std::string> error)>;
    using ContactVisitor = std::function<void(const YXAddressBookContact&)>;
    using ChangeHandler = std::function<void()>;

    virtual ~YXAddressBook();

    // The current decision, read without asking the user.
    virtual YXAddressBookAuthorizationStatus authorizationStatus() = 0;

    // Asks the user for access when that is still undecided. `completion` is
    // called exactly once, on any thread (also on the calling one before this
    // returns); an error, when given, is informational only.
    virtual void requestAccess(AccessCompletion completion) = 0;

    // Calls `visit` for every contact, synchronously on the calling thread, in
    // the user's preferred sort order. Returns false when reading failed part
    // way: the contacts already visited stand.
    virtual bool enumerateContacts(const ContactVisitor& visit) = 0;

    // The contact's name as the user would see it; none when it has no name.
    // The default joins prefix, given, middle and family name and suffix with
    // spaces, and falls back to the organisation's name.
    virtual std::optional<std::string> fullName(const YXAddressBookContact& contact);

    // The text to show for a number's label key; none when there is nothing to
    // show (the SDK then shows "phone"). The default returns a non-empty key as
    // it is.
    virtual std::optional<std::string> localizedLabel(const std::string& label);

    // Installs the one handler called after the address book changed (nullptr
    // removes it). It may be called on any thread, several changes may give one
    // call, and it must return quickly. Once this returns, a replaced handler is
    // no longer running and is never called again (so it must not be called
    // from inside a handler).
    virtual void setChangeHandler(ChangeHandler handler) = 0;
};
