// The request encoder: YXRequest -> envelope -> frame, on the caller's thread.
//
// sendAsyncRequest checks that there is a connection and applies the login gate,
// builds the envelope with its version and common header, hands the request to
// its kind's encoder (the area tables of RequestEncoders.h), serialises
// (partially: the service leaves required fields unset on purpose), frames and
// queues the frame on the loop that holds the streams. It reports nothing to its
// caller; a dropped request stays registered with whoever registered it.

#include "link/YXNetworkConnection.h"

#include "link/RequestEncoders.h"
#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The kinds that may go out before a login request: sign-up, activation,
// login, device deactivation and a new activation code.
constexpr std::array<std::int32_t, 5> kBeforeLoginKinds = {
    quelnet::E_SIGNUP_RQT, quelnet::E_ACTIVATE_RQT, quelnet::E_LOGIN_RQT,
    quelnet::E_DEACTIVATE_USER_DEVICE_RQT, quelnet::E_RESEND_ACTIVATION_CODE_RQT};

bool allowedBeforeLogin(std::int32_t kind) {
    for (std::int32_t k : kBeforeLoginKinds)
        if (k == kind) return true;
    return false;
}

}  // namespace

bool YXNetwork::encodeEnvelope(std::int32_t kind, const YXRequest& r, const std::string& login,
                               std::vector<std::uint8_t>& frame) {
    const yx::encoder::Encoder encode = yx::encoder::encoderOf(kind);
    if (!encode) {
        YX_LOG("Error: unhandled request %d", kind);
        return false;
    }

    quelnet::msg envelope;
    envelope.set_uversion(yx::wire::kEnvelopeVersion);

    // The common header's values; the encoder writes them into its message.
    const yx::Value* own = yx::find(r, kQZLoginId);
    const std::string* ownText = own ? own->stringPtr() : nullptr;
    std::string clientId = collab_.applicationName();
    clientId += "-iOS";
    // The transaction id is read as 32 bits and widened with its sign.
    const auto transactionId = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(yx::getInt32(r, kQZTransactionId).value_or(0)));

    const yx::encoder::EncoderHooks hooks{
        [this](std::optional<std::string> loginId) { setLoginID(std::move(loginId)); },
        [this](const std::string& remoteId, const std::string& messageId, std::int64_t sentMs) {
            DisappearTimeHandler stamp;
            {
                std::lock_guard lock(mutex_);
                stamp = disappearTimeHandler_;
            }
            if (stamp) stamp(remoteId, messageId, sentMs);
        },
    };
    const yx::encoder::EncoderContext context{ownText ? *ownText : login, clientId, transactionId,
                                              hooks, login};
    if (!encode(context, r, envelope)) return false;

    // Serialised straight behind the frame header (partially: the service
    // leaves required fields unset on purpose), not into a string copied after.
    const std::size_t size = envelope.ByteSizeLong();
    if (size > static_cast<std::size_t>(INT_MAX)) {
        YX_LOG("Envelope of kind %d could not be serialised", kind);
        return false;
    }
    frame.resize(yx::kFrameHeaderSize + size);
    yx::putFrameHeader(frame.data(), kind, size);
    envelope.SerializeWithCachedSizesToArray(frame.data() + yx::kFrameHeaderSize);
    if (yx::log::enabled()) {
        const yx::Value* type = yx::find(r, kQZMessageType);
        YX_LOG("Client -> Server %s \n %s", yx::wire::redactedDebugString(envelope).c_str(),
               type ? type->description().c_str() : "(null)");
    }
    return true;
}

void YXNetwork::sendAsyncRequest(const YXRequest& request) {
    ConnectionPtr c = currentConnection();
    if (!c) return;  // no connection: dropped, silently
    const std::int32_t kind = yx::getInt32(request, kQZMessageType).value_or(0);
    // Read once for the gate, the header and the encoder.
    const std::optional<std::string> login = loginID();
    if (!allowedBeforeLogin(kind) && !login) return;  // gate closed: dropped, silently

    std::vector<std::uint8_t> frame;
    if (!encodeEnvelope(kind, request, login ? *login : std::string(), frame)) return;
    // The whole request, redacted: built only for a console that is on.
    if (yx::platform::consoleOn()) {
        yx::platform::console("%s:%d %s", __func__, __LINE__,
                              yx::describe(request, yx::isSecretRequestKey).c_str());
    }
    YX_LOG("NetworkThread isExecuting %d", isNetworkThreadExecuting() ? 1 : 0);
    const std::size_t size = frame.size();
    queueFrame(std::move(c), std::move(frame));
    // The frame's bytes hold credentials (password hashes, codes): only its shape is logged.
    YX_LOG("sendData after <%zu bytes, kind %d>", size, kind);
}
