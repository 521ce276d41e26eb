#include "calls/IceCandidateJson.h"

#include "support/Capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::calls {
namespace {

const IceCandidateText kRelay{
    "candidate:3 1 UDP 16777215 127.0.0.1 49152 typ relay raddr 0.0.0.0 rport 0", "audio0", 0};

TEST(IceCandidateJson, WritesPrettyTextThatReadsBack) {
    const std::string text = iceCandidateJson(kRelay);
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed: " << text;
    EXPECT_NE(text.find("\"ice\""), std::string::npos);
    EXPECT_EQ(parseIceCandidateJson(text), kRelay);

    const IceCandidateText odd{"candidate:1 1 udp 1 \"quoted\" \\ \xC3\xA9", "", 7};
    EXPECT_EQ(parseIceCandidateJson(iceCandidateJson(odd)), odd);
    // Bytes that are not UTF-8 are replaced instead of failing the write.
    const auto replaced = parseIceCandidateJson(iceCandidateJson({"candidate:\xFF", "v", 1}));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->sdpMid, "v");
}

TEST(IceCandidateJson, ReadsAnyOrderAndWhitespace) {
    const std::string line = kRelay.candidate;
    const std::vector<std::string> texts = {
        R"({"ice":{"candidate":")" + line + R"(","sdpMid":"audio0","sdpMLineIndex":0}})",
        R"({"ice":{"sdpMLineIndex":0,"sdpMid":"audio0","candidate":")" + line + R"("}})",
        "\r\n\t{ \"ice\" :\n  {\n    \"sdpMid\" : \"audio0\",\n    \"sdpMLineIndex\" : 0,\n"
        "    \"candidate\" : \"" +
            line + "\"\n  }\n}\n  ",
        R"({"other":1,"ice":{"extra":[1,2],"sdpMLineIndex":0,"candidate":")" + line +
            R"(","sdpMid":"audio0"}})",
    };
    for (const std::string& text : texts) EXPECT_EQ(parseIceCandidateJson(text), kRelay) << text;

    // A missing or non-text mid reads as empty.
    for (const std::string text :
         {R"({"ice":{"candidate":"c","sdpMLineIndex":1}})",
          R"({"ice":{"candidate":"c","sdpMid":null,"sdpMLineIndex":1}})"}) {
        EXPECT_EQ(parseIceCandidateJson(text), (IceCandidateText{"c", "", 1})) << text;
    }
}

TEST(IceCandidateJson, SkipsElementsItCannotUse) {
    struct Case {
        std::string text;
        std::string reason;
    };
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
        test::LogCapture log;
        EXPECT_EQ(parseIceCandidateJson(c.text), std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ICE candidate skipped: " + c.reason});
    }
    // The largest index still reads.
    EXPECT_EQ(parseIceCandidateJson(R"({"ice":{"candidate":"c","sdpMLineIndex":2147483647}})")
                  ->sdpMLineIndex,
              2147483647);
}

}  // namespace
}  // namespace yx::calls
