// Status posts end to end: three SDK clients in processes of their own
// (tools/chat_client) and the relay, which keeps status groups like any other
// group (of type 2). A publishes to the contacts its privacy lets see them;
// the posts are viewed, listed, deleted everywhere and expire a day later.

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

Match statusGroupAnnounced() {
    return [](const Line& l) {
        return ChatClientProcess::notification("YXStatusNotification")(l) &&
               l["userInfo"].is_object() && !l["userInfo"].value(kQZGroupID, "").empty();
    };
}
Match postIn(const std::string& group) {
    return [group](const Line& l) {
        return ChatClientProcess::notification("ChatNotification")(l) &&
               l["userInfo"].is_object() && l["userInfo"].value(kQZGroupID, "") == group;
    };
}
// Any line of the client that names the group.
Match mentions(const std::string& group) {
    return [group](const Line& l) { return l.dump().find(group) != std::string::npos; };
}

class StatusE2ETest : public RelayFixture {
  protected:
    StatusE2ETest() : RelayFixture("yx-status-e2e") {
        for (const char* n : {kA, kB, kC}) relay_.account().addAccount(n, "pw");
    }

    std::unique_ptr<ChatClientProcess> start(const std::string& number, bool manualClock = false) {
        auto o = clientOptions(number, "pw");
        o.manualClock = manualClock;
        return startLoggedIn(std::move(o));
    }
    static Line call(ChatClientProcess& c, const Line& command) {
        const auto result = c.call(command);
        EXPECT_TRUE(result) << command.dump();
        return result ? *result : Line::object();
    }
    // Publishes a text post; its status group and the post's id as A stores it.
    static std::pair<std::string, std::string> publish(ChatClientProcess& a,
                                                       const std::string& text) {
        const std::size_t from = a.lineCount();
        call(a, {{"cmd", "statusPost"}, {"text", text}});
        const auto announced = a.waitFor(statusGroupAnnounced(), from);
        EXPECT_TRUE(announced) << "no status group for " << text;
        if (!announced) return {};
        const std::string group = (*announced)["userInfo"].value(kQZGroupID, "");
        std::string id;
        EXPECT_TRUE(waitUntil(
            [&] {
                const Line posts = call(a, {{"cmd", "statusPosts"}, {"member", kA}});
                for (const auto& e : posts["list"])
                    if (e.value("group", "") == group) id = e.value("id", "");
                return !id.empty();
            },
            10s, 20ms));
        return {group, id};
    }
    static std::vector<std::string> postIds(ChatClientProcess& c, const std::string& member) {
        std::vector<std::string> ids;
        const Line posts = call(c, {{"cmd", "statusPosts"}, {"member", member}});
        for (const auto& e : posts["list"]) ids.push_back(e.value("id", ""));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static bool hasRow(ChatClientProcess& c, const std::string& id) {
        return !call(c, {{"cmd", "row"}, {"id", id}})["row"].is_null();
    }
    // A publishes a post that B may see; its group and id once B has it
    // (empty when it did not arrive).
    static std::pair<std::string, std::string> postToB(ChatClientProcess& a, ChatClientProcess& b) {
        call(a, {{"cmd", "statusContacts"}, {"numbers", {kB}}});
        auto posted = publish(a, "stays");
        const bool seen = !posted.first.empty() && !posted.second.empty() &&
                          b.waitFor(postIn(posted.first)).has_value();
        EXPECT_TRUE(seen) << "the post did not reach B";
        return seen ? posted : std::pair<std::string, std::string>{};
    }
    // B's next message to A: once A has it, A has had what B sent before
    // through the relay.
    static bool fence(ChatClientProcess& b, ChatClientProcess& a) {
        const std::size_t before = a.lineCount();
        call(b, {{"cmd", "text"}, {"to", kA}, {"text", "after"}});
        return a
            .waitFor(
                [](const Line& l) {
                    return ChatClientProcess::notification("ChatNotification")(l) &&
                           l["userInfo"].is_object() && l["userInfo"].value(kQZGroupID, "").empty();
                },
                before)
            .has_value();
    }
    static bool hasStatusGroup(ChatClientProcess& c, const std::string& group) {
        const Line groups = call(c, {{"cmd", "statusGroups"}});
        for (const auto& g : groups["groups"])
            if (g.value("id", "") == group) return true;
        return false;
    }
};

TEST_F(StatusE2ETest, PostsReachTheAudienceAreViewedDeletedAndExpire) {
    auto a = start(kA, true);
    auto b = start(kB);
    auto c = start(kC);
    // B and C are A's contacts; A's privacy leaves C out (mark 1), B keeps 0.
    call(*a, {{"cmd", "statusContacts"}, {"numbers", {kB, kC}}});
    call(*a, {{"cmd", "statusPrivacy"}, {"privacy", 1}, {"numbers", {kC}}});
    // B's read receipts are off: the view of a status post still goes out.
    call(*b, {{"cmd", "readReceipts"}, {"on", false}});

    const auto [first, firstId] = publish(*a, "first post");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(firstId.empty());
    ASSERT_TRUE(b->waitFor(postIn(first))) << "B gets the first post";
    EXPECT_TRUE(hasStatusGroup(*b, first)) << "B stores the status group (event 47)";
    const auto listed = call(*b, {{"cmd", "statusList"}, {"own", false}})["list"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0].value("member", ""), kA);
    EXPECT_EQ(listed[0].value("recordCount", -1), 1);
    EXPECT_EQ(listed[0].value("statusCount", -1), 0);

