// Arbitrary received bytes through the frame cutter and the inbound dispatch.
//
// The input is the byte stream of one connection. It is cut into frames once
// in one piece and once in small pieces; both must give the same frames (the
// cutter may not depend on how reads split the stream), and each frame of the
// first pass goes through the whole dispatch, with logging on so that the
// redacted debug text is built too, to receivers that read every record.

#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/Frame.h"

#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace {

// Reads each record the way a receiver would, so a malformed value shows up here.
class ReadingReceiver final : public SystemDelegate,
                              public ContactResponseDelegate,
                              public NetworkChatDelegate,
                              public NetworkCallDelegate,
                              public NetworkSMSDelegate {
  public:
    std::size_t seen = 0;

    void read(const YXResponse& r) { seen += yx::describe(r).size(); }

    void onLoginResponse(yx::dispatch::Answer r) override { read(r); }
    void onLogoutResponse(yx::dispatch::Answer r) override { read(r); }
    void onSignupResponse(yx::dispatch::Answer r) override { read(r); }
    void onActivationResponse(yx::dispatch::Answer r) override { read(r); }
    void onSIPUserEvent(yx::dispatch::Answer r) override { read(r); }
    void onSIPRegisterResponse(yx::dispatch::Answer r) override { read(r); }
    void onSIPBrandName(yx::dispatch::Answer r) override { read(r); }
    void onSIPBrandUrls(yx::dispatch::Answer r) override { read(r); }
    void onPendingNotification(yx::dispatch::Answer r) override { read(r); }
    void onSetProfileResponse(yx::dispatch::Answer r) override { read(r); }
    void onCallHistoryResponse(yx::dispatch::Answer r) override { read(r); }
    void onChatHistoryResponse(yx::dispatch::Answer r) override { read(r); }
    void onSMSHistoryResponse(yx::dispatch::Answer r) override { read(r); }
    void onCallSyncInfo(yx::dispatch::Answer r) override { read(r); }
    void onSTUNTURNInfoResponse(yx::dispatch::Answer r) override { read(r); }
    void onUpdatePasswordResponse(yx::dispatch::Answer r) override { read(r); }
    void onDeleteUserFromDeviceResponse(yx::dispatch::Answer r) override { read(r); }
    void onResendActivationCodeResponse(yx::dispatch::Answer r) override { read(r); }
    void onSetCallRecordingFilenameResponse(yx::dispatch::Answer r) override { read(r); }
    void onLoginElseWhereNotificationRequest(yx::dispatch::Answer r) override { read(r); }
    void onContactResponse(yx::dispatch::Answer r) override { read(r); }
    void onContactGroupResponse(yx::dispatch::Answer r) override { read(r); }
    void onUserJoinedRequest(yx::dispatch::Answer r) override { read(r); }
    void onProfileUpdatedRequest(yx::dispatch::Answer r) override { read(r); }
    void onGetProfileResponse(yx::dispatch::Answer r) override { read(r); }
    void onPresenceUpdateRequest(yx::dispatch::Answer r) override { read(r); }
    void onControlOptionResponse(yx::dispatch::Answer r) override { read(r); }
    void onGroupInfoUpdatedRequest(yx::dispatch::Answer r) override { read(r); }
    void onChatResponse(yx::dispatch::Answer r) override { read(r); }
    void onGroupChatResponse(yx::dispatch::Answer r) override { read(r); }
    void onSelfChatRequest(yx::dispatch::Answer r) override { read(r); }
    void onSelfGroupChatResponse(yx::dispatch::Answer r) override { read(r); }
    void onCreateGroupResponse(yx::dispatch::Answer r) override { read(r); }
    void onCallResponse(yx::dispatch::Answer r) override { read(r); }
    void onSMSResponse(yx::dispatch::Answer r) override { read(r); }
};

struct Cut {
    std::int32_t kind;
    std::vector<std::uint8_t> payload;
    bool operator==(const Cut&) const = default;
};

// Cuts the stream fed in pieces of `piece` bytes (0: all at once), as the link
// does after each read; stops at a frame announcing too much, as the link does.
template <typename OnFrame>
void cutStream(std::span<const std::uint8_t> stream, std::size_t piece, OnFrame&& onFrame) {
    yx::FrameCutter cutter;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = piece ? std::min(piece, stream.size() - at) : stream.size();
        cutter.append(stream.subspan(at, n));
        at += n;
        yx::FrameCutter::Frame frame;
        for (;;) {
            const auto status = cutter.peek(frame);
            if (status == yx::FrameCutter::Status::Oversized) return;
            if (status == yx::FrameCutter::Status::NeedMore) break;
            onFrame(frame);
            cutter.consume();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    yx::log::setSink([](const yx::log::Record&) {});
    yx::platform::setConsoleSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    auto receiver = std::make_shared<ReadingReceiver>();
    const yx::dispatch::Receivers receivers{receiver, receiver, receiver,
                                            receiver, receiver, [](const YXRequest&) {}};

    std::vector<Cut> whole;
    cutStream(stream, 0, [&](const yx::FrameCutter::Frame& f) {
        whole.push_back({f.kind, {f.payload.begin(), f.payload.end()}});
        yx::dispatch::handleAsyncResponse_ofMessageType(receivers, f.payload, f.kind);
    });

    std::vector<Cut> pieces;
    cutStream(stream, size % 13 + 1, [&](const yx::FrameCutter::Frame& f) {
        pieces.push_back({f.kind, {f.payload.begin(), f.payload.end()}});
    });
    if (pieces != whole) std::abort();

    // Run what the dispatch queued for the main queue (the media notifications).
    while (yx::platform::RunLoop::main().runOnce()) {
    }
    return 0;
}
