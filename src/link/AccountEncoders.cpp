// Account and device requests: sign-up, activation, login, device
// deactivation and a new activation code.

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <array>

namespace yx::encoder {
namespace {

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

bool signup(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsignupreq();
    *m->mutable_sthdrs() = c.header;
    m->set_spasshash(str(r, kQZPasswordHash));
    m->set_sauthorization("authorization");
    m->set_ssendotp(flag(r, kQZSendOTP));
    m->set_sappname(str(r, kQZAppName));
    if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
    setOsType(r, m);
    attachAppDetails(r, m);
    return true;
}

bool activate(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stactivatereq();
    *m->mutable_sthdrs() = c.header;
    if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
    setOsType(r, m);
    m->set_sactcode(str(r, kQZOTP));
    attachAppDetails(r, m);
    return true;
}

bool login(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    YX_LOG("case msgType::E_LOGIN_RQT");
    // Opens the login gate for what follows, whatever the service answers.
    c.hooks.setLoginID(yx::getString(r, kQZLoginId));
    yx::platform::console("Token appends: %s %s", str(r, kQZVoipDeviceToken).c_str(),
                          str(r, kQZRemoteDeviceToken).c_str());
    auto* m = envelope.mutable_stloginreq();
    *m->mutable_sthdrs() = c.header;
    m->set_spasshash(str(r, kQZPasswordHash));
    setOsType(r, m);
    m->set_sosversion(str(r, kQZOSVersion));
    if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
    m->set_sappname(str(r, kQZAppName));
    if (has(r, kQZRemoteDeviceToken)) m->set_spushdevtoken(str(r, kQZRemoteDeviceToken));
    if (has(r, kQZVoipDeviceToken)) m->set_siosvoippushdevtoken(str(r, kQZVoipDeviceToken));
    if (has(r, kQZPresenceUpdateFlag)) m->set_spresencenotupdate(flag(r, kQZPresenceUpdateFlag));
    if (has(r, kQZDeviceID)) m->set_sdeviceid(str(r, kQZDeviceID));
    if (has(r, kQZFeaturesSupported)) {
        m->set_ufeaturessupported(static_cast<std::uint32_t>(i32(r, kQZFeaturesSupported)));
        YX_LOG("kQZFeaturesSupported is set");
    } else {
        YX_LOG("kQZFeaturesSupported is not set");
    }
    attachAppDetails(r, m);
    return true;
}

bool deactivateUserDevice(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdeactivateuserdevicereq();
    *m->mutable_sthdrs() = c.header;
    m->set_sbrandpin(str(r, kQZBrandPin));
    return true;
}

bool resendActivationCode(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stresendactivationcodereq();
    m->set_biscall(flag(r, kQZOTPFlag));
    attachAppDetails(r, m);
    m->set_spasshash(str(r, kQZPasswordHash));
    *m->mutable_sthdrs() = c.header;
    return true;
}

constexpr std::array kRows = {
    EncoderRow{quelnet::E_SIGNUP_RQT, signup},
    EncoderRow{quelnet::E_ACTIVATE_RQT, activate},
    EncoderRow{quelnet::E_LOGIN_RQT, login},
    EncoderRow{quelnet::E_DEACTIVATE_USER_DEVICE_RQT, deactivateUserDevice},
    EncoderRow{quelnet::E_RESEND_ACTIVATION_CODE_RQT, resendActivationCode},
};

}  // namespace

std::span<const EncoderRow> accountEncoders() {
    return kRows;
}

}  // namespace yx::encoder
