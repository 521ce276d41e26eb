// A call ended from three sides at once: the user, the no-answer timer on the
// main queue and the far end's end request on the stream thread. Exactly one
// of them ends it; engine events after the tear-down change nothing.

#include <YXCall.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <yx/Platform.h>

#include <thread>

#include "calls/CallSessionTestDoor.h"
#include "calls/CallTestFixture.h"
#include "proto/MessageKinds.h"
#include "support/CallWire.h"
#include "support/RegistryPeer.h"
#include "support/WaitUntil.h"
#include "support/WireDispatch.h"

namespace {

using ::testing::IsEmpty;
using yx::test::CallFixture;
namespace callwire = yx::test::callwire;

class YXCallConcurrencyTest : public CallFixture {
  protected:
    // The peer's confirmation of a hold request of ours for the call: the
    // request registered as the call registers its own, and its answer
    // through the dispatch.
    void confirmOwnHold(YXCall& call, bool hold) {
        const std::uint64_t tx = registry.generateTransactID();
        registry.updateTransactID_withRequest(
            tx, std::make_shared<YXRequest>(
                    YXRequest{{kQZMessageType, yx::Value(yx::kinds::kDirectAvCallHoldUnholdRqt)},
                              {kQZStreamID, yx::Value(call.getCallID())},
                              {kQZHoldFlag, yx::Value(hold)}}));
        call.onCallResponse(yx::test::throughDispatch(
            registry, callwire::holdConfirmation(338, tx, call.getCallID())));
        EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, tx)) << "the confirmation met nothing";
    }
};

TEST_F(YXCallConcurrencyTest, UserTimerAndFarEndEndingAtOnceEndTheCallOnce) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto call = placedVoiceCall();
        const std::string id = call->getCallID();
        const std::size_t pcIndex = engine.peerConnectionCount() - 1;
        delegate->take();
        takePosted();
        engine.clearCalls();
        loopClock->advance(std::chrono::seconds(28));  // the timer is due; nobody ran it yet

        const auto farEndEnd = callwire::farEndEnds(70000, id, 200);
        std::atomic<bool> go{false};
        std::atomic<YXReturnCode> userResult{YXReturnCodeInvalidArgument};
        std::thread user([&] {
            while (!go.load()) std::this_thread::yield();
            userResult = call->endCall(std::nullopt);
        });
        std::thread timer([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 100 && mainLoop.runOnce(); ++i) {
            }
        });
        std::thread farEnd([&] {
            while (!go.load()) std::this_thread::yield();
            deliver(farEndEnd);  // through the dispatch to the controller
        });
        go = true;
        user.join();
        timer.join();
        farEnd.join();
        pump();

        EXPECT_TRUE(userResult == YXReturnCodeSuccess || userResult == YXReturnCodeNoActiveCall);
        EXPECT_EQ(call->getCallState(), 0);
        EXPECT_EQ(delegate->take().size(), 1u);
        int endRequests = 0, endNotifications = 0;
        for (const auto& r : takeSent())
            endRequests += yx::getInt64(r, kQZMessageType) == 199 ? 1 : 0;
        for (const auto& n : takePosted())
            endNotifications += n.name == kYXEndCallNotification ? 1 : 0;
        EXPECT_LE(endRequests, 1);
        EXPECT_EQ(endNotifications, 1);
        EXPECT_EQ(engine.callsNamed("close").size(), 1u);  // one tear-down
        EXPECT_FALSE(controller.callSessionForNumber(id));
        EXPECT_EQ(mainLoop.timerCount(), 0u);

        // The engine speaks after the tear-down: nothing moves.
        auto pc = engine.peerConnection(pcIndex);
        pc->emitIceConnectionState(yx::rtc::IceConnectionState::Disconnected);
        pc->emitIceCandidate({"candidate:9 1 udp 1 203.0.113.1 9 typ relay", 0, "0"});
        pump();
        EXPECT_EQ(call->getCallState(), 0);
        EXPECT_THAT(delegate->take(), IsEmpty());
        EXPECT_THAT(takeSent(), IsEmpty());
        EXPECT_EQ(mainLoop.timerCount(), 0u);
    }
}

TEST_F(YXCallConcurrencyTest, EngineEventsRacingTheEndLeaveNoTimerBehind) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto call = placedVoiceCall();
        yx::test::seedCallState(*call, YXCallStateConnected);
        auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
        std::thread ender([&] { call->endCall(std::nullopt); });
        pc->emitIceConnectionState(yx::rtc::IceConnectionState::Disconnected);
        pc->emitIceConnectionState(yx::rtc::IceConnectionState::Connected);
        ender.join();
        pump();
        EXPECT_EQ(call->getCallState(), 0);
        EXPECT_EQ(mainLoop.timerCount(), 0u);
        takeSent();
        takePosted();
        delegate->take();
    }
}

