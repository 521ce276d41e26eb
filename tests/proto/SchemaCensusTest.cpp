// The schema as the generated descriptors see it, checked against tables that
// list every file, enumeration, message and field: a field that goes missing,
// changes number, label or type, or a stray message, fails here.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "quelnet_client_message.pb.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Short, unscoped names so that the long tables can write Req, Opt and Rep directly. The numeric
// values differ from protobuf's own, where optional is 1, required 2 and repeated 3: a plain cast
// would turn Rep, which is 2 here, into required. Always convert with toLabel().
enum Label { Req, Opt, Rep };

// One enumerator as the schema declares it. Rows are filled by position, number first, and both
// columns are compared, so renaming an enumerator fails the census just as renumbering it does.
struct EnumValueRow {
    // The number that travels on the wire. It is unrelated to digits inside the name:
    // E_401_UNAUTHORIZED has number 3 and E_200_OK has number 1.
    int number;
    // Compared exactly, including case and the schema's own spellings such as E_PERMANANT or
    // E_USER_STARTED_STREAM_REQUSET. Tidying a spelling in the table alone makes the test fail.
    // The view points at a string literal, which lives for the whole program, so nothing needs to
    // own the text.
    std::string_view name;
};

// One enumeration with its complete list of values. The tests take the list as exhaustive: a value
// the schema has and the row lacks is a failure, as is the reverse.
struct EnumRow {
    // File name without its extension; fileName() adds ".proto" before it is compared with the
    // descriptor. It pins where the type is declared, so moving an enumeration between the three
    // files is noticed even when the type itself stays the same.
    std::string_view file;
    // Bare type name without the package. qualified() turns "osType" into "quelnet.osType" for the
    // lookup in the pool.
    std::string_view name;
    // Kept in declaration order, because values are compared index by index. The last entry must
    // also carry the largest number and the list must not be empty: the range test at the end of
    // the file reads back() as the upper end.
    std::vector<EnumValueRow> values;
};

// Ties together the three places where a message kind appears: the msgType enumerator, the
// envelope's field and the type of that field. Rows are filled by position and three of the
// columns are strings, so swapping two of them compiles and shows up only as failing comparisons.
struct KindRow {
    // Number of the msgType enumerator. The envelope field has this number plus one, since field 1
    // is the version: kind 9 is carried in field 10. In the table odd kinds are requests and the
    // even kind after each is its response.
    int kind;
    // Rows follow the declaration order of msgType, as the test pairs row i with enumerator i + 1.
    // The suffix is not uniform: names end in _RQT and _RSP up to kind 386 and in _REQ and _RES
    // from 387 on.
    std::string_view enumerator;
    // Written out in full because it cannot be derived from the message name: stGetPresReq holds a
    // getPresenceReq, stUnBlockNumReq an unblockNumReq, and stsetGroupPermissionsReq has a
    // lower-case letter after its prefix.
    std::string_view envelopeField;
    // Not unique in the table. Kinds 9 and 319 both carry a chatReq, and 393 and 395 both a
    // setGroupPermissionsReq, so a message type alone does not identify a kind.
    std::string_view message;
};

// One field of a message. Number, label and type decide how the field is encoded and whether it
// may be missing; the name matters to generated accessors, to the debug text and to code that
// finds fields by name. The census pins all four.
struct FieldRow {
    // The key for the lookup: fields are found by number, not by position. Numbers may have gaps,
    // as in getTurnServerCredentialsRes, which goes from 2 to 4, and pullBlockGroupDetailsReq,
    // which has only 1 and 3.
    int number;
    // Changing this alters what a peer accepts: a message that lacks a Req field does not count as
    // complete, and ordinary parsing and serializing expect completeness.
    Label label;
    // Trust this column rather than the prefix of the field's name: sSendOtp in signUpReq is a
    // bool, and sTime in sPresence is a uint64. It stands before the name, and both are string
    // views, so swapping the two compiles and fails only when the test runs.
    std::string_view
        type;  // a scalar type name, or the bare name of a schema message or enumeration
    // Compared with case, which matters for near twins: userAddedToGroupReq has "sadmins" while
    // pullMyGroupDetailsRes has "sAdmins".
    std::string_view name;
};

// One message with its complete list of fields. Adding a field to the schema means adding a row
// here, as the test also compares the number of fields and so notices one that is not listed.
struct MessageRow {
    // File name without ".proto", as in EnumRow. It pins the declaring file, so shared types such
    // as commHdrs have to stay in quelnet_common_message.
    std::string_view file;
    // Bare message name. It must be unique in the table: a second row with the same name is
    // reported as listed twice.
    std::string_view name;
    // Listed by ascending number for reading, though the test does not depend on the order, since
    // it finds each field by its number.
    std::vector<FieldRow> fields;
};

// clang-format off
// Every enumeration of the schema: name, file, enumerators in declaration order.
// msgType is checked against the kinds table below.
const EnumRow kEnums[] = {
    {"quelnet_common_client_server_message", "promotionalType", {
        {0, "E_UNKNOWN_PROMOTIONAL_TYPE"}, {1, "E_TEXTPLAIN_PROMOTIONAL_TYPE"},
        {2, "E_IMAGE_PROMOTIONAL_TYPE"}, {3, "E_VIDEO_PROMOTIONAL_TYPE"},
    }},
    {"quelnet_common_client_server_message", "callType", {
        {0, "E_UNKNOWN_CALL_TYPE"}, {1, "E_VOICECALL"}, {2, "E_VIDEOCALL"}, {3, "E_LIVELOCATION"},
        {4, "E_PSTNCALL"},
    }},
    {"quelnet_common_client_server_message", "osType", {
        {0, "E_UNKNOWN_OS_TYPE"}, {1, "E_ANDROID"}, {2, "E_IOS"}, {3, "E_IOS_DEV"}, {4, "E_WEB"},
    }},
    {"quelnet_common_client_server_message", "cpassPstnCredType", {
        {0, "E_UNKNOWN_CPASS_PSTN_CRED_TYPE"}, {1, "E_CUSTOM_SIP_PASSWORD"},
        {2, "E_DEFAULT_SIP_PASSWORD"},
    }},
    {"quelnet_common_client_server_message", "requestDirection", {
        {0, "E_UNKNOWN_REQUEST_DIRECTION"}, {1, "E_OUTGOING"}, {2, "E_INCOMING"},
    }},
    {"quelnet_common_client_server_message", "smsStatusType", {
        {0, "E_UNKNOWN_SMS_STATUS_TYPE"}, {1, "E_SMS_STATUS_TYPE_DELIVERY"},
        {2, "E_SMS_STATUS_TYPE_READ"},
    }},
    {"quelnet_common_message", "retCodes", {
        {0, "E_UNKNOWN_RETURN_CODE"}, {1, "E_200_OK"}, {2, "E_202_OK"}, {3, "E_401_UNAUTHORIZED"},
        {4, "E_409_NOTALLOWED"}, {5, "E_500_INTERNALERR"}, {6, "E_204_RESENDACTIVATIONCODE"},
        {7, "E_403_FORBIDDEN"}, {8, "E_701_INACTIVE_OPCODE"}, {9, "E_702_WRONG_OPCODE"},
        {10, "E_703_LIMIT_EXCEEDED"}, {11, "E_499_USER_ALREADY_ATTACHED"},
        {12, "E_800_INVALID_APP_ID"}, {13, "E_801_WRONG_APP_CREDENTIALS"},
        {14, "E_802_APP_ALREADY_CREATED"}, {15, "E_803_USER_DEACTIVATED"},
        {16, "E_309_ANSWERED_ELSE_WHERE"}, {17, "E_310_PREVIOUS_CALL_IN_PROGRESS"},
        {18, "E_100020_INSUFFICIENT_BALANCE"}, {19, "E_100021_OTP_EXPIRED"},
        {20, "E_100022_WRONG_OTP"}, {21, "E_100023_INVALID_REQUIRED_FIELD"},
        {22, "E_100024_NEW_OTP_GENERATED"}, {23, "E_100025_SEND_SMS_FAILED"},
        {24, "E_100026_MDB_CONN_FAIL"}, {25, "E_100027_MDB_GET_CREDIT_FAIL"},
        {26, "E_100028_CDB_GET_APP_USER_CNT_FAIL"}, {27, "E_100029_GET_PRO_COST_API_FAIL"},
        {28, "E_100030_DEDUCT_CREDIT_API_FAIL"}, {29, "E_100031_MDB_UPDATE_CREDIT_FAIL"},
        {30, "E_100032_HISTORY_DISABLED"}, {31, "E_402_NOCREDIT"},
        {32, "E_100033_MDB_INSERT_FAIL"},
    }},
    {"quelnet_common_message", "protoType", {
        {0, "E_CLIENT_MESSAGES"}, {1, "E_SERVER_MESSAGES"}, {2, "E_MEDICAL_EXTENSION_MESSAGES"},
        {3, "E_STREAMING_EXTENSION_MESSAGES"}, {4, "E_CONFERENCE_EXTENSION_MESSAGES"},
        {5, "E_CONFERENCE_SERVER_JANUS_MESSAGES"},
    }},
    {"quelnet_common_message", "sendDirection", {
        {0, "E_UNKNOWN_SEND_DIRECTION"}, {1, "E_TO_SERVER"}, {2, "E_FROM_SERVER"},
    }},
    {"quelnet_common_message", "controlOptions", {
        {0, "E_CONTROL_OPTIONS_EVERYONE"}, {1, "E_CONTROL_OPTIONS_MY_CONTACTS"},
        {2, "E_CONTROL_OPTIONS_NOBODY"},
    }},
    {"quelnet_common_message", "muteType", {{0, "E_INVALID"}, {1, "E_MUTE"}, {2, "E_UNMUTE"}}},
    {"quelnet_common_message", "muteAction", {
        {0, "E_NONE"}, {1, "E_CALL"}, {2, "E_CHAT"}, {3, "E_GROUP"}, {4, "E_ALL"},
    }},
    {"quelnet_client_message", "groupType", {
        {0, "E_PERMANANT"}, {1, "E_BROADCAST"}, {2, "E_STATUS"}, {3, "E_NOTIFICATION"},
    }},
    {"quelnet_client_message", "chatType", {
        {0, "E_UNKNOWN_CHAT_TYPE"}, {1, "E_TEXTPLAIN"}, {2, "E_TEXTHTML"}, {3, "E_LOCATION"},
        {4, "E_IMAGE"}, {5, "E_VIDEO"}, {6, "E_CONTACT"}, {7, "E_DOCUMENT"}, {8, "E_AUDIO"},
        {9, "E_ANNOUNCEMENTS"},
    }},
    {"quelnet_client_message", "contactType", {{0, "E_PHONE_CONTACT"}, {1, "E_CUSTOM_CONTACT"}}},
    {"quelnet_client_message", "pendingNotificationType", {
        {0, "E_UNKNOWN_REQUEST"}, {1, "E_USER_JOINED_REQUEST"},
        {2, "E_USER_ADDED_TO_GROUP_REQUEST"}, {3, "E_USER_DELETED_TO_GROUP_REQUEST"},
        {4, "E_CHAT_REQUEST"}, {5, "E_CHAT_DELIVERY_REQUEST"}, {6, "E_CHAT_READ_REQUEST"},
        {7, "E_GROUP_CHAT_REQUEST"}, {8, "E_GROUP_CHAT_DELIVERY_REQUEST"},
        {9, "E_GROUP_CHAT_READ_REQUEST"}, {10, "E_ADMIN_ADDED_TO_GROUP_REQUEST"},
        {11, "E_ADMIN_DELETED_TO_GROUP_REQUEST"}, {12, "E_GROUP_DELETED_TO_GROUP_REQUEST"},
        {13, "E_USER_EXITED_TO_GROUP_REQUEST"}, {14, "E_UPDATED_INFO_TO_GROUP_REQUEST"},
        {15, "E_USER_PROFILE_CHANGED_REQUEST"}, {16, "E_USER_STARTED_STREAM_REQUSET"},
        {17, "E_USER_STREAM_STOP_REQUSET"}, {18, "E_USER_SHARED_STREAM_REQUSET"},
        {19, "E_STREAM_ANSWER_SDP_TO_USER_REQUSET"},
        {20, "E_JOIN_STREAM_OFFER_SDP_TO_USER_REQUSET"},
        {21, "E_STREAM_START_VIEWING_STATUS_REQUSET"}, {22, "E_UPDATE_CHANNEL_INFO_REQUEST"},
        {23, "E_FRIEND_SHARED_CHANNEL_INFO_REQUEST"}, {24, "E_ADMINS_ADDED_TO_CHANNEL_REQUEST"},
        {25, "E_ADMINS_DELETED_TO_CHANNEL_REQUEST"}, {26, "E_ADMIN_EXITED_FROM_CHANNEL_REQUEST"},
        {27, "E_STREAM_STOPPED_REQUSET"}, {28, "E_CHANNEL_DELETED_TO_USER_REQUEST"},
        {29, "E_ADD_ADMINS_TO_CHANNEL_REQUEST"}, {30, "E_DIRECT_AUDIO_VIDEO_CALL_START_REQUEST"},
        {31, "E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_REQUEST"},
        {32, "E_DIRECT_AUDIO_VIDEO_CALL_END_REQUEST"},
        {33, "E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_REQUEST"},
        {34, "E_INCOMING_CALL_START_REQUEST"},
        {35, "E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_REQUEST"},
        {36, "E_INCOMING_CALL_ENDED_REQUEST"}, {37, "E_ALL_REQUESTS"},
        {38, "E_CALL_INFO_SYNC_REQUEST"}, {39, "E_SELF_CHAT_REQUEST"},
        {40, "E_SELF_CHAT_DELIVERY_REQUEST"}, {41, "E_SELF_CHAT_READ_REQUEST"},
        {42, "E_SELF_CREATED_GROUP_REQUEST"}, {43, "E_SELF_BLOCK_GROUP_REQUEST"},
        {44, "E_SELF_UNBLOCK_GROUP_REQUEST"}, {45, "E_SELF_GROUP_CHAT_REQUEST"},
        {46, "E_SELF_GROUP_CHAT_DELIVERY_REQUEST"}, {47, "E_SELF_GROUP_CHAT_READ_REQUEST"},
        {48, "E_DIRECT_AV_CALL_HOLD_UNHOLD_REQUEST"},
        {49, "E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_REQUEST"},
        {50, "E_NEW_LOGIN_DEVICE_NOTIFICATION_REQUEST"}, {51, "E_CHAT_DELETE_REQUEST"},
        {52, "E_SELF_CHAT_DELETE_REQUEST"}, {53, "E_SMS_REQUEST"}, {54, "E_SELF_SMS_REQUEST"},
        {55, "E_SMS_STATUS_REQUEST"}, {56, "E_SELF_SMS_STATUS_REQUEST"},
        {57, "E_GROUP_CHAT_DELETE_REQUEST"}, {58, "E_SELF_GROUP_CHAT_DELETE_REQUEST"},
        {59, "E_SELF_GROUP_PERMISSION_REQUEST"}, {60, "E_GROUP_PERMISSION_REQUEST"},
    }},
    {"quelnet_client_message", "brandPinUrlNames", {
        {0, "E_UNKNOWN_Name"}, {1, "E_Balance_API"}, {2, "E_Generate_OTP"}, {3, "E_Validate_OTP"},
        {4, "E_Get_Rates_API"}, {5, "E_Voucher_Recharge"}, {6, "E_Balance_transfer"},
        {7, "E_Web_CDR_API"}, {8, "E_Get_Remaining_Minutes_API"}, {9, "E_Authentication_API"},
    }},
    {"quelnet_client_message", "chatMessageStatus", {
        {0, "E_UNKNOWN_STATUS"}, {1, "E_NOT_DELIVERED"}, {2, "E_DELIVERED"}, {3, "E_READ"},
    }},
    {"quelnet_client_message", "callStatus", {
        {0, "E_UNKNOWN_CALL_STATUS"}, {1, "E_MISSED_CALL"}, {2, "E_ANSWERED_CALL"},
    }},
    {"quelnet_client_message", "conversationType", {
        {0, "E_UNKNOWN_CONVERSATION_TYPE"}, {1, "E_CHAT_CONVERSATION"},
        {2, "E_GROUP_CHAT_CONVERSATION"}, {3, "E_CALL_CONVERSATION"},
        {4, "E_END_CONVERSATION_TYPE"},
    }},
    {"quelnet_client_message", "appFocusStatus", {
        {0, "E_UNKNOWN_FOCUS_STATUS"}, {1, "E_IN_FOCUS"}, {2, "E_OUT_FOCUS"},
    }},
    {"quelnet_client_message", "transportType", {
        {0, "E_UNKNOWN_TRANSPORT_STATUS"}, {1, "E_TRANSPORT_TCP"}, {2, "E_TRANSPORT_UDP"},
        {3, "E_TRANSPORT_TLS"}, {4, "E_TRANSPORT_WS"}, {5, "E_TRANSPORT_WSS"},
    }},
    {"quelnet_client_message", "mediaType", {
        {0, "E_UNKNOWN_MEDIA_TYPE"}, {1, "E_MEDIA_TYPE_VOICE"}, {2, "E_MEDIA_TYPE_VIDEO"},
        {3, "E_MEDIA_TYPE_VOICE_VIDEO"},
    }},
};

