/*
 * Drives the static settings interface over replaceable stores and checks what reaches the file,
 * the Secret Service and the console. A setter writes through to the installed defaults store and
 * flushes it, while the two passwords go to the Secret Service when it answers and to the defaults
 * store when it does not. A password removed during an outage is remembered in the defaults store
 * and applied to the service later, by a read or at start-up. The store, the secret store and the
 * network provider are process-wide, so each test installs what it needs before the first set or
 * get. Reopening a file store on the same folder stands for a restart.
 */
#include "YXSettings.h"

#include "config/ConfigTestSupport.h"
#include "config/MemoryDefaults.h"
#include "config/PlistFileDefaults.h"
#include "config/SecretStore.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/WithoutRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using yx::Dictionary;
using yx::Value;
using S = YXSettings;
using Str = std::optional<std::string>;

// One key of the settings table: how to set a sample value, what the getter
// then returns (compared as a Value), what is stored under the key, and what
// the getter gives when the key is absent.
struct KeyRow {
    const char* key;
    std::function<void()> set;
    std::function<Value()> get;
    Value stored;
    Value absent;
};

// Turns a missing string into a null Value, so that a getter's result can be compared directly
// with the absent column of its row.
Value opt(const Str& s) {
    return s ? Value(*s) : Value();
}

// The sample is true because an absent key reads false; with false as the sample, a setter that
// stored nothing would still pass the getter check.
#define BOOL_ROW(key, setter, getter)                                                              \
    KeyRow {                                                                                       \
        key, [] { S::setter(true); }, [] { return Value(S::getter()); }, Value(true), Value(false) \
    }
// The sample is built from the key, "v-Email" for "Email", so a setter and getter wired to
// different keys cannot agree by chance.
#define STR_ROW(key, setter, getter)                                                      \
    KeyRow {                                                                              \
        key, [] { S::setter(std::string("v-") + key); }, [] { return opt(S::getter()); }, \
            Value(std::string("v-") + key), Value()                                       \
    }
// Both sides are widened to 64 bits, whatever width the getter returns. The sample must not be 0,
// since that is what an absent key reads.
#define INT_ROW(key, setter, getter, sample)                                             \
    KeyRow {                                                                             \
        key, [] { S::setter(sample); }, [] { return Value(std::int64_t(S::getter())); }, \
            Value(std::int64_t(sample)), Value(std::int64_t(0))                          \
    }

// The round-trip test compares the number of rows with the number of keys in the file, so each key
// appears once and a new setting needs a row here. Key strings are the stored names, spelling
// included, and need not match the method names. The resend count sample, 5000000000, does not fit
// in 32 bits, so it shows that the value is kept in 64.
std::vector<KeyRow> keyTable() {
    return {
        BOOL_ROW("AutoSignin", setAutoSignin, getAutoSignin),
        BOOL_ROW("AutoSIPSignin", setAutoSIPSignin, getAutoSIPSignin),
        STR_ROW("LoginId", setLoginId, getLoginId),
        STR_ROW("CountryCode", setCountryCode, getCountryCode),
        STR_ROW("Password", setPassword, getPassword),
        STR_ROW("SIPUsername", setSIPUsername, getSIPUsername),
        STR_ROW("SIPPassword", setSIPPassword, getSIPPassword),
        STR_ROW("SIPPhoneNumber", setSIPPhoneNumber, getSIPPhoneNumber),
        STR_ROW("SIPBrandPin", setSIPBrandPin, getSIPBrandPin),
        STR_ROW("ServerAddress", setSIPServerAddress, getSIPServerAddress),
        BOOL_ROW("PendingActivation", setPendingActivation, getPendingActivation),
        BOOL_ROW("PendingProfileInfo", setPendingProfileInfo, getPendingProfileInfo),
        INT_ROW("VerifcationCodeResendCount", setVerificationCodeResendCount,
                getVerificationCodeResendCount, std::int64_t{5000000000}),
        INT_ROW("StatusPrivacy", setStatusPrivacy, getStatusPrivacy, std::int32_t{2}),
        STR_ROW("FirstName", setFistName, getFirstName),
        STR_ROW("LastName", setLastName, getLastName),
        STR_ROW("Email", setEmail, getEmail),
        BOOL_ROW("AllContactsFlag", setAllContactsFlag, getAllContactsFlag),
        BOOL_ROW("PullGroupsPending", setPullGroupPending, getPullGroupPending),
        STR_ROW("DeviceToken", setRemoteDeviceToken, getRemoteDeviceToken),
        STR_ROW("DeviceID", setDeviceID, getDeviceID),
        STR_ROW("VoipDeviceToken", setVoipDeviceToken, getVoipDeviceToken),
        STR_ROW("BucketName", setBucketName, getBucketName),
        STR_ROW("PermanentFolderName", setPermanentFolderName, getPermanentFolderName),
        STR_ROW("TemporaryFolderName", setTemporaryFolderName, getTemporaryFolderName),
        STR_ROW("CallRecordingFolderName", setCallRecordingFolderName, getCallRecordingFolderName),
        STR_ROW("ProfileImagePath", setProfileImagePath, getProfileImagePath),
        STR_ROW("DisplayName", setDisplayName, getDisplayName),
        STR_ROW("StatusText", setStatusText, getStatusText),
        KeyRow{"DBVersion", [] { S::setDBVersion(11.0); },
               [] {
                   // This getter returns an optional number, so absence becomes a null Value here,
                   // where the integer rows would give 0.
                   auto v = S::getDBVersion();
                   return v ? Value(*v) : Value();
               },
               Value(11.0), Value()},
        BOOL_ROW("SaveToCameraRoll", enableSaveToCameraRoll, isSaveToCameraRollEnabled),
        // Read back only through the automatic-download decision (cellular, M = 0).
        KeyRow{"AutoDownload", [] { S::enableAutoDownload(true); },
               [] { return Value(S::isAutoDownloadEnabled()); }, Value(true), Value(false)},
        BOOL_ROW("CallHistorySyncCompleted", setCallHistorySyncCompleted,
                 isCallHistorySyncCompleted),
        BOOL_ROW("ChatHistorySyncCompleted", setChatHistorySyncCompleted,
                 isChatHistorySyncCompleted),
        BOOL_ROW("PasswordSHAEnabled", enablePasswordSHA, isPasswordSHAEnabled),
        INT_ROW("ePresenceControl", setPresencePrivacyControl, getPresencePrivacyControl, 1),
        INT_ROW("eLastSeenControl", setLastSeenPrivacyControl, getLastSeenPrivacyControl, 2),
        INT_ROW("eTypingControl", setTypingPrivacyControl, getTypingPrivacyControl, 1),
        BOOL_ROW("bReadReceipts", setReadReceiptsPrivacyControl, getReadReceiptsPrivacyControl),
        BOOL_ROW("eMuteAllStatus", setMuteAllNotification, getMuteAllNotificationStatus),
        STR_ROW("PreferredCodecForAppCalls", setYXPreferredCodecForAppCalls,
                getYXPreferredCodecForAppCalls),
        STR_ROW("PreferredCodecForPSTNCalls", setYXPreferredCodecForPSTNCalls,
                getYXPreferredCodecForPSTNCalls),
        STR_ROW("PreferredCodecForVideoCalls", setYXPreferredCodecForVideoCalls,
                getYXPreferredCodecForVideoCalls),
        INT_ROW("eMediaDownloadSettings", setMediaDownloadSettings, getMediaDownloadSettings, 1),
        BOOL_ROW("eArchiveChatSettings", enableArchiveChatSettings, isArchiveChatSettingsEnabled),
        STR_ROW("PreferredPTime", setPreferredPTime, getPreferredPTime),
    };
}

