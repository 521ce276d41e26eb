/*
 * Drives YXConfiguration with property lists written to temporary folders and with an in-memory
 * settings store, then compares its getters and console output with expected values. The first
 * test is a table: a row edits a complete file and a complete expectation side by side, so it
 * states just what differs. The tests after it cover what a single load cannot show: exact console
 * text, persisted codecs changed after loading, reloading, switches read at use, path keys and the
 * shared instance. The settings store is set through a static call, so a test installs its own
 * before it loads or reads a configuration.
 */
#include "YXConfiguration.h"

#include "YXSettings.h"
#include "config/ConfigTestSupport.h"
#include "config/MemoryDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using yx::Dictionary;
using yx::Value;
using yx::test::PlistForm;
using Str = std::optional<std::string>;

// Both texts are complete console lines: the table looks for them one at a time, while the console
// test compares the whole output with them in place.
constexpr const char* kNoFileLine = "ERROR : No configuration plist";
constexpr const char* kNoKeyLine = "ERROR : ApplicationKey not configured";

// Gives a usable value for the keys the table edits, chosen to differ from what the loader falls
// back to: port 5223 against 8050, codecs PCMA, PCMU and VP8 against OPUS, G729 and OPUS, switches
// true against false. Keep that difference when changing a value, or a row that removes the key
// would pass without proving anything. The result is a new dictionary per call, so edits stay
// within one row.
Dictionary fullFile() {
    return {
        {"YXApplicationKey", Value("key-123")},
        {"YXApplicationName", Value("Acme")},
        {"YXContactPermissionPrompt", Value("AskFirst")},
        {"YXAutoLoginEnabled", Value(true)},
        {"YXProductionEnvironment", Value(true)},
        {"YXNativeContactsEnabled", Value(true)},
        {"YXCloudConfiguration", Value(Dictionary{
                                     {"YXCloudAddress", Value("chat.example.test")},
                                     {"YXCloudPort", Value(std::int64_t{5223})},
                                     {"YXPreferredCodecForAppCalls", Value("PCMA")},
                                     {"YXPreferredCodecForPSTNCalls", Value("PCMU")},
                                     {"YXPreferredCodecForVideoCalls", Value("VP8")},
                                     {"YXDisableContactValidation", Value(true)},
                                 })},
    };
}

// Returns a reference into root, so edits land in the dictionary that is later written out. Root
// must still hold a dictionary under YXCloudConfiguration; the rows that erase or replace that
// entry therefore edit root directly.
Dictionary& cloud(Dictionary& root) {
    return *root["YXCloudConfiguration"].dictPtr();
}

// What the getters return.
struct Expect {
    // An empty optional and an empty string are different results here: a missing application key
    // reads as nullopt, while a key present as "" reads as "".
    Str appName, appKey, permission, address;
    std::int64_t port = 0;
    Str appCodec, pstnCodec, videoCodec;
    bool disableValidation = false, autoLogin = false, native = false, production = true;
    // Compared in both directions: false requires that the line was not printed.
    bool noFileLines = false, noKeyLines = false;
};

// Matches fullFile() value by value, so the two have to change together. The initialisers are
// positional and must follow the member order of Expect; name and key, or two of the four
// switches, could be swapped without a compile error.
Expect fullExpect() {
    return {"Acme", "key-123", "AskFirst", "chat.example.test",
            5223,   "PCMA",    "PCMU",     "VP8",
            true,   true,      true,       true,
            false,  false};
}

// The state without a usable file is not the same as that of a file with no entries. Here the key
// is "" rather than nullopt, the address is "" with port 0 rather than the default proxy with
// 8050, and the app codec is G729 rather than OPUS. The PSTN and video codecs stay nullopt.
// noKeyLines stays false, because a missing file is reported without a further complaint about the
// key.
Expect noFileExpect() {
    Expect e;
    e.appName = "VudEVE";
    e.appKey = "";
    e.permission = "YXContactPermissionAutomatic";
    e.address = "";
    e.port = 0;
    e.appCodec = "G729";
    e.production = true;
    e.noFileLines = true;
    return e;
}

