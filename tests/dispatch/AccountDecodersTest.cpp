// Account, SIP-registration and brand frames through the inbound dispatch: the
// envelope as protobuf text in, the receiver and its typed record out. Numbers
// are compared with their width and signedness, which plain record equality
// (by value across kinds) would not see.

#include "dispatch/YXInboundDispatch.h"

#include "MockLinkDelegates.h"
#include "support/Capture.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <google/protobuf/text_format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Protobuf text with required fields left unset, as the protocol sends them.
bool parsePartialText(const std::string& text, google::protobuf::Message* into) {
    // Without this the parser would return false for a message with a required field unset.
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    return parser.ParseFromString(text, into);
}

using ::testing::_;
using ::testing::NiceMock;

// One value as text that shows its type: int32:-5, uint64:5, bool:true, "text".
std::string typed(const yx::Value& v) {
    if (const auto* i = v.intPtr()) {
        const std::string type = (i->isSigned ? "int" : "uint") + std::to_string(i->width);
        // The bits are held unsigned whatever the integer's kind, so a signed one is cast back
        // before it is printed: all 64 bits set read int64:-1 or uint64:18446744073709551615.
        // Without the cast a negative number would come out as a huge positive one.
        const std::string n = i->isSigned ? std::to_string(static_cast<std::int64_t>(i->bits))
                                          : std::to_string(i->bits);
        return type + ":" + n;
    }
    if (v.kind() == yx::Value::Kind::Bool) return *v.asBool() ? "bool:true" : "bool:false";
    if (const auto* s = v.stringPtr()) return "\"" + *s + "\"";
    // A dictionary is written entry by entry through typed itself, in the dictionary's own order,
    // so two addresses read {a="3";b="2";}. The expected texts depend on this form, down to the
    // last semicolon.
    if (const auto* d = v.dictPtr()) {
        std::string text = "{";
        for (const auto& [k, e] : *d) text += k + "=" + typed(e) + ";";
        return text + "}";
    }
    // Other kinds fall back to their description, which need not show the type.
    return v.description();
}

using Typed = std::map<std::string, std::string>;

// Comparing two of these maps checks the full set of keys, so an extra field fails a test just as
// a missing one does.
Typed typedRecord(const YXResponse& record) {
    Typed out;
    for (const auto& [k, v] : record) out[k] = typed(v);
    return out;
}

struct Delivery {
    std::string receiver;
    Typed record;
};

