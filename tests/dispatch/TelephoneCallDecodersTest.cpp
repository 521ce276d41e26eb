// Telephone call records, key by key, with each number's width and signedness.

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

using L = yx::List;

// Each row gives a name, a kind, the message as protobuf text and the expected record. The
// transaction id 9223372036854775817 is 2^63 + 9, too large for a signed 64-bit value, so the
// record carries the same bits read as signed: -9223372036854775799. Rows built with message()
// expect kHighSigned as well, though their own text sets no transaction id. Small ids are written
// as std::int64_t{4} and result codes as plain int, so an expected value also states its width.
// E_200_OK appears as 1 because the record holds the enum's number, not the 200 in its name.
TEST(TelephoneCallDecodersTest, OutgoingCallRecordsAsGolden) {
    // Missing and broken input is treated key by key. Kind 185 leaves kQZStreamID out when the
    // call id is absent or not UTF-8 and keeps the rest, and both candidate lists are present even
    // when empty. The entries "\377" and "c2" give a list of one. Inside a raw string the \377 is
    // left for the protobuf text parser, which turns it into the byte 0xFF. Kinds 187 and 193 do
    // not drop an absent SDP but keep its key. For kind 205 the status 4294967295 is 2^32 - 1,
    // which as a signed 32-bit number is -1.
    expectRecords({
        // Exactly three keys: a recording flag or call id adds nothing.
        {"16",
         16,
         R"(stCallStartRes { ullTransId: 9223372036854775817 ret: E_200_OK
              bIsRecording: true sCallId: "K1" })",
         {{kQZMessageType, 16}, {kQZReturnCode, 1}, {kQZTransactionId, kHighSigned}}},
        {"18",
         18,
         R"(stCallEndRes { ullTransId: 4 reason: "Bye" ret: E_200_OK })",
         {{kQZMessageType, 18},
          {kQZTransactionId, std::int64_t{4}},
          {kQZReturnCode, 1},
          {kQZCallEndReason, "Bye"}}},
        // The number is sDstNumber, not the header's; no call id, five keys.
        {"185 without a call id",
         185,
         message("stSendIceCandidatesInCallReq", R"(sDstNumber: "+15551234"
                 sIceCandidates: "c1" sIceCandidates: "c2" sDirection: E_FROM_SERVER
                 sAppId: "A")"),
         {{kQZMessageType, 185},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15551234"},
          {kQZICECandidates, L{"c1", "c2"}},
          {kQZJSONICECandidates, L{}}}},
        {"185 with a call id",
         185,
         message("stSendIceCandidatesInCallReq", R"(sDstNumber: "+15551234"
                 sJsonIceCandidates: "{}" sCallId: "K1")"),
         {{kQZMessageType, 185},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15551234"},
          {kQZICECandidates, L{}},
          {kQZJSONICECandidates, L{"{}"}},
          {kQZStreamID, "K1"}}},
        // A broken call id only leaves the call id out; a broken entry is skipped.
        {"185 with a broken call id and entry",
         185,
         message("stSendIceCandidatesInCallReq", R"(sDstNumber: "+15551234"
                 sIceCandidates: "\377" sIceCandidates: "c2" sCallId: "K\377")"),
         {{kQZMessageType, 185},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15551234"},
          {kQZICECandidates, L{"c2"}},
          {kQZJSONICECandidates, L{}}}},
        {"186",
         186,
         R"(stSendIceCandidatesInCallRes { ullTransId: 5 sMobNu: "+15550002"
              sDstNumber: "+15551234" ret: E_200_OK })",
         {{kQZMessageType, 186},
          {kQZRemoteNumber, "+15551234"},
          {kQZTransactionId, std::int64_t{5}},
          {kQZReturnCode, 1}}},
        {"187",
         187,
         message("stCallAnswerReq", R"(sDstMobNu: "+15551234" sCallId: "K1"
                 sSdp: "v=0 pcmu" ret: E_200_OK)"),
         {{kQZMessageType, 187},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15551234"},
          {kQZStreamID, "K1"},
          {KQZSDPRemoteAnswer, "v=0 pcmu"},
          {kQZReturnCode, 1}}},
        // Without an SDP the answer is "", for both kinds.
        {"187 without an SDP",
         187,
         message("stCallAnswerReq", R"(sDstMobNu: "+15551234" sCallId: "K1" ret: E_200_OK)"),
         {{kQZMessageType, 187},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15551234"},
          {kQZStreamID, "K1"},
          {KQZSDPRemoteAnswer, ""},
          {kQZReturnCode, 1}}},
        {"193 without an SDP",
         193,
         message("stCallSessionInProgressSdpReq",
                 R"(sDstMobNu: "+15551234" sCallId: "K1" ret: E_200_OK)"),
         {{kQZMessageType, 193},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15551234"},
          {kQZStreamID, "K1"},
          {KQZSDPRemoteAnswer, ""},
          {kQZReturnCode, 1}}},
        // A status past 2^31 reads negative.
        {"205",
         205,
         message("stCallEndedReq", R"(sDstMobNu: "+15551234" sCallId: "K1"
                 sEndStatus: 4294967295 sEndReason: "Gone")"),
         {{kQZMessageType, 205},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15551234"},
          {kQZStreamID, "K1"},
          {kQZCallEndStatus, -1},
          {kQZCallEndReason, "Gone"}}},
        {"230: id and result only",
         230,
         R"(stSendDtmfToneInCallRes { ullTransId: 9 ret: E_200_OK sDstNumber: "+1"
              sCallId: "K1" sDtmfDigit: "5" })",
         {{kQZMessageType, 230}, {kQZTransactionId, std::int64_t{9}}, {kQZReturnCode, 1}}},
    });
}

