// Only the call's peer moves a call: a frame naming our call id from any other
// number is refused with its acknowledgement and changes nothing, on every
// kind the peer sends while a call lives. The peer's number counts however it
// is written.

#include <YXCall.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "calls/CallTestFixture.h"
#include "proto/WireValues.h"
#include "support/CallWire.h"
#include "support/FakeRtcEngine.h"

namespace {

using yx::test::CallFixture;
using yx::test::WireRecord;
using Ice = yx::rtc::IceConnectionState;

constexpr const char* kStranger = "+15550999";

class CallPeerTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        // Numbers are compared in the form the contacts hold them (here: without
        // separators).
        services.heldNumber = [](std::string_view n) -> std::optional<std::string> {
            std::string held;
            for (const char c : n)
                if (c != ' ' && c != '(' && c != ')' && c != '-') held += c;
            return held;
        };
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
        return false;
    }
    // The return codes of the acknowledgements of `kind` that went out.
    std::vector<std::int64_t> acks(std::int64_t kind) {
        std::vector<std::int64_t> codes;
        for (const auto& r : takeSent())
            if (yx::getInt64(r, kQZMessageType) == kind)
                codes.push_back(yx::getInt64(r, kQZReturnCode).value_or(-1));
        return codes;
    }
};

struct Frame {
    const char* name;
    bool ringingOut;       // the call rings out (else: connected)
    std::int64_t ackKind;  // the acknowledgement the frame gets (0: none)
    std::function<WireRecord(const std::string& callID, const std::string& from)> make;
};

WireRecord appAnswer(const std::string& callID, const std::string& from) {
    return WireRecord(197)
        .id(61)
        .set("stHdrs.sMobNu", from)
        .set("sCallId", callID)
        .set("sSdp", yx::test::FakeRtcEngine::defaultAnswerSdp(false));
}

const Frame kFrames[] = {
    {"answer 197", true, 198, appAnswer},
    {"ringing 295", true, 0,
     [](const std::string& id, const std::string& from) {
         return WireRecord(295).id(62).set("stHdrs.sMobNu", from).set("sCallId", id);
     }},
    {"end 199", false, 200,
     [](const std::string& id, const std::string& from) {
         return yx::test::callwire::farEndEnds(63, id, 16, from);
     }},
    {"hold 337", false, 338,
     [](const std::string& id, const std::string& from) {
         return yx::test::callwire::holdRequest(337, 64, id, true, from);
     }},
    {"hold acknowledgement 339", false, 340,
     [](const std::string& id, const std::string& from) {
         return yx::test::callwire::holdRequest(339, 65, id, true, from);
     }},
    {"candidates 203", false, 204,
     [](const std::string& id, const std::string& from) {
         return WireRecord(203)
             .id(66)
             .set("stHdrs.sMobNu", from)
             .set("sCallId", id)
             .set("sJsonIceCandidates",
                  std::string(R"({"ice":{"candidate":"candidate:1 1 UDP 2122252543 )"
                              R"(192.0.2.7 40000 typ srflx","sdpMLineIndex":0,"sdpMid":"0"}})"));
     }},
};

// Each frame the peer sends a live call, from a stranger with our call id: it
// is refused (code 5) and the call keeps its state, hold, microphone, remote
// description and candidates. The same frame from the peer (its number
// written with separators and without its "+") is taken.
TEST_F(CallPeerTest, FramesFromAnotherNumberAreRefusedAndChangeNothing) {
    for (const Frame& f : kFrames) {
        SCOPED_TRACE(f.name);
        auto call = f.ringingOut ? placedVoiceCall() : connectedAppCall();
        const std::int64_t state = call->getCallState();
        const auto pc = lastPc();
        const std::size_t engineCalls = engine.calls().size();

        deliver(f.make(call->getCallID(), kStranger));
        settle();
        std::vector<std::string> touched;
        for (std::size_t i = engineCalls; i < engine.calls().size(); ++i)
            touched.push_back(engine.calls()[i].op);
        EXPECT_THAT(touched, ::testing::IsEmpty());
        EXPECT_EQ(call->getCallState(), state);
        EXPECT_EQ(call->getHoldState(), YXHoldStatusNone);
        if (!f.ringingOut) {
            EXPECT_TRUE(audioEnabled());
        }
        EXPECT_FALSE(pc->remoteDescription() && f.ringingOut) << "the stranger's answer was set";
        EXPECT_THAT(delegate->take(), ::testing::IsEmpty());
        if (f.ackKind != 0) {
            EXPECT_THAT(acks(f.ackKind), ::testing::ElementsAre(yx::retcodes::k500InternalErr));
        }
        EXPECT_THAT(takeSent(), ::testing::IsEmpty());

        deliver(f.make(call->getCallID(), "1 555 (0100)"));
        settle();
        const bool moved = call->getCallState() != state;
        const auto answered = f.ackKind != 0 ? acks(f.ackKind) : std::vector<std::int64_t>{};
        EXPECT_TRUE(moved || answered == std::vector<std::int64_t>{yx::retcodes::k200Ok})
            << "the peer's frame was not taken";
        call->endCall(std::nullopt);
        settle();
        takeSent();
        delegate->take();
    }
}

}  // namespace
