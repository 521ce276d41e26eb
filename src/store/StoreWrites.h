#pragma once
// The SDK's own forms of the host-facing store writes its code passes on (and
// of a read whose failure fails a write): each
// says how it went as a Status, made where the statement failed (the SQLite
// code and message under the operation's name), where the public call says
// only true or false. The public calls are these with .ok().

#include <YXDataStore.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/Status.h"

namespace yx::store {

// performBatch: `body` as one transaction, committed when it went well and
// rolled back otherwise; the body's failure, or why the transaction did not
// begin or commit. A batch inside a batch is part of the outer one.
[[nodiscard]] Status batch(YXDataStore& store, const std::function<Status()>& body);
// As above, for a body of the public calls, which say only whether they
// wrote: a body that gives up fails with the latest statement that failed
// inside the batch (or says that it gave up, where none did).
[[nodiscard]] Status batch(YXDataStore& store, const std::function<bool()>& body);

// historyRecord:updateTransferStatus:
[[nodiscard]] Status updateTransferStatus(YXDataStore& store, std::string_view messageID,
                                          std::int64_t transferStatus);
// deleteHistoryRecord
[[nodiscard]] Status deleteHistoryRow(YXDataStore& store, std::string_view messageID);
// deleteGroupCompletelyWithGroupID: every step is tried; the first that failed.
[[nodiscard]] Status deleteGroupCompletely(YXDataStore& store, std::string_view groupID);
// updateGroupPermission:withPermission:
[[nodiscard]] Status updateGroupPermission(YXDataStore& store, std::string_view groupID,
                                           std::int64_t permission);
// historyRecord:updateStatus:timestamp:
[[nodiscard]] Status updateRowStatus(YXDataStore& store, std::string_view messageID,
                                     std::int64_t status, std::string_view timestamp);
// historyRecord:updateStatus:timestamp:groupStatus:
[[nodiscard]] Status updateRowStatusInGroup(YXDataStore& store, std::string_view messageID,
                                            std::int64_t status, std::string_view timestamp,
                                            std::int64_t groupStatus);
// addReplyDataToChatID:withOldChatID:
[[nodiscard]] Status copyReplyData(YXDataStore& store, std::string_view chatID,
                                   std::string_view oldChatID);
// addWaterMarkForRemoteDeleteMessagesWithID:withMessage:andWithStatus:andRecordType:
[[nodiscard]] Status markDeleted(YXDataStore& store, std::string_view messageID,
                                 std::string_view notice, std::int64_t status,
                                 std::int64_t recordType);
// deleteContactRecord
[[nodiscard]] Status deleteContactRow(YXDataStore& store, std::string_view number);

// contactRecord:updateBlockedStatus: (the mark and the blocked list, in one transaction)
[[nodiscard]] Status updateBlockedStatus(YXDataStore& store, std::string_view number,
                                         std::int64_t status);

// historyRecord:addStatus:forMember:inGroup:timestamp:groupStatus:
[[nodiscard]] Status storeMemberReceipt(YXDataStore& store, std::string_view messageID,
                                        std::int64_t status, std::string_view member,
                                        std::string_view groupID, std::string_view timestamp,
                                        std::int64_t groupStatus);
// statushistoryRecord:memberNumber:messageID:updateStatus:timestamp:groupStatus:
[[nodiscard]] Status storeStatusReceipt(YXDataStore& store, std::string_view groupID,
                                        std::string_view member, std::string_view messageID,
                                        std::int64_t status, std::string_view timestamp,
                                        std::int64_t groupStatus);
// checkAndUpdateTheDisappearTimeForRemoteID:forMessageID:andSentTime:
[[nodiscard]] Status stampDisappearTime(YXDataStore& store, std::string_view remoteID,
                                        std::string_view messageID, std::int64_t sentTimeMs);
// keepMentionsOfText:forMessageID:
[[nodiscard]] Status keepMentions(YXDataStore& store, std::string_view text,
                                  std::string_view messageID);
// updateUserMentionStringInDBFor:withFormattedMsg:
[[nodiscard]] Status updateMentions(YXDataStore& store, std::string_view messageID,
                                    std::string_view formatted);
// setArchiveforChat:withArchiveStatus:
[[nodiscard]] Status setArchive(YXDataStore& store, std::string_view remoteNumber,
                                std::int64_t mark);

// How long the ids the disappearing sweep took are remembered: a delivery of
// one again within it is not stored again.
inline constexpr std::chrono::hours kDisappearedKeptFor{24 * 30};
// Whether the disappearing sweep took a row of this id (within
// kDisappearedKeptFor), or why the read failed.
[[nodiscard]] Result<bool> sweptBefore(YXDataStore& store, std::string_view messageID);

// insertDisappearIdsWithRemoteID:disappearStatus:disappearTimeInMilliSec:withDisappearTimeValue:
[[nodiscard]] Status storeDisappearSetting(YXDataStore& store, std::string_view remoteID, bool on,
                                           std::int64_t periodMs, std::int64_t periodCode);

// groupExists: whether the group is stored, or why the read failed (a failed
// read is not "no group").
[[nodiscard]] Result<bool> findGroup(YXDataStore& store, std::string_view groupID);

// updateIncomingEditedMsgWithText:forMessageID:remoteNumber:memberNumber:
// whether the peer's row was edited (false: no such row of its sender), or
// why the write failed.
[[nodiscard]] Result<bool> editIncomingText(YXDataStore& store, std::string_view text,
                                            std::string_view messageID,
                                            std::string_view remoteNumber,
                                            std::optional<std::string_view> member);

}  // namespace yx::store
