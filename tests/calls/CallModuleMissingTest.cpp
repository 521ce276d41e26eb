// A process whose call module cannot be opened (not installed beside the SDK,
// or damaged): a call placed or coming in ends at once as an engine failure
// does (the caller of one coming in hears the refusal), its tones give no
// player, and the log says why once.

#include "calls/CallTestFixture.h"
#include "calls/TonePlayer.h"
#include "support/Capture.h"
#include "support/TempDir.h"

#include <rtc/CallModule.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace yx::test {
namespace {

using ::testing::IsEmpty;

class CallModuleMissingTest : public CallFixture {
  protected:
    void SetUp() override {
        CallFixture::SetUp();
        std::ofstream(moduleDir / rtc::CallModuleTraits::kFileName) << "not a shared object";
        services.engine = [this] {
            std::call_once(engineOnce,
                           [this] { gst = rtc::createGstPeerConnectionFactory(loader.get(), {}); });
            return gst.get();
        };
    }

    TempDir moduleDir{"yx-call-module"};
    rtc::CallModuleLoader loader{{moduleDir / "missing" / rtc::CallModuleTraits::kFileName,
                                  moduleDir / rtc::CallModuleTraits::kFileName}};
    std::once_flag engineOnce;
    std::unique_ptr<rtc::PeerConnectionFactory> gst;
};

TEST_F(CallModuleMissingTest, CallsEndAsAnEngineFailureAndTheLogSaysWhyOnce) {
    LogCapture log(LogCapture::Level::Default);
    struct Row {
        const char* name;
        bool incoming;
    };
    for (const Row& row : {Row{"placed", false}, Row{"incoming", true}}) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<YXCall> call;
        if (row.incoming) {
            call = incomingCall(startMessage(std::string("MM-") + row.name));
            ASSERT_TRUE(call);
        } else {
            call = newCall();
            EXPECT_EQ(call->startCallToNumber_enableRecording(std::string(kPeer), false), 0);
        }
        settle();
        EXPECT_EQ(call->getCallState(), 0);
        // A placed call never reached the far end; an incoming call is
        // refused, and the caller hears it rather than ringing on.
        std::vector<YXRequest> sent = takeSent();
        if (row.incoming) {
            std::erase_if(sent, [](const YXRequest& r) {  // the start's acknowledgement
                return yx::getInt64(r, kQZMessageType) == 196;
            });
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(yx::getInt64(sent[0], kQZMessageType), 199);
            EXPECT_EQ(yx::getInt64(sent[0], kQZCallEndStatus), 500);
            EXPECT_EQ(yx::getString(sent[0], kQZStreamID), std::string("MM-incoming"));
        } else {
            EXPECT_THAT(sent, IsEmpty());
        }
        const auto events = delegate->take();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "end 500 Network Busy");
        EXPECT_THAT(postedNames(), ::testing::Contains(kYXEndCallNotification));
        EXPECT_FALSE(controller.isActiveCallExists());
    }

    // A tone asks the same loader: no player, and the reason.
    const auto tone = calls::ensureToneFile(moduleDir.path(), "ringtone");
    ASSERT_TRUE(tone.ok()) << tone.message();
    const auto player = calls::createTonePlayer(loader.get(), *tone, "fakesink");
    ASSERT_FALSE(player.ok());
    EXPECT_THAT(player.message(), ::testing::HasSubstr("call module"));

    const auto lines = log.lines();
    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Call module not loaded") != std::string::npos;
    });
    EXPECT_EQ(said, 1);
    for (const auto& l : lines) {
        if (l.find("Call module not loaded") == std::string::npos) continue;
        const std::string file = rtc::CallModuleTraits::kFileName;
        EXPECT_NE(l.find("missing/" + file + " is missing"), std::string::npos) << l;
        EXPECT_NE(l.find((moduleDir / file).string()), std::string::npos) << l;
    }
}

}  // namespace
}  // namespace yx::test
