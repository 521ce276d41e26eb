// The wire helpers: partial serialising and parsing, the kind <-> envelope
// field mapping, redaction of the secrets the login and call set-up carry,
// checked enumeration values from callers, and protobuf's log.

#include <gtest/gtest.h>

#include "proto/Wire.h"
#include "support/Capture.h"

#include <yx/Log.h>

#include <google/protobuf/descriptor.h>

#include "quelnet_client_message.pb.h"

#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace wire = yx::wire;

using yx::test::LogCapture;

// Serialises without insisting on required fields. A failure is recorded but does not stop the
// calling test, which goes on with whatever `out` holds.
std::string bytesOf(const google::protobuf::Message& message) {
    std::string out;
    EXPECT_TRUE(wire::serializePartial(message, &out));
    return out;
}

// --- Serialising and parsing ---------------------------------------------------

TEST(Wire, VersionOnlyEnvelopeIsTwoBytes) {
    quelnet::msg envelope;
    envelope.set_uversion(wire::kEnvelopeVersion);
    // 0x08 is the tag of field 1 as a varint (1 << 3 | 0) and 0x01 is the version.
    EXPECT_EQ(bytesOf(envelope), std::string("\x08\x01", 2));
}

TEST(Wire, UnsetRequiredFieldsSerialiseAndParseAsIncomplete) {
    // A chat request without its header, id or body: the checked calls would
    // refuse it, the protocol sends it.
    quelnet::msg envelope;
    // Only the destination is set, so the envelope's own version is missing as well as most of the
    // chat request.
    envelope.mutable_stchatreq()->set_sdstmobnu("+15550100");
    const std::string bytes = bytesOf(envelope);
    ASSERT_FALSE(bytes.empty());

    quelnet::msg back;
    const wire::ParseResult result = wire::parsePartial(bytes.data(), bytes.size(), &back);
    EXPECT_TRUE(result.parsed);
    // `parsed` tells whether the bytes were well formed, `complete` whether every required field
    // was there. Bytes can pass the first and fail the second, as here.
    EXPECT_FALSE(result.complete);
    EXPECT_FALSE(back.has_uversion());
    ASSERT_TRUE(back.has_stchatreq());
    EXPECT_EQ(back.stchatreq().sdstmobnu(), "+15550100");
    EXPECT_FALSE(back.stchatreq().has_sthdrs());

    // A required field missing deep down (the header's transaction id) counts too.
    envelope.set_uversion(1);
    // A reference into the envelope: what is set through it below, including the late transaction
    // id, changes what the next bytesOf(envelope) writes.
    quelnet::chatReq& chat = *envelope.mutable_stchatreq();
    chat.mutable_sthdrs()->set_smobnu("+15550199");
    chat.mutable_sthdrs()->set_sclientid("app-iOS");
    chat.set_uchatid("id");
    chat.set_useqnum(0);
    chat.set_usendtime(1);
    chat.set_stchattype(quelnet::E_TEXTPLAIN);
    chat.set_datalen(2);
    chat.set_reports_req(0);
    chat.set_data("hi");
    const std::string almost = bytesOf(envelope);
    // Everything but the header's transaction id is set now, so this one field, two messages below
    // the envelope, decides the result.
    EXPECT_FALSE(wire::parsePartial(almost.data(), almost.size(), &back).complete);
    chat.mutable_sthdrs()->set_ulltransid(7);
    const std::string whole = bytesOf(envelope);
    const wire::ParseResult full = wire::parsePartial(whole.data(), whole.size(), &back);
    EXPECT_TRUE(full.parsed);
    EXPECT_TRUE(full.complete);
}

