/*
 * Checks the path from network state to status in three parts: flags to status, a change to a
 * notice, and the kernel's interfaces and routes to flags. The monitor tests share one fake
 * network, whose flags the fake providers read and whose changes they pass on. A monitor evaluates
 * the flags when asked, and posts its notices through the loop that was current when its notifier
 * started. The mapping tests need neither monitor nor kernel, as they hand made-up snapshots to a
 * static function; the last test runs the real provider. The provider factory is shared by the
 * process, so tests that replace it must put it back.
 */
#include "link/YXReachability.h"

#include "link/FakeReachability.h"
#include "link/NetlinkReachability.h"
#include "support/Capture.h"
#include "support/SkipTest.h"
#include "support/WaitUntil.h"

#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yx {
namespace {

using platform::NetworkSnapshot;
using platform::NotificationCenter;
using platform::RunLoop;

// The letters are those the flag line prints, and their case matters: c is connection required and
// C connection on traffic, D is on demand and d direct.
constexpr ReachabilityFlags R = kReachabilityFlagReachable;
constexpr ReachabilityFlags W = kReachabilityFlagIsWWAN;
constexpr ReachabilityFlags c = kReachabilityFlagConnectionRequired;
constexpr ReachabilityFlags C = kReachabilityFlagConnectionOnTraffic;
constexpr ReachabilityFlags i = kReachabilityFlagInterventionRequired;
constexpr ReachabilityFlags D = kReachabilityFlagConnectionOnDemand;
constexpr ReachabilityFlags t = kReachabilityFlagTransientConnection;
constexpr ReachabilityFlags l = kReachabilityFlagIsLocalAddress;
constexpr ReachabilityFlags d = kReachabilityFlagIsDirect;

// Collects console lines for the life of the fixture.
class ReachabilityTest : public ::testing::Test {
  protected:
    // Empties the capture as it reads, which lets the table tests count the lines of one row at a
    // time.
    std::vector<std::string> takeLines() { return console_.take(); }

    test::ConsoleCapture console_;
    // Providers built on this object see the same flags and the same changes, so one call here
    // reaches every monitor of a test.
    std::shared_ptr<test::FakeNetwork> net_ = std::make_shared<test::FakeNetwork>();
};

// The rows fix an order of decisions. Without R there is no network; then W means cellular, even
// with c set; then R without c means Wi-Fi. With c set, C or D still gives Wi-Fi unless i is set:
// R | c | C is Wi-Fi, R | c | C | i is not.
TEST_F(ReachabilityTest, NetworkRuleTable) {
    const struct {
        const char* name;
        ReachabilityFlags flags;
        YXNetworkStatus status;
    } rows[] = {
        {"reachable and cellular", R | W, YXNetworkStatusCellular},
        {"reachable, no connection required", R, YXNetworkStatusWiFi},
        {"connection required, on demand, no intervention", R | c | D, YXNetworkStatusWiFi},
        {"connection required, on traffic, no intervention", R | c | C, YXNetworkStatusWiFi},
        {"connection required, on traffic, intervention", R | c | C | i, YXNetworkStatusNoInternet},
        {"connection required alone", R | c, YXNetworkStatusNoInternet},
        {"cellular wins over connection required", R | c | W, YXNetworkStatusCellular},
        {"direct and local do not matter", R | l | d | t, YXNetworkStatusWiFi},
        {"cellular without reachable", W, YXNetworkStatusNoInternet},
        {"everything but reachable", W | c | C | D | t | l | d, YXNetworkStatusNoInternet},
        {"nothing", 0, YXNetworkStatusNoInternet},
    };
    YXReachability monitor(std::make_unique<test::FakeReachability>(net_), false);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(monitor.networkStatusForFlags(r.flags), r.status);
        const auto lines = takeLines();
        ASSERT_EQ(lines.size(), 1u);  // every evaluation prints one flag line
        // The line ends with the name of the evaluating method, which shows which of the two rules
        // was applied.
        EXPECT_EQ(lines[0], reachabilityFlagLine(r.flags, "networkStatusForFlags"));
    }
}

