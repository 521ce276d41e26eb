// Redacted debug text: the secrets hidden at any depth, and otherwise exactly
// the text protobuf's own DebugString()/ShortDebugString() write.

#include "proto/Wire.h"
#include "PopulatedMessages.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

#include "quelnet_client_message.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::UnknownFieldSet;
namespace wire = yx::wire;

// Replaces the value of every secret string field and every private text, at
// any depth, by the text the redaction shows in its place.
void maskSecrets(Message* message) {
    // Work goes through reflection, so one function serves the envelope and any message nested in
    // it. Fields are picked by name alone, whatever message they belong to.
    const google::protobuf::Reflection* reflection = message->GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // ListFields returns only the fields that are set. An unset secret therefore stays unset, and
    // the mutable accessors below never create a sub-message that was absent, which would add text
    // of its own.
    reflection->ListFields(*message, &fields);
    for (const FieldDescriptor* field : fields) {
        const int count = field->is_repeated() ? reflection->FieldSize(*message, field) : 1;
        for (int i = 0; i < count; ++i) {
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                // Recursion edits the nested message in place, so one call on the outermost
                // message reaches secrets at every depth.
                maskSecrets(field->is_repeated()
                                ? reflection->MutableRepeatedMessage(message, field, i)
                                : reflection->MutableMessage(message, field));
            } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING &&
                       (wire::isSecretField(field->name()) ||
                        wire::isPrivateTextField(field->name()))) {
                // The reference getters may return a reference to this buffer instead of the
                // message's own storage, so it has to live as long as `value`.
                std::string scratch;
                const std::string& value =
                    field->is_repeated()
                        ? reflection->GetRepeatedStringReference(*message, field, i, &scratch)
                        : reflection->GetStringReference(*message, field, &scratch);
                // A name that matches both predicates is shown as a secret. Private text keeps
                // only its length in bytes, so "hello" becomes "<5 bytes>". The replacement is a
                // separate string, built before the setter overwrites what `value` may refer to.
                const std::string shown = wire::isSecretField(field->name())
                                              ? "<redacted>"
                                              : "<" + std::to_string(value.size()) + " bytes>";
                if (field->is_repeated()) {
                    reflection->SetRepeatedString(message, field, i, shown);
                } else {
                    reflection->SetString(message, field, shown);
                }
            }
        }
    }
}

// Both texts of `message` must be protobuf's own texts of a copy with the
// secrets masked.
void expectProtobufTextWithSecretsMasked(const Message& message) {
    // New() makes an empty message of the same concrete type and hands it to the caller, hence the
    // unique_ptr. Masking a copy leaves the const argument as it was for the two redaction calls
    // below.
    const std::unique_ptr<Message> masked(message.New());
    masked->CopyFrom(message);
    maskSecrets(masked.get());
    // The expected text comes from protobuf itself at run time, so the comparison holds for
    // whatever layout the linked library prints.
    EXPECT_EQ(wire::redactedDebugString(message), masked->DebugString());
    EXPECT_EQ(wire::redactedShortDebugString(message), masked->ShortDebugString());
}

