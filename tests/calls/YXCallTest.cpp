// The call object: states, placing, answering, ending, controls, timers and the
// tear-down, driven with the fake engine, a real store and the manual clock.

#include <YXCall.h>
#include <YXClient.h>
#include <YXDataStore.h>
#include <ARDStatsView.h>
#include <YXTimeText.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rtc/AudioSession.h>
#include <rtc/RtcLog.h>

#include "calls/ARDSettingsStore.h"
#include "calls/CallSessionTestDoor.h"
#include "calls/CallTestFixture.h"
#include "support/Capture.h"
#include "support/WaitUntil.h"
#include "support/RegistryPeer.h"
#include "support/WireDispatch.h"

// Readable rectangles in failure messages (defined with the view tests).
void PrintTo(const YXRect& r, std::ostream* os);

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using yx::test::CallFixture;
using yx::test::FakeRtcEngine;

// Adds nothing to the fixture; it gives the tests below their own suite name while they use the
// fixture's members directly, such as engine, controller, registry, delegate, clientState and the
// clocks. A helper added here would be visible to this suite alone.
class YXCallTest : public CallFixture {};

// Pins down the starting values that later tests compare against: state 0, no type, no hold, every
// flag off. The same zeros serve as the sign that a call has ended, so a new non-zero default
// would break the end checks further down as well.
TEST_F(YXCallTest, NewCallIsIdleAndItsOtherCallInfoIsACopy) {
    auto call = newCall();
    EXPECT_EQ(call->getCallState(), 0);
    EXPECT_EQ(call->getCallType(), YXCallTypeNone);
    EXPECT_EQ(call->getHoldState(), YXHoldStatusNone);
    EXPECT_FALSE(call->isMuted() || call->isOnSpeaker() || call->isOnBluetooth() ||
                 call->isIncomingPSTNCall() || call->isRecording());
    EXPECT_EQ(call->getRemoteVideoViewGravity(), 0);  // no views yet
    EXPECT_FALSE(call->isActive());
    // The dictionary comes back by value. Adding "x" to it and asking the call again must give an
    // empty dictionary, so a host cannot change the call's information through what it was handed.
    yx::Dictionary info = call->getOtherCallInfo();
    info["x"] = yx::Value(1);
    EXPECT_TRUE(call->getOtherCallInfo().empty());
    EXPECT_THAT(call->description(), ::testing::HasSubstr("State : 0>"));
    // With nothing placed, the operations on a running call refuse with the no-active-call code
    // and leave the call alone. This is a different answer from the invalid-state code, which a
    // live call gives when the moment is wrong.
    EXPECT_EQ(call->endCall(std::nullopt), YXReturnCodeNoActiveCall);
    EXPECT_EQ(call->mute(1), YXReturnCodeNoActiveCall);
    EXPECT_EQ(call->holdCall(), YXReturnCodeNoActiveCall);
    EXPECT_EQ(call->sendDTMFDigit("1"), YXReturnCodeNoActiveCall);
}

// Runs the three ways to place a call against each client state, then against null and empty
// numbers. The return code alone is not enough: a refused call must also stay in state 0 and must
// not count as active in the controller.
TEST_F(YXCallTest, StartOperationsCheckTheClientStateAndTheirArguments) {
    struct Row {
        std::int32_t client;
        YXReturnCode expected;
    };
    // States 4, 5 and 6 let a call start, 8 answers with the inactive code, and the others answer
    // not ready. The row with 42 covers a value outside the run 0 to 8: it must be refused like a
    // client that is not ready, not let through by default.
    const Row rows[] = {{0, YXReturnCodeClientNotReady}, {1, YXReturnCodeClientNotReady},
                        {2, YXReturnCodeClientNotReady}, {3, YXReturnCodeClientNotReady},
                        {4, YXReturnCodeSuccess},        {5, YXReturnCodeSuccess},
                        {6, YXReturnCodeSuccess},        {7, YXReturnCodeClientNotReady},
                        {8, YXReturnCodeClientInactive}, {42, YXReturnCodeClientNotReady}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.client);
        clientState = row.client;
        // The order of the three starts matters. In state 6 the voice call succeeds and becomes
        // active, the video call is still accepted beside it, and the telephone call is then
        // refused as already active. Were the telephone call placed first, the expected codes
        // would no longer hold.
        auto voice = newCall(), video = newCall(), pstn = newCall();
        EXPECT_EQ(voice->startCallToNumber_enableRecording(std::string(kPeer), true), row.expected);
        EXPECT_EQ(video->startVideoCallToNumber_videoView(std::string(kPeer), nullptr),
                  row.expected);
        // The telephone call meets the voice call that is now active.
        const YXReturnCode pstnExpected =
            row.expected == YXReturnCodeSuccess ? YXReturnCodeCallAlreadyActive : row.expected;
        EXPECT_EQ(pstn->startPSTNCallToNumber(std::string(kPeer)), pstnExpected);
        EXPECT_EQ(pstn->getCallState(), 0);
        if (row.expected != YXReturnCodeSuccess) {
            EXPECT_EQ(voice->getCallState(), 0);
            EXPECT_FALSE(controller.isActiveCallExists());
        }
        // Back to a state in which an end request can be sent, so both calls end normally whatever
        // the row set. Calls left active would make the next row's results depend on this one, and
        // their requests would turn up in its sent list.
        clientState = 6;
        voice->endCall(std::nullopt);
        video->endCall(std::nullopt);
        settle();
        takeSent();
    }
    auto call = newCall();
    // A null number is refused before the call changes, which the state 0 below confirms for the
    // three null starts. An empty string is a different case from null and is accepted.
    EXPECT_EQ(call->startCallToNumber_enableRecording(std::nullopt, false),
              YXReturnCodeInvalidArgument);
    EXPECT_EQ(call->startPSTNCallToNumber(std::nullopt), YXReturnCodeInvalidArgument);
    EXPECT_EQ(call->startVideoCallToNumber_videoView(std::nullopt, nullptr),
              YXReturnCodeInvalidArgument);
    EXPECT_EQ(call->getCallState(), 0);
    EXPECT_EQ(call->startCallToNumber_enableRecording(std::string(""), false),
              YXReturnCodeSuccess);  // empty passes
}