// A loss and the return of the path, racing the main queue that handles the
// loss: however they interleave, the call ends up connected with no timer.
TEST_F(YXCallConcurrencyTest, ALossAndReturnRacingTheMainQueueLeaveTheCallConnected) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto call = placedVoiceCall();
        call->onCallResponse(yx::test::throughDispatch(
            registry,
            {{kQZMessageType, yx::Value(197)},
             {kQZRemoteNumber, yx::Value("+15550100")},
             {kQZTransactionId, yx::Value(std::uint64_t{81})},
             {kQZStreamID, yx::Value(call->getCallID())},
             {KQZSDPRemoteAnswer, yx::Value(yx::test::FakeRtcEngine::defaultAnswerSdp(false))}}));
        settle();
        auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
        pc->emitIceConnectionState(yx::rtc::IceConnectionState::Connected);
        pump();
        ASSERT_EQ(call->getCallState(), YXCallStateConnected);

        std::atomic<bool> stop{false};
        std::thread main([&] {
            while (!stop.load()) mainLoop.runOnce();
        });
        pc->emitIceConnectionState(yx::rtc::IceConnectionState::Disconnected);
        pc->emitIceConnectionState(yx::rtc::IceConnectionState::Connected);
        stop = true;
        main.join();
        pump();
        EXPECT_EQ(call->getCallState(), YXCallStateConnected);
        EXPECT_EQ(mainLoop.timerCount(), 0u);
        call->endCall(std::nullopt);
        pump();
        takeSent();
        takePosted();
        delegate->take();
    }
}

// The far end holds and releases a connected call (337 from the peer, 239 as the
// gateway would) while the user ends it and the far end ends it too, with the
// main queue running: exactly one end is reported, nothing after it, and the
// object places its next call.
TEST_F(YXCallConcurrencyTest, FarEndHoldsRacingBothEndsGiveOneEndAndNothingAfter) {
    auto call = newCall();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        settle();
        const std::string id = call->getCallID();
        connectPlacedCall(*call);
        ASSERT_EQ(call->getCallState(), YXCallStateConnected);
        takeSent();
        takePosted();
        delegate->take();

        std::vector<yx::test::WireRecord> holdFrames;
        for (int i = 0; i < 40; ++i)
            holdFrames.push_back(
                callwire::holdRequest(i % 4 < 2 ? 337 : 239, 5000 + i, id, i % 2 == 0));
        const auto farEndEnd = callwire::farEndEnds(70000, id, 200);
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::thread holds([&] {
            while (!go.load()) std::this_thread::yield();
            for (const auto& frame : holdFrames)
                call->onCallResponse(yx::test::throughDispatch(registry, frame));
        });
        std::thread user([&] {
            while (!go.load()) std::this_thread::yield();
            call->endCall(std::nullopt);
        });
        std::thread farEnd([&] {
            while (!go.load()) std::this_thread::yield();
            call->onCallResponse(yx::test::throughDispatch(registry, farEndEnd));
        });
        std::thread main([&] {
            while (!stop.load()) mainLoop.runOnce();
        });
        go = true;
        holds.join();
        user.join();
        farEnd.join();
        stop = true;
        main.join();
        settle();

        EXPECT_EQ(call->getCallState(), YXCallStateIdle);
        const std::vector<std::string> events = delegate->take();
        int ends = 0;
        for (const std::string& e : events) ends += e.rfind("end ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(ends, 1);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().rfind("end ", 0), 0u) << "a report after the end";
        int endNotifications = 0;
        for (const auto& n : takePosted())
            endNotifications += n.name == kYXEndCallNotification ? 1 : 0;
        EXPECT_EQ(endNotifications, 1);
        EXPECT_EQ(mainLoop.timerCount(), 0u);
        takeSent();
    }
    // Still the object for the next call.
    ASSERT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
    settle();
    EXPECT_EQ(call->getCallState(), YXCallStateCalling);
    call->endCall(std::nullopt);
    settle();
}

// The user's holds and releases race the peer's holds and releases and losses
// and returns of the path, with the main queue running. However they
// interleave, every round ends with the peer's hold released (its release came
// last on its thread), the tracks on exactly when nobody holds, the call
// connected or held, never left reconnecting, and every loss the host heard
// followed by a gain.
TEST_F(YXCallConcurrencyTest, HoldsFromBothSidesAndAReconnectionAgreeWithTheLastEvents) {
    auto call = newCall();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        settle();
        const std::string id = call->getCallID();
        connectPlacedCall(*call);
        auto pc = lastPc();
        auto track = pc->senders()[0]->track();
        ASSERT_EQ(call->getCallState(), YXCallStateConnected);
        takeSent();
        delegate->take();

        constexpr int kTimes = 8;
        std::vector<yx::test::WireRecord> peerFrames;
        for (int i = 0; i < kTimes; ++i) {
            peerFrames.push_back(callwire::holdRequest(337, 6000 + 2 * i, id, true));
            peerFrames.push_back(callwire::holdRequest(337, 6001 + 2 * i, id, false));
        }
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::thread user([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kTimes; ++i) {
                (void)call->holdCall();
                confirmOwnHold(*call, true);
                (void)call->unholdCall();
                confirmOwnHold(*call, false);
            }
        });
        std::thread peer([&] {
            while (!go.load()) std::this_thread::yield();
            for (const auto& frame : peerFrames)
                call->onCallResponse(yx::test::throughDispatch(registry, frame));
        });
        std::thread ice([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kTimes; ++i) {
                pc->emitIceConnectionState(yx::rtc::IceConnectionState::Disconnected);
                pc->emitIceConnectionState(yx::rtc::IceConnectionState::Connected);
            }
        });
        std::thread main([&] {
            while (!stop.load()) mainLoop.runOnce();
        });
        go = true;
        user.join();
        peer.join();
        ice.join();
        stop = true;
        main.join();
        settle();

        const YXHoldStatus hold = call->getHoldState();
        EXPECT_TRUE(hold == YXHoldStatusNone || hold == YXHoldStatusLocal) << hold;
        EXPECT_EQ(track->isEnabled(), hold == YXHoldStatusNone);
        const std::int64_t state = call->getCallState();
        EXPECT_TRUE(state == YXCallStateConnected || state == YXCallStateOnHold) << state;
        EXPECT_EQ(mainLoop.timerCount(), 0u);
        int lost = 0, gained = 0;
        for (const std::string& e : delegate->take()) {
            lost += e == "lost" ? 1 : 0;
            gained += e == "gain" ? 1 : 0;
        }
        EXPECT_EQ(lost, gained) << "a loss the host heard without the gain";

        call->endCall(std::nullopt);
        settle();
        takeSent();
        takePosted();
        delegate->take();
    }
}