// The message kinds: kind, enumerator, envelope field (number kind + 1), message.
const KindRow kKinds[] = {
    {1, "E_SIGNUP_RQT", "stSignUpReq", "signUpReq"},
    {2, "E_SIGNUP_RSP", "stSignUpRes", "signUpRes"},
    {3, "E_ACTIVATE_RQT", "stActivateReq", "activateReq"},
    {4, "E_ACTIVATE_RSP", "stActivateRes", "activateRes"},
    {5, "E_USER_JOINED_RQT", "stUserJoinedReq", "userJoinedReq"},
    {6, "E_USER_JOINED_RSP", "stUserJoinedRes", "userJoinedRes"},
    {7, "E_LOGIN_RQT", "stLoginReq", "loginReq"},
    {8, "E_LOGIN_RSP", "stLoginRes", "loginRes"},
    {9, "E_CHAT_RQT", "stChatReq", "chatReq"},
    {10, "E_CHAT_RSP", "stChatRes", "chatRes"},
    {11, "E_CHAT_DELIVERY_RQT", "stChatDeliveryReq", "chatDeliveryReq"},
    {12, "E_CHAT_DELIVERY_RSP", "stChatDeliveryRes", "chatDeliveryRes"},
    {13, "E_CHAT_READ_RQT", "stChatReadReq", "chatReadReq"},
    {14, "E_CHAT_READ_RSP", "stChatReadRes", "chatReadRes"},
    {15, "E_CALL_START_RQT", "stCallStartReq", "callStartReq"},
    {16, "E_CALL_START_RSP", "stCallStartRes", "callStartRes"},
    {17, "E_CALL_END_RQT", "stCallEndReq", "callEndReq"},
    {18, "E_CALL_END_RSP", "stCallEndRes", "callEndRes"},
    {19, "E_ADD_NUM_RQT", "stAddNumReq", "addNumReq"},
    {20, "E_ADD_NUM_RSP", "stAddNumRes", "addNumRes"},
    {21, "E_IS_APP_CONTACT_RQT", "stIsAppContactReq", "isAppContactReq"},
    {22, "E_IS_APP_CONTACT_RSP", "stIsAppContactRes", "isAppContactRes"},
    {23, "E_GET_CONTACTS_RQT", "stGetContactsReq", "getContactsReq"},
    {24, "E_GET_CONTACTS_RSP", "stGetContactsRes", "getContactsRes"},
    {25, "E_DELETE_NUM_RQT", "stDeleteNumReq", "deleteNumReq"},
    {26, "E_DELETE_NUM_RSP", "stDeleteNumRes", "deleteNumRes"},
    {27, "E_BLOCK_NUM_RQT", "stBlockNumReq", "blockNumReq"},
    {28, "E_BLOCK_NUM_RSP", "stBlockNumRes", "blockNumRes"},
    {29, "E_UNBLOCK_NUM_RQT", "stUnBlockNumReq", "unblockNumReq"},
    {30, "E_UNBLOCK_NUM_RSP", "stUnBlockNumRes", "unblockNumRes"},
    {31, "E_CREATE_GROUP_RQT", "stCreateGroupReq", "createGroupReq"},
    {32, "E_CREATE_GROUP_RSP", "stCreateGroupRes", "createGroupRes"},
    {33, "E_DELETE_GROUP_RQT", "stDeleteGroupReq", "deleteGroupReq"},
    {34, "E_DELETE_GROUP_RSP", "stDeleteGroupRes", "deleteGroupRes"},
    {35, "E_UPDATE_GROUP_INFO_RQT", "stUpdateGroupInfoReq", "updateGroupInfoReq"},
    {36, "E_UPDATE_GROUP_INFO_RSP", "stUpdateGroupInfoRes", "updateGroupInfoRes"},
    {37, "E_ADD_USERS_TO_GROUP_RQT", "stAddUsersToGroupReq", "addUsersToGroupReq"},
    {38, "E_ADD_USERS_TO_GROUP_RSP", "stAddUsersToGroupRes", "addUsersToGroupRes"},
    {39, "E_DEL_USERS_TO_GROUP_RQT", "stDelUsersToGroupReq", "delUsersToGroupReq"},
    {40, "E_DEL_USERS_TO_GROUP_RSP", "stDelUsersToGroupRes", "delUsersToGroupRes"},
    {41, "E_EXIT_FROM_GROUP_RQT", "stExitFromGroupReq", "exitFromGroupReq"},
    {42, "E_EXIT_FROM_GROUP_RSP", "stExitFromGroupRes", "exitFromGroupRes"},
    {43, "E_BLOCK_GROUP_RQT", "stBlockGroupReq", "blockGroupReq"},
    {44, "E_BLOCK_GROUP_RSP", "stBlockGroupRes", "blockGroupRes"},
    {45, "E_UNBLOCK_GROUP_RQT", "stUnBlockGroupReq", "unBlockGroupReq"},
    {46, "E_UNBLOCK_GROUP_RSP", "stUnBlockGroupRes", "unBlockGroupRes"},
    {47, "E_USER_ADDED_TO_GROUP_RQT", "stUserAddedToGroupReq", "userAddedToGroupReq"},
    {48, "E_USER_ADDED_TO_GROUP_RSP", "stUserAddedToGroupRes", "userAddedToGroupRes"},
    {49, "E_USER_DELETED_TO_GROUP_RQT", "stUserDeletedToGroupReq", "userDeletedToGroupReq"},
    {50, "E_USER_DELETED_TO_GROUP_RSP", "stUserDeletedToGroupRes", "userDeletedToGroupRes"},
    {51, "E_PULL_MY_GROUP_LIST_RQT", "stPullMyGroupListReq", "pullMyGroupListReq"},
    {52, "E_PULL_MY_GROUP_LIST_RSP", "stPullMyGroupListRes", "pullMyGroupListRes"},
    {53, "E_PULL_MY_GROUP_DETAILS_RQT", "stPullMyGroupDetailsReq", "pullMyGroupDetailsReq"},
    {54, "E_PULL_MY_GROUP_DETAILS_RSP", "stPullMyGroupDetailsRes", "pullMyGroupDetailsRes"},
    {55, "E_GROUP_CHAT_RQT", "stGroupChatReq", "groupChatReq"},
    {56, "E_GROUP_CHAT_RSP", "stGroupChatRes", "groupChatRes"},
    {57, "E_GROUP_CHAT_DELIVERY_RQT", "stGroupChatDeliveryReq", "groupChatDeliveryReq"},
    {58, "E_GROUP_CHAT_DELIVERY_RSP", "stGroupChatDeliveryRes", "groupChatDeliveryRes"},
    {59, "E_GROUP_CHAT_READ_RQT", "stGroupChatReadReq", "groupChatReadReq"},
    {60, "E_GROUP_CHAT_READ_RSP", "stGroupChatReadRes", "groupChatReadRes"},
    {61, "E_GET_PRESENCE_RQT", "stGetPresReq", "getPresenceReq"},
    {62, "E_GET_PRESENCE_RSP", "stGetPresRes", "getPresenceRes"},
    {63, "E_SET_PROFILE_RQT", "stSetProfileReq", "setProfileReq"},
    {64, "E_SET_PROFILE_RSP", "stSetProfileRes", "setProfileRes"},
    {65, "E_GET_PROFILE_RQT", "stGetProfileReq", "getProfileReq"},
    {66, "E_GET_PROFILE_RSP", "stGetProfileRes", "getProfileRes"},
    {67, "E_ADD_ADMINS_TO_GROUP_RQT", "stAddAdminsToGroupReq", "addAdminsToGroupReq"},
    {68, "E_ADD_ADMINS_TO_GROUP_RSP", "stAddAdminsToGroupRes", "addAdminsToGroupRes"},
    {69, "E_ADMIN_ADDED_TO_GROUP_RQT", "stAdminAddedToGroupReq", "adminAddedToGroupReq"},
    {70, "E_ADMIN_ADDED_TO_GROUP_RSP", "stAdminAddedToGroupRes", "adminAddedToGroupRes"},
    {71, "E_DEL_ADMINS_TO_GROUP_RQT", "stDelAdminsToGroupReq", "delAdminsToGroupReq"},
    {72, "E_DEL_ADMINS_TO_GROUP_RSP", "stDelAdminsToGroupRes", "delAdminsToGroupRes"},
    {73, "E_ADMIN_DELETED_TO_GROUP_RQT", "stAdminDeletedToGroupReq", "adminDeletedToGroupReq"},
    {74, "E_ADMIN_DELETED_TO_GROUP_RSP", "stAdminDeletedToGroupRes", "adminDeletedToGroupRes"},
    {75, "E_GROUP_DELETED_TO_GROUP_RQT", "stGroupDeletedToGroupReq", "groupDeletedToGroupReq"},
    {76, "E_GROUP_DELETED_TO_GROUP_RSP", "stGroupDeletedToGroupRes", "groupDeletedToGroupRes"},
    {77, "E_USER_EXITED_TO_GROUP_RQT", "stUserExitedToGroupReq", "userExitedToGroupReq"},
    {78, "E_USER_EXITED_TO_GROUP_RSP", "stUserExitedToGroupRes", "userExitedToGroupRes"},
    {79, "E_UPDATED_INFO_TO_GROUP_RQT", "stUpdatedInfoToGroupReq", "updatedInfoToGroupReq"},
    {80, "E_UPDATED_INFO_TO_GROUP_RSP", "stUpdatedInfoToGroupRes", "updatedInfoToGroupRes"},
    {81, "E_USER_PROFILE_CHANGED_RQT", "stUserProfileChangedReq", "userProfileChangedReq"},
    {82, "E_USER_PROFILE_CHANGED_RSP", "stUserProfileChangedRes", "userProfileChangedRes"},
    {83, "E_USER_PENDING_NOTIFICATIONS_RQT", "stUserPendingNotificationsReq", "userPendingNotificationsReq"},
    {84, "E_USER_PENDING_NOTIFICATIONS_RSP", "stUserPendingNotificationsRes", "userPendingNotificationsRes"},
    {85, "E_GET_MY_PENDING_NOTIFICATIONS_RQT", "stGetMyPendingNotificationsReq", "getMyPendingNotificationsReq"},
    {86, "E_GET_MY_PENDING_NOTIFICATIONS_RSP", "stGetMyPendingNotificationsRes", "getMyPendingNotificationsRes"},
    {185, "E_SEND_ICE_CANDIDATES_IN_CALL_RQT", "stSendIceCandidatesInCallReq", "sendIceCandidatesInCallReq"},
    {186, "E_SEND_ICE_CANDIDATES_IN_CALL_RSP", "stSendIceCandidatesInCallRes", "sendIceCandidatesInCallRes"},
    {187, "E_CALL_ANSWER_RQT", "stCallAnswerReq", "callAnswerReq"},
    {188, "E_CALL_ANSWER_RSP", "stCallAnswerRes", "callAnswerRes"},
    {189, "E_REGISTER_SIP_USER_RQT", "stRegisterSipUserReq", "registerSipUserReq"},
    {190, "E_REGISTER_SIP_USER_RSP", "stRegisterSipUserRes", "registerSipUserRes"},
    {191, "E_SIP_USER_EVENT_RQT", "stSipUserEventReq", "sipUserEventReq"},
    {192, "E_SIP_USER_EVENT_RSP", "stSipUserEventRes", "sipUserEventRes"},
    {193, "E_CALL_SESSION_IN_PROGRESS_SDP_RQT", "stCallSessionInProgressSdpReq", "callSessionInProgressSdpReq"},
    {194, "E_CALL_SESSION_IN_PROGRESS_SDP_RSP", "stCallSessionInProgressSdpRes", "callSessionInProgressSdpRes"},
    {195, "E_DIRECT_AUDIO_VIDEO_CALL_START_RQT", "stDirectAudioVideoCallStartReq", "directAudioVideoCallStartReq"},
    {196, "E_DIRECT_AUDIO_VIDEO_CALL_START_RSP", "stDirectAudioVideoCallStartRes", "directAudioVideoCallStartRes"},
    {197, "E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RQT", "stDirectAudioVideoCallAnswerReq", "directAudioVideoCallAnswerReq"},
    {198, "E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RSP", "stDirectAudioVideoCallAnswerRes", "directAudioVideoCallAnswerRes"},
    {199, "E_DIRECT_AUDIO_VIDEO_CALL_END_RQT", "stDirectAudioVideoCallEndReq", "directAudioVideoCallEndReq"},
    {200, "E_DIRECT_AUDIO_VIDEO_CALL_END_RSP", "stDirectAudioVideoCallEndRes", "directAudioVideoCallEndRes"},
    {201, "E_GET_TURN_SERVER_CREDENTIALS_RQT", "stGetTurnServerCredentialsReq", "getTurnServerCredentialsReq"},
    {202, "E_GET_TURN_SERVER_CREDENTIALS_RSP", "stGetTurnServerCredentialsRes", "getTurnServerCredentialsRes"},
    {203, "E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RQT", "stSendIceCandidatesInDirectAVCallReq", "sendIceCandidatesInDirectAVCallReq"},
    {204, "E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RSP", "stSendIceCandidatesInDirectAVCallRes", "sendIceCandidatesInDirectAVCallRes"},
    {205, "E_CALL_ENDED_RQT", "stCallEndedReq", "callEndedReq"},
    {206, "E_CALL_ENDED_RSP", "stCallEndedRes", "callEndedRes"},
    {207, "E_OP_CODE_ADMIN_LOGIN_RQT", "stOpCodeAdminLoginReq", "opCodeAdminLoginReq"},
    {208, "E_OP_CODE_ADMIN_LOGIN_RSP", "stOpCodeAdminLoginRes", "opCodeAdminLoginRes"},
    {209, "E_BRAND_USER_LOGIN_RQT", "stBrandUserLoginReq", "brandUserLoginReq"},
    {210, "E_BRAND_USER_LOGIN_RSP", "stBrandUserLoginRes", "brandUserLoginRes"},
    {211, "E_GENERATE_BRAND_PIN_RQT", "stGenerateBrandPinReq", "generateBrandPinReq"},
    {212, "E_GENERATE_BRAND_PIN_RSP", "stGenerateBrandPinRes", "generateBrandPinRes"},
    {213, "E_UPDATE_BRAND_PIN_DETAILS_RQT", "stUpdateBrandPinDetailsReq", "updateBrandPinDetailsReq"},
    {214, "E_UPDATE_BRAND_PIN_DETAILS_RSP", "stUpdateBrandPinDetailsRes", "updateBrandPinDetailsRes"},
    {215, "E_GET_BRAND_NAME_RQT", "stGetBrandNameReq", "getBrandNameReq"},
    {216, "E_GET_BRAND_NAME_RSP", "stGetBrandNameRes", "getBrandNameRes"},
    {217, "E_GET_ALL_BRAND_PIN_DETAILS_RQT", "stGetAllBrandPinDetailsReq", "getAllBrandPinDetailsReq"},
    {218, "E_GET_ALL_BRAND_PIN_DETAILS_RSP", "stGetAllBrandPinDetailsRes", "getAllBrandPinDetailsRes"},
    {219, "E_ADD_SERVER_DETAILS_RQT", "stAddServerDetailsReq", "addServerDetailsReq"},
    {220, "E_ADD_SERVER_DETAILS_RSP", "stAddServerDetailsRes", "addServerDetailsRes"},
    {221, "E_GET_SERVER_DETAILS_COUNT_RQT", "stGetServerDetailsCountReq", "getServerDetailsCountReq"},
    {222, "E_GET_SERVER_DETAILS_COUNT_RSP", "stGetServerDetailsCountRes", "getServerDetailsCountRes"},
    {223, "E_GET_SERVER_DETAILS_RQT", "stGetServerDetailsReq", "getServerDetailsReq"},
    {224, "E_GET_SERVER_DETAILS_RSP", "stGetServerDetailsRes", "getServerDetailsRes"},
    {225, "E_DEL_SERVER_DETAILS_RQT", "stDelServerDetailsReq", "delServerDetailsReq"},
    {226, "E_DEL_SERVER_DETAILS_RSP", "stDelServerDetailsRes", "delServerDetailsRes"},
    {227, "E_GET_CONCURRENT_CALLS_COUNT_RQT", "stGetConcurrentCallsCountReq", "getConcurrentCallsCountReq"},
    {228, "E_GET_CONCURRENT_CALLS_COUNT_RSP", "stGetConcurrentCallsCountRes", "getConcurrentCallsCountRes"},
    {229, "E_SEND_DTMF_TONE_IN_CALL_RQT", "stSendDtmfToneInCallReq", "sendDtmfToneInCallReq"},
    {230, "E_SEND_DTMF_TONE_IN_CALL_RSP", "stSendDtmfToneInCallRes", "sendDtmfToneInCallRes"},
    {231, "E_UPDATE_BRAND_PIN_URLS_RQT", "stUpdateBrandPinUrlsReq", "updateBrandPinUrlsReq"},
    {232, "E_UPDATE_BRAND_PIN_URLS_RSP", "stUpdateBrandPinUrlsRes", "updateBrandPinUrlsRes"},
    {233, "E_GET_BRAND_PIN_URLS_COUNT_RQT", "stGetBrandPinUrlsCountReq", "getBrandPinUrlsCountReq"},
    {234, "E_GET_BRAND_PIN_URLS_COUNT_RSP", "stGetBrandPinUrlsCountRes", "getBrandPinUrlsCountRes"},
    {235, "E_GET_BRAND_PIN_URLS_RQT", "stGetBrandPinUrlsReq", "getBrandPinUrlsReq"},
    {236, "E_GET_BRAND_PIN_URLS_RSP", "stGetBrandPinUrlsRes", "getBrandPinUrlsRes"},
    {237, "E_DEL_BRAND_PIN_URLS_RQT", "stDelBrandPinUrlsReq", "delBrandPinUrlsReq"},
    {238, "E_DEL_BRAND_PIN_URLS_RSP", "stDelBrandPinUrlsRes", "delBrandPinUrlsRes"},
    {239, "E_CALL_HOLD_UNHOLD_RQT", "stCallHoldUnHoldReq", "callHoldUnHoldReq"},
    {240, "E_CALL_HOLD_UNHOLD_RSP", "stCallHoldUnHoldRes", "callHoldUnHoldRes"},
    {241, "E_INCOMING_CALL_START_RQT", "stIncomingCallStartReq", "incomingCallStartReq"},
    {242, "E_INCOMING_CALL_START_RSP", "stIncomingCallStartRes", "incomingCallStartRes"},
    {243, "E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT", "stSendIceCandidatesInIncomingCallReq", "sendIceCandidatesInIncomingCallReq"},
    {244, "E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RSP", "stSendIceCandidatesInIncomingCallRes", "sendIceCandidatesInIncomingCallRes"},
    {245, "E_INCOMING_CALL_ANSWER_RQT", "stIncomingCallAnswerReq", "incomingCallAnswerReq"},
    {246, "E_INCOMING_CALL_ANSWER_RSP", "stIncomingCallAnswerRes", "incomingCallAnswerRes"},
    {247, "E_INCOMING_CALL_END_RQT", "stIncomingCallEndReq", "incomingCallEndReq"},
    {248, "E_INCOMING_CALL_END_RSP", "stIncomingCallEndRes", "incomingCallEndRes"},
    {249, "E_INCOMING_CALL_ENDED_RQT", "stIncomingCallEndedReq", "incomingCallEndedReq"},
    {250, "E_INCOMING_CALL_ENDED_RSP", "stIncomingCallEndedRes", "incomingCallEndedRes"},
    {251, "E_DEACTIVATE_USER_DEVICE_RQT", "stDeActivateUserDeviceReq", "deActivateUserDeviceReq"},
    {252, "E_DEACTIVATE_USER_DEVICE_RSP", "stDeActivateUserDeviceRes", "deActivateUserDeviceRes"},
    {253, "E_PROMOTIONAL_NOTIFICATION_RQT", "stPromotionalNotificationReq", "promotionalNotificationReq"},
    {254, "E_PROMOTIONAL_NOTIFICATION_RSP", "stPromotionalNotificationRes", "promotionalNotificationRes"},
    {291, "E_LOGOUT_RQT", "stLogoutReq", "logoutReq"},
    {292, "E_LOGOUT_RSP", "stLogoutRes", "logoutRes"},
    {293, "E_USER_PRESENCE_CHANGED_RQT", "stUserPresenceChangedReq", "userPresenceChangedReq"},
    {294, "E_USER_PRESENCE_CHANGED_RSP", "stUserPresenceChangedRes", "userPresenceChangedRes"},
    {295, "E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RQT", "stDirectAudioVideoCall180RingingReq", "directAudioVideoCall180RingingReq"},
    {296, "E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RSP", "stDirectAudioVideoCall180RingingRes", "directAudioVideoCall180RingingRes"},
    {297, "E_GET_CHAT_HISTORY_LIST_RQT", "stGetChatHistoryListReq", "getChatHistoryListReq"},
    {298, "E_GET_CHAT_HISTORY_LIST_RSP", "stGetChatHistoryListRes", "getChatHistoryListRes"},
    {299, "E_GET_CALL_HISTORY_LIST_RQT", "stGetCallHistoryListReq", "getCallHistoryListReq"},
    {300, "E_GET_CALL_HISTORY_LIST_RSP", "stGetCallHistoryListRes", "getCallHistoryListRes"},
    {301, "E_GET_RECENT_CONVERSATION_LIST_RQT", "stGetRecentConversationListReq", "getRecentConversationListReq"},
    {302, "E_GET_RECENT_CONVERSATION_LIST_RSP", "stGetRecentConversationListRes", "getRecentConversationListRes"},
    {307, "E_IS_TYPING_RQT", "stIsTypingReq", "isTypingReq"},
    {308, "E_IS_TYPING_RSP", "stIsTypingRes", "isTypingRes"},
    {309, "E_UPDATE_PASSWORD_RQT", "stUpdatePasswordReq", "updatePasswordReq"},
    {310, "E_UPDATE_PASSWORD_RSP", "stUpdatePasswordRes", "updatePasswordRes"},
    {311, "E_LOGIN_ELSE_WHERE_NOTIFICATION_RQT", "stLoginElseWhereNotificationReq", "loginElseWhereNotificationReq"},
    {312, "E_LOGIN_ELSE_WHERE_NOTIFICATION_RSP", "stLoginElseWhereNotificationRes", "loginElseWhereNotificationRes"},
    {313, "E_CALL_INFO_SYNC_RQT", "stCallInfoSyncReq", "callInfoSyncReq"},
    {314, "E_CALL_INFO_SYNC_RSP", "stCallInfoSyncRes", "callInfoSyncRes"},
    {315, "E_IS_APP_ON_FOCUS_RQT", "stIsAppInFocusReq", "isAppInFocusReq"},
    {316, "E_IS_APP_ON_FOCUS_RSP", "stIsAppInFocusRes", "isAppInFocusRes"},
    {317, "E_GET_STUN_TURN_RQT", "stGetStunTurnReq", "getStunTurnReq"},
    {318, "E_GET_STUN_TURN_RSP", "stGetStunTurnRes", "getStunTurnRes"},
    {319, "E_SELF_CHAT_RQT", "stSelfChatReq", "chatReq"},
    {320, "E_SELF_CHAT_RSP", "stSelfChatRes", "chatRes"},
    {321, "E_SELF_CHAT_DELIVERY_RQT", "stSelfChatDeliveryReq", "chatDeliveryReq"},
    {322, "E_SELF_CHAT_DELIVERY_RSP", "stSelfChatDeliveryRes", "chatDeliveryRes"},
    {323, "E_SELF_CHAT_READ_RQT", "stSelfChatReadReq", "chatReadReq"},
    {324, "E_SELF_CHAT_READ_RSP", "stSelfChatReadRes", "chatReadRes"},
    {325, "E_SELF_GROUP_CREATED_RQT", "stSelfGroupCreatedReq", "selfGroupCreatedReq"},
    {326, "E_SELF_GROUP_CREATED_RSP", "stSelfGroupCreatedRes", "selfGroupCreatedRes"},
    {327, "E_SELF_BLOCK_GROUP_RQT", "stSelfBlockGroupReq", "blockGroupReq"},
    {328, "E_SELF_BLOCK_GROUP_RSP", "stSelfBlockGroupRes", "blockGroupRes"},
    {329, "E_SELF_UNBLOCK_GROUP_RQT", "stSelfUnBlockGroupReq", "unBlockGroupReq"},
    {330, "E_SELF_UNBLOCK_GROUP_RSP", "stSelfUnBlockGroupRes", "unBlockGroupRes"},
    {331, "E_SELF_GROUP_CHAT_RQT", "stSelfGroupChatReq", "groupChatReq"},
    {332, "E_SELF_GROUP_CHAT_RSP", "stSelfGroupChatRes", "groupChatRes"},
    {333, "E_SELF_GROUP_CHAT_DELIVERY_RQT", "stSelfGroupChatDeliveryReq", "groupChatDeliveryReq"},
    {334, "E_SELF_GROUP_CHAT_DELIVERY_RSP", "stSelfGroupChatDeliveryRes", "groupChatDeliveryRes"},
    {335, "E_SELF_GROUP_CHAT_READ_RQT", "stSelfGroupChatReadReq", "groupChatReadReq"},
    {336, "E_SELF_GROUP_CHAT_READ_RSP", "stSelfGroupChatReadRes", "groupChatReadRes"},
    {337, "E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT", "stDirectAVCallHoldUnHoldReq", "directAVCallHoldUnHoldReq"},
    {338, "E_DIRECT_AV_CALL_HOLD_UNHOLD_RSP", "stDirectAVCallHoldUnHoldRes", "directAVCallHoldUnHoldRes"},
    {339, "E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RQT", "stDirectAVCallHoldUnHoldAckReq", "directAVCallHoldUnHoldAckReq"},
    {340, "E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RSP", "stDirectAVCallHoldUnHoldAckRes", "directAVCallHoldUnHoldAckRes"},
    {341, "E_DELETE_DEVICE_RQT", "stDeleteDeviceReq", "deleteDeviceReq"},
    {342, "E_DELETE_DEVICE_RSP", "stDeleteDeviceRes", "deleteDeviceRes"},
    {343, "E_DELETE_USER_RQT", "stDeleteUserReq", "deleteUserReq"},
    {344, "E_DELETE_USER_RSP", "stDeleteUserRes", "deleteUserRes"},
    {345, "E_RESEND_ACTIVATION_CODE_RQT", "stReSendActivationCodeReq", "reSendActivationCodeReq"},
    {346, "E_RESEND_ACTIVATION_CODE_RSP", "stReSendActivationCodeRes", "reSendActivationCodeRes"},
    {347, "E_SET_CALL_RECORDING_FILE_NAME_RQT", "stSetCallRecFileNameReq", "setCallRecFileNameReq"},
    {348, "E_SET_CALL_RECORDING_FILE_NAME_RSP", "stSetCallRecFileNameRes", "setCallRecFileNameRes"},
    {349, "E_DIRECT_AV_CALL_MEDIA_ON_OFF_RQT", "stDirectAVCallMediaOnOffReq", "directAVCallMediaOnOffReq"},
    {350, "E_DIRECT_AV_CALL_MEDIA_ON_OFF_RSP", "stDirectAVCallMediaOnOffRes", "directAVCallMediaOnOffRes"},
    {351, "E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RQT", "stDirectAVCallMediaOnOffAckReq", "directAVCallMediaOnOffAckReq"},
    {352, "E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RSP", "stDirectAVCallMediaOnOffAckRes", "directAVCallMediaOnOffAckRes"},
    {353, "E_DEVICE_LIMIT_REACHED_NOTIFICATION_RQT", "stDeviceLimitReachedNotificationReq", "deviceLimitReachedNotificationReq"},
    {354, "E_DEVICE_LIMIT_REACHED_NOTIFICATION_RSP", "stDeviceLimitReachedNotificationRes", "deviceLimitReachedNotificationRes"},
    {355, "E_GET_DEVICE_PENDING_NOTIFICATIONS_RQT", "stGetDevicePendingNotificationsReq", "getDevicePendingNotificationsReq"},
    {356, "E_GET_DEVICE_PENDING_NOTIFICATIONS_RSP", "stGetDevicePendingNotificationsRes", "getDevicePendingNotificationsRes"},
    {357, "E_NEW_LOGIN_DEVICE_NOTIFICATION_RQT", "stNewLoginDeviceNotificationReq", "newLoginDeviceNotificationReq"},
    {358, "E_NEW_LOGIN_DEVICE_NOTIFICATION_RSP", "stNewLoginDeviceNotificationRes", "newLoginDeviceNotificationRes"},
    {359, "E_GET_MY_LOGIN_DEVICES_RQT", "stGetMyLoginDevicesReq", "getMyLoginDevicesReq"},
    {360, "E_GET_MY_LOGIN_DEVICES_RSP", "stGetMyLoginDevicesRes", "getMyLoginDevicesRes"},
    {361, "E_CHAT_DELETE_RQT", "stChatDeleteReq", "chatDeleteReq"},
    {362, "E_CHAT_DELETE_RSP", "stChatDeleteRes", "chatDeleteRes"},
    {363, "E_SELF_CHAT_DELETE_RQT", "stSelfChatDeleteReq", "chatDeleteReq"},
    {364, "E_SELF_CHAT_DELETE_RSP", "stSelfChatDeleteRes", "chatDeleteRes"},
    {365, "E_SMS_RQT", "stSmsReq", "smsReq"},
    {366, "E_SMS_RSP", "stSmsRes", "smsRes"},
    {367, "E_SELF_SMS_RQT", "stSelfSmsReq", "smsReq"},
    {368, "E_SELF_SMS_RSP", "stSelfSmsRes", "smsRes"},
    {369, "E_SMS_STATUS_RQT", "stSmsStatusReq", "smsStatusReq"},
    {370, "E_SMS_STATUS_RSP", "stSmsStatusRes", "smsStatusRes"},
    {371, "E_SELF_SMS_STATUS_RQT", "stSelfSmsStatusReq", "smsStatusReq"},
    {372, "E_SELF_SMS_STATUS_RSP", "stSelfSmsStatusRes", "smsStatusRes"},
    {373, "E_GET_SMS_HISTORY_LIST_RQT", "stGetSmsHistoryListReq", "getSmsHistoryListReq"},
    {374, "E_GET_SMS_HISTORY_LIST_RSP", "stGetSmsHistoryListRes", "getSmsHistoryListRes"},
    {375, "E_GROUP_CHAT_DELETE_RQT", "stGroupChatDeleteReq", "groupChatDeleteReq"},
    {376, "E_GROUP_CHAT_DELETE_RSP", "stGroupChatDeleteRes", "groupChatDeleteRes"},
    {377, "E_SELF_GROUP_CHAT_DELETE_RQT", "stSelfGroupChatDeleteReq", "groupChatDeleteReq"},
    {378, "E_SELF_GROUP_CHAT_DELETE_RSP", "stSelfGroupChatDeleteRes", "groupChatDeleteRes"},
    {379, "E_CALL_TRANSFER_RQT", "stCallTransferReq", "callTransferReq"},
    {380, "E_CALL_TRANSFER_RSP", "stCallTransferRes", "callTransferRes"},
    {381, "E_SET_USER_CONFIG_RQT", "stSetUserConfigReq", "setUserConfigReq"},
    {382, "E_SET_USER_CONFIG_RSP", "stSetUserConfigRes", "setUserConfigRes"},
    {383, "E_GET_USER_CONFIG_RQT", "stGetUserConfigReq", "getUserConfigReq"},
    {384, "E_GET_USER_CONFIG_RSP", "stGetUserConfigRes", "getUserConfigRes"},
    {385, "E_SELF_SET_USER_CONFIG_RQT", "stSelfSetUserConfigReq", "setUserConfigReq"},
    {386, "E_SELF_SET_USER_CONFIG_RSP", "stSelfSetUserConfigRes", "setUserConfigRes"},
    {387, "E_SET_MUTE_OPTIONS_REQ", "stSetMuteOptionsReq", "setMuteOptionsReq"},
    {388, "E_SET_MUTE_OPTIONS_RES", "stSetMuteOptionsRes", "setMuteOptionsRes"},
    {389, "E_GET_MUTE_OPTIONS_REQ", "stGetMuteOptionsReq", "getMuteOptionsReq"},
    {390, "E_GET_MUTE_OPTIONS_RES", "stGetMuteOptionsRes", "getMuteOptionsRes"},
    {391, "E_SELF_MUTE_OPTIONS_REQ", "stSelfMuteOptionsReq", "selfMuteOptionsReq"},
    {392, "E_SELF_MUTE_OPTIONS_RES", "stSelfMuteOptionsRes", "selfMuteOptionsRes"},
    {393, "E_SET_GROUP_PERMISSIONS_REQ", "stsetGroupPermissionsReq", "setGroupPermissionsReq"},
    {394, "E_SET_GROUP_PERMISSIONS_RES", "stsetGroupPermissionsRes", "setGroupPermissionsRes"},
    {395, "E_SELF_GROUP_PERMISSIONS_REQ", "stselfGroupPermissionsReq", "setGroupPermissionsReq"},
    {396, "E_SELF_GROUP_PERMISSIONS_RES", "stselfGroupPermissionsRes", "setGroupPermissionsRes"},
    {397, "E_PULL_BLOCK_GROUP_DETAILS_REQ", "stpullBlockGroupDetailsReq", "pullBlockGroupDetailsReq"},
    {398, "E_PULL_BLOCK_GROUP_DETAILS_RES", "stpullBlockGroupDetailsRes", "pullBlockGroupDetailsRes"},
    {399, "E_PULL_BLOCK_CONTACT_DETAILS_REQ", "stpullBlockContactDetailsReq", "pullBlockContactDetailsReq"},
    {400, "E_PULL_BLOCK_CONTACT_DETAILS_RES", "stpullBlockContactDetailsRes", "pullBlockContactDetailsRes"},
};

