// A call's recording is its peer connection's event log: JSON lines of states and
// once-a-second statistics, no media and no secrets, never past its cap.

#include "rtc/CallHarness.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// Reads the file once and splits that one copy, so the text in whole and the lines returned agree
// even while the engine is still appending. A file that can't be opened gives no lines and an
// empty whole. A last line without its newline is returned too, so a caller reading a live log may
// get half a record.
std::vector<std::string> readLines(const std::filesystem::path& path,
                                   std::string* whole = nullptr) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (whole) *whole = buffer.str();
    std::vector<std::string> lines;
    for (std::string line; std::getline(buffer, line);) lines.push_back(line);
    return lines;
}

// Takes the first password in the SDP, or an empty string if there is none.
std::string icePasswordOf(const std::string& sdp) {
    auto pos = sdp.find("a=ice-pwd:");
    if (pos == std::string::npos) return {};
    // Skips the 10 characters of the marker. If no line ending follows, the count becomes huge and
    // substr stops at the end of the text.
    pos += 10;
    return sdp.substr(pos, sdp.find_first_of("\r\n", pos) - pos);
}

TEST(RecordingTest, EventLogHoldsStatesInOrderAndGrowingStatsWithoutSecrets) {
    CallPair call;
    if (!call.turn.running()) YX_SKIP() << call.turn.error();
    ASSERT_TRUE(call.ok);
    TempDir dir("yx-rec");
    const auto path = dir / "2F1E8D3C-0000-4000-8000-000000000001";
    call.prepare(false);
    // Logging starts before negotiation, or the have-local-offer state that the order check needs
    // would be missed.
    ASSERT_TRUE(call.caller->pc->startRtcEventLogWithFilePath(path.string(), 5000000));
    ASSERT_TRUE(call.negotiate(false));
    // Stop once the log shows the path connected and the sent audio counted up
    // over three stats lines; on a loaded machine media may start late.
    const auto logShowsMedia = [&] {
        bool connected = false;
        std::vector<std::uint64_t> counts;
        // Each poll rereads the whole file from the start, so connected and counts are rebuilt
        // every time.
        for (const auto& line : readLines(path)) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            // The engine may be in the middle of writing this line. Parsing without exceptions
            // yields a discarded value, and the next poll sees the line whole.
            if (j.is_discarded()) continue;
            const std::string event = j.value("event", "");
            if (event == "ice-connection-state" && j.value("state", "") == "connected")
                connected = true;
            if (event != "stats") continue;
            std::uint64_t n = 0;
            for (const auto& st : j["streams"])
                if (st["direction"] == "outbound" && st["kind"] == "audio")
                    n += st["packets"].get<std::uint64_t>();
            counts.push_back(n);
        }
        // Counts of 0, 0, 40 pass, while 0, 0, 0 keep waiting: the lines arrive but no audio has
        // left yet.
        return connected && counts.size() >= 3 && counts.front() < counts.back();
    };
    ASSERT_TRUE(waitUntil(logShowsMedia));
    call.caller->pc->stopRtcEventLog();
    const auto sizeAtStop = std::filesystem::file_size(path);
    // Longer than the one-second statistics interval, so a timer still running would have added a
    // line.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(std::filesystem::file_size(path), sizeAtStop) << "nothing after stop";

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string whole;
    std::vector<std::string> order;
    std::vector<std::uint64_t> sent;
    for (const auto& line : readLines(path, &whole)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        // The log is stopped now, so unlike in the poll above a line that does not parse is a
        // failure.
        ASSERT_FALSE(j.is_discarded()) << line;
        const std::string event = j.value("event", "");
        if (event == "signaling-state" || event == "ice-connection-state") {
            order.push_back(event + " " + j.value("state", ""));
        } else if (event == "stats") {
            std::uint64_t n = 0;
            for (const auto& s : j["streams"]) {
                if (s["direction"] == "outbound" && s["kind"] == "audio")
                    n += s["packets"].get<std::uint64_t>();
            }
            sent.push_back(n);
        }
    }
    // Position of the first such entry, or order.size() if it never came. A missing state thus
    // compares as later than every recorded one, which is why some positions are also checked
    // against the size.
    auto at = [&](const std::string& what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    ASSERT_LT(at("signaling-state have-local-offer"), static_cast<long>(order.size()));
    EXPECT_LT(at("signaling-state have-local-offer"), at("signaling-state stable"));
    EXPECT_LT(at("ice-connection-state checking"), at("ice-connection-state connected"));
    EXPECT_LT(at("ice-connection-state connected"), static_cast<long>(order.size()));
    ASSERT_GE(sent.size(), 3u);
    EXPECT_LT(sent.front(), sent.back());
    // Equal neighbours are allowed, since a second may pass without a new packet being counted.
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));

    const auto localPwd = icePasswordOf(call.offerText);
    const auto remotePwd = icePasswordOf(call.answerText);
    // An empty password would be found at position 0 of any text, and the search below would fail
    // for the wrong reason.
    ASSERT_FALSE(localPwd.empty());
    EXPECT_EQ(whole.find(localPwd), std::string::npos);
    EXPECT_EQ(whole.find(remotePwd), std::string::npos);
    EXPECT_EQ(whole.find("ice-pwd"), std::string::npos);
    EXPECT_EQ(whole.find("fingerprint"), std::string::npos);
    EXPECT_EQ(whole.find(call.turn.password()), std::string::npos);
}

