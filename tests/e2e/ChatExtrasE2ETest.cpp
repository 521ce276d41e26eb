// Typing, presence, deletion for everyone and disappearing messages end to
// end: two SDK clients in processes of their own, through the relay.

#include <YXKeys.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

ChatClientProcess::Match notificationFrom(const std::string& name, const std::string& number) {
    return [name, number](const Line& l) {
        return ChatClientProcess::notification(name)(l) &&
               l["userInfo"].value(kQZRemoteNumber, "") == number;
    };
}
class ChatExtrasE2ETest : public RelayFixture {
  protected:
    ChatExtrasE2ETest() : RelayFixture("yx-chat-extras-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    std::unique_ptr<ChatClientProcess> start(const std::string& number, bool manualClock = false) {
        ChatClientProcess::Options o{YX_CHAT_CLIENT,
                                     relay_.port(),
                                     files_.caCert,
                                     number,
                                     number == kA ? "pw-a" : "pw-b",
                                     dir_.path() / number};
        o.manualClock = manualClock;
        auto client = std::make_unique<ChatClientProcess>(std::move(o));
        EXPECT_TRUE(client->waitFor(ChatClientProcess::state(kActiveWithSip)))
            << number << " did not log in";
        return client;
    }
    static bool rowData(ChatClientProcess& c, const std::string& id, const std::string& data) {
        return waitUntil(
            [&] {
                const auto r = row(c, id);
                return r && r->value("data", "") == data;
            },
            10s, 20ms);
    }
    static bool rowGone(ChatClientProcess& c, const std::string& id) {
        return waitUntil([&] { return !row(c, id); }, kEventBound, 20ms);
    }
};

TEST_F(ChatExtrasE2ETest, TypingBothWaysAndPresenceUntilBQuits) {
    auto a = start(kA);
    auto b = start(kB);

    ASSERT_TRUE(a->call({{"cmd", "typing"}, {"to", kB}, {"typing", true}}));
    const auto typing = b->waitFor(notificationFrom("IsTypingNotification", kA));
    ASSERT_TRUE(typing);
    EXPECT_TRUE((*typing)["userInfo"].value(kQZIsTyping, false));
    ASSERT_TRUE(b->call({{"cmd", "typing"}, {"to", kA}, {"typing", false}}));
    const auto stopped = a->waitFor(notificationFrom("IsTypingNotification", kB));
    ASSERT_TRUE(stopped);
    EXPECT_FALSE((*stopped)["userInfo"].value(kQZIsTyping, true));

    ASSERT_TRUE(a->call({{"cmd", "presence"}, {"to", kB}}));
    const auto online = a->waitFor(notificationFrom("PresenceNotification", kB));
    ASSERT_TRUE(online);
    EXPECT_EQ((*online)["userInfo"].value(kQZPresenceStatus, ""), "online");

    ASSERT_EQ(b->quit(), 0);
    ASSERT_TRUE(waitUntil([&] { return relay_.connections(kB).empty(); }, kEventBound, 10ms));
    const std::size_t from = a->lineCount();
    ASSERT_TRUE(a->call({{"cmd", "presence"}, {"to", kB}}));
    const auto offline = a->waitFor(notificationFrom("PresenceNotification", kB), from);
    ASSERT_TRUE(offline);
    EXPECT_EQ((*offline)["userInfo"].value(kQZPresenceStatus, ""), "offline");
    // The time B logged out, not 0.
    EXPECT_GT((*offline)["userInfo"].value(kQZTimestamp, 0.0), 1.0e9);
}

TEST_F(ChatExtrasE2ETest, ADeletesItsMessageForEveryone) {
    auto a = start(kA);
    auto b = start(kB);
    const std::string id = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "oops"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(id)));

    // B may not delete A's message for everyone.
    ASSERT_TRUE(b->call({{"cmd", "delete"}, {"to", kA}, {"id", id}, {"how", "everyone"}}));
    ASSERT_TRUE(a->call({{"cmd", "delete"}, {"to", kB}, {"id", id}, {"how", "everyone"}}));
    EXPECT_TRUE(rowData(*b, id, "This message was Deleted"));
    EXPECT_TRUE(rowData(*a, id, "You deleted this message"));
    EXPECT_TRUE(b->waitFor(ChatClientProcess::notification("RemoteDeleteChatNotification")));
}

