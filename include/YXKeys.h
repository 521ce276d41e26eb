/*
 * Fixes the exact text of the keys under which requests, responses and notification user info hold
 * their values. A writer stores a value under a constant and a reader looks it up with the same
 * one, so changing a literal still compiles, but lookups in records that hold the old text then
 * find nothing. Being inline, the constants can be defined here and included from many sources
 * without duplicate definitions at link time. allKeyConstants() lists them, and two predicates
 * tell logging code which values to hide. A new constant has to appear in that list too, and in
 * isSecretRequestKey() when its value is a credential, push token or device id.
 */
#pragma once
// Keys of the request and response records (YXRequest / YXResponse).
//
// Records are string-keyed dictionaries, so a key is its text: a key spelled
// from the same characters is the same key, and values are case-sensitive.
// Each constant is a character array, which works as a Dictionary key
// (`record[kQZMessageType] = 9`, `yx::find(record, kQZReturnCode)`) and
// compares by value against std::string and std::string_view. Comparing two of
// them as raw `const char*` compares addresses: wrap one in std::string_view.
//
// Thread-safe: the constants are immutable; the functions below are pure.

#include <YXExport.h>

#include <span>
#include <string_view>

// Mute and privacy controls
inline constexpr char kQZMediaType[] = "MediaType";
inline constexpr char kQZBoolType[] = "BoolType";
inline constexpr char kQZDestNumber[] = "DestNumber";
inline constexpr char kQZIsRemoteNumber[] = "IsRemoteNumber";
// A mute record names its call under this key, not under kQZCallID or kQZCallSession, so code that
// matches a mute to a call has to read this one.
inline constexpr char kQZMuteCallId[] = "MuteCallId";
// In a mute notification the value is the number 1 or 0, not a bool, so a typed read has to ask
// for an integer.
inline constexpr char kQZMute[] = "Mute";
inline constexpr char kQZMuteAll[] = "MuteAll";
// The leading lower-case "e" belongs to the key. Dropping the kQZ prefix from the constant's name
// would give "MuteType", which does not match "emuteType"; the same holds for the other keys here
// that start with "e".
inline constexpr char kQZMuteType[] = "emuteType";
inline constexpr char kQZMuteAction[] = "emuteAction";
inline constexpr char kQZMuteExpiry[] = "muteExpiry";
inline constexpr char kQZPresenceControl[] = "ePresenceControl";
inline constexpr char kQZLastSeenControl[] = "eLastSeenControl";
inline constexpr char kQZTypingControl[] = "eTypingControl";
// The constant's name is singular, but the key is "bReadReceipts", with a leading "b" and a final
// "s". Both letters count in a lookup.
inline constexpr char kQZReadReceipt[] = "bReadReceipts";

// Record basics and account
inline constexpr char kQZMessageType[] = "MessageType";
inline constexpr char kQZLoginId[] = "LoginId";
inline constexpr char kQZClientId[] = "ClientId";
// A received chat record holds this as uint64 while kQZMessageType beside it is int32, so the two
// cannot be read through one integer type without a conversion.
inline constexpr char kQZTransactionId[] = "TransactionId";
inline constexpr char kQZMessageCode[] = "MessageCode";
inline constexpr char kQZOSType[] = "OSType";
inline constexpr char kQZAppVersion[] = "AppVersion";
inline constexpr char kQZSDKVersion[] = "SDKVersion";
inline constexpr char kQZOSVersion[] = "OSVersion";
inline constexpr char kQZSendOTP[] = "SendOTP";
inline constexpr char kQZAppName[] = "AppName";
inline constexpr char kQZAppKey[] = "AppKey";
inline constexpr char kQZFeaturesSupported[] = "FeaturesSupported";
inline constexpr char kQZDeviceID[] = "DeviceID";

// Cloud storage
inline constexpr char kQZAccessKey[] = "AccessKey";
inline constexpr char kQZAccessSecret[] = "AccessSecret";
inline constexpr char kQZBucketName[] = "BucketName";
inline constexpr char kQZS3Region[] = "S3Region";
inline constexpr char kQZPermanentFolder[] = "PermanentFolder";
inline constexpr char kQZTemporaryFolder[] = "TemporaryFolder";
inline constexpr char kQZCallRecordingFolder[] = "CallRecordingFolder";

