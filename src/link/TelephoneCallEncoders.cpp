// Telephone call requests and their acknowledgements, and the call-related
// service requests (STUN/TURN servers, recording file name).
//
// Requests carry the common header. Acknowledgements carry none: they echo the
// transaction id of the message they answer with all 64 bits, and name the
// link's login id as their own number, never the request's kQZLoginId.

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
    if (const yx::List* list = listOf(r, key))
        for (const yx::Value& v : *list) {
            const std::string* s = v.stringPtr();
            add(s ? *s : std::string());
        }
}

template <typename M>
void setRet(const YXRequest& r, M* m) {
    if (auto code = yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                             i32(r, kQZReturnCode), kQZReturnCode))
        m->set_ret(*code);
}

template <typename M>
void setCallType(const YXRequest& r, M* m) {
    if (auto type = yx::wire::checkedEnum<quelnet::callType>(quelnet::callType_IsValid,
                                                             i32(r, kQZCallType), kQZCallType))
        m->set_stcalltype(*type);
}

// The three fields every acknowledgement of this area shares.
template <typename M>
M* acknowledgement(const EncoderContext& c, const YXRequest& r, M* m) {
    m->set_ulltransid(u64(r, kQZTransactionId));
    m->set_smobnu(std::string(c.ownNumber));
    setRet(r, m);
    return m;
}

bool callStart(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stcallstartreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    setCallType(r, m);
    m->set_scallid(str(r, kQZStreamID));
    m->set_ssdp(str(r, kQZSDPOffer));
    m->set_sbrandpin(str(r, kQZBrandPin));
    m->set_stosname(quelnet::E_IOS);
    return true;
}

// The end reason and status have no field here.
bool callEnd(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stcallendreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    m->set_scallid(str(r, kQZCallID));
    m->set_sbrandpin(str(r, kQZBrandPin));
    return true;
}

// Candidates of an outgoing call go without a call id; the server knows the call
// by its number.
bool outgoingCandidates(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsendicecandidatesincallreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    m->set_sdirection(quelnet::E_TO_SERVER);
    appendTexts(r, kQZICECandidates, [m](std::string s) { m->add_sicecandidates(std::move(s)); });
    appendTexts(r, kQZJSONICECandidates,
                [m](std::string s) { m->add_sjsonicecandidates(std::move(s)); });
    return true;
}

bool outgoingCandidatesAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    acknowledgement(c, r, envelope.mutable_stsendicecandidatesincallres())
        ->set_sdstnumber(str(r, kQZRemoteNumber));
    return true;
}

bool gatewayAnswerAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    acknowledgement(c, r, envelope.mutable_stcallanswerres());
    return true;
}

bool sessionProgressAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    acknowledgement(c, r, envelope.mutable_stcallsessioninprogresssdpres());
    return true;
}

bool callEndedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    acknowledgement(c, r, envelope.mutable_stcallendedres());
    return true;
}

// One digit text per request, passed on as the application gave it.
bool dtmf(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsenddtmftoneincallreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    m->set_scallid(str(r, kQZCallID));
    m->set_sdtmfdigit(str(r, kQZDTMFDigit));
    return true;
}

bool hold(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stcallholdunholdreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    m->set_scallid(str(r, kQZStreamID));
    m->set_soption(flag(r, kQZHoldFlag));
    return true;
}

// The gateway's hold or release, acknowledged. The message has no sMobNu: the
// own number goes in its one number field, as every other acknowledgement
// names it.
bool holdAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stcallholdunholdres();
    m->set_ulltransid(u64(r, kQZTransactionId));
    setRet(r, m);
    m->set_sdstnumber(std::string(c.ownNumber));
    return true;
}

bool incomingStartAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = acknowledgement(c, r, envelope.mutable_stincomingcallstartres());
    m->set_scallid(str(r, kQZStreamID));
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    return true;
}

bool incomingCandidates(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsendicecandidatesinincomingcallreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstnumber(str(r, kQZRemoteNumber));
    m->set_scallid(str(r, kQZStreamID));
    m->set_sdirection(quelnet::E_TO_SERVER);
    appendTexts(r, kQZICECandidates, [m](std::string s) { m->add_sicecandidates(std::move(s)); });
    appendTexts(r, kQZJSONICECandidates,
                [m](std::string s) { m->add_sjsonicecandidates(std::move(s)); });
    m->set_smediaserverid(str(r, kQZMediaServerID));
    return true;
}

