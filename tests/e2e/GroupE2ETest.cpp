// Group chat end to end: three SDK clients in processes of their own
// (tools/chat_client) create and change groups and write to them through the
// relay, which keeps the groups and pushes their events.

#include <YXKeys.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// What the contact store announces about a group ("You are Removed" ...).
Match announcement(const std::string& text, const std::string& group) {
    // The strings are captured by value because callers pass temporaries, and the matcher is used
    // after this function has returned.
    return [text, group](const Line& l) {
        // The order of the checks matters: `value()` works only on a JSON object, so the name and
        // the type of `userInfo` are tested before its fields are read.
        return ChatClientProcess::notification("ReloadGroupInfoNotification")(l) &&
               l["userInfo"].is_object() && l["userInfo"].value(kQZMessageType, "") == text &&
               l["userInfo"].value(kQZGroupID, "") == group;
    };
}
// Fixture for up to three clients on one relay. Group changes reach the other members as pushes,
// after the command that caused them has returned, so the helpers that look at a client's state
// mostly poll, and the tests wait for an announcement before they rely on a member having the
// group.
class GroupE2ETest : public RelayFixture {
  protected:
    GroupE2ETest() : RelayFixture("yx-group-e2e") {
        // All three accounts exist from the start, even when a test starts fewer clients, so a
        // number without a running client can still be added to a group.
        for (const char* n : {kA, kB, kC}) relay_.account().addAccount(n, "pw");
    }

    std::unique_ptr<ChatClientProcess> start(const std::string& number, const std::string& name) {
        auto o = clientOptions(number, "pw");
        // The store's folder follows `name` and not the number. Starting the same number under a
        // new name, as with "b" and "b2", therefore gives a second device with an empty store.
        o.documents = dir_ / name;
        return startLoggedIn(std::move(o));
    }

    // Runs a group operation and expects it to succeed; returns its result.
    static Line operation(ChatClientProcess& c, const Line& command) {
        const auto result = c.call(command);
        EXPECT_TRUE(result) << command.dump();
        // A helper that returns a value cannot use ASSERT. The empty object lets callers go on
        // with `value("group", "")` and get an empty id.
        if (!result) return Line::object();
        // A reply alone is not success: the operation's outcome is in `error`, which has to be
        // null.
        EXPECT_TRUE((*result)["error"].is_null()) << result->dump();
        return *result;
    }
    // A's group `name` with the members given, created and joined by them.
    static std::string createGroup(ChatClientProcess& a, const std::string& name,
                                   const std::vector<std::string>& members) {
        // `members` leaves out the creator, who belongs to the group anyway: with B and C given,
        // the tests expect A, B and C in the list.
        const std::string group =
            operation(a, {{"cmd", "createGroup"}, {"name", name}}).value("group", "");
        EXPECT_FALSE(group.empty());
        operation(a, {{"cmd", "addMembers"}, {"group", group}, {"numbers", members}});
        return group;
    }
    // The group as the client lists it (admins included), or nothing.
    static std::optional<Line> listed(ChatClientProcess& c, const std::string& group) {
        const auto result = c.call({{"cmd", "groups"}, {"group", group}});
        if (!result) return std::nullopt;
        for (const auto& g : (*result)["groups"])
            if (g.value("id", "") == group) {
                Line out = g;
                // The reply carries the admins beside the list of groups, for the group asked
                // about. They are copied into the entry so that a check gets one object with both.
                out["admins"] = (*result)["admins"];
                return out;
            }
        return std::nullopt;
    }
    // Makes member and admin lists comparable whatever order a client returns them in.
    static std::set<std::string> setOf(const Line& list) {
        std::set<std::string> out;
        for (const auto& n : list) out.insert(n.get<std::string>());
        return out;
    }
    static bool listsWith(ChatClientProcess& c, const std::string& group,
                          const std::function<bool(const Line&)>& check) {
        // Each round asks the client anew, since the group may appear or change with a push that
        // is still on its way. `check` runs only once the group is listed.
        return waitUntil(
            [&] {
                const auto g = listed(c, group);
                return g && check(*g);
            },
            10s, 20ms);
    }
    static bool notListed(ChatClientProcess& c, const std::string& group) {
        return waitUntil([&] { return !listed(c, group); }, kEventBound, 20ms);
    }
    static std::int64_t statusOf(ChatClientProcess& c, const std::string& id) {
        const auto r = row(c, id);
        // -1 covers both a missing row and a row without a status, so a wait for a real status
        // just goes on.
        return r ? r->value("status", -1) : -1;
    }
    // Compares for equality at 20 ms intervals, so it suits a status the row comes to rest in; one
    // passed through quickly could be missed.
    static bool rowReaches(ChatClientProcess& c, const std::string& id, std::int64_t status) {
        return waitUntil([&] { return statusOf(c, id) == status; }, kEventBound, 20ms);
    }
    // A push is either queued or sent and not yet acknowledged, so both lists must be empty. After
    // that, a check that something did not happen means the client has answered for everything it
    // was sent.
    bool relayDeliveredAllTo(const std::string& number) {
        return waitUntil([&] {
            return relay_.unacknowledgedPushes(number).empty() &&
                   relay_.queuedPushes(number).empty();
        });
    }
};

