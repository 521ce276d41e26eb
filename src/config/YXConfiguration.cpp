// The host application's shipped configuration, and the STUN/TURN data the service sends.

#include "YXConfiguration.h"

#include "YXSettings.h"
#include "config/PropertyList.h"

#include <yx/Platform.h>

#include <algorithm>
#include <charconv>
#include <cmath>

using yx::Dictionary;
using yx::Value;

namespace {

// Turns the host's property list into one Loaded record that the accessors copy from or change
// under mutex_. sharedInstance() loads it once; loadConfiguration() builds a fresh record without
// the lock, fills gaps with defaults and swaps it in whole, so a reload drops what setters
// changed. Codecs persisted in YXSettings take precedence over the file, both while loading and
// again in the getPreferredCodec methods. The STUN/TURN values live apart in runtime_, which
// loading leaves alone. Two flags bypass the record and are read from the file at each call.
constexpr const char* kDefaultAppName = "VudEVE";
constexpr const char* kDefaultPermissionOption = "YXContactPermissionAutomatic";
constexpr const char* kDefaultBrandPin = "60817";
// A console line made of four line feeds (console() takes a final one as the
// line's end, hence five).
constexpr const char* kBlankLines = "\n\n\n\n\n";

// Values of another type than the key's count as missing.
std::optional<std::string> stringAt(const Dictionary* d, std::string_view key) {
    // A null dictionary is accepted and reads as one without the key, so callers can look inside
    // an absent section without testing for it first.
    const Value* v = d ? yx::find(*d, key) : nullptr;
    return v && v->isString() ? std::optional<std::string>(*v->stringPtr()) : std::nullopt;
}

bool boolAt(const Dictionary* d, std::string_view key) {
    const Value* v = d ? yx::find(*d, key) : nullptr;
    // Only a real boolean counts: a number 1 or the text "true" reads false, the same as a missing
    // key.
    return v && v->kind() == Value::Kind::Bool && *v->asBool();
}

// The result points into the dictionary passed in, so it must not outlive that dictionary. Null
// when the key is missing.
const Dictionary* dictAt(const Dictionary* d, std::string_view key) {
    const Value* v = d ? yx::find(*d, key) : nullptr;
    return v ? v->dictPtr() : nullptr;
}

// A number, or text holding a whole one; anything else reads 0.
std::int64_t integerAt(const Dictionary* d, std::string_view key) {
    const Value* v = d ? yx::find(*d, key) : nullptr;
    if (!v) return 0;
    switch (v->kind()) {
        case Value::Kind::Int:
            return v->asInt64().value_or(0);
        case Value::Kind::Double: {
            const double x = *v->asDouble();
            // Drops the fraction, so 3.9 gives 3. The bound sits just under the largest 64-bit
            // integer, about 9.223e18, because converting a double outside the range, an infinity
            // or a NaN is undefined.
            return std::isfinite(x) && std::fabs(x) < 9.2e18 ? static_cast<std::int64_t>(x) : 0;
        }
        case Value::Kind::String: {
            std::string_view s = *v->stringPtr();
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
            // std::from_chars refuses a leading plus sign, so it is taken off first: " +5060 "
            // reads 5060.
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            // The whole text must be used up: "5060x" stops before the end and gives 0. Digits too
            // large for 64 bits set ec and give 0 as well.
            return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? n : 0;
        }
        default:
            return 0;
    }
}

// The one clamp of the link's socket timers, for the file and the setter
// alike: below one second means "the link's default" (0), above what the
// kernel takes (TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT; TCP_USER_TIMEOUT in
// milliseconds of an int) is that bound, so that "never" written as a huge
// number is the longest wait, not an overflow into the shortest.
YXConfiguration::LinkKeepalive withinKernelBounds(YXConfiguration::LinkKeepalive t) {
    const auto bound = [](std::int64_t v, std::int64_t most) {
        return std::clamp<std::int64_t>(v, 0, most);
    };
    // An idle time of 40000 becomes 32767 and one of -5 becomes 0. The last bound is in seconds:
    // 2147483 times 1000 still fits an int of milliseconds, while 2147484 times 1000 would not.
    return {bound(t.idleSeconds, 32767), bound(t.intervalSeconds, 32767), bound(t.probes, 127),
            bound(t.userTimeoutSeconds, 2147483)};
}

bool missingOrEmpty(const std::optional<std::string>& s) {
    return !s || s->empty();
}

// Folds an empty string into a missing value, so that callers need only one test.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    return missingOrEmpty(s) ? std::nullopt : s;
}

}  // namespace

