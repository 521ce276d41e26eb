// Chat records, key by key, with each number's width and signedness.

#include "dispatch/ResponseDecoders.h"
#include "dispatch/YXInboundDispatch.h"

#include "MockLinkDelegates.h"

#include "DecoderCases.h"
#include "support/Capture.h"
#include "support/ProtoText.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::test {
namespace {

// The always keys of a message with sender +15550002 and the fields of kBody.
constexpr char kBody[] = R"(uChatID: "M1" uSeqNum: 3 uSendTime: 1700000000123
    stChatType: E_TEXTPLAIN dataLen: 2 reports_req: 4 data: "hi")";

// Expected record of a message built by msgText: nine keys that follow from the kind, kHeader and
// kBody, then `more` on top. The values mirror kBody, so a change there needs the same change
// here. dataLen is sent as 2 and has no key in the record.
YXResponse always(int kind, YXResponse more = {}) {
    // Widths differ by key: sequence number and time are int64, while kind, chat type and report
    // flags are plain int. The transaction id is the signed reading of 2^63 + 9.
    YXResponse r{{kQZMessageType, kind},
                 {kQZTransactionId, kHighSigned},
                 {kQZMessageID, "M1"},
                 {kQZSequenceNumber, std::int64_t{3}},
                 {kQZTimestamp, std::int64_t{1700000000123}},
                 {kQZChatType, 1},
                 {kQZReportFlags, 4},
                 {kQZChatMessage, "hi"},
                 {kQZRemoteNumber, "+15550002"}};
    // Assignment replaces a key that is already there. Kind 319 relies on it: its row passes the
    // peer +15550003 as kQZRemoteNumber, which overwrites the sender +15550002 set above, and
    // names the sender under kQZSourceNumber instead. An insert that keeps existing keys would
    // leave the wrong number in the expectation.
    for (auto& [k, v] : more) r[k] = v;
    return r;
}

// Builds the text of one message: the field name, then header, shared body and the row's own
// fields in braces. The fields of kBody are thus already set, so a row that needs another uChatID
// or data writes its text out from kHeader alone, as the rows with broken text do.
std::string msgText(const char* field, const std::string& more) {
    return std::string(field) + " { " + kHeader + " " + kBody + " " + more + " }";
}

