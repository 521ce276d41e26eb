/*
 * Checks the model that offers, stores and reads back a call's video resolution, codec, audio
 * switches and bitrate limit. A model takes two suppliers, for sizes and codecs, and a defaults
 * object; the models of one test share that object, so what one stores another reads. Resolutions
 * and codecs are stored just when the suppliers offer them, but are read back without that check.
 * The codec is kept as a JSON archive, which the last test exercises by itself.
 */
#include "calls/ARDSettingsModel.h"

#include "config/MemoryDefaults.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace yx::calls {
namespace {

const VideoCodecInfo kVp8{"VP8", {}};
// Carries a parameter so that a plain "VP9" counts as a different codec.
const VideoCodecInfo kVp9{"VP9", {{"profile-id", "0"}}};

// Two cameras that share some sizes, listed out of order.
std::vector<std::pair<int, int>> twoCameras() {
    return {{1280, 720}, {640, 480}, {352, 288}, {640, 480}, {640, 360}, {1280, 720}};
}

class ARDSettingsModelTest : public ::testing::Test {
  protected:
    // The suppliers hold copies of the lists, so the returned model does not depend on this call's
    // arguments. The defaults object is the fixture's, shared by each model made here.
    ARDSettingsModel model(std::vector<std::pair<int, int>> sizes = twoCameras(),
                           std::vector<VideoCodecInfo> codecs = {kVp8, kVp9}) {
        return ARDSettingsModel([sizes] { return sizes; }, [codecs] { return codecs; }, defaults);
    }
    // The test framework builds a new fixture for each test, so each one starts with an empty
    // store.
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
};

// The order is by number, width first and then height: as text, "1280x720" would come first.
// Without sizes or codecs there is no default to fall back on.
TEST_F(ARDSettingsModelTest, ResolutionsAreDistinctAndOrdered) {
    EXPECT_EQ(model().availableVideoResolutions(),
              (std::vector<std::string>{"352x288", "640x360", "640x480", "1280x720"}));
    EXPECT_EQ(model({}).availableVideoResolutions(), std::vector<std::string>{});
    EXPECT_EQ(model({}).defaultVideoResolutionSetting(), std::nullopt);
    EXPECT_EQ(model({}, {}).defaultVideoCodecSetting(), std::nullopt);
}

// The text must split at "x" into exactly two parts and the index be 0 or 1, else the result is 0.
// A part counts by its leading digits: "720p" gives 720, "abc" and an empty part give 0. So
// "640x480x1" fails as a whole, while "x480" still yields 480 at index 1.
TEST_F(ARDSettingsModelTest, ComponentParser) {
    struct Case {
        int index;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {0, "640x480", 640}, {1, "640x480", 480},    {2, "640x480", 0},
        {-1, "640x480", 0},  {0, "640", 0},          {1, "640x480x1", 0},
        {0, "", 0},          {0, "x480", 0},         {1, "x480", 480},
        {0, "abcx480", 0},   {0, "1280x720p", 1280}, {1, "1280x720p", 720},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ARDSettingsModel::videoResolutionComponentAtIndex_inString(c.index, c.text),
                  c.expected)
            << c.index << " " << c.text;
    }
}

TEST_F(ARDSettingsModelTest, StoreDefaults) {
    // A bare store before any model registered defaults.
    ARDSettingsStore bare(defaults);
    // Must run before the first model is made: building one registers the defaults, after which
    // this same store reads true.
    EXPECT_FALSE(bare.useManualAudioConfig());
    EXPECT_EQ(bare.videoResolution(), std::nullopt);

    ARDSettingsModel m = model();
    struct Case {
        const char* name;
        bool value;
        bool expected;
    };
    const Case switches[] = {
        {"audio only", m.currentAudioOnlySettingFromStore(), false},
        {"AEC dump", m.currentCreateAecDumpSettingFromStore(), false},
        {"manual audio", m.currentUseManualAudioConfigSettingFromStore(), true},
        {"manual audio, bare store", bare.useManualAudioConfig(), true},
    };
    for (const Case& c : switches) EXPECT_EQ(c.value, c.expected) << c.name;
    // With nothing stored, the smallest resolution and the first codec offered are the defaults.
    EXPECT_EQ(m.currentVideoResolutionSettingFromStore(), "352x288");
    EXPECT_EQ(m.currentVideoResolutionWidthFromStore(), 352);
    EXPECT_EQ(m.currentVideoResolutionHeightFromStore(), 288);
    EXPECT_EQ(m.currentVideoCodecSettingFromStore(), kVp8);
    EXPECT_EQ(m.currentMaxBitrateSettingFromStore(), std::nullopt);

    // Registered defaults are never written.
    EXPECT_TRUE(defaults->snapshot().empty());
    EXPECT_EQ(defaults->synchronizeCount(), 0);

    m.storeUseManualAudioConfigSetting(false);
    // Read through a new model: a stored false wins over the registered true, even though building
    // that model registers the defaults again.
    EXPECT_FALSE(model().currentUseManualAudioConfigSettingFromStore());
    m.storeMaxBitrateSetting(Value(900));
    EXPECT_EQ(m.currentMaxBitrateSettingFromStore(), Value(900));
    EXPECT_EQ(defaults->synchronizeCount(), 2);  // every setter flushes
}

