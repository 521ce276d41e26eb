// One process, one account after another: what account A started (a media
// upload or download, a history sync, requests still unanswered) ends with A's
// login when A logs out and B logs in. Through the relay and, for media, the
// verified S3 service: nothing of A's reaches the relay under B, nothing of it
// is stored, written or announced in B's life, and A's handlers hear the
// cancellation once.

#include <YXClient.h>
#include <YXErrorDomain.h>
#include <YXKeys.h>

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/NodeServices.h"
#include "support/RelayService.h"
#include "support/SkipTest.h"
#include "support/TurnServer.h"
#include "support/WaitUntil.h"
#include "support/WireFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Transfer states of the driver's transfer command (YXFileTransferState...).
constexpr std::int64_t kRunning = 1;

std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

class AccountSwitchE2ETest : public RelayFixture {
  protected:
    AccountSwitchE2ETest() : RelayFixture("yx-switch-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
        relay_.account().addAccount(kC, "pw-c");
    }

    bool startStorage() {
        if (!s3_.start()) return false;
        relay_.setStorage(s3_.loginStorage());
        return true;
    }
    // A driver logged in as `number` (the password is "pw-" and its letter),
    // its documents in `folder` (by default the folder of that number).
    std::unique_ptr<ChatClientProcess> launch(const std::string& number,
                                              const std::string& folder = "",
                                              bool manualClock = false) {
        auto o = clientOptions(number, password(number));
        if (!folder.empty()) o.documents = dir_.path() / folder;
        o.storageEndpoint = s3_.endpoint();
        o.manualClock = manualClock;
        return startLoggedIn(std::move(o));
    }
    static std::string password(const std::string& number) {
        return number == kA ? "pw-a" : number == kB ? "pw-b" : "pw-c";
    }

    // The chat requests (kind 9) about `id` that `number` wrote to the relay.
    std::size_t chatRequests(const std::string& number, const std::string& id) const {
        std::size_t n = 0;
        for (const auto& f : relay_.framesFrom(number))
            if (f.kind == kKindChat)
                if (auto env = parseEnvelope(f); env && env->stchatreq().uchatid() == id) ++n;
        return n;
    }
    // Notifications the driver printed from line `from` on that name `id`.
    static std::vector<Line> notificationsAbout(ChatClientProcess& c, const std::string& id,
                                                std::size_t from) {
        std::vector<Line> out;
        const auto lines = c.lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].value("event", "") == "notification" &&
                lines[i].dump().find(id) != std::string::npos)
                out.push_back(lines[i]);
        return out;
    }
    // Whether the transfer of message `id` (in the chat with `peer`) is under
    // way, its first bytes through.
    static bool underWay(ChatClientProcess& c, const std::string& id, const char* peer) {
        return waitUntil([&] {
            const auto t = c.call({{"cmd", "transfer"}, {"to", peer}, {"id", id}});
            return t && t->value("state", -1) == kRunning && t->value("fraction", 0.0) > 0.0;
        });
    }
    static bool notRunning(ChatClientProcess& c, const std::string& id, const char* peer) {
        return waitUntil([&] {
            const auto t = c.call({{"cmd", "transfer"}, {"to", peer}, {"id", id}});
            return t && t->value("state", -1) != kRunning;
        });
    }
    // A message from C to B that `p`, now B, has received: what the relay
    // passed before it has been handled.
    static void roundTrip(ChatClientProcess& c, ChatClientProcess& p) {
        const std::string id = send(c, {{"cmd", "text"}, {"to", kB}, {"text", "after"}});
        EXPECT_TRUE(p.waitFor(chatNotificationOf(id))) << "B never got C's text";
    }
    static void expectCancelledOnce(ChatClientProcess& c, const std::string& cmd) {
        const auto ends = c.matching(ChatClientProcess::result(cmd));
        ASSERT_EQ(ends.size(), 1u) << cmd;
        const Line& end = ends[0];
        EXPECT_TRUE(end.contains("error") &&
                    end["error"].value("domain", "") == YXRequestEndedErrorDomain)
            << end.dump();
    }

    S3Service s3_;
};

// The storage front holds every upload body after its first 256 KiB, and
// every download answer after its first 64 KiB, until it is released: the
// transfer is then surely in flight at the switch.
constexpr std::size_t kHeldUpload = 256 * 1024;
constexpr std::size_t kHeldDownload = 64 * 1024;