// Kind 9 and the group kinds treat the reply, forward and edit flags differently. For 9 the value
// decides, so a false flag leaves even a sent sOldChatId out. For 55 and 331 presence decides, so
// a false flag gives its key with 0 and kQZOldChatId as well. The old id hangs on a flag in both
// cases: once a flag key is written the old id follows, empty if none was sent, unless its text is
// broken. The flags arrive as int 1 or 0, not as bool.
TEST(ChatDecodersTest, MessagesAsGolden) {
    // File size is a signed 32-bit value in the record: 3000000000 - 2^32 = -1294967296. Captions
    // hang on their type: 9 with a type alone gets an empty kQZCaptionMessage, 55 with a caption
    // alone gets neither key, and 331 gets neither even with both sent. The mute flag and expiry
    // in the media row give no key. Each broken text costs one key, so the last 331 row, with
    // broken data and old id, loses kQZChatMessage and kQZOldChatId but keeps kQZisEdit.
    const std::vector<RecordRow> rows = {
        {"9 plain", 9, msgText("stChatReq", R"(sDstMobNu: "+15550001")"), always(9)},
        // One-to-one tests the flag's value: a false flag adds nothing.
        {"9 forward present and false", 9,
         msgText("stChatReq", R"(sDstMobNu: "+15550001" sOldChatId: "O" bIsForward: false
                 bIsReply: false bIsEdit: false)"),
         always(9)},
        {"9 edit without an old id", 9, msgText("stChatReq", "sDstMobNu: \"x\" bIsEdit: true"),
         always(9, {{kQZisEdit, 1}, {kQZOldChatId, ""}})},
        {"9 reply and forward", 9,
         msgText("stChatReq", R"(sDstMobNu: "x" sOldChatId: "O" bIsReply: true bIsForward: true)"),
         always(9, {{kQZisReply, 1}, {kQZisForwarded, 1}, {kQZOldChatId, "O"}})},
        {"9 media, size past 2^31 arrives negative, caption with its type", 9,
         msgText("stChatReq", R"(sDstMobNu: "x" sContentType: "image/jpeg" sThumbnailUrl: "t"
                 sFileName: "a.jpg" uFileSize: 3000000000 sCaption: "c"
                 sCaptionContentType: "text/plain" bIsmuted: true expiry: 9)"),
         always(9, {{kQZContentType, "image/jpeg"},
                    {kQZThumbnailUrl, "t"},
                    {kQZFileName, "a.jpg"},
                    {kQZFileSize, -1294967296},
                    {kQZCaptionMessage, "c"},
                    {kQZCaptionContentType, "text/plain"}})},
        {"9 caption type without a caption", 9,
         msgText("stChatReq", R"(sDstMobNu: "x" sCaptionContentType: "text/plain")"),
         always(9, {{kQZCaptionMessage, ""}, {kQZCaptionContentType, "text/plain"}})},
        // The others test presence: a false flag still gives its keys.
        {"55 forward present and false", 55,
         msgText("stGroupChatReq", R"(sGroupID: "G1" bIsForward: false)"),
         always(55, {{kQZGroupID, "G1"}, {kQZisForwarded, 0}, {kQZOldChatId, ""}})},
        {"55 image with caption", 55,
         msgText("stGroupChatReq", R"(sGroupID: "G1" sContentType: "image/jpeg" sCaption: "c"
                 sCaptionContentType: "text/plain")"),
         always(55, {{kQZGroupID, "G1"},
                     {kQZContentType, "image/jpeg"},
                     {kQZCaptionMessage, "c"},
                     {kQZCaptionContentType, "text/plain"}})},
        {"55 caption without its type", 55,
         msgText("stGroupChatReq", R"(sGroupID: "G1" sCaption: "c")"),
         always(55, {{kQZGroupID, "G1"}})},
        {"55 empty optional values still present", 55,
         msgText("stGroupChatReq",
                 R"(sGroupID: "G1" sFileName: "" sThumbnailUrl: "" sContentType: "" uFileSize: 0)"),
         always(55, {{kQZGroupID, "G1"},
                     {kQZFileName, ""},
                     {kQZThumbnailUrl, ""},
                     {kQZContentType, ""},
                     {kQZFileSize, 0}})},
        // The own copy names the device that sent it and the peer written to.
        {"319 reply", 319,
         msgText("stSelfChatReq", R"(sDstMobNu: "+15550003" sOldChatId: "O" bIsReply: true)"),
         always(319, {{kQZRemoteNumber, "+15550003"},
                      {kQZSourceNumber, "+15550002"},
                      {kQZisReply, 1},
                      {kQZOldChatId, "O"}})},
        {"331 caption is never delivered", 331,
         msgText("stSelfGroupChatReq", R"(sGroupID: "G1" sCaption: "c"
                 sCaptionContentType: "text/plain" bIsEdit: false)"),
         always(331, {{kQZGroupID, "G1"}, {kQZisEdit, 0}, {kQZOldChatId, ""}})},
        {"9 without its message",
         9,
         "",
         {{kQZMessageType, 9},
          {kQZTransactionId, std::int64_t{0}},
          {kQZMessageID, ""},
          {kQZSequenceNumber, std::int64_t{0}},
          {kQZTimestamp, std::int64_t{0}},
          {kQZChatType, 0},
          {kQZReportFlags, 0},
          {kQZChatMessage, ""},
          {kQZRemoteNumber, ""}}},
        // A text that is not UTF-8 leaves only its own key out: the routing
        // keys (sender, peer, group) and every key after it stay.
        {"9 with a body that is not text",
         9,
         std::string("stChatReq { ") + kHeader +
             R"( uChatID: "M1" uSeqNum: 3 uSendTime: 1 stChatType: E_TEXTPLAIN dataLen: 1
                reports_req: 0 data: "\377" sFileName: "a" })",
         {{kQZMessageType, 9},
          {kQZTransactionId, kHighSigned},
          {kQZMessageID, "M1"},
          {kQZSequenceNumber, std::int64_t{3}},
          {kQZTimestamp, std::int64_t{1}},
          {kQZChatType, 1},
          {kQZReportFlags, 0},
          {kQZRemoteNumber, "+15550002"},
          {kQZFileName, "a"}}},
        {"55 with a body that is not text",
         55,
         std::string("stGroupChatReq { ") + kHeader +
             R"( uChatID: "M1" uSeqNum: 3 uSendTime: 1 stChatType: E_TEXTPLAIN dataLen: 1
                reports_req: 0 data: "\377" sGroupID: "G1" })",
         {{kQZMessageType, 55},
          {kQZTransactionId, kHighSigned},
          {kQZMessageID, "M1"},
          {kQZSequenceNumber, std::int64_t{3}},
          {kQZTimestamp, std::int64_t{1}},
          {kQZChatType, 1},
          {kQZReportFlags, 0},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"}}},
        {"319 with an id that is not text",
         319,
         std::string("stSelfChatReq { ") + kHeader +
             R"( uChatID: "M\377" uSeqNum: 3 uSendTime: 1 stChatType: E_TEXTPLAIN dataLen: 2
                reports_req: 0 data: "hi" sDstMobNu: "+15550003" })",
         {{kQZMessageType, 319},
          {kQZTransactionId, kHighSigned},
          {kQZSequenceNumber, std::int64_t{3}},
          {kQZTimestamp, std::int64_t{1}},
          {kQZChatType, 1},
          {kQZReportFlags, 0},
          {kQZSourceNumber, "+15550002"},
          {kQZRemoteNumber, "+15550003"},
          {kQZChatMessage, "hi"}}},
        {"331 with an old id that is not text",
         331,
         std::string("stSelfGroupChatReq { ") + kHeader +
             R"( uChatID: "M1" uSeqNum: 3 uSendTime: 1 stChatType: E_TEXTPLAIN dataLen: 1
                reports_req: 0 data: "\377" sGroupID: "G1" sOldChatId: "O\377" bIsEdit: true })",
         {{kQZMessageType, 331},
          {kQZTransactionId, kHighSigned},
          {kQZMessageID, "M1"},
          {kQZSequenceNumber, std::int64_t{3}},
          {kQZTimestamp, std::int64_t{1}},
          {kQZChatType, 1},
          {kQZReportFlags, 0},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZisEdit, 1}}},
    };
    expectRecords(rows);
}

