/*
 * Plays the messaging relay for tests, on top of a scripted account service. A frame enters at
 * faultIn, which hands it to handle directly or, in fault mode, queues it on a line that a worker
 * thread works through. handle picks the branch for the frame's kind under the state's lock,
 * returns the frames for the same connection and writes to other connections through send. A push
 * gets a transaction id and stays in flight until it is acknowledged; when its connection ends it
 * waits for the number's next login. The state's lock is taken before the fault lines' lock, not
 * the other way round.
 */
#include "support/RelayService.h"

#include "support/LoopbackEnvelope.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <random>
#include <thread>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace yx::test {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The values are positional, so they depend on the member order of RelayRow: the request, answer,
// push and copy kinds first, then the field names, the group step, the right it needs and the
// flags. A 0 as answer, push or copy means that the row has none. The typing row has answer 0, for
// example, so handle builds no answer for it but still pushes it on.
constexpr std::array kRows{
    RelayRow{quelnet::E_CHAT_RQT, quelnet::E_CHAT_RSP, quelnet::E_CHAT_RQT,
             quelnet::E_SELF_CHAT_RQT},
    RelayRow{quelnet::E_CHAT_DELIVERY_RQT, quelnet::E_CHAT_DELIVERY_RSP,
             quelnet::E_CHAT_DELIVERY_RQT, quelnet::E_SELF_CHAT_DELIVERY_RQT},
    RelayRow{quelnet::E_CHAT_READ_RQT, quelnet::E_CHAT_READ_RSP, quelnet::E_CHAT_READ_RQT,
             quelnet::E_SELF_CHAT_READ_RQT},
    // Typing in a group belongs to the group rows; without one it goes to the number.
    RelayRow{quelnet::E_IS_TYPING_RQT, 0, quelnet::E_IS_TYPING_RQT, 0, "sDstMobNu", "sGroupID"},
    RelayRow{quelnet::E_CHAT_DELETE_RQT, quelnet::E_CHAT_DELETE_RSP, quelnet::E_CHAT_DELETE_RQT, 0},
    RelayRow{quelnet::E_SMS_RQT, quelnet::E_SMS_RSP, quelnet::E_SMS_RQT, 0, "sDstMobNu", nullptr,
             GroupStep::None, GroupNeeds::Nothing, true, false, true},

    // Groups: the operations over the group table, then group messages and receipts.
    RelayRow{quelnet::E_CREATE_GROUP_RQT, quelnet::E_CREATE_GROUP_RSP, 0, 0, nullptr, nullptr,
             GroupStep::Create},
    RelayRow{quelnet::E_SELF_GROUP_CREATED_RQT, quelnet::E_SELF_GROUP_CREATED_RSP, 0, 0, nullptr,
             nullptr, GroupStep::Create},
    RelayRow{quelnet::E_ADD_USERS_TO_GROUP_RQT, quelnet::E_ADD_USERS_TO_GROUP_RSP,
             quelnet::E_USER_ADDED_TO_GROUP_RQT, 0, nullptr, nullptr, GroupStep::AddMembers,
             GroupNeeds::Admin},
    RelayRow{quelnet::E_DEL_USERS_TO_GROUP_RQT, quelnet::E_DEL_USERS_TO_GROUP_RSP,
             quelnet::E_USER_DELETED_TO_GROUP_RQT, 0, nullptr, nullptr, GroupStep::RemoveMember,
             GroupNeeds::Admin},
    RelayRow{quelnet::E_ADD_ADMINS_TO_GROUP_RQT, quelnet::E_ADD_ADMINS_TO_GROUP_RSP,
             quelnet::E_ADMIN_ADDED_TO_GROUP_RQT, 0, nullptr, nullptr, GroupStep::AddAdmins,
             GroupNeeds::Admin},
    RelayRow{quelnet::E_DEL_ADMINS_TO_GROUP_RQT, quelnet::E_DEL_ADMINS_TO_GROUP_RSP,
             quelnet::E_ADMIN_DELETED_TO_GROUP_RQT, 0, nullptr, nullptr, GroupStep::RemoveAdmin,
             GroupNeeds::Admin},
    RelayRow{quelnet::E_EXIT_FROM_GROUP_RQT, quelnet::E_EXIT_FROM_GROUP_RSP,
             quelnet::E_USER_EXITED_TO_GROUP_RQT, 0, nullptr, nullptr, GroupStep::Exit,
             GroupNeeds::Member},
    RelayRow{quelnet::E_DELETE_GROUP_RQT, quelnet::E_DELETE_GROUP_RSP,
             quelnet::E_GROUP_DELETED_TO_GROUP_RQT, 0, nullptr, nullptr, GroupStep::Delete,
             GroupNeeds::Admin},
    RelayRow{quelnet::E_UPDATE_GROUP_INFO_RQT, quelnet::E_UPDATE_GROUP_INFO_RSP,
             quelnet::E_UPDATED_INFO_TO_GROUP_RQT, 0, nullptr, nullptr, GroupStep::UpdateInfo,
             GroupNeeds::Admin},
    RelayRow{quelnet::E_SET_GROUP_PERMISSIONS_REQ, quelnet::E_SET_GROUP_PERMISSIONS_RES,
             quelnet::E_SET_GROUP_PERMISSIONS_REQ, 0, nullptr, nullptr, GroupStep::SetPermission,
             GroupNeeds::Admin},
    RelayRow{quelnet::E_PULL_MY_GROUP_LIST_RQT, quelnet::E_PULL_MY_GROUP_LIST_RSP, 0, 0, nullptr,
             nullptr, GroupStep::PullList},
    RelayRow{quelnet::E_PULL_MY_GROUP_DETAILS_RQT, quelnet::E_PULL_MY_GROUP_DETAILS_RSP, 0, 0,
             nullptr, nullptr, GroupStep::PullDetails},
    RelayRow{quelnet::E_BLOCK_GROUP_RQT, quelnet::E_BLOCK_GROUP_RSP, 0, 0, nullptr},
    RelayRow{quelnet::E_UNBLOCK_GROUP_RQT, quelnet::E_UNBLOCK_GROUP_RSP, 0, 0, nullptr},
    RelayRow{quelnet::E_PULL_BLOCK_GROUP_DETAILS_REQ, quelnet::E_PULL_BLOCK_GROUP_DETAILS_RES, 0, 0,
             nullptr},
    // The relay keeps no mute options: every login's pull is answered with none.
    RelayRow{quelnet::E_GET_MUTE_OPTIONS_REQ, quelnet::E_GET_MUTE_OPTIONS_RES, 0, 0, nullptr},
    RelayRow{quelnet::E_GROUP_CHAT_RQT, quelnet::E_GROUP_CHAT_RSP, quelnet::E_GROUP_CHAT_RQT,
             quelnet::E_SELF_GROUP_CHAT_RQT, nullptr, "sGroupID", GroupStep::None,
             GroupNeeds::PostRight},
    // Receipts go to the message's author.
    RelayRow{quelnet::E_GROUP_CHAT_DELIVERY_RQT, quelnet::E_GROUP_CHAT_DELIVERY_RSP,
             quelnet::E_GROUP_CHAT_DELIVERY_RQT, quelnet::E_SELF_GROUP_CHAT_DELIVERY_RQT,
             "sDstNumber"},
    RelayRow{quelnet::E_GROUP_CHAT_READ_RQT, quelnet::E_GROUP_CHAT_READ_RSP,
             quelnet::E_GROUP_CHAT_READ_RQT, quelnet::E_SELF_GROUP_CHAT_READ_RQT, "sDstNumber"},
    RelayRow{quelnet::E_GROUP_CHAT_DELETE_RQT, quelnet::E_GROUP_CHAT_DELETE_RSP,
             quelnet::E_GROUP_CHAT_DELETE_RQT, 0, nullptr, "sGroupId"},
};

// Calls go to the number (candidates name it sDstNumber); the callee's ringing
// is not acknowledged. A call to a number that is no client reaches the gateway.
constexpr std::array kCallRows{
    RelayRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RQT,
             quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RSP,
             quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RQT, 0, "sDstMobNu", nullptr, GroupStep::None,
             GroupNeeds::Nothing, true, true},
    RelayRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RQT,
             quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RSP,
             quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RQT, 0, "sDstMobNu", nullptr,
             GroupStep::None, GroupNeeds::Nothing, true, true},
    RelayRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT, quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RSP,
             quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT, 0, "sDstMobNu", nullptr, GroupStep::None,
             GroupNeeds::Nothing, true, true},
    RelayRow{quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RQT,
             quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RSP,
             quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RQT, 0, "sDstNumber", nullptr,
             GroupStep::None, GroupNeeds::Nothing, true, true},
    RelayRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RQT,
             quelnet::E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RSP,
             quelnet::E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RQT, 0, "sDstMobNu", nullptr,
             GroupStep::None, GroupNeeds::Nothing, false, true},
    RelayRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT, quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RSP,
             quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT, 0, "sDstMobNu", nullptr, GroupStep::None,
             GroupNeeds::Nothing, true, true},
    RelayRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RQT,
             quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RSP,
             quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RQT, 0, "sDstMobNu", nullptr,
             GroupStep::None, GroupNeeds::Nothing, true, true},
    RelayRow{quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_RQT, quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_RSP,
             quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_RQT, 0, "sDstMobNu", nullptr, GroupStep::None,
             GroupNeeds::Nothing, true, true},
    RelayRow{quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RQT,
             quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RSP,
             quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RQT, 0, "sDstMobNu", nullptr,
             GroupStep::None, GroupNeeds::Nothing, true, true},
};

// The requests a client sends the telephone gateway; each is answered with the
// kind after it.
constexpr std::array<std::int32_t, 8> kGatewayRequests{
    quelnet::E_CALL_START_RQT,
    quelnet::E_CALL_END_RQT,
    quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RQT,
    quelnet::E_SEND_DTMF_TONE_IN_CALL_RQT,
    quelnet::E_CALL_HOLD_UNHOLD_RQT,
    quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT,
    quelnet::E_INCOMING_CALL_ANSWER_RQT,
    quelnet::E_INCOMING_CALL_END_RQT};

// Also asked with an answer kind minus one by setReturnCode, since a gateway request's answer is
// the kind after it.
bool isGatewayRequest(std::int32_t kind) {
    return std::find(kGatewayRequests.begin(), kGatewayRequests.end(), kind) !=
           kGatewayRequests.end();
}

// Fields that carry a message's own id (a call's id for call kinds), in the order
// they are looked for.
constexpr std::array kMessageIdFields{"uChatID", "sChatId", "sCallId"};

// The envelope field of a kind: kind + 1, except for the self-created group,
// whose request and answer travel in the create request's and answer's fields.
int fieldOf(std::int32_t kind) {
    // Without these two cases the self-created kinds would be looked for in fields of their own.
    // The frame still carries the kind it was sent with; just the place inside the envelope is
    // shared.
    if (kind == quelnet::E_SELF_GROUP_CREATED_RQT) return quelnet::E_CREATE_GROUP_RQT + 1;
    if (kind == quelnet::E_SELF_GROUP_CREATED_RSP) return quelnet::E_CREATE_GROUP_RSP + 1;
    // Kind 297, for example, is looked for in field 298.
    return kind + 1;
}

// The message of `kind` in the envelope, when present.
const Message* subMessage(const quelnet::msg& envelope, std::int32_t kind) {
    // The lookup gives null for a number the envelope does not define, so an unknown kind reads
    // like an absent message and callers need one null check for both. The result points into
    // `envelope` and is valid no longer than it.
    const FieldDescriptor* f = envelope.GetDescriptor()->FindFieldByNumber(fieldOf(kind));
    if (!f || f->type() != FieldDescriptor::TYPE_MESSAGE) return nullptr;
    const auto* r = envelope.GetReflection();
    return r->HasField(envelope, f) ? &r->GetMessage(envelope, f) : nullptr;
}

// Like subMessage, but creates the message when it is absent. The field then counts as present in
// the envelope even if the caller sets nothing in it. Null when the kind has no message field.
Message* mutableSubMessage(quelnet::msg& envelope, std::int32_t kind) {
    const FieldDescriptor* f = envelope.GetDescriptor()->FindFieldByNumber(fieldOf(kind));
    if (!f || f->type() != FieldDescriptor::TYPE_MESSAGE) return nullptr;
    return envelope.GetReflection()->MutableMessage(&envelope, f);
}

