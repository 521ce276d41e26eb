#pragma once
// YXCallHistoryIndex: one entry of the call list.
//
// A plain value: a new object holds null pointers and an empty list.

#include <YXExport.h>
#include <YXCallHistoryData.h>

#include <memory>
#include <utility>
#include <vector>

class YXContact;
class YXGroup;

class YX_EXPORT YXCallHistoryIndex {
  public:
    // the contact of the entry's number, when there is one
    const std::shared_ptr<YXContact>& contact() const { return contact_; }
    void setContact(std::shared_ptr<YXContact> v) { contact_ = std::move(v); }
    // never filled by the store
    const std::shared_ptr<YXGroup>& group() const { return group_; }
    void setGroup(std::shared_ptr<YXGroup> v) { group_ = std::move(v); }
    // the calls of this entry, newest first
    const std::vector<std::shared_ptr<YXCallHistoryData>>& details() const { return details_; }
    void setDetails(std::vector<std::shared_ptr<YXCallHistoryData>> v) { details_ = std::move(v); }

  private:
    std::shared_ptr<YXContact> contact_;
    std::shared_ptr<YXGroup> group_;
    std::vector<std::shared_ptr<YXCallHistoryData>> details_;
};
