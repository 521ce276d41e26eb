/*
 * Holds the fields of one call as independent values; YXCallHistoryIndex lists such objects
 * through shared pointers, so a change made through one pointer shows to every holder of that
 * object. Nothing here locks, so threads sharing an object must coordinate their writes
 * themselves.
 */
#pragma once
// YXCallHistoryData: one call row.
//
// A plain value: a new object reads nullopt, 0 or false everywhere.

#include <YXExport.h>
#include <YXStoreTypes.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class YX_EXPORT YXCallHistoryData {
  public:
    std::int64_t recordID() const { return recordID_; }
    void setRecordID(std::int64_t v) { recordID_ = v; }
    // The reference points into this object: copy the value to keep it past the object's life or
    // the next setRemoteNumber.
    const std::optional<std::string>& remoteNumber() const { return remoteNumber_; }
    // Passing nullopt clears the field, while an empty string is stored as a present value.
    void setRemoteNumber(std::optional<std::string> v) { remoteNumber_ = std::move(v); }
    const std::optional<std::string>& memberNumber() const { return memberNumber_; }
    void setMemberNumber(std::optional<std::string> v) { memberNumber_ = std::move(v); }
    // YXRecordTypeAudioCall, YXRecordTypeVideoCall or YXRecordTypePSTNCall
    std::int64_t recordType() const { return recordType_; }
    void setRecordType(std::int64_t v) { recordType_ = v; }
    // YXHistoryDirection
    std::int64_t direction() const { return direction_; }
    void setDirection(std::int64_t v) { direction_ = v; }
    // the call id
    const std::optional<std::string>& messageID() const { return messageID_; }
    void setMessageID(std::optional<std::string> v) { messageID_ = std::move(v); }
    // never filled by the store
    bool isMissedCallCountNeeded() const { return isMissedCallCountNeeded_; }
    void setIsMissedCallCountNeeded(bool v) { isMissedCallCountNeeded_ = v; }
    const std::optional<YXDate>& startTime() const { return startTime_; }
    void setStartTime(std::optional<YXDate> v) { startTime_ = std::move(v); }
    const std::optional<YXDate>& endTime() const { return endTime_; }
    // No check against startTime_: an end without a start, or before it, is stored as given, so
    // test both before computing a duration.
    void setEndTime(std::optional<YXDate> v) { endTime_ = std::move(v); }
    const std::optional<std::string>& mobileNumber() const { return mobileNumber_; }
    void setMobileNumber(std::optional<std::string> v) { mobileNumber_ = std::move(v); }
    const std::optional<std::string>& email() const { return email_; }
    void setEmail(std::optional<std::string> v) { email_ = std::move(v); }

  private:
    std::int64_t recordID_ = 0;
    std::optional<std::string> remoteNumber_;
    std::optional<std::string> memberNumber_;
    // Unlike the optional fields, a plain integer cannot tell "never set" from a stored 0.
    std::int64_t recordType_ = 0;
    std::int64_t direction_ = 0;
    std::optional<std::string> messageID_;
    bool isMissedCallCountNeeded_ = false;
    std::optional<YXDate> startTime_;
    std::optional<YXDate> endTime_;
    std::optional<std::string> mobileNumber_;
    std::optional<std::string> email_;
};