class AccountDecodersTest : public ::testing::Test {
  protected:
    void SetUp() override {
// Each use makes one mock method append its own name, taken from #op, and its record to
// deliveries_. The record is turned into text during the call, so the reference the method was
// given is not kept.
#define YX_RECORD(mock, op)                                           \
    ON_CALL(*mock, op(_)).WillByDefault([this](const YXResponse& r) { \
        deliveries_.push_back({#op, typedRecord(r)});                 \
    })
        // A method needs a line here to be seen. A record that goes to some other method leaves
        // deliveries_ empty, and run then fails on the size and not on the receiver's name.
        YX_RECORD(system_, onSignupResponse);
        YX_RECORD(system_, onActivationResponse);
        YX_RECORD(system_, onLoginResponse);
        YX_RECORD(system_, onPendingNotification);
        YX_RECORD(system_, onLogoutResponse);
        YX_RECORD(system_, onUpdatePasswordResponse);
        YX_RECORD(system_, onLoginElseWhereNotificationRequest);
        YX_RECORD(system_, onDeleteUserFromDeviceResponse);
        YX_RECORD(system_, onResendActivationCodeResponse);
        YX_RECORD(system_, onSIPRegisterResponse);
        YX_RECORD(system_, onSIPUserEvent);
        YX_RECORD(system_, onSIPBrandName);
        YX_RECORD(system_, onSIPBrandUrls);
        // SIP events reach either this mock or system_. Both write to the same list, so the size
        // check in run also proves that the other one was not called.
        YX_RECORD(call_, onCallResponse);
#undef YX_RECORD
    }

    // Takes one envelope the whole way: text, message, serialised bytes, handler, receiver. The
    // list is returned as soon as the handler is done, so a receiver that was called later would
    // not be seen.
    std::vector<Delivery> dispatch(int kind, const std::string& text) {
        // The list belongs to the fixture and outlives a row, so without this the second row of a
        // table would find two deliveries.
        deliveries_.clear();
        quelnet::msg envelope;
        EXPECT_TRUE(parsePartialText(text, &envelope)) << text;
        // Required fields may be unset here too, hence the partial form. The bytes need a named
        // string because the span made from them only points into it, so the string has to live
        // until the handler returns.
        const std::string bytes = envelope.SerializePartialAsString();
        const yx::dispatch::Receivers receivers{system_, contact_, chat_, call_, sms_, nullptr};
        yx::dispatch::handleAsyncResponse_ofMessageType(
            receivers, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            kind);
        return deliveries_;
    }

    struct Row {
        const char* name;
        int kind;
        std::string envelope;
        const char* receiver;
        Typed record;
    };

    void run(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const auto got = dispatch(row.kind, row.envelope);
            // The reads of got[0] need this check. A failed ASSERT leaves run and not merely this
            // row, so the rows after it are not tried.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].receiver, row.receiver);
            // Every record carries its kind.
            Typed want = row.record;
            // The kind is written over whatever the row says, so a row may list kQZMessageType or
            // leave it out. The int32 prefix pins its width and sign as well.
            want[kQZMessageType] = "int32:" + std::to_string(row.kind);
            EXPECT_EQ(got[0].record, want);
        }
    }

    // The tests set default actions and no expectations, and a plain mock would print a warning at
    // each such call.
    std::shared_ptr<NiceMock<MockSystemDelegate>> system_ =
        std::make_shared<NiceMock<MockSystemDelegate>>();
    std::shared_ptr<NiceMock<MockContactResponseDelegate>> contact_ =
        std::make_shared<NiceMock<MockContactResponseDelegate>>();
    std::shared_ptr<NiceMock<MockNetworkChatDelegate>> chat_ =
        std::make_shared<NiceMock<MockNetworkChatDelegate>>();
    std::shared_ptr<NiceMock<MockNetworkCallDelegate>> call_ =
        std::make_shared<NiceMock<MockNetworkCallDelegate>>();
    std::shared_ptr<NiceMock<MockNetworkSMSDelegate>> sms_ =
        std::make_shared<NiceMock<MockNetworkSMSDelegate>>();
    std::vector<Delivery> deliveries_;
    yx::test::LogCapture log_;
};

// 2^63 + 1: negative where a kind reads its id as signed.
constexpr char kBigId[] = "9223372036854775809";
// The same 64 bits read as signed: 2^63 + 1 - 2^64 = -(2^63 - 1). With an id below 2^63 the digits
// would be equal both ways and only the prefix would differ.
constexpr char kBigIdSigned[] = "int64:-9223372036854775807";
constexpr char kBigIdUnsigned[] = "uint64:9223372036854775809";

// Whether the transaction id is signed depends on the kind: with kBigId, kinds 4, 292 and 311 give
// a uint64, kinds 83, 310 and 346 a negative int64. Return codes are the numbers of the enum, not
// those in its names, so E_200_OK is 1 and E_100022_WRONG_OTP is 20. Some fields, such as
// uServerTime and sChatReqCount, are sent but must not turn up in the record.
TEST_F(AccountDecodersTest, AccountRecords) {
    // A std::string, since the envelopes below are joined with + and two character arrays cannot
    // be added.
    const std::string big = kBigId;
    // Unreadable means bytes that are not valid UTF-8, such as \377, and the loss depends on the
    // field's place. Signup goes code, password, id, so a bad password loses the id too. In login
    // the code, id, key, secret and bucket form one run: a bad key also loses the secret and the
    // bucket, while the later fields stand alone, so sRecFolderName still comes. Absent fields
    // differ again: key, secret and bucket become "", while the optional ones and the signup
    // password are left out.
    run({
        {"signup with the SIP password",
         2,
         R"(stSignUpRes { ullTransId: 5 ret: E_200_OK sSipPassword: "pw" sNonce: "n" })",
         "onSignupResponse",
         {{kQZReturnCode, "int32:1"}, {kQZPassword, "\"pw\""}, {kQZTransactionId, "uint64:5"}}},
        {"signup without it",
         2,
         R"(stSignUpRes { ullTransId: 5 ret: E_202_OK })",
         "onSignupResponse",
         {{kQZReturnCode, "int32:2"}, {kQZTransactionId, "uint64:5"}}},
        {"signup with it empty",
         2,
         R"(stSignUpRes { ullTransId: 5 ret: E_200_OK sSipPassword: "" })",
         "onSignupResponse",
         {{kQZReturnCode, "int32:1"}, {kQZPassword, "\"\""}, {kQZTransactionId, "uint64:5"}}},
        {"signup with it unreadable ends the record",
         2,
         R"(stSignUpRes { ullTransId: 5 ret: E_200_OK sSipPassword: "\377" })",
         "onSignupResponse",
         {{kQZReturnCode, "int32:1"}}},
        {"empty signup answer",
         2,
         "",
         "onSignupResponse",
         {{kQZReturnCode, "int32:0"}, {kQZTransactionId, "uint64:0"}}},
        {"activation",
         4,
         "stActivateRes { ullTransId: " + big + " ret: E_100022_WRONG_OTP }",
         "onActivationResponse",
         {{kQZReturnCode, "int32:20"}, {kQZTransactionId, kBigIdUnsigned}}},
        {"login with id and code only",
         8,
         R"(stLoginRes { ullTransId: 3 ret: E_200_OK })",
         "onLoginResponse",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:3"},
          {kQZAccessKey, "\"\""},
          {kQZAccessSecret, "\"\""},
          {kQZBucketName, "\"\""}}},
        {"login with everything",
         8,
         R"(stLoginRes { ullTransId: 3 ret: E_200_OK sAccessKey: "AK" sAccessSecret: "AS"
            sBucketName: "b" sS3Region: "eu-west-1" sPerFolderName: "p" sTmpFolderName: "t"
            sRecFolderName: "r" uServerTime: 9 sReturnPhrase: "ok" })",
         "onLoginResponse",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:3"},
          {kQZAccessKey, "\"AK\""},
          {kQZAccessSecret, "\"AS\""},
          {kQZBucketName, "\"b\""},
          {kQZS3Region, "\"eu-west-1\""},
          {kQZPermanentFolder, "\"p\""},
          {kQZTemporaryFolder, "\"t\""},
          {kQZCallRecordingFolder, "\"r\""}}},
        {"login: an unreadable optional row leaves out only itself",
         8,
         R"(stLoginRes { ullTransId: 3 ret: E_401_UNAUTHORIZED sAccessKey: "AK" sAccessSecret: "AS"
            sBucketName: "b" sS3Region: "\377" sTmpFolderName: "t" })",
         "onLoginResponse",
         {{kQZReturnCode, "int32:3"},
          {kQZTransactionId, "uint64:3"},
          {kQZAccessKey, "\"AK\""},
          {kQZAccessSecret, "\"AS\""},
          {kQZBucketName, "\"b\""},
          {kQZTemporaryFolder, "\"t\""}}},
        {"login: an unreadable key ends the first five, optional rows still come",
         8,
         R"(stLoginRes { ullTransId: 3 ret: E_200_OK sAccessKey: "\300\257" sAccessSecret: "AS"
            sRecFolderName: "r" })",
         "onLoginResponse",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:3"},
          {kQZCallRecordingFolder, "\"r\""}}},
        {"pending notice with counts",
         83,
         "stUserPendingNotificationsReq { stHdrs { sMobNu: \"1\" ullTransId: " + big +
             " } sChatReqCount: 4 sUserJoinedReqCount: 2 }",
         "onPendingNotification",
         {{kQZMessageType, "int32:83"}, {kQZTransactionId, kBigIdSigned}}},
        {"pending notice without",
         83,
         "stUserPendingNotificationsReq { stHdrs { ullTransId: " + big + " } }",
         "onPendingNotification",
         {{kQZMessageType, "int32:83"}, {kQZTransactionId, kBigIdSigned}}},
        {"logout",
         292,
         "stLogoutRes { ullTransId: " + big + " eReturnCode: E_500_INTERNALERR }",
         "onLogoutResponse",
         {{kQZReturnCode, "int32:5"}, {kQZTransactionId, kBigIdUnsigned}}},
        {"password change",
         310,
         "stUpdatePasswordRes { ullTransId: " + big + " eReturnCode: E_200_OK }",
         "onUpdatePasswordResponse",
         {{kQZMessageType, "int32:310"},
          {kQZTransactionId, kBigIdSigned},
          {kQZReturnCode, "int32:1"}}},
        {"login elsewhere",
         311,
         "stLoginElseWhereNotificationReq { stHdrs { sMobNu: \"15550001\" sClientId: \"Web-iOS\" "
         "ullTransId: " +
             big + " } }",
         "onLoginElseWhereNotificationRequest",
         {{kQZRemoteNumber, "\"15550001\""},
          {kQZTransactionId, kBigIdUnsigned},
          {kQZClientId, "\"Web-iOS\""}}},
        {"login elsewhere: an unreadable number leaves out only itself",
         311,
         R"(stLoginElseWhereNotificationReq { stHdrs { sMobNu: "\377" sClientId: "Web-iOS"
            ullTransId: 4 } })",
         "onLoginElseWhereNotificationRequest",
         {{kQZTransactionId, "uint64:4"}, {kQZClientId, "\"Web-iOS\""}}},
        {"device removal",
         342,
         R"(stDeleteDeviceRes { ullTransId: 6 eReturnCode: E_200_OK sReturnPhrase: "gone" })",
         "onDeleteUserFromDeviceResponse",
         {{kQZMessageType, "int32:342"},
          {kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:6"}}},
        {"new code",
         346,
         "stReSendActivationCodeRes { ullTransId: " + big +
             " eReturnCode: E_200_OK sReturnPhrase: \"Sent\" ullExpiryTime: 60 }",
         "onResendActivationCodeResponse",
         {{kQZMessageType, "int32:346"},
          {kQZTransactionId, kBigIdSigned},
          {kQZReturnCode, "int32:1"},
          {kQZReasonPhrase, "\"Sent\""}}},
        {"new code with an unreadable phrase",
         346,
         R"(stReSendActivationCodeRes { ullTransId: 1 eReturnCode: E_200_OK sReturnPhrase: "\355\240\200" })",
         "onResendActivationCodeResponse",
         {{kQZMessageType, "int32:346"},
          {kQZTransactionId, "int64:1"},
          {kQZReturnCode, "int32:1"}}},
    });
}