// The user's mute and unmute, the user's hold and release, and the peer's hold
// and release race on three threads: whatever order they landed in, the
// microphone's track is what the last events want (the table's devices), and
// a muted microphone is never on.
TEST_F(YXCallConcurrencyTest, MuteAndHoldsFromBothSidesLeaveTheTracksAsTheLastEventsWant) {
    auto call = newCall();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        settle();
        const std::string id = call->getCallID();
        connectPlacedCall(*call);
        auto track = lastPc()->senders()[0]->track();
        takeSent();
        delegate->take();

        constexpr int kTimes = 8;
        std::vector<yx::test::WireRecord> peerFrames;
        for (int i = 0; i < kTimes; ++i) {
            peerFrames.push_back(callwire::holdRequest(337, 7000 + 2 * i, id, true));
            peerFrames.push_back(callwire::holdRequest(337, 7001 + 2 * i, id, false));
        }
        const bool endMuted = round % 2 == 0;
        std::atomic<bool> go{false};
        std::thread mic([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kTimes; ++i) {
                (void)call->mute(1);
                (void)call->unmute(1);
            }
            if (endMuted) (void)call->mute(1);
        });
        std::thread user([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kTimes; ++i) {
                (void)call->holdCall();
                if (i % 2) confirmOwnHold(*call, true);
                (void)call->unholdCall();
                confirmOwnHold(*call, false);
            }
        });
        std::thread peer([&] {
            while (!go.load()) std::this_thread::yield();
            for (const auto& frame : peerFrames)
                call->onCallResponse(yx::test::throughDispatch(registry, frame));
        });
        go = true;
        mic.join();
        user.join();
        peer.join();
        settle();

        EXPECT_EQ(call->isMuted(), endMuted);
        const yx::calls::CallDevices wanted = yx::calls::CallSessionTestDoor::wanted(*call);
        EXPECT_EQ(track->isEnabled(), wanted.audio);
        EXPECT_FALSE(endMuted && track->isEnabled()) << "a muted microphone is on";

        call->endCall(std::nullopt);
        settle();
        EXPECT_FALSE(track->isEnabled()) << "the end leaves the microphone on";
        takeSent();
        takePosted();
        delegate->take();
    }
}

// Console lines are host code: a sink that asks the call about itself while a
// second ringing message finds the no-answer timer running must not deadlock.
TEST_F(YXCallConcurrencyTest, ConsoleSinkThatCallsBackIntoTheCallNeverDeadlocks) {
    auto call = placedVoiceCall();  // the offer went out: the no-answer timer runs
    // Decoded before the sink is set: the lines it counts are the call's own.
    const YXResponse ringing =
        yx::test::throughDispatch(registry, yx::test::WireRecord(295)
                                                .id(4242)
                                                .set("stHdrs.sMobNu", std::string(kPeer))
                                                .set("sCallId", call->getCallID()));
    std::atomic<int> reentries{0};
    yx::platform::setConsoleSink([call, &reentries](std::string_view) {
        (void)call->description();
        ++reentries;
    });
    std::atomic<bool> done{false};
    std::thread stream([&] {
        call->onCallResponse(ringing);
        done = true;
    });
    if (!yx::test::waitUntil([&] { return done.load(); })) {
        // A deadlocked thread can be neither joined nor outlived: leave it, and
        // the call it holds, to the end of the process.
        ADD_FAILURE() << "the ringing message deadlocked in the console sink";
        stream.detach();
        new std::shared_ptr<YXCall>(call);
        return;
    }
    stream.join();
    yx::platform::setConsoleSink(nullptr);
    EXPECT_GT(reentries.load(), 0) << "the running timer is reported on the console";
    EXPECT_EQ(call->getCallState(), YXCallStateRinging);
}

}  // namespace