// The text of a singular string field, or nothing when the type has no such field, the field is of
// another type, or it was not set. A null name is allowed because table rows use it for "no such
// field". A field that was set to an empty string comes back as an empty string, not as nothing,
// so callers that need a real value test for both.
std::optional<std::string> stringField(const Message& m, const char* name) {
    if (!name) return std::nullopt;
    const FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(name);
    if (!f || f->type() != FieldDescriptor::TYPE_STRING || f->is_repeated()) return std::nullopt;
    const auto* r = m.GetReflection();
    if (!r->HasField(m, f)) return std::nullopt;
    return r->GetString(m, f);
}

// The first of the id fields that is set wins, even when its text is empty. An empty result means
// the message has no id, and handle then skips the return codes set per message.
std::string messageIdOf(const Message& m) {
    for (const char* name : kMessageIdFields)
        if (auto id = stringField(m, name)) return *id;
    return {};
}

// Null when the type has no `stHdrs` of the common header type; the descriptor comparison is what
// makes the cast valid. When the type has the field but the sender left it unset, reflection gives
// the default header, so a non-null result does not prove that a header was sent.
const quelnet::commHdrs* headerOf(const Message& m) {
    const FieldDescriptor* f = m.GetDescriptor()->FindFieldByName("stHdrs");
    if (!f || f->message_type() != quelnet::commHdrs::descriptor()) return nullptr;
    return static_cast<const quelnet::commHdrs*>(&m.GetReflection()->GetMessage(m, f));
}

// The writable form of headerOf: it creates the header when the message has none yet. It is used
// on pushes and events to put in the sender's number and, at delivery, the transaction id.
quelnet::commHdrs* mutableHeaderOf(Message& m) {
    const FieldDescriptor* f = m.GetDescriptor()->FindFieldByName("stHdrs");
    if (!f || f->message_type() != quelnet::commHdrs::descriptor()) return nullptr;
    return static_cast<quelnet::commHdrs*>(m.GetReflection()->MutableMessage(&m, f));
}

// The answer to `request`, filled by field name: the request's header id, the
// addressee as sMobNu, the return code and phrase, and every field it shares
// with the request by name and type (the message id, a group id ...).
quelnet::msg buildAnswer(std::int32_t answerKind, const Message& request,
                         const std::string& addressee, quelnet::retCodes code) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    Message* answer = mutableSubMessage(envelope, answerKind);
    // A kind without a message field gives an envelope that holds just the version.
    if (!answer) return envelope;
    const auto* ar = answer->GetReflection();
    const auto* rr = request.GetReflection();
    const auto* header = headerOf(request);
    const auto* type = answer->GetDescriptor();
    // Walks the answer type's fields, not the request's, so one function serves the answers of
    // many kinds. `f` belongs to the answer and `same` to the request; reflection needs the
    // descriptor of the message it works on, so the two must not be mixed up.
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* f = type->field(i);
        const std::string& name = f->name();
        if (f->is_repeated()) {
            const FieldDescriptor* same = request.GetDescriptor()->FindFieldByName(name);
            if (f->type() == FieldDescriptor::TYPE_STRING && same && same->is_repeated() &&
                same->type() == FieldDescriptor::TYPE_STRING)
                for (int j = 0; j < rr->FieldSize(request, same); ++j)
                    ar->AddString(answer, f, rr->GetRepeatedString(request, same, j));
            // Repeated fields must leave the loop here: the setters below are for singular fields,
            // and protobuf treats such a call on a repeated field as a fatal error.
            continue;
        }
        // The client finds its waiting request by this id, so the answer repeats the one from the
        // request's header.
        if (name == "ullTransId" && f->type() == FieldDescriptor::TYPE_UINT64) {
            ar->SetUInt64(answer, f, header ? header->ulltransid() : 0);
        } else if (name == "sMobNu" && f->type() == FieldDescriptor::TYPE_STRING) {
            // Must come before the general string case, which would otherwise copy a `sMobNu` of
            // the request instead of the addressee.
            ar->SetString(answer, f, addressee);
        } else if ((name == "ret" || name == "eReturnCode") &&
                   f->type() == FieldDescriptor::TYPE_ENUM) {
            ar->SetEnumValue(answer, f, code);
        } else if (name == "sReturnPhrase" && f->type() == FieldDescriptor::TYPE_STRING) {
            ar->SetString(answer, f, code == quelnet::E_200_OK ? "Ok" : "Refused");
        } else if (f->type() == FieldDescriptor::TYPE_STRING) {
            // Just string fields are carried over here. A number or an enum that both types share
            // stays unset, so a step that needs one in its answer sets it itself, as AddMembers
            // does with its count.
            const FieldDescriptor* same = request.GetDescriptor()->FindFieldByName(name);
            if (same && same->type() == FieldDescriptor::TYPE_STRING && !same->is_repeated() &&
                rr->HasField(request, same))
                ar->SetString(answer, f, rr->GetString(request, same));
        }
    }
    return envelope;
}

// The request's message placed as `kind` with the sender in the header (the
// transaction id is set per delivery). Nothing when the kinds' types differ.
std::optional<quelnet::msg> buildPush(std::int32_t kind, const Message& request,
                                      const std::string& sender) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    Message* pushed = mutableSubMessage(envelope, kind);
    // The descriptors must be the same object because CopyFrom between different message types is
    // a fatal error. A push kind whose field has another type therefore yields nothing, and the
    // callers skip the push.
    if (!pushed || pushed->GetDescriptor() != request.GetDescriptor()) return std::nullopt;
    // The copy still carries the request's own transaction id at this point; State::deliver
    // replaces it with the push's.
    pushed->CopyFrom(request);
    if (auto* header = mutableHeaderOf(*pushed)) header->set_smobnu(sender);
    return envelope;
}

// The texts of a field whether it is singular or repeated, so a group step need not know which
// form a request uses. An unset, missing or non-string field gives an empty list.
std::vector<std::string> stringsOf(const Message& m, const char* name) {
    std::vector<std::string> out;
    const FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(name);
    if (!f || f->type() != FieldDescriptor::TYPE_STRING) return out;
    const auto* r = m.GetReflection();
    if (!f->is_repeated()) {
        if (r->HasField(m, f)) out.push_back(r->GetString(m, f));
        return out;
    }
    for (int i = 0; i < r->FieldSize(m, f); ++i) out.push_back(r->GetRepeatedString(m, f, i));
    return out;
}

// Compares the texts exactly: "+100" and "100" count as different here. State::names is the
// comparison that treats both as one client.
bool contains(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Keeps a member or admin list free of duplicates and of empty numbers, which would otherwise
// become push targets.
void addOnce(std::vector<std::string>& list, const std::string& v) {
    if (!v.empty() && !contains(list, v)) list.push_back(v);
}

// Removes the exact text and leaves the list as it is when the text is not there.
// State::removeClient is the counterpart that matches whatever form the number was written in.
void removeFrom(std::vector<std::string>& list, const std::string& v) {
    list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

// A group event of `kind`, filled by field name: the sender in the header, the
// group's texts, `numbers` as its member or exit list, `admins` as its admin
// list, and the sender again as the number of a deletion.
quelnet::msg groupEvent(std::int32_t kind, const RelayService::Group& g, const std::string& sender,
                        const std::vector<std::string>& numbers,
                        const std::vector<std::string>& admins) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    Message* m = mutableSubMessage(envelope, kind);
    if (!m) return envelope;
    if (auto* header = mutableHeaderOf(*m)) header->set_smobnu(sender);
    const auto* r = m->GetReflection();
    // A name the event's type does not have is skipped, which lets one function fill the events of
    // different kinds. With `always` false an empty text is left unset, so the receiver can tell
    // "no description" from a description sent as empty.
    const auto set = [&](const char* name, const std::string& v, bool always) {
        const FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(name);
        if (f && !f->is_repeated() && (always || !v.empty())) r->SetString(m, f, v);
    };
    const auto list = [&](const char* name, const std::vector<std::string>& v) {
        const FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(name);
        if (f && f->is_repeated())
            for (const auto& n : v) r->AddString(m, f, n);
    };
    set("sGroupID", g.id, true);
    set("sName", g.name, true);
    set("sDescription", g.description, false);
    set("sProfilePic", g.photo, false);
    set("sNumber", sender, true);
    // The event types name their lists differently, so both names are tried and `list` ignores
    // those that the type lacks. For a removed member, for example, `numbers` holds just that
    // number and ends up in whichever of the two fields the event has.
    for (const char* name : {"sGroupContacts", "sExitNumber"}) list(name, numbers);
    for (const char* name : {"sadmins", "sGroupAdmins"}) list(name, admins);
    return envelope;
}

// The delivery status of a sent SMS, as the service reports it to its sender:
// from the addressee, for the SMS's id.
quelnet::msg smsDelivered(const quelnet::msg& request, const std::string& addressee,
                          const std::string& sender) {
    const auto& sms = request.stsmsreq();
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* status = envelope.mutable_stsmsstatusreq();
    // The report travels as if the addressee had sent it, so the addressee goes into the header
    // and the SMS's author becomes the destination. The transaction id is left for State::deliver
    // to fill.
    status->mutable_sthdrs()->set_smobnu(addressee);
    status->set_esmsstatustype(quelnet::E_SMS_STATUS_TYPE_DELIVERY);
    status->set_sdstmobnu(sender);
    status->set_ssmsid(sms.ssmsid());
    status->set_ullstatustime(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()));
    status->set_sstatus("Delivered");
    status->set_ustatuscode(200);
    status->set_edirection(quelnet::E_INCOMING);
    status->set_smessageid(sms.ssmsid());
    return envelope;
}

std::string kindText(std::int32_t kind) {
    return "kind " + std::to_string(kind);
}

// The number a client logged in as for a number as a sender wrote it: a "+"
// number that is no account stands for the account without the "+" (the form
// the address book holds numbers in).
std::string clientOf(const ScriptedAccountService& account, const std::string& number) {
    // With only "100" registered, "+100" gives "100". With "+100" registered it stays "+100", and
    // with neither registered it is also returned unchanged. The size test keeps a lone "+" from
    // becoming an empty number.
    if (number.size() > 1 && number.front() == '+' && !account.account(number) &&
        account.account(number.substr(1)))
        return number.substr(1);
    return number;
}

// The kinds answered from the relay's own records, not relayed.
bool isRecordAnswer(std::int32_t answerKind) {
    // These answers belong to no table row, yet handle and releaseHistoryPages read their forced
    // codes from the state. setReturnCode needs this list to store such a code there instead of
    // passing it to the account service.
    return answerKind == quelnet::E_BLOCK_NUM_RSP || answerKind == quelnet::E_UNBLOCK_NUM_RSP ||
           answerKind == quelnet::E_PULL_BLOCK_CONTACT_DETAILS_RES ||
           answerKind == quelnet::E_GET_CHAT_HISTORY_LIST_RSP ||
           answerKind == quelnet::E_GET_CALL_HISTORY_LIST_RSP;
}

}  // namespace

// The span points to a constant array with static lifetime, so callers may keep it.
std::span<const RelayRow> relayRows() {
    return kRows;
}

std::span<const RelayRow> callRelayRows() {
    return kCallRows;
}

// What the relay knows, guarded by `mu`. The methods take no lock themselves: the caller must hold
// `mu`, which is not recursive. The callbacks `sink` and `gatewayObserver` run with it held, so
// neither may call a RelayService method that locks the state.
struct RelayService::State {
    mutable std::mutex mu;
    std::vector<RelayRow> rows;
    std::function<void(const std::string&)> sink;

