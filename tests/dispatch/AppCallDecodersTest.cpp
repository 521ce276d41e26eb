// App-to-app call records, key by key, with each number's width and
// signedness.

#include "dispatch/ResponseDecoders.h"

#include "DecoderCases.h"
#include "support/ProtoText.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::test {
namespace {

// A row gives a label, the message kind, the envelope as protobuf text and the record it must
// decode to. Signedness is part of the expectation. 9223372036854775817 is 2^63 + 9: as the start
// time of 195 it stays unsigned (kHigh), while the transaction id is expected as int64, where the
// same bits read -9223372036854775799 (kHighSigned). uEndStatus 4294967295 is 2^32 - 1 and is
// expected as uint64; a pass through a signed 32-bit integer would turn it into -1. The answer
// time of 197 is sent and gives no key, although 195 and 199 deliver their times.
TEST(AppCallDecodersTest, PushedRequestsAsGolden) {
    using L = yx::List;
    // Broken text has two outcomes here. `\377` is the octal escape for byte 0xFF, which no UTF-8
    // text contains. In the lists of 203 just that entry goes: c1, c\377, c3 gives c1, c3, in the
    // order sent. In the single field sSdp of 195 decoding stops, so time, call type, active flag
    // and transaction id are gone too, and reordering the writes in that decoder changes what
    // survives. An unset field is different: 199 still gets an empty reason and status 0, and an
    // unset call type gives 0, against 1 for voice and 2 for video.
    expectRecords({
        // The sender is the header's number; what the message names as its
        // addressee, recording, context and location is not read.
        {"195",
         195,
         message("stDirectAudioVideoCallStartReq", R"(sDstMobNu: "+15550001"
                 stCallType: E_VIDEOCALL sCallId: "K1" sSdp: "v=0 offer" sCallActive: true
                 sStartTime: 9223372036854775817 bIsRecording: true sCallContext: "c"
                 sLocation: "l")"),
         {{kQZMessageType, 195},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZSDPRemoteOffer, "v=0 offer"},
          {kQZTimestamp, kHigh},
          {kQZCallType, 2},
          {kQZCallActive, true},
          {kQZTransactionId, kHighSigned}}},
        {"197",
         197,
         message("stDirectAudioVideoCallAnswerReq", R"(sDstMobNu: "+15550001"
                 stCallType: E_VOICECALL sCallId: "K1" sSdp: "v=0 answer"
                 ullAnswerTime: 5)"),
         {{kQZMessageType, 197},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {KQZSDPRemoteAnswer, "v=0 answer"},
          {kQZTransactionId, kHighSigned}}},
        {"199",
         199,
         message("stDirectAudioVideoCallEndReq", R"(sDstMobNu: "+15550001"
                 stCallType: E_VIDEOCALL sCallId: "K1" sStopTime: 1700000000999
                 uEndStatus: 4294967295 sEndReason: "Busy Here")"),
         {{kQZMessageType, 199},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZTimestamp, std::uint64_t{1700000000999}},
          {kQZCallEndReason, "Busy Here"},
          {kQZCallEndStatus, std::uint64_t{4294967295}},
          {kQZTransactionId, kHighSigned}}},
        {"199 without reason and status",
         199,
         message("stDirectAudioVideoCallEndReq", R"(sCallId: "K1" sStopTime: 3)"),
         {{kQZMessageType, 199},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZTimestamp, std::uint64_t{3}},
          {kQZCallEndReason, ""},
          {kQZCallEndStatus, std::uint64_t{0}},
          {kQZTransactionId, kHighSigned}}},
        {"203",
         203,
         message("stSendIceCandidatesInDirectAVCallReq",
                 R"(sDstNumber: "+15550001" sCallId: "K1" sIceCandidates: "c2"
                 sIceCandidates: "c1" sDirection: E_TO_SERVER sJsonIceCandidates: "{}")"),
         {{kQZMessageType, 203},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZICECandidates, L{"c2", "c1"}},
          {kQZJSONICECandidates, L{"{}"}},
          {kQZTransactionId, kHighSigned}}},
        {"203 without candidates",
         203,
         message("stSendIceCandidatesInDirectAVCallReq", R"(sCallId: "K1")"),
         {{kQZMessageType, 203},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZICECandidates, L{}},
          {kQZJSONICECandidates, L{}},
          {kQZTransactionId, kHighSigned}}},
        // A list entry that is not UTF-8 is skipped; the rest of the record stays.
        {"203 with a broken entry",
         203,
         message("stSendIceCandidatesInDirectAVCallReq", R"(sCallId: "K1"
                 sIceCandidates: "c1" sIceCandidates: "c\377" sIceCandidates: "c3"
                 sJsonIceCandidates: "\300\257")"),
         {{kQZMessageType, 203},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZICECandidates, L{"c1", "c3"}},
          {kQZJSONICECandidates, L{}},
          {kQZTransactionId, kHighSigned}}},
        {"295 waiting",
         295,
         message("stDirectAudioVideoCall180RingingReq", R"(sDstMobNu: "+15550001"
                 stCallType: E_VOICECALL sCallId: "K1" bIsCallWaiting: true)"),
         {{kQZMessageType, 295},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZCallType, 1},
          {kQZCallWaiting, true},
          {kQZTransactionId, kHighSigned}}},
        {"295 without the waiting flag",
         295,
         message("stDirectAudioVideoCall180RingingReq", R"(sCallId: "K1")"),
         {{kQZMessageType, 295},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZCallType, 0},
          {kQZCallWaiting, false},
          {kQZTransactionId, kHighSigned}}},
        // A hold request has a flag and no return code.
        {"337",
         337,
         message("stDirectAVCallHoldUnHoldReq", R"(sDstMobNu: "+15550001"
                 eCallType: E_VIDEOCALL sCallId: "K1" bOption: true)"),
         {{kQZMessageType, 337},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZCallType, 2},
          {kQZHoldFlag, true}}},
        {"339",
         339,
         message("stDirectAVCallHoldUnHoldAckReq", R"(sDstMobNu: "+15550001"
                 eCallType: E_VOICECALL sCallId: "K1" bOption: false)"),
         {{kQZMessageType, 339},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZCallType, 1},
          {kQZHoldFlag, false}}},
        // Text that is not UTF-8 ends the record before it.
        {"195 with a broken SDP",
         195,
         message("stDirectAudioVideoCallStartReq", R"(sCallId: "K1" sSdp: "v=\377"
                 sStartTime: 1)"),
         {{kQZMessageType, 195}, {kQZRemoteNumber, "+15550002"}, {kQZStreamID, "K1"}}},
        // A frame without its message still gives a whole record of defaults.
        {"195 without its message",
         195,
         "",
         {{kQZMessageType, 195},
          {kQZRemoteNumber, ""},
          {kQZStreamID, ""},
          {kQZSDPRemoteOffer, ""},
          {kQZTimestamp, std::uint64_t{0}},
          {kQZCallType, 0},
          {kQZCallActive, false},
          {kQZTransactionId, std::int64_t{0}}}},
    });
}

