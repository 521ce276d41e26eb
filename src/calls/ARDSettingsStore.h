#pragma once
// The media settings of calls in the user-defaults store, under keys of their
// own ("rtc_..."). Every setter writes its key and then flushes the store. Safe
// from any thread (the store is).

#include "YXSettings.h"

#include <yx/Value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yx::calls {

class ARDSettingsStore {
  public:
    static constexpr const char* kVideoResolutionKey = "rtc_video_resolution_key";
    static constexpr const char* kVideoCodecKey = "rtc_video_codec_info_key";
    static constexpr const char* kMaxBitrateKey = "rtc_max_bitrate_key";
    static constexpr const char* kAudioOnlyKey = "rtc_audio_only_key";
    static constexpr const char* kCreateAecDumpKey = "rtc_create_aec_dump_key";
    static constexpr const char* kUseManualAudioConfigKey = "rtc_use_manual_audio_config_key";

    // `storage` null: the installed standard store (YXSettings::defaults()), taken on first use.
    explicit ARDSettingsStore(std::shared_ptr<YXUserDefaults> storage = nullptr);

    // Registers fallbacks (the store's registration domain: memory only, never
    // written): the three switches always, the other three only when given.
    void
    setDefaultsForVideoResolution_videoCodec_bitrate_audioOnly_createAecDump_useManualAudioConfig(
        const std::optional<std::string>& videoResolution, const std::optional<Bytes>& videoCodec,
        const std::optional<Value>& bitrate, bool audioOnly, bool createAecDump,
        bool useManualAudioConfig);

    YXUserDefaults& storage();

    std::optional<std::string> videoResolution();  // "<width>x<height>"
    void setVideoResolution(const std::string& resolution);
    std::optional<Bytes> videoCodec();  // the codec description as stored
    void setVideoCodec(const Bytes& codec);
    std::optional<Value> maxBitrate();                        // any stored value
    void setMaxBitrate(const std::optional<Value>& bitrate);  // nullopt removes it
    // Switches: false when never written and without a registered default.
    bool audioOnly();
    void setAudioOnly(bool on);
    bool createAecDump();
    void setCreateAecDump(bool on);
    bool useManualAudioConfig();
    void setUseManualAudioConfig(bool on);

  private:
    void write(const char* key, Value value);

    std::once_flag once_;
    std::shared_ptr<YXUserDefaults> storage_;
};

}  // namespace yx::calls