TEST(Wire, MalformedBytesAreReportedNotParsed) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The lengths are given explicitly because a literal stops at its first NUL: "\x00\x01" would
    // become an empty string, which parses well. 0x81 has its continuation bit set with no byte
    // after it; 0x52 is field 10, length-delimited (10 << 3 | 2), followed by 0x10 = 16 but only
    // one byte; 0x0c is field 1 with the end-group type (1 << 3 | 4).
    const Case cases[] = {
        {"truncated varint", std::string("\x08\x81", 2)},
        {"length past the end",
         std::string("\x08\x01\x52\x10\x0a", 5)},  // field 10, 16 bytes announced
        {"field number 0", std::string("\x00\x01", 2)},
        {"end-group without start", std::string("\x0c", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quelnet::msg back;
        const wire::ParseResult result = wire::parsePartial(c.bytes.data(), c.bytes.size(), &back);
        EXPECT_FALSE(result.parsed);
        // Bytes that fail to parse must not be called complete, even when the version was read
        // before the error, as in the second case.
        EXPECT_FALSE(result.complete);
    }
}

TEST(Wire, ParseReplacesWhatTheTargetHeld) {
    quelnet::msg target;
    // The target starts with a field that the incoming bytes lack. A parse that merged would leave
    // the old password hash in place.
    target.mutable_stloginreq()->set_spasshash("old");
    quelnet::msg incoming;
    incoming.set_uversion(1);
    const std::string bytes = bytesOf(incoming);
    ASSERT_TRUE(wire::parsePartial(bytes.data(), bytes.size(), &target).parsed);
    EXPECT_FALSE(target.has_stloginreq());
    EXPECT_TRUE(
        wire::parsePartial(nullptr, 0, &target).parsed);  // empty payload: an empty envelope
    // The version read by the parse before is gone too, so an empty payload clears the target
    // instead of leaving it alone.
    EXPECT_FALSE(target.has_uversion());
}

TEST(Wire, AppendKeepsWhatIsAlreadyInTheBuffer) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    std::string frame = "HDR";
    ASSERT_TRUE(wire::appendPartial(envelope, &frame));
    // Three header bytes followed by the two-byte envelope: a frame can be built in one buffer,
    // with the header written first.
    EXPECT_EQ(frame, std::string("HDR\x08\x01", 5));
}

// --- Kinds and envelope fields ---------------------------------------------------

TEST(Wire, EnvelopeFieldOfAKindIsNumberedKindPlusOne) {
    struct Case {
        int kind;
        const char* field;  // nullptr: not a message kind
        const char* message;
    };
    // The rows sit on both sides of each gap between runs of kinds, such as 86 and 87 or 184 and
    // 185, where an error of one would show. INT_MIN and INT_MAX are there because arithmetic such
    // as kind + 1 can overflow at the ends.
    const Case cases[] = {
        {INT_MIN, nullptr, nullptr},
        {-1, nullptr, nullptr},
        {0, nullptr, nullptr},  // E_MSG_TYPE_START bounds the range
        {1, "stSignUpReq", "signUpReq"},
        {9, "stChatReq", "chatReq"},
        {86, "stGetMyPendingNotificationsRes", "getMyPendingNotificationsRes"},
        {87, nullptr, nullptr},
        {184, nullptr, nullptr},
        {185, "stSendIceCandidatesInCallReq", "sendIceCandidatesInCallReq"},
        {254, "stPromotionalNotificationRes", "promotionalNotificationRes"},
        {255, nullptr, nullptr},
        {290, nullptr, nullptr},
        {291, "stLogoutReq", "logoutReq"},
        {302, "stGetRecentConversationListRes", "getRecentConversationListRes"},
        {303, nullptr, nullptr},
        {306, nullptr, nullptr},
        {307, "stIsTypingReq", "isTypingReq"},
        {319, "stSelfChatReq", "chatReq"},
        {400, "stpullBlockContactDetailsRes", "pullBlockContactDetailsRes"},
        {401, nullptr, nullptr},  // E_MSG_TYPE_END bounds the range
        {402, nullptr, nullptr},
        {INT_MAX, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        const google::protobuf::FieldDescriptor* field = wire::envelopeField(c.kind);
        quelnet::msg envelope;
        if (!c.field) {
            EXPECT_EQ(field, nullptr);
            EXPECT_EQ(wire::mutableKindMessage(&envelope, c.kind), nullptr);
            EXPECT_EQ(wire::kindMessage(envelope, c.kind), nullptr);
            EXPECT_FALSE(wire::hasKindMessage(envelope, c.kind));
            EXPECT_EQ(envelope.ByteSizeLong(), 0u) << "nothing was created";
            // Rows without a field stop here, so c.kind + 1 below is never computed for INT_MAX.
            continue;
        }
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->name(), c.field);
        EXPECT_EQ(field->number(), c.kind + 1);
        // The field name and the message type are checked apart because they can differ: kind 319
        // has the field stSelfChatReq but the message chatReq.
        EXPECT_EQ(field->message_type()->name(), c.message);
        // The mapping must also work backwards: kind 9 has field 10, and field 10 gives kind 9.
        EXPECT_EQ(wire::kindOfEnvelopeField(c.kind + 1), c.kind);
    }
    // Field 1 is the version and would give kind 0, which is no kind. 88 would give 87, inside a
    // gap, 402 would give 401, the end marker, and INT_MIN - 1 would overflow.
    for (int number : {INT_MIN, 0, 1, 88, 402, INT_MAX})
        EXPECT_EQ(wire::kindOfEnvelopeField(number), std::nullopt) << number;
}

