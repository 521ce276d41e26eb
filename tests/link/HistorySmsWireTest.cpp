// History page and SMS requests, field by field.

#include "link/DirectEncode.h"

#include "support/ProtoText.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::test {
namespace {

// Each row encodes one request and compares the whole envelope with its text form. Requests are
// expected inside withHeader, while the acknowledgements and results (314, 366, 370, 374) are
// written out as bare envelopes that carry their own ullTransId.
TEST(HistorySmsWireTest, EveryKindAsGolden) {
    struct Row {
        const char* name;
        YXRequest request;
        std::string expected;  // the whole envelope as text
    };
    // The page keys shared by the 297 and 299 rows. It has no message type, so each row must add
    // one.
    const YXRequest page{{kQZPageSize, 100}, {kQZPageOffset, 1}};
    // Takes the base by value, so the shared page stays unchanged between rows. A key present in
    // both takes the value from more.
    const auto with = [](YXRequest base, const YXRequest& more) {
        for (const auto& [k, v] : more) base[k] = v;
        return base;
    };
    // Missing keys are written as defaults here rather than left out: 365 without a timestamp
    // expects ullSentTime 0, and 369 without status keys expects 0, "" and 0. Negative ids come
    // out as unsigned 64-bit values, so -1 becomes 18446744073709551615 and -3 becomes
    // 18446744073709551613. The accented letter is the same two UTF-8 bytes on both sides, in hex
    // for C++ (C3 A9) and in octal for the text parser (303 251); the raw string passes those
    // backslashes through untouched. Login ids ending in 0077 are decoys, since the expected
    // number ends in 0009.
    const std::vector<Row> rows = {
        {"297", with(page, {{kQZMessageType, 297}}),
         withHeader("stGetChatHistoryListReq", "sPageSize: 100 sOffset: 1")},
        {"299", with(page, {{kQZMessageType, 299}}),
         withHeader("stGetCallHistoryListReq", "sPageSize: 100 sOffset: 1")},
        {"297 without page keys asks from 0",
         {{kQZMessageType, 297}},
         withHeader("stGetChatHistoryListReq", "sPageSize: 0 sOffset: 0")},
        // Outgoing, from the DID number; never a reply, an old id or a message id.
        {"365",
         {{kQZMessageType, 365},
          {kQZRemoteNumber, "+15550002"},
          {kSMSID, "SMS-1"},
          {kQZTimestamp, std::int64_t{1700000000123}},
          {kQZSMSMessage, "h\xC3\xA9llo"},
          {kDIDNumber, "+15550100"},
          {kQZisReply, true},
          {kOldSMSID, "OLD"}},
         withHeader("stSmsReq", R"(sDstMobNu: "+15550002" sSmsId: "SMS-1"
                    ullSentTime: 1700000000123 sMessage: "h\303\251llo"
                    sFromNumber: "+15550100" eDirection: E_OUTGOING)")},
        {"365 with an empty text",
         {{kQZMessageType, 365},
          {kQZRemoteNumber, "+15550002"},
          {kSMSID, "SMS-2"},
          {kQZSMSMessage, ""},
          {kDIDNumber, "+15550100"}},
         withHeader("stSmsReq", R"(sDstMobNu: "+15550002" sSmsId: "SMS-2" ullSentTime: 0
                    sMessage: "" sFromNumber: "+15550100" eDirection: E_OUTGOING)")},
        // The own number is the link's login id, never the request's kQZLoginId.
        {"366: own number, no header",
         {{kQZMessageType, 366},
          {kQZLoginId, "+15550077"},
          {kQZTransactionId, std::int64_t{-1}},
          {kSMSID, "SMS-1"},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "OK"}},
         R"(uVersion: 1 stSmsRes { ullTransId: 18446744073709551615 sMobNu: "+15550009"
            sSmsId: "SMS-1" eReturnCode: E_200_OK sReturnPhrase: "OK" })"},
        {"369: read status, outgoing, own number, no message id",
         {{kQZMessageType, 369},
          {kQZLoginId, "+15550077"},
          {kQZRemoteNumber, "+15550002"},
          {kSMSID, "SMS-1"},
          {kQZTimestamp, std::int64_t{1700000000999}},
          {kSMSStatus, "Read"},
          {kSMSStatusCode, 4}},
         withHeader("stSmsStatusReq", R"(eSmsStatusType: E_SMS_STATUS_TYPE_READ
                    sDstMobNu: "+15550002" sSmsId: "SMS-1" ullStatusTime: 1700000000999
                    sStatus: "Read" uStatusCode: 4 eDirection: E_OUTGOING
                    sFromNumber: "+15550009")")},
        {"369 without status keys",
         {{kQZMessageType, 369}, {kQZRemoteNumber, "+15550002"}, {kSMSID, "SMS-1"}},
         withHeader("stSmsStatusReq", R"(eSmsStatusType: E_SMS_STATUS_TYPE_READ
                    sDstMobNu: "+15550002" sSmsId: "SMS-1" ullStatusTime: 0 sStatus: ""
                    uStatusCode: 0 eDirection: E_OUTGOING sFromNumber: "+15550009")")},
        {"370: own number, no header, no status type",
         {{kQZMessageType, 370},
          {kQZTransactionId, std::int64_t{8}},
          {kSMSID, "SMS-1"},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "OK"}},
         R"(uVersion: 1 stSmsStatusRes { ullTransId: 8 sMobNu: "+15550009" sSmsId: "SMS-1"
            eReturnCode: E_200_OK sReturnPhrase: "OK" })"},
        {"373",
         {{kQZMessageType, 373}, {kSMSPageSize, 100}, {kSMSOffSet, 1}},
         withHeader("stGetSmsHistoryListReq", "uPageSize: 100 uOffset: 1")},
        {"374: no list, no total",
         {{kQZMessageType, 374},
          {kQZTransactionId, std::int64_t{9}},
          {kSMSPageSize, 50},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "OK"}},
         R"(uVersion: 1 stGetSmsHistoryListRes { ullTransId: 9 uPageSize: 50
            eReturnCode: E_200_OK sReturnPhrase: "OK" })"},
        // The acknowledgement of a call-information push, which the history sync sends.
        {"314: own number, no header",
         {{kQZMessageType, 314},
          {kQZLoginId, "+15550077"},
          {kQZTransactionId, std::int64_t{-3}},
          {kQZCallID, "K1"},
          {kQZReturnCode, 1}},
         R"(uVersion: 1 stCallInfoSyncRes { ullTransId: 18446744073709551613
            sMobNu: "+15550009" sCallId: "K1" ret: E_200_OK })"},
    };
    for (const auto& row : rows) {
        // Adds the row's name to any failure below, which would otherwise show only the shared
        // line in this loop.
        SCOPED_TRACE(row.name);
        const auto envelope = encodeDirect(row.request);
        // Stops the test before the optional is dereferenced; later rows are then not run.
        ASSERT_TRUE(envelope.has_value());
        // The expected text is parsed first, so its layout is free, but a misspelt field name in
        // it cannot match the schema.
        EXPECT_TRUE(sameMessage(*envelope, fromText<quelnet::msg>(row.expected)));
    }
}

}  // namespace
}  // namespace yx::test