    // B views the post: A's viewers list names B.
    call(*b, {{"cmd", "statusView"}, {"group", first}, {"id", firstId}});
    Line viewers;
    EXPECT_TRUE(waitUntil(
        [&, &firstId = firstId] {
            viewers = call(*a, {{"cmd", "statusViewers"}, {"id", firstId}})["list"];
            return viewers.is_array() && !viewers.empty();
        },
        10s, 20ms));
    ASSERT_EQ(viewers.size(), 1u) << viewers.dump();
    EXPECT_EQ(viewers[0].value("group", ""), kB) << "the viewer's number";
    EXPECT_EQ(viewers[0].value("viewStatusCount", -1), 1);

    const auto [second, secondId] = publish(*a, "second post");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first) << "every post has a status group of its own";
    ASSERT_TRUE(b->waitFor(postIn(second)));
    auto both = std::vector<std::string>{firstId, secondId};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(postIds(*b, kA), both);

    // A deletes the first post everywhere.
    const std::size_t beforeDelete = b->lineCount();
    call(*a, {{"cmd", "statusDelete"}, {"group", first}, {"id", firstId}});
    EXPECT_TRUE(
        b->waitFor(ChatClientProcess::notification("StatusDeleteNotification"), beforeDelete));
    EXPECT_TRUE(waitUntil(
        [&, &first = first, &firstId = firstId] {
            return !hasRow(*b, firstId) && !hasStatusGroup(*b, first);
        },
        kEventBound, 20ms));
    EXPECT_EQ(postIds(*b, kA), std::vector<std::string>{secondId});
    EXPECT_FALSE(hasRow(*a, firstId));

    // A day later A logs in again: its second post is deleted at the service.
    call(*a, {{"cmd", "clock"}, {"advanceMs", 24 * 3600 * 1000 + 60 * 1000}});
    call(*a, {{"cmd", "logout"}});
    const std::size_t beforeLogin = a->lineCount();
    a->command({{"cmd", "login"}});
    ASSERT_TRUE(a->waitFor(ChatClientProcess::state(kActiveWithSip), beforeLogin));
    EXPECT_TRUE(
        waitUntil([&, &secondId = secondId] { return !hasRow(*a, secondId); }, kEventBound, 20ms));
    EXPECT_TRUE(
        waitUntil([&, &secondId = secondId] { return !hasRow(*b, secondId); }, kEventBound, 20ms));
    EXPECT_TRUE(waitUntil([&, &second = second] { return !hasStatusGroup(*b, second); },
                          kEventBound, 20ms));

    // C, outside the audience, never heard of either group.
    EXPECT_TRUE(c->matching(mentions(first)).empty());
    EXPECT_TRUE(c->matching(mentions(second)).empty());
    EXPECT_FALSE(hasStatusGroup(*c, first));
}

