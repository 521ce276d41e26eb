// Client processes that meet through one relay on the test CA: the folder,
// the CA files, the relay, the relay's log on failure, and the two reads most
// end-to-end tests make of a driver.
#pragma once

#include <YXKeys.h>

#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace yx::test {

using Line = ChatClientProcess::Line;
using Match = ChatClientProcess::Match;

// The relay's users in these tests.
inline constexpr char kA[] = "15550001";
inline constexpr char kB[] = "15550002";
inline constexpr char kC[] = "15550003";

// The client state once logged in with the SIP registration answered.
inline constexpr std::int32_t kActiveWithSip = 6;

// The driver's "ChatNotification" of one message.
inline Match chatNotificationOf(const std::string& id) {
    return [id](const Line& l) {
        return ChatClientProcess::notification("ChatNotification")(l) &&
               l["userInfo"].value(kQZMessageID, "") == id;
    };
}

// A call event of the driver ("incoming", "ringing", "connected", "ended" ...).
inline Match callEvent(std::string what) {
    return [what = std::move(what)](const Line& l) {
        return l.value("event", "") == "call" && l.value("what", "") == what;
    };
}

class RelayFixture : public ::testing::Test {
  protected:
    using Line = ChatClientProcess::Line;

    explicit RelayFixture(const char* folder) : dir_(folder) {}

    // After a failure, what the relay saw.
    void TearDown() override {
        if (!HasFailure()) return;
        for (const auto& line : relay_.log()) std::printf("  relay: %s\n", line.c_str());
    }

    // Runs a send command and returns its message id ("" without a result).
    static std::string send(ChatClientProcess& c, const Line& command) {
        const auto result = c.call(command);
        EXPECT_TRUE(result) << command.dump();
        return result ? result->value("messageId", "") : "";
    }
    // Whether the client's call machinery becomes idle (no call active). A
    // call is torn down just after its end is told, and a new call is refused
    // while the last one is still being torn down.
    static bool idle(ChatClientProcess& c) {
        return waitUntil(
            [&] {
                const std::size_t from = c.lineCount();
                c.command({{"cmd", "stats"}});
                const auto stats = c.waitFor(callEvent("stats"), from);
                return stats && stats->value("state", -1) == 0 && !stats->value("activeCall", true);
            },
            kEventBound, std::chrono::milliseconds(50));
    }

    // The driver's stored row of a message, if it has one.
    static std::optional<Line> row(ChatClientProcess& c, const std::string& id) {
        const auto result = c.call({{"cmd", "row"}, {"id", id}});
        if (!result || (*result)["row"].is_null()) return std::nullopt;
        return (*result)["row"];
    }

    // Whether `number` has sent the relay a request of `kind`.
    bool sentKind(const std::string& number, std::int32_t kind) const {
        const auto frames = relay_.framesFrom(number);
        return std::any_of(frames.begin(), frames.end(),
                           [kind](const auto& f) { return f.kind == kind; });
    }

    // Switches the driver's account the client's way: a logout, answered, then
    // a login with another id (which wipes the store). Returns the index of
    // the first line after the logout's answer; the new account is then
    // active with SIP.
    static std::size_t switchAccount(ChatClientProcess& c, const std::string& number,
                                     const std::string& password) {
        const auto out = c.call({{"cmd", "logout"}});
        EXPECT_TRUE(out && !out->contains("error")) << (out ? out->dump() : "no logout answer");
        const std::size_t from = c.lineCount();
        c.command({{"cmd", "login"}, {"login", number}, {"password", password}});
        EXPECT_TRUE(c.waitFor(ChatClientProcess::state(kActiveWithSip), from))
            << number << " did not log in";
        return from;
    }

    // Options for a driver logged in as `number`, its documents in a folder of
    // that name.
    ChatClientProcess::Options clientOptions(const std::string& number,
                                             const std::string& password) const {
        return {YX_CHAT_CLIENT, relay_.port(), files_.caCert,
                number,         password,      dir_.path() / number};
    }
    // Starts a driver and waits until it is active with SIP.
    static std::unique_ptr<ChatClientProcess> startLoggedIn(ChatClientProcess::Options o) {
        const std::string number = o.login;
        auto client = std::make_unique<ChatClientProcess>(std::move(o));
        EXPECT_TRUE(client->waitFor(ChatClientProcess::state(kActiveWithSip)))
            << number << " did not log in";
        return client;
    }

    // Options for a driver that places and answers calls: media only on
    // 127.0.0.1 (so through the TURN server) and a tone of `toneHz` in place
    // of a microphone. YX_CALL_E2E_VERBOSE shows the driver's log.
    ChatClientProcess::Options callClientOptions(const std::string& number,
                                                 const std::string& password,
                                                 const std::string& toneHz) const {
        auto o = clientOptions(number, password);
        o.extraArguments = {"--call-ice-address", "127.0.0.1", "--call-test-tone", toneHz};
        o.verbose = std::getenv("YX_CALL_E2E_VERBOSE") != nullptr;
        return o;
    }
    // Starts a driver and waits until it is active with SIP and has asked for
    // the TURN server: a call placed before the answer would have no path.
    std::unique_ptr<ChatClientProcess> startCallClient(ChatClientProcess::Options o) {
        const std::string number = o.login;
        auto client = startLoggedIn(std::move(o));
        EXPECT_TRUE(
            waitUntil([&] { return sentKind(number, quelnet::E_GET_STUN_TURN_RQT); }, kEventBound))
            << number << " never asked for the TURN server";
        return client;
    }

    TempDir dir_;
    TestCa ca_;
    ServerIdentity identity_ = ca_.issueServer();
    TestCaFiles files_ = ca_.writeTo(dir_.path(), identity_);
    RelayService relay_{{identity_}};
};

}  // namespace yx::test
