// The application's life-cycle notifications against the notification index:
// each event the host posts arrives on the main loop, with no user info.

#include <YXApplication.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/NotificationIndex.h"

namespace yx::test::notifications {
namespace {

TEST(NotificationIndexApplicationTest, EachEventArrivesOnTheMainLoopAsIndexed) {
    yx::platform::NotificationCenter center;
    auto clock = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop loop("app-main", clock);
    YXApplication app(center, loop);
    const YXApplicationEvent events[] = {
        YXApplicationEvent::DidFinishLaunching,  YXApplicationEvent::DidBecomeActive,
        YXApplicationEvent::WillResignActive,    YXApplicationEvent::DidEnterBackground,
        YXApplicationEvent::WillEnterForeground, YXApplicationEvent::WillTerminate,
    };
    std::set<std::string> driven;
    for (YXApplicationEvent e : events) {
        const char* name = YXApplication::notificationName(e);
        SCOPED_TRACE(name);
        Recorder recorder(center, {name}, {{&loop, On::Main}});
        std::thread([&] { app.post(e); }).join();  // the host's thread
        EXPECT_TRUE(recorder.take().empty()) << "only on the main loop";
        for (int i = 0; i < 10 && loop.runOnce(); ++i) {
        }
        expectOneAsIndexed(recorder, name, "", driven, &app);
    }
    expectAllDriven("platform", driven);
}

}  // namespace
}  // namespace yx::test::notifications
