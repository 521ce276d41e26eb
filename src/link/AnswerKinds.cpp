// The answer kinds and the request kinds they answer.

#include "link/AnswerKinds.h"

#include "proto/MessageKinds.h"

#include <algorithm>
#include <array>

namespace yx {
namespace {

using namespace yx::kinds;

// The channel kinds, which have no message of their own on the wire.
constexpr std::int32_t kChannelInfoRqt = 141;
constexpr std::int32_t kChannelInfoRsp = 142;
constexpr std::int32_t kChannelsByTypeRqt = 171;
constexpr std::int32_t kChannelsByTypeRsp = 172;

// clang-format off
constexpr AnswerPair kPairs[] = {
    {kSignupRsp, kSignupRqt},
    {kActivateRsp, kActivateRqt},
    {kLoginRsp, kLoginRqt},
    {kChatRsp, kChatRqt},
    {kChatDeliveryRsp, kChatDeliveryRqt},
    {kChatReadRsp, kChatReadRqt},
    {kCallStartRsp, kCallStartRqt},
    {kCallEndRsp, kCallEndRqt},
    {kAddNumRsp, kAddNumRqt},
    {kIsAppContactRsp, kIsAppContactRqt},
    {kDeleteNumRsp, kDeleteNumRqt},
    {kBlockNumRsp, kBlockNumRqt},
    {kUnblockNumRsp, kUnblockNumRqt},
    {kCreateGroupRsp, kCreateGroupRqt},
    {kDeleteGroupRsp, kDeleteGroupRqt},
    {kUpdateGroupInfoRsp, kUpdateGroupInfoRqt},
    {kAddUsersToGroupRsp, kAddUsersToGroupRqt},
    {kDelUsersToGroupRsp, kDelUsersToGroupRqt},
    {kExitFromGroupRsp, kExitFromGroupRqt},
    {kBlockGroupRsp, kBlockGroupRqt},
    {kUnblockGroupRsp, kUnblockGroupRqt},
    {kPullMyGroupListRsp, kPullMyGroupListRqt},
    {kPullMyGroupDetailsRsp, kPullMyGroupDetailsRqt},
    {kGroupChatRsp, kGroupChatRqt},
    {kGroupChatDeliveryRsp, kGroupChatDeliveryRqt},
    {kGroupChatReadRsp, kGroupChatReadRqt},
    {kGetPresenceRsp, kGetPresenceRqt},
    {kSetProfileRsp, kSetProfileRqt},
    {kGetProfileRsp, kGetProfileRqt},
    {kAddAdminsToGroupRsp, kAddAdminsToGroupRqt},
    {kDelAdminsToGroupRsp, kDelAdminsToGroupRqt},
    {kGetMyPendingNotificationsRsp, kGetMyPendingNotificationsRqt},
    {kChannelInfoRsp, kChannelInfoRqt},
    {kChannelsByTypeRsp, kChannelsByTypeRqt},
    {kSendIceCandidatesInCallRsp, kSendIceCandidatesInCallRqt},
    {kRegisterSipUserRsp, kRegisterSipUserRqt},
    {kDirectAudioVideoCallStartRsp, kDirectAudioVideoCallStartRqt},
    {kDirectAudioVideoCallAnswerRsp, kDirectAudioVideoCallAnswerRqt},
    {kDirectAudioVideoCallEndRsp, kDirectAudioVideoCallEndRqt},
    {kSendIceCandidatesInDirectAvCallRsp, kSendIceCandidatesInDirectAvCallRqt},
    {kGetBrandNameRsp, kGetBrandNameRqt},
    {kSendDtmfToneInCallRsp, kSendDtmfToneInCallRqt},
    {kGetBrandPinUrlsRsp, kGetBrandPinUrlsRqt},
    {kCallHoldUnholdRsp, kCallHoldUnholdRqt},
    {kSendIceCandidatesInIncomingCallRsp, kSendIceCandidatesInIncomingCallRqt},
    {kIncomingCallAnswerRsp, kIncomingCallAnswerRqt},
    {kIncomingCallEndRsp, kIncomingCallEndRqt},
    {kLogoutRsp, kLogoutRqt},
    {kDirectAudioVideoCall180RingingRsp, kDirectAudioVideoCall180RingingRqt},
    {kGetChatHistoryListRsp, kGetChatHistoryListRqt},
    {kGetCallHistoryListRsp, kGetCallHistoryListRqt},
    {kUpdatePasswordRsp, kUpdatePasswordRqt},
    {kGetStunTurnRsp, kGetStunTurnRqt},
    {kSelfGroupCreatedRsp, kSelfGroupCreatedRqt},
    {kDirectAvCallHoldUnholdRsp, kDirectAvCallHoldUnholdRqt},
    {kDirectAvCallHoldUnholdAckRsp, kDirectAvCallHoldUnholdAckRqt},
    {kDeleteDeviceRsp, kDeleteDeviceRqt},
    {kResendActivationCodeRsp, kResendActivationCodeRqt},
    {kSetCallRecordingFileNameRsp, kSetCallRecordingFileNameRqt},
    {kDirectAvCallMediaOnOffRsp, kDirectAvCallMediaOnOffRqt},
    {kChatDeleteRsp, kChatDeleteRqt},
    {kSmsRsp, kSmsRqt},
    {kGetSmsHistoryListRsp, kGetSmsHistoryListRqt},
    {kGroupChatDeleteRsp, kGroupChatDeleteRqt},
    {kSetUserConfigRsp, kSetUserConfigRqt},
    {kGetUserConfigRsp, kGetUserConfigRqt},
    {kSetMuteOptionsRes, kSetMuteOptionsReq},
    {kGetMuteOptionsRes, kGetMuteOptionsReq},
    {kSetGroupPermissionsRes, kSetGroupPermissionsReq},
    {kPullBlockGroupDetailsRes, kPullBlockGroupDetailsReq},
    {kPullBlockContactDetailsRes, kPullBlockContactDetailsReq},
};
// clang-format on

// The answer kinds the service also sends unasked, which then reach their
// receiver as pushes. None: each answer kind above travels from the service
// only as the answer to a request of ours (where a pair's answer number also
// goes the other way, it is our acknowledgement of a push, sent, never
// received). A kind added here must be one of the answers above.
constexpr std::array<std::int32_t, 0> kPushedToo{};

// The answer kinds whose requests the SDK sends without registering them: their
// receivers keep what they need themselves (the SIP registration's and the
// brand's answers are the client's settings, the recording's names its call),
// so with no request to meet they still reach them.
constexpr std::array kSentUnregistered = {kRegisterSipUserRsp, kGetBrandNameRsp,
                                          kGetBrandPinUrlsRsp, kSetCallRecordingFileNameRsp};

constexpr bool ordered() {
    for (std::size_t i = 1; i < std::size(kPairs); ++i)
        if (kPairs[i - 1].answer >= kPairs[i].answer) return false;
    return true;
}
static_assert(ordered(), "answers in increasing order, each once");

constexpr bool pushedTooAreAnswers() {
    for (std::int32_t kind : kSentUnregistered) {
        bool found = false;
        for (const AnswerPair& p : kPairs) found = found || p.answer == kind;
        if (!found) return false;
    }
    for (std::int32_t kind : kPushedToo) {
        bool found = false;
        for (const AnswerPair& p : kPairs) found = found || p.answer == kind;
        if (!found) return false;
    }
    return true;
}
static_assert(pushedTooAreAnswers(), "only answer kinds are listed");

}  // namespace

std::span<const AnswerPair> answerPairs() {
    return kPairs;
}

std::optional<std::int32_t> requestKindAnsweredBy(std::int32_t answerKind) {
    const auto it =
        std::lower_bound(std::begin(kPairs), std::end(kPairs), answerKind,
                         [](const AnswerPair& p, std::int32_t kind) { return p.answer < kind; });
    if (it == std::end(kPairs) || it->answer != answerKind) return std::nullopt;
    return it->request;
}

std::optional<std::int32_t> requestKindEchoedBy(std::int32_t kind) {
    if (kind == kDeleteGroupRqt) return kDeleteGroupRqt;
    return std::nullopt;
}

bool isAnswerOnly(std::int32_t kind) {
    return requestKindAnsweredBy(kind) &&
           std::find(kPushedToo.begin(), kPushedToo.end(), kind) == kPushedToo.end() &&
           std::find(kSentUnregistered.begin(), kSentUnregistered.end(), kind) ==
               kSentUnregistered.end();
}

}  // namespace yx