TEST_F(ARDSettingsModelTest, StoresOnlyWhatIsOffered) {
    ARDSettingsModel m = model();
    EXPECT_TRUE(m.storeVideoResolutionSetting("640x480"));
    // A refused value leaves the stored one in place, and the width is taken from that stored
    // text.
    EXPECT_FALSE(m.storeVideoResolutionSetting("641x480"));
    EXPECT_EQ(m.currentVideoResolutionSettingFromStore(), "640x480");
    EXPECT_EQ(m.currentVideoResolutionWidthFromStore(), 640);

    EXPECT_TRUE(m.storeVideoCodecSetting(kVp9));
    EXPECT_FALSE(m.storeVideoCodecSetting({"H264", {}}));
    EXPECT_FALSE(m.storeVideoCodecSetting({"VP9", {}}));  // parameters count
    EXPECT_EQ(m.currentVideoCodecSettingFromStore(), kVp9);

    // The codec is kept as JSON {name, parameters}.
    const Dictionary values = defaults->snapshot();
    const Value* stored = find(values, ARDSettingsStore::kVideoCodecKey);
    ASSERT_TRUE(stored && stored->bytesPtr());
    const auto json = nlohmann::json::parse(stored->bytesPtr()->begin(), stored->bytesPtr()->end());
    // Compared as parsed JSON, so that key order and spacing do not matter.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"name":"VP9","parameters":{"profile-id":"0"}})"));

    // What another model wrote is read back, and an unreadable value reads as none.
    EXPECT_EQ(model().currentVideoCodecSettingFromStore(), kVp9);
    // A lone brace is incomplete JSON. It reads as no codec, not as the default VP8, because a
    // value is present.
    defaults->setObject(ARDSettingsStore::kVideoCodecKey, Bytes{'{'});
    EXPECT_EQ(m.currentVideoCodecSettingFromStore(), std::nullopt);
}

// The indexes count in the ordered list without duplicates, so 3 is the fourth size, 1280x720.
TEST_F(ARDSettingsModelTest, FixedIndexesOnlyWhenTheListIsLongEnough) {
    ARDSettingsModel m = model();
    EXPECT_TRUE(m.storeVideoResolutionSettingAtIndex(3));
    EXPECT_EQ(m.currentVideoResolutionSettingFromStore(), "1280x720");
    EXPECT_TRUE(m.storeVideoCodecSettingAtIndex(1));
    EXPECT_EQ(m.currentVideoCodecSettingFromStore(), kVp9);

    // Three sizes and one codec put both indexes one past the end. The values read afterwards come
    // from the first model; VP9 is returned although this model does not offer it.
    ARDSettingsModel small = model({{640, 480}, {320, 240}, {1280, 720}}, {kVp8});
    EXPECT_FALSE(small.storeVideoResolutionSettingAtIndex(3));
    EXPECT_FALSE(small.storeVideoCodecSettingAtIndex(1));
    EXPECT_EQ(small.currentVideoResolutionSettingFromStore(), "1280x720");  // left as it was
    EXPECT_EQ(small.currentVideoCodecSettingFromStore(), kVp9);
}

// An empty parameter name and value survive the round trip. The rejects are an empty text, an
// array, a name that is not a string, missing parameters and a parameter that is not a string.
TEST(ARDSettingsCodecArchive, RoundTripAndRejects) {
    const VideoCodecInfo odd{
        "H264", {{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}, {"", ""}}};
    EXPECT_EQ(unarchivedCodec(archivedCodec(odd)), odd);
    for (const std::string text : {"", "[]", R"({"name":1,"parameters":{}})", R"({"name":"VP8"})",
                                   R"({"name":"VP8","parameters":{"a":1}})"}) {
        EXPECT_EQ(unarchivedCodec(Bytes(text.begin(), text.end())), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace yx::calls