TEST_F(AccountSwitchE2ETest, ADocumentWhoseUploadEndsAfterTheSwitchReachesNobody) {
    s3_.holdUploadsAfter(kHeldUpload);
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    auto p = launch(kA);
    auto c = launch(kC);
    const fs::path file = dir_.path() / "private.pdf";
    std::ofstream(file, std::ios::binary) << "%PDF-1.4\n" + std::string(2 * 1024 * 1024, 'x');
    const std::string id = send(
        *p, {{"cmd", "file"}, {"to", kC}, {"path", file.string()}, {"fileName", "private.pdf"}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(underWay(*p, id, kC)) << "the upload never got under way";

    const std::size_t from = switchAccount(*p, kB, "pw-b");
    ASSERT_TRUE(s3_.releaseUploads());
    EXPECT_TRUE(notRunning(*p, id, kC));
    // The copy made for the send goes with it.
    const fs::path data = dir_.path() / kA / "data";
    EXPECT_TRUE(waitUntil([&] { return filesBelow(data).empty(); }))
        << testing::PrintToString(filesBelow(data));
    roundTrip(*c, *p);

    EXPECT_EQ(chatRequests(kB, id), 0u) << "A's document went out under B";
    EXPECT_EQ(chatRequests(kA, id), 0u);
    EXPECT_TRUE(c->matching(chatNotificationOf(id)).empty());
    // A progress report already on its way to the host at the logout may
    // still arrive; nothing else of the message may.
    std::vector<Line> told = notificationsAbout(*p, id, from);
    std::erase_if(told,
                  [](const Line& l) { return l.value("name", "") == "FTProgressNotification"; });
    EXPECT_TRUE(told.empty()) << told.front().dump();
    EXPECT_FALSE(row(*p, id));
}

TEST_F(AccountSwitchE2ETest, ADownloadThatEndsAfterTheSwitchWritesCopiesAndAnnouncesNothing) {
    s3_.holdDownloadsAfter(kHeldDownload);
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    // The copies of received pictures go here (the driver inherits it).
    const fs::path pictures = dir_.path() / "pictures";
    ASSERT_EQ(::setenv("XDG_PICTURES_DIR", pictures.c_str(), 1), 0);
    auto p = launch(kA);
    auto c = launch(kC);
    ASSERT_TRUE(p->call({{"cmd", "saveToRoll"}, {"on", true}}));
    const fs::path file = dir_.path() / "scan.jpg";
    std::ofstream(file, std::ios::binary) << std::string(512 * 1024, 'x');
    const std::string id =
        send(*c, {{"cmd", "file"}, {"to", kA}, {"path", file.string()}, {"fileName", "scan.jpg"}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(p->waitFor(chatNotificationOf(id))) << "A never got C's file";
    ASSERT_TRUE(p->call({{"cmd", "fetch"}, {"to", kC}, {"id", id}}));
    ASSERT_TRUE(underWay(*p, id, kC)) << "the download never got under way";

    const std::size_t from = switchAccount(*p, kB, "pw-b");
    ASSERT_TRUE(s3_.release());
    EXPECT_TRUE(notRunning(*p, id, kC));
    const fs::path data = dir_.path() / kA / "data";
    EXPECT_TRUE(waitUntil([&] { return filesBelow(data).empty(); }))
        << testing::PrintToString(filesBelow(data));
    roundTrip(*c, *p);

    EXPECT_TRUE(p->matching(ChatClientProcess::notification("DownloadNotification")).empty());
    EXPECT_TRUE(notificationsAbout(*p, id, from).empty())
        << notificationsAbout(*p, id, from).front().dump();
    EXPECT_TRUE(filesBelow(pictures).empty()) << testing::PrintToString(filesBelow(pictures));
    EXPECT_FALSE(row(*p, id));
}

// A's recorded call has ended and its recording's upload is held in flight
// when A logs out and B logs in: released, it tells the service nothing (no
// 347 naming A's call, under either account) and B's host hears nothing of it.
TEST_F(AccountSwitchE2ETest, ACallRecordingWhoseUploadEndsAfterTheSwitchIsReportedToNobody) {
    TurnServer turn;
    if (!turn.start()) YX_SKIP() << "no TURN server: " << turn.error();
    s3_.holdUploadsAfter(1);
    if (!startStorage()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
    relay_.setTurnServer(
        RelayService::TurnInfo{"127.0.0.1", turn.port(), turn.username(), turn.password()});
    const auto caller = [&](const char* number, const char* tone) {
        auto o = callClientOptions(number, password(number), tone);
        o.storageEndpoint = s3_.endpoint();
        return startCallClient(std::move(o));
    };
    auto p = caller(kA, "440");
    auto c = caller(kC, "880");
    const auto placed = p->call({{"cmd", "call"}, {"to", kC}});
    ASSERT_TRUE(placed && placed->value("code", -1) == 0);
    const std::string id = placed->value("callId", "");
    ASSERT_TRUE(c->waitFor(callEvent("incoming")));
    ASSERT_TRUE(c->call({{"cmd", "answer"}}));
    ASSERT_TRUE(p->waitFor(callEvent("connected"), 0, 20s)) << "A never connected";
    ASSERT_TRUE(p->call({{"cmd", "record"}, {"on", true}}));
    const fs::path recordings = dir_.path() / kA / "recordings";
    ASSERT_TRUE(waitUntil([&] { return !filesBelow(recordings).empty(); }, 10s, 50ms))
        << "no recording";
    ASSERT_TRUE(p->call({{"cmd", "end"}}));
    ASSERT_TRUE(p->waitFor(callEvent("ended")));
    // The row waits for its upload (5), which the storage holds in flight.
    ASSERT_TRUE(waitUntil([&] {
        const auto r = row(*p, id);
        return r && r->value("transferStatus", -1) == 5;
    }));
    ASSERT_TRUE(waitUntil([&] {
        std::error_code ec;
        const auto size = fs::file_size(s3_.requestLog(), ec);
        return !ec && size > 0;
    })) << "the upload never reached the storage";

    const std::size_t from = switchAccount(*p, kB, "pw-b");
    ASSERT_TRUE(s3_.releaseUploads());
    roundTrip(*c, *p);
    // A cancelled upload leaves nothing to wait for; one that went on ends
    // and is reported well within this bound once released.
    EXPECT_FALSE(waitUntil([&] { return !relay_.account().recordingFileNames().empty(); }, 2s));
    EXPECT_FALSE(sentKind(kA, quelnet::E_SET_CALL_RECORDING_FILE_NAME_RQT));
    EXPECT_FALSE(sentKind(kB, quelnet::E_SET_CALL_RECORDING_FILE_NAME_RQT));
    EXPECT_TRUE(notificationsAbout(*p, id, from).empty())
        << notificationsAbout(*p, id, from).front().dump();
}

// A's sync asks for its first page; the service answers it only once B has
// logged in on the same connection, with B's entries. A's run has ended at
// the logout: the page stores nothing and asks for nothing more, and B's
// flags read "not synced".
TEST_F(AccountSwitchE2ETest, AHistorySyncOfAAnsweredUnderBStoresNothingAndEndsCancelled) {
    auto c = launch(kC);
    // B's history: a text from C that B's first install received.
    const std::string ofB = send(*c, {{"cmd", "text"}, {"to", kB}, {"text", "for B"}});
    {
        auto first = launch(kB, "b-first");
        ASSERT_TRUE(first->waitFor(chatNotificationOf(ofB)));
        // Acknowledged before it quits, or the service delivers it again
        // to B's next login, which would store it without any page.
        ASSERT_TRUE(waitUntil([&] { return relay_.unacknowledgedPushes(kB).empty(); }))
            << "B's first install never acknowledged the text";
        ASSERT_EQ(first->quit(), 0);
    }
    auto p = launch(kA);
    const std::string ofA = send(*c, {{"cmd", "text"}, {"to", kA}, {"text", "for A"}});
    ASSERT_TRUE(p->waitFor(chatNotificationOf(ofA)));
    const auto connection = relay_.connections(kA);
    ASSERT_EQ(connection.size(), 1u);

    relay_.holdHistoryPages();
    p->command({{"cmd", "syncHistory"}});
    ASSERT_TRUE(waitUntil([&] {
        return sentKind(kA, quelnet::E_GET_CHAT_HISTORY_LIST_RQT) ||
               sentKind(kA, quelnet::E_GET_CALL_HISTORY_LIST_RQT);
    })) << "A's sync asked for no page";
    switchAccount(*p, kB, "pw-b");
    ASSERT_EQ(relay_.connections(kB), connection) << "B is not on A's connection";
    expectCancelledOnce(*p, "syncHistory");

    relay_.releaseHistoryPages();
    roundTrip(*c, *p);
    EXPECT_FALSE(row(*p, ofB)) << "B's page was stored by A's run";
    EXPECT_FALSE(row(*p, ofA));
    for (const auto& f : relay_.framesFrom(kB)) {
        const bool page = f.kind == quelnet::E_GET_CHAT_HISTORY_LIST_RQT ||
                          f.kind == quelnet::E_GET_CALL_HISTORY_LIST_RQT;
        EXPECT_FALSE(page && f.connection == connection[0]) << "a page asked under B";
    }
    const auto settings = p->call({{"cmd", "settings"}});
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->value("chatHistorySynced", true));
    EXPECT_FALSE(settings->value("callHistorySynced", true));
    expectCancelledOnce(*p, "syncHistory");
}

// A changes its password and its profile; neither is answered. After A logs
// out and B logs in, 16 s and then 31 s of the client's clock pass (the
// registry resends an unanswered request once at 15 s): nothing of A's goes
// out, each handler has heard the cancellation once, and B's settings are a
// fresh installation's.
TEST_F(AccountSwitchE2ETest, AsUnansweredRequestsAreNeverSentUnderBAndBStartsAfresh) {
    const auto silent = [](const ScriptedAccountService::Request&) {
        return std::vector<WireFrame>{};
    };
    relay_.account().setHandler(quelnet::E_UPDATE_PASSWORD_RQT, silent);
    relay_.account().setHandler(quelnet::E_SET_PROFILE_RQT, silent);
    auto p = launch(kA, "", true);
    ASSERT_TRUE(p->call({{"cmd", "readReceipts"}, {"on", false}}));
    p->command({{"cmd", "password"}, {"password", "pw-a-new"}});
    p->command({{"cmd", "profileText"}, {"name", "Ann (account A)"}, {"status", "private"}});
    ASSERT_TRUE(waitUntil([&] {
        return sentKind(kA, quelnet::E_UPDATE_PASSWORD_RQT) &&
               sentKind(kA, quelnet::E_SET_PROFILE_RQT);
    })) << "A's requests never went out";
    const auto before = p->call({{"cmd", "settings"}});
    ASSERT_TRUE(before);
    ASSERT_EQ(before->value("displayName", ""), "Ann (account A)") << before->dump();

    switchAccount(*p, kB, "pw-b");
    const auto afterSwitch = p->call({{"cmd", "settings"}});
    for (const int ms : {16'000, 15'000})
        ASSERT_TRUE(p->call({{"cmd", "clock"}, {"advanceMs", ms}}));
    // A round trip on the link after the clock moved.
    ASSERT_TRUE(p->call({{"cmd", "syncHistory"}}));

    for (const char* number : {kA, kB}) {
        std::size_t asked = 0;
        for (const auto& f : relay_.framesFrom(number))
            if (f.kind == quelnet::E_UPDATE_PASSWORD_RQT || f.kind == quelnet::E_SET_PROFILE_RQT)
                ++asked;
        EXPECT_EQ(asked, number == kA ? 2u : 0u) << number;
    }
    expectCancelledOnce(*p, "password");
    expectCancelledOnce(*p, "profileText");
    EXPECT_EQ(relay_.account().account(kB)->passwordHash,
              ScriptedAccountService::passwordHash(kB, "pw-b"));

    // What a fresh installation of B has.
    auto fresh = launch(kB, "b-fresh");
    const auto expected = fresh->call({{"cmd", "settings"}});
    ASSERT_TRUE(expected && afterSwitch);
    EXPECT_EQ(*afterSwitch, *expected);
}

// A logout the service does not answer, then the same account's login within
// the time a resend would have come: the logout reaches the service once, and
// the new session stays logged in.
TEST_F(AccountSwitchE2ETest, AnUnansweredLogoutReachesTheServiceOnceAndNeverEndsTheNextSession) {
    relay_.account().setHandler(quelnet::E_LOGOUT_RQT, [](const ScriptedAccountService::Request&) {
        return std::vector<WireFrame>{};
    });
    auto p = launch(kA, "", true);
    p->command({{"cmd", "logout"}});
    ASSERT_TRUE(waitUntil([&] { return sentKind(kA, quelnet::E_LOGOUT_RQT); }))
        << "the logout never went out";
    ASSERT_TRUE(p->call({{"cmd", "clock"}, {"advanceMs", 3'000}}));
    const std::size_t from = p->lineCount();
    p->command({{"cmd", "login"}, {"login", kA}, {"password", "pw-a"}});
    ASSERT_TRUE(p->waitFor(ChatClientProcess::state(kActiveWithSip), from)) << "A did not log in";
    for (const int ms : {16'000, 15'000})
        ASSERT_TRUE(p->call({{"cmd", "clock"}, {"advanceMs", ms}}));
    // A round trip on the link after the clock moved.
    ASSERT_TRUE(p->call({{"cmd", "syncHistory"}}));
    std::size_t logouts = 0;
    for (const auto& f : relay_.framesFrom(kA)) logouts += f.kind == quelnet::E_LOGOUT_RQT;
    EXPECT_EQ(logouts, 1u);
    // Never logged out again: no state None after the login.
    EXPECT_FALSE(p->waitFor(ChatClientProcess::state(YXClientStateNone), from, 0ms));
}

}  // namespace
}  // namespace yx::test
