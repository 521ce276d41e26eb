#pragma once
// The index of every notification the SDK posts to the host, through the
// default notification centre (yx::platform::NotificationCenter::defaultCenter()),
// and of where each is declared. Each entry gives the sender (the object the
// observer receives), the thread it arrives on, and its user-info keys by
// constant name (YXKeys.h unless said) with their types and units. A name
// declared in another header is listed here under "Declared elsewhere"; its
// entry is still this one. Values are the posted texts: observing by the
// literal text works as well.
//
// Threads: "main" is the main loop (yx::platform::RunLoop::main()); "stream" is
// the thread that holds the link's streams; "caller" is the thread that called
// the operation (or wrote the row). An observer must return soon and may call
// the SDK, but a notification posted on the stream thread delays all traffic
// while its observer runs.
//
// Times: kQZTimestamp is not one unit everywhere, and stays as the service and
// the stored rows give it: in a received record (ChatNotification from a chat,
// the response notifications) milliseconds since 1970 as an integer; in
// ChatDeliveryNotification and PresenceNotification seconds since 1970 as a
// double. Each entry says which.
//
// Declared elsewhere (the entries below describe them):
//   YXClient.h     kYXAppStateNotification, kYXSignupResponseNotification,
//                  kYXResendActivationCodeNotification,
//                  kYXActivationResponseNotification, kYXLoginResponseNotification,
//                  kYXUpdatePasswordResponseNotification, kYXLoginElseWhereNotification,
//                  kYXSetProfileResponseNotification (and three names nothing is
//                  posted under: YXClientStateNotification, YXClientSignupNotification,
//                  YXClientActivationNotification)
//   YXChat.h       kYXChatDeliveryNotification, kYXIsTypingNotification,
//                  kYXRemoteDeleteChatNotification (key kYXIsSelfChat)
//   YXChatMedia.h  kYXFTProgressNotification, kYXDownloadNotification,
//                  kYXThumbnailDownloadNotification
//   YXFTSession.h  kYXProfileImageDownloadCompletedNotification
//   YXCall.h       kYXIncomingCallNotification, kYXEndCallNotification,
//                  kYXMissedCallNotification (key kYXRemoteContactKey)
//   (no header)    "CallReceivingAudioNotification", "CNContactStoreDidChangeNotification"
//   ChannelManager.h  kChannelListNotification, kChannelInfoNotification
//   YXApplication.h   YXApplicationDidFinishLaunchingNotification,
//                  YXApplicationDidBecomeActiveNotification,
//                  YXApplicationWillResignActiveNotification,
//                  YXApplicationDidEnterBackgroundNotification,
//                  YXApplicationWillEnterForegroundNotification,
//                  YXApplicationWillTerminateNotification (posted by the
//                  application object on main when the host reports an event)
//
// ---- Client (sender: the client, YXClient*)
//   AppStateNotification: the client state changed; main. kANAppState (int32,
//     YXClientState), kANReasonCode (int32, YXReasonCode), kANReasonDescription
//     (text, when there is a reason text).
//   SignupResponseNotification, ResendActivationCodeNotification,
//   ActivationResponseNotification, LoginResponseNotification,
//   UpdatePasswordResponseNotification, SetProfileResponseNotification: the
//     answer to an operation called without a completion handler; main. User
//     info: the answer (kQZMessageType, kQZTransactionId, kQZReturnCode (int32,
//     YXServiceReturnCode) and the answer's fields). Never posted for an
//     operation that has a handler, nor for its timeout.
//   LoginElseWhereNotification: the account logged in on another device;
//     stream. User info: the service's notice.
//   SyncHistoryProgressNotification: a page of chat history was stored; main.
//     "progress" (dictionary: "totalUnitCount", "completedUnitCount", int64).
//   SMSHistoryListNotification: the SMS history list arrived; main. User info:
//     the answer (kQZList: the SMS entries). Only an accepted answer (return
//     code 1) is posted; a refused one is dropped.
//
// ---- Chat objects (sender: the chat, YXChat*; on main unless said)
//   ChatNotification: a message was received. User info: the received record:
//     kQZMessageType (int32), kQZTransactionId (uint64), kQZRemoteNumber (text,
//     the writer), kQZGroupID (text, in groups), kQZMessageID (text),
//     kQZChatMessage (text), kQZChatType (int32, the wire's content type),
//     kQZTimestamp (int64, milliseconds since 1970), kQZSequenceNumber,
//     kQZReportFlags, and when present kQZOldChatId, kQZisReply, kQZisForwarded,
//     kQZisEdit, kQZFileName, kQZThumbnailUrl, kQZContentType, kQZFileSize,
//     kQZCaptionMessage, kQZCaptionContentType; kYXIsSelfChat (bool, YXChat.h):
//     the user's own message from another device. Once per message id for the
//     life of the chat object (one-to-one). The store also posts it (below).
//     A text status post's kQZChatMessage is a JSON object (YXStatus.h).
//   ChatDeliveryNotification: a message's status changed. kQZDeliveryStatus
//     (int32, YXHistoryStatus: 1 sent, 2 delivered, 3 read (a member's view of
//     the user's status post too), 6 viewed (the user's own read on another
//     device), 7 failed (a group message the service refused: the user is no
//     member, or only admins post; with kQZReturnCode)),
//     kQZMessageID, kQZRemoteNumber, kQZGroupID (in groups), kQZTimestamp
//     (double, seconds since 1970; peer receipts only).
//   IsTypingNotification: kQZRemoteNumber, kQZIsTyping (bool), kQZGroupID (groups).
//   PresenceNotification: the peer's presence. kQZRemoteNumber, kQZTimestamp
//     (double, seconds since 1970), kQZPresenceStatus (text, as the service
//     sends it). The contact store posts it too (sender the contact store),
//     with the same keys.
//   StatusDeleteNotification: a message was deleted: a copy of the record with
//     kYXIsSelfChat false. The contact store also posts it, with no user info,
//     when it deleted the status posts of a group.
//   RemoteDeleteChatNotification: right after the one above, the record unchanged.
//   FTProgressNotification: progress of a message's file or thumbnail transfer
//     (main for cloud storage; the transfer's own queue on premises).
//     kQZMessageID, "Progress" (dictionary: "fractionCompleted" double,
//     "completedUnitCount" and "totalUnitCount" int64, bytes).
//   DownloadNotification: a message file download ended (thread as
//     FTProgressNotification). kQZMessageID, "DownloadStatus" ("completed" or
//     "failed"), "Path" (full local path), "FileName" (when given). A fetch
//     refused before any transfer (a key or file name outside the strict
//     form, or a file that is not this message's to write) posts "failed"
//     with an empty "Path" at once, on the thread that called the fetch.
//   ThumbnailDownloadNotification: a thumbnail download ended (thread as
//     FTProgressNotification). kQZMessageID, "DownloadStatus", "Path"; a
//     refused fetch as for DownloadNotification: "failed" at once on the
//     thread that called fetchThumbnailForMessageID_withKey.
//
// ---- SMS sessions (sender: the session, YXSms*; main)
//   SMSNotification: an SMS was received, once per SMS id. User info: the
//     acknowledgement sent for it (kQZMessageType 366, kQZTransactionId,
//     kSMSFromNumber, kQZRemoteNumber, kSMSID, kQZReasonPhrase, kQZSMSMessage,
//     kQZReturnCode).
//   SMSDeliveryNotification: the service accepted a sent SMS. kQZDeliveryStatus
//     1, kQZRemoteNumber, kSMSID, kSMSFromNumber (when given).
//
// ---- Calls (sender: the call, const YXCall*, for identity only: it may be
//      gone when the observer runs; take it with YXCall::callWithID)
//   IncomingCallNotification: a call rings here; main. kQZCallSession (text,
//     the call id), kQZCallType (int64, YXCallType).
//   EndCallNotification: kQZCallSession (text, the call id), kQZCallType
//     (int64, YXCallType), kQZDirection (int64: 0, or 2 for a start that came
//     too late to ring). This side's end (endCall, a timer, a refusal): on the
//     thread that ended the call, after the delegate's callDidEnd_reason, with
//     kQZCallEndStatus (int64) when the end had a status code. The far end's
//     end: main, before callDidEnd_reason. A start too late to ring: stream,
//     no delegate call, before the MissedCallNotification. Never for a call
//     the far end gave up while it rang here (only MissedCallNotification).
//   MissedCallNotification: a call rang here unanswered; main, always after
//     the EndCallNotification of the same call when there is one.
//     kQZRemoteNumber (text), kQZCallID (text, the call id), kQZCallType
//     (int64, YXCallType), kYXRemoteContactKey "RemoteContact" (text, the
//     contact's record id, when the number has a contact with one). When the
//     far end gave up: also kQZCallState (int64, 3) and kQZCallEndReason (text,
//     when the far end gave one: "Answered Else Where" when another device of
//     this user answered).
//   CallReceivingAudioNotification: the far end is first heard on a call's own
//     connection; the engine's thread. kQZCallSession (text, the call id).
//     Declared in no public header: observe the text.
//
// ---- Contact store (sender: the contact store, YXContactStore*; main)
//   ContactSyncCompletedNotification, ContactSyncFailedNotification: below.
//   ReloadContactsNotification: the contact list changed; re-read it. No user
//     info, or the app-user answer that changed it.
//   ContactUpdatedNotification: a contact's profile, picture or app-user mark
//     may have changed; re-read it. User info: a profile push or a profile
//     answer, as received (kQZRemoteNumber and its fields; an answer also
//     when it was refused and changed nothing); a user-joined push, as
//     received (the number under kQZPhoneNumbers, text); or none, once a
//     profile picture was stored.
//   ReloadGroupInfoNotification: a group changed (members, admins, name,
//     blocking); re-read it. No user info, or kQZMessageType (text: what
//     happened), kQZRemoteNumber, kQZGroupID, kQZGroupName and the member lists.
//   CreateGroupResponseNotification: a group creation called without a handler
//     was answered. User info: the answer (kQZGroupID).
//   GroupModifiedResponseNotification: a group's name, description or photo
//     change was accepted and stored (not when the store could not keep it).
//     User info: the request that made it (kQZMessageType, kQZTransactionId,
//     kQZGroupID and the changed fields), with the operation's handler under
//     kQZCompletionHandler when it had one. Posted as well as the handler,
//     which runs after it on the main loop.
//   YXStatusNotification: the members of a status group were added at the
//     service. Sender: none. User info: the request that added them.
//   ProfileImageDownloadCompletedNotification: a download the host started on
//     a YXFTSession with isProfileImageDownloading true ended well; main, in
//     the turn after its completion handler. Sender: the transfer
//     (YXFTSession*); no user info. From cloud storage only: on premises it is
//     not posted. The SDK's own profile and group picture fetches do not post
//     it (ContactUpdatedNotification and ReloadGroupInfoNotification say those).
//   ChannelListNotification, ChannelInfoNotification: a channel answer (sender
//     the channel manager); user info: the answer. Not posted in a session
//     today: the service defines no channel messages, so no answer reaches
//     the manager.
//   CNContactStoreDidChangeNotification: the host's address book reported a
//     change (before the store re-reads it). Sender: the address book (the
//     YXAddressBook the host handed in); no user info. Declared in no public
//     header: observe the text.
//
// ---- Store (sender: the store, YXDataStore*)
//   ChatNotification: a support message was stored by
//     sendSupportMessageToNumber_withMessage; caller. "ChatMessage" (text),
//     "ChatType" (int32, 1), "MessageID" (text), "RemoteNumber" (text).
//   The others are declared below, each with its thread.
//
// ---- Link (sender: the link)
//   MuteNotification, MuteAcknowledgementNotification: below.
//   kYXNetworkReachabilityChangedNotification: sender the monitor (below).
//
// Thread-safe: the constants are immutable.

