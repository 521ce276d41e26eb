// The record keys' table and which keys are secret.

#include <YXKeys.h>

#include "link/ConsoleKeys.h"

#include "proto/Wire.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

namespace yx {
namespace {

// Holds the key constants as pairs of name and value, and decides which keys and wire fields must
// be kept out of plain sight. Two questions are asked about a request key: whether it carries a
// credential, answered by a scan of a short list, and whether the console must hide it, answered
// from a hash table built out of that same list plus keys for personal text and names. Wire fields
// take a separate path, through the wire schema's own check. The lists and tables are compile-time
// constants, so they need no set-up or lock. An entry in this table does not make a key secret or
// private; only the lists further down do.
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
    // A plain scan that compares whole strings, case included. The array's length is deduced as N,
    // so a list can grow without a count to keep in step.
    return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

}  // namespace

// The span looks straight into the static table: nothing is copied, the caller owns nothing, and
// the view stays valid for the life of the process. Entries come in the order they are written
// above, which is not sorted, so a search by name or value has to walk them.
std::span<const KeyConstant> allKeyConstants() {
    return kAllKeys;
}

// Takes the key's value as it stands in a record, not the constant's name: the list holds values.
// An empty or unknown key is simply not found and gives false. Keys that are private only on the
// console, such as the chat message, are not in this list; isConsolePrivateKey covers both groups.
bool isSecretRequestKey(std::string_view key) {
    return contains(kSecretRequestKeys, key);
}

namespace {

// The console's private keys in a small open-addressed table, placed as the
// SDK is compiled: a look-up mostly reads one slot and compares a length.
constexpr std::string_view kOwnPrivateKeys[] = {
    kQZChatMessage, kQZCaptionMessage, kQZUserName, kQZRemoteUserName,
    kQZProfileName, kQZGroupName,      kQZFileName,
};
// The mask kPrivateSlots - 1 (63, six one bits) stands in for a modulo, which holds only for a
// power of two. The size must also stay above the number of keys placed, now 8 + 7 = 15: with no
// free slot left, a look-up of an absent key would never end.
constexpr std::size_t kPrivateSlots = 64;  // a power of two, well above the keys' number

// Gives the slot where the search for a key begins. Building and looking up both call it, so a
// change here moves both together and the table stays consistent.
constexpr std::size_t slotOf(std::string_view key) {
    // front() and back() are undefined on an empty view, so the empty key is given slot 0 before
    // they are reached.
    if (key.empty()) return 0;
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    // Mixes the length with the two end bytes, so the cost does not grow with the key. For a key
    // spelled "otp": 3 * 5 + 111 * 7 + 112 * 13 = 2248, and 2248 & 63 = 8. Keys that agree in
    // length and both ends share a slot; probing sorts them out.
    return (key.size() * 5 + first * 7 + last * 13) & (kPrivateSlots - 1);
}

// Runs during compilation, so the finished table is part of the constant data and is never changed
// afterwards.
constexpr auto kPrivateTable = [] {
    std::array<std::string_view, kPrivateSlots> slots{};  // empty: free
    const auto place = [&slots](std::string_view key) {
        // Starts at the key's own slot and steps on to the first free one, going from 63 back to
        // 0. Should slot 8 be taken, the key goes to 9, or 10 if that is taken too.
        std::size_t at = slotOf(key);
        while (!slots[at].empty()) at = (at + 1) & (kPrivateSlots - 1);
        // Stores a view only; the characters stay in the key constant.
        slots[at] = key;
    };
    // Placing this whole list first makes every secret request key private on the console too, so
    // a new credential key is added in one place. The order decides only who gets a contested
    // slot, not what a look-up answers.
    for (std::string_view k : kSecretRequestKeys) place(k);
    for (std::string_view k : kOwnPrivateKeys) place(k);
    return slots;
}();

}  // namespace

// True for a key of either list. It follows the same steps as the placing: from the key's own slot
// onward until the key or a free slot turns up.
bool isConsolePrivateKey(std::string_view key) {
    // An empty key can match nothing, since an empty slot means free, so the probe is skipped.
    if (key.empty()) return false;
    // The loop has no bound of its own; it ends because at least 49 of the 64 slots are free.
    for (std::size_t at = slotOf(key);; at = (at + 1) & (kPrivateSlots - 1)) {
        const std::string_view slot = kPrivateTable[at];
        // A free slot proves the key absent: placing would have used it before going further, and
        // nothing is ever removed.
        if (slot.empty()) return false;
        // Lengths are compared first, so most mismatches never touch the characters. A mismatch
        // does not end the search, because another key may have taken this slot and pushed the
        // wanted one further on.
        if (slot.size() == key.size() && slot == key) return true;
    }
}

// Takes a field name of the wire schema, not a request key. The lists above play no part here, so
// adding a key to them does not change this answer.
bool isSecretWireField(std::string_view fieldName) {
    return wire::isSecretField(fieldName);
}

}  // namespace yx
