// An incoming app call makes its answer while it rings; answering sets it, which
// starts the engine gathering, and sends it. Until the host answers no candidate
// of this side leaves, and a path that fails meanwhile (the far end cannot answer
// checks before it has the answer) is no lost connection.

#include <YXCall.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calls/CallTestFixture.h"
#include "calls/IceCandidateJson.h"
#include "support/WireDispatch.h"

namespace yx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kOurs[] = "candidate:1 1 udp 1 203.0.113.9 6000 typ relay raddr 0.0.0.0 rport 0";
constexpr char kLater[] = "candidate:2 1 udp 1 203.0.113.9 6002 typ relay raddr 0.0.0.0 rport 0";
constexpr char kTheirs[] = "candidate:7 1 udp 1 198.51.100.7 7000 typ relay raddr 0.0.0.0 rport 0";

class CallAnswerWhileRingingTest : public CallFixture {
  protected:
    // The far end's candidate message for `call`.
    YXResponse theirCandidate(const YXCall& call) const {
        return {{kQZMessageType, yx::Value(std::int64_t{203})},
                {kQZRemoteNumber, yx::Value("+15550100")},
                {kQZTransactionId, yx::Value(std::uint64_t{901})},
                {kQZStreamID, yx::Value(call.getCallID())},
                {kQZRemoteNumber, yx::Value(kPeer)},
                {kQZICECandidates, yx::Value(yx::List{yx::Value(kTheirs)})}};
    }
    std::vector<std::string> applied(FakePeerConnection& pc) const {
        std::vector<std::string> lines;
        for (const auto& c : pc.appliedCandidates()) lines.push_back(c.sdp);
        return lines;
    }
    // The candidate lines of the candidate requests among `sent`.
    static std::vector<std::string> candidatesIn(const std::vector<YXRequest>& sent) {
        std::vector<std::string> lines;
        for (const auto& r : sent)
            if (yx::getInt64(r, kQZMessageType) == 203)
                lines.push_back(*yx::find(r, kQZICECandidates)->listPtr()->at(0).stringPtr());
        return lines;
    }
};

TEST_F(CallAnswerWhileRingingTest, TheAnswerAndItsCandidatesWaitForTheHost) {
    auto call = incomingCall(startMessage("RING-1"));
    ASSERT_NE(call, nullptr);
    auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
    EXPECT_EQ(engine.callsNamed("answerForConstraints").size(), 1u) << "made while ringing";
    // A relay candidate gathered while ringing would reach the caller with the
    // answer, and the caller's first checks would come before this side's checks
    // have opened its relay to them.
    EXPECT_FALSE(pc->localDescription()) << "the engine gathers only once answered";
    takeSent();

    pc->emitIceCandidate({kOurs, 0, "0"});
    call->onCallResponse(yx::test::throughDispatch(registry, theirCandidate(*call)));
    settle();
    EXPECT_THAT(sentKinds(), ElementsAre(204)) << "only the acknowledgement leaves";
    EXPECT_THAT(applied(*pc), IsEmpty()) << "no checks toward the caller while ringing";
    // Checks towards a far end that cannot know this side yet fail: nothing is lost.
    delegate->take();
    pc->emitIceConnectionState(rtc::IceConnectionState::Failed);
    settle();
    EXPECT_THAT(delegate->take(), IsEmpty());
    advance(std::chrono::seconds(31));
    EXPECT_EQ(call->getCallState(), YXCallStateIncomingCall);

    ASSERT_EQ(call->answerCall(), YXReturnCodeSuccess);
    settle();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 197);
    ASSERT_TRUE(pc->localDescription());
    EXPECT_EQ(pc->localDescription()->type, rtc::SdpType::Answer);
    EXPECT_EQ(yx::getString(sent[0], kQZSDPAnswer), pc->localDescription()->sdp);
    EXPECT_THAT(candidatesIn(sent), ElementsAre(kOurs));
    EXPECT_EQ(engine.callsNamed("answerForConstraints").size(), 1u) << "made once";
    EXPECT_THAT(applied(*pc), ElementsAre(kTheirs)) << "kept for the answer";

    // Once answered, candidates go at once, and a failed path is a lost one.
    pc->emitIceCandidate({kLater, 0, "0"});
    settle();
    EXPECT_THAT(candidatesIn(takeSent()), ElementsAre(kLater));
    delegate->take();
    pc->emitIceConnectionState(rtc::IceConnectionState::Failed);
    settle();
    EXPECT_THAT(delegate->take(), ElementsAre("lost"));
    call->endCall(std::nullopt);
}

