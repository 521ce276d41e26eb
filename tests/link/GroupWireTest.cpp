// Group requests and the acknowledgements of group events, field by field.

#include "link/DirectEncode.h"

#include "support/ProtoText.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::test {
namespace {

// The event acknowledgements: no header, the event's id, the link's own number.
std::string ack(const std::string& message) {
    // The message name opens a nested message in protobuf text format, and the braces in the raw
    // string hold its fields. The id is the unsigned 64-bit reading of the -2 that ackRequest
    // passes: 2^64 - 2 = 18446744073709551614. The result is the bare envelope, without
    // withHeader, because these acknowledgements carry no header.
    return "uVersion: 1 " + message +
           R"( { ullTransId: 18446744073709551614 sMobNu: "+15550009" sGroupID: "G1"
                 ret: E_200_OK })";
}

// The request behind each ack() text; only the kind differs between rows. The id is negative on
// purpose, to show that its bits survive the change from signed to unsigned. The login id ends in
// 0077 while ack() expects 0009, so an encoder that took the number from the request would fail
// the comparison. Return code 1 is expected to come out as E_200_OK.
YXRequest ackRequest(int kind) {
    return {{kQZMessageType, kind},
            {kQZTransactionId, std::int64_t{-2}},
            {kQZGroupID, "G1"},
            {kQZLoginId, "+15550077"},
            {kQZReturnCode, 1}};
}