TEST_F(GroupE2ETest, MembersAddedOnlineAndOfflineGetTheGroupAndItsMessagesOnce) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    const std::string group = createGroup(*a, "Team", {kB, kC});
    ASSERT_TRUE(b->waitFor(announcement("You are added to Group", group)));
    // C has no client yet, so its added event has to be waiting in the relay. Checking this before
    // C starts makes sure that C takes the offline path.
    ASSERT_TRUE(waitUntil([&] { return relay_.queuedPushes(kC).size() == 1; }));
    auto c = start(kC, "c");
    ASSERT_TRUE(c->waitFor(announcement("You are added to Group", group)));
    for (ChatClientProcess* member : {b.get(), c.get()}) {
        SCOPED_TRACE(member->login());
        EXPECT_TRUE(listsWith(*member, group, [](const Line& g) {
            return g.value("name", "") == "Team" &&
                   setOf(g["members"]) == std::set<std::string>{kA, kB, kC};
        }));
    }

    const auto sent = a->call({{"cmd", "groupText"}, {"group", group}, {"text", "hello all"}});
    ASSERT_TRUE(sent);
    const std::string id = sent->value("messageId", "");
    for (ChatClientProcess* member : {b.get(), c.get()}) {
        const auto got = member->waitFor(chatNotificationOf(id));
        ASSERT_TRUE(got) << member->login();
        EXPECT_EQ((*got)["userInfo"].value(kQZChatMessage, ""), "hello all");
        EXPECT_EQ((*got)["userInfo"].value(kQZGroupID, ""), group);
    }
    EXPECT_TRUE(rowReaches(*a, id, 2)) << "both delivery receipts";

    // One read receipt is not enough for the author's row.
    ASSERT_TRUE(b->call({{"cmd", "groupRead"}, {"group", group}, {"ids", {id}}}));
    // Status 2 proves something only once B's receipt has got to A. So the test first waits until
    // the relay has recorded that delivery to A, then until A has acknowledged all its pushes, and
    // only then reads the row. Without these waits, the 2 could just mean that the receipt was
    // still under way.
    ASSERT_TRUE(waitUntil([&] {
        const auto d = relay_.deliveries();
        return std::any_of(d.begin(), d.end(), [&](const auto& x) {
            return x.kind == quelnet::E_GROUP_CHAT_READ_RQT && x.to == kA && x.messageId == id;
        });
    }));
    ASSERT_TRUE(relayDeliveredAllTo(kA));
    EXPECT_EQ(statusOf(*a, id), 2);
    ASSERT_TRUE(c->call({{"cmd", "groupRead"}, {"group", group}, {"ids", {id}}}));
    // The second member's receipt completes the set, and the row goes from 2 to 3.
    EXPECT_TRUE(rowReaches(*a, id, 3));
    // Counted at the end, so that a repeated announcement during the receipts would show up as
    // well.
    EXPECT_EQ(b->matching(chatNotificationOf(id)).size(), 1u);
    EXPECT_EQ(c->matching(chatNotificationOf(id)).size(), 1u);
}

TEST_F(GroupE2ETest, AFreshDeviceOfAMemberPullsItsGroups) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    const std::string first = createGroup(*a, "First", {kB, kC});
    const std::string second = createGroup(*a, "Second", {kB});
    ASSERT_TRUE(b->waitFor(announcement("You are added to Group", second)));
    // Gives "First" an admin besides its creator, so the pull has to bring the admin list and not
    // only the members.
    operation(*a, {{"cmd", "makeAdmin"}, {"group", first}, {"number", kB}});
    ASSERT_TRUE(b->waitFor(announcement("You are added as Admin", first)));

    // An empty documents folder: the pull after the first login brings both.
    auto b2 = start(kB, "b2");
    for (const auto& group : {first, second}) {
        SCOPED_TRACE(group);
        // The first device's list is the reference, which is why the test waited for its
        // announcements before starting the second device.
        const auto onFirst = listed(*b, group);
        ASSERT_TRUE(onFirst);
        EXPECT_TRUE(listsWith(*b2, group, [&](const Line& g) {
            return g.value("name", "") == onFirst->value("name", "") &&
                   setOf(g["members"]) == setOf((*onFirst)["members"]) &&
                   setOf(g["admins"]) == setOf((*onFirst)["admins"]);
        })) << onFirst->dump();
    }
    // Two devices could agree on a wrong list, so the admins are also checked against fixed
    // values: A as creator and B as promoted above.
    EXPECT_EQ(setOf(listed(*b2, first)->at("admins")), (std::set<std::string>{kA, kB}));
}

