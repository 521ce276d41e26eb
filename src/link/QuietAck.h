#pragma once
// The acknowledgement of a record with nothing to store, sent at once: call
// signalling, typing, the notices of the account and the answers the host
// sends for what it stored itself. Every other record's acknowledgement waits
// for its writes in the inbound gate (InboundReply), so the short path must
// not be open to a kind that stores: a QuietAck is made only for a kind on one
// of the two lists below, checked when the code is compiled, and the gate's
// short path (InboundGate::acknowledge) takes nothing else.

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Value.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "link/Acknowledgement.h"
#include "proto/MessageKinds.h"

namespace yx {

namespace quiet {
using namespace yx::kinds;
// clang-format off
// The acknowledgements of records that store nothing.
inline constexpr std::int32_t kNothingStored[] = {
    // Call signalling. NB: a call's start and end are acknowledged at once
    // only where they store nothing (a busy object, a call ended already);
    // where they write the call's row, through the gate.
    kCallAnswerRsp, kCallSessionInProgressSdpRsp, kCallEndedRsp, kCallHoldUnholdRsp,
    kSendIceCandidatesInCallRsp, kSendIceCandidatesInIncomingCallRsp,
    kSendIceCandidatesInDirectAvCallRsp, kIncomingCallStartRsp, kIncomingCallEndedRsp,
    kDirectAudioVideoCallStartRsp, kDirectAudioVideoCallAnswerRsp, kDirectAudioVideoCallEndRsp,
    kDirectAvCallHoldUnholdRsp, kDirectAvCallHoldUnholdAckRsp,
    kDirectAvCallMediaOnOffRsp, kDirectAvCallMediaOnOffAckRsp,
    // Notices.
    kSipUserEventRsp, kIsTypingRsp, kLoginElseWhereNotificationRsp, kUserPendingNotificationsRsp,
};
// The answers the host sends itself, for records it stored itself.
inline constexpr std::int32_t kHostsOwn[] = {
    kSmsRsp, kChatRsp, kGroupChatRsp,
    kSelfChatRsp, kSelfChatDeliveryRsp, kSelfChatReadRsp,
    kSelfGroupChatRsp, kSelfGroupChatDeliveryRsp, kSelfGroupChatReadRsp,
};
// clang-format on

[[nodiscard]] constexpr bool listed(std::span<const std::int32_t> list, std::int32_t kind) {
    return std::find(list.begin(), list.end(), kind) != list.end();
}
// Each list holds acknowledgement kinds only, each once.
[[nodiscard]] constexpr bool wellFormed(std::span<const std::int32_t> list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!isAcknowledgementKind(list[i])) return false;
        for (std::size_t j = i + 1; j < list.size(); ++j)
            if (list[i] == list[j]) return false;
    }
    return true;
}
static_assert(wellFormed(kNothingStored) && wellFormed(kHostsOwn));
}  // namespace quiet

// Whether a record whose acknowledgement is `kind` has nothing to store.
[[nodiscard]] constexpr bool isQuietKind(std::int32_t kind) {
    return quiet::listed(quiet::kNothingStored, kind);
}
// Whether `kind` is an answer the host sends for what it stored itself.
[[nodiscard]] constexpr bool isHostsOwnKind(std::int32_t kind) {
    return quiet::listed(quiet::kHostsOwn, kind);
}

class QuietAck {
  public:
    // The acknowledgement `frame`, made a `Kind` (its type set to it).
    template <std::int32_t Kind>
    requires(isQuietKind(Kind)) [[nodiscard]] static QuietAck of(Dictionary frame) {
        frame[kQZMessageType] = Kind;
        return QuietAck(std::move(frame));
    }
    // As of, for an answer the host sends itself.
    template <std::int32_t Kind>
    requires(isHostsOwnKind(Kind)) [[nodiscard]] static QuietAck hostsOwn(Dictionary frame) {
        frame[kQZMessageType] = Kind;
        return QuietAck(std::move(frame));
    }
    // `frame`, whose kind is known only when it runs, as one of `Kinds` (each
    // a quiet kind); none, logged, for any other kind.
    template <std::int32_t... Kinds>
    requires((isQuietKind(Kinds) && ...))
        [[nodiscard]] static std::optional<QuietAck> oneOf(Dictionary frame) {
        const std::int32_t kind = getInt32(frame, kQZMessageType).value_or(0);
        if (((kind == Kinds) || ...)) return QuietAck(std::move(frame));
        YX_LOG(
            "::VUDEVE:: acknowledgement of kind %d not sent at once: it is not one of its "
            "caller's kinds",
            static_cast<int>(kind));
        return std::nullopt;
    }

    [[nodiscard]] const Dictionary& frame() const { return frame_; }
    [[nodiscard]] Dictionary take() && { return std::move(frame_); }

  private:
    explicit QuietAck(Dictionary frame) : frame_(std::move(frame)) {}
    Dictionary frame_;
};

}  // namespace yx
