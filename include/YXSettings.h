#pragma once
// YXSettings: the user's persisted state, credentials and preferences.
//
// Every operation is a class operation over one user-defaults store (a
// key-value store of property-list values that survives restarts). Nothing is
// cached: every getter reads the store, every setter writes it and then flushes
// it to storage before returning. All operations are safe from any thread.
//
// Absent values: Boolean getters give false, integer getters 0, and object
// getters std::nullopt. Object setters given std::nullopt remove the key.
//
// The login password and the SIP password are kept in the session's Secret
// Service when one is available; otherwise in the settings file, which is only
// ever readable by the user. Their getters behave the same either way. Removing
// one removes every copy; a removal made while the Secret Service cannot be
// reached is remembered (without the secret) and applied there when it can.

#include "YXNetworkTypes.h"

#include <YXExport.h>
#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A persistent user-defaults store. Implementations must be safe for concurrent use.
class YX_EXPORT YXUserDefaults {
  public:
    virtual ~YXUserDefaults() = default;

    // The stored value, else the registered fallback, else std::nullopt.
    virtual std::optional<yx::Value> objectForKey(std::string_view key) const = 0;
    virtual void setObject(std::string_view key, yx::Value value) = 0;
    virtual void removeObject(std::string_view key) = 0;
    // Writes the stored values to persistent storage; false when that failed.
    virtual bool synchronize() = 0;
    // Fallbacks for keys without a stored value; never written to storage.
    virtual void registerDefaults(const yx::Dictionary& fallbacks) = 0;

    // Typed reads: false / 0 when absent or not a number.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
};

class YX_EXPORT YXSettings {
  public:
    // The current network status, as the automatic-download decision reads it.
    using NetworkStatusProvider = std::function<YXNetworkStatus()>;

    // The installed store; the first call without one installs the standard
    // store (a binary property list under $XDG_CONFIG_HOME/<app id>/).
    static std::shared_ptr<YXUserDefaults> defaults();
    // Installs `store` for every later operation (nullptr is ignored).
    static void setDefaults(std::shared_ptr<YXUserDefaults> store);
    // Created once per process; installs the standard store and registers the
    // fallback "PullGroupsPending" = true.
    static YXSettings& sharedInstance();

    // Where the automatic-download decision takes the current network status
    // from. Wired up at start-up by the client core; without one the status
    // reads as no Internet.
    static void setNetworkStatusProvider(NetworkStatusProvider provider);

