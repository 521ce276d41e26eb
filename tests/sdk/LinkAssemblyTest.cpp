#include "sdk/LinkAssembly.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