// Gives each test its own folder, a secret store that is unavailable and a fixed network status.
// setDefaults ignores null, so TearDown cannot uninstall the defaults store; a test must install
// its own before using the settings.
class YXSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Passwords stay in the settings store unless a test installs a Secret Service.
        yx::setSecretStore(yx::makeUnavailableSecretStore());
        // The table sets "eMediaDownloadSettings" to 1 and expects automatic download to read
        // true. Cellular allows modes 0 and 1, but WiFi allows only 0, so a WiFi status here would
        // fail the "AutoDownload" row.
        S::setNetworkStatusProvider([] { return YXNetworkStatusCellular; });
    }
    void TearDown() override {
        S::setNetworkStatusProvider(nullptr);
        yx::setSecretStore(nullptr);
    }

    // Builds a new store object over the same folder on each call and makes it current. A second
    // call therefore sees only what the setters have already flushed to disk, not what the earlier
    // object holds in memory.
    std::shared_ptr<yx::PlistFileDefaults> openFileStore() {
        auto store = std::make_shared<yx::PlistFileDefaults>(dir_ / "settings");
        S::setDefaults(store);
        return store;
    }

    // GoogleTest builds a new fixture for each test, so no settings file carries over from one
    // test to the next.
    yx::test::TempDir dir_{"yx-settings"};
};

TEST_F(YXSettingsTest, EveryKeyRoundTripsThroughTheFileUnderItsName) {
    openFileStore();
    const auto table = keyTable();
    // All the absent values are read before anything is set, since one setting can affect another
    // getter, as the download mode does for automatic download.
    for (const KeyRow& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.get(), row.absent);
    }
    // Every row is set before any is read back, so a setter that overwrites another row's key is
    // caught.
    for (const KeyRow& row : table) row.set();

    // A new store object reads what the file holds: the process restarting.
    auto reopened = openFileStore();
    const Dictionary onDisk = reopened->snapshot();
    // Equal sizes mean that no setter left an extra entry in the file; the loop below then shows
    // that each expected key is there.
    EXPECT_EQ(onDisk.size(), table.size());
    for (const KeyRow& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.get(), row.stored);
        const Value* stored = yx::find(onDisk, row.key);
        // Stops the test before the pointer is used if the key is missing.
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(*stored, row.stored);
    }
}