TEST_F(YXCallTest, VoiceCallSendsItsOfferRingsOutAndEndsWithNoAnswerAt28Seconds) {
    // The offer's completion is held back: the call and its row exist before it.
    engine.setManualCompletions(true);
    auto call = newCall();
    // With completions held back, what is checked next can only come from the start itself: the
    // state, the type, the id, the controller's entry and the history row are in place before the
    // engine has produced an offer.
    ASSERT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), true), 0);
    EXPECT_EQ(call->getCallState(), YXCallStateCalling);
    EXPECT_EQ(call->getCallType(), YXCallTypeVoiceCall);
    const std::string id = call->getCallID();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(controller.callSessionForNumber(id), call);
    const std::string t = yx::stringForTimestamp(epoch);
    // The second field tells the kinds apart: 0 here for voice, 1 for video and 2 for telephone in
    // the tests below. The two times are start and end; both hold the moment of placing until a
    // connected call ends and overwrites them.
    EXPECT_EQ(callRow(id), "0|0|1|" + t + "|" + t + "|<null>");
    ASSERT_EQ(engine.pendingCompletions(), 1u);
    engine.setManualCompletions(false);
    engine.releaseAll();
    settle();

    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 195);
    EXPECT_EQ(yx::getString(sent[0], kQZRemoteNumber), kPeer);
    EXPECT_EQ(yx::getString(sent[0], kQZStreamID), id);
    EXPECT_EQ(yx::getInt64(sent[0], kQZCallType), 1);
    EXPECT_EQ(yx::getBool(sent[0], kQZCallRecordingFlag), false);  // the wish is ignored
    // The request carries the time as whole milliseconds since the clock's epoch, whereas the
    // history row stores the same instant as formatted text. Both must derive from the one moment
    // of placing.
    EXPECT_EQ(
        yx::getInt64(sent[0], kQZTimestamp),
        std::chrono::duration_cast<std::chrono::milliseconds>(epoch.time_since_epoch()).count());
    // The transaction id must be known to the registry once the request is out, since a later
    // answer may be matched by that id alone, as the answer to a DTMF digit is.
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sent[0], kQZTransactionId)));

    // The audio session is set up for a voice call: manual, off, no speaker default.
    auto& session = engine.audioSession();
    EXPECT_TRUE(session.useManualAudio());
    EXPECT_FALSE(session.isAudioEnabled());
    EXPECT_EQ(session.defaultConfiguration().categoryOptions & 8u, 0u);

    // Tests the limit from both sides. At 27999 ms the call still rings and nothing has been sent;
    // one more millisecond makes 28000 and the timer ends the call. An earlier or later limit
    // fails one of the two checks.
    advance(std::chrono::milliseconds(27999));
    EXPECT_EQ(call->getCallState(), YXCallStateCalling);
    EXPECT_THAT(sentKinds(), IsEmpty());
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(call->getCallState(), 0);
    EXPECT_THAT(delegate->take(), ElementsAre("end 480 No Answer"));
    auto end = takeSent();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(yx::getInt64(end[0], kQZMessageType), 199);
    EXPECT_EQ(yx::getString(end[0], kQZCallEndReason), "No Answer");
    // The delegate hears 480, yet the request has no status key. The 480 is derived here from the
    // text "No Answer"; the key goes out only when a call is ended with an explicit code, as the
    // table of end requests shows.
    EXPECT_FALSE(yx::find(end[0], kQZCallEndStatus));
    EXPECT_EQ(controller.callSessionForNumber(id), nullptr);
    EXPECT_TRUE(engine.peerConnection(0)->isClosed());
    EXPECT_EQ(mainLoop.timerCount(), 0u);
    EXPECT_EQ(callRow(id), "0|0|1|" + t + "|" + t + "|<null>");  // never connected: times kept
}

// The number "+1+555" goes out as "1555", so each plus is removed and not just a leading one. The
// row is read before settle runs, which shows that it does not wait for the offer.
TEST_F(YXCallTest, TelephoneCallWritesItsRowAtOnceAndSendsTheNumberWithoutPlus) {
    auto call = newCall();
    ASSERT_EQ(call->startPSTNCallToNumber(std::string("+1+555")), 0);
    const std::string id = call->getCallID();
    const std::string t = yx::stringForTimestamp(epoch);
    EXPECT_EQ(callRow(id), "0|2|1|" + t + "|" + t + "|<null>");
    settle();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 15);
    EXPECT_EQ(yx::getString(sent[0], kQZRemoteNumber), "1555");
    EXPECT_EQ(yx::getInt64(sent[0], kQZCallType), 1);
    EXPECT_EQ(yx::getString(sent[0], kQZStreamID), id);
    EXPECT_EQ(yx::getString(sent[0], kQZBrandPin), "BRAND");
    EXPECT_THAT(yx::getString(sent[0], kQZSDPOffer).value_or(""), ::testing::StartsWith("v=0"));
    EXPECT_EQ(mainLoop.timerCount(), 1u);  // the no-answer timer

    // Answered by the gateway (187): connected, no timer left.
    call->onCallResponse(yx::test::throughDispatch(
        registry, {{kQZMessageType, yx::Value(187)},
                   {kQZTransactionId, yx::Value(std::uint64_t{77})},
                   {kQZStreamID, yx::Value(id)},
                   {KQZSDPRemoteAnswer, yx::Value(FakeRtcEngine::defaultAnswerSdp(false))}}));
    // The 187 alone connects a telephone call: no connection event from the peer connection is
    // emitted here, and the state is read straight after the response. The voice call in the
    // disconnect test is checked as connected only after such an event.
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_THAT(delegate->take(), ElementsAre("connect"));
    settle();
    auto acks = takeSent();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(yx::getInt64(acks[0], kQZMessageType), 188);
    // The acknowledgement 188 repeats the transaction id of the 187 it answers, 77 here, and does
    // not draw a new one. Without the same id the sender could not tell which answer was
    // acknowledged.
    EXPECT_EQ(yx::getUInt64(acks[0], kQZTransactionId), 77u);
    EXPECT_EQ(yx::getInt64(acks[0], kQZReturnCode), 1);
    EXPECT_EQ(mainLoop.timerCount(), 0u);
}

// A video call may join a running voice call, but the audio settings stay those of the first call.
// The second half ends both and places a video call alone, so the difference in the speaker
// default can only come from the other call.
TEST_F(YXCallTest, VideoCallIsPlacedBesideAnotherCallWithSpeakerDefaultAndViews) {
    auto voice = placedVoiceCall();
    auto container = std::make_shared<YXView>(YXRect{{0, 0}, {320, 480}});
    auto call = newCall();
    ASSERT_EQ(call->startVideoCallToNumber_videoView(std::string(kPeer), container), 0);
    ASSERT_TRUE(call->videoCallViews());
    // The views take the container's size, 320 by 480, when the call is placed, and are added to
    // it as its single subview.
    EXPECT_EQ(call->videoCallViews()->frame(), (YXRect{{0, 0}, {320, 480}}));
    EXPECT_FALSE(call->videoCallViews()->isUserInteractionEnabled());
    EXPECT_EQ(container->subviews().size(), 1u);
    // The voice call set the audio session up; it stays so.
    EXPECT_EQ(engine.audioSession().defaultConfiguration().categoryOptions & 8u, 0u);
    settle();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // On the wire a video offer has call type 2, while the call's own type for video is 3 in the
    // end-request table. The two numberings must not be mixed up; the history row has yet another
    // value, 1.
    EXPECT_EQ(yx::getInt64(sent[0], kQZCallType), 2);
    EXPECT_EQ(callRow(call->getCallID()).substr(0, 6), "0|1|1|");

    // Alone, a video call sets the speaker default.
    call->endCall(std::nullopt);
    voice->endCall(std::nullopt);
    // Both earlier calls have ended by now, so the audio session has no owner and this start may
    // configure it. With the voice call still going, the option checked below would stay unset.
    auto alone = newCall();
    ASSERT_EQ(alone->startVideoCallToNumber_videoView(std::string(kPeer), container), 0);
    EXPECT_NE(engine.audioSession().defaultConfiguration().categoryOptions & 8u, 0u);
    alone->endCall(std::nullopt);
}

// Video calls store the fourth of the camera's resolutions (by width, then
// height): an incoming one before its camera starts, so its answer captures at
// it; a placed one after its camera started, so from the next capture on.
TEST_F(YXCallTest, VideoCallsStoreTheFourthCameraResolution) {
    // Builds one I420 camera format. Only width and height vary between the formats, so the choice
    // under test can depend on nothing but size.
    const auto format = [](int w, int h) {
        return yx::rtc::CaptureFormat{w, h, "I420", {{1, 30}}};
    };
    // The sizes are listed out of order on purpose. Sorted by width they are 160x120, 320x240,
    // 352x288, 640x480 and 1280x720, so the fourth is 640x480. Taking the fourth as listed would
    // give 320x240 and fail.
    engine.setCaptureDevices({{"cam0", "Camera", yx::rtc::CameraPosition::Front}},
                             {{format(1280, 720), format(160, 120), format(640, 480),
                               format(320, 240), format(352, 288)}});
    // Makes a new settings store over the shared media settings at each call, so it reads what the
    // call really wrote there and not something kept in an older store object.
    const auto stored = [this] {
        return yx::calls::ARDSettingsStore(mediaSettings).videoResolution();
    };
    // Returns the sizes of the captures started since the last time it was asked, and then clears
    // the engine's record. Without the clearing, each later check would also see the captures of
    // the calls before it.
    const auto captured = [this] {
        std::vector<std::string> sizes;
        for (const auto& c : engine.callsNamed("startCapture")) sizes.push_back(c.args.at(1));
        engine.clearCalls();
        return sizes;
    };

    // The resolution is already stored when the offer has been taken in, before any answer. That
    // order is what lets the answer below start its camera at 640x480 at once.
    auto incoming = incomingCall(startMessage("V-1", 195, 2));
    ASSERT_TRUE(incoming);
    EXPECT_EQ(stored(), "640x480");
    ASSERT_EQ(incoming->answerVideoCall(std::make_shared<YXView>(YXRect{{0, 0}, {320, 240}})), 0);
    settle();
    EXPECT_THAT(captured(), ElementsAre("640x480"));
    incoming->endCall(std::nullopt);

    // Removes what the incoming call stored. Otherwise the placed call would find 640x480 and the
    // test could not show that a first placed call captures before the value is written.
    mediaSettings->removeObject("rtc_video_resolution_key");
    auto container = std::make_shared<YXView>(YXRect{{0, 0}, {320, 240}});
    auto placed = newCall();
    ASSERT_EQ(placed->startVideoCallToNumber_videoView(std::string(kPeer), container), 0);
    EXPECT_THAT(captured(), ElementsAre("160x120")) << "the smallest until one is stored";
    EXPECT_EQ(stored(), "640x480");
    placed->endCall(std::nullopt);
    // The same start with the value now stored: the capture opens at 640x480. Compared with the
    // call before it, only the stored setting differs.
    auto next = newCall();
    ASSERT_EQ(next->startVideoCallToNumber_videoView(std::string(kPeer), container), 0);
    EXPECT_THAT(captured(), ElementsAre("640x480"));
    next->endCall(std::nullopt);
}

