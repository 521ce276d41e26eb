// Contact, profile, presence, block-list and mute records.
//
// Text fields go into the records byte for byte: a name or status with a bad
// byte still reaches the contact store rather than ending the record early.

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>

#include "quelnet_client_message.pb.h"

#include <google/protobuf/repeated_ptr_field.h>

#include <array>

namespace yx::dispatch {
namespace {

// The profile's three texts, each only when the profile carries it.
void putProfile(const quelnet::sProfile& p, YXResponse& record) {
    if (p.has_susername()) record[kQZProfileName] = p.susername();
    if (p.has_spresencestatusmsg()) record[kQZStatusMessage] = p.spresencestatusmsg();
    if (p.has_sprofilepicid()) record[kQZProfilePicture] = p.sprofilepicid();
}

void putPresence(const quelnet::sPresence& p, YXResponse& record) {
    record[kQZRemoteNumber] = p.sphonenum();
    record[kQZPresenceStatus] = p.sstatus();
    record[kQZTimestamp] = static_cast<std::int64_t>(p.stime());
}

// The joined number is one string, not a list.
YXResponse userJoined(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stuserjoinedreq();
    YXResponse record;
    putCommonKeys(m, key::headerId, kind, record);
    record[kQZPhoneNumbers] = m.sjoinedusermobnu();
    return record;
}

// Profile i belongs to number i, so a profile without any text keeps its place
// as an empty record.
YXResponse isAppContact(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stisappcontactres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    record[kQZPhoneNumbers] = textList(m.sphonenums());
    yx::List profiles;
    profiles.reserve(static_cast<std::size_t>(m.stprofile_size()));
    for (const auto& p : m.stprofile()) {
        YXResponse profile;
        putProfile(p, profile);
        profiles.emplace_back(std::move(profile));
    }
    record[kQZList] = std::move(profiles);
    return record;
}

YXResponse getProfile(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stgetprofileres();
    YXResponse record;
    putCommonKeys(m, key::id | key::ret, kind, record);
    putProfile(m.stprofile(), record);
    return record;
}

YXResponse profileChanged(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stuserprofilechangedreq();
    YXResponse record;
    putCommonKeys(m, key::kind | key::signedHeaderId, kind, record);
    record[kQZRemoteNumber] = m.sprofileusermobnu();
    putProfile(m.stprofile(), record);
    return record;
}

YXResponse presenceChanged(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stuserpresencechangedreq();
    YXResponse record;
    putCommonKeys(m, key::kind | key::headerId, kind, record);
    putPresence(m.stpresence(), record);
    return record;
}

YXResponse setMuteOptionsAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    YXResponse record = decodeCommonKeys(envelope, kind, key::id | key::ret);
    YX_LOG("res E_SET_MUTE_OPTIONS_RES %s", yx::describe(record).c_str());
    return record;
}

// The mute lists of 390 and 391: whom the options name, and muteall only when sent.
template <typename M>
void putMuteLists(const M& m, YXResponse& record) {
    record[kQZPhoneNumbers] = textList(m.remote_username());
    record[kQZGroupIDs] = textList(m.group_id());
    if (m.has_muteall()) record[kQZMuteAll] = static_cast<std::int32_t>(m.muteall());
}

YXResponse getMuteOptionsAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("E_GET_MUTE_OPTIONS_RES ");
    const auto& m = envelope.stgetmuteoptionsres();
    YXResponse record;
    putCommonKeys(m, kAnswer, kind, record);
    putMuteLists(m, record);
    return record;
}

YXResponse selfMuteOptions(const quelnet::msg& envelope, std::int32_t kind) {
    yx::platform::console("E_SELF_MUTE_OPTIONS_REQ  receiver ");
    const auto& m = envelope.stselfmuteoptionsreq();
    YXResponse record;
    putCommonKeys(m, key::kind | key::headerId, kind, record);
    record[kQZUserName] = m.susername();
    putMuteLists(m, record);
    return record;
}

// The blocked-contacts list answers our pull by its transaction id. (The log
// text names the group kind; it is the line support tools look for.)
YXResponse blockedContacts(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stpullblockcontactdetailsres();
    YXResponse record;
    record[kQZPhoneNumbers] = textList(m.scontact());
    putCommonKeys(m, kAnswer, kind, record);
    YX_LOG("res E_PULL_BLOCK_GROUP_DETAILS_RES %s", yx::describe(record).c_str());
    return record;
}

constexpr std::array kContactRows = {
    DecoderRow{quelnet::E_USER_JOINED_RQT, userJoined},
    DecoderRow{quelnet::E_ADD_NUM_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_IS_APP_CONTACT_RSP, isAppContact},
    DecoderRow{quelnet::E_DELETE_NUM_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_BLOCK_NUM_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_UNBLOCK_NUM_RSP, commonKeys<kAnswer>},
    // The answer's keys; presenceEntryRecords() adds each entry's own.
    DecoderRow{quelnet::E_GET_PRESENCE_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_SET_PROFILE_RSP, commonKeys<key::id | key::ret>},
    DecoderRow{quelnet::E_GET_PROFILE_RSP, getProfile},
    DecoderRow{quelnet::E_USER_PROFILE_CHANGED_RQT, profileChanged},
    DecoderRow{quelnet::E_USER_PRESENCE_CHANGED_RQT, presenceChanged},
    DecoderRow{quelnet::E_SET_MUTE_OPTIONS_RES, setMuteOptionsAnswer},
    // 390 and 391 are read from their own messages, not from the set request.
    DecoderRow{quelnet::E_GET_MUTE_OPTIONS_RES, getMuteOptionsAnswer},
    DecoderRow{quelnet::E_SELF_MUTE_OPTIONS_REQ, selfMuteOptions},
    DecoderRow{quelnet::E_PULL_BLOCK_CONTACT_DETAILS_RES, blockedContacts},
};

}  // namespace

std::span<const DecoderRow> contactDecoders() {
    return kContactRows;
}

std::vector<YXResponse> presenceEntryRecords(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stgetpresres();
    std::vector<YXResponse> records;
    if (m.stpresence_size() == 0) return records;
    const YXResponse answer = decodeRecord(envelope, kind);
    records.reserve(static_cast<std::size_t>(m.stpresence_size()));
    for (const auto& entry : m.stpresence()) {
        YXResponse record = answer;
        putPresence(entry, record);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace yx::dispatch
