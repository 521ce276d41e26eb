#include "sdk/LinkAssembly.h"

#include "config/PropertyList.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// "YXLinkKeepalive" sets the link's socket timers entry by entry, through the
// file and through the setter alike: what is missing or not above zero keeps
// its default, what the kernel would refuse (a huge number meaning "never"
// included) is lowered to its bound, and without a user timeout of its own the
// probes' time is the user timeout. Checked down to what the socket holds.
TEST(LinkAssemblyTest, KeepaliveTimersAreClampedAndDerivedOnEveryPath) {
    using std::chrono::seconds;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char* name;
        YXConfiguration::LinkKeepalive given;  // idle, interval, probes, user timeout
        int idle, interval, probes;
        unsigned userTimeoutMs;
    } rows[] = {
        {"shortened", {2, 1, 2, 4}, 2, 1, 2, 4000},
        {"probes only: the user timeout follows them", {5, 2, 2, 0}, 5, 2, 2, 9000},
        {"nothing set", {0, 0, 0, 0}, 30, 10, 3, 60000},
        {"negative", {-5, -1, -2, -9}, 30, 10, 3, 60000},
        {"never", {kMax, kMax, kMax, kMax}, 32767, 32767, 127, 2147483000},
        {"1e10",
         {10000000000, 10000000000, 10000000000, 10000000000},
         32767,
         32767,
         127,
         2147483000},
        {"huge probes, no user timeout", {kMax, kMax, kMax, 0}, 32767, 32767, 127, 2147483000},
    };
    yx::test::TempDir dir("yx-sdk");
    const auto file = dir / "VudEVEConfig.plist";
    const auto fromFile = [&](const YXConfiguration::LinkKeepalive& k) {
        std::ofstream(file, std::ios::trunc) << yx::plist::toXml(yx::Dictionary{
            {"YXLinkKeepalive", yx::Dictionary{{"Idle", k.idleSeconds},
                                               {"Interval", k.intervalSeconds},
                                               {"Probes", k.probes},
                                               {"UserTimeout", k.userTimeoutSeconds}}}});
        YXConfiguration config(file);
        config.loadConfiguration();
        return config.getLinkKeepalive();
    };
    const auto fromSetter = [&](const YXConfiguration::LinkKeepalive& k) {
        YXConfiguration config(dir / "absent.plist");
        config.setLinkKeepalive(k);
        return config.getLinkKeepalive();
    };
    for (const Row& row : rows) {
        for (const bool setter : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.name << (setter ? " (setter)" : " (file)"));
            const auto stored = setter ? fromSetter(row.given) : fromFile(row.given);
            const yx::platform::KeepaliveTimers t = yx::sdk::keepaliveTimers(stored);
            EXPECT_EQ(t.idle, seconds(row.idle));
            EXPECT_EQ(t.interval, seconds(row.interval));
            EXPECT_EQ(t.probes, row.probes);
            EXPECT_EQ(t.userTimeout, std::chrono::milliseconds(row.userTimeoutMs));

            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(yx::platform::applyKeepalive(fd, t)) << std::strerror(errno);
            const auto option = [fd](int level, int name) {
                unsigned v = 0;
                socklen_t n = sizeof v;
                EXPECT_EQ(::getsockopt(fd, level, name, &v, &n), 0);
                return v;
            };
            EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), static_cast<unsigned>(row.idle));
            EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), static_cast<unsigned>(row.interval));
            EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), static_cast<unsigned>(row.probes));
            EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), row.userTimeoutMs);
            ::close(fd);
        }
    }
}

}  // namespace
