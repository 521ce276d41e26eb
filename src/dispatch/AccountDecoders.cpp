// Account and device records: sign-up, activation, login, logout, pending
// notifications, password change, login elsewhere, device removal and a new
// activation code.

#include "dispatch/ResponseDecoders.h"

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

constexpr std::array kRows = {
    DecoderRow{quelnet::E_SIGNUP_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_ACTIVATE_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_LOGIN_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_USER_PENDING_NOTIFICATIONS_RQT,
               commonKeys<key::kind | key::signedHeaderId>},
    DecoderRow{quelnet::E_LOGOUT_RSP, commonKeys<key::id | key::eReturnCode>},
    DecoderRow{quelnet::E_UPDATE_PASSWORD_RSP,
               commonKeys<key::kind | key::signedId | key::eReturnCode>},
    // The logged-in-elsewhere notice names no kind and no return code.
    DecoderRow{quelnet::E_LOGIN_ELSE_WHERE_NOTIFICATION_RQT, commonKeys<key::headerId>},
    DecoderRow{quelnet::E_DELETE_DEVICE_RSP, commonKeys<key::kind | key::id | key::eReturnCode>},
    DecoderRow{quelnet::E_RESEND_ACTIVATION_CODE_RSP,
               commonKeys<key::kind | key::signedId | key::eReturnCode>},
};

}  // namespace

std::span<const DecoderRow> accountDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