TEST(GroupWireTest, EveryKindAsGolden) {
    struct Row {
        // A std::string rather than a const char*, because the acknowledgement rows build their
        // names at run time and a pointer into such a temporary would dangle.
        std::string name;
        YXRequest request;
        std::string expected;  // the whole envelope as text
    };
    // Not const, since the acknowledgement rows are appended below. The rows separate a missing
    // key from an empty or zero value: in kind 31 an empty description is written as "" and a
    // missing one is left out. The same status can also map differently by kind: 0 gives
    // E_PERMANANT for 31 and 393 but no type for 325. For 37, uCount follows the list, so three
    // numbers give 3 and an empty list still writes 0, and the numbers keep the request's order
    // rather than being sorted.
    std::vector<Row> rows = {
        {"31: name only",
         {{kQZMessageType, 31}, {kQZGroupName, "Team"}},
         withHeader("stCreateGroupReq", R"(sName: "Team")")},
        {"31: everything, status 0 is written",
         {{kQZMessageType, 31},
          {kQZGroupName, "Team"},
          {kQZGroupDescription, ""},
          {kQZProfilePicture, "p.png"},
          {kQZGroupStatus, 0},
          {kQZCreationTime, std::int64_t{1700000000123}}},
         withHeader("stCreateGroupReq", R"(sName: "Team" sDescription: "" sProfilePic: "p.png"
                    egroupType: E_PERMANANT creationtime: 1700000000123)")},
        {"31: an undeclared group type is left out",
         {{kQZMessageType, 31}, {kQZGroupName, "Team"}, {kQZGroupStatus, 9}},
         withHeader("stCreateGroupReq", R"(sName: "Team")")},
        // 325 goes into the create request's field; only a status group names its type.
        {"325: status 2",
         {{kQZMessageType, 325}, {kQZGroupName, "status_1"}, {kQZGroupStatus, 2}},
         withHeader("stCreateGroupReq", R"(sName: "status_1" egroupType: E_STATUS)")},
        {"325: status 0 writes no type",
         {{kQZMessageType, 325}, {kQZGroupName, "x"}, {kQZGroupStatus, 0}},
         withHeader("stCreateGroupReq", R"(sName: "x")")},
        {"325: no status",
         {{kQZMessageType, 325}, {kQZGroupName, "x"}},
         withHeader("stCreateGroupReq", R"(sName: "x")")},
        {"33",
         {{kQZMessageType, 33}, {kQZGroupID, "G1"}},
         withHeader("stDeleteGroupReq", R"(sGroupID: "G1")")},
        {"34: no header, the notice's id",
         {{kQZMessageType, 34},
          {kQZTransactionId, std::uint64_t{12}},
          {kQZGroupID, "G1"},
          {kQZReturnCode, 1}},
         R"(uVersion: 1 stDeleteGroupRes { ullTransId: 12 ret: E_200_OK sGroupID: "G1" })"},
        {"35: without photo and description",
         {{kQZMessageType, 35}, {kQZGroupID, "G1"}, {kQZGroupName, "N"}},
         withHeader("stUpdateGroupInfoReq", R"(sGroupID: "G1" sName: "N")")},
        {"35: empty photo is sent",
         {{kQZMessageType, 35},
          {kQZGroupID, "G1"},
          {kQZGroupName, "N"},
          {kQZGroupDescription, "d"},
          {kQZProfilePicture, ""}},
         withHeader("stUpdateGroupInfoReq",
                    R"(sGroupID: "G1" sName: "N" sProfilePic: "" sDescription: "d")")},
        {"37: three numbers in order",
         {{kQZMessageType, 37}, {kQZGroupID, "G1"}, {kQZPhoneNumbers, yx::List{"+3", "+1", "+2"}}},
         withHeader("stAddUsersToGroupReq",
                    R"(sGroupID: "G1" uCount: 3 sUserNumber: "+3" sUserNumber: "+1"
                       sUserNumber: "+2")")},
        {"37: empty list",
         {{kQZMessageType, 37}, {kQZGroupID, "G1"}, {kQZPhoneNumbers, yx::List{}}},
         withHeader("stAddUsersToGroupReq", R"(sGroupID: "G1" uCount: 0)")},
        {"39: one number as a string",
         {{kQZMessageType, 39}, {kQZGroupID, "G1"}, {kQZPhoneNumbers, "+2"}},
         withHeader("stDelUsersToGroupReq", R"(sGroupID: "G1" sPhoneNumber: "+2")")},
        // The leaving number is the link's login id, never the request's.
        {"41: own number from the link",
         {{kQZMessageType, 41}, {kQZGroupID, "G1"}, {kQZLoginId, "+15550077"}},
         withHeader("stExitFromGroupReq", R"(sGroupID: "G1" sPhoneNumber: "+15550009")")},
        {"43",
         {{kQZMessageType, 43}, {kQZGroupID, "G1"}},
         withHeader("stBlockGroupReq", R"(sGroupID: "G1")")},
        {"45",
         {{kQZMessageType, 45}, {kQZGroupID, "G1"}},
         withHeader("stUnBlockGroupReq", R"(sGroupID: "G1")")},
        {"51: the header only", {{kQZMessageType, 51}}, withHeader("stPullMyGroupListReq", "")},
        {"53",
         {{kQZMessageType, 53}, {kQZGroupID, "G1"}},
         withHeader("stPullMyGroupDetailsReq", R"(sGroupID: "G1")")},
        {"54: the envelope alone", {{kQZMessageType, 54}, {kQZGroupID, "G1"}}, "uVersion: 1"},
        {"67: exactly one admin entry",
         {{kQZMessageType, 67}, {kQZGroupID, "G1"}, {kQZPhoneNumbers, "+2"}},
         withHeader("stAddAdminsToGroupReq", R"(sGroupID: "G1" sAdminNumber: "+2")")},
        {"71",
         {{kQZMessageType, 71}, {kQZGroupID, "G1"}, {kQZPhoneNumbers, "+2"}},
         withHeader("stDelAdminsToGroupReq", R"(sGroupID: "G1" sAdminNumber: "+2")")},
        {"393: admins only",
         {{kQZMessageType, 393}, {kQZGroupID, "G1"}, {kQZGroupStatus, 3}},
         withHeader("stsetGroupPermissionsReq", R"(sGroupID: "G1" egroupType: E_NOTIFICATION)")},
        {"393: everyone",
         {{kQZMessageType, 393}, {kQZGroupID, "G1"}, {kQZGroupStatus, 0}},
         withHeader("stsetGroupPermissionsReq", R"(sGroupID: "G1" egroupType: E_PERMANANT)")},
        // 394 names the number from the request, unlike the other acknowledgements.
        {"394: number from the request",
         {{kQZMessageType, 394},
          {kQZTransactionId, std::int64_t{-2}},
          {kQZGroupID, "G1"},
          {kQZRemoteNumber, "+15550005"},
          {kQZReturnCode, 1}},
         R"(uVersion: 1 stsetGroupPermissionsRes { ullTransId: 18446744073709551614
            ret: E_200_OK sMobNu: "+15550005" sGroupID: "G1" })"},
        {"397: the user name",
         {{kQZMessageType, 397}, {kQZUserName, "+15550001"}},
         withHeader("stpullBlockGroupDetailsReq", R"(susername: "+15550001")")},
    };
    // Seven kinds share one request shape and one expected shape, so only the kind and the name of
    // the envelope's field are listed. A kind whose acknowledgement differs, such as 34 or 394,
    // needs its own row above.
    const std::pair<int, const char*> acks[] = {
        {48, "stUserAddedToGroupRes"},    {50, "stUserDeletedToGroupRes"},
        {70, "stAdminAddedToGroupRes"},   {74, "stAdminDeletedToGroupRes"},
        {76, "stGroupDeletedToGroupRes"}, {78, "stUserExitedToGroupRes"},
        {80, "stUpdatedInfoToGroupRes"},
    };
    // The kind goes into the row name, so a failure trace reads, for example, "48:
    // acknowledgement".
    for (const auto& [kind, message] : acks)
        rows.push_back(
            {std::to_string(kind) + ": acknowledgement", ackRequest(kind), ack(message)});

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto envelope = encodeDirect(row.request);
        // Must be an ASSERT, because the next line dereferences the optional. It leaves the whole
        // test, so the rows after a missing envelope are not run, whereas a mere mismatch lets the
        // loop go on.
        ASSERT_TRUE(envelope.has_value());
        // Both sides are compared as parsed messages, so the spacing and line breaks in the
        // expected text do not matter.
        EXPECT_TRUE(sameMessage(*envelope, fromText<quelnet::msg>(row.expected)));
    }
}

// The kinds the service sends have no encoder: a request of one is not sent.
TEST(GroupWireTest, KindsFromTheServiceHaveNoEncoder) {
    // The list mirrors the table above. Seven kinds lie one below an acknowledgement sent from
    // here (47 before 48, 79 before 80), and the other twelve lie one above a request (32 after
    // 31, 398 after 397). Kinds 34, 54 and 394 are absent because the table expects an envelope
    // for them. A kind that gains an encoder has to leave this list and get a row there.
    for (int kind :
         {32, 36, 38, 40, 42, 44, 46, 47, 49, 52, 68, 69, 72, 73, 75, 77, 79, 326, 398}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(encoder::encoderOf(kind), nullptr);
    }
}

}  // namespace
}  // namespace yx::test
