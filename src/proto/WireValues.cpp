// Every named value of WireValues.h against the generated schema: a value
// renumbered or renamed there fails the build here, and so does one added at
// the end of a set without its name here.

#include "proto/WireValues.h"

#include <YXErrorDomain.h>

#include "quelnet_client_message.pb.h"
#include "quelnet_common_client_server_message.pb.h"
#include "quelnet_common_message.pb.h"

namespace {

// The two sides are enums of different types: compare their numbers.
template <typename Ours, typename Schema>
constexpr bool sameNumber(Ours ours, Schema schema) {
    // Both arguments become long long before they are compared, because compilers warn about
    // comparing two enum types directly and C++20 deprecates it. Every 32-bit value, signed or
    // unsigned, fits unchanged, so a difference of sign or width cannot make unequal numbers look
    // equal. The parameters take any types: a pair from two different sets also passes if the
    // numbers agree, as kMissedCall and E_OUTGOING would with 1 == 1. Pairing the right names is
    // therefore up to the line that calls this.
    return static_cast<long long>(ours) == static_cast<long long>(schema);
}

}  // namespace

// These checks run while compiling and leave nothing in the program. Each stands alone, so their
// order does not matter. The left side is the number written in WireValues.h, the right side the
// generated one; a deliberate renumbering has to be made in both places before this compiles
// again.
static_assert(sameNumber(yx::chattypes::kUnknownChatType, quelnet::E_UNKNOWN_CHAT_TYPE));
static_assert(sameNumber(yx::chattypes::kTextPlain, quelnet::E_TEXTPLAIN));
static_assert(sameNumber(yx::chattypes::kTextHtml, quelnet::E_TEXTHTML));
static_assert(sameNumber(yx::chattypes::kLocation, quelnet::E_LOCATION));
static_assert(sameNumber(yx::chattypes::kImage, quelnet::E_IMAGE));
static_assert(sameNumber(yx::chattypes::kVideo, quelnet::E_VIDEO));
// A contact is 6 and a document 7 here. Taking the store's 6 for kDocument by mistake would make
// the next check 6 == 7 and stop the build.
static_assert(sameNumber(yx::chattypes::kContact, quelnet::E_CONTACT));
static_assert(sameNumber(yx::chattypes::kDocument, quelnet::E_DOCUMENT));
static_assert(sameNumber(yx::chattypes::kAudio, quelnet::E_AUDIO));
static_assert(sameNumber(yx::chattypes::kAnnouncements, quelnet::E_ANNOUNCEMENTS));
// protobuf generates chatType_MAX as the highest number of the enum. The values 0 to 9 are all
// taken, so a new positive one is at least 10: the constant moves up, 9 == 10 is false and the
// build stops. The new name then goes into the header, gets its own line above, and replaces
// kAnnouncements here. An alias or a negative number would not move the constant, so it needs its
// line without this reminder.
static_assert(sameNumber(yx::chattypes::kAnnouncements, quelnet::chatType_MAX));

static_assert(sameNumber(yx::retcodes::kUnknownReturnCode, quelnet::E_UNKNOWN_RETURN_CODE));
// The number in the name is not the value: k200Ok is 1. A received code has to be compared with
// the name, since no value of this set is 200.
static_assert(sameNumber(yx::retcodes::k200Ok, quelnet::E_200_OK));
static_assert(sameNumber(yx::retcodes::k202Ok, quelnet::E_202_OK));
static_assert(sameNumber(yx::retcodes::k401Unauthorized, quelnet::E_401_UNAUTHORIZED));
static_assert(sameNumber(yx::retcodes::k409NotAllowed, quelnet::E_409_NOTALLOWED));
static_assert(sameNumber(yx::retcodes::k500InternalErr, quelnet::E_500_INTERNALERR));
// The values do not follow the numbers in the names either: 204 is 6, after 500 at 5 and before
// 403 at 7. A range test on the value therefore cannot tell success from failure the way it could
// with HTTP status codes.
static_assert(sameNumber(yx::retcodes::k204ResendActivationCode,
                         quelnet::E_204_RESENDACTIVATIONCODE));
