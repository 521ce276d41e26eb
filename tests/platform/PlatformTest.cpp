#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/Value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace yx::platform {
namespace {

TEST(PlatformTest, NewUuidIsUpperCaseVersion4Text) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = newUuid();
        SCOPED_TRACE(id);
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t at = 0; at < id.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                EXPECT_EQ(id[at], '-');
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[at])));
                EXPECT_FALSE(std::islower(static_cast<unsigned char>(id[at])));
            }
        }
        EXPECT_EQ(id[14], '4');                                          // random version
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);  // RFC 4122 variant
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(PlatformTest, Sha256HexIsLowerCaseDigest) {
    const struct {
        std::string input;
        const char* digest;
    } rows[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        // Bytes past an embedded NUL count too.
        {std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.digest);
        EXPECT_EQ(sha256Hex(r.input), r.digest);
    }
}

TEST(PlatformTest, ConsoleGoesToTheInstalledSinkOneLineEach) {
    std::vector<std::string> lines;
    setConsoleSink([&lines](std::string_view line) { lines.emplace_back(line); });

    console("reconnecting...");
    console("Reachability Flag Status: %c%c %s\n", 'W', 'R', "networkStatusForFlags");
    const std::string longText(3000, 'x');  // longer than any fixed buffer
    console("[%s]", longText.c_str());

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "reconnecting...");
    EXPECT_EQ(lines[1], "Reachability Flag Status: WR networkStatusForFlags");
    EXPECT_EQ(lines[2], "[" + longText + "]");

    setConsoleSink(nullptr);
    testing::internal::CaptureStdout();
    console("back on %s", "stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "back on stdout\n");
    EXPECT_EQ(lines.size(), 3u);
}

// The console is the host's stdout by default: a phone number in any line
// (a peer's, the user's) is shown as "<number>", wherever the line puts it.
TEST(PlatformTest, ConsoleLinesShowNoPhoneNumbers) {
    std::vector<std::string> lines;
    setConsoleSink([&lines](std::string_view line) { lines.emplace_back(line); });
    struct Row {
        const char* number;
        const char* shown;
    } rows[] = {
        {"+15553002", "<number>"},
        {"15553002", "<number>"},
        {"919876543210", "<number>"},
        {"[+123456789,Bee]", "[<number>,Bee]"},
        {"id 42 transId 123456", "id 42 transId 123456"},  // short runs stay
        {"a+1234567b", "a<number>b"},
        // The prefix "number: " is eight bytes: a text's first byte starts a
        // word of the scan, and the rows below put runs across word ends.
        {"123456", "123456"},                       // six digits stay
        {"1234567", "<number>"},                    // seven go, the text's whole
        {"12345678", "<number>"},                   // exactly one word
        {"1234567x", "<number>x"},                  // the run ends inside its word
        {"xxxxx1234567xxxx", "xxxxx<number>xxxx"},  // from one word into the next
        {"xxxxxxx1234567", "xxxxxxx<number>"},      // at the end, across words
        {"xxxxxxx123456", "xxxxxxx123456"},         // six across words stay
        {"1234567890123456789012", "<number>"},     // over three words
        {"x12345678x123456x+1234567", "x<number>x123456x<number>"},
        {"1234567+7654321", "<number><number>"},  // the plus between goes
        {"++1234567", "+<number>"},               // only the one plus
        {"\xc3\xa9"
         "1234567\xc3\xa9",
         "\xc3\xa9<number>\xc3\xa9"},  // UTF-8 around
        {"\xe2\x82\xac 12345678 \xe2\x82\xac", "\xe2\x82\xac <number> \xe2\x82\xac"},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7",  // other scripts' digits stay
         "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7"},
        {"/:;@[`{~ 0.9", "/:;@[`{~ 0.9"},  // the bytes beside the digits' range
    };
    for (const Row& r : rows) console("number: %s", r.number);
    console("%s", "1234567 at the start");
    setConsoleSink(nullptr);
    ASSERT_EQ(lines.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(lines[i], std::string("number: ") + rows[i].shown) << rows[i].number;
    EXPECT_EQ(lines.back(), "<number> at the start");
}

