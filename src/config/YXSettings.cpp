// The user's persisted state, credentials and preferences.

#include "YXSettings.h"

#include "config/PlistFileDefaults.h"
#include "config/SettingKeys.h"
#include "config/SecretStore.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include <mutex>

using yx::Value;
using yx::config::SettingName;

// A missing entry and a value that asBool() can't read both come out as false, so a caller can't
// tell "stored false" from "never stored". Code that needs the difference has to ask
// objectForKey() itself.
bool YXUserDefaults::boolForKey(std::string_view key) const {
    auto v = objectForKey(key);
    return v ? v->asBool().value_or(false) : false;
}

// Falls back to 0 in the same way as boolForKey(): 0 may be a stored number, a missing entry or a
// value with no integer reading.
std::int64_t YXUserDefaults::integerForKey(std::string_view key) const {
    auto v = objectForKey(key);
    return v ? v->asInt64().value_or(0) : 0;
}

// Unlike the two above, this one keeps "nothing there" apart from a value: an empty string that
// was stored is still returned as a string. readSecret() relies on this to tell whether a settings
// entry exists.
std::optional<std::string> YXUserDefaults::stringForKey(std::string_view key) const {
    auto v = objectForKey(key);
    return v ? v->asString() : std::nullopt;
}

namespace {

// These two keys take the secret path below and not the plain setters. They are named again one by
// one in applyPendingRemovals() and resetAccountSettings(), so another secret has to be added in
// both places, or its owed removals wait for the next read and a reset leaves the service's copy
// behind.
constexpr SettingName kPassword{"Password"};
constexpr SettingName kSIPPassword{"SIPPassword"};

// The installed store and the network status provider, under their lock.
// Never destroyed: threads of the SDK (the password read on a thread of its
// own, the stream thread) may still read settings while the process exits.
struct Installed {
    // Held only while the two members below are read or replaced. Neither the store's methods nor
    // the provider are called under it, as either could log or come back into the settings.
    std::mutex mutex;
    // Empty until defaults() or setDefaults() fills it, and never empty again after that, since
    // setDefaults() ignores null.
    std::shared_ptr<YXUserDefaults> store;
    // May be empty, which isAutoDownloadEnabled() takes as no internet.
    YXSettings::NetworkStatusProvider network;
};
// Built on first use, so it doesn't depend on the order in which the program's globals are
// constructed, and concurrent first callers get the same object.
Installed& installed() {
    static Installed& i = *new Installed;
    return i;
}

// The platform's standard store: one object per process, so that installing it
// twice is installing the same store. Never destroyed, like the above.
std::shared_ptr<YXUserDefaults> standardStore() {
    // The static keeps a reference of its own that is never given up, so the standard store lives
    // on even after setDefaults() has installed another one.
    static const auto& store = *new std::shared_ptr<YXUserDefaults>(
        std::make_shared<yx::PlistFileDefaults>(yx::PlistFileDefaults::standardFolder()));
    return store;
}

// Takes the store once and uses it for both calls, so the value and its synchronize() reach the
// same object even if another thread installs a different store in between.
void setBool(SettingName key, bool v) {
    auto store = YXSettings::defaults();
    store->setObject(key, Value(v));
    store->synchronize();
}

// The common path of the plain optional setters: no value removes the entry instead of storing an
// empty one, and either way the change is synchronized before returning.
void setObject(SettingName key, std::optional<Value> v) {
    auto store = YXSettings::defaults();
    if (v)
        store->setObject(key, std::move(*v));
    else
        store->removeObject(key);
    store->synchronize();
}

// Only nullopt removes the entry; an empty string is stored as a value.
void setString(SettingName key, std::optional<std::string> v) {
    setObject(key, v ? std::optional<Value>(Value(std::move(*v))) : std::nullopt);
}

// Storing 0 and passing nullopt leave different files, but getInteger() reads 0 for both unless
// the store supplies a default.
void setNumber(SettingName key, std::optional<std::int64_t> v) {
    setObject(key, v ? std::optional<Value>(Value(*v)) : std::nullopt);
}

// Asks defaults() on each call and caches nothing, so a store installed later is used from the
// next read on.
bool getBool(SettingName key) {
    return YXSettings::defaults()->boolForKey(key);
}
std::int64_t getInteger(SettingName key) {
    return YXSettings::defaults()->integerForKey(key);
}
std::optional<std::string> getString(SettingName key) {
    return YXSettings::defaults()->stringForKey(key);
}

// Secret paths. A secret rests in the Secret Service; a settings entry under
// the same key exists only while the Secret Service did not take the newest
// value, so it wins over what the Secret Service holds. A removal must win over
// every older copy: when the Secret Service cannot be reached to drop its copy,
// a marker "<key>RemovalPending" (no secret in it) stays in the settings file
// until a later operation on that secret reaches the service and clears it.
//
// One lock over every secret operation: a marker applied on one thread must
// never clear a value another thread has just stored. The Secret Service may
// log under it, so it is taken with LockedLogging.
std::mutex g_secretMutex;

// "Password" gives "PasswordRemovalPending" and "SIPPassword" gives "SIPPasswordRemovalPending",
// so a removal owed for one secret says nothing about the other.
std::string removalMarker(std::string_view key) {
    return std::string(key) + "RemovalPending";
}

// Clears the Secret Service's copy if a removal is still owed to it. True when
// one is owed and the service still could not be reached.
bool removalStillPending(YXUserDefaults& store, yx::SecretStore& secrets, std::string_view key) {
    // The caller must hold g_secretMutex: between the check of the marker and the clear, another
    // thread could otherwise store a new secret that this clear would then delete.
    const std::string marker = removalMarker(key);
    // Without a marker nothing is owed, and the Secret Service isn't contacted.
    if (!store.boolForKey(marker)) return false;
    if (!secrets.clear(key)) return true;
    // The marker goes only after the service has confirmed the clear. Dropped earlier, it would be
    // forgotten on a failure while the old secret was still held there.
    store.removeObject(marker);
    store.synchronize();
    return false;
}

// g_secretMutex is not recursive, so nothing called from here may start another secret operation.
// The lock order is g_secretMutex first, then the Installed mutex inside defaults(); taking them
// the other way round elsewhere could deadlock.
void setSecret(std::string_view key, std::optional<std::string> v) {
    yx::log::LockedLogging lock(g_secretMutex);
    auto store = YXSettings::defaults();
    auto secrets = yx::secretStore();
    const std::string marker = removalMarker(key);
    if (!v) {
        // The settings entry goes first and whatever the service says, because readSecret() would
        // prefer it to anything else and so bring the removed secret back.
        store->removeObject(key);
        // A successful clear also settles a removal owed from before. A failed one leaves the
        // marker, and with it readSecret() answers "absent" even though the service may still hold
        // the old value.
        if (secrets->clear(key))
            store->removeObject(marker);
        else
            store->setObject(marker, Value(true));
        store->synchronize();
        return;
    }
    // The service is tried first, and a settings copy is dropped only once the service has taken
    // the new value.
    if (secrets->store(key, *v)) {
        // The new secret replaced whatever the service held: nothing older is left.
        store->removeObject(key);
        // A marker left from an earlier removal must go as well: with it still set, the next read
        // would clear the secret that was just stored.
        store->removeObject(marker);
        store->synchronize();
        return;
    }
    // The condition governs the log line alone; the value is kept in the settings whether or not
    // the line is written.
    if (yx::firstFallbackSinceInstall())
        YX_LOG(
            "settings: no Secret Service available; credentials are kept in the settings file "
            "(readable by this user only)");
    // A pending removal stays: the service's older copy is still to be dropped.
    store->setObject(key, Value(std::move(*v)));
    store->synchronize();
}

// Reading can also write: an owed removal is carried out here first, which changes the settings
// file when it succeeds. The result keeps "absent" apart from "unavailable", so a caller can tell
// that there is no secret from not being able to ask.
yx::SecretLookup readSecret(std::string_view key) {
    yx::log::LockedLogging lock(g_secretMutex);
    auto store = YXSettings::defaults();
    auto secrets = yx::secretStore();
    // Must come before the lookup below, which could otherwise return a secret the user has
    // already removed.
    const bool pending = removalStillPending(*store, *secrets, key);
    // Suppose the service holds "old" and storing "new" there failed: the entry says "new" and a
    // lookup would say "old", so the entry is returned without asking. This holds with a removal
    // pending too, since the marker concerns only the service's older copy.
    if (auto plain = store->stringForKey(key)) return yx::SecretLookup::found(std::move(*plain));
    if (pending) return yx::SecretLookup::absent();  // whatever the service holds was removed
    // Reached only with no settings entry and no removal owed, so the service's own answer stands,
    // including that it is unavailable.
    return secrets->lookup(key);
}

// Folds "absent" and "unavailable" into nullopt. Code that must not mistake an unreachable service
// for a missing password needs the SecretLookup itself.
std::optional<std::string> getSecret(std::string_view key) {
    auto read = readSecret(key);
    if (!read.isFound()) return std::nullopt;
    return std::move(read.value);
}

// Removals owed from an earlier run go to the service at start-up, so that an
// old secret does not linger there until the next time it is asked for.
void applyPendingRemovals() {
    yx::log::LockedLogging lock(g_secretMutex);
    auto store = YXSettings::defaults();
    auto secrets = yx::secretStore();
    // A key without a marker costs one settings read; only a key with one leads to a clear in the
    // service.
    for (std::string_view key : {std::string_view(kPassword), std::string_view(kSIPPassword)})
        (void)removalStillPending(*store, *secrets, key);  // one still owed stays for later
}

}  // namespace

