#pragma once
// Runs one kind's encoder from the area tables on its own, with a fixed common
// header and an own number that differs from the header's sender, so that a
// field taking the wrong one of the two shows.

#include "link/RequestEncoders.h"

#include "quelnet_client_message.pb.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <optional>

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
    const encoder::EncoderContext context{
        header.smobnu(), header.sclientid(), header.ulltransid(), header, hooks, kOwnNumber};
    quelnet::msg envelope;
    envelope.set_uversion(1);
    if (!encode(context, request, envelope)) return std::nullopt;
    return envelope;
}

}  // namespace yx::test
