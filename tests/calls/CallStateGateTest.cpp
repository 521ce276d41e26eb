// The one gate of a call's state: every state and every event the call handles
// give the move the table allows or a refusal that changes nothing, and the
// paths that once slipped past it (answers reaching a call that did not offer,
// a reused object's ring-time answer, a gateway hold before the final answer).

#include <YXCall.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "calls/CallSessionTestDoor.h"
#include "calls/CallTestFixture.h"
#include "support/RegistryPeer.h"
#include "support/WireDispatch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using yx::test::CallFixture;
using yx::test::FakeRtcEngine;
using Ice = yx::rtc::IceConnectionState;

class CallStateGateTest : public CallFixture {
  public:
    // What the table's rows reach through the fixture they are given.
    using CallFixture::advance;
    using CallFixture::engine;
    using CallFixture::incomingCall;
    using CallFixture::lastPc;
    using CallFixture::message;
    using CallFixture::placedVoiceCall;
    using CallFixture::registry;
    using CallFixture::settle;
    using CallFixture::startMessage;

    YXResponse answerMessage(std::int64_t kind, const YXCall& call, bool video = false) {
        return message(kind, call,
                       {{KQZSDPRemoteAnswer, yx::Value(FakeRtcEngine::defaultAnswerSdp(video))}});
    }
    // Ends whatever is left of a row's call and forgets what it left behind.
    void finish(const std::shared_ptr<YXCall>& call) {
        call->endCall(std::nullopt);
        settle();
        takeSent();
        takePosted();
        delegate->take();
    }
    // A connected call (state 5) this side placed: an app call the far end
    // answered, or a telephone call the gateway answered; ICE connected.
    std::shared_ptr<YXCall> connectedCall(bool telephone) {
        auto call = newCall();
        EXPECT_EQ(telephone ? call->startPSTNCallToNumber(std::string(kPeer))
                            : call->startCallToNumber_enableRecording(std::string(kPeer), false),
                  0);
        settle();
        connectPlacedCall(*call, telephone);
        takeSent();
        takePosted();
        delegate->take();
        return call;
    }
    // The far end's or the gateway's hold message.
    void holdMessage(YXCall& call, bool telephone, bool hold) {
        call.onCallResponse(yx::test::throughDispatch(
            registry, message(telephone ? 239 : 337, call, {{kQZHoldFlag, yx::Value(hold)}})));
        settle();
    }
    // The confirmation of this side's last hold request (240 or 338).
    void confirmOwnHold(YXCall& call, bool telephone) {
        std::optional<std::uint64_t> tx;
        for (const auto& r : takeSent())
            if (yx::getInt64(r, kQZMessageType) == (telephone ? 239 : 337))
                tx = yx::getUInt64(r, kQZTransactionId);
        ASSERT_TRUE(tx) << "no hold request went out";
        call.onCallResponse(
            yx::test::throughDispatch(registry, message(telephone ? 240 : 338, call, {}, *tx)));
        settle();
    }
    bool trackEnabled() { return lastPc()->senders()[0]->track()->isEnabled(); }
};