// A call's video views stay pinned to the host's container: a resize of the
// container resizes them and lays them out again. Their statistics overlay is
// the stats view, hidden.
TEST_F(YXCallTest, VideoViewsFollowTheirContainerWhenItIsResized) {
    // Runs queued main-queue work until runOnce reports nothing more. The limit of 100 turns keeps
    // the test from hanging if a block keeps queueing new ones.
    const auto drainMainQueue = [] {
        for (int i = 0; i < 100 && yx::platform::RunLoop::main().runOnce(); ++i) {
        }
    };
    // Placing and answering both have to attach the views to the container, so the same checks run
    // for each.
    for (const bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "placed" : "answered");
        auto container = std::make_shared<YXView>(YXRect{{0, 0}, {320, 480}});
        std::shared_ptr<YXCall> call;
        if (placed) {
            call = newCall();
            ASSERT_EQ(call->startVideoCallToNumber_videoView(std::string(kPeer), container), 0);
        } else {
            call = incomingCall(startMessage("VV-1", 195, 2));
            ASSERT_TRUE(call);
            ASSERT_EQ(call->answerVideoCall(container), 0);
        }
        settle();
        auto views = call->videoCallViews();
        ASSERT_TRUE(views);
        std::shared_ptr<ARDStatsView> stats = views->statsView();
        ASSERT_TRUE(stats && stats->statsLabel());
        EXPECT_TRUE(stats->isHidden());
        // Asking for layout only marks the views; the queue has to be drained before the frames of
        // the remote and local views can be compared.
        views->setNeedsLayout();
        drainMainQueue();
        const YXRect before{{0, 0}, {320, 480}};
        EXPECT_EQ(views->frame(), before);
        EXPECT_EQ(views->remoteVideoView()->frame(), before);
        EXPECT_EQ(views->localVideoView()->frame(), before);

        // The container both moves to (10, 20) and changes size. The views are expected at (0, 0)
        // with 480 by 320, because a subview's frame is measured inside its parent: the size must
        // follow, the offset must not.
        container->setFrame({{10, 20}, {480, 320}});
        drainMainQueue();
        const YXRect after{{0, 0}, {480, 320}};
        EXPECT_EQ(views->frame(), after);
        EXPECT_EQ(views->remoteVideoView()->frame(), after);
        EXPECT_EQ(views->localVideoView()->frame(), after);
        call->endCall(std::nullopt);
        takeSent();
        takePosted();
    }
}

// The call hears the shared audio session's events through the handlers of the
// media-session set-up: a stop of playback or recording is logged by the
// engine's log on the main queue.
TEST_F(YXCallTest, TheCallHandlesTheAudioSessionsEvents) {
    yx::test::LogCapture log;
    // Lowers the engine log's threshold to Info so that a message at that level reaches the
    // capture; with a higher threshold the final check could fail although the handler ran.
    yx::rtc::setMinDebugLogLevel(yx::rtc::LogSeverity::Info);
    auto call = placedVoiceCall();
    engine.audioSession().notifyDidStopPlayOrRecord();
    // Looks for the source file and the handler's name in the same line, so a message from
    // elsewhere about the same event does not count as the call having handled it.
    const auto logged = [&log] {
        for (const auto& line : log.lines())
            if (line.find("MediaSessionSetup.cpp") != std::string::npos &&
                line.find("audioSessionDidStopPlayOrRecord") != std::string::npos)
                return true;
        return false;
    };
    // Checked before the queue is drained: the handler must pass its work to the main queue and
    // not log on the thread that raised the event. The check after the loop then shows that the
    // work was really queued.
    EXPECT_FALSE(logged()) << "logged on the main queue";
    for (int i = 0; i < 100 && yx::platform::RunLoop::main().runOnce(); ++i) {
    }
    EXPECT_TRUE(logged());
    call->endCall(std::nullopt);
    // Ending must take the call's handler off the shared session. The session outlives the call,
    // so a handler left behind would go on receiving events for a call that is over.
    EXPECT_EQ(engine.audioSession().delegateCount(), 0u);
}