static_assert(sameNumber(yx::retcodes::k403Forbidden, quelnet::E_403_FORBIDDEN));
static_assert(sameNumber(yx::retcodes::k701InactiveOpcode, quelnet::E_701_INACTIVE_OPCODE));
static_assert(sameNumber(yx::retcodes::k702WrongOpcode, quelnet::E_702_WRONG_OPCODE));
static_assert(sameNumber(yx::retcodes::k703LimitExceeded, quelnet::E_703_LIMIT_EXCEEDED));
static_assert(sameNumber(yx::retcodes::k499UserAlreadyAttached,
                         quelnet::E_499_USER_ALREADY_ATTACHED));
static_assert(sameNumber(yx::retcodes::k800InvalidAppId, quelnet::E_800_INVALID_APP_ID));
static_assert(sameNumber(yx::retcodes::k801WrongAppCredentials,
                         quelnet::E_801_WRONG_APP_CREDENTIALS));
static_assert(sameNumber(yx::retcodes::k802AppAlreadyCreated, quelnet::E_802_APP_ALREADY_CREATED));
static_assert(sameNumber(yx::retcodes::k803UserDeactivated, quelnet::E_803_USER_DEACTIVATED));
static_assert(sameNumber(yx::retcodes::k309AnsweredElseWhere, quelnet::E_309_ANSWERED_ELSE_WHERE));
static_assert(sameNumber(yx::retcodes::k310PreviousCallInProgress,
                         quelnet::E_310_PREVIOUS_CALL_IN_PROGRESS));
// The names grow to six digits here while the values simply go on by one: 18, right after
// k310PreviousCallInProgress at 17.
static_assert(sameNumber(yx::retcodes::k100020InsufficientBalance,
                         quelnet::E_100020_INSUFFICIENT_BALANCE));
static_assert(sameNumber(yx::retcodes::k100021OtpExpired, quelnet::E_100021_OTP_EXPIRED));
static_assert(sameNumber(yx::retcodes::k100022WrongOtp, quelnet::E_100022_WRONG_OTP));
static_assert(sameNumber(yx::retcodes::k100023InvalidRequiredField,
                         quelnet::E_100023_INVALID_REQUIRED_FIELD));
static_assert(sameNumber(yx::retcodes::k100024NewOtpGenerated,
                         quelnet::E_100024_NEW_OTP_GENERATED));
static_assert(sameNumber(yx::retcodes::k100025SendSmsFailed, quelnet::E_100025_SEND_SMS_FAILED));
static_assert(sameNumber(yx::retcodes::k100026MdbConnFail, quelnet::E_100026_MDB_CONN_FAIL));
static_assert(sameNumber(yx::retcodes::k100027MdbGetCreditFail,
                         quelnet::E_100027_MDB_GET_CREDIT_FAIL));
static_assert(sameNumber(yx::retcodes::k100028CdbGetAppUserCntFail,
                         quelnet::E_100028_CDB_GET_APP_USER_CNT_FAIL));
static_assert(sameNumber(yx::retcodes::k100029GetProCostApiFail,
                         quelnet::E_100029_GET_PRO_COST_API_FAIL));
static_assert(sameNumber(yx::retcodes::k100030DeductCreditApiFail,
                         quelnet::E_100030_DEDUCT_CREDIT_API_FAIL));
static_assert(sameNumber(yx::retcodes::k100031MdbUpdateCreditFail,
                         quelnet::E_100031_MDB_UPDATE_CREDIT_FAIL));
static_assert(sameNumber(yx::retcodes::k100032HistoryDisabled, quelnet::E_100032_HISTORY_DISABLED));
// This is 31, between k100032HistoryDisabled at 30 and k100033MdbInsertFail at 32, so a range over
// the six-digit names also takes in this code.
static_assert(sameNumber(yx::retcodes::k402NoCredit, quelnet::E_402_NOCREDIT));
static_assert(sameNumber(yx::retcodes::k100033MdbInsertFail, quelnet::E_100033_MDB_INSERT_FAIL));
// The last return code is 32. A code 33 appended to the schema turns this into 32 == 33. Besides
// the header and a line above, the new code needs a line in the host's half below if the three
// sets of names are to stay in step.
static_assert(sameNumber(yx::retcodes::k100033MdbInsertFail, quelnet::retCodes_MAX));

