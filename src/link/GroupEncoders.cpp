// Group requests and the acknowledgements of group events.

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include <array>

namespace yx::encoder {
namespace {

// Turns group requests and event acknowledgements into protobuf messages inside a shared envelope.
// Each encoder obtains its own sub-message through a mutable_ accessor, which creates it within
// the envelope and leaves the envelope as owner, then copies values from the request by key.
// Requests start with the common header from the context, while answers carry the transaction id
// of what they answer instead. The table at the end ties each message kind to its encoder, and
// groupEncoders() hands that table out.
template <typename M>
void setGroupType(const YXRequest& r, M* m) {
    // When the check yields no value the field stays unset and the caller isn't told, so the
    // message is still encoded without a type.
    if (auto t = yx::wire::checkedEnum<quelnet::groupType>(quelnet::groupType_IsValid,
                                                           i32(r, kQZGroupStatus), kQZGroupStatus))
        m->set_egrouptype(*t);
}

// The texts and times shared by 31 and 325; the group type is each kind's own.
void fillCreate(const EncoderContext& c, const YXRequest& r, quelnet::createGroupReq* m) {
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sname(str(r, kQZGroupName));
    // The name is written in every case, but description and picture only when their keys are
    // present, so an absent one leaves its field untouched.
    if (has(r, kQZGroupDescription)) m->set_sdescription(str(r, kQZGroupDescription));
    if (has(r, kQZProfilePicture)) m->set_sprofilepic(str(r, kQZProfilePicture));
}

// The presence check sits here because selfGroupCreated() calls this without one of its own.
void setCreationTime(const YXRequest& r, quelnet::createGroupReq* m) {
    if (has(r, kQZCreationTime)) m->set_creationtime(u64(r, kQZCreationTime));
}

bool createGroup(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stcreategroupreq();
    fillCreate(c, r, m);
    // The lookup serves both the log line, which needs the value itself, and the decision to set
    // the type; without the key, both are skipped. The creation time below works the same way.
    if (const yx::Value* status = yx::find(r, kQZGroupStatus)) {
        yx::platform::console("[request objectForKey:kQZGroupStatus] %s",
                              status->description().c_str());
        setGroupType(r, m);
    }
    if (const yx::Value* time = yx::find(r, kQZCreationTime)) {
        yx::platform::console("[request objectForKey:kQZCreationTime] %s",
                              time->description().c_str());
        setCreationTime(r, m);
    }
    return true;
}

// A self-created group travels in the create request's field; only a status
// group names its type.
bool selfGroupCreated(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    yx::platform::console("sendAsyncReq E_SELF_GROUP_CREATED_RQT");
    auto* m = envelope.mutable_stcreategroupreq();
    fillCreate(c, r, m);
    // Any other type, even a valid one, leaves the field unset, unlike in createGroup(). No
    // validity check is needed because the value written is the constant just compared against.
    if (i32(r, kQZGroupStatus) == quelnet::E_STATUS) m->set_egrouptype(quelnet::E_STATUS);
    setCreationTime(r, m);
    return true;
}

bool deleteGroup(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    yx::platform::console("E_DELETE_GROUP_RQT");
    auto* m = envelope.mutable_stdeletegroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    return true;
}

// Answers a delete by echoing its transaction id with a result and the group id. It takes neither
// a header nor the link's own number, so the context goes unused and eventAnswer() doesn't fit.
bool deleteGroupAnswer(const EncoderContext&, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdeletegroupres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    setRet(r, m);
    m->set_sgroupid(str(r, kQZGroupID));
    return true;
}

// The name goes out with every update, also when only the picture or description changes, so the
// caller supplies it each time. The other two are sent only when their keys are present.
bool updateGroupInfo(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stupdategroupinforeq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    m->set_sname(str(r, kQZGroupName));
    if (has(r, kQZProfilePicture)) m->set_sprofilepic(str(r, kQZProfilePicture));
    if (has(r, kQZGroupDescription)) m->set_sdescription(str(r, kQZGroupDescription));
    return true;
}

bool addUsers(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    yx::platform::console("E_ADD_USERS_TO_GROUP_RQT  ");
    auto* m = envelope.mutable_stadduserstogroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    // Stays zero when the request holds no list under this key; the message is then still encoded,
    // with an explicit count of 0 and no numbers.
    std::uint32_t count = 0;
    if (const yx::List* numbers = listOf(r, kQZPhoneNumbers)) {
        // Every entry is added, duplicates included, so the count taken from the list's size
        // matches the repeated field: three entries give three numbers and a count of 3.
        for (const yx::Value& n : *numbers) m->add_susernumber(textOf(n));
        count = static_cast<std::uint32_t>(numbers->size());
    }
    m->set_ucount(count);
    yx::platform::console("E_ADD_USERS_TO_GROUP_RQT End ");
    return true;
}

// Removes one number per request: the key that addUsers() reads as a list is read here as a single
// text, and the message field is singular too.
bool delUsers(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdeluserstogroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    m->set_sphonenumber(str(r, kQZPhoneNumbers));
    return true;
}

bool exitGroup(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stexitfromgroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    // The number leaving is the link's own, taken from the context, so a request can't name
    // somebody else; removing others goes through delUsers().
    m->set_sphonenumber(std::string(c.ownNumber));
    return true;
}

bool blockGroup(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stblockgroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    return true;
}

// Same content as blockGroup(), but in a different sub-message. The sub-message filled here has to
// agree with the kind this function is listed under in kGroupRows.
bool unblockGroup(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stunblockgroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    return true;
}

// The seven event acknowledgements share one shape: no header, the event's
// transaction id, and the link's own number.
template <typename M>
bool eventAnswer(const EncoderContext& c, const YXRequest& r, M* m) {
    // The id comes from the request, so whoever answers an event must have kept the event's
    // transaction id and passed it on.
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    m->set_sgroupid(str(r, kQZGroupID));
    setRet(r, m);
    return true;
}

// This wrapper and its siblings below only choose the sub-message; the template fills it. A new
// acknowledgement of the same shape needs such a wrapper and a table row.
bool userAddedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return eventAnswer(c, r, envelope.mutable_stuseraddedtogroupres());
}
bool userDeletedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return eventAnswer(c, r, envelope.mutable_stuserdeletedtogroupres());
}
bool adminAddedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return eventAnswer(c, r, envelope.mutable_stadminaddedtogroupres());
}
bool adminDeletedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return eventAnswer(c, r, envelope.mutable_stadmindeletedtogroupres());
}
bool groupDeletedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return eventAnswer(c, r, envelope.mutable_stgroupdeletedtogroupres());
}
bool userExitedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return eventAnswer(c, r, envelope.mutable_stuserexitedtogroupres());
}
bool updatedInfoAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return eventAnswer(c, r, envelope.mutable_stupdatedinfotogroupres());
}

