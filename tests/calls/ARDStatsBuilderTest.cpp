// Bitrates, report routing and the overlay text, on a manual media clock.

#include <ARDBitrateTracker.h>
#include <ARDStatsBuilder.h>
#include <ARDStatsView.h>

#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using yx::platform::ManualTimeSource;

// The unit changes strictly above 1,000 and 1,000,000, so the limits themselves stay in the
// smaller unit. Mbps has two decimals and Kbps none, which is why 1,000,001 reads "1.00Mbps" but
// 1,000,000 reads "1000Kbps".
TEST(ARDBitrateTrackerTest, BitrateTexts) {
    const struct {
        double bitrate;
        const char* text;
    } cases[] = {
        {2500000, "2.50Mbps"}, {1000001, "1.00Mbps"}, {1000000, "1000Kbps"},  // not above 1,000,000
        {1500, "2Kbps"},                                                      // 1.5 rounded
        {1001, "1Kbps"},       {1000, "1000bps"},                             // not above 1,000
        {999, "999bps"},       {0, "0bps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ARDBitrateTracker::bitrateStringForBitrate(c.bitrate), c.text) << c.bitrate;
}

// A rate is the growth in bytes times 8, divided by the seconds since the previous count. The
// first count has nothing to compare with and leaves the rate at 0. The manual clock makes the
// intervals exact.
TEST(ARDBitrateTrackerTest, RatesFromSuccessiveCounts) {
    auto clock = std::make_shared<ManualTimeSource>();
    ARDBitrateTracker tracker(clock);
    tracker.updateBitrateWithCurrentByteCount(1000);  // primes only
    EXPECT_EQ(tracker.bitrate(), 0);
    clock->advance(std::chrono::seconds(2));
    tracker.updateBitrateWithCurrentByteCount(3000);
    EXPECT_DOUBLE_EQ(tracker.bitrate(), 8000);  // 2000 bytes * 8 / 2 s
    EXPECT_EQ(tracker.bitrateString(), "8Kbps");

    // A smaller count keeps the rate and only moves the base...
    clock->advance(std::chrono::seconds(1));
    tracker.updateBitrateWithCurrentByteCount(500);
    EXPECT_DOUBLE_EQ(tracker.bitrate(), 8000);
    // ...from which the next rate is taken: 1000 bytes * 8 / 0.5 s.
    clock->advance(milliseconds(500));
    // The smaller count moved the time base as well as the byte base. Had the time stayed behind,
    // the interval would be 1.5 s and the rate about 5333.
    tracker.updateBitrateWithCurrentByteCount(1500);
    EXPECT_DOUBLE_EQ(tracker.bitrate(), 16000);

    // An equal count keeps it too.
    clock->advance(std::chrono::seconds(1));
    // No growth in a second would work out as 0, so keeping 16000 means that a stalled stream
    // still shows its last rate.
    tracker.updateBitrateWithCurrentByteCount(1500);
    EXPECT_DOUBLE_EQ(tracker.bitrate(), 16000);
}

// Where a report goes depends on its type, its id and the keys among its values, so each test
// spells out all three.
ARDStatsReport report(std::string type, std::string id, std::map<std::string, std::string> values) {
    return {std::move(type), std::move(id), std::move(values)};
}

class ARDStatsBuilderTest : public testing::Test {
  protected:
    // Kept by the fixture as well as given to the builder, so that a test can move the time
    // between two rounds of reports. It must stay declared before the builder, whose initialiser
    // reads it.
    std::shared_ptr<ManualTimeSource> clock_ = std::make_shared<ManualTimeSource>();
    // The CPU figure comes from a supplied function; a fixed 42 keeps the whole text predictable.
    ARDStatsBuilder builder_{clock_, [] { return 42L; }};
};

// The text before any report: figures not yet received read "(null)", while the average is a
// computed 0. The space after the AvgQP line break belongs to the text, so the VR line starts with
// it.
constexpr char kNothingYet[] =
    "(cpu)42%\n"
    "CN (null)ms | (null)->(null)/(null) | (s)(null) | (r)(null)\n"
    "VS (input) (null)x(null)@(null)fps | (sent) (null)x(null)@(null)fps\n"
    "VS (enc) (null)/(null) | (sent) (null)/(null) | (null)ms | (null)\n"
    "AvgQP (past 0 encoded frames) = 0\n "
    "VR (recv) (null)x(null)@(null)fps | (decoded)(null) | (output)(null)fps | "
    "(null)/(null) | (null)ms\n"
    "AS (null) | (null)\n"
    "AR (null) | (null) | (null)ms | (expandrate)(null)";

TEST_F(ARDStatsBuilderTest, UnsetFiguresReadNull) {
    EXPECT_EQ(builder_.statsString(), kNothingYet);
}

// Reports that go nowhere leave the text as it was.
TEST_F(ARDStatsBuilderTest, IgnoredReports) {
    // Each report misses on one point. A candidate pair counts when googActiveConnection is
    // "true", not when it is "false" or absent. An "ssrc" report needs a key that tells audio from
    // video, and "ssrc" in its id as well as in its type. "VideoBwe2" shows that a type must match
    // in full.
    const std::vector<ARDStatsReport> ignored = {
        report("googCandidatePair", "Conn-0",
               {{"googActiveConnection", "false"}, {"googRtt", "20"}}),
        report("googCandidatePair", "Conn-1", {{"googRtt", "20"}}),
        report("ssrc", "ssrc_1_send", {{"googCodecName", "opus"}}),  // neither audio nor video
        report("ssrc", "ssrc_1_recv", {{"googCodecName", "opus"}}),
        report("ssrc", "1_send", {{"audioInputLevel", "1"}, {"googCodecName", "opus"}}),
        report("track", "ssrc_1_send", {{"audioInputLevel", "1"}, {"googCodecName", "opus"}}),
        report("VideoBwe2", "bweforvideo", {{"googAvailableSendBandwidth", "1"}}),
    };
    // All go to one builder with a single check at the end: a figure taken from any of them would
    // change the text.
    for (const auto& r : ignored) builder_.parseStatsReport(r);
    EXPECT_EQ(builder_.statsString(), kNothingYet);
}

TEST_F(ARDStatsBuilderTest, EveryFigureInItsPlace) {
    // Sends one report of each kind. The byte counts and the QP and frame sums are parameters
    // because their figures come from the difference between two rounds; the rest is shown as
    // received and stays the same.
    const auto feed = [&](const char* audioSent, const char* audioRecv, const char* videoSent,
                          const char* videoRecv, const char* connSent, const char* connRecv,
                          const char* qp, const char* frames) {
        builder_.parseStatsReport(report("VideoBwe", "bweforvideo",
                                         {{"googAvailableSendBandwidth", "2500000"},
                                          {"googAvailableReceiveBandwidth", "1500"},
                                          {"googActualEncBitrate", "999"},
                                          {"googTargetEncBitrate", "not a number"}}));
        builder_.parseStatsReport(report("googCandidatePair", "Conn-audio-1-0",
                                         {{"googActiveConnection", "true"},
                                          {"googRtt", "31"},
                                          {"googLocalCandidateType", "relay"},
                                          {"googRemoteCandidateType", "srflx"},
                                          {"googTransportType", "udp"},
                                          {"bytesSent", connSent},
                                          {"bytesReceived", connRecv}}));
        // The audioInputLevel key marks the report as sent audio; the level itself is not shown.
        builder_.parseStatsReport(report(
            "ssrc", "ssrc_11_send",
            {{"audioInputLevel", "300"}, {"googCodecName", "opus"}, {"bytesSent", audioSent}}));
        // Here googFrameRateSent marks sent video. The input and the sent size differ so that a
        // mix-up of the two would show.
        builder_.parseStatsReport(report("ssrc", "ssrc_12_send",
                                         {{"googFrameRateSent", "29"},
                                          {"googCodecName", "VP8"},
                                          {"googFrameWidthInput", "1280"},
                                          {"googFrameHeightInput", "720"},
                                          {"googFrameRateInput", "30"},
                                          {"googFrameWidthSent", "640"},
                                          {"googFrameHeightSent", "360"},
                                          {"googAvgEncodeMs", "4"},
                                          {"bytesSent", videoSent},
                                          {"qpSum", qp},
                                          {"framesEncoded", frames}}));
        // The audioOutputLevel key does for received audio what the input level does for sent
        // audio.
        builder_.parseStatsReport(report("ssrc", "ssrc_13_recv",
                                         {{"audioOutputLevel", "100"},
                                          {"googCodecName", "PCMU"},
                                          {"googSpeechExpandRate", "0.01"},
                                          {"googCurrentDelayMs", "80"},
                                          {"bytesReceived", audioRecv}}));
        // Received, decoded and output rates are 15, 14 and 13, so that each must land in its own
        // place.
        builder_.parseStatsReport(report("ssrc", "ssrc_14_recv",
                                         {{"googFrameWidthReceived", "320"},
                                          {"googFrameHeightReceived", "240"},
                                          {"googFrameRateReceived", "15"},
                                          {"googFrameRateDecoded", "14"},
                                          {"googFrameRateOutput", "13"},
                                          {"googDecodeMs", "2"},
                                          {"bytesReceived", videoRecv}}));
    };
    // Primes the bitrate trackers with zero counts and sets the base for the average: a QP sum of
    // 100 over 10 frames.
    feed("0", "0", "0", "0", "0", "0", "100", "10");
    // Time has to pass between the rounds, since each bitrate is divided by it.
    clock_->advance(std::chrono::seconds(1));
    // Bytes in one second: audio 4000 (32Kbps), 1000 (8Kbps); video 312500
    // (2.50Mbps), 125 (1000bps); connection 400000 (3.20Mbps), 100 (800bps).
    // 20 frames with a QP sum of 500 since: average 25.
    feed("4000", "1000", "312500", "125", "400000", "100", "600", "30");
    EXPECT_EQ(builder_.calculateAvgQP(), 25);
    // In the VS line both halves of the last pair read 2.50Mbps for different reasons: one is the
    // measured 312500 bytes * 8, the other the available send bandwidth. In the VR line they
    // differ: 1000bps measured, 2Kbps available. The "(enc)" pair is the actual rate, then the
    // target.
    EXPECT_EQ(builder_.statsString(),
              "(cpu)42%\n"
              "CN 31ms | relay->srflx/udp | (s)3.20Mbps | (r)800bps\n"
              "VS (input) 1280x720@30fps | (sent) 640x360@29fps\n"
              "VS (enc) 999bps/0bps | (sent) 2.50Mbps/2.50Mbps | 4ms | VP8\n"
              "AvgQP (past 20 encoded frames) = 25\n "
              "VR (recv) 320x240@15fps | (decoded)14 | (output)13fps | 1000bps/2Kbps | 2ms\n"
              "AS 32Kbps | opus\n"
              "AR 8Kbps | PCMU | 80ms | (expandrate)0.01");
}

// One identifier naming both directions feeds both sides.
TEST_F(ARDStatsBuilderTest, SendAndReceiveInOneReport) {
    // Both directions are looked for in the id, and neither excludes the other. Each then needs
    // its own level key, which is why both are given. The bitrates stay "(null)" because no byte
    // counts came.
    builder_.parseStatsReport(
        report("ssrc", "ssrc_5_send_recv",
               {{"audioInputLevel", "1"}, {"audioOutputLevel", "1"}, {"googCodecName", "opus"}}));
    const std::string text = builder_.statsString();
    EXPECT_NE(text.find("AS (null) | opus\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AR (null) | opus | "), std::string::npos) << text;
}

TEST_F(ARDStatsBuilderTest, AverageQuantiser) {
    const auto send = [&](std::map<std::string, std::string> values) {
        // Without this key the report would count as neither audio nor video and its sums would be
        // dropped.
        values["googFrameRateSent"] = "30";
        builder_.parseStatsReport(report("ssrc", "ssrc_1_send", values));
    };
    EXPECT_EQ(builder_.calculateAvgQP(), 0);
    // The sums before the first report count as 0, so the first average is 90 / 3.
    send({{"qpSum", "90"}, {"framesEncoded", "3"}});
    EXPECT_EQ(builder_.calculateAvgQP(), 30);
    // No frame encoded since: 0, however the sum moved.
    send({{"qpSum", "120"}, {"framesEncoded", "3"}});
    EXPECT_EQ(builder_.calculateAvgQP(), 0);
    // Only the sum arrives: the frame counts keep their pair (3 and 3).
    send({{"qpSum", "200"}});
    EXPECT_EQ(builder_.calculateAvgQP(), 0);
    // Integer division: 100 / 3.
    send({{"qpSum", "300"}, {"framesEncoded", "6"}});
    EXPECT_EQ(builder_.calculateAvgQP(), 33);
}

TEST(ARDStatsViewTest, LooksAndShowsTheBuilderText) {
    auto clock = std::make_shared<ManualTimeSource>();
    // The view takes over the builder, so the test reaches the text through the label alone.
    auto view = ARDStatsView::initWithFrame(
        {{0, 0}, {200, 100}}, std::make_unique<ARDStatsBuilder>(clock, [] { return 7L; }));
    const auto label = view->statsLabel();
    ASSERT_EQ(view->subviews(), std::vector<std::shared_ptr<YXView>>{label});
    // 0 means no limit on lines, which the text needs as it spans several.
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->fontName(), "Roboto");
    EXPECT_EQ(label->fontSize(), 12);
    EXPECT_TRUE(label->adjustsFontSizeToFitWidth());
    EXPECT_EQ(label->minimumScaleFactor(), 0.6);
    EXPECT_EQ(label->textColor(), (YXColor{0, 1, 0, 1}));
    EXPECT_EQ(view->backgroundColor(), (YXColor{0, 0, 0, 0.6}));

    // Both pairs are active and go to the same figure, so the later report wins: 15, not 12.
    view->setStats({report("googCandidatePair", "Conn-0",
                           {{"googActiveConnection", "true"}, {"googRtt", "12"}}),
                    report("googCandidatePair", "Conn-1",
                           {{"googActiveConnection", "true"}, {"googRtt", "15"}})});
    // The first 26 characters end just after the arrow: 8 for the CPU line with its line break and
    // 18 for the start of the CN line.
    EXPECT_EQ(label->text().substr(0, 26), "(cpu)7%\nCN 15ms | (null)->");

    // Marking comes first, because layoutIfNeeded acts on a view that is marked. The label then
    // fills the view from its origin.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(label->frame(), (YXRect{{0, 0}, {200, 100}}));
    // The view adds no margin of its own: its fitting size is the label's.
    EXPECT_EQ(view->sizeThatFits({0, 0}), label->sizeThatFits({0, 0}));
}

// The width is that of the longest line and the height the number of lines times 12. A width of 0
// sets no bound. Ten characters within 30 wrap at 5 each, giving two lines and 30x24; three lines
// under a limit of 2 give a height of 24.
TEST(YXLabelTest, FittingSizeEstimate) {
    const struct {
        const char* name;
        std::string text;
        int lines;
        YXSize within;
        YXSize expected;
    } cases[] = {
        // Characters 6 wide and lines 12 high at font size 10.
        {"empty", "", 0, {0, 0}, {0, 0}},
        {"one line", "abcd", 0, {0, 0}, {24, 12}},
        {"widest of two lines", "ab\nabcdef", 0, {0, 0}, {36, 24}},
        {"wrapped at the width", "abcdefghij", 0, {30, 0}, {30, 24}},
        {"line limit", "a\nb\nc", 2, {0, 0}, {6, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YXLabel label;
        label.setFont("Roboto", 10);
        label.setNumberOfLines(c.lines);
        label.setText(c.text);
        EXPECT_EQ(label.sizeThatFits(c.within), c.expected);
    }
}

}  // namespace
