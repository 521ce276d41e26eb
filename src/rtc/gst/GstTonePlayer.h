#pragma once
// The call tones' player: one file looped through GStreamer on an audio sink of
// its own, apart from the call's audio, so that a ringtone sounds before call
// audio is on.

#include <rtc/CallModule.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace yx::rtc {

class GstTonePlayer final : public TonePlayer {
  public:
    // The reason when no pipeline can be built. The sink is a GStreamer bin
    // description ("autoaudiosink"; tests give a fake sink).
    static Result<std::unique_ptr<GstTonePlayer>> create(const std::filesystem::path& file,
                                                         const std::string& sink);
    ~GstTonePlayer() override;
    GstTonePlayer(const GstTonePlayer&) = delete;
    GstTonePlayer& operator=(const GstTonePlayer&) = delete;

    void play() override;
    void stop() override;
    bool isPlaying() const override;
    bool reachedPlaying() const override { return reachedPlaying_.load(); }
    int loopsCompleted() const override { return loops_.load(); }

  private:
    explicit GstTonePlayer(void* pipeline);
    // The player's thread: sets the pipeline playing, loops the file, and
    // sets it back to NULL when told to stop.
    void watchBus();
    // Tells the player's thread to stop and waits for it; under mutex_.
    void endWatcher();

    void* pipeline_;  // GstElement*
    std::mutex mutex_;
    std::thread watcher_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reachedPlaying_{false};
    std::atomic<int> loops_{0};
};

}  // namespace yx::rtc
