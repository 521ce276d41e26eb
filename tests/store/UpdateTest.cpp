// Row updates, the never-backwards status rule, group receipts and deletes.

#include <atomic>
#include <thread>

#include "store/StoreFixture.h"
#include "store/StoreTestUtil.h"
#include "support/WaitUntil.h"

namespace yx::store::test {
namespace {

constexpr const char* kT0 = "2026-01-01 00:00:00.000";
constexpr const char* kT1 = "2026-01-01 00:00:01.000";

class UpdateTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
    }
    // A row with the given status (nullopt: NULL) and every time column at kT0.
    void addRow(const std::string& id, std::optional<int> status, const std::string& number = "+1",
                int recordType = YXRecordTypeText, std::optional<int> groupStatus = 0,
                int starChat = 0) {
        raw->exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, status, groupStatus, "
            "starChat, "
            "startTime, deliveredTime, endTime, direction) VALUES ('" +
            number + "', " + std::to_string(recordType) + ", '" + id + "', " +
            (status ? std::to_string(*status) : "NULL") + ", " +
            (groupStatus ? std::to_string(*groupStatus) : "NULL") + ", " +
            std::to_string(starChat) + ", '" + kT0 + "', '" + kT0 + "', '" + kT0 + "', 0)");
    }
    std::string statusTimes(const std::string& id) {
        return raw->value(
            "SELECT IFNULL(status, 'null') || ' ' || deliveredTime || ' ' || endTime || ' ' || "
            "IFNULL(groupStatus, 'null') FROM history WHERE messageID = '" +
            id + "'");
    }
    std::vector<std::string> ids(const std::string& where = "1") {
        return raw->rows("SELECT messageID FROM history WHERE " + where + " ORDER BY messageID");
    }

    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
};

// ---- The status rule

TEST_F(UpdateTest, StatusOnlyMovesForwardAndStampsTheMatchingTime) {
    struct Case {
        const char* name;
        std::optional<int> from;
        int to;
        const char* expect;  // status deliveredTime endTime groupStatus, after the update with kT1
                             // and group 2
    };
    const std::string t0 = kT0, t1 = kT1;
    const Case cases[] = {
        {"pending to sent: no time", 0, 1, "1 T0 T0 G"},
        {"sent to delivered", 1, 2, "2 T1 T0 G"},
        {"delivered to read", 2, 3, "3 T0 T1 G"},
        {"pending straight to read", 0, 3, "3 T0 T1 G"},
        {"received to unread", 4, 5, "5 T1 T0 G"},
        {"unread to viewed", 5, 6, "6 T0 T1 G"},
        {"null counts as 0", std::nullopt, 1, "1 T0 T0 G"},
        {"read again: nothing, not even the time", 3, 3, "3 T0 T0 0"},
        {"delivered after read", 3, 2, "3 T0 T0 0"},
        {"sent after delivered", 2, 1, "2 T0 T0 0"},
        {"back to pending", 1, 0, "1 T0 T0 0"},
        {"viewed then unread", 6, 5, "6 T0 T0 0"},
        {"receipt for a message I deleted", 11, 3, "11 T0 T0 0"},
        {"receipt for a message the peer deleted", 13, 2, "13 T0 T0 0"},
    };
    auto expand = [&](std::string s, bool withGroup) {
        for (auto [from, to] : {std::pair{"T0", t0}, std::pair{"T1", t1}}) {
            for (auto p = s.find(from); p != std::string::npos; p = s.find(from))
                s.replace(p, 2, to);
        }
        if (auto p = s.find('G'); p != std::string::npos) s.replace(p, 1, withGroup ? "2" : "0");
        return s;
    };
    int n = 0;
    for (bool withGroup : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withGroup ? " (with group type)" : ""));
            const std::string id = "m" + std::to_string(++n);
            addRow(id, c.from);
            if (withGroup) {
                EXPECT_TRUE(
                    store->historyRecord_updateStatus_timestamp_groupStatus(id, c.to, kT1, 2));
            } else {
                EXPECT_TRUE(store->historyRecord_updateStatus_timestamp(id, c.to, kT1));
            }
            EXPECT_EQ(expand(c.expect, withGroup), statusTimes(id));
        }
    }
    // An id without a row changes nothing.
    EXPECT_TRUE(store->historyRecord_updateStatus_timestamp("missing", 2, kT1));
    EXPECT_EQ(std::to_string(n), raw->value("SELECT count(*) FROM history"));
}

