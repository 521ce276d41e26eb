#pragma once
// YXNumber: one contact number with its profile and status marks.
//
// A plain value: a new object has every text unset and every integer 0.

#include <YXExport.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// Values of a contacts row's status columns.
enum YXContactStatus : std::int64_t {
    YXContactStatusUnknown = 0,    // not yet looked up
    YXContactStatusAppUser = 1,    // a registered user of the service
    YXContactStatusNotAppUser = 2  // looked up, not a user
};

enum YXContactSyncStatus : std::int64_t {
    YXContactSyncStatusSynced = 0,
    YXContactSyncStatusPendingAdd = 1,    // to send in the next add batch
    YXContactSyncStatusPendingDelete = 2  // gone from the address book; to send as a delete
};

enum YXProfileSyncStatus : std::int64_t {
    YXProfileSyncStatusNone = 0,     // no profile to fetch
    YXProfileSyncStatusPending = 1,  // profile to fetch
    YXProfileSyncStatusFetched = 2   // profile applied
};

enum YXDownloadStatus : std::int64_t {
    YXDownloadStatusNone = 0,       // nothing to download, also after a failed download
    YXDownloadStatusPending = 1,    // picture key known, picture to download
    YXDownloadStatusDownloaded = 2  // picture stored in the profile folder
};

// Who sees the user's status posts (settings key "StatusPrivacy").
enum YXStatusPrivacy : std::int64_t {
    YXStatusPrivacyAllContacts = 0,   // every app contact
    YXStatusPrivacyExcept = 1,        // every app contact except a chosen list
    YXStatusPrivacyOnlyShareWith = 2  // only a chosen list
};

namespace yx::store {
class ContactRowFill;
}  // namespace yx::store

class YX_EXPORT YXNumber {
  public:
    // the phone number or user id
    const std::optional<std::string>& number() const { return number_; }
    void setNumber(std::optional<std::string> v) { number_ = std::move(v); }
    // 0 address book, 1 added by id
    std::int64_t type() const { return type_; }
    void setType(std::int64_t v) { type_ = v; }
    // address-book label; never stored
    const std::optional<std::string>& label() const { return label_; }
    void setLabel(std::optional<std::string> v) { label_ = std::move(v); }
    const std::optional<std::string>& profileName() const { return profileName_; }
    void setProfileName(std::optional<std::string> v) { profileName_ = std::move(v); }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    void setStatusMessage(std::optional<std::string> v) { statusMessage_ = std::move(v); }
    // full path of the downloaded picture, or ""
    const std::optional<std::string>& profilePhotoPath() const { return profilePhotoPath_; }
    void setProfilePhotoPath(std::optional<std::string> v) { profilePhotoPath_ = std::move(v); }
    std::int64_t contactStatus() const { return contactStatus_; }
    void setContactStatus(std::int64_t v) { contactStatus_ = v; }
    // 1 blocked, 0 not
    std::int64_t blockedStatus() const { return blockedStatus_; }
    void setBlockedStatus(std::int64_t v) { blockedStatus_ = v; }
    std::int64_t favourite() const { return favourite_; }
    void setFavourite(std::int64_t v) { favourite_ = v; }
    const std::optional<std::string>& favouriteName() const { return favouriteName_; }
    void setFavouriteName(std::optional<std::string> v) { favouriteName_ = std::move(v); }
    // status-audience mark
    std::int64_t groupStatus() const { return groupStatus_; }
    void setGroupStatus(std::int64_t v) { groupStatus_ = v; }
    // address-book name
    const std::optional<std::string>& nativename() const { return nativename_; }
    void setNativename(std::optional<std::string> v) { nativename_ = std::move(v); }
    const std::optional<std::string>& sipusername() const { return sipusername_; }
    void setSipusername(std::optional<std::string> v) { sipusername_ = std::move(v); }
    const std::optional<std::string>& mobileNumber() const { return mobileNumber_; }
    void setMobileNumber(std::optional<std::string> v) { mobileNumber_ = std::move(v); }
    const std::optional<std::string>& email() const { return email_; }
    void setEmail(std::optional<std::string> v) { email_ = std::move(v); }
    const std::optional<std::string>& profileImageKey() const { return profileImageKey_; }
    void setProfileImageKey(std::optional<std::string> v) { profileImageKey_ = std::move(v); }
    std::int64_t downloadStatus() const { return downloadStatus_; }
    void setDownloadStatus(std::int64_t v) { downloadStatus_ = v; }
    std::int64_t syncStatus() const { return syncStatus_; }
    void setSyncStatus(std::int64_t v) { syncStatus_ = v; }
    std::int64_t profileSyncStatus() const { return profileSyncStatus_; }
    void setProfileSyncStatus(std::int64_t v) { profileSyncStatus_ = v; }
    // A new object with sixteen of the values: favourite is 0, favouriteName and
    // nativename are unset.
    std::shared_ptr<YXNumber> copy() const {
        auto c = std::make_shared<YXNumber>();
        c->number_ = number_;
        c->type_ = type_;
        c->label_ = label_;
        c->statusMessage_ = statusMessage_;
        c->profileName_ = profileName_;
        c->profileImageKey_ = profileImageKey_;
        c->profilePhotoPath_ = profilePhotoPath_;
        c->downloadStatus_ = downloadStatus_;
        c->contactStatus_ = contactStatus_;
        c->syncStatus_ = syncStatus_;
        c->profileSyncStatus_ = profileSyncStatus_;
        c->blockedStatus_ = blockedStatus_;
        c->groupStatus_ = groupStatus_;
        c->sipusername_ = sipusername_;
        c->mobileNumber_ = mobileNumber_;
        c->email_ = email_;
        return c;
    }

  private:
    friend class yx::store::ContactRowFill;  // the store's row read fills the fields in place

    std::optional<std::string> number_;
    std::int64_t type_ = 0;
    std::optional<std::string> label_;
    std::optional<std::string> profileName_;
    std::optional<std::string> statusMessage_;
    std::optional<std::string> profilePhotoPath_;
    std::int64_t contactStatus_ = 0;
    std::int64_t blockedStatus_ = 0;
    std::int64_t favourite_ = 0;
    std::optional<std::string> favouriteName_;
    std::int64_t groupStatus_ = 0;
    std::optional<std::string> nativename_;
    std::optional<std::string> sipusername_;
    std::optional<std::string> mobileNumber_;
    std::optional<std::string> email_;
    std::optional<std::string> profileImageKey_;
    std::int64_t downloadStatus_ = 0;
    std::int64_t syncStatus_ = 0;
    std::int64_t profileSyncStatus_ = 0;
};
