// Contact, profile, presence, block-list and mute requests, field by field.

#include "link/DirectEncode.h"

#include "support/Capture.h"
#include "support/ProtoText.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace yx::test {
namespace {

// Hands each request straight to its kind's encoder through encodeDirect and checks the envelope
// that comes back. This first test compares whole envelopes against text; the ones after it look
// at single fields and at log lines. Together they tell apart three outcomes: a request that is
// encoded, one that is refused and gives no envelope, and one that goes out with a field left
// unset. encodeDirect's header carries +15550001 and transaction id 7 while the own number is
// +15550009, so the expected text shows which source a field was filled from.
TEST(ContactWireTest, EveryKindAsGolden) {
    struct Row {
        const char* name;
        YXRequest request;
        std::string expected;  // the whole envelope as text
    };
    // Holds no kQZMessageType, so it can't be encoded by itself: encodeDirect would fall back to
    // kind 0. Each row that uses it adds its kind through with().
    const YXRequest numbers{{kQZPhoneNumbers, yx::List{"+15550002", "+15550003"}}};
    // Takes base by value, so the shared numbers request stays as it is from row to row. A key
    // present in both ends up with the value from more.
    const auto with = [](YXRequest base, const YXRequest& more) {
        for (const auto& [k, v] : more) base[k] = v;
        return base;
    };
    // Kinds 6, 82 and 388 have no stHdrs and take ullTransId from the request instead of the
    // header's 7. That field is unsigned, so -2 goes out as 2^64 - 2 = 18446744073709551614. For
    // kind 19 the numbers set the count: with one number and types 0, 1, 7 only the 0 is sent, and
    // the 7 past the end does not get the request refused. For kind 387 action 3 selects group_id,
    // while action 2 or none selects remote_username, even when both keys are given. muteall
    // appears only if its key is present, and a 0 counts as present.
    const std::vector<Row> rows = {
        {"5: the header only",
         {{kQZMessageType, 5}, {kQZPhoneNumbers, "+15550002"}},
         withHeader("stUserJoinedReq", "")},
        // The own number is the link's login id, never the request's kQZLoginId.
        {"6: own number, no header",
         {{kQZMessageType, 6},
          {kQZLoginId, "+15550077"},
          {kQZPhoneNumbers, "+15550002"},
          {kQZTransactionId, std::int64_t{-2}},
          {kQZReturnCode, 1}},
         R"(uVersion: 1 stUserJoinedRes { ullTransId: 18446744073709551614
            sMobNu: "+15550009" sJoinedUserMobNu: "+15550002" ret: E_200_OK })"},
        {"19: numbers paired with their types",
         with(numbers, {{kQZMessageType, 19}, {kQZContactTypes, yx::List{1, 0}}}),
         withHeader("stAddNumReq", R"(uCount: 2 sPhoneNums: "+15550002" sPhoneNums: "+15550003"
                                      stContactTypes: E_CUSTOM_CONTACT
                                      stContactTypes: E_PHONE_CONTACT)")},
        {"19: extra types are not sent",
         {{kQZMessageType, 19},
          {kQZPhoneNumbers, yx::List{"+15550002"}},
          {kQZContactTypes, yx::List{0, 1, 7}}},
         withHeader("stAddNumReq",
                    R"(uCount: 1 sPhoneNums: "+15550002" stContactTypes: E_PHONE_CONTACT)")},
        {"19: no numbers", {{kQZMessageType, 19}}, withHeader("stAddNumReq", "uCount: 0")},
        {"21: numbers and brand PIN", with(numbers, {{kQZMessageType, 21}, {kQZBrandPin, "pin"}}),
         withHeader(
             "stIsAppContactReq",
             R"(uCount: 2 sPhoneNums: "+15550002" sPhoneNums: "+15550003" sBrandPin: "pin")")},
        {"21: empty list, no PIN",
         {{kQZMessageType, 21}, {kQZPhoneNumbers, yx::List{}}},
         withHeader("stIsAppContactReq", "uCount: 0")},
        {"23: the envelope alone", {{kQZMessageType, 23}}, "uVersion: 1"},
        {"25",
         {{kQZMessageType, 25}, {kQZPhoneNumbers, "+15550002"}},
         withHeader("stDeleteNumReq", R"(sPhoneNums: "+15550002")")},
        {"27",
         {{kQZMessageType, 27}, {kQZPhoneNumbers, "+15550002"}},
         withHeader("stBlockNumReq", R"(sPhoneNums: "+15550002")")},
        {"29",
         {{kQZMessageType, 29}, {kQZPhoneNumbers, "+15550002"}},
         withHeader("stUnBlockNumReq", R"(sPhoneNums: "+15550002")")},
        {"61: numbers, no count", with(numbers, {{kQZMessageType, 61}}),
         withHeader("stGetPresReq", R"(sPhoneNums: "+15550002" sPhoneNums: "+15550003")")},
        {"61: no numbers", {{kQZMessageType, 61}}, withHeader("stGetPresReq", "")},
        {"63: the whole profile",
         {{kQZMessageType, 63},
          {kQZProfileName, "Ann"},
          {kQZStatusMessage, "busy"},
          {kQZProfilePicture, "pic-1"}},
         withHeader("stSetProfileReq", R"(stProfile { sUserName: "Ann"
                    sPresenceStatusMsg: "busy" sProfilePicId: "pic-1" })")},
        {"63: an empty profile is still sent",
         {{kQZMessageType, 63}},
         withHeader("stSetProfileReq", "stProfile {}")},
        {"65",
         {{kQZMessageType, 65}, {kQZRemoteNumber, "+15550002"}},
         withHeader("stGetProfileReq", R"(sMobNum: "+15550002")")},
        {"82: own number, no header",
         {{kQZMessageType, 82},
          {kQZLoginId, "+15550077"},
          {kQZTransactionId, std::int64_t{12}},
          {kQZRemoteNumber, "+15550002"},
          {kQZReturnCode, 1}},
         R"(uVersion: 1 stUserProfileChangedRes { ullTransId: 12 sMobNu: "+15550009"
            sProfileUserMobNu: "+15550002" ret: E_200_OK })"},
        {"387: a group, muteall absent, fractional expiry",
         {{kQZMessageType, 387},
          {kQZUserName, "+15550001"},
          {kQZMuteAction, 3},
          {kQZGroupID, "G1"},
          {kQZRemoteUserName, "+15550002"},
          {kQZMuteType, 1},
          {kQZMuteExpiry, 1700000000123.9}},
         withHeader("stSetMuteOptionsReq",
                    R"(suserName: "+15550001" group_id: "G1" emuteType: E_MUTE
                       emuteAction: E_GROUP muteExpiry: 1700000000123)")},
        {"387: a number, muteall 0, negative expiry",
         {{kQZMessageType, 387},
          {kQZUserName, "+15550001"},
          {kQZMuteAction, 2},
          {kQZGroupID, "G1"},
          {kQZRemoteUserName, "+15550002"},
          {kQZMuteType, 2},
          {kQZMuteAll, 0},
          {kQZMuteExpiry, -1.5}},
         withHeader("stSetMuteOptionsReq",
                    R"(suserName: "+15550001" remote_username: "+15550002" emuteType: E_UNMUTE
                       emuteAction: E_CHAT muteall: 0 muteExpiry: 0)")},
        {"387: no action is a number, enums and expiry still sent",
         {{kQZMessageType, 387}, {kQZUserName, "+15550001"}, {kQZRemoteUserName, "+15550002"}},
         withHeader("stSetMuteOptionsReq",
                    R"(suserName: "+15550001" remote_username: "+15550002" emuteType: E_INVALID
                       emuteAction: E_NONE muteExpiry: 0)")},
        {"388: no header",
         {{kQZMessageType, 388}, {kQZTransactionId, std::int64_t{3}}, {kQZReturnCode, 1}},
         "uVersion: 1 stSetMuteOptionsRes { ullTransId: 3 ret: E_200_OK }"},
        {"389",
         {{kQZMessageType, 389}, {kQZUserName, "+15550001"}},
         withHeader("stGetMuteOptionsReq", R"(suserName: "+15550001")")},
        {"399",
         {{kQZMessageType, 399}, {kQZUserName, "+15550001"}},
         withHeader("stpullBlockContactDetailsReq", R"(susername: "+15550001")")},
    };
    for (const auto& row : rows) {
        // All rows share the same assertions, so the row's name is what identifies a failing one.
        SCOPED_TRACE(row.name);
        const auto envelope = encodeDirect(row.request);
        // The next line dereferences the optional, so an empty one has to end the test here; the
        // rows after it then do not run.
        ASSERT_TRUE(envelope.has_value());
        EXPECT_TRUE(sameMessage(*envelope, fromText<quelnet::msg>(row.expected)));
    }
}

// The end of a mute, given as a real number or an integer, always converts to
// a defined 64-bit value.
TEST(ContactWireTest, MuteExpiryConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Negative values and NaN give 0, and values of 2^64 or more give the 64-bit maximum. The
    // range has to be settled before the cast, as converting an out-of-range double to an integer
    // is undefined in C++. 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, and
    // must pass unchanged. 2^62 + 1 has no exact double and would come back as 2^62, so integers
    // must not take a detour through double.
    const struct {
        const char* name;
        yx::Value expiry;
        std::uint64_t sent;
    } cases[] = {
        {"fraction truncated", 12.99, 12},
        {"negative fraction", -0.5, 0},
        {"negative", -1e18, 0},
        {"NaN", nan, 0},
        {"-NaN", -nan, 0},
        {"infinity", inf, std::numeric_limits<std::uint64_t>::max()},
        {"-infinity", -inf, 0},
        {"2^64 exactly", 18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()},
        {"huge", 1e300, std::numeric_limits<std::uint64_t>::max()},
        {"just below 2^64", 18446744073709549568.0, 18446744073709549568ull},
        {"integer beyond double precision", std::int64_t{(1ll << 62) + 1}, (1ull << 62) + 1},
        {"unsigned top", std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max()},
        {"negative integer", std::int64_t{-5}, 0},
        {"not a number", "soon", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no kQZMuteAction the request takes the remote_username path, so the expiry is the
        // one thing that differs between cases.
        const auto envelope = encodeDirect({{kQZMessageType, 387},
                                            {kQZUserName, "+15550001"},
                                            {kQZRemoteUserName, "+15550002"},
                                            {kQZMuteExpiry, c.expiry}});
        ASSERT_TRUE(envelope.has_value());
        // An unset field reads as 0, which would satisfy the cases that expect 0, so presence is
        // checked separately.
        ASSERT_TRUE(envelope->stsetmuteoptionsreq().has_muteexpiry());
        EXPECT_EQ(envelope->stsetmuteoptionsreq().muteexpiry(), c.sent);
    }
}

// Types pair with numbers by position, so kind 19 goes out whole or not at all.
TEST(ContactWireTest, AddNumbersWithTypesThatDoNotPairIsNotSent) {
    // Each case is set against the same two numbers. In {0, 2} and {0, "custom"} the first type is
    // good, yet one bad entry refuses the whole request and the first number does not go out
    // alone.
    const struct {
        const char* name;
        yx::Value types;
    } cases[] = {
        {"fewer types than numbers", yx::List{0}},
        {"types absent", yx::Value()},
        {"types not a list", 0},
        {"undeclared type", yx::List{0, 2}},
        {"negative type", yx::List{-1, 0}},
        {"type not a number", yx::List{0, "custom"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the line count below concerns a single request.
        LogCapture log;
        YXRequest request{{kQZMessageType, 19},
                          {kQZPhoneNumbers, yx::List{"+15550002", "+15550003"}}};
        // A null value stands for "types absent": the key is left out altogether, not stored as
        // null.
        if (!c.types.isNull()) request[kQZContactTypes] = c.types;
        EXPECT_FALSE(encodeDirect(request).has_value());
        const auto lines = log.lines();
        // Guards the two index accesses that follow.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "case E_ADD_NUM_RQT");
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // reason after the colon may differ from case to case.
        EXPECT_EQ(lines[1].rfind("E_ADD_NUM_RQT not sent: ", 0), 0u) << lines[1];
    }
}

// An enumeration value the schema does not declare leaves its field unset and
// names the key; the rest of the request still goes out.
TEST(ContactWireTest, UndeclaredEnumerationValuesLeaveTheirFieldUnset) {
    LogCapture log;
    // Action 77 is not the group action, so the target is still sent as remote_username. An absent
    // action differs from an undeclared one: the golden row without it expects E_NONE, while here
    // the field is missing.
    const auto mute = encodeDirect({{kQZMessageType, 387},
                                    {kQZUserName, "+15550001"},
                                    {kQZRemoteUserName, "+15550002"},
                                    {kQZMuteType, 9},
                                    {kQZMuteAction, 77}});
    ASSERT_TRUE(mute.has_value());
    // The getter would return a default for an unset enum, so only the has_ check can show that
    // nothing was written.
    EXPECT_FALSE(mute->stsetmuteoptionsreq().has_emutetype());
    EXPECT_FALSE(mute->stsetmuteoptionsreq().has_emuteaction());
    EXPECT_EQ(mute->stsetmuteoptionsreq().remote_username(), "+15550002");
    EXPECT_TRUE(log.hasLine("undeclared value 9 for key emuteType: field left unset"))
        << ::testing::PrintToString(log.lines());

    // Carries neither a number nor a transaction id, and kind 6 is still encoded. The own number
    // comes from the encoder context, so it is filled in even though the request names none.
    const auto answer = encodeDirect({{kQZMessageType, 6}, {kQZReturnCode, 999}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->stuserjoinedres().has_ret());
    EXPECT_EQ(answer->stuserjoinedres().smobnu(), kOwnNumber);
}

}  // namespace
}  // namespace yx::test
