// Group records: answers to the user's group requests, and group events and
// notices from the service.
//
// Text fields go into the records byte for byte, as for contacts: a group name
// with a bad byte still reaches the contact store rather than ending the record.

#include "link/ConsoleKeys.h"
#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "quelnet_client_message.pb.h"

#include <google/protobuf/repeated_ptr_field.h>

#include <array>

namespace yx::dispatch {
namespace {

// Answers up to 54 and the self-created answers hold their transaction id
// unsigned; the admin answers and the permission answer hold it signed.
constexpr unsigned kSignedAnswer = key::kind | key::signedId | key::ret;
// Events have no return code bit, so no kQZReturnCode is put. Their transaction id is read from
// the message's stHdrs and stored as std::int64_t.
constexpr unsigned kEvent = key::kind | key::signedHeaderId;

// Description and photo: always (empty when absent) for some events, only when
// sent for others.
template <typename M>
void putDescriptionAndPhoto(const M& m, bool always, YXResponse& record) {
    // The protobuf getter gives the default for an unset field, so with always set the key is
    // present either way and a reader can't tell unsent from empty. With always false, a missing
    // key means the service sent nothing and the stored value should stand.
    if (always || m.has_sdescription()) record[kQZGroupDescription] = m.sdescription();
    if (always || m.has_sprofilepic()) record[kQZProfilePicture] = m.sprofilepic();
}

// If the envelope lacks this sub-message, the protobuf getter hands back a default instance, so
// the record still comes out with an empty group id instead of failing. The same holds for the
// other decoders here that read an envelope field.
YXResponse createGroupAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("create Group response");
    const auto& m = envelope.stcreategroupres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    record[kQZGroupID] = m.sgroupid();
    // Logged after the last put, so the line covers the whole record. A key added below it would
    // not show.
    yx::platform::console("creat Group  response %s",
                          yx::describe(record, yx::isConsolePrivateKey).c_str());
    return record;
}

// 325 and 326 both read the create-group answer's field.
YXResponse selfGroupCreated(const quelnet::msg& envelope, std::int32_t kind) {
    // This text is logged for E_SELF_GROUP_CREATED_RQT as well, since both rows point here. Only
    // the kind in the record tells the two apart.
    yx::platform::console("E_SELF_GROUP_CREATED_RSP");
    const auto& m = envelope.stcreategroupres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    record[kQZGroupID] = m.sgroupid();
    yx::platform::console("E_SELF_GROUP_CREATED_RSP  response %s",
                          yx::describe(record, yx::isConsolePrivateKey).c_str());
    return record;
}

// The id comes from the header, as in the events, but headerId keeps it std::uint64_t where kEvent
// stores std::int64_t. An id of 7 is thus an unsigned 7 here and a signed 7 from userAdded, which
// matters to code that asks the record for an exact type.
YXResponse deleteGroupNotice(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("E_DELETE_GROUP_RQT");
    const auto& m = envelope.stdeletegroupreq();
    YXResponse record;
    putCommonKeys(m, key::kind | key::headerId, kind, record);
    record[kQZGroupID] = m.sgroupid();
    return record;
}

YXResponse deleteGroupAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("E_DELETE_GROUP_RSP");
    const auto& m = envelope.stdeletegroupres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    record[kQZGroupID] = m.sgroupid();
    return record;
}

YXResponse addUsersAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("E_ADD_USERS_TO_GROUP_RSP ");
    const auto& m = envelope.stadduserstogroupres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    // The whole repeated field goes under one key, and the key is put even when the answer names
    // no numbers.
    record[kQZPhoneNumbers] = textList(m.susernumber());
    record[kQZGroupID] = m.sgroupid();
    return record;
}

// Gives a full picture of the group: name, description, photo, admins and contacts are put whether
// or not they were sent. kQZRemoteNumber is the number in the header, not one from the contact
// list.
YXResponse userAdded(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stuseraddedtogroupreq();
    YXResponse record;
    putCommonKeys(m, kEvent, kind, record);
    record[kQZRemoteNumber] = m.sthdrs().smobnu();
    record[kQZGroupID] = m.sgroupid();
    record[kQZGroupName] = m.sname();
    putDescriptionAndPhoto(m, true, record);
    record[kQZAdminNumbers] = textList(m.sadmins());
    record[kQZPhoneNumbers] = textList(m.sgroupcontacts());
    return record;
}

// Has the same shape as userAdded but without kQZAdminNumbers, so a reader of both must not count
// on that key.
YXResponse userDeleted(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stuserdeletedtogroupreq();
    YXResponse record;
    putCommonKeys(m, kEvent, kind, record);
    record[kQZRemoteNumber] = m.sthdrs().smobnu();
    record[kQZGroupID] = m.sgroupid();
    record[kQZGroupName] = m.sname();
    putDescriptionAndPhoto(m, true, record);
    record[kQZPhoneNumbers] = textList(m.sgroupcontacts());
    return record;
}

