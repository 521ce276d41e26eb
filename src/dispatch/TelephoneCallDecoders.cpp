// Telephone call records, the call-information push, the STUN/TURN server
// list and the answer to a recording's file name. Every transaction id here is
// held signed.

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

constexpr unsigned kPushed = key::kind | key::signedHeaderId;
constexpr unsigned kAnswer = key::kind | key::signedId | key::ret;
constexpr unsigned kServiceAnswer = key::kind | key::signedId | key::eReturnCode;

// A call made or missed on another device, for the local call history.
YXResponse callInfoSync(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stcallinfosyncreq();
    RecordBuilder b;
    b.put(kQZMessageType, kind)
        .put(kQZTransactionId, static_cast<std::int64_t>(m.sthdrs().ulltransid()))
        .text(kQZCallID, m.scallid())
        .text(kQZSourceNumber, m.ssrcmobnu())
        .text(kQZRemoteNumber, m.sdstmobnu())
        .put(kQZCallType, static_cast<std::int32_t>(m.ecalltype()))
        .put(kQZDirection, static_cast<std::int32_t>(m.edirection()))
        .put(kQZCallStatus, static_cast<std::int32_t>(m.estatus()))
        .put(kQZStartTime, static_cast<std::int64_t>(m.ullstarttime()))
        .put(kQZAnswerTime, static_cast<std::int64_t>(m.ullanswertime()))
        .put(kQZEndTime, static_cast<std::int64_t>(m.ullendtime()));
    return b.take();
}

constexpr std::array kRows = {
    DecoderRow{quelnet::E_CALL_START_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_CALL_END_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RSP, commonKeys<kAnswer>},
    // The gateway's answer and session progress carry a return code of their own.
    DecoderRow{quelnet::E_CALL_ANSWER_RQT, commonKeys<kPushed | key::ret>},
    DecoderRow{quelnet::E_CALL_SESSION_IN_PROGRESS_SDP_RQT, commonKeys<kPushed | key::ret>},
    DecoderRow{quelnet::E_CALL_ENDED_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SEND_DTMF_TONE_IN_CALL_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_CALL_HOLD_UNHOLD_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_CALL_HOLD_UNHOLD_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_INCOMING_CALL_START_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_INCOMING_CALL_ANSWER_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_INCOMING_CALL_END_RSP, commonKeys<kAnswer>},
    DecoderRow{quelnet::E_INCOMING_CALL_ENDED_RQT, commonKeys<kPushed>},
    DecoderRow{quelnet::E_CALL_INFO_SYNC_RQT, callInfoSync},
    DecoderRow{quelnet::E_GET_STUN_TURN_RSP, commonKeys<kServiceAnswer>},
    DecoderRow{quelnet::E_SET_CALL_RECORDING_FILE_NAME_RSP, commonKeys<kServiceAnswer>},
};

}  // namespace

std::span<const DecoderRow> telephoneCallDecoders() {
    return kRows;
}

}  // namespace yx::dispatch
