#include "dispatch/ResponseDecoders.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <string>

namespace {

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
