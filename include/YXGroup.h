#pragma once
// YXGroup: one group the user belongs to or belonged to, as the local store
// holds it. A plain value: the reads of YXDataStore make new objects, and
// nothing changes them afterwards unless the host does.
//
// Threads: an object may be read from any thread; writing one that another
// thread reads is the host's business (the SDK never does).

#include <YXContact.h>
#include <YXExport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The group's kind, the wire's group type. A group in which only admins may
// post has 3; the same column says both.
enum YXGroupStatus : std::int64_t {
    YXGroupStatusPermanent = 0,
    YXGroupStatusBroadcast = 1,
    YXGroupStatusStatus = 2,
    YXGroupStatusNotification = 3,
};

class YX_EXPORT YXGroup {
  public:
    YXGroup() = default;

    // the group's id as the service assigns it
    const std::string& groupID() const { return groupID_; }
    void setGroupID(std::string v) { groupID_ = std::move(v); }
    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& groupDescription() const { return groupDescription_; }
    void setGroupDescription(std::string v) { groupDescription_ = std::move(v); }
    // full path of the photo in the documents folder's "profile", or "" while
    // the photo is not downloaded
    const std::string& groupPhotoPath() const { return groupPhotoPath_; }
    void setGroupPhotoPath(std::string v) { groupPhotoPath_ = std::move(v); }
    // the member numbers, admins included, in the order the store gives them
    const std::vector<std::string>& phoneNumbers() const { return phoneNumbers_; }
    void setPhoneNumbers(std::vector<std::string> v) { phoneNumbers_ = std::move(v); }
    // The members as contacts with their admin marks, in phoneNumbers() order:
    // filled only by YXDataStore::fetchGroup (empty from the list reads). A
    // member the contact list knows is a light copy of the list's contact
    // (sharing its number objects) with its own admin mark and index.
    const std::vector<std::shared_ptr<YXContact>>& memberContacts() const {
        return memberContacts_;
    }
    void setMemberContacts(std::vector<std::shared_ptr<YXContact>> v) {
        memberContacts_ = std::move(v);
    }
    // copied along, never filled by the SDK (admins are the members' marks)
    const std::string& adminNumber() const { return adminNumber_; }
    void setAdminNumber(std::string v) { adminNumber_ = std::move(v); }
    std::int64_t muteStatus() const { return muteStatus_; }
    void setMuteStatus(std::int64_t v) { muteStatus_ = v; }
    // a YXGroupStatus value
    std::int64_t groupStatus() const { return groupStatus_; }
    void setGroupStatus(std::int64_t v) { groupStatus_ = v; }
    // the stored creation time text
    const std::string& creationTime() const { return creationTime_; }
    void setCreationTime(std::string v) { creationTime_ = std::move(v); }
    // 1 the user is a member, 0 the user left or the group was deleted
    std::int64_t accessStatus() const { return accessStatus_; }
    void setAccessStatus(std::int64_t v) { accessStatus_ = v; }

    // A new group with the same values (sharing the member contacts), except
    // that its creationTime is empty.
    std::shared_ptr<YXGroup> copy() const {
        auto g = std::make_shared<YXGroup>(*this);
        g->creationTime_.clear();
        return g;
    }

  private:
    std::string groupID_;
    std::string name_;
    std::string groupDescription_;
    std::string groupPhotoPath_;
    std::vector<std::string> phoneNumbers_;
    std::vector<std::shared_ptr<YXContact>> memberContacts_;
    std::string adminNumber_;
    std::int64_t muteStatus_ = 0;
    std::int64_t groupStatus_ = 0;
    std::string creationTime_;
    std::int64_t accessStatus_ = 0;
};
