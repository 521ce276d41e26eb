// Durability end to end: a client whose store cannot write (a full disk, made
// in its own process with a file-size limit) or whose file another process
// reads, with the messages going through the relay.

#include <YXKeys.h>
#include <YXStoreTypes.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Whether this build runs under a sanitizer (GCC says so by a macro, clang by a feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define YX_DURABILITY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define YX_DURABILITY_SANITIZED 1
#endif
#endif
#ifndef YX_DURABILITY_SANITIZED
#define YX_DURABILITY_SANITIZED 0
#endif

namespace yx::test {
namespace {

using namespace std::chrono_literals;

class DurabilityE2ETest : public RelayFixture {
  protected:
    DurabilityE2ETest() : RelayFixture("yx-durability-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    std::unique_ptr<ChatClientProcess> start(const std::string& number) {
        return startLoggedIn(clientOptions(number, number == kA ? "pw-a" : "pw-b"));
    }
    static void diskFull(ChatClientProcess& c, bool on) {
        ASSERT_TRUE(c.call({{"cmd", "diskFull"}, {"on", on}}));
    }
    // How many rows of `c`'s conversation with `with` each message id has.
    static std::map<std::string, int> rowCounts(ChatClientProcess& c, const std::string& with) {
        std::map<std::string, int> counts;
        const auto result = c.call({{"cmd", "rows"}, {"to", with}, {"limit", 1000}});
        if (!result) return counts;
        for (const auto& r : (*result)["rows"]) ++counts[r.value("id", "")];
        return counts;
    }
    // The acknowledgements of pushed texts that `number` has sent the relay.
    std::size_t textAcks(const std::string& number) const {
        const auto frames = relay_.framesFrom(number);
        return static_cast<std::size_t>(
            std::count_if(frames.begin(), frames.end(),
                          [](const auto& f) { return f.kind == kKindChatResponse; }));
    }
};

// B sends A ten texts while A's disk is full: A acknowledges none and announces
// none. Once A writes again and its link comes back, the relay delivers them
// again and every text is on A exactly once, announced once. A's own text
// while its disk is full gives the host no id and never leaves.
TEST_F(DurabilityE2ETest, TextsThatCannotBeStoredComeAgainAndNothingLeavesWithoutItsRow) {
    auto a = start(kA);
    auto b = start(kB);
    // A's handling of the texts is over once the typing sent after them arrives.
    const auto typingSeen = [&] {
        return a->matching(ChatClientProcess::notification("IsTypingNotification")).size();
    };

    diskFull(*a, true);
    std::vector<std::string> ids;
    for (int n = 1; n <= 10; ++n) {
        ids.push_back(
            send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "full " + std::to_string(n)}}));
        ASSERT_FALSE(ids.back().empty());
    }
    ASSERT_TRUE(b->call({{"cmd", "typing"}, {"to", kA}, {"typing", true}}));
    ASSERT_TRUE(waitUntil([&] { return typingSeen() == 1; }));
    EXPECT_EQ(textAcks(kA), 0u) << "nothing acknowledged that was not stored";
    const auto inFlight = relay_.unacknowledgedPushes(kA);
    EXPECT_EQ(std::count_if(inFlight.begin(), inFlight.end(),
                            [](const auto& p) { return p.kind == kKindChat; }),
              10);
    EXPECT_TRUE(a->matching(ChatClientProcess::notification("ChatNotification")).empty());
    EXPECT_TRUE(rowCounts(*a, kB).empty());

    const std::string unsent =
        send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "from a full disk"}});
    EXPECT_EQ(unsent, "") << "the host is told through the send's empty id";

    diskFull(*a, false);
    relay_.resetNow(kA);  // the pushes in flight go back into A's queue
    ASSERT_TRUE(waitUntil(
        [&] {
            return relay_.unacknowledgedPushes(kA).empty() && relay_.queuedPushes(kA).empty() &&
                   textAcks(kA) >= ids.size();
        },
        30s, 20ms));
    const auto counts = rowCounts(*a, kB);
    for (const auto& id : ids) EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, 1) << id;
    for (const auto& id : ids) EXPECT_EQ(a->matching(chatNotificationOf(id)).size(), 1u) << id;
    EXPECT_TRUE(b->matching(ChatClientProcess::notification("ChatNotification")).empty())
        << "A's unsent text never reached B";
    const auto fromA = relay_.framesFrom(kA);
    EXPECT_EQ(std::count_if(fromA.begin(), fromA.end(),
                            [](const auto& f) { return f.kind == kKindChat; }),
              0)
        << "nothing left A without its row";

    const std::string later = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "written again"}});
    ASSERT_FALSE(later.empty());
    EXPECT_TRUE(b->waitFor(chatNotificationOf(later)));
}

