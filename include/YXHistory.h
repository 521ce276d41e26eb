#pragma once
// YXHistory: one row of the history table (a call, message, SMS, status post or notice).
//
// A plain value: a new object reads nullopt, 0 or 0.0 everywhere. The store makes
// and fills them; the caller owns them. Not thread-safe: one thread at a time.

#include <YXExport.h>
#include <YXStoreTypes.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace yx::store {
class HistoryTexts;
}  // namespace yx::store

class YX_EXPORT YXHistory {
  public:
    // the conversation: peer number or group id
    const std::optional<std::string>& remoteNumber() const { return remoteNumber_; }
    void setRemoteNumber(std::optional<std::string> v) { remoteNumber_ = std::move(v); }
    // sender inside a group or status post; "" when the column is NULL
    const std::optional<std::string>& memberNumber() const { return memberNumber_; }
    void setMemberNumber(std::optional<std::string> v) { memberNumber_ = std::move(v); }
    // YXRecordType
    std::int64_t recordType() const { return recordType_; }
    void setRecordType(std::int64_t v) { recordType_ = v; }
    // YXHistoryDirection
    std::int64_t direction() const { return direction_; }
    void setDirection(std::int64_t v) { direction_ = v; }
    // text or payload; "" when NULL
    const std::optional<std::string>& data() const { return data_; }
    void setData(std::optional<std::string> v) { data_ = std::move(v); }
    const std::optional<std::string>& messageID() const { return messageID_; }
    void setMessageID(std::optional<std::string> v) { messageID_ = std::move(v); }
    // YXHistoryStatus
    std::int64_t status() const { return status_; }
    void setStatus(std::int64_t v) { status_ = v; }
    // never filled by the store
    std::int64_t accessStatus() const { return accessStatus_; }
    void setAccessStatus(std::int64_t v) { accessStatus_ = v; }
    // group type of the conversation; filled only by the readers that say so
    std::int64_t groupStatus() const { return groupStatus_; }
    void setGroupStatus(std::int64_t v) { groupStatus_ = v; }
    // YXMsgStatus: 1, 2 or 3 as stored, anything else reads 0
    std::int64_t msgStatus() const { return msgStatus_; }
    void setMsgStatus(std::int64_t v) { msgStatus_ = v; }
    // id of the message replied to, edited or forwarded; "" when NULL
    const std::optional<std::string>& oldChatID() const { return oldChatID_; }
    void setOldChatID(std::optional<std::string> v) { oldChatID_ = std::move(v); }
    // column caption; "" when NULL
    const std::optional<std::string>& captionData() const { return captionData_; }
    void setCaptionData(std::optional<std::string> v) { captionData_ = std::move(v); }
    // "" when NULL
    const std::optional<std::string>& captionContentType() const { return captionContentType_; }
    void setCaptionContentType(std::optional<std::string> v) { captionContentType_ = std::move(v); }
    double latpos() const { return latpos_; }
    void setLatpos(double v) { latpos_ = v; }
    double lonpos() const { return lonpos_; }
    void setLonpos(double v) { lonpos_ = v; }
    // nullopt when the stored text does not parse
    const std::optional<YXDate>& startTime() const { return startTime_; }
    void setStartTime(std::optional<YXDate> v) { startTime_ = std::move(v); }
    const std::optional<YXDate>& deliveredTime() const { return deliveredTime_; }
    void setDeliveredTime(std::optional<YXDate> v) { deliveredTime_ = std::move(v); }
    const std::optional<YXDate>& endTime() const { return endTime_; }
    void setEndTime(std::optional<YXDate> v) { endTime_ = std::move(v); }
    // YXTransferStatus of the file
    std::int64_t transferStatus() const { return transferStatus_; }
    void setTransferStatus(std::int64_t v) { transferStatus_ = v; }
    // "" when NULL
    const std::optional<std::string>& fileName() const { return fileName_; }
    void setFileName(std::optional<std::string> v) { fileName_ = std::move(v); }
    // bytes
    std::int64_t fileSize() const { return fileSize_; }
    void setFileSize(std::int64_t v) { fileSize_ = v; }
    // absolute under the data folder for photo, video, audio and document rows; nullopt when NULL
    const std::optional<std::string>& localPath() const { return localPath_; }
    void setLocalPath(std::optional<std::string> v) { localPath_ = std::move(v); }
    // "" when NULL
    const std::optional<std::string>& contentType() const { return contentType_; }
    void setContentType(std::optional<std::string> v) { contentType_ = std::move(v); }
    // absolute when the file exists in the data folder, else the stored text; "" when none
    const std::optional<std::string>& thumbnailPath() const { return thumbnailPath_; }
    void setThumbnailPath(std::optional<std::string> v) { thumbnailPath_ = std::move(v); }
    // YXTransferStatus of the thumbnail
    std::int64_t thumbnailStatus() const { return thumbnailStatus_; }
    void setThumbnailStatus(std::int64_t v) { thumbnailStatus_ = v; }
    // reply columns stay nullopt when NULL
    const std::optional<std::string>& replyRemoteNumber() const { return replyRemoteNumber_; }
    void setReplyRemoteNumber(std::optional<std::string> v) { replyRemoteNumber_ = std::move(v); }
    const std::optional<std::string>& replyData() const { return replyData_; }
    void setReplyData(std::optional<std::string> v) { replyData_ = std::move(v); }
    const std::optional<std::string>& replyThumbnail() const { return replyThumbnail_; }
    void setReplyThumbnail(std::optional<std::string> v) { replyThumbnail_ = std::move(v); }
    std::int64_t replyRecordType() const { return replyRecordType_; }
    void setReplyRecordType(std::int64_t v) { replyRecordType_ = v; }
    std::int64_t replyDirection() const { return replyDirection_; }
    void setReplyDirection(std::int64_t v) { replyDirection_ = v; }
    // column starChat
    std::int64_t starChatStatus() const { return starChatStatus_; }
    void setStarChatStatus(std::int64_t v) { starChatStatus_ = v; }
    // "" when NULL
    const std::optional<std::string>& userMentionData() const { return userMentionData_; }
    void setUserMentionData(std::optional<std::string> v) { userMentionData_ = std::move(v); }
    // filled only by the call readers
    const std::optional<std::string>& mobileNumber() const { return mobileNumber_; }
    void setMobileNumber(std::optional<std::string> v) { mobileNumber_ = std::move(v); }
    // filled only by the call readers
    const std::optional<std::string>& email() const { return email_; }
    void setEmail(std::optional<std::string> v) { email_ = std::move(v); }

