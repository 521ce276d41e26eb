// App-to-app call requests, their answers and the media on/off exchange.
//
// Requests carry the common header. Answers carry none: they echo the
// transaction id of the message they answer with all 64 bits, and name the
// link's login id as their own number. The call id comes from kQZStreamID,
// except in the ringing request and the media on/off kinds (kQZCallID).

#include "link/RequestEncoders.h"

#include "proto/Wire.h"

#include <YXKeys.h>

#include <array>

namespace yx::encoder {
namespace {

// The list under `key`; nullptr when absent or not a list (read as empty).
const yx::List* listOf(const YXRequest& r, std::string_view key) {
    const yx::Value* v = yx::find(r, key);
    return v ? v->listPtr() : nullptr;
}

// Appends each element's text in list order; an element that is no text adds "".
template <typename Add>
void appendTexts(const YXRequest& r, std::string_view key, Add add) {
    // A null list adds nothing, so an absent key and an empty list leave the repeated field
    // equally empty.
    if (const yx::List* list = listOf(r, key))
        for (const yx::Value& v : *list) {
            // An element of another kind still takes its place, so positions stay as the caller
            // had them: "a", 5, "b" goes out as "a", "", "b".
            const std::string* s = v.stringPtr();
            add(s ? *s : std::string());
        }
}

// Empty when the number is refused as a callType. The callers then leave the type field unset and
// still return true, so a bad type does not stop the request.
std::optional<quelnet::callType> callTypeOf(const YXRequest& r) {
    return yx::wire::checkedEnum<quelnet::callType>(quelnet::callType_IsValid, i32(r, kQZCallType),
                                                    kQZCallType);
}

// Used by answerOf alone, for both places a result can go; when it is empty, neither is set.
std::optional<quelnet::retCodes> returnCodeOf(const YXRequest& r) {
    return yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                    i32(r, kQZReturnCode), kQZReturnCode);
}

// The mutable_ call creates the message inside the envelope, which owns it: `m` is never freed
// here and must not outlive the envelope. The other encoders work the same way.
bool start(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdirectaudiovideocallstartreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    if (auto type = callTypeOf(r)) m->set_stcalltype(*type);
    m->set_scallid(str(r, kQZStreamID));
    m->set_ssdp(str(r, kQZSDPOffer));
    // Always active; the recording flag of the request is not sent.
    m->set_scallactive(true);
    // kQZTimestamp has no fixed meaning of its own: here it is the start time, in end() the stop
    // time.
    m->set_sstarttime(u64(r, kQZTimestamp));
    return true;
}

// Despite its name this encodes a request, with the common header and a session description of its
// own. The replies that echo a transaction id come from answerOf.
bool answer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdirectaudiovideocallanswerreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    if (auto type = callTypeOf(r)) m->set_stcalltype(*type);
    m->set_scallid(str(r, kQZStreamID));
    // start() reads kQZSDPOffer into the same field name, so the two keys must not be swapped when
    // copying code between them.
    m->set_ssdp(str(r, kQZSDPAnswer));
    return true;
}

bool end(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdirectaudiovideocallendreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    if (auto type = callTypeOf(r)) m->set_stcalltype(*type);
    m->set_scallid(str(r, kQZStreamID));
    m->set_sstoptime(u64(r, kQZTimestamp));
    m->set_sendreason(str(r, kQZCallEndReason));
    // The wire field is unsigned, so a negative status wraps: -1 goes out as 4294967295.
    m->set_uendstatus(static_cast<std::uint32_t>(i32(r, kQZCallEndStatus)));
    return true;
}

// The candidates and their JSON texts are the call object's, copied unread.
bool candidates(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsendicecandidatesindirectavcallreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    m->set_scallid(str(r, kQZStreamID));
    // The lambda copies the pointer `m`, not the message, and takes the text by value so that it
    // can be moved into the repeated field.
    appendTexts(r, kQZICECandidates, [m](std::string s) { m->add_sicecandidates(std::move(s)); });
    // Appended apart from the plain candidates, into a field of its own; a request may carry
    // either list, both or neither.
    appendTexts(r, kQZJSONICECandidates,
                [m](std::string s) { m->add_sjsonicecandidates(std::move(s)); });
    return true;
}

bool ringing(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stdirectaudiovideocall180ringingreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    if (auto type = callTypeOf(r)) m->set_stcalltype(*type);
    // The row that answers this kind reads kQZStreamID instead, so the two sides of the ringing
    // exchange take the call id from different keys.
    m->set_scallid(str(r, kQZCallID));
    m->set_biscallwaiting(flag(r, kQZCallWaiting));
    return true;
}

// 337 and 339 share one layout.
template <typename M>
void fillHold(const EncoderContext& c, const YXRequest& r, M* m) {
    // A template, because the two generated classes share setter names but no base that declares
    // them. A field added here must exist in both messages, or the file does not compile.
    c.fillHeader(*m->mutable_sthdrs());
    m->set_scallid(str(r, kQZStreamID));
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_boption(flag(r, kQZHoldFlag));
    // The field is called ecalltype here and stcalltype in the start, answer, end and ringing
    // requests; the value comes from callTypeOf in both cases.
    if (auto type = callTypeOf(r)) m->set_ecalltype(*type);
}

bool hold(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    fillHold(c, r, envelope.mutable_stdirectavcallholdunholdreq());
    return true;
}