// Runs under ThreadSanitizer in CI.
class StoreConcurrencyTest : public UpdateTest {};

TEST_F(StoreConcurrencyTest, ReceiptsRacingOnTheSameRowsNeverMoveThemBack) {
    constexpr int kRows = 60;
    constexpr int kRounds = 5;
    for (int i = 0; i < kRows; ++i) addRow("r" + std::to_string(i), YXHistoryStatusPending);
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};

    auto sender = [&](int status, const char* ts) {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kRows; ++i) {
                EXPECT_TRUE(store->historyRecord_updateStatus_timestamp("r" + std::to_string(i),
                                                                        status, ts));
            }
        }
    };
    // Watches every row and counts any status lower than one seen before.
    std::thread watcher([&] {
        std::vector<std::int64_t> highest(kRows, 0);
        for (int pass = 0; pass < 2000 && !done.load(); ++pass) {
            for (int i = 0; i < kRows; ++i) {
                const auto s = store->chatStatusForMessageID("r" + std::to_string(i));
                if (s < highest[static_cast<std::size_t>(i)]) ++backwards;
                highest[static_cast<std::size_t>(i)] =
                    std::max(highest[static_cast<std::size_t>(i)], s);
            }
        }
    });
    std::thread delivered(sender, YXHistoryStatusDelivered, "2026-01-01 00:00:02.000");
    std::thread read(sender, YXHistoryStatusRead, "2026-01-01 00:00:03.000");
    std::thread sent(sender, YXHistoryStatusSent, "2026-01-01 00:00:01.000");
    delivered.join();
    read.join();
    sent.join();
    done = true;
    watcher.join();

    EXPECT_EQ(0, backwards.load());
    EXPECT_EQ(std::to_string(kRows), raw->value("SELECT count(*) FROM history WHERE status = 3 AND "
                                                "endTime = '2026-01-01 00:00:03.000'"));
}

// Another connection (a host, a backup tool) reads the file in transactions of
// its own while the SDK writes from several threads: every write waits its turn
// and lands, and no error is left behind.
TEST_F(StoreConcurrencyTest, SecondConnectionReadingWhileTheStoreWritesLosesNothing) {
    constexpr int kWriters = 3;
    constexpr int kRows = 40;
    LogCapture log;
    std::atomic<int> writersDone{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        RawDb other(dbPath());
        // The writers commit back to back; on a loaded machine a reader can wait
        // seconds for a gap. Only a reader kept out for good is a fault.
        other.setBusyTimeout(yx::test::kEventBound);
        for (int pass = 0; pass < 100000 && writersDone.load() < kWriters; ++pass) {
            other.exec("BEGIN");
            const bool read = other.value("SELECT count(*) FROM history") != "<none>" &&
                              other.value("SELECT max(recordID) FROM history") != "<none>";
            other.exec("COMMIT");
            if (!read) {
                ADD_FAILURE() << "the reader was shut out of the file";
                break;
            }
            ++reads;
        }
    });
    auto text = [&](const std::string& id) {
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, "+1", "text", "", kT0, YXHistoryDirectionOutgoing, YXHistoryStatusPending, 0);
    };
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRows; ++i) {
                const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (i % 4 == 0) {
                    // A batch of two, as history sync writes its pages.
                    store->performBatch([&] {
                        text(id);
                        text(id + "b");
                        return true;
                    });
                } else {
                    text(id);
                }
                EXPECT_TRUE(
                    store->historyRecord_updateStatus_timestamp(id, YXHistoryStatusDelivered, kT1));
            }
            ++writersDone;
        });
    }
    for (auto& t : writers) t.join();
    reader.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(std::to_string(kWriters * (kRows + kRows / 4)),
              RawDb(dbPath()).value("SELECT count(*) FROM history"));
    EXPECT_EQ(std::to_string(kWriters * kRows),
              RawDb(dbPath()).value("SELECT count(*) FROM history WHERE status = 2"));
    EXPECT_FALSE(log.contains("ERROR")) << "no write failed";
    text("after");
    EXPECT_EQ("1", RawDb(dbPath()).value("SELECT count(*) FROM history WHERE messageID = 'after'"))
        << "the store's connection is in no transaction";
}