// End requests: type x direction x operation -> kind, keys, status and notification.
TEST_F(YXCallTest, EndRequestsFollowTheCallAndTheOperation) {
    // One row describes one ending. When code is set the call ends through endCall_reason,
    // otherwise through endCall. The field status is what the delegate must hear, which is not
    // always sent; keys lists what this kind of request must carry.
    struct Row {
        const char* name;
        std::int64_t type;  // YXCallType
        bool incoming;
        std::optional<std::int64_t> code;  // endCall:reason: when set
        std::optional<std::string> reason;
        std::int64_t kind;
        std::string sentReason;
        std::int64_t status;
        std::vector<const char*> keys;  // besides type, tx, reason and (for codes) the status
    };
    // A null or empty reason becomes "User Ended" with 180, and the text "No Answer" gives 480. A
    // code without text brings its own words, such as 486 "User Busy"; a given text replaces them,
    // and 999, which has none, falls back to "Call Ended". The kind depends on type and direction:
    // 17 for a placed telephone call, 247 for an incoming one, 199 for the others.
    const Row rows[] = {
        {"voice, null reason",
         1,
         false,
         std::nullopt,
         std::nullopt,
         199,
         "User Ended",
         180,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZTimestamp}},
        {"voice, empty reason",
         1,
         false,
         std::nullopt,
         std::string(""),
         199,
         "User Ended",
         180,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZTimestamp}},
        {"voice, No Answer",
         1,
         false,
         std::nullopt,
         std::string("No Answer"),
         199,
         "No Answer",
         480,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZTimestamp}},
        {"video, 486 without text",
         3,
         false,
         486,
         std::nullopt,
         199,
         "User Busy",
         486,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZTimestamp}},
        {"voice, 486 with own text",
         1,
         false,
         486,
         std::string("Busy here"),
         199,
         "Busy here",
         486,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZTimestamp}},
        {"voice, 999",
         1,
         false,
         999,
         std::nullopt,
         199,
         "Call Ended",
         999,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZTimestamp}},
        {"outgoing telephone",
         2,
         false,
         std::nullopt,
         std::nullopt,
         17,
         "User Ended",
         180,
         {kQZRemoteNumber, kQZCallID, kQZStreamID, kQZBrandPin}},
        {"outgoing telephone, 404",
         2,
         false,
         404,
         std::nullopt,
         17,
         "Number Not in Use",
         404,
         {kQZRemoteNumber, kQZCallID, kQZStreamID, kQZBrandPin}},
        {"incoming telephone",
         2,
         true,
         std::nullopt,
         std::nullopt,
         247,
         "User Ended",
         180,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZMediaServerID, kQZBrandPin, kQZTimestamp}},
        {"incoming telephone, 503",
         2,
         true,
         503,
         std::nullopt,
         247,
         "Network Busy",
         503,
         {kQZRemoteNumber, kQZStreamID, kQZCallType, kQZMediaServerID, kQZBrandPin, kQZTimestamp}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<YXCall> call;
        if (row.incoming) {
            // Each incoming row gets its own id, IN-0 and then IN-1, so that its call is not
            // confused with that of an earlier row. The call is answered first, because the rows
            // are about ending a taken call, not declining one.
            call = incomingCall(startMessage("IN-" + std::to_string(n++), 241, 4));
            ASSERT_TRUE(call->answerCall() == 0);
        } else {
            call = newCall();
            if (row.type == 1) call->startCallToNumber_enableRecording(std::string(kPeer), false);
            if (row.type == 2) call->startPSTNCallToNumber(std::string(kPeer));
            if (row.type == 3) call->startVideoCallToNumber_videoView(std::string(kPeer), nullptr);
        }
        settle();
        takeSent();
        takePosted();
        delegate->take();
        // The id has to be read now: the tear-down empties it, and the notification checked below
        // is expected to carry the old one.
        const std::string id = call->getCallID();
        ASSERT_EQ(
            row.code ? call->endCall_reason(*row.code, row.reason) : call->endCall(row.reason), 0);
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        const YXRequest& r = sent[0];
        EXPECT_EQ(yx::getInt64(r, kQZMessageType), row.kind);
        EXPECT_EQ(yx::getString(r, kQZCallEndReason), row.sentReason);
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(r, kQZTransactionId)));
        // The 3 stands for the message type, the transaction id and the reason; a code adds the
        // status key. A plain voice end thus has 4 + 3 = 7 keys and an incoming telephone end by
        // code 6 + 3 + 1 = 10. Comparing the size catches an extra key, which looking up the
        // listed ones would miss.
        std::size_t expectedKeys = row.keys.size() + 3 + (row.code ? 1 : 0);
        EXPECT_EQ(r.size(), expectedKeys) << yx::describe(r);
        for (const char* key : row.keys) EXPECT_TRUE(yx::find(r, key)) << key;
        if (row.code) {
            EXPECT_EQ(yx::getInt64(r, kQZCallEndStatus), *row.code);
        }
        // End requests use wire type 1 even for a video call, unlike its offer and its hold
        // request, which carry 2.
        if (row.kind == 199) {
            EXPECT_EQ(yx::getInt64(r, kQZCallType), 1);  // video too
        }
        if (row.kind == 247) {
            EXPECT_EQ(yx::getInt64(r, kQZCallType), 4);
        }
        if (row.kind == 17) {
            // A placed telephone call is ended under the same plus-free form of the number under
            // which it was started.
            EXPECT_EQ(yx::getString(r, kQZRemoteNumber), "15550100");
        }
        EXPECT_THAT(delegate->take(),
                    ElementsAre("end " + std::to_string(row.status) + " " + row.sentReason));
        auto posted = takePosted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].name, kYXEndCallNotification);
        EXPECT_EQ(posted[0].object, call.get());
        yx::Dictionary info{{kQZCallSession, yx::Value(id)},
                            {kQZCallType, yx::Value(row.type)},
                            {kQZDirection, yx::Value(0)}};
        // The notification follows the request: the status is present only when a code was given.
        // A host that needs the derived 180 or 480 has to take it from the delegate. The type here
        // is the call's own, so a video call shows 3 although its request says 1.
        if (row.code) info[kQZCallEndStatus] = yx::Value(*row.code);
        EXPECT_EQ(posted[0].userInfo, info);
        EXPECT_EQ(call->getCallState(), 0);
        // A second end after the first has finished finds no call. This differs from ending again
        // while the first end is still reporting, which returns success.
        EXPECT_EQ(call->endCall(std::nullopt), YXReturnCodeNoActiveCall);
    }
}

// Ended with no session to carry its end: it ends here, and the host is not
// told "done" (0) as if the far end had heard of it.
TEST_F(YXCallTest, EndWithoutALoggedInClientSendsNothingEndsAndSaysSo) {
    auto call = placedVoiceCall();
    clientState = 2;
    // Client state 2 gives the inactive code here, although a start in the same state gives not
    // ready. The code reports that the far end was not told; the delegate, the notification and
    // the state still go through a full ending.
    EXPECT_EQ(call->endCall(std::nullopt), YXReturnCodeClientInactive);
    EXPECT_THAT(sentKinds(), IsEmpty());
    EXPECT_THAT(delegate->take(), ElementsAre("end 180 User Ended"));
    EXPECT_THAT(postedNames(), ElementsAre(kYXEndCallNotification));
    EXPECT_EQ(call->getCallState(), 0);
}

// A host may well end the call again from its own end callback or from the notification. Both
// routes are tried, each through a different operation, while the outer endCall is still running.
TEST_F(YXCallTest, EndingFromInsideTheEndReportsReturnsZeroAndEndsOnce) {
    auto call = placedVoiceCall();
    std::vector<YXReturnCode> inner;
    delegate->onEnd = [&](YXCall& c) { inner.push_back(c.endCall(std::nullopt)); };
    yx::platform::ScopedObserver observer(
        center, center.addObserver(kYXEndCallNotification, [&](const auto&) {
            inner.push_back(call->endCall_reason(486, std::nullopt));
        }));
    EXPECT_EQ(call->endCall(std::nullopt), 0);
    // Two inner results show that both handlers really ran, and both are success, not the
    // no-active-call code. The single 199 and single delegate report below show that the nested
    // calls did no work of their own; the 486 given from the observer has no effect.
    EXPECT_THAT(inner, ElementsAre(YXReturnCodeSuccess, YXReturnCodeSuccess));
    EXPECT_THAT(sentKinds(), ElementsAre(199));
    EXPECT_THAT(delegate->take(), ElementsAre("end 180 User Ended"));
}

// History rows by the state a call ends from and the way it ends.
TEST_F(YXCallTest, HistoryTimesAreWrittenExactlyWhenTheCallWasConnected) {
    struct Row {
        YXCallState state;
        int how;  // 0 endCall, 1 endCall_reason, 2 the far end's 199
        bool timesWritten;
    };
    // The times depend on the state at the end, not on the way of ending. Connected, on hold and
    // reconnecting imply an earlier connection and write them; calling, ringing and connecting do
    // not. The far end's 199 follows the same rule as the local operations.
    const Row rows[] = {
        {YXCallStateCalling, 0, false},     {YXCallStateRinging, 0, false},
        {YXCallStateConnecting, 0, false},  {YXCallStateConnected, 0, true},
        {YXCallStateOnHold, 0, true},       {YXCallStateReconnecting, 0, true},
        {YXCallStateOnHold, 1, true},       {YXCallStateReconnecting, 1, true},
        {YXCallStateRinging, 2, false},     {YXCallStateConnected, 2, true},
        {YXCallStateReconnecting, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.state) + " by " + std::to_string(row.how));
        // Taken anew for each row, because the clock moves on 12 seconds in each pass and the
        // expected times are relative to this row's placing.
        const YXDate t0 = services.now();
        auto call = placedVoiceCall();
        const std::string id = call->getCallID();
        yx::test::seedCallState(*call, row.state);
        // The start time is set apart from the moment of placing on purpose. With t0 + 2 s as
        // start and t0 + 12 s as end, a row that kept its old times, t0 twice, cannot be mistaken
        // for one that was rewritten.
        call->setStartTime(t0 + std::chrono::seconds(2));
        loopClock->advance(std::chrono::seconds(12));
        if (row.how == 0) call->endCall(std::nullopt);
        if (row.how == 1) call->endCall_reason(200, std::nullopt);
        if (row.how == 2) {
            call->onCallResponse(yx::test::throughDispatch(
                registry, {{kQZMessageType, yx::Value(199)},
                           {kQZRemoteNumber, yx::Value("+15550100")},
                           {kQZTransactionId, yx::Value(std::uint64_t{5})},
                           {kQZStreamID, yx::Value(id)},
                           {kQZCallEndStatus, yx::Value(200)}}));
            pump();
            EXPECT_THAT(delegate->take(), ElementsAre("end 200 Call Ended Remotely"));
        }
        // Placed at t0 (row written with t0 twice); connected from t0 + 2 s to t0 + 12 s.
        const std::string expected =
            row.timesWritten ? yx::stringForTimestamp(t0 + std::chrono::seconds(2)) + "|" +
                                   yx::stringForTimestamp(t0 + std::chrono::seconds(12))
                             : yx::stringForTimestamp(t0) + "|" + yx::stringForTimestamp(t0);
        // Six characters skip the three one-digit fields and their separators, as in "0|0|1|".
        // Comparing only the expected length then leaves the last field out, since this test is
        // about the two times.
        EXPECT_EQ(callRow(id).substr(6, expected.size()), expected);
        EXPECT_EQ(call->getCallState(), 0);
        takeSent();
        delegate->take();
        takePosted();
    }
}

