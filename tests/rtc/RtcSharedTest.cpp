// The engine-independent pieces: audio session model, DTMF checks, candidate lines,
// log redaction, frame fan-out.

#include <rtc/AudioSession.h>
#include <rtc/CandidateLine.h>
#include <rtc/Dtmf.h>
#include <rtc/IceStates.h>
#include <rtc/MediaTrack.h>
#include <rtc/RtcLog.h>

#include "support/Capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace yx::rtc {
namespace {

TEST(AudioSessionTest, ConfigurationNeedsTheLockAndManualAudioGatesTheDevice) {
    AudioSession session;
    AudioSessionConfiguration config;
    config.categoryOptions = kCategoryOptionDefaultToSpeaker;
    EXPECT_FALSE(session.setConfiguration(config).ok()) << "not locked";
    session.lockForConfiguration();
    EXPECT_TRUE(session.setConfiguration(config, true).ok());
    session.unlockForConfiguration();
    EXPECT_EQ(session.configuration().categoryOptions, 8u);
    EXPECT_TRUE(session.isActive());

    std::vector<bool> seen;
    const int hook = session.addAudioAllowedHook([&](bool allowed) { seen.push_back(allowed); });
    EXPECT_TRUE(session.audioAllowed());
    session.setUseManualAudio(true);   // manual, disabled: gate closes
    session.setIsAudioEnabled(false);  // no change: no call
    session.setIsAudioEnabled(true);   // opens
    session.removeAudioAllowedHook(hook);
    session.setIsAudioEnabled(false);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST(AudioSessionTest, DelegatesAreWeakAndHearDeviceAndActivationEvents) {
    struct Delegate : AudioSessionDelegate {
        std::vector<std::string> events;
        void audioSessionDidStartPlayOrRecord(AudioSession&) override { events.push_back("start"); }
        void audioSessionDidStopPlayOrRecord(AudioSession&) override { events.push_back("stop"); }
        void audioSessionDidActivate(AudioSession&) override { events.push_back("activate"); }
    };
    AudioSession session;
    auto kept = std::make_shared<Delegate>();
    auto gone = std::make_shared<Delegate>();
    session.addDelegate(kept);
    session.addDelegate(gone);
    gone.reset();
    EXPECT_EQ(session.delegateCount(), 1u);
    session.audioSessionDidActivate();
    session.notifyDidStartPlayOrRecord();
    session.notifyDidStopPlayOrRecord();
    session.removeDelegate(kept.get());
    session.notifyDidStartPlayOrRecord();
    EXPECT_EQ(kept->events, (std::vector<std::string>{"activate", "start", "stop"}));
    EXPECT_EQ(session.activationCount(), 1);
}

TEST(DtmfTest, RequestLimits) {
    struct Row {
        const char* tones;
        int duration;
        int gap;
        bool valid;
    };
    const Row rows[] = {
        {"1#", 100, 50, true},  {"0123456789*#ABCDabcd,", 40, 30, true},
        {"1", 6000, 30, true},  {"1", 39, 50, false},   // below 40 ms
        {"1", 6001, 50, false}, {"1", 100, 29, false},  // gap below 30 ms
        {"", 100, 50, false},   {"1E", 100, 50, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.tones) + " " + std::to_string(r.duration) + " " +
                     std::to_string(r.gap));
        EXPECT_EQ(isValidDtmfRequest(r.tones, r.duration, r.gap), r.valid);
    }
    EXPECT_EQ(dtmfEventCode('#'), 11);
    EXPECT_EQ(dtmfEventCode('*'), 10);
    EXPECT_EQ(dtmfEventCode('d'), 15);
}

// What a sequencer makes of `packets` outgoing packets of 20 ms from `start`: per
// packet "." (audio goes as it is) or "<code>[m][e]/<duration>".
std::string sendTrace(DtmfSequencer& seq, int clock, std::uint32_t start, int packets) {
    const auto units = static_cast<std::uint32_t>(clock / 50);
    std::string trace;
    std::optional<std::uint32_t> eventStart;
    for (int i = 0; i < packets; ++i) {
        const std::uint32_t ts = start + static_cast<std::uint32_t>(i) * units;
        const auto e = seq.next(ts, clock, units);
        if (!trace.empty()) trace += " ";
        if (!e) {
            trace += ".";
            continue;
        }
        // Every packet of an event carries the timestamp of its first packet.
        if (e->marker) eventStart = ts;
        if (eventStart) {
            EXPECT_EQ(e->startTimestamp, *eventStart) << "packet " << i;
        }
        trace += std::to_string(e->code) + (e->marker ? "m" : "") + (e->end ? "e" : "") + "/" +
                 std::to_string(e->duration);
    }
    return trace;
}

TEST(DtmfTest, TonesArePacedByThePacketsTimestamps) {
    struct Row {
        const char* what;
        int clock;
        std::uint32_t start;
    };
    // "1#", 100 ms tones, 50 ms apart: five packets of each tone, the last one
    // (the end) three times with one duration, then audio until the gap is over.
    const std::string expected =
        "1m/160 1/320 1/480 1/640 1e/800 1e/800 1e/800 . . . "
        "11m/160 11/320 11/480 11/640 11e/800 11e/800 11e/800 . .";
    const Row rows[] = {
        {"Opus", 48000, 5000},
        {"PCMU", 8000, 5000},
        {"timestamps wrapping", 48000, 0xffffffffu - 3000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        DtmfSequencer seq;
        EXPECT_TRUE(seq.idle());
        seq.insert("1#", 100, 50);
        EXPECT_EQ(sendTrace(seq, r.clock, r.start, 19), expected);
        EXPECT_TRUE(seq.idle());
    }
}

TEST(DtmfTest, ACommaPausesTwoSecondsAndANewRequestReplacesTheWaitingTones) {
    DtmfSequencer seq;
    seq.insert("1,2", 40, 30);
    // 30 ms of gap (two packets of 20 ms), 2 s of pause (a hundred), then the next tone.
    std::string expected = "1m/160 1e/320 1e/320 1e/320";
    for (int i = 0; i < 102; ++i) expected += " .";
    EXPECT_EQ(sendTrace(seq, 8000, 0, 4 + 102 + 1), expected + " 2m/160");

    // A tone being sent finishes; the ones waiting give way to the new request.
    seq = DtmfSequencer();
    seq.insert("12", 40, 30);
    EXPECT_EQ(seq.next(0, 8000, 160)->code, 1);
    seq.insert("#", 40, 30);
    EXPECT_EQ(sendTrace(seq, 8000, 160, 6), "1e/320 1e/320 1e/320 . . 11m/160");
}

TEST(IceStatesTest, SkippedStatesAreReportedInTheStandardOrder) {
    using S = IceConnectionState;
    struct Row {
        S reported, next;
        std::vector<S> expected;
    };
    const Row rows[] = {
        {S::New, S::Checking, {S::Checking}},
        {S::Checking, S::Connected, {S::Connected}},
        {S::New, S::Connected, {S::Checking, S::Connected}},
        {S::New, S::Completed, {S::Checking, S::Connected, S::Completed}},
        {S::Checking, S::Completed, {S::Connected, S::Completed}},
        {S::Connected, S::Completed, {S::Completed}},
        {S::Disconnected, S::Connected, {S::Connected}},  // back again: no new checks
        {S::Failed, S::Completed, {S::Connected, S::Completed}},
        {S::Connected, S::Disconnected, {S::Disconnected}},
        {S::New, S::Failed, {S::Failed}},
        {S::Connected, S::Connected, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(toString(r.reported)) + " -> " + toString(r.next));
        EXPECT_EQ(iceStatesToReport(r.reported, r.next), r.expected);
    }
}

TEST(CandidateLineTest, AcceptsWellFormedLinesOnly) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {
        {"candidate:1 1 UDP 2122260223 192.168.1.2 54321 typ host generation 0", true},
        {"a=candidate:4 1 udp 16777215 127.0.0.1 50000 typ relay raddr 127.0.0.1 rport 3478\r\n",
         true},
        {"candidate:1 1 UDP 1 ::1 9 typ srflx", true},
        {"candidate:1 1 UDP 1 127.0.0.1 70000 typ host", false},  // port out of range
        {"candidate:1 0 UDP 1 127.0.0.1 5 typ host", false},      // component 0
        {"candidate:1 1 SCTP 1 127.0.0.1 5 typ host", false},
        {"candidate:1 1 UDP 1 127.0.0.1 5 typ magic", false},
        {"candidate:1 1 UDP 1 127.0.0.1 5", false},
        {"m=audio 9 UDP 0", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parseCandidateLine(r.text).has_value(), r.ok);
    }
    auto c = parseCandidateLine("candidate:4 1 udp 16777215 127.0.0.1 50000 typ relay");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->address, "127.0.0.1");
    EXPECT_EQ(c->port, 50000);
    EXPECT_EQ(c->type, "relay");
}