// A member's new device (an empty store) logs in while group texts wait for
// it at the service: they come right behind the login, before the login's
// group pull has stored their group, and each is stored, once, when it has.
TEST_F(GroupE2ETest, GroupTextsQueuedForAFreshDeviceAreStoredOnceItsPullHasTheGroup) {
    auto a = start(kA, "a");
    auto c = start(kC, "c");
    const std::string group = createGroup(*a, "Team", {kC});
    ASSERT_TRUE(c->waitFor(announcement("You are added to Group", group)));
    // The added event must be acknowledged before C quits. Left in the queue, it would spoil the
    // count of three below and could tell the new device about the group by a way other than the
    // pull.
    ASSERT_TRUE(relayDeliveredAllTo(kC));
    ASSERT_EQ(c->quit(), 0);
    c.reset();

    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const auto sent = a->call(
            {{"cmd", "groupText"}, {"group", group}, {"text", "queued " + std::to_string(i)}});
        ASSERT_TRUE(sent);
        ids.push_back(sent->value("messageId", ""));
        ASSERT_FALSE(ids.back().empty());
    }
    // Exactly the three texts wait, so the fresh device meets them at its login.
    ASSERT_TRUE(waitUntil([&] { return relay_.queuedPushes(kC).size() == 3; }));

    auto fresh = start(kC, "c-fresh");
    for (const auto& id : ids) EXPECT_TRUE(fresh->waitFor(chatNotificationOf(id))) << id;
    EXPECT_TRUE(
        listsWith(*fresh, group, [](const Line& g) { return g.value("name", "") == "Team"; }));
    // Once everything is acknowledged, a count of one per text also rules out a second copy still
    // waiting at the relay.
    ASSERT_TRUE(relayDeliveredAllTo(kC));
    for (const auto& id : ids) {
        EXPECT_EQ(fresh->matching(chatNotificationOf(id)).size(), 1u) << id;
        const auto stored = row(*fresh, id);
        ASSERT_TRUE(stored) << id;
        // A group text's row is filed under the group's id, not under the number of its sender.
        EXPECT_EQ(stored->value("number", ""), group);
    }
}

// A text the user writes into a group this device does not hold yet (its
// "you were added" has not come) is refused at once: it leaves no row under
// the group's id, so the add that follows is taken, and the group's texts
// arrive.
TEST_F(GroupE2ETest, AWriteIntoAGroupNotHeldYetDoesNotKeepTheUserOutOfIt) {
    auto a = start(kA, "a");
    auto c = start(kC, "c");
    // Not the `createGroup` helper, because C must not be a member yet when it writes.
    const std::string group =
        operation(*a, {{"cmd", "createGroup"}, {"name", "Later"}}).value("group", "");
    ASSERT_FALSE(group.empty());
    const auto early = c->call({{"cmd", "groupText"}, {"group", group}, {"text", "too early"}});
    ASSERT_TRUE(early);
    // The default "?" keeps a reply without the field from passing as a refusal: only an empty id
    // that was really sent compares equal.
    EXPECT_EQ(early->value("messageId", "?"), "") << "a send into a group not held got an id";

    operation(*a, {{"cmd", "addMembers"}, {"group", group}, {"numbers", {kC}}});
    ASSERT_TRUE(c->waitFor(announcement("You are added to Group", group)));
    EXPECT_TRUE(listsWith(*c, group, [](const Line& g) { return g.value("name", "") == "Later"; }));
    const auto sent = a->call({{"cmd", "groupText"}, {"group", group}, {"text", "welcome"}});
    ASSERT_TRUE(sent);
    // The text arriving at C shows that the refused write left nothing behind that blocks the
    // group's conversation.
    const std::string id = sent->value("messageId", "");
    EXPECT_TRUE(c->waitFor(chatNotificationOf(id)));
}