// Goes through the refusals in turn and checks that none of them uses up the offer: after
// wrong-type and client-state refusals the voice call can still be answered, and the video call is
// answered at the very end.
TEST_F(YXCallTest, AnswerActsOnlyOnAnOfferedCallOfItsType) {
    auto voice = incomingCall(startMessage("A-1"));
    auto video = incomingCall(startMessage("A-2", 195, 2));
    takeSent();
    EXPECT_EQ(voice->answerVideoCall(nullptr), YXReturnCodeWrongCallType);
    EXPECT_EQ(video->answerCall(), YXReturnCodeWrongCallType);
    EXPECT_EQ(video->getCallState(), YXCallStateIncomingCall);
    clientState = 3;
    EXPECT_EQ(voice->answerCall(), YXReturnCodeClientNotReady);
    clientState = 8;
    EXPECT_EQ(voice->answerCall(), YXReturnCodeClientInactive);
    clientState = 6;
    voice->indicateRinging(false);  // the callee's no-answer timer
    ASSERT_EQ(voice->answerCall(), 0);
    EXPECT_EQ(voice->getCallState(), YXCallStateConnecting);
    // The state moves to connecting inside answerCall, before settle lets the answer go out. A
    // second tap therefore meets an invalid state and cannot send a second 197.
    EXPECT_EQ(voice->answerCall(), YXReturnCodeInvalidCallState);  // answered already
    settle();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 295);
    EXPECT_EQ(yx::getInt64(sent[1], kQZMessageType), 197);
    EXPECT_EQ(yx::getInt64(sent[1], kQZCallType), 1);
    EXPECT_EQ(yx::getString(sent[1], kQZStreamID), "A-1");
    EXPECT_EQ(callRow("A-1").substr(0, 6), "1|0|6|");  // viewed
    advance(std::chrono::seconds(30));
    EXPECT_EQ(voice->getCallState(), YXCallStateConnecting);  // the timer did not fire

    voice->endCall(std::nullopt);
    EXPECT_EQ(voice->answerCall(), YXReturnCodeNoActiveCall);  // cleared

    auto container = std::make_shared<YXView>(YXRect{{0, 0}, {100, 200}});
    ASSERT_EQ(video->answerVideoCall(container), 0);
    EXPECT_TRUE(video->videoCallViews());
    settle();
    // Other requests may be in the list, so the loop picks out the 197. The flag is needed because
    // the check inside the loop would pass unnoticed if no answer had been sent at all.
    bool answered = false;
    for (const auto& r : takeSent())
        if (yx::getInt64(r, kQZMessageType) == 197) {
            answered = true;
            EXPECT_EQ(yx::getInt64(r, kQZCallType), 2);
        }
    EXPECT_TRUE(answered);
}

// A telephone offer of kind 241 is answered with 245, not with the 197 of the other calls. The
// answer keeps wire type 4 and names the media server, so these fields have to survive from the
// offer until the user answers.
TEST_F(YXCallTest, IncomingTelephoneAnswerCarriesTheMediaServer) {
    auto call = incomingCall(startMessage("T-1", 241, 4));
    takeSent();
    ASSERT_EQ(call->answerCall(), 0);
    settle();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 245);
    EXPECT_EQ(yx::getInt64(sent[0], kQZCallType), 4);
    EXPECT_EQ(yx::getString(sent[0], kQZMediaServerID), "media-1");
}

// Hold and release from this side, with the hold status they move.
TEST_F(YXCallTest, HoldAndUnholdFollowStateAndHoldStatus) {
    // A row sets a call state and a hold status separately, because the two do not always move
    // together: a hold asked for but not yet confirmed is a connected call whose status is already
    // local.
    struct Row {
        const char* name;
        YXCallState state;
        YXHoldStatus before;
        bool hold;  // holdCall, else unholdCall
        YXReturnCode rc;
        YXHoldStatus after;
        bool sent;
        std::optional<bool> tracksEnabled;  // after, when they change
    };
    // A side can hold once and release once. Holding adds the local part (none to local, remote to
    // both) and releasing takes it away (local to none, both to remote); asking for a part that is
    // already so is refused and sends nothing. Apart from that, ringing refuses a hold and
    // reconnecting refuses a release.
    const Row rows[] = {
        {"hold, nobody holds", YXCallStateConnected, YXHoldStatusNone, true, YXReturnCodeSuccess,
         YXHoldStatusLocal, true, false},
        // asking again changes and sends nothing: refused
        {"hold again while pending", YXCallStateConnected, YXHoldStatusLocal, true,
         YXReturnCodeInvalidCallState, YXHoldStatusLocal, false, std::nullopt},
        {"hold when already held here", YXCallStateOnHold, YXHoldStatusLocal, true,
         YXReturnCodeInvalidCallState, YXHoldStatusLocal, false, std::nullopt},
        {"hold when the far end holds", YXCallStateOnHold, YXHoldStatusRemote, true,
         YXReturnCodeSuccess, YXHoldStatusBoth, true, std::nullopt},
        {"hold when both hold", YXCallStateOnHold, YXHoldStatusBoth, true,
         YXReturnCodeInvalidCallState, YXHoldStatusBoth, false, std::nullopt},
        {"hold while ringing", YXCallStateRinging, YXHoldStatusNone, true,
         YXReturnCodeInvalidCallState, YXHoldStatusNone, false, std::nullopt},
        // the hold still pending: the release cancels it and goes out
        {"unhold while the hold is pending", YXCallStateConnected, YXHoldStatusLocal, false,
         YXReturnCodeSuccess, YXHoldStatusNone, true, true},
        {"unhold when connected, nothing held", YXCallStateConnected, YXHoldStatusNone, false,
         YXReturnCodeInvalidCallState, YXHoldStatusNone, false, std::nullopt},
        {"unhold own hold", YXCallStateOnHold, YXHoldStatusLocal, false, YXReturnCodeSuccess,
         YXHoldStatusNone, true, true},
        {"unhold with both", YXCallStateOnHold, YXHoldStatusBoth, false, YXReturnCodeSuccess,
         YXHoldStatusRemote, true, std::nullopt},
        {"unhold the far end's", YXCallStateOnHold, YXHoldStatusRemote, false,
         YXReturnCodeInvalidCallState, YXHoldStatusRemote, false, std::nullopt},
        {"unhold nobody's", YXCallStateOnHold, YXHoldStatusNone, false,
         YXReturnCodeInvalidCallState, YXHoldStatusNone, false, std::nullopt},
        {"unhold while reconnecting", YXCallStateReconnecting, YXHoldStatusLocal, false,
         YXReturnCodeInvalidCallState, YXHoldStatusLocal, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = placedVoiceCall();
        yx::test::seedCallState(*call, row.state);
        yx::test::seedHoldStatus(*call, row.before);
        // Each row places a new call and so adds a peer connection; the last one belongs to this
        // row. The first sender carries the audio track that a hold switches.
        auto track = engine.peerConnection(engine.peerConnectionCount() - 1)->senders()[0]->track();
        // Starts the track at the opposite of the expected value, so that the later check proves a
        // change. A row expecting false begins with true; rows without an expectation begin
        // disabled and are not checked.
        track->setIsEnabled(!row.tracksEnabled.value_or(true));
        EXPECT_EQ(row.hold ? call->holdCall() : call->unholdCall(), row.rc);
        EXPECT_EQ(call->getHoldState(), row.after);
        // A release that leaves nobody holding connects the call at once.
        const bool connectsNow =
            !row.hold && row.rc == YXReturnCodeSuccess && row.after == YXHoldStatusNone;
        // A hold does not change the state by itself: a connected call stays connected with the
        // status local. A release is different when nobody is left holding, as it connects at
        // once. With both holding it leaves the remote hold, so the state stays on hold.
        EXPECT_EQ(call->getCallState(), connectsNow ? YXCallStateConnected : row.state);
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 337);
            // Hold and release share the kind 337 and differ in this flag alone, so it has to
            // match the operation.
            EXPECT_EQ(yx::getBool(sent[0], kQZHoldFlag), row.hold);
            EXPECT_EQ(yx::getInt64(sent[0], kQZCallType), 1);
        }
        if (row.tracksEnabled) {
            EXPECT_EQ(track->isEnabled(), *row.tracksEnabled);
        }
        call->endCall(std::nullopt);
        takeSent();
    }
}

