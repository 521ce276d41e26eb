// SIP registration and brand records.

#include "dispatch/ResponseDecoders.h"

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

constexpr std::array kRows = {
    DecoderRow{quelnet::E_REGISTER_SIP_USER_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_SIP_USER_EVENT_RQT, commonKeys<key::kind | key::signedHeaderId>},
    DecoderRow{quelnet::E_GET_BRAND_NAME_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_GET_BRAND_PIN_URLS_RSP, commonKeys<key::id | key::ret>},
};

}  // namespace

std::span<const DecoderRow> sipBrandDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
