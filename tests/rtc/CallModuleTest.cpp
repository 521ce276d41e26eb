// The call module: opened from the build tree, the same module however often,
// working on the SDK's own state (its main queue, its loop threads, its engine
// log); without it no engine is made. The loader's refusals are SdkModuleTest's.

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

using platform::openSdkModule;
using rtc::CallModuleTraits;

TEST(CallModuleTest, TheBuiltModuleOpensOnceAndWorksOnTheSdksState) {
    const auto opened = openSdkModule<CallModuleTraits>(YX_CALL_MODULE_FILE);
    ASSERT_TRUE(opened.ok()) << opened.message();
    rtc::CallModule* module = *opened;
    EXPECT_EQ(openSdkModule<CallModuleTraits>(YX_CALL_MODULE_FILE).value(), module);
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

TEST(CallModuleTest, WithoutAModuleNoEngineIsMade) {
    EXPECT_FALSE(rtc::createGstPeerConnectionFactory(nullptr, {}));
}

}  // namespace
}  // namespace yx::test
