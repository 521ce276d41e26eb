#include <YXChatMedia.h>
#include <YXDataStore.h>
#include <YXErrorDomain.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXTimeText.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/HistorySync.h"
#include "dispatch/AnswerDoor.h"
#include "link/LoginLife.h"
#include "link/YXIDGenerator.h"
#include "store/FileDownloads.h"
#include "store/StoreFixture.h"
#include "support/Capture.h"
#include "support/NotificationIndex.h"
#include "support/RegistryPeer.h"
#include "support/WireDispatch.h"

namespace {

using ::testing::ElementsAre;
using yx::client::HistorySync;

class FakeSyncSettings : public yx::client::HistorySyncSettings {
  public:
    bool isCallHistorySyncCompleted() const override { return calls; }
    void setCallHistorySyncCompleted(bool v) override { calls = v; }
    bool isChatHistorySyncCompleted() const override { return chats; }
    void setChatHistorySyncCompleted(bool v) override { chats = v; }
    std::optional<std::string> loginId() const override { return "me@x"; }
    bool calls = true;
    bool chats = true;
};

yx::Dictionary callEntry(const std::string& id, int direction, int status, int type = 1,
                         std::int64_t start = 1700000000999) {
    return {{kQZCallID, yx::Value(id)},
            {kQZSourceNumber, yx::Value("+1src")},
            {kQZRemoteNumber, yx::Value("+1dst")},
            {kQZCallType, yx::Value(type)},
            {kQZDirection, yx::Value(direction)},
            {kQZCallStatus, yx::Value(status)},
            {kQZStartTime, yx::Value(start)},
            // A minute later, held at the largest count (the test of huge times uses it).
            {kQZEndTime,
             yx::Value(start > std::numeric_limits<std::int64_t>::max() - 60000 ? start
                                                                                : start + 60000)}};
}

yx::Dictionary chatEntry(const std::string& id, int direction, int delivery, int type = 1,
                         std::string body = "text") {
    return {{kQZMessageID, yx::Value(id)},
            {kQZSourceNumber, yx::Value("+1src")},
            {kQZRemoteNumber, yx::Value("+1dst")},
            {kQZChatType, yx::Value(type)},
            {kQZChatMessage, yx::Value(std::move(body))},
            {kQZDirection, yx::Value(direction)},
            {kQZDeliveryStatus, yx::Value(delivery)},
            {kQZTimestamp, yx::Value(std::int64_t{1700000000123})},
            {kQZDeliveryTime, yx::Value(std::int64_t{1700000001000})},
            {kQZDisplayedTime, yx::Value(std::int64_t{1700000002000})}};
}

// Completes every fetch at once; the key "failing" fails.
class FakeDownloads : public yx::store::FileDownloads {
  public:
    void fetch(std::string_view key, std::filesystem::path destination, Completion done) override {
        destinations.push_back(destination);
        if (key == "failing") {
            done(YXError{"test", 404, "missing"});
        } else {
            done(yx::Status());
        }
    }
    std::vector<std::filesystem::path> destinations;
};

class HistorySyncTest : public yx::store::test::StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        busyTimeout = std::chrono::milliseconds(50);  // a test's reader holds the file on purpose
        store = openStore();
        HistorySync::Collaborators c;
        c.send = [this](const YXRequest& r) { sent.push_back(r); };
        c.registry = &registry;
        c.store = store.get();
        c.settings = settingsFake;
        c.downloads = fakeDownloads;
        c.center = &center;
        c.mainLoop = &mainLoop;
        c.client = this;
        c.thumbnailNotification = kYXThumbnailDownloadNotification;
        c.life = life;
        (void)life->loggedIn("me@x");
        sync = std::make_unique<HistorySync>(std::move(c));
        progress = yx::platform::ScopedObserver(
            center,
            center.addObserver(
                kYXSyncHistoryProgressNotification, [this](const yx::platform::Notification& n) {
                    const auto* p = yx::find(n.userInfo, "progress");
                    progressSeen.push_back(
                        std::to_string(*yx::getInt64(*p->dictPtr(), "completedUnitCount")) + "/" +
                        std::to_string(*yx::getInt64(*p->dictPtr(), "totalUnitCount")));
                }));
    }

    void start() {
        sync->syncHistoryFromServerWithCompletionHandler(
            [this](const yx::Dictionary&, const YXError* e) {
                ++completions;
                if (e) errors.push_back(*e);
            });
    }

    // Answers one sent page request with `entries` (page size `pageSize`, total `count`).
    void answer(const YXRequest& request, std::vector<yx::Dictionary> entries,
                std::int32_t pageSize = 100, std::int64_t count = 0, std::int32_t rc = 1) {
        yx::List list;
        for (auto& e : entries) list.emplace_back(std::move(e));
        const bool calls = yx::getInt32(request, kQZMessageType) == 299;
        YXResponse r{{kQZMessageType, yx::Value(calls ? 300 : 298)},
                     {kQZReturnCode, yx::Value(rc)},
                     {kQZTransactionId, *yx::find(request, kQZTransactionId)},
                     {kQZPageSize, yx::Value(pageSize)},
                     {kQZCount, yx::Value(count)},
                     {kQZList, yx::Value(std::move(list))}};
        if (calls) {
            sync->onCallHistoryResponse(yx::test::throughDispatch(registry, r));
        } else {
            sync->onChatHistoryResponse(yx::test::throughDispatch(registry, r));
        }
        while (mainLoop.runOnce()) {
        }
    }

    // Plays a service holding `calls` call and `chats` chat entries until no
    // request is left; returns the offsets asked for, as "299@1", "297@101", ...
    std::vector<std::string> serve(int calls, int chats) {
        std::vector<std::string> asked;
        while (!sent.empty()) {
            YXRequest req = sent.front();
            sent.erase(sent.begin());
            const auto kind = *yx::getInt32(req, kQZMessageType);
            const auto offset = *yx::getInt32(req, kQZPageOffset);
            asked.push_back(std::to_string(kind) + "@" + std::to_string(offset));
            answer(req, pageFor(req, calls, chats), 100, kind == 299 ? calls : chats);
        }
        return asked;
    }

    // The page a service holding `calls` call and `chats` chat entries answers
    // `request` with.
    static std::vector<yx::Dictionary> pageFor(const YXRequest& request, int calls, int chats) {
        const auto kind = *yx::getInt32(request, kQZMessageType);
        const auto offset = *yx::getInt32(request, kQZPageOffset);
        const int total = kind == 299 ? calls : chats;
        std::vector<yx::Dictionary> page;
        for (int i = offset; i <= total && i < offset + 100; ++i) {
            const std::string id = std::to_string(kind) + "-" + std::to_string(i);
            page.push_back(kind == 299 ? callEntry(id, 2, 2) : chatEntry(id, 2, 1));
        }
        return page;
    }

    std::string q(const std::string& sql) {
        yx::store::test::RawDb raw(dbPath());
        return raw.value(sql);
    }
    std::vector<std::string> rows(const std::string& sql) {
        yx::store::test::RawDb raw(dbPath());
        return raw.rows(sql);
    }

    std::shared_ptr<yx::platform::ManualTimeSource> clock =
        std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop mainLoop{"sync-main", clock};
    // What the registry sends again, kept apart from the first sends.
    std::vector<YXRequest> resent;
    YXIDGenerator registry{mainLoop, [this](const YXRequest& r) { resent.push_back(r); }};
    std::shared_ptr<yx::LoginLife> life = std::make_shared<yx::LoginLife>();
    std::shared_ptr<FakeSyncSettings> settingsFake = std::make_shared<FakeSyncSettings>();
    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<HistorySync> sync;
    std::vector<YXRequest> sent;
    std::shared_ptr<FakeDownloads> fakeDownloads = std::make_shared<FakeDownloads>();
    int completions = 0;
    std::vector<YXError> errors;
    std::vector<std::string> progressSeen;
    yx::platform::ScopedObserver progress;
};