// Every message but the envelope: file, name, fields as number, label, type, name.
const MessageRow kMessages[] = {
    {"quelnet_common_client_server_message", "appDetails", {
        {1, Req, "string", "sAppName"},
        {2, Req, "string", "sCustomerId"},
        {3, Req, "string", "sAppId"},
        {4, Req, "string", "sAppSecret"},
        {5, Opt, "cpassPstnCredType", "eCpassPstnCredType"},
        {6, Opt, "string", "sDevMobNum"},
        {7, Opt, "string", "sDevPstnPassword"},
    }},
    {"quelnet_common_message", "commHdrs", {
        {1, Req, "string", "sMobNu"},
        {2, Req, "string", "sClientId"},
        {3, Req, "uint64", "ullTransId"},
    }},
    {"quelnet_common_message", "sProfile", {
        {1, Opt, "string", "sUserName"},
        {2, Opt, "string", "sPresenceStatusMsg"},
        {3, Opt, "string", "sProfilePicId"},
        {4, Opt, "string", "sUserId"},
    }},
    {"quelnet_common_message", "userControls", {
        {1, Opt, "controlOptions", "ePresenceControl"},
        {2, Opt, "controlOptions", "eLastSeenControl"},
        {3, Opt, "controlOptions", "eTypingControl"},
        {4, Opt, "bool", "bReadReceipts"},
    }},
    {"quelnet_client_message", "signUpReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sPassHash"},
        {3, Opt, "string", "sAuthorization"},
        {4, Opt, "string", "sAppName"},
        {5, Opt, "string", "sBrandPin"},
        {6, Opt, "osType", "stOSName"},
        {7, Opt, "bool", "sSendOtp"},
        {8, Opt, "appDetails", "sAppDetails"},
        {9, Opt, "bool", "bOtpViaEmail"},
        {10, Opt, "string", "sEmailId"},
        {11, Opt, "bool", "bOtpViaIvr"},
    }},
    {"quelnet_client_message", "signUpRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sNonce"},
        {4, Opt, "string", "sSipPassword"},
        {5, Opt, "uint64", "ullExpiryTime"},
        {6, Opt, "retCodes", "eRetCode"},
        {7, Opt, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "activateReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sActCode"},
        {3, Opt, "string", "sAppName"},
        {4, Opt, "string", "sBrandPin"},
        {5, Opt, "osType", "stOSName"},
        {6, Opt, "appDetails", "sAppDetails"},
    }},
    {"quelnet_client_message", "activateRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "retCodes", "eRetCode"},
        {4, Opt, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "userJoinedReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sJoinedUserMobNu"},
    }},
    {"quelnet_client_message", "userJoinedRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sJoinedUserMobNu"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "loginReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sPassHash"},
        {3, Opt, "string", "sAuth"},
        {4, Req, "osType", "stOSName"},
        {5, Req, "string", "sOSVersion"},
        {6, Opt, "string", "sPushDevToken"},
        {7, Opt, "string", "sAppName"},
        {8, Opt, "string", "sBrandPin"},
        {9, Opt, "bool", "sPresenceNotUpdate"},
        {10, Opt, "pendingNotificationType", "sPendingNotificationType"},
        {11, Opt, "string", "sAppVersion"},
        {12, Opt, "string", "sSdkVersion"},
        {13, Opt, "appDetails", "sAppDetails"},
        {14, Opt, "string", "sDeviceId"},
        {15, Opt, "string", "sIosVoipPushDevToken"},
        {16, Opt, "uint32", "ufeaturesSupported"},
    }},
    {"quelnet_client_message", "loginRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sNonce"},
        {4, Opt, "string", "sAccessKey"},
        {5, Opt, "string", "sAccessSecret"},
        {6, Opt, "string", "sBucketName"},
        {7, Opt, "string", "sPerFolderName"},
        {8, Opt, "string", "sTmpFolderName"},
        {9, Opt, "uint64", "uServerTime"},
        {10, Opt, "string", "sS3Region"},
        {11, Opt, "string", "sRecFolderName"},
        {12, Opt, "retCodes", "eRetCode"},
        {13, Opt, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "chatReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "uChatID"},
        {4, Req, "uint64", "uSeqNum"},
        {5, Req, "uint64", "uSendTime"},
        {6, Req, "chatType", "stChatType"},
        {7, Req, "uint32", "dataLen"},
        {8, Req, "uint32", "reports_req"},
        {9, Req, "string", "data"},
        {10, Opt, "string", "sContentType"},
        {11, Opt, "string", "sThumbnailUrl"},
        {12, Opt, "string", "sFileName"},
        {13, Opt, "uint32", "uFileSize"},
        {14, Opt, "string", "sOldChatId"},
        {15, Opt, "bool", "bIsEdit"},
        {16, Opt, "bool", "bIsReply"},
        {17, Opt, "string", "sCaption"},
        {18, Opt, "string", "sCaptionContentType"},
        {19, Opt, "bool", "bIsForward"},
        {20, Opt, "bool", "bIsmuted"},
        {21, Opt, "uint64", "expiry"},
    }},
    {"quelnet_client_message", "chatRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "uChatID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "chatDeliveryReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "uChatID"},
        {4, Req, "uint64", "uDeliveryTime"},
        {5, Req, "uint32", "reports_rsp"},
    }},
    {"quelnet_client_message", "chatDeliveryRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "uChatID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "chatReadReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "uChatID"},
        {4, Req, "uint64", "uReadTime"},
    }},
    {"quelnet_client_message", "chatReadRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "uChatID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "callStartReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "string", "sSdp"},
        {6, Opt, "string", "sBrandPin"},
        {7, Opt, "osType", "stOSName"},
        {8, Opt, "bool", "bIsRecording"},
        {9, Opt, "string", "sFromNumber"},
        {10, Opt, "string", "sCallContext"},
        {11, Opt, "string", "sLocation"},
        {12, Opt, "bool", "bIsmuted"},
    }},
    {"quelnet_client_message", "callStartRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "bool", "bIsRecording"},
        {4, Opt, "string", "sCallId"},
    }},
    {"quelnet_client_message", "callEndReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Opt, "string", "sBrandPin"},
    }},
    {"quelnet_client_message", "callEndRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "reason"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "addNumReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "uint32", "uCount"},
        {3, Rep, "string", "sPhoneNums"},
        {4, Rep, "contactType", "stContactTypes"},
    }},
    {"quelnet_client_message", "addNumRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "isAppContactReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "uint32", "uCount"},
        {3, Rep, "string", "sPhoneNums"},
        {4, Opt, "string", "sBrandPin"},
    }},
    {"quelnet_client_message", "isAppContactRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "uint32", "uCount"},
        {3, Rep, "string", "sPhoneNums"},
        {4, Rep, "sProfile", "stProfile"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getContactsReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "getContactsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "string", "sPhoneNums"},
        {3, Req, "retCodes", "ret"},
        {4, Rep, "contactType", "stContactTypes"},
    }},
    {"quelnet_client_message", "deleteNumReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sPhoneNums"},
    }},
    {"quelnet_client_message", "deleteNumRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "blockNumReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sPhoneNums"},
    }},
    {"quelnet_client_message", "blockNumRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "unblockNumReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sPhoneNums"},
    }},
    {"quelnet_client_message", "unblockNumRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "createGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sName"},
        {3, Opt, "string", "sDescription"},
        {4, Opt, "string", "sProfilePic"},
        {5, Opt, "groupType", "egroupType"},
        {6, Opt, "uint64", "creationtime"},
    }},
    {"quelnet_client_message", "createGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "deleteGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "deleteGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "updateGroupInfoReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sProfilePic"},
        {5, Opt, "string", "sDescription"},
    }},
    {"quelnet_client_message", "updateGroupInfoRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "addUsersToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "uint32", "uCount"},
        {4, Rep, "string", "sUserNumber"},
    }},
    {"quelnet_client_message", "addUsersToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "uint32", "uCount"},
        {3, Rep, "string", "sUserNumber"},
        {4, Req, "retCodes", "ret"},
        {5, Opt, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "delUsersToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sPhoneNumber"},
    }},
    {"quelnet_client_message", "delUsersToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "exitFromGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sPhoneNumber"},
    }},
    {"quelnet_client_message", "exitFromGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "blockGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "blockGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sGroupID"},
        {4, Opt, "string", "sMobNu"},
    }},
    {"quelnet_client_message", "unBlockGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "unBlockGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sGroupID"},
        {4, Opt, "string", "sMobNu"},
    }},
    {"quelnet_client_message", "userAddedToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Rep, "string", "sGroupContacts"},
        {7, Rep, "string", "sadmins"},
    }},
    {"quelnet_client_message", "userAddedToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "userDeletedToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Rep, "string", "sGroupContacts"},
    }},
    {"quelnet_client_message", "userDeletedToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "pullMyGroupListReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "pullMyGroupListRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "string", "sGroupID"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "pullMyGroupDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "pullMyGroupDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Rep, "string", "sGroupContacts"},
        {7, Rep, "string", "sAdmins"},
        {8, Req, "retCodes", "ret"},
        {9, Opt, "string", "sGroupCreator"},
        {10, Opt, "groupType", "egroupType"},
        {11, Opt, "uint64", "creationtime"},
        {12, Opt, "bool", "isNotificatoionGroup"},
    }},
    {"quelnet_client_message", "groupChatReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "uChatID"},
        {4, Req, "uint64", "uSeqNum"},
        {5, Req, "uint64", "uSendTime"},
        {6, Req, "chatType", "stChatType"},
        {7, Req, "uint32", "dataLen"},
        {8, Req, "uint32", "reports_req"},
        {9, Req, "string", "data"},
        {10, Opt, "string", "sContentType"},
        {11, Opt, "string", "sThumbnailUrl"},
        {12, Opt, "string", "sFileName"},
        {13, Opt, "uint32", "uFileSize"},
        {14, Opt, "string", "sOldChatId"},
        {15, Opt, "bool", "bIsEdit"},
        {16, Opt, "bool", "bIsReply"},
        {17, Opt, "bool", "bIsForward"},
        {18, Opt, "string", "sCaption"},
        {19, Opt, "string", "sCaptionContentType"},
        {20, Opt, "uint64", "expiry"},
    }},
    {"quelnet_client_message", "groupChatRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "string", "uChatID"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "groupChatDeliveryReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "uChatID"},
        {4, Req, "uint64", "uDeliveryTime"},
        {5, Req, "uint32", "reports_rsp"},
        {6, Req, "string", "sDstNumber"},
    }},
    {"quelnet_client_message", "groupChatDeliveryRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "string", "uChatID"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "groupChatReadReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "uChatID"},
        {4, Req, "uint64", "uReadTime"},
        {5, Req, "string", "sDstNumber"},
    }},
    {"quelnet_client_message", "groupChatReadRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "string", "uChatID"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getPresenceReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Rep, "string", "sPhoneNums"},
    }},
    {"quelnet_client_message", "getPresenceRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "sPresence", "stPresence"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "sPresence", {
        {1, Req, "string", "sPhoneNum"},
        {2, Req, "string", "sStatus"},
        {3, Req, "uint64", "sTime"},
        {4, Opt, "string", "sPresenceStatusMsg"},
        {5, Opt, "bool", "bLastSeen"},
    }},
    {"quelnet_client_message", "setProfileReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "sProfile", "stProfile"},
    }},
    {"quelnet_client_message", "setProfileRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getProfileReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sMobNum"},
    }},
    {"quelnet_client_message", "getProfileRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "sProfile", "stProfile"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "addAdminsToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Rep, "string", "sAdminNumber"},
    }},
    {"quelnet_client_message", "addAdminsToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "string", "sAdminNumber"},
        {3, Req, "retCodes", "ret"},
        {4, Opt, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "adminAddedToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Rep, "string", "sadmins"},
    }},
    {"quelnet_client_message", "adminAddedToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "delAdminsToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sAdminNumber"},
    }},
    {"quelnet_client_message", "delAdminsToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "adminDeletedToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Rep, "string", "sGroupAdmins"},
    }},
    {"quelnet_client_message", "adminDeletedToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "groupDeletedToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Opt, "string", "sNumber"},
    }},
    {"quelnet_client_message", "groupDeletedToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "userExitedToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Rep, "string", "sExitNumber"},
    }},
    {"quelnet_client_message", "userExitedToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "updatedInfoToGroupReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Opt, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
    }},
    {"quelnet_client_message", "updatedInfoToGroupRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "userProfileChangedReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sProfileUserMobNu"},
        {3, Req, "sProfile", "stProfile"},
    }},
    {"quelnet_client_message", "userProfileChangedRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sProfileUserMobNu"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "userPendingNotificationsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "uint32", "sUserJoinedReqCount"},
        {3, Req, "uint32", "sUserAddedToGroupReqCount"},
        {4, Req, "uint32", "sUserDeletedToGroupReqCount"},
        {5, Req, "uint32", "sChatReqCount"},
        {6, Req, "uint32", "sChatDeliveryReqCount"},
        {7, Req, "uint32", "sChatReadReqCount"},
        {8, Req, "uint32", "sGroupChatReqCount"},
        {9, Req, "uint32", "sGroupChatDeliveryReqCount"},
        {10, Req, "uint32", "sGroupChatReadReqCount"},
        {11, Req, "uint32", "sAdminAddedToGroupReqCount"},
        {12, Req, "uint32", "sAdminDeletedToGroupReqCount"},
        {13, Req, "uint32", "sGroupDeletedToGroupReqCount"},
        {14, Req, "uint32", "sUserExitedToGroupReqCount"},
        {15, Req, "uint32", "sUpdatedInfoToGroupReqCount"},
        {16, Req, "uint32", "sUserProfileChangedReqCount"},
        {17, Req, "uint32", "sUserStartedStreamReqCount"},
        {18, Req, "uint32", "sUserStreamStopReqCount"},
        {19, Req, "uint32", "sUserSharedStreamReqCount"},
        {20, Req, "uint32", "sStreamAnswerSdpToUserReqCount"},
        {21, Req, "uint32", "sJoinStreamOfferSdpToUserReqCount"},
        {22, Req, "uint32", "sStreamStartViewingStatusReqCount"},
        {23, Req, "uint32", "sUpdateChannelInfoReqToUsersCount"},
        {24, Req, "uint32", "sFriendSharedChannelInfoReqCount"},
        {25, Req, "uint32", "sAdminsAddedToChannelReqCount"},
        {26, Req, "uint32", "sAdminsDeletedToChannelReqCount"},
        {27, Req, "uint32", "sAdminExitedFromChannelReqCount"},
        {28, Req, "uint32", "sStreamStoppedReqCount"},
        {29, Req, "uint32", "sChannelDeletedToUserReqCount"},
        {30, Req, "uint32", "sAddAdminsToChannelReqCount"},
        {31, Opt, "uint32", "sDirectAudioVideoCallStartReqCount"},
        {32, Opt, "uint32", "sDirectAudioVideoCallAnswerReqCount"},
        {33, Opt, "uint32", "sDirectAudioVideoCallEndReqCount"},
        {34, Opt, "uint32", "sSendIceCandidatesInDirectAVCallReqCount"},
        {35, Opt, "uint32", "sIncomingCallStartReqCount"},
        {36, Opt, "uint32", "sSendIceCandidatesInIncomingCallReqCount"},
        {37, Opt, "uint32", "sIncomingCallEndedReqCount"},
        {38, Opt, "uint32", "sCallInfoSyncReqCount"},
        {39, Opt, "uint32", "sSelfChatReqCount"},
        {40, Opt, "uint32", "sSelfChatDeliveryReqCount"},
        {41, Opt, "uint32", "sSelfChatReadReqCount"},
        {42, Opt, "uint32", "sSelfCreatedGroupReqCount"},
        {43, Opt, "uint32", "sSelfBlockGroupReqCount"},
        {44, Opt, "uint32", "sSelfUnBlockGroupReqCount"},
        {45, Opt, "uint32", "sSelfGroupChatReqCount"},
        {46, Opt, "uint32", "sSelfGroupChatDeliveryReqCount"},
        {47, Opt, "uint32", "sSelfGroupChatReadReqCount"},
        {48, Opt, "uint32", "sDirectAVCallHoldUnHoldReqCount"},
        {49, Opt, "uint32", "sDirectAVCallHoldUnHoldAckReqCount"},
        {50, Opt, "uint32", "uNewLoginDevNotificationReqCount"},
        {51, Opt, "uint32", "uChatDeleteReqCount"},
        {52, Opt, "uint32", "uSelfChatDeleteReqCount"},
        {53, Opt, "uint32", "uSmsReqCount"},
        {54, Opt, "uint32", "uSelfSmsReqCount"},
        {55, Opt, "uint32", "uSmsStatusReqCount"},
        {56, Opt, "uint32", "uSelfSmsStatusReqCount"},
        {57, Opt, "uint32", "uGroupChatDeleteReqCount"},
        {58, Opt, "uint32", "uSelfGroupChatDeleteReqCount"},
    }},
    {"quelnet_client_message", "userPendingNotificationsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getMyPendingNotificationsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "pendingNotificationType", "sPendingNotificationType"},
    }},
    {"quelnet_client_message", "getMyPendingNotificationsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "sendIceCandidatesInCallReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstNumber"},
        {3, Rep, "string", "sIceCandidates"},
        {4, Req, "sendDirection", "sDirection"},
        {5, Opt, "string", "sCallId"},
        {6, Opt, "string", "sAppId"},
        {7, Rep, "string", "sJsonIceCandidates"},
    }},
    {"quelnet_client_message", "sendIceCandidatesInCallRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sDstNumber"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "callAnswerReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Opt, "string", "sSdp"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "callAnswerRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "registerSipUserReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sUserName"},
        {3, Req, "string", "sPassword"},
        {4, Opt, "string", "sSipServerAddress"},
        {5, Opt, "uint32", "sSipServerPort"},
        {6, Opt, "string", "sBrandPin"},
        {7, Opt, "osType", "stOSName"},
        {8, Opt, "string", "sAppId"},
    }},
    {"quelnet_client_message", "registerSipUserRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sBalanceUrl"},
    }},
    {"quelnet_client_message", "sipUserEventReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sEventName"},
        {3, Opt, "uint32", "sEventCode"},
        {4, Opt, "bool", "sRegisterEvent"},
        {5, Opt, "string", "sCallId"},
        {6, Opt, "string", "sAppId"},
        {7, Opt, "string", "sNotifyType"},
        {8, Opt, "string", "sNotifySubState"},
        {9, Opt, "string", "sNotifyContentType"},
        {10, Opt, "string", "sNotifyContent"},
    }},
    {"quelnet_client_message", "sipUserEventRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "callSessionInProgressSdpReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Opt, "string", "sSdp"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "callSessionInProgressSdpRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "directAudioVideoCallStartReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "string", "sSdp"},
        {6, Req, "bool", "sCallActive"},
        {7, Req, "uint64", "sStartTime"},
        {8, Opt, "bool", "bIsRecording"},
        {9, Opt, "string", "sCallContext"},
        {10, Opt, "string", "sLocation"},
    }},
    {"quelnet_client_message", "directAudioVideoCallStartRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
        {5, Opt, "bool", "bIsRecording"},
    }},
    {"quelnet_client_message", "directAudioVideoCallAnswerReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "string", "sSdp"},
        {6, Opt, "uint64", "ullAnswerTime"},
        {7, Opt, "bool", "bIsRecording"},
        {8, Opt, "string", "sCallContext"},
        {9, Opt, "string", "sLocation"},
    }},
    {"quelnet_client_message", "directAudioVideoCallAnswerRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "directAudioVideoCallEndReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "uint64", "sStopTime"},
        {6, Opt, "uint32", "uEndStatus"},
        {7, Opt, "string", "sEndReason"},
        {8, Opt, "string", "sLocation"},
    }},
    {"quelnet_client_message", "directAudioVideoCallEndRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getTurnServerCredentialsReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "getTurnServerCredentialsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sTurnServerUrl"},
        {4, Req, "string", "sTurnServerUserName"},
        {5, Req, "string", "sTurnServerPassword"},
        {6, Req, "retCodes", "ret"},
        {7, Opt, "string", "sStunServerUrl"},
    }},
    {"quelnet_client_message", "sendIceCandidatesInDirectAVCallReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstNumber"},
        {3, Req, "string", "sCallId"},
        {4, Rep, "string", "sIceCandidates"},
        {5, Opt, "sendDirection", "sDirection"},
        {6, Rep, "string", "sJsonIceCandidates"},
    }},
    {"quelnet_client_message", "sendIceCandidatesInDirectAVCallRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "callEndedReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "uint32", "sEndStatus"},
        {5, Req, "string", "sEndReason"},
    }},
    {"quelnet_client_message", "callEndedRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "opCodeAdminLoginReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sUserName"},
        {3, Req, "string", "sPassword"},
    }},
    {"quelnet_client_message", "opCodeAdminLoginRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "brandUserLoginReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sUserName"},
        {3, Req, "string", "sPassword"},
    }},
    {"quelnet_client_message", "brandUserLoginRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "generateBrandPinReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sAdminUserName"},
        {3, Req, "string", "sAdminPassword"},
        {4, Req, "string", "sBrandPin"},
        {5, Req, "string", "sBrandUserName"},
        {6, Req, "string", "sBrandPassword"},
        {7, Opt, "string", "sBrandName"},
        {8, Opt, "string", "sSipServerAddress"},
        {9, Opt, "uint32", "sSipServerPort"},
        {10, Opt, "uint32", "sCurrentCallsLimit"},
        {11, Opt, "bool", "sBrandPinActive"},
        {12, Opt, "bool", "sAndroidActive"},
        {13, Opt, "bool", "sIosActive"},
        {14, Opt, "string", "sBalanceUrl"},
    }},
    {"quelnet_client_message", "generateBrandPinRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sBrandPin"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "updateBrandPinDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sAdminUserName"},
        {3, Req, "string", "sAdminPassword"},
        {4, Opt, "string", "sBrandUserName"},
        {5, Opt, "string", "sBrandPassword"},
        {6, Req, "string", "sBrandPin"},
        {7, Opt, "string", "sBrandName"},
        {8, Opt, "string", "sSipServerAddress"},
        {9, Opt, "uint32", "sSipServerPort"},
        {10, Opt, "uint32", "sCurrentCallsLimit"},
        {11, Opt, "bool", "sBrandPinActive"},
        {12, Opt, "bool", "sAndroidActive"},
        {13, Opt, "bool", "sIosActive"},
        {14, Opt, "string", "sBalanceUrl"},
    }},
    {"quelnet_client_message", "updateBrandPinDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getBrandNameReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sBrandPin"},
    }},
    {"quelnet_client_message", "getBrandNameRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sBrandPin"},
        {3, Opt, "string", "sBrandName"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getAllBrandPinDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sAdminUserName"},
        {3, Req, "string", "sAdminPassword"},
        {4, Req, "uint32", "sPageSize"},
        {5, Req, "uint32", "sOffset"},
    }},
    {"quelnet_client_message", "getAllBrandPinDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "brandPinDetails", "sBrandPinDetails"},
        {3, Req, "uint32", "sPageSize"},
        {4, Req, "uint32", "sTotalNumberOfEntries"},
        {5, Req, "retCodes", "ret"},
        {6, Opt, "uint32", "sTotalNumberOfCalls"},
    }},
    {"quelnet_client_message", "brandPinDetails", {
        {1, Req, "string", "sBrandPin"},
        {2, Opt, "string", "sBrandName"},
        {3, Opt, "string", "sSipServerAddress"},
        {4, Opt, "uint32", "sSipServerPort"},
        {5, Opt, "uint32", "sCurrentCallsLimit"},
        {6, Opt, "bool", "sBrandPinActive"},
        {7, Opt, "bool", "sAndroidActive"},
        {8, Opt, "bool", "sIosActive"},
        {9, Opt, "string", "sBalanceUrl"},
        {10, Opt, "uint32", "sCurrentCallsCount"},
    }},
    {"quelnet_client_message", "addServerDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Rep, "string", "sSignalIpAddresses"},
        {3, Rep, "string", "sDns"},
        {4, Rep, "string", "sFiles"},
    }},
    {"quelnet_client_message", "addServerDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getServerDetailsCountReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "getServerDetailsCountRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "uint32", "sSignalIpCount"},
        {3, Req, "uint32", "sDnsCount"},
        {4, Req, "uint32", "sFileCount"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getServerDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "getServerDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "string", "sSignalIpAddresses"},
        {3, Rep, "string", "sDns"},
        {4, Rep, "string", "sFiles"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "delServerDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Rep, "string", "sSignalIpAddresses"},
        {3, Rep, "string", "sDns"},
        {4, Rep, "string", "sFiles"},
    }},
    {"quelnet_client_message", "delServerDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getConcurrentCallsCountReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sAdminUserName"},
        {3, Req, "string", "sAdminPassword"},
        {4, Req, "string", "sBrandPin"},
    }},
    {"quelnet_client_message", "getConcurrentCallsCountRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "uint32", "sCallsCount"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "sendDtmfToneInCallReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstNumber"},
        {3, Req, "string", "sCallId"},
        {4, Req, "string", "sDtmfDigit"},
    }},
    {"quelnet_client_message", "sendDtmfToneInCallRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sDstNumber"},
        {4, Opt, "string", "sCallId"},
        {5, Opt, "string", "sDtmfDigit"},
    }},
    {"quelnet_client_message", "updateBrandPinUrlsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sAdminUserName"},
        {3, Req, "string", "sAdminPassword"},
        {4, Req, "string", "sBrandPin"},
        {5, Rep, "brandPinUrl", "sBrandPinUrls"},
    }},
    {"quelnet_client_message", "brandPinUrl", {
        {1, Req, "string", "sName"},
        {2, Req, "string", "sValue"},
    }},
    {"quelnet_client_message", "updateBrandPinUrlsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getBrandPinUrlsCountReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sBrandPin"},
    }},
    {"quelnet_client_message", "getBrandPinUrlsCountRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sBrandPin"},
        {3, Req, "uint32", "sBrandPinUrlsCount"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getBrandPinUrlsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sBrandPin"},
    }},
    {"quelnet_client_message", "getBrandPinUrlsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sBrandPin"},
        {3, Rep, "brandPinUrl", "sBrandPinUrls"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "delBrandPinUrlsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sAdminUserName"},
        {3, Req, "string", "sAdminPassword"},
        {4, Req, "string", "sBrandPin"},
        {5, Rep, "string", "sBrandPinUrlNames"},
    }},
    {"quelnet_client_message", "delBrandPinUrlsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "callHoldUnHoldReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstNumber"},
        {3, Req, "string", "sCallId"},
        {4, Req, "bool", "sOption"},
        {5, Opt, "string", "sMediaServerId"},
    }},
    {"quelnet_client_message", "callHoldUnHoldRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Opt, "string", "sDstNumber"},
        {4, Opt, "string", "sCallId"},
        {5, Opt, "bool", "sOption"},
    }},
    {"quelnet_client_message", "incomingCallStartReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "string", "sSdp"},
        {6, Opt, "string", "sBrandPin"},
        {7, Req, "bool", "sCallActive"},
        {8, Req, "uint64", "sStartTime"},
        {9, Req, "string", "sMediaServerId"},
        {10, Req, "bool", "bIsRecording"},
        {11, Opt, "string", "sDidNumber"},
    }},
    {"quelnet_client_message", "incomingCallStartRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "string", "sDstNumber"},
        {5, Opt, "string", "sBrandPin"},
        {6, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "sendIceCandidatesInIncomingCallReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstNumber"},
        {3, Req, "string", "sCallId"},
        {4, Rep, "string", "sIceCandidates"},
        {5, Req, "sendDirection", "sDirection"},
        {6, Rep, "string", "sJsonIceCandidates"},
        {7, Req, "string", "sMediaServerId"},
    }},
    {"quelnet_client_message", "sendIceCandidatesInIncomingCallRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "incomingCallAnswerReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "string", "sSdp"},
        {6, Req, "uint64", "ullAnswerTime"},
        {7, Req, "string", "sMediaServerId"},
        {8, Req, "bool", "bIsRecording"},
        {9, Opt, "string", "sCallContext"},
        {10, Opt, "string", "sLocation"},
    }},
    {"quelnet_client_message", "incomingCallAnswerRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "incomingCallEndReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Opt, "string", "sBrandPin"},
        {6, Req, "uint64", "sStopTime"},
        {7, Req, "string", "sMediaServerId"},
        {8, Opt, "string", "sCallContext"},
        {9, Opt, "string", "sLocation"},
    }},
    {"quelnet_client_message", "incomingCallEndRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "string", "sReturnPhrase"},
        {5, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "incomingCallEndedReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "uint32", "sEndStatus"},
        {6, Req, "string", "sEndReason"},
        {7, Req, "uint64", "sStopTime"},
        {8, Req, "string", "sMediaServerId"},
    }},
    {"quelnet_client_message", "incomingCallEndedRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "deActivateUserDeviceReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Opt, "string", "sBrandPin"},
    }},
    {"quelnet_client_message", "deActivateUserDeviceRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "promotionalNotificationReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "promotionalType", "stPromotionalType"},
        {3, Req, "string", "sPromotionalMessage"},
    }},
    {"quelnet_client_message", "promotionalNotificationRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "logoutReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Opt, "bool", "sPushEnable"},
    }},
    {"quelnet_client_message", "logoutRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "userPresenceChangedReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "sPresence", "stPresence"},
    }},
    {"quelnet_client_message", "userPresenceChangedRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "directAudioVideoCall180RingingReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "stCallType"},
        {4, Req, "string", "sCallId"},
        {5, Opt, "bool", "bIsCallWaiting"},
    }},
    {"quelnet_client_message", "directAudioVideoCall180RingingRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getChatHistoryListReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "uint32", "sPageSize"},
        {3, Req, "uint32", "sOffset"},
        {4, Opt, "string", "sDstMobNu"},
    }},
    {"quelnet_client_message", "getChatHistoryListRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "chatHistory", "stChatHistoryList"},
        {3, Req, "uint32", "sPageSize"},
        {4, Req, "uint32", "sTotalNumberOfEntries"},
        {5, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "chatHistory", {
        {1, Req, "string", "sMobNu"},
        {2, Req, "string", "sChatID"},
        {3, Req, "string", "ssrcMobNu"},
        {4, Req, "string", "sDstMobNu"},
        {5, Req, "uint64", "ullSeqNum"},
        {6, Req, "uint64", "ullMessageTime"},
        {7, Req, "chatType", "eChatType"},
        {8, Req, "uint32", "uDataLen"},
        {9, Req, "uint32", "uReportsReq"},
        {10, Req, "string", "sData"},
        {11, Opt, "string", "sContentType"},
        {12, Opt, "string", "sThumbnailUrl"},
        {13, Req, "requestDirection", "eDirection"},
        {14, Req, "chatMessageStatus", "eStatus"},
        {15, Req, "uint64", "ullDeliveryTime"},
        {16, Req, "uint64", "ullReadTime"},
        {17, Opt, "string", "sGroupId"},
        {18, Opt, "string", "sFileName"},
        {19, Opt, "uint32", "uFileSize"},
        {20, Opt, "string", "sGroupName"},
        {21, Opt, "string", "sOldChatId"},
        {22, Opt, "bool", "bIsEdit"},
        {23, Opt, "bool", "bIsReply"},
        {24, Opt, "string", "sCaption"},
        {25, Opt, "string", "sCaptionContentType"},
        {26, Opt, "bool", "bIsForward"},
    }},
    {"quelnet_client_message", "getCallHistoryListReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "uint32", "sPageSize"},
        {3, Req, "uint32", "sOffset"},
        {4, Opt, "string", "sDstMobNu"},
    }},
    {"quelnet_client_message", "getCallHistoryListRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "callHistory", "stCallHistoryList"},
        {3, Req, "uint32", "sPageSize"},
        {4, Req, "uint32", "sTotalNumberOfEntries"},
        {5, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "callHistory", {
        {1, Req, "string", "sMobNu"},
        {2, Req, "string", "sCallID"},
        {3, Req, "string", "ssrcMobNu"},
        {4, Req, "string", "sDstMobNu"},
        {5, Req, "callType", "eCallType"},
        {6, Req, "requestDirection", "eDirection"},
        {7, Req, "callStatus", "eStatus"},
        {8, Req, "uint64", "ullStartTime"},
        {9, Req, "uint64", "ullEndTime"},
        {10, Opt, "uint64", "ullAnswerTime"},
        {11, Opt, "string", "sSrcCallContext"},
        {12, Opt, "string", "sDstCallContext"},
        {13, Opt, "string", "sSrcLocation"},
        {14, Opt, "string", "sDstLocation"},
    }},
    {"quelnet_client_message", "getRecentConversationListReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "uint32", "sPageSize"},
        {3, Req, "uint32", "sOffset"},
    }},
    {"quelnet_client_message", "getRecentConversationListRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "recentConversation", "stConversationList"},
        {3, Req, "uint32", "sPageSize"},
        {4, Req, "uint32", "sTotalNumberOfEntries"},
        {5, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "recentConversation", {
        {1, Req, "conversationType", "eConversationType"},
        {2, Opt, "chatHistory", "stChatHistoryList"},
        {3, Opt, "callHistory", "stCallHistoryList"},
    }},
    {"quelnet_client_message", "isTypingReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Opt, "string", "sDstMobNu"},
        {3, Opt, "string", "sGroupID"},
        {4, Req, "bool", "bIsTyping"},
    }},
    {"quelnet_client_message", "isTypingRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "updatePasswordReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sPassword"},
    }},
    {"quelnet_client_message", "updatePasswordRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "loginElseWhereNotificationReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "loginElseWhereNotificationRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "callInfoSyncReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sCallID"},
        {3, Req, "string", "ssrcMobNu"},
        {4, Req, "string", "sDstMobNu"},
        {5, Req, "callType", "eCallType"},
        {6, Req, "callStatus", "eStatus"},
        {7, Req, "uint64", "ullStartTime"},
        {8, Req, "uint64", "ullEndTime"},
        {9, Req, "uint64", "ullAnswerTime"},
        {10, Req, "requestDirection", "eDirection"},
        {11, Opt, "string", "sSrcCallContext"},
        {12, Opt, "string", "sDstCallContext"},
        {13, Opt, "string", "sSrcLocation"},
        {14, Opt, "string", "sDstLocation"},
    }},
    {"quelnet_client_message", "callInfoSyncRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "isAppInFocusReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "appFocusStatus", "eStatus"},
    }},
    {"quelnet_client_message", "isAppInFocusRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "getStunTurnReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "getStunTurnRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
        {4, Rep, "stunTurnInfo", "stStunTurnInfo"},
    }},
    {"quelnet_client_message", "stunTurnInfo", {
        {1, Req, "string", "sStunURL"},
        {2, Req, "uint64", "sStunPort"},
        {3, Req, "string", "sTurnURL"},
        {4, Req, "uint64", "sTurnPort"},
        {5, Req, "transportType", "eTxType"},
        {6, Req, "string", "sTurnUserName"},
        {7, Req, "string", "sTurnPassword"},
    }},
    {"quelnet_client_message", "selfGroupCreatedReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Req, "string", "sName"},
        {4, Opt, "string", "sDescription"},
        {5, Opt, "string", "sProfilePic"},
        {6, Opt, "groupType", "egroupType"},
        {7, Opt, "uint64", "creationtime"},
    }},
    {"quelnet_client_message", "selfGroupCreatedRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupID"},
        {4, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "directAVCallHoldUnHoldReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "eCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "bool", "bOption"},
    }},
    {"quelnet_client_message", "directAVCallHoldUnHoldRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "directAVCallHoldUnHoldAckReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "callType", "eCallType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "bool", "bOption"},
    }},
    {"quelnet_client_message", "directAVCallHoldUnHoldAckRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "deleteDeviceReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Opt, "string", "sDeviceId"},
    }},
    {"quelnet_client_message", "deleteDeviceRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "deleteUserReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "deleteUserRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "reSendActivationCodeReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sPassHash"},
        {3, Req, "bool", "bIsCall"},
        {4, Opt, "appDetails", "sAppDetails"},
    }},
    {"quelnet_client_message", "reSendActivationCodeRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
        {4, Req, "uint64", "ullExpiryTime"},
    }},
    {"quelnet_client_message", "setCallRecFileNameReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sCallId"},
        {3, Req, "string", "sFileName"},
    }},
    {"quelnet_client_message", "setCallRecFileNameRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
        {4, Req, "string", "sCallId"},
    }},
    {"quelnet_client_message", "directAVCallMediaOnOffReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "mediaType", "eMediaType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "bool", "bOption"},
    }},
    {"quelnet_client_message", "directAVCallMediaOnOffRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "directAVCallMediaOnOffAckReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "mediaType", "eMediaType"},
        {4, Req, "string", "sCallId"},
        {5, Req, "bool", "bOption"},
    }},
    {"quelnet_client_message", "directAVCallMediaOnOffAckRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "eReturnCode"},
    }},
    {"quelnet_client_message", "deviceLimitReachedNotificationReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDeviceId"},
    }},
    {"quelnet_client_message", "deviceLimitReachedNotificationRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "getDevicePendingNotificationsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDeviceId"},
    }},
    {"quelnet_client_message", "getDevicePendingNotificationsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "eReturnCode"},
        {3, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "newLoginDeviceNotificationReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "loginDeviceInfo", "sNewLoginDeviceInfo"},
    }},
    {"quelnet_client_message", "loginDeviceInfo", {
        {1, Req, "osType", "eOsType"},
        {2, Req, "string", "sDeviceId"},
        {3, Req, "string", "sOsVersion"},
        {4, Req, "string", "sAppVersion"},
        {5, Req, "string", "sSdkVersion"},
    }},
    {"quelnet_client_message", "newLoginDeviceNotificationRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sNewLoginDeviceId"},
        {4, Req, "retCodes", "eReturnCode"},
        {5, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "getMyLoginDevicesReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "getMyLoginDevicesRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "loginDeviceInfo", "stLoginDevices"},
        {3, Req, "retCodes", "eReturnCode"},
        {4, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "chatDeleteReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "sChatId"},
        {4, Req, "uint64", "ullDeleteTime"},
        {5, Opt, "bool", "bIsForMe"},
    }},
    {"quelnet_client_message", "chatDeleteRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sChatId"},
        {4, Req, "retCodes", "eReturnCode"},
        {5, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "smsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstMobNu"},
        {3, Req, "string", "sSmsId"},
        {4, Req, "uint64", "ullSentTime"},
        {5, Req, "string", "sMessage"},
        {6, Opt, "string", "sFromNumber"},
        {7, Opt, "bool", "bIsReply"},
        {8, Opt, "string", "sOldSmsId"},
        {9, Req, "requestDirection", "eDirection"},
        {10, Opt, "string", "sMessageId"},
    }},
    {"quelnet_client_message", "smsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sSmsId"},
        {4, Req, "retCodes", "eReturnCode"},
        {5, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "smsStatusReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "smsStatusType", "eSmsStatusType"},
        {3, Req, "string", "sDstMobNu"},
        {4, Req, "string", "sSmsId"},
        {5, Req, "uint64", "ullStatusTime"},
        {6, Req, "string", "sStatus"},
        {7, Req, "uint32", "uStatusCode"},
        {8, Req, "requestDirection", "eDirection"},
        {9, Opt, "string", "sFromNumber"},
        {10, Req, "string", "sMessageId"},
    }},
    {"quelnet_client_message", "smsStatusRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sSmsId"},
        {4, Req, "retCodes", "eReturnCode"},
        {5, Req, "string", "sReturnPhrase"},
        {6, Req, "smsStatusType", "eSmsStatusType"},
    }},
    {"quelnet_client_message", "getSmsHistoryListReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "uint32", "uPageSize"},
        {3, Req, "uint32", "uOffset"},
    }},
    {"quelnet_client_message", "getSmsHistoryListRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Rep, "smsHistory", "stSmsHistoryList"},
        {3, Req, "uint32", "uPageSize"},
        {4, Req, "uint32", "uTotalNumberOfEntries"},
        {5, Req, "retCodes", "eReturnCode"},
        {6, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "smsHistory", {
        {1, Req, "string", "sMobNu"},
        {2, Req, "string", "sSmsID"},
        {3, Req, "string", "ssrcMobNu"},
        {4, Req, "string", "sDstMobNu"},
        {5, Req, "uint64", "ullSentTime"},
        {6, Req, "string", "sMessage"},
        {7, Opt, "string", "sfromNumber"},
        {8, Req, "requestDirection", "eDirection"},
        {9, Req, "string", "sStatus"},
        {10, Req, "uint32", "uStatusCode"},
        {11, Req, "bool", "bMessageStatus"},
        {12, Req, "uint64", "ullDeliveryTime"},
        {13, Req, "uint64", "ullReadTime"},
        {14, Req, "string", "sMessageId"},
        {15, Opt, "string", "sOldSmsId"},
        {16, Opt, "bool", "bIsReply"},
    }},
    {"quelnet_client_message", "groupChatDeleteReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupId"},
        {3, Req, "string", "sChatId"},
        {4, Req, "uint64", "ullDeleteTime"},
        {5, Req, "bool", "bIsForMe"},
    }},
    {"quelnet_client_message", "groupChatDeleteRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "string", "sGroupId"},
        {4, Req, "string", "sChatId"},
        {5, Req, "retCodes", "eReturnCode"},
        {6, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "callTransferReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sDstNumber"},
        {3, Req, "string", "sCallId"},
        {4, Req, "string", "sTransferNumber"},
        {5, Opt, "string", "sReplaceCallId"},
        {6, Opt, "string", "sMediaServerId"},
    }},
    {"quelnet_client_message", "callTransferRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sDstNumber"},
        {3, Req, "string", "sCallId"},
        {4, Req, "retCodes", "eReturnCode"},
        {5, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "setUserConfigReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "userControls", "stUserControls"},
    }},
    {"quelnet_client_message", "setUserConfigRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "string", "sMobNu"},
        {3, Req, "retCodes", "eReturnCode"},
        {4, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "getUserConfigReq", {
        {1, Req, "commHdrs", "stHdrs"},
    }},
    {"quelnet_client_message", "getUserConfigRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "userControls", "stUserControls"},
        {3, Req, "retCodes", "eReturnCode"},
        {4, Req, "string", "sReturnPhrase"},
    }},
    {"quelnet_client_message", "setMuteOptionsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "suserName"},
        {3, Opt, "string", "remote_username"},
        {4, Opt, "string", "group_id"},
        {5, Opt, "muteType", "emuteType"},
        {6, Opt, "muteAction", "emuteAction"},
        {7, Opt, "uint64", "muteExpiry"},
        {8, Opt, "uint32", "muteall"},
    }},
    {"quelnet_client_message", "setMuteOptionsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "getMuteOptionsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "suserName"},
    }},
    {"quelnet_client_message", "getMuteOptionsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Rep, "string", "remote_username"},
        {4, Rep, "string", "group_id"},
        {5, Opt, "uint32", "muteall"},
    }},
    {"quelnet_client_message", "selfMuteOptionsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "suserName"},
        {3, Rep, "string", "remote_username"},
        {4, Rep, "string", "group_id"},
        {5, Opt, "uint32", "muteall"},
    }},
    {"quelnet_client_message", "selfMuteOptionsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
    }},
    {"quelnet_client_message", "setGroupPermissionsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {2, Req, "string", "sGroupID"},
        {3, Opt, "groupType", "egroupType"},
    }},
    {"quelnet_client_message", "setGroupPermissionsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Req, "string", "sMobNu"},
        {4, Req, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "pullBlockGroupDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {3, Opt, "string", "susername"},
    }},
    {"quelnet_client_message", "pullBlockGroupDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Rep, "string", "sGroupID"},
    }},
    {"quelnet_client_message", "pullBlockContactDetailsReq", {
        {1, Req, "commHdrs", "stHdrs"},
        {3, Opt, "string", "susername"},
    }},
    {"quelnet_client_message", "pullBlockContactDetailsRes", {
        {1, Req, "uint64", "ullTransId"},
        {2, Req, "retCodes", "ret"},
        {3, Rep, "string", "sContact"},
    }},
};