static_assert(sameNumber(yx::calltypes::kUnknownCallType, quelnet::E_UNKNOWN_CALL_TYPE));
static_assert(sameNumber(yx::calltypes::kVoiceCall, quelnet::E_VOICECALL));
static_assert(sameNumber(yx::calltypes::kVideoCall, quelnet::E_VIDEOCALL));
static_assert(sameNumber(yx::calltypes::kLiveLocation, quelnet::E_LIVELOCATION));
// A telephone call is 4 on the wire and 2 in YXCallType, so a value passes between the two
// numberings by a case for each name, not by a cast: a cast 2 would arrive as a video call.
static_assert(sameNumber(yx::calltypes::kPstnCall, quelnet::E_PSTNCALL));
static_assert(sameNumber(yx::calltypes::kPstnCall, quelnet::callType_MAX));

// This set runs from 0 to 60 without a gap. The values are plain numbers and cannot be combined as
// bits: 1 | 2 gives 3, which is kUserDeletedToGroupRequest and not a request for both.
static_assert(sameNumber(yx::pendingtypes::kUnknownRequest, quelnet::E_UNKNOWN_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kUserJoinedRequest, quelnet::E_USER_JOINED_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kUserAddedToGroupRequest,
                         quelnet::E_USER_ADDED_TO_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kUserDeletedToGroupRequest,
                         quelnet::E_USER_DELETED_TO_GROUP_REQUEST));
// Message, delivery and read are 4, 5 and 6 for a single chat and follow in the same order as 7, 8
// and 9 for a group chat.
static_assert(sameNumber(yx::pendingtypes::kChatRequest, quelnet::E_CHAT_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kChatDeliveryRequest, quelnet::E_CHAT_DELIVERY_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kChatReadRequest, quelnet::E_CHAT_READ_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kGroupChatRequest, quelnet::E_GROUP_CHAT_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kGroupChatDeliveryRequest,
                         quelnet::E_GROUP_CHAT_DELIVERY_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kGroupChatReadRequest,
                         quelnet::E_GROUP_CHAT_READ_REQUEST));
// The group's admin types are 10 and 11, with Admin in the singular. The channel's, with Admins,
// are 24 and 25, so the names are easily taken for each other.
static_assert(sameNumber(yx::pendingtypes::kAdminAddedToGroupRequest,
                         quelnet::E_ADMIN_ADDED_TO_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kAdminDeletedToGroupRequest,
                         quelnet::E_ADMIN_DELETED_TO_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kGroupDeletedToGroupRequest,
                         quelnet::E_GROUP_DELETED_TO_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kUserExitedToGroupRequest,
                         quelnet::E_USER_EXITED_TO_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kUpdatedInfoToGroupRequest,
                         quelnet::E_UPDATED_INFO_TO_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kUserProfileChangedRequest,
                         quelnet::E_USER_PROFILE_CHANGED_REQUEST));
// The spelling Requset is the schema's own, and our names of the stream types repeat it. Spelled
// otherwise on the right, the name would not exist in the generated header; on the left it can
// change only together with WireValues.h and the code that uses it.
static_assert(sameNumber(yx::pendingtypes::kUserStartedStreamRequset,
                         quelnet::E_USER_STARTED_STREAM_REQUSET));
static_assert(sameNumber(yx::pendingtypes::kUserStreamStopRequset,
                         quelnet::E_USER_STREAM_STOP_REQUSET));
static_assert(sameNumber(yx::pendingtypes::kUserSharedStreamRequset,
                         quelnet::E_USER_SHARED_STREAM_REQUSET));
static_assert(sameNumber(yx::pendingtypes::kStreamAnswerSdpToUserRequset,
                         quelnet::E_STREAM_ANSWER_SDP_TO_USER_REQUSET));
static_assert(sameNumber(yx::pendingtypes::kJoinStreamOfferSdpToUserRequset,
                         quelnet::E_JOIN_STREAM_OFFER_SDP_TO_USER_REQUSET));
static_assert(sameNumber(yx::pendingtypes::kStreamStartViewingStatusRequset,
                         quelnet::E_STREAM_START_VIEWING_STATUS_REQUSET));