TEST_F(HistorySyncTest, ScriptedServicesPageAndCompleteOnce) {
    struct Row {
        const char* name;
        int calls;
        int chats;
        std::vector<std::string> asked;
        std::vector<std::string> progress;
    };
    const std::vector<Row> table = {
        {"150 chats: offsets 1 and 101, one progress",
         3,
         150,
         {"299@1", "297@1", "297@101"},
         {"100/150"}},
        {"100 calls: a second, empty page ends them", 100, 0, {"299@1", "297@1", "299@101"}, {}},
        {"nothing at all", 0, 0, {"299@1", "297@1"}, {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        store->deleteAllHistory();
        completions = 0;
        progressSeen.clear();
        start();
        EXPECT_FALSE(settingsFake->calls);
        EXPECT_EQ(serve(row.calls, row.chats), row.asked);
        EXPECT_EQ(progressSeen, row.progress);
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(settingsFake->calls && settingsFake->chats);
        EXPECT_EQ(q("select count(*) from history where recordType = 0"),
                  std::to_string(row.calls));
        EXPECT_EQ(q("select count(*) from history where recordType = 3"),
                  std::to_string(row.chats));
    }
}

TEST_F(HistorySyncTest, CallEntriesMapToRows) {
    start();
    const YXRequest calls = sent.at(0);
    answer(calls, {
                      callEntry("in-answered", 2, 2, 1),
                      callEntry("out-answered", 1, 2, 2),
                      callEntry("in-missed", 2, 1, 4),
                      callEntry("out-missed", 1, 1, 1),
                      callEntry("odd-status", 1, 0, 1),  // a status the schema lacks reads as 0
                      callEntry("odd-type", 1, 2, 3),
                  });
    // number|member|recordType|direction|status|missedCallCountStatus|startTime
    EXPECT_THAT(rows("select messageID, remoteNumber, memberNumber, recordType, direction, status, "
                     "missedCallCountStatus from history where recordType IN (0, 1, 2) order by "
                     "messageID"),
                ElementsAre("in-answered|+1src|+1dst|0|1|5|1", "in-missed|+1src|+1dst|2|2|5|1",
                            "out-answered|+1dst|+1src|1|0|5|1", "out-missed|+1dst|+1src|0|2|5|1"));
    // Whole seconds: 1700000000999 ms keeps 1700000000 s.
    EXPECT_THAT(q("select startTime from history where messageID = 'in-answered'"),
                ::testing::EndsWith(":20.000"));
    // Voice and video calls leave a chat entry; the telephone call does not.
    EXPECT_EQ(q("select count(*) from history where recordType IN (18, 19)"), "3");
}

TEST_F(HistorySyncTest, ChatEntriesMapToRows) {
    start();
    const YXRequest chats = sent.at(1);
    answer(chats, {
                      chatEntry("in-1", 2, 1),
                      chatEntry("in-2", 2, 2),
                      chatEntry("in-3", 2, 3),
                      chatEntry("in-0", 2, 0),
                      chatEntry("out-0", 1, 0),
                      chatEntry("out-2", 1, 2),
                      chatEntry("odd-dir", 0, 2),  // a direction the schema lacks reads as 0
                      chatEntry("loc", 1, 1, 3, R"({"lat": 1.5, "lon": -2.25, "address": "A"})"),
                      chatEntry("loc-bad", 1, 1, 3, "not json"),
                  });
    // Row status, as stored after the delivery status has been applied (never lowered).
    EXPECT_THAT(
        rows("select messageID, remoteNumber, memberNumber, direction, status from history "
             "where recordType = 3 order by messageID"),
        ElementsAre("in-0|+1src|+1dst|1|4", "in-1|+1src|+1dst|1|5", "in-2|+1src|+1dst|1|5",
                    "in-3|+1src|+1dst|1|6", "out-0|+1dst|+1src|0|0", "out-2|+1dst|+1src|0|2"));
    EXPECT_EQ(q("select data, latpos, lonpos from history where messageID = 'loc'"), "A|1.5|-2.25");
    EXPECT_EQ(q("select data, latpos, lonpos from history where messageID = 'loc-bad'"),
              "|0.0|0.0");
    EXPECT_EQ(q("select count(*) from history where messageID = 'odd-dir'"), "0");
    EXPECT_THAT(q("select startTime from history where messageID = 'in-1'"),
                ::testing::EndsWith(".123"));
}

// A page's entry whose id is already stored changes that row only when the
// row is of the entry's conversation and was written by the entry's sender:
// a peer's entry may quote the id of any message.
TEST_F(HistorySyncTest, AKnownIdChangesOnlyTheRowOfItsConversationAndSender) {
    start();
    const auto from = [](std::string id, int direction, int delivery, const char* source,
                         const char* remote) {
        auto e = chatEntry(std::move(id), direction, delivery);
        e[kQZSourceNumber] = yx::Value(source);
        e[kQZRemoteNumber] = yx::Value(remote);
        return e;
    };
    answer(sent.at(1), {
                           // The user's text to +1dst, and a text +1dst wrote.
                           from("mine", 1, 0, "+1src", "+1dst"),
                           from("theirs", 2, 1, "+1dst", "+1src"),
                           // Another peer quoting both ids, as its own or as the user's.
                           from("mine", 2, 3, "+1777", "+1src"),
                           from("theirs", 2, 3, "+1777", "+1src"),
                           from("mine", 1, 3, "+1src", "+1777"),
                           // The right conversation, the wrong writer.
                           from("mine", 2, 3, "+1dst", "+1src"),
                           from("theirs", 1, 3, "+1src", "+1dst"),
                       });
    EXPECT_THAT(rows("select messageID, remoteNumber, direction, status from history "
                     "order by messageID"),
                ElementsAre("mine|+1dst|0|0", "theirs|+1dst|1|5"));
    // The rows' own entries, in a later sync: applied.
    sent.clear();
    start();
    const auto chats = std::find_if(sent.begin(), sent.end(), [](const YXRequest& r) {
        return yx::getInt32(r, kQZMessageType) == 297;
    });
    ASSERT_NE(chats, sent.end());
    // (A page's receipt times are written as given; its status only raises a row.)
    auto theirs = from("theirs", 2, 3, "+1dst", "+1src");
    theirs[kQZDeliveryTime] = yx::Value(std::int64_t{1700000009000});
    const std::string delivered = q("select deliveredTime from history where messageID = 'theirs'");
    answer(*chats, {from("mine", 1, 2, "+1src", "+1dst"), theirs});
    EXPECT_THAT(rows("select messageID, status from history order by messageID"),
                ElementsAre("mine|2", "theirs|5"));
    EXPECT_NE(q("select deliveredTime from history where messageID = 'theirs'"), delivered);
}

// A synced location is stored as the same message received live is: its
// coordinates also when the sender quoted them, 0 where they are no numbers.
TEST_F(HistorySyncTest, SyncedLocationsAreReadAsLiveOnes) {
    start();
    answer(sent.at(1),
           {
               chatEntry("quoted", 2, 1, 3, R"({"lat": "51.5", "lon": "-0.125", "address": "A"})"),
               chatEntry("no-numbers", 2, 1, 3, R"({"lat": "north", "lon": true, "address": 7})"),
           });
    EXPECT_EQ(q("select data, latpos, lonpos from history where messageID = 'quoted'"),
              "A|51.5|-0.125");
    EXPECT_EQ(q("select data, latpos, lonpos from history where messageID = 'no-numbers'"),
              "|0.0|0.0");
}

// The service's times are outside data: ones ahead of the page's arrival or
// out of range are held at its arrival, never overflowed.
TEST_F(HistorySyncTest, TimesAheadOrOutOfRangeAreHeldAtThePagesArrival) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    start();
    const YXRequest calls = sent.at(0), chats = sent.at(1);
    auto callAt = [](const std::string& id, std::int64_t at) {
        auto entry = callEntry(id, 2, 2);
        entry[kQZStartTime] = yx::Value(at);
        entry[kQZEndTime] = yx::Value(at);
        return entry;
    };
    answer(calls, {callAt("call-late", kMax), callAt("call-early", kMin)});
    auto late = chatEntry("chat-late", 2, 2);
    late[kQZTimestamp] = yx::Value(kMax);
    late[kQZDeliveryTime] = yx::Value(kMin);
    late[kQZDisplayedTime] = yx::Value(kMax);
    answer(chats, {late});

    const YXDate arrival = StoreFixture::clock->deviceNow();
    const std::string inSeconds =
        yx::stringForTimestamp(std::chrono::floor<std::chrono::seconds>(arrival));
    const std::string inMillis = yx::stringForTimestamp(arrival);
    EXPECT_THAT(rows("select messageID, startTime from history "
                     "where messageID like 'call-%' order by messageID"),
                ElementsAre("call-early|" + inSeconds, "call-late|" + inSeconds));
    EXPECT_EQ(q("select startTime, deliveredTime from history where messageID = 'chat-late'"),
              inMillis + "|" + inMillis);
}

TEST_F(HistorySyncTest, MediaKeysPathsAndThumbnails) {
    start();
    auto photo = chatEntry("p1", 2, 1, 4, "abcKEY");
    photo[kQZFileName] = yx::Value("x.jpg");
    photo[kQZThumbnailUrl] = yx::Value("thumbKEY");
    auto hostile = chatEntry("p2", 2, 1, 4, "key2");
    hostile[kQZThumbnailUrl] = yx::Value("../x");
    auto byMime = chatEntry("v1", 2, 1, 5, "vidKEY");
    byMime[kQZFileName] = yx::Value("clip");
    byMime[kQZContentType] = yx::Value("video/mp4");
    auto failing = chatEntry("p3", 2, 1, 4, "k3.png");
    failing[kQZThumbnailUrl] = yx::Value("failing");
    auto absolute = chatEntry("p4", 2, 1, 4, "key4");
    absolute[kQZThumbnailUrl] = yx::Value("/x/abs.pdf");
    answer(sent.at(1), {photo, hostile, byMime, failing, absolute});

    EXPECT_EQ(q("select localPath, transferStatus, thumbnail, thumbnailStatus from history where "
                "messageID = 'p1'"),
              "abcKEY.jpg|1|thumbnails/thumbKEY|3");
    // A key the file rule refuses leaves no thumbnail name, and the host no path.
    for (const char* id : {"p2", "p4"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(
            q(std::string("select thumbnail, thumbnailStatus from history where messageID = '") +
              id + "'"),
            "|4");
        const auto row = store->getHistoryRecordByID(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->thumbnailPath().value_or(""), "");
    }
    EXPECT_EQ(q("select localPath from history where messageID = 'v1'"), "vidKEY.mp4");
    EXPECT_EQ(q("select thumbnailStatus from history where messageID = 'p3'"), "4");
    EXPECT_THAT(fakeDownloads->destinations,
                ElementsAre(store->dataFolder() / "thumbnails/thumbKEY",
                            store->dataFolder() / "thumbnails/failing"));
}

// A synced photo or video without a thumbnail key has no thumbnail to wait
// for (no login's scan picks it up), as a live one; each thumbnail the sync
// fetches tells the host how it ended, as a live one's does.
TEST_F(HistorySyncTest, ThumbnailsOfASyncAreAnnouncedAndOnesWithoutAKeyWaitForNone) {
    std::vector<std::string> announced;
    yx::platform::ScopedObserver thumbnails(
        center, center.addObserver(
                    kYXThumbnailDownloadNotification, [&](const yx::platform::Notification& n) {
                        EXPECT_EQ(n.object, this);
                        announced.push_back(*yx::getString(n.userInfo, kQZMessageID) + "|" +
                                            *yx::getString(n.userInfo, "DownloadStatus") + "|" +
                                            *yx::getString(n.userInfo, "Path"));
                    }));
    start();
    auto photo = chatEntry("p1", 2, 1, 4, "abcKEY");
    photo[kQZThumbnailUrl] = yx::Value("thumbKEY");
    auto failing = chatEntry("p2", 2, 1, 4, "k2.png");
    failing[kQZThumbnailUrl] = yx::Value("failing");
    answer(sent.at(1), {photo, failing, chatEntry("p3", 2, 1, 4, "k3.jpg"),
                        chatEntry("v1", 2, 1, 5, "vid.mp4")});

    EXPECT_EQ(q("select thumbnailStatus from history where messageID = 'p3'"), "0");
    EXPECT_EQ(q("select thumbnailStatus from history where messageID = 'v1'"), "0");
    EXPECT_THAT(announced, ElementsAre("p1|completed|" +
                                           (store->dataFolder() / "thumbnails/thumbKEY").string(),
                                       "p2|failed|"));
}

TEST_F(HistorySyncTest, CancelFailureAndOddPages) {
    // Cancel: a full page still arriving is stored, but nothing more is asked.
    start();
    sync->cancelSyncHistoryFromServer();
    std::vector<yx::Dictionary> full;
    for (int i = 0; i < 100; ++i) full.push_back(chatEntry("c" + std::to_string(i), 2, 1));
    const YXRequest chats = sent.at(1);
    sent.clear();
    answer(chats, full, 100, 500);
    EXPECT_EQ(q("select count(*) from history"), "100");
    EXPECT_TRUE(sent.empty());
    // The cancelled sync's handler heard so, once; the page's answer adds nothing.
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain, YXRequestEndedErrorDomain);
    EXPECT_EQ(errors[0].code, YXRequestEndedCancelled);
    completions = 0;
    errors.clear();
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(chats, kQZTransactionId)))
        << "its answer took it out";

    // A failed page ends its history with an error; page size 0 with no entries ends the other.
    start();
    const YXRequest calls2 = sent.at(0), chats2 = sent.at(1);
    sent.clear();
    answer(calls2, {}, 100, 0, /*rc=*/7);
    EXPECT_EQ(completions, 0);
    answer(chats2, {}, /*pageSize=*/0, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (YXError{"com.DornSDK.YXClientErrorDomain", 7, "History sync failed"}));
}