// A's disk is full while B makes a group with A, writes to it, reads A's text,
// edits and deletes its own: A acknowledges none of it, so the relay keeps it
// all. Once A writes again and logs in anew, A has the group, the messages,
// the receipt, the edit and the deletions, each once and announced once.
TEST_F(DurabilityE2ETest, WhatADiskFullKeptBackComesAgainAndIsStoredOnce) {
    auto a = start(kA);
    auto b = start(kB);
    // Before the disk fills: A's text that B will read, B's texts it will
    // edit and delete.
    const std::string read = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "read me"}});
    const std::string edited = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "first"}});
    const std::string gone = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "oops"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(read)));
    ASSERT_TRUE(a->waitFor(chatNotificationOf(edited)));
    ASSERT_TRUE(a->waitFor(chatNotificationOf(gone)));
    ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kA).empty(); }));

    diskFull(*a, true);
    const auto created = b->call({{"cmd", "createGroup"}, {"name", "Team"}});
    ASSERT_TRUE(created);
    const std::string group = created->value("group", "");
    ASSERT_FALSE(group.empty());
    ASSERT_TRUE(b->call(
        {{"cmd", "addMembers"}, {"group", group}, {"numbers", std::vector<std::string>{kA}}}));
    const std::string kept =
        send(*b, {{"cmd", "groupText"}, {"group", group}, {"text", "to the team"}});
    const std::string unsaid =
        send(*b, {{"cmd", "groupText"}, {"group", group}, {"text", "not that"}});
    ASSERT_TRUE(b->call({{"cmd", "read"}, {"to", kA}, {"ids", std::vector<std::string>{read}}}));
    ASSERT_TRUE(b->call({{"cmd", "edit"}, {"to", kA}, {"text", "second"}, {"old", edited}}));
    ASSERT_TRUE(b->call({{"cmd", "delete"}, {"to", kA}, {"id", gone}, {"how", "everyone"}}));
    ASSERT_TRUE(
        b->call({{"cmd", "delete"}, {"group", group}, {"id", unsaid}, {"how", "everyone"}}));
    // The relay writes A's pushes in order: once B's typing has reached A's
    // host, A has handled everything before it.
    const std::size_t typingBefore =
        a->matching(ChatClientProcess::notification("IsTypingNotification")).size();
    ASSERT_TRUE(b->call({{"cmd", "typing"}, {"to", kA}, {"typing", true}}));
    ASSERT_TRUE(waitUntil([&] {
        return a->matching(ChatClientProcess::notification("IsTypingNotification")).size() >
               typingBefore;
    }));
    // The group's added event, two group texts, the receipt, the edit and two deletions.
    std::multiset<std::int32_t> held;
    for (const auto& p : relay_.unacknowledgedPushes(kA)) held.insert(p.kind);
    // (Pushes of their own may still be on their way as well, under load.)
    const std::multiset<std::int32_t> owed{9, 13, 47, 55, 55, 361, 375};
    EXPECT_TRUE(std::includes(held.begin(), held.end(), owed.begin(), owed.end()))
        << "acknowledged without being stored";
    const auto announced = [&](const std::string& name) {
        return a->matching(ChatClientProcess::notification(name)).size();
    };
    EXPECT_EQ(announced("ReloadGroupInfoNotification"), 0u);
    EXPECT_EQ(announced("ChatEditNotification"), 0u);
    EXPECT_EQ(announced("RemoteDeleteChatNotification"), 0u);

    diskFull(*a, false);
    relay_.resetNow(kA);  // the pushes in flight go back into A's queue
    ASSERT_TRUE(waitUntil(
        [&] {
            return relay_.unacknowledgedPushes(kA).empty() && relay_.queuedPushes(kA).empty() &&
                   announced("RemoteDeleteChatNotification") >= 2;
        },
        30s, 20ms));

    const auto groups = a->call({{"cmd", "groups"}});
    ASSERT_TRUE(groups);
    std::size_t listed = 0;
    for (const auto& g : (*groups)["groups"]) listed += g.value("id", "") == group;
    EXPECT_EQ(listed, 1u) << "A has the group";
    EXPECT_EQ(announced("ReloadGroupInfoNotification"), 1u) << "You are added, once";

    const auto inGroup = rowCounts(*a, group);
    const auto withB = rowCounts(*a, kB);
    for (const auto& [counts, id] :
         {std::pair{&inGroup, kept}, std::pair{&inGroup, unsaid}, std::pair{&withB, read},
          std::pair{&withB, edited}, std::pair{&withB, gone}})
        EXPECT_EQ(counts->count(id) ? counts->at(id) : 0, 1) << id;
    const auto field = [&](const std::string& id, const char* name) {
        const auto r = row(*a, id);
        return r ? r->value(name, Line()) : Line();
    };
    EXPECT_EQ(field(kept, "data"), "to the team");
    EXPECT_EQ(field(unsaid, "data"), "This message was Deleted");
    EXPECT_EQ(field(gone, "data"), "This message was Deleted");
    EXPECT_EQ(field(edited, "data"), "second");
    EXPECT_EQ(field(read, "status"), YXHistoryStatusRead);
    for (const auto& id : {kept, unsaid}) EXPECT_EQ(a->matching(chatNotificationOf(id)).size(), 1u);
    EXPECT_EQ(announced("ChatEditNotification"), 1u);
    EXPECT_EQ(announced("RemoteDeleteChatNotification"), 2u);
    EXPECT_EQ(a->matching([&](const Line& l) {
                   return ChatClientProcess::notification("ChatDeliveryNotification")(l) &&
                          l["userInfo"].value(kQZMessageID, "") == read &&
                          l["userInfo"].value(kQZDeliveryStatus, 0) == YXHistoryStatusRead;
               }).size(),
              1u)
        << "the read receipt, once";
}

