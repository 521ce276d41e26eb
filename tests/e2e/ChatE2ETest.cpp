// Chat end to end: SDK clients in processes of their own (tools/chat_client),
// each with its own SQLite store, talking over real TLS through the relay.

#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yx::test {
namespace {

using Line = ChatClientProcess::Line;

constexpr char kA[] = "15550001";
constexpr char kB[] = "15550002";
constexpr std::int32_t kActiveWithSip = 6;

class ChatE2ETest : public ::testing::Test {
  protected:
    ChatE2ETest() {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    // A client logged in as `number`, its documents under `name`.
    std::unique_ptr<ChatClientProcess> start(const std::string& number, const std::string& name) {
        auto client = std::make_unique<ChatClientProcess>(
            ChatClientProcess::Options{YX_CHAT_CLIENT, relay_.port(), files_.caCert, number,
                                       number == kA ? "pw-a" : "pw-b", dir_ / name});
        EXPECT_TRUE(client->waitFor(ChatClientProcess::state(kActiveWithSip)))
            << name << " did not log in";
        return client;
    }

    void TearDown() override {
        if (!HasFailure()) return;
        for (const auto& line : relay_.log()) std::printf("  relay: %s\n", line.c_str());
    }

    TempDir dir_{"yx-chat-e2e"};
    TestCa ca_;
    ServerIdentity identity_ = ca_.issueServer();
    TestCaFiles files_ = ca_.writeTo(dir_.path(), identity_);
    RelayService relay_{{identity_}};
};

TEST_F(ChatE2ETest, TwoClientsInTwoProcessesLogInThroughTheRelay) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    EXPECT_EQ(relay_.connections(kA).size(), 1u);
    EXPECT_EQ(relay_.connections(kB).size(), 1u);
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
}

}  // namespace
}  // namespace yx::test