// The header is the whole request, so the caller's values are not read at all.
bool pullGroupList(const EncoderContext& c, const YXRequest&, quelnet::msg& envelope) {
    yx::platform::console("groupList requestObj");
    c.fillHeader(*envelope.mutable_stpullmygrouplistreq()->mutable_sthdrs());
    return true;
}

bool pullGroupDetails(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stpullmygroupdetailsreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    return true;
}

// No operation sends 54; its case has always sent the envelope's version alone.
bool groupDetailsAnswer(const EncoderContext&, const YXRequest&, quelnet::msg&) {
    yx::platform::console("sendAsyncRequest   E_GROUP_CHAT_RQT starting point");
    return true;
}

bool addAdmins(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_staddadminstogroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    // The field is repeated but receives exactly one entry, so several admins take several
    // requests.
    m->add_sadminnumber(str(r, kQZPhoneNumbers));
    return true;
}

bool delAdmins(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdeladminstogroupreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    // Here the field is singular and is set rather than added to, unlike in addAdmins().
    m->set_sadminnumber(str(r, kQZPhoneNumbers));
    return true;
}

bool setPermissions(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsetgrouppermissionsreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sgroupid(str(r, kQZGroupID));
    // Shares the type check with createGroup(): a value that fails it leaves the request with only
    // its header and group id.
    setGroupType(r, m);
    return true;
}

