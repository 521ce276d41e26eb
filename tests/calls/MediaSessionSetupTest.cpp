/*
 * Checks how a call's media is set up: the connection configuration and constraints built from
 * settings and call type, the order of engine calls that create the connection and its tracks, and
 * the link between the audio session and the engine. A fake engine records the calls and renders
 * configurations and constraints as text, which the tests compare with literal strings. Work that
 * is posted shows up only after the engine is flushed or the main queue drained, so several checks
 * depend on that order.
 */
#include "calls/MediaSessionSetup.h"

#include "config/MemoryDefaults.h"
#include "support/Capture.h"
#include "support/FakeRtcEngine.h"

#include <rtc/RtcLog.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yx::calls {
namespace {

// Stops once runOnce returns false, and after 100 rounds at the latest, so a task that keeps
// posting itself cannot hang the test.
void drainMainQueue() {
    for (int i = 0; i < 100 && platform::RunLoop::main().runOnce(); ++i) {
    }
}

TEST(MediaSessionSetup, ConfigurationFromTheTurnSettings) {
    struct Case {
        const char* name;
        TurnServerSettings turn;
        std::string expected;  // the fake's text of the configuration
        bool logged;
    };
    const std::string policies = " policy=2 gathering=1 tcp=1 fastAccelerate=1";
    // The first two cases give the same configuration and differ only in the log: absent settings
    // are quiet, while an empty URL logs "No TURN server". An absent user shows as an empty
    // "user=".
    const Case cases[] = {
        {"before the service's answer", {}, "servers[]" + policies, false},
        {"empty URL gives no server", {"", "user", "pw"}, "servers[]" + policies, true},
        {"TURN entry",
         {"turn:127.0.0.1:3478?transport=udp", "alice", "secret"},
         "servers[turn:127.0.0.1:3478?transport=udp user=alice]" + policies,
         false},
        {"no user or password",
         {"turn:h:1?transport=tcp", std::nullopt, std::nullopt},
         "servers[turn:h:1?transport=tcp user=]" + policies,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // The entry is optional and is passed on even when empty, which must give an empty server
        // list, not a blank server.
        EXPECT_EQ(test::describe(peerConnectionConfiguration(defaultTURNServer(c.turn))),
                  c.expected);
        EXPECT_EQ(log.contains("No TURN server"), c.logged);
    }
    // The text compared above shows the user but no password, so the credential is checked on the
    // entry itself.
    const auto entry = defaultTURNServer({"turn:h:1?transport=tls", "u", "p"});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->credential, "p");

    const rtc::IceServer stun = defaultSTUNServer("stun:stun.example.net:3478");
    EXPECT_EQ(stun.urls, std::vector<std::string>{"stun:stun.example.net:3478"});
    EXPECT_EQ(stun.username, "");
    EXPECT_EQ(stun.credential, "");
}

TEST(MediaSessionSetup, Constraints) {
    const std::string none = "mandatory<none> optional<none>";
    // 0 and 6 sit just outside the range 1 to 5 and get no constraints, as type 2 does. Type 5
    // differs from those: it states both receive flags as false.
    const std::vector<std::pair<int, std::string>> offers = {
        {1, "mandatory{OfferToReceiveAudio=true,OfferToReceiveVideo=false} optional<none>"},
        {2, none},
        {3, "mandatory{OfferToReceiveAudio=true,OfferToReceiveVideo=true} optional<none>"},
        {4, "mandatory{OfferToReceiveAudio=true,OfferToReceiveVideo=true} optional<none>"},
        {5, "mandatory{OfferToReceiveAudio=false,OfferToReceiveVideo=false} optional<none>"},
        {0, none},
        {6, none},
    };
    for (const auto& [type, expected] : offers) {
        EXPECT_EQ(test::describe(offerConstraintsForCallType(type)), expected) << type;
    }
    EXPECT_EQ(test::describe(defaultPeerConnectionConstraints()),
              "mandatory<none> optional{DtlsSrtpKeyAgreement=true}");
    EXPECT_EQ(test::describe(defaultMediaAudioConstraints()), "mandatory{} optional<none>");
    EXPECT_EQ(test::describe(defaultMediaStreamConstraints()),
              "mandatory{maxFrameRate=30,maxHeight=1080,maxWidth=720,minFrameRate=15,minHeight=192,"
              "minWidth=144} optional<none>");
}

// The fixture keeps one engine for all set-ups of a test, and `media` holds the latest result, so
// its objects stay alive for the checks after setUpCall returns.
class LocalMediaTest : public ::testing::Test {
  protected:
    // The engine calls of one set-up, as "target.op(args)".
    std::vector<std::string> setUpCall(int callType,
                                       std::shared_ptr<YXVideoCallView> view = nullptr) {
        // Clearing first limits the list to this set-up. It does not restart the numbering of
        // connections, so a second set-up in the same test reports pc1.
        engine.clearCalls();
        media = createPeerConnection(
            engine, {{"turn:h:1?transport=udp", "u", "p"}, callType, {}, std::move(view), storage});
        // Flushed before the calls are read, so that work still queued for the engine is in the
        // list.
        engine.flush();
        std::vector<std::string> out;
        for (const auto& call : engine.calls()) {
            std::string text = call.target + "." + call.op;
            // Arguments are added for these four operations only, for example "pc0.addTrack audio
            // ARDAMSa0 ARDAMS"; the others appear as a bare target and name.
            if (call.op == "addTrack" || call.op == "audioTrackWithSource" ||
                call.op == "videoTrackWithSource" || call.op == "startCapture") {
                for (const auto& arg : call.args) text += " " + arg;
            }
            out.push_back(text);
        }
        return out;
    }
    test::FakeRtcEngine engine;
    std::shared_ptr<MemoryDefaults> storage = std::make_shared<MemoryDefaults>();
    CallMedia media;
};

TEST_F(LocalMediaTest, TracksByCallType) {
    const std::vector<std::string> audio = {
        "factory.peerConnectionWithConfiguration", "factory.audioSourceWithConstraints",
        "factory.audioTrackWithSource ARDAMSa0", "pc0.addTrack audio ARDAMSa0 ARDAMS"};
    EXPECT_EQ(setUpCall(kCallTypeVoice), audio);
    EXPECT_FALSE(media.localVideoTrack);
    std::vector<std::string> telephone = audio;
    // Telephone calls make the same engine calls as voice calls; only the connection's number
    // moves on, from pc0 to pc1.
    telephone.back() = "pc1.addTrack audio ARDAMSa0 ARDAMS";
    EXPECT_EQ(setUpCall(kCallTypeTelephone), telephone);

    // A video call without a view: the track is added, no camera runs.
    EXPECT_EQ(setUpCall(kCallTypeVideo),
              (std::vector<std::string>{
                  "factory.peerConnectionWithConfiguration", "factory.audioSourceWithConstraints",
                  "factory.audioTrackWithSource ARDAMSa0", "pc2.addTrack audio ARDAMSa0 ARDAMS",
                  "factory.videoSource", "factory.cameraCapturerWithSource",
                  "factory.videoTrackWithSource ARDAMSv0", "pc2.addTrack video ARDAMSv0 ARDAMS"}));
    ASSERT_TRUE(media.localVideoTrack);
    EXPECT_EQ(media.localVideoTrack->trackId(), kVideoTrackId);
    EXPECT_FALSE(media.captureController);

    // An unknown call type still gets its connection, but no source or track.
    EXPECT_EQ(setUpCall(0), std::vector<std::string>{"factory.peerConnectionWithConfiguration"});
    EXPECT_EQ(setUpCall(6), std::vector<std::string>{"factory.peerConnectionWithConfiguration"});
    EXPECT_EQ(rtc::minDebugLogLevel(), rtc::LogSeverity::Info);

    // When the factory gives no connection, set-up stops right there: even a video call makes no
    // audio or video source.
    engine.setFailPeerConnections(true);
    EXPECT_EQ(setUpCall(kCallTypeVideo),
              std::vector<std::string>{"factory.peerConnectionWithConfiguration"});
    EXPECT_FALSE(media.peerConnection);
}

TEST_F(LocalMediaTest, VideoCallWithAViewReadiesTheCameraForThePreview) {
    // One front camera with two formats, both from 1 to 30 frames a second. The start text below
    // names the smaller, 352x288 at 30.
    engine.setCaptureDevices({{"/dev/video0", "Front", rtc::CameraPosition::Front}},
                             {{{352, 288, "NV12", {{1, 30}}}, {640, 480, "NV12", {{1, 30}}}}});
    auto view = YXVideoCallView::initWithFrame({{0, 0}, {320, 480}});
    int frames = 0;
    view->localVideoView()->setFrameHandler([&](const YXVideoFrame* f) { frames += f ? 1 : 0; });

    const auto calls = setUpCall(kCallTypeVideo, view);
    // The call starts the camera (as its facts want), not the set-up.
    EXPECT_EQ(
        std::find(calls.begin(), calls.end(), "capturer.startCapture /dev/video0 352x288 NV12 30"),
        calls.end());
    ASSERT_TRUE(media.captureController);
    media.captureController->setCapturing(true);
    // The list was last cleared at the start of setUpCall, so a count of 1 covers the set-up as
    // well as setCapturing.
    EXPECT_EQ(engine.callsNamed("startCapture").size(), 1u);
    EXPECT_TRUE(view->localVideoView()->supportsVideoOrientation());

    // The camera's frames reach the host through the preview.
    media.captureController->capturer()->source()->deliverFrame(
        rtc::VideoFrame::makeI420(352, 288));
    EXPECT_EQ(frames, 1);
}

TEST(AudioSessionLink, ActivationEnablesAudioLaterAndDeactivationLeavesIt) {
    test::FakeRtcEngine engine;
    rtc::AudioSession& session = engine.audioSession();
    // Starts from manual mode with audio off, so a later true can only come from the activation.
    session.setUseManualAudio(true);
    session.setIsAudioEnabled(false);

    audioSessionDidActivate(engine);
    EXPECT_EQ(session.activationCount(), 1);
    EXPECT_FALSE(session.isAudioEnabled()) << "enabled on the main queue, after the call returns";
    drainMainQueue();
    EXPECT_TRUE(session.isAudioEnabled());

    // The queue is drained before the check, so a switch-off that was merely posted would show
    // here too.
    audioSessionDidDeactivate(engine);
    drainMainQueue();
    EXPECT_TRUE(session.isAudioEnabled());
}

TEST(AudioSessionLink, EventsOfTheCall) {
    test::FakeRtcEngine engine;
    test::LogCapture log;
    test::ConsoleCapture console;
    rtc::setMinDebugLogLevel(rtc::LogSeverity::Info);
    auto events = std::make_shared<CallAudioSessionEvents>(engine.dispatcher());
    engine.audioSession().addDelegate(events);

    // Sent through the session, so this also proves that the delegate was registered. Only the
    // stop event's line is checked.
    engine.audioSession().notifyDidStartPlayOrRecord();
    engine.audioSession().notifyDidStopPlayOrRecord();
    EXPECT_FALSE(log.contains("audioSessionDidStopPlayOrRecord")) << "logged on the main queue";
    drainMainQueue();
    EXPECT_TRUE(log.contains("audioSessionDidStopPlayOrRecord"));

    // These two are called on the delegate directly and checked without draining: their lines must
    // be there at once, the route change on the console and the glitch in the log.
    events->audioSessionDidChangeRoute(engine.audioSession(), 3, "Speaker");
    EXPECT_TRUE(console.hasLine("reason : 3 prev route : Speaker"));
    events->audioSessionDidDetectPlayoutGlitch(engine.audioSession(), 42);
    EXPECT_TRUE(log.contains("Audio session detected glitch, total: 42"));
}

}  // namespace
}  // namespace yx::calls
