#pragma once
// Statements of the chat reads that the read benchmark and the tests run as
// well: the lists, the unread counts and the disappearing sweep. The lists are
// written so that an index serves them; they give the rows and the order of
// one grouped statement over the whole table (rows tied on startTime may come
// in another order).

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
    "SELECT " YX_ENTRY_COLUMNS
    " FROM conversations JOIN history h ON h.recordID = (SELECT recordID FROM history WHERE "
    "remoteNumber = conversations.number AND +recordType IN (" YX_MESSAGE_KINDS_CALLS
    ") AND (groupStatus != 2 OR groupStatus IS NULL) ORDER BY startTime DESC LIMIT 1) "
    "LEFT JOIN chatAction ca ON ca.remoteNumber = h.remoteNumber "
    "WHERE conversations.number NOT IN (SELECT remoteNumber FROM chatAction WHERE "
    "archiveChatOption = 1) "
    "ORDER BY CASE WHEN ca.pinChatOption = 1 THEN ca.pinChatUpdatedTime ELSE NULL END DESC, "
    "h.startTime DESC";

// The archived list: each archived conversation's last stored row of the
// message kinds that is no status post (a NULL group status is left out),
// oldest first. The few archived conversations lead, so that only their rows
// are read; without statistics SQLite would otherwise walk every message row.
inline constexpr Sql kArchivedList =
    "SELECT " YX_ENTRY_COLUMNS
    ", MAX(recordID) FROM chatAction ca CROSS JOIN history h ON ca.remoteNumber = "
    "h.remoteNumber WHERE ca.archiveChatOption = 1 AND h.groupStatus != 2 AND recordType IN "
    "(" YX_MESSAGE_KINDS ") GROUP BY h.remoteNumber ORDER BY h.startTime ASC";

// The time of a conversation's oldest unread message, notice or call entry.
// The plus keeps the order off the (remoteNumber, startTime) index: walking it
// from the oldest row would pass every read row of a long conversation whose
// unread rows are its newest. The (status, recordType, remoteNumber) index
// finds the unread rows themselves, and the few of them are sorted.
inline constexpr Sql kOldestUnread =
    "SELECT startTime from history WHERE remoteNumber = ?1 AND recordType IN "
    "(" YX_MESSAGE_KINDS_NOTICES_CALLS ") AND status IN (5, 4) ORDER BY +startTime ASC LIMIT 1";

// Unread rows of the message kinds per conversation (a NULL group status is
// not counted); the partial index of unread rows serves it as it stands.
inline constexpr Sql kUnreadCounts =
    "select count(*) as number, remoteNumber from history where ((groupStatus != 2) AND (status "
    "= 4 OR status = 5) AND recordType IN (" YX_MESSAGE_KINDS ")) GROUP BY remoteNumber";

// Expired rows of the conversations with the disappearing setting. The unary
// plus keeps the conversation term off the number indexes: the partial index
// of stamped rows is then the one path, and it holds only stamped rows.
inline constexpr Sql kDisappearSweep =
    "DELETE FROM history WHERE +remoteNumber IN (SELECT remoteID FROM chatDisappear) AND "
    "dissappearTime < ?";

}  // namespace yx::store::reads