// The two kinds of hold request are built differently: a video call sends its wire type 2, while a
// telephone call uses kind 239, drops the plus from the number and leaves the call type out.
TEST_F(YXCallTest, HoldRequestsCarryTheWireTypeAndTheTelephoneNumberWithoutPlus) {
    auto video = newCall();
    video->startVideoCallToNumber_videoView(std::string(kPeer), nullptr);
    settle();
    takeSent();
    yx::test::seedCallState(*video, YXCallStateConnected);
    ASSERT_EQ(video->holdCall(), 0);
    auto sent = takeSent();
    EXPECT_EQ(yx::getInt64(sent.at(0), kQZCallType), 2);
    video->endCall(std::nullopt);
    takeSent();

    auto pstn = newCall();
    pstn->startPSTNCallToNumber(std::string(kPeer));
    settle();
    takeSent();
    yx::test::seedCallState(*pstn, YXCallStateConnected);
    ASSERT_EQ(pstn->holdCall(), 0);
    sent = takeSent();
    EXPECT_EQ(yx::getInt64(sent.at(0), kQZMessageType), 239);
    EXPECT_EQ(yx::getString(sent.at(0), kQZRemoteNumber), "15550100");
    EXPECT_FALSE(yx::find(sent.at(0), kQZCallType));
}

TEST_F(YXCallTest, MuteSwitchesTheAudioTrackAndTellsTheFarEnd) {
    auto call = placedVoiceCall();
    auto track = engine.peerConnection(0)->senders()[0]->track();
    ASSERT_EQ(call->mute(1), 0);
    EXPECT_FALSE(track->isEnabled());
    EXPECT_TRUE(call->isMuted());
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The whole request is compared, so an added key fails the test too. Note that it holds no
    // transaction id: nothing is expected back for it.
    EXPECT_EQ(sent[0], (YXRequest{{kQZMessageType, yx::Value(349)},
                                  {kQZRemoteNumber, yx::Value(kPeer)},
                                  {kQZMediaType, yx::Value(1)},
                                  {kQZCallID, yx::Value(call->getCallID())},
                                  {kQZBoolType, yx::Value(true)}}));
    ASSERT_EQ(call->unmute(1), 0);
    EXPECT_TRUE(track->isEnabled());
    EXPECT_FALSE(call->isMuted());
    EXPECT_EQ(yx::getBool(takeSent().at(0), kQZBoolType), false);
    // Video without a camera, or an unknown medium: nothing switched or sent
    // (an unknown medium is refused).
    for (std::int64_t media : {0, 7}) {
        EXPECT_EQ(call->mute(media), media == 0 ? 0 : YXReturnCodeInvalidArgument);
        // The unmute above had cleared this flag, so mute(0) sets it although no track was
        // switched and nothing was sent. In the second pass the refused medium 7 finds it set and
        // leaves it so. The flag therefore does not tell whether the audio track is on.
        EXPECT_TRUE(call->isMuted());
        EXPECT_TRUE(track->isEnabled());
        EXPECT_THAT(sentKinds(), IsEmpty());
    }
}

TEST_F(YXCallTest, DtmfThroughTheServiceCarriesTheCallIdAndItsAnswerReachesTheDelegate) {
    auto call = newCall();
    call->startPSTNCallToNumber(std::string("+4420"));
    settle();
    takeSent();
    // Not before the call connects.
    EXPECT_EQ(call->sendDTMFDigit("5"), YXReturnCodeInvalidCallState);
    // The digit above was refused while the call was still being placed; the same digit is
    // accepted after this, so the state alone made the difference.
    connectPlacedCall(*call, true);
    takeSent();
    delegate->take();
    ASSERT_EQ(call->sendDTMFDigit("5"), 0);
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 229);
    EXPECT_EQ(yx::getString(sent[0], kQZRemoteNumber), "4420");
    EXPECT_EQ(yx::getString(sent[0], kQZStreamID), call->getCallID());
    // Kept because the answer 230 can be tied to the call only through this id. The registry must
    // still hold the request at that moment, and forget it afterwards, or finished requests would
    // pile up.
    const auto tx = *yx::getUInt64(sent[0], kQZTransactionId);
    // The answer carries no call id: the controller finds the call through the request.
    controller.onCallResponse(
        yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(230)},
                                             {kQZTransactionId, yx::Value(tx)},
                                             {kQZReturnCode, yx::Value(1)}}));
    // The answer names no digit. The 5 in the report has to come from the remembered request,
    // which shows that the lookup found the right one.
    EXPECT_THAT(delegate->take(), ElementsAre("dtmf 5"));
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx));

    // The end request carries the call id for routing too, and its answer 18
    // forgets the request.
    ASSERT_EQ(call->endCall(std::nullopt), 0);
    const YXRequest end = takeSent().at(0);
    EXPECT_EQ(yx::getInt64(end, kQZMessageType), 17);
    EXPECT_EQ(yx::getString(end, kQZStreamID), yx::getString(end, kQZCallID));
    const auto endTx = *yx::getUInt64(end, kQZTransactionId);
    // The call has already been torn down here, with its id emptied. It must still accept the late
    // answer 18 and remove the request from the registry.
    call->onCallResponse(yx::test::throughDispatch(
        registry, {{kQZMessageType, yx::Value(18)}, {kQZTransactionId, yx::Value(endTx)}}));
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, endTx));
}

TEST_F(YXCallTest, SpeakerAndBluetoothChangeOnTheAudioQueue) {
    auto call = placedVoiceCall();
    ASSERT_EQ(call->enableSpeaker(true), 0);
    EXPECT_TRUE(call->isOnSpeaker());
    // The flag on the call changes at once, but the session is changed on another queue. Hence the
    // waiting; reading the port directly would make the test depend on timing.
    EXPECT_TRUE(yx::test::waitUntil([&] {
        return engine.audioSession().outputPortOverride() == yx::rtc::AudioPortOverride::Speaker;
    }));
    // The options are compared as a whole with 32, so another bit left set beside it would fail.
    // The repeated request at the end returns success, not an error, when Bluetooth is already on.
    ASSERT_EQ(call->enableBluetooth(true), 0);
    EXPECT_TRUE(call->isOnBluetooth());
    EXPECT_TRUE(yx::test::waitUntil(
        [&] { return engine.audioSession().configuration().categoryOptions == 32u; }));
    EXPECT_EQ(call->enableBluetooth(true), 0);  // nothing to do
}

