// Contact, profile, presence, block-list and mute records.

#include "dispatch/ResponseDecoders.h"

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

constexpr unsigned kAnswer = key::kind | key::id | key::ret;

constexpr std::array kRows = {
    DecoderRow{quelnet::E_USER_JOINED_RQT, commonKeys<key::headerId>},
    DecoderRow{quelnet::E_ADD_NUM_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_IS_APP_CONTACT_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_DELETE_NUM_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_BLOCK_NUM_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_UNBLOCK_NUM_RSP, commonKeys<kAnswer>},
    // One record per presence entry, each with the answer's keys.
    DecoderRow{quelnet::E_GET_PRESENCE_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_SET_PROFILE_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_GET_PROFILE_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_USER_PROFILE_CHANGED_RQT, commonKeys<key::kind | key::signedHeaderId>},
    DecoderRow{quelnet::E_USER_PRESENCE_CHANGED_RQT, commonKeys<key::kind | key::headerId>},
    DecoderRow{quelnet::E_SET_MUTE_OPTIONS_RES, commonKeys<key::id | key::ret>},
    // 390 and 391 are read from their own messages, not from the set request.
    DecoderRow{quelnet::E_GET_MUTE_OPTIONS_RES, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_SELF_MUTE_OPTIONS_REQ, commonKeys<key::kind | key::headerId>},
    // The blocked-contacts list carries no transaction id.
    DecoderRow{quelnet::E_PULL_BLOCK_CONTACT_DETAILS_RES, commonKeys<key::kind | key::ret>},
};

}  // namespace

std::span<const DecoderRow> contactDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
