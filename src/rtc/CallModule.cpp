// Opens the call module on first use, and what it reaches of the SDK.

#include <rtc/CallModule.h>

#include <rtc/RtcLog.h>

#include <string_view>
#include <utility>

namespace yx::rtc {

namespace {

using platform::Duration;
using platform::LoopThread;
using platform::RunLoop;
using platform::TimerId;
using platform::TimeSource;

const CallModuleHost& host() {
    static const CallModuleHost h{
        kCallModuleVersion,
        [](LogSeverity severity, const char* text, std::size_t length) {
            log(severity, std::string_view(text, length));
        },
        [] { return minDebugLogLevel(); },
        [](const char* secret, std::size_t length) {
            addRedactedSecret(std::string(secret, length));
        },
        [] { return &RunLoop::main(); },
        [](RunLoop& loop, RunLoop::Task task) { loop.post(std::move(task)); },
        [](RunLoop& loop, Duration delay, RunLoop::Task task, Duration repeat) -> TimerId {
            return loop.addTimer(delay, std::move(task), repeat);
        },
        [](RunLoop& loop, TimerId id) { loop.cancelTimer(id); },
        [](const RunLoop& loop) { return loop.isCurrent(); },
        [](const char* name, std::shared_ptr<TimeSource> clock) {
            return new LoopThread(name, std::move(clock));
        },
        [](LoopThread& thread) { return &thread.loop(); },
        [](LoopThread* thread) { delete thread; },
    };
    return h;
}

}  // namespace

CallModule* openCallModule(const std::filesystem::path& path, std::string* error) {
    auto open = reinterpret_cast<YXCallModuleOpen>(
        platform::openSdkModule(path, kYXCallModuleOpenSymbol, error));
    if (!open) return nullptr;
    CallModule* module = open(&host());
    if (!module && error) *error = path.string() + " is a call module of another version";
    return module;
}

CallModuleLoader::CallModuleLoader(std::vector<std::filesystem::path> candidates)
    : loader_(
          std::move(candidates),
          [](const std::filesystem::path& path, std::string* error) -> void* {
              return openCallModule(path, error);
          },
          "Call module not loaded: calls and call tones fail") {}

CallModule* CallModuleLoader::module() {
    return static_cast<CallModule*>(loader_.get());
}

CallModule* callModule() {
    static CallModuleLoader loader(platform::sdkModuleCandidates(kCallModuleFileName));
    return loader.module();
}

std::unique_ptr<PeerConnectionFactory> createGstPeerConnectionFactory(GstEngineOptions options) {
    return createGstPeerConnectionFactory(callModule(), std::move(options));
}

std::unique_ptr<PeerConnectionFactory> createGstPeerConnectionFactory(CallModule* module,
                                                                      GstEngineOptions options) {
    return module ? module->createEngine(std::move(options)) : nullptr;
}

std::vector<std::int16_t> takeDecodedAudio(PeerConnection& pc) {
    // A peer connection of the engine means the module is open.
    CallModule* module = callModule();
    return module ? module->takeDecodedAudio(pc) : std::vector<std::int16_t>{};
}

}  // namespace yx::rtc
