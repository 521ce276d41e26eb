// What a call holds besides its state (mute, speaker, Bluetooth, recording,
// the far end, the views) lives and ends with the call; the microphone and
// the camera follow it through holds and ends; every end releases the devices.

#include <YXCall.h>
#include <YXContact.h>
#include <YXView.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "calls/CallTestFixture.h"
#include "support/CallWire.h"
#include "support/WaitUntil.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using yx::test::CallFixture;
using Ice = yx::rtc::IceConnectionState;

// The state and the hold status are written by the call's table alone: the
// public face has no setter for either (tests seed them through their own door).
template <typename Call>
concept SetsItsState = requires(Call& c) {
    c.setCallState(YXCallStateIdle);
};
template <typename Call>
concept SetsItsHold = requires(Call& c) {
    c.setHoldStatus(YXHoldStatusNone);
};
static_assert(!SetsItsState<YXCall> && !SetsItsHold<YXCall>);

class CallFactsTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        engine.setCaptureDevices({{"/dev/video0", "Front", yx::rtc::CameraPosition::Front}},
                                 {{{640, 480, "NV12", {{1, 30}}}}});
    }

    std::shared_ptr<YXCall> connectedAppCall() {
        auto call = placedVoiceCall();
        connectPlacedCall(*call);
        takeSent();
        delegate->take();
        return call;
    }
    bool audioEnabled() {
        for (const auto& sender : lastPc()->senders())
            if (auto t = sender->track(); t && t->kind() == yx::rtc::MediaKind::Audio)
                return t->isEnabled();
        ADD_FAILURE() << "no audio track";
        return false;
    }
    // Whether the camera captures: its last start or stop.
    bool capturing() {
        bool on = false;
        for (const auto& c : engine.calls())
            if (c.target == "capturer" && (c.op == "startCapture" || c.op == "stopCapture"))
                on = c.op == "startCapture";
        return on;
    }
    void peerHold(YXCall& call, bool hold) {
        call.onCallResponse(yx::test::throughDispatch(
            registry, yx::test::callwire::holdRequest(337, ++peerTx, call.getCallID(), hold)));
        settle();
    }
    std::uint64_t peerTx = 7000;
    // The peer's 338 for our last hold request, which it returns.
    YXRequest confirmLastHold(YXCall& call) {
        std::optional<YXRequest> request;
        for (const auto& r : takeSent())
            if (yx::getInt64(r, kQZMessageType) == 337) request = r;
        EXPECT_TRUE(request) << "no hold request went out";
        if (!request) return {};
        call.onCallResponse(yx::test::throughDispatch(
            registry, message(338, call, {}, *yx::getUInt64(*request, kQZTransactionId))));
        settle();
        return *request;
    }
    // The digits handed to the engine's in-stream sender so far.
    int digitsInStream() {
        std::promise<void> drained;
        engine.dispatcher().dispatchAsyncOnType(yx::rtc::DispatchQueue::AudioSession,
                                                [&] { drained.set_value(); });
        EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        int n = 0;
        for (const auto& c : engine.calls()) n += c.op == "insertDtmf";
        return n;
    }
    std::vector<bool> holdFlagsSent() {
        std::vector<bool> flags;
        for (const auto& r : takeSent())
            if (yx::getInt64(r, kQZMessageType) == 337)
                flags.push_back(yx::getBool(r, kQZHoldFlag).value_or(false));
        return flags;
    }
};

// A muted microphone stays off through the peer's hold and release, through
// the user's own hold and release, and an unmute while held leaves it off
// until the hold ends.
TEST_F(CallFactsTest, AMutedMicrophoneStaysOffThroughEveryHoldAndItsRelease) {
    auto call = connectedAppCall();
    ASSERT_EQ(call->mute(1), 0);
    takeSent();
    ASSERT_FALSE(audioEnabled());

    peerHold(*call, true);
    EXPECT_FALSE(audioEnabled());
    peerHold(*call, false);
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_TRUE(call->isMuted());
    EXPECT_FALSE(audioEnabled()) << "the peer's release turned a muted microphone on";

    ASSERT_EQ(call->holdCall(), 0);
    confirmLastHold(*call);
    ASSERT_EQ(call->getCallState(), YXCallStateOnHold);
    ASSERT_EQ(call->unholdCall(), 0);
    confirmLastHold(*call);
    ASSERT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_FALSE(audioEnabled()) << "the user's release turned a muted microphone on";

    ASSERT_EQ(call->holdCall(), 0);
    confirmLastHold(*call);
    ASSERT_EQ(call->unmute(1), 0);
    EXPECT_FALSE(call->isMuted());
    EXPECT_FALSE(audioEnabled()) << "an unmute while held turned the microphone on";
    ASSERT_EQ(call->unholdCall(), 0);
    confirmLastHold(*call);
    EXPECT_TRUE(audioEnabled());
    call->endCall(std::nullopt);
}

