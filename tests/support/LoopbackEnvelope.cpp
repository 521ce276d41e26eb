/*
 * Converts between wire frames and protobuf envelopes for the test peer, and builds the login and
 * chat messages it sends. A request goes through parseEnvelope, a builder fills the answer, and
 * envelopeFrame serializes it under a message kind; loginAndChatResponder chains these steps.
 * Parsing and serializing both use protobuf's partial calls, which skip the check for required
 * fields.
 */
#include "support/LoopbackEnvelope.h"

#include "proto/Wire.h"

namespace yx::test {

std::optional<quelnet::msg> parseEnvelope(const WireFrame& frame) {
    quelnet::msg envelope;
    // An empty payload parses too, and gives an envelope with no fields set.
    if (!envelope.ParsePartialFromString(frame.payload)) return std::nullopt;
    return envelope;
}

std::optional<ReceivedEnvelope> waitForEnvelope(LoopbackService& service, std::int32_t kind,
                                                std::chrono::milliseconds timeout) {
    auto frame = service.waitForFrame(kind, timeout);
    if (!frame) return std::nullopt;
    // The frame is already taken here, so after a failed parse another call waits for a later
    // frame.
    auto envelope = parseEnvelope(*frame);
    if (!envelope) return std::nullopt;
    return ReceivedEnvelope{std::move(*frame), std::move(*envelope)};
}

std::string serializeEnvelope(const quelnet::msg& envelope) {
    std::string bytes;
    envelope.SerializePartialToString(&bytes);
    return bytes;
}

WireFrame envelopeFrame(std::int32_t kind, const quelnet::msg& envelope) {
    WireFrame frame;
    frame.kind = kind;
    frame.payload = serializeEnvelope(envelope);
    return frame;
}

quelnet::msg loginResponse(std::uint64_t transactionId, quelnet::retCodes ret) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    // The mutable accessor creates the submessage and marks it present; the envelope owns it.
    auto* res = envelope.mutable_stloginres();
    res->set_ulltransid(transactionId);
    res->set_ret(ret);
    return envelope;
}

quelnet::msg chatResponse(std::uint64_t transactionId, const std::string& chatId,
                          const std::string& answeringNumber, quelnet::retCodes ret) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* res = envelope.mutable_stchatres();
    res->set_ulltransid(transactionId);
    res->set_smobnu(answeringNumber);
    res->set_uchatid(chatId);
    res->set_ret(ret);
    return envelope;
}

quelnet::msg incomingChat(const std::string& from, const std::string& to, const std::string& chatId,
                          const std::string& text, std::uint64_t transactionId,
                          std::uint64_t sendTimeMs) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* req = envelope.mutable_stchatreq();
    auto* hdr = req->mutable_sthdrs();
    // Requests carry the transaction id in this header, while the responses above hold it
    // directly.
    hdr->set_smobnu(from);
    hdr->set_sclientid("Loopback-iOS");
    hdr->set_ulltransid(transactionId);
    req->set_sdstmobnu(to);
    req->set_uchatid(chatId);
    req->set_useqnum(0);
    req->set_usendtime(sendTimeMs);
    req->set_stchattype(quelnet::E_TEXTPLAIN);
    // Counts bytes, not characters: a UTF-8 "é" gives 2.
    req->set_datalen(static_cast<std::uint32_t>(text.size()));
    req->set_reports_req(0);
    req->set_data(text);
    return envelope;
}

LoopbackService::Responder loginAndChatResponder() {
    return [](const ReceivedFrame& frame) {
        std::vector<WireFrame> replies;
        const auto envelope = parseEnvelope(frame);
        // Unreadable payloads and other kinds get an empty list, so no reply.
        if (!envelope) return replies;
        if (frame.kind == kKindLogin) {
            replies.push_back(envelopeFrame(
                kKindLoginResponse, loginResponse(envelope->stloginreq().sthdrs().ulltransid())));
        } else if (frame.kind == kKindChat) {
            // A chat to B with id "c1" and transaction 5 is answered with 5, "c1" and B as the
            // answering number. Getters on an absent submessage return defaults, so a request
            // without a header still gets an answer.
            const auto& req = envelope->stchatreq();
            replies.push_back(envelopeFrame(
                kKindChatResponse,
                chatResponse(req.sthdrs().ulltransid(), req.uchatid(), req.sdstmobnu())));
        }
        return replies;
    };
}

std::string describeFrame(const WireFrame& frame) {
    std::string text = "kind " + std::to_string(frame.kind) + ", " +
                       std::to_string(frame.payload.size()) + " bytes";
    // A payload that does not parse is described by kind and size alone; its raw bytes stay out of
    // the text.
    if (auto envelope = parseEnvelope(frame))
        text += ": " + yx::wire::redactedShortDebugString(*envelope);
    else
        text += ": (not an envelope)";
    return text;
}

}  // namespace yx::test