    // One push on its way to one number. It moves between `waiting`, `inFlight` and
    // `acknowledged`; when a number has several connections, each of them gets its own copy with
    // its own transaction id but the same `order`.
    struct Queued {
        std::uint64_t order = 0;  // creation order, kept across re-deliveries
        Push push;
        std::size_t connection = 0;  // in flight on it; 0 while queued
        // How often it was written. Above 0, the next delivery is recorded and logged as a
        // re-delivery.
        int sent = 0;
        bool acknowledged = true;  // false: forgotten once written
    };
    std::uint64_t nextOrder = 1;
    // Goes up with each delivery, so a push that is sent again gets a new id and a late
    // acknowledgement of the earlier delivery finds nothing.
    std::uint64_t nextPushId = kRelayFirstPushId;
    std::map<std::uint64_t, Queued> inFlight;            // by transaction id
    std::map<std::string, std::vector<Queued>> waiting;  // by number, in order
    std::map<std::size_t, std::string> numberOf;         // logged-in connections
    std::map<std::string, std::vector<ReceivedFrame>> frames;
    std::vector<Delivery> deliveries;
    std::vector<std::string> lines;
    // Writes a frame to a connection (through the fault lines in fault mode).
    std::function<void(std::size_t, const WireFrame&)> send;
    // The newest acknowledged pushes, which a restart that forgets sends again.
    std::deque<Queued> acknowledged;
    // Past this count the oldest acknowledged push is dropped, so a forgetting restart sends at
    // most this many again.
    static constexpr std::size_t kKeptAcknowledged = 64;

    // Consulted after `messageCodes`: a code set for one message wins over the code set for its
    // answer kind.
    std::map<std::int32_t, quelnet::retCodes> codes;  // by answer kind
    std::map<std::string, quelnet::retCodes> messageCodes;
    std::map<std::int32_t, int> withheld;  // answer kind -> answers still to drop
    bool holdPages = false;                // history pages wait for releaseHistoryPages()
    std::vector<ReceivedFrame> heldPages;
    // A reset a test has ordered for a number's frame of one kind. `remaining` goes down at each
    // matching frame; the rule fires when it reaches 0 and is then removed, so it works once.
    struct ResetRule {
        std::string number;
        std::int32_t kind;
        Moment when;
        int remaining;
    };
    std::vector<ResetRule> resets;
    std::map<std::string, Group> groups;
    bool groupChecks = true;
    int createdGroups = 0;
    // The telephone gateway the test plays.
    bool gateway = false;
    // Called from handle with `mu` held, before the request is stored and answered.
    std::function<void(const GatewayRequest&)> gatewayObserver;
    std::vector<GatewayRequest> gatewayRequests;
    std::set<std::int32_t> gatewayAcknowledgements;  // kinds that acknowledge its pushes