TEST_F(YXSettingsTest, EverySetterFlushesTheStore) {
    auto store = std::make_shared<yx::MemoryDefaults>();
    S::setDefaults(store);
    // The count is compared before and after each single setter, so one that fails to flush cannot
    // hide behind the others. A setter may flush more than once, hence greater-than.
    for (const KeyRow& row : keyTable()) {
        SCOPED_TRACE(row.key);
        const int before = store->synchronizeCount();
        row.set();
        EXPECT_GT(store->synchronizeCount(), before);
    }
}

TEST_F(YXSettingsTest, SettingNoValueRemovesTheKey) {
    auto store = openFileStore();
    for (const KeyRow& row : keyTable()) {
        // A null absent value picks out the string rows and "DBVersion"; boolean and integer rows
        // read false or 0 when absent and are skipped.
        if (!row.absent.isNull()) continue;  // only object-valued keys take "no value"
        SCOPED_TRACE(row.key);
        row.set();
    }
    S::setLoginId(std::nullopt);
    S::setPassword(std::nullopt);
    S::setSIPPassword(std::nullopt);
    S::setDBVersion(std::nullopt);
    S::setYXPreferredCodecForAppCalls(std::nullopt);
    // The loop above skipped this key because its absent value is 0, so here the removal meets a
    // key that was never stored. It must leave no entry and raise no error.
    S::setPresencePrivacyControl(std::nullopt);

    // Looks at the file through a new store, which shows that the removals were flushed and not
    // just made in memory.
    auto reopened = openFileStore();
    const Dictionary onDisk = reopened->snapshot();
    for (const char* key : {"LoginId", "Password", "SIPPassword", "DBVersion",
                            "PreferredCodecForAppCalls", "ePresenceControl"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(yx::find(onDisk, key), nullptr);
    }
    EXPECT_EQ(S::getLoginId(), std::nullopt);
    EXPECT_EQ(S::getPassword(), std::nullopt);
    EXPECT_EQ(S::getDBVersion(), std::nullopt);
    EXPECT_EQ(S::getPresencePrivacyControl(), 0);
    EXPECT_EQ(S::getEmail(), "v-Email");  // untouched keys stay
}

TEST_F(YXSettingsTest, FileIsPrivateAndReplacedWhole) {
    const auto folder = dir_ / "settings";
    std::filesystem::create_directories(folder);
    // Starts with a folder that others can read, so the 0700 check below shows that the store
    // tightens an existing folder as well as creating new ones privately.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    auto store = openFileStore();
    S::setLoginId("+15550100");
    // The second setter rewrites a file that already exists, so the checks below cover replacing
    // the file as well as creating it.
    S::setAutoSignin(true);

    EXPECT_EQ(yx::test::modeOf(folder), 0700u);
    EXPECT_EQ(yx::test::modeOf(store->filePath()), 0600u);
    // Only the file itself: no temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{yx::PlistFileDefaults::kFileName});
    // Binary property list on disk.
    EXPECT_EQ(yx::test::readFile(store->filePath()).substr(0, 8), "bplist00");
}

TEST_F(YXSettingsTest, FolderIsCreatedPrivate) {
    // Nothing has made the folder yet, unlike in the test above, so the store has to create it
    // with the right mode itself.
    auto store = openFileStore();
    S::setAutoSignin(true);
    EXPECT_EQ(yx::test::modeOf(dir_ / "settings"), 0700u);
    EXPECT_EQ(yx::test::modeOf(store->filePath()), 0600u);
}

TEST_F(YXSettingsTest, UnreadableFileIsKeptAsideAndDefaultsApply) {
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
    };
    const Case cases[] = {
        {"not a property list", [] { return std::string("LoginId=+15550100\n"); }},
        {"empty", [] { return std::string(); }},
        {"truncated binary",
         [] {
             // Cutting the data in half keeps the valid header but loses the trailer at the end,
             // which a binary property list needs to find its objects. The file looks right at
             // first and fails only on parsing.
             std::string full = yx::plist::toBinary(
                 {{"LoginId", Value("+15550100")}, {"AutoSignin", Value(true)}});
             return full.substr(0, full.size() / 2);
         }},
        {"root is not a dictionary",
         [] {
             // Well-formed XML and a valid property list, but its root is a string, so parsing
             // succeeds and the check on the root's type must reject it.
             return std::string(
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder; otherwise the ".corrupt" file of one case would still be
        // there for the next.
        yx::test::TempDir dir("yx-settings");
        const auto file = dir / yx::PlistFileDefaults::kFileName;
        const std::string bytes = c.bytes();
        yx::test::writeFile(file, bytes);

        // Capture starts before the store is built, so a message logged while the file is being
        // loaded is not missed.
        yx::test::LogCapture log;
        auto store = std::make_shared<yx::PlistFileDefaults>(dir.path());
        S::setDefaults(store);
        EXPECT_EQ(S::getLoginId(), std::nullopt);
        EXPECT_FALSE(S::getAutoSignin());
        // The bytes set aside must equal the input exactly, so that nothing the user had is lost,
        // even when the file is empty.
        EXPECT_EQ(
            yx::test::readFile(dir / (std::string(yx::PlistFileDefaults::kFileName) + ".corrupt")),
            bytes);
        // The bad file is moved, not copied: its old name stays free until the next setter writes
        // there.
        EXPECT_FALSE(std::filesystem::exists(file));
        // One message in total, although two getters have run by now: the problem is reported once
        // and not on each read.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(".corrupt"), std::string::npos);

        // The store goes on working and writes a sound file again.
        S::setLoginId("+15550199");
        // A second store has to parse the new file from disk, so the value cannot come from the
        // first store's memory.
        auto reopened = std::make_shared<yx::PlistFileDefaults>(dir.path());
        S::setDefaults(reopened);
        EXPECT_EQ(S::getLoginId(), "+15550199");
    }
}

// A file that is there but cannot be opened or read is no first run: it is
// logged as an error and never written over, whatever is set afterwards.
TEST_F(YXSettingsTest, FileThatCannotBeOpenedIsLoggedAndNeverOverwritten) {
    YX_RUN_WITHOUT_ROOT();  // the owner-only bits do not stop root
    // make puts something unreadable where the settings file belongs; check then examines what was
    // moved aside and must find the same thing.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> make;
        std::function<void(const std::filesystem::path& aside)> check;
    };
    const std::string saved =
        yx::plist::toBinary({{"LoginId", Value("+15550100")}, {"DBVersion", Value(6)}});
    // A link that points to its own name never resolves, so opening it fails. A directory can be
    // opened for reading on Linux, but reading from it fails, so the two cases stop at different
    // steps.
    std::vector<Case> cases = {
        {"symbolic link loop (ELOOP)",
         [](const auto& file) { std::filesystem::create_symlink(file.filename(), file); },
         [](const auto& aside) { EXPECT_TRUE(std::filesystem::is_symlink(aside)); }},
        {"read fails (EISDIR)", [](const auto& file) { std::filesystem::create_directory(file); },
         [](const auto& aside) { EXPECT_TRUE(std::filesystem::is_directory(aside)); }},
    };
    // These lambdas refer to saved, which is declared before the list and so outlives them.
    cases.push_back({"no permission (EACCES)",
                     [&](const auto& file) {
                         yx::test::writeFile(file, saved);
                         // With no permission bits even the owner cannot open the file, yet it can
                         // still be renamed, because that depends on the folder's permissions.
                         std::filesystem::permissions(file, std::filesystem::perms::none);
                     },
                     [&](const auto& aside) {
                         // The file keeps its empty mode when moved, so read permission has to be
                         // given back before its contents can be compared.
                         std::filesystem::permissions(aside, std::filesystem::perms::owner_read);
                         EXPECT_EQ(yx::test::readFile(aside), saved);
                     }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yx::test::TempDir dir("yx-settings");
        const auto file = dir / yx::PlistFileDefaults::kFileName;
        c.make(file);

        yx::test::LogCapture log;
        S::setDefaults(std::make_shared<yx::PlistFileDefaults>(dir.path()));
        // This write is the one that would destroy the earlier file if the store had treated the
        // failed open as an empty start.
        S::setLoginId("+15550199");
        ASSERT_FALSE(log.lines().empty()) << "the failure is logged";
        EXPECT_NE(log.lines()[0].find("ERROR"), std::string::npos) << log.lines()[0];
        // The message has to name the settings file's full path, so that a reader of the log can
        // find what went wrong.
        EXPECT_NE(log.lines()[0].find(file.string()), std::string::npos) << log.lines()[0];
        const auto aside = dir / (std::string(yx::PlistFileDefaults::kFileName) + ".unreadable");
        c.check(aside);
        EXPECT_EQ(S::getLoginId(), "+15550199") << "the store goes on working";
    }
}

TEST_F(YXSettingsTest, StatusPrivacyIsA32BitValueAndSurvivesARestart) {
    openFileStore();
    S::setStatusPrivacy(2);
    EXPECT_EQ(S::getStatusPrivacy(), 2);
    auto reopened = openFileStore();
    EXPECT_EQ(S::getStatusPrivacy(), 2);
    // The snapshot is kept in a variable so that the pointer from find stays valid while it is
    // read below.
    const Dictionary onDisk = reopened->snapshot();
    const Value* v = yx::find(onDisk, "StatusPrivacy");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->asInt32(), 2);
}

TEST_F(YXSettingsTest, SetDefaultsRedirectsEveryOperation) {
    auto first = std::make_shared<yx::MemoryDefaults>();
    auto second = std::make_shared<yx::MemoryDefaults>();
    S::setDefaults(first);
    S::setLoginId("+15550100");
    S::setDefaults(second);
    EXPECT_EQ(S::defaults(), second);
    // The second store is empty, so a value here would mean that the settings kept a copy of their
    // own outside the store.
    EXPECT_EQ(S::getLoginId(), std::nullopt);
    S::setEmail("a@example.test");
    // The earlier store must not receive writes made after the switch; the next line shows where
    // this one went.
    EXPECT_EQ(yx::find(first->snapshot(), "Email"), nullptr);
    EXPECT_EQ(yx::getString(second->snapshot(), "Email"), "a@example.test");
    S::setDefaults(nullptr);  // ignored
    EXPECT_EQ(S::defaults(), second);
}

// Mode and flag must both allow the download: WiFi needs mode 0, while cellular and no Internet
// accept 0 or 1. With mode 1 and the flag on, cellular gives true and WiFi gives false. The status
// line is printed when the mode fits the network, even if the flag then says no; a mode that does
// not fit prints nothing.
TEST_F(YXSettingsTest, AutoDownloadDecisionTable) {
    constexpr YXNetworkStatus NoNet = YXNetworkStatusNoInternet, WiFi = YXNetworkStatusWiFi,
                              Cell = YXNetworkStatusCellular;
    struct Case {
        YXNetworkStatus status;
        std::optional<std::int64_t> mode;  // "eMediaDownloadSettings"; nullopt: absent (reads 0)
        std::optional<bool> autoDownload;  // "AutoDownload"; nullopt: absent (reads false)
        bool want;
        const char* consoleLine;  // nullptr: none
    };
    const char* wifi = "############# Network Status : Connected to WiFi #############";
    const char* cell = "############# Network Status : Connected to 2G/3G #############";
    const char* none = "############# Network Status : No Internet #############";
    const Case cases[] = {
        {WiFi, 0, true, true, wifi},
        {WiFi, 0, false, false, wifi},
        {WiFi, std::nullopt, true, true, wifi},
        {WiFi, 0, std::nullopt, false, wifi},
        {WiFi, 1, true, false, nullptr},
        {WiFi, 3, true, false, nullptr},
        {WiFi, 2, true, false, nullptr},
        {Cell, 0, true, true, cell},
        {Cell, 1, true, true, cell},
        {Cell, 1, false, false, cell},
        {Cell, 2, true, false, nullptr},
        {NoNet, 0, true, true, none},
        {NoNet, 1, true, true, none},
        {NoNet, 1, false, false, none},
        {NoNet, 2, true, false, nullptr},
        {YXNetworkStatus(7), 1, true, true, none},  // an unknown status reads as no Internet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "status " << c.status << " M "
                     << (c.mode ? std::to_string(*c.mode) : "absent") << " A "
                     << (c.autoDownload ? std::to_string(*c.autoDownload) : "absent"));
        // A new store for each case makes "absent" real: a mode or flag set by the previous case
        // would otherwise still be read.
        S::setDefaults(std::make_shared<yx::MemoryDefaults>());
        if (c.mode) S::setMediaDownloadSettings(*c.mode);
        if (c.autoDownload) S::enableAutoDownload(*c.autoDownload);
        // The status is copied into the lambda, so the provider stays valid after the loop has
        // moved on.
        S::setNetworkStatusProvider([s = c.status] { return s; });

        // Started after the setters, so only output from the decision itself is compared.
        yx::test::ConsoleCapture console;
        EXPECT_EQ(S::isAutoDownloadEnabled(), c.want);
        EXPECT_EQ(console.lines(), c.consoleLine ? std::vector<std::string>{c.consoleLine}
                                                 : std::vector<std::string>{});
    }
}

TEST_F(YXSettingsTest, AutoDownloadWithoutANetworkSourceReadsNoInternet) {
    S::setDefaults(std::make_shared<yx::MemoryDefaults>());
    S::setNetworkStatusProvider(nullptr);
    // Mode 1 tells the networks apart: WiFi would give false. The console line then separates no
    // Internet from cellular, which gives the same true.
    S::setMediaDownloadSettings(1);
    S::enableAutoDownload(true);
    yx::test::ConsoleCapture console;
    EXPECT_TRUE(S::isAutoDownloadEnabled());
    EXPECT_TRUE(console.hasLine("############# Network Status : No Internet #############"));
}

// An in-memory Secret Service; `up` may be flipped while other threads use it.
class FakeSecretStore : public yx::SecretStore {
  public:
    // The wait comes before the lock, so other calls can run while this one travels. Availability
    // is checked on arrival, so a call begun while the service was up can still fail.
    bool store(std::string_view key, std::string_view secret) override {
        roundTrip();
        std::lock_guard lock(mutex_);
        if (!up) return false;
        items[std::string(key)] = std::string(secret);
        return true;
    }
    // Tells "no such secret" from "cannot say". The settings need the difference, since an outage
    // must not be taken for a removal. Lookups do not wait, unlike store and clear.
    yx::SecretLookup lookup(std::string_view key) override {
        std::lock_guard lock(mutex_);
        if (!up) return yx::SecretLookup::unavailable();
        auto it = items.find(std::string(key));
        return it != items.end() ? yx::SecretLookup::found(it->second) : yx::SecretLookup::absent();
    }
    // Clearing a key that is not there succeeds, so a removal can be repeated without being
    // reported as a failure.
    bool clear(std::string_view key) override {
        roundTrip();
        std::lock_guard lock(mutex_);
        if (!up) return false;
        items.erase(std::string(key));
        return true;
    }
    // Atomic because tests flip it without holding the mutex.
    std::atomic<bool> up{true};
    // How long a store or clear travels before the service acts on it; set
    // before other threads start.
    std::chrono::microseconds latency{0};
    std::map<std::string, std::string> items;  // read by tests only while no other thread runs

  private:
    // With the default of zero nothing sleeps, so only tests that set a latency pay for it.
    void roundTrip() const {
        if (latency.count() > 0) std::this_thread::sleep_for(latency);
    }
    std::mutex mutex_;
};

TEST_F(YXSettingsTest, SecretsGoToTheSecretServiceAndNotToTheFile) {
    auto secrets = std::make_shared<FakeSecretStore>();
    yx::setSecretStore(secrets);
    auto store = openFileStore();
    yx::test::LogCapture log;

    S::setPassword("hunter2");
    S::setSIPPassword("sip-pass");
    S::setLoginId("+15550100");

    EXPECT_EQ(S::getPassword(), "hunter2");
    EXPECT_EQ(S::getSIPPassword(), "sip-pass");
    EXPECT_EQ(secrets->items["Password"], "hunter2");
    EXPECT_EQ(secrets->items["SIPPassword"], "sip-pass");
    // A binary property list keeps ASCII strings as plain bytes, so a search of the raw file would
    // find a password that had been written there.
    const std::string file = yx::test::readFile(store->filePath());
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_EQ(file.find("sip-pass"), std::string::npos);
    // An empty log also means that the settings did not report falling back to the file.
    EXPECT_TRUE(log.lines().empty());

    S::setPassword(std::nullopt);
    // With the service up the removal reaches it at once, before any getter is called.
    EXPECT_EQ(secrets->items.count("Password"), 0u);
    EXPECT_EQ(S::getPassword(), std::nullopt);
}

TEST_F(YXSettingsTest, WithoutASecretServiceSecretsStayInThePrivateFileWithOneWarning) {
    auto store = openFileStore();
    yx::test::LogCapture log;
    S::setPassword("hunter2");
    S::setSIPPassword("sip-pass");

    EXPECT_EQ(S::getPassword(), "hunter2");
    EXPECT_EQ(S::getSIPPassword(), "sip-pass");
    // Reads through a new store, which shows that the password is really in the file and not just
    // in the first store's memory.
    EXPECT_EQ(yx::getString(openFileStore()->snapshot(), "Password"), "hunter2");
    EXPECT_EQ(yx::test::modeOf(store->filePath()), 0600u);
    const auto lines = log.lines();
    // Two passwords were stored but only one line is logged, and the checks below make sure that
    // it gives away neither of them.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
    EXPECT_EQ(lines[0].find("sip-pass"), std::string::npos);
}

TEST_F(YXSettingsTest, NewestSecretWinsAcrossSecretServiceOutages) {
    auto secrets = std::make_shared<FakeSecretStore>();
    yx::setSecretStore(secrets);
    auto store = std::make_shared<yx::MemoryDefaults>();
    S::setDefaults(store);

    S::setPassword("one");  // Secret Service up
    secrets->up = false;
    S::setPassword("two");  // down: kept in the settings store
    secrets->up = true;
    // Both places now hold a value. The copy in the settings store exists only because a later
    // write could not reach the service, so it has to win.
    EXPECT_EQ(S::getPassword(), "two");  // not the older "one" still in the Secret Service
    S::setPassword("three");             // up again: the plain copy goes away
    EXPECT_EQ(yx::find(store->snapshot(), "Password"), nullptr);
    // With the plain copy gone, this value can only come from the Secret Service.
    EXPECT_EQ(S::getPassword(), "three");
}

TEST_F(YXSettingsTest, RemovedSecretStaysRemovedWhenTheSecretServiceReturns) {
    using Setter = void (*)(std::optional<std::string>);
    using Getter = std::optional<std::string> (*)();
    // Plain function pointers let the same steps run for both passwords, so neither can be handled
    // differently by mistake.
    struct Secret {
        const char* key;
        Setter set;
        Getter get;
    };
    // Where the secret was when it was removed with the Secret Service down.
    struct Case {
        const char* name;
        bool newestInFile;  // the newest value went to the file (an older one in the service)
        bool restart;       // the process restarts between removal and the service's return
    };
    const Secret secretsUnderTest[] = {{"Password", S::setPassword, S::getPassword},
                                       {"SIPPassword", S::setSIPPassword, S::getSIPPassword}};
    const Case cases[] = {
        {"kept in the service", false, false},
        {"newest kept in the file", true, false},
        {"kept in the service, removed before a restart", false, true},
    };
    for (const Secret& secret : secretsUnderTest) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << secret.key << ": " << c.name);
            yx::test::TempDir dir("yx-settings");
            auto secrets = std::make_shared<FakeSecretStore>();
            yx::setSecretStore(secrets);
            auto store = std::make_shared<yx::PlistFileDefaults>(dir.path());
            S::setDefaults(store);

            // Stored while the service is up, so every case starts with a copy there that the
            // later removal cannot reach.
            secret.set("old-secret");
            secrets->up = false;
            // Now there are two copies: the older one in the service and this one in the file.
            // Removing only the file's copy would bring the older one back when the service
            // returns.
            if (c.newestInFile) secret.set("newer-secret");
            // The service cannot take the removal, so the settings drop the copy in the file, if
            // there is one, and note that a removal is still owed.
            secret.set(std::nullopt);
            EXPECT_EQ(secret.get(), std::nullopt);
            // The removal is remembered without any secret in the file.
            const std::string file = yx::test::readFile(store->filePath());
            // Both values set so far end in "-secret", so one search covers the old and the newer
            // one.
            EXPECT_EQ(file.find("-secret"), std::string::npos);

            // The new store has only the file to go by, so the owed removal must have been written
            // there and not just held in memory.
            if (c.restart) S::setDefaults(std::make_shared<yx::PlistFileDefaults>(dir.path()));
            secrets->up = true;
            // This read finds the service back and applies the owed removal, so it has to come
            // before the check of the service's items.
            EXPECT_EQ(secret.get(), std::nullopt);
            EXPECT_EQ(secrets->items.count(secret.key), 0u);  // applied to the service too
            EXPECT_EQ(secret.get(), std::nullopt);

            // A value set afterwards is not undone by the removal that went before.
            secret.set("fresh-secret");
            EXPECT_EQ(secret.get(), "fresh-secret");
            // The second read matters: if the first one still applied an old removal, the new
            // value would be lost only now.
            EXPECT_EQ(secret.get(), "fresh-secret");
        }
    }
}