// The ids are a list under kQZGroupID, unlike every other group record.
YXResponse groupList(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("groupList E_PULL_MY_GROUP_LIST_RSP");
    const auto& m = envelope.stpullmygrouplistres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    // Code that reads kQZGroupID has to look at the record's kind first, as a string read would
    // not fit this value.
    record[kQZGroupID] = textList(m.sgroupid());
    return record;
}

YXResponse groupDetails(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("E_PULL_MY_GROUP_DETAILS_RSP");
    const auto& m = envelope.stpullmygroupdetailsres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    record[kQZGroupID] = m.sgroupid();
    record[kQZGroupName] = m.sname();
    // Passing true makes the details complete: an absent description or photo comes out as an
    // empty value, not as a missing key.
    putDescriptionAndPhoto(m, true, record);
    record[kQZPhoneNumbers] = textList(m.sgroupcontacts());
    record[kQZAdminNumbers] = textList(m.sadmins());
    // Guarded because an unset enum reads as its default value, which would pass for a real group
    // type. The cast stores a plain 32-bit integer under the key.
    if (m.has_egrouptype()) record[kQZGroupStatus] = static_cast<std::int32_t>(m.egrouptype());
    // Without the guard an unsent time would be stored as the field's default and look like a real
    // creation time.
    if (m.has_creationtime()) record[kQZCreationTime] = static_cast<std::int64_t>(m.creationtime());
    yx::platform::console("onContactGroupResponse before");
    return record;
}

// kSignedAnswer reads the id from the message itself and the result from its "ret" field. The
// admin numbers go under kQZPhoneNumbers here, while the admin events put theirs under
// kQZAdminNumbers.
YXResponse addAdminsAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.staddadminstogroupres();
    YXResponse record;
    putCommonKeys(m, kSignedAnswer, kind, record);
    record[kQZGroupID] = m.sgroupid();
    record[kQZPhoneNumbers] = textList(m.sadminnumber());
    return record;
}

// Unlike addAdminsAnswer, the record carries no numbers, so whoever needs to know which admins
// were meant has to match it to the request.
YXResponse delAdminsAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stdeladminstogroupres();
    YXResponse record;
    putCommonKeys(m, kSignedAnswer, kind, record);
    record[kQZGroupID] = m.sgroupid();
    return record;
}

// Shared by the two admin events. Their messages name the admin list differently, sadmins in one
// and sgroupadmins in the other, so the caller passes the list while the other fields are read
// through getters that both types have.
template <typename M>
YXResponse adminEvent(const M& m, const google::protobuf::RepeatedPtrField<std::string>& admins,
                      std::int32_t kind) {
    YXResponse record;
    putCommonKeys(m, kEvent, kind, record);
    record[kQZRemoteNumber] = m.sthdrs().smobnu();
    record[kQZGroupID] = m.sgroupid();
    record[kQZGroupName] = m.sname();
    record[kQZAdminNumbers] = textList(admins);
    // With false, the description and photo keys appear only when sent, in contrast to userAdded
    // and userDeleted.
    putDescriptionAndPhoto(m, false, record);
    return record;
}

YXResponse adminAdded(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stadminaddedtogroupreq();
    return adminEvent(m, m.sadmins(), kind);
}

YXResponse adminDeleted(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stadmindeletedtogroupreq();
    return adminEvent(m, m.sgroupadmins(), kind);
}

// The deleter is named by the message itself, not by its header.
YXResponse groupDeleted(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stgroupdeletedtogroupreq();
    YXResponse record;
    putCommonKeys(m, kEvent, kind, record);
    record[kQZRemoteNumber] = m.snumber();
    record[kQZGroupName] = m.sname();
    record[kQZGroupID] = m.sgroupid();
    return record;
}

YXResponse userExited(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stuserexitedtogroupreq();
    YXResponse record;
    putCommonKeys(m, kEvent, kind, record);
    record[kQZRemoteNumber] = m.sthdrs().smobnu();
    record[kQZGroupID] = m.sgroupid();
    record[kQZGroupName] = m.sname();
    // Here kQZPhoneNumbers holds the exit numbers, while in userAdded and userDeleted it holds the
    // group's contacts. Treating it as a contact list without checking the kind would mix up the
    // two.
    record[kQZPhoneNumbers] = textList(m.sexitnumber());
    putDescriptionAndPhoto(m, false, record);
    return record;
}