// Whatever the peer repeats (a release of nothing, a hold again, a release
// again), from every hold the call starts in: the status says who holds, the
// call is on hold exactly while someone does, the microphone is off while
// anyone holds and as the user left it (on, or muted) whenever nobody does, and
// a hold the user never asked for is no hold the user can release.
TEST_F(CallFactsTest, ThePeersHoldsAndReleasesLeaveTheMicrophoneAsTheUserLeftIt) {
    struct Start {
        const char* name;
        bool userHolds;
        bool peerHolds;
    };
    const Start starts[] = {{"nobody holds", false, false},
                            {"the user holds", true, false},
                            {"the peer holds", false, true},
                            {"both hold", true, true}};
    int cases = 0;
    for (const Start& start : starts) {
        for (const bool muted : {false, true}) {
            for (int length = 0; length <= 4; ++length) {
                for (int bits = 0; bits < (1 << length); ++bits) {
                    std::string trace = std::string(start.name) + (muted ? ", muted:" : ":");
                    auto call = connectedAppCall();
                    if (muted) {
                        ASSERT_EQ(call->mute(1), 0);
                    }
                    if (start.userHolds) {
                        ASSERT_EQ(call->holdCall(), 0);
                        confirmLastHold(*call);
                    }
                    if (start.peerHolds) peerHold(*call, true);
                    bool peer = start.peerHolds;
                    for (int i = 0; i < length; ++i) {
                        const bool hold = bits & (1 << i);
                        trace += hold ? " hold" : " release";
                        SCOPED_TRACE(trace);
                        peerHold(*call, hold);
                        peer = hold;
                        const bool anyone = start.userHolds || peer;
                        EXPECT_EQ(call->getHoldState(),
                                  (start.userHolds ? YXHoldStatusLocal : YXHoldStatusNone) |
                                      (peer ? YXHoldStatusRemote : YXHoldStatusNone));
                        EXPECT_EQ(call->getCallState(),
                                  anyone ? YXCallStateOnHold : YXCallStateConnected);
                        EXPECT_EQ(audioEnabled(), !anyone && !muted);
                        EXPECT_EQ(call->isMuted(), muted);
                    }
                    SCOPED_TRACE(trace);
                    takeSent();
                    EXPECT_EQ(call->holdCall(), start.userHolds ? YXReturnCodeInvalidCallState : 0);
                    EXPECT_EQ(call->unholdCall(), 0) << "the user's hold is the user's to release";
                    call->endCall(std::nullopt);
                    settle();
                    takeSent();
                    delegate->take();
                    ++cases;
                }
            }
        }
    }
    EXPECT_EQ(cases, 4 * 2 * 31);
}

// The user releases before the peer confirmed the hold: the hold is
// cancelled, the release goes out, the microphone comes back, and the late
// confirmation of the hold changes nothing. Asking for a hold that is pending
// already is refused rather than reported done.
TEST_F(CallFactsTest, AReleaseBeforeTheHoldIsConfirmedCancelsItAndGoesOut) {
    auto call = connectedAppCall();
    ASSERT_EQ(call->holdCall(), 0);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    const auto holdTx = *yx::getUInt64(sent[0], kQZTransactionId);
    EXPECT_FALSE(audioEnabled());
    EXPECT_EQ(call->holdCall(), YXReturnCodeInvalidCallState);
    EXPECT_THAT(takeSent(), IsEmpty());

    ASSERT_EQ(call->unholdCall(), 0);
    EXPECT_THAT(holdFlagsSent(), ElementsAre(false));
    EXPECT_EQ(call->getHoldState(), YXHoldStatusNone);
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_TRUE(audioEnabled());
    EXPECT_EQ(call->unholdCall(), YXReturnCodeInvalidCallState) << "nothing held any more";
    EXPECT_THAT(takeSent(), IsEmpty());

    call->onCallResponse(yx::test::throughDispatch(
        registry, message(338, *call, {}, holdTx)));  // the hold's late confirmation
    settle();
    EXPECT_EQ(call->getCallState(), YXCallStateConnected);
    EXPECT_TRUE(audioEnabled());
    EXPECT_THAT(delegate->take(), Not(Contains("hold")));

    ASSERT_EQ(call->holdCall(), 0) << "a new hold after the cancelled one";
    EXPECT_THAT(holdFlagsSent(), ElementsAre(true));
    call->endCall(std::nullopt);
}

