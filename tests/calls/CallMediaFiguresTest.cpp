// The engine's figures of the media itself (audio levels, frame sizes and rates)
// reach a call's statistics reports in the keys the statistics overlay reads, so
// the overlay shows the audio and video lines and not only the candidate pair.

#include <ARDStatsBuilder.h>
#include <YXCall.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calls/CallTestFixture.h"

namespace yx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CallMediaFiguresTest : public CallFixture {
  protected:
    std::vector<ARDStatsReport> reportsOf(const yx::rtc::Stats& stats) {
        auto call = placedVoiceCall();
        engine.peerConnection(0)->setStats(stats);
        std::mutex mutex;
        std::vector<ARDStatsReport> got;
        call->statistics([&](std::vector<ARDStatsReport> reports) {
            std::lock_guard lock(mutex);
            got = std::move(reports);
        });
        engine.flush();
        std::lock_guard lock(mutex);
        return got;
    }
};

// The far end's first heard audio reaches the host under the call's id; the
// connection of a call that has ended tells nothing more.
TEST_F(CallMediaFiguresTest, FirstHeardAudioIsToldForTheCallsOwnConnectionOnly) {
    auto call = placedVoiceCall();
    auto pc = engine.peerConnection(0);
    takePosted();
    pc->emitFirstAudio();
    settle();
    const auto posted = takePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, kYXCallReceivingAudioNotification);
    EXPECT_EQ(posted[0].object, call.get());
    EXPECT_EQ(yx::getString(posted[0].userInfo, kQZCallSession), call->getCallID());

    call->endCall(std::nullopt);
    settle();
    takePosted();
    pc->emitFirstAudio();
    settle();
    EXPECT_THAT(postedNames(), ::testing::IsEmpty());
}

TEST_F(CallMediaFiguresTest, LevelsFrameSizesAndRatesReachTheOverlay) {
    using yx::rtc::MediaKind;
    yx::rtc::Stats stats;
    stats.streams = {{MediaKind::Audio, false, 50, 4000, 0, 0, "OPUS", 111},
                     {MediaKind::Audio, true, 48, 3900, 0, 0, "OPUS", 111},
                     {MediaKind::Video, false, 90, 80000, 0, 0, "VP8", 96},
                     {MediaKind::Video, true, 88, 79000, 0, 0, "VP8", 96},
                     // A stream the engine knows nothing of its media: no such keys.
                     {MediaKind::Audio, false, 3, 48, 0, 0, "TELEPHONE-EVENT", 126}};
    stats.streams[0].audioLevel = 12000;
    stats.streams[1].audioLevel = 0;  // silence is a level too
    stats.streams[2].frameWidth = 640;
    stats.streams[2].frameHeight = 480;
    stats.streams[2].framesPerSecond = 29.6;
    stats.streams[3].frameWidth = 320;
    stats.streams[3].frameHeight = 240;
    stats.streams[3].framesPerSecond = 15;
    const auto reports = reportsOf(stats);
    ASSERT_EQ(reports.size(), 5u);
    const auto value = [&](std::size_t i, const char* key) {
        const auto it = reports[i].values.find(key);
        return it == reports[i].values.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value(0, "audioInputLevel"), "12000");
    EXPECT_EQ(value(1, "audioOutputLevel"), "0");
    for (const char* at : {"Input", "Sent"}) {
        EXPECT_EQ(value(2, (std::string("googFrameWidth") + at).c_str()), "640");
        EXPECT_EQ(value(2, (std::string("googFrameHeight") + at).c_str()), "480");
        EXPECT_EQ(value(2, (std::string("googFrameRate") + at).c_str()), "30");
    }
    EXPECT_EQ(value(3, "googFrameWidthReceived"), "320");
    EXPECT_EQ(value(3, "googFrameHeightReceived"), "240");
    EXPECT_EQ(value(3, "googFrameRateReceived"), "15");
    EXPECT_EQ(value(3, "googFrameRateDecoded"), "15");
    EXPECT_EQ(value(4, "audioInputLevel"), "<none>");
    EXPECT_EQ(value(4, "googFrameRateSent"), "<none>");

    ARDStatsBuilder builder;
    for (const auto& r : reports) builder.parseStatsReport(r);
    const std::string text = builder.statsString();
    EXPECT_THAT(text, HasSubstr("VS (input) 640x480@30fps | (sent) 640x480@30fps"));
    EXPECT_THAT(text, HasSubstr("VR (recv) 320x240@15fps | (decoded)15"));
    EXPECT_THAT(text, HasSubstr("| OPUS\nAR "));  // the audio send line has its codec
    EXPECT_THAT(text, Not(HasSubstr("TELEPHONE-EVENT")));
}

}  // namespace
}  // namespace yx::test