// ---- Other row updates

TEST_F(UpdateTest, DeletionNoticeAndEditBypassTheRuleThenReceiptsResume) {
    addRow("del", YXHistoryStatusRead, "+1", YXRecordTypePhoto, 0, 1);
    raw->exec(
        "UPDATE history SET msgStatus = 1, replyData = 'quoted', localPath = 'p.jpg' WHERE "
        "messageID = 'del'");
    EXPECT_TRUE(
        store->addWaterMarkForRemoteDeleteMessagesWithID_withMessage_andWithStatus_andRecordType(
            "del", "You deleted this message", YXHistoryStatusDeletedByMe, YXRecordTypeText));
    EXPECT_EQ("You deleted this message|11|3|0|0|quoted|p.jpg",
              raw->value("SELECT data, status, recordType, msgStatus, starChat, replyData, "
                         "localPath FROM history "
                         "WHERE messageID = 'del'"));
    EXPECT_TRUE(store->historyRecord_updateStatus_timestamp("del", YXHistoryStatusRead, kT1));
    EXPECT_EQ("11", raw->value("SELECT status FROM history WHERE messageID = 'del'"));

    int edits = 0;
    yx::platform::ScopedObserver guard(
        center,
        center.addObserver("ChatEditNotification", [&](const yx::platform::Notification& n) {
            EXPECT_EQ(store.get(), n.object);
            ++edits;
        }));
    addRow("edit", YXHistoryStatusRead);
    EXPECT_TRUE(store->updateEditedMsgWithText_forMessageID("it's \"new\"", "edit"));
    EXPECT_EQ("it's \"new\"|0|2",
              raw->value("SELECT data, status, msgStatus FROM history WHERE messageID = 'edit'"));
    EXPECT_TRUE(store->historyRecord_updateStatus_timestamp("edit", YXHistoryStatusDelivered, kT1));
    EXPECT_EQ("2", raw->value("SELECT status FROM history WHERE messageID = 'edit'"));
    EXPECT_TRUE(store->updateEditedMsgWithText_forMessageID("x", "no-such-row"));
    EXPECT_EQ(2, edits) << "posted for every edit, row or not";

    // A row deleted for everyone stays deleted, whichever edit names it.
    for (const auto status : {YXHistoryStatusDeletedByMe, YXHistoryStatusDeletedByPeer}) {
        SCOPED_TRACE(status);
        const std::string id = "gone" + std::to_string(status);
        addRow(id, status, "+1");
        raw->exec(
            "UPDATE history SET direction = 1, data = 'This message was Deleted', "
            "memberNumber = '+1m' WHERE messageID = '" +
            id + "'");
        const std::string before = raw->value(
            "SELECT data || '|' || status || '|' || IFNULL(msgStatus, 0) FROM history WHERE "
            "messageID = '" +
            id + "'");
        EXPECT_TRUE(store->updateEditedMsgWithText_forMessageID("back", id));
        EXPECT_EQ(store->updateIncomingEditedMsgWithText_forMessageID_remoteNumber_memberNumber(
                      "back", id, "+1", std::nullopt),
                  YXRowEdit::NoSuchRow);
        EXPECT_EQ(store->updateIncomingEditedMsgWithText_forMessageID_remoteNumber_memberNumber(
                      "back", id, "+1", std::string_view("+1m")),
                  YXRowEdit::NoSuchRow);
        EXPECT_EQ(raw->value("SELECT data || '|' || status || '|' || IFNULL(msgStatus, 0) FROM "
                             "history WHERE messageID = '" +
                             id + "'"),
                  before);
    }
}

