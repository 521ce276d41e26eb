// App-to-app call requests, their answers and the media on/off kinds, field by
// field.

#include "link/DirectEncode.h"

#include "support/ProtoText.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::test {
namespace {

// The call id is read from kQZStreamID for 195, 197, 199, 203, 337 and 339, but from kQZCallID for
// 295, 349 and 351. The 195 and first 295 rows fill the other key with "OTHER", so reading the
// wrong one changes sCallId.
TEST(AppCallWireTest, RequestsAsGolden) {
    // Some rows supply more than is sent: 197 has a timestamp, yet its expected text has no time.
    // Field names differ between the messages too, such as sDstNumber in 203 against sDstMobNu
    // elsewhere, and eCallType in 337 and 339 against stCallType. The backslashes in the JSON
    // candidate belong to the protobuf text, which reads the value back as {"ice":{}}.
    expectEnvelopes({
        // Always active; the recording flag is not sent.
        {"195: video",
         {{kQZMessageType, 195},
          {kQZRemoteNumber, "+15550002"},
          {kQZCallType, 2},
          {kQZStreamID, "K1"},
          {kQZCallID, "OTHER"},
          {kQZSDPOffer, "v=0 offer"},
          {kQZTimestamp, std::int64_t{1700000000123}},
          {kQZCallRecordingFlag, true}},
         withHeader("stDirectAudioVideoCallStartReq", R"(sDstMobNu: "+15550002"
                    stCallType: E_VIDEOCALL sCallId: "K1" sSdp: "v=0 offer" sCallActive: true
                    sStartTime: 1700000000123)")},
        // Absent numbers read 0; the undeclared call type 0 is declared (unknown).
        {"195 without numbers",
         {{kQZMessageType, 195},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZSDPOffer, "v=0"}},
         withHeader("stDirectAudioVideoCallStartReq", R"(sDstMobNu: "+15550002"
                    stCallType: E_UNKNOWN_CALL_TYPE sCallId: "K1" sSdp: "v=0"
                    sCallActive: true sStartTime: 0)")},
        {"197",
         {{kQZMessageType, 197},
          {kQZRemoteNumber, "+15550002"},
          {kQZCallType, 1},
          {kQZStreamID, "K1"},
          {kQZSDPAnswer, "v=0 answer"},
          {kQZTimestamp, std::int64_t{5}}},
         withHeader("stDirectAudioVideoCallAnswerReq", R"(sDstMobNu: "+15550002"
                    stCallType: E_VOICECALL sCallId: "K1" sSdp: "v=0 answer")")},
        // The status goes through 32 bits: -1 arrives as 2^32 - 1.
        {"199",
         {{kQZMessageType, 199},
          {kQZRemoteNumber, "+15550002"},
          {kQZCallType, 2},
          {kQZStreamID, "K1"},
          {kQZTimestamp, std::int64_t{1700000000999}},
          {kQZCallEndReason, "Busy Here"},
          {kQZCallEndStatus, -1}},
         withHeader("stDirectAudioVideoCallEndReq", R"(sDstMobNu: "+15550002"
                    stCallType: E_VIDEOCALL sCallId: "K1" sStopTime: 1700000000999
                    uEndStatus: 4294967295 sEndReason: "Busy Here")")},
        {"199 without reason and status",
         {{kQZMessageType, 199},
          {kQZRemoteNumber, "+15550002"},
          {kQZCallType, 1},
          {kQZStreamID, "K1"}},
         withHeader("stDirectAudioVideoCallEndReq", R"(sDstMobNu: "+15550002"
                    stCallType: E_VOICECALL sCallId: "K1" sStopTime: 0 uEndStatus: 0
                    sEndReason: "")")},
        // Copied unread and in order; an absent list adds nothing, no direction.
        {"203: two candidates, no JSON",
         {{kQZMessageType, 203},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZICECandidates, yx::List{"candidate:2", "candidate:1"}}},
         withHeader("stSendIceCandidatesInDirectAVCallReq", R"(sDstNumber: "+15550002"
                    sCallId: "K1" sIceCandidates: "candidate:2" sIceCandidates: "candidate:1")")},
        {"203 with both lists",
         {{kQZMessageType, 203},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZICECandidates, yx::List{"candidate:1"}},
          {kQZJSONICECandidates, yx::List{R"({"ice":{}})"}}},
         withHeader("stSendIceCandidatesInDirectAVCallReq", R"(sDstNumber: "+15550002"
                    sCallId: "K1" sIceCandidates: "candidate:1"
                    sJsonIceCandidates: "{\"ice\":{}}")")},
        // The call id is kQZCallID's here; waiting is false when absent.
        {"295",
         {{kQZMessageType, 295},
          {kQZRemoteNumber, "+15550002"},
          {kQZCallType, 1},
          {kQZCallID, "K1"},
          {kQZStreamID, "OTHER"}},
         withHeader("stDirectAudioVideoCall180RingingReq", R"(sDstMobNu: "+15550002"
                    stCallType: E_VOICECALL sCallId: "K1" bIsCallWaiting: false)")},
        {"295 while in another call",
         {{kQZMessageType, 295},
          {kQZRemoteNumber, "+15550002"},
          {kQZCallType, 2},
          {kQZCallID, "K1"},
          {kQZCallWaiting, true}},
         withHeader("stDirectAudioVideoCall180RingingReq", R"(sDstMobNu: "+15550002"
                    stCallType: E_VIDEOCALL sCallId: "K1" bIsCallWaiting: true)")},
        {"337",
         {{kQZMessageType, 337},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZHoldFlag, true},
          {kQZCallType, 2}},
         withHeader("stDirectAVCallHoldUnHoldReq", R"(sDstMobNu: "+15550002"
                    eCallType: E_VIDEOCALL sCallId: "K1" bOption: true)")},
        {"339 releasing",
         {{kQZMessageType, 339},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZCallType, 1}},
         withHeader("stDirectAVCallHoldUnHoldAckReq", R"(sDstMobNu: "+15550002"
                    eCallType: E_VOICECALL sCallId: "K1" bOption: false)")},
        {"349: video off",
         {{kQZMessageType, 349},
          {kQZRemoteNumber, "+15550002"},
          {kQZMediaType, 2},
          {kQZCallID, "K1"},
          {kQZBoolType, true}},
         withHeader("stDirectAVCallMediaOnOffReq", R"(sDstMobNu: "+15550002"
                    eMediaType: E_MEDIA_TYPE_VIDEO sCallId: "K1" bOption: true)")},
        // Switched back on when the flag is absent; an undeclared medium stays unset.
        {"351 without a flag, undeclared medium",
         {{kQZMessageType, 351},
          {kQZRemoteNumber, "+15550002"},
          {kQZMediaType, 77},
          {kQZCallID, "K1"}},
         withHeader("stDirectAVCallMediaOnOffAckReq",
                    R"(sDstMobNu: "+15550002" sCallId: "K1" bOption: false)")},
    });
}

// Answers: no header, the echoed id with all 64 bits (2^31 stays 2^31), the
// link's login id as the own number whatever kQZLoginId or kQZRemoteNumber say.
TEST(AppCallWireTest, AnswersAsGolden) {
    // What differs between the answer kinds. The rest of their expected text is the same and is
    // built once in the loop below, so a new answer kind of this shape needs just one more entry.
    struct Answer {
        std::int32_t kind;
        const char* message;
        const char* result;  // the result field's name
        // The request key that sCallId must be taken from; the loop puts a decoy under the other
        // one.
        const char* callIdKey;
    };
    // An answer need not read the same key as its request: 296 takes the call id from kQZStreamID
    // although 295 takes it from kQZCallID, whereas 350 and 352 use kQZCallID like 349 and 351.
    // From 338 on the result field is named eReturnCode instead of ret.
    const std::vector<Answer> answers = {
        {196, "stDirectAudioVideoCallStartRes", "ret", kQZStreamID},
        {198, "stDirectAudioVideoCallAnswerRes", "ret", kQZStreamID},
        {200, "stDirectAudioVideoCallEndRes", "ret", kQZStreamID},
        {204, "stSendIceCandidatesInDirectAVCallRes", "ret", kQZStreamID},
        {296, "stDirectAudioVideoCall180RingingRes", "ret", kQZStreamID},
        {338, "stDirectAVCallHoldUnHoldRes", "eReturnCode", kQZStreamID},
        {340, "stDirectAVCallHoldUnHoldAckRes", "eReturnCode", kQZStreamID},
        {350, "stDirectAVCallMediaOnOffRes", "eReturnCode", kQZCallID},
        {352, "stDirectAVCallMediaOnOffAckRes", "eReturnCode", kQZCallID},
    };
    for (const Answer& a : answers) {
        // Picks whichever of the two call id keys this kind must not read. Wrapping one side in
        // std::string makes the comparison one of text and not of pointers.
        const std::string otherKey =
            std::string(a.callIdKey) == kQZStreamID ? kQZCallID : kQZStreamID;
        // Both rows aim at the width of the transaction id. Had 2^31 passed through a signed
        // 32-bit integer, it would arrive as 18446744071562067968 and not 2147483648; -5 must
        // arrive as 2^64 - 5 = 18446744073709551611. The first row also holds decoys for the call
        // id and the own number. In the second, code 4242 is not declared, so the expected text
        // has no result field at all, while the rest of the answer is still sent.
        std::vector<EnvelopeRow> rows = {
            {"2^31, code 1",
             {{kQZMessageType, a.kind},
              {kQZTransactionId, std::int64_t{1} << 31},
              {kQZReturnCode, 1},
              {a.callIdKey, "K1"},
              {otherKey, "OTHER"},
              {kQZLoginId, "+15550077"},
              {kQZRemoteNumber, "+15550002"}},
             std::string("uVersion: 1 ") + a.message +
                 R"( { ullTransId: 2147483648 sMobNu: "+15550009" sCallId: "K1" )" + a.result +
                 ": E_200_OK }"},
            {"negative id, undeclared code",
             {{kQZMessageType, a.kind},
              {kQZTransactionId, std::int64_t{-5}},
              {kQZReturnCode, 4242},
              {a.callIdKey, "K1"}},
             std::string("uVersion: 1 ") + a.message +
                 R"( { ullTransId: 18446744073709551611 sMobNu: "+15550009" sCallId: "K1" })"},
        };
        // The two row names repeat for each kind, so without the kind in the trace a failure could
        // not be tied to an entry of the table. The trace lasts until the end of the iteration and
        // so covers the call below.
        SCOPED_TRACE(a.kind);
        expectEnvelopes(rows);
    }
}

}  // namespace
}  // namespace yx::test
