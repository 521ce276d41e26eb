// Group records, key by key, with each number's width and signedness.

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

using dispatch::decodeRecord;

// Unlike kHeader this one carries a client id, which the rows for kind 393 expect back under
// kQZClientId. The transaction id is kHigh written in decimal, so the two have to change together:
// rows compare the decoded id with kHigh or kHighSigned.
constexpr char kGroupHeader[] = R"(stHdrs { sMobNu: "+15550002" sClientId: "App-iOS"
                                    ullTransId: 9223372036854775817 })";

// Puts the header in front of the given fields, so a call for stDeleteGroupReq with a group id
// yields stDeleteGroupReq { stHdrs { ... } sGroupID: "G1" }. The answers have ullTransId in their
// own body instead of a header, which is why their rows spell out the whole message.
std::string event(const std::string& message, const std::string& fields) {
    return message + " { " + kGroupHeader + " " + fields + " }";
}

// The rows pin down, kind by kind, what an unsent field becomes. Kind 47 gives an empty
// description and photo, while 69 leaves both keys out. Kind 73 goes by presence: a description
// sent as "" yields the key with "", and the unsent photo yields no key. Kind 54 keeps empty lists
// for unsent contacts and admins but drops the type and time; a type that was sent with value 0
// still appears as 0.
TEST(GroupDecodersTest, EveryKindAsGolden) {
    // Rows fill this by position, so the order of the members is part of every row below.
    struct Row {
        const char* name;
        // Passed to the decoder beside the envelope, whose text doesn't hold it. It decides which
        // message is read: 325 and 326 take their record from stCreateGroupRes, as 32 does, even
        // when the self-group messages are set in the same envelope.
        int kind;
        // Some envelopes carry more than the record may show. In the first row for kind 54 the
        // creator and the notification flag are sent but have no expected key, so a decoder that
        // began to pass them on would fail with an unexpected key.
        std::string envelope;  // as text
        // The C++ type of each number counts, since the comparison is exact: a zero id is written
        // std::uint64_t{0} because a plain 0 is an int. The signedness of the transaction id
        // depends on the kind. The header's 9223372036854775817 must come out unchanged for 33 and
        // 393, but as -9223372036854775799 for 47, 69 and 77. Kind 72 expects a signed 5, where 34
        // expects an unsigned 4.
        YXResponse record;
    };
    using L = yx::List;
    // Similar kinds differ in where a value comes from and which key it gets. Admins are read from
    // sadmins for 47, from sGroupAdmins for 73 and from sAdmins for 54, whereas 68 puts
    // sAdminNumber under kQZPhoneNumbers. Kind 52 stores its list under kQZGroupID, but 398 uses
    // kQZGroupIDs. For 75 the remote number stays "" although the header has a sender. Decoders
    // for such pairs can't be merged without keeping these differences.
    const std::vector<Row> rows = {
        {"32",
         32,
         R"(stCreateGroupRes { ullTransId: 9223372036854775817 sGroupID: "G1"
                       ret: E_200_OK })",
         {{kQZMessageType, 32}, {kQZTransactionId, kHigh}, {kQZReturnCode, 1}, {kQZGroupID, "G1"}}},
        {"32 without its message",
         32,
         "",
         {{kQZMessageType, 32},
          {kQZTransactionId, std::uint64_t{0}},
          {kQZReturnCode, 0},
          {kQZGroupID, ""}}},
        {"33: the header's id, unsigned",
         33,
         event("stDeleteGroupReq", R"(sGroupID: "G1")"),
         {{kQZMessageType, 33}, {kQZTransactionId, kHigh}, {kQZGroupID, "G1"}}},
        {"34: group id also when absent",
         34,
         "stDeleteGroupRes { ullTransId: 4 ret: E_200_OK }",
         {{kQZMessageType, 34},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupID, ""}}},
        {"36: nothing else",
         36,
         R"(stUpdateGroupInfoRes { ullTransId: 4 ret: E_200_OK sGroupID: "G1" })",
         {{kQZMessageType, 36}, {kQZTransactionId, std::uint64_t{4}}, {kQZReturnCode, 1}}},
        {"38: numbers in wire order, the count plays no part",
         38,
         R"(stAddUsersToGroupRes { ullTransId: 4 uCount: 7 sUserNumber: "+3" sUserNumber: "+1"
            ret: E_200_OK sGroupID: "G1" })",
         {{kQZMessageType, 38},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZPhoneNumbers, L{"+3", "+1"}},
          {kQZGroupID, "G1"}}},
        {"47: description and photo always, header id signed",
         47,
         event("stUserAddedToGroupReq",
               R"(sGroupID: "G1" sName: "Team" sGroupContacts: "+3" sGroupContacts: "+4"
                  sadmins: "+2")"),
         {{kQZMessageType, 47},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZGroupName, "Team"},
          {kQZGroupDescription, ""},
          {kQZProfilePicture, ""},
          {kQZAdminNumbers, L{"+2"}},
          {kQZPhoneNumbers, L{"+3", "+4"}}}},
        {"49",
         49,
         event("stUserDeletedToGroupReq",
               R"(sGroupID: "G1" sName: "Team" sDescription: "d" sProfilePic: "p"
                  sGroupContacts: "+3")"),
         {{kQZMessageType, 49},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZGroupName, "Team"},
          {kQZGroupDescription, "d"},
          {kQZProfilePicture, "p"},
          {kQZPhoneNumbers, L{"+3"}}}},
        {"52: the ids as a list under the group id",
         52,
         R"(stPullMyGroupListRes { ullTransId: 4 sGroupID: "G1" sGroupID: "G2" ret: E_200_OK })",
         {{kQZMessageType, 52},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupID, L{"G1", "G2"}}}},
        {"52: no group gives an empty list",
         52,
         "stPullMyGroupListRes { ullTransId: 4 ret: E_200_OK }",
         {{kQZMessageType, 52},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupID, L{}}}},
        {"54: type 0 and time present",
         54,
         R"(stPullMyGroupDetailsRes { ullTransId: 4 sGroupID: "G1" sName: "T"
            sGroupContacts: "+3" sAdmins: "+2" ret: E_200_OK sGroupCreator: "+2"
            egroupType: E_PERMANANT creationtime: 1700000000123 isNotificatoionGroup: true })",
         {{kQZMessageType, 54},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupID, "G1"},
          {kQZGroupName, "T"},
          {kQZGroupDescription, ""},
          {kQZProfilePicture, ""},
          {kQZPhoneNumbers, L{"+3"}},
          {kQZAdminNumbers, L{"+2"}},
          {kQZGroupStatus, 0},
          {kQZCreationTime, std::int64_t{1700000000123}}}},
        {"54: type and time absent",
         54,
         R"(stPullMyGroupDetailsRes { ullTransId: 4 sGroupID: "G1" sName: "T" ret: E_200_OK })",
         {{kQZMessageType, 54},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupID, "G1"},
          {kQZGroupName, "T"},
          {kQZGroupDescription, ""},
          {kQZProfilePicture, ""},
          {kQZPhoneNumbers, L{}},
          {kQZAdminNumbers, L{}}}},
        {"68: signed id",
         68,
         R"(stAddAdminsToGroupRes { ullTransId: 9223372036854775817 sAdminNumber: "+2"
            ret: E_200_OK })",
         {{kQZMessageType, 68},
          {kQZTransactionId, kHighSigned},
          {kQZGroupID, ""},
          {kQZPhoneNumbers, L{"+2"}},
          {kQZReturnCode, 1}}},
        {"69: description and photo only when sent",
         69,
         event("stAdminAddedToGroupReq", R"(sGroupID: "G1" sName: "T" sadmins: "+2")"),
         {{kQZMessageType, 69},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZGroupName, "T"},
          {kQZAdminNumbers, L{"+2"}}}},
        {"72",
         72,
         R"(stDelAdminsToGroupRes { ullTransId: 5 ret: E_200_OK sGroupID: "G1" })",
         {{kQZMessageType, 72},
          {kQZTransactionId, std::int64_t{5}},
          {kQZGroupID, "G1"},
          {kQZReturnCode, 1}}},
        {"73: admins from their own field",
         73,
         event("stAdminDeletedToGroupReq",
               R"(sGroupID: "G1" sName: "T" sDescription: "" sGroupAdmins: "+2")"),
         {{kQZMessageType, 73},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZGroupName, "T"},
          {kQZAdminNumbers, L{"+2"}},
          {kQZGroupDescription, ""}}},
        {"75: the deleter from the message, not the header",
         75,
         event("stGroupDeletedToGroupReq", R"(sGroupID: "G1" sName: "T")"),
         {{kQZMessageType, 75},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, ""},
          {kQZGroupName, "T"},
          {kQZGroupID, "G1"}}},
        {"77",
         77,
         event("stUserExitedToGroupReq",
               R"(sGroupID: "G1" sName: "T" sProfilePic: "p" sExitNumber: "+3")"),
         {{kQZMessageType, 77},
          {kQZTransactionId, kHighSigned},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"},
          {kQZGroupName, "T"},
          {kQZPhoneNumbers, L{"+3"}},
          {kQZProfilePicture, "p"}}},
        {"79: a new name only",
         79,
         event("stUpdatedInfoToGroupReq", R"(sGroupID: "G1" sName: "N")"),
         {{kQZMessageType, 79},
          {kQZTransactionId, kHighSigned},
          {kQZGroupID, "G1"},
          {kQZGroupName, "N"}}},
        {"325: from the create answer's field",
         325,
         R"(stCreateGroupRes { ullTransId: 4 sGroupID: "S1" ret: E_200_OK }
            stSelfGroupCreatedReq { } stSelfGroupCreatedRes { })",
         {{kQZMessageType, 325},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupID, "S1"}}},
        {"326: likewise",
         326,
         R"(stCreateGroupRes { ullTransId: 4 sGroupID: "S1" ret: E_200_OK })",
         {{kQZMessageType, 326},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupID, "S1"}}},
        {"393: header number and client id, type present",
         393,
         event("stsetGroupPermissionsReq", R"(sGroupID: "G1" egroupType: E_NOTIFICATION)"),
         {{kQZMessageType, 393},
          {kQZTransactionId, kHigh},
          {kQZRemoteNumber, "+15550002"},
          {kQZClientId, "App-iOS"},
          {kQZGroupID, "G1"},
          {kQZGroupStatus, 3}}},
        {"393: no type, no status",
         393,
         event("stsetGroupPermissionsReq", R"(sGroupID: "G1")"),
         {{kQZMessageType, 393},
          {kQZTransactionId, kHigh},
          {kQZRemoteNumber, "+15550002"},
          {kQZClientId, "App-iOS"},
          {kQZGroupID, "G1"}}},
        {"394",
         394,
         R"(stsetGroupPermissionsRes { ullTransId: 9223372036854775817 ret: E_200_OK
            sMobNu: "+15550002" sGroupID: "G1" })",
         {{kQZMessageType, 394},
          {kQZTransactionId, kHighSigned},
          {kQZReturnCode, 1},
          {kQZRemoteNumber, "+15550002"},
          {kQZGroupID, "G1"}}},
        {"398: ids under their own key, with the id of our pull",
         398,
         R"(stpullBlockGroupDetailsRes { ullTransId: 4 ret: E_200_OK sGroupID: "G1" })",
         {{kQZMessageType, 398},
          {kQZTransactionId, std::uint64_t{4}},
          {kQZReturnCode, 1},
          {kQZGroupIDs, L{"G1"}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An EXPECT rather than an ASSERT lets the remaining rows run after a mismatch, and the
        // trace above tells which row failed. withKind works on a copy, so the table itself stays
        // as written.
        EXPECT_TRUE(exactRecord(decodeRecord(fromText<quelnet::msg>(row.envelope), row.kind),
                                withKind(row.record, row.kind)));
    }
}

// Names with bytes that are no UTF-8 still reach the contact store whole.
TEST(GroupDecodersTest, TextsGoThroughByteForByte) {
    // Built through setters instead of text, so the exact bytes go into the message without any
    // escaping. No header is set, and the checks below look only at the three texts.
    quelnet::msg envelope;
    auto* m = envelope.mutable_stuseraddedtogroupreq();
    m->set_sgroupid("G\xff");
    // The length is given because a constructor that takes just the literal would stop at the zero
    // byte and keep "a". With 4 it keeps a, the zero byte, b and the quote. The expected value
    // below needs the same form for the same reason.
    m->set_sname(std::string("a\0b'", 4));
    m->add_sgroupcontacts("+1\xfe");
    const YXResponse r = decodeRecord(envelope, 47);
    EXPECT_EQ(yx::getString(r, kQZGroupID), "G\xff");
    EXPECT_EQ(yx::getString(r, kQZGroupName), std::string("a\0b'", 4));
    // Covers a repeated field too, whose entries reach the record as a list. Value's own == is
    // enough here, since texts have no width or signedness.
    EXPECT_EQ(r.at(kQZPhoneNumbers), yx::Value(yx::List{"+1\xfe"}));
}

}  // namespace
}  // namespace yx::test