// The messages each way while another process holds a read transaction on A's
// file. YX_DURABILITY_READER_HOLD_S keeps the reader that many seconds longer
// after the exchange (by hand: 60); the test's own run holds it for the exchange.
TEST_F(DurabilityE2ETest, AReaderElsewhereLosesNothingAndMakesNothingWait) {
    constexpr int kEach = 100;
    auto a = start(kA);
    auto b = start(kB);

    sqlite3* reader = nullptr;
    const auto file = dir_.path() / kA / "quelnet.sqlite";
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM history;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const auto held = std::chrono::steady_clock::now();

    std::vector<std::string> toA, fromA;
    for (int n = 0; n < kEach; ++n) {
        toA.push_back(
            send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "to a " + std::to_string(n)}}));
        fromA.push_back(
            send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "from a " + std::to_string(n)}}));
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            return a->matching(ChatClientProcess::notification("ChatNotification")).size() >=
                       std::size_t{kEach} &&
                   b->matching(ChatClientProcess::notification("ChatNotification")).size() >=
                       std::size_t{kEach} &&
                   relay_.unacknowledgedPushes(kA).empty();
        },
        60s, 50ms));

    if (const char* s = std::getenv("YX_DURABILITY_READER_HOLD_S")) {
        // By hand only: the reader stays as long as asked, A keeps writing meanwhile.
        const auto until = held + std::chrono::seconds(std::atoi(s));
        int extra = 0;
        while (std::chrono::steady_clock::now() < until) {
            const std::string id =
                send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "extra " + std::to_string(extra)}});
            EXPECT_FALSE(id.empty());
            ++extra;
            ASSERT_TRUE(b->waitFor(chatNotificationOf(id)));
        }
        std::printf("reader held %llds; %d more texts from A\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now() - held)
                                               .count()),
                    extra);
    }
    const auto waits = a->call({{"cmd", "busyWaits"}});
    ASSERT_TRUE(waits);
    EXPECT_EQ((*waits)["count"].get<std::uint64_t>(), 0u) << "no store statement waited";

    const auto onA = rowCounts(*a, kB);
    for (const auto* list : {&toA, &fromA})
        for (const auto& id : *list) {
            ASSERT_FALSE(id.empty());
            EXPECT_EQ(onA.count(id) ? onA.at(id) : 0, 1) << id;
        }
    const auto onB = rowCounts(*b, kA);
    for (const auto& id : fromA) EXPECT_EQ(onB.count(id) ? onB.at(id) : 0, 1) << id;
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
}

