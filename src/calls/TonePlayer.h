#pragma once
// The call tones: short CAF files (16-bit PCM, mono, 8 kHz) this SDK writes
// itself, played in a loop through GStreamer on an audio sink of their own,
// apart from the call's audio, so that a ringtone sounds before call audio is on.

#include <YXCall.h>

#include <rtc/CallModule.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// Plays one file over and over until stopped: the call module's player
// (rtc/CallModule.h), opened with the first tone. The sink is a GStreamer bin
// description ("autoaudiosink"; tests give a fake sink).
class GstTonePlayer : public YXTonePlayer {
  public:
    // Null (the reason in *error) when the file is missing, the call module
    // cannot be opened or no pipeline can be built.
    static std::unique_ptr<GstTonePlayer> create(const std::filesystem::path& file,
                                                 const std::string& sink, std::string* error);
    // The same from `module`; none when it is null (it could not be opened).
    static std::unique_ptr<GstTonePlayer> create(rtc::CallModule* module,
                                                 const std::filesystem::path& file,
                                                 const std::string& sink, std::string* error);
    ~GstTonePlayer() override;
    GstTonePlayer(const GstTonePlayer&) = delete;
    GstTonePlayer& operator=(const GstTonePlayer&) = delete;

    void play() override;
    void stop() override;
    bool isPlaying() const override;

    // What the pipeline did so far (for tests and logs).
    bool reachedPlaying() const { return player_->reachedPlaying(); }
    int loopsCompleted() const { return player_->loopsCompleted(); }

  private:
    explicit GstTonePlayer(std::unique_ptr<rtc::TonePlayer> player);

    const std::unique_ptr<rtc::TonePlayer> player_;
};

// The factory the call services take: each tone from <folder>, written there
// on first use, played on `sink`.
std::function<std::unique_ptr<YXTonePlayer>(const std::string&, std::string*)> tonePlayerFactory(
    std::filesystem::path folder, std::string sink = "autoaudiosink");

}  // namespace yx::calls