TEST(Wire, KindMessageIsTheDefaultUntilCreatedAndThenTheTypedField) {
    quelnet::msg envelope;
    const google::protobuf::Message* unset = wire::kindMessage(envelope, 9);
    ASSERT_NE(unset, nullptr);
    // Reading an absent kind gives the shared default instance rather than null, so only
    // hasKindMessage() can tell absent from present but empty.
    EXPECT_EQ(unset, &quelnet::chatReq::default_instance());
    EXPECT_FALSE(wire::hasKindMessage(envelope, 9));
    EXPECT_FALSE(envelope.has_stchatreq()) << "reading must not create the field";

    google::protobuf::Message* created = wire::mutableKindMessage(&envelope, 9);
    ASSERT_NE(created, nullptr);
    // The same address proves that the generic and the typed accessor work on one object, so
    // changes made through either are seen by both.
    EXPECT_EQ(created, envelope.mutable_stchatreq());
    EXPECT_TRUE(wire::hasKindMessage(envelope, 9));
    EXPECT_EQ(wire::kindMessage(envelope, 9), &envelope.stchatreq());
}

TEST(Wire, SelfKindsUseTheirOwnEnvelopeFieldsWithTheSharedMessages) {
    struct Case {
        int kind;
        int ordinary;  // the kind whose message it reuses
    };
    // Each pair shares a message type but not a field: kinds 319 and 9 both carry a chatReq, in
    // fields 320 and 10.
    const Case cases[] = {{319, 9},   {320, 10},  {321, 11},  {322, 12},  {323, 13},
                          {324, 14},  {327, 43},  {331, 55},  {363, 361}, {367, 365},
                          {371, 369}, {377, 375}, {385, 381}, {395, 393}};
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        quelnet::msg envelope;
        envelope.set_uversion(1);
        google::protobuf::Message* sub = wire::mutableKindMessage(&envelope, c.kind);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->GetDescriptor(), wire::envelopeField(c.ordinary)->message_type());
        EXPECT_TRUE(wire::hasKindMessage(envelope, c.kind));
        // As the message type is the same, the field number alone tells the two kinds apart.
        // Filling one must not make the other look present.
        EXPECT_FALSE(wire::hasKindMessage(envelope, c.ordinary));
    }
    // A kind-319 envelope whose chatReq sits in the field of kind 9 holds nothing under 319.
    quelnet::msg misplaced;
    // Here the roles are swapped: the ordinary field is filled and the self kind is asked for,
    // which must not fall back to it.
    misplaced.mutable_stchatreq()->set_uchatid("x");
    EXPECT_FALSE(wire::hasKindMessage(misplaced, 319));
    EXPECT_EQ(wire::kindMessage(misplaced, 319), &quelnet::chatReq::default_instance());
}

// --- Redacted debug text ---------------------------------------------------------