TEST(RecordingTest, SmallCapEndsAtALineBoundaryAndASecondStartOpensANewFile) {
    CallPair call;
    if (!call.turn.running()) YX_SKIP() << call.turn.error();
    ASSERT_TRUE(call.ok);
    TempDir dir("yx-rec");
    const auto first = dir / "first";
    const auto second = dir / "second";
    constexpr std::int64_t kCap = 700;
    call.prepare(false);
    ASSERT_TRUE(call.caller->pc->startRtcEventLogWithFilePath(first.string(), kCap));
    ASSERT_TRUE(call.negotiate(false));
    // With a cap of 700 this waits until more than 500 bytes are written.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::file_size(first) > kCap - 200; }));
    std::this_thread::sleep_for(1200ms);  // one more stats line would not fit
    // No stop comes first: starting again must itself switch files.
    ASSERT_TRUE(call.caller->pc->startRtcEventLogWithFilePath(second.string(), kCap));

    std::string whole;
    auto lines = readLines(first, &whole);
    EXPECT_LE(static_cast<std::int64_t>(whole.size()), kCap);
    ASSERT_FALSE(whole.empty());
    // Together with the size limit this shows that a record which does not fit is left out whole,
    // not cut.
    EXPECT_EQ(whole.back(), '\n');
    for (const auto& l : lines)
        EXPECT_FALSE(nlohmann::json::parse(l, nullptr, false).is_discarded()) << l;

    // Ensures there is a last character to look at below.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::file_size(second) > 0; }));
    call.caller->pc->close();  // close finalises the recording
    // Measured straight after close returns, so anything written later shows up as a difference.
    const auto closedSize = std::filesystem::file_size(second);
    std::string tail;
    readLines(second, &tail);
    EXPECT_EQ(tail.back(), '\n');
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(std::filesystem::file_size(second), closedSize);
    EXPECT_EQ(std::filesystem::file_size(first), whole.size())
        << "the first file is left as it was";
}

// Two separate refusals: a folder that does not exist on an open connection, then a closed
// connection whatever the path.
TEST(RecordingTest, UnwritablePathIsRefused) {
    auto factory = rtc::createGstPeerConnectionFactory(testEngineOptions(440));
    ASSERT_NE(factory, nullptr);
    auto pc = factory->peerConnectionWithConfiguration({}, {}, {});
    EXPECT_FALSE(pc->startRtcEventLogWithFilePath("/nonexistent-folder/x", 1000));
    pc->close();
    EXPECT_FALSE(pc->startRtcEventLogWithFilePath("/tmp/never-written", 1000)) << "closed";
}

}  // namespace
}  // namespace yx::test