// Gives the full lookup result where getPassword() gives only an optional. It works before
// sharedInstance() has run, as defaults() installs the standard store when none is there.
yx::SecretLookup yx::readLoginPassword() {
    return readSecret(kPassword);
}

// Never returns null, and callers here use the result unchecked. It is a shared reference, so a
// caller can finish with its store even if setDefaults() replaces it meanwhile.
std::shared_ptr<YXUserDefaults> YXSettings::defaults() {
    Installed& i = installed();
    {
        std::lock_guard lock(i.mutex);
        if (i.store) return i.store;
    }
    // Built outside the lock: loading the file may log.
    auto standard = standardStore();
    std::lock_guard lock(i.mutex);
    // Another thread may have installed a store while the lock was released; that one is kept, and
    // this caller gets it too.
    if (!i.store) i.store = std::move(standard);
    return i.store;
}

// Null is ignored, not taken as "remove the store", which keeps the promise that defaults() has
// something to return. Values are not carried over from the store being replaced.
void YXSettings::setDefaults(std::shared_ptr<YXUserDefaults> store) {
    if (!store) return;
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    if (i.store != store) i.store = std::move(store);
}

YXSettings& YXSettings::sharedInstance() {
    // The set-up runs once, inside the initialisation of the static, so nothing it calls may come
    // back to sharedInstance().
    static YXSettings* const instance = [] {
        // This replaces a store installed earlier, so a host with a store of its own has to call
        // setDefaults() after the first sharedInstance().
        setDefaults(standardStore());
        // Registered with the store installed at this moment; one installed later doesn't get this
        // default from here.
        defaults()->registerDefaults({{"PullGroupsPending", Value(true)}});
        applyPendingRemovals();
        // Never destroyed: threads of the SDK may still read it while the process exits.
        return new YXSettings;
    }();
    return *instance;
}