// An answer (197 from the far end, 187 and 193 from the gateway) means
// something only to the call that placed the offer. Reaching a call that rings
// here, or one the user answered, it is refused with its acknowledgement and
// changes nothing: no state, no timer, no tone, no audio, no report, nothing
// handed to the engine.
TEST_F(CallStateGateTest, AnAnswerReachesOnlyTheCallThatPlacedTheOffer) {
    struct Row {
        const char* name;
        std::int64_t startKind;  // 195 app call, 241 telephone call
        std::int64_t wireType;   // 1 voice, 2 video, 4 telephone
        std::int64_t answerKind;
        std::int64_t ackKind;
        bool answeredHere;  // the user answered before the message came
    };
    const Row rows[] = {
        {"197 to a voice call ringing here", 195, 1, 197, 198, false},
        {"197 to a video call ringing here", 195, 2, 197, 198, false},
        {"187 to a telephone call ringing here", 241, 4, 187, 188, false},
        {"193 to a telephone call ringing here", 241, 4, 193, 194, false},
        {"197 to an answered voice call", 195, 1, 197, 198, true},
        {"187 to an answered telephone call", 241, 4, 187, 188, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call =
            incomingCall(startMessage("ANS-" + std::to_string(n++), row.startKind, row.wireType));
        ASSERT_TRUE(call);
        if (row.wireType != 4) {
            ASSERT_EQ(call->indicateRinging(false), 0);
        }
        if (row.answeredHere) {
            ASSERT_EQ(call->answerCall(), 0);
            settle();
        }
        const std::int64_t before = call->getCallState();
        const std::size_t timers = mainLoop.timerCount();
        const std::size_t remoteSets = engine.callsNamed("setRemoteDescription").size();
        takeSent();
        takePosted();
        delegate->take();

        call->onCallResponse(yx::test::throughDispatch(
            registry, answerMessage(row.answerKind, *call, row.wireType == 2)));
        settle();
        EXPECT_EQ(call->getCallState(), before);
        EXPECT_EQ(mainLoop.timerCount(), timers) << "the no-answer timer still runs";
        EXPECT_EQ(engine.callsNamed("setRemoteDescription").size(), remoteSets);
        EXPECT_FALSE(engine.audioSession().isAudioEnabled());
        EXPECT_THAT(delegate->take(), IsEmpty());
        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), row.ackKind);
        EXPECT_EQ(yx::getInt64(sent[0], kQZReturnCode), 5);
        if (!row.answeredHere) {
            EXPECT_EQ(row.wireType == 2 ? call->answerVideoCall(nullptr) : call->answerCall(), 0)
                << "still answerable";
            settle();
            EXPECT_EQ(call->getCallState(), YXCallStateConnecting);
        }
        finish(call);
    }
}

