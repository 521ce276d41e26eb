/*
 * Checks the pieces the decoders rest on: the lookup from a kind to its decoder, the UTF-8 test
 * and the record builder. The lookup is compared with the rows of the eight area tables
 * themselves, so adding a kind also means raising the expected row count. The UTF-8 and builder
 * tests use literal bytes and need no protobuf message.
 */
#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace {

// The lookup finds each area's rows and nothing else; which keys a kind's
// record holds is the dispatch test's table.
TEST(ResponseDecoders, LookupFindsEveryAreaRowAndNothingElse) {
    using Area = std::span<const yx::dispatch::DecoderRow> (*)();
    const Area areas[] = {
        yx::dispatch::accountDecoders, yx::dispatch::sipBrandDecoders,
        yx::dispatch::contactDecoders, yx::dispatch::historySmsDecoders,
        yx::dispatch::groupDecoders,   yx::dispatch::chatDecoders,
        yx::dispatch::appCallDecoders, yx::dispatch::telephoneCallDecoders,
    };
    std::map<std::int32_t, yx::dispatch::Decoder> rows;
    // emplace refuses a key that is already there, so a kind listed twice, in one area or across
    // two, fails here.
    for (Area area : areas)
        for (const auto& row : area())
            EXPECT_TRUE(rows.emplace(row.kind, row.handler).second) << "kind " << row.kind;
    // 112 kinds with one receiver, and 191 and 307 whose receiver depends on the message.
    EXPECT_EQ(rows.size(), 114u);
    // Walks the gaps as well as the listed kinds, since a number with no row must give nullptr.
    for (std::int32_t kind = -2; kind <= 405; ++kind) {
        const auto it = rows.find(kind);
        EXPECT_EQ(yx::dispatch::decoderOf(kind), it == rows.end() ? nullptr : it->second)
            << "kind " << kind;
    }
    EXPECT_EQ(yx::dispatch::decoderOf(std::numeric_limits<std::int32_t>::min()), nullptr);
    EXPECT_EQ(yx::dispatch::decoderOf(std::numeric_limits<std::int32_t>::max()), nullptr);
}

// An overlong form spells a code point in more bytes than it needs: C0 AF would decode to 0x2F, a
// plain '/'. F4 90 80 80 would be 0x110000, one past the last code point.
TEST(ResponseDecoders, Utf8Validation) {
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "+15550100", true},
        {"two bytes", "caf\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes, last code point", "\xF4\x8F\xBF\xBF", true},
        {"embedded NUL", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"truncated two-byte", "abc\xC3", false},
        {"truncated four-byte", "\xF0\x9F\x93", false},
        {"overlong two-byte", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"bad continuation", "\xE2\x28\xA1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yx::dispatch::isValidUtf8(c.text), c.valid) << c.name;
    }
}

// Two of the five additions survive. The failed text also shuts out the timestamp and message id
// after it, though both are valid.
TEST(ResponseDecoders, BuilderStopsAtTheFirstInvalidText) {
    const auto record = yx::dispatch::RecordBuilder()
                            .put(kQZMessageType, 9)
                            .text(kQZRemoteNumber, "+15550100")
                            .text(kQZChatMessage, "\xFF")
                            .put(kQZTimestamp, std::int64_t{5})
                            .text(kQZMessageID, "M1")
                            .take();
    EXPECT_EQ(record, (YXResponse{{kQZMessageType, 9}, {kQZRemoteNumber, "+15550100"}}));
}

}  // namespace
