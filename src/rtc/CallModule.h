#pragma once
// The call module (libyxsdk-call.so.<version>): the GStreamer engine and the
// tone player, opened on the first call or tone with everything they pull in
// (GStreamer, libnice and their dependencies), so that loading the SDK never
// loads them. It is installed beside libyxsdk.so and found as every module is
// (platform/SdkModule.h).
//
// The module carries the engine's own code and the SDK's stateless rtc helpers
// it builds on (tracks, the audio session, SDP text); whatever of the SDK holds
// process state it reaches through the host it is opened with: the engine log
// (its level and the secrets it redacts), the main queue and the loop threads
// (whose "current loop" is per thread and per process). So none of the SDK's
// singletons exists twice.

#include <rtc/GstEngine.h>
#include <rtc/RtcTypes.h>

#include <platform/SdkModule.h>
#include <yx/RunLoop.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace yx::rtc {

// What the SDK hands the module when it opens it.
struct CallModuleHost {
    // The engine log (RtcLog.h).
    void (*log)(LogSeverity severity, const char* text, std::size_t length) = nullptr;
    LogSeverity (*minLogLevel)() = nullptr;
    void (*addRedactedSecret)(const char* secret, std::size_t length) = nullptr;
    // The main queue and the loops of the SDK's threads (yx/RunLoop.h).
    platform::RunLoop* (*mainLoop)() = nullptr;
    void (*post)(platform::RunLoop& loop, platform::RunLoop::Task task) = nullptr;
    platform::TimerId (*addTimer)(platform::RunLoop& loop, platform::Duration delay,
                                  platform::RunLoop::Task task,
                                  platform::Duration repeat) = nullptr;
    void (*cancelTimer)(platform::RunLoop& loop, platform::TimerId id) = nullptr;
    bool (*isCurrent)(const platform::RunLoop& loop) = nullptr;
    // A thread running a loop of its own, and its end.
    platform::LoopThread* (*startLoopThread)(const char* name,
                                             std::shared_ptr<platform::TimeSource> clock) = nullptr;
    platform::RunLoop* (*loopOf)(platform::LoopThread& thread) = nullptr;
    void (*endLoopThread)(platform::LoopThread* thread) = nullptr;
};

// Plays one tone file over and over until stopped, on its own thread.
class TonePlayer {
  public:
    virtual ~TonePlayer() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // What the pipeline did so far (for tests and logs).
    virtual bool reachedPlaying() const = 0;
    virtual int loopsCompleted() const = 0;
};

class CallModule {
  public:
    virtual ~CallModule() = default;
    // As createGstPeerConnectionFactory (GstEngine.h).
    virtual std::unique_ptr<PeerConnectionFactory> createEngine(GstEngineOptions options) = 0;
    // As takeDecodedAudio (GstEngine.h).
    virtual std::vector<std::int16_t> takeDecodedAudio(PeerConnection& pc) = 0;
    // A player of `file` (an existing CAF file) on `sink`, a GStreamer bin
    // description; the reason when no pipeline can be built.
    virtual Result<std::unique_ptr<TonePlayer>> createTonePlayer(const std::filesystem::path& file,
                                                                 const std::string& sink) = 0;
};

// The module as the loader opens it (platform/SdkModule.h). Its one exported
// symbol gives its entry (alive until the process ends), or null for any
// identity but its own build's.
struct CallModuleTraits {
    using Interface = CallModule;
    using Host = CallModuleHost;
    static constexpr const char* kName = "call";
    static const char* const kFileName;  // "libyxsdk-call.so.<version>"
    static constexpr const char* kEntry = "yx_call_module_open";
    static const char* const kIdentity;  // this build's (SdkModuleBuild.h)
    static constexpr const char* kFailure = "Call module not loaded: calls and call tones fail";
    static const Host* host();  // the SDK's side only
};

using CallModuleLoader = platform::SdkModuleLoader<CallModuleTraits>;

// The process's call module, from beside the SDK's code, opened on the first
// call or tone, or at once by a caller that wants it ready; null (logged once)
// when it cannot be opened. Any thread.
CallModule* callModule();

}  // namespace yx::rtc