// clang-format on

const DescriptorPool& pool() {
    // Touch the generated code so its files are registered before we look them up.
    (void)quelnet::msg::descriptor();
    // The pool belongs to protobuf and lasts for the whole program. The descriptors found in it
    // can therefore be kept as plain pointers, and nothing here may delete them.
    return *DescriptorPool::generated_pool();
}

// Adds the extension the tables leave out: "quelnet_client_message" becomes
// "quelnet_client_message.proto". A descriptor's file name is the path the file was compiled
// under, so these lookups work only while the schema files are compiled without a directory
// prefix.
std::string fileName(std::string_view file) {
    // The view is copied into a string first because string_view has no operator+ with a literal,
    // and because the callers need an owned string.
    return std::string(file) + ".proto";
}
// Gives the full name the pool looks types up by: package, a dot, then the type, with no leading
// dot. "chatReq" becomes "quelnet.chatReq". This is enough because the tables name top-level
// types; a nested type would need its parent's name in between.
std::string qualified(std::string_view name) {
    return "quelnet." + std::string(name);
}

// Translates the table's label into protobuf's, case by case, because the two enumerations number
// their values differently.
FieldDescriptor::Label toLabel(Label label) {
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a label added to the enum but not handled here.
    switch (label) {
        case Req:
            return FieldDescriptor::LABEL_REQUIRED;
        case Opt:
            return FieldDescriptor::LABEL_OPTIONAL;
        case Rep:
            return FieldDescriptor::LABEL_REPEATED;
    }
    // Not reached for the three declared labels. It is here because the language lets an enum
    // variable hold other values, and running off the end of a function that returns a value is
    // undefined.
    return FieldDescriptor::LABEL_OPTIONAL;
}