// Puts secrets in a repeated sub-message and in a second, singular one, then looks for the raw
// values as well as for the neighbouring fields that must survive.
TEST(RedactedText, HidesCredentialsAtAnyDepthAndKeepsTheRest) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* answer = envelope.mutable_stgetstunturnres();
    answer->set_ulltransid(5);
    // Two entries, so that hiding just the first element of a repeated field would be noticed.
    for (const char* password : {"turn-pw-one", "turn-pw-two"}) {
        auto* entry = answer->add_ststunturninfo();
        entry->set_sturnurl("turn:relay.example.test");
        entry->set_sturnusername("relay-user");
        entry->set_sturnpassword(password);
    }
    envelope.mutable_stsignupres()->set_ssippassword("sip-pw");

    const std::string text = yx::wire::redactedDebugString(envelope);
    for (const char* secret : {"turn-pw-one", "turn-pw-two", "sip-pw"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_NE(text.find("relay-user"), std::string::npos);
    EXPECT_NE(text.find("turn:relay.example.test"), std::string::npos);
    // The field's label stays and only its value is replaced, so a reader can still see that a
    // password was present.
    EXPECT_NE(text.find("sTurnPassword: \"<redacted>\""), std::string::npos) << text;
    EXPECT_NE(text.find("ullTransId: 5"), std::string::npos);

    // The message itself is left as it was.
    EXPECT_EQ(envelope.stgetstunturnres().ststunturninfo(1).sturnpassword(), "turn-pw-two");
}

// With nothing to hide, the output must equal DebugString() on the untouched message, with no
// masked copy in between.
TEST(RedactedText, MessagesWithoutCredentialsPrintAsUsual) {
    quelnet::msg envelope;
    envelope.mutable_stchatres()->set_ulltransid(8);
    envelope.mutable_stchatres()->set_smobnu("+15550100");
    EXPECT_EQ(yx::wire::redactedDebugString(envelope), envelope.DebugString());
}

// The layout itself, written out, so that it stays put whatever protobuf does.
TEST(RedactedText, LayoutOfNestedRepeatedAndEmptyMessages) {
    quelnet::msg empty;

    // Calling the mutable accessor marks the sub-message as present even though nothing is set in
    // it, so it prints as an empty pair of braces.
    quelnet::msg emptySub;
    emptySub.set_uversion(1);
    emptySub.mutable_stchatreq();

    quelnet::msg extremes;
    auto* chat = extremes.mutable_stchatreq();
    // proto2 tracks presence, so a field explicitly set to 0 or false is still printed.
    chat->set_useqnum(0);
    // The largest unsigned values would print as -1 if they passed through a signed type on the
    // way.
    chat->set_usendtime(UINT64_MAX);
    chat->set_datalen(UINT32_MAX);
    chat->set_bisedit(false);
    chat->set_stchattype(quelnet::chatType(0));

    quelnet::msg nested;
    // The setters run in a different order from the expected text: stLoginReq is field 8 and
    // stGetStunTurnRes field 319, so the login prints first although it is set last.
    nested.set_uversion(1);
    auto* servers = nested.mutable_stgetstunturnres();
    servers->set_ulltransid(7);
    servers->add_ststunturninfo()->set_sturnpassword("pw");
    servers->add_ststunturninfo()->set_sturnurl("turn:b");
    nested.mutable_stloginreq()->mutable_sthdrs()->set_smobnu("+1");

    // The message is held by reference, so the envelopes above must outlive the table; as locals
    // declared earlier, they do.
    struct Case {
        const char* name;
        const quelnet::msg& message;
        std::string multiLine;
        std::string singleLine;
    };
    const Case cases[] = {
        {"nothing set", empty, "", ""},
        {"an empty sub-message", emptySub, "uVersion: 1\nstChatReq {\n}\n",
         "uVersion: 1 stChatReq { }"},
        {"zeros, false and the largest numbers", extremes,
         "stChatReq {\n  uSeqNum: 0\n  uSendTime: 18446744073709551615\n  stChatType: " +
             quelnet::chatType_Name(quelnet::chatType(0)) +
             "\n  dataLen: 4294967295\n  bIsEdit: false\n}\n",
         "stChatReq { uSeqNum: 0 uSendTime: 18446744073709551615 stChatType: " +
             quelnet::chatType_Name(quelnet::chatType(0)) +
             " dataLen: 4294967295 bIsEdit: false }"},
        {"nested and repeated", nested,
         "uVersion: 1\n"
         "stLoginReq {\n"
         "  stHdrs {\n"
         "    sMobNu: \"+1\"\n"
         "  }\n"
         "}\n"
         "stGetStunTurnRes {\n"
         "  ullTransId: 7\n"
         "  stStunTurnInfo {\n"
         "    sTurnPassword: \"<redacted>\"\n"
         "  }\n"
         "  stStunTurnInfo {\n"
         "    sTurnURL: \"turn:b\"\n"
         "  }\n"
         "}\n",
         "uVersion: 1 stLoginReq { stHdrs { sMobNu: \"+1\" } } stGetStunTurnRes { ullTransId: 7 "
         "stStunTurnInfo { sTurnPassword: \"<redacted>\" } stStunTurnInfo { sTurnURL: "
         "\"turn:b\" } }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wire::redactedDebugString(c.message), c.multiLine);
        EXPECT_EQ(wire::redactedShortDebugString(c.message), c.singleLine);
    }
}

TEST(RedactedText, EveryKindFullyPopulatedReadsAsProtobufsTextWithSecretsMasked) {
    // Quotes, backslashes, control characters and bytes above ASCII in every string.
    const std::string awkward(
        "|\"'\\\n\r\t\x01\x7f\xc3\xa9\xff\0"
        "7?",
        15);
    // The string above is built with an explicit length of 15 because it contains a zero byte,
    // where a plain C string would end.
    for (int kind : yx::test::allKinds()) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        quelnet::msg envelope;
        envelope.set_uversion(wire::kEnvelopeVersion);
        std::vector<yx::test::FilledString> strings;
        // Fills the one sub-message that belongs to this kind, so each pass compares a single kind
        // with all of its nested fields set.
        yx::test::fill(wire::mutableKindMessage(&envelope, kind), strings, awkward);
        expectProtobufTextWithSecretsMasked(envelope);
    }
}

// Repeats the comparison from an empty list up to 300 entries, so output that depends on the size
// of the text is covered too.
TEST(RedactedText, SmallAndLargeEnvelopesReadTheSame) {
    for (int entries : {0, 1, 3, 30, 300}) {
        SCOPED_TRACE(std::to_string(entries) + " entries");
        quelnet::msg envelope;
        envelope.set_uversion(wire::kEnvelopeVersion);
        auto* page = envelope.mutable_stgetchathistorylistres();
        page->set_ulltransid(77);
        for (int i = 0; i < entries; ++i) {
            auto* entry = page->add_stchathistorylist();
            entry->set_schatid("id-" + std::to_string(i));
            // The line break and quotes have to be escaped in every entry, which makes the printed
            // text longer than the stored data.
            entry->set_sdata("entry " + std::to_string(i) + "\n\"quoted\"");
            entry->set_ullseqnum(static_cast<std::uint64_t>(i));
        }
        // stLoginRes is field 9 and the history page field 299, so this secret is printed ahead of
        // the long list.
        envelope.mutable_stloginres()->set_saccesssecret("SECRET");
        expectProtobufTextWithSecretsMasked(envelope);
    }
}

TEST(RedactedText, EscapesStringsAsProtobufDoes) {
    std::string everyByte;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    const std::string cases[] = {
        "",
        "plain text, spaces and ~punctuation!",
        everyByte,
        std::string("\0", 1),
        "\x01"
        "7",  // an octal escape followed by a digit
        "caf\xc3\xa9 \xe2\x82\xac",
        "ends in a backslash \\",
    };
    for (const std::string& text : cases) {
        // PrintToString escapes the case, so a failure stays readable even for the string that
        // holds every byte.
        SCOPED_TRACE(testing::PrintToString(text));
        quelnet::msg envelope;
        envelope.mutable_stchatreq()->set_data(text);
        envelope.mutable_stchatreq()->set_scontenttype(text);
        envelope.mutable_stloginreq()->set_spasshash(text);  // a secret shows nothing of it
        expectProtobufTextWithSecretsMasked(envelope);
    }
}

// Returns a value, which rules out ASSERT_TRUE here: gtest's fatal assertions need a function
// returning void.
std::string serialized(const UnknownFieldSet& fields) {
    std::string bytes;
    EXPECT_TRUE(fields.SerializeToString(&bytes));
    return bytes;
}

// Unknown fields of every wire type, at each place they can sit: at the top, in a
// sub-message only, or both.
void addUnknownFields(UnknownFieldSet* set) {
    // The largest 64-bit varint, then both fixed widths, so each numeric wire type has its own
    // entry.
    set->AddVarint(1000, 18446744073709551615ull);
    set->AddFixed32(1001, 0xABu);
    set->AddFixed64(1002, 0x0123456789ABCDEFull);
    // These bytes do not parse as a message, so they must be shown as an escaped string; the empty
    // payload after them is the other plain case.
    set->AddLengthDelimited(1003, "not \x01 a message \"quoted\"");
    set->AddLengthDelimited(1004, "");
    UnknownFieldSet inner;  // reads back as a message
    inner.AddVarint(1, 5);
    inner.AddLengthDelimited(2, "x");
    set->AddLengthDelimited(1005, serialized(inner));
    // AddGroup returns a set owned by its parent, so filling it in place is enough and nothing has
    // to be freed.
    UnknownFieldSet* group = set->AddGroup(1006);
    group->AddVarint(3, 4);
    group->AddGroup(5)->AddFixed32(6, 7);
    // Nested deeper than protobuf reads unknown bytes as messages: the rest shows as bytes.
    UnknownFieldSet deepest;
    deepest.AddVarint(9, 9);
    std::string deep = serialized(deepest);
    // Each pass wraps the bytes so far as field 1 of a new set, adding one tag byte and one length
    // byte: 2 bytes grow to 4, then 6, and to 26 after 12 passes.
    for (int level = 0; level < 12; ++level) {
        UnknownFieldSet wrapper;
        wrapper.AddLengthDelimited(1, deep);
        deep = serialized(wrapper);
    }
    set->AddLengthDelimited(1007, deep);
}

TEST(RedactedText, UnknownFieldsAndUndeclaredEnumValuesReadAsProtobufsText) {
    struct Case {
        const char* name;
        bool atTop;
        bool inSubMessage;
    };
    const Case cases[] = {{"none", false, false},
                          {"at the top", true, false},
                          {"in a sub-message", false, true},
                          {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An undeclared enumeration value on the wire: proto2 keeps it as an
        // unknown field.
        quelnet::chatReq sent;
        sent.set_data("hello");
        sent.mutable_sthdrs()->set_smobnu("+1");
        UnknownFieldSet undeclared;
        // chatType declares 0 to 9, so 77 is not a known value for this field, which has number 6.
        undeclared.AddVarint(quelnet::chatReq::kStChatTypeFieldNumber, 77);
        // The partial form is needed because most of chatReq's required fields are unset here; the
        // parse below is partial for the same reason.
        std::string bytes = sent.SerializePartialAsString();
        // Appending works because protobuf reads concatenated encodings as one merged message.
        if (c.inSubMessage) bytes += serialized(undeclared);

        quelnet::msg envelope;
        envelope.set_uversion(1);
        envelope.mutable_stloginreq()->set_spasshash("SECRET");
        ASSERT_TRUE(envelope.mutable_stchatreq()->ParsePartialFromString(bytes));
        // Confirms the setup: 77 must not have been stored as the field's value, otherwise the
        // test would not exercise an unknown field at all.
        ASSERT_FALSE(envelope.stchatreq().has_stchattype());
        if (c.inSubMessage) {
            quelnet::chatReq* chat = envelope.mutable_stchatreq();
            addUnknownFields(chat->GetReflection()->MutableUnknownFields(chat));
        }
        if (c.atTop) {
            UnknownFieldSet* top = envelope.GetReflection()->MutableUnknownFields(&envelope);
            addUnknownFields(top);
            // Under the numbers of known fields (a wire type the schema does not
            // expect), set and unset.
            top->AddVarint(quelnet::msg::kStChatReqFieldNumber, 1);
            // stChatReq is set in this envelope and stSignUpReq is not, so a number shared with a
            // known field is tried both ways.
            top->AddFixed32(quelnet::msg::kStSignUpReqFieldNumber, 2);
        }
        expectProtobufTextWithSecretsMasked(envelope);
        // Checks the text directly as well, since the comparison above would also pass if both
        // sides dropped the undeclared value.
        EXPECT_EQ(wire::redactedShortDebugString(envelope).find("6: 77") != std::string::npos,
                  c.inSubMessage);
    }
}

TEST(RedactedText, EnumValuesStoredAsBareNumbersShowTheNumber) {
    quelnet::msg envelope;
    auto* add = envelope.mutable_staddnumreq();
    const FieldDescriptor* types = add->GetDescriptor()->FindFieldByName("stContactTypes");
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->cpp_type(), FieldDescriptor::CPPTYPE_ENUM);
    // Guards the choice of 250: if the schema ever declared it, the text would show a name and the
    // case would prove nothing.
    ASSERT_EQ(types->enum_type()->FindValueByNumber(250), nullptr);
    // Access as int32 stores numbers without checking them against the enumeration, which is how
    // 250 and -3 get into the field itself instead of the unknown fields.
    auto values = add->GetReflection()->GetMutableRepeatedFieldRef<std::int32_t>(add, types);
    values.Add(types->enum_type()->value(0)->number());
    values.Add(250);
    values.Add(-3);
    expectProtobufTextWithSecretsMasked(envelope);
    EXPECT_NE(wire::redactedShortDebugString(envelope).find("stContactTypes: 250"),
              std::string::npos)
        << wire::redactedShortDebugString(envelope);
}

// Types from outside the schema still print as protobuf prints them; secrets of
// the schema inside an Any stay hidden.
TEST(RedactedText, OtherMessageTypesPrintAsProtobufPrintsThem) {
    google::protobuf::DescriptorProto other;
    // The secret names appear here as values of ordinary fields. Redaction goes by the name of the
    // field, so they must be printed unchanged.
    other.set_name("sPassword");
    other.add_field()->set_name("sPassHash");
    other.add_field()->set_json_name("quote \" and \\");
    other.add_reserved_name("sAccessKey");
    EXPECT_EQ(wire::redactedDebugString(other), other.DebugString());
    EXPECT_EQ(wire::redactedShortDebugString(other), other.ShortDebugString());

    quelnet::loginReq login;  // complete: an Any is only expanded when its message parses whole
    std::vector<yx::test::FilledString> strings;
    yx::test::fill(&login, strings);
    // Replaces two of the filled values with recognisable ones: a number that must remain visible
    // and a hash that must not.
    login.mutable_sthdrs()->set_smobnu("+15550123");
    login.set_spasshash("SECRET-hash");
    google::protobuf::Any any;
    // PackFrom stores the login as serialized bytes plus a type URL, so the secret is reachable
    // only by expanding those bytes while printing.
    any.PackFrom(login);
    for (const std::string& text :
         {wire::redactedDebugString(any), wire::redactedShortDebugString(any)}) {
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        EXPECT_NE(text.find("sPassHash: \"<redacted>\""), std::string::npos) << text;
        EXPECT_NE(text.find("+15550123"), std::string::npos) << text;
    }
}

}  // namespace
