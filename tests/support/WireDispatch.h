#pragma once
// Delivers a wire record (WireRecord.h) through the SDK's real inbound dispatch,
// as the link hands it a received frame: the kind's decoder builds the record,
// the answer door meets it with its request, and the receiver gets it. Only for
// test programs that link the dispatch.

#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"
#include "support/WireOf.h"
#include "support/WireRecord.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yx::test {

inline void deliverThroughDispatch(const yx::dispatch::Receivers& receivers,
                                   const WireRecord& record) {
    const std::string bytes = record.payload();
    yx::dispatch::handleAsyncResponse_ofMessageType(
        receivers, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        record.kind());
}

// The records the dispatch hands its receivers for `record`, whichever it
// picks, each met at the answer door with the request of `registry` it answers.
// For a test that then gives them to the object it drives.
inline std::vector<yx::dispatch::Answer> receivedThroughDispatch(YXIDGenerator& registry,
                                                                 const WireRecord& record) {
    struct Catcher final : SystemDelegate,
                           ContactResponseDelegate,
                           NetworkChatDelegate,
                           NetworkCallDelegate,
                           NetworkSMSDelegate {
        std::vector<yx::dispatch::Answer> got;
        void add(yx::dispatch::Answer& r) { got.push_back(std::move(r)); }
        void onLoginResponse(yx::dispatch::Answer r) override { add(r); }
        void onLogoutResponse(yx::dispatch::Answer r) override { add(r); }
        void onSignupResponse(yx::dispatch::Answer r) override { add(r); }
        void onActivationResponse(yx::dispatch::Answer r) override { add(r); }
        void onSIPUserEvent(yx::dispatch::Answer r) override { add(r); }
        void onSIPRegisterResponse(yx::dispatch::Answer r) override { add(r); }
        void onSIPBrandName(yx::dispatch::Answer r) override { add(r); }
        void onSIPBrandUrls(yx::dispatch::Answer r) override { add(r); }
        void onPendingNotification(yx::dispatch::Answer r) override { add(r); }
        void onSetProfileResponse(yx::dispatch::Answer r) override { add(r); }
        void onCallHistoryResponse(yx::dispatch::Answer r) override { add(r); }
        void onChatHistoryResponse(yx::dispatch::Answer r) override { add(r); }
        void onSMSHistoryResponse(yx::dispatch::Answer r) override { add(r); }
        void onCallSyncInfo(yx::dispatch::Answer r) override { add(r); }
        void onSTUNTURNInfoResponse(yx::dispatch::Answer r) override { add(r); }
        void onUpdatePasswordResponse(yx::dispatch::Answer r) override { add(r); }
        void onDeleteUserFromDeviceResponse(yx::dispatch::Answer r) override { add(r); }
        void onResendActivationCodeResponse(yx::dispatch::Answer r) override { add(r); }
        void onSetCallRecordingFilenameResponse(yx::dispatch::Answer r) override { add(r); }
        void onLoginElseWhereNotificationRequest(yx::dispatch::Answer r) override { add(r); }
        void onContactResponse(yx::dispatch::Answer r) override { add(r); }
        void onContactGroupResponse(yx::dispatch::Answer r) override { add(r); }
        void onUserJoinedRequest(yx::dispatch::Answer r) override { add(r); }
        void onProfileUpdatedRequest(yx::dispatch::Answer r) override { add(r); }
        void onGetProfileResponse(yx::dispatch::Answer r) override { add(r); }
        void onPresenceUpdateRequest(yx::dispatch::Answer r) override { add(r); }
        void onControlOptionResponse(yx::dispatch::Answer r) override { add(r); }
        void onGroupInfoUpdatedRequest(yx::dispatch::Answer r) override { add(r); }
        void onCallResponse(yx::dispatch::Answer r) override { add(r); }
        void onChatResponse(yx::dispatch::Answer r) override { add(r); }
        void onGroupChatResponse(yx::dispatch::Answer r) override { add(r); }
        void onSelfChatRequest(yx::dispatch::Answer r) override { add(r); }
        void onSelfGroupChatResponse(yx::dispatch::Answer r) override { add(r); }
        void onCreateGroupResponse(yx::dispatch::Answer r) override { add(r); }
        void onSMSResponse(yx::dispatch::Answer r) override { add(r); }
    };
    const auto catcher = std::make_shared<Catcher>();
    yx::dispatch::Receivers receivers;
    receivers.system = catcher;
    receivers.contact = catcher;
    receivers.chat = catcher;
    receivers.call = catcher;
    receivers.sms = catcher;
    receivers.registry = &registry;
    deliverThroughDispatch(receivers, record);
    return std::move(catcher->got);
}

// The one record the dispatch hands a receiver for `record`; empty when it
// hands none (the receiver then ignores it).
inline yx::dispatch::Answer throughDispatch(YXIDGenerator& registry, const WireRecord& record) {
    auto got = receivedThroughDispatch(registry, record);
    return got.empty() ? yx::dispatch::Answer{} : std::move(got.front());
}

// The one record the dispatch hands a receiver for the frame of `fields`
// (WireOf.h); empty when it hands none (the receiver then ignores it).
inline yx::dispatch::Answer throughDispatch(YXIDGenerator& registry, const YXResponse& fields) {
    return throughDispatch(registry, wireOf(fields));
}

}  // namespace yx::test
