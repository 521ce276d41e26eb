// The account, SIP-registration and brand encoders, each called through the
// kind lookup with a fixed common header, against golden envelopes written as
// protobuf text. Presence matters: a field set to its default is not an unset one.

#include "link/RequestEncoders.h"

#include "support/Capture.h"

#include "quelnet_client_message.pb.h"

#include <YXKeys.h>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

// Protobuf text with required fields left unset, as the protocol sends them.
bool parsePartialText(const std::string& text, google::protobuf::Message* into) {
    google::protobuf::TextFormat::Parser parser;
    // Without this the parser rejects text that lacks a proto2 required field, and the golden
    // texts name just the fields an encoder is expected to set.
    parser.AllowPartialMessage(true);
    // The parser clears the target before reading, so nothing already in it survives. Malformed
    // text or a field name the message does not declare gives false, which the callers turn into a
    // test failure.
    return parser.ParseFromString(text, into);
}

// The header the link would have built from the request, and the link's own
// login id, which differs from it on purpose.
constexpr char kHeader[] = R"(sMobNu: "15550001" sClientId: "Demo-iOS" ullTransId: 7)";
// Rows that also put 15551111 under kQZLoginId have three different numbers in play, so an encoder
// that takes the number from the wrong source shows up as a difference.
constexpr char kOwnLoginId[] = "15550009";

// Result of one encoder run. When no encoder is found for the kind it stays as initialised: not
// accepted, empty envelope, no gate calls.
struct Encoded {
    bool accepted = false;
    quelnet::msg envelope;
    // One entry per call, in call order, with nullopt for a call without an id. The size therefore
    // tells how often the gate was called, which a single stored value could not.
    std::vector<std::optional<std::string>> loginIds;  // what the login gate was given
};

// Runs one request through the encoder registered for its kind. The envelope starts empty, so
// whatever is in it afterwards was put there by that encoder.
Encoded encode(const YXRequest& request) {
    Encoded out;
    // A request without a kind is looked up as 0 instead of failing here.
    const std::int32_t kind = yx::getInt32(request, kQZMessageType).value_or(0);
    const encoder::Encoder encoder = encoder::encoderOf(kind);
    EXPECT_NE(encoder, nullptr) << "kind " << kind;
    // EXPECT_NE records a failure but does not stop, so this return is what keeps a null encoder
    // from being called.
    if (!encoder) return out;
    quelnet::commHdrs header;
    EXPECT_TRUE(parsePartialText(kHeader, &header));
    // The hooks are given by position. The first writes into the local result by reference, so it
    // is valid just for the duration of this function; the second discards its arguments, since
    // these tests do not look at them.
    const encoder::EncoderHooks hooks{
        [&out](std::optional<std::string> id) { out.loginIds.push_back(std::move(id)); },
        [](const std::string&, const std::string&, std::int64_t) {},
    };
    // The header values come from the same text that golden() pastes in for $H, so the encoded and
    // the expected header cannot drift apart when kHeader is edited.
    const encoder::EncoderContext context{header.smobnu(), header.sclientid(), header.ulltransid(),
                                          hooks, kOwnLoginId};
    out.accepted = encoder(context, request, out.envelope);
    return out;
}

// The golden text with "$H" standing for the common header.
quelnet::msg golden(std::string text) {
    // Searches from the start after each replacement and ends because the inserted text contains
    // no "$H" itself. For example "stLogoutReq { $H }" becomes "stLogoutReq { stHdrs { sMobNu: ...
    // } }". A text without the mark passes through unchanged.
    for (std::size_t at; (at = text.find("$H")) != std::string::npos;)
        text.replace(at, 2, std::string("stHdrs { ") + kHeader + " }");
    quelnet::msg m;
    // Prints the text after expansion, which is what the parser saw, so a typo in a golden text is
    // not mistaken for an encoder error.
    EXPECT_TRUE(parsePartialText(text, &m)) << text;
    return m;
}

// Compares with the differencer's default rules, under which a field set to its default differs
// from an unset one and repeated fields must match in order.
void expectEnvelope(const quelnet::msg& actual, const quelnet::msg& expected) {
    std::string report;
    google::protobuf::util::MessageDifferencer differ;
    // Has to be set before Compare, which fills the report as it goes. Expected is passed first,
    // so the report reads as the changes that lead from the golden message to the actual one.
    differ.ReportDifferencesToString(&report);
    EXPECT_TRUE(differ.Compare(expected, actual))
        << report << "\nactual: " << actual.ShortDebugString();
}

struct Row {
    const char* name;
    YXRequest request;
    const char* expected;
};