TEST_F(YXSettingsTest, SecretSetAfterAnUnappliedRemovalWins) {
    auto secrets = std::make_shared<FakeSecretStore>();
    yx::setSecretStore(secrets);
    S::setDefaults(std::make_shared<yx::MemoryDefaults>());

    S::setPassword("one");
    secrets->up = false;
    S::setPassword(std::nullopt);
    // The store now holds a new value while the removal of the older one is still owed. Setting
    // the value must not cancel that removal, or the service would keep "one".
    S::setPassword("two");  // still down: kept in the settings store
    secrets->up = true;
    // Returns the plain copy and also clears the older secret in the service, which the next check
    // relies on.
    EXPECT_EQ(S::getPassword(), "two");
    EXPECT_EQ(secrets->items.count("Password"), 0u);  // the older "one" is gone all the same
    S::setPassword("three");
    EXPECT_EQ(S::getPassword(), "three");
    // With the service up and nothing owed any more, the new value is stored there again.
    EXPECT_EQ(secrets->items["Password"], "three");
}

// A Secret Service whose calls log, as the real one does when it fails.
class LoggingSecretStore : public yx::SecretStore {
  public:
    // The key is a string view and need not end in a null character, so it is printed with an
    // explicit length.
    bool store(std::string_view key, std::string_view) override {
        YX_LOG("secret store of %.*s failed", int(key.size()), key.data());
        return false;
    }
    // Reports unavailable, so the settings treat the service as down and not as having no such
    // secret.
    yx::SecretLookup lookup(std::string_view) override { return yx::SecretLookup::unavailable(); }
    bool clear(std::string_view key) override {
        YX_LOG("secret clear of %.*s failed", int(key.size()), key.data());
        return false;
    }
};

