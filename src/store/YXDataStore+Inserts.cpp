// Message inserts: one history row per message the SDK sends, receives or shows.
//
// Every value is bound, so bodies, captions, names and ids are stored exactly as
// given whatever they hold. The time columns the caller does not give are set
// here to the current corrected local time: the table's defaults are UTC text,
// which must not mix with the local text of every other row.

#include "YXDataStore.h"

#include <YXNotifications.h>

#include <yx/Platform.h>

#include <cstdio>
#include <cstdlib>

#include "proto/WireValues.h"
#include "store/DataStoreImpl.h"
#include "store/TimeText.h"

using yx::store::Sql;

namespace {

// Text-like rows (text, SMS, notices, contact cards, info).
constexpr Sql kInsertText =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kInsertTextReply =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "oldChatID, msgStatus, groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?)";
constexpr Sql kInsertTextCaption =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "oldChatID, msgStatus, caption, groupStatus, deliveredTime, endTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kInsertMedia =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "transferStatus, localPath, fileName, fileSize, contentType, thumbnail, thumbnailStatus, "
    "groupStatus, "
    "deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kInsertMediaCaption =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, status, "
    "transferStatus, localPath, fileName, fileSize, contentType, thumbnail, thumbnailStatus, "
    "oldChatID, "
    "msgStatus, caption, groupStatus, deliveredTime, endTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kInsertBareVideo =
    "insert into history (remoteNumber, recordType, direction, messageID, data, groupStatus, "
    "startTime, "
    "deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kInsertLocation =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, latpos, "
    "lonpos, status, groupStatus, deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?)";
constexpr Sql kInsertLocationCaption =
    "insert into history (remoteNumber, memberNumber, recordType, direction, messageID, startTime, "
    "data, latpos, "
    "lonpos, status, oldChatID, msgStatus, caption, groupStatus, deliveredTime, endTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr Sql kUpdateReplyData =
    "UPDATE history SET replyData = ?, replyRecordType = ?, replyRemoteNumber = ?, replyThumbnail "
    "= ?, "
    "replyDirection = ? WHERE messageID = ?";

}  // namespace

// One locked insert with the time columns the caller does not give; returns
// whether the row is stored.
#define YX_INSERT(method, sql, ...)                        \
    {                                                      \
        const std::string now = impl_->nowText();          \
        yx::log::LockedLogging lock(impl_->mutex);         \
        return impl_->insertRow(method, sql, __VA_ARGS__); \
    }

bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType) {
    return addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        messageID, number, message, member, timestamp, direction, status, groupStatusType,
        YXRecordTypeText);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::int64_t groupStatusType) {
    return addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType_messageType(
        messageID, number, message, member, timestamp, direction, status, oldChatID, msgStatus,
        groupStatusType, YXRecordTypeText);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view sms,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType) {
    return addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        messageID, number, sms, member, timestamp, direction, status, groupStatusType,
        YXRecordTypeSMS);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType, std::int64_t messageType) {
    YX_INSERT("addHistoryRecord:sentToNumber:forMessage:", kInsertText, number, member, messageType,
              direction, messageID, timestamp, message, status, groupStatusType, now, now);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType_messageType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::int64_t groupStatusType, std::int64_t messageType) {
    YX_INSERT("addHistoryRecord:sentToNumber:forMessage:oldChatID:", kInsertTextReply, number,
              member, messageType, direction, messageID, timestamp, message, status, oldChatID,
              msgStatus, groupStatusType, now, now);
}

// The four media kinds share their statements; only the record type differs.
#define YX_DEFINE_MEDIA_INSERTS(kind, oldChatIDKeyword, recordType)                                                                                                                                                          \
    bool YXDataStore::                                                                                                                                                                                                       \
        addHistoryRecord_##kind##_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(                                        \
            std::string_view messageID, std::string_view payload, std::string_view toNumber,                                                                                                                                 \
            std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,                                                                                                                                 \
            std::int64_t status, std::int64_t transferStatus, std::string_view localPath,                                                                                                                                    \
            std::string_view fileName, std::int64_t fileSize, std::string_view contentType,                                                                                                                                  \
            std::string_view thumbnailKey, std::int64_t thumbnailStatus,                                                                                                                                                     \
            std::int64_t groupStatusType) {                                                                                                                                                                                  \
        YX_INSERT("addHistoryRecord:" #kind ":", kInsertMedia, toNumber, fromNumber,                                                                                                                                         \
                  std::int64_t{recordType}, direction, messageID, timestamp, payload, status,                                                                                                                                \
                  transferStatus, localPath, fileName, fileSize, contentType, thumbnailKey,                                                                                                                                  \
                  thumbnailStatus, groupStatusType, now, now);                                                                                                                                                               \
    }                                                                                                                                                                                                                        \
    bool YXDataStore::                                                                                                                                                                                                       \
        addHistoryRecord_##kind##_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_##oldChatIDKeyword##_msgStatus_caption_groupStatusType( \
            std::string_view messageID, std::string_view payload, std::string_view toNumber,                                                                                                                                 \
            std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,                                                                                                                                 \
            std::int64_t status, std::int64_t transferStatus, std::string_view localPath,                                                                                                                                    \
            std::string_view fileName, std::int64_t fileSize, std::string_view contentType,                                                                                                                                  \
            std::string_view thumbnailKey, std::int64_t thumbnailStatus,                                                                                                                                                     \
            std::string_view oldChatID, std::int64_t msgStatus, std::string_view caption,                                                                                                                                    \
            std::int64_t groupStatusType) {                                                                                                                                                                                  \
        YX_INSERT("addHistoryRecord:" #kind ":oldChatID:", kInsertMediaCaption, toNumber,                                                                                                                                    \
                  fromNumber, std::int64_t{recordType}, direction, messageID, timestamp, payload,                                                                                                                            \
                  status, transferStatus, localPath, fileName, fileSize, contentType,                                                                                                                                        \
                  thumbnailKey, thumbnailStatus, oldChatID, msgStatus, caption, groupStatusType,                                                                                                                             \
                  now, now);                                                                                                                                                                                                 \
    }

