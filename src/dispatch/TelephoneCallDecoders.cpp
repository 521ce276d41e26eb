// Telephone call records, the call-information push, the STUN/TURN server
// list and the answer to a recording's file name. Every transaction id here is
// held signed; the call id of a call record travels under kQZStreamID.

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

// The cast keeps all 64 bits: ids below 2^63 read the same, and 18446744073709551615 becomes -1.
// Casting back to unsigned restores the wire number, so an id stays usable for comparison as long
// as both sides treat it alike.
std::int64_t asSigned(std::uint64_t n) {
    return static_cast<std::int64_t>(n);
}

// 16: no number, no call id.
YXResponse startAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stcallstartres();
    // With no text among the keys, nothing can end this record early, so it holds all three of
    // them whatever the message carries.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .take();
}

// The reason goes last on purpose of the builder's rule: a text that is not UTF-8 closes the
// record, so a bad reason costs only itself while the id and return code are already in.
YXResponse endAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stcallendres();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .text(kQZCallEndReason, m.reason())
        .take();
}

// The number is the call's far end (sDstNumber); the call id comes last, and
// only when the message carries one.
YXResponse outgoingCandidates(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsendicecandidatesincallreq();
    // A named builder instead of one chained expression, because the call id is added under a
    // condition after the rest.
    RecordBuilder b;
    // The id comes from the message's header here, as it does for the other requests in this file;
    // plain answers carry it in the message itself. A far-end number that is not UTF-8 closes the
    // record, which then holds just the kind and the id, without either candidate list.
    b.put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .text(kQZRemoteNumber, m.sdstnumber())
        .put(kQZICECandidates, utf8Texts(m.sicecandidates()))
        .put(kQZJSONICECandidates, utf8Texts(m.sjsonicecandidates()));
    // Presence decides, not content: an id that is present but empty still puts the key with "",
    // while an absent one leaves the key out. Going through the builder also means that a record
    // already closed by a bad number gets no call id.
    if (m.has_scallid()) b.text(kQZStreamID, m.scallid());
    return b.take();
}

// The number precedes the id and the return code, so one that is not UTF-8 leaves a record with
// only the kind. Moving a key across a text call changes what such a record holds.
YXResponse outgoingCandidatesAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsendicecandidatesincallres();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sdstnumber())
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .take();
}

// 187 and 193: the gateway's answer and its session progress, with an SDP that
// may be absent ("").
template <typename M, const M& (quelnet::msg::*Field)() const>
YXResponse gatewayAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    // Field points to the envelope's accessor for this kind, which lets one body serve two message
    // types with the same field names. The reference reads in place from the envelope, so it must
    // not outlive the call.
    const M& m = (envelope.*Field)();
    // Unlike the call id of outgoing candidates, the SDP key is put even when the field is absent,
    // so a receiver finds "" rather than no key. The conditional yields a temporary string that
    // lives until the whole chain has run. The return code follows three texts and is present only
    // if all of them are UTF-8.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .text(kQZRemoteNumber, m.sdstmobnu())
        .text(kQZStreamID, m.scallid())
        .text(KQZSDPRemoteAnswer, m.has_ssdp() ? m.ssdp() : std::string())
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .take();
}

// The far end hung up an outgoing call; a status of 2^31 or more reads negative.
YXResponse callEnded(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stcallendedreq();
    // The status stands before the reason, so a reason that is not UTF-8 still leaves the receiver
    // the number, the call id and the status.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .text(kQZRemoteNumber, m.sdstmobnu())
        .text(kQZStreamID, m.scallid())
        .put(kQZCallEndStatus, static_cast<std::int32_t>(m.sendstatus()))
        .text(kQZCallEndReason, m.sendreason())
        .take();
}

// 230 and 240: the id and the result, nothing else.
template <typename M, const M& (quelnet::msg::*Field)() const>
YXResponse bareAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const M& m = (envelope.*Field)();
    // The id is read from the message itself, not from a header, so a message type used with this
    // template needs ulltransid() and ret() of its own. No text is put, so all three keys are in
    // each record.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .take();
}

