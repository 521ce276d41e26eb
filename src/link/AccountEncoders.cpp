// Account and device requests: sign-up, activation, login, pending
// notifications, logout, password change, device deactivation and removal,
// a new activation code, privacy controls, and the acknowledgements of the
// pending-notifications and logged-in-elsewhere notices.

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
    // Leaves before mutable_sappdetails is touched: that call alone creates the submessage, so a
    // request with an empty key would otherwise carry an application block with blank fields.
    if (appKey.empty()) return;
    quelnet::appDetails* app = message->mutable_sappdetails();
    app->set_sappid(appKey);
    app->set_sappname(str(r, kQZAppName));
    // The secret and the customer id are set empty here whatever the request holds; only the key
    // and the name are read from it.
    app->set_sappsecret(std::string());
    app->set_scustomerid(std::string());
}

// An operating system value that is not a member of the enum leaves stosname unset and the rest of
// the message still goes out, so a bad value does not stop a sign-up, activation or login.
template <typename M>
void setOsType(const YXRequest& r, M* message) {
    if (auto v = yx::wire::checkedEnum<quelnet::osType>(quelnet::osType_IsValid, i32(r, kQZOSType),
                                                        kQZOSType))
        message->set_stosname(*v);
}

// Fills the header, then copies the request's fields. A brand pin goes out only when the request
// has that key, while the hash, the OTP flag and the name are set on every sign-up.
bool signup(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsignupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_spasshash(str(r, kQZPasswordHash));
    // A fixed word, not taken from the request.
    m->set_sauthorization("authorization");
    m->set_ssendotp(flag(r, kQZSendOTP));
    // The name is set here as well as in the application block, so it still goes out when the
    // request has no application key.
    m->set_sappname(str(r, kQZAppName));
    if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
    setOsType(r, m);
    attachAppDetails(r, m);
    return true;
}

bool activate(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stactivatereq();
    c.fillHeader(*m->mutable_sthdrs());
    if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
    setOsType(r, m);
    // The code the user received travels from the request's kQZOTP entry; unlike the brand pin it
    // is set without a presence test.
    m->set_sactcode(str(r, kQZOTP));
    attachAppDetails(r, m);
    return true;
}

