// The process's call engine and its settings from the host's engine options.

#include "sdk/CallEngine.h"

#include <YXCall.h>

#include <rtc/GstEngine.h>
#include <yx/RunLoop.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace yx::sdk {

namespace {

// The engine as the session controller keeps it.
class CallEngineHandle final : public XYPeerConnectionFactory {
  public:
    explicit CallEngineHandle(std::shared_ptr<rtc::PeerConnectionFactory> factory)
        : factory_(std::move(factory)) {}
    rtc::PeerConnectionFactory* factory() const { return factory_.get(); }

  private:
    std::shared_ptr<rtc::PeerConnectionFactory> factory_;
};

rtc::GstEngineOptions gstOptionsFor(const YXCallEngineOptions& host) {
    rtc::GstEngineOptions options;
    options.iceLocalAddresses = host.iceLocalAddresses;
    options.testToneHz = host.testToneHz;
    options.keepDecodedAudio = host.keepReceivedAudio;
    // The call timers run on the main queue's clock; the engine's lost-path watchdog
    // keeps the same time, so a lost path and the disconnect timer it starts are on
    // one time line, also for a host (or test) that steps that clock. The main loop
    // is never destroyed, so its clock needs no owner here.
    options.clock = std::shared_ptr<yx::platform::TimeSource>(
        std::shared_ptr<void>(), &yx::platform::RunLoop::main().clock());
    if (host.testPatternCamera) {
        // The formats of a common webcam: the settings store the fourth of them
        // (640x480), and a call captures at the smallest until one is stored.
        rtc::TestCamera camera;
        camera.device = {"test-pattern", "Test pattern", rtc::CameraPosition::Front};
        for (const auto& [width, height] :
             {std::pair{160, 120}, {320, 240}, {352, 288}, {640, 480}, {1280, 720}})
            camera.formats.push_back({width, height, "I420", {{1, 30}}});
        options.testCameras = std::vector<rtc::TestCamera>{camera};
    }
    return options;
}

// The engines being made ahead. A host that exits right after start would
// otherwise tear the process down under a worker still loading the engine's
// libraries (GStreamer's plugin loader faults then): the exit waits for an
// open under way, bounded, and one not begun yet is not begun. Never
// destroyed: the worker may still read it during the exit.
struct AheadOpens {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    bool exiting = false;
};

AheadOpens& aheadOpens() {
    static AheadOpens& opens = *std::make_unique<AheadOpens>().release();
    return opens;
}

void awaitAheadOpensAtExit() {
    AheadOpens& a = aheadOpens();
    std::unique_lock lock(a.mutex);
    a.exiting = true;
    a.done.wait_for(lock, std::chrono::seconds(10), [&a] { return a.running == 0; });
}

}  // namespace

std::shared_ptr<XYPeerConnectionFactory> makeCallEngine() {
    std::shared_ptr<rtc::PeerConnectionFactory> factory =
        rtc::createGstPeerConnectionFactory(gstOptionsFor(YXCall::engineOptions()));
    return std::make_shared<CallEngineHandle>(std::move(factory));
}

void makeCallEngineAhead(std::shared_ptr<YXSessionController> sessions,
                         platform::BackgroundQueue& worker) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(awaitAheadOpensAtExit); });
    worker.post([sessions = std::move(sessions)] {
        AheadOpens& a = aheadOpens();
        {
            std::lock_guard lock(a.mutex);
            if (a.exiting) return;
            ++a.running;
        }
        (void)sessions->getPeerConnectionFactory();
        {
            std::lock_guard lock(a.mutex);
            --a.running;
        }
        a.done.notify_all();
    });
}

rtc::PeerConnectionFactory* callEngineOf(YXSessionController& controller) {
    auto handle =
        std::dynamic_pointer_cast<CallEngineHandle>(controller.getPeerConnectionFactory());
    return handle ? handle->factory() : nullptr;
}

std::vector<std::int16_t> decodedAudioOf(rtc::PeerConnection& pc) {
    return rtc::takeDecodedAudio(pc);
}

}  // namespace yx::sdk