// Profile and push tokens
inline constexpr char kQZProfileName[] = "ProfileName";
inline constexpr char kQZMailId[] = "MailId";
// One key serves several passwords: the account's, and the SIP and TURN ones. Which of them a
// value is depends on the record it sits in, so code that merges two records under this key would
// overwrite one password with another.
inline constexpr char kQZPassword[] = "Password";
inline constexpr char kQZPasswordHash[] = "PasswordHash";
inline constexpr char kQZPresenceUpdateFlag[] = "PresenceUpdateFlag";
inline constexpr char kQZNotificationType[] = "NotificationType";
inline constexpr char kQZRemoteDeviceToken[] = "RemoteDeviceToken";
// Separate from kQZRemoteDeviceToken: a record can carry both tokens at once, and each is hidden
// in log text.
inline constexpr char kQZVoipDeviceToken[] = "VoipDeviceToken";
inline constexpr char kQZPresence[] = "Presence";
inline constexpr char kQZPresenceStatus[] = "PresenceStatus";
inline constexpr char kQZOTP[] = "OTP";
// A different key from kQZOTP, which holds the code itself. A redaction test has to compare the
// whole key, because a prefix test on "OTP" would match this one as well.
inline constexpr char kQZOTPFlag[] = "OTPFlag";

// Results and lists
inline constexpr char kQZReturnCode[] = "ReturnCode";
// Optional in several records, so a reader has to cope with its absence. The text may come from
// the service, as in a refused SMS, or from the SDK, as in a failed contact sync.
inline constexpr char kQZReasonPhrase[] = "ReasonPhrase";
inline constexpr char kQZCount[] = "Count";
// Despite the plural, a user-joined push holds a single number here as text, so a reader must
// check the value's type before treating it as a list.
inline constexpr char kQZPhoneNumbers[] = "PhoneNumbers";
inline constexpr char kQZContactTypes[] = "ContactTypes";
// The key text repeats the constant's whole name, prefix included: looking up "List" finds
// nothing. Several message keys further down, such as kQZisEdit, follow the same form.
inline constexpr char kQZList[] = "kQZList";
inline constexpr char kQZUserName[] = "UserName";
inline constexpr char kQZRemoteUserName[] = "remote_username";
inline constexpr char kQZStatusMessage[] = "StatusMessage";
inline constexpr char kQZProfilePicture[] = "ProfilePicture";

// Messages and media
inline constexpr char kQZSourceNumber[] = "SourceNumber";
// In a group message this is the member who wrote it, not the conversation. Code that files a
// message by conversation has to look at kQZGroupID first and use this number only when there is
// no group.
inline constexpr char kQZRemoteNumber[] = "RemoteNumber";
inline constexpr char kQZMessageID[] = "MessageID";
inline constexpr char kQZSequenceNumber[] = "SequenceNumber";
inline constexpr char kQZDirection[] = "Direction";
// Unit and type depend on the record. The same moment is the integer 1700000000000 in a received
// chat message (milliseconds) and the double 1700000000.0 in a presence notification (seconds), so
// a reader that assumes one unit is wrong by a factor of 1000 on the other.
inline constexpr char kQZTimestamp[] = "Timestamp";
inline constexpr char kQZChatType[] = "ChatType";
inline constexpr char kQZReportFlags[] = "ReportFlags";
inline constexpr char kQZChatMessage[] = "ChatMessage";
inline constexpr char kQZDeliveryStatus[] = "DeliveryStatus";
inline constexpr char kQZDeliveryTime[] = "DeliveryTime";
inline constexpr char kQZDisplayedTime[] = "DisplayedTime";
inline constexpr char kQZThumbnailUrl[] = "ThumbnailUrl";
inline constexpr char kQZFileName[] = "FileName";
inline constexpr char kQZFileSize[] = "FileSize";
inline constexpr char kQZContentType[] = "ContentType";
inline constexpr char kQZbIsForMe[] = "kQZbIsForMe";
inline constexpr char kQZisEdit[] = "kQZisEdit";
inline constexpr char kQZisReply[] = "kQZisReply";
inline constexpr char kQZisForwarded[] = "kQZisForwarded";
inline constexpr char kQZOldChatId[] = "kQZOldChatId";
inline constexpr char kQZCaptionMessage[] = "kQZCaptionMessage";
inline constexpr char kQZCaptionContentType[] = "kQZCaptionContentType";
inline constexpr char kQZisMuted[] = "kQZisMuted";
// Not interchangeable with kDIDNumber in the SMS group: this text is "didNumber", that one
// "kDIDNumber", and a value stored under one is not found under the other.
inline constexpr char kQZDidNumber[] = "didNumber";