// Without a handler a sync still fetches and stores the first pages; like a
// cancelled one, it asks for no further page.
TEST_F(HistorySyncTest, ASyncWithoutAHandlerStoresItsFirstPages) {
    sync->syncHistoryFromServerWithCompletionHandler(nullptr);
    ASSERT_EQ(sent.size(), 2u);
    std::vector<yx::Dictionary> full;
    for (int i = 0; i < 100; ++i) full.push_back(chatEntry("c" + std::to_string(i), 2, 1));
    const YXRequest calls = sent.at(0), chats = sent.at(1);
    sent.clear();
    answer(calls, {callEntry("k1", 2, 2)});
    answer(chats, full, 100, 150);
    EXPECT_EQ(q("select count(*) from history where recordType IN (0, 3)"), "101");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(settingsFake->calls);
}

TEST_F(HistorySyncTest, ASecondSyncSupersedesTheFirst) {
    int firstCalls = 0;
    sync->syncHistoryFromServerWithCompletionHandler(
        [&](const yx::Dictionary&, const YXError*) { ++firstCalls; });
    const YXRequest oldCalls = sent.at(0);
    sent.clear();
    start();  // the second run
    ASSERT_EQ(sent.size(), 2u);
    std::vector<yx::Dictionary> full;
    for (int i = 0; i < 100; ++i) full.push_back(callEntry("old" + std::to_string(i), 2, 2));
    answer(oldCalls, full);  // neither stored nor asks for anything, and ends nothing
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(settingsFake->calls);
    EXPECT_EQ(serve(0, 0), (std::vector<std::string>{"299@1", "297@1"}));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(firstCalls, 1) << "the superseded sync's handler hears it was cancelled, once";
    EXPECT_EQ(q("select count(*) from history where recordType = 0"), "0");
}

