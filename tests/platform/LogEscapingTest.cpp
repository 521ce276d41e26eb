#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/Value.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::platform {
namespace {

// A terminal takes the C1 controls (U+0080..U+009F, U+009B among them: the
// 8-bit CSI), and, where it reads bytes, a raw byte 0x80..0x9F, as it takes
// ESC; a log reader takes U+0085, U+2028 and U+2029 as line breaks. So a
// peer's text brings none of them raw into a record, whichever way the record
// is made: each of their bytes is written \xHH, while other UTF-8 text, its
// continuation bytes 0x80..0x9F included, is kept as sent.
TEST(LogEscapingTest, EightBitControlsAndUnicodeLineBreaksAreEscapedOnEveryPath) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"csi \xc2\x9b"
         "31m red",
         "csi \\xc2\\x9b31m red"},
        {"next\xc2\x85line", "next\\xc2\\x85line"},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
        {"first \xc2\x80 and last \xc2\x9f C1", "first \\xc2\\x80 and last \\xc2\\x9f C1"},
        // Not UTF-8: the raw byte is what a byte-reading terminal acts on.
        {"raw \x9b"
         "2J",
         "raw \\x9b2J"},
        {"latin-1 caf\xe9 \x85", "latin-1 caf\xe9 \\x85"},
        {"overlong \xc0\x9b", "overlong \xc0\\x9b"},
        {"cut \xe2\x80", "cut \xe2\\x80"},
        // Across the 8-byte steps the scan takes (letters: the console shows
        // long runs of digits as <number>).
        {"abcdefg\xc2\x9b"
         "hi",
         "abcdefg\\xc2\\x9bhi"},
        {"123456\xe2\x80\xa8", "123456\\xe2\\x80\\xa8"},
        {"ABCDEFGHIJabcdefg\xe2\x80\xa9", "ABCDEFGHIJabcdefg\\xe2\\x80\\xa9"},
        {"a longer plain text, then \xc2\x85 and more plain text after it",
         "a longer plain text, then \\xc2\\x85 and more plain text after it"},
        // Kept: characters whose bytes only look like C1 controls.
        {"\xc4\x9b \xc2\xa0 \xe2\x80\xa7 \xe2\x80\xaa \xf0\x9f\x98\x80 \xe2\x80\x9c",
         "\xc4\x9b \xc2\xa0 \xe2\x80\xa7 \xe2\x80\xaa \xf0\x9f\x98\x80 \xe2\x80\x9c"},
        {"abcdefg\xc4\x9b end", "abcdefg\xc4\x9b end"},
    };

    std::vector<std::string> records;
    std::vector<std::string> lines;
    log::setSink([&](const log::Record& r) { records.emplace_back(r.message); });
    setConsoleSink([&](std::string_view line) { lines.emplace_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        records.clear();
        lines.clear();
        YX_LOG("%s", c.in.c_str());                                   // put together by the log
        YX_LOG("%1s|%d", c.in.c_str(), 1);                            // the full formatter
        YX_LOG("%.*s", static_cast<int>(c.in.size()), c.in.c_str());  // bounded by a precision
        YX_LOG("%1$s", c.in.c_str());                                 // printed whole
        console("%s", c.in.c_str());
        EXPECT_EQ(records, (std::vector<std::string>{c.out, c.out + "|1", c.out, c.out}));
        EXPECT_EQ(lines, std::vector<std::string>{c.out});
        EXPECT_EQ(escapedForLog(c.in), c.out);
        EXPECT_EQ(Value(c.in).description(), "\"" + c.out + "\"");
        EXPECT_EQ(describe(Dictionary{{c.in, 1}}), "{" + c.out + " = 1}");
    }
    // A quoted value names its quotes and backslashes, short or long.
    EXPECT_EQ(Value("a \"long\" value \\ then \xc2\x85").description(),
              "\"a \\\"long\\\" value \\\\ then \\xc2\\x85\"");
    EXPECT_EQ(escapedForLog("a long \\ value \"kept\" \xe2\x80\xa8"),
              "a long \\\\ value \"kept\" \\xe2\\x80\\xa8");
    records.clear();
    YX_LOG("%c%c%c", '\x9b', '\x85', '\xa0');
    EXPECT_EQ(records, std::vector<std::string>{"\\x9b\\x85\xa0"});
    log::setSink(nullptr);
    setConsoleSink(nullptr);
}

}  // namespace
}  // namespace yx::platform