    // A number as the client that holds it (see clientOf above).
    std::function<std::string(const std::string&)> clientOf;
    // Whether the list names the client, in whichever form it was written.
    bool names(const std::vector<std::string>& list, const std::string& client) const {
        // Both sides must be in client form: the entries are converted here, `client` must already
        // be. A list with "+100" names the client "100" when just "100" is an account.
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& n) { return clientOf(n) == client; });
    }
    // Takes out the client's entries in whatever form they were written, which an exact comparison
    // would miss when a member was added as "+100" and logs in as "100".
    void removeClient(std::vector<std::string>& list, const std::string& client) const {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::string& n) { return clientOf(n) == client; }),
                   list.end());
    }

    // Blocking: (blocker, blocked), both as clients. Nothing the blocked one
    // sends is pushed to the blocker.
    std::set<std::pair<std::string, std::string>> blocked;
    // The same as the blocker wrote the number, for its pull of the list (the
    // client takes that list as the whole set, and unblocks what it lacks).
    std::map<std::string, std::set<std::string>> blockedAsWritten;

    // What the relay passed on, for the history requests: one-to-one chat
    // messages with the receipts they got, and app-to-app calls.
    struct ChatRecord {
        // The whole request is kept, because a history entry repeats many of its fields, including
        // whether the optional ones were set.
        quelnet::chatReq message;
        std::string from;  // the sender's client
        std::string to;    // the addressee's client
        quelnet::chatMessageStatus status = quelnet::E_NOT_DELIVERED;
        std::uint64_t deliveryTime = 0;
        std::uint64_t readTime = 0;
        bool blocked = false;  // never pushed: the addressee had blocked the sender
    };
    std::vector<ChatRecord> chats;
    struct CallRecord {
        std::string id;
        std::string from;
        std::string sentTo;  // the number as the caller wrote it
        std::string to;
        quelnet::callType type = quelnet::E_VOICECALL;
        std::uint64_t start = 0;
        std::optional<std::uint64_t> answer;
        std::uint64_t end = 0;
        bool blocked = false;
    };
    std::vector<CallRecord> calls;

    // Keeps what a relayed one-to-one request tells about a message or a call.
    void record(std::int32_t kind, const Message& body, const std::string& sender,
                const std::string& to, bool wasBlocked) {
        // Called by handle for accepted requests that went to a number, not to a group. Kinds
        // without a case leave no trace. The casts below rely on `body` being the envelope's
        // message for `kind`, which fixes its type.
        const std::string id = messageIdOf(body);
        // The message a receipt is about: the same id, and addressed to the one who now sends the
        // receipt. A receipt from someone else finds nothing and changes nothing.
        const auto chat = [&]() -> ChatRecord* {
            for (auto& c : chats)
                if (c.message.uchatid() == id && c.to == sender) return &c;
            return nullptr;
        };
        // The call with this id in which the sender takes part on either side, since both caller
        // and callee may end it.
        const auto call = [&]() -> CallRecord* {
            for (auto& c : calls)
                if (c.id == id && (c.from == sender || c.to == sender)) return &c;
            return nullptr;
        };
        switch (kind) {
            case quelnet::E_CHAT_RQT: {
                // A client sends a message again when it got no answer. The second copy is pushed
                // like the first, but history must show one entry, so the first record stays as it
                // is.
                for (const auto& c : chats)
                    if (c.message.uchatid() == id && c.from == sender) return;  // sent again
                ChatRecord r;
                r.message.CopyFrom(body);
                r.from = sender;
                r.to = to;
                r.blocked = wasBlocked;
                chats.push_back(std::move(r));
                break;
            }
            case quelnet::E_CHAT_DELIVERY_RQT:
                if (ChatRecord* c = chat()) {
                    const auto& m = static_cast<const quelnet::chatDeliveryReq&>(body);
                    // A delivery receipt may arrive after the read receipt. The maximum keeps
                    // E_READ in that case, which counts on E_READ having a higher enum number than
                    // E_DELIVERED. The first delivery time stays when the receipt comes again.
                    c->status = std::max(c->status, quelnet::E_DELIVERED);
                    if (!c->deliveryTime) c->deliveryTime = m.udeliverytime();
                }
                break;
            case quelnet::E_CHAT_READ_RQT:
                if (ChatRecord* c = chat()) {
                    const auto& m = static_cast<const quelnet::chatReadReq&>(body);
                    c->status = quelnet::E_READ;
                    // A read message was also delivered, so without an earlier delivery receipt
                    // the read time serves for both. A delivery receipt that comes later does not
                    // change it.
                    if (!c->deliveryTime) c->deliveryTime = m.ureadtime();
                    if (!c->readTime) c->readTime = m.ureadtime();
                }
                break;
            case quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RQT: {
                // A start that is sent again must not make a second call, nor reset the times of
                // the first.
                if (call()) return;
                const auto& m = static_cast<const quelnet::directAudioVideoCallStartReq&>(body);
                CallRecord r;
                r.id = id;
                r.from = sender;
                r.sentTo = m.sdstmobnu();
                r.to = to;
                r.type = m.stcalltype();
                // A start time of 0 counts as not given, and the relay's clock is used instead.
                r.start = m.sstarttime() ? m.sstarttime() : nowMillis();
                r.blocked = wasBlocked;
                calls.push_back(std::move(r));
                break;
            }
            case quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RQT:
                // Just the callee's answer counts, and the first one: a repeated answer would
                // otherwise move the answer time.
                if (CallRecord* c = call(); c && c->to == sender && !c->answer)
                    c->answer = nowMillis();
                break;
            case quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT:
                // An `end` of 0 means the call still runs. Whoever ends it first sets the time;
                // the other side's end request changes nothing.
                if (CallRecord* c = call(); c && !c->end) {
                    const auto& m = static_cast<const quelnet::directAudioVideoCallEndReq&>(body);
                    c->end = m.sstoptime() ? m.sstoptime() : nowMillis();
                }
                break;
            default:
                break;
        }
    }

    // Kind 298 or 300 for a 297 or 299 of `owner`: the page at the request's
    // offset (counted from 1) of the owner's messages or calls in the order
    // they were relayed, optionally only those with one number. What a block
    // kept from the owner is not listed.
    quelnet::msg historyPage(std::int32_t kind, const Message& body, const std::string& owner,
                             quelnet::retCodes code) const {
        // The two request types have the same paging fields but no common base class, so the
        // values are read into locals once and the rest works from those.
        const bool chatPage = kind == quelnet::E_GET_CHAT_HISTORY_LIST_RQT;
        std::uint32_t pageSize = 0, offset = 0;
        std::string with;
        if (chatPage) {
            const auto& c = static_cast<const quelnet::getChatHistoryListReq&>(body);
            pageSize = c.spagesize();
            offset = c.soffset();
            with = c.sdstmobnu();
        } else {
            const auto& c = static_cast<const quelnet::getCallHistoryListReq&>(body);
            pageSize = c.spagesize();
            offset = c.soffset();
            with = c.sdstmobnu();
        }
        // Records hold numbers in client form, so the filter must be converted too. Empty means no
        // filter and stays empty.
        with = with.empty() ? with : clientOf(with);
        // Offsets 0 and 1 both mean the first entry.
        const std::size_t first = offset > 0 ? offset - 1 : 0;
        std::uint32_t total = 0;
        quelnet::msg envelope;
        envelope.set_uversion(1);
        // Must be called once for every entry that matches, on the page or not, because it also
        // counts the total. With offset 3 and page size 2, `first` is 2: entries 0 and 1 are
        // passed over, 2 and 3 are on the page, 4 is not, and five matches give a total of 5.
        // Testing `total >= first` first keeps the unsigned difference from wrapping round.
        const auto onPage = [&] {
            const bool in = total >= first && total - first < pageSize;
            ++total;
            return in;
        };
        const auto transId = headerOf(body) ? headerOf(body)->ulltransid() : 0;
        if (chatPage) {
            auto* res = envelope.mutable_stgetchathistorylistres();
            res->set_ulltransid(transId);
            res->set_spagesize(pageSize);
            res->set_ereturncode(code);
            if (code == quelnet::E_200_OK) {
                for (const auto& c : chats) {
                    const bool outgoing = c.from == owner;
                    // The owner sees what they sent, even if it was blocked, and what was sent to
                    // them unless their own block held it back.
                    if (!outgoing && (c.to != owner || c.blocked)) continue;
                    // The other party is the addressee of an outgoing message and the sender of an
                    // incoming one.
                    if (!with.empty() && (outgoing ? c.to : c.from) != with) continue;
                    if (!onPage()) continue;
                    const auto& m = c.message;
                    auto* e = res->add_stchathistorylist();
                    e->set_smobnu(owner);
                    e->set_schatid(m.uchatid());
                    e->set_ssrcmobnu(c.from);
                    // The sender gets the number back as they wrote it, the addressee their own
                    // client form.
                    e->set_sdstmobnu(outgoing ? m.sdstmobnu() : c.to);
                    e->set_ullseqnum(m.useqnum());
                    e->set_ullmessagetime(m.usendtime());
                    e->set_echattype(m.stchattype());
                    e->set_udatalen(m.datalen());
                    e->set_ureportsreq(m.reports_req());
                    e->set_sdata(m.data());
                    // The optional fields are copied only when the message had them, so that the
                    // entry keeps the difference between unset and set to a default.
                    if (m.has_scontenttype()) e->set_scontenttype(m.scontenttype());
                    if (m.has_sthumbnailurl()) e->set_sthumbnailurl(m.sthumbnailurl());
                    if (m.has_sfilename()) e->set_sfilename(m.sfilename());
                    if (m.has_ufilesize()) e->set_ufilesize(m.ufilesize());
                    if (m.has_soldchatid()) e->set_soldchatid(m.soldchatid());
                    if (m.has_bisedit()) e->set_bisedit(m.bisedit());
                    if (m.has_bisreply()) e->set_bisreply(m.bisreply());
                    if (m.has_scaption()) e->set_scaption(m.scaption());
                    if (m.has_scaptioncontenttype())
                        e->set_scaptioncontenttype(m.scaptioncontenttype());
                    if (m.has_bisforward()) e->set_bisforward(m.bisforward());
                    e->set_edirection(outgoing ? quelnet::E_OUTGOING : quelnet::E_INCOMING);
                    e->set_estatus(c.status);
                    e->set_ulldeliverytime(c.deliveryTime);
                    e->set_ullreadtime(c.readTime);
                }
            }
            // Set after the loop, since it counts every match and not just this page's entries. A
            // refused request reports 0.
            res->set_stotalnumberofentries(total);
        } else {
            auto* res = envelope.mutable_stgetcallhistorylistres();
            res->set_ulltransid(transId);
            res->set_spagesize(pageSize);
            res->set_ereturncode(code);
            if (code == quelnet::E_200_OK) {
                for (const auto& c : calls) {
                    const bool outgoing = c.from == owner;
                    if (!outgoing && (c.to != owner || c.blocked)) continue;
                    if (!with.empty() && (outgoing ? c.to : c.from) != with) continue;
                    if (!onPage()) continue;
                    auto* e = res->add_stcallhistorylist();
                    e->set_smobnu(owner);
                    e->set_scallid(c.id);
                    e->set_ssrcmobnu(c.from);
                    e->set_sdstmobnu(outgoing ? c.sentTo : c.to);
                    e->set_ecalltype(c.type);
                    e->set_edirection(outgoing ? quelnet::E_OUTGOING : quelnet::E_INCOMING);
                    // Whether the call was picked up decides this for both sides, so the caller's
                    // own unanswered call is also listed as missed.
                    e->set_estatus(c.answer ? quelnet::E_ANSWERED_CALL : quelnet::E_MISSED_CALL);
                    e->set_ullstarttime(c.start);
                    // A call that has not ended is listed with its start as its end, which gives
                    // it no duration.
                    e->set_ullendtime(c.end ? c.end : c.start);
                    if (c.answer) e->set_ullanswertime(*c.answer);
                }
            }
            res->set_stotalnumberofentries(total);
        }
        return envelope;
    }

    // Return code 7 when the number may not send the row's request.
    quelnet::retCodes permission(const RelayRow& row, const Message& body,
                                 const std::string& number) const {
        if (row.needs == GroupNeeds::Nothing) return quelnet::E_200_OK;
        // A row without a group field of its own falls back to `sGroupID`, the field the group
        // operations use.
        const std::string id =
            stringField(body, row.groupField ? row.groupField : "sGroupID").value_or("");
        const auto g = groups.find(id);
        // Comes before the `groupChecks` test on purpose: switching the checks off lifts the
        // rights, but a group that does not exist is still refused.
        if (g == groups.end()) return quelnet::E_403_FORBIDDEN;
        if (!groupChecks) return quelnet::E_200_OK;
        const bool member = names(g->second.members, number);
        const bool admin = names(g->second.admins, number);
        switch (row.needs) {
            case GroupNeeds::Member:
                return member ? quelnet::E_200_OK : quelnet::E_403_FORBIDDEN;
            case GroupNeeds::Admin:
                return admin ? quelnet::E_200_OK : quelnet::E_403_FORBIDDEN;
            // Posting needs membership, and in an E_NOTIFICATION group an admin's rights as well.
            // A plain member of such a group gets E_403_FORBIDDEN, while an admin who is a member
            // gets E_200_OK.
            case GroupNeeds::PostRight:
                return member && (admin || g->second.type != quelnet::E_NOTIFICATION)
                           ? quelnet::E_200_OK
                           : quelnet::E_403_FORBIDDEN;
            // Has returned at the top already; the case is here so that the switch names every
            // value.
            case GroupNeeds::Nothing:
                break;
        }
        return quelnet::E_200_OK;
    }

    // Applies a group row's step to the table: fills what the answer needs
    // beyond buildAnswer and returns the pushes it makes.
    std::vector<Push> applyGroupStep(const RelayRow& row, const Message& body,
                                     const std::string& sender, quelnet::msg& answer) {
        // handle calls this just for accepted requests and before it turns `answer` into a frame,
        // as the step may still write to it. The pushes are returned, not sent, so that handle can
        // settle the answer first.
        std::vector<Push> pushes;
        const std::string id = stringField(body, "sGroupID").value_or("");
        // Compares in client form, so the sender gets no event about their own action even when
        // the group lists them with a "+". The numbers are returned as the group wrote them;
        // State::route converts them.
        const auto others = [&](const Group& g) {
            std::vector<std::string> out;
            for (const auto& m : g.members)
                if (clientOf(m) != sender) out.push_back(m);
            return out;
        };
        const auto event = [&](const std::string& to, const Group& g,
                               const std::vector<std::string>& numbers,
                               const std::vector<std::string>& admins) {
            pushes.push_back({row.push, to, "", groupEvent(row.push, g, sender, numbers, admins)});
        };
        if (row.step == GroupStep::Create) {
            Group g;
            // The first group is "grp1", the next "grp2", and so on; deleting a group does not
            // free its number.
            g.id = "grp" + std::to_string(++createdGroups);
            g.name = stringField(body, "sName").value_or("");
            g.description = stringField(body, "sDescription").value_or("");
            g.photo = stringField(body, "sProfilePic").value_or("");
            const auto& create = static_cast<const quelnet::createGroupReq&>(body);
            g.type = create.has_egrouptype() ? create.egrouptype() : quelnet::E_PERMANANT;
            // Without a time in the request the group gets a fixed one and not the clock's, so the
            // value is the same from run to run.
            g.creationTime = create.has_creationtime() ? create.creationtime() : 1700000000000;
            // The group starts with its creator as the one member and admin. This step makes no
            // push.
            g.members = {sender};
            g.admins = {sender};
            // Both answers travel in the create answer's field.
            auto* res = answer.mutable_stcreategroupres();
            res->set_ulltransid(create.sthdrs().ulltransid());
            res->set_sgroupid(g.id);
            res->set_ret(quelnet::E_200_OK);
            // Logged before the next line, which moves `g` into the table and leaves its texts
            // unspecified.
            note("group " + g.id + " created by " + sender);
            groups[g.id] = std::move(g);
            return pushes;
        }
        if (row.step == GroupStep::PullList) {
            auto* res = answer.mutable_stpullmygrouplistres();
            // The ids come in the table's text order, so "grp10" is listed before "grp2".
            for (const auto& [gid, g] : groups)
                if (names(g.members, sender)) res->add_sgroupid(gid);
            return pushes;
        }
        const auto it = groups.find(id);
        // Steps that need a right were refused in `permission` when the group is unknown. Pulling
        // the details needs none in the table, so its refusal has to be written into the answer
        // here.
        if (it == groups.end()) {
            if (row.step == GroupStep::PullDetails)
                answer.mutable_stpullmygroupdetailsres()->set_ret(quelnet::E_403_FORBIDDEN);
            return pushes;
        }
        Group& g = it->second;
        switch (row.step) {
            // Example: A adds B and C to a group of A and B. Only C is new, so the count is 1; the
            // pushes then go to B, who is told of C, and to C, who is told of A, B and C. The
            // pushes are made after the list has changed, or C would get none.
            case GroupStep::AddMembers: {
                std::vector<std::string> added;
                for (const auto& n : stringsOf(body, "sUserNumber"))
                    if (!contains(g.members, n)) {
                        addOnce(g.members, n);
                        added.push_back(n);
                    }
                static_cast<quelnet::addUsersToGroupRes*>(mutableSubMessage(answer, row.answer))
                    ->set_ucount(static_cast<std::uint32_t>(added.size()));
                // A new member learns the whole group; the others who joined.
                for (const auto& to : others(g))
                    event(to, g, contains(added, to) ? g.members : added, g.admins);
                break;
            }
            // Goes from the admin list as well, so no admin is left who is not a member. The
            // removed number is no longer among the others and is added back as a target, because
            // it must learn of its removal too.
            case GroupStep::RemoveMember: {
                const std::string removed = stringField(body, "sPhoneNumber").value_or("");
                removeFrom(g.members, removed);
                removeFrom(g.admins, removed);
                auto to = others(g);
                addOnce(to, removed);
                for (const auto& n : to) event(n, g, {removed}, {});
                break;
            }
            case GroupStep::AddAdmins: {
                const auto added = stringsOf(body, "sAdminNumber");
                // A number that is not a member of the group does not become an admin.
                for (const auto& n : added)
                    if (contains(g.members, n)) addOnce(g.admins, n);
                for (const auto& to : others(g)) event(to, g, {}, added);
                break;
            }
            // The number stays a member, so it is among the others and gets the event as well.
            case GroupStep::RemoveAdmin: {
                const std::string removed = stringField(body, "sAdminNumber").value_or("");
                removeFrom(g.admins, removed);
                for (const auto& to : others(g)) event(to, g, {}, {removed});
                break;
            }
            // The sender is taken out first, so the loop can use the member list as it is: the one
            // who left gets no event.
            case GroupStep::Exit:
                removeClient(g.members, sender);
                removeClient(g.admins, sender);
                for (const auto& to : g.members) event(to, g, {sender}, {});
                break;
            case GroupStep::Delete: {
                // Erasing the group ends the life of what `g` refers to, while the events still
                // need its texts and members; hence the copy.
                const Group gone = g;
                groups.erase(it);
                note("group " + gone.id + " deleted by " + sender);
                for (const auto& to : others(gone)) event(to, gone, {}, {});
                break;
            }
            case GroupStep::UpdateInfo: {
                // A missing name keeps the old one, but a missing description or photo clears it:
                // the request gives their new state in full.
                g.name = stringField(body, "sName").value_or(g.name);
                g.description = stringField(body, "sDescription").value_or("");
                g.photo = stringField(body, "sProfilePic").value_or("");
                for (const auto& to : others(g)) event(to, g, {}, {});
                break;
            }
            case GroupStep::SetPermission: {
                // Here the members get the request itself and not a group event, with the sender's
                // number in its header. It is built anew for each member because the push takes it
                // over.
                const auto& req = static_cast<const quelnet::setGroupPermissionsReq&>(body);
                g.type = req.has_egrouptype() ? req.egrouptype() : quelnet::E_PERMANANT;
                for (const auto& to : others(g))
                    if (auto push = buildPush(row.push, body, sender))
                        pushes.push_back({row.push, to, "", std::move(*push)});
                break;
            }
            case GroupStep::PullDetails: {
                auto* res = answer.mutable_stpullmygroupdetailsres();
                // The table gives this row no right to check, so membership is tested here and the
                // refusal goes into the answer.
                if (!names(g.members, sender)) {
                    res->set_ret(quelnet::E_403_FORBIDDEN);
                    break;
                }
                res->set_sname(g.name);
                if (!g.description.empty()) res->set_sdescription(g.description);
                if (!g.photo.empty()) res->set_sprofilepic(g.photo);
                for (const auto& n : g.members) res->add_sgroupcontacts(n);
                for (const auto& n : g.admins) res->add_sadmins(n);
                // The group keeps no creator of its own. Its first admin is named, who is the
                // creator for as long as the creator stays an admin.
                if (!g.admins.empty()) res->set_sgroupcreator(g.admins.front());
                res->set_egrouptype(static_cast<quelnet::groupType>(g.type));
                res->set_creationtime(g.creationTime);
                break;
            }
            default:
                break;
        }
        return pushes;
    }
    // While this is not set, a request for TURN servers is handled by the later branches of
    // handle.
    std::optional<TurnInfo> turn;
    // Presence: when each number last logged in or out (ms since 1970).
    std::map<std::string, std::uint64_t> lastSeen;
    static std::uint64_t nowMillis() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    // Kind 62 for a kind 61: one entry per asked number, "online" while the
    // number holds a connection, else "offline", with its last login or logout.
    quelnet::msg presenceAnswer(const quelnet::getPresenceReq& request) const {
        quelnet::msg envelope;
        envelope.set_uversion(1);
        auto* answer = envelope.mutable_stgetpresres();
        answer->set_ulltransid(request.sthdrs().ulltransid());
        answer->set_ret(quelnet::E_200_OK);
        for (const auto& asked : request.sphonenums()) {
            auto* entry = answer->add_stpresence();
            entry->set_sphonenum(asked);
            entry->set_sstatus(connectionsOf(asked).empty() ? "offline" : "online");
            const auto seen = lastSeen.find(asked);
            // A number that has neither logged in nor out since the relay started reports 0.
            entry->set_stime(seen == lastSeen.end() ? 0 : seen->second);
        }
        return envelope;
    }

    // The sink gets the line before it is moved into the list. It runs with the state locked, so
    // it must not call back into the relay.
    void note(std::string line) {
        if (sink) sink(line);
        lines.push_back(std::move(line));
    }

    // The first match counts. The relay's own rows stand before those a test passes in, so a test
    // cannot replace one by adding a row for the same kind.
    const RelayRow* rowFor(std::int32_t kind) const {
        for (const auto& row : rows)
            if (row.request == kind) return &row;
        return nullptr;
    }
    // The acknowledgement of a push is the kind after it. A row whose pushes are not acknowledged,
    // such as the ringing one, does not count for its push kind, but the copies to the sender's
    // other connections do. Kinds that gatewayPush has registered are looked up last.
    bool isAcknowledgement(std::int32_t kind) const {
        for (const auto& row : rows)
            if ((row.push && row.acknowledged && kind == row.push + 1) ||
                (row.copy && kind == row.copy + 1))
                return true;
        return gatewayAcknowledgements.contains(kind);
    }
    // Expects the number in the form it logged in with; callers that hold a number as someone
    // wrote it convert it first.
    std::vector<std::size_t> connectionsOf(const std::string& number) const {
        std::vector<std::size_t> out;
        for (const auto& [connection, n] : numberOf)
            if (n == number) out.push_back(connection);
        return out;
    }

    // Gives the push its next transaction id and records it in flight on the
    // connection; returns the frame to write.
    WireFrame deliver(Queued q, std::size_t connection) {
        // The caller must write the returned frame itself, either through `send` or among the
        // frames that handle returns. `q` is a copy of the caller's, which allows one push to be
        // delivered to several connections, each with its own id.
        const std::uint64_t id = nextPushId++;
        if (Message* m = mutableSubMessage(q.push.envelope, q.push.kind))
            if (auto* header = mutableHeaderOf(*m)) header->set_ulltransid(id);
        WireFrame frame = envelopeFrame(q.push.kind, q.push.envelope);
        // Recorded before `sent` goes up, so that `sent > 0` still means "was written before".
        deliveries.push_back(
            {id, q.push.kind, q.push.to, connection, q.push.messageId, q.sent > 0});
        note(std::string(q.sent > 0 ? "re-delivery" : "push") + " of " + kindText(q.push.kind) +
             " #" + std::to_string(id) + " to " + q.push.to + " on connection " +
             std::to_string(connection) + " (message " + q.push.messageId + ")");
        ++q.sent;
        q.connection = connection;
        // A push that needs no acknowledgement is forgotten here. If its connection breaks before
        // the client reads it, it is not sent again.
        if (q.acknowledged) inFlight.emplace(id, std::move(q));
        return frame;
    }

    // Puts the push where its creation order belongs, not at the end. With orders 5 and 8 waiting,
    // a push of order 6 that comes back from a broken connection goes between them, so the client
    // gets them in the order they were made.
    void enqueue(Queued q) {
        q.connection = 0;
        auto& queue = waiting[q.push.to];
        const auto at = std::upper_bound(
            queue.begin(), queue.end(), q.order,
            [](std::uint64_t order, const Queued& other) { return order < other.order; });
        queue.insert(at, std::move(q));
    }

    // Sends a new push to every connection of its number, or queues it.
    void route(Push push, std::size_t except = 0, bool acknowledged = true) {
        // From here on the push is kept under the client form, the one the login uses; under
        // another form it would wait in a queue that no login empties.
        push.to = clientOf(push.to);
        const auto targets = connectionsOf(push.to);
        Queued q{nextOrder++, std::move(push), 0, 0, acknowledged};
        std::size_t sent = 0;
        for (std::size_t connection : targets) {
            if (connection == except) continue;
            // Called with the state locked. `send` then takes the fault lines' lock, which is the
            // order the two locks must keep.
            send(connection, deliver(q, connection));
            ++sent;
        }
        // Nothing was written, be it that the number is offline or that its one connection was the
        // excepted one. The push then waits for the next login.
        if (sent == 0) {
            note("queued " + kindText(q.push.kind) + " for " + q.push.to + " (message " +
                 q.push.messageId + ")");
            enqueue(std::move(q));
        }
    }

    // The connection is gone or logged out: its unacknowledged pushes wait again.
    void forget(std::size_t connection) {
        // Finds nothing when the connection has logged out before it ends, so the second call
        // neither changes the last-seen time nor writes a line.
        const auto it = numberOf.find(connection);
        if (it == numberOf.end()) return;
        const std::string number = it->second;
        numberOf.erase(it);
        lastSeen[number] = nowMillis();
        std::size_t again = 0;
        for (auto p = inFlight.begin(); p != inFlight.end();) {
            if (p->second.connection == connection) {
                // The entry is moved out first and erased after; its waiting list is sorted by
                // `order`, so the sequence of ids here does not matter.
                enqueue(std::move(p->second));
                p = inFlight.erase(p);
                ++again;
            } else {
                ++p;
            }
        }
        note("connection " + std::to_string(connection) + " of " + number + " ended; " +
             std::to_string(again) + " unacknowledged push(es) queued again");
    }
};

