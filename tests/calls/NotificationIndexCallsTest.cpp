// The call notifications, each way it is posted, against the notification
// index: the thread, the keys with their types, and the place beside callDidEnd.

#include <gmock/gmock.h>

#include <set>

#include "CallTestFixture.h"
#include "support/NotificationIndex.h"
#include "support/WireDispatch.h"

namespace yx::test {
namespace {

namespace ni = yx::test::notifications;
using ni::On;

// Drives each call scenario on loops run by hand, records the notifications with the loop or
// engine they arrived on, and compares them with their index rows. `driven` collects the paths
// tried, for the check at the end.
class NotificationIndexCallsTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        // Marks the moment of callDidEnd, which expect() hands over so that a notification's place
        // beside it can be checked.
        delegate->onEnd = [this](YXCall&) { recorder.mark("callDidEnd_reason"); };
    }
    void TearDown() override {
        // Cleared before the base tear-down, so a call that ends there no longer marks the
        // recorder.
        delegate->onEnd = nullptr;
        CallFixture::TearDown();
    }

    // As the link does: the message handed over on the stream thread.
    void fromStream(std::function<void()> fn) {
        // The test's own thread runs the loop, for at most 100 rounds; main queue work waits until
        // pump() or settle().
        streamLoop.post(std::move(fn));
        for (int i = 0; i < 100 && streamLoop.runOnce(); ++i) {
        }
    }

    // The arrivals of `name` since the last take, each checked against `path`.
    void expect(const std::vector<ni::Seen>& seen, const char* name, const char* path) {
        const ni::Row& row = ni::row(name, path);
        int found = 0;
        for (const auto& s : seen) {
            if (s.n.name != name) continue;
            ++found;
            ni::expectAsIndexed(row, s, recorder.markOf(row.delegateCall));
        }
        // Exactly one: a missing notification fails, and so does a duplicate.
        EXPECT_EQ(found, 1) << name << " / " << path;
        driven.insert(std::string(name) + " / " + path);
    }

    // Members are built in order: the clock must come before the loop that uses it, and the loop
    // before the recorder that takes its address.
    std::shared_ptr<yx::platform::ManualTimeSource> otherClock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop streamLoop{"call-stream", otherClock};
    ni::Recorder recorder{center,
                          {kYXIncomingCallNotification, kYXEndCallNotification,
                           kYXMissedCallNotification, kYXCallReceivingAudioNotification},
                          {{&mainLoop, On::Main}, {&streamLoop, On::Stream}},
                          {{[this] { return engine.onEngineThread(); }, On::Engine}}};
    std::set<std::string> driven;
};

// All scenarios share one test because the last line needs every path gathered in the same
// `driven` set.
TEST_F(NotificationIndexCallsTest, EveryCallNotificationArrivesAsIndexed) {
    {
        SCOPED_TRACE("an incoming call rings, then this side ends it unanswered");
        std::shared_ptr<YXCall> call;
        fromStream([&] {
            controller.onCallResponse(yx::test::throughDispatch(registry, startMessage("N-1")));
        });
        // Stops here if no call was made, as back() on an empty list is undefined.
        ASSERT_FALSE(made.empty());
        call = made.back();
        settle();
        expect(recorder.take(), kYXIncomingCallNotification, "an offer rings");
        call->endCall(std::nullopt);
        pump();
        // Taken once and checked twice: take() empties the recorder, so a second take would find
        // nothing for the missed call.
        const auto seen = recorder.take();
        expect(seen, kYXEndCallNotification, "this side ends");
        expect(seen, kYXMissedCallNotification, "this side ends a ringing call");
    }
    {
        SCOPED_TRACE("the far end gives up while it rings here");
        fromStream([&] {
            controller.onCallResponse(yx::test::throughDispatch(registry, startMessage("N-2")));
        });
        auto call = made.back();
        settle();
        // Drops the ringing notification, which the first scenario has already checked.
        recorder.take();
        fromStream([&] {
            call->onCallResponse(yx::test::throughDispatch(
                registry,
                message(199, *call, {{kQZCallEndReason, yx::Value("Answered Else Where")}})));
        });
        pump();
        expect(recorder.take(), kYXMissedCallNotification, "the far end ends a ringing call");
    }
    {
        SCOPED_TRACE("a start that comes too late to ring");
        fromStream([&] {
            controller.onCallResponse(
                yx::test::throughDispatch(registry, startMessage("N-3", 195, 1, false)));
        });
        pump();
        const auto seen = recorder.take();
        expect(seen, kYXEndCallNotification, "a start too late to ring");
        // Both come from one take after pump(), which lets the posted missed call arrive.
        expect(seen, kYXMissedCallNotification, "a start too late to ring");
        // The end arrives at once, the missed call later on the main queue.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].n.name, kYXEndCallNotification);
    }
    {
        SCOPED_TRACE("a placed call is heard, then the far end ends it");
        auto call = placedVoiceCall();
        connectPlacedCall(*call);
        recorder.take();
        // Marks left by the calls that ended above must not be taken for this call's callDidEnd.
        recorder.clearMarks();
        // Earlier scenarios may have made connections too, so the newest one, at count minus one,
        // is the placed call's.
        engine.peerConnection(engine.peerConnectionCount() - 1)->emitFirstAudio();
        settle();
        expect(recorder.take(), kYXCallReceivingAudioNotification, "the far end is first heard");
        fromStream([&] {
            call->onCallResponse(yx::test::throughDispatch(registry, message(199, *call)));
        });
        // Taking here loses nothing when the check holds, and it catches an end notification
        // posted straight from the stream thread.
        EXPECT_TRUE(recorder.take().empty()) << "nothing before the main queue runs";
        pump();
        expect(recorder.take(), kYXEndCallNotification, "the far end ends");
    }
    // Compares the "name / path" strings gathered by expect() with the index's "calls" group, so
    // an indexed path without a scenario here is noticed.
    ni::expectAllDriven("calls", driven);
}

}  // namespace
}  // namespace yx::test