// Differs from hold() only in the envelope field it fills. That field has to agree with the kind
// in the row that names this function.
bool holdAcknowledgement(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    fillHold(c, r, envelope.mutable_stdirectavcallholdunholdackreq());
    return true;
}

// 349 and 351 share one layout.
template <typename M>
void fillMediaOnOff(const EncoderContext& c, const YXRequest& r, M* m) {
    // Filled for the request and for its acknowledgement request alike; the replies to both go
    // through answerOf with kQZCallID, so they read the call id from the same key as here.
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    // A mediaType, not a callType: a refused number leaves the field unset and the rest of the
    // message is still filled.
    if (auto type = yx::wire::checkedEnum<quelnet::mediaType>(quelnet::mediaType_IsValid,
                                                              i32(r, kQZMediaType), kQZMediaType))
        m->set_emediatype(*type);
    m->set_scallid(str(r, kQZCallID));
    // The on/off choice is read from kQZBoolType, while fillHold fills its own boption from
    // kQZHoldFlag.
    m->set_boption(flag(r, kQZBoolType));
}

bool mediaOnOff(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    fillMediaOnOff(c, r, envelope.mutable_stdirectavcallmediaonoffreq());
    return true;
}

bool mediaOnOffAcknowledgement(const EncoderContext& c, const YXRequest& r,
                               quelnet::msg& envelope) {
    fillMediaOnOff(c, r, envelope.mutable_stdirectavcallmediaonoffackreq());
    return true;
}

// The answers: the result goes in `ret` or, for the hold and media kinds, in
// `eReturnCode`.
enum class Result { ret, eReturnCode };

// Everything that differs between the answers is a template argument, so each instantiation is a
// plain function that fits in a row. CallIdKey is a pointer argument, which the language lets
// point to a named key but not to a string literal.
template <typename M, M* (quelnet::msg::*Field)(), Result R, const char* CallIdKey>
bool answerOf(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    M* m = (envelope.*Field)();
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    m->set_scallid(str(r, CallIdKey));
    // A refused code leaves the result unset, but the answer still goes out with its transaction
    // id, number and call id.
    if (auto code = returnCodeOf(r)) {
        // Has to be `if constexpr`: the branch not taken is dropped for this M, so a message needs
        // only the one setter. A plain `if` would demand both set_ret and set_ereturncode.
        if constexpr (R == Result::ret)
            m->set_ret(*code);
        else
            m->set_ereturncode(*code);
    }
    return true;
}

using quelnet::msg;

// Ties each kind to the function that fills its message. The compiler checks that M and Field
// belong together, but not that they suit the kind, so a new row needs that compared by eye. The
// array's size is deduced from the rows.
constexpr std::array kAppCallRows = {
    EncoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RQT, start},
    EncoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RSP,
               answerOf<quelnet::directAudioVideoCallStartRes,
                        &msg::mutable_stdirectaudiovideocallstartres, Result::ret, kQZStreamID>},
    EncoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RQT, answer},
    EncoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RSP,
               answerOf<quelnet::directAudioVideoCallAnswerRes,
                        &msg::mutable_stdirectaudiovideocallanswerres, Result::ret, kQZStreamID>},
    EncoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT, end},
    EncoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RSP,
               answerOf<quelnet::directAudioVideoCallEndRes,
                        &msg::mutable_stdirectaudiovideocallendres, Result::ret, kQZStreamID>},
    EncoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RQT, candidates},
    EncoderRow{
        quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RSP,
        answerOf<quelnet::sendIceCandidatesInDirectAVCallRes,
                 &msg::mutable_stsendicecandidatesindirectavcallres, Result::ret, kQZStreamID>},
    EncoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RQT, ringing},
    EncoderRow{
        quelnet::E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RSP,
        answerOf<quelnet::directAudioVideoCall180RingingRes,
                 &msg::mutable_stdirectaudiovideocall180ringingres, Result::ret, kQZStreamID>},
    EncoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT, hold},
    EncoderRow{
        quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RSP,
        answerOf<quelnet::directAVCallHoldUnHoldRes, &msg::mutable_stdirectavcallholdunholdres,
                 Result::eReturnCode, kQZStreamID>},
    EncoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RQT, holdAcknowledgement},
    EncoderRow{
        quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RSP,
        answerOf<quelnet::directAVCallHoldUnHoldAckRes,
                 &msg::mutable_stdirectavcallholdunholdackres, Result::eReturnCode, kQZStreamID>},
    EncoderRow{quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_RQT, mediaOnOff},
    EncoderRow{quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_RSP,
               answerOf<quelnet::directAVCallMediaOnOffRes,
                        &msg::mutable_stdirectavcallmediaonoffres, Result::eReturnCode, kQZCallID>},
    EncoderRow{quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RQT, mediaOnOffAcknowledgement},
    EncoderRow{
        quelnet::E_DIRECT_AV_CALL_MEDIA_ON_OFF_ACK_RSP,
        answerOf<quelnet::directAVCallMediaOnOffAckRes,
                 &msg::mutable_stdirectavcallmediaonoffackres, Result::eReturnCode, kQZCallID>},
};

}  // namespace

// The table is a namespace-scope constant, so the span stays valid for the whole run and callers
// need not copy it.
std::span<const EncoderRow> appCallEncoders() {
    return kAppCallRows;
}

}  // namespace yx::encoder