// The remote number is not the destination in the body: rows for 239, 241, 243 and 249 name
// +15550001 there yet expect +15550002, which their own text does not hold. Kinds 244, 246 and 248
// take it from sMobNu. Kind 185 does use the number in its body, so the decoders cannot share this
// step blindly. The media server id is expected for 241 and 243 but not for 239 or 249, although
// their text sets it too. The bIsRecording and sBrandPin fields of 241 likewise stay out of the
// record.
TEST(TelephoneCallDecodersTest, HoldAndIncomingCallRecordsAsGolden) {
    // Unset fields become defaults, not missing keys: 241 without a call type gives 0, and 249
    // with no message at all gives the same seven keys as the full row. A receiver therefore
    // cannot learn from the keys whether the message was there. Kind 246 shows a refusal,
    // E_409_NOTALLOWED as 4, that still carries its number and call id. The status 2147483648 is
    // 2^31 and reads as the lowest 32-bit value, written -2147483647 - 1 because 2147483648 does
    // not fit an int. The stop time 1700000000999 is past 2^32 and needs 64 bits.
    expectRecords({
        {"239 holding",
         239,
         message("stCallHoldUnHoldReq", R"(sDstNumber: "+15550001" sCallId: "K1"
                 sOption: true sMediaServerId: "MS")"),
         {{kQZMessageType, 239},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZHoldFlag, true}}},
        {"240: id and result only",
         240,
         R"(stCallHoldUnHoldRes { ullTransId: 9 ret: E_200_OK sDstNumber: "+1"
              sCallId: "K1" sOption: true })",
         {{kQZMessageType, 240}, {kQZTransactionId, std::int64_t{9}}, {kQZReturnCode, 1}}},
        {"241",
         241,
         message("stIncomingCallStartReq", R"(sDstMobNu: "+15550001" stCallType: E_VOICECALL
                 sCallId: "K1" sSdp: "v=0 offer" sBrandPin: "P" sCallActive: true
                 sStartTime: 5000 sMediaServerId: "MS-1" bIsRecording: true
                 sDidNumber: "+15550100")"),
         {{kQZMessageType, 241},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZCallType, 1},
          {kQZSDPRemoteOffer, "v=0 offer"},
          {kQZCallActive, true},
          {kQZTimestamp, std::int64_t{5000}},
          {kQZMediaServerID, "MS-1"},
          {kQZDidNumber, "+15550100"}}},
        {"241 without a DID number",
         241,
         message("stIncomingCallStartReq", R"(sCallId: "K1" sStartTime: 9223372036854775817)"),
         {{kQZMessageType, 241},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZCallType, 0},
          {kQZSDPRemoteOffer, ""},
          {kQZCallActive, false},
          {kQZTimestamp, kHighSigned},
          {kQZMediaServerID, ""},
          {kQZDidNumber, ""}}},
        {"243",
         243,
         message("stSendIceCandidatesInIncomingCallReq", R"(sDstNumber: "+15550001"
                 sCallId: "K1" sIceCandidates: "c1" sDirection: E_FROM_SERVER
                 sJsonIceCandidates: "{}" sJsonIceCandidates: "\377"
                 sMediaServerId: "MS-1")"),
         {{kQZMessageType, 243},
          {kQZRemoteNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZICECandidates, L{"c1"}},
          {kQZJSONICECandidates, L{"{}"}},
          {kQZMediaServerID, "MS-1"}}},
        {"244",
         244,
         R"(stSendIceCandidatesInIncomingCallRes { ullTransId: 9223372036854775817
              sMobNu: "+15550002" sCallId: "K1" ret: E_200_OK })",
         {{kQZMessageType, 244},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZReturnCode, 1}}},
        {"246",
         246,
         R"(stIncomingCallAnswerRes { ullTransId: 3 sMobNu: "+15550002" sCallId: "K1"
              ret: E_409_NOTALLOWED })",
         {{kQZMessageType, 246},
          {kQZTransactionId, std::int64_t{3}},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZReturnCode, 4}}},
        {"248",
         248,
         R"(stIncomingCallEndRes { ullTransId: 3 sMobNu: "+15550002" sCallId: "K1"
              sReturnPhrase: "OK" ret: E_200_OK })",
         {{kQZMessageType, 248},
          {kQZTransactionId, std::int64_t{3}},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZReasonPhrase, "OK"},
          {kQZReturnCode, 1}}},
        // The stop time, and no call type.
        {"249",
         249,
         message("stIncomingCallEndedReq", R"(sDstMobNu: "+15550001" stCallType: E_VIDEOCALL
                 sCallId: "K1" sEndStatus: 2147483648 sEndReason: "Gone"
                 sStopTime: 1700000000999 sMediaServerId: "MS")"),
         {{kQZMessageType, 249},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15550002"},
          {kQZStreamID, "K1"},
          {kQZCallEndStatus, std::int32_t{-2147483647 - 1}},
          {kQZCallEndReason, "Gone"},
          {kQZTimestamp, std::int64_t{1700000000999}}}},
        {"249 without its message",
         249,
         "",
         {{kQZMessageType, 249},
          {kQZTransactionId, std::int64_t{0}},
          {kQZRemoteNumber, ""},
          {kQZStreamID, ""},
          {kQZCallEndStatus, 0},
          {kQZCallEndReason, ""},
          {kQZTimestamp, std::int64_t{0}}}},
    });
}