// However many candidates the far end sends, one call hands the engine a few
// hundred at most, whether they came while ringing or after the answer.
TEST_F(CallAnswerWhileRingingTest, AFarEndsCandidatesAreBoundedPerCall) {
    const auto many = [&](const YXCall& call, int first, int count) {
        yx::List lines;
        for (int i = first; i < first + count; ++i)
            lines.push_back(yx::Value("candidate:" + std::to_string(i) + " 1 udp 1 198.51.100.7 " +
                                      std::to_string(1000 + i) +
                                      " typ relay raddr 0.0.0.0 rport 0"));
        YXResponse r = theirCandidate(call);
        r[kQZICECandidates] = yx::Value(std::move(lines));
        return r;
    };
    for (const bool answerFirst : {false, true}) {
        SCOPED_TRACE(answerFirst ? "after the answer" : "while ringing");
        auto call = incomingCall(startMessage(answerFirst ? "CAP-2" : "CAP-1"));
        ASSERT_NE(call, nullptr);
        auto pc = engine.peerConnection(engine.peerConnectionCount() - 1);
        if (answerFirst) {
            ASSERT_EQ(call->answerCall(), YXReturnCodeSuccess);
        }
        call->onCallResponse(yx::test::throughDispatch(registry, many(*call, 0, 200)));
        call->onCallResponse(yx::test::throughDispatch(registry, many(*call, 200, 200)));
        if (!answerFirst) {
            ASSERT_EQ(call->answerCall(), YXReturnCodeSuccess);
        }
        call->onCallResponse(yx::test::throughDispatch(registry, many(*call, 400, 5)));
        settle();
        const auto lines = applied(*pc);
        EXPECT_GE(lines.size(), 200u);
        EXPECT_LE(lines.size(), 300u);
        if (!lines.empty()) {
            EXPECT_EQ(lines.front(),
                      "candidate:0 1 udp 1 198.51.100.7 1000 typ relay raddr 0.0.0.0 rport 0")
                << "the first ones are kept";
        }
        EXPECT_EQ(call->getCallState(), YXCallStateConnecting) << "the call goes on";
        call->endCall(std::nullopt);
        settle();
    }
}

TEST_F(CallAnswerWhileRingingTest, AnsweringBeforeTheAnswerIsMadeSendsItWhenItIs) {
    engine.setManualCompletions(true);
    const std::size_t before = made.size();
    controller.onCallResponse(yx::test::throughDispatch(registry, startMessage("RING-2")));
    ASSERT_EQ(made.size(), before + 1);
    auto call = made.back();
    // The offer is set; making the answer is still pending.
    ASSERT_TRUE(engine.releaseNext());
    ASSERT_EQ(engine.callsNamed("answerForConstraints").size(), 1u);
    ASSERT_EQ(engine.pendingCompletions(), 1u);
    pump();
    takeSent();
    ASSERT_EQ(call->answerCall(), YXReturnCodeSuccess);
    pump();
    EXPECT_THAT(takeSent(), IsEmpty());
    // Made: it is set, and sent once set, not before.
    ASSERT_TRUE(engine.releaseNext());
    pump();
    ASSERT_EQ(engine.callsNamed("setLocalDescription").size(), 1u);
    EXPECT_THAT(takeSent(), IsEmpty());
    engine.setManualCompletions(false);
    engine.releaseAll();
    settle();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 197);
    EXPECT_EQ(engine.callsNamed("setLocalDescription").size(), 1u) << "set once";
    call->endCall(std::nullopt);
}

// Whether the engine cannot make the answer (while ringing) or cannot set it (once
// answered), the call ends with 500 when the host answers, and no answer leaves.
TEST_F(CallAnswerWhileRingingTest, AnAnswerTheEngineCannotMakeOrSetEndsTheCallWhenAnswered) {
    for (const bool make : {true, false}) {
        SCOPED_TRACE(make ? "not made" : "not set");
        if (make)
            engine.scriptAnswer(rtc::engineFailure("no answer"));
        else
            engine.scriptSetLocalDescription(rtc::engineFailure("not set"));
        auto call = incomingCall(startMessage(make ? "RING-3" : "RING-4"));
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->getCallState(), YXCallStateIncomingCall) << "it still rings";
        takeSent();
        delegate->take();
        ASSERT_EQ(call->answerCall(), YXReturnCodeSuccess);
        settle();
        EXPECT_THAT(delegate->take(), ElementsAre("end 500 Network Busy"));
        for (const auto& r : takeSent()) EXPECT_NE(yx::getInt64(r, kQZMessageType), 197);
    }
}

}  // namespace
}  // namespace yx::test
