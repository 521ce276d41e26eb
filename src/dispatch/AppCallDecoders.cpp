// App-to-app call records. Every transaction id of a call record is held
// signed, and the call id travels under kQZStreamID. The media on/off exchange
// is answered by the dispatch itself (MediaOnOff.h) and has no rows here.

#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <array>

namespace yx::dispatch {
namespace {

// Used for the ids of requests, which sit in the message's header, and of answers, which sit in
// the message itself, so both kinds of record hold the id as the same type.
std::int64_t signedId(std::uint64_t id) {
    // The cast keeps all 64 bits: an id of 2^63 or more turns negative (2^64 - 1 becomes -1), and
    // casting back to unsigned gives the sent id again. Compare such ids for equality, not by
    // size.
    return static_cast<std::int64_t>(id);
}

YXResponse start(const quelnet::msg& envelope, std::int32_t kind) {
    // Protobuf returns a default message when the envelope carries none, so a missing body yields
    // default values here rather than a crash.
    const auto& m = envelope.stdirectaudiovideocallstartreq();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZStreamID, m.scallid())
        .text(kQZSDPRemoteOffer, m.ssdp())
        .put(kQZTimestamp, m.sstarttime())
        .put(kQZCallType, static_cast<std::int32_t>(m.stcalltype()))
        .put(kQZCallActive, m.scallactive())
        .put(kQZTransactionId, signedId(m.sthdrs().ulltransid()))
        .take();
}

// The recording flag only when the answer carries one.
YXResponse startAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stdirectaudiovideocallstartres();
    // A named builder, unlike the single chains elsewhere, because one key depends on a condition.
    // This record has no remote number: a reader can only tie it to a call by the transaction id
    // or the call id.
    RecordBuilder b;
    b.put(kQZMessageType, kind)
        .put(kQZTransactionId, signedId(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .text(kQZStreamID, m.scallid());
    // An answer without the field leaves the key out, while one that sends false stores false, so
    // a reader can tell "not said" from "not recording".
    if (m.has_bisrecording()) b.put(kQZCallRecordingFlag, m.bisrecording());
    return b.take();
}

// The session description goes under the remote answer key, apart from the offer key that a start
// record uses, so the two can't be mistaken for each other.
YXResponse answer(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stdirectaudiovideocallanswerreq();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZStreamID, m.scallid())
        .text(KQZSDPRemoteAnswer, m.ssdp())
        .put(kQZTransactionId, signedId(m.sthdrs().ulltransid()))
        .take();
}

// 198, 200 and 204 name no responder.
template <typename M, const M& (quelnet::msg::*Field)() const>
YXResponse plainAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    // The accessor is a template argument, so each instance is an ordinary function with the
    // signature a row takes. The compiler checks that M fits the accessor, but not that the
    // accessor fits the row's kind: a wrong pairing reads a default message.
    const M& m = (envelope.*Field)();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .put(kQZTransactionId, signedId(m.ulltransid()))
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ret()))
        .text(kQZStreamID, m.scallid())
        .take();
}

// An absent reason reads "" and an absent status 0; the call type is not read.
YXResponse end(const quelnet::msg& envelope, std::int32_t kind) {
    // The stop time shares the timestamp key with the start time of a start record, so the
    // record's kind decides what the time means. The status is widened to unsigned 64 bits,
    // whereas return codes are held as signed 32 bits.
    const auto& m = envelope.stdirectaudiovideocallendreq();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZStreamID, m.scallid())
        .put(kQZTimestamp, m.sstoptime())
        .text(kQZCallEndReason, m.sendreason())
        .put(kQZCallEndStatus, static_cast<std::uint64_t>(m.uendstatus()))
        .put(kQZTransactionId, signedId(m.sthdrs().ulltransid()))
        .take();
}

// Plain and JSON candidates are separate lists under separate keys. Nothing here pairs them up or
// compares their lengths.
YXResponse candidates(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stsendicecandidatesindirectavcallreq();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZStreamID, m.scallid())
        .put(kQZICECandidates, utf8Texts(m.sicecandidates()))
        .put(kQZJSONICECandidates, utf8Texts(m.sjsonicecandidates()))
        .put(kQZTransactionId, signedId(m.sthdrs().ulltransid()))
        .take();
}

