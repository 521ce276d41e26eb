// Row updates, group receipts and deletes.
//
// A row's delivery status only moves forward. The check and the write are one
// conditional UPDATE, so two receipts racing on the same row (a delivered and a
// read receipt from two threads) can never move it back.
//
// The writes an incoming record depends on report whether they committed (a
// status that does not move counts as stored: there was nothing to write);
// a failed statement is also logged once, with the operation's name.

#include "YXDataStore.h"

#include <YXNotifications.h>

#include "store/DataStoreImpl.h"
#include "store/StoreWrites.h"

using yx::store::Sql;
using yx::store::Statement;

namespace {

// The status rule: ?1 is the new status; a row whose status is not below it
// (NULL counts as 0) is left alone, time columns included.
constexpr Sql kStatusDelivered =
    "update history SET status = ?1, deliveredTime = ?2 where messageID = ?3 AND IFNULL(status, 0) "
    "< ?1";
constexpr Sql kStatusRead =
    "update history SET status = ?1, endTime = ?2 where messageID = ?3 AND IFNULL(status, 0) < ?1";
constexpr Sql kStatusOther =
    "update history SET status = ?1 where messageID = ?2 AND IFNULL(status, 0) < ?1";
constexpr Sql kStatusDeliveredGroup =
    "update history SET status = ?1, deliveredTime = ?2, groupStatus = ?3 where messageID = ?4 AND "
    "IFNULL(status, 0) < ?1";
constexpr Sql kStatusReadGroup =
    "update history SET status = ?1, endTime = ?2, groupStatus = ?3 where messageID = ?4 AND "
    "IFNULL(status, 0) < ?1";
constexpr Sql kStatusOtherGroup =
    "update history SET status = ?1, groupStatus = ?2 where messageID = ?3 AND IFNULL(status, 0) < "
    "?1";

constexpr Sql kDeleteByMessageID = "delete from history where messageID = ?";
constexpr Sql kDeleteByNumber = "delete from history where remoteNumber = ?";

// Which time column a new status stamps.
enum class StatusTime { Delivered, Read, None };

StatusTime statusTime(std::int64_t status) {
    switch (status) {
        case YXHistoryStatusDelivered:
        case YXHistoryStatusUnread:
            return StatusTime::Delivered;
        case YXHistoryStatusRead:
        case YXHistoryStatusViewed:
            return StatusTime::Read;
        default:
            return StatusTime::None;
    }
}

}  // namespace

bool YXDataStore::historyRecord_updateStartTime_endTime(std::string_view messageID,
                                                        std::string_view startTime,
                                                        std::string_view endTime) {
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 2");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("historyRecord:updateStartTime:endTime:",
              "update history SET startTime = ?, endTime = ? where messageID = ?", startTime,
              endTime, messageID)
        .ok();
}

bool YXDataStore::historyRecord_updateDeliveredTime(std::string_view messageID,
                                                    std::string_view deliveredTime) {
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 3");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("historyRecord:updateDeliveredTime:",
              "update history SET deliveredTime = ? where messageID = ?", deliveredTime, messageID)
        .ok();
}

bool YXDataStore::historyRecord_updateDirection(std::string_view callID, std::int64_t direction) {
    constexpr const char* kMethod = "historyRecord:updateDirection:";
    {
        yx::log::LockedLogging lock(impl_->mutex);
        // The call's row and its entries in the chat (which hold the call id in
        // their data) change together or not at all. Only call rows: a message
        // whose text (or id) is the call id is no call.
        yx::store::Transaction tx(impl_->db);
        if (impl_->isDBError(tx.beginResult(), kMethod)) return false;
        YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 4");
        if (!impl_
                 ->run(kMethod,
                       "update history SET direction = ? where messageID = ? and recordType "
                       "IN (0, 1, 2)",
                       direction, callID)
                 .ok())
            return false;  // rolled back
        YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 5");
        if (!impl_
                 ->run(kMethod,
                       "update history SET direction = ? where data = ? and recordType IN (18, 19)",
                       direction, callID)
                 .ok())
            return false;  // rolled back
        if (impl_->isDBError(tx.commit(), kMethod)) return false;
    }
    impl_->notifications().post(kYXChatReloadNotification, this);
    return true;
}

