// The record keys' table and which keys are secret.

#include <YXKeys.h>

#include "link/ConsoleKeys.h"

#include "proto/Wire.h"

#include <algorithm>
#include <string_view>

namespace yx {
namespace {

constexpr KeyConstant kAllKeys[] = {
    {"kQZMediaType", kQZMediaType},
    {"kQZBoolType", kQZBoolType},
    {"kQZDestNumber", kQZDestNumber},
    {"kQZIsRemoteNumber", kQZIsRemoteNumber},
    {"kQZMuteCallId", kQZMuteCallId},
    {"kQZMute", kQZMute},
    {"kQZMuteAll", kQZMuteAll},
    {"kQZMuteType", kQZMuteType},
    {"kQZMuteAction", kQZMuteAction},
    {"kQZMuteExpiry", kQZMuteExpiry},
    {"kQZPresenceControl", kQZPresenceControl},
    {"kQZLastSeenControl", kQZLastSeenControl},
    {"kQZTypingControl", kQZTypingControl},
    {"kQZReadReceipt", kQZReadReceipt},
    {"kQZMessageType", kQZMessageType},
    {"kQZLoginId", kQZLoginId},
    {"kQZClientId", kQZClientId},
    {"kQZTransactionId", kQZTransactionId},
    {"kQZMessageCode", kQZMessageCode},
    {"kQZOSType", kQZOSType},
    {"kQZAppVersion", kQZAppVersion},
    {"kQZSDKVersion", kQZSDKVersion},
    {"kQZOSVersion", kQZOSVersion},
    {"kQZSendOTP", kQZSendOTP},
    {"kQZAppName", kQZAppName},
    {"kQZAppKey", kQZAppKey},
    {"kQZFeaturesSupported", kQZFeaturesSupported},
    {"kQZDeviceID", kQZDeviceID},
    {"kQZAccessKey", kQZAccessKey},
    {"kQZAccessSecret", kQZAccessSecret},
    {"kQZBucketName", kQZBucketName},
    {"kQZS3Region", kQZS3Region},
    {"kQZPermanentFolder", kQZPermanentFolder},
    {"kQZTemporaryFolder", kQZTemporaryFolder},
    {"kQZCallRecordingFolder", kQZCallRecordingFolder},
    {"kQZProfileName", kQZProfileName},
    {"kQZMailId", kQZMailId},
    {"kQZPassword", kQZPassword},
    {"kQZPasswordHash", kQZPasswordHash},
    {"kQZPresenceUpdateFlag", kQZPresenceUpdateFlag},
    {"kQZNotificationType", kQZNotificationType},
    {"kQZRemoteDeviceToken", kQZRemoteDeviceToken},
    {"kQZVoipDeviceToken", kQZVoipDeviceToken},
    {"kQZPresence", kQZPresence},
    {"kQZPresenceStatus", kQZPresenceStatus},
    {"kQZOTP", kQZOTP},
    {"kQZOTPFlag", kQZOTPFlag},
    {"kQZReturnCode", kQZReturnCode},
    {"kQZReasonPhrase", kQZReasonPhrase},
    {"kQZCount", kQZCount},
    {"kQZPhoneNumbers", kQZPhoneNumbers},
    {"kQZContactTypes", kQZContactTypes},
    {"kQZList", kQZList},
    {"kQZUserName", kQZUserName},
    {"kQZRemoteUserName", kQZRemoteUserName},
    {"kQZStatusMessage", kQZStatusMessage},
    {"kQZProfilePicture", kQZProfilePicture},
    {"kQZSourceNumber", kQZSourceNumber},
    {"kQZRemoteNumber", kQZRemoteNumber},
    {"kQZMessageID", kQZMessageID},
    {"kQZSequenceNumber", kQZSequenceNumber},
    {"kQZDirection", kQZDirection},
    {"kQZTimestamp", kQZTimestamp},
    {"kQZChatType", kQZChatType},
    {"kQZReportFlags", kQZReportFlags},
    {"kQZChatMessage", kQZChatMessage},
    {"kQZDeliveryStatus", kQZDeliveryStatus},
    {"kQZDeliveryTime", kQZDeliveryTime},
    {"kQZDisplayedTime", kQZDisplayedTime},
    {"kQZThumbnailUrl", kQZThumbnailUrl},
    {"kQZFileName", kQZFileName},
    {"kQZFileSize", kQZFileSize},
    {"kQZContentType", kQZContentType},
    {"kQZbIsForMe", kQZbIsForMe},
    {"kQZisEdit", kQZisEdit},
    {"kQZisReply", kQZisReply},
    {"kQZisForwarded", kQZisForwarded},
    {"kQZOldChatId", kQZOldChatId},
    {"kQZCaptionMessage", kQZCaptionMessage},
    {"kQZCaptionContentType", kQZCaptionContentType},
    {"kQZisMuted", kQZisMuted},
    {"kQZDidNumber", kQZDidNumber},
    {"kQZGroupName", kQZGroupName},
    {"kQZGroupDescription", kQZGroupDescription},
    {"kQZGroupStatus", kQZGroupStatus},
    {"kQZCreationTime", kQZCreationTime},
    {"kQZGroupID", kQZGroupID},
    {"kQZGroupIDs", kQZGroupIDs},
    {"kQZAdminNumbers", kQZAdminNumbers},
    {"kQZChannelID", kQZChannelID},
    {"kQZChannelName", kQZChannelName},
    {"kQZChannelDescription", kQZChannelDescription},
    {"kQZChannelType", kQZChannelType},
    {"kQZLocation", kQZLocation},
    {"kQZPictureUrl", kQZPictureUrl},
    {"kQZChannelRating", kQZChannelRating},
    {"kQZPageSize", kQZPageSize},
    {"kQZPageOffset", kQZPageOffset},
    {"kQZChannelCategory", kQZChannelCategory},
    {"kQZSearchString", kQZSearchString},
    {"kQZChannelPopularity", kQZChannelPopularity},
    {"kQZNumberOfLikes", kQZNumberOfLikes},
    {"kQZAverageRating", kQZAverageRating},
    {"kQZChannelInfo", kQZChannelInfo},
    {"kQZCallType", kQZCallType},
    {"kQZCallState", kQZCallState},
    {"kQZCallID", kQZCallID},
    {"kQZCallSession", kQZCallSession},
    {"kQZCallActive", kQZCallActive},
    {"kQZCallWaiting", kQZCallWaiting},
    {"kQZStreamID", kQZStreamID},
    {"kQZStreamType", kQZStreamType},
    {"kQZStreamCreator", kQZStreamCreator},
    {"kQZSDPOffer", kQZSDPOffer},
    {"kQZSDPAnswer", kQZSDPAnswer},
    {"kQZSDPRemoteOffer", kQZSDPRemoteOffer},
    {"KQZSDPRemoteAnswer", KQZSDPRemoteAnswer},
    {"kQZICECandidates", kQZICECandidates},
    {"kQZJSONICECandidates", kQZJSONICECandidates},
    {"kQZIsRecordable", kQZIsRecordable},
    {"kQZIsSharable", kQZIsSharable},
    {"kQZIsChatEnabled", kQZIsChatEnabled},
    {"kQZIsStreamActive", kQZIsStreamActive},
    {"kQZBitrate", kQZBitrate},
    {"kQZServer", kQZServer},
    {"kQZPort", kQZPort},
    {"kQZBrandPin", kQZBrandPin},
    {"kQZSIPEvent", kQZSIPEvent},
    {"kQZSIPEventCode", kQZSIPEventCode},
    {"kQZIsRegisterEvent", kQZIsRegisterEvent},
    {"kQZCallEndStatus", kQZCallEndStatus},
    {"kQZCallEndReason", kQZCallEndReason},
    {"kQZHoldFlag", kQZHoldFlag},
    {"kQZDTMFDigit", kQZDTMFDigit},
    {"kQZCallStatus", kQZCallStatus},
    {"kQZStartTime", kQZStartTime},
    {"kQZAnswerTime", kQZAnswerTime},
    {"kQZEndTime", kQZEndTime},
    {"kQZMediaServerID", kQZMediaServerID},
    {"kQZCallRecordingFlag", kQZCallRecordingFlag},
    {"kQZIsTyping", kQZIsTyping},
    {"kQZCompletionHandler", kQZCompletionHandler},
    {"kQZTURNUrl", kQZTURNUrl},
    {"kQZTURNPort", kQZTURNPort},
    {"kQZSTUNUrl", kQZSTUNUrl},
    {"kQZSTUNPort", kQZSTUNPort},
    {"kQZTransportType", kQZTransportType},
    {"kSMSID", kSMSID},
    {"kQZSMSMessage", kQZSMSMessage},
    {"kQZSMSIsReply", kQZSMSIsReply},
    {"kOldSMSID", kOldSMSID},
    {"kSMSStatus", kSMSStatus},
    {"kSMSStatusCode", kSMSStatusCode},
    {"kSMSPageSize", kSMSPageSize},
    {"kSMSOffSet", kSMSOffSet},
    {"kSMSFromNumber", kSMSFromNumber},
    {"kDIDNumber", kDIDNumber},
    {"kANAppState", kANAppState},
    {"kANReasonCode", kANReasonCode},
    {"kANReasonDescription", kANReasonDescription},
    {"kANBalanceUrl", kANBalanceUrl},
    {"kANBrandName", kANBrandName},
    {"kANBrandUrls", kANBrandUrls},
    {"kQZPendingRequestType", kQZPendingRequestType},
    {"kQZUserJoinedCount", kQZUserJoinedCount},
    {"kQZUserAddedToGroupCount", kQZUserAddedToGroupCount},
    {"kQZUserDeletedFromGroupCount", kQZUserDeletedFromGroupCount},
    {"kQZChatCount", kQZChatCount},
    {"kQZChatDeliveryCount", kQZChatDeliveryCount},
    {"kQZChatReadCount", kQZChatReadCount},
    {"kQZGroupChatCount", kQZGroupChatCount},
    {"kQZGroupChatDeliveryCount", kQZGroupChatDeliveryCount},
    {"kQZGroupChatReadCount", kQZGroupChatReadCount},
    {"kQZAdminAddedToGroupCount", kQZAdminAddedToGroupCount},
    {"kQZAdminDeletedFromGroupCount", kQZAdminDeletedFromGroupCount},
    {"kQZGroupDeletedFromGroupCount", kQZGroupDeletedFromGroupCount},
    {"kQZUserExitedFromGroupCount", kQZUserExitedFromGroupCount},
    {"kQZGroupInfoUpdatedCount", kQZGroupInfoUpdatedCount},
    {"kQZUserProfileChangedCount", kQZUserProfileChangedCount},
    {"kQZUserStartedStreamCount", kQZUserStartedStreamCount},
    {"kQZUserStoppedStreamCount", kQZUserStoppedStreamCount},
    {"kQZUserSharedStreamCount", kQZUserSharedStreamCount},
    {"kQZStreamAnswerSDPToUserCount", kQZStreamAnswerSDPToUserCount},
    {"kQZJoinStreamOfferSDPToUserCount", kQZJoinStreamOfferSDPToUserCount},
    {"kQZStreamStartViewingStatusCount", kQZStreamStartViewingStatusCount},
    {"kQZUpdateChannelInfoToUsersCount", kQZUpdateChannelInfoToUsersCount},
    {"kQZFriendSharedChannelInfoCount", kQZFriendSharedChannelInfoCount},
    {"kQZAdminsAddedToChannelCount", kQZAdminsAddedToChannelCount},
    {"kQZAdminsDeletedFromChannelCount", kQZAdminsDeletedFromChannelCount},
    {"kQZAdminExitedFromChannelCount", kQZAdminExitedFromChannelCount},
    {"kQZStreamStoppedCount", kQZStreamStoppedCount},
    {"kQZChannelDeletedToUserCount", kQZChannelDeletedToUserCount},
    {"kQZAddAdminsToChannelCount", kQZAddAdminsToChannelCount},
    {"kQZDirectAVCallStartCount", kQZDirectAVCallStartCount},
    {"kQZDirectAVCallAnswerCount", kQZDirectAVCallAnswerCount},
    {"kQZDirectAVCallEndCount", kQZDirectAVCallEndCount},
    {"kQZDirectAVCallICECandidatesCount", kQZDirectAVCallICECandidatesCount},
    {"kQZIncomingCallStartCount", kQZIncomingCallStartCount},
    {"kQZSendICECandidatesInIncomingCallCount", kQZSendICECandidatesInIncomingCallCount},
    {"kQZIncomingCallEndedCount", kQZIncomingCallEndedCount},
};

// Request keys that carry credentials. kQZPassword also carries the SIP and
// TURN passwords in the records that hold them.
// The push tokens and the device id (the VoIP token once one is stored) too.
constexpr std::string_view kSecretRequestKeys[] = {
    kQZPassword,          kQZPasswordHash,    kQZOTP,      kQZAccessKey, kQZAccessSecret,
    kQZRemoteDeviceToken, kQZVoipDeviceToken, kQZDeviceID,
};

// Wire fields that carry credentials, wherever they appear in the schema.
template <std::size_t N>
bool contains(const std::string_view (&set)[N], std::string_view s) {
    return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

}  // namespace

std::span<const KeyConstant> allKeyConstants() {
    return kAllKeys;
}

bool isSecretRequestKey(std::string_view key) {
    return contains(kSecretRequestKeys, key);
}

bool isConsolePrivateKey(std::string_view key) {
    static constexpr std::string_view kPrivate[] = {
        kQZChatMessage, kQZCaptionMessage, kQZUserName, kQZRemoteUserName,
        kQZProfileName, kQZGroupName,      kQZFileName,
    };
    return isSecretRequestKey(key) || contains(kPrivate, key);
}

bool isSecretWireField(std::string_view fieldName) {
    return wire::isSecretField(fieldName);
}

}  // namespace yx
