// The media settings of calls kept in the user-defaults store.

#include "calls/ARDSettingsStore.h"

namespace yx::calls {

ARDSettingsStore::ARDSettingsStore(std::shared_ptr<YXUserDefaults> storage)
    : storage_(std::move(storage)) {}

// Getters and setters reach the store through here rather than through storage_, which may still
// be null before the first call. The call_once makes threads racing on first use settle on one
// pointer; a store given to the constructor is kept as it is.
YXUserDefaults& ARDSettingsStore::storage() {
    std::call_once(once_, [this] {
        if (!storage_) storage_ = YXSettings::defaults();
    });
    return *storage_;
}

void ARDSettingsStore::
    setDefaultsForVideoResolution_videoCodec_bitrate_audioOnly_createAecDump_useManualAudioConfig(
        const std::optional<std::string>& videoResolution, const std::optional<Bytes>& videoCodec,
        const std::optional<Value>& bitrate, bool audioOnly, bool createAecDump,
        bool useManualAudioConfig) {
    Dictionary defaults{{kAudioOnlyKey, audioOnly},
                        {kCreateAecDumpKey, createAecDump},
                        {kUseManualAudioConfigKey, useManualAudioConfig}};
    if (videoResolution) defaults.emplace(kVideoResolutionKey, *videoResolution);
    if (videoCodec) defaults.emplace(kVideoCodecKey, *videoCodec);
    // A null Value counts as no bitrate, so it is not registered as a fallback.
    if (bitrate && !bitrate->isNull()) defaults.emplace(kMaxBitrateKey, *bitrate);
    storage().registerDefaults(defaults);
}

// The flush comes second so that it covers the value just set.
void ARDSettingsStore::write(const char* key, Value value) {
    storage().setObject(key, std::move(value));
    storage().synchronize();
}

std::optional<std::string> ARDSettingsStore::videoResolution() {
    return storage().stringForKey(kVideoResolutionKey);
}

void ARDSettingsStore::setVideoResolution(const std::string& resolution) {
    write(kVideoResolutionKey, resolution);
}

std::optional<Bytes> ARDSettingsStore::videoCodec() {
    const auto value = storage().objectForKey(kVideoCodecKey);
    // A value of another type under this key gives no bytes and reads like a missing one. The
    // pointer is used only while `value` is alive; the return copies the bytes out.
    const Bytes* bytes = value ? value->bytesPtr() : nullptr;
    if (!bytes) return std::nullopt;
    return *bytes;
}

void ARDSettingsStore::setVideoCodec(const Bytes& codec) {
    write(kVideoCodecKey, codec);
}

std::optional<Value> ARDSettingsStore::maxBitrate() {
    return storage().objectForKey(kMaxBitrateKey);
}

void ARDSettingsStore::setMaxBitrate(const std::optional<Value>& bitrate) {
    // Without a bitrate an empty Value is written, which clears the key; a later read can then
    // give the registered default again, if there is one.
    write(kMaxBitrateKey, bitrate.value_or(Value()));
}

bool ARDSettingsStore::audioOnly() {
    return storage().boolForKey(kAudioOnlyKey);
}

void ARDSettingsStore::setAudioOnly(bool on) {
    write(kAudioOnlyKey, on);
}

bool ARDSettingsStore::createAecDump() {
    return storage().boolForKey(kCreateAecDumpKey);
}

void ARDSettingsStore::setCreateAecDump(bool on) {
    write(kCreateAecDumpKey, on);
}

bool ARDSettingsStore::useManualAudioConfig() {
    return storage().boolForKey(kUseManualAudioConfigKey);
}

void ARDSettingsStore::setUseManualAudioConfig(bool on) {
    write(kUseManualAudioConfigKey, on);
}

}  // namespace yx::calls