bool setPermissionsAnswer(const EncoderContext&, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsetgrouppermissionsres();
    m->set_sgroupid(str(r, kQZGroupID));
    m->set_ulltransid(u64(r, kQZTransactionId));
    setRet(r, m);
    // The number comes from the request rather than from the context, which is why this answer
    // doesn't go through eventAnswer().
    m->set_smobnu(str(r, kQZRemoteNumber));
    return true;
}

// Asks by user name rather than by group id, as it concerns no single group.
bool pullBlockedGroups(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stpullblockgroupdetailsreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_susername(str(r, kQZUserName));
    return true;
}

// The encoders are local to this file, so one without a row here can't be reached. The array takes
// its size from the rows, and adding one needs no other change here.
constexpr std::array kGroupRows = {
    EncoderRow{quelnet::E_CREATE_GROUP_RQT, createGroup},
    EncoderRow{quelnet::E_DELETE_GROUP_RQT, deleteGroup},
    EncoderRow{quelnet::E_DELETE_GROUP_RSP, deleteGroupAnswer},
    EncoderRow{quelnet::E_UPDATE_GROUP_INFO_RQT, updateGroupInfo},
    EncoderRow{quelnet::E_ADD_USERS_TO_GROUP_RQT, addUsers},
    EncoderRow{quelnet::E_DEL_USERS_TO_GROUP_RQT, delUsers},
    EncoderRow{quelnet::E_EXIT_FROM_GROUP_RQT, exitGroup},
    EncoderRow{quelnet::E_BLOCK_GROUP_RQT, blockGroup},
    EncoderRow{quelnet::E_UNBLOCK_GROUP_RQT, unblockGroup},
    EncoderRow{quelnet::E_USER_ADDED_TO_GROUP_RSP, userAddedAnswer},
    EncoderRow{quelnet::E_USER_DELETED_TO_GROUP_RSP, userDeletedAnswer},
    EncoderRow{quelnet::E_PULL_MY_GROUP_LIST_RQT, pullGroupList},
    EncoderRow{quelnet::E_PULL_MY_GROUP_DETAILS_RQT, pullGroupDetails},
    EncoderRow{quelnet::E_PULL_MY_GROUP_DETAILS_RSP, groupDetailsAnswer},
    EncoderRow{quelnet::E_ADD_ADMINS_TO_GROUP_RQT, addAdmins},
    EncoderRow{quelnet::E_ADMIN_ADDED_TO_GROUP_RSP, adminAddedAnswer},
    EncoderRow{quelnet::E_DEL_ADMINS_TO_GROUP_RQT, delAdmins},
    EncoderRow{quelnet::E_ADMIN_DELETED_TO_GROUP_RSP, adminDeletedAnswer},
    EncoderRow{quelnet::E_GROUP_DELETED_TO_GROUP_RSP, groupDeletedAnswer},
    EncoderRow{quelnet::E_USER_EXITED_TO_GROUP_RSP, userExitedAnswer},
    EncoderRow{quelnet::E_UPDATED_INFO_TO_GROUP_RSP, updatedInfoAnswer},
    EncoderRow{quelnet::E_SELF_GROUP_CREATED_RQT, selfGroupCreated},
    EncoderRow{quelnet::E_SET_GROUP_PERMISSIONS_REQ, setPermissions},
    EncoderRow{quelnet::E_SET_GROUP_PERMISSIONS_RES, setPermissionsAnswer},
    EncoderRow{quelnet::E_PULL_BLOCK_GROUP_DETAILS_REQ, pullBlockedGroups},
};

}  // namespace

// The span views a constant with static lifetime, so callers may keep it but own nothing.
std::span<const EncoderRow> groupEncoders() {
    return kGroupRows;
}

}  // namespace yx::encoder
