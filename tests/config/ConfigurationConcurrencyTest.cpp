// Configuration and settings used from several threads at once.

#include "YXConfiguration.h"
#include "YXSettings.h"

#include "config/ConfigTestSupport.h"
#include "config/MemoryDefaults.h"
#include "config/PlistFileDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(YXConfigurationConcurrency, StunTurnValuesAreReplacedWhole) {
    yx::test::TempDir dir("yx-config");
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    YXConfiguration config(dir / YXConfiguration::kFileName);
    config.loadConfiguration();

    // The two texts differ in both letter and length (205 and 305 characters), so a read that
    // mixed an old value with a new one would equal neither.
    const std::string a = "turn:" + std::string(200, 'a'), b = "turn:" + std::string(300, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) {
            config.setTURNServerUrl(i % 2 ? a : b);
            config.setTURNServerPassword(i % 2 ? a : b);
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            // A reader ends after 20000 rounds or once the writer is done, whichever comes first.
            // The URL may have no value before the writer's first set, which the check below
            // allows.
            for (int i = 0; i < 20000 && !stop; ++i) {
                const auto url = config.getTURNServerUrl();
                if (url) {
                    ASSERT_TRUE(*url == a || *url == b);
                }
                // The result does not matter: the call adds another kind of read that runs against
                // the setters.
                config.getPreferredCodecForAppCalls();
            }
        });
    writer.join();
    for (auto& t : readers) t.join();
}

TEST(YXConfigurationConcurrency, SharedInstanceIsCreatedOnce) {
    yx::test::TempDir dir("yx-config");
    yx::platform::Paths::setResources(dir.path());
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    // The threads never call loadConfiguration(), so the key expected at the end has to come from
    // the shared instance loading this file by itself. The resources folder, the defaults and the
    // file must therefore be in place before the first thread starts.
    yx::test::writePlist(dir / YXConfiguration::kFileName, {{"YXApplicationKey", yx::Value("k")}},
                         yx::test::PlistForm::Xml);
    std::vector<YXConfiguration*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that no longer grows, so no lock is
    // needed; t is copied because the loop goes on changing it.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&seen, t] { seen[t] = &YXConfiguration::sharedInstance(); });
    for (auto& th : threads) th.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->getApplicationKey(), "k");
}

TEST(YXSettingsConcurrency, WritesFromManyThreadsAllReachTheFile) {
    yx::test::TempDir dir("yx-settings");
    YXSettings::setDefaults(std::make_shared<yx::PlistFileDefaults>(dir.path()));
    constexpr int kThreads = 6, kWrites = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            auto store = YXSettings::defaults();
            for (int i = 0; i < kWrites; ++i) {
                // Each thread has a key of its own and counts it from 0 to 39, so the file must
                // end with six keys, each at 39.
                store->setObject("k" + std::to_string(t), yx::Value(std::int64_t(i)));
                store->synchronize();
                YXSettings::getLoginId();
            }
        });
    for (auto& th : threads) th.join();

    // The last flush of every thread wrote its final value; none was lost to a
    // racing flush of an older snapshot.
    yx::PlistFileDefaults reread(dir.path());
    // A second store on the same folder shows what reached the disk; asking the first one could
    // hide a lost flush behind its values in memory.
    const yx::Dictionary onDisk = reread.snapshot();
    ASSERT_EQ(onDisk.size(), std::size_t(kThreads));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(yx::getInt64(onDisk, "k" + std::to_string(t)), kWrites - 1);
}

}  // namespace
