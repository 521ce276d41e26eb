// Contact, profile, presence, block-list and mute records, key by key, with
// each number's width and signedness.

#include "dispatch/ResponseDecoders.h"
#include "dispatch/YXInboundDispatch.h"

#include "DecoderCases.h"
#include "MockLinkDelegates.h"
#include "support/Capture.h"
#include "support/ProtoText.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using dispatch::decodeRecord;
using dispatch::presenceEntryRecords;

// The records a kind's frame gives its receiver (62: one per entry).
std::vector<YXResponse> recordsOf(int kind, const quelnet::msg& envelope) {
    // Kind 62 is the one kind tested here whose frame can give several records or none. The others
    // give exactly one record, even for an empty envelope, so only for 62 must a caller expect an
    // empty result.
    if (kind == 62) return presenceEntryRecords(envelope, kind);
    return {decodeRecord(envelope, kind)};
}

// Signedness goes by kind as well as by field: the id 2^63 + 9 is unsigned for 5 and 293 but
// signed for 81, and 293 has its unsigned id next to a signed time of the same number. Optional
// values keep their presence: 66 gives only the name it was sent, 81 keeps an empty status text as
// a key, and 390 has kQZMuteAll for a sent 0 but no such key when muteall is unset.
TEST(ContactDecodersTest, EveryKindAsGolden) {
    struct Row {
        const char* name;
        int kind;
        std::string envelope;  // as text
        // One entry per record, in order. An empty list means that the frame gives no record, as
        // for 62 without entries.
        std::vector<YXResponse> records;
    };
    using L = yx::List;
    // In the first 22 row uCount is 9, yet the three numbers sent are the three that come out.
    // Numbers and profiles are matched by index, so the second profile, holding just sUserId, must
    // give an empty record; dropping it would move the third name to the second number. The byte
    // 0xFF in that name comes through unchanged. Its expected literal is in two pieces because
    // \xFFb would take the b as one more hex digit. In the first 390 row a second message carries
    // id 99 and number +19, which must not turn up.
    const std::vector<Row> rows = {
        {"5: one number, no kind, no return code",
         5,
         R"(stUserJoinedReq { stHdrs { sMobNu: "+1" ullTransId: 9223372036854775817 }
            sJoinedUserMobNu: "+15550002" })",
         {{{kQZTransactionId, kHigh}, {kQZPhoneNumbers, "+15550002"}}}},
        {"5 without its message",
         5,
         "",
         {{{kQZTransactionId, std::uint64_t{0}}, {kQZPhoneNumbers, ""}}}},
        {"20",
         20,
         "stAddNumRes { ullTransId: 3 ret: E_200_OK }",
         {{{kQZMessageType, 20}, {kQZTransactionId, std::uint64_t{3}}, {kQZReturnCode, 1}}}},
        // Profile i belongs to number i: one without texts keeps its place.
        {"22: an empty profile keeps its place",
         22,
         R"(stIsAppContactRes { ullTransId: 4 uCount: 9 ret: E_200_OK
            sPhoneNums: "+15550002" sPhoneNums: "+15550003" sPhoneNums: "+15550004"
            stProfile { sUserName: "Ann" sPresenceStatusMsg: "here" sProfilePicId: "p1"
                        sUserId: "u1" }
            stProfile { sUserId: "u2" }
            stProfile { sUserName: "B\377b" } })",
         {{{kQZMessageType, 22},
           {kQZTransactionId, std::uint64_t{4}},
           {kQZReturnCode, 1},
           {kQZPhoneNumbers, L{"+15550002", "+15550003", "+15550004"}},
           {kQZList,
            L{YXResponse{
                  {kQZProfileName, "Ann"}, {kQZStatusMessage, "here"}, {kQZProfilePicture, "p1"}},
              YXResponse{},
              YXResponse{{kQZProfileName,
                          "B\xFF"
                          "b"}}}}}}},
        {"22 without its message",
         22,
         "",
         {{{kQZMessageType, 22},
           {kQZTransactionId, std::uint64_t{0}},
           {kQZReturnCode, 0},
           {kQZPhoneNumbers, L{}},
           {kQZList, L{}}}}},
        {"62: one record per entry, in order",
         62,
         R"(stGetPresRes { ullTransId: 5 ret: E_200_OK
            stPresence { sPhoneNum: "+15550002" sStatus: "online" sTime: 1700000000123
                         sPresenceStatusMsg: "x" bLastSeen: true }
            stPresence { sPhoneNum: "+15550003" sStatus: "away" sTime: 9223372036854775817 }
            stPresence { } })",
         {{{kQZMessageType, 62},
           {kQZTransactionId, std::uint64_t{5}},
           {kQZReturnCode, 1},
           {kQZRemoteNumber, "+15550002"},
           {kQZPresenceStatus, "online"},
           {kQZTimestamp, std::int64_t{1700000000123}}},
          {{kQZMessageType, 62},
           {kQZTransactionId, std::uint64_t{5}},
           {kQZReturnCode, 1},
           {kQZRemoteNumber, "+15550003"},
           {kQZPresenceStatus, "away"},
           {kQZTimestamp, kHighSigned}},
          {{kQZMessageType, 62},
           {kQZTransactionId, std::uint64_t{5}},
           {kQZReturnCode, 1},
           {kQZRemoteNumber, ""},
           {kQZPresenceStatus, ""},
           {kQZTimestamp, std::int64_t{0}}}}},
        {"62 without entries", 62, "stGetPresRes { ullTransId: 5 ret: E_200_OK }", {}},
        {"62 without its message", 62, "", {}},
        {"64: no kind",
         64,
         "stSetProfileRes { ullTransId: 6 ret: E_401_UNAUTHORIZED }",
         {{{kQZTransactionId, std::uint64_t{6}}, {kQZReturnCode, 3}}}},
        {"66: only the name the profile carries",
         66,
         R"(stGetProfileRes { ullTransId: 7 ret: E_200_OK stProfile { sUserName: "Ann" } })",
         {{{kQZTransactionId, std::uint64_t{7}}, {kQZReturnCode, 1}, {kQZProfileName, "Ann"}}}},
        {"81: header id signed, whole profile",
         81,
         R"(stUserProfileChangedReq { stHdrs { sMobNu: "+1" ullTransId: 9223372036854775817 }
            sProfileUserMobNu: "+15550002"
            stProfile { sUserName: "Ann" sPresenceStatusMsg: "" sProfilePicId: "p1" } })",
         {{{kQZMessageType, 81},
           {kQZTransactionId, kHighSigned},
           {kQZRemoteNumber, "+15550002"},
           {kQZProfileName, "Ann"},
           {kQZStatusMessage, ""},
           {kQZProfilePicture, "p1"}}}},
        {"81 without a profile",
         81,
         R"(stUserProfileChangedReq { stHdrs { ullTransId: 2 } sProfileUserMobNu: "+15550002" })",
         {{{kQZMessageType, 81},
           {kQZTransactionId, std::int64_t{2}},
           {kQZRemoteNumber, "+15550002"}}}},
        {"293: header id unsigned, time signed",
         293,
         R"(stUserPresenceChangedReq { stHdrs { ullTransId: 9223372036854775817 }
            stPresence { sPhoneNum: "+15550002" sStatus: "offline" sTime: 9223372036854775817
                         sPresenceStatusMsg: "x" } })",
         {{{kQZMessageType, 293},
           {kQZTransactionId, kHigh},
           {kQZRemoteNumber, "+15550002"},
           {kQZPresenceStatus, "offline"},
           {kQZTimestamp, kHighSigned}}}},
        {"388: no kind",
         388,
         "stSetMuteOptionsRes { ullTransId: 8 ret: E_200_OK }",
         {{{kQZTransactionId, std::uint64_t{8}}, {kQZReturnCode, 1}}}},
        // Read from their own messages; the set request beside them must not show.
        {"390: lists and muteall 0",
         390,
         R"(stGetMuteOptionsRes { ullTransId: 10 ret: E_200_OK
              remote_username: "+15550002" remote_username: "+15550003" group_id: "G1"
              muteall: 0 }
            stSetMuteOptionsReq { stHdrs { sMobNu: "+19" ullTransId: 99 } suserName: "decoy"
              remote_username: "+19" muteall: 1 muteExpiry: 5 })",
         {{{kQZMessageType, 390},
           {kQZTransactionId, std::uint64_t{10}},
           {kQZReturnCode, 1},
           {kQZPhoneNumbers, L{"+15550002", "+15550003"}},
           {kQZGroupIDs, L{"G1"}},
           {kQZMuteAll, 0}}}},
        {"390 without muteall",
         390,
         "stGetMuteOptionsRes { ullTransId: 10 ret: E_200_OK }",
         {{{kQZMessageType, 390},
           {kQZTransactionId, std::uint64_t{10}},
           {kQZReturnCode, 1},
           {kQZPhoneNumbers, L{}},
           {kQZGroupIDs, L{}}}}},
        {"391: header id, user name",
         391,
         R"(stSelfMuteOptionsReq { stHdrs { sMobNu: "+15550001" ullTransId: 11 }
              suserName: "+15550001" group_id: "G1" group_id: "G2" muteall: 1 })",
         {{{kQZMessageType, 391},
           {kQZTransactionId, std::uint64_t{11}},
           {kQZUserName, "+15550001"},
           {kQZPhoneNumbers, L{}},
           {kQZGroupIDs, L{"G1", "G2"}},
           {kQZMuteAll, 1}}}},
        {"400: no transaction id",
         400,
         R"(stpullBlockContactDetailsRes { ullTransId: 12 ret: E_200_OK
              sContact: "+15550002" sContact: "+15550003" })",
         {{{kQZPhoneNumbers, L{"+15550002", "+15550003"}},
           {kQZReturnCode, 1},
           {kQZTransactionId, std::uint64_t{12}},
           {kQZMessageType, 400}}}},
        {"400 without its message",
         400,
         "",
         {{{kQZPhoneNumbers, L{}},
           {kQZReturnCode, 0},
           {kQZTransactionId, std::uint64_t{0}},
           {kQZMessageType, 400}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto records = recordsOf(row.kind, fromText<quelnet::msg>(row.envelope));
        // Stops the test on a wrong count, since the loop below indexes row.records by the
        // position in records.
        ASSERT_EQ(records.size(), row.records.size());
        // Rows 5, 64, 66 and 388 are written without kQZMessageType; like the others they pass
        // through withKind with the row's kind before the comparison.
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_TRUE(exactRecord(records[i], withKind(row.records[i], row.kind)))
                << "record " << i;
    }
}

// The chat receiver gets the presence answer once per entry, in list order,
// and not at all for an empty list.
TEST(ContactDecodersTest, PresenceAnswerReachesTheChatReceiverOncePerEntry) {
    // Runs the path from serialized bytes to the mock receiver, where the test above calls the
    // decoders directly. The length of `numbers` is also the expected number of calls.
    const struct {
        const char* name;
        std::string envelope;
        std::vector<std::string> numbers;
    } cases[] = {
        {"three entries",
         R"(stGetPresRes { ullTransId: 5 ret: E_200_OK stPresence { sPhoneNum: "+1" }
            stPresence { sPhoneNum: "+2" } stPresence { sPhoneNum: "+3" } })",
         {"+1", "+2", "+3"}},
        {"no entries", "stGetPresRes { ullTransId: 5 ret: E_200_OK }", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new StrictMock per case: a call without an expectation fails, and the call count is
        // verified when the mock is destroyed at the end of the pass.
        auto chat = std::make_shared<::testing::StrictMock<MockNetworkChatDelegate>>();
        std::vector<YXResponse> seen;
        // With no entries this is Times(0), so even one call with an empty record would fail. The
        // records are collected in `seen` and checked after dispatch.
        EXPECT_CALL(*chat, onChatResponse(::testing::_))
            .Times(static_cast<int>(c.numbers.size()))
            .WillRepeatedly([&](const YXResponse& r) { seen.push_back(r); });
        // Partial serialization skips the check for required fields, so an envelope that sets only
        // a few still gives its bytes. The string is a named local because dispatch gets a pointer
        // into it and a length, so it must stay alive through the call.
        const std::string payload = fromText<quelnet::msg>(c.envelope).SerializePartialAsString();
        dispatch::Receivers receivers;
        receivers.chat = chat;
        dispatch::handleAsyncResponse_ofMessageType(
            receivers, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, 62);
        std::vector<std::string> numbers;
        for (const auto& r : seen) {
            // A record without the number gives `?`, which matches none of the expected numbers
            // and shows its position in the failure.
            numbers.push_back(yx::getString(r, kQZRemoteNumber).value_or("?"));
            // Id and return code belong to the answer as a whole, and the record of each entry
            // must repeat them.
            EXPECT_EQ(yx::getUInt64(r, kQZTransactionId), 5u);
            EXPECT_EQ(yx::getInt32(r, kQZReturnCode), 1);
        }
        EXPECT_EQ(numbers, c.numbers);
    }
}