// Replaces the provider before it; an empty one is allowed. The provider is called on whichever
// thread asks isAutoDownloadEnabled().
void YXSettings::setNetworkStatusProvider(NetworkStatusProvider provider) {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    i.network = std::move(provider);
}

void YXSettings::setAutoSignin(bool v) {
    setBool("AutoSignin", v);
}
bool YXSettings::getAutoSignin() {
    return getBool("AutoSignin");
}
void YXSettings::setAutoSIPSignin(bool v) {
    setBool("AutoSIPSignin", v);
}
bool YXSettings::getAutoSIPSignin() {
    return getBool("AutoSIPSignin");
}
void YXSettings::setLoginId(std::optional<std::string> v) {
    setString("LoginId", std::move(v));
}
std::optional<std::string> YXSettings::getLoginId() {
    return getString("LoginId");
}
void YXSettings::setCountryCode(std::optional<std::string> v) {
    setString("CountryCode", std::move(v));
}
std::optional<std::string> YXSettings::getCountryCode() {
    return getString("CountryCode");
}
// Takes the secret path: nullopt removes the password from the settings and from the Secret
// Service, or leaves a marker when the service can't be reached.
void YXSettings::setPassword(std::optional<std::string> v) {
    setSecret(kPassword, std::move(v));
}
// nullopt can also mean that the Secret Service was unavailable; yx::readLoginPassword() tells the
// two apart.
std::optional<std::string> YXSettings::getPassword() {
    return getSecret(kPassword);
}
void YXSettings::setSIPUsername(std::optional<std::string> v) {
    setString("SIPUsername", std::move(v));
}
std::optional<std::string> YXSettings::getSIPUsername() {
    return getString("SIPUsername");
}
// Handled like the login password but under its own key and marker, so changing one leaves the
// other alone.
void YXSettings::setSIPPassword(std::optional<std::string> v) {
    setSecret(kSIPPassword, std::move(v));
}
std::optional<std::string> YXSettings::getSIPPassword() {
    return getSecret(kSIPPassword);
}
void YXSettings::setSIPPhoneNumber(std::optional<std::string> v) {
    setString("SIPPhoneNumber", std::move(v));
}
std::optional<std::string> YXSettings::getSIPPhoneNumber() {
    return getString("SIPPhoneNumber");
}
void YXSettings::setSIPBrandPin(std::optional<std::string> v) {
    setString("SIPBrandPin", std::move(v));
}
std::optional<std::string> YXSettings::getSIPBrandPin() {
    return getString("SIPBrandPin");
}
// The key is "ServerAddress", without the "SIP" of the method's name; the getter must use the same
// one.
void YXSettings::setSIPServerAddress(std::optional<std::string> v) {
    setString("ServerAddress", std::move(v));
}
std::optional<std::string> YXSettings::getSIPServerAddress() {
    return getString("ServerAddress");
}
void YXSettings::setPendingActivation(bool v) {
    setBool("PendingActivation", v);
}
bool YXSettings::getPendingActivation() {
    return getBool("PendingActivation");
}
void YXSettings::setPendingProfileInfo(bool v) {
    setBool("PendingProfileInfo", v);
}
bool YXSettings::getPendingProfileInfo() {
    return getBool("PendingProfileInfo");
}
// The key's spelling is shared with the getter and is what stored files hold, so changing it would
// lose the saved count.
void YXSettings::setVerificationCodeResendCount(std::int64_t v) {
    setNumber("VerifcationCodeResendCount", v);
}
std::int64_t YXSettings::getVerificationCodeResendCount() {
    return getInteger("VerifcationCodeResendCount");
}

