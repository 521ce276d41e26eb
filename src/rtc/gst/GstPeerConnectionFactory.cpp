// The factory: the engine's entry point, holding the state its peer connections
// and capturers share.

#include <rtc/gst/AudioDevice.h>
#include <rtc/gst/GstPeerConnection.h>

#include <future>
#include <mutex>

namespace yx::rtc {

EngineCore::EngineCore(GstEngineOptions o)
    : options(std::move(o)),
      clock(options.clock ? options.clock : std::make_shared<platform::SteadyTimeSource>()) {}

// Here, where the audio device is a complete type.
EngineCore::~EngineCore() = default;

class GstPeerConnectionFactory final : public PeerConnectionFactory {
  public:
    explicit GstPeerConnectionFactory(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}
    ~GstPeerConnectionFactory() override {
        std::vector<std::shared_ptr<GstPeerConnection>> live;
        {
            std::lock_guard lock(mutex_);
            for (auto& w : pcs_) {
                if (auto pc = w.lock()) live.push_back(std::move(pc));
            }
        }
        for (auto& pc : live) pc->close();
        // The relay allocations of calls that just ended go back first (those
        // still being made are answered first).
        core_->releases.waitFor(kSettleBeforeRelease + kTurnReleaseAtShutdown);
        // The audio device stops on the engine thread, where it runs.
        std::promise<void> done;
        core_->engine.loop().post([&] {
            core_->audio.reset();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::shared_ptr<AudioSource> audioSourceWithConstraints(
        const MediaConstraints& constraints) override {
        return std::make_shared<AudioSource>(constraints);
    }
    std::shared_ptr<AudioTrack> audioTrackWithSource(const std::shared_ptr<AudioSource>& source,
                                                     const std::string& trackId) override {
        return std::make_shared<AudioTrack>(trackId, source);
    }
    std::shared_ptr<VideoSource> videoSource() override { return std::make_shared<VideoSource>(); }
    std::shared_ptr<VideoTrack> videoTrackWithSource(const std::shared_ptr<VideoSource>& source,
                                                     const std::string& trackId) override {
        return std::make_shared<VideoTrack>(trackId, source);
    }
    std::shared_ptr<CameraCapturer> cameraCapturerWithSource(
        const std::shared_ptr<VideoSource>& source) override {
        return makeGstCameraCapturer(core_, source);
    }
    std::shared_ptr<PeerConnection> peerConnectionWithConfiguration(
        const Configuration& configuration, const MediaConstraints& /*constraints*/,
        std::weak_ptr<PeerConnectionObserver> observer) override {
        // DTLS-SRTP is always on; the constraints have nothing else to say here.
        auto pc = std::make_shared<GstPeerConnection>(core_, configuration, std::move(observer));
        // Built on the engine thread; host code running there (a completion, an
        // observer event) may start a call too, and must not wait for itself.
        bool ok = false;
        auto& loop = core_->engine.loop();
        if (loop.isCurrent()) {
            ok = pc->build();
        } else {
            std::promise<void> done;
            loop.post([&] {
                ok = pc->build();
                done.set_value();
            });
            done.get_future().wait();
        }
        if (!ok) {
            log(LogSeverity::Error, "cannot make a peer connection");
            pc->close();
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        std::erase_if(pcs_, [](const auto& w) { return w.expired(); });
        pcs_.push_back(pc);
        return pc;
    }
    std::vector<VideoCodecInfo> supportedVideoCodecs() const override {
        return {{"VP8", {}}, {"VP9", {}}};
    }
    AudioSession& audioSession() override { return core_->session; }
    Dispatcher& dispatcher() override { return core_->dispatcher; }
    platform::RunLoop& engineLoop() override { return core_->engine.loop(); }

  private:
    std::shared_ptr<EngineCore> core_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<GstPeerConnection>> pcs_;
};

std::unique_ptr<PeerConnectionFactory> makeGstEngine(GstEngineOptions options) {
    if (!ensureGst()) return nullptr;
    auto core = std::make_shared<EngineCore>(std::move(options));
    core->audio = std::make_unique<AudioDevice>(*core);
    return std::make_unique<GstPeerConnectionFactory>(std::move(core));
}

std::vector<std::int16_t> gstDecodedAudio(PeerConnection& pc) {
    if (auto* gst = dynamic_cast<GstPeerConnection*>(&pc)) return gst->takeDecodedAudio();
    return {};
}

}  // namespace yx::rtc