// Only call rows change: the call's own row and its entries in the chat. Any
// other row whose text (or id) happens to be the call id is left alone.
TEST_F(UpdateTest, CallDirectionReachesTheCallRowAndItsChatEntriesOnly) {
    addRow("call-1", 5, "+7", YXRecordTypeVideoCall);
    struct Row {
        int recordType;
        const char* id;
        const char* data;
        bool changes;
    } rows[] = {
        {YXRecordTypeAudioCallLog, "entry-a", "call-1", true},
        {YXRecordTypeVideoCallLog, "entry-v", "call-1", true},
        {YXRecordTypeVideoCallLog, "entry-other", "call-2", false},
        {YXRecordTypeText, "text", "call-1", false},
        {YXRecordTypeSMS, "sms", "call-1", false},
        {YXRecordTypeInfo, "info", "call-1", false},
        {YXRecordTypeContact, "card", "call-1", false},
        {YXRecordTypeDocument, "doc", "call-1", false},
    };
    for (const auto& r : rows) {
        raw->exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, data, direction) "
            "VALUES ('+7', " +
            std::to_string(r.recordType) + ", '" + r.id + "', '" + r.data + "', 0)");
    }
    int reloads = 0;
    yx::platform::ScopedObserver guard(
        center, center.addObserver("ChatReloadNotification",
                                   [&](const yx::platform::Notification&) { ++reloads; }));
    EXPECT_TRUE(store->historyRecord_updateDirection("call-1", YXHistoryDirectionMissed));
    EXPECT_EQ("2", raw->value("SELECT direction FROM history WHERE messageID = 'call-1'"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.changes ? "2" : "0",
                  raw->value(std::string("SELECT direction FROM history WHERE messageID = '") +
                             r.id + "'"));
    }
    EXPECT_EQ(1, reloads);
}

TEST_F(UpdateTest, TimesAndTransferStates) {
    addRow("f", 1);
    EXPECT_TRUE(store->historyRecord_updateStartTime_endTime("f", "2026-05-05 05:05:05.005",
                                                             "2026-05-05 06:06:06.006"));
    EXPECT_TRUE(store->historyRecord_updateDeliveredTime("f", "2026-05-05 05:30:00.000"));
    store->historyRecord_updateTransferStatus("f", YXTransferStatusUploaded);
    store->historyRecord_updateThumbnailTransferStatus("f", YXTransferStatusUploadFailed);
    EXPECT_EQ("2026-05-05 05:05:05.005|2026-05-05 05:30:00.000|2026-05-05 06:06:06.006|7|8",
              raw->value("SELECT startTime, deliveredTime, endTime, transferStatus, "
                         "thumbnailStatus FROM history"));
}

// ---- Group receipts

TEST_F(UpdateTest, DeliveredAndSeenByAllCountDistinctMembersButTheSender) {
    raw->exec(
        "INSERT INTO groupMembers (groupID, number) VALUES ('g', 'me'), ('g', 'a'), ('g', 'b'), "
        "('g', 'c')");
    auto receipt = [&](const char* member, int status) {
        EXPECT_TRUE(store->historyRecord_addStatus_forMember_inGroup_timestamp_groupStatus(
            "msg", status, member, "g", kT1, 0));
    };
    auto state = [&] {
        return std::to_string(store->historyRecordIsMessageDeliveredToAll_inGroup("msg", "g")) +
               std::to_string(store->historyRecordIsMessageSeenByAll_inGroup("msg", "g"));
    };
    EXPECT_EQ("00", state());
    receipt("a", 3);
    receipt("b", 3);
    receipt("b", 3);  // repeated: replaces, does not count twice
    EXPECT_EQ("00", state());
    receipt("c", 3);
    EXPECT_EQ("01", state()) << "seen without delivered counts only as seen";
    receipt("a", 2);
    receipt("b", 2);
    receipt("c", 2);
    EXPECT_EQ("11", state());
    receipt("me", 3);  // four receipts for four members: no longer "all but the sender"
    EXPECT_EQ("10", state());
    EXPECT_EQ("2", raw->value("SELECT count(*) FROM groupChatStatus WHERE memberNumber = 'b'"));
    EXPECT_EQ("00",
              std::to_string(store->historyRecordIsMessageDeliveredToAll_inGroup("other", "g")) +
                  std::to_string(store->historyRecordIsMessageSeenByAll_inGroup("other", "g")));
}

// ---- Deletes