// This rule asks for R and d together and ignores W, so a direct cellular path still counts as
// Wi-Fi here, while the network rule would call it cellular.
TEST_F(ReachabilityTest, LocalWiFiRuleTable) {
    const struct {
        const char* name;
        ReachabilityFlags flags;
        YXNetworkStatus status;
    } rows[] = {
        {"reachable and direct", R | d, YXNetworkStatusWiFi},
        {"reachable alone", R, YXNetworkStatusNoInternet},
        {"direct alone", d, YXNetworkStatusNoInternet},
        {"reachable, direct, cellular", R | d | W, YXNetworkStatusWiFi},
        {"nothing", 0, YXNetworkStatusNoInternet},
    };
    YXReachability monitor(std::make_unique<test::FakeReachability>(net_), true);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(monitor.localWiFiStatusForFlags(r.flags), r.status);
        const auto lines = takeLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], reachabilityFlagLine(r.flags, "localWiFiStatusForFlags"));
    }
}

// The places are fixed whatever order the flags are combined in: W and R, a space, then t c C i D
// l d. R | c | D thus fills the second place of the first group and the second and fifth of the
// other, giving "-R -c--D--".
TEST(ReachabilityFlagLineTest, LettersInOrderAndHyphensForClearFlags) {
    const struct {
        ReachabilityFlags flags;
        const char* line;
    } rows[] = {
        {R | W, "Reachability Flag Status: WR ------- networkStatusForFlags"},
        {0, "Reachability Flag Status: -- ------- networkStatusForFlags"},
        {W | R | t | c | C | i | D | l | d,
         "Reachability Flag Status: WR tcCiDld networkStatusForFlags"},
        {R | c | D, "Reachability Flag Status: -R -c--D-- networkStatusForFlags"},
        {t | d, "Reachability Flag Status: -- t-----d networkStatusForFlags"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(reachabilityFlagLine(r.flags, "networkStatusForFlags"), r.line);
    }
}

TEST_F(ReachabilityTest, StatusReadsAskTheProviderWithTheMonitorsRule) {
    // The two monitors differ only in the boolean, which selects the rule. For plain R the first
    // says Wi-Fi and the second says no network.
    YXReachability network(std::make_unique<test::FakeReachability>(net_), false);
    YXReachability localWiFi(std::make_unique<test::FakeReachability>(net_), true);
    const struct {
        const char* name;
        // No value stands for flags the provider could not read, which is not the same as flags
        // that are all clear: both give no network, but just the latter is evaluated and printed.
        std::optional<ReachabilityFlags> flags;
        YXNetworkStatus network;
        YXNetworkStatus localWiFi;
        bool connectionRequired;
    } rows[] = {
        {"unreadable flags", std::nullopt, YXNetworkStatusNoInternet, YXNetworkStatusNoInternet,
         false},
        {"reachable", R, YXNetworkStatusWiFi, YXNetworkStatusNoInternet, false},
        {"reachable direct", R | d, YXNetworkStatusWiFi, YXNetworkStatusWiFi, false},
        {"cellular", R | W, YXNetworkStatusCellular, YXNetworkStatusNoInternet, false},
        {"connection required", R | c, YXNetworkStatusNoInternet, YXNetworkStatusNoInternet, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // No notifier has been started, so the new flags must be picked up by the reads below
        // asking the provider again.
        net_->setFlags(r.flags);
        EXPECT_EQ(network.currentReachabilityStatus(), r.network);
        EXPECT_EQ(localWiFi.currentReachabilityStatus(), r.localWiFi);
        EXPECT_EQ(network.connectionRequired(), r.connectionRequired);
        EXPECT_EQ(localWiFi.connectionRequired(), r.connectionRequired);
    }
    // Unreadable flags print no line (there is nothing to evaluate).
    EXPECT_EQ(takeLines().size(), 2u * (std::size(rows) - 1));
}

TEST_F(ReachabilityTest, FactoriesDescribeTheirTargets) {
    // While this lives, the monitors made by the static factories get fake providers on net_,
    // which also records the targets they were asked for.
    test::ScopedFakeReachability scope(net_);

    // The order of creation matters, as the targets are checked by index below: default route,
    // local Wi-Fi, host name, address.
    auto internet = YXReachability::reachabilityForInternetConnection();
    auto wifi = YXReachability::reachabilityForLocalWiFi();
    auto host = YXReachability::reachabilityWithHostName("chat.example.org");
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr), 1);
    auto address = YXReachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&v6));
    ASSERT_TRUE(internet && wifi && host && address);
    EXPECT_FALSE(internet->isLocalWiFi());
    EXPECT_TRUE(wifi->isLocalWiFi());
    EXPECT_FALSE(address->isLocalWiFi());

    // Not an IP address: no monitor, and nothing asked of the provider.
    sockaddr_un local{};
    // A valid address of a family that cannot be routed. Together with the null pointer below it
    // must be refused before a provider is made, which the count of four targets confirms.
    local.sun_family = AF_UNIX;
    EXPECT_EQ(YXReachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&local)),
              nullptr);
    EXPECT_EQ(YXReachability::reachabilityWithAddress(nullptr), nullptr);

    const auto targets = net_->targets();
    ASSERT_EQ(targets.size(), 4u);
    // Copies the bytes into a sockaddr_in instead of casting the stored address, which avoids
    // reading it through an unrelated type.
    auto ipv4 = [](const ReachabilityTarget& target) {
        sockaddr_in sin{};
        std::memcpy(&sin, &target.address, sizeof sin);
        return sin;
    };
    EXPECT_EQ(targets[0].kind, ReachabilityTarget::Kind::DefaultRoute);
    // The size of a sockaddr_in, so the default route is described by an IPv4 address, here the
    // zero one.
    EXPECT_EQ(targets[0].addressLength, 16u);
    EXPECT_EQ(ipv4(targets[0]).sin_family, AF_INET);
    EXPECT_EQ(ipv4(targets[0]).sin_port, 0);
    EXPECT_EQ(ipv4(targets[0]).sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(targets[1].kind, ReachabilityTarget::Kind::LocalWiFi);
    EXPECT_EQ(targets[1].addressLength, 16u);
    // This is the IPv4 link-local network. inet_addr() already returns network byte order, so it
    // compares directly with s_addr.
    EXPECT_EQ(ipv4(targets[1]).sin_addr.s_addr, inet_addr("169.254.0.0"));
    EXPECT_EQ(targets[2].kind, ReachabilityTarget::Kind::HostName);
    EXPECT_EQ(targets[2].hostName, "chat.example.org");
    EXPECT_EQ(targets[3].kind, ReachabilityTarget::Kind::Address);
    EXPECT_EQ(targets[3].addressLength, sizeof(sockaddr_in6));
    // Comparing raw bytes works because v6 was zeroed when declared, so its unset fields have a
    // known value.
    EXPECT_EQ(std::memcmp(&targets[3].address, &v6, sizeof v6), 0);
}