YX_DEFINE_MEDIA_INSERTS(sentPhoto, oldchatID, YXRecordTypePhoto)
YX_DEFINE_MEDIA_INSERTS(sentDocument, oldChatID, YXRecordTypeDocument)
YX_DEFINE_MEDIA_INSERTS(sentAudio, oldChatID, YXRecordTypeAudio)
YX_DEFINE_MEDIA_INSERTS(sentVideo, oldChatID, YXRecordTypeVideo)
#undef YX_DEFINE_MEDIA_INSERTS

bool YXDataStore::addHistoryRecord_sentToNumber_forVideo_direction_groupStatusType(
    std::string_view messageID, std::string_view number, std::string_view video,
    std::int64_t direction, std::int64_t groupStatusType) {
    YX_INSERT("addHistoryRecord:sentToNumber:forVideo:", kInsertBareVideo, number,
              std::int64_t{YXRecordTypeVideo}, direction, messageID, video, groupStatusType, now,
              now, now);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view location,
        double latpos, double lonpos, std::string_view member, std::string_view timestamp,
        std::int64_t direction, std::int64_t status, std::int64_t groupStatusType) {
    YX_INSERT("addHistoryRecord:sentToNumber:forLocation:", kInsertLocation, number, member,
              std::int64_t{YXRecordTypeLocation}, direction, messageID, timestamp, location,
              yx::sixDecimals(latpos), yx::sixDecimals(lonpos), status, groupStatusType, now, now);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view location,
        double latpos, double lonpos, std::string_view member, std::string_view timestamp,
        std::int64_t direction, std::int64_t status, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType) {
    YX_INSERT("addHistoryRecord:sentToNumber:forLocation:oldChatID:", kInsertLocationCaption,
              number, member, std::int64_t{YXRecordTypeLocation}, direction, messageID, timestamp,
              location, yx::sixDecimals(latpos), yx::sixDecimals(lonpos), status, oldChatID,
              msgStatus, caption, groupStatusType, now, now);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view contact,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType) {
    YX_INSERT("addHistoryRecord:sentToNumber:forContact:", kInsertText, number, member,
              std::int64_t{YXRecordTypeContact}, direction, messageID, timestamp, contact, status,
              groupStatusType, now, now);
}

bool YXDataStore::
    addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view contact,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::string_view caption, std::int64_t groupStatusType) {
    YX_INSERT("addHistoryRecord:sentToNumber:forContact:oldChatID:", kInsertTextCaption, number,
              member, std::int64_t{YXRecordTypeContact}, direction, messageID, timestamp, contact,
              status, oldChatID, msgStatus, caption, groupStatusType, now, now);
}

bool YXDataStore::addHistoryRecord_sentToNumber_forInfo_timestamp_groupStatusType_memberNumber(
    std::string_view messageID, std::string_view number, std::string_view info,
    std::string_view timestamp, std::int64_t groupStatusType, std::string_view member) {
    // Always outgoing and viewed, so that a notice never counts as unread.
    YX_INSERT("addHistoryRecord:sentToNumber:forInfo:", kInsertText, number, member,
              std::int64_t{YXRecordTypeInfo}, std::int64_t{YXHistoryDirectionOutgoing}, messageID,
              timestamp, info, std::int64_t{YXHistoryStatusViewed}, groupStatusType, now, now);
}

#undef YX_INSERT

void YXDataStore::addReplyDataToChatID_withOldChatID(std::string_view chatID,
                                                     std::string_view oldChatID) {
    constexpr const char* kMethod = "addReplyDataToChatID:withOldChatID:";
    const yx::store::ClockSnapshot clock(*impl_->clock);
    yx::log::LockedLogging lock(impl_->mutex);
    // Read and write under one lock: the replied-to row cannot change in between.
    std::shared_ptr<YXHistory> original = impl_->historyRecordByIDLocked(oldChatID, clock);
    if (!original) return;  // nothing to copy
    std::string number = original->remoteNumber().value_or(std::string());
    // In a group the reply names the member who wrote the message, not the group.
    if (impl_->isGroupExistsLocked(number))
        number = original->memberNumber().value_or(std::string());
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 21");
    impl_->write(kMethod, kUpdateReplyData, original->data().value_or(std::string()),
                 original->recordType(), number, original->thumbnailPath().value_or(std::string()),
                 original->direction(), chatID);
}

void YXDataStore::sendSupportMessageToNumber_withMessage(std::string_view number,
                                                         std::string_view message) {
    const std::string messageID = yx::platform::newUuid();
    const std::string timestamp = yx::stringForTimestamp(yx::adjustedDate(*impl_->clock));
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
        messageID, number, message, "", timestamp, YXHistoryDirectionIncoming,
        YXHistoryStatusViewed, "", YXMsgStatusNormal, 0);
    yx::Dictionary info{
        {"ChatMessage", yx::Value(std::string(message))},
        {"ChatType", yx::Value(std::int32_t{yx::chattypes::kTextPlain})},
        {"MessageID", yx::Value(messageID)},
        {"RemoteNumber", yx::Value(std::string(number))},
    };
    impl_->notifications().post(kYXChatNotification, this, std::move(info));
}
