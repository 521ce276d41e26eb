// Telephone call requests and their acknowledgements, field by field.

#include "link/DirectEncode.h"

#include "support/ProtoText.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::test {
namespace {

// The sum is 2147483648 + 5 = 2147483653, just above the largest signed 32-bit value, 2147483647.
// An id squeezed through std::int32_t on its way to the wire would come out negative and no longer
// match the acknowledgement texts.
constexpr std::int64_t kHighId = (std::int64_t{1} << 31) + 5;  // past 32 bits

// Shared by the 185 and 243 rows, so it carries the keys of both. For 185 the stream id and media
// server id are there to be left out of the expected text, while for 243 the same two values must
// turn up as sCallId and sMediaServerId. A value changed here has to change in both expected
// texts.
const YXRequest kCandidates{{kQZMessageType, 185},
                            {kQZRemoteNumber, "+15550002"},
                            {kQZStreamID, "K1"},
                            {kQZMediaServerID, "MS-1"},
                            {kQZICECandidates, yx::List{"candidate:1", "candidate:2"}}};

// Works on its own copy of the request, so kCandidates stays a 185 for the other rows. The
// assignment replaces the type already stored: as(kCandidates, 243) differs from kCandidates in
// kQZMessageType alone, which pins any difference in the output on the message type.
YXRequest as(YXRequest r, std::int32_t kind) {
    r[kQZMessageType] = kind;
    return r;
}

// A row is a label, the request and the expected text. Several requests carry a decoy, so that
// reading the wrong key shows up: 17 takes "K1" from kQZCallID and has "OTHER" under kQZStreamID,
// 239 has the two swapped, and 245 holds 7 as transaction id beside the answer time 1700000000555.
// A key whose value is missing from the expected text, such as kQZDidNumber in 15, is one the
// message must not carry. Call type 1 is expected as E_VOICECALL, while 99 yields no stCallType at
// all.
TEST(TelephoneCallWireTest, RequestsAsGolden) {
    expectEnvelopes({
        // The OS is always ours; recording, origin, context, location and mute stay unset.
        {"15",
         {{kQZMessageType, 15},
          {kQZRemoteNumber, "+15551234"},
          {kQZCallType, 1},
          {kQZStreamID, "K1"},
          {kQZSDPOffer, "v=0"},
          {kQZBrandPin, "PIN"},
          {kQZCallRecordingFlag, true},
          {kQZDidNumber, "+15550100"}},
         withHeader("stCallStartReq", R"(sDstMobNu: "+15551234" stCallType: E_VOICECALL
                    sCallId: "K1" sSdp: "v=0" sBrandPin: "PIN" stOSName: E_IOS)")},
        // An undeclared call type leaves the field unset.
        {"15 with an undeclared call type",
         {{kQZMessageType, 15},
          {kQZRemoteNumber, "+15551234"},
          {kQZCallType, 99},
          {kQZStreamID, "K1"},
          {kQZSDPOffer, "v=0"},
          {kQZBrandPin, "PIN"}},
         withHeader("stCallStartReq", R"(sDstMobNu: "+15551234" sCallId: "K1" sSdp: "v=0"
                    sBrandPin: "PIN" stOSName: E_IOS)")},
        // The call id is kQZCallID's; reason and status have no field.
        {"17",
         {{kQZMessageType, 17},
          {kQZRemoteNumber, "+15551234"},
          {kQZCallID, "K1"},
          {kQZStreamID, "OTHER"},
          {kQZBrandPin, "PIN"},
          {kQZCallEndReason, "Busy"},
          {kQZCallEndStatus, 486}},
         withHeader("stCallEndReq", R"(sDstMobNu: "+15551234" sCallId: "K1" sBrandPin: "PIN")")},
        // No call id on an outgoing call's candidates, even with kQZStreamID.
        {"185: two candidates, no JSON", kCandidates,
         withHeader("stSendIceCandidatesInCallReq", R"(sDstNumber: "+15550002"
                    sIceCandidates: "candidate:1" sIceCandidates: "candidate:2"
                    sDirection: E_TO_SERVER)")},
        {"185 without lists",
         {{kQZMessageType, 185}, {kQZRemoteNumber, "+15550002"}},
         withHeader("stSendIceCandidatesInCallReq",
                    R"(sDstNumber: "+15550002" sDirection: E_TO_SERVER)")},
        // The same request as 243 names the call and the media server.
        {"243", as(kCandidates, 243),
         withHeader("stSendIceCandidatesInIncomingCallReq", R"(sDstNumber: "+15550002"
                    sCallId: "K1" sIceCandidates: "candidate:1" sIceCandidates: "candidate:2"
                    sDirection: E_TO_SERVER sMediaServerId: "MS-1")")},
        {"243 with JSON texts, copied unread",
         {{kQZMessageType, 243},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZMediaServerID, "MS-1"},
          {kQZJSONICECandidates, yx::List{"{not json", "{}"}}},
         withHeader("stSendIceCandidatesInIncomingCallReq", R"(sDstNumber: "+15550002"
                    sCallId: "K1" sDirection: E_TO_SERVER sJsonIceCandidates: "{not json"
                    sJsonIceCandidates: "{}" sMediaServerId: "MS-1")")},
        {"229: the digit as given",
         {{kQZMessageType, 229},
          {kQZRemoteNumber, "+15551234"},
          {kQZCallID, "K1"},
          {kQZStreamID, "K1"},
          {kQZDTMFDigit, "#*1"}},
         withHeader("stSendDtmfToneInCallReq",
                    R"(sDstNumber: "+15551234" sCallId: "K1" sDtmfDigit: "#*1")")},
        // The call id is kQZStreamID's here; an absent flag resumes.
        {"239 without a hold flag",
         {{kQZMessageType, 239},
          {kQZRemoteNumber, "+15551234"},
          {kQZStreamID, "K1"},
          {kQZCallID, "OTHER"}},
         withHeader("stCallHoldUnHoldReq",
                    R"(sDstNumber: "+15551234" sCallId: "K1" sOption: false)")},
        {"239 holding",
         {{kQZMessageType, 239},
          {kQZRemoteNumber, "+15551234"},
          {kQZStreamID, "K1"},
          {kQZHoldFlag, true}},
         withHeader("stCallHoldUnHoldReq",
                    R"(sDstNumber: "+15551234" sCallId: "K1" sOption: true)")},
        // The answer time is kQZTimestamp's, not the transaction id's.
        {"245",
         {{kQZMessageType, 245},
          {kQZRemoteNumber, "+15551234"},
          {kQZCallType, 1},
          {kQZStreamID, "K1"},
          {kQZSDPAnswer, "v=0 answer"},
          {kQZTransactionId, std::int64_t{7}},
          {kQZTimestamp, std::int64_t{1700000000555}},
          {kQZMediaServerID, "MS-1"}},
         withHeader("stIncomingCallAnswerReq", R"(sDstMobNu: "+15551234"
                    stCallType: E_VOICECALL sCallId: "K1" sSdp: "v=0 answer"
                    ullAnswerTime: 1700000000555 sMediaServerId: "MS-1" bIsRecording: false)")},
        // The stop time is the caller's corrected now; reason and status have no field.
        {"247",
         {{kQZMessageType, 247},
          {kQZRemoteNumber, "+15551234"},
          {kQZCallType, 1},
          {kQZStreamID, "K1"},
          {kQZTransactionId, std::int64_t{7}},
          {kQZTimestamp, std::int64_t{1700000000999}},
          {kQZCallEndReason, "Bye"},
          {kQZCallEndStatus, 200},
          {kQZMediaServerID, "MS-1"},
          {kQZBrandPin, "PIN"}},
         withHeader("stIncomingCallEndReq", R"(sDstMobNu: "+15551234" stCallType: E_VOICECALL
                    sCallId: "K1" sBrandPin: "PIN" sStopTime: 1700000000999
                    sMediaServerId: "MS-1")")},
    });
}

// Acknowledgements: no header, the echoed id with all its bits, the link's login
// id as the own number whatever kQZLoginId or kQZRemoteNumber say.
TEST(TelephoneCallWireTest, AcknowledgementsAsGolden) {
    // Builds the request for one acknowledgement from the keys the rows have in common, plus
    // whatever the row adds in `more`. With no second argument, as for 194, the common keys are
    // the whole request.
    const auto answer = [](std::int32_t kind, YXRequest more = {}) {
        // The login id +15550077 is a decoy: the expected texts have +15550009 as the own number,
        // so a message that took it from the request would fail. Return code 1 is the one expected
        // as E_200_OK.
        YXRequest r{{kQZMessageType, kind},
                    {kQZTransactionId, kHighId},
                    {kQZReturnCode, 1},
                    {kQZLoginId, "+15550077"}};
        // Applied after the common keys, so a row can replace one of them as well as add its own.
        for (auto& [k, v] : more) r[k] = v;
        return r;
    };
    // The common fields as text, with kHighId written out in digits. If kHighId changes, this text
    // and the 240 row below must change with it.
    const std::string echoed = R"(ullTransId: 2147483653 sMobNu: "+15550009" ret: E_200_OK)";
    // Holds `echoed` by reference, so it is only good inside this test. The second argument is the
    // text of the fields that a message has beyond the common ones.
    const auto envelope = [&](const std::string& message, const std::string& more = "") {
        // For 244 this gives uVersion: 1, the message name, then in braces the three common fields
        // followed by sCallId: "K1". Without extra fields only a second space remains before the
        // closing brace.
        return "uVersion: 1 " + message + " { " + echoed + " " + more + " }";
    };
    // Rows that pass a key but no extra text, such as 188 with a remote number and 206 with a
    // stream id, expect that key to be dropped. The 240 row and the last one spell out their whole
    // text because envelope() would put in sMobNu and ret, and each of them lacks one of these. In
    // the last row -2 becomes 2^64 - 2 = 18446744073709551614.
    expectEnvelopes({
        {"186", answer(186, {{kQZRemoteNumber, "+15551234"}}),
         envelope("stSendIceCandidatesInCallRes", R"(sDstNumber: "+15551234")")},
        {"188", answer(188, {{kQZRemoteNumber, "+15551234"}}), envelope("stCallAnswerRes")},
        {"194", answer(194), envelope("stCallSessionInProgressSdpRes")},
        {"206", answer(206, {{kQZStreamID, "K1"}}), envelope("stCallEndedRes")},
        {"242: no brand pin",
         answer(242, {{kQZStreamID, "K1"}, {kQZRemoteNumber, "+15551234"}, {kQZBrandPin, "P"}}),
         envelope("stIncomingCallStartRes", R"(sCallId: "K1" sDstNumber: "+15551234")")},
        {"244", answer(244, {{kQZStreamID, "K1"}}),
         envelope("stSendIceCandidatesInIncomingCallRes", R"(sCallId: "K1")")},
        {"250", answer(250, {{kQZStreamID, "K1"}}),
         envelope("stIncomingCallEndedRes", R"(sCallId: "K1")")},
        {"314: the call id is kQZCallID's", answer(314, {{kQZCallID, "K1"}, {kQZStreamID, "X"}}),
         envelope("stCallInfoSyncRes", R"(sCallId: "K1")")},
        // The hold answer names the own number in its one number field.
        {"240", answer(240),
         R"(uVersion: 1 stCallHoldUnHoldRes { ullTransId: 2147483653 ret: E_200_OK
            sDstNumber: "+15550009" })"},
        // A negative id goes out with the same 64 bits; an undeclared code leaves ret unset.
        {"186 with a negative id and an undeclared code",
         {{kQZMessageType, 186},
          {kQZTransactionId, std::int64_t{-2}},
          {kQZReturnCode, 12345},
          {kQZRemoteNumber, "+15551234"}},
         R"(uVersion: 1 stSendIceCandidatesInCallRes { ullTransId: 18446744073709551614
            sMobNu: "+15550009" sDstNumber: "+15551234" })"},
    });
}

// Covers both ends of handling absent keys: 317 ignores the keys it is given, while 347 writes its
// fields even when their keys are missing.
TEST(TelephoneCallWireTest, ServiceRequestsAsGolden) {
    // In 347 the call id comes from kQZStreamID, with "OTHER" under kQZCallID as the decoy.
    // Without its keys 347 still expects sCallId and sFileName, present but empty, unlike the 185
    // row without lists, where absent candidates leave no field behind.
    expectEnvelopes({
        // Nothing but the header, whatever else the request holds.
        {"317",
         {{kQZMessageType, 317}, {kQZStreamID, "K1"}, {kQZRemoteNumber, "+15550002"}},
         withHeader("stGetStunTurnReq", "")},
        {"347",
         {{kQZMessageType, 347},
          {kQZStreamID, "K1"},
          {kQZCallID, "OTHER"},
          {kQZFileName, "5F2C0D1E-0000-4000-8000-00000000000A"}},
         withHeader("stSetCallRecFileNameReq",
                    R"(sCallId: "K1" sFileName: "5F2C0D1E-0000-4000-8000-00000000000A")")},
        {"347 without its keys",
         {{kQZMessageType, 347}},
         withHeader("stSetCallRecFileNameReq", R"(sCallId: "" sFileName: "")")},
    });
}

}  // namespace
}  // namespace yx::test