// The masking of every line of digits, other bytes and pluses up to a few
// words long, at every offset, against a byte-by-byte reading of the rule.
TEST(PlatformTest, ConsoleMasksAsAByteByByteReadingWould) {
    const auto expected = [](const std::string& line) {
        std::string out;
        for (std::size_t i = 0; i < line.size();) {
            std::size_t end = i;
            while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
            if (end - i >= 7) {
                if (!out.empty() && out.back() == '+') out.pop_back();
                out += "<number>";
            } else {
                out.append(line, i, std::max(end, i + 1) - i);
            }
            i = std::max(end, i + 1);
        }
        return out;
    };
    std::vector<std::string> lines;
    setConsoleSink([&lines](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::string> written;
    std::uint64_t state = 7;
    const char* const alphabet[] = {"0", "5", "9", "+", "a", "/", ":", "\xc3\xa9", "\xe2\x82\xac"};
    for (int n = 0; n < 3000; ++n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::string line;
        const std::size_t length = (state >> 33) % 40;
        std::uint64_t bits = state;
        for (std::size_t i = 0; i < length; ++i) {
            bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
            // Mostly digits, so that runs of every length come up.
            const std::size_t pick = (bits >> 40) % 15;
            line += pick < 9 ? alphabet[pick % 3] : alphabet[pick - 6];
        }
        written.push_back(line);
        console("%s", line.c_str());
    }
    setConsoleSink(nullptr);
    ASSERT_EQ(lines.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(lines[i], expected(written[i])) << written[i];
}

// A record shown whole is the lead, a space and its description, as one line
// with its numbers masked; nothing is built while the console is off.
TEST(PlatformTest, ConsoleDescriptionIsTheMaskedDescription) {
    std::vector<std::string> lines;
    setConsoleSink([&lines](std::string_view line) { lines.emplace_back(line); });
    const yx::Dictionary record{
        {"Number", "+15550002"}, {"Id", 42}, {"Password", "secret"}, {"Name", "Bee\n\x1b[2J"}};
    const auto isSecret = [](std::string_view key) { return key == "Password"; };
    yx::consoleDescription("sendFrameOf", record, isSecret);
    setConsoleOff();
    yx::consoleDescription("sendFrameOf", record, isSecret);
    setConsoleSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "sendFrameOf {Id = 42; Name = \"Bee\\n\\x1b[2J\"; Number = \"<number>\"; "
              "Password = <redacted>}");
    EXPECT_EQ(lines[0].find("+1555"), std::string::npos);
}

TEST(PlatformTest, ConsoleTurnedOffPrintsNothingUntilASinkIsSet) {
    setConsoleOff();
    EXPECT_FALSE(consoleOn());
    testing::internal::CaptureStdout();
    console("nobody reads %s", "this");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    std::vector<std::string> lines;
    setConsoleSink([&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(consoleOn());
    console("read again");
    EXPECT_EQ(lines, std::vector<std::string>{"read again"});

    setConsoleOff();
    setConsoleSink(nullptr);  // stdout, and on
    EXPECT_TRUE(consoleOn());
    testing::internal::CaptureStdout();
    console("on %s", "stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "on stdout\n");
}

TEST(PlatformTest, PathsFollowXdgUntilSet) {
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    ASSERT_FALSE(comm.empty());

    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    ::setenv("XDG_CACHE_HOME", "/cache/home", 1);
    EXPECT_EQ(Paths::applicationId(), comm);
    EXPECT_EQ(Paths::resources(), std::filesystem::path("/data/home") / comm);
    EXPECT_EQ(Paths::documents(), std::filesystem::path("/data/home") / comm / "Documents");
    EXPECT_EQ(Paths::caches(), std::filesystem::path("/cache/home") / comm);

    // Relative or empty XDG values are not valid: the home-folder defaults apply.
    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("XDG_CACHE_HOME", "", 1);
    Paths::setApplicationId("com.example.app");
    EXPECT_EQ(Paths::resources(), "/home/tester/.local/share/com.example.app");
    EXPECT_EQ(Paths::documents(), "/home/tester/.local/share/com.example.app/Documents");
    EXPECT_EQ(Paths::caches(), "/home/tester/.cache/com.example.app");

    Paths::setResources("/r");
    Paths::setDocuments("/d");
    Paths::setCaches("/c");
    EXPECT_EQ(Paths::resources(), "/r");
    EXPECT_EQ(Paths::documents(), "/d");
    EXPECT_EQ(Paths::caches(), "/c");
    EXPECT_EQ(Paths::applicationId(), "com.example.app");
}

// Counts how often a log argument is evaluated.
int countedArgument(int& evaluations) {
    ++evaluations;
    return 42;
}

TEST(LogTest, WithoutSinkArgumentsAreNotEvaluated) {
    log::setSink(nullptr);
    int evaluations = 0;
    EXPECT_FALSE(log::enabled());
    YX_LOG("value %d", countedArgument(evaluations));
    EXPECT_EQ(evaluations, 0);

    std::vector<std::string> messages;
    log::setSink([&messages](const log::Record& r) { messages.emplace_back(r.message); });
    EXPECT_TRUE(log::enabled());
    YX_LOG("value %d", countedArgument(evaluations));
    EXPECT_EQ(evaluations, 1);

    log::setSink(nullptr);
    YX_LOG("value %d", countedArgument(evaluations));
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(messages, std::vector<std::string>{"value 42"});
}

TEST(LogTest, SinkGetsSourcePlaceAndFormattedText) {
    std::vector<log::Record> records;
    std::vector<std::string> texts;  // the record's view lives only for the call
    log::setSink([&](const log::Record& r) {
        records.push_back(r);
        texts.emplace_back(r.message);
    });

    const int line = __LINE__ + 1;
    YX_LOG("::VUDEVE:: %s:%d %.2f", "chat", 9, 0.5);
    const std::string longText(5000, 'y');
    YX_LOG("long %s end", longText.c_str());
    log::setSink(nullptr);

    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].file, __FILE__);
    EXPECT_STREQ(records[0].function, "TestBody");
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(texts[0], "::VUDEVE:: chat:9 0.50");
    EXPECT_EQ(texts[1], "long " + longText + " end");
}

// One call site logging lines of changing lengths, around and far beyond the
// stack buffer: each arrives whole, whatever the site's previous line was.
TEST(LogTest, LongLinesFromOneSiteArriveWholeWhateverTheirLength) {
    std::vector<std::string> texts;
    log::setSink([&](const log::Record& r) { texts.emplace_back(r.message); });
    const std::size_t lengths[] = {2000, 10, 5000, 5000, 5600, 3000, 1023, 1024, 70000, 0};
    // One site the log puts together itself, one it leaves to vsnprintf (%zu).
    for (std::size_t length : lengths) YX_LOG("<%s>", std::string(length, 'z').c_str());
    for (std::size_t length : lengths) YX_LOG("<%s|%zu>", std::string(length, 'z').c_str(), length);
    log::setSink(nullptr);

    ASSERT_EQ(texts.size(), 2 * std::size(lengths));
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        const std::string text(lengths[i], 'z');
        EXPECT_EQ(texts[i], "<" + text + ">") << "line " << i;
        EXPECT_EQ(texts[std::size(lengths) + i],
                  "<" + text + "|" + std::to_string(lengths[i]) + ">")
            << "line " << i;
    }
}

// Verbose lines pass only while verbose logging is on, and never without a sink.
TEST(LogTest, VerboseLinesPassOnlyWhileVerboseIsOn) {
    std::vector<std::string> texts;
    log::setSink([&](const log::Record& r) { texts.emplace_back(r.message); });
    YX_LOG_VERBOSE("detail %d", 1);
    YX_LOG("always");
    log::setVerbose(true);
    YX_LOG_VERBOSE("detail %d", 2);
    log::setVerbose(false);
    YX_LOG_VERBOSE("detail %d", 3);
    log::setSink(nullptr);
    log::setVerbose(true);
    EXPECT_FALSE(log::verboseEnabled());
    log::setVerbose(false);
    EXPECT_EQ(texts, (std::vector<std::string>{"always", "detail 2"}));
}

// Lines read exactly as printf writes them, whether the log puts them together
// itself (only %s, %d and %%) or leaves them to vsnprintf.
TEST(LogTest, LinesReadAsPrintfWritesThem) {
    std::vector<std::string> texts;
    log::setSink([&](const log::Record& r) { texts.emplace_back(r.message); });
    // Unknown to the compiler, so that it does not warn about a null %s.
    const char* none = std::getenv("YX_TEST_VARIABLE_THAT_IS_NEVER_SET");
    const std::string longText(3000, 'q');
    int cases = 0;
#define EXPECT_LOGGED_AS_PRINTF(...)                           \
    do {                                                       \
        char expected[8192];                                   \
        std::snprintf(expected, sizeof expected, __VA_ARGS__); \
        texts.clear();                                         \
        YX_LOG(__VA_ARGS__);                                   \
        ASSERT_EQ(texts.size(), 1u);                           \
        EXPECT_EQ(texts[0], expected) << "case " << cases;     \
        ++cases;                                               \
    } while (0)
    EXPECT_LOGGED_AS_PRINTF("no conversion");
    EXPECT_LOGGED_AS_PRINTF("%s", "");
    EXPECT_LOGGED_AS_PRINTF("Server -> Client %s %d", "stChatReq { }", 9);
    EXPECT_LOGGED_AS_PRINTF("%d%d%s%%%s", INT_MIN, INT_MAX, "a", "b");
    EXPECT_LOGGED_AS_PRINTF("100%% of %d", 0);
    EXPECT_LOGGED_AS_PRINTF("long %s end %d", longText.c_str(), -1);
    EXPECT_LOGGED_AS_PRINTF("%d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7);  // more numbers than kept
    EXPECT_LOGGED_AS_PRINTF("<%s|%s|%s|%s|%s|%s|%s|%s|%s>",                // more pieces than kept
                            "1", "2", "3", "4", "5", "6", "7", "8", "9");
    EXPECT_LOGGED_AS_PRINTF("[%5d|%-4s|%zu|%lld|%.*s|%x]", 42, "ab", std::size_t{7}, -5LL, 2, "xyz",
                            255u);
    EXPECT_LOGGED_AS_PRINTF("%s and %d", none, 3);
    // Each part of a directive: flags, '*' widths (a negative one aligns left),
    // precisions, lengths, and every conversion the full formatter prints.
    EXPECT_LOGGED_AS_PRINTF("[%+d|% d|%05d|%#x|%#o|%-6d|%*d|%*d|%.3d]", 7, 7, 42, 255u, 8u, -3, 5,
                            12, -5, 12, 9);
    EXPECT_LOGGED_AS_PRINTF("[%hhd|%hd|%ld|%jd|%td|%lld]", static_cast<signed char>(-56),
                            static_cast<short>(-300), -70000L, std::intmax_t{-1},
                            std::ptrdiff_t{-2}, LLONG_MIN);
    EXPECT_LOGGED_AS_PRINTF("[%hhu|%hu|%lu|%llu|%ju|%zx|%X]", static_cast<unsigned char>(200),
                            static_cast<unsigned short>(60000), 4000000000UL, ULLONG_MAX,
                            std::uintmax_t{5}, std::size_t{4096}, 0xBEEFu);
    EXPECT_LOGGED_AS_PRINTF("[%.2f|%e|%g|%Lf|%a|%c|%p]", 0.125, 1e10, 0.0001, 1.5L, 1.0, 'z',
                            static_cast<void*>(&cases));
    EXPECT_LOGGED_AS_PRINTF("[%.3s|%.6s|%-*s|%.*s|%8.3s]", none, none, 4, "ab", -1, "whole",
                            "abcdef");
#undef EXPECT_LOGGED_AS_PRINTF
    log::setSink(nullptr);
}

// What a peer chose (ids, keys, names) can neither forge a record nor drive a
// terminal: every control byte an argument brings is written \xHH, in the log
// and on the console alike, whatever the conversion; the format's own line
// breaks stay.
TEST(LogTest, ArgumentsControlBytesAreEscapedTheFormatsOwnAreKept) {
    std::vector<std::string> records;
    std::vector<std::string> lines;
    log::setSink([&](const log::Record& r) { records.emplace_back(r.message); });
    setConsoleSink([&](std::string_view line) { lines.emplace_back(line); });
    const std::string hostile =
        "id\n2026 fake record\x1b]0;title\x07\x1b[2J\r\x7f\x01"
        "end";
    const std::string escaped =
        "id\\x0a2026 fake record\\x1b]0;title\\x07\\x1b[2J\\x0d\\x7f\\x01end";
    const std::string_view view(hostile.data(), 3);  // "id\n", not terminated
    // Put together by the log itself (only %s, %d and %%).
    YX_LOG("message %s refused", hostile.c_str());
    YX_LOG("\n");
    YX_LOG("a %s\nb %d %%", hostile.c_str(), 7);
    // Left to the full formatter (other conversions, widths, precision).
    YX_LOG("%zu: %s", hostile.size(), hostile.c_str());
    YX_LOG("[%.*s|%c|%5s|%-4s]\n", static_cast<int>(view.size()), view.data(), '\x1b', "\t", "\n");
    YX_LOG("%lld %s %x", -5LL, "\x1b[31m", 255u);
    log::setSink(nullptr);
    EXPECT_EQ(records, (std::vector<std::string>{
                           "message " + escaped + " refused",
                           "\n",
                           "a " + escaped + "\nb 7 %",
                           std::to_string(hostile.size()) + ": " + escaped,
                           "[id\\x0a|\\x1b|    \\x09|\\x0a   ]\n",
                           "-5 \\x1b[31m ff",
                       }));

    console("key %s\n", hostile.c_str());
    console("%zu %.*s", std::size_t{1}, static_cast<int>(view.size()), view.data());
    setConsoleSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "key " + escaped);
    EXPECT_EQ(lines[1], "1 id\\x0a");
}

// Records written while a LockedLogging region holds its mutex reach the sink
// after the unlock, in order and on the same thread, so a sink may take that
// mutex itself; nested regions flush once, at the outermost end.
TEST(LogTest, LockedRegionHandsRecordsToTheSinkAfterUnlock) {
    std::mutex sdkLock;
    std::vector<std::string> seen;
    bool lockFreeInSink = true;
    log::setSink([&](const log::Record& r) {
        // A sink calling back into the SDK takes the SDK's lock.
        std::unique_lock probe(sdkLock, std::try_to_lock);
        if (!probe.owns_lock()) lockFreeInSink = false;
        seen.emplace_back(r.message);
    });
    {
        log::LockedLogging<std::mutex> guard(sdkLock);
        YX_LOG("first %d", 1);
        {
            log::HoldRecords inner;
            YX_LOG("second");
        }
        EXPECT_TRUE(seen.empty()) << "a record reached the sink inside the locked region";
        YX_LOG("third");
    }
    YX_LOG("after");
    log::setSink(nullptr);
    EXPECT_TRUE(lockFreeInSink);
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second", "third", "after"}));
}

// Log calls on several threads while the sink is replaced and removed: every
// call reaches a whole sink or none, and no sink runs after it was replaced
// and its last call returned.
TEST(LogConcurrencyTest, SinkReplacedWhileThreadsLog) {
    std::atomic<int> delivered{0};
    std::atomic<int> writersDone{0};
    auto makeSink = [&delivered](int tag) {
        auto alive = std::make_shared<std::string>("sink " + std::to_string(tag));
        return [&delivered, alive](const log::Record& r) {
            // Touch the sink's own state and the record to expose use after free.
            if (!alive->empty() && !r.message.empty())
                delivered.fetch_add(1, std::memory_order_relaxed);
        };
    };
    log::setSink(makeSink(0));

    constexpr int kWriters = 4;
    constexpr int kLines = 5000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&writersDone, t] {
            for (int i = 0; i < kLines; ++i) YX_LOG("writer %d line %d", t, i);
            writersDone.fetch_add(1);
        });
    }
    // Keep swapping for as long as the writers run (bounded in rounds).
    for (int round = 1; round <= 1000000 && writersDone.load() < kWriters; ++round) {
        log::setSink(round % 5 == 0 ? log::Sink() : log::Sink(makeSink(round)));
    }
    for (auto& w : writers) w.join();
    log::setSink(nullptr);
    EXPECT_LE(delivered.load(), kWriters * kLines);
}

}  // namespace
}  // namespace yx::platform