TEST_F(UpdateTest, ChatHistoryDeletesByKind) {
    struct Case {
        const char* name;
        std::function<void(YXDataStore&)> remove;
        std::vector<std::string> left;
    };
    const std::vector<std::string> everything = {"call",      "entry",  "info", "notice",
                                                 "other",     "photo",  "sms",  "star-photo",
                                                 "star-text", "status", "text", "text-null"};
    const std::vector<Case> cases = {
        {"all kinds",
         [](YXDataStore& s) { s.deleteChatHistoryWithNumber("+1"); },
         {"call", "other", "sms", "status"}},
        {"media and starred",
         [](YXDataStore& s) {
             s.deleteChatHistoryWithNumber_WithMedia_andWithStarredChat("+1", true, true);
         },
         {"call", "other", "sms", "status"}},
        {"media, keep starred",
         [](YXDataStore& s) {
             s.deleteChatHistoryWithNumber_WithMedia_andWithStarredChat("+1", true, false);
         },
         {"call", "other", "sms", "star-photo", "star-text", "status"}},
        {"texts and starred",
         [](YXDataStore& s) {
             s.deleteChatHistoryWithNumber_WithMedia_andWithStarredChat("+1", false, true);
         },
         {"call", "info", "notice", "other", "photo", "sms", "star-photo", "status"}},
        {"texts, keep starred",
         [](YXDataStore& s) {
             s.deleteChatHistoryWithNumber_WithMedia_andWithStarredChat("+1", false, false);
         },
         {"call", "info", "notice", "other", "photo", "sms", "star-photo", "star-text", "status"}},
        {"sms",
         [](YXDataStore& s) { s.deleteSMSHistoryForNumber("+1"); },
         {"call", "entry", "info", "notice", "other", "photo", "star-photo", "star-text", "status",
          "text", "text-null"}},
        {"whole conversation", [](YXDataStore& s) { s.deleteHistoryForNumber("+1"); }, {"other"}},
        {"one message",
         [](YXDataStore& s) {
             EXPECT_TRUE(s.deleteHistoryRecord("photo"));
             s.deleteChatForMessageID("text");
         },
         {"call", "entry", "info", "notice", "other", "sms", "star-photo", "star-text", "status",
          "text-null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw->exec("DELETE FROM history");
        addRow("text", 1);
        addRow("text-null", 1, "+1", YXRecordTypeText,
               std::nullopt);  // NULL group type: an ordinary row
        addRow("photo", 1, "+1", YXRecordTypePhoto);
        addRow("info", 6, "+1", YXRecordTypeInfo);
        addRow("notice", 6, "+1", YXRecordTypeDisappearNotice);
        addRow("entry", 5, "+1", YXRecordTypeAudioCallLog);
        addRow("star-text", 1, "+1", YXRecordTypeText, 0, 1);
        addRow("star-photo", 1, "+1", YXRecordTypePhoto, 0, 1);
        addRow("call", 5, "+1", YXRecordTypeAudioCall, std::nullopt);
        addRow("sms", 1, "+1", YXRecordTypeSMS);
        addRow("status", 1, "+1", YXRecordTypeText, 2);
        addRow("other", 1, "+2");
        ASSERT_EQ(everything, ids());
        c.remove(*store);
        EXPECT_EQ(c.left, ids());
    }
}

TEST_F(UpdateTest, DeletingAGroupRemovesEverythingOfItAndNothingElse) {
    for (const char* g : {"g1", "g2"}) {
        const std::string id = g;
        raw->exec("INSERT INTO contactGroups (groupID, name) VALUES ('" + id + "', 'n')");
        raw->exec("INSERT INTO groupMembers (groupID, number) VALUES ('" + id + "', 'a')");
        raw->exec(
            "INSERT INTO groupChatStatus (groupID, memberNumber, messageID, status) VALUES ('" +
            id + "', 'a', 'm-" + id + "', 2)");
        raw->exec("INSERT INTO viewedStatus (groupID, memberNumber, messageID, status) VALUES ('" +
                  id + "', 'a', 'm-" + id + "', 3)");
        addRow("m-" + id, 1, id);
    }
    EXPECT_TRUE(store->deleteGroupCompletelyWithGroupID("g1"));
    for (const char* table : {"contactGroups", "groupMembers", "groupChatStatus", "viewedStatus"}) {
        EXPECT_EQ(std::vector<std::string>{"g2"},
                  raw->rows(std::string("SELECT groupID FROM ") + table))
            << table;
    }
    EXPECT_EQ(std::vector<std::string>{"m-g2"}, ids());
}

TEST_F(UpdateTest, SentByMe) {
    addRow("out", 1);
    addRow("in", 5);
    raw->exec("UPDATE history SET direction = 1 WHERE messageID = 'in'");
    EXPECT_TRUE(store->isMsgSentByMe("out"));
    EXPECT_FALSE(store->isMsgSentByMe("in"));
    EXPECT_TRUE(store->isMsgSentByMe("no-such-row"));
}

TEST_F(UpdateTest, HostileIdsAndTextsChangeOnlyTheirRow) {
    const std::string hostile[] = {"x' OR '1'='1", "\"messageID\"", std::string("a\0b", 3),
                                   "\xff\xfe"};
    addRow("bystander", 1);
    const std::string before = raw->value("SELECT * FROM history WHERE messageID = 'bystander'");
    for (const auto& h : hostile) {
        SCOPED_TRACE(h);
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                h, "+1", "body", "", kT0, 0, 0, 0);
        EXPECT_TRUE(store->historyRecord_updateStatus_timestamp(h, YXHistoryStatusDelivered, kT1));
        EXPECT_TRUE(
            store
                ->addWaterMarkForRemoteDeleteMessagesWithID_withMessage_andWithStatus_andRecordType(
                    h, h, 13, 3));
        // A row deleted for everyone takes no edit: it stays deleted.
        EXPECT_TRUE(store->updateEditedMsgWithText_forMessageID("edited", h));
        (void)store->historyRecord_updateDirection(h, 2);  // a text row is no call: stays as it is
        EXPECT_EQ((std::vector<std::optional<std::string>>{h, "13", "0"}),
                  raw->row("SELECT data, status, direction FROM history WHERE messageID = ?", h));
        EXPECT_TRUE(store->deleteHistoryRecord(h));
        store->deleteHistoryForNumber(h);
        store->deleteChatHistoryWithNumber(h);
        EXPECT_EQ(before, raw->value("SELECT * FROM history WHERE messageID = 'bystander'"));
        EXPECT_EQ("1", raw->value("SELECT count(*) FROM history"));
    }
}

}  // namespace
}  // namespace yx::store::test