YXConfiguration& YXConfiguration::sharedInstance() {
    // The static's initializer runs once, and other threads asking meanwhile wait until the load
    // is done, so nobody sees a half-loaded instance. Code reached from loadConfiguration() must
    // therefore not call sharedInstance(), as that would re-enter the initialization.
    static YXConfiguration* const instance = [] {
        // Never destroyed: threads of the SDK may still read it while the process exits.
        auto* config = new YXConfiguration(yx::platform::Paths::resources() / kFileName);
        config->loadConfiguration();
        return config;
    }();
    return *instance;
}

// Only remembers the path; nothing is read until loadConfiguration() is called.
YXConfiguration::YXConfiguration(std::filesystem::path file) : file_(std::move(file)) {}

void YXConfiguration::loadConfiguration() {
    // The file and the settings are read into locals without the lock, so accessors on other
    // threads keep answering from the previous record meanwhile.
    const std::optional<Dictionary> root = yx::plist::readDictionaryFile(file_);
    Loaded l;
    // Holds only when the file can't be read. With a file, the flag is overwritten below, and a
    // file that lacks the key gives false.
    l.productionEnvironment = true;
    // No key of the file replaces this one; after a load it changes only through setBrandPin().
    l.brandPin = kDefaultBrandPin;

    if (!root) {
        yx::platform::console(kBlankLines);
        yx::platform::console("ERROR : No configuration plist");
        yx::platform::console(
            "ERROR : Add VudEVEConfig.plist to workspace & Build Phases -> Copy Bundle resources");
        yx::platform::console(kBlankLines);
        // Without a file the key and the address are empty strings rather than missing ones, so
        // callers must test for empty too. The default proxy host and port are not filled in on
        // this path.
        l.appKey = "";
        l.appName = kDefaultAppName;
        l.contactPermissionOption = kDefaultPermissionOption;
        l.cloudAddress = "";
        l.cloudPort = 0;
        // Persisted codecs are not consulted here, but getPreferredCodecForAppCalls() still asks
        // for them at each call. The other two codecs get no default on this path.
        l.preferredCodecForAppCalls = "G729";
        std::lock_guard lock(mutex_);
        loaded_ = std::move(l);
        return;
    }

    const Dictionary* top = &*root;
    l.appKey = stringAt(top, "YXApplicationKey");
    // A missing key is only reported; loading goes on and leaves it missing or empty.
    if (missingOrEmpty(l.appKey)) {
        yx::platform::console(kBlankLines);
        yx::platform::console("ERROR : ApplicationKey not configured");
        yx::platform::console("ERROR : Provide a value for YXApplicationKey in VudEVEConfig.plist");
        yx::platform::console(kBlankLines);
    }
    // Unlike the path without a file, no default name or permission option is put in: a missing
    // key stays std::nullopt.
    l.appName = stringAt(top, "YXApplicationName");
    l.contactPermissionOption = stringAt(top, "YXContactPermissionPrompt");
    l.autoLogin = boolAt(top, "YXAutoLoginEnabled");
    l.productionEnvironment = boolAt(top, "YXProductionEnvironment");
    l.nativeContactsEnabled = boolAt(top, "YXNativeContactsEnabled");

    // Null when the section is missing; the lookups below then all read as missing, and the
    // defaults further down apply.
    const Dictionary* cloud = dictAt(top, "YXCloudConfiguration");
    l.cloudPort = integerAt(cloud, "YXCloudPort");
    l.cloudAddress = stringAt(cloud, "YXCloudAddress");

    // An empty persisted codec counts as none, so the file's value is used. With "G729" persisted
    // and "OPUS" in the file, the result is "G729".
    auto persistedOr = [&](std::optional<std::string> persisted, std::string_view fileKey) {
        return missingOrEmpty(persisted) ? stringAt(cloud, fileKey) : persisted;
    };
    l.preferredCodecForAppCalls =
        persistedOr(YXSettings::getYXPreferredCodecForAppCalls(), "YXPreferredCodecForAppCalls");
    l.preferredCodecForPSTNCalls =
        persistedOr(YXSettings::getYXPreferredCodecForPSTNCalls(), "YXPreferredCodecForPSTNCalls");
    l.preferredCodecForVideoCalls = persistedOr(YXSettings::getYXPreferredCodecForVideoCalls(),
                                                "YXPreferredCodecForVideoCalls");
    l.disableContactValidation = boolAt(cloud, "YXDisableContactValidation");

    // These come last, after both the settings and the file had their turn, and replace empty
    // values as well as missing ones. Calls to the phone network default to a different codec than
    // the other two.
    if (missingOrEmpty(l.preferredCodecForAppCalls)) l.preferredCodecForAppCalls = "OPUS";
    if (missingOrEmpty(l.preferredCodecForVideoCalls)) l.preferredCodecForVideoCalls = "OPUS";
    if (missingOrEmpty(l.preferredCodecForPSTNCalls)) l.preferredCodecForPSTNCalls = "G729";

    // Host and port are replaced as a pair: a port given without an address is discarded, since it
    // would not belong to the default host. An address given without a port keeps port 0.
    if (missingOrEmpty(l.cloudAddress)) {
        l.cloudAddress = kDefaultProxyHost;
        l.cloudPort = kDefaultProxyPort;
    }

    // Paths in the file are taken from the file's own folder.
    const auto fromFileFolder = [this](std::optional<std::string> v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        std::filesystem::path p(*v);
        // For a file in /opt/app, "../certs/ca.pem" becomes /opt/certs/ca.pem. The normalization
        // works on the text alone: it neither touches the disk nor follows symbolic links, so a
        // path to nowhere passes through unchanged.
        return (p.is_absolute() ? p : file_.parent_path() / p).lexically_normal().string();
    };
    // Empty values are dropped before the join; otherwise an empty entry would turn into the path
    // of the file's own folder.
    l.trustedCAFile = fromFileFolder(nonEmpty(stringAt(top, "YXTrustedCAFile")));
    l.addressBookPath = fromFileFolder(nonEmpty(stringAt(top, "YXAddressBookPath")));

    // Keeps the file's order and skips entries that are empty or not text, so one bad entry
    // doesn't cost the rest of the list.
    if (const Value* servers = yx::find(*top, "YXNetworkTimeServers"))
        if (const yx::List* list = servers->listPtr())
            for (const Value& entry : *list)
                if (entry.isString() && !entry.stringPtr()->empty())
                    l.networkTimeServers.push_back(*entry.stringPtr());

    // A timer left out of the section reads 0, which stands for the link's default.
    if (const Dictionary* keepalive = dictAt(top, "YXLinkKeepalive")) {
        l.linkKeepalive = withinKernelBounds(
            {integerAt(keepalive, "Idle"), integerAt(keepalive, "Interval"),
             integerAt(keepalive, "Probes"), integerAt(keepalive, "UserTimeout")});
    }

    // Taken only for the swap, so readers see either the whole old record or the whole new one,
    // never a mix of both.
    std::lock_guard lock(mutex_);
    loaded_ = std::move(l);
}