TEST_F(YXCallTest, CallTimesFollowTheCorrectedClock) {
    services.timeOffset = [] { return 3.0; };
    auto call = newCall();
    call->setStartTime(epoch);
    loopClock->advance(std::chrono::seconds(10));
    // The offset of 3 seconds enters the reported start time but not the duration. The clock moved
    // 10 seconds from the stored start, so the duration is 10 and not 7 or 13, while the start is
    // reported as epoch minus 3.
    EXPECT_DOUBLE_EQ(call->getCallDuration(), 10.0);
    EXPECT_EQ(call->getCallStartTime(), epoch - std::chrono::seconds(3));
}

TEST_F(YXCallTest, DisconnectTimerEndsALostCallOnceAfter30Seconds) {
    auto call = placedVoiceCall();
    auto pc = engine.peerConnection(0);
    // Answered (the no-answer timer stops) and connected.
    call->onCallResponse(yx::test::throughDispatch(
        registry, {{kQZMessageType, yx::Value(197)},
                   {kQZRemoteNumber, yx::Value("+15550100")},
                   {kQZTransactionId, yx::Value(std::uint64_t{8})},
                   {kQZStreamID, yx::Value(call->getCallID())},
                   {KQZSDPRemoteAnswer, yx::Value(FakeRtcEngine::defaultAnswerSdp(false))}}));
    // The answer has stopped the no-answer timer, and this event makes the call connected. Only
    // from that state does the test go on to a loss, so the timers counted later are those of the
    // disconnection.
    pc->emitIceConnectionState(yx::rtc::IceConnectionState::Connected);
    settle();
    takeSent();
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_EQ(mainLoop.timerCount(), 0u);
    pc->emitIceConnectionState(yx::rtc::IceConnectionState::Disconnected);
    pump();
    EXPECT_EQ(call->getCallState(), YXCallStateReconnecting);
    advance(std::chrono::seconds(20));
    // A second disconnection replaces the first timer: one timer only.
    pc->emitIceConnectionState(yx::rtc::IceConnectionState::Failed);
    pump();
    // A count of two would mean that the first disconnection's timer is still running and would
    // end the call too early.
    EXPECT_EQ(mainLoop.timerCount(), 1u);
    // The first timer had used 20 of its 30 seconds, so it would fire 10 seconds from here.
    // Surviving 29 more seconds proves that the full time began again with the second loss; the
    // last second then completes the 30.
    advance(std::chrono::seconds(29));
    EXPECT_EQ(call->getCallState(), YXCallStateReconnecting);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(call->getCallState(), 0);
    // The delegate sees two losses and then two end reports, first 487 and then 180, in this
    // order. On the wire there is a single 199.
    EXPECT_THAT(delegate->take(),
                ElementsAre("connect", "lost", "lost", "end 487 Connection Dropped",
                            "end 180 Connection dropped"));
    EXPECT_THAT(sentKinds(), ElementsAre(199));
    // Runs well past another 30 seconds, so a timer that survived the tear-down would show itself
    // as a further report.
    advance(std::chrono::seconds(60));
    EXPECT_THAT(delegate->take(), IsEmpty());
}

TEST_F(YXCallTest, TearDownReleasesTheCallAndKeepsWhatItShould) {
    auto call = placedVoiceCall();
    yx::test::seedCallState(*call, YXCallStateConnected);
    yx::test::seedHoldStatus(*call, YXHoldStatusRemote);
    call->startCallRecording();
    const std::string id = call->getCallID();
    // Taken while the call is live, since the end clears it. It is compared below with the path
    // stored in the history row.
    const auto key = call->AWSKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(engine.audioSession().delegateCount(), 1u);
    call->endCall(std::nullopt);
    EXPECT_EQ(call->getCallState(), 0);
    EXPECT_EQ(call->getCallType(), YXCallTypeNone);
    EXPECT_EQ(call->getHoldState(), YXHoldStatusRemote);  // kept
    EXPECT_EQ(call->startTime(), epoch);                  // kept
    EXPECT_EQ(call->getCallID(), "");
    EXPECT_FALSE(call->isRecording());
    EXPECT_FALSE(call->AWSKey());
    EXPECT_EQ(engine.audioSession().delegateCount(), 0u);
    EXPECT_EQ(uploads.load(), 1);
    // Opens the database file itself, so the check sees what was written to disk and does not pass
    // through the store that wrote it.
    yx::store::test::RawDb raw(dbPath());
    auto row = raw.row(
        "select transferStatus, recordingFlag, localPath from history where messageID = ?", id);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], "5");
    EXPECT_EQ(row[1], "1");
    EXPECT_EQ(row[2], *key);  // the bare file name
    pump();
    EXPECT_EQ(logouts.load(), 0);  // in the foreground

    // The first end left the count at 0, so the 1 below comes from this call: the client is logged
    // out after a call that ends in the background. The pump is needed before reading either
    // count, since the log-out may wait on the main loop.
    inBackground = true;
    auto second = placedVoiceCall();
    second->endCall(std::nullopt);
    pump();
    EXPECT_EQ(logouts.load(), 1);
}

