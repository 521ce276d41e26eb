#pragma once
// The GStreamer engine: one webrtcbin per peer connection (max-bundle, DTLS-SRTP),
// libnice for ICE (UPnP off, keepalive checks on, TCP candidates off), audio Opus,
// PCMU, PCMA with RFC 4733 telephone events, video VP8 and VP9.
//
// Audio device: one per factory, its capture and playout shared by the factory's
// calls; GStreamer's automatic source and sink by default, or a test tone and an
// in-memory sink (options). GStreamer's own log goes to the SDK log, redacted.

#include <rtc/PeerConnectionFactory.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::rtc {

// A camera that the test capturer offers, backed by a test pattern.
struct TestCamera {
    CaptureDevice device;
    std::vector<CaptureFormat> formats;
};

struct GstEngineOptions {
    // Restricts ICE to these local addresses ("127.0.0.1"); empty: every interface.
    std::vector<std::string> iceLocalAddresses;
    // Captures this tone (Hz) instead of the microphone.
    std::optional<double> testToneHz;
    // Keeps decoded audio in memory (see takeDecodedAudio) instead of playing it.
    bool keepDecodedAudio = false;
    // When set, capturers offer these test cameras instead of the machine's.
    std::optional<std::vector<TestCamera>> testCameras;
    // The lost-path watchdog's time (a connected path with nothing from the peer
    // for 10 s of it is reported disconnected) and the time of the statistics'
    // lastPacketReceived and frame rates. The steady clock when null; tests step a
    // manual one.
    std::shared_ptr<platform::TimeSource> clock;
};

// A closed call's engine work is over this long after its close: its pipeline
// goes once the relay releases have left, and then the allocator hands back what
// the call's threads freed (one pass over the heap, on the engine thread).
inline constexpr std::chrono::milliseconds kClosedCallWork{3000};

class CallModule;

// The engine lives in the call module (CallModule.h), opened here on first use.
// Null (and a log line) when the module, GStreamer or one of the needed plugins
// is missing.
std::unique_ptr<PeerConnectionFactory> createGstPeerConnectionFactory(
    GstEngineOptions options = {});
// The same from `module`; null when it is null (it could not be opened).
std::unique_ptr<PeerConnectionFactory> createGstPeerConnectionFactory(CallModule* module,
                                                                      GstEngineOptions options);

// With keepDecodedAudio: the decoded far-end audio of `pc` since the last call,
// mono 16-bit at 48 kHz. Empty for another engine's peer connection.
std::vector<std::int16_t> takeDecodedAudio(PeerConnection& pc);

}  // namespace yx::rtc
