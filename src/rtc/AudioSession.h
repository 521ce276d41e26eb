#pragma once
// The shared audio session: the state model the call code configures (category,
// option bits, the default configuration, lock, active flag, manual audio and the
// audio-enabled switch, output-port override) plus its listeners.
//
// One per engine factory. Every operation is safe from any thread. Listeners are
// held weakly and called on the thread that caused the event, with no lock held:
// activation notices on the caller's thread, playback start/stop on the engine
// thread (the engine raises them when its audio device starts and stops). Route
// changes and playout glitches are never raised on this platform.
//
// While manual audio is on and audio is disabled, the engine neither captures nor
// plays: no audio packets leave.

#include <rtc/RtcTypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yx::rtc {

inline constexpr const char* kAudioSessionCategoryPlayAndRecord =
    "AVAudioSessionCategoryPlayAndRecord";
inline constexpr std::uint32_t kCategoryOptionDefaultToSpeaker = 8;
inline constexpr std::uint32_t kCategoryOptionAllowBluetoothA2DP = 32;

struct AudioSessionConfiguration {
    std::string category = kAudioSessionCategoryPlayAndRecord;
    std::uint32_t categoryOptions = 0;
    std::string mode = "AVAudioSessionModeVoiceChat";
    bool operator==(const AudioSessionConfiguration&) const = default;
};

enum class AudioPortOverride { None = 0, Speaker = 1 };

class AudioSession;

class AudioSessionDelegate {
  public:
    virtual ~AudioSessionDelegate() = default;
    virtual void audioSessionDidStartPlayOrRecord(AudioSession&) {}
    virtual void audioSessionDidStopPlayOrRecord(AudioSession&) {}
    virtual void audioSessionDidChangeRoute(AudioSession&, long /*reason*/,
                                            const std::string& /*previousRoute*/) {}
    virtual void audioSessionDidDetectPlayoutGlitch(AudioSession&, std::int64_t /*totalGlitches*/) {
    }
    virtual void audioSessionDidActivate(AudioSession&) {}
    virtual void audioSessionDidDeactivate(AudioSession&) {}
};

class AudioSession {
  public:
    AudioSession() = default;
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    void lockForConfiguration();
    void unlockForConfiguration();  // harmless when not locked
    bool isLocked() const;

    // Applies a configuration (and, with the second form, the active flag). Fails
    // with an error when the session is not locked for configuration.
    Status setConfiguration(const AudioSessionConfiguration& config);
    Status setConfiguration(const AudioSessionConfiguration& config, bool active);
    AudioSessionConfiguration configuration() const;
    Status setActive(bool active);
    bool isActive() const;

    // The configuration the engine applies when it starts audio.
    AudioSessionConfiguration defaultConfiguration() const;
    void setDefaultConfiguration(const AudioSessionConfiguration& config);

    // Recorded only; nothing is rerouted. Always succeeds.
    Status overrideOutputAudioPort(AudioPortOverride port);
    AudioPortOverride outputPortOverride() const;

    bool useManualAudio() const;
    void setUseManualAudio(bool manual);
    bool isAudioEnabled() const;
    void setIsAudioEnabled(bool enabled);
    // True when the engine may capture and play: not manual, or manual and enabled.
    bool audioAllowed() const;

    // The platform told us its audio session was (de)activated for a call.
    void audioSessionDidActivate();
    void audioSessionDidDeactivate();
    int activationCount() const;

    void addDelegate(const std::weak_ptr<AudioSessionDelegate>& delegate);
    void removeDelegate(const AudioSessionDelegate* delegate);
    std::size_t delegateCount() const;  // live ones

    // For engines: raise the device events to the listeners.
    void notifyDidStartPlayOrRecord();
    void notifyDidStopPlayOrRecord();
    // For engines: called (outside the session's lock) after audioAllowed() may
    // have changed. Returns a token for removeAudioAllowedHook.
    int addAudioAllowedHook(std::function<void(bool allowed)> hook);
    void removeAudioAllowedHook(int token);

  private:
    template <typename Fn>
    void forEachDelegate(Fn&& fn);
    void audioAllowedMayHaveChanged(bool before);

    mutable std::mutex mutex_;
    bool locked_ = false;
    bool active_ = false;
    bool manual_ = false;
    bool audioEnabled_ = false;
    int activations_ = 0;
    AudioSessionConfiguration configuration_;
    AudioSessionConfiguration default_;
    AudioPortOverride override_ = AudioPortOverride::None;
    std::vector<std::weak_ptr<AudioSessionDelegate>> delegates_;
    std::vector<std::pair<int, std::function<void(bool)>>> hooks_;
    int nextHook_ = 1;
};

}  // namespace yx::rtc
