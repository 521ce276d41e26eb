// Chat end to end: SDK clients in processes of their own (tools/chat_client),
// each with its own SQLite store, talking over real TLS through the relay.

#include <YXConfiguration.h>
#include <YXKeys.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// Rows of a client's store, read after the client has quit.
class StoreFile {
  public:
    explicit StoreFile(const std::filesystem::path& documents) {
        const auto file = documents / "quelnet.sqlite";
        // Read-write: the client left without closing, and its journal may need
        // rolling back before anything can be read.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
    }
    ~StoreFile() { sqlite3_close(db_); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    // The first column of every row the query gives, as text (NULL as "").
    std::vector<std::string> column(const char* sql, const std::string& parameter) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        sqlite3_bind_text(st, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(st, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(st);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// Matchers and readers of the driver's lines.
ChatClientProcess::Match deliveryOf(const std::string& id, std::int64_t status) {
    return [id, status](const Line& l) {
        return ChatClientProcess::notification("ChatDeliveryNotification")(l) &&
               l["userInfo"].value(kQZMessageID, "") == id &&
               l["userInfo"].value(kQZDeliveryStatus, -1) == status;
    };
}
std::vector<std::int64_t> deliveryStatuses(const ChatClientProcess& c, const std::string& id) {
    std::vector<std::int64_t> out;
    for (const auto& l : c.matching(ChatClientProcess::notification("ChatDeliveryNotification")))
        if (l["userInfo"].value(kQZMessageID, "") == id)
            out.push_back(l["userInfo"].value(kQZDeliveryStatus, -1));
    return out;
}
std::vector<std::string> announcedIds(const ChatClientProcess& c) {
    std::vector<std::string> out;
    for (const auto& l : c.matching(ChatClientProcess::notification("ChatNotification")))
        out.push_back(l["userInfo"].value(kQZMessageID, ""));
    return out;
}

class ChatE2ETest : public RelayFixture {
  protected:
    ChatE2ETest() : RelayFixture("yx-chat-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
    }

    // A client logged in as `number`, its documents under `name`.
    std::unique_ptr<ChatClientProcess> start(const std::string& number, const std::string& name) {
        auto o = clientOptions(number, number == kA ? "pw-a" : "pw-b");
        o.documents = documents(name);
        return startLoggedIn(std::move(o));
    }
    std::filesystem::path documents(const std::string& name) const { return dir_ / name; }

    // Waits until the row of `id` reaches `status`.
    static bool rowReaches(ChatClientProcess& c, const std::string& id, std::int64_t status) {
        return waitUntil(
            [&] {
                const auto r = row(c, id);
                return r && r->value("status", -1) == status;
            },
            10s, 20ms);
    }
};

TEST_F(ChatE2ETest, TwoClientsInTwoProcessesLogInThroughTheRelay) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    EXPECT_EQ(relay_.connections(kA).size(), 1u);
    EXPECT_EQ(relay_.connections(kB).size(), 1u);
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
}

// The driver's output ends up in terminals and test logs: the login answer's
// storage credentials never appear there, and its copy of the configuration
// (which may hold the on-premises secret) is the user's alone.
TEST_F(ChatE2ETest, TheDriverKeepsItsCredentialsOutOfSight) {
    auto a = start(kA, "a");
    const auto login = a->waitFor([](const Line& l) {
        return l.value("event", "") == "result" && l.value("cmd", "") == "login";
    });
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["response"].value(kQZAccessSecret, ""), "<redacted>");
    for (const Line& line : a->lines())
        EXPECT_EQ(line.dump().find("loopback-access-secret"), std::string::npos) << line.dump();
    struct stat st {};
    ASSERT_EQ(::stat((documents("a") / ".resources" / YXConfiguration::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(a->quit(), 0);
}

TEST_F(ChatE2ETest, AWritesToBWhoReadsIt) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");

    const std::string id = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "hello B"}});
    ASSERT_FALSE(id.empty());
    const auto announced = b->waitFor(chatNotificationOf(id));
    ASSERT_TRUE(announced);
    EXPECT_EQ((*announced)["userInfo"].value(kQZChatMessage, ""), "hello B");
    EXPECT_EQ((*announced)["userInfo"].value(kQZRemoteNumber, ""), kA);
    EXPECT_FALSE((*announced)["userInfo"].value("isSelfChat", true));
    ASSERT_TRUE(a->waitFor(deliveryOf(id, 2))) << "B's delivery receipt";

    ASSERT_TRUE(b->call({{"cmd", "read"}, {"to", kA}, {"ids", {id}}}));
    ASSERT_TRUE(a->waitFor(deliveryOf(id, 3))) << "B's read receipt";
    EXPECT_EQ(deliveryStatuses(*a, id), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(rowReaches(*a, id, 3));
    EXPECT_TRUE(rowReaches(*b, id, 6));

    // Location and contact bodies reach B as A's encoder wrote them.
    const std::string place = send(*a, {{"cmd", "location"},
                                        {"to", kB},
                                        {"address", "Unter den Linden 1, Berlin"},
                                        {"lat", 52.5170365},
                                        {"lon", 13.3888599}});
    const std::string card = send(*a, {{"cmd", "contact"},
                                       {"to", kB},
                                       {"name", "Zoë Example"},
                                       {"numbers",
                                        {{{"number", "+4930123456"}, {"label", "work"}},
                                         {{"number", "+4917012345"}, {"label", "mobile"}}}}});
    for (const auto& [sentId, chatType] : {std::pair{place, 3}, std::pair{card, 6}}) {
        SCOPED_TRACE(chatType);
        const auto got = b->waitFor(chatNotificationOf(sentId));
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["userInfo"].value(kQZChatType, -1), chatType);
        std::string onTheWire;
        for (const auto& f : relay_.framesFrom(kA))
            if (f.kind == kKindChat)
                if (auto env = parseEnvelope(f); env && env->stchatreq().uchatid() == sentId)
                    onTheWire = env->stchatreq().data();
        EXPECT_FALSE(onTheWire.empty());
        EXPECT_EQ((*got)["userInfo"].value(kQZChatMessage, ""), onTheWire);
    }
    const auto located = row(*b, place);
    ASSERT_TRUE(located);
    EXPECT_NEAR(located->value("lat", 0.0), 52.5170365, 1e-6);  // the body keeps six decimals
    EXPECT_NEAR(located->value("lon", 0.0), 13.3888599, 1e-6);
    const auto carded = row(*b, card);
    ASSERT_TRUE(carded);
    const auto body = Line::parse(carded->value("data", "{}"), nullptr, false);
    EXPECT_NE(body.dump().find("Zoë Example"), std::string::npos) << body.dump();
    EXPECT_NE(body.dump().find("+4917012345"), std::string::npos) << body.dump();

    EXPECT_EQ(b->matching(chatNotificationOf(id)).size(), 1u);
}

// An edit lost with the link goes again after the automatic login, still as an
// edit: B's row takes the new text (before, B took it for a re-delivery and
// kept the old one while A's row said delivered).
TEST_F(ChatE2ETest, AnEditLostWithTheLinkArrivesAsAnEditAfterTheLogin) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    const std::string id = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "version one"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(id)));
    ASSERT_TRUE(a->waitFor(deliveryOf(id, 2)));

    // The link drops as the edit reaches the relay: it is never relayed.
    relay_.resetAt(kA, kKindChat, RelayService::Moment::BeforeAnswer);
    ASSERT_TRUE(a->call({{"cmd", "edit"}, {"to", kB}, {"text", "version TWO"}, {"old", id}}));
    EXPECT_TRUE(b->waitFor(ChatClientProcess::notification("ChatEditNotification")));
    EXPECT_TRUE(waitUntil([&] {
        const auto r = row(*b, id);
        return r && r->value("data", "") == "version TWO" && r->value("msgStatus", -1) == 2;
    }));
    EXPECT_TRUE(rowReaches(*a, id, 1)) << "the edit's answer marks it sent; B sends no receipt";
}

