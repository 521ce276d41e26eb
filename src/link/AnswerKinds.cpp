// The answer kinds and the request kinds they answer.

#include "link/AnswerKinds.h"

#include "proto/MessageKinds.h"

#include <algorithm>

namespace yx {
namespace {

using namespace yx::kinds;

// clang-format off
constexpr AnswerPair kPairs[] = {
    {kSignupRsp, kSignupRqt, true},
    {kActivateRsp, kActivateRqt, true},
    {kLoginRsp, kLoginRqt, true},
    {kChatRsp, kChatRqt, true},
    {kChatDeliveryRsp, kChatDeliveryRqt, true},
    {kChatReadRsp, kChatReadRqt, true},
    {kCallStartRsp, kCallStartRqt, false},
    {kCallEndRsp, kCallEndRqt, false},
    {kAddNumRsp, kAddNumRqt, true},
    {kIsAppContactRsp, kIsAppContactRqt, true},
    {kDeleteNumRsp, kDeleteNumRqt, true},
    {kBlockNumRsp, kBlockNumRqt, true},
    {kUnblockNumRsp, kUnblockNumRqt, true},
    {kCreateGroupRsp, kCreateGroupRqt, true},
    {kDeleteGroupRsp, kDeleteGroupRqt, true},
    {kUpdateGroupInfoRsp, kUpdateGroupInfoRqt, true},
    {kAddUsersToGroupRsp, kAddUsersToGroupRqt, true},
    {kDelUsersToGroupRsp, kDelUsersToGroupRqt, true},
    {kExitFromGroupRsp, kExitFromGroupRqt, true},
    {kBlockGroupRsp, kBlockGroupRqt, true},
    {kUnblockGroupRsp, kUnblockGroupRqt, true},
    {kPullMyGroupListRsp, kPullMyGroupListRqt, true},
    {kPullMyGroupDetailsRsp, kPullMyGroupDetailsRqt, true},
    {kGroupChatRsp, kGroupChatRqt, true},
    {kGroupChatDeliveryRsp, kGroupChatDeliveryRqt, true},
    {kGroupChatReadRsp, kGroupChatReadRqt, true},
    {kGetPresenceRsp, kGetPresenceRqt, true},
    {kSetProfileRsp, kSetProfileRqt, true},
    {kGetProfileRsp, kGetProfileRqt, true},
    {kAddAdminsToGroupRsp, kAddAdminsToGroupRqt, true},
    {kDelAdminsToGroupRsp, kDelAdminsToGroupRqt, true},
    {kGetMyPendingNotificationsRsp, kGetMyPendingNotificationsRqt, false},
    {kSendIceCandidatesInCallRsp, kSendIceCandidatesInCallRqt, false},
    {kRegisterSipUserRsp, kRegisterSipUserRqt, false},
    {kDirectAudioVideoCallStartRsp, kDirectAudioVideoCallStartRqt, false},
    {kDirectAudioVideoCallAnswerRsp, kDirectAudioVideoCallAnswerRqt, false},
    {kDirectAudioVideoCallEndRsp, kDirectAudioVideoCallEndRqt, false},
    {kSendIceCandidatesInDirectAvCallRsp, kSendIceCandidatesInDirectAvCallRqt, false},
    {kGetBrandNameRsp, kGetBrandNameRqt, false},
    {kSendDtmfToneInCallRsp, kSendDtmfToneInCallRqt, false},
    {kGetBrandPinUrlsRsp, kGetBrandPinUrlsRqt, false},
    {kCallHoldUnholdRsp, kCallHoldUnholdRqt, false},
    {kSendIceCandidatesInIncomingCallRsp, kSendIceCandidatesInIncomingCallRqt, false},
    {kIncomingCallAnswerRsp, kIncomingCallAnswerRqt, false},
    {kIncomingCallEndRsp, kIncomingCallEndRqt, false},
    {kLogoutRsp, kLogoutRqt, true},
    {kDirectAudioVideoCall180RingingRsp, kDirectAudioVideoCall180RingingRqt, false},
    {kGetChatHistoryListRsp, kGetChatHistoryListRqt, true},
    {kGetCallHistoryListRsp, kGetCallHistoryListRqt, true},
    {kUpdatePasswordRsp, kUpdatePasswordRqt, true},
    {kGetStunTurnRsp, kGetStunTurnRqt, true},
    {kSelfGroupCreatedRsp, kSelfGroupCreatedRqt, false},
    {kDirectAvCallHoldUnholdRsp, kDirectAvCallHoldUnholdRqt, false},
    {kDirectAvCallHoldUnholdAckRsp, kDirectAvCallHoldUnholdAckRqt, false},
    {kDeleteDeviceRsp, kDeleteDeviceRqt, true},
    {kResendActivationCodeRsp, kResendActivationCodeRqt, true},
    {kSetCallRecordingFileNameRsp, kSetCallRecordingFileNameRqt, true},
    {kDirectAvCallMediaOnOffRsp, kDirectAvCallMediaOnOffRqt, false},
    {kChatDeleteRsp, kChatDeleteRqt, true},
    {kSmsRsp, kSmsRqt, true},
    {kGetSmsHistoryListRsp, kGetSmsHistoryListRqt, true},
    {kGroupChatDeleteRsp, kGroupChatDeleteRqt, true},
    {kSetUserConfigRsp, kSetUserConfigRqt, true},
    {kGetUserConfigRsp, kGetUserConfigRqt, true},
    {kSetMuteOptionsRes, kSetMuteOptionsReq, true},
    {kGetMuteOptionsRes, kGetMuteOptionsReq, true},
    {kSetGroupPermissionsRes, kSetGroupPermissionsReq, true},
    {kPullBlockGroupDetailsRes, kPullBlockGroupDetailsReq, true},
    {kPullBlockContactDetailsRes, kPullBlockContactDetailsReq, true},
};
// clang-format on

constexpr bool ordered() {
    for (std::size_t i = 1; i < std::size(kPairs); ++i)
        if (kPairs[i - 1].answer >= kPairs[i].answer) return false;
    return true;
}
static_assert(ordered(), "answers in increasing order, each once");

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

}  // namespace yx
