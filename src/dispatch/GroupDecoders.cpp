// Group records: answers to the user's group requests, and group events and
// notices from the service.

#include "dispatch/ResponseDecoders.h"

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

// Answers up to 54 and the self-created answers hold their transaction id
// unsigned; the admin answers and the permission answer hold it signed.
constexpr unsigned kAnswer = key::kind | key::id | key::ret;
constexpr unsigned kSignedAnswer = key::kind | key::signedId | key::ret;
constexpr unsigned kEvent = key::kind | key::signedHeaderId;

constexpr std::array kRows = {
    DecoderRow{quelnet::E_CREATE_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_DELETE_GROUP_RQT, commonKeys<key::kind | key::headerId>},
    DecoderRow{quelnet::E_DELETE_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_UPDATE_GROUP_INFO_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_ADD_USERS_TO_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_DEL_USERS_TO_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_EXIT_FROM_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_BLOCK_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_UNBLOCK_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_USER_ADDED_TO_GROUP_RQT, commonKeys<kEvent>},
    DecoderRow{quelnet::E_USER_DELETED_TO_GROUP_RQT, commonKeys<kEvent>},
    DecoderRow{quelnet::E_PULL_MY_GROUP_LIST_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_PULL_MY_GROUP_DETAILS_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_ADD_ADMINS_TO_GROUP_RSP, commonKeys<kSignedAnswer>},
    DecoderRow{quelnet::E_ADMIN_ADDED_TO_GROUP_RQT, commonKeys<kEvent>},
    DecoderRow{quelnet::E_DEL_ADMINS_TO_GROUP_RSP, commonKeys<kSignedAnswer>},
    DecoderRow{quelnet::E_ADMIN_DELETED_TO_GROUP_RQT, commonKeys<kEvent>},
    DecoderRow{quelnet::E_GROUP_DELETED_TO_GROUP_RQT, commonKeys<kEvent>},
    DecoderRow{quelnet::E_USER_EXITED_TO_GROUP_RQT, commonKeys<kEvent>},
    DecoderRow{quelnet::E_UPDATED_INFO_TO_GROUP_RQT, commonKeys<kEvent>},
    // Both self-created kinds travel in the create-group answer's field.
    DecoderRow{quelnet::E_SELF_GROUP_CREATED_RQT, commonKeys<kAnswer, quelnet::E_CREATE_GROUP_RSP>},
    DecoderRow{quelnet::E_SELF_GROUP_CREATED_RSP, commonKeys<kAnswer, quelnet::E_CREATE_GROUP_RSP>},
    DecoderRow{quelnet::E_SET_GROUP_PERMISSIONS_REQ, commonKeys<key::kind | key::headerId>},
    DecoderRow{quelnet::E_SET_GROUP_PERMISSIONS_RES, commonKeys<kSignedAnswer>},
    // The blocked-groups list carries no transaction id.
    DecoderRow{quelnet::E_PULL_BLOCK_GROUP_DETAILS_RES, commonKeys<key::kind | key::ret>},
};

}  // namespace

std::span<const DecoderRow> groupDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
