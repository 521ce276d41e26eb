#pragma once
// Envelopes for the loopback peer: parsing what the client sent and building
// what the service answers or pushes. Built on the generated schema classes only
// (not on the SDK's encoder or dispatch), so the peer stays an outside view.

#include "support/WaitUntil.h"
#include "support/LoopbackService.h"
#include "support/WireFrame.h"

#include "quelnet_client_message.pb.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace yx::test {

// Message kinds the loopback peer speaks.
inline constexpr std::int32_t kKindLogin = 7;
inline constexpr std::int32_t kKindLoginResponse = 8;
inline constexpr std::int32_t kKindChat = 9;
inline constexpr std::int32_t kKindChatResponse = 10;
inline constexpr std::int32_t kKindChatDelivery = 11;
inline constexpr std::int32_t kKindChatRead = 13;

// The received payload as an envelope; required fields may be missing (the
// protocol sends such messages). Nothing when the bytes are not wire data.
std::optional<quelnet::msg> parseEnvelope(const WireFrame& frame);

// A received frame with its payload parsed.
struct ReceivedEnvelope {
    ReceivedFrame frame;
    quelnet::msg envelope;
};
// Takes the next untaken frame of `kind` (LoopbackService::waitForFrame) and
// parses it. Nothing on timeout, or when the payload is not wire data.
std::optional<ReceivedEnvelope> waitForEnvelope(LoopbackService& service, std::int32_t kind,
                                                std::chrono::milliseconds timeout = kEventBound);

// The envelope's bytes (unset required fields and all).
std::string serializeEnvelope(const quelnet::msg& envelope);
WireFrame envelopeFrame(std::int32_t kind, const quelnet::msg& envelope);

// A login response (kind 8) with this transaction id and return code.
quelnet::msg loginResponse(std::uint64_t transactionId, quelnet::retCodes ret = quelnet::E_200_OK);
// The service's answer to a chat message (kind 10).
quelnet::msg chatResponse(std::uint64_t transactionId, const std::string& chatId,
                          const std::string& answeringNumber,
                          quelnet::retCodes ret = quelnet::E_200_OK);
// A chat message pushed to the client (kind 9), as if from `from` to `to`.
quelnet::msg incomingChat(const std::string& from, const std::string& to, const std::string& chatId,
                          const std::string& text, std::uint64_t transactionId,
                          std::uint64_t sendTimeMs = 0);

// A responder for LoopbackService that answers login (7 -> 8) and chat (9 -> 10)
// with return code 1, echoing the transaction id of the request's header.
LoopbackService::Responder loginAndChatResponder();

// One line of what a frame held, for people: the kind and the envelope's fields,
// with the values of secret fields replaced by "<redacted>".
std::string describeFrame(const WireFrame& frame);

}  // namespace yx::test