bool login(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    YX_LOG("case msgType::E_LOGIN_RQT");
    // Opens the login gate for what follows, whatever the service answers.
    c.hooks.setLoginID(yx::getString(r, kQZLoginId));
    // A push token lets whoever holds the push credentials wake the device:
    // the console shows only which tokens the request carries.
    const auto shown = [&](std::string_view key) { return has(r, key) ? "<redacted>" : "(null)"; };
    yx::platform::console("Token appends: %s %s", shown(kQZVoipDeviceToken),
                          shown(kQZRemoteDeviceToken));
    // The message is built only after the login id has gone to the hook above, so the hook has run
    // by the time this encoder returns the envelope to its caller.
    auto* m = envelope.mutable_stloginreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_spasshash(str(r, kQZPasswordHash));
    setOsType(r, m);
    m->set_sosversion(str(r, kQZOSVersion));
    if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
    m->set_sappname(str(r, kQZAppName));
    if (has(r, kQZRemoteDeviceToken)) m->set_spushdevtoken(str(r, kQZRemoteDeviceToken));
    if (has(r, kQZVoipDeviceToken)) m->set_siosvoippushdevtoken(str(r, kQZVoipDeviceToken));
    // The key's presence is tested apart from its value, so a flag given as false is still
    // written, while a request without the key leaves the field unset.
    if (has(r, kQZPresenceUpdateFlag)) m->set_spresencenotupdate(flag(r, kQZPresenceUpdateFlag));
    if (has(r, kQZDeviceID)) m->set_sdeviceid(str(r, kQZDeviceID));
    if (has(r, kQZFeaturesSupported)) {
        // The cast keeps the bit pattern: a mask with its top bit set, read as -2147483648, goes
        // out as 2147483648.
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
    c.fillHeader(*m->mutable_sthdrs());
    // Set without a presence test, unlike in sign-up, activation and login, because the pin is all
    // this message carries beside its header.
    m->set_sbrandpin(str(r, kQZBrandPin));
    return true;
}

bool resendActivationCode(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stresendactivationcodereq();
    m->set_biscall(flag(r, kQZOTPFlag));
    attachAppDetails(r, m);
    m->set_spasshash(str(r, kQZPasswordHash));
    // Filling the header last gives the same message as filling it first, since it writes only to
    // its own submessage.
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

// The acknowledgement of a pending-notifications notice carries the link's own
// number, whatever the request names.
bool pendingNotificationsAck(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stuserpendingnotificationsres();
    // Echoes the id from the request, which ties the acknowledgement to its notice. This message
    // gets no header from fillHeader, so the number is set directly below.
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    // A return code outside the enum leaves ret unset, and the acknowledgement is still sent.
    if (auto v = yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                          i32(r, kQZReturnCode), kQZReturnCode))
        m->set_ret(*v);
    return true;
}

bool getMyPendingNotifications(const EncoderContext& c, const YXRequest& r,
                               quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetmypendingnotificationsreq();
    c.fillHeader(*m->mutable_sthdrs());
    // The type is optional in effect: an unknown value is left out and the request goes out with
    // its header alone.
    if (auto v = yx::wire::checkedEnum<quelnet::pendingNotificationType>(
            quelnet::pendingNotificationType_IsValid, i32(r, kQZPendingRequestType),
            kQZPendingRequestType))
        m->set_spendingnotificationtype(*v);
    return true;
}

bool logout(const EncoderContext& c, const YXRequest&, quelnet::msg& envelope) {
    // Creating the header also creates the logout message inside the envelope; nothing is read
    // from the request.
    c.fillHeader(*envelope.mutable_stlogoutreq()->mutable_sthdrs());
    return true;
}

// The field named sPassword carries the password hash, never the password.
bool updatePassword(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stupdatepasswordreq();
    m->set_spassword(str(r, kQZPasswordHash));
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

// Takes only the transaction id and the return code from the request. Unlike the
// pending-notifications acknowledgement it names no number, so the context is unused.
bool loginElsewhereAck(const EncoderContext&, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stloginelsewherenotificationres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    if (auto v = yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                          i32(r, kQZReturnCode), kQZReturnCode))
        m->set_ereturncode(*v);
    return true;
}

bool deleteDevice(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdeletedevicereq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdeviceid(str(r, kQZDeviceID));
    return true;
}

// Only the controls the request names; the controls block goes out even when empty.
bool setUserConfig(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    quelnet::userControls controls;
    // Copies one enum control through the setter it is given. The three calls below share it
    // because their fields have the same type, controlOptions.
    const auto control = [&](const char* key,
                             void (quelnet::userControls::*set)(quelnet::controlOptions)) {
        // An absent key leaves the field unset, so a control that was not named is distinct from
        // one given a value.
        if (!has(r, key)) return;
        if (auto v = yx::wire::checkedEnum<quelnet::controlOptions>(quelnet::controlOptions_IsValid,
                                                                    i32(r, key), key))
            (controls.*set)(*v);
    };
    control(kQZPresenceControl, &quelnet::userControls::set_epresencecontrol);
    control(kQZLastSeenControl, &quelnet::userControls::set_elastseencontrol);
    control(kQZTypingControl, &quelnet::userControls::set_etypingcontrol);
    // Read receipts are a plain boolean, so no enum check applies: 0 gives false, and 1 or 2 gives
    // true.
    if (has(r, kQZReadReceipt)) controls.set_breadreceipts(i32(r, kQZReadReceipt) != 0);
    auto* m = envelope.mutable_stsetuserconfigreq();
    c.fillHeader(*m->mutable_sthdrs());
    *m->mutable_stusercontrols() = std::move(controls);
    return true;
}

// Nothing of the system sends this kind; the envelope goes out with its version alone.
bool getUserConfig(const EncoderContext&, const YXRequest&, quelnet::msg&) {
    return true;
}

// Pairs each request kind with its encoder. The functions above are local to this source, so an
// encoder is reached from outside only through its row; the array takes its size from the rows, so
// adding one needs no count.
constexpr std::array kAccountRows = {
    EncoderRow{quelnet::E_SIGNUP_RQT, signup},
    EncoderRow{quelnet::E_ACTIVATE_RQT, activate},
    EncoderRow{quelnet::E_LOGIN_RQT, login},
    EncoderRow{quelnet::E_USER_PENDING_NOTIFICATIONS_RSP, pendingNotificationsAck},
    EncoderRow{quelnet::E_GET_MY_PENDING_NOTIFICATIONS_RQT, getMyPendingNotifications},
    EncoderRow{quelnet::E_DEACTIVATE_USER_DEVICE_RQT, deactivateUserDevice},
    EncoderRow{quelnet::E_LOGOUT_RQT, logout},
    EncoderRow{quelnet::E_UPDATE_PASSWORD_RQT, updatePassword},
    EncoderRow{quelnet::E_LOGIN_ELSE_WHERE_NOTIFICATION_RSP, loginElsewhereAck},
    EncoderRow{quelnet::E_DELETE_DEVICE_RQT, deleteDevice},
    EncoderRow{quelnet::E_RESEND_ACTIVATION_CODE_RQT, resendActivationCode},
    EncoderRow{quelnet::E_SET_USER_CONFIG_RQT, setUserConfig},
    EncoderRow{quelnet::E_GET_USER_CONFIG_RQT, getUserConfig},
};

}  // namespace

// The span points into a constant with static lifetime, so callers may keep it for as long as the
// program runs.
std::span<const EncoderRow> accountEncoders() {
    return kAccountRows;
}

}  // namespace yx::encoder
