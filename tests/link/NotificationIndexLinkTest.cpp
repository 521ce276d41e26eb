// The reachability monitor's notice against the notification index: a change
// the provider reports on another thread arrives on the loop of the thread that
// started the notifier, from the monitor, with no user info.

#include "link/YXReachability.h"

#include "link/FakeReachability.h"
#include "support/NotificationIndex.h"

#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace yx {
namespace {

namespace ni = yx::test::notifications;

TEST(NotificationIndexLinkTest, ReachabilityChangeArrivesAsIndexed) {
    auto net = std::make_shared<test::FakeNetwork>();
    platform::RunLoop loop("reachability");
    YXReachability monitor(std::make_unique<test::FakeReachability>(net), false);
    bool started = false;
    loop.post([&] { started = monitor.startNotifier(); });
    loop.runOnce();
    ASSERT_TRUE(started);

    ni::Recorder recorder(platform::NotificationCenter::defaultCenter(),
                          {kYXReachabilityChangedNotification}, {{&loop, ni::On::Monitor}});
    std::thread([&] { net->change(kReachabilityFlagReachable); }).join();
    loop.runOnce();
    std::set<std::string> driven;
    ni::expectOneAsIndexed(recorder, kYXReachabilityChangedNotification, "", driven, &monitor);
    ni::expectAllDriven("link", driven);
    monitor.stopNotifier();  // on the thread that owns `loop`
}

}  // namespace
}  // namespace yx
