// Every message kind, fully populated through reflection, travels through the
// envelope and back unchanged, in the envelope field of its kind; and its
// redacted debug text hides exactly the secret values.

#include <gtest/gtest.h>

#include "proto/Wire.h"
#include "PopulatedMessages.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "quelnet_client_message.pb.h"

#include <string>
#include <vector>

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
namespace wire = yx::wire;

using yx::test::allKinds;
using yx::test::fill;
using yx::test::FilledString;

// Resumes after the whole match, so overlapping matches count once: "aa" in "aaa" gives 1. The
// needle must not be empty, as an empty match would never move the search on.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

TEST(WireRoundTrip, EveryKindFullyPopulatedComesBackEqualInItsOwnEnvelopeField) {
    const std::vector<int> kinds = allKinds();
    // Pins the number of kinds, so adding or removing one must be mirrored here. Unbroken runs
    // between the bounds listed in WireTest.cpp (1-86, 185-254, 291-302, 307-400) come to 86 + 70
    // + 12 + 94 = 262.
    ASSERT_EQ(kinds.size(), 262u);
    for (int kind : kinds) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        quelnet::msg envelope;
        envelope.set_uversion(wire::kEnvelopeVersion);
        Message* sub = wire::mutableKindMessage(&envelope, kind);
        // A fatal failure here ends the whole test, not just this kind, because fill() writes
        // through the pointer.
        ASSERT_NE(sub, nullptr);
        std::vector<FilledString> strings;
        fill(sub, strings);
        EXPECT_TRUE(envelope.IsInitialized()) << "every required field is set";

        std::string bytes;
        ASSERT_TRUE(wire::serializePartial(envelope, &bytes));

        // On the wire: the version (field 1) and the sub-message under kind + 1, nothing else.
        google::protobuf::UnknownFieldSet raw;
        // Reading the bytes as an UnknownFieldSet uses no schema, so the field numbers are checked
        // without relying on the mapping under test.
        ASSERT_TRUE(raw.ParseFromString(bytes));
        ASSERT_EQ(raw.field_count(), 2);
        // Protobuf writes known fields in order of their numbers, and the lowest kind, 1, uses
        // field 2, so the version comes first.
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
        // Compare() fills `difference` before a failure streams it, so the message names the
        // fields that differ.
        EXPECT_TRUE(differencer.Compare(envelope, back)) << difference;
        EXPECT_EQ(back.GetReflection()->GetUnknownFields(back).field_count(), 0);

        EXPECT_TRUE(wire::hasKindMessage(back, kind));
        const Message* backSub = wire::kindMessage(back, kind);
        ASSERT_NE(backSub, nullptr);
        // Both descriptors come from the same generated type, so comparing the pointers is enough.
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

        // Counted afresh for each of the two texts, since each must show every secret once.
        std::size_t secrets = 0;
        for (const std::string& text :
             {wire::redactedDebugString(envelope), wire::redactedShortDebugString(envelope)}) {
            secrets = 0;
            for (const FilledString& s : strings) {
                // Private text must be hidden too, but it does not count as a secret: it shows as
                // a length, not as the "<redacted>" placeholder.
                if (wire::isSecretField(s.field) || wire::isPrivateTextField(s.field)) {
                    if (wire::isSecretField(s.field)) ++secrets;
                    EXPECT_EQ(text.find(s.value), std::string::npos) << s.field << " leaked:\n"
                                                                     << text;
                } else {
                    EXPECT_NE(text.find(s.value), std::string::npos) << s.field << " missing:\n"
                                                                     << text;
                }
            }
            // With the quotes in the needle, only a complete value counts. Equality catches both a
            // secret dropped without a placeholder and a readable field redacted by mistake.
            EXPECT_EQ(occurrences(text, "\"<redacted>\""), secrets) << text;
        }
    }
}

TEST(WireRoundTrip, RedactedTextMatchesDebugStringWhenThereIsNoSecret) {
    quelnet::msg envelope;
    envelope.set_uversion(wire::kEnvelopeVersion);
    std::vector<FilledString> strings;
    fill(envelope.mutable_stchatreq(), strings);
    // The message's words show as their length only.
    quelnet::msg shown = envelope;
    // The expected text comes from a copy whose two wordy fields already hold the length: "hello"
    // would become "<5 bytes>". size() counts bytes, so a non-ASCII character adds more than one.
    shown.mutable_stchatreq()->set_data("<" + std::to_string(envelope.stchatreq().data().size()) +
                                        " bytes>");
    shown.mutable_stchatreq()->set_scaption(
        "<" + std::to_string(envelope.stchatreq().scaption().size()) + " bytes>");
    // Compares the full text, so field order, spacing and escaping must also match protobuf's own
    // printer.
    EXPECT_EQ(wire::redactedDebugString(envelope), shown.DebugString());
    EXPECT_EQ(wire::redactedShortDebugString(envelope), shown.ShortDebugString());
}

}  // namespace