// B's receipts lost with its connection before they left go again after B's
// automatic login, once each: A's row reaches delivered, then read (it used
// to stay sent for good while B's row said delivered).
TEST_F(ChatE2ETest, ReceiptsCutWithTheirConnectionGoAgainAfterTheLogin) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    relay_.resetAt(kB, kKindChatDelivery, RelayService::Moment::BeforeAnswer);
    const std::string id = send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "receipt me"}});
    ASSERT_TRUE(b->waitFor(chatNotificationOf(id)));
    EXPECT_TRUE(a->waitFor(deliveryOf(id, 2)));
    EXPECT_TRUE(rowReaches(*a, id, 2));

    relay_.resetAt(kB, kKindChatRead, RelayService::Moment::BeforeAnswer);
    ASSERT_TRUE(b->call({{"cmd", "read"}, {"to", kA}, {"ids", {id}}}));
    EXPECT_TRUE(a->waitFor(deliveryOf(id, 3)));
    EXPECT_TRUE(rowReaches(*a, id, 3));
    EXPECT_TRUE(rowReaches(*b, id, 6));

    // Each went twice: the copy the reset cut before the relay handled it, and
    // the one after the login; none again once answered.
    const auto sent = [&](std::int32_t kind) {
        const auto frames = relay_.framesFrom(kB);
        return std::count_if(frames.begin(), frames.end(),
                             [kind](const auto& f) { return f.kind == kind; });
    };
    EXPECT_EQ(sent(kKindChatDelivery), 2);
    EXPECT_EQ(sent(kKindChatRead), 2);
    EXPECT_EQ(deliveryStatuses(*a, id), (std::vector<std::int64_t>{1, 2, 3}));
}