// The fault mode's lines: per connection and direction, the frames not yet
// handled (from the client) or written (to it), in order. Lock order: the
// relay's state first, then these.
struct RelayService::Faults {
    using Clock = std::chrono::steady_clock;
    // Guards the members below. While it is held the state's lock must not be taken, which is why
    // log lines are gathered in `notes` and written later.
    std::mutex mu;
    std::condition_variable cv;
    std::thread worker;
    bool stop = false;
    bool active = false;  // frames go through the lines
    FaultPlan plan;
    const Clock::time_point start = Clock::now();

    // A frame on a line with the fault that was decided for it on arrival. A cut marker carries no
    // frame to send, just the connection.
    struct Entry {
        ReceivedFrame frame;
        FaultPlan::Decision decision;
        bool cutMarker = false;  // the connection is cut once the frames before it are written
        bool started = false;    // a delay or a swap has begun
        // Until when a swap waits for a second frame; a delay uses the line's `heldUntil` instead.
        Clock::time_point deadline;
    };
    struct Line {
        std::deque<Entry> entries;
        Clock::time_point heldUntil;
        std::uint64_t count = 0;  // frames seen, for the plan's index
    };
    std::map<std::size_t, Line> in, out;
    // `seen` keeps the connections from which a frame has come, which is how faultIn recognises a
    // new one and how `restart` knows what to reset. Once a connection is in `cut`, its frames are
    // ignored and nothing more is written to it.
    std::set<std::size_t> seen, cut;
    std::map<std::size_t, Clock::time_point> ignored;  // until when; then cut
    std::map<std::size_t, std::string> numbers;        // the connections' logins, as last seen
    Clock::time_point refuseUntil, ignoreUntil;
    std::vector<FaultRecord> records;
    std::vector<std::string> notes;  // for the relay's log, written outside this lock

    std::chrono::milliseconds since() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    // Needs the lock held. Connection 0 and kind 0 mean that the fault concerns no single
    // connection or frame; toString then leaves them out.
    void record(std::size_t connection, FaultDirection direction, std::int32_t kind,
                std::string fault) {
        const auto number = numbers.find(connection);
        FaultRecord r{since(),   connection, number == numbers.end() ? "" : number->second,
                      direction, kind,       std::move(fault)};
        notes.push_back("fault: " + toString(r));
        records.push_back(std::move(r));
    }
    // Frames still on the lines are lost, as they would be with a broken connection. It erases the
    // Line objects, so it must not run while `pump` works on one of them.
    void drop(std::size_t connection) {
        in.erase(connection);
        out.erase(connection);
    }
    // Takes what is due from the line: `emit(entry, times)` for the frames to
    // pass on, `cutNow()` when the connection is to be cut (the line is then gone).
    template <typename Emit, typename Cut>
    void pump(Line& line, FaultDirection direction, Clock::time_point now, Emit emit, Cut cutNow) {
        auto& q = line.entries;
        while (!q.empty()) {
            // A held line stops altogether: the frames behind a delayed one wait as well, so a
            // delay does not change their order.
            if (now < line.heldUntil) return;
            Entry& e = q.front();
            if (e.cutMarker) return cutNow();
            switch (e.decision.fault) {
                case FrameFault::Delay:
                    // Works in two rounds. The first sets `heldUntil` and goes back to the top of
                    // the loop, which returns because the time is not reached; the round after
                    // that time finds `started` set and passes the frame on.
                    if (!e.started) {
                        e.started = true;
                        line.heldUntil = now + e.decision.delay;
                        record(e.frame.connection, direction, e.frame.kind,
                               "delay " + std::to_string(e.decision.delay.count()) + " ms");
                        continue;
                    }
                    emit(e, 1);
                    q.pop_front();
                    break;
                case FrameFault::Swap:
                    // With A to be swapped and B behind it, B goes out and then A, both once: a
                    // fault decided for B itself is not carried out. The frames are moved out
                    // before the queue is popped, as the references into it would not survive.
                    if (q.size() >= 2 && !q[1].cutMarker) {
                        Entry first = std::move(q[0]);
                        Entry second = std::move(q[1]);
                        q.pop_front();
                        q.pop_front();
                        record(first.frame.connection, direction, first.frame.kind,
                               "swap with kind " + std::to_string(second.frame.kind));
                        emit(second, 1);
                        emit(first, 1);
                    } else if (q.size() >= 2 || (e.started && now >= e.deadline)) {
                        emit(e, 1);  // nothing to swap with
                        q.pop_front();
                    } else {
                        // The deadline is set in the first round alone; setting it at each wake-up
                        // would let the frame wait without end.
                        if (!e.started) {
                            e.started = true;
                            e.deadline = now + plan.swapWait;
                        }
                        return;
                    }
                    break;
                case FrameFault::Double:
                    record(e.frame.connection, direction, e.frame.kind, "double");
                    emit(e, 2);
                    q.pop_front();
                    break;
                case FrameFault::DropAndCut:
                    record(e.frame.connection, direction, e.frame.kind, "drop and cut");
                    // The frame is left on the line, since the caller drops the whole line when it
                    // cuts the connection.
                    return cutNow();
                case FrameFault::Pass:
                    emit(e, 1);
                    q.pop_front();
                    break;
            }
        }
    }
    // Starts the lines' thread once (with the lock held).
    template <typename Run>
    void ensureWorker(Run run) {
        // A thread object is not joinable until a thread was started in it, so later calls do
        // nothing. The new thread first waits for the lock that the caller still holds.
        if (!worker.joinable()) worker = std::thread(std::move(run));
    }
    // When the worker next has something to do.
    Clock::time_point nextDue(Clock::time_point now) const {
        // Wakes at least once a second even when nothing is due; a change to the lines wakes it
        // earlier through `cv`.
        Clock::time_point next = now + std::chrono::seconds(1);
        for (const auto& [c, until] : ignored) next = std::min(next, until);
        for (const auto* lines : {&in, &out})
            for (const auto& [c, line] : *lines) {
                if (line.entries.empty()) continue;
                // The front entry of a held line cannot go before the hold ends, whatever its own
                // state.
                if (now < line.heldUntil) {
                    next = std::min(next, line.heldUntil);
                    continue;
                }
                const Entry& e = line.entries.front();
                // A swap that has begun is due at its deadline, an entry not yet begun at once.
                next = std::min(next, e.started ? e.deadline : now);
            }
        return next;
    }
};

RelayService::RelayService(Options options, std::vector<RelayRow> rows)
    : state_(std::make_unique<State>()),
      faults_(std::make_unique<Faults>()),
      account_(std::move(options)) {
    // rowFor takes the first match, so this order gives the built-in rows precedence over those of
    // the test.
    state_->rows.assign(kRows.begin(), kRows.end());
    state_->rows.insert(state_->rows.end(), kCallRows.begin(), kCallRows.end());
    state_->rows.insert(state_->rows.end(), rows.begin(), rows.end());
    // The state has no account service of its own and reaches it, and the relay's `send`, through
    // these two functions.
    state_->clientOf = [this](const std::string& n) { return clientOf(account_, n); };
    state_->send = [this](std::size_t c, const WireFrame& f) { send(c, f); };
    // Set last, when the rows and functions that a frame needs are in place.
    account_.loopback().setFrameHandler([this](const ReceivedFrame& f) { return faultIn(f); });
    account_.loopback().setConnectionEnded([this](std::size_t c) { connectionEnded(c); });
}

