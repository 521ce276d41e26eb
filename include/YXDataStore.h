#pragma once
// YXDataStore: the SDK's local database of calls, messages, SMS, status posts,
// contacts, groups and per-conversation settings.
//
// One SQLite file, "quelnet.sqlite" in the documents folder, opened once per
// process by sharedInstance() and kept open until the process ends (the store
// is never destroyed, so threads still writing while the process exits find it
// alive). The file and its companions are private to the user (mode 0600), in
// a folder of mode 0700 when the store creates it.
//
// Every operation may be called from any thread and runs synchronously on it;
// each statement and each transaction runs under the store's one mutex, which
// is never held while the store posts a notification or hands a log line to
// the host's sink. Values always travel as bound parameters, so text of any
// content (quotes, NUL bytes, invalid UTF-8) is stored exactly as given.
//
// Failures of the database are logged once, with the operation's name, and the
// operation returns its empty result (false, 0, -1, nullptr or nothing). Every
// write returns whether it committed: false when the write failed (a full disk,
// an I/O error, a file another connection keeps locked for longer than the
// store waits, such as another process of the SDK on the same folder running a
// long batch), and the caller must then not act as if stored; nothing was
// changed then, and its notification is not posted. A write with nothing to do
// (a status that does not move, no row to copy from, no row to delete) counts
// as stored.
//
// Times are local-time text "yyyy-MM-dd HH:mm:ss.SSS" (see YXTimeText.h).

#include <YXCallHistoryIndex.h>
#include <YXExport.h>
#include <YXHistory.h>
#include <YXHistoryIndex.h>
#include <YXNumber.h>
#include <YXStoreTypes.h>
#include <yx/Value.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <yx/Value.h>

class YXContact;
class YXGroup;

// What an edit of a stored row came to.
enum class YXRowEdit {
    Edited,     // the row has the new text
    NoSuchRow,  // no row matched; nothing was written
    NotStored,  // the write failed
};

namespace yx::store {
class DataStoreFactory;
class StoreAccess;
class ContactDirectory;
class StatusRemote;
}  // namespace yx::store

// The schema version this SDK writes.
inline constexpr float DB_VERSION = 11.0f;

class YX_EXPORT YXDataStore {
  public:
    // The one store of the process: created and opened on the first call (other
    // callers wait until the open is done), with the documents folder of
    // yx::platform::Paths, the settings given to yx::store::setSharedStoreSettings()
    // and the system clock. Never destroyed.
    static YXDataStore& sharedInstance();

    // For the stores the SDK makes for itself; never call it on the shared one.
    ~YXDataStore();
    YXDataStore(const YXDataStore&) = delete;
    YXDataStore& operator=(const YXDataStore&) = delete;

    // ---- The file

    // Opens or creates the file, creates missing tables and migrates an older
    // schema. False when the file cannot be opened. A migration step that fails
    // is logged and left for the next open; the file opens with what it has.
    bool openDatabaseConnection();
    // Creates the nine tables that do not exist yet. False when the history
    // table cannot be created (nothing else is tried then).
    bool createTables();
    // Whether an existing file must be migrated (also sets the password-hash setting).
    bool isUpgradeNeeded();
    // Runs the migration steps from the stored version on, each in one
    // transaction, and stores DB_VERSION. A step that does not commit stops the
    // chain: the stored version is then the version that step starts from.
    void upgradeDB();
    // Logs `code` with the connection's error when it is not SQLITE_OK (0); true then.
    bool isDBError_inMethod(int code, const char* method);
    void initialize() {}
    void deinitialize() {}

    std::filesystem::path databasePath() const;
    std::filesystem::path dataFolder() const;
    // How many statements found the file locked by another connection (another
    // process writing it) and waited for the lock, since the store was made.
    // A reader elsewhere never makes one wait. Any thread.
    std::uint64_t busyWaitCount() const;
    // Where this run's open set the store's file aside (a file that could not
    // be read as a database; see kYXDataStoreResetNotification), or nullopt
    // when it kept the file. For a host that starts observing after the open.
    // Any thread.
    std::optional<std::string> setAsidePath() const;

    // Creation time of the user's status group; nullopt without one.
    std::optional<YXDate> getStatusGroupCreationDate();
    // Debugging dump of the history table to the console.
    void logDBToConsole();

    // ---- Lookups by message id

    // The whole row, or nullptr. (getHistoryRecordByMessageID, below, reads
    // only three of its columns.)
    std::shared_ptr<YXHistory> getHistoryRecordByID(std::string_view messageID);
    // As getHistoryRecordByID, but nullopt when the read fails: a failed read
    // is not "no row" (a null pointer).
    [[nodiscard]] std::optional<std::shared_ptr<YXHistory>> historyRecordByID(
        std::string_view messageID);
    bool isHistoryRecordExists(std::string_view messageID);
    // The row's status, or -1 when there is no row.
    std::int64_t chatStatusForMessageID(std::string_view messageID);
    // Whether the groups table has this group (any kind, left or not); false
    // also when the read fails.
    bool isGroupExists(std::string_view groupID);
    // As isGroupExists, but nullopt when the read fails: a failed read is not
    // "no group".
    [[nodiscard]] std::optional<bool> groupExists(std::string_view groupID);

    // ---- Message inserts: the row writes the SDK makes for its own messages.
    // A host's messages go out through YXChat, YXSms and YXCall, which write
    // their rows; a row inserted here sends nothing. One row each; a message id
    // already stored leaves the existing row as it was. Time arguments are
    // time-stamp text. Each returns whether the message's row is in the file
    // (committed, or there already): false when the write failed (a full disk,
    // an I/O error, a file another connection keeps locked), and the caller
    // must then not act as if stored.