YXResponse ringing(const quelnet::msg& envelope, std::int32_t kind) {
    const auto& m = envelope.stdirectaudiovideocall180ringingreq();
    // The call waiting flag is put without a presence check, so an unsent one reads as the field's
    // default, unlike the recording flag of a start answer.
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .text(kQZStreamID, m.scallid())
        .put(kQZCallType, static_cast<std::int32_t>(m.stcalltype()))
        .put(kQZCallWaiting, m.biscallwaiting())
        .put(kQZTransactionId, signedId(m.sthdrs().ulltransid()))
        .take();
}

// 337 and 339 share one layout.
template <typename M, const M& (quelnet::msg::*Field)() const>
YXResponse hold(const quelnet::msg& envelope, std::int32_t kind) {
    // The two messages are distinct protobuf types with the same accessor names, hence the
    // template. Their records differ only in the kind, which a reader must check to tell a hold
    // request from its acknowledgement request.
    const M& m = (envelope.*Field)();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.sthdrs().smobnu())
        .put(kQZTransactionId, signedId(m.sthdrs().ulltransid()))
        .text(kQZStreamID, m.scallid())
        .put(kQZCallType, static_cast<std::int32_t>(m.ecalltype()))
        .put(kQZHoldFlag, m.boption())
        .take();
}

// 338 and 340 name the responder.
template <typename M, const M& (quelnet::msg::*Field)() const>
YXResponse holdAnswer(const quelnet::msg& envelope, std::int32_t kind) {
    // The number comes from the message itself, since these answers are read without a header. The
    // code field also has another name than in the plain answers, so that template can't serve
    // here.
    const M& m = (envelope.*Field)();
    return RecordBuilder()
        .put(kQZMessageType, kind)
        .text(kQZRemoteNumber, m.smobnu())
        .put(kQZTransactionId, signedId(m.ulltransid()))
        .text(kQZStreamID, m.scallid())
        .put(kQZReturnCode, static_cast<std::int32_t>(m.ereturncode()))
        .take();
}

using quelnet::msg;

// The array takes its size from the rows, so a new kind needs only its row. The answer to the
// ringing request has none, in line with its entry in CallKinds.h, which isn't handed to the
// calls.
constexpr std::array kAppCallRows = {
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RQT, start},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_START_RSP, startAnswer},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RQT, answer},
    DecoderRow{
        quelnet::E_DIRECT_AUDIO_VIDEO_CALL_ANSWER_RSP,
        plainAnswer<quelnet::directAudioVideoCallAnswerRes, &msg::stdirectaudiovideocallanswerres>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RQT, end},
    DecoderRow{
        quelnet::E_DIRECT_AUDIO_VIDEO_CALL_END_RSP,
        plainAnswer<quelnet::directAudioVideoCallEndRes, &msg::stdirectaudiovideocallendres>},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RQT, candidates},
    DecoderRow{quelnet::E_SEND_ICE_CANDIDATES_IN_DIRECT_AV_CALL_RSP,
               plainAnswer<quelnet::sendIceCandidatesInDirectAVCallRes,
                           &msg::stsendicecandidatesindirectavcallres>},
    DecoderRow{quelnet::E_DIRECT_AUDIO_VIDEO_CALL_180_RINGING_RQT, ringing},
    DecoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RQT,
               hold<quelnet::directAVCallHoldUnHoldReq, &msg::stdirectavcallholdunholdreq>},
    DecoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_RSP,
               holdAnswer<quelnet::directAVCallHoldUnHoldRes, &msg::stdirectavcallholdunholdres>},
    DecoderRow{quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RQT,
               hold<quelnet::directAVCallHoldUnHoldAckReq, &msg::stdirectavcallholdunholdackreq>},
    DecoderRow{
        quelnet::E_DIRECT_AV_CALL_HOLD_UNHOLD_ACK_RSP,
        holdAnswer<quelnet::directAVCallHoldUnHoldAckRes, &msg::stdirectavcallholdunholdackres>},
};

}  // namespace

// The span points into a constant of static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const DecoderRow> appCallDecoders() {
    return kAppCallRows;
}

}  // namespace yx::dispatch