bool YXDataStore::historyRecord_updateStatus_timestamp_groupStatus(std::string_view messageID,
                                                                   std::int64_t status,
                                                                   std::string_view timestamp,
                                                                   std::int64_t groupStatus) {
    return yx::store::updateRowStatusInGroup(*this, messageID, status, timestamp, groupStatus).ok();
}

yx::Status yx::store::updateRowStatusInGroup(YXDataStore& store, std::string_view messageID,
                                             std::int64_t status, std::string_view timestamp,
                                             std::int64_t groupStatus) {
    constexpr const char* kMethod = "historyRecord:updateStatus:timestamp:groupStatus:";
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    switch (statusTime(status)) {
        case StatusTime::Delivered:
            YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 6");
            return impl.run(kMethod, kStatusDeliveredGroup, status, timestamp, groupStatus,
                            messageID);
        case StatusTime::Read:
            YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 7");
            return impl.run(kMethod, kStatusReadGroup, status, timestamp, groupStatus, messageID);
        case StatusTime::None:
            YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 8");
            return impl.run(kMethod, kStatusOtherGroup, status, groupStatus, messageID);
    }
    return yx::failure(std::string(kMethod) + " no such status");
}

yx::Status yx::store::updateRowStatus(YXDataStore& store, std::string_view messageID,
                                      std::int64_t status, std::string_view timestamp) {
    constexpr const char* kMethod = "historyRecord:updateStatus:timestamp:";
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    switch (statusTime(status)) {
        case StatusTime::Delivered:
            YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 9");
            return impl.run(kMethod, kStatusDelivered, status, timestamp, messageID);
        case StatusTime::Read:
            YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 10");
            return impl.run(kMethod, kStatusRead, status, timestamp, messageID);
        case StatusTime::None:
            YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 11");
            return impl.run(kMethod, kStatusOther, status, messageID);
    }
    return yx::failure(std::string(kMethod) + " no such status");
}

bool YXDataStore::historyRecord_updateStatus_timestamp(std::string_view messageID,
                                                       std::int64_t status,
                                                       std::string_view timestamp) {
    return yx::store::updateRowStatus(*this, messageID, status, timestamp).ok();
}

yx::Status yx::store::updateTransferStatus(YXDataStore& store, std::string_view messageID,
                                           std::int64_t transferStatus) {
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 14");
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    return impl.run("historyRecord:updateTransferStatus:",
                    "update history SET transferStatus = ? where messageID = ?", transferStatus,
                    messageID);
}

bool YXDataStore::historyRecord_updateTransferStatus(std::string_view messageID,
                                                     std::int64_t transferStatus) {
    return yx::store::updateTransferStatus(*this, messageID, transferStatus).ok();
}

bool YXDataStore::historyRecord_updateThumbnailTransferStatus(std::string_view messageID,
                                                              std::int64_t thumbnailStatus) {
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 15");
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("historyRecord:updateThumbnailTransferStatus:",
              "update history SET thumbnailStatus = ? where messageID = ?", thumbnailStatus,
              messageID)
        .ok();
}

yx::Status yx::store::markDeleted(YXDataStore& store, std::string_view messageID,
                                  std::string_view notice, std::int64_t status,
                                  std::int64_t recordType) {
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 19");
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    // The notice keeps the row's place, time, reply and file columns.
    return impl.run(
        "addWaterMarkForRemoteDeleteMessagesWithID:withMessage:andWithStatus:andRecordType:",
        "UPDATE history SET data = ?, status = ?, recordType = ?, msgStatus = 0, starChat = 0 "
        "WHERE messageID = ?",
        notice, status, recordType, messageID);
}

bool YXDataStore::addWaterMarkForRemoteDeleteMessagesWithID_withMessage_andWithStatus_andRecordType(
    std::string_view messageID, std::string_view notice, std::int64_t status,
    std::int64_t recordType) {
    return yx::store::markDeleted(*this, messageID, notice, status, recordType).ok();
}

bool YXDataStore::updateEditedMsgWithText_forMessageID(std::string_view text,
                                                       std::string_view messageID) {
    YX_LOG_VERBOSE("::VUDEVE:: UPDATE DATA INTO DB 20");
    {
        yx::log::LockedLogging lock(impl_->mutex);
        // Edited, and pending again until the edit is sent; a row deleted for
        // everyone stays deleted (its text is the deletion notice).
        if (!impl_
                 ->run("updateEditedMsgWithText:forMessageID:",
                       "UPDATE history SET msgStatus = 2, status = 0, data = ? WHERE "
                       "messageID = ? AND status NOT IN (11, 13)",
                       text, messageID)
                 .ok())
            return false;
    }
    impl_->notifications().post(kYXChatEditNotification, this);
    return true;
}