// The audience as the address book writes it ("+" numbers): the post still
// reaches the member, whose view A sees.
TEST_F(StatusE2ETest, APostReachesAMemberNamedWithAPlusWhoBecomesAViewer) {
    auto a = start(kA);
    auto b = start(kB);
    call(*a, {{"cmd", "statusContacts"}, {"numbers", {std::string("+") + kB}}});

    const auto [group, id] = publish(*a, "to the address book");
    ASSERT_FALSE(group.empty());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(b->waitFor(postIn(group))) << "B gets the post";
    EXPECT_TRUE(hasStatusGroup(*b, group));
    EXPECT_EQ(postIds(*b, kA), std::vector<std::string>{id});

    call(*b, {{"cmd", "statusView"}, {"group", group}, {"id", id}});
    Line viewers;
    EXPECT_TRUE(waitUntil(
        [&, &id = id] {
            viewers = call(*a, {{"cmd", "statusViewers"}, {"id", id}})["list"];
            return viewers.is_array() && !viewers.empty();
        },
        10s, 20ms));
    ASSERT_EQ(viewers.size(), 1u) << viewers.dump();
    EXPECT_EQ(viewers[0].value("group", ""), kB) << "the viewer's number";
    EXPECT_EQ(viewers[0].value("viewStatusCount", -1), 1);
}

// An audience member writes into the user's status group and then deletes
// what it wrote, for everyone: the user's device never stored that message, so
// the deletion names no row of it, and the post, its group and its members stay.
TEST_F(StatusE2ETest, AnAudienceMemberCannotRemoveThePost) {
    auto a = start(kA);
    auto b = start(kB);
    const auto [group, id] = postToB(*a, *b);
    ASSERT_FALSE(group.empty());

    const Line sent = call(*b, {{"cmd", "groupText"}, {"group", group}, {"text", "mine now"}});
    const std::string own = sent.value("messageId", "");
    ASSERT_FALSE(own.empty());
    call(*b, {{"cmd", "delete"}, {"group", group}, {"id", own}});
    ASSERT_TRUE(fence(*b, *a));

    EXPECT_FALSE(hasRow(*a, own));
    EXPECT_TRUE(hasRow(*a, id));
    EXPECT_TRUE(hasStatusGroup(*a, group));
    EXPECT_EQ(postIds(*a, kA), std::vector<std::string>{id});
}

// A service that relays group events as they come: an audience member deletes
// the user's status group and makes itself its admin. The user's device takes
// neither (the post, its group and its admins stay), and acknowledges both.
TEST_F(StatusE2ETest, AnAudienceMembersGroupEventsLeaveTheStatusGroup) {
    auto a = start(kA);
    auto b = start(kB);
    const auto [group, id] = postToB(*a, *b);
    ASSERT_FALSE(group.empty());

    relay_.setGroupChecks(false);
    call(*b, {{"cmd", "makeAdmin"}, {"group", group}, {"number", kB}});
    call(*b, {{"cmd", "deleteGroup"}, {"group", group}});
    ASSERT_TRUE(fence(*b, *a));
    // Both reached A and were acknowledged there.
    EXPECT_TRUE(waitUntil([&] { return sentKind(kA, 70) && sentKind(kA, 76); }, 10s, 20ms));

    EXPECT_TRUE(hasRow(*a, id));
    EXPECT_TRUE(hasStatusGroup(*a, group));
    EXPECT_EQ(postIds(*a, kA), std::vector<std::string>{id});
    const Line groups = call(*a, {{"cmd", "groups"}, {"group", group}});
    EXPECT_EQ(groups["admins"].dump().find(kB), std::string::npos) << groups.dump();
}

}  // namespace
}  // namespace yx::test