static_assert(sameNumber(yx::pendingtypes::kUpdateChannelInfoRequest,
                         quelnet::E_UPDATE_CHANNEL_INFO_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kFriendSharedChannelInfoRequest,
                         quelnet::E_FRIEND_SHARED_CHANNEL_INFO_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kAdminsAddedToChannelRequest,
                         quelnet::E_ADMINS_ADDED_TO_CHANNEL_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kAdminsDeletedToChannelRequest,
                         quelnet::E_ADMINS_DELETED_TO_CHANNEL_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kAdminExitedFromChannelRequest,
                         quelnet::E_ADMIN_EXITED_FROM_CHANNEL_REQUEST));
// This is 27, not to be confused with kUserStreamStopRequset at 17; swapping the two on one side
// only would fail both checks.
static_assert(sameNumber(yx::pendingtypes::kStreamStoppedRequset,
                         quelnet::E_STREAM_STOPPED_REQUSET));
static_assert(sameNumber(yx::pendingtypes::kChannelDeletedToUserRequest,
                         quelnet::E_CHANNEL_DELETED_TO_USER_REQUEST));
// The name reads almost like kAdminsAddedToChannelRequest, but that is 24 and this is 29.
// Exchanging them on one side gives 24 == 29 and stops the build.
static_assert(sameNumber(yx::pendingtypes::kAddAdminsToChannelRequest,
                         quelnet::E_ADD_ADMINS_TO_CHANNEL_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kDirectAudioVideoCallStartRequest,
                         quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kDirectAudioVideoCallAnswerRequest,
                         quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kDirectAudioVideoCallEndRequest,
                         quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_REQUEST));
// The direct call and the incoming call are not numbered in the same order. Start, end and ICE
// candidates are 30, 32 and 33 for the direct call, but 34, 36 and 35 for the incoming one. Adding
// 4 maps start to start and end to end, yet turns these candidates into 37, which is kAllRequests.
static_assert(sameNumber(yx::pendingtypes::kSendIceCandidatesInDirectAvCallRequest,
                         quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kIncomingCallStartRequest,
                         quelnet::E_INCOMING_CALL_START_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSendIceCandidatesInIncomingCallRequest,
                         quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kIncomingCallEndedRequest,
                         quelnet::E_INCOMING_CALL_ENDED_REQUEST));
// Despite its name this is an ordinary value in the middle of the set, 37, with further types up
// to 60 after it. It is neither a mask nor an upper bound: a test for values below it would miss
// the self and SMS types. The end check therefore uses another name.
static_assert(sameNumber(yx::pendingtypes::kAllRequests, quelnet::E_ALL_REQUESTS));
static_assert(sameNumber(yx::pendingtypes::kCallInfoSyncRequest,
                         quelnet::E_CALL_INFO_SYNC_REQUEST));
// The self types of a single chat lie 35 above their plain counterparts: 39, 40 and 41 against 4,
// 5 and 6.
static_assert(sameNumber(yx::pendingtypes::kSelfChatRequest, quelnet::E_SELF_CHAT_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfChatDeliveryRequest,
                         quelnet::E_SELF_CHAT_DELIVERY_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfChatReadRequest,
                         quelnet::E_SELF_CHAT_READ_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfCreatedGroupRequest,
                         quelnet::E_SELF_CREATED_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfBlockGroupRequest,
                         quelnet::E_SELF_BLOCK_GROUP_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfUnblockGroupRequest,
                         quelnet::E_SELF_UNBLOCK_GROUP_REQUEST));
// For group chats the distance is 38 instead: 45, 46 and 47 against 7, 8 and 9. No single offset
// leads from a plain type to its self type, so each pair has to be mapped by name.
static_assert(sameNumber(yx::pendingtypes::kSelfGroupChatRequest,
                         quelnet::E_SELF_GROUP_CHAT_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfGroupChatDeliveryRequest,
                         quelnet::E_SELF_GROUP_CHAT_DELIVERY_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfGroupChatReadRequest,
                         quelnet::E_SELF_GROUP_CHAT_READ_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kDirectAvCallHoldUnholdRequest,
                         quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kDirectAvCallHoldUnholdAckRequest,
                         quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kNewLoginDeviceNotificationRequest,
                         quelnet::E_NEW_LOGIN_DEVICE_NOTIFICATION_REQUEST));