TEST(Wire, LoginRequestTextHidesPasswordHashAndApplicationSecrets) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    quelnet::loginReq& login = *envelope.mutable_stloginreq();
    login.mutable_sthdrs()->set_smobnu("+15550123");
    // All three secrets start with "SECRET", so one search below covers them. Two sit in the
    // nested application details, so redaction has to descend into sub-messages.
    login.set_spasshash("SECRET-pass-hash-5f4dcc3b");
    login.set_sappname("Demo");
    login.mutable_sappdetails()->set_sappname("Demo");
    login.mutable_sappdetails()->set_sappsecret("SECRET-app-secret");
    login.mutable_sappdetails()->set_sdevpstnpassword("SECRET-pstn-password");
    login.mutable_sappdetails()->set_sappid("app-key-1");

    for (const std::string& text :
         {wire::redactedDebugString(envelope), wire::redactedShortDebugString(envelope)}) {
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        // The field name stays beside the placeholder, so the text still shows that the secret was
        // present.
        EXPECT_NE(text.find("sPassHash: \"<redacted>\""), std::string::npos) << text;
        EXPECT_NE(text.find("sAppSecret: \"<redacted>\""), std::string::npos) << text;
        EXPECT_NE(text.find("sDevPstnPassword: \"<redacted>\""), std::string::npos) << text;
        EXPECT_NE(text.find("+15550123"), std::string::npos) << "other fields stay readable";
        EXPECT_NE(text.find("app-key-1"), std::string::npos);
    }
    // The message itself is untouched.
    EXPECT_EQ(login.spasshash(), "SECRET-pass-hash-5f4dcc3b");
}

TEST(Wire, LoginResponseTextHidesStorageKeys) {
    // Passed without an envelope, which shows that redaction works on a message of its own too.
    quelnet::loginRes login;
    login.set_ulltransid(42);
    login.set_ret(quelnet::E_200_OK);
    login.set_saccesskey("SECRET-AKIAEXAMPLE");
    login.set_saccesssecret("SECRET-wJalrXUtnFEMI");
    login.set_sbucketname("bucket-1");
    const std::string text = wire::redactedDebugString(login);
    // This search also covers the access secret, which has no placeholder check of its own.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find("bucket-1"), std::string::npos);
    EXPECT_NE(text.find("sAccessKey: \"<redacted>\""), std::string::npos) << text;
}

TEST(Wire, TurnCredentialTextHidesEveryTurnPassword) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    quelnet::getStunTurnRes& servers = *envelope.mutable_stgetstunturnres();
    // Three entries, so that hiding only the first element of a repeated field would fail.
    for (int i = 0; i < 3; ++i) {
        quelnet::stunTurnInfo* info = servers.add_ststunturninfo();
        info->set_sturnurl("turn" + std::to_string(i) + ".example.net");
        info->set_sturnusername("user" + std::to_string(i));
        info->set_sturnpassword("SECRET-turn-" + std::to_string(i));
    }
    // A second sub-message in the same envelope. Both stay set, so redaction must go through every
    // field that is present, not stop at the first.
    quelnet::getTurnServerCredentialsRes& credentials =
        *envelope.mutable_stgetturnservercredentialsres();
    credentials.set_sturnserverusername("turn-user");
    credentials.set_sturnserverpassword("SECRET-turn-server");

    const std::string text = wire::redactedDebugString(envelope);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find("turn2.example.net"), std::string::npos);
    // The user name next to a hidden password must stay readable.
    EXPECT_NE(text.find("turn-user"), std::string::npos);
}

TEST(Wire, SecretFieldNames) {
    for (const char* name : {"sPassHash", "sActCode", "sPassword", "sSipPassword", "sAccessKey",
                             "sAccessSecret", "sTurnPassword", "sTurnServerPassword",
                             "sAdminPassword", "sBrandPassword", "sAppSecret", "sDevPstnPassword"})
        EXPECT_TRUE(wire::isSecretField(name)) << name;
    // The match is on the exact, case-sensitive name: "sPasswordHint" and "sAccessKeyId" merely
    // begin with a secret name, and "spasshash" differs in case alone.
    for (const char* name :
         {"", "sMobNu", "sPasswordHint", "spasshash", "sAccessKeyId", "sTurnUserName"})
        EXPECT_FALSE(wire::isSecretField(name)) << name;
}

// --- Enumerations from callers ---------------------------------------------------