void YXSettings::setStatusPrivacy(std::int32_t v) {
    setObject("StatusPrivacy", std::nullopt);
    setObject("StatusPrivacy", Value(v));
}

// Read through asInt32() to match the 32-bit value the setter wraps; a missing entry gives 0.
std::int32_t YXSettings::getStatusPrivacy() {
    auto v = defaults()->objectForKey(SettingName("StatusPrivacy"));
    return v ? v->asInt32().value_or(0) : 0;
}

void YXSettings::setFistName(std::optional<std::string> v) {
    setString("FirstName", std::move(v));
}
std::optional<std::string> YXSettings::getFirstName() {
    return getString("FirstName");
}
void YXSettings::setLastName(std::optional<std::string> v) {
    setString("LastName", std::move(v));
}
std::optional<std::string> YXSettings::getLastName() {
    return getString("LastName");
}
void YXSettings::setEmail(std::optional<std::string> v) {
    setString("Email", std::move(v));
}
std::optional<std::string> YXSettings::getEmail() {
    return getString("Email");
}
void YXSettings::setAllContactsFlag(bool v) {
    setBool("AllContactsFlag", v);
}
bool YXSettings::getAllContactsFlag() {
    return getBool("AllContactsFlag");
}
// sharedInstance() registers true for this key, so "not pending" has to be stored as an explicit
// false and not left to a missing entry.
void YXSettings::setPullGroupPending(bool v) {
    setBool("PullGroupsPending", v);
}
bool YXSettings::getPullGroupPending() {
    return getBool("PullGroupsPending");
}
void YXSettings::setRemoteDeviceToken(std::optional<std::string> v) {
    setString("DeviceToken", std::move(v));
}
std::optional<std::string> YXSettings::getRemoteDeviceToken() {
    return getString("DeviceToken");
}
void YXSettings::setDeviceID(std::optional<std::string> v) {
    setString("DeviceID", std::move(v));
}
std::optional<std::string> YXSettings::getDeviceID() {
    return getString("DeviceID");
}
void YXSettings::setVoipDeviceToken(std::optional<std::string> v) {
    setString("VoipDeviceToken", std::move(v));
}
std::optional<std::string> YXSettings::getVoipDeviceToken() {
    return getString("VoipDeviceToken");
}
void YXSettings::setBucketName(std::optional<std::string> v) {
    setString("BucketName", std::move(v));
}
std::optional<std::string> YXSettings::getBucketName() {
    return getString("BucketName");
}
void YXSettings::setPermanentFolderName(std::optional<std::string> v) {
    setString("PermanentFolderName", std::move(v));
}
std::optional<std::string> YXSettings::getPermanentFolderName() {
    return getString("PermanentFolderName");
}
void YXSettings::setTemporaryFolderName(std::optional<std::string> v) {
    setString("TemporaryFolderName", std::move(v));
}
std::optional<std::string> YXSettings::getTemporaryFolderName() {
    return getString("TemporaryFolderName");
}
void YXSettings::setCallRecordingFolderName(std::optional<std::string> v) {
    setString("CallRecordingFolderName", std::move(v));
}
std::optional<std::string> YXSettings::getCallRecordingFolderName() {
    return getString("CallRecordingFolderName");
}
void YXSettings::setProfileImagePath(std::optional<std::string> v) {
    setString("ProfileImagePath", std::move(v));
}
std::optional<std::string> YXSettings::getProfileImagePath() {
    return getString("ProfileImagePath");
}
void YXSettings::setDisplayName(std::optional<std::string> v) {
    setString("DisplayName", std::move(v));
}
std::optional<std::string> YXSettings::getDisplayName() {
    return getString("DisplayName");
}
void YXSettings::setStatusText(std::optional<std::string> v) {
    setString("StatusText", std::move(v));
}
std::optional<std::string> YXSettings::getStatusText() {
    return getString("StatusText");
}