// Answers carry the transaction id in their own ullTransId, not in a header, and it comes out as
// int64: 9223372036854775817 becomes kHighSigned, 3 stays 3. The return code is the enum's number
// as a plain int: E_200_OK gives 1, E_202_OK 2, E_409_NOTALLOWED 4, and an unset field 0, as the
// 204 row shows. The hold answers 338 and 340 take it from eReturnCode, while 196, 198 and 200
// take it from ret, so a decoder copied from one group to the other needs the field name changed.
TEST(AppCallDecodersTest, AnswersAsGolden) {
    // For 196 the recording flag is tested for presence, not value: with bIsRecording false the
    // record gets a fifth key holding false, and with the field unset it has four. Replacing that
    // test by a read of the value would make "not recording" look the same as "not said". Return
    // code and call id have no such test: for 204 an empty envelope still gives four keys, with id
    // 0, code 0 and an empty kQZStreamID. sMobNu is set in the 196 and 198 rows too, so a decoder
    // that copied it there would add an unexpected key.
    expectRecords({
        // The recording flag only when the answer carries one; the responder is not read.
        {"196 without a recording flag",
         196,
         R"(stDirectAudioVideoCallStartRes { ullTransId: 9223372036854775817
              sMobNu: "+15550002" sCallId: "K1" ret: E_200_OK })",
         {{kQZMessageType, 196},
          {kQZTransactionId, kHighSigned},
          {kQZReturnCode, 1},
          {kQZStreamID, "K1"}}},
        {"196 with the flag false",
         196,
         R"(stDirectAudioVideoCallStartRes { ullTransId: 3 sCallId: "K1" ret: E_202_OK
              bIsRecording: false })",
         {{kQZMessageType, 196},
          {kQZTransactionId, std::int64_t{3}},
          {kQZReturnCode, 2},
          {kQZStreamID, "K1"},
          {kQZCallRecordingFlag, false}}},
        {"198",
         198,
         R"(stDirectAudioVideoCallAnswerRes { ullTransId: 4 sMobNu: "+15550002"
              sCallId: "K1" ret: E_200_OK })",
         {{kQZMessageType, 198},
          {kQZTransactionId, std::int64_t{4}},
          {kQZReturnCode, 1},
          {kQZStreamID, "K1"}}},
        {"200",
         200,
         R"(stDirectAudioVideoCallEndRes { ullTransId: 9223372036854775817 sCallId: "K1"
              ret: E_409_NOTALLOWED })",
         {{kQZMessageType, 200},
          {kQZTransactionId, kHighSigned},
          {kQZReturnCode, 4},
          {kQZStreamID, "K1"}}},
        {"204 without its message",
         204,
         "",
         {{kQZMessageType, 204},
          {kQZTransactionId, std::int64_t{0}},
          {kQZReturnCode, 0},
          {kQZStreamID, ""}}},
        // The hold answers name the responder and have no hold flag.
        {"338",
         338,
         R"(stDirectAVCallHoldUnHoldRes { ullTransId: 9223372036854775817
              sMobNu: "+15550002" sCallId: "K1" eReturnCode: E_200_OK })",
         {{kQZMessageType, 338},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZReturnCode, 1}}},
        {"340",
         340,
         R"(stDirectAVCallHoldUnHoldAckRes { ullTransId: 6 sMobNu: "+15550002"
              sCallId: "K1" eReturnCode: E_200_OK })",
         {{kQZMessageType, 340},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, std::int64_t{6}},
          {kQZStreamID, "K1"},
          {kQZReturnCode, 1}}},
    });
}

}  // namespace
}  // namespace yx::test