// An object that ends an unanswered incoming call and places the next call
// sends that call's candidates and hears its ICE failures: nothing of the
// earlier call's ring-time answer is left to keep them back.
TEST_F(CallStateGateTest, AReusedObjectSendsItsNextCallsCandidates) {
    struct Row {
        const char* name;
        std::function<void(CallStateGateTest&, YXCall&)> endUnanswered;
    };
    const Row rows[] = {
        {"the user declines", [](CallStateGateTest&, YXCall& call) { call.endCall(std::nullopt); }},
        {"the caller gives up",
         [](CallStateGateTest& t, YXCall& call) {
             call.onCallResponse(yx::test::throughDispatch(
                 t.registry, t.message(199, call, {{kQZCallEndStatus, yx::Value(487)}})));
         }},
        {"the tear-down alone", [](CallStateGateTest&, YXCall& call) { call.clearCallContext(); }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = incomingCall(startMessage("REUSE-" + std::to_string(n++)));
        ASSERT_TRUE(call);
        lastPc()->emitIceCandidate({"candidate:1 1 udp 1 198.51.100.1 9 typ relay", 0, "0"});
        settle();
        row.endUnanswered(*this, *call);
        settle();
        ASSERT_EQ(call->getCallState(), YXCallStateIdle);
        takeSent();
        takePosted();
        delegate->take();

        ASSERT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        settle();
        takeSent();
        auto pc = lastPc();
        pc->emitIceCandidate({"candidate:2 1 udp 1 198.51.100.2 9 typ relay", 0, "0"});
        settle();
        std::vector<std::int64_t> kinds = sentKinds();
        EXPECT_THAT(kinds, ElementsAre(203));
        call->onCallResponse(yx::test::throughDispatch(registry, answerMessage(197, *call)));
        settle();
        delegate->take();
        pc->emitIceConnectionState(Ice::Failed);
        settle();
        EXPECT_THAT(delegate->take(), ElementsAre("lost"));
        finish(call);
    }
}

// A hold the gateway sends before an outgoing telephone call's final answer is
// applied when that answer connects the call, whether ICE connected first or not.
TEST_F(CallStateGateTest, AGatewayHoldBeforeTheFinalAnswerIsApplied) {
    struct Row {
        const char* name;
        bool iceFirst;  // ICE connected before the 187 (the hold came before both)
        bool released;  // the gateway released it again before the 187
    };
    const Row rows[] = {
        {"held, then answered", false, false},
        {"held and released, then answered", false, true},
        {"held, ICE connected, then answered", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = newCall();
        ASSERT_EQ(call->startPSTNCallToNumber(std::string(kPeer)), 0);
        settle();
        auto pc = lastPc();
        auto track = pc->senders()[0]->track();
        call->onCallResponse(yx::test::throughDispatch(
            registry, message(191, *call, {{kQZSIPEventCode, yx::Value(183)}})));
        call->onCallResponse(yx::test::throughDispatch(registry, answerMessage(193, *call)));
        settle();
        call->onCallResponse(yx::test::throughDispatch(
            registry, message(239, *call, {{kQZHoldFlag, yx::Value(true)}})));
        if (row.released)
            call->onCallResponse(yx::test::throughDispatch(
                registry, message(239, *call, {{kQZHoldFlag, yx::Value(false)}})));
        settle();
        EXPECT_EQ(call->getCallState(), YXCallStateRinging);
        EXPECT_TRUE(track->isEnabled());
        delegate->take();
        takeSent();
        if (row.iceFirst) {
            pc->emitIceConnectionState(Ice::Connected);
            settle();
        }
        call->onCallResponse(yx::test::throughDispatch(registry, answerMessage(187, *call)));
        settle();
        pc->emitIceConnectionState(Ice::Connected);
        settle();
        EXPECT_EQ(call->getCallState(), row.released ? YXCallStateConnected : YXCallStateOnHold);
        EXPECT_EQ(track->isEnabled(), row.released);
        if (row.released)
            EXPECT_THAT(delegate->take(), ElementsAre("connect"));
        else
            EXPECT_THAT(delegate->take(), ElementsAre("connect", "hold"));
        finish(call);
    }
}

// A hold message while the path is lost changes who holds (and the tracks),
// and the call stays reconnecting; when the path comes back the call is 6 or 5
// by who holds then, and the host hears the gain.
TEST_F(CallStateGateTest, HoldEventsWhileThePathIsLostLeaveItLostUntilItComesBack) {
    struct Row {
        const char* name;
        bool telephone;
        std::function<void(CallStateGateTest&, YXCall&)> before;  // on the connected call
        std::function<void(CallStateGateTest&, YXCall&)> whileLost;
        YXHoldStatus hold;  // after the event while lost
        bool tracks;        // enabled after it
        const char* heard;  // what the event reported
        std::int64_t back;  // the state once ICE connected again
    };
    using T = CallStateGateTest;
    const Row rows[] = {
        {"337 hold", false, nullptr, [](T& t, YXCall& c) { t.holdMessage(c, false, true); },
         YXHoldStatusRemote, false, "hold", YXCallStateOnHold},
        {"337 release", false, [](T& t, YXCall& c) { t.holdMessage(c, false, true); },
         [](T& t, YXCall& c) { t.holdMessage(c, false, false); }, YXHoldStatusNone, true, "unhold",
         YXCallStateConnected},
        {"338 own hold confirmed", false, [](T&, YXCall& c) { ASSERT_EQ(c.holdCall(), 0); },
         [](T& t, YXCall& c) { t.confirmOwnHold(c, false); }, YXHoldStatusLocal, false, "hold",
         YXCallStateOnHold},
        {"338 own release confirmed", false,
         [](T& t, YXCall& c) {
             ASSERT_EQ(c.holdCall(), 0);
             t.confirmOwnHold(c, false);
             ASSERT_EQ(c.unholdCall(), 0);
         },
         [](T& t, YXCall& c) { t.confirmOwnHold(c, false); }, YXHoldStatusNone, true, "unhold",
         YXCallStateConnected},
        {"239 hold", true, nullptr, [](T& t, YXCall& c) { t.holdMessage(c, true, true); },
         YXHoldStatusNone, false, "hold", YXCallStateOnHold},
        {"239 release", true, [](T& t, YXCall& c) { t.holdMessage(c, true, true); },
         [](T& t, YXCall& c) { t.holdMessage(c, true, false); }, YXHoldStatusNone, true, "unhold",
         YXCallStateConnected},
        {"240 own hold confirmed", true, [](T&, YXCall& c) { ASSERT_EQ(c.holdCall(), 0); },
         [](T& t, YXCall& c) { t.confirmOwnHold(c, true); }, YXHoldStatusLocal, false, "hold",
         YXCallStateOnHold},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = connectedCall(row.telephone);
        if (row.before) row.before(*this, *call);
        settle();
        delegate->take();
        lastPc()->emitIceConnectionState(Ice::Disconnected);
        settle();
        ASSERT_EQ(call->getCallState(), YXCallStateReconnecting);
        EXPECT_THAT(delegate->take(), ElementsAre("lost"));

        row.whileLost(*this, *call);
        EXPECT_EQ(call->getCallState(), YXCallStateReconnecting);
        EXPECT_EQ(call->getHoldState(), row.hold);
        EXPECT_EQ(trackEnabled(), row.tracks);
        EXPECT_THAT(delegate->take(), ElementsAre(row.heard));

        lastPc()->emitIceConnectionState(Ice::Connected);
        settle();
        EXPECT_EQ(call->getCallState(), row.back);
        EXPECT_THAT(delegate->take(), ElementsAre("gain"));
        EXPECT_EQ(mainLoop.timerCount(), 0u) << "the disconnect timer stopped";
        finish(call);
    }
}

// The gateway's hold messages (239, 240) mean something only to a telephone
// call, the peer's (337, 338) only to an app call. The other kind of call
// refuses them: the request's acknowledgement carries the refusal, and the
// state, who holds, the tracks and the host's reports stay as they were.
TEST_F(CallStateGateTest, HoldMessagesOfTheOtherKindOfCallAreRefused) {
    struct Row {
        const char* name;
        bool telephone;  // the call's kind
        bool heldHere;   // the user held it first (confirmed: state 6)
        std::int64_t kind;
        bool flag;
        std::vector<std::int64_t> acks;  // what goes out
    };
    const Row rows[] = {
        {"239 hold to an app call", false, false, 239, true, {240}},
        {"239 release to an app call held here", false, true, 239, false, {240}},
        {"240 to an app call held here", false, true, 240, false, {}},
        {"337 hold to a telephone call", true, false, 337, true, {338}},
        {"337 release to a telephone call held here", true, true, 337, false, {338}},
        {"338 to a telephone call held here", true, true, 338, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = connectedCall(row.telephone);
        std::uint64_t tx = 4242;
        if (row.heldHere) {
            ASSERT_EQ(call->holdCall(), 0);
            const auto sent = takeSent();
            ASSERT_EQ(sent.size(), 1u);
            tx = *yx::getUInt64(sent[0], kQZTransactionId);
            call->onCallResponse(yx::test::throughDispatch(
                registry, message(row.telephone ? 240 : 338, *call, {}, tx)));
            settle();
            ASSERT_EQ(call->getCallState(), YXCallStateOnHold);
            // A release request of our own, which the wrong kind's confirmation names.
            tx = registry.generateTransactID();
            registry.updateTransactID_withRequest(
                tx, std::make_shared<YXRequest>(
                        YXRequest{{kQZMessageType, yx::Value(row.telephone ? 239 : 337)},
                                  {kQZHoldFlag, yx::Value(false)}}));
        }
        const std::int64_t state = call->getCallState();
        const YXHoldStatus hold = call->getHoldState();
        const bool tracks = trackEnabled();
        delegate->take();

        // The confirmations (240, 338) carry no flag, only our request's id:
        // the other kind's meets no request of ours and the dispatch drops it.
        const bool confirmation = row.kind == 240 || row.kind == 338;
        call->onCallResponse(yx::test::throughDispatch(
            registry, confirmation
                          ? message(row.kind, *call, {}, tx)
                          : message(row.kind, *call, {{kQZHoldFlag, yx::Value(row.flag)}}, tx)));
        settle();
        EXPECT_EQ(call->getCallState(), state);
        EXPECT_EQ(call->getHoldState(), hold);
        EXPECT_EQ(trackEnabled(), tracks);
        EXPECT_THAT(delegate->take(), IsEmpty());
        if (confirmation) {
            EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, tx)) << "our release still waits";
        }
        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), row.acks.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(yx::getInt64(sent[i], kQZMessageType), row.acks[i]);
            EXPECT_EQ(yx::getInt64(sent[i], kQZReturnCode), 5) << "refused";
        }
        // The user's own hold still works the call's way.
        if (!row.heldHere) {
            ASSERT_EQ(call->holdCall(), 0);
            EXPECT_THAT(sentKinds(), ElementsAre(row.telephone ? 239 : 337));
            EXPECT_FALSE(trackEnabled());
        } else {
            ASSERT_EQ(call->unholdCall(), 0);
            EXPECT_THAT(sentKinds(), ElementsAre(row.telephone ? 239 : 337));
            EXPECT_TRUE(trackEnabled());
        }
        finish(call);
    }
}