TEST_F(ReachabilityTest, NoProviderMeansNoMonitor) {
    // With no provider to ask, the factories return null, so callers have to check the pointer
    // before using a monitor.
    YXReachability::setProviderFactory([](const ReachabilityTarget&) { return nullptr; });
    EXPECT_EQ(YXReachability::reachabilityForInternetConnection(), nullptr);
    EXPECT_EQ(YXReachability::reachabilityWithHostName("example.org"), nullptr);
    // Null restores the built-in provider. Left in place, the factory above would deny a monitor
    // to later tests in the same process.
    YXReachability::setProviderFactory(nullptr);
}

// Counts change notices on the default centre.
struct NoticeLog {
    // Guards the fields below: the observer may run on a loop's thread while the test thread reads
    // the count.
    std::mutex mutex;
    // The senders of the notices, kept for comparing addresses and not for use as objects.
    std::vector<const void*> objects;
    // Filled together with objects, so the same index describes the same notice.
    std::vector<std::thread::id> threads;
    std::size_t userInfoEntries = 0;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return objects.size();
    }
    // The observer holds a pointer to this log, so it has to be destroyed first. The tests declare
    // it after the log for that reason.
    platform::ScopedObserver observe() {
        auto& center = NotificationCenter::defaultCenter();
        return {center, center.addObserver(kYXReachabilityChangedNotification,
                                           [this](const platform::Notification& n) {
                                               std::lock_guard lock(mutex);
                                               objects.push_back(n.object);
                                               threads.push_back(std::this_thread::get_id());
                                               userInfoEntries += n.userInfo.size();
                                           })};
    }
};