RelayService::~RelayService() {
    {
        // The flag is set under the lock so that the worker cannot miss it between its test and
        // its wait. The lock must be released before the join, as the worker needs it to leave its
        // loop.
        std::lock_guard lock(faults_->mu);
        faults_->stop = true;
    }
    faults_->cv.notify_all();
    if (faults_->worker.joinable()) faults_->worker.join();
    // The handlers hold `this`, so they are taken off before the members go, but after the join,
    // since the worker still uses the service until then.
    account_.loopback().setFrameHandler(nullptr);
    account_.loopback().setConnectionEnded(nullptr);
}

std::uint16_t RelayService::port() const {
    return account_.port();
}

ScriptedAccountService& RelayService::account() {
    return account_;
}

LoopbackService& RelayService::loopback() {
    return account_.loopback();
}

void RelayService::connectionEnded(std::size_t connection) {
    {
        // The two locks are taken one after the other, not nested. The state puts the
        // unacknowledged pushes back in their queue; the lines then drop what was still to be
        // handled or written.
        std::lock_guard lock(state_->mu);
        state_->forget(connection);
    }
    std::lock_guard lock(faults_->mu);
    faults_->drop(connection);
}

// Decides what a frame does, with the state locked throughout. The order of the branches matters:
// acknowledgements come before the table rows, and a kind that nothing claims goes to the account
// service. The returned frames are for the sending connection and are written by the caller, while
// frames for others go out from here through `s.send`.
LoopbackService::Answer RelayService::handle(const ReceivedFrame& frame) {
    LoopbackService::Answer out;
    const auto envelope = parseEnvelope(frame);

    std::lock_guard lock(state_->mu);
    State& s = *state_;
    const Message* body = envelope ? subMessage(*envelope, frame.kind) : nullptr;
    const auto* header = body ? headerOf(*body) : nullptr;

    // Whose frame: the connection's login, or the number a login request names.
    std::string number;
    // A login request has no login yet, so it is filed under the number it names, whether or not
    // the login then succeeds. Other frames before a login have no number and are not kept.
    if (auto it = s.numberOf.find(frame.connection); it != s.numberOf.end())
        number = it->second;
    else if (frame.kind == quelnet::E_LOGIN_RQT && header)
        number = header->smobnu();
    if (!number.empty()) s.frames[number].push_back(frame);

    std::optional<Moment> reset;
    if (!number.empty()) {
        for (auto it = s.resets.begin(); it != s.resets.end();) {
            // The counter goes down only when number and kind match. A rule set for the 3rd such
            // frame goes 3, 2, 1 and fires when it reaches 0 at the third.
            if (it->number == number && it->kind == frame.kind && --it->remaining == 0) {
                reset = it->when;
                it = s.resets.erase(it);
            } else {
                ++it;
            }
        }
    }
    const auto resetNumber = [&] {
        s.note("reset of " + number + " at its " + kindText(frame.kind) +
               (*reset == Moment::BeforeAnswer ? ", before the answer" : ", after the answer"));
        // The number's other connections are reset at once. This one is reset by the caller after
        // it has written the returned frames; resetting it here would lose the answer.
        for (std::size_t connection : s.connectionsOf(number))
            if (connection != frame.connection) account_.loopback().resetConnection(connection);
        out.resetAfter = true;
    };
    // The client's request is kept among its frames but has no effect: it is neither answered nor
    // relayed, as if it had been lost on the way.
    if (reset == Moment::BeforeAnswer) {
        resetNumber();
        return out;
    }

    if (frame.kind == quelnet::E_GET_STUN_TURN_RQT && s.turn && header) {
        // The test's TURN server, as the service names its own.
        quelnet::msg answer;
        answer.set_uversion(1);
        auto* res = answer.mutable_stgetstunturnres();
        res->set_ulltransid(header->ulltransid());
        res->set_ereturncode(quelnet::E_200_OK);
        res->set_sreturnphrase("Ok");
        auto* info = res->add_ststunturninfo();
        info->set_sstunurl(s.turn->host);
        info->set_sstunport(static_cast<std::uint64_t>(s.turn->port));
        info->set_sturnurl(s.turn->host);
        info->set_sturnport(static_cast<std::uint64_t>(s.turn->port));
        info->set_etxtype(quelnet::E_TRANSPORT_UDP);
        info->set_sturnusername(s.turn->username);
        info->set_sturnpassword(s.turn->password);
        out.frames.push_back(envelopeFrame(quelnet::E_GET_STUN_TURN_RSP, answer));
    } else if (s.isAcknowledgement(frame.kind)) {
        const std::optional<std::uint64_t> id = [&]() -> std::optional<std::uint64_t> {
            if (!body) return std::nullopt;
            const FieldDescriptor* f = body->GetDescriptor()->FindFieldByName("ullTransId");
            if (!f || f->type() != FieldDescriptor::TYPE_UINT64) return std::nullopt;
            return body->GetReflection()->GetUInt64(*body, f);
        }();
        const auto it = id ? s.inFlight.find(*id) : s.inFlight.end();
        // An acknowledgement counts only on the connection the push was written to. On another one
        // it is noted as unknown and the push stays in flight.
        if (it != s.inFlight.end() && it->second.connection == frame.connection) {
            // Kept for a restart that forgets. Its `sent` count goes with it, so that delivery is
            // recorded as a re-delivery.
            s.acknowledged.push_back(std::move(it->second));
            if (s.acknowledged.size() > State::kKeptAcknowledged) s.acknowledged.pop_front();
            s.inFlight.erase(it);
        } else {
            s.note("acknowledgement " + kindText(frame.kind) + " of unknown push #" +
                   (id ? std::to_string(*id) : std::string("(none)")) + " on connection " +
                   std::to_string(frame.connection));
        }
    } else if (s.gateway && isGatewayRequest(frame.kind) && body && !number.empty()) {
        GatewayRequest request{frame.kind, number, *envelope};
        // The observer sees the request before the client gets its answer. It runs with the state
        // locked, so it must not call the relay from this thread.
        if (s.gatewayObserver) s.gatewayObserver(request);
        s.gatewayRequests.push_back(std::move(request));
        const std::int32_t answerKind = frame.kind + 1;
        const auto code = s.codes.find(answerKind);
        s.note(kindText(frame.kind) + " from " + number + " to the gateway");
        out.frames.push_back(envelopeFrame(
            answerKind, buildAnswer(answerKind, *body, number,
                                    code == s.codes.end() ? quelnet::E_200_OK : code->second)));
    } else if (frame.kind == quelnet::E_GET_PRESENCE_RQT && envelope &&
               envelope->has_stgetpresreq() && !number.empty()) {
        out.frames.push_back(
            envelopeFrame(quelnet::E_GET_PRESENCE_RSP, s.presenceAnswer(envelope->stgetpresreq())));
    } else if (frame.kind == quelnet::E_PULL_BLOCK_CONTACT_DETAILS_REQ && body && !number.empty()) {
        const std::int32_t answerKind = quelnet::E_PULL_BLOCK_CONTACT_DETAILS_RES;
        const auto forced = s.codes.find(answerKind);
        const quelnet::retCodes code = forced == s.codes.end() ? quelnet::E_200_OK : forced->second;
        quelnet::msg answer = buildAnswer(answerKind, *body, number, code);
        if (code == quelnet::E_200_OK) {
            auto* res = answer.mutable_stpullblockcontactdetailsres();
            // The numbers go back as the client wrote them. Converted ones would differ from the
            // client's own list, and it would take them for other numbers.
            if (auto it = s.blockedAsWritten.find(number); it != s.blockedAsWritten.end())
                for (const auto& n : it->second) res->add_scontact(n);
        }
        out.frames.push_back(envelopeFrame(answerKind, answer));
    } else if ((frame.kind == quelnet::E_BLOCK_NUM_RQT ||
                frame.kind == quelnet::E_UNBLOCK_NUM_RQT ||
                frame.kind == quelnet::E_GET_CHAT_HISTORY_LIST_RQT ||
                frame.kind == quelnet::E_GET_CALL_HISTORY_LIST_RQT) &&
               body && !number.empty()) {
        const std::int32_t answerKind = frame.kind + 1;
        const auto forced = s.codes.find(answerKind);
        const quelnet::retCodes code = forced == s.codes.end() ? quelnet::E_200_OK : forced->second;
        if (frame.kind == quelnet::E_BLOCK_NUM_RQT || frame.kind == quelnet::E_UNBLOCK_NUM_RQT) {
            const std::string written = stringField(*body, "sPhoneNums").value_or("");
            const std::string other = s.clientOf(written);
            const bool block = frame.kind == quelnet::E_BLOCK_NUM_RQT;
            // A refused request must not change the lists, and an empty number would block nobody.
            if (code == quelnet::E_200_OK && !other.empty()) {
                auto& list = s.blockedAsWritten[number];
                if (block) {
                    // Kept twice: in client form for the test whether to push, and as written for
                    // the blocker's own list.
                    s.blocked.emplace(number, other);
                    list.insert(written);
                } else {
                    s.blocked.erase({number, other});
                    // Takes out every form of the number, so that unblocking "100" also removes a
                    // "+100" that stands for the same client.
                    std::erase_if(list,
                                  [&](const std::string& n) { return s.clientOf(n) == other; });
                }
                s.note(number + (block ? " blocked " : " unblocked ") + other);
            }
            out.frames.push_back(
                envelopeFrame(answerKind, buildAnswer(answerKind, *body, number, code)));
        } else if (s.holdPages) {
            s.note(kindText(frame.kind) + " from " + number + " held");
            // The frame is kept, not an answer, as the page is made from the records at the time
            // of release.
            s.heldPages.push_back(frame);
        } else {
            out.frames.push_back(
                envelopeFrame(answerKind, s.historyPage(frame.kind, *body, number, code)));
        }
    } else if (const RelayRow* row = s.rowFor(frame.kind)) {
        if (number.empty() || !body) {
            s.note(kindText(frame.kind) + " on connection " + std::to_string(frame.connection) +
                   (body ? " before any login" : " without its message") + ": not answered");
        } else {
            const std::string messageId = messageIdOf(*body);
            std::string addressee = stringField(*body, row->numberField).value_or("");
            std::string client = addressee;
            // The "+" goes unless an account has the number with it. So "+100" becomes "100" even
            // if there is no such account yet, and the push waits under the number a client would
            // log in with.
            if (!client.empty() && client.front() == '+' && !account_.account(client))
                client.erase(0, 1);
            const bool toGateway =
                row->gatewayForOthers && !addressee.empty() && !account_.account(client);
            // Starts with the one addressee. A telephone number in an SMS empties the list, and a
            // group replaces it with its members.
            std::vector<std::string> recipients{client};
            if (row->sms && !account_.account(client)) recipients.clear();  // a telephone
            bool toGroup = false;
            if (auto groupId = stringField(*body, row->groupField); groupId && !groupId->empty()) {
                // The group is the addressee its sender is answered about.
                toGroup = true;
                // The answer then carries the group's id where it otherwise carries the number.
                addressee = *groupId;
                recipients.clear();
                if (auto g = s.groups.find(*groupId); g != s.groups.end()) {
                    // The sender's other connections are served by the copies further down, so the
                    // sender is left out here.
                    for (const auto& member : g->second.members)
                        if (s.clientOf(member) != number) recipients.push_back(member);
                } else {
                    s.note(kindText(frame.kind) + " to unknown group " + *groupId);
                }
            }
            // Returns before the rights, codes and records below: the account service alone
            // decides on the answer, and the call does not appear in the history.
            if (toGateway) {
                s.note(kindText(frame.kind) + " from " + number + " to " + addressee +
                       ", no client: to the gateway");
                out.frames = account_.respondTo(frame);
                if (reset == Moment::AfterAnswer) resetNumber();
                return out;
            }
            // The first that applies decides: a missing right, then the code set for this message,
            // then the code set for the answer kind.
            quelnet::retCodes code = s.permission(*row, *body, number);
            if (code != quelnet::E_200_OK)
                s.note(kindText(frame.kind) + " from " + number + " refused: not allowed");
            else if (auto c = s.messageCodes.find(messageId);
                     !messageId.empty() && c != s.messageCodes.end())
                code = c->second;
            else if (auto k = s.codes.find(row->answer); row->answer && k != s.codes.end())
                code = k->second;

            quelnet::msg answer =
                row->answer ? buildAnswer(row->answer, *body, addressee, code) : quelnet::msg{};
            std::vector<Push> groupPushes;
            // Before the answer becomes a frame, because the step writes the group id, the count
            // or the details into it. A refused request leaves the table unchanged.
            if (code == quelnet::E_200_OK && row->step != GroupStep::None)
                groupPushes = s.applyGroupStep(*row, *body, number, answer);
            if (row->answer) {
                // Only the answer is dropped. The group step has been done and the pushes below
                // still go out, so the client sees a request that worked but got no reply.
                auto& drop = s.withheld[row->answer];
                if (drop > 0) {
                    --drop;
                    s.note("answer " + kindText(row->answer) + " to " + number + " withheld");
                } else {
                    out.frames.push_back(envelopeFrame(row->answer, answer));
                }
            }
            for (auto& push : groupPushes) s.route(std::move(push));
            if (row->sms && code == quelnet::E_200_OK) {
                // Right behind the answer, on the sending connection.
                State::Queued status{s.nextOrder++,
                                     {quelnet::E_SMS_STATUS_RQT, number, messageId,
                                      smsDelivered(*envelope, addressee, number)},
                                     0,
                                     0,
                                     false};
                out.frames.push_back(s.deliver(std::move(status), frame.connection));
            }
            // Rows with a group step have made their pushes above.
            if (code == quelnet::E_200_OK && row->step == GroupStep::None) {
                // One-to-one: nothing goes to a client that blocked the sender.
                const bool blocked = !toGroup && !row->sms && s.blocked.contains({client, number});
                if (blocked) {
                    s.note(kindText(frame.kind) + " from " + number + " not pushed: " + client +
                           " blocked " + number);
                    recipients.clear();
                }
                // Records blocked messages too, marked as such: the sender's history shows them,
                // the addressee's does not.
                if (!toGroup) s.record(frame.kind, *body, number, client, blocked);
                for (const auto& to : recipients) {
                    // A row without a number field leaves an empty recipient when the request
                    // names no group either.
                    if (to.empty()) continue;
                    if (auto push = buildPush(row->push, *body, number))
                        s.route({row->push, to, messageId, std::move(*push)}, 0, row->acknowledged);
                }
                if (row->copy) {
                    for (std::size_t other : s.connectionsOf(number)) {
                        // The sending connection has the message already. If there is no other,
                        // nothing is queued; but a copy in flight on a connection that ends does
                        // wait for the next login.
                        if (other == frame.connection) continue;
                        auto copy = buildPush(row->copy, *body, number);
                        // The row's kinds do not fit together, and that is the same for the
                        // remaining connections.
                        if (!copy) break;
                        State::Queued q{s.nextOrder++, {row->copy, number, messageId, *copy}, 0, 0};
                        s.send(other, s.deliver(std::move(q), other));
                    }
                }
            }
        }
    } else {
        auto answers = account_.respondTo(frame);
        if (frame.kind == quelnet::E_LOGIN_RQT || frame.kind == quelnet::E_LOGOUT_RQT) {
            // Asked after the account service has handled the frame, so it tells the outcome of
            // the login or logout, not the state before it.
            const auto who = account_.loggedIn(frame.connection);
            const bool known = s.numberOf.contains(frame.connection);
            if (!who && known) s.forget(frame.connection);
            if (who && !known) {
                // The one place where a connection gets its number. Relaying, pushes and presence
                // all go by this table.
                s.numberOf[frame.connection] = *who;
                s.lastSeen[*who] = State::nowMillis();
                s.note(*who + " logged in on connection " + std::to_string(frame.connection));
                out.frames = std::move(answers);
                // What waited for the number goes out right behind the login answer.
                auto queue = std::move(s.waiting[*who]);
                s.waiting.erase(*who);
                for (auto& q : queue)
                    out.frames.push_back(s.deliver(std::move(q), frame.connection));
            }
        }
        // For a new login the answers have been moved already and stand before the pushes.
        if (out.frames.empty() && !answers.empty()) out.frames = std::move(answers);
        if (out.frames.empty())
            s.note(kindText(frame.kind) + " on connection " + std::to_string(frame.connection) +
                   ": not answered");
    }
    if (reset == Moment::AfterAnswer) resetNumber();
    return out;
}