// Checks acceptance and envelope for each row with non-fatal expectations, so one bad row does not
// hide the ones after it. Gate calls are not compared here; the login test does that.
void runRows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Encoded e = encode(row.request);
        EXPECT_TRUE(e.accepted);
        expectEnvelope(e.envelope, golden(row.expected));
    }
}

// Separates three cases for enumerations: a declared value is sent, an undeclared one leaves the
// field unset, and an absent return code reads as 0, which is declared as E_UNKNOWN_RETURN_CODE
// and so is sent.
TEST(AccountWireTest, AccountKindsEncodeTheirFields) {
    using K = YXRequest;
    // The id -3 is expected as 2^64 - 3 = 18446744073709551613. For 381 a read receipt of 5 counts
    // as true, 0 is sent as false and an absent one is left out, while the control block itself is
    // present even when empty. 383 expects an empty envelope, yet the encoder must still return
    // true.
    runRows({
        // Acknowledgements name the link's own number, never the request's login id,
        // and carry the transaction id bit for bit (0 when absent).
        {"84 pending notice acknowledged",
         K{{kQZMessageType, 84},
           {kQZLoginId, "15551111"},
           {kQZTransactionId, std::int64_t{-3}},
           {kQZReturnCode, 1}},
         R"(stUserPendingNotificationsRes { ullTransId: 18446744073709551613
            sMobNu: "15550009" ret: E_200_OK })"},
        {"84 without id or code", K{{kQZMessageType, 84}},
         R"(stUserPendingNotificationsRes { ullTransId: 0 sMobNu: "15550009"
            ret: E_UNKNOWN_RETURN_CODE })"},
        {"84 with an undeclared return code leaves it unset",
         K{{kQZMessageType, 84}, {kQZTransactionId, 5}, {kQZReturnCode, 999}},
         R"(stUserPendingNotificationsRes { ullTransId: 5 sMobNu: "15550009" })"},
        {"85 pending type 30", K{{kQZMessageType, 85}, {kQZPendingRequestType, 30}},
         R"(stGetMyPendingNotificationsReq { $H
            sPendingNotificationType: E_DIRECT_AUDIO_VIDEO_CALL_START_REQUEST })"},
        {"85 undeclared type", K{{kQZMessageType, 85}, {kQZPendingRequestType, 4000}},
         R"(stGetMyPendingNotificationsReq { $H })"},
        {"291 logout is the header alone", K{{kQZMessageType, 291}}, R"(stLogoutReq { $H })"},
        {"309 sPassword carries the hash, not the password",
         K{{kQZMessageType, 309}, {kQZPassword, "plain"}, {kQZPasswordHash, "abc123"}},
         R"(stUpdatePasswordReq { sPassword: "abc123" $H })"},
        {"312 acknowledgement of login elsewhere", K{{kQZMessageType, 312}, {kQZReturnCode, 1}},
         R"(stLoginElseWhereNotificationRes { ullTransId: 0 eReturnCode: E_200_OK })"},
        {"312 with an id", K{{kQZMessageType, 312}, {kQZTransactionId, 77}, {kQZReturnCode, 4}},
         R"(stLoginElseWhereNotificationRes { ullTransId: 77 eReturnCode: E_409_NOTALLOWED })"},
        {"341 device removal", K{{kQZMessageType, 341}, {kQZDeviceID, "DEVICE-1"}},
         R"(stDeleteDeviceReq { $H sDeviceId: "DEVICE-1" })"},
        {"341 without a device id sends it empty", K{{kQZMessageType, 341}},
         R"(stDeleteDeviceReq { $H sDeviceId: "" })"},
        {"381 every control",
         K{{kQZMessageType, 381},
           {kQZPresenceControl, 1},
           {kQZLastSeenControl, 2},
           {kQZTypingControl, 0},
           {kQZReadReceipt, 5}},
         R"(stSetUserConfigReq { $H stUserControls {
              ePresenceControl: E_CONTROL_OPTIONS_MY_CONTACTS
              eLastSeenControl: E_CONTROL_OPTIONS_NOBODY
              eTypingControl: E_CONTROL_OPTIONS_EVERYONE bReadReceipts: true } })"},
        {"381 read receipts 0 alone", K{{kQZMessageType, 381}, {kQZReadReceipt, 0}},
         R"(stSetUserConfigReq { $H stUserControls { bReadReceipts: false } })"},
        {"381 no control still sends the block", K{{kQZMessageType, 381}},
         R"(stSetUserConfigReq { $H stUserControls { } })"},
        {"381 an undeclared control is left out",
         K{{kQZMessageType, 381}, {kQZPresenceControl, 9}, {kQZTypingControl, 2}},
         R"(stSetUserConfigReq { $H stUserControls {
              eTypingControl: E_CONTROL_OPTIONS_NOBODY } })"},
        {"383 is the bare envelope", K{{kQZMessageType, 383}, {kQZTransactionId, 4}}, ""},
    });
}