TEST(RtcLogTest, RedactsIcePasswordsAndTurnSecretsAndFiltersByLevel) {
    addRedactedSecret("turn-user@x");
    addRedactedSecret("p@ss word");
    const std::string sdp =
        "a=ice-ufrag:abcd\r\na=ice-pwd:SeCrEt123456789\r\nm=audio 9\na=ice-pwd:Other\n";
    EXPECT_EQ(redact(sdp),
              "a=ice-ufrag:abcd\r\na=ice-pwd:<redacted>\r\nm=audio 9\na=ice-pwd:<redacted>\n");
    EXPECT_EQ(redact("turn://turn-user%40x:p%40ss%20word@127.0.0.1:3478"),
              "turn://<redacted>:<redacted>@127.0.0.1:3478");

    test::LogCapture capture;
    setMinDebugLogLevel(LogSeverity::Error);
    log(LogSeverity::Info, "quiet line");
    log(LogSeverity::Error, "loud a=ice-pwd:xyz turn-user@x");
    setMinDebugLogLevel(LogSeverity::Info);
    log(LogSeverity::Info, "now heard");
    EXPECT_FALSE(capture.contains("quiet line"));
    EXPECT_TRUE(capture.contains("loud a=ice-pwd:<redacted> <redacted>"));
    EXPECT_TRUE(capture.contains("now heard"));
    EXPECT_FALSE(capture.contains("xyz"));
}