// The same id, 2^63 + 9, is expected in two forms: unsigned (kHigh) in answers and deletions,
// signed (kHighSigned) in receipts and typing notices. Moving a kind onto another kind's decoding
// can flip the sign without changing a bit, so the expected type matters as much as the value.
// Timestamps are int64 in both receipts and deletions.
TEST(ChatDecodersTest, AnswersReceiptsTypingAndDeletionsAsGolden) {
    // Shared by the answer rows 10 to 60. It includes uChatID, so rows 12 and 14, which expect no
    // kQZMessageID, show the id being dropped and not merely unset. E_409_NOTALLOWED is expected
    // as 4.
    const std::string ans =
        R"(ullTransId: 9223372036854775817 sMobNu: "+15550002" uChatID: "M1" ret: E_409_NOTALLOWED)";
    // No kHeader goes in, because an answer has its own ullTransId and sMobNu. `more` adds the
    // group id for 56, 58 and 60.
    const auto answer = [&](const char* field, const std::string& more = "") {
        return std::string(field) + " { " + ans + " " + more + " }";
    };
    // Sender +15550002 and addressee +15550003 differ, so a decoder that takes the wrong one
    // fails: 11 and 13 must give the sender as kQZRemoteNumber, 321 and 323 the addressee.
    const std::string rcpt = std::string(kHeader) + R"( uChatID: "M1" sDstMobNu: "+15550003")";
    // Group receipts call the addressee sDstNumber, where the one-to-one receipts call it
    // sDstMobNu. No group row expects +15550003 in its record.
    const std::string grcpt = std::string(kHeader) + R"( sGroupID: "G1" uChatID: "M1"
        sDstNumber: "+15550003")";
    // Base for the kinds whose record holds the header's id signed. Answer and deletion rows need
    // kHigh and so write their keys out in full.
    const auto header = [](int kind, YXResponse more) {
        YXResponse r{{kQZMessageType, kind}, {kQZTransactionId, kHighSigned}};
        for (auto& [k, v] : more) r[k] = v;
        return r;
    };
    // Typing gets kQZGroupID only from a valid, non-empty group id; an empty one and `G\377` both
    // give the record of a one-to-one notice. kQZIsTyping is a bool, while kQZbIsForMe is an int
    // that is present as 0 even when the request leaves the flag out. The reports_rsp of delivery
    // receipts gives no key. 362 and 376 are answers, so they read their own ullTransId and add
    // the reason phrase.
    const std::vector<RecordRow> rows = {
        {"10: exactly five keys",
         10,
         answer("stChatRes"),
         {{kQZMessageType, 10},
          {kQZRemoteNumber, "+15550002"},
          {kQZReturnCode, 4},
          {kQZTransactionId, kHigh},
          {kQZMessageID, "M1"}}},
        {"12: four keys, no message id",
         12,
         answer("stChatDeliveryRes"),
         {{kQZMessageType, 12},
          {kQZRemoteNumber, "+15550002"},
          {kQZReturnCode, 4},
          {kQZTransactionId, kHigh}}},
        {"14: four keys, no message id",
         14,
         answer("stChatReadRes"),
         {{kQZMessageType, 14},
          {kQZRemoteNumber, "+15550002"},
          {kQZReturnCode, 4},
          {kQZTransactionId, kHigh}}},
        {"56",
         56,
         answer("stGroupChatRes", R"(sGroupID: "G1")"),
         {{kQZMessageType, 56},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZReturnCode, 4},
          {kQZTransactionId, kHigh},
          {kQZMessageID, "M1"}}},
        {"58 carries its message id",
         58,
         answer("stGroupChatDeliveryRes", R"(sGroupID: "G1")"),
         {{kQZMessageType, 58},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZReturnCode, 4},
          {kQZTransactionId, kHigh},
          {kQZMessageID, "M1"}}},
        {"60",
         60,
         answer("stGroupChatReadRes", R"(sGroupID: "G1")"),
         {{kQZMessageType, 60},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZReturnCode, 4},
          {kQZTransactionId, kHigh},
          {kQZMessageID, "M1"}}},
        // The sender from the header, never the addressee.
        {"11", 11, "stChatDeliveryReq { " + rcpt + " uDeliveryTime: 5 reports_rsp: 3 }",
         header(11, {{kQZRemoteNumber, "+15550002"},
                     {kQZTimestamp, std::int64_t{5}},
                     {kQZMessageID, "M1"}})},
        {"13", 13, "stChatReadReq { " + rcpt + " uReadTime: 6 }",
         header(13, {{kQZRemoteNumber, "+15550002"},
                     {kQZTimestamp, std::int64_t{6}},
                     {kQZMessageID, "M1"}})},
        {"57", 57, "stGroupChatDeliveryReq { " + grcpt + " uDeliveryTime: 5 reports_rsp: 3 }",
         header(57, {{kQZRemoteNumber, "+15550002"},
                     {kQZGroupID, "G1"},
                     {kQZTimestamp, std::int64_t{5}},
                     {kQZMessageID, "M1"}})},
        {"59", 59, "stGroupChatReadReq { " + grcpt + " uReadTime: 6 }",
         header(59, {{kQZRemoteNumber, "+15550002"},
                     {kQZGroupID, "G1"},
                     {kQZTimestamp, std::int64_t{6}},
                     {kQZMessageID, "M1"}})},
        {"333 as 57", 333,
         "stSelfGroupChatDeliveryReq { " + grcpt + " uDeliveryTime: 5 reports_rsp: 3 }",
         header(333, {{kQZRemoteNumber, "+15550002"},
                      {kQZGroupID, "G1"},
                      {kQZTimestamp, std::int64_t{5}},
                      {kQZMessageID, "M1"}})},
        {"335 as 59", 335, "stSelfGroupChatReadReq { " + grcpt + " uReadTime: 6 }",
         header(335, {{kQZRemoteNumber, "+15550002"},
                      {kQZGroupID, "G1"},
                      {kQZTimestamp, std::int64_t{6}},
                      {kQZMessageID, "M1"}})},
        // Own receipts from another device: the peer from sDstMobNu, the device as source.
        {"321", 321, "stSelfChatDeliveryReq { " + rcpt + " uDeliveryTime: 5 reports_rsp: 3 }",
         header(321, {{kQZSourceNumber, "+15550002"},
                      {kQZRemoteNumber, "+15550003"},
                      {kQZTimestamp, std::int64_t{5}},
                      {kQZMessageID, "M1"}})},
        {"323 like 321", 323, "stSelfChatReadReq { " + rcpt + " uReadTime: 6 }",
         header(323, {{kQZSourceNumber, "+15550002"},
                      {kQZRemoteNumber, "+15550003"},
                      {kQZTimestamp, std::int64_t{6}},
                      {kQZMessageID, "M1"}})},
        {"307 one-to-one", 307,
         std::string("stIsTypingReq { ") + kHeader + R"( sDstMobNu: "+15550001" bIsTyping: true })",
         header(307, {{kQZRemoteNumber, "+15550002"}, {kQZIsTyping, true}})},
        {"307 empty group id", 307,
         std::string("stIsTypingReq { ") + kHeader + R"( sGroupID: "" bIsTyping: false })",
         header(307, {{kQZRemoteNumber, "+15550002"}, {kQZIsTyping, false}})},
        {"307 group", 307,
         std::string("stIsTypingReq { ") + kHeader + R"( sGroupID: "G1" bIsTyping: true })",
         header(307, {{kQZRemoteNumber, "+15550002"}, {kQZIsTyping, true}, {kQZGroupID, "G1"}})},
        {"307 group id that is not text counts as none", 307,
         std::string("stIsTypingReq { ") + kHeader + R"( sGroupID: "G\377" bIsTyping: true })",
         header(307, {{kQZRemoteNumber, "+15550002"}, {kQZIsTyping, true}})},
        // Deletions hold the header's id unsigned.
        {"361",
         361,
         std::string("stChatDeleteReq { ") + kHeader +
             R"( sDstMobNu: "+15550001" sChatId: "M1" ullDeleteTime: 7 bIsForMe: true })",
         {{kQZMessageType, 361},
          {kQZTransactionId, kHigh},
          {kQZRemoteNumber, "+15550002"},
          {kQZMessageID, "M1"},
          {kQZTimestamp, std::int64_t{7}},
          {kQZbIsForMe, 1}}},
        {"361 without the for-me flag",
         361,
         std::string("stChatDeleteReq { ") + kHeader +
             R"( sDstMobNu: "+15550001" sChatId: "M1" ullDeleteTime: 7 })",
         {{kQZMessageType, 361},
          {kQZTransactionId, kHigh},
          {kQZRemoteNumber, "+15550002"},
          {kQZMessageID, "M1"},
          {kQZTimestamp, std::int64_t{7}},
          {kQZbIsForMe, 0}}},
        {"362: its own transaction id",
         362,
         R"(stChatDeleteRes { ullTransId: 9223372036854775817 sMobNu: "+15550002" sChatId: "M1"
            eReturnCode: E_200_OK sReturnPhrase: "Ok" })",
         {{kQZMessageType, 362},
          {kQZTransactionId, kHigh},
          {kQZRemoteNumber, "+15550002"},
          {kQZMessageID, "M1"},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "Ok"}}},
        {"375",
         375,
         std::string("stGroupChatDeleteReq { ") + kHeader +
             R"( sGroupId: "G1" sChatId: "M1" ullDeleteTime: 7 bIsForMe: false })",
         {{kQZMessageType, 375},
          {kQZTransactionId, kHigh},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZMessageID, "M1"},
          {kQZTimestamp, std::int64_t{7}},
          {kQZbIsForMe, 0}}},
        {"376",
         376,
         R"(stGroupChatDeleteRes { ullTransId: 9223372036854775817 sMobNu: "+15550002"
            sGroupId: "G1" sChatId: "M1" eReturnCode: E_200_OK sReturnPhrase: "Ok" })",
         {{kQZMessageType, 376},
          {kQZTransactionId, kHigh},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZMessageID, "M1"},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "Ok"}}},
    };
    expectRecords(rows);
}