namespace yx::store::test {
namespace {

// A clock whose offset source asks the store something, as a client might.
class ReentrantClock final : public StoreClock {
  public:
    YXDate deviceNow() const override { return std::chrono::system_clock::now(); }
    double timeOffset() const override {
        if (store) store->isHistoryRecordExists("probe");
        ++calls;
        return 0.0;
    }
    YXDataStore* store = nullptr;
    mutable int calls = 0;
};

// Everything the store calls out to may call back into it: the lock is never
// held across a notification, the client's clock or the host's console.
TEST(StoreReentrancyTest, CallbacksMayUseTheStore) {
    TempDir dir{"yx-store"};
    yx::platform::NotificationCenter center;
    auto clock = std::make_shared<ReentrantClock>();
    auto store =
        DataStoreFactory::make(dir.path(), std::make_shared<MemoryStoreSettings>(), clock, &center);
    ASSERT_TRUE(store->openDatabaseConnection());
    clock->store = store.get();

    std::vector<std::string> seen;
    auto observe = [&](const char* name) {
        return center.addObserver(name, [&, name](const yx::platform::Notification&) {
            seen.emplace_back(name);
            store->isHistoryRecordExists("probe");
            store->historyRecord_updateTransferStatus("probe", 1);
        });
    };
    yx::platform::ScopedObserver a(center, observe("ChatNotification"));
    yx::platform::ScopedObserver b(center, observe("ChatEditNotification"));
    yx::platform::ScopedObserver c(center, observe("ChatReloadNotification"));
    int consoleLines = 0;
    yx::platform::setConsoleSink([&](std::string_view) {
        ++consoleLines;
        store->chatStatusForMessageID("probe");
    });

    store->sendSupportMessageToNumber_withMessage("+1", "hi");
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "m", "+1", "x", "", "2026-01-01 00:00:00.000", 0, 0, 0);
    EXPECT_TRUE(store->addReplyDataToChatID_withOldChatID("m", "m"));
    ASSERT_NE(nullptr, store->getHistoryRecordByID("m"));
    EXPECT_TRUE(store->updateEditedMsgWithText_forMessageID("y", "m"));
    (void)store->historyRecord_updateDirection("m", 1);
    store->logDBToConsole();
    yx::platform::setConsoleSink(nullptr);

    EXPECT_EQ((std::vector<std::string>{"ChatNotification", "ChatEditNotification",
                                        "ChatReloadNotification"}),
              seen);
    EXPECT_EQ(2, consoleLines) << "one line per row";
    EXPECT_GT(clock->calls, 0);
}

}  // namespace
}  // namespace yx::store::test
