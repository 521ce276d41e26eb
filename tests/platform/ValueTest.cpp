/*
 * Pins down how a Value converts, compares and prints. The first tests run tables of stored values
 * through the numeric getters and the integer's width and sign; the dictionary tests use the free
 * getters, which add the case of a missing key. Equality has its own rules, apart from the
 * narrowing reads. The last tests compare printed text, where some keys are hidden by describe()
 * itself and others by a predicate from the caller. Those expected strings rely on a Dictionary
 * listing its keys in byte order, whatever order they were given in.
 */
#include <yx/Value.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace yx {
namespace {

using std::nullopt;

// Has the same 64 bits as int64 -1, so the tables use it both as the largest integer and as what
// -1 gives when read unsigned.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// What each numeric getter gives for one stored value.
struct ConversionRow {
    const char* name;
    Value value;
    std::optional<bool> asBool;
    std::optional<std::int32_t> asInt32;
    std::optional<std::uint32_t> asUInt32;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
    // Also sets what isNumber() must say: a row with nullopt here is expected not to be a number.
    std::optional<double> asDouble;
};

TEST(ValueTest, NumericReadsConvertLikeBoxedNumbers) {
    // The 32-bit results are the low half of the 64-bit ones, for doubles too: -3.9 truncates to
    // -3, which is 2^64 - 3 (kU64Max - 2) unsigned and 0xFFFFFFFD in 32 bits. The bool read looks
    // at the stored number, not at a converted integer, so 0.4 is true although it reads as 0, and
    // 1e300 is true although it has no integer. The double expected for uint64 max is really 2^64,
    // the nearest one there is.
    const ConversionRow rows[] = {
        // 0x1'0000'0005: the 32-bit reads keep the low half (5), the 64-bit ones all of it.
        {"int64 above 32 bits", std::int64_t{0x100000005}, true, 5, 5u, 0x100000005, 0x100000005,
         4294967301.0},
        // 2^31 as int64 is INT32_MIN when only the low 32 bits are read.
        {"int64 2^31", std::int64_t{0x80000000}, true, std::numeric_limits<std::int32_t>::min(),
         0x80000000u, 0x80000000, 0x80000000u, 2147483648.0},
        {"int64 -1", std::int64_t{-1}, true, -1, 0xFFFFFFFFu, -1, kU64Max, -1.0},
        {"uint64 max", kU64Max, true, -1, 0xFFFFFFFFu, -1, kU64Max, 18446744073709551615.0},
        // Low 32 bits all zero: a "zero" int32 read, yet the bool read sees the whole number.
        {"uint64 2^32", std::uint64_t{1} << 32, true, 0, 0u, 4294967296, 4294967296u, 4294967296.0},
        {"int32 zero", std::int32_t{0}, false, 0, 0u, 0, 0u, 0.0},
        {"int8 -3 sign-extends", std::int8_t{-3}, true, -3, 0xFFFFFFFDu, -3, kU64Max - 2, -3.0},
        {"uint8 200 stays positive", std::uint8_t{200}, true, 200, 200u, 200, 200u, 200.0},
        {"bool true", true, true, 1, 1u, 1, 1u, 1.0},
        {"bool false", false, false, 0, 0u, 0, 0u, 0.0},
        // Doubles truncate toward zero; a negative one wraps for the unsigned reads.
        {"double 3.9", 3.9, true, 3, 3u, 3, 3u, 3.9},
        {"double -3.9", -3.9, true, -3, 0xFFFFFFFDu, -3, kU64Max - 2, -3.9},
        {"double 0.4 is non-zero", 0.4, true, 0, 0u, 0, 0u, 0.4},
        {"double zero", 0.0, false, 0, 0u, 0, 0u, 0.0},
        {"double 2^40 + 7", 1099511627783.0, true, 7, 7u, 1099511627783, 1099511627783u,
         1099511627783.0},
        // No integer to read: out of every 64-bit range.
        {"double 1e300", 1e300, true, nullopt, nullopt, nullopt, nullopt, 1e300},
        {"string is not a number", "5", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
        {"empty string", "", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
        {"null", nullptr, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
        {"list", List{Value(1)}, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
        {"bytes", Bytes{1, 2}, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Comparing optionals checks both whether a getter answers and what it gives: a 0 read
        // from a string would not match nullopt.
        EXPECT_EQ(r.value.asBool(), r.asBool);
        EXPECT_EQ(r.value.asInt32(), r.asInt32);
        EXPECT_EQ(r.value.asUInt32(), r.asUInt32);
        EXPECT_EQ(r.value.asInt64(), r.asInt64);
        EXPECT_EQ(r.value.asUInt64(), r.asUInt64);
        EXPECT_EQ(r.value.asDouble(), r.asDouble);
        EXPECT_EQ(r.value.isNumber(), r.asDouble.has_value());
    }
}

TEST(ValueTest, IntegersKeepWidthAndSignedness) {
    const struct {
        Value value;
        // In bits, and fixed by the C++ type the Value was built from, not by the size of the
        // number: 1 appears here as 16 and as 64 bits wide.
        std::uint8_t width;
        bool isSigned;
    } rows[] = {
        {std::int8_t{-1}, 8, true},    {std::uint16_t{1}, 16, false}, {std::int32_t{-7}, 32, true},
        {std::uint32_t{7}, 32, false}, {std::int64_t{1}, 64, true},   {std::uint64_t{1}, 64, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value.description());
        ASSERT_NE(r.value.intPtr(), nullptr);
        EXPECT_EQ(r.value.intPtr()->width, r.width);
        EXPECT_EQ(r.value.intPtr()->isSigned, r.isSigned);
    }
}

TEST(ValueTest, AbsentEmptyAndNullAreDifferent) {
    const Dictionary d{{"empty", ""}, {"null", nullptr}, {"zero", 0}};

    // A null pointer from find() means the key is missing; a stored null comes back as a pointer
    // to a null Value.
    EXPECT_EQ(find(d, "missing"), nullptr);
    ASSERT_NE(find(d, "empty"), nullptr);
    ASSERT_NE(find(d, "null"), nullptr);
    EXPECT_TRUE(find(d, "null")->isNull());

    // getString() gives nullopt alike for a missing key, a null and a value of another kind. Code
    // that has to tell these apart needs find().
    EXPECT_EQ(getString(d, "missing"), nullopt);
    EXPECT_EQ(getString(d, "empty"), std::string());
    EXPECT_EQ(getString(d, "null"), nullopt);
    EXPECT_EQ(getString(d, "zero"), nullopt);  // a number is not a string either

    EXPECT_EQ(getInt32(d, "missing"), nullopt);
    EXPECT_EQ(getInt32(d, "zero"), 0);
    EXPECT_EQ(getBool(d, "zero"), false);
    // An empty string is not read as 0.
    EXPECT_EQ(getInt32(d, "empty"), nullopt);

    // A default Value is null, and null equals neither the empty string nor 0.
    EXPECT_FALSE(Value() == Value(""));
    EXPECT_FALSE(Value(nullptr) == Value(0));
    EXPECT_TRUE(Value() == Value(nullptr));
}

TEST(ValueTest, DictionaryGettersConvertNumbers) {
    // tid is 2^32 + 2, so the 32-bit getters give 2 and the 64-bit ones the whole number.
    // Narrowing is silent: a caller gets no nullopt to tell it that the upper half was dropped.
    const Dictionary d{
        {"tid", std::uint64_t{0x100000002}}, {"flag", std::int32_t{2}}, {"ratio", 2.5}};
    EXPECT_EQ(getInt32(d, "tid"), 2);
    EXPECT_EQ(getUInt32(d, "tid"), 2u);
    EXPECT_EQ(getInt64(d, "tid"), 0x100000002);
    EXPECT_EQ(getUInt64(d, "tid"), 0x100000002u);
    EXPECT_EQ(getBool(d, "flag"), true);
    EXPECT_EQ(getDouble(d, "flag"), 2.0);
    EXPECT_EQ(getInt64(d, "ratio"), 2);
}

TEST(ValueTest, EqualityComparesNumbersByValueAcrossKinds) {
    // Two separate lambdas count as equal in the table below, because handlers compare by whether
    // they are set. Equal Values therefore need not call the same code.
    const CompletionHandler handler = [](const Dictionary&, const Error*) {};
    // Equality cannot go through the getters or a plain cast. UINT64_MAX reads as -1 through
    // asInt64(), yet the two must differ, so the sign counts. Converting to double fails as well:
    // UINT64_MAX would round up to 2^64 and match the double beside it. Lists and dictionaries
    // apply the same rule to their elements, so an int32 7 and an int64 7 under one key are equal.
    const struct {
        const char* name;
        Value a;
        Value b;
        bool equal;
    } rows[] = {
        {"5 as int32 and as uint64", std::int32_t{5}, std::uint64_t{5}, true},
        {"-1 as int64 and UINT64_MAX", std::int64_t{-1}, kU64Max, false},
        {"-1 as int8 and as int64", std::int8_t{-1}, std::int64_t{-1}, true},
        {"1.0 and 1", 1.0, 1, true},
        {"1.5 and 1", 1.5, 1, false},
        {"true and 1", true, std::uint32_t{1}, true},
        {"false and 0.0", false, 0.0, true},
        // 2^53 + 1 has no double; rounding it to 2^53 must not make them equal.
        {"2^53+1 and double 2^53", std::uint64_t{9007199254740993}, 9007199254740992.0, false},
        {"UINT64_MAX and 2^64 as double", kU64Max, 18446744073709551616.0, false},
        {"NaN and NaN", std::nan(""), std::nan(""), false},
        {"string 5 and number 5", "5", 5, false},
        {"strings", "abc", std::string("abc"), true},
        {"null and null", nullptr, Value(), true},
        {"null and empty string", nullptr, "", false},
        {"bytes", Bytes{1, 2}, Bytes{1, 2}, true},
        {"bytes differ", Bytes{1, 2}, Bytes{1, 3}, false},
        {"lists by value", List{1, "x"}, List{std::uint64_t{1}, "x"}, true},
        {"lists by length", List{1}, List{1, 1}, false},
        {"dictionaries by value", Dictionary{{"k", std::int32_t{7}}},
         Dictionary{{"k", std::int64_t{7}}}, true},
        {"dictionaries by key", Dictionary{{"k", 7}}, Dictionary{{"j", 7}}, false},
        {"handlers both set", handler, CompletionHandler([](const Dictionary&, const Error*) {}),
         true},
        {"handler and empty handler", handler, CompletionHandler(), false},
        {"empty list and empty dictionary", List{}, Dictionary{}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.a == r.b, r.equal);
        EXPECT_EQ(r.b == r.a, r.equal);  // symmetric
    }
}

TEST(ValueTest, DescriptionIsReadable) {
    const Dictionary d{
        {"b", Bytes{1, 2, 3}},
        {"h", CompletionHandler([](const Dictionary&, const Error*) {})},
        {"l", List{std::int32_t{-1}, kU64Max, 0.5, true, nullptr}},
        {"n", Dictionary{{"s", "say \"hi\"\n"}}},
    };
    // Bytes show only their size and a handler only a tag. Strings are quoted, with inner quotes
    // and newlines escaped, so a text cannot seem to end early. Braces and parentheses keep an
    // empty dictionary and an empty list apart.
    EXPECT_EQ(Value(d).description(),
              "{b = <3 bytes>; h = <handler>; l = (-1, 18446744073709551615, 0.5, true, <null>); "
              "n = {s = \"say \\\"hi\\\"\\n\"}}");
    EXPECT_EQ(describe(d), Value(d).description());
    EXPECT_EQ(Value(Dictionary{}).description(), "{}");
    EXPECT_EQ(Value(List{}).description(), "()");
}

// Text from peers can neither forge a log line nor reach a terminal as an
// escape sequence: every control byte comes out as \xHH, in values and keys.
TEST(ValueTest, DescriptionEscapesEveryControlByte) {
    const Dictionary d{{"name\x1b]0;t\x07", "Team\x1b[2J\r\nfake line\x7f\x01"}};
    // In a quoted value CR and LF take the short forms \r and \n, while the other control bytes,
    // DEL included, become \xHH. Keys are printed without quotes but escaped too.
    EXPECT_EQ(describe(d), "{name\\x1b]0;t\\x07 = \"Team\\x1b[2J\\r\\nfake line\\x7f\\x01\"}");
    // Here LF becomes \x0a. A backslash is doubled, so text that already spells out an escape
    // cannot be mistaken for an escaped byte. Bytes from 0x80 up pass unchanged, which keeps UTF-8
    // readable.
    EXPECT_EQ(escapedForLog("a\x1b[31mb\nc\\d\xff"), "a\\x1b[31mb\\x0ac\\\\d\xff");
    EXPECT_EQ(escapedForLog("plain \xc3\xa9"), "plain \xc3\xa9");
}

// The user's own words (a message, a caption, an SMS) go into no log line:
// their length does, at every depth and whatever else the caller redacts.
TEST(ValueTest, DescribeGivesTextsByTheirLengthOnly) {
    // Lengths count bytes, not characters: "meet me at " is 11, the accented letter 2 and "ight"
    // 4, which makes 17. The key decides, not the kind of value, so Bytes under ChatMessage are
    // hidden as well.
    const Dictionary d{
        {"ChatMessage", "meet me at \xc3\xa9ight"},
        {"kQZCaptionMessage", ""},
        {"nested", Dictionary{{"kSMSMessage", "pin 1234"}, {"Other", "kept"}}},
        {"list", List{Dictionary{{"ChatMessage", Bytes{1, 2}}}}},
    };
    const std::string expected =
        "{ChatMessage = <17 bytes>; kQZCaptionMessage = <0 bytes>; list = ({ChatMessage = <2 "
        "bytes>}); nested = {Other = \"kept\"; kSMSMessage = <8 bytes>}}";
    EXPECT_EQ(describe(d), expected);
    // The predicate adds to the built-in hiding and cannot lift it: it returns false for
    // ChatMessage, which still shows only its length.
    EXPECT_EQ(describe(d, [](std::string_view k) { return k == "Other"; }),
              "{ChatMessage = <17 bytes>; kQZCaptionMessage = <0 bytes>; list = ({ChatMessage = <2 "
              "bytes>}); nested = {Other = <redacted>; kSMSMessage = <8 bytes>}}");
}

TEST(ValueTest, DescribeRedactsSecretsAtEveryDepth) {
    // Each secret contains "top-secret", so one search covers the top level, a nested dictionary,
    // a dictionary inside a list and a container under a secret key.
    const Dictionary d{
        {"LoginId", "15550001"},
        {"sPassword", "top-secret-1"},
        {"nested", Dictionary{{"sSipPassword", "top-secret-2"}, {"port", 5060}}},
        {"servers", List{Dictionary{{"sTurnPassword", "top-secret-3"}, {"url", "turn:a"}}}},
        // A secret key hides its whole value, containers included.
        {"sAccessSecret", Dictionary{{"inner", "top-secret-4"}}},
    };
    auto isSecret = [](std::string_view key) {
        return key == "sPassword" || key == "sSipPassword" || key == "sTurnPassword" ||
               key == "sAccessSecret";
    };
    const std::string text = describe(d, isSecret);

    EXPECT_EQ(text.find("top-secret"), std::string::npos) << text;
    // Finding no secret would also be true of an empty text, so the redactions are counted.
    // sAccessSecret adds one, not two, since its dictionary is replaced as a whole.
    std::size_t redactions = 0;
    for (auto at = text.find("<redacted>"); at != std::string::npos;
         at = text.find("<redacted>", at + 1))
        ++redactions;
    EXPECT_EQ(redactions, 4u) << text;
    // Everything else is still there.
    EXPECT_NE(text.find("LoginId = \"15550001\""), std::string::npos) << text;
    // port and url sit beside redacted keys in the same containers, so they show that redaction
    // goes key by key.
    EXPECT_NE(text.find("port = 5060"), std::string::npos) << text;
    EXPECT_NE(text.find("url = \"turn:a\""), std::string::npos) << text;
    EXPECT_NE(text.find("sPassword = <redacted>"), std::string::npos) << text;
}

}  // namespace
}  // namespace yx
