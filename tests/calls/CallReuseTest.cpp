// One call object, fifty calls: placed and taken, app and telephone, some
// ended while held by this side, some while held by the far end. Every call
// starts fresh: its hold works (the request goes out, the tracks go off), its
// path comes back to 5, and its candidates and its end go out with its own
// kinds, whatever the call before it was.

#include <YXCall.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "calls/CallTestFixture.h"
#include "support/WireDispatch.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using yx::test::CallFixture;
using Ice = yx::rtc::IceConnectionState;

class CallReuseTest : public CallFixture {
  protected:
    bool trackEnabled() { return lastPc()->senders()[0]->track()->isEnabled(); }
};

TEST_F(CallReuseTest, FiftyCallsOnOneObjectEachStartFresh) {
    // Placed and taken alternate; a placed telephone call follows a taken one.
    enum class Kind { PlacedApp, TakenTelephone, PlacedTelephone, TakenApp };
    enum class EndHeld { NotHeld, ByThisSide, ByTheFarEnd };
    auto call = newCall();
    for (int i = 0; i < 50; ++i) {
        const auto kind = static_cast<Kind>(i % 4);
        const auto endHeld = static_cast<EndHeld>((i / 4) % 3);
        const bool telephone = kind == Kind::PlacedTelephone || kind == Kind::TakenTelephone;
        const bool taken = kind == Kind::TakenApp || kind == Kind::TakenTelephone;
        SCOPED_TRACE(::testing::Message() << "call " << i << (taken ? " taken" : " placed")
                                          << (telephone ? " telephone" : " app") << " end held "
                                          << static_cast<int>(endHeld));
        ASSERT_EQ(call->getCallState(), YXCallStateIdle);

        // Start and connect the call.
        if (taken) {
            call->onCallResponse(yx::test::throughDispatch(
                registry, startMessage("REUSE-" + std::to_string(i), telephone ? 241 : 195,
                                       telephone ? 4 : 1)));
            settle();
            ASSERT_EQ(call->getCallState(), YXCallStateIncomingCall);
            ASSERT_EQ(call->answerCall(), 0);
        } else {
            ASSERT_EQ(telephone
                          ? call->startPSTNCallToNumber(std::string(kPeer))
                          : call->startCallToNumber_enableRecording(std::string(kPeer), false),
                      0);
            settle();
            connectPlacedCall(*call, telephone);
        }
        if (taken) {
            settle();
            lastPc()->emitIceConnectionState(Ice::Connected);
            settle();
        }
        EXPECT_EQ(call->isIncomingPSTNCall(), taken && telephone);
        ASSERT_EQ(call->getCallState(), YXCallStateConnected);
        EXPECT_EQ(call->getHoldState(), YXHoldStatusNone);
        takeSent();
        delegate->take();

        // Its candidates go out with its own kind.
        lastPc()->emitIceCandidate({"candidate:1 1 udp 1 198.51.100.1 9 typ relay", 0, "0"});
        settle();
        const std::int64_t candidateKind = !telephone ? 203 : taken ? 243 : 185;
        EXPECT_THAT(sentKinds(), ElementsAre(candidateKind));

        // A lost path comes back to 5: nobody holds yet.
        lastPc()->emitIceConnectionState(Ice::Disconnected);
        settle();
        lastPc()->emitIceConnectionState(Ice::Connected);
        settle();
        EXPECT_EQ(call->getCallState(), YXCallStateConnected);
        EXPECT_THAT(delegate->take(), ElementsAre("lost", "gain"));

        // The user's hold: the request goes out, the tracks go off.
        ASSERT_EQ(call->holdCall(), 0);
        const auto holds = takeSent();
        ASSERT_EQ(holds.size(), 1u);
        EXPECT_EQ(yx::getInt64(holds[0], kQZMessageType), telephone ? 239 : 337);
        EXPECT_FALSE(trackEnabled());
        EXPECT_EQ(call->getHoldState(), YXHoldStatusLocal);
        call->onCallResponse(yx::test::throughDispatch(
            registry,
            message(telephone ? 240 : 338, *call, {}, *yx::getUInt64(holds[0], kQZTransactionId))));
        settle();
        EXPECT_EQ(call->getCallState(), YXCallStateOnHold);
        if (endHeld != EndHeld::ByThisSide) {
            ASSERT_EQ(call->unholdCall(), 0);
            EXPECT_TRUE(trackEnabled());
            EXPECT_THAT(sentKinds(), ElementsAre(telephone ? 239 : 337));
        }
        if (endHeld == EndHeld::ByTheFarEnd) {
            call->onCallResponse(yx::test::throughDispatch(
                registry, message(telephone ? 239 : 337, *call, {{kQZHoldFlag, yx::Value(true)}})));
            settle();
            EXPECT_EQ(call->getCallState(), YXCallStateOnHold);
            EXPECT_FALSE(trackEnabled());
        }
        takeSent();
        delegate->take();

        // Its end goes out with its own kind.
        ASSERT_EQ(call->endCall(std::nullopt), 0);
        settle();
        const std::int64_t endKind = !telephone ? 199 : taken ? 247 : 17;
        EXPECT_THAT(sentKinds(), Contains(endKind));
        EXPECT_THAT(delegate->take(), Contains(::testing::StartsWith("end ")));
        takePosted();
    }
}

}  // namespace