// From the delete types on, the two of a pair are neighbours, the plain one first: 51 and 52 here,
// then 53 and 54 for SMS.
static_assert(sameNumber(yx::pendingtypes::kChatDeleteRequest, quelnet::E_CHAT_DELETE_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfChatDeleteRequest,
                         quelnet::E_SELF_CHAT_DELETE_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSmsRequest, quelnet::E_SMS_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfSmsRequest, quelnet::E_SELF_SMS_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSmsStatusRequest, quelnet::E_SMS_STATUS_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfSmsStatusRequest,
                         quelnet::E_SELF_SMS_STATUS_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kGroupChatDeleteRequest,
                         quelnet::E_GROUP_CHAT_DELETE_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kSelfGroupChatDeleteRequest,
                         quelnet::E_SELF_GROUP_CHAT_DELETE_REQUEST));
// The order of the pair turns round here: the self type is 59 and the plain one 60. Code that adds
// 1 to reach the self type works for the delete and SMS pairs but would give 61 for
// kGroupPermissionRequest, which is no value of the set.
static_assert(sameNumber(yx::pendingtypes::kSelfGroupPermissionRequest,
                         quelnet::E_SELF_GROUP_PERMISSION_REQUEST));
static_assert(sameNumber(yx::pendingtypes::kGroupPermissionRequest,
                         quelnet::E_GROUP_PERMISSION_REQUEST));
// The self type comes first in the last pair, so the plain kGroupPermissionRequest, 60, is the
// name that has to equal the highest number.
static_assert(sameNumber(yx::pendingtypes::kGroupPermissionRequest,
                         quelnet::pendingNotificationType_MAX));

static_assert(sameNumber(yx::directions::kUnknownRequestDirection,
                         quelnet::E_UNKNOWN_REQUEST_DIRECTION));
// Outgoing is 1 on the wire, and 1 means incoming in the store, so an unconverted number reverses
// the direction. Subtracting 1 is right for outgoing and incoming only: it would turn the unknown
// 0 into -1, which needs a case of its own.
static_assert(sameNumber(yx::directions::kOutgoing, quelnet::E_OUTGOING));
static_assert(sameNumber(yx::directions::kIncoming, quelnet::E_INCOMING));
static_assert(sameNumber(yx::directions::kIncoming, quelnet::requestDirection_MAX));

// The generated names of all these sets lie directly in quelnet, so one name cannot serve two sets
// there. On our side each set has its own namespace, and the qualifier in front tells which set is
// meant.
static_assert(sameNumber(yx::callstatus::kUnknownCallStatus, quelnet::E_UNKNOWN_CALL_STATUS));
static_assert(sameNumber(yx::callstatus::kMissedCall, quelnet::E_MISSED_CALL));
static_assert(sameNumber(yx::callstatus::kAnsweredCall, quelnet::E_ANSWERED_CALL));
static_assert(sameNumber(yx::callstatus::kAnsweredCall, quelnet::callStatus_MAX));

// The numbers rise with the progress of a message: 1 not delivered, 2 delivered, 3 read. A larger
// value is therefore the later state, with the unknown 0 below them all.
static_assert(sameNumber(yx::messagestatus::kUnknownStatus, quelnet::E_UNKNOWN_STATUS));
static_assert(sameNumber(yx::messagestatus::kNotDelivered, quelnet::E_NOT_DELIVERED));
static_assert(sameNumber(yx::messagestatus::kDelivered, quelnet::E_DELIVERED));
static_assert(sameNumber(yx::messagestatus::kRead, quelnet::E_READ));
static_assert(sameNumber(yx::messagestatus::kRead, quelnet::chatMessageStatus_MAX));

