// The call module: opened from the build tree, the same module however often,
// working on the SDK's own state (its main queue, its loop threads, its engine
// log), and a clear error (never a crash) for a file that is missing, is no
// library, or is a library without the module's entry.

#include <rtc/CallModule.h>
#include <rtc/RtcLog.h>

#include "support/Capture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>

namespace yx::test {
namespace {

using rtc::openCallModule;

TEST(CallModuleTest, TheBuiltModuleOpensOnceAndWorksOnTheSdksState) {
    std::string error;
    rtc::CallModule* module = openCallModule(YX_CALL_MODULE_FILE, &error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_EQ(openCallModule(YX_CALL_MODULE_FILE, &error), module);
    // A program of the build tree linking the static libraries finds it too.
    EXPECT_EQ(rtc::callModule(), module);

    rtc::GstEngineOptions options;
    options.iceLocalAddresses = {"127.0.0.1"};
    options.testToneHz = 440;
    auto engine = rtc::createGstPeerConnectionFactory(module, options);
    ASSERT_TRUE(engine);
    // The engine thread's loop is one of the SDK's: the SDK sees it as current
    // there, and the dispatcher's main queue is the SDK's main loop.
    std::promise<bool> onEngine;
    engine->engineLoop().post([&] { onEngine.set_value(engine->engineLoop().isCurrent()); });
    EXPECT_TRUE(onEngine.get_future().get());
    EXPECT_FALSE(engine->engineLoop().isCurrent());
    std::atomic<bool> onMain{false};
    engine->dispatcher().dispatchAsyncOnType(rtc::DispatchQueue::Main, [&] {
        onMain = platform::RunLoop::main().isCurrent() &&
                 engine->dispatcher().isOnQueueForType(rtc::DispatchQueue::Main);
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return onMain.load(); }));

    // The TURN credentials a peer connection is given join the secrets the SDK's
    // engine log redacts, and the engine's lines reach the SDK's log.
    LogCapture log;
    rtc::Configuration configuration;
    configuration.iceServers.push_back(
        {{"turn:127.0.0.1:9?transport=udp"}, "module-user-7", "module-pass-7"});
    configuration.iceServers.push_back({{"stun:127.0.0.1:9"}, "", ""});  // logged as unusable
    auto pc = engine->peerConnectionWithConfiguration(configuration, {}, {});
    ASSERT_TRUE(pc);
    EXPECT_EQ(rtc::redact("module-user-7 module-pass-7"), "<redacted> <redacted>");
    pc->close();
    pc.reset();
    engine.reset();
    bool engineLines = false;
    for (const auto& line : log.lines()) {
        engineLines = engineLines || line.rfind("rtc ", 0) == 0;
        EXPECT_EQ(line.find("module-pass-7"), std::string::npos) << line;
    }
    EXPECT_TRUE(engineLines);
}

TEST(CallModuleTest, AFileThatIsNoModuleGivesAnErrorAndNoModule) {
    TempDir dir;
    std::ofstream(dir / "libyxsdk-call.so") << "not a shared object";
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", (dir / "missing" / "libyxsdk-call.so").string()},
        {"no shared object", (dir / "libyxsdk-call.so").string()},
        {"a library without the entry", "libm.so.6"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(openCallModule(c.path, &error), nullptr) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(CallModuleTest, WithoutAModuleNoEngineIsMadeAndTheLogSaysWhyOnce) {
    TempDir dir;
    std::ofstream(dir / "libyxsdk-call.so") << "not a shared object";
    {
        LogCapture log(LogCapture::Level::Default);
        rtc::CallModuleLoader loader({dir / "missing.so", dir / "libyxsdk-call.so"});
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(loader.module(), nullptr);
            EXPECT_FALSE(rtc::createGstPeerConnectionFactory(loader.module(), {}));
        }
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Call module not loaded"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("missing.so is missing"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("libyxsdk-call.so"), std::string::npos) << lines[0];
    }
    LogCapture log(LogCapture::Level::Default);
    rtc::CallModuleLoader loader({dir / "missing.so", YX_CALL_MODULE_FILE});
    EXPECT_EQ(loader.module(), openCallModule(YX_CALL_MODULE_FILE, nullptr));
    EXPECT_NE(loader.module(), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace yx::test