TEST_F(ReachabilityTest, ChangeIsPostedThroughTheStartingLoop) {
    NoticeLog notices;
    auto observer = notices.observe();
    // The test thread runs this loop by hand, one runOnce() at a time, which makes the moment
    // between a change and its notice visible.
    RunLoop loop("reachability");
    // Declared after the loop and so destroyed before it, since the notifier works through that
    // loop.
    YXReachability monitor(std::make_unique<test::FakeReachability>(net_), false);

    bool started = false;
    loop.post([&] { started = monitor.startNotifier(); });  // RunLoop::current() is `loop` here
    loop.runOnce();
    ASSERT_TRUE(started);
    ASSERT_EQ(net_->startedCount(), 1u);

    net_->change(R | W);
    EXPECT_EQ(notices.count(), 0u);  // not synchronous on the firing side: it goes through the loop
    loop.runOnce();
    ASSERT_EQ(notices.count(), 1u);
    EXPECT_EQ(notices.objects[0], &monitor);
    EXPECT_EQ(notices.userInfoEntries, 0u);
    EXPECT_EQ(monitor.currentReachabilityStatus(), YXNetworkStatusCellular);

    // A notice already queued when the notifier stops is dropped, and none follows.
    net_->fireChange();
    monitor.stopNotifier();  // this thread owns `loop`
    loop.runOnce();
    net_->fireChange();
    loop.runOnce();
    // Of three changes fired, just the first is counted: the second was still queued at the stop,
    // and the third came after it.
    EXPECT_EQ(notices.count(), 1u);
    EXPECT_EQ(net_->startedCount(), 0u);
}

TEST_F(ReachabilityTest, ChangeArrivesOnTheThreadThatStartedTheNotifier) {
    NoticeLog notices;
    auto observer = notices.observe();
    platform::LoopThread thread("reachability-notifier");
    RunLoop& loop = thread.loop();

    std::unique_ptr<YXReachability> monitor;
    std::atomic<bool> started{false};
    // A plain variable is enough: it is written before the atomic started is set, and read after
    // the test thread has seen it set.
    std::thread::id loopThreadId;
    {
        // The fake factory has to stay installed until the loop thread has made its monitor, hence
        // the wait inside this block.
        test::ScopedFakeReachability scope(net_);
        loop.post([&] {
            loopThreadId = std::this_thread::get_id();
            monitor = YXReachability::reachabilityForInternetConnection();
            started = monitor && monitor->startNotifier();
        });
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    }

    net_->change(0);  // fired from this (test) thread
    ASSERT_TRUE(test::waitUntil([&] { return notices.count() == 1; }));
    {
        // The notice was logged on the loop's thread, so the vectors are read under the lock.
        std::lock_guard lock(notices.mutex);
        EXPECT_EQ(notices.threads[0], loopThreadId);
        EXPECT_NE(notices.threads[0], std::this_thread::get_id());
        EXPECT_EQ(notices.objects[0], monitor.get());
    }

    std::atomic<bool> gone{false};
    loop.post([&] {
        monitor.reset();  // stops the notifier on its own thread
        gone = true;
    });
    // The posted code refers to gone and monitor in this frame, so the test waits for it before
    // going on to its end.
    ASSERT_TRUE(test::waitUntil([&] { return gone.load(); }));
    EXPECT_EQ(net_->startedCount(), 0u);
}

// Changes fired from several threads while the notifier's own thread keeps
// stopping and restarting it: once stopped for good, nothing more arrives.
class ReachabilityConcurrencyTest : public ReachabilityTest {};

TEST_F(ReachabilityConcurrencyTest, FiringWhileTheNotifierRestarts) {
    NoticeLog notices;
    auto observer = notices.observe();
    platform::LoopThread thread("reachability-restarts");
    RunLoop& loop = thread.loop();
    auto monitor =
        std::make_unique<YXReachability>(std::make_unique<test::FakeReachability>(net_), false);
    // Runs a step on the notifier's own thread and waits for it, so starts and stops keep their
    // order. Returns false if the step did not finish in time.
    auto runOnLoop = [&loop](std::function<void()> fn) {
        std::atomic<bool> done{false};
        loop.post([&] {
            fn();
            done = true;
        });
        return test::waitUntil([&] { return done.load(); });
    };

    std::atomic<int> firersDone{0};
    std::vector<std::thread> firers;
    // Three threads fire 2000 changes each, 6000 in all, with no coordination with the restarts.
    for (int f = 0; f < 3; ++f) {
        firers.emplace_back([this, &firersDone] {
            for (int n = 0; n < 2000; ++n) net_->fireChange();
            firersDone.fetch_add(1);
        });
    }
    // Ends after 200 rounds, or earlier once all firers are done, as further restarts would then
    // race with nothing. Even rounds start the notifier and odd ones stop it.
    for (int round = 0; round < 200 && firersDone.load() < 3; ++round) {
        ASSERT_TRUE(runOnLoop([&] {
            if (round % 2 == 0) {
                EXPECT_TRUE(monitor->startNotifier());
            } else {
                monitor->stopNotifier();
            }
        }));
    }
    for (auto& f : firers) f.join();

    // The loop above may have ended after a start, so the notifier is stopped once more before
    // anything is counted.
    ASSERT_TRUE(runOnLoop([&] { monitor->stopNotifier(); }));
    ASSERT_TRUE(runOnLoop([] {}));  // drains anything queued before the stop
    // How many notices got through depends on timing, so the number itself is not checked, only
    // that it no longer grows.
    const std::size_t seen = notices.count();
    net_->fireChange();
    ASSERT_TRUE(runOnLoop([] {}));
    EXPECT_EQ(notices.count(), seen);
    EXPECT_EQ(net_->startedCount(), 0u);
    // The monitor goes on the thread its notifier ran on, like the stops before it.
    ASSERT_TRUE(runOnLoop([&] { monitor.reset(); }));
}

