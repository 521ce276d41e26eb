#pragma once
// The statements that create the tables of the current schema. The migration
// steps reuse some of them, so they live here once.

#include "store/Sqlite.h"

namespace yx::store::schema {

inline constexpr const char kDatabaseFileName[] = "quelnet.sqlite";

// The connection's page cache, set at every open. SQLite's default (2 MiB)
// holds little of a file with a large history: the chat list alone touches
// some 10 MiB of a million-row file, and would read it from the file again on
// every call. Pages are taken as used, so a small file costs no more.
inline constexpr Sql kPageCache = "PRAGMA cache_size = -32768";  // KiB
// Temporary data in memory. Above all the statement journal: each write whose
// statement has a trigger (an edit or deletion of history: the search index's)
// keeps the pages it changes there, and a file for it (past 64 KiB) made a
// burst of such writes in one transaction cost three times the same without
// the trigger.
inline constexpr Sql kTempStore = "PRAGMA temp_store = MEMORY";
// Write-ahead logging: a reader (another process reading the file, a backup)
// never makes a write wait or fail, and a write never blocks a reader. The
// mode is kept in the file, so every later open (an older build's too) uses
// it; the -wal and -shm files beside the file are part of it. Commits still
// sync the log (synchronous stays FULL), so a committed row survives a crash.
inline constexpr Sql kJournalMode = "PRAGMA journal_mode = WAL";
// The log is emptied by every checkpoint that finds no reader in it, but keeps
// its size on disk for reuse; beyond this size it is cut back to it, so that
// one large transaction does not leave a large -wal for good.
inline constexpr Sql kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304";  // bytes
// What the store sets on its connection at every open (benchmarks set the same
// on their raw connections).
inline constexpr Sql kConnectionPragmas[] = {kJournalMode, kJournalSizeLimit, kPageCache,
                                             kTempStore};

inline constexpr Sql kCreateHistory =
    "create table if not exists history (recordID INTEGER PRIMARY KEY AUTOINCREMENT, remoteNumber "
    "TEXT NOT NULL, "
    "memberNumber TEXT, recordType INTEGER, direction INTEGER, messageID TEXT UNIQUE, data TEXT, "
    "status INTEGER, "
    "latpos REAL, lonpos REAL, "
    "startTime INTEGER DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')), "
    "deliveredTime INTEGER DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')), "
    "endTime INTEGER DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')), "
    "transferStatus INTEGER DEFAULT 0, localPath TEXT, fileName TEXT, fileSize INTEGER, "
    "contentType TEXT, "
    "thumbnail TEXT, thumbnailStatus INTEGER DEFAULT 0, msgStatus INTEGER, oldChatID TEXT, caption "
    "TEXT, "
    "captionContentType TEXT, recordingFlag INTEGER DEFAULT 0, missedCallCountStatus INTEGER "
    "DEFAULT 1, "
    "groupStatus INTEGER, replyRemoteNumber TEXT, replyData TEXT, replyThumbnail TEXT, "
    "replyRecordType INTEGER, "
    "replyDirection INTEGER, starChat INTEGER DEFAULT 0, dissappearTime INTEGER DEFAULT NULL, "
    "userMentionData TEXT DEFAULT NULL, mobileNumber TEXT, email TEXT, destinationDIDNumber TEXT)";

inline constexpr Sql kCreateContacts =
    "create table if not exists contacts (number TEXT PRIMARY KEY, name TEXT, statusText TEXT, "
    "profileImage TEXT, "
    "type INTEGER, downloadStatus INTEGER, contactStatus INTEGER, groupStatus INTEGER, syncStatus "
    "INTEGER, "
    "profileSyncStatus INTEGER, blockedStatus INTEGER, nativecontactname TEXT, muteStatus INTEGER, "
    "favourite INTEGER, pinChat INTEGER DEFAULT 0, sipusername TEXT, mobileNumber TEXT, email "
    "TEXT, "
    "favouriteName TEXT)";

inline constexpr Sql kCreateContactGroups =
    "create table if not exists contactGroups (groupID TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "description TEXT, "
    "photoName TEXT, muteStatus INTEGER, groupStatus INTEGER, "
    "creationTime INTEGER DEFAULT (datetime('now','localtime')), downloadStatus INTEGER, "
    "accessStatus INTEGER DEFAULT 1)";

inline constexpr Sql kCreateGroupMembers =
    "create table if not exists groupMembers (groupID TEXT NOT NULL, number TEXT NOT NULL, isAdmin "
    "INTEGER, "
    "UNIQUE(groupID, number))";

inline constexpr Sql kCreateGroupChatStatus =
    "create table if not exists groupChatStatus (recordID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "groupID TEXT NOT NULL, memberNumber TEXT, recordType INTEGER, messageID TEXT, groupStatus "
    "INTEGER, "
    "status INTEGER, timestamp INTEGER DEFAULT (datetime('now','localtime')), "
    "UNIQUE(memberNumber, messageID, status) ON CONFLICT REPLACE)";

inline constexpr Sql kCreateViewedStatus =
    "create table if not exists viewedStatus (groupID TEXT NOT NULL, memberNumber TEXT, messageID "
    "TEXT, "
    "groupStatus INTEGER, status INTEGER, timestamp INTEGER DEFAULT (datetime('now','localtime')), "
    "UNIQUE(memberNumber, messageID, status) ON CONFLICT REPLACE)";

inline constexpr Sql kCreateChatAction =
    "create table if not exists chatAction (remoteNumber TEXT PRIMARY KEY NOT NULL, "
    "pinChatOption INTEGER DEFAULT 0, archiveChatOption INTEGER DEFAULT 0, muteOption INTEGER "
    "DEFAULT 0, "
    "groupStatus INTEGER DEFAULT 0, muteExpiryTime INTEGER, "
    "timestamp INTEGER DEFAULT (datetime('now','localtime')), wallpaperImage TEXT, "
    "pinChatUpdatedTime INTEGER)";

inline constexpr Sql kCreateChatDisappear =
    "CREATE TABLE IF NOT EXISTS chatDisappear (remoteID TEXT PRIMARY KEY, disappearStatus BOOLEAN "
    "DEFAULT 0, "
    "disappearTimeInMilliSec INTEGER, disappearTimeValue INTEGER)";

// The ids of messages the disappearing sweep took, with when (seconds since
// 1970): a delivery of one again is not stored again. Kept for
// kDisappearedKeptFor after the sweep; emptied with the account's data.
inline constexpr Sql kCreateDisappearedMessages =
    "CREATE TABLE IF NOT EXISTS disappearedMessages (messageID TEXT PRIMARY KEY, sweptAt REAL)";

inline constexpr Sql kCreateBlockedContacts =
    "CREATE TABLE IF NOT EXISTS blockedContacts (remoteID TEXT PRIMARY KEY, "
    "timestamp INTEGER DEFAULT (datetime('now','localtime')));";

// The user's own receipts (delivered 5, read 6) that went out and whose
// answer has not come: sent again after each login until it does. Kept with
// the time the receipt carried, so that each copy says the same. The table is
// the account's: another account's wipe empties it; a row whose message is
// gone owes nothing.
inline constexpr Sql kCreateOwedReceipts =
    "CREATE TABLE IF NOT EXISTS owedReceipts (messageID TEXT NOT NULL, status INTEGER NOT NULL, "
    "receiptTime TEXT, UNIQUE(messageID, status))";

// Indexes of the history table, created at every open (new and migrated files).
// They change no result; the store benchmark shows where they pay: the call and
// SMS pages of one number, the newest call and the unread counters would
// otherwise scan the whole table.
inline constexpr Sql kCreateHistoryIndexByNumber =
    "create index if not exists historyByNumber on history (remoteNumber, recordType, "
    "startTime)";
inline constexpr Sql kCreateHistoryIndexByType =
    "create index if not exists historyByType on history (recordType, startTime)";
inline constexpr Sql kCreateHistoryIndexUnread =
    "create index if not exists historyUnread on history (status, recordType, remoteNumber)";

// Indexes of the chat reads, created after the migrations (an old file gains
// dissappearTime only in a migration step). The read benchmark shows each pays:
// - the disappearing sweep before every page and list visits only stamped rows;
// - one conversation's rows in time order: pages stop after their limit, and
//   the chat list finds each conversation's latest entry by one probe;
// - one conversation's rows in the order they were stored (the rowid follows
//   the number in every index): the archived list finds each archived
//   conversation's last stored row by one probe;
// - the unread rows by conversation, with every column the unread counts
//   test, so that a list entry's count is one probe that never touches the
//   table (a partial index SQLite prefers for it only because it covers them).
inline constexpr Sql kCreateHistoryIndexDisappearing =
    "create index if not exists historyDisappearing on history (dissappearTime) where "
    "dissappearTime is not null";
inline constexpr Sql kCreateHistoryIndexByNumberTime =
    "create index if not exists historyByNumberTime on history (remoteNumber, startTime)";
inline constexpr Sql kCreateHistoryIndexByNumberStored =
    "create index if not exists historyByNumberStored on history (remoteNumber)";
inline constexpr Sql kCreateHistoryIndexUnreadByNumber =
    "create index if not exists historyUnreadCounts on history (remoteNumber, groupStatus, "
    "recordType, status) where (status = 4 OR status = 5)";
// The missed calls not yet counted as seen, by number, with every column
// their unread count tests: the count reads only them, not every call of the
// number (most rows are no missed call, so the index stays small).
inline constexpr Sql kCreateHistoryIndexMissedCalls =
    "create index if not exists historyMissedCalls on history (remoteNumber, "
    "missedCallCountStatus, direction, recordType, messageID) where missedCallCountStatus = 1 "
    "AND direction = 2";
// The starred rows in time order: the starred list walks back from the newest
// and stops after its limit, where reading every message row by kind grew
// with the whole table. The index's condition is the statement's own term,
// text literal and all: SQLite uses a partial index only for a query whose
// WHERE clause implies the index's, and 1 would not match '1'. Only starred
// rows enter it, so an insert of an unstarred row does not touch it.
inline constexpr Sql kCreateHistoryIndexStarred =
    "create index if not exists historyStarred on history (starChat, startTime) where "
    "starChat = '1'";
// The unread index of earlier builds, without the status column: SQLite
// preferred the (remoteNumber) index to it for a conversation's count.
inline constexpr Sql kDropHistoryIndexUnreadEarlier = "drop index if exists historyUnreadByNumber";
// The trigram index of the searched history columns: a prefilter for message
// search, never its answer. External content, so the text is stored once (in
// history). Case is folded, more widely than LIKE folds it, so the index finds
// every row LIKE would.
//
// Rows are not indexed by the statements that write them; a search folds what
// is missing into the index in one statement before it reads it. Indexing row
// by row cost a burst of inserts inside a transaction most of its time (each
// statement there holds a savepoint, at which the index writes out what it has
// gathered), and so did any trigger on insert: a statement with one keeps a
// journal of its own. So an insert runs no trigger at all. historyTextFolded
// holds the highest id the index has seen (`upTo`): history's ids only grow
// (AUTOINCREMENT, and the store never chooses one), so every row above it is
// new, and every row at or below it is indexed unless its id waits in
// historyTextPending. An edit of an indexed row takes it out of the index (by
// its old text, which only the trigger still has) and makes it wait; so does a
// deletion, minus the waiting. The update trigger fires only for the indexed
// columns, so status updates touch neither.
inline constexpr Sql kCreateHistoryText =
    "create virtual table historyText using fts5(caption, data, fileName, remoteNumber, "
    "userMentionData, content='history', content_rowid='recordID', "
    "tokenize='trigram case_sensitive 0')";
inline constexpr Sql kCreateHistoryTextPending =
    "create table if not exists historyTextPending (recordID INTEGER PRIMARY KEY)";
inline constexpr Sql kCreateHistoryTextFolded =
    "create table if not exists historyTextFolded (upTo INTEGER NOT NULL)";
// Every row there is counts as seen: for an index filled from history, or one
// whose earlier triggers kept it in step (rows that wait stay waiting).
inline constexpr Sql kClearHistoryTextFolded = "delete from historyTextFolded";
inline constexpr Sql kStartHistoryTextFolded =
    "insert into historyTextFolded (upTo) select coalesce(max(recordID), 0) from history";
#define YX_HISTORY_TEXT_COLUMNS "caption, data, fileName, remoteNumber, userMentionData"
#define YX_HISTORY_TEXT_UP_TO "(select upTo from historyTextFolded)"
#define YX_HISTORY_TEXT_REMOVE                                                                 \
    "insert into historyText (historyText, rowid, " YX_HISTORY_TEXT_COLUMNS                    \
    ") select 'delete', old.recordID, old.caption, old.data, old.fileName, old.remoteNumber, " \
    "old.userMentionData where old.recordID <= " YX_HISTORY_TEXT_UP_TO                         \
    " and not exists (select 1 from historyTextPending where recordID = old.recordID); "       \
    "delete from historyTextPending where recordID = old.recordID;"
inline constexpr Sql kCreateHistoryTextDelete =
    "create trigger historyTextOnDelete after delete on history begin " YX_HISTORY_TEXT_REMOVE
    " end";
inline constexpr Sql kCreateHistoryTextUpdate =
    "create trigger historyTextOnUpdate after update of recordID, " YX_HISTORY_TEXT_COLUMNS
    " on history begin " YX_HISTORY_TEXT_REMOVE
    " insert or ignore into historyTextPending select new.recordID where new.recordID "
    "<= " YX_HISTORY_TEXT_UP_TO "; end";
// Whether rows wait, and their folding into the index (one savepoint): the
// edited ones, then the new ones, then the new mark.
inline constexpr Sql kAnyHistoryTextPending =
    "select exists (select 1 from historyTextPending) or coalesce((select max(recordID) from "
    "history), 0) > " YX_HISTORY_TEXT_UP_TO;
inline constexpr Sql kFoldHistoryTextPending =
    "insert into historyText (rowid, " YX_HISTORY_TEXT_COLUMNS
    ") select h.recordID, h.caption, h.data, h.fileName, h.remoteNumber, h.userMentionData from "
    "historyTextPending p join history h on h.recordID = p.recordID";
inline constexpr Sql kFoldHistoryTextNew =
    "insert into historyText (rowid, " YX_HISTORY_TEXT_COLUMNS
    ") select recordID, caption, data, fileName, remoteNumber, userMentionData from history "
    "where recordID > " YX_HISTORY_TEXT_UP_TO;
inline constexpr Sql kClearHistoryTextPending = "delete from historyTextPending";
inline constexpr Sql kMarkHistoryTextFolded =
    "update historyTextFolded set upTo = max(upTo, coalesce((select max(recordID) from "
    "history), 0))";
#undef YX_HISTORY_TEXT_REMOVE
#undef YX_HISTORY_TEXT_UP_TO
#undef YX_HISTORY_TEXT_COLUMNS
// Fills the index from the rows history holds (a file that had none).
inline constexpr Sql kRebuildHistoryText =
    "insert into historyText (historyText) values ('rebuild')";
// The index, its bookkeeping and its triggers (of every form), by name.
inline constexpr Sql kHistoryTextObjects =
    "select name from sqlite_master where name in ('historyText', 'historyTextPending', "
    "'historyTextFolded', 'historyTextOnInsert', 'historyTextOnDelete', 'historyTextOnUpdate', "
    "'historyTextInsert', 'historyTextDelete', 'historyTextUpdate')";
inline constexpr const char* const kHistoryTextCurrent[] = {
    "historyText", "historyTextPending", "historyTextFolded", "historyTextOnDelete",
    "historyTextOnUpdate"};
// The earlier forms keep an index in step with history: row by row, or with
// every row not indexed yet waiting in historyTextPending (an insert trigger).
inline constexpr const char* const kHistoryTextRowByRow[] = {
    "historyText", "historyTextInsert", "historyTextDelete", "historyTextUpdate"};
inline constexpr const char* const kHistoryTextWaiting[] = {
    "historyText", "historyTextPending", "historyTextOnInsert", "historyTextOnDelete",
    "historyTextOnUpdate"};
inline constexpr Sql kDropHistoryTextTriggers[] = {
    "drop trigger if exists historyTextOnInsert", "drop trigger if exists historyTextOnDelete",
    "drop trigger if exists historyTextOnUpdate", "drop trigger if exists historyTextInsert",
    "drop trigger if exists historyTextDelete",   "drop trigger if exists historyTextUpdate",
};
inline constexpr Sql kDropHistoryTextTable = "drop table if exists historyText";
inline constexpr Sql kDropHistoryTextPending = "drop table if exists historyTextPending";

}  // namespace yx::store::schema
