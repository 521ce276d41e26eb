// Every message kind, fully populated through reflection, travels through the
// envelope and back unchanged, in the envelope field of its kind; and its
// redacted debug text hides exactly the secret values.

#include <gtest/gtest.h>

#include "proto/Wire.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "quelnet_client_message.pb.h"

#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::util::MessageDifferencer;
namespace wire = yx::wire;

struct FilledString {
    std::string field;
    std::string value;
};

// Sets every field of `message` and of its sub-messages; repeated fields get two
// entries. Values differ per field and entry, so a field read back into the
// wrong place shows up. Every string written is recorded in `strings`.
void fill(Message* message, std::vector<FilledString>& strings, int depth = 0) {
    ASSERT_LT(depth, 8) << "unexpectedly deep message graph";
    const Descriptor* type = message->GetDescriptor();
    const Reflection* reflection = message->GetReflection();
    for (int f = 0; f < type->field_count(); ++f) {
        const FieldDescriptor* field = type->field(f);
        const int entries = field->is_repeated() ? 2 : 1;
        for (int i = 0; i < entries; ++i) {
            const bool repeated = field->is_repeated();
            const auto small = static_cast<std::uint32_t>(field->number() * 10 + i + 1);
            switch (field->cpp_type()) {
                case FieldDescriptor::CPPTYPE_UINT32:
                    repeated ? reflection->AddUInt32(message, field, small)
                             : reflection->SetUInt32(message, field, small);
                    break;
                case FieldDescriptor::CPPTYPE_UINT64: {
                    // Above 32 bits, so a narrowed copy on the way would show.
                    const std::uint64_t big = (std::uint64_t{1} << 40) + small;
                    repeated ? reflection->AddUInt64(message, field, big)
                             : reflection->SetUInt64(message, field, big);
                    break;
                }
                case FieldDescriptor::CPPTYPE_BOOL:
                    repeated ? reflection->AddBool(message, field, i == 0)
                             : reflection->SetBool(message, field, true);
                    break;
                case FieldDescriptor::CPPTYPE_ENUM: {
                    // The largest declared values: never the default 0.
                    const EnumDescriptor* e = field->enum_type();
                    const int value = e->value(e->value_count() - 1 - i)->number();
                    repeated ? reflection->AddEnumValue(message, field, value)
                             : reflection->SetEnumValue(message, field, value);
                    break;
                }
                case FieldDescriptor::CPPTYPE_STRING: {
                    std::string value =
                        "v:" + field->name() + ":" + std::to_string(depth) + std::to_string(i);
                    strings.push_back({field->name(), value});
                    repeated ? reflection->AddString(message, field, std::move(value))
                             : reflection->SetString(message, field, std::move(value));
                    break;
                }
                case FieldDescriptor::CPPTYPE_MESSAGE:
                    fill(repeated ? reflection->AddMessage(message, field)
                                  : reflection->MutableMessage(message, field),
                         strings, depth + 1);
                    break;
                default:
                    FAIL() << "the schema has no field of type " << field->type_name() << " ("
                           << field->name() << ")";
            }
        }
    }
}

// Every message kind (msgType values other than the bounds 0 and 401).
std::vector<int> allKinds() {
    std::vector<int> kinds;
    const EnumDescriptor* type = quelnet::msgType_descriptor();
    for (int i = 0; i < type->value_count(); ++i) {
        const int n = type->value(i)->number();
        if (n != quelnet::E_MSG_TYPE_START && n != quelnet::E_MSG_TYPE_END) kinds.push_back(n);
    }
    return kinds;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

TEST(WireRoundTrip, EveryKindFullyPopulatedComesBackEqualInItsOwnEnvelopeField) {
    const std::vector<int> kinds = allKinds();
    ASSERT_EQ(kinds.size(), 262u);
    for (int kind : kinds) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        quelnet::msg envelope;
        envelope.set_uversion(wire::kEnvelopeVersion);
        Message* sub = wire::mutableKindMessage(&envelope, kind);
        ASSERT_NE(sub, nullptr);
        std::vector<FilledString> strings;
        fill(sub, strings);
        EXPECT_TRUE(envelope.IsInitialized()) << "every required field is set";

        std::string bytes;
        ASSERT_TRUE(wire::serializePartial(envelope, &bytes));

        // On the wire: the version (field 1) and the sub-message under kind + 1, nothing else.
        google::protobuf::UnknownFieldSet raw;
        ASSERT_TRUE(raw.ParseFromString(bytes));
        ASSERT_EQ(raw.field_count(), 2);
        EXPECT_EQ(raw.field(0).number(), 1);
        EXPECT_EQ(raw.field(1).number(), kind + 1);
        EXPECT_EQ(raw.field(1).type(), google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED);

        quelnet::msg back;
        const wire::ParseResult result = wire::parsePartial(bytes.data(), bytes.size(), &back);
        EXPECT_TRUE(result.parsed);
        EXPECT_TRUE(result.complete);
        std::string difference;
        MessageDifferencer differencer;
        differencer.ReportDifferencesToString(&difference);
        EXPECT_TRUE(differencer.Compare(envelope, back)) << difference;
        EXPECT_EQ(back.GetReflection()->GetUnknownFields(back).field_count(), 0);

        EXPECT_TRUE(wire::hasKindMessage(back, kind));
        const Message* backSub = wire::kindMessage(back, kind);
        ASSERT_NE(backSub, nullptr);
        EXPECT_EQ(backSub->GetDescriptor(), sub->GetDescriptor());
        EXPECT_TRUE(MessageDifferencer::Equals(*sub, *backSub));
    }
}

TEST(WireRoundTrip, RedactedTextOfEveryKindHidesSecretsAndOnlySecrets) {
    for (int kind : allKinds()) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        quelnet::msg envelope;
        envelope.set_uversion(wire::kEnvelopeVersion);
        std::vector<FilledString> strings;
        fill(wire::mutableKindMessage(&envelope, kind), strings);

        std::size_t secrets = 0;
        for (const std::string& text :
             {wire::redactedDebugString(envelope), wire::redactedShortDebugString(envelope)}) {
            secrets = 0;
            for (const FilledString& s : strings) {
                if (wire::isSecretField(s.field)) {
                    ++secrets;
                    EXPECT_EQ(text.find(s.value), std::string::npos) << s.field << " leaked:\n"
                                                                     << text;
                } else {
                    EXPECT_NE(text.find(s.value), std::string::npos) << s.field << " missing:\n"
                                                                     << text;
                }
            }
            EXPECT_EQ(occurrences(text, "\"<redacted>\""), secrets) << text;
        }
    }
}

TEST(WireRoundTrip, RedactedTextMatchesDebugStringWhenThereIsNoSecret) {
    quelnet::msg envelope;
    envelope.set_uversion(wire::kEnvelopeVersion);
    std::vector<FilledString> strings;
    fill(envelope.mutable_stchatreq(), strings);
    EXPECT_EQ(wire::redactedDebugString(envelope), envelope.DebugString());
    EXPECT_EQ(wire::redactedShortDebugString(envelope), envelope.ShortDebugString());
}

}  // namespace