// The second sync starts from the store's notification of the first sync's
// last call page: after that page is stored, before its end is decided. The
// first sync's page must not end the second's calls.
TEST_F(HistorySyncTest, ASyncStartedWhileTheFirstStoresItsLastPageEndsAfterItsOwnPages) {
    int firstCompletions = 0;
    sync->syncHistoryFromServerWithCompletionHandler(
        [&](const yx::Dictionary&, const YXError*) { ++firstCompletions; });
    const YXRequest oldCalls = sent.at(0), oldChats = sent.at(1);
    sent.clear();
    answer(oldChats, {}, 100, 0);  // the first sync's chats end

    std::string callRowsAtCompletion;
    bool restarted = false;
    yx::platform::ScopedObserver restart(
        center, center.addObserver(kYXChatReloadNotification, [&](const auto&) {
            if (std::exchange(restarted, true)) return;
            sync->syncHistoryFromServerWithCompletionHandler(
                [&](const yx::Dictionary&, const YXError* e) {
                    ++completions;
                    if (e) errors.push_back(*e);
                    callRowsAtCompletion = q("select count(*) from history where recordType = 0");
                });
        }));
    answer(oldCalls, {callEntry("old", 2, 2)}, 100, 1);  // short: the first sync's last page
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(settingsFake->calls) << "the first sync's page set no flag of the second";
    EXPECT_FALSE(settingsFake->chats);

    EXPECT_EQ(serve(150, 2), (std::vector<std::string>{"299@1", "297@1", "299@101"}));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(firstCompletions, 1) << "superseded: told once, with the cancellation";
    EXPECT_EQ(callRowsAtCompletion, "151") << "completed only after every page of its own";
    EXPECT_TRUE(settingsFake->calls && settingsFake->chats);
}