// ---- Group receipts

yx::Status yx::store::storeMemberReceipt(YXDataStore& store, std::string_view messageID,
                                         std::int64_t status, std::string_view member,
                                         std::string_view groupID, std::string_view timestamp,
                                         std::int64_t groupStatus) {
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    // A receipt delivered again replaces its row (the table's unique key).
    return impl.run("historyRecord:addStatus:forMember:inGroup:timestamp:groupStatus:",
                    "insert into groupChatStatus (groupID, memberNumber, recordType, messageID, "
                    "timestamp, status, groupStatus) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    groupID, member, std::int64_t{YXRecordTypeText}, messageID, timestamp, status,
                    groupStatus);
}

bool YXDataStore::historyRecord_addStatus_forMember_inGroup_timestamp_groupStatus(
    std::string_view messageID, std::int64_t status, std::string_view member,
    std::string_view groupID, std::string_view timestamp, std::int64_t groupStatus) {
    return yx::store::storeMemberReceipt(*this, messageID, status, member, groupID, timestamp,
                                         groupStatus)
        .ok();
}

yx::Result<bool> YXDataStore::Impl::receiptFromAll(const char* method, std::string_view messageID,
                                                   std::string_view groupID, std::int64_t status) {
    yx::log::LockedLogging lock(mutex);
    yx::Status failed;
    Statement* receipts = statement(
        "select count(*) as number from groupChatStatus where status IN (?) AND messageID = ?",
        method, &failed);
    if (!receipts) return failed;
    std::int64_t receiptCount = 0;
    {
        auto row = receipts->query(status, messageID);
        if (!nextRow(row, method)) return noRow(row, method);
        receiptCount = row.int64(0);
    }
    Statement* members =
        statement("select count(*) as number from groupMembers where groupID = ?", method, &failed);
    if (!members) return failed;
    auto row = members->query(groupID);
    if (!nextRow(row, method)) return noRow(row, method);
    return receiptCount == row.int64(0) - 1;
}

bool YXDataStore::historyRecordIsMessageDeliveredToAll_inGroup(std::string_view messageID,
                                                               std::string_view groupID) {
    const yx::Result<bool> all =
        impl_->receiptFromAll("historyRecordIsMessageDeliveredToAll:inGroup:", messageID, groupID,
                              YXHistoryStatusDelivered);
    return all.ok() && *all;
}

bool YXDataStore::historyRecordIsMessageSeenByAll_inGroup(std::string_view messageID,
                                                          std::string_view groupID) {
    const yx::Result<bool> all = impl_->receiptFromAll(
        "historyRecordIsMessageSeenByAll:inGroup:", messageID, groupID, YXHistoryStatusRead);
    return all.ok() && *all;
}

void YXDataStore::logGroupChatStatusToConsole() {
    yx::log::LockedLogging lock(impl_->mutex);
    Statement* stmt = impl_->statement(
        "SELECT recordID, memberNumber, recordType, groupID, messageID, status from "
        "groupChatStatus",
        "logGroupChatStatusToConsole");
    if (!stmt) return;
    auto row = stmt->query();
    while (impl_->nextRow(row, "logGroupChatStatusToConsole")) {
        YX_LOG("Member Number : %s Record Type : %lld groupID : %s messageID : %s status : %lld",
               row.text(1).value_or(std::string()).c_str(), static_cast<long long>(row.int64(2)),
               row.text(3).value_or(std::string()).c_str(),
               row.text(4).value_or(std::string()).c_str(), static_cast<long long>(row.int64(5)));
    }
}

// ---- Deletes

yx::Status yx::store::deleteHistoryRow(YXDataStore& store, std::string_view messageID) {
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    return impl.run("deleteHistoryRecord:", kDeleteByMessageID, messageID);
}

bool YXDataStore::deleteHistoryRecord(std::string_view messageID) {
    return yx::store::deleteHistoryRow(*this, messageID).ok();
}

