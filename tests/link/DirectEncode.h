#pragma once
// Runs one kind's encoder from the area tables on its own, with a fixed common
// header and an own number that differs from the header's sender, so that a
// field taking the wrong one of the two shows.

#include "link/RequestEncoders.h"

#include "quelnet_client_message.pb.h"
#include "support/ProtoText.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace yx::test {

inline constexpr char kHeaderNumber[] = "+15550001";
inline constexpr char kOwnNumber[] = "+15550009";

// The header the golden envelopes expect under stHdrs.
inline constexpr char kHeaderText[] =
    R"(stHdrs { sMobNu: "+15550001" sClientId: "Demo-iOS" ullTransId: 7 })";

// The envelope the kind's encoder fills (the frame sets only uVersion besides),
// or nothing when the encoder refuses the request.
inline std::optional<quelnet::msg> encodeDirect(const YXRequest& request) {
    const std::int32_t kind = yx::getInt32(request, kQZMessageType).value_or(0);
    const encoder::Encoder encode = encoder::encoderOf(kind);
    EXPECT_NE(encode, nullptr) << "kind " << kind;
    if (!encode) return std::nullopt;
    quelnet::commHdrs header;
    header.set_smobnu(kHeaderNumber);
    header.set_sclientid("Demo-iOS");
    header.set_ulltransid(7);
    const encoder::EncoderHooks hooks;
    const encoder::EncoderContext context{header.smobnu(), header.sclientid(), header.ulltransid(),
                                          hooks, kOwnNumber};
    quelnet::msg envelope;
    envelope.set_uversion(1);
    if (!encode(context, request, envelope)) return std::nullopt;
    return envelope;
}

// A golden envelope's text: the common header, then the kind's own fields.
inline std::string withHeader(const std::string& message, const std::string& fields) {
    return "uVersion: 1 " + message + " { " + kHeaderText + " " + fields + " }";
}

// One golden case: a request and the whole envelope it must give, as text.
struct EnvelopeRow {
    const char* name;
    YXRequest request;
    std::string expected;
};

inline void expectEnvelopes(const std::vector<EnvelopeRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto envelope = encodeDirect(row.request);
        ASSERT_TRUE(envelope.has_value());
        EXPECT_TRUE(sameMessage(*envelope, fromText<quelnet::msg>(row.expected)));
    }
}

}  // namespace yx::test
