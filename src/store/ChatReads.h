#pragma once
// Statements of the chat reads that the read benchmark and the tests run as
// well: the lists (with their unread counts) and the disappearing sweep. The lists are
// written so that an index serves them; they give the rows and the order of
// one grouped statement over the whole table (rows tied on startTime may come
// in another order).

#include "store/DataStoreImpl.h"
#include "store/Sqlite.h"

// Message kinds: text, photo, video, contact card, location, info notice, document, audio.
#define YX_MESSAGE_KINDS "3, 4, 5, 8, 7, 10, 6, 11"
// ... with the chat's call entries, and with the disappearing notice as well.
#define YX_MESSAGE_KINDS_CALLS YX_MESSAGE_KINDS ", 18, 19"
#define YX_MESSAGE_KINDS_NOTICES_CALLS YX_MESSAGE_KINDS ", 16, 18, 19"

// The list entry's columns, then the three conversation settings.
#define YX_ENTRY_COLUMNS                                                                       \
    "h.remoteNumber, memberNumber, recordType, direction, messageID, data, status, latpos, "   \
    "lonpos, startTime, deliveredTime, endTime, transferStatus, localPath, ca.pinChatOption, " \
    "ca.muteOption, ca.archiveChatOption"

// The entry's unread count, after its columns: the unread rows of the message
// kinds of its conversation (a NULL group status is not counted), found by a
// probe of the partial index of unread rows. Counting every conversation's
// unread rows in one grouped statement instead read them all, through the
// (status, recordType, remoteNumber) index and the table, which grew with the
// file however few conversations were listed.
#define YX_ENTRY_UNREAD_COUNT                                                     \
    "(SELECT count(*) FROM history u WHERE u.remoteNumber = h.remoteNumber AND "  \
    "u.groupStatus != 2 AND (u.status = 4 OR u.status = 5) AND +u.recordType IN " \
    "(" YX_MESSAGE_KINDS "))"

// A group's row, by name: its columns in this order wherever one is read.
#define YX_GROUP_ROW_COLUMNS                                                         \
    "groupID, name, description, photoName, muteStatus, groupStatus, creationTime, " \
    "downloadStatus, accessStatus"

namespace yx::store::reads {

// The chat list: each conversation's latest row of the listed kinds that is no
// status post, pinned conversations first (latest pinned first), then the
// latest activity first; archived conversations are left out.
//
// Grouping the whole table costs a pass over every row. Here the conversations
// come from a skip over the (remoteNumber, startTime) index, one probe per
// conversation, and each one's latest qualifying row from a walk back along the
// same index that stops at the first match. The unary plus keeps recordType off
// the (remoteNumber, recordType, startTime) index, whose order would not give
// the latest row first.
inline constexpr Sql kChatList =
    "WITH RECURSIVE conversations(number) AS (SELECT MIN(remoteNumber) FROM history UNION ALL "
    "SELECT (SELECT MIN(remoteNumber) FROM history WHERE remoteNumber > conversations.number) FROM "
    "conversations WHERE number IS NOT NULL) "
    "SELECT " YX_ENTRY_COLUMNS ", " YX_ENTRY_UNREAD_COUNT
    " FROM conversations JOIN history h ON h.recordID = (SELECT recordID FROM history WHERE "
    "remoteNumber = conversations.number AND +recordType IN (" YX_MESSAGE_KINDS_CALLS
    ") AND (groupStatus != 2 OR groupStatus IS NULL) ORDER BY startTime DESC LIMIT 1) "
    "LEFT JOIN chatAction ca ON ca.remoteNumber = h.remoteNumber "
    "WHERE conversations.number NOT IN (SELECT remoteNumber FROM chatAction WHERE "
    "archiveChatOption = 1) "
    "ORDER BY CASE WHEN ca.pinChatOption = 1 THEN ca.pinChatUpdatedTime ELSE NULL END DESC, "
    "h.startTime DESC";

// The archived list: each archived conversation's last stored row (the highest
// recordID) of the message kinds that is no status post (a NULL group status
// is left out), oldest first; a conversation without one is not listed. The
// few archived conversations lead, and each one's last stored row comes from a
// walk back along the (remoteNumber) index, which keeps a conversation's rows
// in the order they were stored and stops at the first match. Grouping the
// conversation's rows instead read every one of them. The unary plus keeps
// recordType off the (remoteNumber, recordType, startTime) index.
inline constexpr Sql kArchivedList =
    "SELECT " YX_ENTRY_COLUMNS ", " YX_ENTRY_UNREAD_COUNT
    " FROM chatAction ca CROSS JOIN history h ON h.recordID = (SELECT recordID FROM "
    "history WHERE remoteNumber = ca.remoteNumber AND groupStatus != 2 AND +recordType IN "
    "(" YX_MESSAGE_KINDS
    ") ORDER BY recordID DESC LIMIT 1) WHERE ca.archiveChatOption = 1 "
    "ORDER BY h.startTime ASC";

// The time of a conversation's oldest unread message, notice or call entry.
// The plus keeps the order off the (remoteNumber, startTime) index: walking it
// from the oldest row would pass every read row of a long conversation whose
// unread rows are its newest. The (status, recordType, remoteNumber) index
// finds the unread rows themselves, and the few of them are sorted.
inline constexpr Sql kOldestUnread =
    "SELECT startTime from history WHERE remoteNumber = ?1 AND recordType IN "
    "(" YX_MESSAGE_KINDS_NOTICES_CALLS ") AND status IN (5, 4) ORDER BY +startTime ASC LIMIT 1";

// Expired rows of the conversations with the disappearing setting. The unary
// plus keeps the conversation term off the number indexes: the partial index
// of stamped rows is then the one path, and it holds only stamped rows.
// What the sweep below takes, remembered first (?1 now, ?2 the same limit).
inline constexpr Sql kDisappearRemember =
    "INSERT OR REPLACE INTO disappearedMessages (messageID, sweptAt) SELECT messageID, ?1 FROM "
    "history WHERE +remoteNumber IN (SELECT remoteID FROM chatDisappear) AND dissappearTime < ?2 "
    "AND messageID IS NOT NULL";
// The remembered ids swept before ?1.
inline constexpr Sql kDisappearedForget = "DELETE FROM disappearedMessages WHERE sweptAt < ?";
inline constexpr Sql kDisappearedLookup = "SELECT 1 FROM disappearedMessages WHERE messageID = ?";
inline constexpr Sql kDisappearSweep =
    "DELETE FROM history WHERE +remoteNumber IN (SELECT remoteID FROM chatDisappear) AND "
    "dissappearTime < ?";

// The starred messages, the newest `?1` of the message kinds, oldest first;
// found through the partial index of starred rows, whose condition is this
// statement's star term word for word.
inline constexpr Sql kStarredList =
    "SELECT * FROM (SELECT " YX_PAGE_ROW_COLUMNS
    " from history WHERE starChat = '1' AND recordType IN (" YX_MESSAGE_KINDS
    ") ORDER BY startTime DESC LIMIT ?1) ORDER BY startTime ASC";

// The groups among the chat list's conversations: every group's id, then the
// row and the members of each listed one, as fetchGroup reads them.
inline constexpr Sql kGroupIDs = "SELECT groupID FROM contactGroups";
inline constexpr Sql kSelectGroup =
    "SELECT " YX_GROUP_ROW_COLUMNS " from contactGroups where groupID = ?";
inline constexpr Sql kSelectMembers = "Select number, isAdmin from groupMembers where groupID = ?";

}  // namespace yx::store::reads