// "string", "uint32", ... for scalars; the bare type name for messages and enumerations.
std::string typeOf(const FieldDescriptor* field) {
    // message_type() is null unless the field holds a message, which makes it usable as the test.
    // name() gives the bare name: stHdrs yields "commHdrs", not "quelnet.commHdrs", to match the
    // tables.
    if (field->message_type()) return field->message_type()->name();
    // Has to come before the fallback below, where an enumeration field would read just "enum" and
    // every enumeration would look alike.
    if (field->enum_type()) return field->enum_type()->name();
    // Gives the name as written in a .proto file, such as "string", "uint32" or "bool". It tells
    // apart types that share a C++ type, so a change from uint32 to fixed32 would be seen.
    return field->type_name();
}

// Checks the files as wholes: package, syntax, imports, and how many top-level types each
// declares. The counts are what catches a stray type, since the tests further down start from the
// tables and look up only what those list.
TEST(SchemaCensus, ThreeProto2FilesOfPackageQuelnetWithTheirImports) {
    // Expected shape of one schema file. It is local to this test because the other tables refer
    // to files by name only.
    struct FileRow {
        // Without the extension, like the file columns of the tables.
        std::string_view name;
        // In the order of the import statements, since the descriptor keeps that order and the
        // comparison goes by index.
        std::vector<std::string_view> imports;
        // Counts top-level enumerations, and for the client file that includes msgType: 12 there,
        // while kEnums has 11 rows for the same file.
        int enums;
        // Counts top-level messages. The client file's 244 includes the envelope, which kMessages
        // leaves out.
        int messages;
    };
    // The two common files import nothing and the client file imports both, so dependencies run
    // one way. An import added to a common file would change its row.
    const FileRow files[] = {
        {"quelnet_common_client_server_message", {}, 6, 1},
        {"quelnet_common_message", {}, 6, 3},
        {"quelnet_client_message",
         {"quelnet_common_message", "quelnet_common_client_server_message"},
         12,
         244},
    };
    // Totals are summed from the descriptors, not from the rows, so the sums at the end are a
    // second check on the schema itself.
    int messages = 0, enums = 0, enumerators = 0;
    for (const FileRow& row : files) {
        // Names the file in every failure reported during this pass; the trace goes away at the
        // end of the iteration.
        SCOPED_TRACE(std::string(row.name));
        // The lookup returns null if no file is registered under exactly this name, for instance
        // after a rename or when the file is compiled under another path.
        const FileDescriptor* file = pool().FindFileByName(fileName(row.name));
        // Fatal, because the pointer is dereferenced on the next line. It ends the whole test, so
        // later files and the totals are not checked in that run.
        ASSERT_NE(file, nullptr);
        // The lookups by type name depend on this: qualified() puts the same package in front of
        // every name.
        EXPECT_EQ(file->package(), "quelnet");
        // Syntax changes behaviour as well as wording. proto2 brings required fields, presence for
        // scalar fields, and enumeration values that are moved to the unknown fields when they are
        // not declared; the redaction tests rely on the last two.
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
        // Fatal so that the loop below cannot index past the end of the expected imports. The cast
        // only avoids comparing a signed with an unsigned count.
        ASSERT_EQ(file->dependency_count(), static_cast<int>(row.imports.size()));
        // Position i in the descriptor must be position i in the row: for the client file, import
        // 0 is quelnet_common_message and import 1 is quelnet_common_client_server_message.
        for (int i = 0; i < file->dependency_count(); ++i)
            EXPECT_EQ(file->dependency(i)->name(),
                      fileName(row.imports[static_cast<std::size_t>(i)]));
        // The schema describes messages only. A service would add generated classes that no table
        // here covers.
        EXPECT_EQ(file->service_count(), 0);
        // File-level extensions would add fields to a message from outside its own definition,
        // where the field tables would not see them.
        EXPECT_EQ(file->extension_count(), 0);
        // When a file sets no options the descriptor hands out an empty default instance, which
        // encodes to 0 bytes. Any option makes the size positive, even one set explicitly to its
        // default, so this single check covers all of them.
        EXPECT_EQ(file->options().ByteSizeLong(), 0u) << "no file options";
        // Together with the rows of kEnums this leaves no room for an unlisted enumeration: 6 and
        // 6 in the common files, and 11 rows plus msgType in the client file.
        EXPECT_EQ(file->enum_type_count(), row.enums);
        // A message added to a file fails here even if nobody adds it to kMessages, where its
        // absence could not be noticed by lookups alone.
        EXPECT_EQ(file->message_type_count(), row.messages);
        // Adds the real count, so the total stays meaningful even when the check above has just
        // failed for this file.
        messages += file->message_type_count();
        enums += file->enum_type_count();
        // Enumerators are counted over every enumeration of the file, msgType included, which is
        // why the total is far larger than the number of rows in kEnums suggests.
        for (int i = 0; i < file->enum_type_count(); ++i)
            enumerators += file->enum_type(i)->value_count();
    }
    // 1 in the client-server file, 3 in the common file and 244 in the client file make 248.
    EXPECT_EQ(messages, 248);
    // 6 + 6 + 12, which is the 23 rows of kEnums and msgType.
    EXPECT_EQ(enums, 24);
    // The common files contribute 23 and 53. The client file contributes 112 from its listed
    // enumerations and 264 from msgType, so the sum is 23 + 53 + 112 + 264 = 452. Adding an
    // enumerator anywhere means changing this number as well as its table.
    EXPECT_EQ(enumerators, 452);
}