TEST_F(ReachabilityTest, StartFailureReportsFalse) {
    net_->setStartFails(true);
    RunLoop loop;
    YXReachability monitor(std::make_unique<test::FakeReachability>(net_), false);
    // Starts as true, so the false checked below must have come from startNotifier().
    bool started = true;
    loop.post([&] { started = monitor.startNotifier(); });
    loop.runOnce();
    EXPECT_FALSE(started);
    monitor.stopNotifier();  // harmless when never started
}

// --- the Linux provider's mapping from the kernel's tables to flags ---

NetworkSnapshot::Interface iface(int index, const char* name, bool up, bool wireless = false,
                                 bool hasIPv4 = true) {
    // The defaults describe a wired interface with an IPv4 address; the rows name just what
    // differs.
    return {index, name, up, wireless, hasIPv4};
}

// Builds a route from text. The defaults are a unicast route with metric 0 in the main table, the
// kind that counts as usable, so a row states a type or table when it wants the route to be
// treated differently.
NetworkSnapshot::Route route(const char* dst, std::uint8_t length, int oif, bool gateway,
                             std::uint32_t metric = 0, std::uint8_t type = RTN_UNICAST,
                             std::uint32_t table = RT_TABLE_MAIN) {
    NetworkSnapshot::Route r;
    r.family = std::strchr(dst, ':') ? AF_INET6 : AF_INET;
    r.table = table;
    r.type = type;
    r.dstLength = length;
    // A default route has length 0 and keeps an empty dst, so there the text serves for the family
    // alone.
    if (length > 0) {
        std::uint8_t bytes[16];
        inet_pton(r.family, dst, bytes);
        // Keeps the full address, 4 or 16 bytes, even for a short prefix; dstLength says how many
        // of its bits count.
        r.dst.assign(bytes, bytes + (r.family == AF_INET ? 4 : 16));
    }
    r.outInterface = oif;
    r.hasGateway = gateway;
    r.metric = metric;
    return r;
}

// Fills in an address target as the monitor would for a sockaddr, choosing the family by the same
// colon test as route(). The length has to match the structure copied in.
ReachabilityTarget addressTarget(const char* text) {
    ReachabilityTarget target;
    target.kind = ReachabilityTarget::Kind::Address;
    if (std::strchr(text, ':')) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &sin6.sin6_addr);
        std::memcpy(&target.address, &sin6, sizeof sin6);
        target.addressLength = sizeof sin6;
    } else {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, text, &sin.sin_addr);
        std::memcpy(&target.address, &sin, sizeof sin);
        target.addressLength = sizeof sin;
    }
    return target;
}

// For targets whose kind says enough. The host name row leaves the name unset, because such a
// target is judged by the default route.
ReachabilityTarget kindTarget(ReachabilityTarget::Kind kind) {
    ReachabilityTarget target;
    target.kind = kind;
    return target;
}

