// The call tones: their cadences written as CAF files, and their player.

#include "calls/TonePlayer.h"

#include <yx/Log.h>

#include "platform/KeptSignalAction.h"

#include <gst/gst.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <system_error>

namespace yx::calls {

namespace {

constexpr int kRate = 8000;

// One tone as cadence steps: frequencies (0 or 1 or 2 of them) for a duration.
struct Step {
    double f1;
    double f2;
    double seconds;
};

std::vector<Step> cadenceOf(std::string_view tone) {
    if (tone == "ringtone") return {{440, 480, 1.0}, {0, 0, 2.0}};
    if (tone == "call_waiting_tone")
        return {{440, 0, 0.3}, {0, 0, 0.2}, {440, 0, 0.3}, {0, 0, 2.2}};
    if (tone == "ringbacktone") return {{440, 480, 2.0}, {0, 0, 4.0}};
    if (tone == "callprogress") return {{480, 620, 0.5}, {0, 0, 0.5}};
    return {};
}

void putBE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

bool initGst(std::string* error) {
    static std::once_flag once;
    static bool ok = false;
    static std::string reason;
    std::call_once(once, [] {
        platform::KeptSignalAction keep(SIGPIPE);
        GError* e = nullptr;
        ok = gst_init_check(nullptr, nullptr, &e);
        if (!ok) reason = e ? e->message : "GStreamer init failed";
        if (e) g_error_free(e);
    });
    if (!ok && error) *error = reason;
    return ok;
}

}  // namespace

std::vector<std::uint8_t> toneFile(std::string_view tone) {
    const std::vector<Step> steps = cadenceOf(tone);
    if (steps.empty()) return {};
    std::vector<std::int16_t> samples;
    for (const Step& s : steps) {
        const auto n = static_cast<std::size_t>(s.seconds * kRate);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double v = 0;
            if (s.f1 > 0) v += std::sin(2 * std::numbers::pi * s.f1 * t);
            if (s.f2 > 0) v += std::sin(2 * std::numbers::pi * s.f2 * t);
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
    putBE(out, 32, 8);
    std::uint64_t rateBits = 0;
    const double rate = kRate;
    static_assert(sizeof rate == sizeof rateBits);
    std::memcpy(&rateBits, &rate, sizeof rate);
    putBE(out, rateBits, 8);
    putTag(out, "lpcm");
    putBE(out, 0, 4);   // flags: integer, big-endian
    putBE(out, 2, 4);   // bytes per packet
    putBE(out, 1, 4);   // frames per packet
    putBE(out, 1, 4);   // channels
    putBE(out, 16, 4);  // bits per channel
    putTag(out, "data");
    putBE(out, 4 + 2 * samples.size(), 8);
    putBE(out, 0, 4);  // edit count
    for (std::int16_t s : samples) putBE(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

bool ensureToneFile(const std::filesystem::path& folder, std::string_view tone,
                    std::filesystem::path* path, std::string* error) {
    const std::vector<std::uint8_t> bytes = toneFile(tone);
    if (bytes.empty()) {
        if (error) *error = "no tone named " + std::string(tone);
        return false;
    }
    const std::filesystem::path file = folder / (std::string(tone) + ".caf");
    if (path) *path = file;
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) == bytes.size() && !ec) return true;
    std::filesystem::create_directories(folder, ec);
    // Written aside and renamed, so that a player never reads half a file.
    const std::filesystem::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            if (error) *error = "cannot write " + part.string();
            return false;
        }
    }
    std::filesystem::rename(part, file, ec);
    if (ec) {
        if (error) *error = "cannot write " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// ---- the player

std::unique_ptr<GstTonePlayer> GstTonePlayer::create(const std::filesystem::path& file,
                                                     const std::string& sink, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        if (error) *error = "no tone file " + file.string();
        return nullptr;
    }
    if (!initGst(error)) return nullptr;
    GstElement* pipeline = gst_pipeline_new("tone");
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decoder = gst_element_factory_make("sfdec", nullptr);
    GError* e = nullptr;
    GstElement* output = gst_parse_bin_from_description(
        ("audioconvert ! audioresample ! " + sink).c_str(), TRUE, &e);
    if (e) {
        if (error) *error = e->message;
        g_error_free(e);
    }
    if (!pipeline || !source || !decoder || !output) {
        if (error && error->empty()) *error = "GStreamer elements for tones are missing";
        for (GstElement* el : {pipeline, source, decoder, output})
            if (el) gst_object_unref(el);
        return nullptr;
    }
    g_object_set(source, "location", file.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, decoder, output, nullptr);
    if (!gst_element_link_many(source, decoder, output, nullptr)) {
        if (error) *error = "tone pipeline cannot be linked";
        gst_object_unref(pipeline);
        return nullptr;
    }
    return std::unique_ptr<GstTonePlayer>(new GstTonePlayer(pipeline));
}

GstTonePlayer::GstTonePlayer(void* pipeline) : pipeline_(pipeline) {}

GstTonePlayer::~GstTonePlayer() {
    stop();
    gst_object_unref(GST_ELEMENT(pipeline_));
}

// The pipeline's state changes run on the player's own thread, never the
// caller's: an audio sink may change the calling thread's signal mask as it
// opens its device (JACK's client blocks SIGPIPE), and that thread is the host's.
void GstTonePlayer::play() {
    std::lock_guard lock(mutex_);
    if (watcher_.joinable()) {
        if (playing_.load()) return;
        endWatcher();  // a player that gave up (a refusal or an error)
    }
    stopping_ = false;
    playing_ = true;
    watcher_ = std::thread([this] { watchBus(); });
}

void GstTonePlayer::stop() {
    std::lock_guard lock(mutex_);
    if (watcher_.joinable()) endWatcher();
    playing_ = false;
}

void GstTonePlayer::endWatcher() {
    stopping_ = true;
    GstBus* bus = gst_element_get_bus(GST_ELEMENT(pipeline_));
    gst_bus_post(bus, gst_message_new_application(nullptr, gst_structure_new_empty("stop")));
    gst_object_unref(bus);
    // Asked on the player's own thread (a log sink it reached): that thread
    // ends by itself, and the next play, stop or the destructor joins it.
    if (watcher_.get_id() == std::this_thread::get_id()) return;
    watcher_.join();
}

bool GstTonePlayer::isPlaying() const {
    return playing_.load();
}

// The bus thread: starts the file again at its end, notes the pipeline
// reaching PLAYING, gives up on an error.
void GstTonePlayer::watchBus() {
    GstElement* pipeline = GST_ELEMENT(pipeline_);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        YX_LOG("Tone pipeline refused to play");
        gst_element_set_state(pipeline, GST_STATE_NULL);
        playing_ = false;
        return;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto types = static_cast<GstMessageType>(
        GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_APPLICATION);
    while (!stopping_.load()) {
        GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, types);
        if (!m) continue;
        switch (GST_MESSAGE_TYPE(m)) {
            case GST_MESSAGE_EOS:
                ++loops_;
                gst_element_set_state(pipeline, GST_STATE_READY);
                if (!stopping_.load()) gst_element_set_state(pipeline, GST_STATE_PLAYING);
                break;
            case GST_MESSAGE_ERROR: {
                GError* e = nullptr;
                gst_message_parse_error(m, &e, nullptr);
                YX_LOG("Tone pipeline error: %s", e ? e->message : "?");
                if (e) g_error_free(e);
                playing_ = false;
                break;
            }
            case GST_MESSAGE_STATE_CHANGED:
                if (GST_MESSAGE_SRC(m) == GST_OBJECT(pipeline)) {
                    GstState state = GST_STATE_NULL;
                    gst_message_parse_state_changed(m, nullptr, &state, nullptr);
                    if (state == GST_STATE_PLAYING) reachedPlaying_ = true;
                }
                break;
            default:
                break;
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

std::function<std::unique_ptr<YXTonePlayer>(const std::string&, std::string*)> tonePlayerFactory(
    std::filesystem::path folder, std::string sink) {
    return [folder = std::move(folder), sink = std::move(sink)](
               const std::string& tone, std::string* error) -> std::unique_ptr<YXTonePlayer> {
        std::filesystem::path file;
        std::string reason;
        std::unique_ptr<YXTonePlayer> player;
        if (ensureToneFile(folder, tone, &file, &reason))
            player = GstTonePlayer::create(file, sink, &reason);
        if (!player && error) *error = reason;
        return player;
    };
}

}  // namespace yx::calls