// A page the store cannot keep (another connection holds the file past the busy
// timeout) stops its history with an error; its flag stays NO and the next
// sync fetches that page again.
TEST_F(HistorySyncTest, APageTheStoreCannotKeepEndsTheSyncWithAnErrorAndIsFetchedAgain) {
    start();
    const YXRequest calls = sent.at(0), chats = sent.at(1);
    sent.clear();
    std::vector<yx::Dictionary> full;
    for (int i = 1; i <= 100; ++i) full.push_back(chatEntry("297-" + std::to_string(i), 2, 1));
    {
        yx::store::test::RawDb writer(dbPath());
        writer.exec("BEGIN IMMEDIATE");  // holds the write lock (a reader no longer stops it)
        ASSERT_EQ(writer.value("select count(*) from history"), "0");
        answer(chats, full, 100, 150);
        writer.exec("COMMIT");
    }
    EXPECT_TRUE(sent.empty()) << "no next page after a page that was not stored";
    EXPECT_EQ(q("select count(*) from history"), "0");
    EXPECT_EQ(completions, 0) << "the calls are still running";
    answer(calls, {}, 100, 0);
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (YXError{"com.DornSDK.YXClientErrorDomain", HistorySync::kPageNotStored,
                                  "History sync failed"}));
    EXPECT_TRUE(settingsFake->calls);
    EXPECT_FALSE(settingsFake->chats) << "the chat history is not complete";

    start();
    EXPECT_EQ(serve(0, 150), (std::vector<std::string>{"299@1", "297@1", "297@101"}));
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(errors.size(), 1u) << "the second sync succeeded";
    EXPECT_EQ(q("select count(*) from history where recordType = 3"), "150");
    EXPECT_TRUE(settingsFake->calls && settingsFake->chats);
}

