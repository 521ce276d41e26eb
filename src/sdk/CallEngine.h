#pragma once
// The call engine of the process: which engine the SDK makes (GStreamer) and
// how the host's YXCallEngineOptions translate into its settings. The session
// controller makes it on the first call and keeps it; calls reach it through
// their services.

#include <YXSessionController.h>
#include <yx/RunLoop.h>

#include <rtc/PeerConnectionFactory.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace yx::sdk {

// The session controller's engine maker: a GStreamer engine with the options
// the host set (YXCall::setEngineOptions) before the client started.
std::shared_ptr<XYPeerConnectionFactory> makeCallEngine();
// Opens the call module and makes `sessions`' engine on `worker`, ahead of the
// first call, and returns at once: never on the link's threads, where an
// incoming call's start arrives and whatever it waits for holds every frame
// behind it. A call that comes sooner waits for the same engine. Run where the
// link starts and restarts (NetworkClientLink); once made, nothing is made again.
void makeCallEngineAhead(std::shared_ptr<YXSessionController> sessions,
                         platform::BackgroundQueue& worker);
// The engine the controller made (on first use); null when none could be made.
rtc::PeerConnectionFactory* callEngineOf(YXSessionController& controller);
// The far end's decoded audio that `pc`, a peer connection of that engine, kept
// since the last take (YXCallEngineOptions::keepReceivedAudio).
std::vector<std::int16_t> decodedAudioOf(rtc::PeerConnection& pc);

}  // namespace yx::sdk