// The host's tear-down of a live call ends it first: the host hears the end
// once, "EndCallNotification" is posted, and the far end gets the end request
// of the call's kind. A call already torn down sends and reports nothing.
TEST_F(CallStateGateTest, TheTearDownOfALiveCallEndsItFirst) {
    struct Row {
        const char* name;
        std::function<std::shared_ptr<YXCall>(CallStateGateTest&)> make;
        std::int64_t endKind;  // 0: none
    };
    using T = CallStateGateTest;
    const Row rows[] = {
        {"calling", [](T& t) { return t.placedVoiceCall(); }, 199},
        {"ringing here",
         [](T& t) {
             auto c = t.incomingCall(t.startMessage("CLR-RING"));
             c->indicateRinging(false);
             t.settle();
             return c;
         },
         199},
        {"connected app call", [](T& t) { return t.connectedCall(false); }, 199},
        {"connected telephone call", [](T& t) { return t.connectedCall(true); }, 17},
        {"incoming telephone call answered",
         [](T& t) {
             auto c = t.incomingCall(t.startMessage("CLR-TEL", 241, 4));
             c->answerCall();
             t.settle();
             return c;
         },
         247},
        {"held",
         [](T& t) {
             auto c = t.connectedCall(false);
             t.holdMessage(*c, false, true);
             return c;
         },
         199},
        {"reconnecting",
         [](T& t) {
             auto c = t.connectedCall(false);
             t.lastPc()->emitIceConnectionState(Ice::Disconnected);
             t.settle();
             return c;
         },
         199},
        {"torn down already",
         [](T& t) {
             auto c = t.connectedCall(false);
             c->endCall(std::nullopt);
             t.settle();
             return c;
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = row.make(*this);
        ASSERT_TRUE(call);
        takeSent();
        takePosted();
        delegate->take();
        const std::string callID = call->getCallID();

        call->clearCallContext();
        settle();
        EXPECT_EQ(call->getCallState(), YXCallStateIdle);
        std::vector<std::int64_t> ends;
        for (const auto& r : takeSent()) {
            const std::int64_t kind = yx::getInt64(r, kQZMessageType).value_or(0);
            if (kind == 199 || kind == 17 || kind == 247) {
                ends.push_back(kind);
                EXPECT_EQ(yx::getString(r, kQZStreamID), callID);
            }
        }
        int endNotices = 0;
        for (const auto& n : takePosted()) endNotices += n.name == kYXEndCallNotification ? 1 : 0;
        const auto heard = delegate->take();
        if (row.endKind == 0) {
            EXPECT_THAT(ends, IsEmpty());
            EXPECT_EQ(endNotices, 0);
            EXPECT_THAT(heard, IsEmpty());
        } else {
            EXPECT_THAT(ends, ElementsAre(row.endKind));
            EXPECT_EQ(endNotices, 1);
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].rfind("end ", 0), 0u) << heard[0];
        }
        EXPECT_FALSE(controller.callSessionForNumber(callID));
    }
}

