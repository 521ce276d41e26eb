#pragma once
// The store operations of the chat objects, in one place: the history rows of
// messages, receipts, mentions, disappearing times and archive flags as the
// chat handlers need them.

#include <YXDataStore.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace yx::store {
struct HistoryRow;
}  // namespace yx::store

namespace yx::chat {

// The member number of a message's row ("" without one).
std::string memberNumberForMessageID(YXDataStore& store, std::string_view messageID);
[[nodiscard]] bool isGroupStatusExist(YXDataStore& store, std::string_view groupID);
// The row of the id is a status post.
[[nodiscard]] bool isMessageIDExistStatusGroup(YXDataStore& store, std::string_view messageID);
// The writes below say why when they did not commit (nothing to write counts
// as stored).
[[nodiscard]] Status statusHistoryRecord(YXDataStore& store, std::string_view groupID,
                                         std::string_view member, std::string_view messageID,
                                         std::int64_t status, std::string_view timestamp,
                                         std::int64_t groupStatus);
// Whether the user's own message may be kept (and so sent) in group
// `groupID`: only when the store holds the group. Kept under an id the store
// holds no group by, it would make the id look like a one-to-one
// conversation's, and the group's "you were added" would then be refused.
// An error, also when the store could not tell.
[[nodiscard]] Status ownMessageMayGoToGroup(YXDataStore& store, std::string_view groupID);
// Sets the conversation's archive mark.
[[nodiscard]] Status setArchive(YXDataStore& store, std::string_view key,
                                std::int64_t archiveStatus);
// Keeps the display form of the text's mentions with the row.
[[nodiscard]] Status keepMentions(YXDataStore& store, std::string_view text,
                                  std::string_view messageID);
// Gives the user's message, sent at `sentMillis`, its expiry when the
// conversation's messages disappear.
[[nodiscard]] Status stampDisappearTime(YXDataStore& store, std::string_view key,
                                        std::string_view messageID, std::int64_t sentMillis);
// Inserts a received message's row (conversation `row.remoteNumber`) and, when
// the conversation's messages disappear, its expiry, in one transaction: a
// row stored without it would stay for ever. The expiry runs from `sent` (the
// time the row keeps, as peerTimeAtArrival gave it), or from `arrival` when
// `sent` is already past the period: a sender's clock behind, or a time in
// seconds, would otherwise lose the message at the next sweep.
[[nodiscard]] Status insertReceivedRow(YXDataStore& store, const yx::store::HistoryRow& row,
                                       YXDate sent, YXDate arrival);
[[nodiscard]] Status storeDisappearSetting(YXDataStore& store, std::string_view key, bool on,
                                           std::int64_t millis, std::int64_t option);
// The conversation's disappearing option (0 when off or unset).
std::int64_t disappearOption(YXDataStore& store, std::string_view key);
// The peer's new text for its own message in that conversation (and, in a
// group, of that member); the row keeps its status. Whether a row was edited
// (false: none of its sender), or why the write failed.
[[nodiscard]] Result<bool> editIncomingText(YXDataStore& store, std::string_view text,
                                            std::string_view messageID,
                                            std::string_view remoteNumber,
                                            std::optional<std::string_view> member);

}  // namespace yx::chat
