// History page and SMS records, key by key, with each number's width and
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

// Covers two shapes of record. The pages 298, 300 and 374 give an id, page size, count and return
// code plus a list of entry records under kQZList. The others, 313, 365, 366 and 369, give one
// flat record. The count is the total the server names, not the number of entries in the page: the
// first row expects 150 next to a list of two. A page without its message still has its full set
// of outer keys, with zeros and an empty list, so a receiver can read them without checking for
// presence.
TEST(HistorySmsDecodersTest, EveryKindAsGolden) {
    // The rows are brace-initialised by position, so a new member belongs at the end or needs a
    // change in each row.
    struct Row {
        const char* name;
        // Used twice for each row: it tells the decoder which message to read, and it becomes the
        // expected kind of the record. The envelope text names a message but not its kind, so the
        // two must be kept matching by hand.
        int kind;
        // These are raw strings, so C++ leaves the backslashes alone and the protobuf text parser
        // resolves the octal escapes: \377 becomes the byte FF and \303\251 becomes C3 A9. The
        // expected side writes the same bytes as C++ hex escapes. Enums are given by name here and
        // expected by number there, so E_OUTGOING shows up as direction 1 and E_INCOMING as 2. An
        // SMS without eDirection is expected to give 0.
        std::string envelope;  // as text
        // Width and sign differ between kinds that look alike. The call type is 64 bits wide in
        // the entries of 300 but a plain int in 313. Transaction ids are signed for the pages, 313
        // and 365, and unsigned for 366 and 369. The file size is a signed 32-bit number, so
        // 4294967295, all 32 bits set, is expected as -1. Times are signed 64-bit, which turns a
        // read time of 9223372036854775817 into -9223372036854775799.
        YXResponse record;
    };
    using L = yx::List;
    // Source and remote number follow the sending and receiving side of the message, not the
    // direction. The incoming entry C2 has +15550002 as source and +15550001 as remote number,
    // just as ssrcMobNu and sDstMobNu say, and an entry's own sMobNu yields no key. For 365 the
    // source is the header's number; for 366 and 369 the remote number is the other party who
    // answered or reported. In 374 the delivery status is bMessageStatus as 1 or 0, so the first
    // entry expects 1 although its uStatusCode is 4.
    const std::vector<Row> rows = {
        // The second entry lacks every optional field: exactly the twelve keys.
        {"298: entries with and without the optional fields",
         298,
         R"(stGetChatHistoryListRes { ullTransId: 9223372036854775817 sPageSize: 100
              sTotalNumberOfEntries: 150 eReturnCode: E_200_OK
              stChatHistoryList { sMobNu: "+1" sChatID: "C1" ssrcMobNu: "+15550001"
                sDstMobNu: "+15550002" ullSeqNum: 3 ullMessageTime: 1700000000123
                eChatType: E_TEXTPLAIN uDataLen: 2 uReportsReq: 3 sData: "h\377"
                sContentType: "image/jpeg" sThumbnailUrl: "t" eDirection: E_OUTGOING
                eStatus: E_READ ullDeliveryTime: 1700000000200
                ullReadTime: 9223372036854775817 sGroupId: "G1" sFileName: "a.jpg"
                uFileSize: 4294967295 sGroupName: "g" sOldChatId: "old" bIsEdit: true
                bIsReply: true sCaption: "c" sCaptionContentType: "text/plain"
                bIsForward: true }
              stChatHistoryList { sChatID: "C2" ssrcMobNu: "+15550002" sDstMobNu: "+15550001"
                ullSeqNum: 4 ullMessageTime: 5 eChatType: E_TEXTPLAIN uReportsReq: 0
                sData: "" eDirection: E_INCOMING eStatus: E_DELIVERED ullDeliveryTime: 6
                ullReadTime: 0 } })",
         {{kQZMessageType, 298},
          {kQZTransactionId, kHighSigned},
          {kQZPageSize, 100},
          {kQZCount, 150},
          {kQZReturnCode, 1},
          {kQZList, L{YXResponse{{kQZMessageID, "C1"},
                                 {kQZSourceNumber, "+15550001"},
                                 {kQZRemoteNumber, "+15550002"},
                                 {kQZSequenceNumber, std::int64_t{3}},
                                 {kQZTimestamp, std::int64_t{1700000000123}},
                                 {kQZChatType, 1},
                                 {kQZReportFlags, 3},
                                 {kQZChatMessage, "h\xFF"},
                                 {kQZDirection, 1},
                                 {kQZDeliveryStatus, 3},
                                 {kQZDeliveryTime, std::int64_t{1700000000200}},
                                 {kQZDisplayedTime, kHighSigned},
                                 {kQZContentType, "image/jpeg"},
                                 {kQZThumbnailUrl, "t"},
                                 {kQZGroupID, "G1"},
                                 {kQZFileName, "a.jpg"},
                                 {kQZFileSize, -1}},
                      YXResponse{{kQZMessageID, "C2"},
                                 {kQZSourceNumber, "+15550002"},
                                 {kQZRemoteNumber, "+15550001"},
                                 {kQZSequenceNumber, std::int64_t{4}},
                                 {kQZTimestamp, std::int64_t{5}},
                                 {kQZChatType, 1},
                                 {kQZReportFlags, 0},
                                 {kQZChatMessage, ""},
                                 {kQZDirection, 2},
                                 {kQZDeliveryStatus, 2},
                                 {kQZDeliveryTime, std::int64_t{6}},
                                 {kQZDisplayedTime, std::int64_t{0}}}}}}},
        {"300: with and without an answer time",
         300,
         R"(stGetCallHistoryListRes { ullTransId: 2 sPageSize: 100 sTotalNumberOfEntries: 2
              eReturnCode: E_200_OK
              stCallHistoryList { sMobNu: "+1" sCallID: "K1" ssrcMobNu: "+15550001"
                sDstMobNu: "+15550002" eCallType: E_VIDEOCALL eDirection: E_OUTGOING
                eStatus: E_ANSWERED_CALL ullStartTime: 10 ullEndTime: 30 ullAnswerTime: 20
                sSrcCallContext: "a" sDstCallContext: "b" sSrcLocation: "c" sDstLocation: "d" }
              stCallHistoryList { sCallID: "K2" ssrcMobNu: "+15550002" sDstMobNu: "+15550001"
                eCallType: E_VOICECALL eDirection: E_INCOMING eStatus: E_MISSED_CALL
                ullStartTime: 40 ullEndTime: 9223372036854775817 } })",
         {{kQZMessageType, 300},
          {kQZTransactionId, std::int64_t{2}},
          {kQZPageSize, 100},
          {kQZCount, 2},
          {kQZReturnCode, 1},
          {kQZList, L{YXResponse{{kQZCallID, "K1"},
                                 {kQZSourceNumber, "+15550001"},
                                 {kQZRemoteNumber, "+15550002"},
                                 {kQZCallType, std::int64_t{2}},
                                 {kQZDirection, 1},
                                 {kQZCallStatus, 2},
                                 {kQZStartTime, std::int64_t{10}},
                                 {kQZEndTime, std::int64_t{30}},
                                 {kQZAnswerTime, std::int64_t{20}}},
                      YXResponse{{kQZCallID, "K2"},
                                 {kQZSourceNumber, "+15550002"},
                                 {kQZRemoteNumber, "+15550001"},
                                 {kQZCallType, std::int64_t{1}},
                                 {kQZDirection, 2},
                                 {kQZCallStatus, 1},
                                 {kQZStartTime, std::int64_t{40}},
                                 {kQZEndTime, kHighSigned}}}}}},
        // A page frame without its message still reaches the receiver.
        {"298 without its message",
         298,
         "",
         {{kQZMessageType, 298},
          {kQZTransactionId, std::int64_t{0}},
          {kQZPageSize, 0},
          {kQZCount, 0},
          {kQZReturnCode, 0},
          {kQZList, L{}}}},
        {"300 without its message",
         300,
         "",
         {{kQZMessageType, 300},
          {kQZTransactionId, std::int64_t{0}},
          {kQZPageSize, 0},
          {kQZCount, 0},
          {kQZReturnCode, 0},
          {kQZList, L{}}}},
        // The sender comes from the header; old id and DID number default to "".
        {"365: an arriving SMS",
         365,
         R"(stSmsReq { stHdrs { sMobNu: "+15550002" ullTransId: 9223372036854775817 }
              sDstMobNu: "+15550001" sSmsId: "S1" ullSentTime: 1700000000123
              sMessage: "caf\303\251 \377" bIsReply: true eDirection: E_INCOMING
              sMessageId: "m" })",
         {{kQZMessageType, 365},
          {kQZSourceNumber, "+15550002"},
          {kQZTransactionId, kHighSigned},
          {kSMSID, "S1"},
          {kQZTimestamp, std::int64_t{1700000000123}},
          {kQZRemoteNumber, "+15550001"},
          {kOldSMSID, ""},
          {kQZDirection, 2},
          {kQZSMSMessage, "caf\xC3\xA9 \xFF"},
          {kSMSFromNumber, ""}}},
        {"365 with old id and DID number",
         365,
         R"(stSmsReq { stHdrs { sMobNu: "+15550002" ullTransId: 1 } sDstMobNu: "+15550001"
              sSmsId: "S2" sMessage: "" sFromNumber: "+15550100" sOldSmsId: "S1" })",
         {{kQZMessageType, 365},
          {kQZSourceNumber, "+15550002"},
          {kQZTransactionId, std::int64_t{1}},
          {kSMSID, "S2"},
          {kQZTimestamp, std::int64_t{0}},
          {kQZRemoteNumber, "+15550001"},
          {kOldSMSID, "S1"},
          {kQZDirection, 0},
          {kQZSMSMessage, ""},
          {kSMSFromNumber, "+15550100"}}},
        // No header: the answering number is sMobNu.
        {"366: the answer to a sent SMS",
         366,
         R"(stSmsRes { ullTransId: 9223372036854775817 sMobNu: "+15550002" sSmsId: "S1"
              eReturnCode: E_200_OK sReturnPhrase: "OK" })",
         {{kQZMessageType, 366},
          {kQZRemoteNumber, "+15550002"},
          {kQZReturnCode, 1},
          {kQZTransactionId, kHigh},
          {kSMSID, "S1"}}},
        {"369: the status's sender from the header",
         369,
         R"(stSmsStatusReq { stHdrs { sMobNu: "+15550002" ullTransId: 9223372036854775817 }
              eSmsStatusType: E_SMS_STATUS_TYPE_READ sDstMobNu: "+15550001" sSmsId: "S1"
              ullStatusTime: 5 sStatus: "Read" uStatusCode: 4 eDirection: E_OUTGOING
              sFromNumber: "+15550100" sMessageId: "m" })",
         {{kQZMessageType, 369},
          {kQZRemoteNumber, "+15550002"},
          {kQZDirection, 1},
          {kQZTransactionId, kHigh},
          {kSMSID, "S1"}}},
        {"374: status 1 and 0, no send time",
         374,
         R"(stGetSmsHistoryListRes { ullTransId: 3 uPageSize: 50 uTotalNumberOfEntries: 2
              eReturnCode: E_200_OK sReturnPhrase: "OK"
              stSmsHistoryList { sMobNu: "+1" sSmsID: "S1" ssrcMobNu: "+15550001"
                sDstMobNu: "+15550002" ullSentTime: 77 sMessage: "hi" sfromNumber: "+1555"
                eDirection: E_OUTGOING sStatus: "Read" uStatusCode: 4 bMessageStatus: true
                ullDeliveryTime: 78 ullReadTime: 79 sMessageId: "m" sOldSmsId: "o"
                bIsReply: true }
              stSmsHistoryList { sSmsID: "S2" ssrcMobNu: "+15550002" sDstMobNu: "+15550001"
                sMessage: "\377" eDirection: E_INCOMING bMessageStatus: false
                ullDeliveryTime: 9223372036854775817 } })",
         {{kQZMessageType, 374},
          {kQZTransactionId, std::int64_t{3}},
          {kQZPageSize, 50},
          {kQZCount, 2},
          {kQZReturnCode, 1},
          {kQZList, L{YXResponse{{kSMSID, "S1"},
                                 {kQZSourceNumber, "+15550001"},
                                 {kQZRemoteNumber, "+15550002"},
                                 {kQZSMSMessage, "hi"},
                                 {kQZDirection, 1},
                                 {kQZDeliveryStatus, 1},
                                 {kQZDeliveryTime, std::int64_t{78}}},
                      YXResponse{{kSMSID, "S2"},
                                 {kQZSourceNumber, "+15550002"},
                                 {kQZRemoteNumber, "+15550001"},
                                 {kQZSMSMessage, "\xFF"},
                                 {kQZDirection, 2},
                                 {kQZDeliveryStatus, 0},
                                 {kQZDeliveryTime, kHighSigned}}}}}},
        {"374 without its message",
         374,
         "",
         {{kQZMessageType, 374},
          {kQZTransactionId, std::int64_t{0}},
          {kQZPageSize, 0},
          {kQZCount, 0},
          {kQZReturnCode, 0},
          {kQZList, L{}}}},
        // A call made or missed on another device, pushed for the call history.
        {"313: a call-information push",
         313,
         R"(stCallInfoSyncReq { stHdrs { sMobNu: "+15550001" ullTransId: 9223372036854775817 }
              sCallID: "K1" ssrcMobNu: "+15550002" sDstMobNu: "+15550001"
              eCallType: E_VOICECALL eStatus: E_MISSED_CALL ullStartTime: 10 ullEndTime: 30
              ullAnswerTime: 20 eDirection: E_INCOMING sSrcCallContext: "a"
              sDstCallContext: "b" sSrcLocation: "c" sDstLocation: "d" })",
         {{kQZMessageType, 313},
          {kQZTransactionId, kHighSigned},
          {kQZCallID, "K1"},
          {kQZSourceNumber, "+15550002"},
          {kQZRemoteNumber, "+15550001"},
          {kQZCallType, 1},
          {kQZDirection, 2},
          {kQZCallStatus, 1},
          {kQZStartTime, std::int64_t{10}},
          {kQZAnswerTime, std::int64_t{20}},
          {kQZEndTime, std::int64_t{30}}}},
        {"313 without its message",
         313,
         "",
         {{kQZMessageType, 313},
          {kQZTransactionId, std::int64_t{0}},
          {kQZCallID, ""},
          {kQZSourceNumber, ""},
          {kQZRemoteNumber, ""},
          {kQZCallType, 0},
          {kQZDirection, 0},
          {kQZCallStatus, 0},
          {kQZStartTime, std::int64_t{0}},
          {kQZAnswerTime, std::int64_t{0}},
          {kQZEndTime, std::int64_t{0}}}},
    };
    // Rows are independent of each other: each parses its own envelope and compares with its own
    // record, so they can be reordered or extended freely. Fields such as sCaption or sSrcLocation
    // are sent on purpose with no expected key, and this loop fails if one of them turns up in a
    // record.
    for (const auto& row : rows) {
        // Names the row in the failure output, which would otherwise show only a key path that
        // several rows share, as with the three pages that came without their message.
        SCOPED_TRACE(row.name);
        // Decoding starts from a parsed message, so presence survives: the second call entry of
        // 300 has no ullAnswerTime and must lack kQZAnswerTime altogether. That rule is the
        // entry's alone, since 313 without its message still expects an answer time of 0.
        const YXResponse record =
            dispatch::decodeRecord(fromText<quelnet::msg>(row.envelope), row.kind);
        // The comparison goes into kQZList entry by entry, in order, and holds nested numbers to
        // the same width and sign as the outer ones. A mismatch in the second entry is reported
        // with [1] in its path, followed by the key inside that entry. Swapping two entries of a
        // page therefore fails, even if their contents are right.
        EXPECT_TRUE(exactRecord(record, withKind(row.record, row.kind)));
    }
}

}  // namespace
}  // namespace yx::test