// Goes to setObject() directly because the version is a double, which setNumber() would cut to an
// integer: 1.5 would become 1.
void YXSettings::setDBVersion(std::optional<double> v) {
    setObject("DBVersion", v ? std::optional<Value>(Value(*v)) : std::nullopt);
}

// Stays optional so that "no version stored" can't be mistaken for version 0.
std::optional<double> YXSettings::getDBVersion() {
    auto v = defaults()->objectForKey(SettingName("DBVersion"));
    return v ? v->asDouble() : std::nullopt;
}

void YXSettings::enableSaveToCameraRoll(bool v) {
    setBool("SaveToCameraRoll", v);
}
bool YXSettings::isSaveToCameraRollEnabled() {
    return getBool("SaveToCameraRoll");
}
// Stores only the user's switch. isAutoDownloadEnabled() also weighs the media download setting
// and the network, so it can answer false after true was set here.
void YXSettings::enableAutoDownload(bool v) {
    setBool("AutoDownload", v);
}
void YXSettings::setCallHistorySyncCompleted(bool v) {
    setBool("CallHistorySyncCompleted", v);
}
bool YXSettings::isCallHistorySyncCompleted() {
    return getBool("CallHistorySyncCompleted");
}
void YXSettings::setChatHistorySyncCompleted(bool v) {
    setBool("ChatHistorySyncCompleted", v);
}
bool YXSettings::isChatHistorySyncCompleted() {
    return getBool("ChatHistorySyncCompleted");
}
void YXSettings::enablePasswordSHA(bool v) {
    setBool("PasswordSHAEnabled", v);
}
bool YXSettings::isPasswordSHAEnabled() {
    return getBool("PasswordSHAEnabled");
}
void YXSettings::setPresencePrivacyControl(std::optional<std::int64_t> v) {
    setNumber("ePresenceControl", v);
}
std::int64_t YXSettings::getPresencePrivacyControl() {
    return getInteger("ePresenceControl");
}
void YXSettings::setLastSeenPrivacyControl(std::optional<std::int64_t> v) {
    setNumber("eLastSeenControl", v);
}
std::int64_t YXSettings::getLastSeenPrivacyControl() {
    return getInteger("eLastSeenControl");
}
void YXSettings::setTypingPrivacyControl(std::optional<std::int64_t> v) {
    setNumber("eTypingControl", v);
}
std::int64_t YXSettings::getTypingPrivacyControl() {
    return getInteger("eTypingControl");
}
void YXSettings::setReadReceiptsPrivacyControl(bool v) {
    setBool("bReadReceipts", v);
}
bool YXSettings::getReadReceiptsPrivacyControl() {
    return getBool("bReadReceipts");
}
void YXSettings::setMuteAllNotification(bool v) {
    setBool("eMuteAllStatus", v);
}
bool YXSettings::getMuteAllNotificationStatus() {
    return getBool("eMuteAllStatus");
}
void YXSettings::setYXPreferredCodecForAppCalls(std::optional<std::string> v) {
    setString("PreferredCodecForAppCalls", std::move(v));
}
std::optional<std::string> YXSettings::getYXPreferredCodecForAppCalls() {
    return getString("PreferredCodecForAppCalls");
}
void YXSettings::setYXPreferredCodecForPSTNCalls(std::optional<std::string> v) {
    setString("PreferredCodecForPSTNCalls", std::move(v));
}
std::optional<std::string> YXSettings::getYXPreferredCodecForPSTNCalls() {
    return getString("PreferredCodecForPSTNCalls");
}
void YXSettings::setYXPreferredCodecForVideoCalls(std::optional<std::string> v) {
    setString("PreferredCodecForVideoCalls", std::move(v));
}
std::optional<std::string> YXSettings::getYXPreferredCodecForVideoCalls() {
    return getString("PreferredCodecForVideoCalls");
}
// isAutoDownloadEnabled() acts on this number; removing the entry makes it read as 0.
void YXSettings::setMediaDownloadSettings(std::optional<std::int64_t> v) {
    setNumber("eMediaDownloadSettings", v);
}
std::int64_t YXSettings::getMediaDownloadSettings() {
    return getInteger("eMediaDownloadSettings");
}
void YXSettings::enableArchiveChatSettings(bool v) {
    setBool("eArchiveChatSettings", v);
}
bool YXSettings::isArchiveChatSettingsEnabled() {
    return getBool("eArchiveChatSettings");
}
void YXSettings::setPreferredPTime(std::optional<std::string> v) {
    setString("PreferredPTime", std::move(v));
}
std::optional<std::string> YXSettings::getPreferredPTime() {
    return getString("PreferredPTime");
}