// decoderOf gives nullptr for a kind without a decoder. Several of these numbers sit right behind
// requests tested above: 308 after 307, 320 after 319, 332 after 331. Whoever adds a decoder for
// one of them must take it off this list; kinds outside the list are not checked here.
TEST(ChatDecodersTest, OnlyTheKindsThatArriveHaveDecoders) {
    for (int kind : {308, 320, 322, 324, 332, 334, 336, 363, 364, 377, 378}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(dispatch::decoderOf(kind), nullptr);
    }
}

// Lines are compared whole, so double spaces, trailing spaces and spelling are part of the
// expectation. decodeRecord is called directly, which leaves out the receiver and the closing line
// that dispatch adds.
TEST(ChatDecodersTest, ConsoleLinesOfMessages) {
    struct Case {
        int kind;
        std::string envelope;
        std::vector<std::string> lines;
    };
    // An empty envelope still prints for most kinds here: 319 gives its middle line without a
    // starting one, while 55 gives none. The 58 row shows control characters made visible: the
    // text parser turns \033 and \n into the bytes ESC and line feed, and the console shows them
    // as the characters \x1b and \x0a. Printed raw, the line feed would split the line and ESC [2J
    // would clear a terminal.
    const std::vector<Case> cases = {
        {9,
         "stChatReq { uChatID: \"M\" data: \"private words\" }",
         {"handleAsyncResponse  E_CHAT_RQT starting point",
          "handleAsyncResponse  E_CHAT_RQT middle point"}},
        {319, "", {"handleAsyncResponse  E_CHAT_RQT middle point"}},
        {10, "", {"handleAsyncResponse  E_CHAT_RSP start point"}},
        {58,
         R"(stGroupChatDeliveryRes { sGroupID: "G1\033[2J" sMobNu: "+1\n" })",
         {"E_GROUP_CHAT_DELIVERY_RSP recieve group id: G1\\x1b[2J  mobile: +1\\x0a "}},
        {55, "", {}},
        {361, "", {"E_CHAT_DELETE_RQT  receiver "}},
        {362, "", {"E_CHAT_DELETE_RSP  receiver "}},
        {375, "", {"E_GROUP_CHAT_DELETE_RQT  receiver "}},
        {376, "", {"E_GROUP_CHAT_DELETE_RSP "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Made inside the loop, so a case reads only its own lines.
        ConsoleCapture console;
        (void)dispatch::decodeRecord(fromText<quelnet::msg>(c.envelope), c.kind);
        // Kind 9 prints a third line with the record. It is tested by prefix and content, then
        // removed so that the other two can be compared whole.
        if (c.kind == 9) {
            // Then the record itself, in the text form of records.
            auto lines = console.lines();
            // Stops the test if the count is off, because lines[2] and pop_back below need the
            // third line.
            ASSERT_EQ(lines.size(), 3u);
            // rfind with position 0 can match at the start only, which makes this a prefix test.
            EXPECT_EQ(lines[2].rfind("chatRequest  ", 0), 0u) << lines[2];
            // Finding the id shows that the record was really printed; without this, the check
            // that the private words are absent would also pass on a bare prefix.
            EXPECT_NE(lines[2].find("\"M\""), std::string::npos) << lines[2];
            // The message's text is private: never on the console.
            EXPECT_EQ(lines[2].find("private words"), std::string::npos) << lines[2];
            lines.pop_back();
            EXPECT_EQ(lines, c.lines);
        } else {
            EXPECT_EQ(console.lines(), c.lines);
        }
    }
}

// The console lines around the receiver's call, in order.
TEST(ChatDecodersTest, MessageAndAnswerLinesFrameTheReceiversCall) {
    // NiceMock keeps gmock quiet about calls without an EXPECT_CALL; this test sees the call
    // through its console line instead.
    auto chat = std::make_shared<testing::NiceMock<MockNetworkChatDelegate>>();
    // The receiver writes a line of its own, which puts the moment of its call into the same
    // ordered list as the lines around it.
    ON_CALL(*chat, onChatResponse(testing::_)).WillByDefault([](const YXResponse&) {
        yx::platform::console("receiver");
    });
    dispatch::Receivers receivers;
    receivers.chat = chat;
    for (int kind : {9, 10}) {
        SCOPED_TRACE(kind);
        ConsoleCapture console;
        // The empty payload parses as a message with no fields set, and the receiver is still
        // called once.
        dispatch::handleAsyncResponse_ofMessageType(receivers, {}, kind);
        std::vector<std::string> lines;
        // Drops the lines this test does not order, such as the `chatRequest` line that kind 9
        // prints after its middle point.
        for (const auto& line : console.lines())
            if (line.find("E_CHAT") != std::string::npos || line == "receiver")
                lines.push_back(line);
        // decodeRecord alone gives the starting and middle points, as the test above shows, so the
        // end point comes from dispatch, after the receiver has returned. If delivery were
        // deferred, `receiver` would slip behind the end point and fail here.
        const std::vector<std::string> message = {"handleAsyncResponse  E_CHAT_RQT starting point",
                                                  "handleAsyncResponse  E_CHAT_RQT middle point",
                                                  "receiver",
                                                  "handleAsyncResponse  E_CHAT_RQT end point"};
        // An answer has no middle line and says `start point`, where a message says `starting
        // point`.
        const std::vector<std::string> answer = {"handleAsyncResponse  E_CHAT_RSP start point",
                                                 "receiver",
                                                 "handleAsyncResponse  E_CHAT_RSP end point"};
        EXPECT_EQ(lines, kind == 9 ? message : answer);
    }
}

}  // namespace
}  // namespace yx::test
