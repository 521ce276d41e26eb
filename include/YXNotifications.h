#pragma once
// Names of the notifications the host observes through the SDK's notification
// centre (yx/NotificationCenter.h), with the sender, the user-info keys
// (YXKeys.h where they are record keys) and the thread each arrives on.
//
// Each name is a character array, usable wherever the centre takes a name;
// the text is what is posted, so observing by the literal text works as well.
// Thread-safe: the constants are immutable.

// The reachability of a monitor changed. Sender: the monitor (YXReachability);
// no user info: ask the monitor for its status. Arrives on the run loop of the
// thread that started the monitor's notifier.
inline constexpr char kYXReachabilityChangedNotification[] =
    "kYXNetworkReachabilityChangedNotification";

// A chat message was stored for the user to see. Sender: the store; user info
// "ChatMessage", "ChatType", "MessageID", "RemoteNumber". Arrives on the thread
// that stored it.
inline constexpr char kYXChatNotification[] = "ChatNotification";

// Rows shown in a chat changed (a call's direction); re-read them. Sender: the
// store; no user info. Arrives on the thread that made the change.
inline constexpr char kYXChatReloadNotification[] = "ChatReloadNotification";

// A message was edited (also posted when storing the edit failed). Sender: the
// store; no user info. Arrives on the thread that made the change.
inline constexpr char kYXChatEditNotification[] = "ChatEditNotification";

// Messages may have disappeared, or a conversation's disappearing setting
// changed; re-read what is shown. Posted on every expiry run, also when nothing
// was deleted: reload from the main queue, never synchronously. Sender: the
// store; no user info. Arrives on the thread that ran the operation.
inline constexpr char kYXReloadChatNotification[] = "ReloadChatNotification";

// A conversation's archive mark changed. Sender: the store; no user info.
// Arrives on the main queue.
inline constexpr char kYXArchiveChatNotification[] = "ArchiveChatNotification";
// A conversation's pin mark changed. Sender: the store; no user info.
// Arrives on the main queue.
inline constexpr char kYXPinChatNotification[] = "PinChatNotification";
// A conversation's mute value changed. Sender: the store; no user info.
// Arrives on the main queue.
inline constexpr char kYXMuteChatNotification[] = "MuteChatNotification";
// A message's star changed, or all stars were removed. Sender: the store; no
// user info. Arrives on the main queue.
inline constexpr char kYXStarChatNotification[] = "starChatNotification";
// A conversation's wallpaper was set or removed. Sender: the store; no user
// info. Arrives on the main queue.
inline constexpr char kYXWallpaperUpdatedChatNotification[] = "WallpaperUpdatedChatNotification";

// The far end of a call switched one of its media on or off. Sender: the link;
// user info kQZDestNumber, kQZIsRemoteNumber, kQZMuteCallId, kQZMute (the
// switch's option as 1 or 0), kQZMediaType. Arrives on the main queue.
inline constexpr char kYXMuteNotification[] = "MuteNotification";

// The far end confirmed a media switch of ours. Sender: the link; user info as
// kYXMuteNotification. Arrives on the thread that received it (the link's).
inline constexpr char kYXMuteAcknowledgementNotification[] = "MuteAcknowledgementNotification";

// An SMS was received. Sender: the SMS session; user info: the acknowledgement
// sent for it (kQZMessageType 366, kQZTransactionId, kSMSFromNumber,
// kQZRemoteNumber, kSMSID, kQZReasonPhrase, kQZSMSMessage, kQZReturnCode).
// Arrives on the main queue, once per SMS id.
inline constexpr char kYXSMSNotification[] = "SMSNotification";
// The service accepted a sent SMS. Sender: the SMS session; user info
// kQZDeliveryStatus 1, kQZRemoteNumber, kSMSID. Arrives on the main queue.
inline constexpr char kYXSMSDeliveryNotification[] = "SMSDeliveryNotification";
// The SMS history list arrived. Sender: the client; user info: the whole answer
// (its kQZList holds the SMS entries). Arrives on the main queue.
inline constexpr char kYXSMSHistoryListNotification[] = "SMSHistoryListNotification";
// A history-sync page of chats was stored. Sender: the client; user info
// {"progress": {"totalUnitCount", "completedUnitCount"}}. Arrives on the main queue.
inline constexpr char kYXSyncHistoryProgressNotification[] = "SyncHistoryProgressNotification";
// The store's file could not be read as a database when the store opened it:
// it was renamed aside (kept, with the time in its name) and the store started
// a new, empty file; the host starts history sync to refill what the service
// holds. Sender: the store; user info kYXDataStoreSetAsidePath (the file's new
// path). Arrives on the main queue (YXDataStore::setAsidePath() keeps it).
inline constexpr char kYXDataStoreResetNotification[] = "DataStoreResetNotification";
inline constexpr char kYXDataStoreSetAsidePath[] = "setAsidePath";
// A contact's favourite mark or favourite name changed. Sender: the store; no
// user info. Arrives on the thread that made the change.
inline constexpr char kYXReloadContactNotification[] = "ReloadContactNotification";

// The contact sync ran to its end: the last app-user check was answered (user
// info: that answer), or there was nothing to ask (no user info). Sender: the
// contact store. Arrives on the main queue.
inline constexpr char kYXContactSyncCompletedNotification[] = "ContactSyncCompletedNotification";
// No contact sync will run for now: address-book access is restricted, denied or
// was refused at the prompt, or the address book could not be read (then the
// list stays as it was and nothing is removed at the service). Sender: the
// contact store; user info kQZReasonPhrase ("Address book access restricted",
// "... denied", "... refused", "Address book read failed"). Arrives on the main
// queue.
inline constexpr char kYXContactSyncFailedNotification[] = "ContactSyncFailedNotification";

// The peer's presence. User info kQZRemoteNumber, kQZTimestamp (seconds since
// 1970, a double), kQZPresenceStatus. Posted by the chat and the contact store.
inline constexpr char kYXPresenceNotification[] = "PresenceNotification";
// A message was deleted; a copy of the record with "isSelfChat" false. The
// contact store also posts it, with no user info, when it deleted the status
// posts of a group.
inline constexpr char kYXStatusDeleteNotification[] = "StatusDeleteNotification";
// The members of a status group were added at the service. Sender: none; user
// info: the request that added them. Posted by the contact store for YXStatus.
inline constexpr char kYXStatusNotification[] = "YXStatusNotification";
