// History pages and SMS records.

#include "dispatch/ResponseDecoders.h"

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

// History pages hold their transaction id signed.
constexpr unsigned kPage = key::kind | key::signedId | key::eReturnCode;

constexpr std::array kRows = {
    DecoderRow{quelnet::E_GET_CHAT_HISTORY_LIST_RSP, commonKeys<kPage>},
    DecoderRow{quelnet::E_GET_CALL_HISTORY_LIST_RSP, commonKeys<kPage>},
    DecoderRow{quelnet::E_GET_SMS_HISTORY_LIST_RSP, commonKeys<kPage>},
    DecoderRow{quelnet::E_SMS_RQT, commonKeys<key::kind | key::signedHeaderId>},
    DecoderRow{quelnet::E_SMS_RSP, commonKeys<key::kind | key::id | key::eReturnCode>},
    DecoderRow{quelnet::E_SMS_STATUS_RQT, commonKeys<key::kind | key::headerId>},
};

}  // namespace

std::span<const DecoderRow> historySmsDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
