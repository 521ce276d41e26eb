#pragma once
// The call signalling kinds in one table, read by the inbound dispatch (which
// kinds reach the call registry), the session controller (app-to-app kinds,
// the acknowledgement it sends for a call that is gone) and the call (whose
// transaction ids are ours to drop). Adding a call kind is one row here, plus
// its encoder or decoder row and, when a call handles it, the call's route.

#include <cstdint>
#include <span>

#include "proto/MessageKinds.h"

namespace yx::dispatch {

enum CallKindFlag : unsigned {
    kToCalls = 1u << 0,       // the dispatch hands it to the call registry
    kAnswersOurs = 1u << 1,   // answers a request of ours: its transaction id is ours
    kAppToApp = 1u << 2,      // a direct (app-to-app) call message
    kAckEchoesPeer = 1u << 3  // the registry's acknowledgement echoes the remote number
};

struct CallKind {
    std::int32_t kind;
    unsigned flags;
    // The acknowledgement the session registry sends when no call takes the
    // message (0: none). Pushed ids are the sender's, so only pushed requests ack.
    std::int32_t registryAck = 0;

    constexpr bool has(CallKindFlag f) const { return (flags & f) != 0; }
};

namespace callkind_rows {
using namespace yx::kinds;
// clang-format off
inline constexpr CallKind kRows[] = {
    // Telephone calls (through the service's gateway).
    {kCallStartRsp,                        kToCalls | kAnswersOurs},
    {kCallEndRsp,                          kToCalls | kAnswersOurs},
    {kSendIceCandidatesInCallRqt,          kToCalls},
    {kSendIceCandidatesInCallRsp,          kToCalls | kAnswersOurs},
    {kCallAnswerRqt,                       kToCalls},
    {kCallSessionInProgressSdpRqt,         kToCalls},
    {kCallEndedRqt,                        kToCalls},
    {kSendDtmfToneInCallRsp,               kToCalls | kAnswersOurs},
    {kCallHoldUnholdRqt,                   kToCalls},
    {kCallHoldUnholdRsp,                   kToCalls | kAnswersOurs},
    {kIncomingCallStartRqt,                kToCalls},
    {kSendIceCandidatesInIncomingCallRqt,  kToCalls | kAppToApp | kAckEchoesPeer,
                                           kSendIceCandidatesInIncomingCallRsp},
    {kSendIceCandidatesInIncomingCallRsp,  kToCalls | kAnswersOurs | kAppToApp},
    {kIncomingCallAnswerRsp,               kToCalls | kAnswersOurs | kAppToApp},
    {kIncomingCallEndRsp,                  kToCalls | kAnswersOurs | kAppToApp},
    {kIncomingCallEndedRqt,                kToCalls | kAppToApp, kIncomingCallEndedRsp},
    // App-to-app calls.
    {kDirectAudioVideoCallStartRqt,        kToCalls | kAppToApp},
    {kDirectAudioVideoCallStartRsp,        kToCalls | kAnswersOurs | kAppToApp},
    {kDirectAudioVideoCallAnswerRqt,       kToCalls | kAppToApp, kDirectAudioVideoCallAnswerRsp},
    {kDirectAudioVideoCallAnswerRsp,       kToCalls | kAnswersOurs | kAppToApp},
    {kDirectAudioVideoCallEndRqt,          kToCalls | kAppToApp, kDirectAudioVideoCallEndRsp},
    {kDirectAudioVideoCallEndRsp,          kToCalls | kAnswersOurs | kAppToApp},
    {kSendIceCandidatesInDirectAvCallRqt,  kToCalls | kAppToApp | kAckEchoesPeer,
                                           kSendIceCandidatesInDirectAvCallRsp},
    {kSendIceCandidatesInDirectAvCallRsp,  kToCalls | kAnswersOurs | kAppToApp},
    {kDirectAudioVideoCall180RingingRqt,   kToCalls | kAppToApp},
    // The service's answer to our ringing request is read by no one (the
    // dispatch drops it); a call that meets it still releases the request.
    {kDirectAudioVideoCall180RingingRsp,   kAnswersOurs | kAppToApp},
    {kDirectAvCallHoldUnholdRqt,           kToCalls | kAppToApp, kDirectAvCallHoldUnholdRsp},
    {kDirectAvCallHoldUnholdRsp,           kToCalls | kAnswersOurs | kAppToApp},
    {kDirectAvCallHoldUnholdAckRqt,        kToCalls | kAppToApp | kAckEchoesPeer,
                                           kDirectAvCallHoldUnholdAckRsp},
    {kDirectAvCallHoldUnholdAckRsp,        kToCalls | kAnswersOurs | kAppToApp},
    // The recording's file name answer goes to the client, yet counts as a call message.
    {kSetCallRecordingFileNameRsp,         kAppToApp},
};
// clang-format on
}  // namespace callkind_rows

inline constexpr std::span<const CallKind> kCallKinds{callkind_rows::kRows};

// The row of `kind`; nullptr when it is no call kind.
constexpr const CallKind* callKind(std::int64_t kind) {
    for (const CallKind& row : kCallKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

constexpr bool isCallKind(std::int64_t kind, CallKindFlag flag) {
    const CallKind* row = callKind(kind);
    return row && row->has(flag);
}

}  // namespace yx::dispatch