bool YXDataStore::deleteChatForMessageID(std::string_view messageID) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteChatForMessageID:", kDeleteByMessageID, messageID).ok();
}

bool YXDataStore::deleteHistoryForNumber(std::string_view number) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteHistoryForNumber:", kDeleteByNumber, number).ok();
}

bool YXDataStore::deleteSMSHistoryForNumber(std::string_view number) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_
        ->run("deleteSMSHistoryForNumber:",
              "delete from history WHERE recordType IN (?) and remoteNumber = ?",
              std::int64_t{YXRecordTypeSMS}, number)
        .ok();
}

namespace {

// Messages, notices and call entries of a conversation; status posts stay
// (a NULL groupStatus is an ordinary row), and so do calls and SMS.
constexpr Sql kDeleteChatAll =
    "delete from history where remoteNumber = ? AND (groupStatus != 2 OR groupStatus IS NULL) AND "
    "recordType IN (3, 4, 5, 8, 7, 10, 6, 11, 16, 18, 19)";
constexpr Sql kDeleteChatUnstarred =
    "delete from history where remoteNumber = ? AND (groupStatus != 2 OR groupStatus IS NULL) AND "
    "starChat = 0 AND "
    "recordType IN (3, 4, 5, 8, 7, 10, 6, 11, 16, 18, 19)";
constexpr Sql kDeleteTextAll =
    "delete from history where remoteNumber = ? AND (groupStatus != 2 OR groupStatus IS NULL) AND "
    "recordType IN (3, 18, 19)";
constexpr Sql kDeleteTextUnstarred =
    "delete from history where remoteNumber = ? AND (groupStatus != 2 OR groupStatus IS NULL) AND "
    "recordType IN (3, 18, 19) AND starChat = 0";

}  // namespace

bool YXDataStore::deleteChatHistoryWithNumber(std::string_view number) {
    yx::log::LockedLogging lock(impl_->mutex);
    return impl_->run("deleteChatHistoryWithNumber:", kDeleteChatAll, number).ok();
}

bool YXDataStore::deleteChatHistoryWithNumber_WithMedia_andWithStarredChat(std::string_view number,
                                                                           bool withMedia,
                                                                           bool withStarred) {
    constexpr const char* kMethod = "deleteChatHistoryWithNumber:WithMedia:andWithStarredChat:";
    yx::log::LockedLogging lock(impl_->mutex);
    if (withMedia)
        return impl_->run(kMethod, withStarred ? kDeleteChatAll : kDeleteChatUnstarred, number)
            .ok();
    return impl_->run(kMethod, withStarred ? kDeleteTextAll : kDeleteTextUnstarred, number).ok();
}

yx::Status yx::store::deleteGroupCompletely(YXDataStore& store, std::string_view groupID) {
    constexpr const char* kMethod = "deleteGroupCompletelyWithGroupID:";
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    // Each goes whatever became of the one before; a repeat deletes what is left.
    yx::Status first;
    const auto step = [&first](yx::Status s) {
        if (first.ok()) first = std::move(s);
    };
    step(impl.run(kMethod, "delete from groupChatStatus where groupID = ?", groupID));
    step(impl.run(kMethod, "delete from groupMembers where groupID = ?", groupID));
    step(impl.run(kMethod, kDeleteByNumber, groupID));
    step(impl.run(kMethod, "delete from contactGroups where groupID = ?", groupID));
    step(impl.run(kMethod, "delete from viewedStatus where groupID = ?", groupID));
    return first;
}

bool YXDataStore::deleteGroupCompletelyWithGroupID(std::string_view groupID) {
    return yx::store::deleteGroupCompletely(*this, groupID).ok();
}

bool YXDataStore::isMsgSentByMe(std::string_view messageID) {
    std::int64_t direction = YXHistoryDirectionOutgoing;
    {
        yx::log::LockedLogging lock(impl_->mutex);
        Statement* stmt =
            impl_->statement("Select direction from history where messageID = ?", "isMsgSentByMe:");
        if (!stmt) return false;
        auto row = stmt->query(messageID);
        // An id without a row counts as this user's own message.
        if (impl_->nextRow(row, "isMsgSentByMe:")) direction = row.int64(0);
    }
    YX_LOG_VERBOSE("recordDirection %lld", static_cast<long long>(direction));
    return direction == YXHistoryDirectionOutgoing;
}
