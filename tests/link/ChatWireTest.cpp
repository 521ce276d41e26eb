// Chat requests and acknowledgements, field by field, as whole envelopes.

#include "link/DirectEncode.h"

#include "support/Capture.h"
#include "support/ProtoText.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::test {
namespace {

// Lays the entries of more over a copy of base, leaving the caller's request as it was. A key can
// be replaced but not removed, so a row that needs a key to be absent has to build its request
// from scratch.
YXRequest with(YXRequest base, const YXRequest& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

// A plain text message as the chat objects fill it.
YXRequest message(int kind) {
    // The zero sequence number and report flags are put in explicitly, so rows built on this do
    // not exercise absent keys; the "numbers absent" row does that with its own request.
    YXRequest r{{kQZMessageType, kind}, {kQZMessageID, "MSG-1"},
                {kQZSequenceNumber, 0}, {kQZTimestamp, std::int64_t{1700000000123}},
                {kQZChatType, 1},       {kQZReportFlags, 0},
                {kQZChatMessage, "hi"}};
    // Just one destination is filled. Any kind other than 9 is treated as a group message; the
    // tests pass 55.
    if (kind == 9)
        r[kQZRemoteNumber] = "+15550002";
    else
        r[kQZGroupID] = "G1";
    return r;
}

// What the defaults in message() turn into, so the two must be changed together. Rows that
// override the chat type or the time cannot use it and spell out the whole message instead.
constexpr char kPlain[] = R"(uChatID: "MSG-1" uSeqNum: 0 uSendTime: 1700000000123
    stChatType: E_TEXTPLAIN reports_req: 0)";

// Expected envelope of a one-to-one message: the plain fields, then what the row adds, then the
// text. A row with another text replaces the body as a whole, because dataLen has to change along
// with data.
std::string one(const std::string& more, const std::string& body = R"(dataLen: 2 data: "hi")") {
    return withHeader("stChatReq",
                      std::string(R"(sDstMobNu: "+15550002" )") + kPlain + " " + more + " " + body);
}

// The same for a group message, which names the group in sGroupID and has no sDstMobNu.
std::string group(const std::string& more, const std::string& body = R"(dataLen: 2 data: "hi")") {
    return withHeader("stGroupChatReq",
                      std::string(R"(sGroupID: "G1" )") + kPlain + " " + more + " " + body);
}

// An acknowledgement: the answered transaction, the message, the code.
YXRequest ack(int kind, YXRequest more = {}) {
    // Fills both the peer and the group, so one request serves one-to-one and group kinds and the
    // expected text shows which of them each kind may use. The overrides in more are applied last
    // and win over these defaults.
    return with({{kQZMessageType, kind},
                 {kQZLoginId, "+15550077"},  // never the own number
                 {kQZRemoteNumber, "+15550002"},
                 {kQZGroupID, "G1"},
                 {kQZMessageID, "MSG-1"},
                 {kQZTransactionId, std::int64_t{-2}},  // a relay id past 2^63, echoed whole
                 {kQZReturnCode, 1}},
                more);
}

// The transaction id is -2 read as unsigned, 2^64 - 2. The number ending in 0009 is the link's
// own; ack() supplies neither it nor anything derived from it, so it can come just from the
// encoder's context.
constexpr char kAckFields[] =
    R"(ullTransId: 18446744073709551614 sMobNu: "+15550009" uChatID: "MSG-1" ret: E_200_OK)";

// Acknowledgements have the version but no common header. The extra text is for the group id; 308,
// 362 and 376 name their fields differently and therefore write their text out in full.
std::string ackText(const char* field, const std::string& extra = "") {
    return std::string("uVersion: 1 ") + field + " { " + kAckFields + " " + extra + " }";
}

// Covers how flags, optional fields and numbers of a chat message reach the wire, for one-to-one
// kind 9 and group kind 55.
TEST(ChatWireTest, MessagesAsGolden) {
    struct Row {
        const char* name;
        YXRequest request;
        std::string expected;
    };
    // Three characters of four UTF-8 bytes each. They are 12 bytes but 6 UTF-16 units, so dataLen
    // is 6 while data holds all 12 bytes, written as octal escapes in the golden text.
    const std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82";
    // Any non-zero flag counts as true, including 2 and -1, and a zero flag is left out, not sent
    // as false. The old id goes out just with a reply. Optional texts and the file size are sent
    // whenever their key is present, even if empty or 0. The file size is 32 bits read as
    // unsigned: -1294967296 + 2^32 = 3000000000. The accented letters take two bytes but one
    // UTF-16 unit each, hence dataLen 3 and not 6.
    const std::vector<Row> rows = {
        {"9 plain", message(9), one("")},
        {"55 plain", message(55), group("")},
        {"9 reply", with(message(9), {{kQZisReply, 1}, {kQZOldChatId, "OLD"}}),
         one(R"(sOldChatId: "OLD" bIsReply: true)")},
        {"55 reply", with(message(55), {{kQZisReply, 1}, {kQZOldChatId, "OLD"}}),
         group(R"(sOldChatId: "OLD" bIsReply: true)")},
        // A forward has a new id and never names an old one.
        {"9 forward with an old id", with(message(9), {{kQZisForwarded, 1}, {kQZOldChatId, "OLD"}}),
         one("bIsForward: true")},
        {"9 edit keeps the edited id", with(message(9), {{kQZisEdit, 1}}), one("bIsEdit: true")},
        {"55 edit", with(message(55), {{kQZisEdit, 1}}), group("bIsEdit: true")},
        {"flags present but zero",
         with(message(9),
              {{kQZisReply, 0}, {kQZisForwarded, 0}, {kQZisEdit, 0}, {kQZOldChatId, "OLD"}}),
         one("")},
        {"every flag at once",
         with(message(55),
              {{kQZisReply, 1}, {kQZisForwarded, 2}, {kQZisEdit, -1}, {kQZOldChatId, "OLD"}}),
         group(R"(sOldChatId: "OLD" bIsReply: true bIsForward: true bIsEdit: true)")},
        // UTF-16 length: a surrogate pair per character outside the BMP.
        {"9 three emoji", with(message(9), {{kQZChatMessage, emoji}}),
         one("", R"(dataLen: 6 data: "\360\237\230\200\360\237\230\201\360\237\230\202")")},
        {"55 three accented letters",
         with(message(55), {{kQZChatMessage, "\xC3\xA9\xC3\xA8\xC3\xAA"}}),
         group("", R"(dataLen: 3 data: "\303\251\303\250\303\252")")},
        {"9 media with caption",
         with(message(9), {{kQZChatType, 4},
                           {kQZChatMessage, "key/1"},
                           {kQZThumbnailUrl, "t/1"},
                           {kQZContentType, "image/jpeg"},
                           {kQZFileName, "a.jpg"},
                           {kQZFileSize, -1294967296},
                           {kQZCaptionMessage, "look"},
                           {kQZCaptionContentType, "text/plain"}}),
         withHeader("stChatReq",
                    R"(sDstMobNu: "+15550002" uChatID: "MSG-1" uSeqNum: 0 uSendTime: 1700000000123
                       stChatType: E_IMAGE reports_req: 0 dataLen: 5 data: "key/1"
                       sThumbnailUrl: "t/1" sContentType: "image/jpeg" sFileName: "a.jpg"
                       uFileSize: 3000000000 sCaption: "look" sCaptionContentType: "text/plain")")},
        {"55 media, empty optional values still present",
         with(message(55), {{kQZThumbnailUrl, ""},
                            {kQZContentType, ""},
                            {kQZFileName, ""},
                            {kQZFileSize, 0},
                            {kQZCaptionMessage, ""},
                            {kQZCaptionContentType, ""}}),
         group(R"(sThumbnailUrl: "" sContentType: "" sFileName: "" uFileSize: 0 sCaption: ""
                  sCaptionContentType: "")")},
        {"9 announcement", with(message(9), {{kQZChatType, 9}, {kQZChatMessage, "{}"}}),
         withHeader("stChatReq",
                    R"(sDstMobNu: "+15550002" uChatID: "MSG-1" uSeqNum: 0 uSendTime: 1700000000123
                       stChatType: E_ANNOUNCEMENTS reports_req: 0 dataLen: 2 data: "{}")")},
        {"type outside the enumeration is left unset", with(message(9), {{kQZChatType, 10}}),
         withHeader("stChatReq",
                    R"(sDstMobNu: "+15550002" uChatID: "MSG-1" uSeqNum: 0 uSendTime: 1700000000123
                       reports_req: 0 dataLen: 2 data: "hi")")},
        {"numbers absent read as 0",
         {{kQZMessageType, 9},
          {kQZRemoteNumber, "+15550002"},
          {kQZMessageID, "M"},
          {kQZChatMessage, ""}},
         withHeader("stChatReq", R"(sDstMobNu: "+15550002" uChatID: "M" uSeqNum: 0 uSendTime: 0
                    stChatType: E_UNKNOWN_CHAT_TYPE reports_req: 0 dataLen: 0 data: "")")},
        {"negative time keeps its bits", with(message(9), {{kQZTimestamp, std::int64_t{-1}}}),
         withHeader("stChatReq",
                    R"(sDstMobNu: "+15550002" uChatID: "MSG-1" uSeqNum: 0
                       uSendTime: 18446744073709551615 stChatType: E_TEXTPLAIN reports_req: 0
                       dataLen: 2 data: "hi")")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto envelope = encodeDirect(row.request);
        // Fatal on purpose: the optional is dereferenced below, and an empty one must not get
        // there. It ends the whole test, so the rows after a failed one do not run.
        ASSERT_TRUE(envelope.has_value());
        EXPECT_TRUE(sameMessage(*envelope, fromText<quelnet::msg>(row.expected)));
    }
}

TEST(ChatWireTest, ReceiptsTypingDeletionsAndAcknowledgementsAsGolden) {
    struct Row {
        const char* name;
        YXRequest request;
        std::string expected;
    };
    // Shared by 11, 13, 57 and 59, each of which adds its kind. It holds peer, group and report
    // flags together, so the rows also show what a kind leaves out: 13 and 59 drop the flags, 11
    // and 13 drop the group.
    const YXRequest receipt{{kQZRemoteNumber, "+15550002"},
                            {kQZGroupID, "G1"},
                            {kQZMessageID, "MSG-1"},
                            {kQZTimestamp, std::int64_t{1700000000999}},
                            {kQZReportFlags, 3}};
    // For 56 an empty kQZRemoteNumber must give an empty sGroupID even though kQZGroupID holds G1,
    // so there is no fallback between the two keys. For 307 an absent destination stays unset,
    // whereas an absent typing flag is sent as false; the for-me flag of 361 and 375 behaves like
    // the latter.
    const std::vector<Row> rows = {
        {"10", ack(10), ackText("stChatRes")},
        {"320", ack(320), ackText("stSelfChatRes")},
        {"12", ack(12), ackText("stChatDeliveryRes")},
        {"322", ack(322), ackText("stSelfChatDeliveryRes")},
        {"14", ack(14), ackText("stChatReadRes")},
        {"324", ack(324), ackText("stSelfChatReadRes")},
        // 56 takes the group from kQZRemoteNumber.
        {"56", ack(56, {{kQZRemoteNumber, "G7"}}), ackText("stGroupChatRes", R"(sGroupID: "G7")")},
        {"56 with the group only under kQZGroupID", with(ack(56), {{kQZRemoteNumber, ""}}),
         ackText("stGroupChatRes", R"(sGroupID: "")")},
        {"58", ack(58), ackText("stGroupChatDeliveryRes", R"(sGroupID: "G1")")},
        {"60", ack(60), ackText("stGroupChatReadRes", R"(sGroupID: "G1")")},
        {"332", ack(332), ackText("stSelfGroupChatRes", R"(sGroupID: "G1")")},
        {"334", ack(334), ackText("stSelfGroupChatDeliveryRes", R"(sGroupID: "G1")")},
        {"336", ack(336), ackText("stSelfGroupChatReadRes", R"(sGroupID: "G1")")},
        {"10 with a code outside retCodes leaves ret unset", ack(10, {{kQZReturnCode, 33}}),
         R"(uVersion: 1 stChatRes { ullTransId: 18446744073709551614 sMobNu: "+15550009"
            uChatID: "MSG-1" })"},
        {"11", with(receipt, {{kQZMessageType, 11}}),
         withHeader("stChatDeliveryReq", R"(sDstMobNu: "+15550002" uChatID: "MSG-1"
                    uDeliveryTime: 1700000000999 reports_rsp: 3)")},
        {"13", with(receipt, {{kQZMessageType, 13}}),
         withHeader("stChatReadReq",
                    R"(sDstMobNu: "+15550002" uChatID: "MSG-1" uReadTime: 1700000000999)")},
        {"57", with(receipt, {{kQZMessageType, 57}}),
         withHeader("stGroupChatDeliveryReq", R"(sGroupID: "G1" uChatID: "MSG-1"
                    uDeliveryTime: 1700000000999 reports_rsp: 3 sDstNumber: "+15550002")")},
        {"59", with(receipt, {{kQZMessageType, 59}}),
         withHeader("stGroupChatReadReq", R"(sGroupID: "G1" uChatID: "MSG-1"
                    uReadTime: 1700000000999 sDstNumber: "+15550002")")},
        {"307 one-to-one",
         {{kQZMessageType, 307}, {kQZIsTyping, 1}, {kQZRemoteNumber, "+15550002"}},
         withHeader("stIsTypingReq", R"(sDstMobNu: "+15550002" bIsTyping: true)")},
        {"307 with both numbers sets both",
         {{kQZMessageType, 307},
          {kQZIsTyping, 0},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"}},
         withHeader("stIsTypingReq", R"(sDstMobNu: "+15550002" sGroupID: "G1" bIsTyping: false)")},
        {"307 with neither",
         {{kQZMessageType, 307}},
         withHeader("stIsTypingReq", "bIsTyping: false")},
        {"308",
         {{kQZMessageType, 308}, {kQZTransactionId, std::int64_t{-2}}, {kQZReturnCode, 1}},
         R"(uVersion: 1 stIsTypingRes { ullTransId: 18446744073709551614 eReturnCode: E_200_OK })"},
        {"361 without the for-me flag",
         {{kQZMessageType, 361},
          {kQZRemoteNumber, "+15550002"},
          {kQZMessageID, "MSG-1"},
          {kQZTimestamp, std::int64_t{5}}},
         withHeader("stChatDeleteReq",
                    R"(sDstMobNu: "+15550002" sChatId: "MSG-1" ullDeleteTime: 5 bIsForMe: false)")},
        {"361 for me",
         {{kQZMessageType, 361},
          {kQZRemoteNumber, "+15550002"},
          {kQZMessageID, "MSG-1"},
          {kQZTimestamp, std::int64_t{5}},
          {kQZbIsForMe, 1}},
         withHeader("stChatDeleteReq",
                    R"(sDstMobNu: "+15550002" sChatId: "MSG-1" ullDeleteTime: 5 bIsForMe: true)")},
        {"362", ack(362, {{kQZReasonPhrase, "Ok"}}),
         R"(uVersion: 1 stChatDeleteRes { ullTransId: 18446744073709551614 sMobNu: "+15550009"
            sChatId: "MSG-1" eReturnCode: E_200_OK sReturnPhrase: "Ok" })"},
        {"375 without the for-me flag",
         {{kQZMessageType, 375},
          {kQZGroupID, "G1"},
          {kQZMessageID, "MSG-1"},
          {kQZTimestamp, std::int64_t{5}}},
         withHeader("stGroupChatDeleteReq",
                    R"(sGroupId: "G1" sChatId: "MSG-1" ullDeleteTime: 5 bIsForMe: false)")},
        {"376", ack(376, {{kQZReasonPhrase, "Ok"}}),
         R"(uVersion: 1 stGroupChatDeleteRes { ullTransId: 18446744073709551614
            sMobNu: "+15550009" sGroupId: "G1" sChatId: "MSG-1" eReturnCode: E_200_OK
            sReturnPhrase: "Ok" })"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto envelope = encodeDirect(row.request);
        // As above, guards the dereference that follows and ends the test at the first request
        // that yields no envelope.
        ASSERT_TRUE(envelope.has_value());
        EXPECT_TRUE(sameMessage(*envelope, fromText<quelnet::msg>(row.expected)));
    }
}

// The disappear stamp goes to the conversation: the peer for 9, the group for
// 55; never for an announcement, and with the request's own send time.
TEST(ChatWireTest, MessagesStampTheirConversationExceptAnnouncements) {
    struct Row {
        const char* name;
        YXRequest request;
        // Expected hook calls in order, each as "conversation|message id|send time". An empty list
        // means the hook must not be called at all.
        std::vector<std::string> stamps;
    };
    // The second row also sets a remote number, so stamping the peer instead of the group would
    // show. The two announcement rows differ from ordinary messages just in chat type 9, and the
    // media row shows that another type than plain text is still stamped.
    const std::vector<Row> rows = {
        {"9", message(9), {"+15550002|MSG-1|1700000000123"}},
        {"55 stamps the group",
         with(message(55), {{kQZRemoteNumber, "+15550002"}}),
         {"G1|MSG-1|1700000000123"}},
        {"55 media", with(message(55), {{kQZChatType, 4}}), {"G1|MSG-1|1700000000123"}},
        {"55 announcement", with(message(55), {{kQZChatType, 9}}), {}},
        {"9 announcement", with(message(9), {{kQZChatType, 9}}), {}},
        {"10 is no message", ack(10), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> stamps;
        // Just the stamp hook is set here; the others keep their default state. Adding a row whose
        // kind uses another hook means setting that one too.
        encoder::EncoderHooks hooks;
        hooks.stampDisappearTime = [&](const std::string& remote, const std::string& id,
                                       std::int64_t sentMs) {
            // Joining the three arguments lets one comparison check the value and the position of
            // each.
            stamps.push_back(remote + "|" + id + "|" + std::to_string(sentMs));
        };
        // The header values are left blank because the envelope is not compared in this test; just
        // the calls to the hook matter.
        const encoder::EncoderContext context{"", "", 0, hooks, kOwnNumber};
        const std::int32_t kind = yx::getInt32(row.request, kQZMessageType).value_or(0);
        quelnet::msg envelope;
        // Goes through the kind lookup and not encodeDirect, since the recording hook has to be
        // handed in through the context.
        ASSERT_TRUE(encoder::encoderOf(kind)(context, row.request, envelope));
        // Comparing whole lists also catches a message that is stamped twice.
        EXPECT_EQ(stamps, row.stamps);
    }
}

TEST(ChatWireTest, ConsoleLinesOfMessages) {
    struct Row {
        const char* name;
        YXRequest request;
        // The complete console output in order, so an additional line fails the row just as a
        // missing one does.
        std::vector<std::string> lines;
    };
    // A flag line depends on the flag's value and not on its key: kQZisForwarded is present as 0
    // in the first row and prints nothing. The caption "look" appears just as its length, <4
    // bytes>, and the group id G1 of 58 as <number>. That row prints the transaction id signed, as
    // -2, although the envelope carries the same bits unsigned.
    const std::vector<Row> rows = {
        {"9 reply prints only its own flag line",
         with(message(9), {{kQZisReply, 1}, {kQZisForwarded, 0}, {kQZOldChatId, "OLD"}}),
         {"sendAsyncRequest   E_CHAT_RQT starting point", "I am in KQZReply",
          "sendAsyncRequest   E_CHAT_RQT starting updateion point end",
          "sendAsyncRequest   E_CHAT_RQT end"}},
        {"55 caption prints by its length, forwarded or not",
         with(message(55), {{kQZCaptionMessage, "look"}, {kQZCaptionContentType, "text/plain"}}),
         {"sendAsyncRequest   E_GROUP_CHAT_RQT starting point", "kQZisForwarded <4 bytes>",
          "sendAsyncRequest   E_GROUP_CHAT_RQT updation point end",
          "sendAsyncRequest   E_GROUP_CHAT_RQT end"}},
        {"58",
         ack(58),
         {"E_GROUP_CHAT_DELIVERY_RSP send group id: <number> chatId: MSG-1 transId: -2 "}},
        {"375",
         {{kQZMessageType, 375}, {kQZGroupID, "G1"}},
         {"enter E_GROUP_CHAT_DELETE_RQT", "end E_GROUP_CHAT_DELETE_RQT"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew for each row and before encoding, so it holds the output of this request
        // alone.
        ConsoleCapture console;
        // Encoding must succeed before the lines are worth comparing; the envelope itself is
        // dropped here, as the golden tests above check it.
        ASSERT_TRUE(encodeDirect(row.request).has_value());
        EXPECT_EQ(console.lines(), row.lines);
    }
}

}  // namespace
}  // namespace yx::test