// The number is the one in the header, since this request is read without a destination field. It
// is put before the id: if it is not UTF-8, the record ends with the kind alone, and if only the
// call id is bad, the hold flag is lost with it.
YXResponse hold(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stcallholdunholdreq();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .text(kQZStreamID, m.scallid())
        .put(kQZHoldFlag, m.soption())
        .take();
}

// An absent DID number reads "".
YXResponse incomingStart(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stincomingcallstartreq();
    // Order decides what survives a bad text. If the SDP is not UTF-8, the record keeps the kind,
    // number, id, call id and call type, but has no offer, active flag, timestamp, media server or
    // DID number.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .text(kQZStreamID, m.scallid())
        .put(kQZCallType, static_cast<std::int32_t>(m.stcalltype()))
        .text(kQZSDPRemoteOffer, m.ssdp())
        .put(kQZCallActive, m.scallactive())
        .put(kQZTimestamp, asSigned(m.sstarttime()))
        .text(kQZMediaServerID, m.smediaserverid())
        .text(kQZDidNumber, m.sdidnumber())
        .take();
}

YXResponse incomingCandidates(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsendicecandidatesinincomingcallreq();
    // The two candidate lists are filtered one by one: of three entries with a bad second one, two
    // remain and the record stays open. Positions in one list therefore need not match those in
    // the other. The media server id, by contrast, is a plain text of the record, and being last
    // it can cost no other key.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .text(kQZStreamID, m.scallid())
        .put(kQZICECandidates, utf8Texts(m.sicecandidates()))
        .put(kQZJSONICECandidates, utf8Texts(m.sjsonicecandidates()))
        .text(kQZMediaServerID, m.smediaserverid())
        .take();
}

// 244 and 246 name the responder.
template <typename M, const M& (quelnet::msg::*Field)() const>
YXResponse incomingAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const M& m = (envelope.*Field)();
    // As a plain answer it has its id and the responder's number in the message itself, not in a
    // header. The return code comes last, so its presence shows that both texts before it were
    // UTF-8.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .text(kQZRemoteNumber, m.smobnu())
        .text(kQZStreamID, m.scallid())
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .take();
}

// Kept apart from incomingAnswer because it also puts a reason phrase. That phrase precedes the
// return code, so a phrase that is not UTF-8 leaves the code out too.
YXResponse incomingEndAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stincomingcallendres();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .text(kQZRemoteNumber, m.smobnu())
        .text(kQZStreamID, m.scallid())
        .text(kQZReasonPhrase, m.sreturnphrase())
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .take();
}

// The far end hung up an incoming call; the call type is not read.
YXResponse incomingEnded(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stincomingcallendedreq();
    // The stop time follows the reason and is lost with a bad one; the status, put earlier, stays.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.sthdrs().ulltransid()))
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZStreamID, m.scallid())
        .put(kQZCallEndStatus, static_cast<std::int32_t>(m.sendstatus()))
        .text(kQZCallEndReason, m.sendreason())
        .put(kQZTimestamp, asSigned(m.sstoptime()))
        .take();
}

