// Incoming calls on the real engine that the user answers and ends again within
// 20 ms, a hundred times: each relay allocation the answers made is given back
// (the relay logs a refresh of lifetime 0 for it), whether the end came while
// the answer was still being set or while the relay was still answering.

#include "calls/CallTestFixture.h"
#include "rtc/CallHarness.h"
#include "support/SkipTest.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"
#include "support/WireDispatch.h"

#include <YXConfiguration.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

namespace yx::test {
namespace {

class AnswerThenEndTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        if (!turn.start()) YX_SKIP() << "no TURN server: " << turn.error();
        gst = rtc::createGstPeerConnectionFactory(testEngineOptions(880));
        callerEngine = rtc::createGstPeerConnectionFactory(testEngineOptions(440));
        if (!gst || !callerEngine) YX_SKIP() << "GStreamer engine not available";
        services.engine = [this] { return gst.get(); };
        configuration.setTURNServerUrl(turn.url());
        configuration.setTURNServerUsername(turn.username());
        configuration.setTURNServerPassword(turn.password());
        services.configuration = &configuration;
    }

    TurnServer turn;
    YXConfiguration configuration{documents() / "none.plist"};
    std::unique_ptr<rtc::PeerConnectionFactory> gst, callerEngine;
};

TEST_F(AnswerThenEndTest, EachAllocationOfACallEndedRightAfterItsAnswerGoesBack) {
    // A caller's offer, made and not set: the caller itself allocates nothing.
    rtc::Configuration c;
    c.iceServers = {{{turn.url()}, turn.username(), turn.password()}};
    auto side = std::make_shared<CallSide>();
    auto caller = callerEngine->peerConnectionWithConfiguration(c, {}, side);
    caller->addTrack(callerEngine->audioTrackWithSource(
                         callerEngine->audioSourceWithConstraints({}), "ARDAMSa0"),
                     {"ARDAMS"});
    const rtc::MediaConstraints audioOnly{
        std::map<std::string, std::string>{{rtc::kOfferToReceiveAudio, rtc::kConstraintTrue},
                                           {rtc::kOfferToReceiveVideo, rtc::kConstraintFalse}},
        std::nullopt};
    const auto offer = makeDescription(*caller, true, audioOnly);
    ASSERT_TRUE(offer);
    caller->close();

    std::minstd_rand random(56);
    // The last round ends only once its allocation is under way, so that
    // the test has an allocation to see given back however slow the build
    // (under the sanitizers the other rounds may all end before one).
    for (int round = 0; round <= 100; ++round) {
        YXResponse start = startMessage("QUICK-" + std::to_string(round));
        start[kQZSDPRemoteOffer] = yx::Value(offer->sdp);
        const std::size_t before = made.size();
        controller.onCallResponse(yx::test::throughDispatch(registry, start));
        ASSERT_TRUE(waitUntil([&] {
            pump();
            return made.size() > before;
        }));
        auto call = made.back();
        // The answer is made while the call rings.
        ASSERT_TRUE(waitUntil([&] {
            pump();
            return call->getCallState() == YXCallStateIncomingCall;
        }));
        ASSERT_EQ(call->answerCall(), YXReturnCodeSuccess) << "round " << round;
        if (round < 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 21));
        } else {
            ASSERT_TRUE(waitUntil([&] {
                pump();
                return !TurnServer::allocations(turn.logText()).made.empty();
            })) << "no allocation was made";
        }
        call->endCall(std::nullopt);
        pump();
        takeSent();
    }
    TurnServer::Allocations seen;
    EXPECT_TRUE(waitUntil([&] {
        pump();
        seen = TurnServer::allocations(turn.logText());
        return !seen.made.empty() && seen.released == seen.made;
    })) << seen.made.size()
        << " allocations, " << seen.released.size() << " given back";
}

}  // namespace
}  // namespace yx::test