// Calls the store cannot keep: a page of calls is kept whole or not at all and
// asked again, and a pushed call is acknowledged only once its row is stored,
// so that the service pushes it again; its row is logged as an error.
TEST_F(HistorySyncTest, CallsTheStoreCannotKeepAreAskedAgainAndNotAcknowledged) {
    start();
    const YXRequest calls = sent.at(0), chats = sent.at(1);
    sent.clear();
    auto push = callEntry("pushed", 2, 2);
    push[kQZMessageType] = yx::Value(313);
    push[kQZTransactionId] = yx::Value(std::uint64_t{7});
    {
        yx::store::test::RawDb writer(dbPath());
        writer.exec("BEGIN IMMEDIATE");
        answer(calls, {callEntry("c1", 2, 2), callEntry("c2", 1, 1), callEntry("c3", 2, 2)}, 3, 5);
        yx::test::LogCapture log(yx::test::LogCapture::Level::Default);
        sync->onCallSyncInfo(push);
        const auto lines = log.take();
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), "::VUDEVE:: ERROR: call pushed not stored"), 1);
        writer.exec("COMMIT");
    }
    EXPECT_TRUE(sent.empty()) << "no next page and no acknowledgement";
    EXPECT_EQ(q("select count(*) from history"), "0");
    answer(chats, {}, 100, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, HistorySync::kPageNotStored);
    EXPECT_FALSE(settingsFake->calls) << "the call history is not complete";

    sync->onCallSyncInfo(push);  // pushed again, the store writes again
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getInt32(sent[0], kQZMessageType), 314);
    sent.clear();
    start();
    EXPECT_EQ(serve(3, 0), (std::vector<std::string>{"299@1", "297@1"}));
    EXPECT_EQ(q("select count(*) from history where recordType IN (0, 1, 2)"), "4");
    EXPECT_EQ(q("select count(*) from history where recordType IN (18, 19)"), "4")
        << "one chat entry per call";
    EXPECT_TRUE(settingsFake->calls && settingsFake->chats);
}

TEST_F(HistorySyncTest, ACallSyncedTwiceAndPushedKeepsOneRowAndOneChatEntry) {
    start();
    answer(sent.at(0), {callEntry("call-1", 2, 2)});
    start();
    answer(sent.at(2), {callEntry("call-1", 2, 2)});
    sent.clear();
    auto push = callEntry("call-1", 2, 2);
    push[kQZMessageType] = yx::Value(313);
    push[kQZTransactionId] = yx::Value(std::uint64_t{55});
    sync->onCallSyncInfo(push);
    EXPECT_EQ(q("select count(*) from history where messageID = 'call-1'"), "1");
    EXPECT_EQ(q("select count(*) from history where data = 'call-1'"), "1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (YXRequest{{kQZMessageType, yx::Value(314)},
                                  {kQZLoginId, yx::Value("me@x")},
                                  {kQZCallID, yx::Value("call-1")},
                                  {kQZTransactionId, yx::Value(std::uint64_t{55})},
                                  {kQZReturnCode, yx::Value(1)}}));
    // A pushed call not seen before is stored.
    push[kQZCallID] = yx::Value("call-2");
    sync->onCallSyncInfo(push);
    EXPECT_EQ(q("select count(*) from history where messageID = 'call-2'"), "1");
}