    static void setAutoSignin(bool v);
    static bool getAutoSignin();
    static void setAutoSIPSignin(bool v);
    static bool getAutoSIPSignin();
    static void setLoginId(std::optional<std::string> v);
    static std::optional<std::string> getLoginId();
    static void setCountryCode(std::optional<std::string> v);
    static std::optional<std::string> getCountryCode();
    static void setPassword(std::optional<std::string> v);  // a secret
    static std::optional<std::string> getPassword();
    static void setSIPUsername(std::optional<std::string> v);
    static std::optional<std::string> getSIPUsername();
    static void setSIPPassword(std::optional<std::string> v);  // a secret
    static std::optional<std::string> getSIPPassword();
    static void setSIPPhoneNumber(std::optional<std::string> v);
    static std::optional<std::string> getSIPPhoneNumber();
    static void setSIPBrandPin(std::optional<std::string> v);
    static std::optional<std::string> getSIPBrandPin();
    static void setSIPServerAddress(std::optional<std::string> v);
    static std::optional<std::string> getSIPServerAddress();
    static void setPendingActivation(bool v);
    static bool getPendingActivation();
    static void setPendingProfileInfo(bool v);
    static bool getPendingProfileInfo();
    static void setVerificationCodeResendCount(std::int64_t v);
    static std::int64_t getVerificationCodeResendCount();
    static void setStatusPrivacy(std::int32_t v);  // a YXStatusPrivacy value
    static std::int32_t getStatusPrivacy();
    static void setFistName(std::optional<std::string> v);
    static std::optional<std::string> getFirstName();
    static void setLastName(std::optional<std::string> v);
    static std::optional<std::string> getLastName();
    static void setEmail(std::optional<std::string> v);
    static std::optional<std::string> getEmail();
    static void setAllContactsFlag(bool v);
    static bool getAllContactsFlag();
    static void setPullGroupPending(bool v);
    static bool getPullGroupPending();
    static void setRemoteDeviceToken(std::optional<std::string> v);
    static std::optional<std::string> getRemoteDeviceToken();
    static void setDeviceID(std::optional<std::string> v);
    static std::optional<std::string> getDeviceID();
    static void setVoipDeviceToken(std::optional<std::string> v);
    static std::optional<std::string> getVoipDeviceToken();
    static void setBucketName(std::optional<std::string> v);
    static std::optional<std::string> getBucketName();
    static void setPermanentFolderName(std::optional<std::string> v);
    static std::optional<std::string> getPermanentFolderName();
    static void setTemporaryFolderName(std::optional<std::string> v);
    static std::optional<std::string> getTemporaryFolderName();
    static void setCallRecordingFolderName(std::optional<std::string> v);
    static std::optional<std::string> getCallRecordingFolderName();
    static void setProfileImagePath(std::optional<std::string> v);
    static std::optional<std::string> getProfileImagePath();
    static void setDisplayName(std::optional<std::string> v);
    static std::optional<std::string> getDisplayName();
    static void setStatusText(std::optional<std::string> v);
    static std::optional<std::string> getStatusText();
    static void setDBVersion(std::optional<double> v);  // the local store's schema version
    static std::optional<double> getDBVersion();
    static void enableSaveToCameraRoll(bool v);
    static bool isSaveToCameraRollEnabled();
    static void enableAutoDownload(bool v);  // read back only by isAutoDownloadEnabled
    static void setCallHistorySyncCompleted(bool v);
    static bool isCallHistorySyncCompleted();
    static void setChatHistorySyncCompleted(bool v);
    static bool isChatHistorySyncCompleted();
    static void enablePasswordSHA(bool v);
    static bool isPasswordSHAEnabled();
    // controlOptions values: 0 everyone, 1 my contacts, 2 nobody.
    static void setPresencePrivacyControl(std::optional<std::int64_t> v);
    static std::int64_t getPresencePrivacyControl();
    static void setLastSeenPrivacyControl(std::optional<std::int64_t> v);
    static std::int64_t getLastSeenPrivacyControl();
    static void setTypingPrivacyControl(std::optional<std::int64_t> v);
    static std::int64_t getTypingPrivacyControl();
    static void setReadReceiptsPrivacyControl(bool v);
    static bool getReadReceiptsPrivacyControl();
    static void setMuteAllNotification(bool v);
    static bool getMuteAllNotificationStatus();
    static void setYXPreferredCodecForAppCalls(std::optional<std::string> v);
    static std::optional<std::string> getYXPreferredCodecForAppCalls();
    static void setYXPreferredCodecForPSTNCalls(std::optional<std::string> v);
    static std::optional<std::string> getYXPreferredCodecForPSTNCalls();
    static void setYXPreferredCodecForVideoCalls(std::optional<std::string> v);
    static std::optional<std::string> getYXPreferredCodecForVideoCalls();
    // 2 turns automatic download off everywhere; see isAutoDownloadEnabled.
    static void setMediaDownloadSettings(std::optional<std::int64_t> v);
    static std::int64_t getMediaDownloadSettings();
    static void enableArchiveChatSettings(bool v);
    static bool isArchiveChatSettingsEnabled();
    static void setPreferredPTime(std::optional<std::string> v);  // milliseconds, as text
    static std::optional<std::string> getPreferredPTime();

    // Whether received media may be downloaded automatically now:
    //   status       M = 0    M = 2    other M
    //   Wi-Fi        A        false    false
    //   cellular     A        false    A
    //   no Internet  A        false    A
    // (M = "eMediaDownloadSettings", A = "AutoDownload").
    static bool isAutoDownloadEnabled();

  private:
    YXSettings() = default;
};