// A video call rings here, the host shows its preview, then the call ends
// unanswered, however: the camera stops and the views go.
TEST_F(CallFactsTest, ThePreviewOfACallEndedUnansweredStopsTheCamera) {
    struct Row {
        const char* name;
        bool here;                          // this side declines, else the far end's 199
        std::optional<std::string> reason;  // the 199's reason
    };
    const Row rows[] = {
        {"the caller gives up", false, std::nullopt},
        {"answered elsewhere", false, "Answered Else Where"},
        {"declined here", true, std::nullopt},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = incomingCall(startMessage("PREVIEW-" + std::to_string(i++), 195, 2));
        ASSERT_TRUE(call);
        ASSERT_EQ(call->getCallState(), YXCallStateIncomingCall);
        auto container = std::make_shared<YXView>(YXRect{{0, 0}, {320, 480}});
        call->setVideoView(container);
        ASSERT_TRUE(call->videoCallViews());
        EXPECT_TRUE(capturing()) << "the preview shows the camera";

        if (row.here) {
            call->endCall(std::nullopt);
        } else {
            yx::Dictionary extra;
            if (row.reason) extra[kQZCallEndReason] = yx::Value(*row.reason);
            call->onCallResponse(yx::test::throughDispatch(registry, message(199, *call, extra)));
        }
        settle();
        EXPECT_EQ(call->getCallState(), YXCallStateIdle);
        EXPECT_FALSE(capturing()) << "the camera still captures";
        EXPECT_FALSE(call->videoCallViews());
        takeSent();
        delegate->take();
    }
}

// One object, three calls. The first, an app video call from a known contact,
// rings unanswered while the host mutes, turns the speaker on, records and
// shows the preview; the caller gives up. The next, a telephone call to
// another number, and the third, an app call the host records, each start
// fresh, record only when recorded, and leave the camera stopped.
TEST_F(CallFactsTest, EachCallOnAReusedObjectStartsFreshAndRecordsOnlyWhenRecorded) {
    auto contact = std::make_shared<YXContact>();
    services.lookupContact = [&](std::string_view number) -> std::shared_ptr<YXContact> {
        return number == kPeer ? contact : nullptr;
    };
    auto call = incomingCall(startMessage("FIRST", 195, 2));
    ASSERT_TRUE(call);
    takeSent();  // the start's acknowledgement
    EXPECT_EQ(call->getRemoteContact(), contact);
    call->setVideoView(std::make_shared<YXView>(YXRect{{0, 0}, {320, 480}}));
    ASSERT_EQ(call->mute(1), 0);
    ASSERT_EQ(call->enableSpeaker(true), 0);
    call->startCallRecording();
    EXPECT_TRUE(call->isMuted());
    EXPECT_TRUE(call->isOnSpeaker());
    EXPECT_TRUE(call->isRecording());
    EXPECT_TRUE(call->AWSKey());
    EXPECT_THAT(sentKinds(), Not(Contains(349)))
        << "the caller heard of the mute before any answer";
    call->onCallResponse(yx::test::throughDispatch(registry, message(199, *call)));
    settle();
    ASSERT_EQ(call->getCallState(), YXCallStateIdle);
    EXPECT_FALSE(capturing());

    struct Next {
        const char* name;
        bool telephone;
        bool record;
    };
    for (const Next& next :
         {Next{"telephone call", true, false}, Next{"recorded app call", false, true}}) {
        SCOPED_TRACE(next.name);
        takeSent();
        const int uploadsBefore = uploads.load();
        ASSERT_EQ(next.telephone
                      ? call->startPSTNCallToNumber(std::string("+4420"))
                      : call->startCallToNumber_enableRecording(std::string(kPeer), false),
                  0);
        EXPECT_FALSE(call->isMuted());
        EXPECT_FALSE(call->isOnSpeaker());
        EXPECT_FALSE(call->isOnBluetooth());
        EXPECT_FALSE(call->isRecording());
        EXPECT_FALSE(call->AWSKey());
        EXPECT_FALSE(call->videoCallViews());
        if (next.telephone) {
            EXPECT_FALSE(call->getRemoteContact()) << "the last call's contact";
        }
        settle();
        connectPlacedCall(*call, next.telephone);
        EXPECT_TRUE(audioEnabled());
        if (next.record) call->startCallRecording();
        call->endCall(std::nullopt);
        settle();
        EXPECT_EQ(uploads.load() - uploadsBefore, next.record ? 1 : 0);
        EXPECT_FALSE(capturing());
        EXPECT_FALSE(call->isRecording());
    }
}

