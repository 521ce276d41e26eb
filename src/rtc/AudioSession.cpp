// The shared audio session's state and the listeners told of its changes.

#include <rtc/AudioSession.h>

#include <algorithm>

namespace yx::rtc {

// Sets a flag and releases mutex_ on return, so other calls go on meanwhile. Locks do not nest:
// one unlock ends any number of them.
void AudioSession::lockForConfiguration() {
    std::lock_guard lock(mutex_);
    locked_ = true;
}

void AudioSession::unlockForConfiguration() {
    std::lock_guard lock(mutex_);
    locked_ = false;
}

bool AudioSession::isLocked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

Status AudioSession::setConfiguration(const AudioSessionConfiguration& config) {
    std::lock_guard lock(mutex_);
    // Checked under the same mutex_ as the write, so an unlock cannot slip between. On failure
    // configuration_ stays as it was.
    if (!locked_) return engineFailure("audio session not locked for configuration");
    configuration_ = config;
    return Status();
}

Status AudioSession::setConfiguration(const AudioSessionConfiguration& config, bool active) {
    // Each step takes mutex_ for itself, so another thread may see the new configuration with the
    // old active_.
    YX_RETURN_IF_ERROR(setConfiguration(config));
    return setActive(active);
}

AudioSessionConfiguration AudioSession::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

Status AudioSession::setActive(bool active) {
    std::lock_guard lock(mutex_);
    // Only records the flag; counting and telling the delegates belong to audioSessionDidActivate
    // and audioSessionDidDeactivate.
    active_ = active;
    return Status();
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

AudioSessionConfiguration AudioSession::defaultConfiguration() const {
    std::lock_guard lock(mutex_);
    return default_;
}

void AudioSession::setDefaultConfiguration(const AudioSessionConfiguration& config) {
    std::lock_guard lock(mutex_);
    default_ = config;
}

Status AudioSession::overrideOutputAudioPort(AudioPortOverride port) {
    std::lock_guard lock(mutex_);
    override_ = port;
    return Status();
}

AudioPortOverride AudioSession::outputPortOverride() const {
    std::lock_guard lock(mutex_);
    return override_;
}

bool AudioSession::useManualAudio() const {
    std::lock_guard lock(mutex_);
    return manual_;
}

// With audio not enabled, switching to manual turns audioAllowed() from true to false, and the
// hooks receive false.
void AudioSession::setUseManualAudio(bool manual) {
    const bool before = audioAllowed();
    {
        std::lock_guard lock(mutex_);
        manual_ = manual;
    }
    // Called after the block has released mutex_, which this takes again.
    audioAllowedMayHaveChanged(before);
}

bool AudioSession::isAudioEnabled() const {
    std::lock_guard lock(mutex_);
    return audioEnabled_;
}

// Without manual audio the result stays true either way, so no hook runs.
void AudioSession::setIsAudioEnabled(bool enabled) {
    const bool before = audioAllowed();
    {
        std::lock_guard lock(mutex_);
        audioEnabled_ = enabled;
    }
    audioAllowedMayHaveChanged(before);
}

bool AudioSession::audioAllowed() const {
    std::lock_guard lock(mutex_);
    return !manual_ || audioEnabled_;
}

void AudioSession::audioSessionDidActivate() {
    {
        std::lock_guard lock(mutex_);
        // Counts each call, even when already active; deactivation does not lower it.
        ++activations_;
        active_ = true;
    }
    // The state is written first, so a delegate asking isActive() finds it updated, unless another
    // thread has changed it since.
    forEachDelegate([this](AudioSessionDelegate& d) { d.audioSessionDidActivate(*this); });
}

void AudioSession::audioSessionDidDeactivate() {
    {
        std::lock_guard lock(mutex_);
        active_ = false;
    }
    forEachDelegate([this](AudioSessionDelegate& d) { d.audioSessionDidDeactivate(*this); });
}

int AudioSession::activationCount() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

void AudioSession::addDelegate(const std::weak_ptr<AudioSessionDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    // Held weakly, so the caller keeps the delegate alive. One added twice is called twice.
    delegates_.push_back(delegate);
}

void AudioSession::removeDelegate(const AudioSessionDelegate* delegate) {
    std::lock_guard lock(mutex_);
    std::erase_if(delegates_, [&](const std::weak_ptr<AudioSessionDelegate>& w) {
        auto d = w.lock();
        // Expired entries go along with every entry of the given delegate.
        return !d || d.get() == delegate;
    });
}

std::size_t AudioSession::delegateCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(delegates_.begin(), delegates_.end(),
                                                  [](const auto& w) { return !w.expired(); }));
}

void AudioSession::notifyDidStartPlayOrRecord() {
    forEachDelegate([this](AudioSessionDelegate& d) { d.audioSessionDidStartPlayOrRecord(*this); });
}

void AudioSession::notifyDidStopPlayOrRecord() {
    forEachDelegate([this](AudioSessionDelegate& d) { d.audioSessionDidStopPlayOrRecord(*this); });
}

// The hook is not called with the current state; the returned token is what removes it.
int AudioSession::addAudioAllowedHook(std::function<void(bool)> hook) {
    std::lock_guard lock(mutex_);
    hooks_.emplace_back(nextHook_, std::move(hook));
    return nextHook_++;
}

// An unknown token removes nothing.
void AudioSession::removeAudioAllowedHook(int token) {
    std::lock_guard lock(mutex_);
    std::erase_if(hooks_, [&](const auto& h) { return h.first == token; });
}

template <typename Fn>
void AudioSession::forEachDelegate(Fn&& fn) {
    // Strong references keep the delegates alive through the calls, which run without mutex_ so
    // that a delegate may call back into the session.
    std::vector<std::shared_ptr<AudioSessionDelegate>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : delegates_) {
            if (auto d = w.lock()) live.push_back(std::move(d));
        }
    }
    for (auto& d : live) fn(*d);
}

void AudioSession::audioAllowedMayHaveChanged(bool before) {
    const bool now = audioAllowed();
    // Hooks hear only real changes, not every call of a setter.
    if (now == before) return;
    std::vector<std::function<void(bool)>> hooks;
    {
        std::lock_guard lock(mutex_);
        // Copied so that a hook may add or remove hooks while they run; such a change counts from
        // the next round.
        for (auto& h : hooks_) hooks.push_back(h.second);
    }
    for (auto& h : hooks) h(now);
}

}  // namespace yx::rtc
