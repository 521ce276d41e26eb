#pragma once
// The media settings as the call flows see them: what the cameras and the video
// encoder offer, the stored choices checked against those lists, and the
// registered defaults (the first entry of each list).
//
// The lists are read from the engine through the two sources given at creation,
// afresh at every use. The codec is stored as JSON {"name", "parameters"}.
// Safe from any thread as long as the sources are.

#include "calls/ARDSettingsStore.h"

#include <rtc/RtcTypes.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::calls {

using VideoCodecInfo = rtc::VideoCodecInfo;

// The codec description as stored, and back (nothing when it is not one).
[[nodiscard]] Bytes archivedCodec(const VideoCodecInfo& codec);
[[nodiscard]] std::optional<VideoCodecInfo> unarchivedCodec(const Bytes& data);

class ARDSettingsModel {
  public:
    // (width, height) of every format of every capture device, in any order.
    using CaptureSizes = std::function<std::vector<std::pair<int, int>>()>;
    // The encoder's video codecs, in its order.
    using VideoCodecs = std::function<std::vector<VideoCodecInfo>()>;

    // `storage` null: the standard store (see ARDSettingsStore).
    ARDSettingsModel(CaptureSizes captureSizes, VideoCodecs videoCodecs,
                     std::shared_ptr<YXUserDefaults> storage = nullptr);

    // Distinct sizes by width, then height, as "<width>x<height>".
    std::vector<std::string> availableVideoResolutions() const;
    std::optional<std::string> currentVideoResolutionSettingFromStore();
    // False (nothing stored) unless `resolution` is one of the available ones.
    bool storeVideoResolutionSetting(const std::string& resolution);

    std::vector<VideoCodecInfo> availableVideoCodecs() const;
    std::optional<VideoCodecInfo> currentVideoCodecSettingFromStore();
    bool storeVideoCodecSetting(const VideoCodecInfo& codec);

    // The call flows store a fixed entry of each list; a shorter list stores
    // nothing (false) and the call goes on.
    bool storeVideoResolutionSettingAtIndex(std::size_t index);
    bool storeVideoCodecSettingAtIndex(std::size_t index);

    std::optional<Value> currentMaxBitrateSettingFromStore();
    void storeMaxBitrateSetting(const std::optional<Value>& bitrate);
    bool currentAudioOnlySettingFromStore();
    void storeAudioOnlySetting(bool on);
    bool currentCreateAecDumpSettingFromStore();
    void storeCreateAecDumpSetting(bool on);
    bool currentUseManualAudioConfigSettingFromStore();
    void storeUseManualAudioConfigSetting(bool on);

    // Parts of the stored resolution; 0 when it is missing or malformed.
    int currentVideoResolutionWidthFromStore();
    int currentVideoResolutionHeightFromStore();

    std::optional<std::string> defaultVideoResolutionSetting() const;
    std::optional<VideoCodecInfo> defaultVideoCodecSetting() const;

    // Index 0 or 1 of "<w>x<h>" (exactly two parts) read as an integer; else 0.
    static int videoResolutionComponentAtIndex_inString(int index, std::string_view resolution);

    void registerStoreDefaults();
    // Created on first use, which registers the defaults.
    ARDSettingsStore& settingsStore();

  private:
    void registerDefaultsOn(ARDSettingsStore& store) const;

    const CaptureSizes captureSizes_;
    const VideoCodecs videoCodecs_;
    std::shared_ptr<YXUserDefaults> storage_;
    std::once_flag once_;
    std::unique_ptr<ARDSettingsStore> store_;
};

}  // namespace yx::calls