std::vector<ReceivedFrame> RelayService::framesFrom(const std::string& number) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->frames.find(number);
    return it == state_->frames.end() ? std::vector<ReceivedFrame>{} : it->second;
}

std::vector<std::size_t> RelayService::connections(const std::string& number) const {
    std::lock_guard lock(state_->mu);
    return state_->connectionsOf(number);
}

// Looked up exactly as given, so the number must be in the form its client logs in with.
std::vector<RelayService::Push> RelayService::queuedPushes(const std::string& number) const {
    std::lock_guard lock(state_->mu);
    std::vector<Push> out;
    if (auto it = state_->waiting.find(number); it != state_->waiting.end())
        for (const auto& q : it->second) out.push_back(q.push);
    return out;
}

// In the order of their transaction ids. A push written to two connections of the number is listed
// twice until one of them acknowledges it.
std::vector<RelayService::Push> RelayService::unacknowledgedPushes(
    const std::string& number) const {
    std::lock_guard lock(state_->mu);
    std::vector<Push> out;
    for (const auto& [id, q] : state_->inFlight)
        if (q.push.to == number) out.push_back(q.push);
    return out;
}

std::vector<RelayService::Delivery> RelayService::deliveries() const {
    std::lock_guard lock(state_->mu);
    return state_->deliveries;
}

std::vector<std::string> RelayService::log() const {
    std::lock_guard lock(state_->mu);
    return state_->lines;
}

// Gets the lines written from now on, not the earlier ones.
void RelayService::setLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(state_->mu);
    state_->sink = std::move(sink);
}

void RelayService::setReturnCode(std::int32_t answerKind, quelnet::retCodes code) {
    std::lock_guard lock(state_->mu);
    // A code works only where the answer is built. The kinds listed here are answered by the relay
    // from `codes`; for the others the account service must know the code.
    const bool relayed = isGatewayRequest(answerKind - 1) || isRecordAnswer(answerKind) ||
                         std::any_of(state_->rows.begin(), state_->rows.end(),
                                     [&](const RelayRow& r) { return r.answer == answerKind; });
    if (relayed)
        state_->codes[answerKind] = code;
    else
        account_.setReturnCode(answerKind, code);
}

void RelayService::clearReturnCode(std::int32_t answerKind) {
    std::lock_guard lock(state_->mu);
    // Cleared in both places, so the caller need not know which of them answers the kind. Codes
    // set for single messages stay.
    state_->codes.erase(answerKind);
    account_.clearReturnCode(answerKind);
}

void RelayService::setReturnCodeForMessage(const std::string& messageId, quelnet::retCodes code) {
    std::lock_guard lock(state_->mu);
    // Applies to every table request that carries this id, receipts included, unless the sender
    // lacks the right for it.
    state_->messageCodes[messageId] = code;
}

void RelayService::withholdAnswers(std::int32_t answerKind, int count) {
    std::lock_guard lock(state_->mu);
    // Adds to what is still to be withheld: two calls with 1 drop two answers. The count is used
    // up by the answers of table rows.
    state_->withheld[answerKind] += count;
}

void RelayService::resetNow(const std::string& number) {
    std::lock_guard lock(state_->mu);
    state_->note("reset of " + number + " now");
    // connectionEnded takes this same lock, so resetConnection must not report the end from within
    // the call.
    for (std::size_t connection : state_->connectionsOf(number))
        account_.loopback().resetConnection(connection);
}

void RelayService::resetAt(const std::string& number, std::int32_t kind, Moment when, int nth) {
    std::lock_guard lock(state_->mu);
    // A count below 1 is taken as 1, as the counter is lowered before it is compared with 0.
    state_->resets.push_back({number, kind, when, std::max(nth, 1)});
}

void RelayService::holdHistoryPages() {
    std::lock_guard lock(state_->mu);
    state_->holdPages = true;
}

void RelayService::releaseHistoryPages() {
    std::lock_guard lock(state_->mu);
    State& s = *state_;
    // Set first and under the lock that handle needs too, so a request that comes in now is
    // answered directly after these.
    s.holdPages = false;
    for (const auto& frame : std::exchange(s.heldPages, {})) {
        // Answered now, for whoever is logged in on its connection now.
        const auto login = s.numberOf.find(frame.connection);
        const auto envelope = parseEnvelope(frame);
        const Message* body = envelope ? subMessage(*envelope, frame.kind) : nullptr;
        if (login == s.numberOf.end() || !body) {
            s.note("held " + kindText(frame.kind) + " dropped: its connection has no login");
            continue;
        }
        const std::int32_t answerKind = frame.kind + 1;
        const auto forced = s.codes.find(answerKind);
        // The code as it is at the release, not as it was when the request arrived.
        const quelnet::retCodes code = forced == s.codes.end() ? quelnet::E_200_OK : forced->second;
        s.note("held " + kindText(frame.kind) + " answered for " + login->second);
        // Through `send`, so that in fault mode these answers take the lines like others do.
        s.send(frame.connection,
               envelopeFrame(answerKind, s.historyPage(frame.kind, *body, login->second, code)));
    }
}

void RelayService::push(const std::string& to, std::int32_t kind, quelnet::msg envelope) {
    std::lock_guard lock(state_->mu);
    // `kind` must be the one whose message the envelope holds, or the push has no message id. Its
    // acknowledgement, kind + 1, is recognised when a row pushes or copies the kind or when
    // gatewayPush has registered it.
    const Message* body = subMessage(envelope, kind);
    std::string messageId = body ? messageIdOf(*body) : std::string();
    state_->route({kind, to, std::move(messageId), std::move(envelope)});
}

void RelayService::setTurnServer(std::optional<TurnInfo> turn) {
    std::lock_guard lock(state_->mu);
    state_->turn = std::move(turn);
}

void RelayService::setStorage(ScriptedAccountService::Storage storage) {
    account_.setStorage(std::move(storage));
}

void RelayService::setGroupChecks(bool checked) {
    std::lock_guard lock(state_->mu);
    state_->groupChecks = checked;
}

void RelayService::setGroup(Group group) {
    std::lock_guard lock(state_->mu);
    // Copied first because the group is moved into the entry its id names. A group with that id is
    // replaced; created groups take "grp1", "grp2" and so on, so a test's own ids should differ
    // from those.
    std::string id = group.id;
    state_->groups[id] = std::move(group);
}

std::optional<RelayService::Group> RelayService::group(const std::string& id) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->groups.find(id);
    return it == state_->groups.end() ? std::nullopt : std::optional(it->second);
}

void RelayService::playGateway(std::function<void(const GatewayRequest&)> observer) {
    std::lock_guard lock(state_->mu);
    // From now on the gateway's kinds are answered by the relay and kept for gatewayRequests;
    // nothing turns this off again.
    state_->gateway = true;
    state_->gatewayObserver = std::move(observer);
}

std::vector<RelayService::GatewayRequest> RelayService::gatewayRequests() const {
    std::lock_guard lock(state_->mu);
    return state_->gatewayRequests;
}

void RelayService::gatewayPush(const std::string& to, std::int32_t kind, quelnet::msg envelope,
                               bool acknowledged) {
    std::lock_guard lock(state_->mu);
    // Without this the client's answer would be treated as a request and the push would stay in
    // flight. The kind stays registered for later pushes too.
    if (acknowledged) state_->gatewayAcknowledgements.insert(kind + 1);
    const Message* body = subMessage(envelope, kind);
    std::string messageId = body ? messageIdOf(*body) : std::string();
    state_->note("gateway " + kindText(kind) + " to " + to);
    state_->route({kind, to, std::move(messageId), std::move(envelope)}, 0, acknowledged);
}

// --- fault mode ---

