// Chat records: messages, receipts, typing and deletions, one-to-one, in
// groups and as copies of the user's own actions on another device.

#include "dispatch/ResponseDecoders.h"

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

// Pushed messages hold their sender's transaction id signed, except the two
// deletions; answers hold theirs unsigned.
constexpr unsigned kPushed = key::kind | key::signedHeaderId;
constexpr unsigned kAnswer = key::kind | key::id | key::ret;

constexpr std::array kRows = {
    DecoderRow{quelnet::E_CHAT_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_CHAT_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_CHAT_DELIVERY_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_CHAT_DELIVERY_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_CHAT_READ_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_CHAT_READ_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_GROUP_CHAT_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_GROUP_CHAT_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_GROUP_CHAT_DELIVERY_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_GROUP_CHAT_DELIVERY_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_GROUP_CHAT_READ_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_GROUP_CHAT_READ_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_IS_TYPING_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SELF_CHAT_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SELF_CHAT_DELIVERY_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SELF_CHAT_READ_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SELF_GROUP_CHAT_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SELF_GROUP_CHAT_DELIVERY_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SELF_GROUP_CHAT_READ_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_CHAT_DELETE_RQT, commonKeys<key::kind | key::headerId>},
    DecoderRow{quelnet::E_CHAT_DELETE_RSP, commonKeys<key::kind | key::id | key::eReturnCode>},
    DecoderRow{quelnet::E_GROUP_CHAT_DELETE_RQT, commonKeys<key::kind | key::headerId>},
    DecoderRow{quelnet::E_GROUP_CHAT_DELETE_RSP,
               commonKeys<key::kind | key::id | key::eReturnCode>},
};

}  // namespace

std::span<const DecoderRow> chatDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
