#pragma once
// An in-memory address book for tests: the status, the contacts (enumerated in
// the order given), the answer to an access request and the label texts are
// set by the test, and the test fires change events by hand. Thread-safe, like
// the interface asks.

#include <YXAddressBook.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yx::test {

class FakeAddressBook final : public YXAddressBook {
  public:
    // How requestAccess() answers: at once on the calling thread, or only when
    // the test calls answerAccess() (from whichever thread it likes).
    enum class Answer { Grant, Refuse, Deferred };

    void setStatus(YXAddressBookAuthorizationStatus s) {
        std::lock_guard lock(mutex_);
        status_ = s;
    }
    // A granting answer also makes the status authorised, a refusal denied.
    void setAnswer(Answer a) {
        std::lock_guard lock(mutex_);
        answer_ = a;
    }
    void setContacts(std::vector<YXAddressBookContact> contacts) {
        std::lock_guard lock(mutex_);
        contacts_ = std::move(contacts);
    }
    void addContact(YXAddressBookContact contact) {
        std::lock_guard lock(mutex_);
        contacts_.push_back(std::move(contact));
    }
    // Enumeration reports failure after visiting this many contacts.
    void failEnumerationAfter(std::optional<std::size_t> n) {
        std::lock_guard lock(mutex_);
        failAfter_ = n;
    }
    // Called (without the fake's lock) before each visit with the contact's
    // index: lets a test act in the middle of an enumeration.
    void setVisitHook(std::function<void(std::size_t)> hook) {
        std::lock_guard lock(mutex_);
        visitHook_ = std::move(hook);
    }
    // The text localizedLabel() gives for a key; none makes the key unlocalisable.
    // Keys not set here get the interface's default.
    void setLabelText(std::string key, std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        labels_[std::move(key)] = std::move(text);
    }

    // Answers a deferred access request; false when none is waiting.
    bool answerAccess(bool granted, std::optional<std::string> error = std::nullopt) {
        AccessCompletion completion;
        {
            std::lock_guard lock(mutex_);
            if (!pending_) return false;
            completion = std::exchange(pending_, nullptr);
            status_ = granted ? YXAddressBookAuthorizationStatus::Authorized
                              : YXAddressBookAuthorizationStatus::Denied;
        }
        completion(granted, std::move(error));
        return true;
    }
    // Calls the change handler, if one is installed, on the calling thread.
    void fireChange() {
        std::lock_guard calling(handlerMutex_);
        if (handler_) handler_();
    }

    std::size_t accessRequests() const {
        std::lock_guard lock(mutex_);
        return accessRequests_;
    }
    std::size_t enumerations() const {
        std::lock_guard lock(mutex_);
        return enumerations_;
    }
    bool hasChangeHandler() const {
        std::lock_guard calling(handlerMutex_);
        return static_cast<bool>(handler_);
    }

    YXAddressBookAuthorizationStatus authorizationStatus() override {
        std::lock_guard lock(mutex_);
        return status_;
    }

    void requestAccess(AccessCompletion completion) override {
        bool granted = false;
        {
            std::lock_guard lock(mutex_);
            ++accessRequests_;
            if (answer_ == Answer::Deferred) {
                pending_ = std::move(completion);
                return;
            }
            granted = answer_ == Answer::Grant;
            status_ = granted ? YXAddressBookAuthorizationStatus::Authorized
                              : YXAddressBookAuthorizationStatus::Denied;
        }
        completion(granted, std::nullopt);
    }

    bool enumerateContacts(const ContactVisitor& visit) override {
        std::vector<YXAddressBookContact> contacts;
        std::optional<std::size_t> failAfter;
        std::function<void(std::size_t)> hook;
        {
            std::lock_guard lock(mutex_);
            ++enumerations_;
            contacts = contacts_;
            failAfter = failAfter_;
            hook = visitHook_;
        }
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            if (failAfter && i >= *failAfter) return false;
            if (hook) hook(i);
            visit(contacts[i]);
        }
        return true;
    }

    std::optional<std::string> localizedLabel(const std::string& label) override {
        {
            std::lock_guard lock(mutex_);
            auto it = labels_.find(label);
            if (it != labels_.end()) return it->second;
        }
        return YXAddressBook::localizedLabel(label);
    }

    void setChangeHandler(ChangeHandler handler) override {
        std::lock_guard calling(handlerMutex_);
        handler_ = std::move(handler);
    }

  private:
    mutable std::mutex mutex_;
    YXAddressBookAuthorizationStatus status_ = YXAddressBookAuthorizationStatus::NotDetermined;
    Answer answer_ = Answer::Grant;
    std::vector<YXAddressBookContact> contacts_;
    std::optional<std::size_t> failAfter_;
    std::function<void(std::size_t)> visitHook_;
    std::map<std::string, std::optional<std::string>> labels_;
    AccessCompletion pending_;
    std::size_t accessRequests_ = 0;
    std::size_t enumerations_ = 0;
    // Held while the handler runs, so that replacing it waits for a running call.
    mutable std::mutex handlerMutex_;
    ChangeHandler handler_;
};

// A contact with a name and numbers given as (label, value) pairs.
inline YXAddressBookContact makeContact(std::string identifier, std::string givenName,
                                        std::string familyName,
                                        std::vector<std::pair<std::string, std::string>> numbers) {
    YXAddressBookContact c;
    c.identifier = std::move(identifier);
    c.givenName = std::move(givenName);
    c.familyName = std::move(familyName);
    for (auto& [label, value] : numbers)
        c.phoneNumbers.push_back({std::move(label), std::move(value)});
    return c;
}

}  // namespace yx::test