  private:
    // The store's readers write a new record's texts in place.
    friend class yx::store::HistoryTexts;

    std::optional<std::string> remoteNumber_;
    std::optional<std::string> memberNumber_;
    std::int64_t recordType_ = 0;
    std::int64_t direction_ = 0;
    std::optional<std::string> data_;
    std::optional<std::string> messageID_;
    std::int64_t status_ = 0;
    std::int64_t accessStatus_ = 0;
    std::int64_t groupStatus_ = 0;
    std::int64_t msgStatus_ = 0;
    std::optional<std::string> oldChatID_;
    std::optional<std::string> captionData_;
    std::optional<std::string> captionContentType_;
    double latpos_ = 0.0;
    double lonpos_ = 0.0;
    std::optional<YXDate> startTime_;
    std::optional<YXDate> deliveredTime_;
    std::optional<YXDate> endTime_;
    std::int64_t transferStatus_ = 0;
    std::optional<std::string> fileName_;
    std::int64_t fileSize_ = 0;
    std::optional<std::string> localPath_;
    std::optional<std::string> contentType_;
    std::optional<std::string> thumbnailPath_;
    std::int64_t thumbnailStatus_ = 0;
    std::optional<std::string> replyRemoteNumber_;
    std::optional<std::string> replyData_;
    std::optional<std::string> replyThumbnail_;
    std::int64_t replyRecordType_ = 0;
    std::int64_t replyDirection_ = 0;
    std::int64_t starChatStatus_ = 0;
    std::optional<std::string> userMentionData_;
    std::optional<std::string> mobileNumber_;
    std::optional<std::string> email_;
};
