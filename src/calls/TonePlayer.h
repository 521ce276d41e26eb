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

// "<folder>/<tone>.caf", written when missing; the reason when the name is no
// tone or the file cannot be written.
Result<std::filesystem::path> ensureToneFile(const std::filesystem::path& folder,
                                             std::string_view tone);

// A player of one file, over and over until stopped: the call module's
// (rtc/CallModule.h), opened with the first tone. The sink is a GStreamer bin
// description ("autoaudiosink"; tests give a fake sink). The reason when the
// file is missing, the module cannot be opened or no pipeline can be built.
Result<std::unique_ptr<rtc::TonePlayer>> createTonePlayer(const std::filesystem::path& file,
                                                          const std::string& sink);
// The same from `module`; none when it is null (it could not be opened).
Result<std::unique_ptr<rtc::TonePlayer>> createTonePlayer(rtc::CallModule* module,
                                                          const std::filesystem::path& file,
                                                          const std::string& sink);

// The factory the call services take: each tone from <folder>, written there
// on first use, played on `sink`.
std::function<Result<std::unique_ptr<YXTonePlayer>>(const std::string&)> tonePlayerFactory(
    std::filesystem::path folder, std::string sink = "autoaudiosink");

}  // namespace yx::calls