// The broken phrase row of kind 348 shows the order in which its keys are added. The transaction
// id and the call id come before the phrase and stay; the return code comes after it and is lost,
// although it was valid. Moving a text in front of another key would therefore change what a
// receiver gets from damaged input, so the order is part of what this test fixes. Without its
// message, 348 yields return code 0, which differs from the 1 of E_200_OK, so an absent answer
// does not read as a success.
TEST(TelephoneCallDecodersTest, ServiceAnswersAsGolden) {
    // Each server is a record of its own inside kQZList, and a bad text ends only that inner
    // record. The TURN URL is its first key, so a broken one leaves the entry with no keys, while
    // the next entry and the outer record are complete. Two servers in the message thus stay two
    // in the list, and a receiver has to cope with an empty entry. The candidate lists of kind 185
    // differ, since they drop a broken entry. Ports are 64-bit, so 9223372036854775817 comes out
    // as kHighSigned. UDP maps to 2 and TCP to 1.
    expectRecords({
        {"348",
         348,
         R"(stSetCallRecFileNameRes { ullTransId: 9223372036854775817 eReturnCode: E_200_OK
              sReturnPhrase: "OK" sCallId: "K1" })",
         {{kQZMessageType, 348},
          {kQZTransactionId, kHighSigned},
          {kQZStreamID, "K1"},
          {kQZReasonPhrase, "OK"},
          {kQZReturnCode, 1}}},
        {"348 without its message",
         348,
         "",
         {{kQZMessageType, 348},
          {kQZTransactionId, std::int64_t{0}},
          {kQZStreamID, ""},
          {kQZReasonPhrase, ""},
          {kQZReturnCode, 0}}},
        // A phrase that is not UTF-8 ends the record before it.
        {"348 with a broken phrase",
         348,
         R"(stSetCallRecFileNameRes { ullTransId: 3 eReturnCode: E_200_OK
              sReturnPhrase: "O\377" sCallId: "K1" })",
         {{kQZMessageType, 348}, {kQZTransactionId, std::int64_t{3}}, {kQZStreamID, "K1"}}},
        // Every entry in order, seven keys each; the phrase is not read.
        {"318 with two servers",
         318,
         R"(stGetStunTurnRes { ullTransId: 9223372036854775817 eReturnCode: E_200_OK
              sReturnPhrase: "OK"
              stStunTurnInfo { sStunURL: "stun:127.0.0.1" sStunPort: 3478
                sTurnURL: "turn:127.0.0.1?transport=udp" sTurnPort: 3479 eTxType: E_TRANSPORT_UDP
                sTurnUserName: "u" sTurnPassword: "p" }
              stStunTurnInfo { sStunURL: "s2" sStunPort: 9223372036854775817 sTurnURL: "t2"
                sTurnPort: 1 eTxType: E_TRANSPORT_TCP sTurnUserName: "u2" sTurnPassword: "p2" } })",
         {{kQZMessageType, 318},
          {kQZTransactionId, kHighSigned},
          {kQZReturnCode, 1},
          {kQZList, L{YXResponse{{kQZTURNUrl, "turn:127.0.0.1?transport=udp"},
                                 {kQZTURNPort, std::int64_t{3479}},
                                 {kQZSTUNUrl, "stun:127.0.0.1"},
                                 {kQZSTUNPort, std::int64_t{3478}},
                                 {kQZTransportType, 2},
                                 {kQZUserName, "u"},
                                 {kQZPassword, "p"}},
                      YXResponse{{kQZTURNUrl, "t2"},
                                 {kQZTURNPort, std::int64_t{1}},
                                 {kQZSTUNUrl, "s2"},
                                 {kQZSTUNPort, kHighSigned},
                                 {kQZTransportType, 1},
                                 {kQZUserName, "u2"},
                                 {kQZPassword, "p2"}}}}}},
        // A TURN URL that is not UTF-8 leaves its entry empty, in its place.
        {"318 with a broken URL",
         318,
         R"(stGetStunTurnRes { ullTransId: 1 eReturnCode: E_200_OK sReturnPhrase: ""
              stStunTurnInfo { sTurnURL: "t\377" sTurnPort: 1 sStunURL: "s" }
              stStunTurnInfo { sTurnURL: "t" sTurnPort: 2 sStunURL: "s" sStunPort: 3
                eTxType: E_TRANSPORT_UDP sTurnUserName: "u" sTurnPassword: "p" } })",
         {{kQZMessageType, 318},
          {kQZTransactionId, std::int64_t{1}},
          {kQZReturnCode, 1},
          {kQZList, L{YXResponse{}, YXResponse{{kQZTURNUrl, "t"},
                                               {kQZTURNPort, std::int64_t{2}},
                                               {kQZSTUNUrl, "s"},
                                               {kQZSTUNPort, std::int64_t{3}},
                                               {kQZTransportType, 2},
                                               {kQZUserName, "u"},
                                               {kQZPassword, "p"}}}}}},
        {"318 without servers",
         318,
         "",
         {{kQZMessageType, 318},
          {kQZTransactionId, std::int64_t{0}},
          {kQZReturnCode, 0},
          {kQZList, L{}}}},
    });
}

}  // namespace
}  // namespace yx::test
