// The call module's entry: the GStreamer engine and the tone player, for the
// host that opened it (rtc/CallModule.h).

#include <rtc/gst/GstInternal.h>
#include <rtc/gst/GstTonePlayer.h>
#include <rtc/gst/module/HostLinks.h>

#include <SdkModuleBuild.h>

#include <cstring>
#include <type_traits>

namespace {

using namespace yx::rtc;

class GstCallModule final : public CallModule {
  public:
    std::unique_ptr<PeerConnectionFactory> createEngine(GstEngineOptions options) override {
        return makeGstEngine(std::move(options));
    }
    std::vector<std::int16_t> takeDecodedAudio(PeerConnection& pc) override {
        return gstDecodedAudio(pc);
    }
    yx::Result<std::unique_ptr<TonePlayer>> createTonePlayer(const std::filesystem::path& file,
                                                             const std::string& sink) override {
        auto player = GstTonePlayer::create(file, sink);
        if (!player.ok()) return player.status();
        return std::unique_ptr<TonePlayer>(std::move(*player));
    }
};

}  // namespace

extern "C" [[gnu::visibility("default")]] CallModule* yx_call_module_open(
    const char* identity, const CallModuleHost* host) {
    // Another build's host table may differ: it is not read.
    if (!identity || std::strcmp(identity, YX_CALL_MODULE_IDENTITY) != 0 || !host) return nullptr;
    // The SDK opens the module once (dlopen gives the same module again), with
    // one host for the process.
    static GstCallModule module;
    setCallModuleHost(host);
    return &module;
}

static_assert(
    std::is_same_v<decltype(&yx_call_module_open), yx::platform::ModuleEntry<CallModuleTraits>>);