// A digit goes out only on a connected call: not while it rings here, nor
// while it rings out.
TEST_F(CallFactsTest, DigitsGoOutOnlyOnAConnectedCall) {
    auto ringingHere = incomingCall(startMessage("DTMF-IN"));
    ASSERT_TRUE(ringingHere);
    takeSent();
    EXPECT_EQ(ringingHere->sendDTMFDigit("1"), YXReturnCodeInvalidCallState);
    EXPECT_THAT(sentKinds(), IsEmpty());
    ringingHere->sendDTMFDigit_duration_interToneGap("1", 0.1, 0.07);
    EXPECT_EQ(digitsInStream(), 0) << "digits went into a call ringing here";
    ringingHere->endCall(std::nullopt);
    takeSent();

    auto call = newCall();
    ASSERT_EQ(call->startPSTNCallToNumber(std::string("+4420")), 0);
    settle();
    takeSent();
    EXPECT_EQ(call->sendDTMFDigit("1"), YXReturnCodeInvalidCallState);
    EXPECT_THAT(sentKinds(), IsEmpty());
    connectPlacedCall(*call, true);
    takeSent();
    EXPECT_EQ(call->sendDTMFDigit("1"), 0);
    EXPECT_THAT(sentKinds(), ElementsAre(229));
    call->sendDTMFDigit_duration_interToneGap("1", 0.1, 0.07);
    EXPECT_EQ(digitsInStream(), 1);
    call->endCall(std::nullopt);
}

// The user's release of a confirmed hold: the call is connected again at once
// (the microphone sends, so the host must not show a hold), whether or not the
// peer confirms; while the peer still holds, it stays on hold.
TEST_F(CallFactsTest, TheUsersReleaseConnectsAtOnceWhenNobodyElseHolds) {
    for (const bool peerHolds : {false, true}) {
        SCOPED_TRACE(peerHolds ? "the peer holds too" : "only the user held");
        auto call = connectedAppCall();
        ASSERT_EQ(call->holdCall(), 0);
        confirmLastHold(*call);
        if (peerHolds) peerHold(*call, true);
        ASSERT_EQ(call->getCallState(), YXCallStateOnHold);
        delegate->take();
        ASSERT_EQ(call->unholdCall(), 0);
        EXPECT_EQ(call->getCallState(), peerHolds ? YXCallStateOnHold : YXCallStateConnected);
        EXPECT_EQ(audioEnabled(), !peerHolds);
        confirmLastHold(*call);
        EXPECT_EQ(call->getCallState(), peerHolds ? YXCallStateOnHold : YXCallStateConnected);
        EXPECT_THAT(delegate->take(), ElementsAre("unhold"));
        call->endCall(std::nullopt);
        settle();
        takeSent();
    }
}