// A stored page of chats and an accepted SMS history list, each answered on a
// thread of its own as the stream thread would, arrive as indexed.
TEST_F(HistorySyncTest, ProgressAndSmsHistoryArriveAsIndexed) {
    namespace ni = yx::test::notifications;
    std::set<std::string> driven;
    {
        ni::Recorder recorder(center, {kYXSyncHistoryProgressNotification},
                              {{&mainLoop, ni::On::Main}});
        start();
        serve(0, 150);  // one progress: after the first of two chat pages
        ni::expectOneAsIndexed(recorder, kYXSyncHistoryProgressNotification, "", driven, this);
    }
    ni::Recorder recorder(center, {kYXSMSHistoryListNotification}, {{&mainLoop, ni::On::Main}});
    // The answer to an SMS history request of ours.
    const auto id = registry.generateTransactIDForRequest(
        std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(373)}}));
    const YXResponse ok{{kQZMessageType, yx::Value(374)},
                        {kQZTransactionId, yx::Value(id)},
                        {kQZReturnCode, yx::Value(1)},
                        {kQZList, yx::Value(yx::List{})}};
    std::thread([&] {
        sync->onSMSHistoryResponse(yx::test::throughDispatch(registry, ok));
    }).join();
    while (mainLoop.runOnce()) {
    }
    ni::expectOneAsIndexed(recorder, kYXSMSHistoryListNotification, "", driven, this);
    ni::expectAllDriven("client: history sync", driven);
}

TEST_F(HistorySyncTest, SmsHistoryListIsPostedOnlyWhenAccepted) {
    std::vector<yx::Dictionary> seen;
    auto obs = yx::platform::ScopedObserver(
        center, center.addObserver(kYXSMSHistoryListNotification,
                                   [&](const auto& n) { seen.push_back(n.userInfo); }));
    // Answers to SMS history requests of ours: accepted, then refused.
    auto answer = [&](std::int32_t rc) {
        const auto id = registry.generateTransactIDForRequest(
            std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(373)}}));
        return yx::test::throughDispatch(registry, {{kQZMessageType, yx::Value(374)},
                                                    {kQZTransactionId, yx::Value(id)},
                                                    {kQZReturnCode, yx::Value(rc)},
                                                    {kQZList, yx::Value(yx::List{})}});
    };
    const YXResponse ok = answer(1);
    sync->onSMSHistoryResponse(ok);
    sync->onSMSHistoryResponse(answer(3));
    // A record no frame makes (no kind, no list) is refused too.
    sync->onSMSHistoryResponse({{kQZReturnCode, yx::Value(0)}});
    EXPECT_TRUE(seen.empty());  // on the main queue
    while (mainLoop.runOnce()) {
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(yx::getInt32(seen[0], kQZReturnCode), 1);
    EXPECT_EQ(yx::getInt32(seen[0], kQZMessageType), 374);
    // The host hears the answer, not the request of ours it met.
    EXPECT_EQ(seen[0], yx::dispatch::withoutRequest(ok));
}

TEST(HistorySyncExtension, FromNameElseMimeTable) {
    EXPECT_EQ(HistorySync::extensionForFileAtPath_mimeType("x.jpg", ""), "jpg");
    EXPECT_EQ(HistorySync::extensionForFileAtPath_mimeType("a/b.tar.gz", "image/png"), "gz");
    EXPECT_EQ(HistorySync::extensionForFileAtPath_mimeType("clip", "IMAGE/PNG"), "png");
    EXPECT_EQ(HistorySync::extensionForFileAtPath_mimeType("clip", "no/such"), std::nullopt);
    EXPECT_EQ(HistorySync::extensionForFileAtPath_mimeType("", ""), std::nullopt);
}