TEST_F(GroupE2ETest, RenameAdminsOnlyPostingRemovalAndLeaving) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    auto c = start(kC, "c");
    const std::string group = createGroup(*a, "Team", {kB, kC});
    // Only C's announcement is awaited; for B, the poll for the new name below covers both the add
    // and the rename.
    ASSERT_TRUE(c->waitFor(announcement("You are added to Group", group)));

    operation(*a, {{"cmd", "renameGroup"}, {"group", group}, {"name", "Crew"}});
    for (ChatClientProcess* member : {b.get(), c.get()})
        EXPECT_TRUE(listsWith(*member, group, [](const Line& g) {
            return g.value("name", "") == "Crew";
        })) << member->login();

    operation(*a, {{"cmd", "makeAdmin"}, {"group", group}, {"number", kB}});
    ASSERT_TRUE(b->waitFor(announcement("You are added as Admin", group)));

    ASSERT_TRUE(a->call({{"cmd", "adminsOnly"}, {"group", group}, {"on", true}}));
    for (ChatClientProcess* member : {b.get(), c.get()})
        EXPECT_TRUE(listsWith(*member, group, [](const Line& g) {
            // Status 3 is how the members' lists show the group while only admins may post.
            // Waiting for it on C makes sure that C knows of the change before it tries to write.
            return g.value("status", -1) == 3;
        })) << member->login();

    // C may no longer post: refused with 7, its row is marked failed and C
    // hears so; nobody gets it.
    const auto refused = c->call({{"cmd", "groupText"}, {"group", group}, {"text", "me too"}});
    ASSERT_TRUE(refused);
    const std::string id = refused->value("messageId", "");
    // C's send still returns an id and leaves a row; the row turns to 7 when the relay's refusal
    // comes back.
    EXPECT_TRUE(rowReaches(*c, id, 7));
    const auto failed = c->waitFor([&](const Line& l) {
        // Matches any delivery notice for this text, whatever its status, so the first one C hears
        // must already be the failure checked below.
        return ChatClientProcess::notification("ChatDeliveryNotification")(l) &&
               l["userInfo"].value(kQZMessageID, "") == id;
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["userInfo"].value(kQZDeliveryStatus, -1), 7);
    EXPECT_EQ((*failed)["userInfo"].value(kQZReturnCode, -1), 7);
    const auto fromC = relay_.framesFrom(kC);
    EXPECT_TRUE(std::any_of(fromC.begin(), fromC.end(), [&](const ReceivedFrame& f) {
        const auto env = parseEnvelope(f);
        // The kind is compared before the group request is read, and `env` is empty when the
        // frame's payload does not parse.
        return f.kind == quelnet::E_GROUP_CHAT_RQT && env && env->stgroupchatreq().uchatid() == id;
    })) << "the relay refused it, not the client";
    const auto deliveries = relay_.deliveries();
    // No delivery to anyone may carry the id, which also covers pushes that A or B have not
    // announced yet.
    EXPECT_TRUE(std::none_of(deliveries.begin(), deliveries.end(),
                             [&](const auto& d) { return d.messageId == id; }));
    EXPECT_TRUE(a->matching(chatNotificationOf(id)).empty());
    EXPECT_TRUE(b->matching(chatNotificationOf(id)).empty());

    operation(*a, {{"cmd", "removeMember"}, {"group", group}, {"number", kC}});
    ASSERT_TRUE(c->waitFor(announcement("You are Removed", group)));
    // The announcement and the change to the list are separate observations, so the list is polled
    // even after the announcement has come.
    EXPECT_TRUE(notListed(*c, group));

    ASSERT_TRUE(b->call({{"cmd", "leaveGroup"}, {"group", group}}));
    ASSERT_TRUE(a->waitFor(announcement("User Exited", group)));
    // C was removed above and B has just left, so A is the only member remaining.
    EXPECT_TRUE(listsWith(
        *a, group, [](const Line& g) { return setOf(g["members"]) == std::set<std::string>{kA}; }));
}

TEST_F(GroupE2ETest, DeletingAGroupTakesItFromTheOtherMember) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    const std::string group = createGroup(*a, "Pair", {kB});
    ASSERT_TRUE(b->waitFor(announcement("You are added to Group", group)));
    // Shows that B held the group, so its absence later is a real change and not a group that
    // never arrived.
    ASSERT_TRUE(listed(*b, group));

    operation(*a, {{"cmd", "deleteGroup"}, {"group", group}});
    ASSERT_TRUE(b->waitFor(announcement("Group Deleted", group)));
    EXPECT_TRUE(notListed(*b, group));
    // A deleted the group itself, so the test does not wait for an announcement there and only
    // polls its list.
    EXPECT_TRUE(notListed(*a, group));
    // The relay keeps the groups, so the deletion counts only when it has dropped its own copy
    // too.
    EXPECT_FALSE(relay_.group(group));
}

}  // namespace
}  // namespace yx::test
