/*
 * Checks that the time servers read from a configuration file are its non-empty text entries in
 * file order, and that entries of other types, a value that is no list and a missing key add none.
 * Each case writes a property list of its own and loads it through a new configuration.
 */
#include "YXConfiguration.h"
#include "YXSettings.h"
#include "config/ConfigTestSupport.h"
#include "config/MemoryDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using yx::Dictionary;
using yx::List;
using yx::Value;
using Servers = std::vector<std::string>;

TEST(YXConfiguration, NetworkTimeServersAreTheTextEntriesInOrder) {
    struct Case {
        const char* name;
        // Without a value the key is left out of the file, which is a different case from a value
        // of the wrong type.
        std::optional<Value> value;
        Servers want;
    };
    const Case cases[] = {
        {"two",
         Value(List{Value("time.example"), Value("127.0.0.1:1123")}),
         {"time.example", "127.0.0.1:1123"}},
        {"other entries left out",
         Value(List{Value(7), Value(""), Value("a"), Value(true)}),
         {"a"}},
        {"empty list", Value(List{}), {}},
        {"not a list", Value("time.example"), {}},
        {"missing", std::nullopt, {}},
    };
    YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yx::test::TempDir dir("yx-config");
        const auto file = dir / YXConfiguration::kFileName;
        Dictionary d;
        // Present in every case, so the cases differ only in the servers' entry.
        d["YXApplicationKey"] = "key";
        if (c.value) d["YXNetworkTimeServers"] = *c.value;
        yx::test::writePlist(file, d, yx::test::PlistForm::Xml);
        YXConfiguration config(file);
        config.loadConfiguration();
        EXPECT_EQ(config.getNetworkTimeServers(), c.want);
    }
}

}  // namespace