namespace {

// SplitMix64: one well-mixed number per input, so that a decision depends on
// the seed and the frame's place alone.
std::uint64_t mix(std::uint64_t x) {
    // The added constant keeps an input of 0 from giving 0, which the steps below would leave
    // unchanged. Each step can be undone, so different inputs give different results.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

std::string toString(const FaultRecord& r) {
    // A doubled frame of kind 5 from connection 3 of number 100 at 120 ms reads "120 ms: double of
    // kind 5 from connection 3 (100)". A restart has neither kind nor connection and ends after
    // its description.
    std::string text = std::to_string(r.at.count()) + " ms: " + r.fault;
    if (r.kind) text += " of kind " + std::to_string(r.kind);
    if (r.connection) {
        text += r.direction == FaultDirection::FromClient ? " from" : " to";
        text += " connection " + std::to_string(r.connection);
        if (!r.number.empty()) text += " (" + r.number + ")";
    }
    return text;
}

FaultPlan FaultPlan::everyKind(std::uint64_t seed) {
    FaultPlan plan;
    plan.seed = seed;
    // In thousandths of the frames. Of the 1000 rolls `decide` can make, 0 to 7 cut, 8 to 32
    // delay, 33 to 47 double and 48 to 62 swap; the other 937 leave the frame alone.
    plan.delayPerMille = 25;
    plan.doublePerMille = 15;
    plan.swapPerMille = 15;
    plan.cutPerMille = 8;
    return plan;
}

FaultPlan::Decision FaultPlan::decide(std::size_t connection, FaultDirection direction,
                                      std::uint64_t index) const {
    if (!(direction == FaultDirection::FromClient ? fromClient : toClient)) return {};
    // The index is shifted by one bit to leave the lowest bit to the direction; otherwise frame 1
    // one way and frame 0 the other way would get the same decision. The result depends on nothing
    // else, so a seed gives the same faults again for the same frames.
    const std::uint64_t h = mix(mix(mix(seed) ^ connection) ^
                                (direction == FaultDirection::ToClient ? 1 : 0) ^ (index << 1));
    int roll = static_cast<int>(h % 1000);
    const std::uint64_t rest = h / 1000;
    Decision d;
    // Each test takes its share off the roll, and the first that goes below 0 wins. With the rates
    // of everyKind a roll of 10 is 2 after the cuts and -23 after the delays, so the frame is
    // delayed.
    if ((roll -= cutPerMille) < 0) {
        d.fault = FrameFault::DropAndCut;
    } else if ((roll -= delayPerMille) < 0) {
        d.fault = FrameFault::Delay;
        // At least 1, as a remainder by 0 is undefined. The delay comes from the part of the
        // number the roll did not use, so it is not tied to it: with a longest delay of 40 it lies
        // between 1 and 40 ms.
        const auto longest = std::max<std::int64_t>(longestDelay.count(), 1);
        d.delay = std::chrono::milliseconds(
            1 + static_cast<std::int64_t>(rest % static_cast<std::uint64_t>(longest)));
    } else if ((roll -= doublePerMille) < 0) {
        d.fault = FrameFault::Double;
    } else if ((roll -= swapPerMille) < 0) {
        d.fault = FrameFault::Swap;
    }
    return d;
}

void RelayService::setFaults(FaultPlan plan) {
    std::lock_guard lock(faults_->mu);
    Faults& f = *faults_;
    f.plan = plan;
    // Stays on from here: a plan with no faults still sends the frames through the lines. Frames
    // already on a line keep the decision they got from the earlier plan.
    f.active = true;
    f.ensureWorker([this] { runFaultLines(); });
    f.cv.notify_all();
}

void RelayService::refuseConnections(std::chrono::milliseconds span) {
    std::lock_guard lock(faults_->mu);
    // Judged in faultIn at a connection's first frame, so connections that have sent something
    // before carry on. A second call replaces the window.
    faults_->refuseUntil = Faults::Clock::now() + span;
    faults_->notes.push_back("fault: new connections refused for " + std::to_string(span.count()) +
                             " ms");
}

void RelayService::ignoreConnections(std::chrono::milliseconds span) {
    std::lock_guard lock(faults_->mu);
    faults_->ignoreUntil = Faults::Clock::now() + span;
    // Needed even without a fault plan, because the worker is what cuts the ignored connections
    // when the window ends.
    faults_->ensureWorker([this] { runFaultLines(); });
    faults_->notes.push_back("fault: new connections ignored for " + std::to_string(span.count()) +
                             " ms");
}

void RelayService::restart(bool keep, std::chrono::milliseconds down) {
    // Takes both locks, the state's first, as everywhere. Holding both keeps handle from relaying
    // anything between the queueing and the cuts.
    std::lock_guard state(state_->mu);
    State& s = *state_;
    std::size_t again = 0;
    if (!keep) {
        // The acknowledgements are lost with the service: those pushes go out again.
        for (auto& q : std::exchange(s.acknowledged, {})) {
            // Goes back by its creation order, so it is sent ahead of newer pushes that already
            // wait. Pushes still in flight join them when their connection is reported ended.
            s.enqueue(std::move(q));
            ++again;
        }
    }
    std::lock_guard lock(faults_->mu);
    Faults& f = *faults_;
    f.refuseUntil = Faults::Clock::now() + down;
    f.record(0, FaultDirection::ToClient, 0,
             std::string(keep ? "restart keeping" : "restart forgetting") + " (down " +
                 std::to_string(down.count()) + " ms, " + std::to_string(again) +
                 " acknowledged push(es) to send again)");
    for (std::size_t connection : f.seen) {
        // Marked as cut before the reset, so that frames still under way from or to the old
        // connection are ignored.
        f.cut.insert(connection);
        f.drop(connection);
        account_.loopback().resetConnection(connection);
    }
    f.cv.notify_all();
}

std::vector<FaultRecord> RelayService::faults() const {
    std::lock_guard lock(faults_->mu);
    return faults_->records;
}

LoopbackService::Answer RelayService::faultIn(const ReceivedFrame& frame) {
    {
        std::lock_guard lock(faults_->mu);
        Faults& f = *faults_;
        const auto now = Faults::Clock::now();
        // True for a connection's first frame alone; the refuse and ignore windows apply to new
        // connections and so need this.
        const bool first = f.seen.insert(frame.connection).second;
        if (first && now < f.refuseUntil) {
            f.record(frame.connection, FaultDirection::FromClient, frame.kind, "refuse");
            f.cut.insert(frame.connection);
            LoopbackService::Answer cut;
            cut.resetAfter = true;
            return cut;
        }
        if (first && now < f.ignoreUntil) {
            f.record(frame.connection, FaultDirection::FromClient, frame.kind, "never answer");
            // Held open without a reply until the window ends; the worker then cuts it. It is
            // woken since its next due time may now be earlier.
            f.ignored.emplace(frame.connection, f.ignoreUntil);
            f.cv.notify_all();
        }
        if (f.cut.contains(frame.connection) || f.ignored.contains(frame.connection)) return {};
        if (f.active) {
            Faults::Line& line = f.in[frame.connection];
            const auto decision =
                f.plan.decide(frame.connection, FaultDirection::FromClient, line.count++);
            // The decision is made on arrival from the frame's place in its line, so it does not
            // depend on when the worker gets to it.
            line.entries.push_back({frame, decision});
            f.cv.notify_all();
            return {};
        }
    }
    // Called without the lines' lock: handle locks the state and may then call `send`, which locks
    // the lines. Holding that lock here would turn the order round.
    return handle(frame);
}

void RelayService::send(std::size_t connection, const WireFrame& frame) {
    {
        std::lock_guard lock(faults_->mu);
        Faults& f = *faults_;
        // A frame for a cut connection is dropped without a note, as a broken connection would do.
        if (f.cut.contains(connection)) return;
        if (f.active) {
            Faults::Line& line = f.out[connection];
            Faults::Entry e;
            // Copies just the wire part, kind and payload; the connection is set by hand because
            // this frame was not received.
            static_cast<WireFrame&>(e.frame) = frame;
            e.frame.connection = connection;
            e.decision = f.plan.decide(connection, FaultDirection::ToClient, line.count++);
            line.entries.push_back(std::move(e));
            f.cv.notify_all();
            return;
        }
    }
    account_.loopback().sendTo(connection, frame.kind, frame.payload);
}

// The worker's loop: cut ignored connections whose time is up, write what is due to the clients,
// gather what is due from them, handle that without the lock, and sleep until the next due time.
// `now` is read once per round, so all lines are judged by the same moment.
void RelayService::runFaultLines() {
    Faults& f = *faults_;
    LoopbackService& loopback = account_.loopback();
    std::unique_lock lock(f.mu);
    while (!f.stop) {
        const auto now = Faults::Clock::now();
        const auto cutNow = [&](std::size_t connection) {
            // Marks the connection first, so faultIn and `send` refuse it from now on, then drops
            // its lines and resets it.
            f.cut.insert(connection);
            f.drop(connection);
            loopback.resetConnection(connection);
        };
        // A connection left unanswered is cut when its window ends, as by a
        // service that hung and then went down.
        for (auto it = f.ignored.begin(); it != f.ignored.end();) {
            if (now < it->second) {
                ++it;
                continue;
            }
            f.record(it->first, FaultDirection::ToClient, 0, "cut after never answering");
            cutNow(it->first);
            it = f.ignored.erase(it);
        }
        // To the clients: written from here, in order.
        for (auto it = f.out.begin(); it != f.out.end();) {
            const std::size_t connection = it->first;
            bool cut = false;
            f.pump(
                it->second, FaultDirection::ToClient, now,
                [&](const Faults::Entry& e, int times) {
                    for (int i = 0; i < times; ++i)
                        loopback.sendTo(connection, e.frame.kind, e.frame.payload);
                },
                [&] { cut = true; });
            ++it;
            if (cut) cutNow(connection);  // erases the line: the iterator moved on first
        }
        // From the clients: handled outside this lock, in order per connection.
        std::vector<std::pair<ReceivedFrame, int>> work;
        // Gathered and cut after the loop, since a cut erases from the map that the loop walks
        // through.
        std::vector<std::size_t> cuts;
        for (auto& [connection, line] : f.in) {
            const std::size_t c = connection;
            f.pump(
                line, FaultDirection::FromClient, now,
                [&](const Faults::Entry& e, int times) { work.emplace_back(e.frame, times); },
                [&] { cuts.push_back(c); });
        }
        for (std::size_t c : cuts) cutNow(c);
        auto notes = std::exchange(f.notes, {});
        if (!work.empty() || !notes.empty()) {
            // Both the log and handle need the state's lock, which must not be taken while this
            // one is held.
            lock.unlock();
            if (!notes.empty()) {
                std::lock_guard state(state_->mu);
                for (auto& n : notes) state_->note(std::move(n));
            }
            std::set<std::size_t> ended;  // reset by their handling: what follows is lost
            for (const auto& [frame, times] : work) {
                // A doubled frame is handled twice in full, so the relay really sees a repeated
                // request.
                for (int i = 0; i < times && !ended.contains(frame.connection); ++i) {
                    {
                        std::lock_guard again(f.mu);
                        // The lock was free meanwhile, so a restart may have cut the connection
                        // since the frame was taken from its line.
                        if (f.cut.contains(frame.connection)) break;
                    }
                    LoopbackService::Answer answer = handle(frame);
                    std::string number;
                    {
                        std::lock_guard state(state_->mu);
                        if (auto n = state_->numberOf.find(frame.connection);
                            n != state_->numberOf.end())
                            number = n->second;
                    }
                    // Sent before the marker is added below, so that on the outgoing line the cut
                    // comes behind the answer.
                    for (const auto& reply : answer.frames) send(frame.connection, reply);
                    std::lock_guard again(f.mu);
                    // A copy of the login for the fault records, which cannot look into the state
                    // as that would take the locks in the wrong order.
                    f.numbers[frame.connection] = number;
                    if (answer.resetAfter) {
                        ended.insert(frame.connection);
                        // Cut once the answer is written; what came after it is lost.
                        f.in.erase(frame.connection);
                        Faults::Entry marker;
                        marker.frame.connection = frame.connection;
                        marker.cutMarker = true;
                        f.out[frame.connection].entries.push_back(std::move(marker));
                    }
                }
            }
            lock.lock();
            // The lines may have changed while the lock was free, so they are looked at again
            // before any sleep.
            continue;
        }
        f.cv.wait_until(lock, f.nextDue(now));
    }
}

}  // namespace yx::test
