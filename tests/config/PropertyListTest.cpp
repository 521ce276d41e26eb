/*
 * Runs the property list writer and parser against each other: what is written must parse back
 * equal, values with no property list form are dropped on the way, and malformed bytes give no
 * value at all.
 */
#include "config/PropertyList.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using yx::Dictionary;
using yx::Value;

TEST(PropertyList, ValuesRoundTripInBothForms) {
    // The rows sit at edges of the two forms: 5000000000 does not fit in 32 bits, "<&>" needs
    // escaping in XML, and 11.0 and -0.25 are exact in binary, so comparing them for equality is
    // sound.
    const struct {
        const char* name;
        Value value;
    } rows[] = {
        {"true", Value(true)},
        {"false", Value(false)},
        {"zero", Value(std::int64_t{0})},
        {"minus one", Value(std::int64_t{-1})},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
        {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
        {"above 32 bits", Value(std::int64_t{5000000000})},
        {"real", Value(11.0)},
        {"negative real", Value(-0.25)},
        {"empty text", Value("")},
        {"UTF-8 text", Value("Zoë 🙂 <&>")},
        {"bytes", Value(yx::Bytes{0, 1, 0xff})},
        {"list", Value(yx::List{Value("a"), Value(std::int64_t{2}), Value(true)})},
        {"dictionary", Value(Dictionary{{"inner", Value(Dictionary{{"k", Value("v")}})}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Dictionary root{{"key", row.value}};
        for (const std::string& bytes : {yx::plist::toBinary(root), yx::plist::toXml(root)}) {
            const auto back = yx::plist::parse(bytes);
            // Stops here when parsing failed, since the lines below dereference the result.
            ASSERT_TRUE(back);
            ASSERT_NE(back->dictPtr(), nullptr);
            EXPECT_EQ(*back, Value(root));
        }
    }
}

TEST(PropertyList, ValuesWithoutAPropertyListFormAreLeftOut) {
    // Covers both levels: in a dictionary the key goes along with its value, while in a list the
    // later entries move up, so a null followed by "kept" comes back as one entry.
    const Dictionary root{
        {"null", Value()},
        {"handler", Value(yx::CompletionHandler([](const Dictionary&, const yx::Error*) {}))},
        {"list", Value(yx::List{Value(), Value("kept")})},
        {"kept", Value("yes")}};
    const auto back = yx::plist::parse(yx::plist::toBinary(root));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back,
              Value(Dictionary{{"list", Value(yx::List{Value("kept")})}, {"kept", Value("yes")}}));
}

TEST(PropertyList, RejectsWhatIsNotAPropertyList) {
    const std::string binary = yx::plist::toBinary({{"k", Value("v")}});
    // The inputs are nothing at all, plain text, a binary header with nothing after it, a binary
    // list cut 5 bytes short and so inside its 32-byte trailer, and XML that ends within an open
    // dictionary.
    for (const std::string& bytes :
         {std::string(), std::string("hello"), std::string("bplist00"),
          binary.substr(0, binary.size() - 5),
          std::string("<?xml version=\"1.0\"?><plist><dict><key>k</key>")}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(yx::plist::parse(bytes), std::nullopt);
    }
}

}  // namespace