TEST(Wire, CheckedEnumPassesDeclaredValuesAndLogsTheKeyOfOthers) {
    struct Case {
        // Held in 64 bits so that values beyond the range of int reach the check whole. 1 << 32
        // would turn into 0, a declared value, if it were cut to 32 bits.
        std::int64_t value;
        bool declared;
    };
    // chatType declares 0 to 9.
    const Case cases[] = {
        {0, true},
        {1, true},
        {9, true},
        {10, false},
        {-1, false},
        {INT_MAX, false},
        {std::int64_t{1} << 32, false},
        {(std::int64_t{1} << 32) + 1, false}};  // would wrap to 1 if narrowed first
    for (const Case& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        // Made anew for each value, so that the key logged for one cannot satisfy the check of the
        // next.
        LogCapture log;
        const auto checked =
            wire::checkedEnum<quelnet::chatType>(quelnet::chatType_IsValid, c.value, "kQZChatType");
        EXPECT_EQ(checked.has_value(), c.declared);
        if (checked) {
            EXPECT_EQ(*checked, c.value);
        }
        // The key must be logged exactly when the value is refused, so an accepted value leaves no
        // trace of it.
        EXPECT_EQ(log.contains("kQZChatType"), !c.declared);
    }
}

TEST(Wire, SetEnumCheckedLeavesTheFieldUnsetForAnUndeclaredValue) {
    LogCapture log;
    quelnet::chatReq chat;
    EXPECT_FALSE(wire::setEnumChecked(&chat, "stChatType", 42, "kQZChatType"));
    EXPECT_FALSE(chat.has_stchattype());
    EXPECT_TRUE(log.contains("kQZChatType"));
    // Zero bytes also rules out the value having been kept as an unknown field, which would still
    // be sent.
    EXPECT_EQ(chat.ByteSizeLong(), 0u);

    EXPECT_TRUE(wire::setEnumChecked(&chat, "stChatType", quelnet::E_IMAGE, "kQZChatType"));
    EXPECT_EQ(chat.stchattype(), quelnet::E_IMAGE);
    // A later bad value does not overwrite the good one.
    EXPECT_FALSE(wire::setEnumChecked(&chat, "stChatType", -3, "kQZChatType"));
    EXPECT_EQ(chat.stchattype(), quelnet::E_IMAGE);

    // Repeated enumerations append only declared values.
    quelnet::addNumReq add;
    EXPECT_TRUE(
        wire::setEnumChecked(&add, "stContactTypes", quelnet::E_CUSTOM_CONTACT, "kQZContactType"));
    EXPECT_FALSE(wire::setEnumChecked(&add, "stContactTypes", 2, "kQZContactType"));
    // Fatal on failure, because the next line reads element 0.
    ASSERT_EQ(add.stcontacttypes_size(), 1);
    EXPECT_EQ(add.stcontacttypes(0), quelnet::E_CUSTOM_CONTACT);

    // Not an enumeration field, or no such field: refused, message unchanged.
    EXPECT_FALSE(wire::setEnumChecked(&chat, "sDstMobNu", 1, "kQZRemoteNumber"));
    // The field is looked up by name at run time, so a misspelt name is not caught by the
    // compiler. The helper must report it through its result.
    EXPECT_FALSE(wire::setEnumChecked(&chat, "noSuchField", 1, "kQZRemoteNumber"));
    EXPECT_FALSE(chat.has_sdstmobnu());
}

// --- Protobuf's own log ----------------------------------------------------------

TEST(Wire, ProtobufLogLinesReachTheSdkLog) {
    // The test does not undo this, so the handler stays in place for tests that run later in the
    // process.
    wire::installProtobufLogHandler();
    LogCapture log;
    // The checked parse complains about the missing required version.
    quelnet::msg envelope;
    // Empty input is well formed, but ParseFromString() also demands the required fields, so it
    // fails and logs the missing ones. parsePartial() accepts the same input without error.
    EXPECT_FALSE(envelope.ParseFromString(std::string()));
    EXPECT_TRUE(log.contains("uVersion")) << "protobuf's complaint was not routed";
    EXPECT_TRUE(log.contains("protobuf"));
}

}  // namespace