// Every state and every event the call handles: the state it gives, or a
// refusal that leaves the state as it was. The seed state is set with the
// plain setter on a call this side placed (an outgoing voice call, its offer
// out, its no-answer timer running) or on an incoming call ringing here.
TEST_F(CallStateGateTest, EveryStateAndEventGivesTheTablesMoveOrARefusal) {
    using Act = std::function<void(CallStateGateTest&, YXCall&)>;
    const auto send = [](std::int64_t kind, yx::Dictionary extra = {}) -> Act {
        return [kind, extra](CallStateGateTest& t, YXCall& call) {
            call.onCallResponse(
                yx::test::throughDispatch(t.registry, t.message(kind, call, extra)));
        };
    };
    const auto sendAnswer = [](std::int64_t kind) -> Act {
        return [kind](CallStateGateTest& t, YXCall& call) {
            call.onCallResponse(yx::test::throughDispatch(t.registry, t.answerMessage(kind, call)));
        };
    };
    // The service's answer (196) to an offer of ours, which names the call.
    const auto answerOffer = [](std::int64_t kind) -> Act {
        return [kind](CallStateGateTest& t, YXCall& call) {
            const std::uint64_t tx = t.registry.generateTransactID();
            t.registry.updateTransactID_withRequest(
                tx,
                std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(kind - 1)},
                                                      {kQZStreamID, yx::Value(call.getCallID())}}));
            call.onCallResponse(
                yx::test::throughDispatch(t.registry, t.message(kind, call, {}, tx)));
            EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(t.registry, tx)) << "it met nothing";
        };
    };
    const auto confirm = [](std::int64_t kind, bool hold) -> Act {
        return [kind, hold](CallStateGateTest& t, YXCall& call) {
            const std::uint64_t tx = t.registry.generateTransactID();
            t.registry.updateTransactID_withRequest(
                tx, std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(kind - 1)},
                                                          {kQZHoldFlag, yx::Value(hold)}}));
            call.onCallResponse(
                yx::test::throughDispatch(t.registry, t.message(kind, call, {}, tx)));
            EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(t.registry, tx)) << "it met nothing";
        };
    };
    const auto ice = [](Ice state) -> Act {
        return [state](CallStateGateTest& t, YXCall&) {
            if (t.engine.peerConnectionCount() > 0) t.lastPc()->emitIceConnectionState(state);
        };
    };
    const auto hold = yx::Value(true);
    const auto release = yx::Value(false);
    struct Row {
        const char* event;
        Act act;
        // The state after the event (once the main queue ran), by the seed state
        // 0..8: of a call placed here, and of a call ringing here ('-': no such seed).
        const char* placed;
        const char* incoming;
        YXHoldStatus holdStatus = YXHoldStatusNone;
    };
    const Row rows[] = {
        // user operations
        {"place",
         [](CallStateGateTest&, YXCall& c) {
             c.startCallToNumber_enableRecording(std::string(kPeer), false);
         },
         "112345678", "---345678"},
        {"answer", [](CallStateGateTest&, YXCall& c) { c.answerCall(); }, "012345678", "---445678"},
        {"end", [](CallStateGateTest&, YXCall& c) { c.endCall(std::nullopt); }, "000000008",
         "---000008"},
        {"tear-down", [](CallStateGateTest&, YXCall& c) { c.clearCallContext(); }, "000000000",
         "---000000"},
        // signalling
        {"191 180 ringing", send(191, {{kQZSIPEventCode, yx::Value(180)}}), "022345678",
         "---345678"},
        {"295 ringing", send(295), "022345678", "---345678"},
        {"196 progress", answerOffer(196), "012345678", "---345678"},
        {"197 far end answers", sendAnswer(197), "044345678", "---345678"},
        {"193 gateway progress", sendAnswer(193), "012345678", "---345678"},
        {"187 gateway answers", sendAnswer(187), "055355678", "---345678"},
        {"199 far end ends", send(199), "000000008", "---000008"},
        // the gateway's hold messages reach only telephone calls: these are app calls
        {"239 hold", send(239, {{kQZHoldFlag, hold}}), "012345678", "---345678"},
        {"239 release", send(239, {{kQZHoldFlag, release}}), "012345678", "---345678"},
        {"240 own hold confirmed", confirm(240, true), "012345678", "---345678", YXHoldStatusLocal},
        {"240 own release confirmed", confirm(240, false), "012345678", "---345678"},
        // while the path is lost (7) a hold changes only who holds
        {"337 hold", send(337, {{kQZHoldFlag, hold}}), "012346678", "---346678"},
        {"337 release", send(337, {{kQZHoldFlag, release}}), "012345578", "---345578",
         YXHoldStatusRemote},
        {"337 release, held here too", send(337, {{kQZHoldFlag, release}}), "012345678",
         "---345678", YXHoldStatusBoth},
        {"338 own hold confirmed", confirm(338, true), "012346678", "---346678", YXHoldStatusLocal},
        {"338 own release confirmed", confirm(338, false), "012345578", "---345578"},
        // engine events
        {"ICE connected", ice(Ice::Connected), "015355658", "---355658"},
        {"ICE disconnected", ice(Ice::Disconnected), "012347778", "---347778"},
        {"ICE failed", ice(Ice::Failed), "012347778", "---347778"},
        // timers
        {"no-answer timer",
         [](CallStateGateTest& t, YXCall&) { t.advance(std::chrono::seconds(29)); }, "000000008",
         "---045678"},
        {"disconnect timer",
         [](CallStateGateTest& t, YXCall&) {
             if (t.engine.peerConnectionCount() > 0)
                 t.lastPc()->emitIceConnectionState(Ice::Disconnected);
             t.settle();
             t.advance(std::chrono::seconds(31));
         },
         "000000008", "---000008"},
    };
    int n = 0;
    for (const Row& row : rows) {
        for (const bool placed : {true, false}) {
            for (int seed = 0; seed <= 8; ++seed) {
                const char expected = (placed ? row.placed : row.incoming)[seed];
                if (expected == '-') continue;
                SCOPED_TRACE(std::string(row.event) + (placed ? ", placed" : ", incoming") +
                             ", from " + std::to_string(seed));
                std::shared_ptr<YXCall> call;
                if (seed == 0 && placed) {
                    call = newCall();
                } else if (placed) {
                    call = placedVoiceCall();
                } else {
                    // Started now: the timer rows move the clock on.
                    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                        loopClock->now() - loopStart);
                    call = incomingCall(
                        startMessage("TBL-" + std::to_string(n++), 195, 1, true, -elapsed.count()));
                    ASSERT_TRUE(call);
                    call->indicateRinging(false);
                    // Past ringing, an incoming call is one the user answered.
                    if (seed >= YXCallStateConnecting && seed <= YXCallStateReconnecting) {
                        ASSERT_EQ(call->answerCall(), 0);
                    }
                    settle();
                }
                if (seed != 0 || placed)
                    yx::test::seedCallState(*call, static_cast<YXCallState>(seed));
                yx::test::seedHoldStatus(*call, row.holdStatus);
                takeSent();
                takePosted();
                delegate->take();

                row.act(*this, *call);
                settle();
                EXPECT_EQ(call->getCallState(), expected - '0');
                if (seed == 8 && expected == '8') {
                    EXPECT_THAT(delegate->take(), IsEmpty()) << "an ending call reports nothing";
                }
                yx::test::seedHoldStatus(*call, YXHoldStatusNone);
                call->clearCallContext();
                settle();
                takeSent();
                takePosted();
                delegate->take();
            }
        }
    }
}

}  // namespace