// Routes refer to interfaces by index, so the numbers 2 to 6 given here must match those in the
// routes. Index 9 belongs to no interface and stands for a route whose interface is unknown.
TEST(NetlinkReachabilityTest, FlagsFromInterfacesAndRoutes) {
    using Kind = ReachabilityTarget::Kind;
    // eth0 wired, wlan0 Wi-Fi, wwan0 mobile broadband, eth1 down.
    const auto eth0 = iface(2, "eth0", true);
    const auto wlan0 = iface(3, "wlan0", true, true);
    // Nothing but its name marks this interface as mobile broadband: its wireless argument is
    // false, as for eth0, and yet the rows expect W for routes through it.
    const auto wwan0 = iface(4, "wwan0", true);
    const auto eth1 = iface(5, "eth1", false);
    // Up and wireless but without an IPv4 address, which is not enough to count as local Wi-Fi.
    const auto wlanNoV4 = iface(6, "wlan1", true, true, false);

    const struct {
        const char* name;
        // Interfaces come first, then routes. Among default routes, unusable ones drop out, then
        // IPv4 goes before IPv6, then the lower metric wins: IPv4 at 500 beats IPv6 at 1, and a
        // route at 900 beats one at 1 whose interface is down.
        NetworkSnapshot snapshot;
        ReachabilityTarget target;
        // The d flag appears for local Wi-Fi and for addresses reached without a gateway. A
        // default route without a gateway, as over wwan0, does not get it.
        ReachabilityFlags flags;
    } rows[] = {
        {"no routes", {{eth0}, {}}, kindTarget(Kind::DefaultRoute), 0},
        {"default over wired",
         {{eth0}, {route("0.0.0.0", 0, 2, true)}},
         kindTarget(Kind::DefaultRoute),
         R},
        {"default over Wi-Fi",
         {{wlan0}, {route("0.0.0.0", 0, 3, true)}},
         kindTarget(Kind::DefaultRoute),
         R},
        {"default over mobile broadband",
         {{wwan0}, {route("0.0.0.0", 0, 4, false)}},
         kindTarget(Kind::DefaultRoute),
         R | W},
        {"default over a down interface",
         {{eth1}, {route("0.0.0.0", 0, 5, true)}},
         kindTarget(Kind::DefaultRoute),
         0},
        {"default over an unknown interface",
         {{eth0}, {route("0.0.0.0", 0, 9, true)}},
         kindTarget(Kind::DefaultRoute),
         0},
        {"unreachable default",
         {{eth0}, {route("0.0.0.0", 0, 2, false, 0, RTN_UNREACHABLE)}},
         kindTarget(Kind::DefaultRoute),
         0},
        {"only a subnet route",
         {{eth0}, {route("192.168.1.0", 24, 2, false)}},
         kindTarget(Kind::DefaultRoute),
         0},
        {"IPv6 default only",
         {{eth0}, {route("::", 0, 2, true)}},
         kindTarget(Kind::DefaultRoute),
         R},
        // Lower metric wins: Wi-Fi at 100 over mobile broadband at 700.
        {"lowest metric wins",
         {{wlan0, wwan0}, {route("0.0.0.0", 0, 4, true, 700), route("0.0.0.0", 0, 3, true, 100)}},
         kindTarget(Kind::DefaultRoute),
         R},
        {"IPv4 before IPv6",
         {{eth0, wwan0}, {route("::", 0, 2, true, 1), route("0.0.0.0", 0, 4, true, 500)}},
         kindTarget(Kind::DefaultRoute),
         R | W},
        {"usable route chosen over a down one",
         {{eth1, wwan0}, {route("0.0.0.0", 0, 5, true, 1), route("0.0.0.0", 0, 4, true, 900)}},
         kindTarget(Kind::DefaultRoute),
         R | W},
        {"default outside the main table",
         {{eth0}, {route("0.0.0.0", 0, 2, true, 0, RTN_UNICAST, 100)}},
         kindTarget(Kind::DefaultRoute),
         0},
        {"host name follows the default route",
         {{wwan0}, {route("0.0.0.0", 0, 4, true)}},
         kindTarget(Kind::HostName),
         R | W},

        {"local Wi-Fi with an IPv4 address",
         {{eth0, wlan0}, {}},
         kindTarget(Kind::LocalWiFi),
         R | d},
        {"local Wi-Fi without IPv4", {{wlanNoV4}, {}}, kindTarget(Kind::LocalWiFi), 0},
        {"wired only is no local Wi-Fi",
         {{eth0}, {route("0.0.0.0", 0, 2, true)}},
         kindTarget(Kind::LocalWiFi),
         0},

        {"address on a local subnet",
         {{eth0}, {route("0.0.0.0", 0, 2, true), route("192.168.1.0", 24, 2, false)}},
         addressTarget("192.168.1.77"),
         R | d},
        {"address through the gateway",
         {{eth0}, {route("0.0.0.0", 0, 2, true), route("192.168.1.0", 24, 2, false)}},
         addressTarget("8.8.8.8"),
         R},
        {"address through mobile broadband",
         {{wwan0}, {route("0.0.0.0", 0, 4, true)}},
         addressTarget("8.8.8.8"),
         R | W},
        {"own address",
         {{eth0}, {route("192.168.1.5", 32, 2, false, 0, RTN_LOCAL, RT_TABLE_LOCAL)}},
         addressTarget("192.168.1.5"),
         R | l | d},
        // /25 is longer than /24: its blackhole decides.
        {"longest prefix decides",
         {{eth0},
          {route("10.0.0.0", 24, 2, false), route("10.0.0.0", 25, 0, false, 0, RTN_BLACKHOLE)}},
         addressTarget("10.0.0.9"),
         0},
        {"prefix bits past the byte",
         {{eth0}, {route("10.0.0.0", 25, 2, false)}},
         addressTarget("10.0.0.200"),
         0},
        {"IPv6 address on link",
         {{eth0}, {route("2001:db8::", 64, 2, false)}},
         addressTarget("2001:db8::42"),
         R | d},
        {"IPv4 route never serves IPv6",
         {{eth0}, {route("0.0.0.0", 0, 2, true)}},
         addressTarget("2001:db8::42"),
         0},
        {"zero address is the default route",
         {{wwan0}, {route("0.0.0.0", 0, 4, true)}},
         addressTarget("0.0.0.0"),
         R | W},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(platform::NetlinkReachability::flagsFor(r.target, r.snapshot), r.flags);
    }
}

