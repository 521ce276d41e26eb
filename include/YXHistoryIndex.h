#pragma once
// YXHistoryIndex: one entry of the chat list, the status-post list or the call list by contact.
//
// A plain value: a new object holds null pointers and zeros.

#include <YXExport.h>
#include <YXHistory.h>
#include <YXNumber.h>

#include <cstdint>
#include <memory>
#include <utility>

class YXContact;
class YXGroup;

class YX_EXPORT YXHistoryIndex {
  public:
    // the contact of a one-to-one conversation, when the number is a contact
    const std::shared_ptr<YXContact>& contact() const { return contact_; }
    void setContact(std::shared_ptr<YXContact> v) { contact_ = std::move(v); }
    // the group of a group conversation
    const std::shared_ptr<YXGroup>& group() const { return group_; }
    void setGroup(std::shared_ptr<YXGroup> v) { group_ = std::move(v); }
    // the newest row of the conversation (or the status post)
    const std::shared_ptr<YXHistory>& details() const { return details_; }
    void setDetails(std::shared_ptr<YXHistory> v) { details_ = std::move(v); }
    // a viewer of a status post
    const std::shared_ptr<YXNumber>& phoneNumber() const { return phoneNumber_; }
    void setPhoneNumber(std::shared_ptr<YXNumber> v) { phoneNumber_ = std::move(v); }
    std::int64_t unreadCount() const { return unreadCount_; }
    void setUnreadCount(std::int64_t v) { unreadCount_ = v; }
    std::int64_t recordCount() const { return recordCount_; }
    void setRecordCount(std::int64_t v) { recordCount_ = v; }
    std::int64_t statusCount() const { return statusCount_; }
    void setStatusCount(std::int64_t v) { statusCount_ = v; }
    std::int64_t muteStatusCount() const { return muteStatusCount_; }
    void setMuteStatusCount(std::int64_t v) { muteStatusCount_ = v; }
    std::int64_t viewStatusCount() const { return viewStatusCount_; }
    void setViewStatusCount(std::int64_t v) { viewStatusCount_ = v; }
    // 0 a number with a contact entry, 1 a group, 2 a number without one
    std::int64_t type() const { return type_; }
    void setType(std::int64_t v) { type_ = v; }
    std::int64_t accessStatus() const { return accessStatus_; }
    void setAccessStatus(std::int64_t v) { accessStatus_ = v; }
    std::int64_t isChatNotificationMuted() const { return isChatNotificationMuted_; }
    void setIsChatNotificationMuted(std::int64_t v) { isChatNotificationMuted_ = v; }
    std::int64_t isChatPinned() const { return isChatPinned_; }
    void setIsChatPinned(std::int64_t v) { isChatPinned_ = v; }
    std::int64_t isChatArchived() const { return isChatArchived_; }
    void setIsChatArchived(std::int64_t v) { isChatArchived_ = v; }

  private:
    std::shared_ptr<YXContact> contact_;
    std::shared_ptr<YXGroup> group_;
    std::shared_ptr<YXHistory> details_;
    std::shared_ptr<YXNumber> phoneNumber_;
    std::int64_t unreadCount_ = 0;
    std::int64_t recordCount_ = 0;
    std::int64_t statusCount_ = 0;
    std::int64_t muteStatusCount_ = 0;
    std::int64_t viewStatusCount_ = 0;
    std::int64_t type_ = 0;
    std::int64_t accessStatus_ = 0;
    std::int64_t isChatNotificationMuted_ = 0;
    std::int64_t isChatPinned_ = 0;
    std::int64_t isChatArchived_ = 0;
};