// Walks kEnums and compares each row with the descriptor of that name: where it is declared, that
// it carries no options, and every value by position, name and number. msgType is left out because
// its values come from the kinds table.
TEST(SchemaCensus, EveryEnumerationHasExactlyItsEnumerators) {
    // Collects the names seen so that the size check at the end can tell a missing or repeated
    // row. The views refer to literals in the table and stay valid throughout.
    std::set<std::string_view> listed;
    // A fatal failure in one row ends the test, so enumerations further down the table are not
    // looked at until that row is put right.
    for (const EnumRow& row : kEnums) {
        SCOPED_TRACE(std::string(row.name));
        // A repeated name is not reported at this point; it leaves the set smaller than the number
        // of rows, which the final size check would show.
        listed.insert(row.name);
        // Null if the enumeration was renamed, removed or moved into a message, as the name is
        // looked up as a top-level type of the package.
        const EnumDescriptor* type = pool().FindEnumTypeByName(qualified(row.name));
        ASSERT_NE(type, nullptr);
        // The pool finds a type whichever file declares it, so the file has to be compared
        // separately.
        EXPECT_EQ(type->file()->name(), fileName(row.file));
        // A null containing type means that the enumeration is declared at file level and not
        // inside a message. Nesting would change the names of the generated C++ constants.
        EXPECT_EQ(type->containing_type(), nullptr);
        // Zero bytes means no options at all. That rules out allow_alias, without which protobuf
        // refuses two enumerators with the same number, so numbers within one enumeration are
        // distinct.
        EXPECT_EQ(type->options().ByteSizeLong(), 0u);
        // Fatal because the loop below indexes the row with the descriptor's count: an extra
        // enumerator in the schema would otherwise read past the end of the row.
        ASSERT_EQ(type->value_count(), static_cast<int>(row.values.size()));
        // Goes by declaration index, so two enumerators that trade places are reported even though
        // their names and numbers are unchanged.
        for (int i = 0; i < type->value_count(); ++i) {
            // A reference into the table, so the row is not copied. The cast turns the
            // descriptor's signed index into the vector's unsigned one.
            const EnumValueRow& want = row.values[static_cast<std::size_t>(i)];
            EXPECT_EQ(type->value(i)->name(), want.name);
            // The name is added to the message because a bare mismatch of two numbers would not
            // say which enumerator is meant.
            EXPECT_EQ(type->value(i)->number(), want.number) << want.name;
        }
    }
    // 23 distinct names: the schema's 24 enumerations less msgType. Deleting a row, or copying one
    // in place of another, changes the size.
    EXPECT_EQ(listed.size(), 23u) << "msgType is checked on its own";
}