// A text whose bytes are not UTF-8 still reaches its conversation: stored
// under its sender, announced and acknowledged (it used to lose its sender and
// come again, to be dropped again, at every login).
TEST_F(ChatE2ETest, ATextThatIsNotUtf8ReachesItsConversation) {
    auto b = start(kB, "b");
    relay_.push(kB, kKindChat, incomingChat(kA, kB, "BYTES-1", "caf\xe9", 0, 1700000000000));
    ASSERT_TRUE(b->waitFor(chatNotificationOf("BYTES-1")));
    ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
    const auto r = row(*b, "BYTES-1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value("number", ""), kA);
}

TEST_F(ChatE2ETest, MessagesForAnOfflineClientArriveInOrderOnceEachAfterItsLogin) {
    auto a = start(kA, "a");
    std::vector<std::string> ids;
    for (int n = 1; n <= 3; ++n)
        ids.push_back(
            send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "offline " + std::to_string(n)}}));
    ASSERT_TRUE(waitUntil([&] { return relay_.queuedPushes(kB).size() == 3; }));

    auto b = start(kB, "b");
    EXPECT_EQ(b->waitForCount(ChatClientProcess::notification("ChatNotification"), 3).size(), 3u);
    ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
    EXPECT_EQ(announcedIds(*b), ids);
    for (const auto& id : ids) EXPECT_TRUE(a->waitFor(deliveryOf(id, 2)));
}

TEST_F(ChatE2ETest, ResetsWithMessagesInFlightLoseNothingAndDuplicateNothing) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    // A loses its connection at its 10th message before the relay answers and at
    // its 30th right after; B at its 5th and 20th acknowledgement, unread.
    relay_.resetAt(kA, kKindChat, RelayService::Moment::BeforeAnswer, 10);
    relay_.resetAt(kA, kKindChat, RelayService::Moment::AfterAnswer, 30);
    relay_.resetAt(kB, kKindChatResponse, RelayService::Moment::BeforeAnswer, 5);
    relay_.resetAt(kB, kKindChatResponse, RelayService::Moment::BeforeAnswer, 20);

    constexpr int kCount = 50;
    std::vector<std::string> ids;
    for (int n = 0; n < kCount; ++n)
        ids.push_back(
            send(*a, {{"cmd", "text"}, {"to", kB}, {"text", "burst " + std::to_string(n)}}));
    ASSERT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), std::size_t{kCount});

    // A's rows, sampled while the resets and retries go on: none may go down.
    std::map<std::string, std::int64_t> highest;
    bool wentDown = false;
    const auto sample = [&] {
        for (const auto& id : ids) {
            const auto r = row(*a, id);
            const std::int64_t status = r ? r->value("status", -1) : -1;
            if (status < highest[id]) wentDown = true;
            highest[id] = std::max(highest[id], status);
        }
    };
    const bool settled = waitUntil(
        [&] {
            sample();
            const auto seen = announcedIds(*b);
            const std::set<std::string> distinct(seen.begin(), seen.end());
            return distinct.size() == std::size_t{kCount} &&
                   std::all_of(ids.begin(), ids.end(),
                               [&](const auto& id) { return highest[id] >= 1; });
        },
        40s, 100ms);
    EXPECT_TRUE(settled);
    EXPECT_FALSE(wentDown);

    const auto seen = announcedIds(*b);
    EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.end()),
              std::multiset<std::string>(ids.begin(), ids.end()))
        << "one ChatNotification per message";
    const auto deliveries = relay_.deliveries();
    EXPECT_TRUE(std::any_of(deliveries.begin(), deliveries.end(), [](const auto& d) {
        return d.redelivery;
    })) << "the resets should have made the relay deliver again";

    ASSERT_EQ(b->quit(), 0);
    StoreFile bStore(documents("b"));
    const auto stored = bStore.column("SELECT messageID FROM history WHERE remoteNumber = ?", kA);
    EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()),
              std::multiset<std::string>(ids.begin(), ids.end()));
}