// Groups
inline constexpr char kQZGroupName[] = "GroupName";
inline constexpr char kQZGroupDescription[] = "GroupDescription";
inline constexpr char kQZGroupStatus[] = "GroupStatus";
inline constexpr char kQZCreationTime[] = "CreationTime";
inline constexpr char kQZGroupID[] = "GroupID";
// Differs from kQZGroupID by the final "s" only. Both compile wherever a key is expected, so a
// mix-up shows up only as a missing value at run time.
inline constexpr char kQZGroupIDs[] = "GroupIDs";
inline constexpr char kQZAdminNumbers[] = "AdminNumbers";

// Channels
inline constexpr char kQZChannelID[] = "ChannelID";
inline constexpr char kQZChannelName[] = "ChannelName";
inline constexpr char kQZChannelDescription[] = "ChannelDescription";
inline constexpr char kQZChannelType[] = "ChannelType";
inline constexpr char kQZLocation[] = "Location";
inline constexpr char kQZPictureUrl[] = "PictureUrl";
inline constexpr char kQZChannelRating[] = "ChannelRating";
inline constexpr char kQZPageSize[] = "PageSize";
inline constexpr char kQZPageOffset[] = "PageOffset";
inline constexpr char kQZChannelCategory[] = "ChannelCategory";
inline constexpr char kQZSearchString[] = "SearchString";
inline constexpr char kQZChannelPopularity[] = "ChannelPopularity";
inline constexpr char kQZNumberOfLikes[] = "NumberOfLikes";
inline constexpr char kQZAverageRating[] = "AverageRating";
inline constexpr char kQZChannelInfo[] = "ChannelInfo";

// Calls and streams
inline constexpr char kQZCallType[] = "CallType";
inline constexpr char kQZCallState[] = "CallState";
inline constexpr char kQZCallID[] = "CallID";
// Incoming-call and end-call notifications carry the call id here, while a missed-call
// notification carries it under kQZCallID. An observer that handles all three has to pick the key
// by notification.
inline constexpr char kQZCallSession[] = "CallSession";
inline constexpr char kQZCallActive[] = "CallActive";
inline constexpr char kQZCallWaiting[] = "CallWaiting";
inline constexpr char kQZStreamID[] = "StreamID";
inline constexpr char kQZStreamType[] = "StreamType";
inline constexpr char kQZStreamCreator[] = "StreamCreator";
inline constexpr char kQZSDPOffer[] = "SDPOffer";
inline constexpr char kQZSDPAnswer[] = "SDPAnswer";
inline constexpr char kQZSDPRemoteOffer[] = "SDPRemoteOffer";
// The identifier starts with a capital K, unlike its neighbours, and C++ names are case-sensitive.
// Renaming it would break sources that use it, though the key text "SDPRemoteAnswer" would stay
// the same.
inline constexpr char KQZSDPRemoteAnswer[] = "SDPRemoteAnswer";
inline constexpr char kQZICECandidates[] = "ICECandidates";
inline constexpr char kQZJSONICECandidates[] = "JSONICECandidates";
inline constexpr char kQZIsRecordable[] = "IsRecordable";
inline constexpr char kQZIsSharable[] = "IsSharable";
inline constexpr char kQZIsChatEnabled[] = "IsChatEnabled";
inline constexpr char kQZIsStreamActive[] = "IsStreamActive";
inline constexpr char kQZBitrate[] = "kQZBitrate";
// The text is "ServerAddress", longer than the constant's name suggests, and kQZPort below is
// likewise "ServerPort". Code that writes the literal has to use the full text.
inline constexpr char kQZServer[] = "ServerAddress";
inline constexpr char kQZPort[] = "ServerPort";

