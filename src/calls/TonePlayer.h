#pragma once
// The call tones: short CAF files (16-bit PCM, mono, 8 kHz) this SDK writes
// itself, played in a loop through GStreamer on an audio sink of their own,
// apart from the call's audio, so that a ringtone sounds before call audio is on.

#include <YXCall.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace yx::calls {

// The names the call object asks for.
inline constexpr const char* kToneNames[] = {"ringtone", "call_waiting_tone", "ringbacktone",
                                             "callprogress"};

// The CAF file of one tone; empty for a name that is no tone.
std::vector<std::uint8_t> toneFile(std::string_view tone);

// "<folder>/<tone>.caf", written when missing. False (the reason in *error)
// when the name is no tone or the file cannot be written.
bool ensureToneFile(const std::filesystem::path& folder, std::string_view tone,
                    std::filesystem::path* path, std::string* error);

// Plays one file over and over until stopped. The sink is a GStreamer bin
// description ("autoaudiosink"; tests give a fake sink).
class GstTonePlayer : public YXTonePlayer {
  public:
    // Null (the reason in *error) when the file is missing or no pipeline can be built.
    static std::unique_ptr<GstTonePlayer> create(const std::filesystem::path& file,
                                                 const std::string& sink, std::string* error);
    ~GstTonePlayer() override;
    GstTonePlayer(const GstTonePlayer&) = delete;
    GstTonePlayer& operator=(const GstTonePlayer&) = delete;

    void play() override;
    void stop() override;
    bool isPlaying() const override;

    // What the pipeline did so far (for tests and logs).
    bool reachedPlaying() const { return reachedPlaying_.load(); }
    int loopsCompleted() const { return loops_.load(); }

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

// The factory the call services take: each tone from <folder>, written there
// on first use, played on `sink`.
std::function<std::unique_ptr<YXTonePlayer>(const std::string&, std::string*)> tonePlayerFactory(
    std::filesystem::path folder, std::string sink = "autoaudiosink");

}  // namespace yx::calls
