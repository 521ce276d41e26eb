// Opens the call module on first use, and what it reaches of the SDK.

#include <rtc/CallModule.h>

#include <rtc/RtcLog.h>

#include <SdkModuleBuild.h>

#include <string_view>
#include <utility>

namespace yx::rtc {

namespace {

using platform::Duration;
using platform::LoopThread;
using platform::RunLoop;
using platform::TimerId;
using platform::TimeSource;

}  // namespace

const char* const CallModuleTraits::kFileName = "libyxsdk-call" YX_SDK_MODULE_SUFFIX;
const char* const CallModuleTraits::kIdentity = YX_CALL_MODULE_IDENTITY;

const CallModuleHost* CallModuleTraits::host() {
    // The lambdas capture nothing, so they convert to the plain function pointers of
    // CallModuleHost. They fill its fields by position: a field added or moved there needs the
    // same change here. The table is static, so the pointer handed out stays valid while the
    // module runs.
    static const CallModuleHost h{
        [](LogSeverity severity, const char* text, std::size_t length) {
            log(severity, std::string_view(text, length));
        },
        [] { return minDebugLogLevel(); },
        [](const char* secret, std::size_t length) {
            // The secret comes as pointer and length, with no terminator promised, so the string
            // is built from both.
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
            // Ownership of the new thread goes to the caller as a raw pointer; endLoopThread, the
            // last entry, deletes it on the same side that allocated it.
            return new LoopThread(name, std::move(clock));
        },
        [](LoopThread& thread) { return &thread.loop(); },
        [](LoopThread* thread) { delete thread; },
    };
    return &h;
}

CallModule* callModule() {
    return platform::processSdkModule<CallModuleTraits>();
}

std::unique_ptr<PeerConnectionFactory> createGstPeerConnectionFactory(GstEngineOptions options) {
    return createGstPeerConnectionFactory(callModule(), std::move(options));
}

std::unique_ptr<PeerConnectionFactory> createGstPeerConnectionFactory(CallModule* module,
                                                                      GstEngineOptions options) {
    // Without a module the options stay unmoved and the caller gets null, the same answer as from
    // an engine that cannot start.
    return module ? module->createEngine(std::move(options)) : nullptr;
}

std::vector<std::int16_t> takeDecodedAudio(PeerConnection& pc) {
    // A peer connection of the engine means the module is open.
    CallModule* module = callModule();
    return module ? module->takeDecodedAudio(pc) : std::vector<std::int16_t>{};
}

}  // namespace yx::rtc