// The engine has one audio session for every call. The call that set it up
// owns it: a second call (ringing here, or a video call placed beside) leaves
// it as it is, and only the owner's end switches audio off; when the owner
// ends while another call goes on, that call takes the session over.
TEST_F(YXCallTest, ASecondCallLeavesTheAudioSessionOfTheCallInProgress) {
    auto& session = engine.audioSession();
    const auto activate = [&session] { session.setIsAudioEnabled(true); };  // as the host does
    enum class Second { RingsAndCallerGivesUp, RingsAndIsDeclined, VideoPlacedBeside, Answered };
    struct Row {
        const char* name;
        Second second;
        bool firstActivated;  // the first call's audio was started by the host
    };
    // The row whose first call was not activated guards the other direction: the second call must
    // not switch audio on any more than it may switch it off.
    const Row rows[] = {
        {"a second caller gives up", Second::RingsAndCallerGivesUp, true},
        {"a second call is declined", Second::RingsAndIsDeclined, true},
        {"a second call is declined before the first was activated", Second::RingsAndIsDeclined,
         false},
        {"a video call placed beside", Second::VideoPlacedBeside, true},
        {"a second call answered outlives the first", Second::Answered, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto first = placedVoiceCall();
        if (row.firstActivated) activate();
        // Remembered before the second call exists. The first call is a voice call and the second
        // one a video call in each row, so if the second configured the session again, its speaker
        // default would change this value.
        const std::uint32_t options = session.defaultConfiguration().categoryOptions;

        std::shared_ptr<YXCall> second;
        if (row.second == Second::VideoPlacedBeside) {
            second = newCall();
            auto container = std::make_shared<YXView>(YXRect{{0, 0}, {100, 100}});
            ASSERT_EQ(second->startVideoCallToNumber_videoView(std::string("+15550177"), container),
                      0);
            settle();
        } else {
            second = incomingCall(startMessage("AS-" + std::to_string(n++), 195, 2));
            ASSERT_TRUE(second);
        }
        EXPECT_EQ(session.isAudioEnabled(), row.firstActivated) << "the second call's start";
        EXPECT_EQ(session.defaultConfiguration().categoryOptions, options);
        EXPECT_TRUE(session.useManualAudio());

        switch (row.second) {
            case Second::RingsAndCallerGivesUp:
                // Goes through the controller with the second call's id, as a message from the
                // server would, so the right one of two live calls must be found and ended.
                controller.onCallResponse(yx::test::throughDispatch(
                    registry, {{kQZMessageType, yx::Value(199)},
                               {kQZRemoteNumber, yx::Value("+15550100")},
                               {kQZTransactionId, yx::Value(std::uint64_t{61})},
                               {kQZStreamID, yx::Value(second->getCallID())}}));
                break;
            case Second::RingsAndIsDeclined:
            case Second::VideoPlacedBeside:
                second->endCall(std::nullopt);
                break;
            case Second::Answered:
                ASSERT_EQ(second->answerVideoCall(std::make_shared<YXView>()), 0);
                settle();
                break;
        }
        settle();
        EXPECT_EQ(session.isAudioEnabled(), row.firstActivated) << "the second call's end";

        // The owner ends last in most rows, and audio must then go off. In the answered row it
        // ends first, and the session passes to the second call with audio still on; the second
        // call's own end then switches it off.
        first->endCall(std::nullopt);
        settle();
        if (row.second == Second::Answered) {
            EXPECT_TRUE(session.isAudioEnabled()) << "the answered call goes on";
            second->endCall(std::nullopt);
            settle();
        }
        EXPECT_FALSE(session.isAudioEnabled()) << "no call is left";
        takeSent();
        takePosted();
        delegate->take();
    }
}

// A call the user places or answers while another call only rings here gets
// the audio session, whichever joined it first: it is switched on once that call
// is answered, and stays on when the ringing caller gives up.
TEST_F(YXCallTest, TheCallTheUserTakesGetsTheAudioOfACallThatOnlyRings) {
    // Here the host never switches audio on itself, unlike in the test before. If the session is
    // enabled, it was done on behalf of the call the user took.
    auto& session = engine.audioSession();
    const auto drainMainQueue = [] {
        for (int i = 0; i < 100 && yx::platform::RunLoop::main().runOnce(); ++i) {
        }
    };
    for (const bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "a video call placed" : "a second ringing video call answered");
        // The ringing call comes first on purpose: it is the one that has the session before the
        // user takes another call, so the test covers a hand-over and not a first set-up.
        auto ringing = incomingCall(startMessage(placed ? "RA-1" : "RA-2", 195, 2));
        ASSERT_TRUE(ringing);
        std::shared_ptr<YXCall> taken;
        if (placed) {
            taken = newCall();
            ASSERT_EQ(
                taken->startVideoCallToNumber_videoView(
                    std::string("+15550177"), std::make_shared<YXView>(YXRect{{0, 0}, {100, 100}})),
                0);
            settle();
            // A placed call is taken for good only when the far end answers, so the 197 is
            // delivered here. The other branch needs no such message because the user answers
            // locally.
            taken->onCallResponse(yx::test::throughDispatch(
                registry,
                {{kQZMessageType, yx::Value(std::int64_t{197})},
                 {kQZRemoteNumber, yx::Value("+15550177")},
                 {kQZTransactionId, yx::Value(std::uint64_t{62})},
                 {kQZStreamID, yx::Value(taken->getCallID())},
                 {KQZSDPRemoteAnswer, yx::Value(FakeRtcEngine::defaultAnswerSdp(true))}}));
        } else {
            taken = incomingCall(startMessage("RA-3", 195, 2));
            ASSERT_TRUE(taken);
            ASSERT_EQ(taken->answerVideoCall(std::make_shared<YXView>()), 0);
        }
        settle();
        drainMainQueue();
        EXPECT_TRUE(session.isAudioEnabled()) << "the taken call's audio";

        // The ringing call was the first to join the session. Its end must not switch audio off,
        // because by now the session belongs to the taken call.
        controller.onCallResponse(
            yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(199)},
                                                 {kQZRemoteNumber, yx::Value("+15550100")},
                                                 {kQZTransactionId, yx::Value(std::uint64_t{61})},
                                                 {kQZStreamID, yx::Value(ringing->getCallID())}}));
        settle();
        drainMainQueue();
        EXPECT_TRUE(session.isAudioEnabled()) << "the ringing caller gave up";

        taken->endCall(std::nullopt);
        settle();
        drainMainQueue();
        EXPECT_FALSE(session.isAudioEnabled()) << "no call is left";
        takeSent();
        takePosted();
        delegate->take();
    }
}

TEST_F(YXCallTest, TonesReplaceEachOtherAndStop) {
    // Records the order of plays and stops in one shared log, so the sequence across different
    // players can be checked. A stop is logged whenever it is called, which also reveals a
    // needless one.
    struct Player : YXTonePlayer {
        explicit Player(std::vector<std::string>& log, std::string n)
            : log(log), name(std::move(n)) {}
        void play() override {
            playing = true;
            log.push_back("play " + name);
        }
        void stop() override {
            playing = false;
            log.push_back("stop " + name);
        }
        bool isPlaying() const override { return playing; }
        std::vector<std::string>& log;
        std::string name;
        bool playing = false;
    };
    std::vector<std::string> log;
    // The progress tone cannot be loaded here. Playing it must be harmless: no player exists, so
    // nothing is added to the log.
    services.tonePlayer =
        [&](const std::string& name) -> yx::Result<std::unique_ptr<YXTonePlayer>> {
        if (name == "callprogress") return yx::failure("missing");
        return std::unique_ptr<YXTonePlayer>(std::make_unique<Player>(log, name));
    };
    auto call = newCall();
    call->playRingtone();
    call->playRingbackTone();
    call->stopTone();
    call->stopTone();
    call->playProgressTone();
    // The ringtone stops before the ringback tone starts, so the two never sound together. Two
    // calls of stopTone leave one "stop ringbacktone", which shows that the second finds nothing
    // to stop.
    EXPECT_THAT(log, ElementsAre("play ringtone", "stop ringtone", "play ringbacktone",
                                 "stop ringbacktone"));
}

// One report as text: "type id key=value ..." (values in key order).
std::string reportText(const ARDStatsReport& r) {
    std::string out = r.type + " " + r.reportId;
    for (const auto& [key, value] : r.values) out += " " + key + "=" + value;
    return out;
}

TEST_F(YXCallTest, StatisticsGiveTheEnginesFiguresAsOverlayReports) {
    // The completion may run on a thread of the engine, so the result is shared under this lock.
    // The text is built before locking, which keeps the lock short.
    std::mutex mutex;
    std::optional<std::vector<std::string>> got;
    const auto collect = [&](std::vector<ARDStatsReport> reports) {
        std::vector<std::string> text;
        for (const auto& r : reports) text.push_back(reportText(r));
        std::lock_guard lock(mutex);
        got = std::move(text);
    };

    // No media yet: the completion runs at once, with nothing in it.
    auto idle = newCall();
    // Without media the completion runs inside this call, on the test's own thread, so the result
    // can be read straight afterwards without flush or lock.
    idle->statistics(collect);
    ASSERT_TRUE(got.has_value());
    EXPECT_THAT(*got, IsEmpty());
    EXPECT_THAT(idle->takeReceivedAudio(), IsEmpty());

    auto call = placedVoiceCall();
    yx::rtc::Stats stats;
    // The reports are numbered across the streams, 0 to 2, and take their ending from the
    // direction. Jitter goes from seconds to whole milliseconds with rounding: 0.0125 s is 12.5 ms
    // and appears as 13, 0.004 s as 4. The round trip of 0.042 s becomes 42. A sent stream shows
    // neither loss nor jitter.
    stats.streams = {{yx::rtc::MediaKind::Audio, false, 50, 4000, 0, 0, "OPUS", 111},
                     {yx::rtc::MediaKind::Audio, true, 48, 3900, 2, 0.0125, "OPUS", 111},
                     {yx::rtc::MediaKind::Video, true, 30, 90000, 0, 0.004, "", -1}};
    stats.roundTripSeconds = 0.042;
    stats.telephoneEventsReceived = {1, 11};
    stats.localCandidateType = "relay";
    stats.remoteCandidateType = "relay";
    engine.peerConnection(0)->setStats(stats);
    got.reset();
    call->statistics(collect);
    // Waits until the engine has worked off what is queued, the statistics completion included.
    // Taking the lock before this would block the completion, which needs it to store its result.
    engine.flush();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(got.has_value());
    EXPECT_THAT(
        *got,
        ElementsAre(
            "ssrc ssrc_0_send bytesSent=4000 googCodecName=OPUS mediaType=audio packetsSent=50",
            "ssrc ssrc_1_recv bytesReceived=3900 googCodecName=OPUS googJitterReceived=13 "
            "mediaType=audio packetsLost=2 packetsReceived=48",
            "ssrc ssrc_2_recv bytesReceived=90000 googJitterReceived=4 mediaType=video "
            "packetsLost=0 packetsReceived=30",
            "googCandidatePair Conn-0 googActiveConnection=true googLocalCandidateType=relay "
            "googRemoteCandidateType=relay googRtt=42",
            "telephoneEvents telephoneEvents events=1,11"));
}

}  // namespace