// Another process holds A's write lock for 10 s: A's host still reads and
// sends at once (the send with its error: its row cannot be written yet) and
// B's typing reaches A's host at once, at the start of the hold and near its
// end; B's text, receipt, edit and deletion meanwhile are not acknowledged,
// and once the lock is gone each is on A once.
TEST_F(DurabilityE2ETest, AnotherProcessesWriteLockHoldsNothingUp) {
    constexpr auto kHold = 10s;
    // What a host's call or a push may take meanwhile. Under the sanitizers a
    // process is many times slower: the bound there only tells "at once" from
    // "after the hold".
#if YX_DURABILITY_SANITIZED
    constexpr auto kPrompt = 3s;
#else
    constexpr auto kPrompt = 500ms;
#endif
    auto a = start(kA);
    auto b = start(kB);
    const std::string before = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "before"}});
    const std::string edited = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "first"}});
    const std::string gone = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "oops"}});
    const std::string read = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "read me"}});
    for (const auto& id : {before, edited, gone}) ASSERT_TRUE(a->waitFor(chatNotificationOf(id)));
    ASSERT_TRUE(b->waitFor(chatNotificationOf(read)));
    ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kA).empty(); }));

    sqlite3* holder = nullptr;
    const auto file = dir_.path() / kA / "quelnet.sqlite";
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(holder, 10000);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto held = std::chrono::steady_clock::now();

    // A's host and B's typing, while the lock is held; `n` tells the rounds apart.
    const auto promptWhileHeld = [&](int n) {
        SCOPED_TRACE(n);
        const std::size_t from = a->lineCount();
        ASSERT_TRUE(b->call({{"cmd", "typing"}, {"to", kA}, {"typing", n % 2 == 0}}));
        EXPECT_TRUE(
            a->waitFor(ChatClientProcess::notification("IsTypingNotification"), from, kPrompt))
            << "B's typing reached A's host at once";
        const auto rows = a->call({{"cmd", "rows"}, {"to", kB}, {"limit", 100}}, kPrompt);
        ASSERT_TRUE(rows) << "A's host read at once";
        EXPECT_EQ(4u, (*rows)["rows"].size());
        const auto sent = a->call(
            {{"cmd", "text"}, {"to", kB}, {"text", "while locked " + std::to_string(n)}}, kPrompt);
        ASSERT_TRUE(sent) << "A's host sent at once";
        EXPECT_EQ("", sent->value("messageId", ""))
            << "its row could not be written: the host is told";
    };

    const std::string during = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "during"}});
    ASSERT_FALSE(during.empty());
    ASSERT_TRUE(b->call({{"cmd", "read"}, {"to", kA}, {"ids", std::vector<std::string>{read}}}));
    ASSERT_TRUE(b->call({{"cmd", "edit"}, {"to", kA}, {"text", "second"}, {"old", edited}}));
    ASSERT_TRUE(b->call({{"cmd", "delete"}, {"to", kA}, {"id", gone}, {"how", "everyone"}}));
    promptWhileHeld(1);
    // The hold itself: the same again near its end, long after every wait of
    // the store for the lock would have ended.
    std::this_thread::sleep_until(held + kHold - 1s);
    promptWhileHeld(2);
    std::this_thread::sleep_until(held + kHold);
    std::multiset<std::int32_t> waiting;
    for (const auto& p : relay_.unacknowledgedPushes(kA)) waiting.insert(p.kind);
    const std::multiset<std::int32_t> owed{9, 9, 13, 361};
    EXPECT_TRUE(std::includes(waiting.begin(), waiting.end(), owed.begin(), owed.end()))
        << "the text, the edit, the receipt and the deletion wait for A";

    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    relay_.resetNow(kA);  // what A could not store comes again
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto counts = rowCounts(*a, kB);
            return relay_.unacknowledgedPushes(kA).empty() && relay_.queuedPushes(kA).empty() &&
                   counts.count(during) &&
                   !a->matching(ChatClientProcess::notification("RemoteDeleteChatNotification"))
                        .empty();
        },
        30s, 20ms));
    const auto counts = rowCounts(*a, kB);
    EXPECT_EQ(counts.size(), 5u);
    for (const auto& id : {before, edited, gone, read, during})
        EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, 1) << id;
    const auto field = [&](const std::string& id, const char* name) {
        const auto r = row(*a, id);
        return r ? r->value(name, Line()) : Line();
    };
    EXPECT_EQ(field(edited, "data"), "second");
    EXPECT_EQ(field(gone, "data"), "This message was Deleted");
    EXPECT_EQ(field(read, "status"), YXHistoryStatusRead);
    EXPECT_EQ(a->matching(chatNotificationOf(during)).size(), 1u);
    for (const char* name : {"ChatEditNotification", "RemoteDeleteChatNotification"})
        EXPECT_EQ(a->matching(ChatClientProcess::notification(name)).size(), 1u) << name;
    const std::string after = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "after"}});
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(b->waitFor(chatNotificationOf(after)));
    EXPECT_EQ(b->matching(ChatClientProcess::notification("ChatNotification")).size(), 2u)
        << "the texts A could not store never left";
}

