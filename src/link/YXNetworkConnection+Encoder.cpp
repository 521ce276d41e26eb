// The request encoder: YXRequest -> envelope -> frame, on the caller's thread.
//
// sendAsyncRequest checks that there is a connection and applies the login gate,
// builds the envelope with its version and common header, runs the case of the
// request's kind, serialises (partially: the service leaves required fields
// unset on purpose), frames and queues the frame on the loop that holds the
// streams. It reports nothing to its caller; a dropped request stays registered
// with whoever registered it.

#include "link/YXNetworkConnection.h"

#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

// The kinds that may go out before a login request: sign-up, activation,
// login, device deactivation and a new activation code.
constexpr std::array<std::int32_t, 5> kBeforeLoginKinds = {1, 3, 7, 251, 345};

bool allowedBeforeLogin(std::int32_t kind) {
    for (std::int32_t k : kBeforeLoginKinds)
        if (k == kind) return true;
    return false;
}

// A string a field always needs. The callers always supply it; should one be
// missing, the field gets the empty string rather than failing the request.
std::string str(const YXRequest& r, std::string_view key) {
    return yx::getString(r, key).value_or(std::string());
}

bool has(const YXRequest& r, std::string_view key) {
    return yx::find(r, key) != nullptr;
}

std::int32_t i32(const YXRequest& r, std::string_view key) {
    return yx::getInt32(r, key).value_or(0);
}

std::uint64_t u64(const YXRequest& r, std::string_view key) {
    return static_cast<std::uint64_t>(yx::getInt64(r, key).value_or(0));
}

bool flag(const YXRequest& r, std::string_view key) {
    return yx::getBool(r, key).value_or(false);
}

// Length of UTF-8 text in UTF-16 code units, which is what the peer counts.
std::uint32_t utf16Length(std::string_view utf8) {
    std::uint32_t n = 0;
    for (unsigned char ch : utf8) {
        if ((ch & 0xC0) == 0x80) continue;  // continuation byte
        n += ch >= 0xF0 ? 2 : 1;            // four-byte sequences need a surrogate pair
    }
    return n;
}

// The application block, attached only when the request names an application key.
template <typename M>
void attachAppDetails(const YXRequest& r, M* message) {
    const std::string appKey = str(r, kQZAppKey);
    if (appKey.empty()) return;
    quelnet::appDetails* app = message->mutable_sappdetails();
    app->set_sappid(appKey);
    app->set_sappname(str(r, kQZAppName));
    app->set_sappsecret(std::string());
    app->set_scustomerid(std::string());
}

template <typename M>
void setOsType(const YXRequest& r, M* message) {
    if (auto v = yx::wire::checkedEnum<quelnet::osType>(quelnet::osType_IsValid, i32(r, kQZOSType),
                                                        kQZOSType))
        message->set_stosname(*v);
}

}  // namespace

