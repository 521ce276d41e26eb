// Contact, profile, presence, block-list and mute requests.

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>
#include <yx/Log.h>

#include <array>
#include <cmath>
#include <limits>

namespace yx::encoder {
namespace {

// The list under `key`; nullptr when absent or not a list (read as empty).
template <typename M>
void appendNumbers(const YXRequest& r, M* m) {
    // Only a list is read here, and each element becomes one entry. For a key that holds a single
    // text, use oneNumber.
    if (const yx::List* numbers = listOf(r, kQZPhoneNumbers))
        for (const yx::Value& n : *numbers) m->add_sphonenums(textOf(n));
}

// A mute's end in ms since 1970, given as a real number: truncated toward zero,
// negative and NaN to 0, past the range to its top. An integer is taken exactly.
std::uint64_t muteExpiryOf(const YXRequest& r) {
    // An absent expiry is sent as 0, the same as a negative one.
    const yx::Value* v = yx::find(r, kQZMuteExpiry);
    if (!v) return 0;
    if (const yx::Value::Int* n = v->intPtr()) {
        // The sign has to be checked before the bits are used: -5 is stored as
        // 18446744073709551611 and would otherwise go out as an expiry in the far future. An
        // unsigned value with its top bit set is kept as it is.
        if (n->isSigned && static_cast<std::int64_t>(n->bits) < 0) return 0;
        return n->bits;
    }
    const double d = v->asDouble().value_or(0.0);
    // Written as a negated comparison because every comparison with NaN is false: `d <= 0.0` would
    // let NaN through to the cast.
    if (!(d > 0.0)) return 0;  // also NaN
    // 2^64 is exact as a double; everything below it converts without overflow.
    constexpr double kLimit = 18446744073709551616.0;
    // Must come before the cast, since converting a double outside the target's range is
    // undefined. The limit itself is already one past the largest value, hence `>=`.
    if (d >= kLimit) return std::numeric_limits<std::uint64_t>::max();
    // Now within range: 1700000000000.9 becomes 1700000000000, and 0.5 becomes 0.
    return static_cast<std::uint64_t>(std::trunc(d));
}

// The header is the whole content; reaching for it also creates the message in the envelope.
bool userJoined(const EncoderContext& c, const YXRequest&, quelnet::msg& envelope) {
    c.fillHeader(*envelope.mutable_stuserjoinedreq()->mutable_sthdrs());
    return true;
}

bool userJoinedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stuserjoinedres();
    m->set_smobnu(std::string(c.ownNumber));
    // Here kQZPhoneNumbers is read as one text, the number of the user who joined, and not as a
    // list.
    m->set_sjoinedusermobnu(str(r, kQZPhoneNumbers));
    m->set_ulltransid(u64(r, kQZTransactionId));
    setRet(r, m);
    return true;
}

// On false the envelope may already hold the pairs before the bad entry, so the caller must not
// send it.
bool addNumbers(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    YX_LOG("case E_ADD_NUM_RQT");
    const yx::List* numbers = listOf(r, kQZPhoneNumbers);
    const yx::List* types = listOf(r, kQZContactTypes);
    // No list counts as zero numbers; such a request passes the checks and goes out with a count
    // of 0.
    const std::size_t count = numbers ? numbers->size() : 0;
    // Types pair with numbers by position: one missing or undeclared type would
    // shift every later pair, so such a request is not sent at all.
    if (count > (types ? types->size() : 0)) {
        YX_LOG("E_ADD_NUM_RQT not sent: %zu numbers but %zu contact types", count,
               types ? types->size() : std::size_t{0});
        return false;
    }
    auto* m = envelope.mutable_staddnumreq();
    // With at least one number, the check above guarantees that `types` is not null and long
    // enough. Surplus types are ignored: 2 numbers with 3 types send the first two pairs.
    for (std::size_t i = 0; i < count; ++i) {
        const auto type = (*types)[i].asInt32();
        // Stricter than the other enum fields, which are left unset when refused: a gap in this
        // list would pair later numbers with the wrong types.
        if (!type || !quelnet::contactType_IsValid(*type)) {
            YX_LOG("E_ADD_NUM_RQT not sent: %s entry %zu is not a contact type", kQZContactTypes,
                   i);
            return false;
        }
        m->add_sphonenums(textOf((*numbers)[i]));
        m->add_stcontacttypes(static_cast<quelnet::contactType>(*type));
    }
    m->set_ucount(static_cast<std::uint32_t>(count));
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

bool isAppContact(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    YX_LOG("case E_IS_APP_CONTACT_RQT");
    auto* m = envelope.mutable_stisappcontactreq();
    appendNumbers(r, m);
    // Taken from the message after the numbers are appended, so it matches what is really sent; it
    // must stay below appendNumbers.
    m->set_ucount(static_cast<std::uint32_t>(m->sphonenums_size()));
    if (has(r, kQZBrandPin)) m->set_sbrandpin(str(r, kQZBrandPin));
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

// The envelope goes out with its version alone: no message, no header.
bool getContacts(const EncoderContext&, const YXRequest&, quelnet::msg&) {
    // True still means "send it": the untouched envelope is the request.
    return true;
}

// For messages whose sphonenums is a single field despite its plural name, so the key is read as
// one text. The true it returns is passed straight on by its three callers.
template <typename M>
bool oneNumber(const EncoderContext& c, const YXRequest& r, M* m) {
    m->set_sphonenums(str(r, kQZPhoneNumbers));
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

bool deleteNumber(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return oneNumber(c, r, envelope.mutable_stdeletenumreq());
}

bool blockNumber(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return oneNumber(c, r, envelope.mutable_stblocknumreq());
}

bool unblockNumber(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    return oneNumber(c, r, envelope.mutable_stunblocknumreq());
}

// Takes the same list as isAppContact, but sends no count beside it.
bool getPresence(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetpresreq();
    appendNumbers(r, m);
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

bool setProfile(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    // Each part is copied only if its key is there, so a request can change one part alone; a key
    // with empty text still counts as given.
    quelnet::sProfile profile;
    if (has(r, kQZProfileName)) profile.set_susername(str(r, kQZProfileName));
    if (has(r, kQZStatusMessage)) profile.set_spresencestatusmsg(str(r, kQZStatusMessage));
    if (has(r, kQZProfilePicture)) profile.set_sprofilepicid(str(r, kQZProfilePicture));
    auto* m = envelope.mutable_stsetprofilereq();
    c.fillHeader(*m->mutable_sthdrs());
    *m->mutable_stprofile() = std::move(profile);  // present even when empty
    return true;
}

bool getProfile(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetprofilereq();
    // The number asked about, not the user's own.
    m->set_smobnum(str(r, kQZRemoteNumber));
    c.fillHeader(*m->mutable_sthdrs());
    return true;
}

bool profileChangedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stuserprofilechangedres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    // Two numbers go out: the own number as the one answering, and here the one whose profile
    // changed.
    m->set_sprofileusermobnu(str(r, kQZRemoteNumber));
    setRet(r, m);
    return true;
}

bool setMuteOptions(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsetmuteoptionsreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_susername(str(r, kQZUserName));
    // Kept as the raw number because it both picks the addressee's field and is checked as an enum
    // below.
    const std::int32_t action = i32(r, kQZMuteAction);
    // Exactly one of the two is set. Whatever is not E_GROUP, an undeclared number included, takes
    // the remote user's branch.
    if (action == quelnet::E_GROUP)
        m->set_group_id(str(r, kQZGroupID));
    else
        m->set_remote_username(str(r, kQZRemoteUserName));
    if (auto t = yx::wire::checkedEnum<quelnet::muteType>(quelnet::muteType_IsValid,
                                                          i32(r, kQZMuteType), kQZMuteType))
        m->set_emutetype(*t);
    if (auto a = yx::wire::checkedEnum<quelnet::muteAction>(quelnet::muteAction_IsValid, action,
                                                            kQZMuteAction))
        m->set_emuteaction(*a);
    // Left unset when the key is absent, unlike the expiry, which is written each time.
    if (has(r, kQZMuteAll)) m->set_muteall(static_cast<std::uint32_t>(i32(r, kQZMuteAll)));
    m->set_muteexpiry(muteExpiryOf(r));
    return true;
}

// Needs only the transaction id and the result, so the context goes unused.
bool setMuteOptionsAnswer(const EncoderContext&, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsetmuteoptionsres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    setRet(r, m);
    return true;
}

bool getMuteOptions(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stgetmuteoptionsreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_susername(str(r, kQZUserName));
    return true;
}

// The same content as getMuteOptions, header and user name, in a message of its own.
bool pullBlockedContacts(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stpullblockcontactdetailsreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_susername(str(r, kQZUserName));
    return true;
}

// Of these encoders only addNumbers can return false; the others fill what they can and leave
// refused enum fields unset.
constexpr std::array kContactRows = {
    EncoderRow{quelnet::E_USER_JOINED_RQT, userJoined},
    EncoderRow{quelnet::E_USER_JOINED_RSP, userJoinedAnswer},
    EncoderRow{quelnet::E_ADD_NUM_RQT, addNumbers},
    EncoderRow{quelnet::E_IS_APP_CONTACT_RQT, isAppContact},
    EncoderRow{quelnet::E_GET_CONTACTS_RQT, getContacts},
    EncoderRow{quelnet::E_DELETE_NUM_RQT, deleteNumber},
    EncoderRow{quelnet::E_BLOCK_NUM_RQT, blockNumber},
    EncoderRow{quelnet::E_UNBLOCK_NUM_RQT, unblockNumber},
    EncoderRow{quelnet::E_GET_PRESENCE_RQT, getPresence},
    EncoderRow{quelnet::E_SET_PROFILE_RQT, setProfile},
    EncoderRow{quelnet::E_GET_PROFILE_RQT, getProfile},
    EncoderRow{quelnet::E_USER_PROFILE_CHANGED_RSP, profileChangedAnswer},
    EncoderRow{quelnet::E_SET_MUTE_OPTIONS_REQ, setMuteOptions},
    EncoderRow{quelnet::E_SET_MUTE_OPTIONS_RES, setMuteOptionsAnswer},
    EncoderRow{quelnet::E_GET_MUTE_OPTIONS_REQ, getMuteOptions},
    EncoderRow{quelnet::E_PULL_BLOCK_CONTACT_DETAILS_REQ, pullBlockedContacts},
};

}  // namespace

// A view of the constant table above, valid for the whole run.
std::span<const EncoderRow> contactEncoders() {
    return kContactRows;
}

}  // namespace yx::encoder