TEST(AccountWireTest, SipAndBrandKindsEncodeTheirFields) {
    using K = YXRequest;
    // The 189 row passes OS type 3 and still expects E_IOS, so the request's value must be
    // ignored. The id 1 << 40 = 1099511627776 does not fit in 32 bits and would come out as 0 if
    // it were narrowed on the way.
    runRows({
        {"189 always names the OS as 2",
         K{{kQZMessageType, 189},
           {kQZUserName, "15550001"},
           {kQZPassword, "hash"},
           {kQZBrandPin, "60817"},
           {kQZOSType, 3}},
         R"(stRegisterSipUserReq { sUserName: "15550001" sPassword: "hash"
            sBrandPin: "60817" stOSName: E_IOS $H })"},
        {"189 with nothing given sends empty strings", K{{kQZMessageType, 189}},
         R"(stRegisterSipUserReq { sUserName: "" sPassword: "" sBrandPin: "" stOSName: E_IOS
            $H })"},
        {"192 acknowledgement takes the own number",
         K{{kQZMessageType, 192},
           {kQZLoginId, "15551111"},
           {kQZTransactionId, std::int64_t{1} << 40},
           {kQZReturnCode, 1}},
         R"(stSipUserEventRes { ullTransId: 1099511627776 sMobNu: "15550009" ret: E_200_OK })"},
        {"192 without id", K{{kQZMessageType, 192}, {kQZReturnCode, 1}},
         R"(stSipUserEventRes { ullTransId: 0 sMobNu: "15550009" ret: E_200_OK })"},
        {"215 brand name", K{{kQZMessageType, 215}, {kQZBrandPin, "60817"}},
         R"(stGetBrandNameReq { sBrandPin: "60817" $H })"},
        {"235 brand addresses", K{{kQZMessageType, 235}, {kQZBrandPin, "60817"}},
         R"(stGetBrandPinUrlsReq { sBrandPin: "60817" $H })"},
    });
}

TEST(AccountWireTest, LoginOpensTheGateAndPrintsNoToken) {
    struct Case {
        const char* name;
        YXRequest request;
        // With nullopt the gate must still be called, just without an id; it does not mean that no
        // call is expected.
        std::optional<std::string> loginId;
        const char* console;
        const char* expected;
    };
    // The first case uses the VoIP token as device id too, so printing either field would be
    // caught. In the second, absent tokens are left out of the message while the absent hash, OS
    // version and app name are sent empty, and a feature value of 0 is sent because its key is
    // present.
    const std::vector<Case> cases = {
        {"both tokens",
         {{kQZMessageType, 7},
          {kQZLoginId, "15550001"},
          {kQZRemoteDeviceToken, "REMOTE-TOKEN"},
          {kQZVoipDeviceToken, "VOIP-TOKEN"},
          {kQZDeviceID, "VOIP-TOKEN"}},
         "15550001",
         "Token appends: <redacted> <redacted>",
         R"(stLoginReq { $H sPassHash: "" stOSName: E_UNKNOWN_OS_TYPE sOSVersion: ""
            sAppName: "" sPushDevToken: "REMOTE-TOKEN" sIosVoipPushDevToken: "VOIP-TOKEN"
            sDeviceId: "VOIP-TOKEN" })"},
        {"no token, no login id",
         {{kQZMessageType, 7}, {kQZFeaturesSupported, 0}},
         std::nullopt,
         "Token appends: (null) (null)",
         R"(stLoginReq { $H sPassHash: "" stOSName: E_UNKNOWN_OS_TYPE sOSVersion: ""
            sAppName: "" ufeaturesSupported: 0 })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before encode() runs, since the lines to check are printed during encoding.
        ConsoleCapture console;
        LogCapture log;
        const Encoded e = encode(c.request);
        // Comparing the whole vector requires exactly one gate call; a second call with the same
        // id would fail as well.
        EXPECT_EQ(e.loginIds, std::vector<std::optional<std::string>>{c.loginId});
        expectEnvelope(e.envelope, golden(c.expected));
        EXPECT_TRUE(console.contains(c.console)) << testing::PrintToString(console.lines());
        // The search is case-sensitive: it matches the token values, which contain TOKEN in
        // capitals, but not the expected "Token appends:" line.
        for (const auto& line : console.lines()) EXPECT_EQ(line.find("TOKEN"), std::string::npos);
    }
}

}  // namespace
}  // namespace yx::test
