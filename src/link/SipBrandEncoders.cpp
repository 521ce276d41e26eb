// SIP registration and brand requests, and the acknowledgement of a SIP event.

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>

#include <array>

namespace yx::encoder {
namespace {

// Registration always names the operating system as 2, whatever the request holds.
bool registerSipUser(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    // The mutable accessor creates the request inside the envelope, which keeps ownership, so the
    // pointer must not be freed or kept beyond the envelope's life.
    auto* m = envelope.mutable_stregistersipuserreq();
    m->set_susername(str(r, kQZUserName));
    m->set_spassword(str(r, kQZPassword));
    m->set_sbrandpin(str(r, kQZBrandPin));
    m->set_stosname(quelnet::E_IOS);
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

// The acknowledgement carries the link's own number, whatever the request names.
bool sipUserEventAck(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    // Unlike the three requests here, this message gets no common header; the transaction id ties
    // it to the event it answers.
    auto* m = envelope.mutable_stsipusereventres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    // A return code that fails the enum check leaves the ret field unset, yet the function still
    // returns true.
    if (auto v = yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                          i32(r, kQZReturnCode), kQZReturnCode))
        m->set_ret(*v);
    return true;
}

bool getBrandName(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetbrandnamereq();
    m->set_sbrandpin(str(r, kQZBrandPin));
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

// Takes the same input as getBrandName, a brand pin plus the header; only the envelope member
// filled differs.
bool getBrandPinUrls(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetbrandpinurlsreq();
    m->set_sbrandpin(str(r, kQZBrandPin));
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

// Each row's kind must match the envelope member its function fills. The array size is deduced, so
// adding a row needs no count changed.
constexpr std::array kSipBrandRows = {
    EncoderRow{quelnet::E_REGISTER_SIP_USER_RQT, registerSipUser},
    EncoderRow{quelnet::E_SIP_USER_EVENT_RSP, sipUserEventAck},
    EncoderRow{quelnet::E_GET_BRAND_NAME_RQT, getBrandName},
    EncoderRow{quelnet::E_GET_BRAND_PIN_URLS_RQT, getBrandPinUrls},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const EncoderRow> sipBrandEncoders() {
    return kSipBrandRows;
}

}  // namespace yx::encoder