// The log sink is host code: a sink that calls back into the settings from
// inside a log call made while a settings lock is held must not deadlock.
TEST_F(YXSettingsTest, ALogSinkMayCallBackIntoTheSettings) {
    struct Case {
        const char* name;
        std::function<void()> operation;  // logs under a settings lock
    };
    const Case cases[] = {
        {"a flush that fails", [] { S::setLoginId("+15550100"); }},
        {"a Secret Service that fails", [] { S::setPassword("hunter2"); }},
        {"a removal the Secret Service cannot take", [] { S::setSIPPassword(std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yx::test::TempDir dir("yx-settings");
        // A settings folder that cannot be made: its parent is a file.
        yx::test::writeFile(dir / "file", "");
        // A folder cannot be created below a regular file, so every flush to this store fails and
        // logs.
        S::setDefaults(std::make_shared<yx::PlistFileDefaults>(dir / "file" / "settings"));
        yx::setSecretStore(std::make_shared<LoggingSecretStore>());

        // Shared ownership keeps the counter, and the flag below, alive for a worker that is still
        // stuck after this test has returned.
        auto calledBack = std::make_shared<std::atomic<int>>(0);
        yx::log::setSink([calledBack](const yx::log::Record&) {
            // fetch_add returns the earlier count, so the first call sees 0 and goes on. The calls
            // below can log again through the same failing stores, and those nested calls return
            // here.
            if (calledBack->fetch_add(1) > 0) return;  // once, or it would log without end
            // Calls both a setter and a getter, so a lock held during the log call would block
            // whichever of them needs it.
            S::setEmail("a@example.test");
            (void)S::getPassword();
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The operation runs on its own thread so that a deadlock blocks the worker and not the
        // test. It is copied in because cases is gone once the test returns early.
        std::thread worker([op = c.operation, done] {
            op();
            *done = true;
        });
        const bool finished = yx::test::waitUntil([&] { return done->load(); });
        EXPECT_TRUE(finished) << "deadlocked with the sink calling back";
        if (!finished) {
            // Joining would hang as well, and destroying a thread that is neither joined nor
            // detached ends the program at once.
            worker.detach();  // stuck for good; the process ends with the failure
            return;
        }
        worker.join();
        // Removed after the worker has finished and before the next case sets up its stores, so
        // that case starts without this sink.
        yx::log::setSink(nullptr);
        // Shows that the operation did log; without a call to the sink the case would pass without
        // testing anything.
        EXPECT_GT(calledBack->load(), 0);
    }
}

// A reader applying a pending removal while another thread stores a new secret
// must never clear the new one.
TEST(YXSettingsConcurrency, APendingRemovalNeverClearsASecretStoredMeanwhile) {
    auto secrets = std::make_shared<FakeSecretStore>();
    // Makes each store and clear take at least 200 microseconds, which widens the time in which a
    // clear and a store can overlap.
    secrets->latency = std::chrono::microseconds(200);
    yx::setSecretStore(secrets);
    S::setDefaults(std::make_shared<yx::MemoryDefaults>());

    std::atomic<bool> stop{false};
    // Each read may find an owed removal and send a clear, which is the call that must not land
    // after the new secret has been stored.
    std::thread reader([&] {
        while (!stop) (void)S::getPassword();
    });
    int lost = 0;
    // Each round owes a removal, brings the service back and stores a new value at once. If the
    // reader's clear began first but arrived after the store, the new value would vanish. The loop
    // ends at the first loss.
    for (int i = 0; i < 200 && lost == 0; ++i) {
        secrets->up = false;
        S::setPassword(std::nullopt);  // owed to the service
        secrets->up = true;
        // A different value in each round, so a secret left from an earlier round cannot pass for
        // the new one.
        const std::string value = "secret-" + std::to_string(i);
        S::setPassword(value);
        // Longer than a round trip: a clear that was under way has landed by now.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (S::getPassword() != value) ++lost;
    }
    stop = true;
    // The reader must be finished before the secret store is replaced and the local flag it refers
    // to goes away.
    reader.join();
    EXPECT_EQ(lost, 0);
    yx::setSecretStore(nullptr);
}

TEST(YXSettingsShared, SharedInstanceRegistersThePullGroupsFallback) {
    yx::test::TempDir dir("yx-settings");
    // Set before sharedInstance is called, because the standard store takes its folder from this
    // variable and the application id.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1), 0);
    yx::platform::Paths::setApplicationId("settings-test");
    yx::setSecretStore(yx::makeUnavailableSecretStore());

    S::setDefaults(std::make_shared<yx::MemoryDefaults>());
    // Before sharedInstance the key reads false, like any other absent flag. The same getter gives
    // true further down with nothing stored, so that change comes from sharedInstance.
    EXPECT_FALSE(S::getPullGroupPending());
    S::sharedInstance();
    EXPECT_EQ(&S::sharedInstance(), &S::sharedInstance());

    // sharedInstance installed the standard store, under the user's configuration folder.
    const auto file = dir / "settings-test" / yx::PlistFileDefaults::kFileName;
    // The settings keep the store alive, so the raw pointer stays valid here. The cast gives null
    // if another kind of store is installed.
    auto* standard = dynamic_cast<yx::PlistFileDefaults*>(S::defaults().get());
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->filePath(), file);
    EXPECT_TRUE(S::getPullGroupPending());
    S::setPullGroupPending(false);
    EXPECT_FALSE(S::getPullGroupPending());  // a stored value wins over the fallback

    // The fallback is never written; the value that was set is.
    yx::PlistFileDefaults reread(file.parent_path());
    // Comparing the whole dictionary shows that only the stored false was written, with neither
    // the fallback's true nor any other key.
    EXPECT_EQ(reread.snapshot(), (Dictionary{{"PullGroupsPending", Value(false)}}));
    EXPECT_EQ(yx::test::modeOf(file), 0600u);
    EXPECT_EQ(yx::test::modeOf(file.parent_path()), 0700u);
}

// Plays two runs in one process: the first uses a store placed by hand in the folder where
// sharedInstance will look, and the second begins with the sharedInstance call.
TEST(YXSettingsShared, StartUpAppliesARemovalOwedFromAnEarlierRun) {
    yx::test::TempDir dir("yx-settings");
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1), 0);
    yx::platform::Paths::setApplicationId("settings-test");
    const auto folder = dir / "settings-test";
    auto secrets = std::make_shared<FakeSecretStore>();
    yx::setSecretStore(secrets);

    // An earlier run removed the password while the Secret Service was down.
    S::setDefaults(std::make_shared<yx::PlistFileDefaults>(folder));
    // The service is up, so the password goes there and not to the file.
    S::setPassword("old-secret");
    secrets->up = false;
    // The service is down, so all that can be recorded is a note in the settings file that the
    // removal is owed.
    S::setPassword(std::nullopt);

    // This run starts with the service back, and nobody asks for the password.
    secrets->up = true;
    // Installs a new store that reads the note from the file and applies the removal. No getter is
    // called before the check, so a read cannot have done it.
    S::sharedInstance();
    EXPECT_EQ(secrets->items.count("Password"), 0u);
    // An empty dictionary means that the note was deleted once the service had taken the removal,
    // so later runs will not repeat it.
    EXPECT_EQ(yx::PlistFileDefaults(folder).snapshot(), Dictionary{});  // nothing more owed
    yx::setSecretStore(nullptr);
}

}  // namespace
