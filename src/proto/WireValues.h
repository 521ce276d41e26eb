#pragma once
// The value sets of the wire schema that the managers above the link read and
// write as numbers, by name: chat content types, return codes, call types,
// pending-notification types, and the direction and status of history entries.
// As in MessageKinds.h, each name is the schema's
// own (E_TEXTPLAIN is chattypes::kTextPlain, E_200_OK is retcodes::k200Ok) and
// each value is checked against the schema in WireValues.cpp, so this header
// stays free of the generated code. Each set is a plain enum of its own type:
// it compares with the numbers read from a record as they are, while a
// function that takes one set refuses a value of another.

#include <cstdint>

namespace yx::chattypes {

// Content types of a chat message (chatType). NB: not the store's record types
// (YXRecordType): the wire's 6 is a contact where the store's 6 is a document,
// so each is an enum of its own and a function taking one refuses the other.
enum ChatType : std::int32_t {
    kUnknownChatType = 0,
    kTextPlain = 1,
    kTextHtml = 2,
    kLocation = 3,
    kImage = 4,
    kVideo = 5,
    kContact = 6,
    kDocument = 7,
    kAudio = 8,
    kAnnouncements = 9,
};

}  // namespace yx::chattypes

namespace yx::retcodes {

// Return codes of answers and acknowledgements (retCodes). Not the SDK's own
// YXReturnCode, which the host sees: k200Ok (1) is the service's success.
enum RetCode : std::int32_t {
    kUnknownReturnCode = 0,
    k200Ok = 1,
    k202Ok = 2,
    k401Unauthorized = 3,
    k409NotAllowed = 4,
    k500InternalErr = 5,
    k204ResendActivationCode = 6,
    k403Forbidden = 7,
    k701InactiveOpcode = 8,
    k702WrongOpcode = 9,
    k703LimitExceeded = 10,
    k499UserAlreadyAttached = 11,
    k800InvalidAppId = 12,
    k801WrongAppCredentials = 13,
    k802AppAlreadyCreated = 14,
    k803UserDeactivated = 15,
    k309AnsweredElseWhere = 16,
    k310PreviousCallInProgress = 17,
    k100020InsufficientBalance = 18,
    k100021OtpExpired = 19,
    k100022WrongOtp = 20,
    k100023InvalidRequiredField = 21,
    k100024NewOtpGenerated = 22,
    k100025SendSmsFailed = 23,
    k100026MdbConnFail = 24,
    k100027MdbGetCreditFail = 25,
    k100028CdbGetAppUserCntFail = 26,
    k100029GetProCostApiFail = 27,
    k100030DeductCreditApiFail = 28,
    k100031MdbUpdateCreditFail = 29,
    k100032HistoryDisabled = 30,
    k402NoCredit = 31,
    k100033MdbInsertFail = 32,
};

}  // namespace yx::retcodes

namespace yx::calltypes {

// Call types as the wire numbers them (callType). NB: not YXCallType, the
// call object's numbering: the wire's 2 is a video call, YXCallType's 2 a
// telephone call.
enum CallType : std::int32_t {
    kUnknownCallType = 0,
    kVoiceCall = 1,
    kVideoCall = 2,
    kLiveLocation = 3,
    kPstnCall = 4,
};

}  // namespace yx::calltypes

namespace yx::pendingtypes {

// What a login for a push, or a request for pending notifications, asks the
// service for (pendingNotificationType).
enum PendingType : std::int32_t {
    kUnknownRequest = 0,
    kUserJoinedRequest = 1,
    kUserAddedToGroupRequest = 2,
    kUserDeletedToGroupRequest = 3,
    kChatRequest = 4,
    kChatDeliveryRequest = 5,
    kChatReadRequest = 6,
    kGroupChatRequest = 7,
    kGroupChatDeliveryRequest = 8,
    kGroupChatReadRequest = 9,
    kAdminAddedToGroupRequest = 10,
    kAdminDeletedToGroupRequest = 11,
    kGroupDeletedToGroupRequest = 12,
    kUserExitedToGroupRequest = 13,
    kUpdatedInfoToGroupRequest = 14,
    kUserProfileChangedRequest = 15,
    kUserStartedStreamRequset = 16,
    kUserStreamStopRequset = 17,
    kUserSharedStreamRequset = 18,
    kStreamAnswerSdpToUserRequset = 19,
    kJoinStreamOfferSdpToUserRequset = 20,
    kStreamStartViewingStatusRequset = 21,
    kUpdateChannelInfoRequest = 22,
    kFriendSharedChannelInfoRequest = 23,
    kAdminsAddedToChannelRequest = 24,
    kAdminsDeletedToChannelRequest = 25,
    kAdminExitedFromChannelRequest = 26,
    kStreamStoppedRequset = 27,
    kChannelDeletedToUserRequest = 28,
    kAddAdminsToChannelRequest = 29,
    kDirectAudioVideoCallStartRequest = 30,
    kDirectAudioVideoCallAnswerRequest = 31,
    kDirectAudioVideoCallEndRequest = 32,
    kSendIceCandidatesInDirectAvCallRequest = 33,
    kIncomingCallStartRequest = 34,
    kSendIceCandidatesInIncomingCallRequest = 35,
    kIncomingCallEndedRequest = 36,
    kAllRequests = 37,
    kCallInfoSyncRequest = 38,
    kSelfChatRequest = 39,
    kSelfChatDeliveryRequest = 40,
    kSelfChatReadRequest = 41,
    kSelfCreatedGroupRequest = 42,
    kSelfBlockGroupRequest = 43,
    kSelfUnblockGroupRequest = 44,
    kSelfGroupChatRequest = 45,
    kSelfGroupChatDeliveryRequest = 46,
    kSelfGroupChatReadRequest = 47,
    kDirectAvCallHoldUnholdRequest = 48,
    kDirectAvCallHoldUnholdAckRequest = 49,
    kNewLoginDeviceNotificationRequest = 50,
    kChatDeleteRequest = 51,
    kSelfChatDeleteRequest = 52,
    kSmsRequest = 53,
    kSelfSmsRequest = 54,
    kSmsStatusRequest = 55,
    kSelfSmsStatusRequest = 56,
    kGroupChatDeleteRequest = 57,
    kSelfGroupChatDeleteRequest = 58,
    kSelfGroupPermissionRequest = 59,
    kGroupPermissionRequest = 60,
};

}  // namespace yx::pendingtypes

namespace yx::directions {

// Whose request a history entry was (requestDirection). NB: not the store's
// YXHistoryDirection, where 0 is outgoing and 1 incoming.
enum RequestDirection : std::int32_t {
    kUnknownRequestDirection = 0,
    kOutgoing = 1,
    kIncoming = 2,
};

}  // namespace yx::directions

namespace yx::callstatus {

// How a call of the call history went (callStatus).
enum CallStatus : std::int32_t {
    kUnknownCallStatus = 0,
    kMissedCall = 1,
    kAnsweredCall = 2,
};

}  // namespace yx::callstatus

namespace yx::messagestatus {

// How far a message of the chat history got (chatMessageStatus). NB: not the
// store's YXHistoryStatus, though the numbers of the three meet there as sent,
// delivered and read.
enum ChatMessageStatus : std::int32_t {
    kUnknownStatus = 0,
    kNotDelivered = 1,
    kDelivered = 2,
    kRead = 3,
};

}  // namespace yx::messagestatus