bool YXNetwork::encodeEnvelope(std::int32_t kind, const YXRequest& r, std::string& out) {
    quelnet::msg envelope;
    envelope.set_uversion(yx::wire::kEnvelopeVersion);

    quelnet::commHdrs header;
    if (auto own = yx::getString(r, kQZLoginId)) {
        header.set_smobnu(*own);
    } else {
        header.set_smobnu(loginID().value_or(std::string()));
    }
    header.set_sclientid(collab_.applicationName() + "-iOS");
    // The transaction id is read as 32 bits and widened with its sign.
    header.set_ulltransid(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(i32(r, kQZTransactionId))));

    switch (kind) {
        case 1: {  // E_SIGNUP_RQT
            auto* m = envelope.mutable_stsignupreq();
            *m->mutable_sthdrs() = header;
            m->set_spasshash(str(r, kQZPasswordHash));
            m->set_sauthorization("authorization");
            m->set_ssendotp(flag(r, kQZSendOTP));
            m->set_sappname(str(r, kQZAppName));
            if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
            setOsType(r, m);
            attachAppDetails(r, m);
            break;
        }
        case 3: {  // E_ACTIVATE_RQT
            auto* m = envelope.mutable_stactivatereq();
            *m->mutable_sthdrs() = header;
            if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
            setOsType(r, m);
            m->set_sactcode(str(r, kQZOTP));
            attachAppDetails(r, m);
            break;
        }
        case 7: {  // E_LOGIN_RQT
            YX_LOG("case msgType::E_LOGIN_RQT");
            // Opens the login gate for what follows, whatever the service answers.
            setLoginID(yx::getString(r, kQZLoginId));
            yx::platform::console("Token appends: %s %s", str(r, kQZVoipDeviceToken).c_str(),
                                  str(r, kQZRemoteDeviceToken).c_str());
            auto* m = envelope.mutable_stloginreq();
            *m->mutable_sthdrs() = header;
            m->set_spasshash(str(r, kQZPasswordHash));
            setOsType(r, m);
            m->set_sosversion(str(r, kQZOSVersion));
            if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
            m->set_sappname(str(r, kQZAppName));
            if (has(r, kQZRemoteDeviceToken)) m->set_spushdevtoken(str(r, kQZRemoteDeviceToken));
            if (has(r, kQZVoipDeviceToken)) m->set_siosvoippushdevtoken(str(r, kQZVoipDeviceToken));
            if (has(r, kQZPresenceUpdateFlag))
                m->set_spresencenotupdate(flag(r, kQZPresenceUpdateFlag));
            if (has(r, kQZDeviceID)) m->set_sdeviceid(str(r, kQZDeviceID));
            if (has(r, kQZFeaturesSupported)) {
                m->set_ufeaturessupported(static_cast<std::uint32_t>(i32(r, kQZFeaturesSupported)));
                YX_LOG("kQZFeaturesSupported is set");
            } else {
                YX_LOG("kQZFeaturesSupported is not set");
            }
            attachAppDetails(r, m);
            break;
        }
        case 9: {  // E_CHAT_RQT
            yx::platform::console("sendAsyncRequest   E_CHAT_RQT starting point");
            auto* m = envelope.mutable_stchatreq();
            m->set_sdstmobnu(str(r, kQZRemoteNumber));
            m->set_uchatid(str(r, kQZMessageID));
            m->set_useqnum(u64(r, kQZSequenceNumber));
            m->set_usendtime(u64(r, kQZTimestamp));
            if (auto t = yx::wire::checkedEnum<quelnet::chatType>(quelnet::chatType_IsValid,
                                                                  i32(r, kQZChatType), kQZChatType))
                m->set_stchattype(*t);
            m->set_reports_req(static_cast<std::uint32_t>(i32(r, kQZReportFlags)));
            if (flag(r, kQZisReply)) {
                yx::platform::console("I am in KQZReply");
                m->set_soldchatid(str(r, kQZOldChatId));
                m->set_bisreply(true);
            }
            if (flag(r, kQZisForwarded)) {
                yx::platform::console("I am in KQZForward");
                m->set_bisforward(true);
            }
            if (flag(r, kQZisEdit)) {
                yx::platform::console("I am in KQZEdit");
                m->set_bisedit(true);
            }
            yx::platform::console("sendAsyncRequest   E_CHAT_RQT starting updateion point end");
            const std::string body = str(r, kQZChatMessage);
            m->set_datalen(utf16Length(body));
            m->set_data(body);
            if (has(r, kQZThumbnailUrl)) m->set_sthumbnailurl(str(r, kQZThumbnailUrl));
            if (has(r, kQZContentType)) m->set_scontenttype(str(r, kQZContentType));
            if (has(r, kQZFileName)) m->set_sfilename(str(r, kQZFileName));
            if (has(r, kQZFileSize))
                m->set_ufilesize(static_cast<std::uint32_t>(i32(r, kQZFileSize)));
            if (has(r, kQZCaptionMessage)) {
                m->set_scaption(str(r, kQZCaptionMessage));
                m->set_scaptioncontenttype(str(r, kQZCaptionContentType));
            }
            *m->mutable_sthdrs() = header;
            // Announcements never disappear; every other message starts its clock.
            if (i32(r, kQZChatType) != quelnet::E_ANNOUNCEMENTS) {
                DisappearTimeHandler stamp;
                {
                    std::lock_guard lock(mutex_);
                    stamp = disappearTimeHandler_;
                }
                if (stamp)
                    stamp(str(r, kQZRemoteNumber), str(r, kQZMessageID),
                          yx::getInt64(r, kQZTimestamp).value_or(0));
            }
            yx::platform::console("sendAsyncRequest   E_CHAT_RQT end");
            break;
        }
        case 251: {  // E_DEACTIVATE_USER_DEVICE_RQT
            auto* m = envelope.mutable_stdeactivateuserdevicereq();
            *m->mutable_sthdrs() = header;
            m->set_sbrandpin(str(r, kQZBrandPin));
            break;
        }
        case 345: {  // E_RESEND_ACTIVATION_CODE_RQT
            auto* m = envelope.mutable_stresendactivationcodereq();
            m->set_biscall(flag(r, kQZOTPFlag));
            attachAppDetails(r, m);
            m->set_spasshash(str(r, kQZPasswordHash));
            *m->mutable_sthdrs() = header;
            break;
        }
        default:
            return false;
    }

    if (!yx::wire::serializePartial(envelope, &out)) {
        YX_LOG("Envelope of kind %d could not be serialised", kind);
        return false;
    }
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
    const std::int32_t kind = i32(request, kQZMessageType);
    if (!allowedBeforeLogin(kind) && !loginID()) return;  // gate closed: dropped, silently

    std::string payload;
    if (!encodeEnvelope(kind, request, payload)) {
        YX_LOG("Error: unhandled request %d", kind);
        return;
    }
    yx::platform::console("%s:%d %s", __func__, __LINE__,
                          yx::describe(request, yx::isSecretRequestKey).c_str());
    auto frame = std::make_shared<const std::vector<std::uint8_t>>(yx::encodeFrame(
        kind, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())));
    YX_LOG("NetworkThread isExecuting %d", isNetworkThreadExecuting() ? 1 : 0);
    queueFrame(c, frame);
    // The frame's bytes hold credentials (password hashes, codes): only its shape is logged.
    YX_LOG("sendData after <%zu bytes, kind %d>", frame->size(), kind);
}