TEST_F(ChatE2ETest, TheUsersSecondDeviceSeesItsOwnMessagesAndReads) {
    auto a1 = start(kA, "a1");
    auto a2 = start(kA, "a2");
    auto b = start(kB, "b");
    ASSERT_TRUE(waitUntil([&] { return relay_.connections(kA).size() == 2; }));

    const std::string mine = send(*a1, {{"cmd", "text"}, {"to", kB}, {"text", "from A1"}});
    const auto copy = a2->waitFor(chatNotificationOf(mine));
    ASSERT_TRUE(copy);
    EXPECT_TRUE((*copy)["userInfo"].value("isSelfChat", false));
    const auto outgoing = row(*a2, mine);
    ASSERT_TRUE(outgoing);
    EXPECT_EQ(outgoing->value("direction", -1), 0);
    EXPECT_GE(outgoing->value("status", -1), 1);

    const std::string theirs = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "from B"}});
    ASSERT_TRUE(a1->waitFor(chatNotificationOf(theirs)));
    ASSERT_TRUE(a2->waitFor(chatNotificationOf(theirs)));
    ASSERT_TRUE(a1->call({{"cmd", "read"}, {"to", kB}, {"ids", {theirs}}}));
    EXPECT_TRUE(rowReaches(*a2, theirs, 6));
    EXPECT_TRUE(b->waitFor(deliveryOf(theirs, 3)));
}

TEST_F(ChatE2ETest, ABlockedSendersMessagesDoNotArriveUntilUnblocked) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");

    // A blocks B as the address book writes B's number: the callback comes
    // with no error.
    const auto blocked = a->call({{"cmd", "block"}, {"number", std::string("+") + kB}});
    ASSERT_TRUE(blocked) << "no block callback";
    EXPECT_TRUE((*blocked)["error"].is_null()) << blocked->dump();

    // B's typing and message are accepted but never reach A. The text goes out
    // behind the typing on B's one stream, so once the relay has answered the
    // text (B's row at 1) both were handled while A still blocked B.
    ASSERT_TRUE(b->call({{"cmd", "typing"}, {"to", kA}, {"typing", true}}));
    const std::string kept = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "let me in"}});
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(rowReaches(*b, kept, 1)) << "the relay never answered B's message";

    const auto unblocked = a->call({{"cmd", "unblock"}, {"number", std::string("+") + kB}});
    ASSERT_TRUE(unblocked) << "no unblock callback";
    EXPECT_TRUE((*unblocked)["error"].is_null()) << unblocked->dump();

    // The relay keeps a number's pushes in order, so once the next message is
    // in, the blocked one would have come before it.
    const std::string next = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "thanks"}});
    ASSERT_TRUE(a->waitFor(chatNotificationOf(next))) << "B's message after the unblock";
    ASSERT_TRUE(b->waitFor(deliveryOf(next, 2)));
    EXPECT_EQ(announcedIds(*a), std::vector<std::string>{next});
    EXPECT_FALSE(row(*a, kept)) << "A stored the message sent while B was blocked";
    EXPECT_TRUE(a->matching(ChatClientProcess::notification("IsTypingNotification")).empty());
    const auto pushes = relay_.deliveries();
    EXPECT_TRUE(std::none_of(pushes.begin(), pushes.end(),
                             [&](const auto& d) { return d.to == kA && d.messageId == kept; }));
    // While blocked, B's message got no delivery receipt.
    EXPECT_EQ(deliveryStatuses(*b, kept), std::vector<std::int64_t>{1});
}

TEST_F(ChatE2ETest, AnAnnouncementSwitchesDisappearingMessagesOnForTheNextMessage) {
    auto a = start(kA, "a");
    auto b = start(kB, "b");
    const Line announcement{{"sender", kA},
                            {"disappearduration", 1},
                            {"disappeartimeinms", 86400000},
                            {"message", "disappearing messages on"}};
    quelnet::msg push = incomingChat(kA, kB, "ANNOUNCE-1", announcement.dump(), 0, 1700000000000);
    push.mutable_stchatreq()->set_stchattype(quelnet::E_ANNOUNCEMENTS);
    relay_.push(kB, kKindChat, push);
    ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }));
    ASSERT_TRUE(row(*b, "ANNOUNCE-1"));

    const std::string reply = send(*b, {{"cmd", "text"}, {"to", kA}, {"text", "noted"}});
    ASSERT_TRUE(a->waitFor(chatNotificationOf(reply)));
    ASSERT_EQ(b->quit(), 0);
    StoreFile bStore(documents("b"));
    EXPECT_EQ(bStore.column("SELECT disappearTimeValue FROM chatDisappear WHERE remoteID = ?", kA),
              std::vector<std::string>{"1"});
    const auto stamp =
        bStore.column("SELECT dissappearTime FROM history WHERE messageID = ?", reply);
    ASSERT_EQ(stamp.size(), 1u);
    EXPECT_FALSE(stamp.front().empty()) << "B's message carries no disappearing time";
}

}  // namespace
}  // namespace yx::test