// SIP and call records
inline constexpr char kQZBrandPin[] = "BrandPin";
inline constexpr char kQZSIPEvent[] = "SIPEvent";
inline constexpr char kQZSIPEventCode[] = "SIPEventCode";
inline constexpr char kQZIsRegisterEvent[] = "IsRegisterEvent";
// An end-call notification has this key only when the end had a status code, so a missing key
// means no code was given and should not be read as zero.
inline constexpr char kQZCallEndStatus[] = "CallEndStatus";
inline constexpr char kQZCallEndReason[] = "CallEndReason";
inline constexpr char kQZHoldFlag[] = "HoldFlag";
inline constexpr char kQZDTMFDigit[] = "DTMFDigit";
inline constexpr char kQZCallStatus[] = "CallStatus";
inline constexpr char kQZStartTime[] = "StartTime";
inline constexpr char kQZAnswerTime[] = "AnswerTime";
inline constexpr char kQZEndTime[] = "EndTime";
inline constexpr char kQZMediaServerID[] = "MediaServerID";
inline constexpr char kQZCallRecordingFlag[] = "CallRecordingFlag";
inline constexpr char kQZIsTyping[] = "IsTyping";
// The value is an operation's callback, not text or a number. The request record posted after a
// group change still contains it, so code that prints, copies or stores such a record has to
// expect an entry that is not plain data.
inline constexpr char kQZCompletionHandler[] = "CompletionHandler";

// TURN and STUN
inline constexpr char kQZTURNUrl[] = "TURNUrl";
inline constexpr char kQZTURNPort[] = "TURNPort";
inline constexpr char kQZSTUNUrl[] = "STUNUrl";
inline constexpr char kQZSTUNPort[] = "STUNPort";
inline constexpr char kQZTransportType[] = "TransportType";

// SMS
inline constexpr char kSMSID[] = "kSMSID";
// Here the name has the QZ and the text does not: the key is "kSMSMessage". kQZSMSIsReply below
// keeps the QZ in both, so neither form can be derived from the other.
inline constexpr char kQZSMSMessage[] = "kSMSMessage";
inline constexpr char kQZSMSIsReply[] = "kQZSMSIsReply";
inline constexpr char kOldSMSID[] = "kOldSMSID";
inline constexpr char kSMSStatus[] = "kSMSStatus";
inline constexpr char kSMSStatusCode[] = "kSMSStatusCode";
inline constexpr char kSMSPageSize[] = "kSMSPageSize";
// The capital "S" inside "OffSet" is part of the key. SMS paging uses this and kSMSPageSize, which
// are separate from kQZPageOffset and kQZPageSize in the channel group.
inline constexpr char kSMSOffSet[] = "kSMSOffSet";
inline constexpr char kSMSFromNumber[] = "kSMSFromNumber";
inline constexpr char kDIDNumber[] = "kDIDNumber";

// Application-state notification, brand and balance records
inline constexpr char kANAppState[] = "AppState";
inline constexpr char kANReasonCode[] = "ReasonCode";
// Present in a client-state notification only when there is a reason text, whereas kANReasonCode
// comes without that condition. Decide on the code and use the text for display.
inline constexpr char kANReasonDescription[] = "ReasonDescription";
inline constexpr char kANBalanceUrl[] = "BalanceUrl";
inline constexpr char kANBrandName[] = "BrandName";
inline constexpr char kANBrandUrls[] = "BrandUrls";