// The reachability of a monitor changed. Sender: the monitor (YXReachability);
// no user info: ask the monitor for its status. Arrives on the run loop of the
// thread that started the monitor's notifier.
inline constexpr char kYXReachabilityChangedNotification[] =
    "kYXNetworkReachabilityChangedNotification";

// A message was received: posted by its chat object on the main queue with
// the received record as user info (kQZTimestamp in milliseconds), and by the
// store on the calling thread for a support message it stored ("ChatMessage",
// "ChatType", "MessageID", "RemoteNumber"). See "Chat objects" and "Store" above.
inline constexpr char kYXChatNotification[] = "ChatNotification";

// Rows shown in a chat changed; re-read them. Sender: the store. A call's
// direction changed: no user info. A call's chat entry was written: user info
// {"MessageID": the entry's message id (text)}; inside a store batch it
// arrives once the batch is committed. Arrives on the thread that made the
// change.
inline constexpr char kYXChatReloadNotification[] = "ChatReloadNotification";

// A message was edited, once the store wrote it; never when the write failed.
// This user's edit (updateEditedMsgWithText_forMessageID) posts it also when
// no row has that id; the peer's edit only when its row changed. Sender: the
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
// The service answered a sent SMS. Sender: the SMS session; user info
// kQZDeliveryStatus 1 (accepted) or 7 (refused: YXHistoryStatusFailed, with the
// service's kQZReturnCode and, when it gave one, kQZReasonPhrase),
// kQZRemoteNumber, kSMSID (the SMS the answer names). Arrives on the main queue.
inline constexpr char kYXSMSDeliveryNotification[] = "SMSDeliveryNotification";
// The SMS history list arrived. Sender: the client; user info: the whole answer
// (its kQZList holds the SMS entries); only an accepted one. Arrives on the main
// queue.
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