// Compares msgType with kKinds. The enumeration has a bound at each end that is not a kind, so row
// i of the table belongs to enumerator i + 1.
TEST(SchemaCensus, MsgTypeNamesEveryKindBetweenItsBounds) {
    // Uses the generated accessor directly, so no lookup can fail and no null check is needed.
    const EnumDescriptor* type = quelnet::msgType_descriptor();
    EXPECT_EQ(type->file()->name(), "quelnet_client_message.proto");
    // 262 kinds and the two bounds. Fatal, because the fixed index 263 and the loop below are
    // valid only with this many values.
    ASSERT_EQ(type->value_count(), 264);
    EXPECT_EQ(type->value(0)->name(), "E_MSG_TYPE_START");
    // 0 is the lower bound and not a kind. As the first declared value it is also what an unset
    // msgType field would read as under proto2's rules.
    EXPECT_EQ(type->value(0)->number(), 0);
    // Index 263 is the last of 264 values. Position and number are different things here: the
    // numbers have gaps, so the value at index 263 has number 401.
    EXPECT_EQ(type->value(263)->name(), "E_MSG_TYPE_END");
    // One above the last kind, 400. Adding kinds after 400 means moving this bound, and with it
    // the ranges written out in the validity test further down.
    EXPECT_EQ(type->value(263)->number(), 401);
    // The table's size in distinct ranges: 1 to 86 gives 86 kinds, 185 to 254 gives 70, 291 to 302
    // gives 12 and 307 to 400 gives 94, which add up to 262. Fatal, since a longer table would run
    // the loop past the last enumerator.
    ASSERT_EQ(std::size(kKinds), 262u);
    // The largest index is 261, which reads enumerator 262, the last one before the upper bound.
    // The bounds checked above are thus the two enumerators the loop does not visit.
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const KindRow& kind = kKinds[i];
        // The enumerator's name identifies the row in a failure; the index alone would not help
        // anyone find it in the table.
        SCOPED_TRACE(std::string(kind.enumerator));
        // Shifted by one to step over E_MSG_TYPE_START. Row 0 is E_SIGNUP_RQT and is compared with
        // value(1).
        EXPECT_EQ(type->value(static_cast<int>(i) + 1)->name(), kind.enumerator);
        // Needed besides the name because index and number part ways at the first gap: row 85 is
        // kind 86, while row 86 is kind 185 and is compared with value(87).
        EXPECT_EQ(type->value(static_cast<int>(i) + 1)->number(), kind.kind);
    }
}