// The real provider on this machine: it must start, answer and stop cleanly.
// Nothing is asserted about the machine's network itself.
TEST(NetlinkReachabilityTest, StartsPumpsAndStopsOnALoop) {
    // Reading the status prints a flag line, which is captured here to keep it out of the test
    // output.
    test::ConsoleCapture quiet;
    // Selects the real provider whatever factory was installed before.
    YXReachability::setProviderFactory(nullptr);
    platform::LoopThread thread("netlink-smoke");
    RunLoop& loop = thread.loop();

    std::unique_ptr<YXReachability> monitor;
    std::atomic<int> step{0};
    std::atomic<bool> started{false};
    loop.post([&] {
        monitor = YXReachability::reachabilityForInternetConnection();
        started = monitor && monitor->startNotifier();
        // Set last, so once the test thread sees step 1, monitor and started have their final
        // values.
        step = 1;
    });
    ASSERT_TRUE(test::waitUntil([&] { return step.load() == 1; }));
    if (!monitor) {
        loop.post([&] { step = 2; });
        ASSERT_TRUE(test::waitUntil([&] { return step.load() == 2; }));
        // Where the kernel interface cannot be opened, the factory gives no monitor, and there is
        // nothing to test on such a machine.
        YX_SKIP() << "no rtnetlink here";
    }
    EXPECT_TRUE(started.load());

    // A few turns of the loop while the watch is installed.
    for (int turn = 0; turn < 5; ++turn) {
        // The loop must still run posted work while the provider's watch is installed; a watch
        // that blocked it would make the wait below fail.
        std::atomic<bool> done{false};
        loop.post([&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    }
    const YXNetworkStatus status = monitor->currentReachabilityStatus();  // any thread
    // Relies on the order of the enumerators, with no network as the lowest and cellular as the
    // highest. Whatever this machine's network is, the answer has to lie between them.
    EXPECT_GE(status, YXNetworkStatusNoInternet);
    EXPECT_LE(status, YXNetworkStatusCellular);
    // Reads the kernel's tables directly, apart from the monitor; an empty result would mean the
    // read failed, not that there is no network.
    EXPECT_TRUE(platform::NetlinkReachability::readSnapshot().has_value());

    // The monitor is destroyed on the loop's thread, where its notifier was started, and the test
    // waits for that before its locals go away.
    loop.post([&] {
        monitor.reset();
        step = 2;
    });
    ASSERT_TRUE(test::waitUntil([&] { return step.load() == 2; }));
}

}  // namespace
}  // namespace yx