// The contact list changed; re-read it. Sender: the contact store; no user
// info, or the app-user answer that changed it. Arrives on the main queue.
inline constexpr char kYXReloadContactsNotification[] = "ReloadContactsNotification";
// A contact's profile, picture or app-user mark may have changed; re-read it.
// Sender: the contact store; user info a profile push or answer as received
// (kQZRemoteNumber and its fields), a user-joined push as received (the number
// under kQZPhoneNumbers), or none once a picture was stored. Arrives on the
// main queue.
inline constexpr char kYXContactUpdatedNotification[] = "ContactUpdatedNotification";
// A group changed (members, admins, name, a block); re-read it. Sender: the
// contact store; no user info, or kQZMessageType (text: what happened),
// kQZRemoteNumber, kQZGroupID, kQZGroupName and the member lists. Arrives on
// the main queue.
inline constexpr char kYXReloadGroupInfoNotification[] = "ReloadGroupInfoNotification";
// A group creation called without a completion handler was answered. Sender:
// the contact store; user info the answer (kQZGroupID). Arrives on the main queue.
inline constexpr char kYXCreateGroupResponseNotification[] = "CreateGroupResponseNotification";
// A group's name, description or photo change was accepted and stored.
// Sender: the contact store; user info the request that made it (with its
// handler under kQZCompletionHandler). Posted as well as the handler, before
// it. Arrives on the main queue.
inline constexpr char kYXGroupModifiedResponseNotification[] = "GroupModifiedResponseNotification";