// Defines a getter and setter pair for one field of loaded_. The getter returns a copy, so no
// reference to guarded data leaves the lock. The setter changes memory only: neither the file nor
// YXSettings is written, and the next loadConfiguration() overwrites the value.
#define YX_LOADED_FIELD(Type, getter, setter, field) \
    Type YXConfiguration::getter() const {           \
        std::lock_guard lock(mutex_);                \
        return loaded_.field;                        \
    }                                                \
    void YXConfiguration::setter(Type v) {           \
        std::lock_guard lock(mutex_);                \
        loaded_.field = std::move(v);                \
    }

YX_LOADED_FIELD(std::optional<std::string>, appName, setAppName, appName)
YX_LOADED_FIELD(std::optional<std::string>, appKey, setAppKey, appKey)
YX_LOADED_FIELD(std::optional<std::string>, contactPermissionOption, setContactPermissionOption,
                contactPermissionOption)
YX_LOADED_FIELD(std::string, brandPin, setBrandPin, brandPin)
YX_LOADED_FIELD(std::optional<std::string>, cloudAddress, setCloudAddress, cloudAddress)
YX_LOADED_FIELD(std::optional<std::string>, preferredCodecForAppCalls, setPreferredCodecForAppCalls,
                preferredCodecForAppCalls)
YX_LOADED_FIELD(std::optional<std::string>, preferredCodecForPSTNCalls,
                setPreferredCodecForPSTNCalls, preferredCodecForPSTNCalls)
YX_LOADED_FIELD(std::optional<std::string>, preferredCodecForVideoCalls,
                setPreferredCodecForVideoCalls, preferredCodecForVideoCalls)
YX_LOADED_FIELD(std::int64_t, cloudPort, setCloudPort, cloudPort)
YX_LOADED_FIELD(bool, disableContactValidation, setDisableContactValidation,
                disableContactValidation)
YX_LOADED_FIELD(bool, autoLogin, setAutoLogin, autoLogin)
YX_LOADED_FIELD(bool, nativeContactsEnabled, setNativeContactsEnabled, nativeContactsEnabled)
YX_LOADED_FIELD(bool, productionEnvironment, setProductionEnvironment, productionEnvironment)
#undef YX_LOADED_FIELD