bool incomingCandidatesAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    acknowledgement(c, r, envelope.mutable_stsendicecandidatesinincomingcallres())
        ->set_scallid(str(r, kQZStreamID));
    return true;
}

// The answer time is the caller's kQZTimestamp, never the transaction id.
bool incomingAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stincomingcallanswerreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    setCallType(r, m);
    m->set_scallid(str(r, kQZStreamID));
    m->set_ssdp(str(r, kQZSDPAnswer));
    m->set_ullanswertime(u64(r, kQZTimestamp));
    m->set_smediaserverid(str(r, kQZMediaServerID));
    m->set_bisrecording(false);
    return true;
}

// The stop time is the caller's corrected now (kQZTimestamp, ms since 1970):
// the link keeps no clock of its own. End reason and status have no field.
bool incomingEnd(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stincomingcallendreq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_sdstmobnu(str(r, kQZRemoteNumber));
    setCallType(r, m);
    m->set_scallid(str(r, kQZStreamID));
    m->set_sbrandpin(str(r, kQZBrandPin));
    m->set_sstoptime(u64(r, kQZTimestamp));
    m->set_smediaserverid(str(r, kQZMediaServerID));
    return true;
}

bool incomingEndedAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    acknowledgement(c, r, envelope.mutable_stincomingcallendedres())
        ->set_scallid(str(r, kQZStreamID));
    return true;
}

// Acknowledges a call-information push; its kQZLoginId is not encoded.
bool callInfoSyncAnswer(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    acknowledgement(c, r, envelope.mutable_stcallinfosyncres())->set_scallid(str(r, kQZCallID));
    return true;
}

// Asks for the STUN/TURN servers; the message is the header alone.
bool stunTurnServers(const EncoderContext& c, const YXRequest&, quelnet::msg& envelope) {
    c.fillHeader(*envelope.mutable_stgetstunturnreq()->mutable_sthdrs());
    return true;
}

// Names the uploaded recording of a call.
bool recordingFileName(const EncoderContext& c, const YXRequest& r, quelnet::msg& envelope) {
    auto* m = envelope.mutable_stsetcallrecfilenamereq();
    c.fillHeader(*m->mutable_sthdrs());
    m->set_scallid(str(r, kQZStreamID));
    m->set_sfilename(str(r, kQZFileName));
    return true;
}

constexpr std::array kTelephoneCallRows = {
    EncoderRow{quelnet::E_CALL_START_RQT, callStart},
    EncoderRow{quelnet::E_CALL_END_RQT, callEnd},
    EncoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RQT, outgoingCandidates},
    EncoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RSP, outgoingCandidatesAnswer},
    EncoderRow{quelnet::E_CALL_ANSWER_RSP, gatewayAnswerAnswer},
    EncoderRow{quelnet::E_CALL_SESSION_IN_PROGRESS_SDP_RSP, sessionProgressAnswer},
    EncoderRow{quelnet::E_CALL_ENDED_RSP, callEndedAnswer},
    EncoderRow{quelnet::E_SEND_DTMF_TONE_IN_CALL_RQT, dtmf},
    EncoderRow{quelnet::E_CALL_HOLD_UNHOLD_RQT, hold},
    EncoderRow{quelnet::E_CALL_HOLD_UNHOLD_RSP, holdAnswer},
    EncoderRow{quelnet::E_INCOMING_CALL_START_RSP, incomingStartAnswer},
    EncoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT, incomingCandidates},
    EncoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RSP, incomingCandidatesAnswer},
    EncoderRow{quelnet::E_INCOMING_CALL_ANSWER_RQT, incomingAnswer},
    EncoderRow{quelnet::E_INCOMING_CALL_END_RQT, incomingEnd},
    EncoderRow{quelnet::E_INCOMING_CALL_ENDED_RSP, incomingEndedAnswer},
    EncoderRow{quelnet::E_CALL_INFO_SYNC_RSP, callInfoSyncAnswer},
    EncoderRow{quelnet::E_GET_STUN_TURN_RQT, stunTurnServers},
    EncoderRow{quelnet::E_SET_CALL_RECORDING_FILE_NAME_RQT, recordingFileName},
};

}  // namespace

std::span<const EncoderRow> telephoneCallEncoders() {
    return kTelephoneCallRows;
}

}  // namespace yx::encoder