// Combines the provider's network status, the media download setting and the stored switch, and is
// worked out afresh on each call.
bool YXSettings::isAutoDownloadEnabled() {
    NetworkStatusProvider network;
    {
        Installed& i = installed();
        std::lock_guard lock(i.mutex);
        // Copied out so that the provider runs without the lock: if it called back into the
        // settings, it would block on the mutex this thread already held.
        network = i.network;
    }
    // The test is needed because calling an empty std::function throws.
    const YXNetworkStatus status = network ? network() : YXNetworkStatusNoInternet;

    const std::int64_t mode = getMediaDownloadSettings();
    // Mode 2 refuses on every network, before the status is looked at or written to the console.
    if (mode == 2) return false;
    switch (status) {
        case YXNetworkStatusWiFi:
            if (getMediaDownloadSettings() != 0) return false;
            yx::platform::console("############# Network Status : Connected to WiFi #############");
            break;
        case YXNetworkStatusCellular:
            yx::platform::console(
                "############# Network Status : Connected to 2G/3G #############");
            break;
        default:
            yx::platform::console("############# Network Status : No Internet #############");
            break;
    }
    // With no refusal above, the stored switch decides, and it is false if it was never set.
    return getBool("AutoDownload");
}

// Works from the kSettingKeys table, so a setting that is missing there, or not marked as Account,
// survives the reset.
void yx::config::resetAccountSettings() {
    for (const auto& key : kSettingKeys) {
        if (key.life != SettingLife::Account) continue;
        // Secrets need setSecret(): removing just the settings entry would leave the service's
        // copy, and the next read would return the old account's password.
        if (key.name == std::string_view(kPassword) || key.name == std::string_view(kSIPPassword)) {
            setSecret(key.name, std::nullopt);
            continue;
        }
        auto store = YXSettings::defaults();
        // These keys start out true for a new account. Removing them would make boolForKey() read
        // false in a store that has no default registered for them.
        if (key.fresh == Fresh::True)
            store->setObject(key.name, Value(true));
        else
            store->removeObject(key.name);
    }
    // One synchronize() covers all the plain keys changed in the loop; setSecret() has already
    // done its own.
    YXSettings::defaults()->synchronize();
}
