/*
 * Checks that an ICE candidate written as JSON parses back to the same fields, that parsing
 * accepts varied member order and whitespace, and that unusable text gives nullopt with one log
 * line naming the reason. The helpers flatten candidates into tuples, so a single comparison
 * covers every field. The tests share only the constant kRelay and can run in any order.
 */
#include "calls/IceCandidateJson.h"

#include "support/Capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace yx::calls {
namespace {

// rtc::IceCandidate as a comparable tuple, for expectations.
using Fields = std::tuple<std::string, int, std::optional<std::string>>;
// Keeps a failed parse as nullopt, so one comparison shows both that a candidate came out and what
// it holds.
std::optional<Fields> fields(const std::optional<rtc::IceCandidate>& c) {
    if (!c) return std::nullopt;
    return Fields{c->sdp, c->sdpMLineIndex, c->sdpMid};
}
// Gives the expected side. An empty optional never equals a plain Fields value, so a failed parse
// cannot pass.
Fields fields(const rtc::IceCandidate& c) {
    return {c.sdp, c.sdpMLineIndex, c.sdpMid};
}

// Its sdp is also pasted unescaped into raw JSON below, so it must hold no quote, backslash or
// control character.
const rtc::IceCandidate kRelay{
    "candidate:3 1 UDP 16777215 127.0.0.1 49152 typ relay raddr 0.0.0.0 rport 0", 0, "audio0"};

TEST(IceCandidateJson, WritesPrettyTextThatReadsBack) {
    const std::string text = iceCandidateJson(kRelay);
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed: " << text;
    EXPECT_NE(text.find("\"ice\""), std::string::npos);
    EXPECT_EQ(fields(parseIceCandidateJson(text)), fields(kRelay));

    // Quotes, a backslash and a two-byte UTF-8 letter all need to survive the trip, and an empty
    // mid that is present must not come back as nullopt.
    const rtc::IceCandidate odd{"candidate:1 1 udp 1 \"quoted\" \\ \xC3\xA9", 7, ""};
    EXPECT_EQ(fields(parseIceCandidateJson(iceCandidateJson(odd))), fields(odd));
    // An absent mid goes out as "".
    EXPECT_EQ(fields(parseIceCandidateJson(iceCandidateJson({"c", 2, std::nullopt}))),
              (Fields{"c", 2, ""}));
    // Bytes that are not UTF-8 are replaced instead of failing the write.
    const auto replaced = parseIceCandidateJson(iceCandidateJson({"candidate:\xFF", 1, "v"}));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->sdpMid, "v");
}

TEST(IceCandidateJson, ReadsAnyOrderAndWhitespace) {
    const std::string line = kRelay.sdp;
    // In turn: index last, candidate last, whitespace between the tokens, and unknown members both
    // beside "ice" and inside it.
    const std::vector<std::string> texts = {
        R"({"ice":{"candidate":")" + line + R"(","sdpMid":"audio0","sdpMLineIndex":0}})",
        R"({"ice":{"sdpMLineIndex":0,"sdpMid":"audio0","candidate":")" + line + R"("}})",
        "\r\n\t{ \"ice\" :\n  {\n    \"sdpMid\" : \"audio0\",\n    \"sdpMLineIndex\" : 0,\n"
        "    \"candidate\" : \"" +
            line + "\"\n  }\n}\n  ",
        R"({"other":1,"ice":{"extra":[1,2],"sdpMLineIndex":0,"candidate":")" + line +
            R"(","sdpMid":"audio0"}})",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(fields(parseIceCandidateJson(text)), fields(kRelay)) << text;

    // A missing or non-text mid reads as absent.
    for (const std::string text :
         {R"({"ice":{"candidate":"c","sdpMLineIndex":1}})",
          R"({"ice":{"candidate":"c","sdpMid":null,"sdpMLineIndex":1}})"}) {
        EXPECT_EQ(fields(parseIceCandidateJson(text)), (Fields{"c", 1, std::nullopt})) << text;
    }
}

TEST(IceCandidateJson, SkipsElementsItCannotUse) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Grouped by how far parsing gets: the text, the "ice" object, the candidate, then the index.
    // 2147483648 is one more than a 32-bit int holds, so it is refused instead of wrapping to a
    // negative index.
    const std::vector<Case> cases = {
        {"", "not JSON"},
        {"{\"ice\":", "not JSON"},
        {"candidate:1 1 UDP 1 127.0.0.1 1 typ host", "not JSON"},
        {"[1,2]", "no \"ice\" object"},
        {"\"ice\"", "no \"ice\" object"},
        {R"({"candidate":"c","sdpMLineIndex":0})", "no \"ice\" object"},
        {R"({"ice":"c"})", "no \"ice\" object"},
        {R"({"ice":{"sdpMLineIndex":0}})", "\"candidate\" is not text"},
        {R"({"ice":{"candidate":5,"sdpMLineIndex":0}})", "\"candidate\" is not text"},
        {R"({"ice":{"candidate":"c"}})", "\"sdpMLineIndex\" is not a line index"},
        {R"({"ice":{"candidate":"c","sdpMLineIndex":"0"}})",
         "\"sdpMLineIndex\" is not a line index"},
        {R"({"ice":{"candidate":"c","sdpMLineIndex":0.5}})",
         "\"sdpMLineIndex\" is not a line index"},
        {R"({"ice":{"candidate":"c","sdpMLineIndex":-1}})",
         "\"sdpMLineIndex\" is not a line index"},
        {R"({"ice":{"candidate":"c","sdpMLineIndex":2147483648}})",
         "\"sdpMLineIndex\" is not a line index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh capture for each case: comparing the whole list then demands exactly one line,
        // with nothing left from the case before.
        test::LogCapture log;
        EXPECT_EQ(fields(parseIceCandidateJson(c.text)), std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ICE candidate skipped: " + c.reason});
    }
    // The largest index still reads.
    EXPECT_EQ(parseIceCandidateJson(R"({"ice":{"candidate":"c","sdpMLineIndex":2147483647}})")
                  ->sdpMLineIndex,
              2147483647);
}

}  // namespace
}  // namespace yx::calls