// 388 and 400 write to the log, 390 and 391 to the console. The calls run in rising order of kind,
// so the position of a line tells who wrote it: logLines[0] is from 388, logLines[1] from 400.
TEST(ContactDecodersTest, MuteAndBlockListRecordsAreLogged) {
    LogCapture log;
    ConsoleCapture console;
    // An envelope with no fields set is enough, as the lines are written even for a record of
    // defaults.
    const quelnet::msg empty;
    (void)decodeRecord(empty, 388);
    (void)decodeRecord(empty, 390);
    (void)decodeRecord(empty, 391);
    (void)decodeRecord(empty, 400);
    const auto logLines = log.lines();
    // Exactly two log lines also means that 390 and 391 add none. Stopping here on failure
    // protects the indexing below.
    ASSERT_EQ(logLines.size(), 2u);
    // Checked by prefix up to the opening brace, so the record's text after it is not pinned.
    EXPECT_EQ(logLines[0].rfind("res E_SET_MUTE_OPTIONS_RES {", 0), 0u) << logLines[0];
    EXPECT_EQ(logLines[1].rfind("res E_PULL_BLOCK_GROUP_DETAILS_RES {", 0), 0u) << logLines[1];
    // Compared whole, trailing spaces included, so a console line from 388 or 400 would fail here.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"E_GET_MUTE_OPTIONS_RES ",
                                                         "E_SELF_MUTE_OPTIONS_REQ  receiver "}));
}

}  // namespace
}  // namespace yx::test