// Checks the rule that links a kind to its place in the envelope: field number equals kind plus
// one. Code that picks a sub-message by its kind can depend on this rule only while it holds for
// every row.
TEST(SchemaCensus, EnvelopeHasTheVersionAndOneFieldPerKindAtKindPlusOne) {
    // The envelope is missing from kMessages, and its fields are checked here against the kinds
    // table instead.
    const Descriptor* envelope = quelnet::msg::descriptor();
    EXPECT_EQ(envelope->file()->name(), "quelnet_client_message.proto");
    // The version field and one field for each of the 262 kinds. As each kind has a number of its
    // own, the lookups below reach 262 different fields, so with this count there is no room for a
    // field that belongs to no kind.
    ASSERT_EQ(envelope->field_count(), 263);
    // Number 1 is taken by the version, which is the reason the kinds start at 2.
    const FieldDescriptor* version = envelope->FindFieldByNumber(1);
    // Fatal because the checks that follow read through the pointer.
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->name(), "uVersion");
    // Required, so an envelope is incomplete until the version is set, whichever kind it carries.
    EXPECT_EQ(version->label(), FieldDescriptor::LABEL_REQUIRED);
    // Compares the declared type and not the C++ type: fixed32 is also a uint32 in C++ but is
    // encoded differently.
    EXPECT_EQ(version->type(), FieldDescriptor::TYPE_UINT32);
    for (const KindRow& kind : kKinds) {
        SCOPED_TRACE(std::string(kind.enumerator));
        // For example E_LOGIN_RQT is kind 7 and is found at field 8, and the last kind, 400, at
        // field 401. Gaps between kinds reappear as the same gaps between field numbers.
        const FieldDescriptor* field = envelope->FindFieldByNumber(kind.kind + 1);
        // Fatal, so the first kind without a field ends the test; the trace names it.
        ASSERT_NE(field, nullptr);
        // The name is part of the debug text and of the generated accessors, so renaming a field
        // is a visible change even though the encoding stays the same.
        EXPECT_EQ(field->name(), kind.envelopeField);
        // Optional, because an envelope normally carries few of the kinds. A required kind would
        // make every other envelope incomplete, and a repeated one would change its accessors.
        EXPECT_EQ(field->label(), FieldDescriptor::LABEL_OPTIONAL);
        // message_type() is null for scalar and enumeration fields, so this also proves that the
        // field holds a message before its name is read.
        ASSERT_NE(field->message_type(), nullptr);
        // The full name is compared, so a type of the same name in another package would not pass.
        // Several rows expect the same type: kinds 331 and 55 both name groupChatReq.
        EXPECT_EQ(field->message_type()->full_name(), qualified(kind.message));
    }
}

// Walks kMessages and compares each message with its row in both directions: every listed field
// must exist with the given properties, and the number of fields must match, so that an unlisted
// one is noticed.
TEST(SchemaCensus, EveryMessageHasExactlyItsFields) {
    // Remembers which messages have been checked. Its size is used at the end to show that the
    // table covers the whole schema.
    std::set<std::string_view> listed;
    for (const MessageRow& row : kMessages) {
        SCOPED_TRACE(std::string(row.name));
        // insert() reports through `second` whether the name was new. A duplicate row would
        // otherwise pass unnoticed here, as its fields would simply be checked twice.
        EXPECT_TRUE(listed.insert(row.name).second) << "listed twice";
        // Looks for a top-level type of the package, so a message that was renamed or moved inside
        // another one comes back as null.
        const Descriptor* type = pool().FindMessageTypeByName(qualified(row.name));
        ASSERT_NE(type, nullptr);
        // Finding the message by name says nothing about where it is declared, so the file is
        // compared on its own.
        EXPECT_EQ(type->file()->name(), fileName(row.file));
        // Null for a file-level message. Nesting it would change its full name and the name of the
        // generated class.
        EXPECT_EQ(type->containing_type(), nullptr);
        // Also excludes map fields and groups, since protobuf represents both with a message type
        // nested in the one that uses them.
        EXPECT_EQ(type->nested_type_count(), 0);
        // Enumerations declared inside a message do not count towards the file's total, so the
        // first test would miss them.
        EXPECT_EQ(type->enum_type_count(), 0);
        // Members of a oneof clear each other when set. Without one, the fields of a message are
        // independent and any combination may be present.
        EXPECT_EQ(type->oneof_decl_count(), 0);
        // An extension range would let other files add fields to this message that its row could
        // not list.
        EXPECT_EQ(type->extension_range_count(), 0);
        // No message options, by the same size test as for files: an unset options message encodes
        // to nothing.
        EXPECT_EQ(type->options().ByteSizeLong(), 0u);
        // Not fatal, because the loop below goes by field number and stays in range whatever the
        // count is. When it fails, the loop still runs and names any field that has gone missing;
        // if none has, the schema holds a field that the row lacks.
        EXPECT_EQ(type->field_count(), static_cast<int>(row.fields.size()));
        for (const FieldRow& want : row.fields) {
            // A second trace inside the message's own, so a failure shows both the message and the
            // field. That matters as names like ullTransId occur in many messages.
            SCOPED_TRACE(std::string(want.name));
            // By number and not by index, which lets the schema reorder its declarations without
            // effect: the order in the file does not influence the encoding, the number does.
            const FieldDescriptor* field = type->FindFieldByNumber(want.number);
            // Fatal, as the pointer is used below. The message gives the number that was looked
            // for, while the trace gives the expected name.
            ASSERT_NE(field, nullptr) << "no field number " << want.number;
            // With the number already matched, this finds a field that was renamed, or a number
            // that was given to a different field.
            EXPECT_EQ(field->name(), want.name);
            // Protobuf's label is compared with the table's after conversion. Making a required
            // field optional, or the other way round, leaves the bytes alike but changes which
            // messages count as complete.
            EXPECT_EQ(field->label(), toLabel(want.label));
            // One comparison for scalars, messages and enumerations, because typeOf() reduces all
            // three to the kind of name the table holds.
            EXPECT_EQ(typeOf(field), want.type);
            // A default declared in the schema is kept outside the field's options, so the check
            // on options below would not find it. Without one, an unset number reads as 0, an
            // unset string as empty and an unset enumeration as its first declared value.
            EXPECT_FALSE(field->has_default_value());
            // Packing applies only to repeated numbers, bools and enumerations. In this table that
            // means the two repeated contactType fields, in addNumReq and getContactsRes.
            // Unpacked, each entry has its own tag; packing would change the bytes written.
            EXPECT_FALSE(field->is_packed());
            // Zero bytes means no option is set on the field, which includes deprecated and an
            // explicit packed = false.
            EXPECT_EQ(field->options().ByteSizeLong(), 0u);
            // Scalars have neither type, so they skip this step and there is no file to ask for.
            if (field->message_type() || field->enum_type()) {
                // typeOf() drops the package, so a type of the same bare name from elsewhere would
                // have matched. Asking the file that declares it closes that gap.
                const FileDescriptor* home = field->message_type() ? field->message_type()->file()
                                                                   : field->enum_type()->file();
                // The package is compared and not the file, since fields of the client file may
                // use types from either common file, as every request does with commHdrs.
                EXPECT_EQ(home->package(), "quelnet");
            }
        }
    }
    // With the envelope, the table names every message of the three files.
    EXPECT_EQ(listed.size() + 1, 248u);
}

// Tests the generated check over the declared numbers, the gaps between them and a margin on both
// sides. It is written from ranges and not from kKinds, so it does not repeat a slip made in that
// table.
TEST(SchemaCensus, MsgTypeIsValidAcceptsExactlyTheDeclaredRanges) {
    // 0 and 401 bound the range; the kinds are 1-86, 185-254, 291-302 and 307-400.
    auto declared = [](int n) {
        // The first and last ranges are one wider than the kinds they hold, to take in the bounds
        // 0 and 401. They cover 87, 70, 12 and 95 numbers, 264 in all, which is the number of
        // msgType enumerators. The undeclared stretches in between are 87 to 184, 255 to 290 and
        // 303 to 306. New kinds need their range extended here.
        return (n >= 0 && n <= 86) || (n >= 185 && n <= 254) || (n >= 291 && n <= 302) ||
               (n >= 307 && n <= 401);
    };
    // From -5 to 420, so negative numbers and numbers beyond the upper bound are rejected as well.
    // Both answers are compared, which catches a gap that is wrongly accepted just as well as a
    // kind that is wrongly refused. The number is printed because the loop sets no trace.
    for (int n = -5; n <= 420; ++n) EXPECT_EQ(quelnet::msgType_IsValid(n), declared(n)) << n;
}

// Shows that the 23 listed enumerations have no gaps: every number from 0 to the largest is
// declared, and the neighbours on either side are not. msgType does have gaps and is tested
// separately above.
TEST(SchemaCensus, EveryOtherEnumerationIsValidFromZeroToItsLargestValue) {
    for (const EnumRow& row : kEnums) {
        SCOPED_TRACE(std::string(row.name));
        // Looked up again by name, so this test does not depend on the earlier one having run or
        // passed.
        const EnumDescriptor* type = pool().FindEnumTypeByName(qualified(row.name));
        // Fatal, since each check below calls through the pointer.
        ASSERT_NE(type, nullptr);
        // Takes the last listed value as the largest, which is right as long as the rows are in
        // ascending order. For muteType it is 2, so the checks are: -1 absent, 0 to 2 present, 3
        // absent.
        const int largest = row.values.back().number;
        // FindValueByNumber returns null for a number that is not declared. Negative numbers are
        // legal for enumerators, so their absence is worth a check.
        EXPECT_EQ(type->FindValueByNumber(-1), nullptr);
        // Stepping through every number is what finds a gap; looking at the two ends alone would
        // not.
        for (int n = 0; n <= largest; ++n) EXPECT_NE(type->FindValueByNumber(n), nullptr) << n;
        // One past the end must be unknown. An enumerator appended to the schema but not to the
        // table takes this number and fails here.
        EXPECT_EQ(type->FindValueByNumber(largest + 1), nullptr);
    }
    // The generated functions are tried as well as the descriptors, on the two longest listed
    // enumerations. retCodes has 33 values, 0 to 32, so 33 is the first number it must refuse.
    EXPECT_FALSE(quelnet::retCodes_IsValid(33));
    EXPECT_TRUE(quelnet::retCodes_IsValid(32));
    // pendingNotificationType has 61 values, 0 to 60. Appending a value to either enumeration
    // means moving its pair of numbers here too.
    EXPECT_FALSE(quelnet::pendingNotificationType_IsValid(61));
    EXPECT_TRUE(quelnet::pendingNotificationType_IsValid(60));
}

}  // namespace
