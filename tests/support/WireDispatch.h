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
inline std::vector<YXResponse> receivedThroughDispatch(YXIDGenerator& registry,
                                                       const WireRecord& record) {
    struct Catcher final : SystemDelegate,
                           ContactResponseDelegate,
                           NetworkChatDelegate,
                           NetworkCallDelegate,
                           NetworkSMSDelegate {
        std::vector<YXResponse> got;
        void add(const YXResponse& r) { got.push_back(r); }
        void onLoginResponse(const YXResponse& r) override { add(r); }
        void onLogoutResponse(const YXResponse& r) override { add(r); }
        void onSignupResponse(const YXResponse& r) override { add(r); }
        void onActivationResponse(const YXResponse& r) override { add(r); }
        void onSIPUserEvent(const YXResponse& r) override { add(r); }
        void onSIPRegisterResponse(const YXResponse& r) override { add(r); }
        void onSIPBrandName(const YXResponse& r) override { add(r); }
        void onSIPBrandUrls(const YXResponse& r) override { add(r); }
        void onPendingNotification(const YXResponse& r) override { add(r); }
        void onSetProfileResponse(const YXResponse& r) override { add(r); }
        void onCallHistoryResponse(const YXResponse& r) override { add(r); }
        void onChatHistoryResponse(const YXResponse& r) override { add(r); }
        void onSMSHistoryResponse(const YXResponse& r) override { add(r); }
        void onCallSyncInfo(const YXResponse& r) override { add(r); }
        void onSTUNTURNInfoResponse(const YXResponse& r) override { add(r); }
        void onUpdatePasswordResponse(const YXResponse& r) override { add(r); }
        void onDeleteUserFromDeviceResponse(const YXResponse& r) override { add(r); }
        void onResendActivationCodeResponse(const YXResponse& r) override { add(r); }
        void onSetCallRecordingFilenameResponse(const YXResponse& r) override { add(r); }
        void onLoginElseWhereNotificationRequest(const YXResponse& r) override { add(r); }
        void onContactResponse(const YXResponse& r) override { add(r); }
        void onContactGroupResponse(const YXResponse& r) override { add(r); }
        void onUserJoinedRequest(const YXResponse& r) override { add(r); }
        void onProfileUpdatedRequest(const YXResponse& r) override { add(r); }
        void onGetProfileResponse(const YXResponse& r) override { add(r); }
        void onPresenceUpdateRequest(const YXResponse& r) override { add(r); }
        void onControlOptionResponse(const YXResponse& r) override { add(r); }
        void onGroupInfoUpdatedRequest(const YXResponse& r) override { add(r); }
        void onCallResponse(const YXResponse& r) override { add(r); }
        void onChatResponse(const YXResponse& r) override { add(r); }
        void onGroupChatResponse(const YXResponse& r) override { add(r); }
        void onSelfChatRequest(const YXResponse& r) override { add(r); }
        void onSelfGroupChatResponse(const YXResponse& r) override { add(r); }
        void onCreateGroupResponse(const YXResponse& r) override { add(r); }
        void onSMSResponse(const YXResponse& r) override { add(r); }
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
inline YXResponse throughDispatch(YXIDGenerator& registry, const WireRecord& record) {
    auto got = receivedThroughDispatch(registry, record);
    return got.empty() ? YXResponse{} : std::move(got.front());
}

// The one record the dispatch hands a receiver for the frame of `fields`
// (WireOf.h); empty when it hands none (the receiver then ignores it).
inline YXResponse throughDispatch(YXIDGenerator& registry, const YXResponse& fields) {
    return throughDispatch(registry, wireOf(fields));
}

}  // namespace yx::test