std::optional<std::string> YXConfiguration::getApplicationName() const {
    // The accessor takes the lock itself, so this method and the similar ones below must not hold
    // mutex_ when they call it.
    return appName();
}
std::optional<std::string> YXConfiguration::getApplicationKey() const {
    return appKey();
}
std::string YXConfiguration::getSIPBrandPin() const {
    return brandPin();
}
bool YXConfiguration::isAutoLoginEnabled() const {
    return autoLogin();
}
bool YXConfiguration::isProductionEnvironment() const {
    return productionEnvironment();
}
bool YXConfiguration::isNativeContactsEnabled() const {
    return nativeContactsEnabled();
}
std::optional<std::string> YXConfiguration::getContactPermissionOption() const {
    return contactPermissionOption();
}
std::optional<std::string> YXConfiguration::getCloudAddress() const {
    return cloudAddress();
}
std::int64_t YXConfiguration::getCloudPort() const {
    return cloudPort();
}
bool YXConfiguration::getDisableContactValidation() const {
    return disableContactValidation();
}

std::optional<std::string> YXConfiguration::getTrustedCAFile() const {
    std::lock_guard lock(mutex_);
    // A copy, already resolved against the file's folder; std::nullopt when the file names none.
    return loaded_.trustedCAFile;
}

std::optional<std::string> YXConfiguration::getAddressBookPath() const {
    std::lock_guard lock(mutex_);
    return loaded_.addressBookPath;
}

std::vector<std::string> YXConfiguration::getNetworkTimeServers() const {
    std::lock_guard lock(mutex_);
    return loaded_.networkTimeServers;
}

void YXConfiguration::setNetworkTimeServers(std::vector<std::string> servers) {
    std::lock_guard lock(mutex_);
    // Replaces the whole list and, unlike loading, keeps empty entries.
    loaded_.networkTimeServers = std::move(servers);
}

YXConfiguration::LinkKeepalive YXConfiguration::getLinkKeepalive() const {
    std::lock_guard lock(mutex_);
    return loaded_.linkKeepalive;
}

void YXConfiguration::setLinkKeepalive(LinkKeepalive timers) {
    // Clamped before it is stored, so getLinkKeepalive() returns values within the bounds whether
    // they came from the file or from here.
    timers = withinKernelBounds(timers);
    std::lock_guard lock(mutex_);
    loaded_.linkKeepalive = timers;
}

// The persisted override is asked at every call so that a codec the host
// persists takes effect without a reload; the loaded field stays as loaded.
std::optional<std::string> YXConfiguration::getPreferredCodecForAppCalls() const {
    // A persisted codec also wins over one given to setPreferredCodecForAppCalls(), which shows
    // through only while nothing is persisted. YXSettings is asked without holding mutex_.
    if (auto v = nonEmpty(YXSettings::getYXPreferredCodecForAppCalls())) return v;
    return preferredCodecForAppCalls();
}

std::optional<std::string> YXConfiguration::getPreferredCodecForPSTNCalls() const {
    if (auto v = nonEmpty(YXSettings::getYXPreferredCodecForPSTNCalls())) return v;
    // The fallback was settled at load time, or by the setter since then, and may itself hold the
    // codec that was persisted at that moment.
    return preferredCodecForPSTNCalls();
}

std::optional<std::string> YXConfiguration::getPreferredCodecForVideoCalls() const {
    if (auto v = nonEmpty(YXSettings::getYXPreferredCodecForVideoCalls())) return v;
    return preferredCodecForVideoCalls();
}

// Defines the accessors for values that arrive while running. They are kept in runtime_, so
// reloading the file doesn't lose them, and passing std::nullopt clears one. Each call locks
// separately: a reader fetching address, user name and password in turn may get parts of two
// updates.
#define YX_RUNTIME_FIELD(getter, setter, field)                  \
    std::optional<std::string> YXConfiguration::getter() const { \
        std::lock_guard lock(mutex_);                            \
        return runtime_.field;                                   \
    }                                                            \
    void YXConfiguration::setter(std::optional<std::string> v) { \
        std::lock_guard lock(mutex_);                            \
        runtime_.field = std::move(v);                           \
    }

YX_RUNTIME_FIELD(getTURNServerUrl, setTURNServerUrl, turnUrl)
YX_RUNTIME_FIELD(getTURNUsername, setTURNServerUsername, turnUsername)
YX_RUNTIME_FIELD(getTURNPassword, setTURNServerPassword, turnPassword)
YX_RUNTIME_FIELD(getSTUNServerUrl, setSTUNServerUrl, stunUrl)
#undef YX_RUNTIME_FIELD

bool YXConfiguration::readBoolFromFile(std::string_view key) const {
    // Parses the file again at each call, so an edit shows without a reload, at the cost of disk
    // access every time. A file that can't be read gives false.
    const auto root = yx::plist::readDictionaryFile(file_);
    return root && boolAt(&*root, key);
}

bool YXConfiguration::isContactsNotSyncToServer() const {
    // Has no field in the loaded record and no setter here, so the file alone decides.
    return readBoolFromFile("YXContactsNotSyncToServer");
}

bool YXConfiguration::isOnpremisesEnabled() const {
    return readBoolFromFile("YXOnpremisesEnable");
}
