// History sync end to end: an account's chats and calls go through the relay,
// then the same account logs in from a new, empty documents folder (a new
// install) and fetches them back from what the relay passed on.

#include <YXKeys.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/SkipTest.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

class HistorySyncE2ETest : public RelayFixture {
  protected:
    HistorySyncE2ETest() : RelayFixture("yx-history-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    void SetUp() override {
        if (!turn_.start()) YX_SKIP() << "no TURN server: " << turn_.error();
        relay_.setTurnServer(
            RelayService::TurnInfo{"127.0.0.1", turn_.port(), turn_.username(), turn_.password()});
    }

    // A call client logged in as `number`, its documents in the folder `name`.
    std::unique_ptr<ChatClientProcess> start(const std::string& number, const std::string& name) {
        auto o =
            callClientOptions(number, number == kA ? "pw-a" : "pw-b", number == kA ? "440" : "880");
        o.documents = dir_.path() / name;
        return startCallClient(std::move(o));
    }

    static Line list(ChatClientProcess& c, const std::string& cmd, const std::string& to) {
        const auto result = c.call({{"cmd", cmd}, {"to", to}});
        EXPECT_TRUE(result) << cmd;
        return result ? (*result)["rows"] : Line::array();
    }
    static bool rowReaches(ChatClientProcess& c, const std::string& id, std::int64_t status) {
        return waitUntil(
            [&] {
                const auto r = row(c, id);
                return r && r->value("status", -1) == status;
            },
            kEventBound, 20ms);
    }
    // What a row shows the user, in a fixed order. The chat entry of a call
    // gets a new id wherever it is written, so it is known by its call alone.
    static std::vector<Line> shown(const Line& rows) {
        std::vector<Line> out;
        for (const auto& r : rows) {
            const std::int64_t type = r.value("recordType", -1);
            const bool callEntry = type == kAudioCallLog || type == kVideoCallLog;
            out.push_back({{"id", callEntry ? Line("a call's entry") : r["id"]},
                           {"number", r["number"]},
                           {"member", r["member"]},
                           {"status", r["status"]},
                           {"direction", r["direction"]},
                           {"recordType", r["recordType"]},
                           {"data", r["data"]},
                           {"lat", r["lat"]},
                           {"lon", r["lon"]}});
        }
        std::sort(out.begin(), out.end(),
                  [](const Line& x, const Line& y) { return x.dump() < y.dump(); });
        return out;
    }
    // Rows as the sync writes them: calls, and so their chat entries, unread;
    // the account's own number as the member where the device left it empty
    // (the history names both ends of every message and call).
    static std::vector<Line> asSynced(std::vector<Line> rows, const std::string& self) {
        for (auto& r : rows) {
            const std::int64_t type = r.value("recordType", -1);
            if (type <= 2 || type == kAudioCallLog || type == kVideoCallLog) r["status"] = 5;
            if (r.value("member", "").empty()) r["member"] = self;
        }
        std::sort(rows.begin(), rows.end(),
                  [](const Line& x, const Line& y) { return x.dump() < y.dump(); });
        return rows;
    }
    static constexpr std::int64_t kAudioCallLog = 18;
    static constexpr std::int64_t kVideoCallLog = 19;

    TurnServer turn_;
};

TEST_F(HistorySyncE2ETest, ANewInstallOfTheSameAccountGetsItsChatsAndCallsBack) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");

    // Chats: A's text that B reads, A's location that B receives, B's text
    // that A receives and leaves unread.
    const std::string read = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "hello B"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(read)));
    ASSERT_TRUE(b->call({{"cmd", "read"}, {"to", kA}, {"ids", {read}}}));
    ASSERT_TRUE(rowReaches(*a, read, 3));
    const std::string place = send(*a, {{"cmd", "location"},
                                        {"to", kB},
                                        {"address", "Unter den Linden 1, Berlin"},
                                        {"lat", 52.5170365},
                                        {"lon", 13.3888599}});
    ASSERT_TRUE(rowReaches(*a, place, 2));
    const std::string unread = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "hello A"}});
    ASSERT_TRUE(a->waitFor(chatNotificationOf(unread)));
    ASSERT_TRUE(rowReaches(*b, unread, 2));

    // Calls: A's call that B answers, then B's call that A misses.
    const auto placed = a->call({{"cmd", "call"}, {"to", kB}});
    ASSERT_TRUE(placed);
    const std::string answeredId = placed->value("callId", "");
    ASSERT_TRUE(b->waitFor(callEvent("incoming")));
    ASSERT_TRUE(b->call({{"cmd", "answer"}}));
    ASSERT_TRUE(a->waitFor(callEvent("connected")));
    ASSERT_TRUE(b->waitFor(callEvent("connected")));
    ASSERT_TRUE(a->call({{"cmd", "end"}}));
    ASSERT_TRUE(a->waitFor(callEvent("ended")));
    ASSERT_TRUE(b->waitFor(callEvent("ended")));
    // A new call is refused while the last one is still being torn down.
    ASSERT_TRUE(idle(*a));
    ASSERT_TRUE(idle(*b));

    const std::size_t aFrom = a->lineCount();
    const std::size_t bFrom = b->lineCount();
    const auto missed = b->call({{"cmd", "call"}, {"to", kA}});
    ASSERT_TRUE(missed);
    ASSERT_EQ(missed->value("code", -1), 0) << missed->dump();
    const std::string missedId = missed->value("callId", "");
    ASSERT_TRUE(a->waitFor(callEvent("incoming"), aFrom));
    ASSERT_TRUE(b->call({{"cmd", "end"}}));
    ASSERT_TRUE(b->waitFor(callEvent("ended"), bFrom));
    ASSERT_TRUE(a->waitFor(ChatClientProcess::notification("MissedCallNotification"), aFrom));

    Line calls;
    ASSERT_TRUE(waitUntil([&] {
        calls = list(*a, "callRows", kB);
        return calls.size() == 2;
    })) << calls.dump();
    const Line chats = list(*a, "rows", kB);
    ASSERT_EQ(a->quit(), 0);

    // The same account on a new install: nothing stored until the sync.
    auto again = start(kA, "a-new");
    ASSERT_TRUE(list(*again, "rows", kB).empty());
    const auto synced = again->call({{"cmd", "syncHistory"}});
    ASSERT_TRUE(synced) << "the sync never ended";
    EXPECT_FALSE(synced->contains("error")) << synced->dump();

    // The same rows, with their statuses, come back.
    EXPECT_EQ(shown(list(*again, "rows", kB)), asSynced(shown(chats), kA));
    // The call list shows the same calls (it reads no status).
    const auto callList = [](const Line& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.value("id", "") + " " + std::to_string(r.value("direction", -1)) + " " +
                          std::to_string(r.value("recordType", -1)) + " " + r.value("number", ""));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(callList(list(*again, "callRows", kB)), callList(calls));
    const auto answered = row(*again, answeredId);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value("direction", -1), 0) << "A placed it";
    const auto missedRow = row(*again, missedId);
    ASSERT_TRUE(missedRow);
    EXPECT_EQ(missedRow->value("direction", -1), 2) << "A missed it";
}

}  // namespace
}  // namespace yx::test
