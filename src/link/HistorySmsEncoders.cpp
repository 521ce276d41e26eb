// History and SMS requests.

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>

#include <array>

namespace yx::encoder {
namespace {

// Encodes history page requests, outgoing SMS messages and their status reports, and the matching
// answers, into sub-messages of a shared envelope. Requests get the common header from the
// context, while answers carry the transaction id taken from the request values. The table at the
// end pairs each message kind with its encoder, and historySmsEncoders() exposes it.
template <typename M>
void setReturnCode(const YXRequest& r, M* m) {
    // A code that fails the check leaves the field unset, yet the calling answer still fills its
    // other fields and reports success.
    if (auto code = yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                             i32(r, kQZReturnCode), kQZReturnCode))
        m->set_ereturncode(*code);
}

// A template because the chat and call requests are distinct message types with the same field
// names.
template <typename M>
void historyPage(const EncoderContext& c, const YXRequest& r, M* m) {
    c.fillHeader(*m->mutable_sthdrs());
    // The cast wraps negative values, so -1 would go out as 4294967295; callers pass sizes and
    // offsets of zero or more.
    m->set_spagesize(static_cast<std::uint32_t>(i32(r, kQZPageSize)));
    m->set_soffset(static_cast<std::uint32_t>(i32(r, kQZPageOffset)));
}

bool chatHistoryPage(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    historyPage(c, r, envelope.mutable_stgetchathistorylistreq());
    return true;
}

bool callHistoryPage(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    historyPage(c, r, envelope.mutable_stgetcallhistorylistreq());
    return true;
}

bool sms(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsmsreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_ssmsid(str(r, kSMSID));
    m->set_ullsenttime(u64(r, kQZTimestamp));
    m->set_smessage(str(r, kQZSMSMessage));
    // The sender is the number named in the request, whereas smsStatus() uses the link's own.
    m->set_sfromnumber(str(r, kDIDNumber));
    m->set_edirection(quelnet::E_OUTGOING);
    return true;
}

// Acknowledges a received SMS; no header.
bool smsAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsmsres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    m->set_ssmsid(str(r, kSMSID));
    setReturnCode(r, m);
    m->set_sreturnphrase(str(r, kQZReasonPhrase));
    return true;
}

// The only status the SDK sends is "read"; sMessageId stays unset.
bool smsStatus(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsmsstatusreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_esmsstatustype(quelnet::E_SMS_STATUS_TYPE_READ);
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_ssmsid(str(r, kSMSID));
    m->set_ullstatustime(u64(r, kQZTimestamp));
    // The type above is fixed, but this text and the code below come from the request, so the
    // caller keeps them in line with it.
    m->set_sstatus(str(r, kSMSStatus));
    m->set_ustatuscode(static_cast<std::uint32_t>(i32(r, kSMSStatusCode)));
    m->set_edirection(quelnet::E_OUTGOING);
    m->set_sfromnumber(std::string(c.ownNumber));
    return true;
}

// Fills the same fields as smsAnswer(), in the status report's own answer type.
bool smsStatusAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsmsstatusres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    m->set_ssmsid(str(r, kSMSID));
    setReturnCode(r, m);
    m->set_sreturnphrase(str(r, kQZReasonPhrase));
    return true;
}

// Reads SMS-specific keys and fills differently named fields, so historyPage() can't serve it.
bool smsHistoryPage(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetsmshistorylistreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_upagesize(static_cast<std::uint32_t>(i32(r, kSMSPageSize)));
    m->set_uoffset(static_cast<std::uint32_t>(i32(r, kSMSOffSet)));
    return true;
}

// The list and its total stay unset.
bool smsHistoryAnswer(const EncoderContext&, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetsmshistorylistres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    // The page size is repeated from the request values, but no offset is written.
    m->set_upagesize(static_cast<std::uint32_t>(i32(r, kSMSPageSize)));
    setReturnCode(r, m);
    m->set_sreturnphrase(str(r, kQZReasonPhrase));
    return true;
}

// Each row must pair a kind with the encoder that fills that kind's sub-message; the compiler
// can't check this, since all encoders share one signature.
constexpr std::array kHistorySmsRows = {
    EncoderRow{quelnet::E_GET_CHAT_HISTORY_LIST_RQT, chatHistoryPage},
    EncoderRow{quelnet::E_GET_CALL_HISTORY_LIST_RQT, callHistoryPage},
    EncoderRow{quelnet::E_SMS_RQT, sms},
    EncoderRow{quelnet::E_SMS_RSP, smsAnswer},
    EncoderRow{quelnet::E_SMS_STATUS_RQT, smsStatus},
    EncoderRow{quelnet::E_SMS_STATUS_RSP, smsStatusAnswer},
    EncoderRow{quelnet::E_GET_SMS_HISTORY_LIST_RQT, smsHistoryPage},
    EncoderRow{quelnet::E_GET_SMS_HISTORY_LIST_RSP, smsHistoryAnswer},
};

}  // namespace

// The rows have static lifetime, so the returned view stays valid.
std::span<const EncoderRow> historySmsEncoders() {
    return kHistorySmsRows;
}

}  // namespace yx::encoder