// The host's names of the return codes (YXErrorDomain.h) are the wire's values.
static_assert(sameNumber(YXServiceReturnCodeUnknownReturnCode, yx::retcodes::kUnknownReturnCode));
// The right side is our name and no longer the schema's. Since that name was checked against the
// schema above, the host's number equals the wire's as well: all three are 1 for this code.
static_assert(sameNumber(YXServiceReturnCode200Ok, yx::retcodes::k200Ok));
static_assert(sameNumber(YXServiceReturnCode202Ok, yx::retcodes::k202Ok));
static_assert(sameNumber(YXServiceReturnCode401Unauthorized, yx::retcodes::k401Unauthorized));
static_assert(sameNumber(YXServiceReturnCode409NotAllowed, yx::retcodes::k409NotAllowed));
static_assert(sameNumber(YXServiceReturnCode500InternalErr, yx::retcodes::k500InternalErr));
static_assert(sameNumber(YXServiceReturnCode204ResendActivationCode,
                         yx::retcodes::k204ResendActivationCode));
static_assert(sameNumber(YXServiceReturnCode403Forbidden, yx::retcodes::k403Forbidden));
static_assert(sameNumber(YXServiceReturnCode701InactiveOpcode, yx::retcodes::k701InactiveOpcode));
static_assert(sameNumber(YXServiceReturnCode702WrongOpcode, yx::retcodes::k702WrongOpcode));
static_assert(sameNumber(YXServiceReturnCode703LimitExceeded, yx::retcodes::k703LimitExceeded));
static_assert(sameNumber(YXServiceReturnCode499UserAlreadyAttached,
                         yx::retcodes::k499UserAlreadyAttached));
static_assert(sameNumber(YXServiceReturnCode800InvalidAppId, yx::retcodes::k800InvalidAppId));
static_assert(sameNumber(YXServiceReturnCode801WrongAppCredentials,
                         yx::retcodes::k801WrongAppCredentials));
static_assert(sameNumber(YXServiceReturnCode802AppAlreadyCreated,
                         yx::retcodes::k802AppAlreadyCreated));
static_assert(sameNumber(YXServiceReturnCode803UserDeactivated, yx::retcodes::k803UserDeactivated));
static_assert(sameNumber(YXServiceReturnCode309AnsweredElseWhere,
                         yx::retcodes::k309AnsweredElseWhere));
static_assert(sameNumber(YXServiceReturnCode310PreviousCallInProgress,
                         yx::retcodes::k310PreviousCallInProgress));
static_assert(sameNumber(YXServiceReturnCode100020InsufficientBalance,
                         yx::retcodes::k100020InsufficientBalance));
static_assert(sameNumber(YXServiceReturnCode100021OtpExpired, yx::retcodes::k100021OtpExpired));
static_assert(sameNumber(YXServiceReturnCode100022WrongOtp, yx::retcodes::k100022WrongOtp));
static_assert(sameNumber(YXServiceReturnCode100023InvalidRequiredField,
                         yx::retcodes::k100023InvalidRequiredField));
static_assert(sameNumber(YXServiceReturnCode100024NewOtpGenerated,
                         yx::retcodes::k100024NewOtpGenerated));
static_assert(sameNumber(YXServiceReturnCode100025SendSmsFailed,
                         yx::retcodes::k100025SendSmsFailed));
static_assert(sameNumber(YXServiceReturnCode100026MdbConnFail, yx::retcodes::k100026MdbConnFail));
static_assert(sameNumber(YXServiceReturnCode100027MdbGetCreditFail,
                         yx::retcodes::k100027MdbGetCreditFail));
static_assert(sameNumber(YXServiceReturnCode100028CdbGetAppUserCntFail,
                         yx::retcodes::k100028CdbGetAppUserCntFail));
static_assert(sameNumber(YXServiceReturnCode100029GetProCostApiFail,
                         yx::retcodes::k100029GetProCostApiFail));
static_assert(sameNumber(YXServiceReturnCode100030DeductCreditApiFail,
                         yx::retcodes::k100030DeductCreditApiFail));
static_assert(sameNumber(YXServiceReturnCode100031MdbUpdateCreditFail,
                         yx::retcodes::k100031MdbUpdateCreditFail));
static_assert(sameNumber(YXServiceReturnCode100032HistoryDisabled,
                         yx::retcodes::k100032HistoryDisabled));
static_assert(sameNumber(YXServiceReturnCode402NoCredit, yx::retcodes::k402NoCredit));
// This half ends without a comparison with a highest value, so a code added to yx::retcodes needs
// its line here by hand.
static_assert(sameNumber(YXServiceReturnCode100033MdbInsertFail,
                         yx::retcodes::k100033MdbInsertFail));
