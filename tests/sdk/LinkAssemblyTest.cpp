#include "sdk/LinkAssembly.h"

#include "config/PropertyList.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>

namespace {

// The endpoint and the client id's name are read from the configuration at every
// connection attempt, so a changed configuration counts from the next one, and
// the configured port reaches the link as it stands (the link judges its range).
TEST(LinkAssemblyTest, EndpointFollowsTheConfigurationAtEveryAttempt) {
    yx::test::TempDir dir("yx-sdk");
    YXConfiguration config(dir / "absent.plist");
    config.setCloudAddress("chat.example.test");
    config.setCloudPort(5223);
    config.setAppName("Acme");

    yx::sdk::LinkOptions options;
    options.reachabilityStatus = [] { return YXNetworkStatusCellular; };
    const yx::LinkCollaborators c = yx::sdk::linkCollaborators(config, options);

    struct Row {
        const char* address;
        std::int64_t port;
    };
    const Row rows[] = {{"chat.example.test", 5223},
                        {"other.example.test", 443},
                        {"", 0},
                        {"wide.example.test", 70000},
                        {"max.example.test", std::numeric_limits<std::int64_t>::max()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        config.setCloudAddress(std::string(row.address));
        config.setCloudPort(row.port);
        const yx::platform::TlsEndpoint e = c.endpoint();
        EXPECT_EQ(e.host, row.address);
        EXPECT_EQ(static_cast<std::int64_t>(e.port), row.port);
    }
    EXPECT_EQ(c.applicationName(), "Acme");
    config.setAppName("Renamed");
    EXPECT_EQ(c.applicationName(), "Renamed");
    EXPECT_EQ(c.reachabilityStatus(), YXNetworkStatusCellular);
    EXPECT_EQ(c.reachabilitySender, nullptr);
}

// "YXLinkKeepalive" sets the link's socket timers entry by entry: what is
// missing, not a number or not above zero keeps its default, and what the
// kernel would refuse is lowered to its bound.
TEST(LinkAssemblyTest, KeepaliveTimersComeFromTheConfiguration) {
    using std::chrono::seconds;
    yx::test::TempDir dir("yx-sdk");
    const auto file = dir / "VudEVEConfig.plist";
    const auto timersFor = [&](yx::Dictionary keepalive) {
        std::ofstream(file, std::ios::trunc)
            << yx::plist::toXml(yx::Dictionary{{"YXLinkKeepalive", std::move(keepalive)}});
        YXConfiguration config(file);
        config.loadConfiguration();
        return yx::sdk::keepaliveTimers(config.getLinkKeepalive());
    };
    const yx::platform::KeepaliveTimers defaults;

    const auto shortened = timersFor({{"Idle", std::int64_t{2}},
                                      {"Interval", std::int64_t{1}},
                                      {"Probes", std::int64_t{2}},
                                      {"UserTimeout", std::int64_t{4}}});
    EXPECT_EQ(shortened.idle, seconds(2));
    EXPECT_EQ(shortened.interval, seconds(1));
    EXPECT_EQ(shortened.probes, 2);
    EXPECT_EQ(shortened.userTimeout, seconds(4));

    const auto odd = timersFor({{"Idle", std::int64_t{0}},
                                {"Interval", "soon"},
                                {"Probes", std::int64_t{1000}},
                                {"UserTimeout", std::numeric_limits<std::int64_t>::max()}});
    EXPECT_EQ(odd.idle, defaults.idle);
    EXPECT_EQ(odd.interval, defaults.interval);
    EXPECT_EQ(odd.probes, 127);
    EXPECT_EQ(odd.userTimeout, seconds(2147483));

    const auto none = timersFor({});
    EXPECT_EQ(none.idle, defaults.idle);
    EXPECT_EQ(none.probes, defaults.probes);
    EXPECT_EQ(none.userTimeout, defaults.userTimeout);
}

}  // namespace
