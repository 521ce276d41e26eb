// The request encoder: YXRequest -> envelope -> frame, on the caller's thread.
//
// sendAsyncRequest checks that there is a connection and applies the login gate,
// builds the envelope with its version and common header, hands the request to
// its kind's encoder (the area tables of RequestEncoders.h), serialises
// (partially: the service leaves required fields unset on purpose), frames and
// queues the frame on the loop that holds the streams. It reports nothing to its
// caller; a dropped request stays registered with whoever registered it.

#include "link/ConsoleKeys.h"
#include "link/YXNetworkConnection.h"

#include "link/RequestEncoders.h"
#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The kinds that may go out before a login request: sign-up, activation,
// login, device deactivation and a new activation code.
constexpr std::array<std::int32_t, 5> kBeforeLoginKinds = {
    quelnet::E_SIGNUP_RQT, quelnet::E_ACTIVATE_RQT, quelnet::E_LOGIN_RQT,
    quelnet::E_DEACTIVATE_USER_DEVICE_RQT, quelnet::E_RESEND_ACTIVATION_CODE_RQT};

// The envelope a send fills: its thread's own, cleared after use and kept, so
// that a send neither builds an envelope of a few hundred field slots nor
// frees it field by field, and its message and strings keep their memory for
// the next request of the kind. A send from within an encoder's hook, while
// the thread's envelope is in use, gets one of its own; after a large request
// the envelope is let go instead of kept.
class EnvelopeLease {
  public:
    EnvelopeLease() {
        if (!state_.inUse) {
            state_.inUse = true;
            leased_ = true;
            if (!state_.envelope) state_.envelope = std::make_unique<quelnet::msg>();
            envelope_ = state_.envelope.get();
        } else {
            own_ = std::make_unique<quelnet::msg>();
            envelope_ = own_.get();
        }
    }
    ~EnvelopeLease() {
        if (!leased_) return;
        if (keep_) {
            envelope_->Clear();
        } else {
            state_.envelope.reset();
        }
        state_.inUse = false;
    }
    EnvelopeLease(const EnvelopeLease&) = delete;
    EnvelopeLease& operator=(const EnvelopeLease&) = delete;

    quelnet::msg& operator*() const { return *envelope_; }
    // A request of `size` bytes: beyond a small one, its memory is not kept.
    void used(std::size_t size) { keep_ = size <= kKeptSize; }

  private:
    static constexpr std::size_t kKeptSize = 16 * 1024;
    struct State {
        std::unique_ptr<quelnet::msg> envelope;
        bool inUse = false;
    };
    static thread_local State state_;

    quelnet::msg* envelope_ = nullptr;
    std::unique_ptr<quelnet::msg> own_;
    bool leased_ = false;
    bool keep_ = true;
};

thread_local EnvelopeLease::State EnvelopeLease::state_;

bool allowedBeforeLogin(std::int32_t kind) {
    for (std::int32_t k : kBeforeLoginKinds)
        if (k == kind) return true;
    return false;
}

}  // namespace

bool YXNetwork::encodeEnvelope(std::int32_t kind, const YXRequest& r, const CommonValues& common,
                               const std::string& login, std::vector<std::uint8_t>& frame) {
    const yx::encoder::Encoder encode = yx::encoder::encoderOf(kind);
    if (!encode) {
        YX_LOG("Error: unhandled request %d", kind);
        return false;
    }

    EnvelopeLease lease;
    quelnet::msg& envelope = *lease;
    envelope.set_uversion(yx::wire::kEnvelopeVersion);

    // The common header's values; the encoder writes them into its message.
    const std::string* ownText = common.loginId ? common.loginId->stringPtr() : nullptr;
    std::string clientId = collab_.applicationName();
    clientId += "-iOS";
    // The transaction id is read as 32 bits and widened with its sign.
    const auto transactionId = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(yx::encoder::i32(common.transactionId)));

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
    lease.used(size);
    if (size > static_cast<std::size_t>(INT_MAX)) {
        YX_LOG("Envelope of kind %d could not be serialised", kind);
        return false;
    }
    frame.resize(yx::kFrameHeaderSize + size);
    yx::putFrameHeader(frame.data(), kind, size);
    envelope.SerializeWithCachedSizesToArray(frame.data() + yx::kFrameHeaderSize);
    if (yx::log::verboseEnabled()) {
        YX_LOG_VERBOSE("Client -> Server %s \n %s", yx::wire::redactedDebugString(envelope).c_str(),
                       common.messageType ? common.messageType->description().c_str() : "(null)");
    }
    return true;
}

void YXNetwork::sendAsyncRequest(const YXRequest& request) {
    sendFrameOf(request, false);
}

void YXNetwork::sendAcknowledgement(const yx::Acknowledgement& acknowledgement) {
    sendFrameOf(acknowledgement.frame(), true);
}

void YXNetwork::refuseRawAcknowledgement(std::int32_t kind) {
    {
        yx::log::LockedLogging lock(mutex_);
        if (!refusedAcknowledgementKinds_.insert(kind).second) return;
    }
    YX_LOG("::VUDEVE:: ERROR: acknowledgement kind %d sent as a plain request: not sent", kind);
}

void YXNetwork::sendFrameOf(const YXRequest& request, bool acknowledgement) {
    // The connection and the login id in one look: the id is read once for the
    // gate, the header and the encoder.
    ConnectionPtr c;
    std::optional<std::string> login;
    {
        yx::log::LockedLogging lock(mutex_);
        c = current_;
        if (c) login = loginID_;
    }
    if (!c) return;  // no connection: dropped, silently
    // A few lookups in the request's small tree cost less than one walk over it.
    const CommonValues common{yx::find(request, kQZMessageType), yx::find(request, kQZLoginId),
                              yx::find(request, kQZTransactionId)};
    const std::int32_t kind = yx::encoder::i32(common.messageType);
    if (!allowedBeforeLogin(kind) && !login) return;  // gate closed: dropped, silently
    if (!acknowledgement && yx::isAcknowledgementKind(kind)) {
        // An acknowledgement goes out only through the inbound gate, once what
        // it acknowledges is stored: one sent beside it is a fault of ours.
        refuseRawAcknowledgement(kind);
        return;
    }

    std::vector<std::uint8_t> frame;
    if (!encodeEnvelope(kind, request, common, login ? *login : std::string(), frame)) return;
    // The whole request, redacted, described straight into the console's line
    // (nothing is built while the console is off).
    if (yx::platform::consoleOn())
        yx::consoleDescription(__func__, request, yx::isConsolePrivateKey);
    YX_LOG_VERBOSE("NetworkThread isExecuting %d", isNetworkThreadExecuting() ? 1 : 0);
    const std::size_t size = frame.size();
    queueFrame(std::move(c), std::move(frame));
    // The frame's bytes hold credentials (password hashes, codes): only its shape is logged.
    YX_LOG_VERBOSE("sendData after <%zu bytes, kind %d>", size, kind);
}