// A call made or missed on another device, for the local call history.
YXResponse callInfoSync(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stcallinfosyncreq();
    RecordBuilder b;
    // Here the call id goes under kQZCallID, not under kQZStreamID as in the other call records.
    // The three texts come before the type, direction, status and times, so a single bad one
    // leaves out all of those numbers.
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

// Every server entry is passed on in order; choosing one is the receiver's
// business. An entry whose TURN URL is not UTF-8 stays an empty record.
YXResponse stunTurnServers(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stgetstunturnres();
    yx::List servers;
    // Each server has a builder of its own, so a bad text ends that entry only and the loop goes
    // on. For example, a bad STUN URL leaves its entry with the TURN URL and TURN port, and the
    // next entry is still read in full.
    for (const auto& s : m.ststunturninfo())
        servers.emplace_back(RecordBuilder()
                                 .text(kQZTURNUrl, s.sturnurl())
                                 .put(kQZTURNPort, asSigned(s.sturnport()))
                                 .text(kQZSTUNUrl, s.sstunurl())
                                 .put(kQZSTUNPort, asSigned(s.sstunport()))
                                 .put(kQZTransportType, static_cast<std::int32_t>(s.etxtype()))
                                 .text(kQZUserName, s.sturnusername())
                                 .text(kQZPassword, s.sturnpassword())
                                 .take());
    // The return code comes from eReturnCode, as this message is read without a ret field. The
    // list is put even when no server was sent, so an empty list and a missing key are different
    // things to a receiver.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .put(kQZList, std::move(servers))
        .take();
}

// The answer to the file name of an uploaded recording.
YXResponse recordingFileNameAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsetcallrecfilenameres();
    // The id is in before the first text and so is kept in any case; the return code needs both
    // the call id and the phrase to be UTF-8.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, asSigned(m.ulltransid()))
        .text(kQZStreamID, m.scallid())
        .text(kQZReasonPhrase, m.sreturnphrase())
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .take();
}

using quelnet::msg;

// Each row ties a kind to a function of the Decoder signature. A shared template still writes the
// right message type, because the kind is passed in rather than fixed in the body. The array's
// size is deduced, so a new row needs no count changed, but a row only builds the record: the
// dispatch must also have a case for the kind to hand it on.
constexpr std::array kTelephoneCallRows = {
    DecoderRow{quelnet::E_CALL_START_RSP, startAnswer},
    DecoderRow{quelnet::E_CALL_END_RSP, endAnswer},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RQT, outgoingCandidates},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_CALL_RSP, outgoingCandidatesAnswer},
    DecoderRow{quelnet::E_CALL_ANSWER_RQT,
               gatewayAnswer<quelnet::callAnswerReq, &msg::stcallanswerreq>},
    DecoderRow{
        quelnet::E_CALL_SESSION_IN_PROGRESS_SDP_RQT,
        gatewayAnswer<quelnet::callSessionInProgressSdpReq, &msg::stcallsessioninprogresssdpreq>},
    DecoderRow{quelnet::E_CALL_ENDED_RQT, callEnded},
    DecoderRow{quelnet::E_SEND_DTMF_TONE_IN_CALL_RSP,
               bareAnswer<quelnet::sendDtmfToneInCallRes, &msg::stsenddtmftoneincallres>},
    DecoderRow{quelnet::E_CALL_HOLD_UNHOLD_RQT, hold},
    DecoderRow{quelnet::E_CALL_HOLD_UNHOLD_RSP,
               bareAnswer<quelnet::callHoldUnHoldRes, &msg::stcallholdunholdres>},
    DecoderRow{quelnet::E_INCOMING_CALL_START_RQT, incomingStart},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RQT, incomingCandidates},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_INCOMING_CALL_RSP,
               incomingAnswer<quelnet::sendIceCandidatesInIncomingCallRes,
                              &msg::stsendicecandidatesinincomingcallres>},
    DecoderRow{quelnet::E_INCOMING_CALL_ANSWER_RSP,
               incomingAnswer<quelnet::incomingCallAnswerRes, &msg::stincomingcallanswerres>},
    DecoderRow{quelnet::E_INCOMING_CALL_END_RSP, incomingEndAnswer},
    DecoderRow{quelnet::E_INCOMING_CALL_ENDED_RQT, incomingEnded},
    DecoderRow{quelnet::E_CALL_INFO_SYNC_RQT, callInfoSync},
    DecoderRow{quelnet::E_GET_STUN_TURN_RSP, stunTurnServers},
    DecoderRow{quelnet::E_SET_CALL_RECORDING_FILE_NAME_RSP, recordingFileNameAnswer},
};

}  // namespace

// The span refers to a constant with static storage, so it stays valid after the call and its
// holder owns nothing.
std::span<const DecoderRow> telephoneCallDecoders() {
    return kTelephoneCallRows;
}

}  // namespace yx::dispatch