// Pending-notification counters
inline constexpr char kQZPendingRequestType[] = "PendingRequestType";
inline constexpr char kQZUserJoinedCount[] = "UserJoinedCount";
inline constexpr char kQZUserAddedToGroupCount[] = "UserAddedToGroupCount";
inline constexpr char kQZUserDeletedFromGroupCount[] = "UserDeletedFromGroupCount";
inline constexpr char kQZChatCount[] = "ChatCount";
inline constexpr char kQZChatDeliveryCount[] = "ChatDeliveryCount";
inline constexpr char kQZChatReadCount[] = "ChatReadCount";
// Lookups match the whole key, so "ChatCount" does not find this one although the text ends with
// it; direct and group counters have to be read separately.
inline constexpr char kQZGroupChatCount[] = "GroupChatCount";
inline constexpr char kQZGroupChatDeliveryCount[] = "GroupChatDeliveryCount";
inline constexpr char kQZGroupChatReadCount[] = "GroupChatReadCount";
inline constexpr char kQZAdminAddedToGroupCount[] = "AdminAddedToGroupCount";
inline constexpr char kQZAdminDeletedFromGroupCount[] = "AdminDeletedFromGroupCount";
inline constexpr char kQZGroupDeletedFromGroupCount[] = "GroupDeletedFromGroupCount";
inline constexpr char kQZUserExitedFromGroupCount[] = "UserExitedFromGroupCount";
inline constexpr char kQZGroupInfoUpdatedCount[] = "GroupInfoUpdatedCount";
inline constexpr char kQZUserProfileChangedCount[] = "UserProfileChangedCount";
inline constexpr char kQZUserStartedStreamCount[] = "UserStartedStreamCount";
inline constexpr char kQZUserStoppedStreamCount[] = "UserStoppedStreamCount";
inline constexpr char kQZUserSharedStreamCount[] = "UserSharedStreamCount";
inline constexpr char kQZStreamAnswerSDPToUserCount[] = "StreamAnswerSDPToUserCount";
inline constexpr char kQZJoinStreamOfferSDPToUserCount[] = "JoinStreamOfferSDPToUserCount";
inline constexpr char kQZStreamStartViewingStatusCount[] = "StreamStartViewingStatusCount";
inline constexpr char kQZUpdateChannelInfoToUsersCount[] = "UpdateChannelInfoToUsersCount";
inline constexpr char kQZFriendSharedChannelInfoCount[] = "FriendSharedChannelInfoCount";
inline constexpr char kQZAdminsAddedToChannelCount[] = "AdminsAddedToChannelCount";
inline constexpr char kQZAdminsDeletedFromChannelCount[] = "AdminsDeletedFromChannelCount";
inline constexpr char kQZAdminExitedFromChannelCount[] = "AdminExitedFromChannelCount";
inline constexpr char kQZStreamStoppedCount[] = "StreamStoppedCount";
inline constexpr char kQZChannelDeletedToUserCount[] = "ChannelDeletedToUserCount";
// Made of the same words as kQZAdminsAddedToChannelCount above in another order:
// "AddAdminsToChannelCount" and "AdminsAddedToChannelCount" are two counters, each with its own
// entry.
inline constexpr char kQZAddAdminsToChannelCount[] = "AddAdminsToChannelCount";
inline constexpr char kQZDirectAVCallStartCount[] = "DirectAVCallStartCount";
inline constexpr char kQZDirectAVCallAnswerCount[] = "DirectAVCallAnswerCount";
inline constexpr char kQZDirectAVCallEndCount[] = "DirectAVCallEndCount";
inline constexpr char kQZDirectAVCallICECandidatesCount[] = "DirectAVCallICECandidatesCount";
inline constexpr char kQZIncomingCallStartCount[] = "IncomingCallStartCount";
inline constexpr char kQZSendICECandidatesInIncomingCallCount[] =
    "SendICECandidatesInIncomingCallCount";
inline constexpr char kQZIncomingCallEndedCount[] = "IncomingCallEndedCount";

namespace yx {

// One key constant: the name it is exported under and its value.
struct YX_EXPORT KeyConstant {
    // A view does not own its characters, so it must point at storage that outlives the table,
    // such as a string literal. One made from a temporary std::string would dangle.
    std::string_view name;
    // The text used in records, which cannot be computed from the name: kQZMute pairs with "Mute",
    // but kQZMuteType with "emuteType". A view built from a key array stops before the terminating
    // zero, so "Mute" has length 4 although its array holds 5 characters.
    std::string_view value;
};

// Every key constant above, in declaration order.
YX_EXPORT std::span<const KeyConstant> allKeyConstants();

// True for the request keys whose value is a credential (password, password
// hash, one-time code, cloud access key or secret; the SIP and TURN passwords
// travel under kQZPassword), and the push tokens and device id. Log and debug
// text shows "<redacted>" instead.
YX_EXPORT bool isSecretRequestKey(std::string_view key);

// True for the wire-message fields that hold a credential, a push token or a
// device id; the debug text of a message shows "<redacted>" in place of their values.
YX_EXPORT bool isSecretWireField(std::string_view fieldName);

}  // namespace yx
