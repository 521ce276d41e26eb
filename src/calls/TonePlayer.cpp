// The call tones: their cadences written as CAF files, and their player (the
// call module's).

#include "calls/TonePlayer.h"

#include <rtc/CallModule.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <system_error>

namespace yx::calls {

namespace {

// Synthesises call tones, stores them as files and hands out players for them. A tone name selects
// cadence steps, toneFile renders these to samples inside a CAF image, and ensureToneFile puts the
// image on disk unless a file of that size is there. tonePlayerFactory joins the stages: each
// request ensures the file, asks the call module for a player and wraps it as a YXTonePlayer. A
// failure at any stage is returned as a status and ends the request.
constexpr int kRate = 8000;

// One tone as cadence steps: frequencies (0 or 1 or 2 of them) for a duration.
struct Step {
    double f1;
    double f2;
    double seconds;
};

std::vector<Step> cadenceOf(std::string_view tone) {
    // Each sounding step holds whole cycles of its frequencies, for example 440 Hz for 0.3 s is
    // 132, so the wave ends near zero and the cut to silence does not click. Keep this when
    // changing durations.
    if (tone == "ringtone") return {{440, 480, 1.0}, {0, 0, 2.0}};
    if (tone == "call_waiting_tone")
        return {{440, 0, 0.3}, {0, 0, 0.2}, {440, 0, 0.3}, {0, 0, 2.2}};
    if (tone == "ringbacktone") return {{440, 480, 2.0}, {0, 0, 4.0}};
    if (tone == "callprogress") return {{480, 620, 0.5}, {0, 0, 0.5}};
    // No steps means an unknown name; toneFile and ensureToneFile rely on that to report it.
    return {};
}

void putBE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The array type admits only four-character literals, and the closing NUL is not written.
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

std::vector<std::uint8_t> toneFile(std::string_view tone) {
    const std::vector<Step> steps = cadenceOf(tone);
    if (steps.empty()) return {};
    std::vector<std::int16_t> samples;
    for (const Step& s : steps) {
        // One second gives 8000 samples, so "ringtone" with its 3 seconds has 24000.
        const auto n = static_cast<std::size_t>(s.seconds * kRate);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double v = 0;
            if (s.f1 > 0) v += std::sin(2 * std::numbers::pi * s.f1 * t);
            if (s.f2 > 0) v += std::sin(2 * std::numbers::pi * s.f2 * t);
            // Two sines sum to at most 2, so the peak is 12000 and fits 16 bits without clipping.
            samples.push_back(static_cast<std::int16_t>(v * 6000));
        }
    }
    // Core Audio Format: file header, the stream description, one data chunk
    // (big-endian integer samples).
    std::vector<std::uint8_t> out;
    putTag(out, "caff");
    putBE(out, 1, 2);  // version
    putBE(out, 0, 2);  // flags
    putTag(out, "desc");
    // The size of the fields that follow: 8 for the rate and six times 4 for the rest.
    putBE(out, 32, 8);
    std::uint64_t rateBits = 0;
    const double rate = kRate;
    static_assert(sizeof rate == sizeof rateBits);
    // The rate is stored as the bits of a double; copying them to an integer lets putBE write them
    // in big-endian order on any host.
    std::memcpy(&rateBits, &rate, sizeof rate);
    putBE(out, rateBits, 8);
    putTag(out, "lpcm");
    putBE(out, 0, 4);   // flags: integer, big-endian
    putBE(out, 2, 4);   // bytes per packet
    putBE(out, 1, 4);   // frames per packet
    putBE(out, 1, 4);   // channels
    putBE(out, 16, 4);  // bits per channel
    putTag(out, "data");
    // The chunk size counts the 4-byte edit count as well as the samples: 48004 for "ringtone".
    putBE(out, 4 + 2 * samples.size(), 8);
    putBE(out, 0, 4);  // edit count
    for (std::int16_t s : samples) putBE(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

Result<std::filesystem::path> ensureToneFile(const std::filesystem::path& folder,
                                             std::string_view tone) {
    const std::vector<std::uint8_t> bytes = toneFile(tone);
    if (bytes.empty()) return failure("no tone named " + std::string(tone));
    const std::filesystem::path file = folder / (std::string(tone) + ".caf");
    std::error_code ec;
    // Only the size is compared, so a file of the expected length is reused as it stands. A
    // missing file sets ec and falls through to writing.
    if (std::filesystem::file_size(file, ec) == bytes.size() && !ec) return file;
    // An error here is not checked on its own; without the folder, the write below fails and
    // reports it.
    std::filesystem::create_directories(folder, ec);
    // Written aside and renamed, so that a player never reads half a file.
    const std::filesystem::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) return failure("cannot write " + part.string());
    }
    std::filesystem::rename(part, file, ec);
    if (ec) return failure("cannot write " + file.string() + ": " + ec.message());
    return file;
}

// ---- the player

namespace {

// The module's player as the call object holds it.
class ModuleTonePlayer final : public YXTonePlayer {
  public:
    explicit ModuleTonePlayer(std::unique_ptr<rtc::TonePlayer> player)
        : player_(std::move(player)) {}
    // The calls go straight through, so the wrapped pointer must not be null.
    void play() override { player_->play(); }
    void stop() override { player_->stop(); }
    bool isPlaying() const override { return player_->isPlaying(); }

  private:
    const std::unique_ptr<rtc::TonePlayer> player_;
};

Status isToneFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return Status();
    return failure("no tone file " + file.string());
}

}  // namespace

Result<std::unique_ptr<rtc::TonePlayer>> createTonePlayer(const std::filesystem::path& file,
                                                          const std::string& sink) {
    // A missing file is told apart without opening the module.
    YX_RETURN_IF_ERROR(isToneFile(file));
    return createTonePlayer(rtc::callModule(), file, sink);
}

Result<std::unique_ptr<rtc::TonePlayer>> createTonePlayer(rtc::CallModule* module,
                                                          const std::filesystem::path& file,
                                                          const std::string& sink) {
    // Checked here too, because this overload can be called directly with a module.
    YX_RETURN_IF_ERROR(isToneFile(file));
    if (!module) return failure("the call module is not loaded");
    return module->createTonePlayer(file, sink);
}

std::function<Result<std::unique_ptr<YXTonePlayer>>(const std::string&)> tonePlayerFactory(
    std::filesystem::path folder, std::string sink) {
    // Folder and sink are held by value, so the returned function does not depend on the caller's
    // variables.
    return [folder = std::move(folder), sink = std::move(sink)](
               const std::string& tone) -> Result<std::unique_ptr<YXTonePlayer>> {
        Result<std::filesystem::path> file = ensureToneFile(folder, tone);
        if (!file.ok()) return file.status();
        Result<std::unique_ptr<rtc::TonePlayer>> played = createTonePlayer(*file, sink);
        if (!played.ok()) return played.status();
        return std::unique_ptr<YXTonePlayer>(
            std::make_unique<ModuleTonePlayer>(std::move(*played)));
    };
}

}  // namespace yx::calls