// A sync whose login ends while a page is out (A's first chat page was full,
// so offset 101 is asked): its handler is called once with the cancellation,
// the late page stores nothing and asks nothing, and after another account's
// login both flags read "not synced".
TEST_F(HistorySyncTest, ASyncEndsWithItsLogin) {
    struct Row {
        const char* name;
        yx::LifeEnd end;
        std::int64_t code;
    };
    const Row table[] = {
        {"logout", yx::LifeEnd::Logout, YXRequestEndedLoggedOut},
        {"another account", yx::LifeEnd::AccountSwitch, YXRequestEndedAccountSwitched},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        store->deleteAllHistory();
        completions = 0;
        errors.clear();
        sent.clear();
        start();
        ASSERT_EQ(sent.size(), 2u);
        const YXRequest calls = sent.at(0), chats = sent.at(1);
        sent.clear();
        answer(calls, {});
        std::vector<yx::Dictionary> full;
        for (int i = 0; i < 100; ++i) full.push_back(chatEntry("a-" + std::to_string(i), 2, 1));
        answer(chats, full);
        ASSERT_EQ(sent.size(), 1u);
        const YXRequest late = sent.at(0);
        EXPECT_EQ(yx::getInt32(late, kQZPageOffset), 101);
        sent.clear();

        if (row.end == yx::LifeEnd::AccountSwitch) {
            EXPECT_TRUE(life->loggedIn("other@x"));
            store->deleteAll();
        } else {
            life->end(row.end);
        }
        while (mainLoop.runOnce()) {
        }
        ASSERT_EQ(completions, 1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].domain, YXRequestEndedErrorDomain);
        EXPECT_EQ(errors[0].code, row.code);
        const std::string before = q("select count(*) from history");

        std::vector<yx::Dictionary> other;
        for (int i = 0; i < 30; ++i) other.push_back(chatEntry("b-" + std::to_string(i), 2, 1));
        answer(late, other, 100, 130);
        EXPECT_EQ(q("select count(*) from history"), before) << "the late page was stored";
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(completions, 1);
        if (row.end == yx::LifeEnd::AccountSwitch) {
            EXPECT_FALSE(settingsFake->calls);
            EXPECT_FALSE(settingsFake->chats);
        }
        (void)life->loggedIn(row.end == yx::LifeEnd::AccountSwitch ? "other@x" : "me@x");
    }
}

// Only the answer to a page request of the running sync counts: a second
// answer under the same id, an answer under an id no page request has, and a
// call page under a chat page's id each store nothing and ask nothing.
TEST_F(HistorySyncTest, AnswersThatAreNoOutstandingPageRequestAreDropped) {
    start();
    const YXRequest calls = sent.at(0), chats = sent.at(1);
    sent.clear();
    std::vector<yx::Dictionary> fullCalls, fullChats;
    for (int i = 0; i < 100; ++i) {
        fullCalls.push_back(callEntry("c-" + std::to_string(i), 2, 2));
        fullChats.push_back(chatEntry("m-" + std::to_string(i), 2, 1));
    }
    YXRequest callsUnderChatsId = calls;
    callsUnderChatsId[kQZTransactionId] = *yx::find(chats, kQZTransactionId);
    answer(callsUnderChatsId, fullCalls);  // a call page under the chat page's id
    YXRequest stranger = chats;
    stranger[kQZTransactionId] = yx::Value(std::uint64_t{987654});
    answer(stranger, fullChats);  // an id never asked
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(q("select count(*) from history"), "0");

    answer(chats, fullChats);
    ASSERT_EQ(sent.size(), 1u);  // offset 101
    answer(chats, fullChats);    // the same answer again
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(q("select count(*) from history"), "100");
    EXPECT_EQ(progressSeen, (std::vector<std::string>{"100/0"}));
}

// A slow service answers every request (a copy sent again included) 16 s
// after it was sent: one page request of each history is out at a time, each
// page is asked and stored once, and progress comes in order.
TEST_F(HistorySyncTest, ASlowServiceGetsOnePageRequestAtATime) {
    constexpr int kCalls = 250, kChats = 350;
    struct Out {
        yx::platform::TimePoint due;
        YXRequest request;
    };
    std::vector<Out> out;
    std::vector<std::string> asked;
    int mostOut = 0;
    const auto take = [&] {
        for (auto* list : {&sent, &resent}) {
            for (auto& r : *list) out.push_back({clock->now() + std::chrono::seconds(16), r});
            list->clear();
        }
        for (const int kind : {297, 299}) {
            const auto n = std::count_if(out.begin(), out.end(), [&](const Out& o) {
                return yx::getInt32(o.request, kQZMessageType) == kind;
            });
            mostOut = std::max(mostOut, static_cast<int>(n));
        }
    };
    start();
    take();
    for (int second = 0; second < 3600 && !out.empty(); ++second) {
        clock->advance(std::chrono::seconds(1));
        while (mainLoop.runOnce()) {
        }
        take();
        for (std::size_t i = 0; i < out.size();) {
            if (out[i].due > clock->now()) {
                ++i;
                continue;
            }
            const YXRequest req = out[i].request;
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
            const auto kind = *yx::getInt32(req, kQZMessageType);
            const auto offset = *yx::getInt32(req, kQZPageOffset);
            asked.push_back(std::to_string(kind) + "@" + std::to_string(offset));
            answer(req, pageFor(req, kCalls, kChats), 100, kind == 299 ? kCalls : kChats);
            take();
        }
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(mostOut, 1);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"297@1", "297@101", "297@201", "297@301", "299@1",
                                               "299@101", "299@201"}));
    EXPECT_EQ(q("select count(*) from history where recordType = 0"), std::to_string(kCalls));
    EXPECT_EQ(q("select count(*) from history where messageID like '297-%'"),
              std::to_string(kChats));
    EXPECT_EQ(progressSeen, (std::vector<std::string>{"100/350", "200/350", "300/350"}));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
