#pragma once
// YXConfiguration: what the host application ships with the SDK in
// "VudEVEConfig.plist" (XML or binary property list) in the resources folder:
// application credentials, the service endpoint, start-up switches and the
// preferred codecs; plus the STUN/TURN data the service sends at run time,
// which lives only in memory.
//
// String getters give std::nullopt for "no value". Every operation is safe
// from any thread; the STUN/TURN setters replace a value as a whole, so a
// reader sees either the old or the new one.

#include <YXExport.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YX_EXPORT YXConfiguration {
  public:
    static constexpr const char* kFileName = "VudEVEConfig.plist";
    // The service endpoint used when the file names no address.
    static constexpr const char* kDefaultProxyHost = "proxy.vudeve.com";
    static constexpr std::int64_t kDefaultProxyPort = 8050;

    // The one object of the process, loaded from the resources folder on first
    // use (from any thread).
    static YXConfiguration& sharedInstance();

    // An object for the file at `file` (tests, tools); not loaded until
    // loadConfiguration() is called.
    explicit YXConfiguration(std::filesystem::path file);
    YXConfiguration(const YXConfiguration&) = delete;
    YXConfiguration& operator=(const YXConfiguration&) = delete;

    // Reads the file again and overwrites every loaded field; the STUN/TURN
    // values are kept. Never fails: problems are printed on the console and
    // defaults are used.
    void loadConfiguration();

    std::optional<std::string> getApplicationName() const;
    std::optional<std::string> getApplicationKey() const;
    std::string getSIPBrandPin() const;
    bool isAutoLoginEnabled() const;
    bool isProductionEnvironment() const;
    bool isNativeContactsEnabled() const;
    std::optional<std::string> getContactPermissionOption() const;
    std::optional<std::string> getCloudAddress() const;
    std::int64_t getCloudPort() const;
    // The persisted codec override when present and non-empty, else the loaded one.
    std::optional<std::string> getPreferredCodecForAppCalls() const;
    std::optional<std::string> getPreferredCodecForPSTNCalls() const;
    std::optional<std::string> getPreferredCodecForVideoCalls() const;
    bool getDisableContactValidation() const;
    // A PEM file of extra trusted CAs (key "YXTrustedCAFile"), as an absolute
    // path: a relative one is taken from the configuration file's folder.
    std::optional<std::string> getTrustedCAFile() const;
    // The user's address book as vCard (key "YXAddressBookPath"): a .vcf file, or a
    // folder whose .vcf files are read, as an absolute path (a relative one is
    // taken from the configuration file's folder). The SDK reads it when
    // YXNativeContactsEnabled is YES and the host installed no address book.
    std::optional<std::string> getAddressBookPath() const;
    // "YXNetworkTimeServers": the SNTP servers, each "host" or "host:port" (port
    // 123 by default), in the order they are asked; empty when none are listed
    // (then the device clock is trusted as it is). Entries that are not text
    // are left out.
    std::vector<std::string> getNetworkTimeServers() const;
    void setNetworkTimeServers(std::vector<std::string> servers);
    // "YXLinkKeepalive": the TCP liveness timers of the link's socket, a
    // dictionary of whole numbers: "Idle" (seconds of quiet before the first
    // probe), "Interval" (seconds between unanswered probes), "Probes" (how
    // many end the connection) and "UserTimeout" (seconds sent data may stay
    // unacknowledged; without it, Idle + Interval x Probes). An entry that is
    // missing or not above zero keeps the link's default (0 here); one above
    // what the kernel takes is lowered to it, by the setter as by the file.
    struct LinkKeepalive {
        std::int64_t idleSeconds = 0;
        std::int64_t intervalSeconds = 0;
        std::int64_t probes = 0;
        std::int64_t userTimeoutSeconds = 0;
    };
    LinkKeepalive getLinkKeepalive() const;
    void setLinkKeepalive(LinkKeepalive timers);

    std::optional<std::string> getTURNServerUrl() const;
    std::optional<std::string> getTURNUsername() const;
    std::optional<std::string> getTURNPassword() const;
    std::optional<std::string> getSTUNServerUrl() const;
    void setTURNServerUrl(std::optional<std::string> v);
    void setTURNServerUsername(std::optional<std::string> v);
    void setTURNServerPassword(std::optional<std::string> v);
    void setSTUNServerUrl(std::optional<std::string> v);

    // Switches read from the file again at every call, so a changed file takes
    // effect without a reload.
    bool isContactsNotSyncToServer() const;  // "YXContactsNotSyncToServer"
    bool isOnpremisesEnabled() const;        // "YXOnpremisesEnable"
    // A root Boolean of the file read now; false when missing or not a Boolean.
    bool readBoolFromFile(std::string_view key) const;

    // The loaded fields and their write accessors (the getters above are what
    // callers want; the setters let a host or a test override a loaded value).
    std::optional<std::string> appName() const;
    std::optional<std::string> appKey() const;
    std::optional<std::string> contactPermissionOption() const;
    std::string brandPin() const;
    std::optional<std::string> cloudAddress() const;
    std::optional<std::string> preferredCodecForAppCalls() const;
    std::optional<std::string> preferredCodecForPSTNCalls() const;
    std::optional<std::string> preferredCodecForVideoCalls() const;
    std::int64_t cloudPort() const;
    bool disableContactValidation() const;
    bool autoLogin() const;
    bool nativeContactsEnabled() const;
    bool productionEnvironment() const;
    void setAppName(std::optional<std::string> v);
    void setAppKey(std::optional<std::string> v);
    void setContactPermissionOption(std::optional<std::string> v);
    void setBrandPin(std::string v);
    void setCloudAddress(std::optional<std::string> v);
    void setPreferredCodecForAppCalls(std::optional<std::string> v);
    void setPreferredCodecForPSTNCalls(std::optional<std::string> v);
    void setPreferredCodecForVideoCalls(std::optional<std::string> v);
    void setCloudPort(std::int64_t v);
    void setDisableContactValidation(bool v);
    void setAutoLogin(bool v);
    void setNativeContactsEnabled(bool v);
    void setProductionEnvironment(bool v);

    const std::filesystem::path& filePath() const { return file_; }

  private:
    struct Loaded {
        std::optional<std::string> appName;
        std::optional<std::string> appKey;
        std::optional<std::string> contactPermissionOption;
        std::string brandPin;
        std::optional<std::string> cloudAddress;
        std::optional<std::string> preferredCodecForAppCalls;
        std::optional<std::string> preferredCodecForPSTNCalls;
        std::optional<std::string> preferredCodecForVideoCalls;
        std::int64_t cloudPort = 0;
        bool disableContactValidation = false;
        bool autoLogin = false;
        bool nativeContactsEnabled = false;
        bool productionEnvironment = true;
        std::optional<std::string> trustedCAFile;
        std::optional<std::string> addressBookPath;
        std::vector<std::string> networkTimeServers;
        LinkKeepalive linkKeepalive;
    };
    struct Runtime {
        std::optional<std::string> stunUrl;
        std::optional<std::string> turnUrl;
        std::optional<std::string> turnUsername;
        std::optional<std::string> turnPassword;
    };

    const std::filesystem::path file_;
    mutable std::mutex mutex_;  // guards loaded_ and runtime_
    Loaded loaded_;
    Runtime runtime_;
};