// The speaker and Bluetooth writes wait on the audio-session queue; a call
// that ends before they run leaves the route as it found it.
TEST_F(CallFactsTest, AudioRouteWritesQueuedBeforeAnEndDoNotOutliveIt) {
    auto call = connectedAppCall();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    engine.dispatcher().dispatchAsyncOnType(yx::rtc::DispatchQueue::AudioSession,
                                            [released] { released.wait(); });
    ASSERT_EQ(call->enableSpeaker(true), 0);
    ASSERT_EQ(call->enableBluetooth(true), 0);
    call->endCall(std::nullopt);
    release.set_value();
    std::promise<void> drained;
    engine.dispatcher().dispatchAsyncOnType(yx::rtc::DispatchQueue::AudioSession,
                                            [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(call->isOnSpeaker());
    EXPECT_FALSE(call->isOnBluetooth());
    EXPECT_EQ(engine.audioSession().outputPortOverride(), yx::rtc::AudioPortOverride::None);
    EXPECT_EQ(engine.audioSession().configuration().categoryOptions & 32u, 0u);
}

// One owner routes the shared audio session: the call in progress. A call
// ringing beside it that the host routes too, then declines, leaves the route
// as the first call has it; the owner's end hands the route to what the next
// owner asked for; and once no call uses the session it is back on the
// earpiece without Bluetooth.
TEST_F(CallFactsTest, OnlyTheAudioSessionsOwnerRoutesItAndItsEndHandsTheRouteOn) {
    auto& session = engine.audioSession();
    const auto drained = [this] {
        std::promise<void> done;
        engine.dispatcher().dispatchAsyncOnType(yx::rtc::DispatchQueue::AudioSession,
                                                [&] { done.set_value(); });
        return done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    const auto bluetooth = [&] { return (session.configuration().categoryOptions & 32u) != 0; };

    auto first = connectedAppCall();
    ASSERT_EQ(first->enableSpeaker(true), 0);
    ASSERT_TRUE(drained());
    ASSERT_EQ(session.outputPortOverride(), yx::rtc::AudioPortOverride::Speaker);

    auto ringing = incomingCall(startMessage("ROUTE-RINGS"));
    ASSERT_TRUE(ringing);
    ASSERT_EQ(ringing->enableSpeaker(true), 0);
    ASSERT_EQ(ringing->enableBluetooth(true), 0);
    ringing->endCall(std::nullopt);  // declined
    settle();
    ASSERT_TRUE(drained());
    EXPECT_EQ(first->getCallState(), YXCallStateConnected);
    EXPECT_TRUE(first->isOnSpeaker());
    EXPECT_EQ(session.outputPortOverride(), yx::rtc::AudioPortOverride::Speaker)
        << "the declined call reset the route of the call in progress";
    EXPECT_FALSE(bluetooth()) << "a call that does not own the session routed it";

    auto next = incomingCall(startMessage("ROUTE-NEXT"));
    ASSERT_TRUE(next);
    ASSERT_EQ(next->answerCall(), 0);  // answered beside: the first call keeps the session
    settle();
    ASSERT_EQ(next->enableBluetooth(true), 0);
    ASSERT_TRUE(drained());
    EXPECT_FALSE(bluetooth());
    first->endCall(std::nullopt);
    settle();
    ASSERT_TRUE(drained());
    EXPECT_EQ(session.outputPortOverride(), yx::rtc::AudioPortOverride::None)
        << "the next owner did not ask for the speaker";
    EXPECT_TRUE(bluetooth()) << "the next owner asked for Bluetooth";

    next->endCall(std::nullopt);
    settle();
    ASSERT_TRUE(drained());
    EXPECT_EQ(session.outputPortOverride(), yx::rtc::AudioPortOverride::None);
    EXPECT_FALSE(bluetooth());
}

// A call object let go without its tear-down (the registry dropped it, the
// host held no reference) releases through the same step as every end: the
// route it asked for does not outlive it.
TEST_F(CallFactsTest, ACallObjectGoneWithoutItsTearDownPutsTheRouteBack) {
    auto& session = engine.audioSession();
    const auto drained = [this] {
        std::promise<void> done;
        engine.dispatcher().dispatchAsyncOnType(yx::rtc::DispatchQueue::AudioSession,
                                                [&] { done.set_value(); });
        return done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    auto call = connectedAppCall();
    ASSERT_EQ(call->enableSpeaker(true), 0);
    ASSERT_EQ(call->enableBluetooth(true), 0);
    ASSERT_TRUE(drained());
    ASSERT_EQ(session.outputPortOverride(), yx::rtc::AudioPortOverride::Speaker);
    ASSERT_NE(session.configuration().categoryOptions & 32u, 0u);

    std::weak_ptr<YXCall> weak = call;
    controller.deregisterCallObject(call.get());
    call.reset();
    settle();
    ASSERT_TRUE(weak.expired()) << "something else keeps the call";
    ASSERT_TRUE(drained());
    EXPECT_EQ(session.outputPortOverride(), yx::rtc::AudioPortOverride::None);
    EXPECT_EQ(session.configuration().categoryOptions & 32u, 0u);
}

}  // namespace
