// Host code that the GStreamer engine's thread runs (a statistics completion,
// callDidEnd and the end notification of a call it ends) places the next call
// right there: the call gets its peer connection and its offer goes out.

#include "calls/CallTestFixture.h"
#include "support/SkipTest.h"
#include "support/WaitUntil.h"

#include <rtc/GstEngine.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

class CallsOnTheEngineThreadTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        rtc::GstEngineOptions options;
        options.iceLocalAddresses = {"127.0.0.1"};
        options.testToneHz = 440;
        options.keepDecodedAudio = true;
        gst = rtc::createGstPeerConnectionFactory(options);
        if (!gst) YX_SKIP() << "GStreamer engine not available";
        services.engine = [this] { return gst.get(); };
    }

    // Ends a voice call from host code on the engine thread, where `hostHook`
    // places a video call (placed even beside another call); its return code.
    YXReturnCode placeFrom(const std::function<void(std::function<void()>)>& hostHook) {
        auto placed = std::make_shared<std::promise<YXReturnCode>>();
        auto once = std::make_shared<std::once_flag>();
        hostHook([this, placed, once] {
            std::call_once(*once, [this, placed] { placeNext(*placed); });
        });
        auto first = newCall();
        EXPECT_EQ(first->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        // A host's statistics overlay ends the call from its completion, which runs on
        // the engine thread: so do callDidEnd and the end notification.
        first->statistics([first](std::vector<ARDStatsReport>) { first->endCall(std::nullopt); });
        auto f = placed->get_future();
        if (f.wait_for(kEventBound) != std::future_status::ready) {
            // The engine thread waits for itself, and every later engine call
            // (the tear-down's included) would wait for it too.
            std::fprintf(stderr, "placing a call on the engine thread froze the engine\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
        return f.get();
    }

    void placeNext(std::promise<YXReturnCode>& placed) {
        next = newCall();
        placed.set_value(next->startVideoCallToNumber_videoView(std::string("+15550200"), nullptr));
    }

    // The next call's offer went out (its engine work done on the engine thread).
    bool offerSent() {
        const std::string id = next->getCallID();
        return waitUntil([&] {
            pump();
            std::lock_guard lock(sentMutex);
            for (const auto& r : sent)
                if (yx::getInt64(r, kQZMessageType) == 195 && yx::getString(r, kQZStreamID) == id)
                    return true;
            return false;
        });
    }

    void TearDown() override {
        if (next) next->endCall(std::nullopt);
        CallFixture::TearDown();
    }

    std::unique_ptr<rtc::PeerConnectionFactory> gst;
    std::shared_ptr<YXCall> next;
};

TEST_F(CallsOnTheEngineThreadTest, ANewCallFromCallDidEnd) {
    const auto code = placeFrom(
        [this](std::function<void()> place) { delegate->onEnd = [place](YXCall&) { place(); }; });
    EXPECT_EQ(code, YXReturnCodeSuccess);
    EXPECT_TRUE(offerSent());
}

TEST_F(CallsOnTheEngineThreadTest, ANewCallFromTheEndNotification) {
    std::optional<yx::platform::ScopedObserver> observer;
    const auto code = placeFrom([&](std::function<void()> place) {
        observer.emplace(
            center, center.addObserver(kYXEndCallNotification, [place](const auto&) { place(); }));
    });
    EXPECT_EQ(code, YXReturnCodeSuccess);
    EXPECT_TRUE(offerSent());
}

}  // namespace
}  // namespace yx::test
