#pragma once
// YXContact: one entry of the contact list, an address-book contact or a number
// that came from the contacts table or was added by id.
//
// Threads: the contact store builds a contact, fills it, then lists it; after
// that it is read-only: code that wants to change a contact changes a copy. A
// look-up by number hands out such a copy with its own `referenceIndex`, so
// no look-up changes a contact another holder reads.

#include <YXExport.h>
#include <YXNumber.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class YX_EXPORT YXContact {
  public:
    using Numbers = std::vector<std::shared_ptr<YXNumber>>;

    YXContact() = default;
    // Not copyable by assignment (the atomic index): use copy().
    YXContact(const YXContact&) = delete;
    YXContact& operator=(const YXContact&) = delete;

    // the address-book identifier, or a new UUID for a contact from the table or added by id
    const std::optional<std::string>& recordID() const { return recordID_; }
    void setRecordID(std::optional<std::string> v) { recordID_ = std::move(v); }
    // the address-book full name; "" for a contact from the table or added by id
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> v) { name_ = std::move(v); }
    // a second name kept with the contact; the contact store never sets it
    const std::optional<std::string>& favouriteName() const { return favouriteName_; }
    void setFavouriteName(std::optional<std::string> v) { favouriteName_ = std::move(v); }
    // the phone numbers, in address-book order; never null entries
    const Numbers& numbers() const { return numbers_; }
    void setNumbers(Numbers v) { numbers_ = std::move(v); }
    // position in numbers() of the number this contact was found by
    std::int64_t referenceIndex() const { return referenceIndex_.load(std::memory_order_relaxed); }
    void setReferenceIndex(std::int64_t v) { referenceIndex_.store(v, std::memory_order_relaxed); }
    // set when the contact stands for a group member who is an admin
    bool isAdmin() const { return isAdmin_; }
    void setIsAdmin(bool v) { isAdmin_ = v; }
    const std::optional<std::string>& sipusername() const { return sipusername_; }
    void setSipusername(std::optional<std::string> v) { sipusername_ = std::move(v); }
    const std::optional<std::string>& mobileNumber() const { return mobileNumber_; }
    void setMobileNumber(std::optional<std::string> v) { mobileNumber_ = std::move(v); }
    const std::optional<std::string>& email() const { return email_; }
    void setEmail(std::optional<std::string> v) { email_ = std::move(v); }

    // A new contact with the same values; it shares the number objects with this
    // one, and its referenceIndex is 0.
    std::shared_ptr<YXContact> copy() const {
        auto c = std::make_shared<YXContact>();
        c->recordID_ = recordID_;
        c->name_ = name_;
        c->favouriteName_ = favouriteName_;
        c->numbers_ = numbers_;
        c->isAdmin_ = isAdmin_;
        c->sipusername_ = sipusername_;
        c->mobileNumber_ = mobileNumber_;
        c->email_ = email_;
        return c;
    }

  private:
    std::optional<std::string> recordID_;
    std::optional<std::string> name_;
    std::optional<std::string> favouriteName_;
    Numbers numbers_;
    std::atomic<std::int64_t> referenceIndex_{0};
    bool isAdmin_ = false;
    std::optional<std::string> sipusername_;
    std::optional<std::string> mobileNumber_;
    std::optional<std::string> email_;
};
