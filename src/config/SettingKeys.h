#pragma once
// Every key the SDK keeps in the settings, each classed by whose it is: the
// device's (kept whichever account logs in) or the account's (another
// account's login puts it back as a fresh installation has it). A setting is
// read and written through a SettingName, which only a listed key makes, so a
// new setting that is not classed here does not compile.

#include <array>
#include <cstdint>
#include <string_view>

namespace yx::config {

enum class SettingLife { Device, Account };

// What an account's setting is after another account's login: absent (its
// getter's default), or the value a fresh installation's first start stores.
enum class Fresh { Absent, True };

struct SettingKey {
    std::string_view name;
    SettingLife life;
    Fresh fresh = Fresh::Absent;
};

namespace detail {
using enum SettingLife;
inline constexpr std::array kSettingKeys{
    // Which account logs in here, and how: the login flow's own.
    SettingKey{"LoginId", Device},
    SettingKey{"AutoSignin", Device},
    SettingKey{"AutoSIPSignin", Device},
    SettingKey{"CountryCode", Device},
    SettingKey{"PendingActivation", Device},
    SettingKey{"StoreWipeOwed", Device},
    // The device and its tokens, the store's schema, the media preferences.
    SettingKey{"DeviceToken", Device},
    SettingKey{"DeviceID", Device},
    SettingKey{"VoipDeviceToken", Device},
    SettingKey{"DBVersion", Device},
    SettingKey{"SaveToCameraRoll", Device},
    SettingKey{"AutoDownload", Device},
    SettingKey{"PreferredCodecForAppCalls", Device},
    SettingKey{"PreferredCodecForPSTNCalls", Device},
    SettingKey{"PreferredCodecForVideoCalls", Device},
    SettingKey{"PreferredPTime", Device},
    // The account's credentials and service details.
    SettingKey{"Password", Account},
    SettingKey{"SIPPassword", Account},
    SettingKey{"SIPUsername", Account},
    SettingKey{"SIPPhoneNumber", Account},
    SettingKey{"SIPBrandPin", Account},
    SettingKey{"ServerAddress", Account},
    SettingKey{"VerifcationCodeResendCount", Account},
    SettingKey{"PasswordSHAEnabled", Account, Fresh::True},
    SettingKey{"BucketName", Account},
    SettingKey{"PermanentFolderName", Account},
    SettingKey{"TemporaryFolderName", Account},
    SettingKey{"CallRecordingFolderName", Account},
    // The account's profile.
    SettingKey{"PendingProfileInfo", Account},
    SettingKey{"FirstName", Account},
    SettingKey{"LastName", Account},
    SettingKey{"Email", Account},
    SettingKey{"DisplayName", Account},
    SettingKey{"StatusText", Account},
    SettingKey{"ProfileImagePath", Account},
    SettingKey{"AllContactsFlag", Account},
    SettingKey{"PullGroupsPending", Account},
    SettingKey{"CallHistorySyncCompleted", Account},
    SettingKey{"ChatHistorySyncCompleted", Account},
    // The account's privacy and chat settings.
    SettingKey{"StatusPrivacy", Account},
    SettingKey{"ePresenceControl", Account},
    SettingKey{"eLastSeenControl", Account},
    SettingKey{"eTypingControl", Account},
    SettingKey{"bReadReceipts", Account, Fresh::True},
    SettingKey{"eMuteAllStatus", Account},
    SettingKey{"eMediaDownloadSettings", Account},
    SettingKey{"eArchiveChatSettings", Account},
};
}  // namespace detail

inline constexpr const auto& kSettingKeys = detail::kSettingKeys;

consteval bool isListed(std::string_view name) {
    for (const auto& key : kSettingKeys)
        if (key.name == name) return true;
    return false;
}

// A listed key; made only at compile time, from the list.
class SettingName {
  public:
    // NB: a name not in kSettingKeys fails here, at compile time: class it first.
    consteval SettingName(const char* name) : name_(name) {
        if (!isListed(name_)) throw "setting not classed in kSettingKeys";
    }
    constexpr operator std::string_view() const { return name_; }

  private:
    std::string_view name_;
};

// Puts every account setting back as a fresh installation has it (the
// secrets removed from the keyring too).
void resetAccountSettings();

}  // namespace yx::config