// A partial update: a missing key means that part was not sent. If only the photo is set, the
// record holds the common keys, kQZGroupID and kQZProfilePicture. No kQZRemoteNumber is put.
YXResponse updatedInfo(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stupdatedinfotogroupreq();
    YXResponse record;
    putCommonKeys(m, kEvent, kind, record);
    record[kQZGroupID] = m.sgroupid();
    // An unconditional put, as the other events do, would make an unsent name look like a change
    // to an empty one.
    if (m.has_sname()) record[kQZGroupName] = m.sname();
    putDescriptionAndPhoto(m, false, record);
    return record;
}

YXResponse permissionNotice(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsetgrouppermissionsreq();
    YXResponse record;
    // Keeps the header's id unsigned, as deleteGroupNotice does, though the matching answer below
    // stores its id signed.
    putCommonKeys(m, key::kind | key::headerId, kind, record);
    record[kQZRemoteNumber] = m.sthdrs().smobnu();
    record[kQZClientId] = m.sthdrs().sclientid();
    record[kQZGroupID] = m.sgroupid();
    if (m.has_egrouptype()) record[kQZGroupStatus] = static_cast<std::int32_t>(m.egrouptype());
    return record;
}

YXResponse permissionAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsetgrouppermissionsres();
    YXResponse record;
    putCommonKeys(m, kSignedAnswer, kind, record);
    // The answer holds the number in its own field, whereas permissionNotice takes it from the
    // header.
    record[kQZRemoteNumber] = m.smobnu();
    record[kQZGroupID] = m.sgroupid();
    return record;
}

// The blocked-groups list answers our pull by its transaction id; its ids go
// under kQZGroupIDs.
YXResponse blockedGroups(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stpullblockgroupdetailsres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    record[kQZGroupIDs] = textList(m.sgroupid());
    YX_LOG("res E_PULL_BLOCK_GROUP_DETAILS_RES %s",
           yx::describe(record, yx::isConsolePrivateKey).c_str());
    return record;
}

// A decoder above is reached only through its row here. The array's size is deduced from the rows,
// so adding one needs no count, and a function may serve several kinds because the kind is passed
// in.
constexpr std::array kGroupRows = {
    DecoderRow{quelnet::E_CREATE_GROUP_RSP, createGroupAnswer},
    DecoderRow{quelnet::E_DELETE_GROUP_RQT, deleteGroupNotice},
    DecoderRow{quelnet::E_DELETE_GROUP_RSP, deleteGroupAnswer},
    DecoderRow{quelnet::E_UPDATE_GROUP_INFO_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_ADD_USERS_TO_GROUP_RSP, addUsersAnswer},
    DecoderRow{quelnet::E_DEL_USERS_TO_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_EXIT_FROM_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_BLOCK_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_UNBLOCK_GROUP_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_USER_ADDED_TO_GROUP_RQT, userAdded},
    DecoderRow{quelnet::E_USER_DELETED_TO_GROUP_RQT, userDeleted},
    DecoderRow{quelnet::E_PULL_MY_GROUP_LIST_RSP, groupList},
    DecoderRow{quelnet::E_PULL_MY_GROUP_DETAILS_RSP, groupDetails},
    DecoderRow{quelnet::E_ADD_ADMINS_TO_GROUP_RSP, addAdminsAnswer},
    DecoderRow{quelnet::E_ADMIN_ADDED_TO_GROUP_RQT, adminAdded},
    DecoderRow{quelnet::E_DEL_ADMINS_TO_GROUP_RSP, delAdminsAnswer},
    DecoderRow{quelnet::E_ADMIN_DELETED_TO_GROUP_RQT, adminDeleted},
    DecoderRow{quelnet::E_GROUP_DELETED_TO_GROUP_RQT, groupDeleted},
    DecoderRow{quelnet::E_USER_EXITED_TO_GROUP_RQT, userExited},
    DecoderRow{quelnet::E_UPDATED_INFO_TO_GROUP_RQT, updatedInfo},
    DecoderRow{quelnet::E_SELF_GROUP_CREATED_RQT, selfGroupCreated},
    DecoderRow{quelnet::E_SELF_GROUP_CREATED_RSP, selfGroupCreated},
    DecoderRow{quelnet::E_SET_GROUP_PERMISSIONS_REQ, permissionNotice},
    DecoderRow{quelnet::E_SET_GROUP_PERMISSIONS_RES, permissionAnswer},
    DecoderRow{quelnet::E_PULL_BLOCK_GROUP_DETAILS_RES, blockedGroups},
};

}  // namespace

// The span points at an array with static storage, so it stays valid for the whole run.
std::span<const DecoderRow> groupDecoders() {
    return kGroupRows;
}

}  // namespace yx::dispatch