TEST_F(AccountDecodersTest, LoginElsewhereLogsTheRecordWhileStillEmpty) {
    dispatch(311, R"(stLoginElseWhereNotificationReq { stHdrs { sMobNu: "15550001" } })");
    // The envelope does carry a number, yet the line shows {}, because it is logged before the
    // fields are added. Logged after them, it would contain that number.
    EXPECT_TRUE(log_.hasLine("res E_LOGIN_ELSE_WHERE_NOTIFICATION_RQT {}"))
        << testing::PrintToString(log_.lines());
}

TEST_F(AccountDecodersTest, IgnoredKindsReachNoReceiver) {
    for (int kind : {86, 252, 382, 384}) {
        SCOPED_TRACE(kind);
        quelnet::msg filled;
        // The envelope is filled with answers in each pass, so an empty result comes from the kind
        // being ignored and not from there being nothing to decode.
        const std::string text =
            "stGetMyPendingNotificationsRes { ullTransId: 1 ret: E_200_OK } "
            "stDeActivateUserDeviceRes { ullTransId: 1 } "
            "stSetUserConfigRes { ullTransId: 1 } "
            "stGetUserConfigRes { ullTransId: 1 }";
        EXPECT_TRUE(dispatch(kind, text).empty());
    }
}

// Kind 191 has two receivers: with sRegisterEvent true the record goes to onSIPUserEvent, with
// false or none to onCallResponse. The choice rests on the message and not on the record: in the
// row with a bad event name the record has lost name, code and flag, yet it still reaches
// onSIPUserEvent. The call id is handled apart, so it is added as kQZStreamID even there, and that
// key is left out when the id is absent or unreadable.
TEST_F(AccountDecodersTest, SipAndBrandRecords) {
    // The event code ends up in an int32, so 4294967295 becomes -1, just as the id
    // 18446744073709551615 becomes int64:-1. Brand addresses are entered one by one under their
    // names: a=1, b=2, a=3 leaves {a="3";b="2";}. A bad value removes its name even if an earlier
    // entry had set it, so a=1 followed by a bad a leaves no a, while an empty value stays. No
    // addresses give {}, but a bad PIN ends the record before kANBrandUrls is set at all.
    run({
        {"registration answer",
         190,
         R"(stRegisterSipUserRes { ullTransId: 2 ret: E_200_OK sBalanceUrl: "https://b" })",
         "onSIPRegisterResponse",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:2"},
          {kANBalanceUrl, "\"https://b\""}}},
        {"registration answer without an address",
         190,
         R"(stRegisterSipUserRes { ullTransId: 2 ret: E_702_WRONG_OPCODE })",
         "onSIPRegisterResponse",
         {{kQZReturnCode, "int32:9"}, {kQZTransactionId, "uint64:2"}, {kANBalanceUrl, "\"\""}}},
        // Register events go to the client, whatever else they carry.
        {"register event with a call id",
         191,
         R"(stSipUserEventReq { stHdrs { ullTransId: 18446744073709551615 } sEventName: "REGISTER"
            sEventCode: 200 sRegisterEvent: true sCallId: "CALL-1" sNotifyType: "x" })",
         "onSIPUserEvent",
         {{kQZMessageType, "int32:191"},
          {kQZTransactionId, "int64:-1"},
          {kQZSIPEvent, "\"REGISTER\""},
          {kQZSIPEventCode, "int32:200"},
          {kQZIsRegisterEvent, "bool:true"},
          {kQZStreamID, "\"CALL-1\""}}},
        {"event without code or flag goes to the calls",
         191,
         R"(stSipUserEventReq { stHdrs { ullTransId: 4 } sEventName: "BYE" })",
         "onCallResponse",
         {{kQZMessageType, "int32:191"},
          {kQZTransactionId, "int64:4"},
          {kQZSIPEvent, "\"BYE\""},
          {kQZSIPEventCode, "int32:0"},
          {kQZIsRegisterEvent, "bool:false"}}},
        {"event code of 2^31 or more comes out negative",
         191,
         R"(stSipUserEventReq { stHdrs { ullTransId: 4 } sEventName: "E"
            sEventCode: 4294967295 sRegisterEvent: false sCallId: "C" })",
         "onCallResponse",
         {{kQZMessageType, "int32:191"},
          {kQZTransactionId, "int64:4"},
          {kQZSIPEvent, "\"E\""},
          {kQZSIPEventCode, "int32:-1"},
          {kQZIsRegisterEvent, "bool:false"},
          {kQZStreamID, "\"C\""}}},
        {"unreadable event name ends the record; the flag still routes",
         191,
         R"(stSipUserEventReq { stHdrs { ullTransId: 4 } sEventName: "\377" sEventCode: 403
            sRegisterEvent: true sCallId: "C" })",
         "onSIPUserEvent",
         {{kQZMessageType, "int32:191"}, {kQZTransactionId, "int64:4"}, {kQZStreamID, "\"C\""}}},
        {"unreadable call id is left out",
         191,
         R"(stSipUserEventReq { stHdrs { ullTransId: 4 } sEventName: "E" sCallId: "\377" })",
         "onCallResponse",
         {{kQZMessageType, "int32:191"},
          {kQZTransactionId, "int64:4"},
          {kQZSIPEvent, "\"E\""},
          {kQZSIPEventCode, "int32:0"},
          {kQZIsRegisterEvent, "bool:false"}}},
        {"brand name",
         216,
         R"(stGetBrandNameRes { ullTransId: 8 ret: E_200_OK sBrandPin: "60817" sBrandName: "B" })",
         "onSIPBrandName",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:8"},
          {kQZBrandPin, "\"60817\""},
          {kANBrandName, "\"B\""}}},
        {"brand name absent",
         216,
         R"(stGetBrandNameRes { ullTransId: 8 ret: E_200_OK sBrandPin: "60817" })",
         "onSIPBrandName",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:8"},
          {kQZBrandPin, "\"60817\""},
          {kANBrandName, "\"\""}}},
        {"brand addresses: none",
         236,
         R"(stGetBrandPinUrlsRes { ullTransId: 8 ret: E_200_OK sBrandPin: "60817" })",
         "onSIPBrandUrls",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:8"},
          {kQZBrandPin, "\"60817\""},
          {kANBrandUrls, "{}"}}},
        {"brand addresses: a repeated name keeps the later value",
         236,
         R"(stGetBrandPinUrlsRes { ullTransId: 8 ret: E_200_OK sBrandPin: "p"
            sBrandPinUrls { sName: "a" sValue: "1" } sBrandPinUrls { sName: "b" sValue: "2" }
            sBrandPinUrls { sName: "a" sValue: "3" } })",
         "onSIPBrandUrls",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:8"},
          {kQZBrandPin, "\"p\""},
          {kANBrandUrls, "{a=\"3\";b=\"2\";}"}}},
        {"brand addresses: an unreadable value drops its name, an unreadable name its entry",
         236,
         R"(stGetBrandPinUrlsRes { ullTransId: 8 ret: E_200_OK sBrandPin: "p"
            sBrandPinUrls { sName: "a" sValue: "1" } sBrandPinUrls { sName: "\377" sValue: "x" }
            sBrandPinUrls { sName: "a" sValue: "\377" } sBrandPinUrls { sName: "c" sValue: "" } })",
         "onSIPBrandUrls",
         {{kQZReturnCode, "int32:1"},
          {kQZTransactionId, "uint64:8"},
          {kQZBrandPin, "\"p\""},
          {kANBrandUrls, "{c=\"\";}"}}},
        {"brand addresses: an unreadable PIN ends the record",
         236,
         R"(stGetBrandPinUrlsRes { ullTransId: 8 ret: E_200_OK sBrandPin: "\377"
            sBrandPinUrls { sName: "a" sValue: "1" } })",
         "onSIPBrandUrls",
         {{kQZReturnCode, "int32:1"}, {kQZTransactionId, "uint64:8"}}},
    });
}

}  // namespace