// Only Xml and Binary write the row's edited dictionary. Empty, Garbage and ArrayRoot write fixed
// content, and their rows expect exactly what None gives.
enum class FileKind { None, Xml, Binary, Empty, Garbage, ArrayRoot };

// The expectation is built in two steps: fromNoFile picks the base, then editExpect changes it.
// The file and the persisted settings are separate inputs, which lets a row set them against each
// other.
struct Row {
    const char* name;
    FileKind kind;
    std::function<void(Dictionary&)> editFile;  // applied to fullFile()
    Dictionary persisted;                       // settings store contents
    bool fromNoFile;                            // expectations start from the no-file defaults
    std::function<void(Expect&)> editExpect;
};

// These do nothing, but a row without edits needs them: calling an empty std::function throws
// std::bad_function_call.
void none(Dictionary&) {}
void same(Expect&) {}

// Runs the rows through one load each, checking all the values after it, so a row also proves that
// its edit left the other values alone.
TEST(YXConfiguration, LoadTable) {
    // The store's keys lack the YX prefix that the file's keys carry. The values occur neither in
    // fullFile() nor among the defaults, so a getter returning ISAC can only have taken it from
    // the store.
    const Dictionary persistedCodecs{{"PreferredCodecForAppCalls", Value("ISAC")},
                                     {"PreferredCodecForPSTNCalls", Value("GSM")},
                                     {"PreferredCodecForVideoCalls", Value("H264")}};
    // The row lambdas capture this by reference, so it has to be declared before the rows and live
    // as long as they do.
    const std::string proxy = YXConfiguration::kDefaultProxyHost;

    // Address and port fall back as a pair: without a usable address the file's 5223 is dropped as
    // well, giving the default proxy and 8050. With an address but no usable port the result is 0,
    // not 8050. A port may be text or real, so " 5061 " gives 5061 and 5062.0 gives 5062, but
    // "https" and true give 0. Switches are stricter: integer 1 and the text "YES" both count as
    // false.
    const Row rows[] = {
        {"no file", FileKind::None, none, {}, true, same},
        {"no file, codecs persisted", FileKind::None, none, persistedCodecs, true,
         [](Expect& e) { e.appCodec = "ISAC", e.pstnCodec = "GSM", e.videoCodec = "H264"; }},
        {"empty file", FileKind::Empty, none, {}, true, same},
        {"not a property list", FileKind::Garbage, none, {}, true, same},
        {"root is a list", FileKind::ArrayRoot, none, {}, true, same},
        {"full, XML", FileKind::Xml, none, {}, false, same},
        {"full, binary", FileKind::Binary, none, {}, false, same},
        {"codecs persisted win", FileKind::Binary, none, persistedCodecs, false,
         [](Expect& e) { e.appCodec = "ISAC", e.pstnCodec = "GSM", e.videoCodec = "H264"; }},
        {"persisted empty codec counts as missing",
         FileKind::Xml,
         none,
         {{"PreferredCodecForAppCalls", Value("")}, {"PreferredCodecForVideoCalls", Value("")}},
         false,
         same},
        {"no cloud dictionary",
         FileKind::Xml,
         [](Dictionary& d) { d.erase("YXCloudConfiguration"); },
         {},
         false,
         [&](Expect& e) {
             // Losing the cloud dictionary affects just the values stored inside it; name, key,
             // permission and the top-level switches keep the values from the file.
             e.address = proxy, e.port = 8050;
             e.appCodec = "OPUS", e.pstnCodec = "G729", e.videoCodec = "OPUS";
             e.disableValidation = false;
         }},
        {"cloud configuration of wrong type",
         FileKind::Xml,
         [](Dictionary& d) { d["YXCloudConfiguration"] = Value("chat.example.test"); },
         {},
         false,
         [&](Expect& e) {
             // A string in place of the dictionary has the same effect as no entry at all, even
             // though the string looks like an address.
             e.address = proxy, e.port = 8050;
             e.appCodec = "OPUS", e.pstnCodec = "G729", e.videoCodec = "OPUS";
             e.disableValidation = false;
         }},
        {"port without address",
         FileKind::Xml,
         [](Dictionary& d) { cloud(d).erase("YXCloudAddress"); },
         {},
         false,
         [&](Expect& e) { e.address = proxy, e.port = 8050; }},
        {"empty address",
         FileKind::Xml,
         [](Dictionary& d) { cloud(d)["YXCloudAddress"] = Value(""); },
         {},
         false,
         [&](Expect& e) { e.address = proxy, e.port = 8050; }},
        {"address of wrong type",
         FileKind::Binary,
         [](Dictionary& d) { cloud(d)["YXCloudAddress"] = Value(std::int64_t{7}); },
         {},
         false,
         [&](Expect& e) { e.address = proxy, e.port = 8050; }},
        {"port missing",
         FileKind::Xml,
         [](Dictionary& d) { cloud(d).erase("YXCloudPort"); },
         {},
         false,
         [](Expect& e) { e.port = 0; }},
        {"port as text",
         FileKind::Xml,
         [](Dictionary& d) { cloud(d)["YXCloudPort"] = Value(" 5061 "); },
         {},
         false,
         [](Expect& e) { e.port = 5061; }},
        {"port as text without a number",
         FileKind::Xml,
         [](Dictionary& d) { cloud(d)["YXCloudPort"] = Value("https"); },
         {},
         false,
         [](Expect& e) { e.port = 0; }},
        {"port as real",
         FileKind::Binary,
         [](Dictionary& d) { cloud(d)["YXCloudPort"] = Value(5062.0); },
         {},
         false,
         [](Expect& e) { e.port = 5062; }},
        {"port of wrong type",
         FileKind::Binary,
         [](Dictionary& d) { cloud(d)["YXCloudPort"] = Value(true); },
         {},
         false,
         [](Expect& e) { e.port = 0; }},
        {"application key empty",
         FileKind::Xml,
         [](Dictionary& d) { d["YXApplicationKey"] = Value(""); },
         {},
         false,
         [](Expect& e) { e.appKey = "", e.noKeyLines = true; }},
        {"application key missing",
         FileKind::Xml,
         [](Dictionary& d) { d.erase("YXApplicationKey"); },
         {},
         false,
         [](Expect& e) { e.appKey = std::nullopt, e.noKeyLines = true; }},
        {"application key of wrong type",
         FileKind::Binary,
         [](Dictionary& d) { d["YXApplicationKey"] = Value(std::int64_t{123}); },
         {},
         false,
         [](Expect& e) { e.appKey = std::nullopt, e.noKeyLines = true; }},
        {"application name missing",
         FileKind::Xml,
         [](Dictionary& d) { d.erase("YXApplicationName"); },
         {},
         false,
         [](Expect& e) { e.appName = std::nullopt; }},
        {"application name of wrong type",
         FileKind::Xml,
         [](Dictionary& d) { d["YXApplicationName"] = Value(true); },
         {},
         false,
         [](Expect& e) { e.appName = std::nullopt; }},
        {"permission option missing",
         FileKind::Xml,
         [](Dictionary& d) { d.erase("YXContactPermissionPrompt"); },
         {},
         false,
         [](Expect& e) { e.permission = std::nullopt; }},
        {"production missing selects development",
         FileKind::Xml,
         [](Dictionary& d) { d.erase("YXProductionEnvironment"); },
         {},
         false,
         [](Expect& e) { e.production = false; }},
        {"production as text",
         FileKind::Xml,
         [](Dictionary& d) { d["YXProductionEnvironment"] = Value("YES"); },
         {},
         false,
         [](Expect& e) { e.production = false; }},
        {"auto login missing",
         FileKind::Xml,
         [](Dictionary& d) { d.erase("YXAutoLoginEnabled"); },
         {},
         false,
         [](Expect& e) { e.autoLogin = false; }},
        {"auto login as integer",
         FileKind::Binary,
         [](Dictionary& d) { d["YXAutoLoginEnabled"] = Value(std::int64_t{1}); },
         {},
         false,
         [](Expect& e) { e.autoLogin = false; }},
        {"native contacts missing",
         FileKind::Xml,
         [](Dictionary& d) { d.erase("YXNativeContactsEnabled"); },
         {},
         false,
         [](Expect& e) { e.native = false; }},
        {"native contacts as text",
         FileKind::Binary,
         [](Dictionary& d) { d["YXNativeContactsEnabled"] = Value("true"); },
         {},
         false,
         [](Expect& e) { e.native = false; }},
        {"permission option of wrong type",
         FileKind::Binary,
         [](Dictionary& d) { d["YXContactPermissionPrompt"] = Value(std::int64_t{1}); },
         {},
         false,
         [](Expect& e) { e.permission = std::nullopt; }},
        {"contact validation as integer",
         FileKind::Binary,
         [](Dictionary& d) { cloud(d)["YXDisableContactValidation"] = Value(std::int64_t{1}); },
         {},
         false,
         [](Expect& e) { e.disableValidation = false; }},
        {"PSTN and video codecs of wrong type",
         FileKind::Xml,
         [](Dictionary& d) {
             // The PSTN default is G729 and the video default OPUS, so the two wrong types must
             // lead to two different fallbacks. The app codec is left alone and has to stay PCMA.
             cloud(d)["YXPreferredCodecForPSTNCalls"] = Value(true);
             cloud(d)["YXPreferredCodecForVideoCalls"] = Value(yx::List{Value("VP8")});
         },
         {},
         false,
         [](Expect& e) { e.pstnCodec = "G729", e.videoCodec = "OPUS"; }},
        {"native contacts off",
         FileKind::Xml,
         [](Dictionary& d) { d["YXNativeContactsEnabled"] = Value(false); },
         {},
         false,
         [](Expect& e) { e.native = false; }},
        {"contact validation missing",
         FileKind::Xml,
         [](Dictionary& d) { cloud(d).erase("YXDisableContactValidation"); },
         {},
         false,
         [](Expect& e) { e.disableValidation = false; }},
        {"codecs missing take defaults",
         FileKind::Xml,
         [](Dictionary& d) {
             // Two codecs are removed and the third is set to "", since an empty codec in the file
             // must fall back just as a missing one does.
             cloud(d).erase("YXPreferredCodecForAppCalls");
             cloud(d).erase("YXPreferredCodecForPSTNCalls");
             cloud(d)["YXPreferredCodecForVideoCalls"] = Value("");
         },
         {},
         false,
         [](Expect& e) { e.appCodec = "OPUS", e.pstnCodec = "G729", e.videoCodec = "OPUS"; }},
        {"codec of wrong type takes the default",
         FileKind::Binary,
         [](Dictionary& d) { cloud(d)["YXPreferredCodecForAppCalls"] = Value(std::int64_t{9}); },
         {},
         false,
         [](Expect& e) { e.appCodec = "OPUS"; }},
        {"empty root dictionary",
         FileKind::Xml,
         [](Dictionary& d) { d.clear(); },
         {},
         false,
         [&](Expect& e) {
             // Starts again from a blank Expect, which leaves name, key and permission at nullopt
             // and the other switches false. Production has to be set to false by hand because
             // Expect starts it as true. The file is readable, so only the key lines are expected.
             e = Expect{};
             e.address = proxy, e.port = 8050;
             e.appCodec = "OPUS", e.pstnCodec = "G729", e.videoCodec = "OPUS";
             e.production = false, e.noKeyLines = true;
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder per row keeps a file written for one row from being found by a later row of
        // kind None.
        yx::test::TempDir dir("yx-config");
        const auto file = dir / YXConfiguration::kFileName;
        Dictionary content = fullFile();
        row.editFile(content);
        switch (row.kind) {
            case FileKind::None:
                break;
            case FileKind::Xml:
                yx::test::writePlist(file, content, PlistForm::Xml);
                break;
            case FileKind::Binary:
                yx::test::writePlist(file, content, PlistForm::Binary);
                break;
            case FileKind::Empty:
                yx::test::writeFile(file, "");
                break;
            case FileKind::Garbage:
                // Holds the key's name and a value as plain text. The row expects an empty key, so
                // nothing may be picked out of the text.
                yx::test::writeFile(file, "YXApplicationKey = key-123;\n");
                break;
            case FileKind::ArrayRoot:
                // This is a well-formed property list, but its root offers no keys to look up, so
                // it has to count as no file rather than as an empty dictionary.
                yx::test::writeFile(
                    file,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                    "<array><string>YXApplicationKey</string></array></plist>\n");
                break;
        }
        // Replaced per row so that codecs persisted for one row do not override the file's codecs
        // in the next.
        YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>(row.persisted));

        // Must exist before the load, which prints the lines it has to catch. Being local to the
        // iteration, it keeps one row's output out of the next row's checks.
        yx::test::ConsoleCapture console;
        YXConfiguration config(file);
        config.loadConfiguration();

        // The base has to be chosen before the row edits it. For "codecs persisted win",
        // fullExpect() supplies PCMA, PCMU and VP8, and the edit then turns them into ISAC, GSM
        // and H264.
        Expect want = row.fromNoFile ? noFileExpect() : fullExpect();
        row.editExpect(want);
        EXPECT_EQ(config.getApplicationName(), want.appName);
        EXPECT_EQ(config.getApplicationKey(), want.appKey);
        EXPECT_EQ(config.getContactPermissionOption(), want.permission);
        EXPECT_EQ(config.getCloudAddress(), want.address);
        EXPECT_EQ(config.getCloudPort(), want.port);
        EXPECT_EQ(config.getPreferredCodecForAppCalls(), want.appCodec);
        EXPECT_EQ(config.getPreferredCodecForPSTNCalls(), want.pstnCodec);
        EXPECT_EQ(config.getPreferredCodecForVideoCalls(), want.videoCodec);
        EXPECT_EQ(config.getDisableContactValidation(), want.disableValidation);
        EXPECT_EQ(config.isAutoLoginEnabled(), want.autoLogin);
        EXPECT_EQ(config.isNativeContactsEnabled(), want.native);
        EXPECT_EQ(config.isProductionEnvironment(), want.production);
        // This and the next two values are not part of Expect because no row changes them: the pin
        // is the same with and without a file, and loading supplies no STUN or TURN address.
        EXPECT_EQ(config.getSIPBrandPin(), "60817");
        EXPECT_EQ(config.getSTUNServerUrl(), std::nullopt);
        EXPECT_EQ(config.getTURNServerUrl(), std::nullopt);
        EXPECT_EQ(console.hasLine(kNoFileLine), want.noFileLines);
        EXPECT_EQ(console.hasLine(kNoKeyLine), want.noKeyLines);
    }
}

// Checks the complete output in order, including the blocks of newlines before and after the
// messages, which the table's search for a single line would not notice.
TEST(YXConfiguration, ConsoleLinesForMissingFileAndKey) {
    yx::test::TempDir dir("yx-config");
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    {
        yx::test::ConsoleCapture console;
        // The path given is absent.plist, yet the expected hint names VudEVEConfig.plist: the
        // message carries a fixed name, not the path that was tried.
        YXConfiguration(dir / "absent.plist").loadConfiguration();
        EXPECT_EQ(console.lines(),
                  (std::vector<std::string>{"\n\n\n\n", kNoFileLine,
                                            "ERROR : Add VudEVEConfig.plist to workspace & Build "
                                            "Phases -> Copy Bundle resources",
                                            "\n\n\n\n"}));
    }
    {
        const auto file = dir / YXConfiguration::kFileName;
        // The file has to be readable and hold something other than the key, so that the load gets
        // past the missing-file report and reaches the one about the key.
        yx::test::writePlist(file, {{"YXApplicationName", Value("Acme")}}, PlistForm::Xml);
        yx::test::ConsoleCapture console;
        YXConfiguration(file).loadConfiguration();
        EXPECT_EQ(
            console.lines(),
            (std::vector<std::string>{
                "\n\n\n\n", kNoKeyLine,
                "ERROR : Provide a value for YXApplicationKey in VudEVEConfig.plist", "\n\n\n\n"}));
    }
}

// Two accessors with similar names are told apart here: getPreferredCodecForVideoCalls() puts a
// persisted codec before the loaded one at the time of the call, while
// preferredCodecForVideoCalls() returns what the load stored.
TEST(YXConfiguration, CodecPersistedAfterLoadTakesEffectWithoutChangingTheField) {
    yx::test::TempDir dir("yx-config");
    const auto file = dir / YXConfiguration::kFileName;
    yx::test::writePlist(file, fullFile(), PlistForm::Binary);
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    YXConfiguration config(file);
    config.loadConfiguration();

    YXSettings::setYXPreferredCodecForVideoCalls("AV1");
    EXPECT_EQ(config.getPreferredCodecForVideoCalls(), "AV1");
    EXPECT_EQ(config.preferredCodecForVideoCalls(), "VP8");
    // Removing the persisted codec uncovers the loaded VP8 again without another load, which works
    // only because the override never replaced the field.
    YXSettings::setYXPreferredCodecForVideoCalls(std::nullopt);
    EXPECT_EQ(config.getPreferredCodecForVideoCalls(), "VP8");
}

// Uses one object for both loads: values from the file must follow the file, while values set by
// the caller must survive.
TEST(YXConfiguration, ReloadOverwritesLoadedFieldsAndKeepsStunTurn) {
    yx::test::TempDir dir("yx-config");
    const auto file = dir / YXConfiguration::kFileName;
    yx::test::writePlist(file, fullFile(), PlistForm::Xml);
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    YXConfiguration config(file);
    config.loadConfiguration();
    // Set between the two loads, so that a second load which reset these fields would show up
    // below.
    config.setSTUNServerUrl("stun:stun.example.test:3478");
    config.setTURNServerUrl("turn:turn.example.test:3478");
    config.setTURNServerUsername("alice");
    config.setTURNServerPassword("s3cret");

    Dictionary changed = fullFile();
    changed["YXApplicationName"] = Value("Renamed");
    yx::test::writePlist(file, changed, PlistForm::Xml);
    config.loadConfiguration();

    EXPECT_EQ(config.getApplicationName(), "Renamed");
    EXPECT_EQ(config.getSTUNServerUrl(), "stun:stun.example.test:3478");
    EXPECT_EQ(config.getTURNServerUrl(), "turn:turn.example.test:3478");
    EXPECT_EQ(config.getTURNUsername(), "alice");
    EXPECT_EQ(config.getTURNPassword(), "s3cret");
}

// After the single load at the start there is no further loadConfiguration(), so the changing
// answers can only come from reading the file again.
TEST(YXConfiguration, SwitchesAreReadFromTheFileAtEachUse) {
    yx::test::TempDir dir("yx-config");
    const auto file = dir / YXConfiguration::kFileName;
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    YXConfiguration config(file);
    config.loadConfiguration();  // no file yet
    EXPECT_FALSE(config.isContactsNotSyncToServer());
    EXPECT_FALSE(config.isOnpremisesEnabled());

    Dictionary d = fullFile();
    // fullFile() has neither of these two keys, so they are added here.
    d["YXContactsNotSyncToServer"] = Value(true);
    d["YXOnpremisesEnable"] = Value(true);
    yx::test::writePlist(file, d, PlistForm::Binary);
    EXPECT_TRUE(config.isContactsNotSyncToServer());
    EXPECT_TRUE(config.isOnpremisesEnabled());

    d["YXOnpremisesEnable"] = Value("YES");  // wrong type: missing
    // Replaces the binary file with an XML one at the same path. The other switch stays true,
    // which shows that a value of the wrong type affects its own key alone.
    yx::test::writePlist(file, d, PlistForm::Xml);
    EXPECT_TRUE(config.isContactsNotSyncToServer());
    EXPECT_FALSE(config.isOnpremisesEnabled());
}

// Runs the same cases against two keys to show that both follow one rule. The files named in the
// values are never created, so the resulting path must not depend on their existence.
TEST(YXConfiguration, PathKeysAreTakenRelativeToTheConfigurationFolder) {
    struct Case {
        const char* name;
        // nullopt leaves the key out of the file, unlike Value(""), which writes it with an empty
        // text. Both are expected to give no path.
        std::optional<Value> value;
        // A function rather than a string, because the folder's path is known only once the
        // temporary folder has been made.
        std::function<Str(const std::filesystem::path& folder)> want;
    };
    // For a folder /t, "./certs/../ca.pem" must come back as /t/ca.pem with the dot steps removed,
    // whereas an absolute path is returned without the folder in front.
    const Case cases[] = {
        {"relative", Value("certs/private-ca.pem"),
         [](auto& f) { return Str((f / "certs/private-ca.pem").string()); }},
        {"relative with dot steps", Value("./certs/../ca.pem"),
         [](auto& f) { return Str((f / "ca.pem").string()); }},
        {"absolute", Value("/etc/ssl/private-ca.pem"),
         [](auto&) { return Str("/etc/ssl/private-ca.pem"); }},
        {"empty", Value(""), [](auto&) { return Str(); }},
        {"wrong type", Value(true), [](auto&) { return Str(); }},
        {"missing", std::nullopt, [](auto&) { return Str(); }},
    };
    struct Key {
        const char* name;
        Str (YXConfiguration::*get)() const;
    };
    const Key keys[] = {{"YXTrustedCAFile", &YXConfiguration::getTrustedCAFile},
                        {"YXAddressBookPath", &YXConfiguration::getAddressBookPath}};
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    for (const Key& k : keys) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.name);
            yx::test::TempDir dir("yx-config");
            const auto file = dir / YXConfiguration::kFileName;
            Dictionary d = fullFile();
            if (c.value) d[k.name] = *c.value;
            yx::test::writePlist(file, d, PlistForm::Xml);
            YXConfiguration config(file);
            config.loadConfiguration();
            // The inner parentheses are required: a call binds tighter than .*, so the member
            // pointer has to be applied to the object first.
            EXPECT_EQ((config.*k.get)(), c.want(dir.path()));
        }
    }
}

// The shared instance loads a single time, so the resources folder and the file have to be in
// place before the first sharedInstance() call in the process. A test that calls it earlier in the
// same process would fix other values and make this one fail.
TEST(YXConfiguration, SharedInstanceLoadsFromTheResourcesFolderOnce) {
    yx::test::TempDir dir("yx-config");
    yx::platform::Paths::setResources(dir.path());
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    yx::test::writePlist(dir / YXConfiguration::kFileName, fullFile(), PlistForm::Binary);

    YXConfiguration& config = YXConfiguration::sharedInstance();
    // Compares addresses, since two separate objects loaded from the same file would return equal
    // values.
    EXPECT_EQ(&config, &YXConfiguration::sharedInstance());
    EXPECT_EQ(config.getApplicationName(), "Acme");
    EXPECT_EQ(config.filePath(), dir / YXConfiguration::kFileName);

    // Later calls do not read the file again.
    std::filesystem::remove(dir / YXConfiguration::kFileName);
    EXPECT_EQ(YXConfiguration::sharedInstance().getApplicationName(), "Acme");
}

}  // namespace