TEST(VideoBroadcasterTest, TellsEachRendererTheSizeBeforeFramesAndOnChange) {
    struct Renderer : VideoRenderer {
        std::vector<std::string> seen;
        void setSize(int w, int h) override {
            seen.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        }
        void renderFrame(const VideoFrame* f) override { seen.push_back(f ? "frame" : "none"); }
    };
    auto track = std::make_shared<VideoTrack>("remote", nullptr);
    auto early = std::make_shared<Renderer>();
    track->addRenderer(early);
    track->deliverFrame(VideoFrame::makeI420(640, 480));
    auto late = std::make_shared<Renderer>();
    track->addRenderer(late);
    track->deliverFrame(VideoFrame::makeI420(640, 480));
    track->setIsEnabled(false);
    track->deliverFrame(VideoFrame::makeI420(640, 480));  // disabled: not rendered
    track->setIsEnabled(true);
    track->deliverFrame(VideoFrame::makeI420(320, 240));
    EXPECT_EQ(early->seen, (std::vector<std::string>{"size 640x480", "frame", "frame",
                                                     "size 320x240", "frame"}));
    EXPECT_EQ(late->seen,
              (std::vector<std::string>{"size 640x480", "frame", "size 320x240", "frame"}));
    auto f = VideoFrame::makeI420(5, 3);
    EXPECT_EQ(f.offsetU, 15u);
    EXPECT_EQ(f.offsetV, 15u + 3u * 2u);  // chroma 3 wide (5/2 rounded up), 2 high
}

}  // namespace
}  // namespace yx::rtc