// Another process holds A's write lock while B sends A a few texts: A
// acknowledges none of them then. Once the lock is gone, A's retry stores
// them on the same connection, without a new login or a redelivery: each
// is on A once and announced once, and B sees each delivered.
TEST_F(DurabilityE2ETest, TextsKeptBackByALockArriveOnTheSameConnectionOnceItEnds) {
    constexpr int kTexts = 5;
    auto a = start(kA);
    auto b = start(kB);
    ASSERT_EQ(relay_.connections(kA).size(), 1u);
    const auto connection = relay_.connections(kA);

    sqlite3* holder = nullptr;
    const auto file = dir_.path() / kA / "quelnet.sqlite";
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::string> ids;
    for (int n = 1; n <= kTexts; ++n) {
        ids.push_back(
            send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "locked " + std::to_string(n)}}));
        ASSERT_FALSE(ids.back().empty());
    }
    // The relay writes A's pushes in order: once B's typing has reached A's
    // host, A has handled the texts.
    ASSERT_TRUE(b->call({{"cmd", "typing"}, {"to", kA}, {"typing", true}}));
    ASSERT_TRUE(a->waitFor(ChatClientProcess::notification("IsTypingNotification")));
    EXPECT_EQ(textAcks(kA), 0u) << "nothing acknowledged while the lock is held";
    EXPECT_TRUE(a->matching(ChatClientProcess::notification("ChatNotification")).empty());
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);

    const auto deliveredOnB = [&](const std::string& id) {
        return b
            ->matching([&](const Line& l) {
                return ChatClientProcess::notification("ChatDeliveryNotification")(l) &&
                       l["userInfo"].value(kQZMessageID, "") == id &&
                       l["userInfo"].value(kQZDeliveryStatus, 0) == YXHistoryStatusDelivered;
            })
            .size();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return relay_.unacknowledgedPushes(kA).empty() &&
                   std::all_of(ids.begin(), ids.end(), [&](const auto& id) {
                       return !a->matching(chatNotificationOf(id)).empty() && deliveredOnB(id);
                   });
        },
        10s, 20ms));
    EXPECT_EQ(relay_.connections(kA), connection) << "on the same connection";
    for (const auto& d : relay_.deliveries())
        EXPECT_FALSE(d.to == kA && d.kind == kKindChat && d.redelivery) << d.messageId;
    const auto counts = rowCounts(*a, kB);
    for (const auto& id : ids) {
        EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, 1) << id;
        EXPECT_EQ(a->matching(chatNotificationOf(id)).size(), 1u) << id;
        EXPECT_EQ(deliveredOnB(id), 1u) << id;
    }
    EXPECT_EQ(textAcks(kA), ids.size());
}

}  // namespace
}  // namespace yx::test
