#pragma once
// The call module (libyxsdk-call.so): the GStreamer engine and the tone player,
// opened on the first call or tone with everything they pull in (GStreamer,
// libnice and their dependencies), so that loading the SDK never loads them.
// It is installed beside libyxsdk.so and found as the media module is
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

// Raised whenever CallModule, CallModuleHost or a type they pass changes
// shape: a module of another version refuses to open instead of being called
// wrongly.
inline constexpr int kCallModuleVersion = 1;

// What the SDK hands the module when it opens it.
struct CallModuleHost {
    int version = kCallModuleVersion;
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
    // description; null (the reason in *error) when no pipeline can be built.
    virtual std::unique_ptr<TonePlayer> createTonePlayer(const std::filesystem::path& file,
                                                         const std::string& sink,
                                                         std::string* error) = 0;
};

// Opens the module at `path` and asks it for its entry; null (the reason in
// *error) when it is missing, no call module, or of another version. Opening
// the same file again gives the same module.
CallModule* openCallModule(const std::filesystem::path& path, std::string* error);

// Opens the first of its candidates that is a call module, on the first call
// of module() only: a failure is logged once, with every candidate's reason,
// and every later call answers null at once. Any thread.
class CallModuleLoader {
  public:
    explicit CallModuleLoader(std::vector<std::filesystem::path> candidates);
    CallModule* module();

  private:
    platform::SdkModuleLoader loader_;
};

// The process's call module, from beside the SDK's code, opened on the first
// call or tone; null (logged once) when it cannot be opened. Any thread.
CallModule* callModule();

// The file name the module is installed under.
inline constexpr const char* kCallModuleFileName = "libyxsdk-call.so";

}  // namespace yx::rtc

// The one symbol the module exports: its entry (alive until the process ends),
// or null when `host` is of another version.
extern "C" {
using YXCallModuleOpen = yx::rtc::CallModule* (*)(const yx::rtc::CallModuleHost*);
inline constexpr const char* kYXCallModuleOpenSymbol = "yx_call_module_open";
}