// In a group, the admin may delete any member's message for everyone; a
// member who is no admin only the member's own. A (the creator) is admin.
TEST_F(ChatExtrasE2ETest, InAGroupOnlyTheAdminDeletesAnothersMessageForEveryone) {
    auto a = start(kA);
    auto b = start(kB);
    const auto created = a->call({{"cmd", "createGroup"}, {"name", "Team"}});
    ASSERT_TRUE(created);
    const std::string group = created->value("group", "");
    ASSERT_FALSE(group.empty());
    ASSERT_TRUE(a->call(
        {{"cmd", "addMembers"}, {"group", group}, {"numbers", std::vector<std::string>{kB}}}));
    ASSERT_TRUE(b->waitFor([&](const Line& l) {
        return ChatClientProcess::notification("ReloadGroupInfoNotification")(l) &&
               l["userInfo"].is_object() &&
               l["userInfo"].value(kQZMessageType, "") == "You are added to Group" &&
               l["userInfo"].value(kQZGroupID, "") == group;
    }));

    const std::string fromA = send(*a, {{"cmd", "groupText"}, {"group", group}, {"text", "mine"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(fromA)));
    const std::string fromB =
        send(*b, {{"cmd", "groupText"}, {"group", group}, {"text", "theirs"}});
    ASSERT_TRUE(a->waitFor(chatNotificationOf(fromB)));

    // B is no admin: its deletion of A's message goes nowhere.
    ASSERT_TRUE(b->call({{"cmd", "delete"}, {"group", group}, {"id", fromA}, {"how", "everyone"}}));
    ASSERT_TRUE(a->call({{"cmd", "delete"}, {"group", group}, {"id", fromB}, {"how", "everyone"}}));
    EXPECT_TRUE(rowData(*b, fromB, "This message was Deleted"));
    EXPECT_TRUE(rowData(*a, fromB, "You deleted this message"));

    // B acknowledged the admin's deletion on the same connection, after its own
    // attempt: had that attempt been sent, the relay would have it by now.
    const auto kindsFromB = [&] {
        std::vector<std::int32_t> kinds;
        for (const auto& f : relay_.framesFrom(kB)) kinds.push_back(f.kind);
        return kinds;
    };
    ASSERT_TRUE(waitUntil([&] {
        const auto k = kindsFromB();
        return std::count(k.begin(), k.end(), quelnet::E_GROUP_CHAT_DELETE_RSP) == 1;
    }));
    const auto k = kindsFromB();
    EXPECT_EQ(std::count(k.begin(), k.end(), quelnet::E_GROUP_CHAT_DELETE_RQT), 0);
    EXPECT_EQ(row(*a, fromA).value_or(Line::object()).value("data", ""), "mine");
    EXPECT_EQ(row(*b, fromA).value_or(Line::object()).value("data", ""), "mine");
}

TEST_F(ChatExtrasE2ETest, TwentyFourHourDisappearingOnBothSidesAcrossARestartOfB) {
    auto a = start(kA, true);
    auto b = start(kB, true);
    const std::string notice = send(*a, {{"cmd", "disappear"}, {"to", kB}, {"option", 1}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(notice)));
    const std::string id = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "gone tomorrow"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(id)));
    ASSERT_TRUE(row(*a, id));

    // B restarts: its timer is armed again from the stored stamp. The new
    // process starts at the real time, so B's clock is moved the full day.
    ASSERT_EQ(b->quit(), 0);
    b = start(kB, true);
    ASSERT_TRUE(row(*b, id));

    ASSERT_TRUE(a->call({{"cmd", "clock"}, {"advanceMs", 23 * 3600 * 1000}}));
    ASSERT_TRUE(b->call({{"cmd", "clock"}, {"advanceMs", 23 * 3600 * 1000}}));
    EXPECT_TRUE(row(*a, id));
    EXPECT_TRUE(row(*b, id));
    ASSERT_TRUE(a->call({{"cmd", "clock"}, {"advanceMs", 3600 * 1000 + 1000}}));
    ASSERT_TRUE(b->call({{"cmd", "clock"}, {"advanceMs", 3600 * 1000 + 1000}}));
    EXPECT_TRUE(rowGone(*a, id));
    EXPECT_TRUE(rowGone(*b, id));
    // Whatever the relay delivered again after the restart was acknowledged,
    // also when it came after the row had gone.
    EXPECT_TRUE(waitUntil([&] {
        return relay_.unacknowledgedPushes(kB).empty() && relay_.queuedPushes(kB).empty();
    }));
    EXPECT_FALSE(row(*b, id));
}

}  // namespace
}  // namespace yx::test