    bool
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view sms,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType_messageType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType, std::int64_t messageType);
    bool
    addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType_messageType(
        std::string_view messageID, std::string_view number, std::string_view message,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::int64_t groupStatusType, std::int64_t messageType);

    // Media rows: `payload` is the file's storage key.
    bool
    addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldchatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentDocument_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentAudio_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentVideo_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view payload, std::string_view toNumber,
        std::string_view fromNumber, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t transferStatus, std::string_view localPath,
        std::string_view fileName, std::int64_t fileSize, std::string_view contentType,
        std::string_view thumbnailKey, std::int64_t thumbnailStatus, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType);

    // A bare video row: no member, no status; the time is now.
    bool addHistoryRecord_sentToNumber_forVideo_direction_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view video,
        std::int64_t direction, std::int64_t groupStatusType);
    // Latitude and longitude are kept to six decimals.
    bool
    addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view location,
        double latpos, double lonpos, std::string_view member, std::string_view timestamp,
        std::int64_t direction, std::int64_t status, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view location,
        double latpos, double lonpos, std::string_view member, std::string_view timestamp,
        std::int64_t direction, std::int64_t status, std::string_view oldChatID,
        std::int64_t msgStatus, std::string_view caption, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view contact,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::int64_t groupStatusType);
    bool
    addHistoryRecord_sentToNumber_forContact_memberNumber_timestamp_direction_status_oldChatID_msgStatus_caption_groupStatusType(
        std::string_view messageID, std::string_view number, std::string_view contact,
        std::string_view member, std::string_view timestamp, std::int64_t direction,
        std::int64_t status, std::string_view oldChatID, std::int64_t msgStatus,
        std::string_view caption, std::int64_t groupStatusType);
    // An info notice: always outgoing (0) and viewed (6), so it never counts as unread.
    bool addHistoryRecord_sentToNumber_forInfo_timestamp_groupStatusType_memberNumber(
        std::string_view messageID, std::string_view number, std::string_view info,
        std::string_view timestamp, std::int64_t groupStatusType, std::string_view member);

    // Copies the replied-to message into the reply columns of the new row
    // `chatID`; in a group the reply names the member who wrote it. True also
    // when there is no replied-to row to copy.
    [[nodiscard]] bool addReplyDataToChatID_withOldChatID(std::string_view chatID,
                                                          std::string_view oldChatID);
    // Stores `message` as an incoming, viewed text of `number` and posts
    // "ChatNotification" on the calling thread; a message that could not be
    // stored is logged, not posted, and false. Sends nothing.
    bool sendSupportMessageToNumber_withMessage(std::string_view number, std::string_view message);

    // ---- Row updates

    [[nodiscard]] bool historyRecord_updateStartTime_endTime(std::string_view messageID,
                                                             std::string_view startTime,
                                                             std::string_view endTime);
    [[nodiscard]] bool historyRecord_updateDeliveredTime(std::string_view messageID,
                                                         std::string_view deliveredTime);
    // Sets the direction of a call row and of its entries in the chat, then posts
    // "ChatReloadNotification" on the calling thread.
    [[nodiscard]] bool historyRecord_updateDirection(std::string_view callID,
                                                     std::int64_t direction);
    // Moves the row's status forward; a status not above the stored one changes
    // nothing (and counts as stored). 2 and 5 also set deliveredTime, 3 and 6 endTime.
    [[nodiscard]] bool historyRecord_updateStatus_timestamp_groupStatus(std::string_view messageID,
                                                                        std::int64_t status,
                                                                        std::string_view timestamp,
                                                                        std::int64_t groupStatus);
    [[nodiscard]] bool historyRecord_updateStatus_timestamp(std::string_view messageID,
                                                            std::int64_t status,
                                                            std::string_view timestamp);
    bool historyRecord_updateTransferStatus(std::string_view messageID,
                                            std::int64_t transferStatus);
    bool historyRecord_updateThumbnailTransferStatus(std::string_view messageID,
                                                     std::int64_t thumbnailStatus);
    // Turns the row into a deletion notice (bypasses the status rule).
    [[nodiscard]] bool
    addWaterMarkForRemoteDeleteMessagesWithID_withMessage_andWithStatus_andRecordType(
        std::string_view messageID, std::string_view notice, std::int64_t status,
        std::int64_t recordType);
    // Marks the row edited and pending again, then posts "ChatEditNotification"
    // on the calling thread; nothing is posted when the update failed.
    [[nodiscard]] bool updateEditedMsgWithText_forMessageID(std::string_view text,
                                                            std::string_view messageID);

    // ---- Group receipts

    // A receipt delivered again replaces the member's earlier one.
    [[nodiscard]] bool historyRecord_addStatus_forMember_inGroup_timestamp_groupStatus(
        std::string_view messageID, std::int64_t status, std::string_view member,
        std::string_view groupID, std::string_view timestamp, std::int64_t groupStatus);
    // True when every member but the sender has sent a delivered (read) receipt.
    bool historyRecordIsMessageDeliveredToAll_inGroup(std::string_view messageID,
                                                      std::string_view groupID);
    bool historyRecordIsMessageSeenByAll_inGroup(std::string_view messageID,
                                                 std::string_view groupID);
    void logGroupChatStatusToConsole();

    // ---- Deletes

    [[nodiscard]] bool deleteHistoryRecord(std::string_view messageID);
    bool deleteChatForMessageID(std::string_view messageID);
    bool deleteHistoryForNumber(std::string_view number);
    bool deleteSMSHistoryForNumber(std::string_view number);
    // The conversation's messages, notices and call entries; calls, SMS and
    // status posts stay.
    bool deleteChatHistoryWithNumber(std::string_view number);
    // Without media only texts and call entries go; without starred the
    // starred ones stay.
    bool deleteChatHistoryWithNumber_WithMedia_andWithStarredChat(std::string_view number,
                                                                  bool withMedia, bool withStarred);
    // The group, its members, receipts, viewers and history; false when any of
    // them could not be deleted (a repeat deletes what is left).
    [[nodiscard]] bool deleteGroupCompletelyWithGroupID(std::string_view groupID);
    // True for an outgoing row and for an id with no row.
    bool isMsgSentByMe(std::string_view messageID);

    // ---- Pending work, for the client's retries. Each list is ordered by
    // startTime, oldest first; nullopt when the query cannot be prepared.

    // The conversations with a pending request: an outgoing message not yet
    // accepted (status 0), a receipt not yet sent (status 4) or a download of
    // a file or thumbnail waiting or failed (state 1 or 4). Each conversation once.
    std::optional<std::vector<std::string>> fetchNumbersWithPendingRequests();
    // That conversation's pending requests. localPath as stored (NULL: none);
    // thumbnailPath joined to the data folder.
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingRequestsByNumber(
        std::string_view number);
    // That conversation's downloads to take up: a file or a thumbnail waiting
    // or failed (state 1 or 4). localPath and thumbnailPath as stored (NULL:
    // empty).
    std::optional<std::vector<std::shared_ptr<YXHistory>>> fetchPendingDownloadsByNumber(
        std::string_view number);
    // Call recordings waiting for upload (recordingFlag 1, transfer state 5):
    // kQZMessageID the call id, kQZFileName the recording file.
    std::optional<std::vector<yx::Dictionary>> fetchPendingCallRecordings();

    // True when a history row other than `messageID`'s names `name` (a path
    // relative to the data folder) as its local file or its thumbnail: a
    // download into that name would replace another message's file. True
    // as well when the store cannot tell.
    bool isDataFileInUse(std::string_view name, std::string_view messageID);

    // ---- Batches

    // Runs `body` as one transaction under the store's mutex: the operations the
    // body calls on this store from this thread join it, other threads wait
    // until it ends. The notifications those operations post are posted after
    // the commit, in order. Returns true when the batch committed. A body that
    // returns false or throws, or a commit that fails (another connection
    // holding the file past the busy timeout, a full disk), rolls the whole
    // batch back and drops its notifications; a throw goes on to the caller.
    // A batch inside a batch joins the outer one and returns what its body
    // returned; the outer batch decides.
    //
    // What the body may call: the history inserts (messages, media, locations,
    // contact cards, calls), the history row updates and reads, and the
    // one-column contact updates (contactRecord_updateName ...). Not:
    //  - operations with a transaction of their own, which fail inside a batch:
    //    deleteCallHistoryByIndex, deleteCallHistoryForNumbers,
    //    addMultipleContactRecords and the contact updates of several numbers
    //    (update...ForNumbers_withStatus, contactRecord_updateBlockedStatus,
    //    contactRecord_updateFavouriteNameContact, updateMuteStatusForNumber_...);
    //  - operations that print to the console or reach the contact list
    //    (the chat and status lists, deleteCallHistoryByNumber), and any host
    //    code or other lock: the body runs under the store's mutex.
    bool performBatch(const std::function<bool()>& body);

    // ---- Call rows. A call id already stored keeps its row; the call then
    // adds no chat entry either. Voice and video calls (call type 0 or 1) also
    // leave an entry in the chat with the number (record type 18 or 19, data =
    // the call id) and post "ChatReloadNotification" on the calling thread.
    // The inserts and updates return whether they stored (a known call id
    // counts as stored); the row and its chat entry are stored together or
    // not at all, and nothing is posted for rows that were not stored.

    bool addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status);
    bool
    addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status_andDestinationDIDNumber(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status, std::string_view didNumber);
    bool
    addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status, std::int64_t countNeeded);
    bool
    addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded_andDestinationDIDNumber(
        std::string_view callID, std::string_view toNumber, std::string_view fromNumber,
        std::string_view startTime, std::string_view endTime, std::int64_t direction,
        std::int64_t callType, std::int64_t status, std::int64_t countNeeded,
        std::string_view didNumber);
    bool
    addCallLogToChatHistoryToNumber_fromNumber_startTime_endTime_direction_callType_status_callId(
        std::string_view toNumber, std::string_view fromNumber, std::string_view startTime,
        std::string_view endTime, std::int64_t direction, std::int64_t callType,
        std::int64_t status, std::string_view callID);
    bool
    addCallLogToChatHistoryToNumber_fromNumber_startTime_endTime_direction_callType_status_callId_andDestinationDIDNumber(
        std::string_view toNumber, std::string_view fromNumber, std::string_view startTime,
        std::string_view endTime, std::int64_t direction, std::int64_t callType,
        std::int64_t status, std::string_view callID, std::string_view didNumber);

    [[nodiscard]] bool historyRecordSetViewedStatusForCall(std::string_view callID);
    [[nodiscard]] bool historyRecord_setCallRecordingPath(std::string_view callID,
                                                          std::string_view path);
    bool resetMissedCallCountForMessageID(std::string_view callID);

    // Call lists append to `out` (never cleared), newest first.
    // For a call list (a "Recents" screen): getCallHistoryIndexRecords_groupedBy
    // (1: an entry per run of consecutive calls of one number, day, direction
    // and kind, newest first; 0: an entry per number); for its "missed" tab:
    // getCallHistoryIndexForMissedCalls; for the calls of one entry:
    // getCallHistory_forNumber_withRecordLimit (a contact with several numbers:
    // _forContact_). getRecentCall is the newest call alone, and
    // getCallHistoryIndexRecordsGroupedByContact the same calls shaped as chat
    // list entries (YXHistoryIndex), for a list that mixes both.
    void getCallHistory_forNumber_withRecordLimit(std::vector<std::shared_ptr<YXHistory>>& out,
                                                  std::string_view number, std::uint64_t limit);
    // The calls of any of `numbers`; the limit counts rows over all of them.
    void getCallHistory_forNumbers_withRecordLimit(std::vector<std::shared_ptr<YXHistory>>& out,
                                                   const std::vector<std::string>& numbers,
                                                   std::uint64_t limit);
    // The calls of the contact's numbers (in their order); the limit counts rows
    // over all of them. A contact without numbers gives nothing.
    void getCallHistory_forContact_withRecordLimit(std::vector<std::shared_ptr<YXHistory>>& out,
                                                   const YXContact& contact, std::uint64_t limit);
    // The newest call, or null.
    std::shared_ptr<YXHistory> getRecentCall();
    // One entry per remote number over every row (unreadCount: all its rows).
    void getCallHistoryIndexRecordsGroupedByContact(
        std::vector<std::shared_ptr<YXHistoryIndex>>& out);
    bool isChatRecordsExist();
    // Grouping 1: runs of consecutive calls (same day, number, direction and
    // kind); any other value: one entry per number.
    void getCallHistoryIndexRecords_groupedBy(std::vector<std::shared_ptr<YXCallHistoryIndex>>& out,
                                              std::int64_t grouping);
    void getCallHistoryIndexForMissedCalls(std::vector<std::shared_ptr<YXCallHistoryIndex>>& out);
    std::int64_t getUnreadMissedCallsCountForRemoteNumber(std::string_view number);
    std::int64_t getUnreadMissedCallsCountForCallHistoryIndex(const YXCallHistoryIndex& index);
    bool getMissedCallCountStatusForMessageID(std::string_view callID);
    // nullopt when there is no row or no DID number.
    std::optional<std::string> getDestinationToNumber(std::string_view messageID);

    bool deleteCallHistoryForContact(const YXContact& contact);
    bool deleteCallHistoryForNumbers(const std::vector<std::string>& numbers);
    // One transaction; the first delete that fails stops the rest and undoes
    // the ones before it.
    bool deleteCallHistoryByIndex(const YXCallHistoryIndex& index);
    bool deleteCallHistoryByRecordID(std::int64_t recordID);
    bool deleteCallHistoryByNumber(std::string_view number);
    bool deleteAllSMSRecords();
    bool deleteAllHistory();
    // Empties every table but the settings kept outside; files stay. Each
    // table on its own: false when any of them was not emptied.
    bool deleteAll();

    // ---- Unread counters. nullopt when a statement fails; never an empty dictionary.
    //
    // Which counter for what: the application's badge is getNotificationCount's
    // "badgeCount" (numbers with unseen calls plus conversations with unread
    // messages, status posts not counted); getBadgeCount gives the two parts for
    // a calls tab and a chats tab ("chatCount" counting status posts too); a
    // line of the chat list shows its YXHistoryIndex's unreadCount (that
    // conversation's unread rows). A row stops counting once the clear calls
    // below mark it viewed.

    // "callCount" (rows), "chatCount", "badgeCount", "statusCount", "smsCount".
    std::optional<yx::Dictionary> getNotificationCount();
    // "callCount" (numbers), "chatCount" (status groups included).
    std::optional<yx::Dictionary> getBadgeCount();
    bool clearCallNotificationCount();
    bool clearCallNotificationCountForNumber(std::string_view number);
    // getAllContactsNumbersForNumber (with the contact operations) clears the same rows.
    bool clearChatNotificationCount();
    bool clearSMSNotificationCount();
    bool clearSMSNotificationCountForNumber(std::string_view number);

    // ---- SMS lists

    // One entry per number with SMS rows (its newest SMS), by number; unreadCount
    // counts its SMS with status 4 or 5 (a NULL group status never counts).
    void getSMSHistoryRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out);
    // The number's newest `limit` SMS, oldest first.
    void getSMSHistoryRecords_forNumber_withRecordLimit(
        std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::uint64_t limit);
    // One entry per conversation over text and media rows (its last stored one).
    void getUserfiles(std::vector<std::shared_ptr<YXHistoryIndex>>& out);
    // ---- Contacts (one row per known number) and blocked numbers
    //
    // Numbers are matched exactly as given; only contactRecord_updateBlockedStatus
    // puts a missing "+" in front. Lists come in the order the database returns
    // them. A read that fails returns its empty result (nullptr for the
    // single-number reads); a number without a row reads as a new, empty YXNumber.
    // profilePhotoPath is the picture's full path in the "profile" folder of the
    // documents folder once it is downloaded (downloadStatus 2), else "".

    // Every row; the only read that fills sipusername.
    std::vector<std::shared_ptr<YXNumber>> getAllContactsNumbers();
    // The same, each record made by `make` (a caller that places its records
    // in memory of its own); a null record ends the read there.
    std::vector<std::shared_ptr<YXNumber>> getAllContactsNumbers(
        const std::function<std::shared_ptr<YXNumber>()>& make);
    // Every row by its number.
    std::unordered_map<std::string, std::shared_ptr<YXNumber>> fetchContactRecordsDictionary();
    // One contact per row: a new UUID as record id, the row's address-book name
    // as name, the row's number (with nativename) as its one number.
    std::vector<std::shared_ptr<YXContact>> getAllYXContacts();
    // The rows of app users (contactStatus 1), with nativename.
    std::vector<std::shared_ptr<YXNumber>> getAllYXAppContacts();
    std::shared_ptr<YXNumber> fetchContactRecord(std::string_view number);
    std::shared_ptr<YXNumber> fetchYXNumberRecord(std::string_view number);
    // Like fetchContactRecord, but an empty YXNumber (never nullptr) on failure.
    std::shared_ptr<YXNumber> getProfilePicForRemoteUser(std::string_view number);
    // The row of that SIP user name (the last one read when several match).
    std::shared_ptr<YXNumber> fetchContactNameBySipusernameRecord(std::string_view sipUsername);
    // Debugging dump of the contacts table to the console.
    void logContactsToConsole();

    bool isContactSaved(std::string_view number);
    // Exactly the number given: no "+" is added.
    bool isContactBlocked(std::string_view number);
    bool isFavouriteContact(std::string_view number);
    // "" when the number is no favourite or its favourite name is unset;
    // nullopt when the read fails.
    std::optional<std::string> getFavouriteNameForNumber(std::string_view number);
    // nullopt when the number has no row.
    std::optional<std::string> getUserStatusForNumber(std::string_view number);

    std::vector<std::string> getAllFavouriteContacts();
    // Numbers excluded from status posts (groupStatus 1).
    std::vector<std::string> getStatusPrivacyExceptContacts();
    // While the status privacy is 2: the app users chosen to see status posts;
    // otherwise empty.
    std::vector<std::string> getStatusPrivacyOnlyShareWithContacts();
    // Appends the numbers with groupStatus 1 to `numbers`.
    void fetchSelectedContactsForGroupStatus(std::vector<std::string>& numbers);
    // The app users' numbers with that groupStatus, less the blocked ones.
    std::vector<std::string> fetchNumbersForaGroupStatusfromContacts(std::int64_t groupStatus);
    // Appends every blocked number to `numbers`.
    void fetchBlockedContacts(std::vector<std::string>& numbers);
    // Remote numbers of the history by falling row count; a negative limit
    // means all of them.
    std::vector<std::string> getFrequentlyUsedContactsWithLimit(std::int64_t limit);

    // New rows (pending add, status unknown) in one transaction; a number that
    // already has a row keeps it unchanged (and counts as stored). Any other
    // failure stores none of them. The element's sipusername is not written.
    bool addMultipleContactRecords(const std::vector<std::shared_ptr<YXNumber>>& numbers);
    // A row for a number blocked without being saved; `name` is not stored. A
    // number that already has a row keeps it (and counts as stored).
    bool addContactRecord_name(std::string_view number, std::string_view name);

    // One column of the number's row each; false when the write failed (a
    // number without a row is no failure: nothing was there to change).
    bool contactRecord_updateName(std::string_view number, std::string_view name);
    bool contactRecord_updateStatusText(std::string_view number, std::string_view statusText);
    bool contactRecord_updateProfileImage(std::string_view number, std::string_view imageKey);
    bool contactRecord_updateContactSipUsername(std::string_view number,
                                                std::string_view sipUsername);
    bool contactRecord_updateMobileNumber(std::string_view number, std::string_view mobileNumber);
    bool contactRecord_updateSyncStatus(std::string_view number, std::int64_t status);
    bool contactRecord_updateContactStatus(std::string_view number, std::int64_t status);
    bool contactRecord_updateProfileSyncStatus(std::string_view number, std::int64_t status);
    bool contactRecord_updateDownloadStatus(std::string_view number, std::int64_t status);
    // These two post "ReloadContactNotification" on the calling thread once stored.
    bool contactRecord_updateFavouriteContact(std::string_view number, bool favourite);
    bool contactRecord_updateFavouriteNameContact(std::string_view number,
                                                  std::string_view favouriteName);

    // One transaction each: every number or, when a write fails, none.
    bool updateSyncStatusForNumbers_withStatus(const std::vector<std::string>& numbers,
                                               std::int64_t status);
    bool updateContactStatusForNumbers_withStatus(const std::vector<std::string>& numbers,
                                                  std::int64_t status);
    bool updateProfileSyncStatusForNumbers_withStatus(const std::vector<std::string>& numbers,
                                                      std::int64_t status);
    bool updateMuteStatusForNumber_withMuteStatus(std::string_view number, std::int64_t muteStatus);
    // Rewrites every contact's audience mark for status privacy `privacy`
    // (0 all, 2 only the listed numbers, anything else all but the listed
    // numbers, stored as 1) and stores the privacy, in one transaction; the
    // privacy setting is stored only when the marks committed.
    bool updateGroupStatusForNumbers_withStatus(const std::vector<std::string>& numbers,
                                                std::int64_t privacy);
    // Sets the blocked mark of the number's "+" form and adds it to (status 1)
    // or removes it from (any other status) the blocked numbers.
    bool contactRecord_updateBlockedStatus(std::string_view number, std::int64_t status);
    // Removes the row; blocked numbers, groups and history stay.
    bool deleteContactRecord(std::string_view number);
    // Every received or unread call row of the number becomes viewed.
    bool getAllContactsNumbersForNumber(std::string_view number);

    // ---- Chat: edits, disappearing messages, mentions, archive, status posts
    //
    // A conversation is a peer's number or a group's id.

    // An edit from the peer of an incoming text row: replaces the text and marks
    // it edited, keeping the row's status (an incoming row never goes back to
    // pending). Only the row of that conversation (and, with `member`, of that
    // sender) changes. When it did, "ChatEditNotification" is posted on the
    // calling thread.
    [[nodiscard]] YXRowEdit updateIncomingEditedMsgWithText_forMessageID_remoteNumber_memberNumber(
        std::string_view text, std::string_view messageID, std::string_view remoteNumber,
        std::optional<std::string_view> member);
    // The row's memberNumber (a group message's sender); nullopt without a row
    // or with a NULL member.
    std::optional<std::string> memberNumberForMessageID(std::string_view messageID);

    // Disappearing messages. The period code decides: 1 is 24 hours, 2 is 7
    // days, anything else is off. The three writers post
    // "ReloadChatNotification" on the calling thread, whatever the outcome.
    [[nodiscard]] bool
    insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
        std::string_view remoteID, bool on, std::int64_t periodMs, std::int64_t periodCode);
    [[nodiscard]] bool removeChatDisappearSettingForRemoteID(std::string_view remoteID);
    // 1 or 2, else 0 (also without a row).
    std::int64_t getChatDisappearValueForRemoteID(std::string_view remoteID);
    // Stamps the conversation's row of that message with the moment it
    // disappears (sent time plus the period, seconds since 1970); nothing when
    // the period is off or the row is not in that conversation (both count as
    // stored); false when the write failed.
    [[nodiscard]] bool checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
        std::string_view remoteID, std::string_view messageID, std::int64_t sentTimeMs);
    // The sent time as a number or numeric text (ms); anything else stamps nothing.
    [[nodiscard]] bool checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
        std::string_view remoteID, std::string_view messageID, const yx::Value& sentTimeMs);
    // Deletes every stamped row whose moment is before the device clock's now,
    // in conversations that still have the setting, then posts
    // "ChatReloadNotification" on the calling thread. Never waits for another
    // process's lock: false then (nothing deleted, nothing posted); the next
    // sweep deletes them.
    bool deleteAllDisappearChatsAfterExpiry();
    // The earliest moment (seconds since 1970) a stamped row of a conversation
    // that has the setting disappears; nullopt when there is none.
    std::optional<double> earliestDisappearTime();
    // The store's device clock.
    YXDate deviceNow() const;

    // Mentions: "[+123,Alice]" in a message's text. The display name is the
    // contact directory's name for the number when it has one, else the name
    // written in the text.
    bool checkHasNameMentionWithMessage(std::string_view text);
    // The text with each mention as <a href="number">@name</a> (name and number
    // HTML-escaped); when there was one, also stored as the row's
    // userMentionData. The text unchanged when there is none.
    std::string getFinalMessageWithMention_withMessageId(std::string_view text,
                                                         std::string_view messageID);
    // The text with each mention as "@name"; stores nothing.
    std::string getFinalMessageWithMention(std::string_view text);
    [[nodiscard]] bool updateUserMentionStringInDBFor_withFormattedMsg(std::string_view messageID,
                                                                       std::string_view formatted);
    // Stores the linked form of the text's mentions as the row's
    // userMentionData; true when it committed or the text has no mention.
    [[nodiscard]] bool keepMentionsOfText_forMessageID(std::string_view text,
                                                       std::string_view messageID);

    // Sets the conversation's archive mark (non-zero: archived), keeping its
    // other settings; posts "ArchiveChatNotification" on the main queue once stored.
    bool setArchiveforChat_withArchiveStatus(std::string_view remoteNumber, std::int64_t mark);

    // Status posts: whether the group is a status group, whether the message is
    // a status post.
    bool isGroupStatusExist(std::string_view groupID);
    bool isMessageIDExistStatusGroup(std::string_view messageID);
    // As the two above (false also when the read fails), but nullopt when the read fails.
    [[nodiscard]] std::optional<bool> statusGroupExists(std::string_view groupID);
    [[nodiscard]] std::optional<bool> messageIsStatusPost(std::string_view messageID);
    // Whether any history row is kept under the conversation key; nullopt when
    // the read fails.
    [[nodiscard]] std::optional<bool> conversationHasRows(std::string_view remoteNumber);
    // Records a member's receipt (2, 3) or view (5, 6) of a status post; any
    // other status, or one not above the post's own status, stores nothing
    // (and counts as stored).
    [[nodiscard]] bool
    statushistoryRecord_memberNumber_messageID_updateStatus_timestamp_groupStatus(
        std::string_view groupID, std::string_view member, std::string_view messageID,
        std::int64_t status, std::string_view timestamp, std::int64_t groupStatus);
    // ---- Status-post lists, viewers, expiry and deletes
    //
    // A status post is a history row with groupStatus 2 whose remoteNumber is
    // its status group and memberNumber its poster. A post is recent while it
    // is less than 24 hours old on the corrected clock (a post without a start
    // time is recent; one more than kStatusClockMargin in the future is not).
    // Entries get their group or contact from the contact directory (type 1,
    // 0, else 2).

    // How far ahead of `now` a post's start may lie and still count as recent:
    // what two devices' clocks may differ by.
    static constexpr std::chrono::minutes kStatusClockMargin{5};
    // Whether a post is recent, against the corrected time `now`.
    static bool isStatusWithin24Hours(const std::optional<YXDate>& startTime, YXDate now);
    // One entry per poster, its newest post, newest first; a poster whose
    // newest post is not recent is left out, and so is a blocked poster.
    // recordCount: the poster's posts. Others' list only: statusCount (viewed
    // posts) and muteStatusCount (1 for a muted contact).
    void getChatHistoryStatusIndexRecords_forself(std::vector<std::shared_ptr<YXHistoryIndex>>& out,
                                                  bool own);
    // The poster's recent posts, newest first; recordCount and unreadCount
    // count the poster's posts in the entry's status group.
    void getChatHistoryGroupStatusIndexRecords_memberNumber(
        std::vector<std::shared_ptr<YXHistoryIndex>>& out, std::string_view member);
    // The poster's newest recent post goes to `viewed` when every recent post
    // of that status group is viewed (status 6), else to `unviewed`; nothing
    // without a recent post.
    void getViewedGroupStatusIndexRecords_unviewedRecrods_memberNumber(
        std::vector<std::shared_ptr<YXHistoryIndex>>& viewed,
        std::vector<std::shared_ptr<YXHistoryIndex>>& unviewed, std::string_view member);
    // The poster (details' memberNumber) of that post.
    void getAllStatusMembers_messageID(std::vector<std::shared_ptr<YXHistoryIndex>>& out,
                                       std::string_view messageID);
    // Every status row (remoteNumber, memberNumber, messageID, groupStatus), newest first.
    void getChatIDforAllStatusRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out);
    // One entry per viewedStatus row of the post (the viewer in details'
    // remoteNumber, viewStatusCount the post's rows); nullopt when a read fails.
    // A member's view of the user's own post is a row of details' status 3
    // (YXHistoryStatusRead): the member's read receipt; 6 marks this user's
    // view of another user's post.
    std::optional<std::vector<std::shared_ptr<YXHistoryIndex>>>
    statushistoryRecordIsMessageSeenByAll_inGroup(std::string_view messageID,
                                                  std::string_view groupID);
    bool isGroupStatusRecord(std::string_view remoteNumber);
    bool isFromStatusHistoryWithMessageID(std::string_view messageID);
    // Every status post (the argument is not used).
    bool deleteStatusHistoryRecord(std::int64_t unused);
    // Every status group (the argument is not used).
    bool deleteContactGroupForStatus(std::int64_t unused);
    bool deleteContactGroupForSelfStatus(std::string_view groupID);
    // Asks the service to delete every own post and every status group, then
    // deletes the status groups and posts here; false when either delete
    // failed (the service requests are sent all the same).
    bool deleteAllGroupStatusIDandRecords();
    // Deletes each of the user's own posts that is 24 hours old by both the
    // corrected and the device's clock at the service, and its status group
    // here with every row stored under it.
    // Other users' posts stay (the lists hide them). False when a post could
    // not be read or its group not deleted (the next check deletes what is left).
    bool checkTimeDurationForStatusGreater24();
    // Where the two operations above send their service requests; held
    // weakly, replaced by the next call. Thread-safe.
    void setStatusRemote(std::weak_ptr<yx::store::StatusRemote> remote);

    // ---- Groups and their members
    //
    // Group ids and numbers are matched exactly as given. Member lists are
    // written one statement per number, each committed on its own: a reader on
    // another thread may see part of a list, and a list write returns false
    // when any number failed (written again, the list comes out whole). Every
    // write returns whether it committed. Text values are stored as given; a
    // missing text is stored as "". The list reads come in the order the
    // database returns them; a read that fails returns its empty result.

    // Active groups that are not status groups; phoneNumbers holds the member numbers.
    std::vector<std::shared_ptr<YXGroup>> fetchGroups();
    // Every status group, left or not.
    std::vector<std::shared_ptr<YXGroup>> fetchGroupsforStatus();
    // Every group of any kind and state, by its id.
    std::map<std::string, std::shared_ptr<YXGroup>> fetchGroupMap();
    // One group with its members as contacts (memberContacts) and their admin
    // marks; an empty YXGroup when no row matches, nullptr when the read fails.
    // A member the contact directory knows is the directory's shared contact,
    // whose admin mark then follows the group read last. Takes the directory's
    // locks, never under the store's mutex.
    std::shared_ptr<YXGroup> fetchGroup(std::string_view groupID);
    // The member numbers, admins included.
    std::vector<std::string> fetchNumbersInAGroupWithGroupID(std::string_view groupID);
    // As above (none also when the read fails), but nullopt when the read fails.
    [[nodiscard]] std::optional<std::vector<std::string>> groupMemberNumbers(
        std::string_view groupID);
    // The member numbers of a group read by fetchGroup, as number objects: a
    // contact with one number gives it unchecked; one with several gives those
    // that are members and not listed yet.
    std::vector<std::shared_ptr<YXNumber>> getNumbersInAGroup(const YXGroup& group);
    static bool isDuplicateNumber_addedInTemporaryArray(
        const YXNumber& number, const std::vector<std::shared_ptr<YXNumber>>& list);
    bool isContactIsAdminWithNumber_ForGroupID(std::string_view number, std::string_view groupID);
    // As above (false also when the read fails), but nullopt when the read fails.
    [[nodiscard]] std::optional<bool> contactIsAdmin(std::string_view number,
                                                     std::string_view groupID);
    // Ids of the active ordinary groups the number is a member of; nullopt on failure.
    std::optional<std::vector<std::string>> getAllGroupsInCommonWithNumber(std::string_view number);
    // 1, 2 or 3 as stored; 0 for anything else, for no row and on failure.
    std::int64_t getGroupTypeWith(std::string_view groupID);

    // A new group (active, photo not downloaded). A status group (2) when the
    // name begins with "status_" or the description holds both "appparam1" and
    // "appparam2". An id that already has a row keeps it unchanged.
    [[nodiscard]] bool addGroup_withName_description_andPhoto(std::string_view groupID,
                                                              std::string_view name,
                                                              std::string_view description,
                                                              std::string_view photo);
    // A new status group with the caller's creation time text.
    [[nodiscard]] bool addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
        std::string_view groupID, std::string_view name, std::string_view description,
        std::string_view photo, std::int64_t groupStatus, std::string_view creationTime);
    [[nodiscard]] bool updateGroup_withName(std::string_view groupID, std::string_view name);
    [[nodiscard]] bool updateGroup_withDescription(std::string_view groupID,
                                                   std::string_view description);
    // A new photo key: its download status goes back to 0.
    [[nodiscard]] bool updateGroup_withPhoto(std::string_view groupID, std::string_view photo);
    [[nodiscard]] bool updateGroup_downloadStatus(std::string_view groupID, std::int64_t status);
    // 3 only admins post, 0 everyone (written into the group status).
    [[nodiscard]] bool updateGroupPermission_withPermission(std::string_view groupID,
                                                            std::int64_t permission);
    // Marks the group deleted (left); its rows stay.
    [[nodiscard]] bool deleteGroup(std::string_view groupID);
    [[nodiscard]] bool activateGroup(std::string_view groupID);
    // Removes that member and marks the group left.
    [[nodiscard]] bool leaveGroup_member(std::string_view groupID, std::string_view number);
    // Admins are the members' marks; there is nothing to write: changes
    // nothing and logs once.
    void updateGroup_withAdminNumber(std::string_view groupID, std::string_view number);
    // A number already a member keeps its row and admin mark.
    [[nodiscard]] bool addNumbersToGroup_numbers(std::string_view groupID,
                                                 const std::vector<std::string>& numbers);
    [[nodiscard]] bool addNumbersToGroupStatus_numbers(std::string_view groupID,
                                                       const std::vector<std::string>& numbers);
    // Marks members as admins (a number that is no member stays none).
    [[nodiscard]] bool addAdminsToGroup_numbers(std::string_view groupID,
                                                const std::vector<std::string>& numbers);
    [[nodiscard]] bool deleteAdminsFromGroup_numbers(std::string_view groupID,
                                                     const std::vector<std::string>& numbers);
    [[nodiscard]] bool deleteNumbersFromGroup_numbers(std::string_view groupID,
                                                      const std::vector<std::string>& numbers);

    // ---- Chat history: pages, chat lists, receipts
    //
    // Every page and list first deletes the expired disappearing messages (and
    // so posts "ReloadChatNotification"). Lists are appended to, never cleared;
    // pages come oldest first. Ties on the time text come in the database's order.

    // The newest `limit` message, notice and call-entry rows of the conversation.
    void getChatHistoryRecords_forNumber_withRecordLimit(
        std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::uint64_t limit);
    // Every message row from the oldest unread one on, unbounded, when at least
    // `limit` message rows lie there; otherwise the plain page above.
    void getChatHistoryFromOldestUnreadMessage_forNumber_withOptionalRecordLimit(
        std::vector<std::shared_ptr<YXHistory>>& out, std::string_view number, std::int64_t limit);
    // The `limit` message rows just before the record (not status posts) in its
    // conversation. The record's time is its stored row's when it has one.
    void getChatHistoryRecords_before_withRecordLimit(std::vector<std::shared_ptr<YXHistory>>& out,
                                                      const YXHistory& record, std::uint64_t limit);
    // The oldest `limit` rows of the conversation, of any kind.
    void loadHistoryRecords_forNumber_withRecordLimit(std::vector<std::shared_ptr<YXHistory>>& out,
                                                      std::string_view number, std::uint64_t limit);
    // The chat list: one entry per conversation that is not archived, shown by
    // its latest message or call entry; pinned ones first (latest pin first),
    // then newest first. Groups come from fetchGroup(), contacts from the
    // contact directory. Unread counts go to the entries this call appends.
    void getChatHistoryIndexRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out);
    // The archived conversations, oldest latest row first.
    void getArchivedChatHistoryIndexRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out);
    // Every conversation of any row kind, by its last stored row, newest first.
    void loadHistoryIndexRecords(std::vector<std::shared_ptr<YXHistoryIndex>>& out);
    // remoteNumber, memberNumber and groupStatus of the row, or nullptr; its
    // other fields are left empty. The whole row: getHistoryRecordByID.
    std::shared_ptr<YXHistory> getHistoryRecordByMessageID(std::string_view messageID);
    // One entry per member that received (delivery) or read (display) the
    // group message, oldest first. A member the directory does not know is a
    // contact with only that number; a time text that does not parse gives none.
    struct Receipt {
        std::shared_ptr<YXContact> contact;  // "Contact"
        std::optional<YXDate> timestamp;     // "Timestamp"
    };
    void getDeliveryStatus_forMesssgeID(std::vector<Receipt>& out, std::string_view messageID);
    void getDisplayStatus_forMesssgeID(std::vector<Receipt>& out, std::string_view messageID);

    // ---- Message search. The text is matched anywhere in the searched columns
    // (ASCII case ignored; "%" and "_" in it are wildcards). Kinds: 13 photos and
    // videos, 14 links, 15 photos and videos among messages, 17 GIFs, any other
    // value that record type. Status posts are never found; oldest first.

    std::vector<std::shared_ptr<YXHistory>> searchChatHistoryRecordsWithRecordType_withText(
        std::int64_t kind, std::string_view text);
    std::vector<std::shared_ptr<YXHistory>>
    searchChatHistoryRecordsWithRecordType_withText_forRemoteNumber(std::int64_t kind,
                                                                    std::string_view text,
                                                                    std::string_view number);
    std::vector<std::string> searchChatForMessageIdsWithRecordType_withText_forRemoteNumber(
        std::int64_t kind, std::string_view text, std::string_view number);

    // ---- Per-chat settings. Each setter keeps the conversation's other
    // settings and, once the write committed, posts its notification on the
    // main queue, in call order; a write that failed returns false and posts
    // nothing.

    // Pin mark (non-zero: pinned) with the device clock's local time; "PinChatNotification".
    bool setPinforChat_withPinStatus(std::string_view remoteNumber, std::int64_t mark);
    // Mute value and its end (seconds since 1970, device clock); "MuteChatNotification".
    bool updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus(
        std::string_view remoteNumber, double expirySeconds, std::int64_t value);
    // As above with the expiry as text; a new row takes `groupStatus`, an
    // existing one keeps its own.
    bool addRecordForMuteAction_muteStatus_TimeDuration_groupStatus(std::string_view remoteNumber,
                                                                    std::int64_t value,
                                                                    std::string_view expiry,
                                                                    std::int64_t groupStatus);
    // Star mark of one message; "starChatNotification".
    bool setStarforChat_withStarStatus(std::string_view messageID, std::int64_t mark);
    bool removeStarForAllChats();
    // Writes the bytes as a new "<UUID>.jpg" in the ChatWallpapers folder and
    // makes it the conversation's wallpaper; earlier files stay. When the row
    // is not stored, the new file is removed again. "WallpaperUpdatedChatNotification".
    bool setWallPaperForChatWith_andImageData(std::string_view remoteNumber,
                                              std::string_view imageData);
    bool removeWallpaperForChatWith(std::string_view remoteNumber);

    bool isChatRecordPinned(std::string_view remoteNumber);
    bool isChatRecordArchived(std::string_view remoteNumber);
    // The mute value while the device clock is before its expiry, else 0.
    std::int64_t getChatRecordNotificationMutedValueFor(std::string_view remoteNumber);
    // The wallpaper's full path; "" without one; nullopt when the read fails.
    std::optional<std::string> getChatWallpaperPath(std::string_view remoteNumber);
    // The newest `limit` starred messages of all conversations, oldest first.
    void getChatAllStarHistoryRecords_withRecordLimit(std::vector<std::shared_ptr<YXHistory>>& out,
                                                      std::uint64_t limit);

    // ---- For the SDK itself

    // The contact list the store's readers put names and groups to numbers
    // with; held weakly, replaced by the next call. Thread-safe.
    void setContactDirectory(std::weak_ptr<yx::store::ContactDirectory> directory);
    // The installed directory while it lives, else nullptr. Thread-safe; the
    // store itself never calls it under its mutex.
    std::shared_ptr<yx::store::ContactDirectory> contactDirectory() const;

  private:
    // The SDK builds stores of its own (tests, tools) through its internal factory;
    // a host reaches the one store through sharedInstance().
    friend class yx::store::DataStoreFactory;
    // The SDK's own writes (store/StoreWrites.h) reach the store's state through it.
    friend class yx::store::StoreAccess;
    struct YX_HIDDEN Impl;
    YX_HIDDEN explicit YXDataStore(std::unique_ptr<Impl> impl);
    // Records the schema version in the settings and inside the file.
    YX_HIDDEN void recordVersion(float version);
    // The two ends of openDatabaseConnection(): a new file set up, or an
    // existing one migrated.
    YX_HIDDEN bool startNewFile(const std::filesystem::path& path, bool firstStart);
    YX_HIDDEN void bringFileUpToDate();
    // Folds the write-ahead log into the file and empties it (at a clean exit).
    YX_HIDDEN void checkpoint();

    std::unique_ptr<Impl> impl_;
};
