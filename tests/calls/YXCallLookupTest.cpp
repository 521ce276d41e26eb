// What a host reads of calls: the call a notification names, taken by its id
// through the session controller (never through the notification's object),
// and a call's media counts.

#include <YXCall.h>

#include <gtest/gtest.h>

#include "calls/CallTestFixture.h"
#include "client/SdkRuntime.h"
#include "support/WireDispatch.h"

namespace {

using yx::test::CallFixture;

class YXCallLookupTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        runtime.calls = &services;
        yx::publishSdkRuntime(&runtime);
        observer = yx::platform::ScopedObserver(
            center, center.addObserver(kYXIncomingCallNotification, [this](const auto& n) {
                const auto id = yx::getString(n.userInfo, kQZCallSession);
                taken.push_back({n.object, YXCall::callWithID(id.value_or(""))});
            }));
    }
    void TearDown() override {
        yx::publishSdkRuntime(nullptr);
        CallFixture::TearDown();
    }

    YXResponse farEndGivesUp(const std::string& id) {
        return {{kQZMessageType, yx::Value(199)},
                {kQZRemoteNumber, yx::Value("+15550100")},
                {kQZTransactionId, yx::Value(std::uint64_t{77})},
                {kQZStreamID, yx::Value(id)}};
    }

    struct Taken {
        const void* object;
        std::shared_ptr<YXCall> call;
    };
    std::vector<Taken> taken;
    yx::SdkRuntime runtime;
    yx::platform::ScopedObserver observer;
};

TEST_F(YXCallLookupTest, TheIncomingCallIsTakenByItsIdAndOutlivesItsEndInTheHostsHands) {
    auto call = incomingCall(startMessage("IN-1"));
    ASSERT_TRUE(call);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].call, call);
    EXPECT_EQ(taken[0].object, call.get());
    EXPECT_EQ(taken[0].call->getCallState(), YXCallStateIncomingCall);

    // The far end gives up: the call leaves the registry, but the host's
    // reference still reads it safely.
    controller.onCallResponse(yx::test::throughDispatch(registry, farEndGivesUp("IN-1")));
    pump();
    EXPECT_FALSE(YXCall::callWithID("IN-1"));
    EXPECT_EQ(taken[0].call->getCallState(), YXCallStateIdle);
}

// The notification travels through the main queue; the call may end and be
// released before it arrives. Its object is then a dangling address, and the
// lookup gives nothing instead.
TEST_F(YXCallLookupTest, ACallReleasedBeforeItsNotificationArrivesIsNotFound) {
    controller.onCallResponse(yx::test::throughDispatch(registry, startMessage("IN-2")));
    engine.flush();  // the offer is applied: the notification waits on the main queue
    controller.onCallResponse(yx::test::throughDispatch(registry, farEndGivesUp("IN-2")));
    std::weak_ptr<YXCall> weak = made.back();
    made.clear();
    takeSent();
    EXPECT_TRUE(weak.expired()) << "nothing else keeps the unanswered call";
    pump();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_FALSE(taken[0].call);
}

TEST_F(YXCallLookupTest, OnlyRegisteredCallsAreFound) {
    auto placed = placedVoiceCall();
    const std::string id = placed->getCallID();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(YXCall::callWithID(id), placed);
    for (const char* other : {"", "no-such-call"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(YXCall::callWithID(other));
    }
    // Without the SDK's services there is no registry to look in.
    yx::publishSdkRuntime(nullptr);
    EXPECT_FALSE(YXCall::callWithID(id));
}

}  // namespace
