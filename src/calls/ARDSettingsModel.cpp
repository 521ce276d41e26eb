// The media settings as the call flows read and store them: cameras, resolutions and codecs.

#include "calls/ARDSettingsModel.h"

#include "calls/LeadingInteger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace yx::calls {

// Offers the resolutions and codecs that two callbacks report, and keeps the user's choice among
// them in a settings store. The store is created on first use with its defaults already
// registered. Reads of resolution, codec and bitrate register the defaults again first, so these
// follow what the callbacks report now, while writes of a resolution or codec are refused unless
// the current list holds it. A codec is stored as JSON bytes with its name and parameters, and a
// resolution as text such as 640x480, which is split again for the capture code.
Bytes archivedCodec(const VideoCodecInfo& codec) {
    const nlohmann::json json = {{"name", codec.name}, {"parameters", codec.parameters}};
    // The replace handler substitutes invalid UTF-8, where the default one would throw. A codec
    // with such bytes therefore does not read back equal to the one stored.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

std::optional<VideoCodecInfo> unarchivedCodec(const Bytes& data) {
    // The last argument turns parse exceptions off, so malformed bytes give a discarded value,
    // which the next line catches.
    const nlohmann::json json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto name = json.find("name");
    const auto parameters = json.find("parameters");
    if (name == json.end() || !name->is_string() || parameters == json.end() ||
        !parameters->is_object()) {
        return std::nullopt;
    }
    VideoCodecInfo codec{name->get<std::string>(), {}};
    for (const auto& [key, value] : parameters->items()) {
        // One parameter that is not a string rejects the whole codec rather than returning it with
        // a part missing.
        if (!value.is_string()) return std::nullopt;
        codec.parameters.emplace(key, value.get<std::string>());
    }
    return codec;
}

ARDSettingsModel::ARDSettingsModel(CaptureSizes captureSizes, VideoCodecs videoCodecs,
                                   std::shared_ptr<YXUserDefaults> storage)
    : captureSizes_(std::move(captureSizes)),
      videoCodecs_(std::move(videoCodecs)),
      storage_(std::move(storage)) {}

std::vector<std::string> ARDSettingsModel::availableVideoResolutions() const {
    // Drops sizes that several devices or formats share and sorts by number: 640x480 comes before
    // 1280x720, which a sort of the texts would reverse.
    std::set<std::pair<int, int>> sizes;  // ordered by width, then height
    if (captureSizes_) {
        for (const auto& size : captureSizes_()) sizes.insert(size);
    }
    std::vector<std::string> out;
    for (const auto& [width, height] : sizes)
        out.push_back(std::to_string(width) + "x" + std::to_string(height));
    return out;
}

std::vector<VideoCodecInfo> ARDSettingsModel::availableVideoCodecs() const {
    return videoCodecs_ ? videoCodecs_() : std::vector<VideoCodecInfo>{};
}

// The list is sorted, so the default is the narrowest size, and the lowest of those: from
// 1280x720, 640x480 and 640x360 it is 640x360.
std::optional<std::string> ARDSettingsModel::defaultVideoResolutionSetting() const {
    auto resolutions = availableVideoResolutions();
    if (resolutions.empty()) return std::nullopt;
    return std::move(resolutions.front());
}

// Codecs are not sorted here, so the order in which the callback lists them decides the default.
std::optional<VideoCodecInfo> ARDSettingsModel::defaultVideoCodecSetting() const {
    auto codecs = availableVideoCodecs();
    if (codecs.empty()) return std::nullopt;
    return std::move(codecs.front());
}

// The first call registers twice, once while settingsStore() creates the store and once here;
// later calls only refresh the defaults.
void ARDSettingsModel::registerStoreDefaults() {
    registerDefaultsOn(settingsStore());
}

void ARDSettingsModel::registerDefaultsOn(ARDSettingsStore& store) const {
    std::optional<Bytes> codec;
    if (auto info = defaultVideoCodecSetting()) codec = archivedCodec(*info);
    // Without any size or codec the matching default is passed as nullopt. The bitrate has no
    // default, audio only and the AEC dump are off, and manual audio configuration is on.
    store
        .setDefaultsForVideoResolution_videoCodec_bitrate_audioOnly_createAecDump_useManualAudioConfig(
            defaultVideoResolutionSetting(), codec, std::nullopt, false, false, true);
}

ARDSettingsStore& ARDSettingsModel::settingsStore() {
    // Registered inside the once, so no caller sees the store before its defaults.
    std::call_once(once_, [this] {
        store_ = std::make_unique<ARDSettingsStore>(storage_);
        // Must not go through registerStoreDefaults(): that calls settingsStore() again, and
        // re-entering call_once on the same flag from inside it would deadlock.
        registerDefaultsOn(*store_);
    });
    return *store_;
}

std::optional<std::string> ARDSettingsModel::currentVideoResolutionSettingFromStore() {
    registerStoreDefaults();
    return settingsStore().videoResolution();
}

bool ARDSettingsModel::storeVideoResolutionSetting(const std::string& resolution) {
    const auto available = availableVideoResolutions();
    // The match is on the exact text, so 640X480 is refused, and nothing is written on a refusal.
    if (std::find(available.begin(), available.end(), resolution) == available.end()) return false;
    settingsStore().setVideoResolution(resolution);
    return true;
}

// The index counts into a list built anew here, so it fits a list shown earlier only while the
// capture sizes are unchanged.
bool ARDSettingsModel::storeVideoResolutionSettingAtIndex(std::size_t index) {
    const auto available = availableVideoResolutions();
    if (index >= available.size()) return false;
    settingsStore().setVideoResolution(available[index]);
    return true;
}

std::optional<VideoCodecInfo> ARDSettingsModel::currentVideoCodecSettingFromStore() {
    registerStoreDefaults();
    const auto data = settingsStore().videoCodec();
    // Stored bytes that do not decode look the same to the caller as no stored codec.
    return data ? unarchivedCodec(*data) : std::nullopt;
}

bool ARDSettingsModel::storeVideoCodecSetting(const VideoCodecInfo& codec) {
    const auto available = availableVideoCodecs();
    if (std::find(available.begin(), available.end(), codec) == available.end()) return false;
    settingsStore().setVideoCodec(archivedCodec(codec));
    return true;
}

bool ARDSettingsModel::storeVideoCodecSettingAtIndex(std::size_t index) {
    const auto available = availableVideoCodecs();
    if (index >= available.size()) return false;
    settingsStore().setVideoCodec(archivedCodec(available[index]));
    return true;
}

std::optional<Value> ARDSettingsModel::currentMaxBitrateSettingFromStore() {
    registerStoreDefaults();
    return settingsStore().maxBitrate();
}

// Unlike resolution and codec, the bitrate is passed on without a check against any list.
void ARDSettingsModel::storeMaxBitrateSetting(const std::optional<Value>& bitrate) {
    settingsStore().setMaxBitrate(bitrate);
}

// The on/off settings skip the refresh, since their defaults are constants that settingsStore()
// has registered by the time it returns.
bool ARDSettingsModel::currentAudioOnlySettingFromStore() {
    return settingsStore().audioOnly();
}

void ARDSettingsModel::storeAudioOnlySetting(bool on) {
    settingsStore().setAudioOnly(on);
}

bool ARDSettingsModel::currentCreateAecDumpSettingFromStore() {
    return settingsStore().createAecDump();
}

void ARDSettingsModel::storeCreateAecDumpSetting(bool on) {
    settingsStore().setCreateAecDump(on);
}

bool ARDSettingsModel::currentUseManualAudioConfigSettingFromStore() {
    return settingsStore().useManualAudioConfig();
}

void ARDSettingsModel::storeUseManualAudioConfigSetting(bool on) {
    settingsStore().setUseManualAudioConfig(on);
}

// Width and height each do a full read, including the refresh that runs the capture size callback.
// The capture controller calls both with its mutex held, so that callback must not call the
// controller's locking methods.
int ARDSettingsModel::currentVideoResolutionWidthFromStore() {
    return videoResolutionComponentAtIndex_inString(
        0, currentVideoResolutionSettingFromStore().value_or(""));
}

int ARDSettingsModel::currentVideoResolutionHeightFromStore() {
    return videoResolutionComponentAtIndex_inString(
        1, currentVideoResolutionSettingFromStore().value_or(""));
}

int ARDSettingsModel::videoResolutionComponentAtIndex_inString(int index,
                                                               std::string_view resolution) {
    if (index != 0 && index != 1) return 0;
    const std::size_t x = resolution.find('x');
    // Exactly one x is accepted: 640x480 splits at position 3 into 640 for index 0 and 480 for
    // index 1, while 640x480x30 gives 0 for both.
    if (x == std::string_view::npos || resolution.find('x', x + 1) != std::string_view::npos)
        return 0;
    return leadingInteger(index == 0 ? resolution.substr(0, x) : resolution.substr(x + 1));
}

}  // namespace yx::calls
