// The chat history reads: pages, the chat lists, receipts and the routing
// lookup, each on a new file and on one whose history table was grown by
// migrations (there a row stored without a group status holds 0, not NULL).

#include <YXContact.h>
#include <YXGroup.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "store/ChatReads.h"
#include "store/ContactDirectory.h"
#include "store/StoreFixture.h"
#include "store/TimeText.h"

namespace yx::store::test {
namespace {

class Directory final : public ContactDirectory {
  public:
    std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view number) override {
        auto it = contacts.find(std::string(number));
        return it == contacts.end() ? nullptr : it->second;
    }
    std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view id) override {
        auto it = groups.find(std::string(id));
        return it == groups.end() ? nullptr : it->second;
    }
    std::map<std::string, std::shared_ptr<YXContact>> contacts;
    std::map<std::string, std::shared_ptr<YXGroup>> groups;
};

std::shared_ptr<YXContact> contactWith(const std::string& number) {
    auto c = std::make_shared<YXContact>();
    auto n = std::make_shared<YXNumber>();
    n->setNumber(number);
    c->setNumbers({n});
    return c;
}

struct SeedRow {
    std::string id;
    std::string remote;
    int type = 3;
    int minute = 0;  // start time: minutes after a fixed hour
    int status = 1;
    std::optional<int> groupStatus = 0;  // nullopt: the column's default
    int msgStatus = 0;
};

class ChatHistoryReadTest : public StoreFixture, public ::testing::WithParamInterface<Layout> {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        if (GetParam() == Layout::migrated) {
            std::filesystem::create_directories(documents());
            RawDb old(dbPath());
            old.exec("PRAGMA synchronous = OFF");
            for (const char* sql : kMigratedHistory) old.exec(sql);
            settings->setDatabaseVersion(DB_VERSION);
        }
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
        raw->exec("PRAGMA synchronous = OFF");  // the seeding is not what is tested
        store->setContactDirectory(directory);
    }
    static std::string time(int minute) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "2026-02-%02d %02d:%02d:00.000", 1 + minute / 1440,
                      minute / 60 % 24, minute % 60);
        return buf;
    }
    void add(const SeedRow& r) {
        raw->exec(
            "INSERT INTO history (remoteNumber, recordType, direction, messageID, data, "
            "status, msgStatus, startTime" +
            std::string(r.groupStatus ? ", groupStatus" : "") + ") VALUES ('" + r.remote + "', " +
            std::to_string(r.type) + ", 1, '" + r.id + "', 'text " + r.id + "', " +
            std::to_string(r.status) + ", " + std::to_string(r.msgStatus) + ", '" + time(r.minute) +
            "'" + (r.groupStatus ? ", " + std::to_string(*r.groupStatus) : std::string()) + ")");
    }
    // `count` text rows of the conversation, ids prefix1.., one minute apart.
    void addRun(const std::string& remote, const std::string& prefix, int count, int firstMinute,
                int status = 1) {
        for (int i = 1; i <= count; ++i)
            add({prefix + std::to_string(i), remote, 3, firstMinute + i, status});
    }
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<YXHistory>>& rows) {
        std::vector<std::string> out;
        for (const auto& h : rows) out.push_back(h->messageID().value_or("<nil>"));
        return out;
    }
    static std::vector<std::string> run(const std::string& prefix, int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }
    std::vector<std::string> numbers(const std::vector<std::shared_ptr<YXHistoryIndex>>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e->details()->remoteNumber().value_or("<nil>"));
        return out;
    }
    bool fresh() const { return GetParam() == Layout::fresh; }

    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
};

TEST_P(ChatHistoryReadTest, PagesOfOneConversation) {
    addRun("+1", "m", 50, 0);
    add({"other", "+2", 3, 100});
    add({"sms", "+1", 12, 200});   // not a chat row
    add({"call", "+1", 18, 201});  // a call entry is shown in the chat

    std::vector<std::shared_ptr<YXHistory>> rows;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::shared_ptr<YXHistory>>&)> read;
        std::vector<std::string> expected;
    };
    auto withCall = run("m", 32, 50);
    withCall.push_back("call");
    const std::vector<Case> cases = {
        {"page, limit 0",
         [&](auto& out) { store->getChatHistoryRecords_forNumber_withRecordLimit(out, "+1", 0); },
         {}},
        {"oldest, limit 0",
         [&](auto& out) { store->loadHistoryRecords_forNumber_withRecordLimit(out, "+1", 0); },
         {}},
        {"page of 20: the newest, oldest first",
         [&](auto& out) { store->getChatHistoryRecords_forNumber_withRecordLimit(out, "+1", 20); },
         withCall},
        {"oldest 20",
         [&](auto& out) { store->loadHistoryRecords_forNumber_withRecordLimit(out, "+1", 20); },
         run("m", 1, 20)},
        {"the 5 just before m40",
         [&](auto& out) {
             YXHistory record;
             record.setMessageID("m40");
             record.setRemoteNumber("+1");
             store->getChatHistoryRecords_before_withRecordLimit(out, record, 5);
         },
         run("m", 35, 39)},
        {"before a record that is not stored: its time",
         [&](auto& out) {
             YXHistory record;
             record.setRemoteNumber("+1");
             record.setStartTime(yx::adjustedDateFromString(time(3), *clock));
             store->getChatHistoryRecords_before_withRecordLimit(out, record, 5);
         },
         run("m", 1, 2)},
        {"empty number",
         [&](auto& out) { store->getChatHistoryRecords_forNumber_withRecordLimit(out, "", 20); },
         {}},
    };
    for (const auto& c : cases) {
        rows.clear();
        c.read(rows);
        EXPECT_EQ(ids(rows), c.expected) << c.name;
    }
    // Lists are appended to, never cleared.
    store->getChatHistoryRecords_forNumber_withRecordLimit(rows, "+2", 5);
    EXPECT_EQ(ids(rows).back(), "other");
}

TEST_P(ChatHistoryReadTest, FromTheOldestUnreadMessage) {
    // none: 25 read rows
    addRun("+none", "n", 25, 0);
    // three: 25 read rows, then 3 unread
    addRun("+three", "t", 25, 0);
    addRun("+three", "v", 3, 100, 4);
    // thirty: 25 read rows, then 30 unread texts with a call entry and a notice among them
    addRun("+thirty", "r", 25, 0);
    addRun("+thirty", "u", 30, 100, 5);
    add({"call", "+thirty", 18, 110, 5});
    add({"notice", "+thirty", 16, 120, 4});

    auto read = [&](const std::string& number) {
        std::vector<std::shared_ptr<YXHistory>> out;
        store->getChatHistoryFromOldestUnreadMessage_forNumber_withOptionalRecordLimit(out, number,
                                                                                       20);
        return ids(out);
    };
    auto page = [&](const std::string& number) {
        std::vector<std::shared_ptr<YXHistory>> out;
        store->getChatHistoryRecords_forNumber_withRecordLimit(out, number, 20);
        return ids(out);
    };
    EXPECT_EQ(read("+none"), page("+none"));
    EXPECT_EQ(read("+three"), page("+three"));
    EXPECT_EQ(read("+thirty"), run("u", 1, 30));  // unbounded, message kinds only
}

TEST_P(ChatHistoryReadTest, ChatListSelectsOrdersAndNamesConversations) {
    add({"n1", "+notices", 16, 10});
    add({"s1", "+sms", 12, 11});
    add({"c1", "+calls", 3, 12});
    add({"c2", "+calls", 18, 13, 5});  // latest row a call entry; unread adds nothing
    add({"a1", "+archived", 3, 14, 4});
    add({"p1", "+pin1", 3, 15});
    add({"p2", "+pin2", 3, 16});
    add({"g1", "G1", 3, 17});
    add({"k1", "+contact", 3, 18, 4});
    add({"k2", "+contact", 3, 19, 5});
    add({"k3", "+contact", 16, 20, 5});    // a notice is not counted
    add({"st", "+contact", 3, 21, 5, 2});  // nor a status post, nor shown
    add({"d1", "+deleted", 3, 22, 11});    // deleted for everyone: a notice row, still listed
    add({"x1", "+null", 3, 23, 4, std::nullopt});
    add({"x2", "+null", 3, 24, 4, std::nullopt});
    add({"z1", "+newest", 3, 30});

    store->setArchiveforChat_withArchiveStatus("+archived", 1);
    clock->setNow(clock->deviceNow());
    store->setPinforChat_withPinStatus("+pin1", 1);
    clock->setNow(clock->deviceNow() + std::chrono::seconds(5));
    store->setPinforChat_withPinStatus("+pin2", 1);
    EXPECT_TRUE(store->addGroup_withName_description_andPhoto("G1", "Group", "", ""));
    EXPECT_TRUE(store->addNumbersToGroup_numbers("G1", {"+contact", "+stranger"}));
    directory->contacts["+contact"] = contactWith("+contact");
    directory->contacts["+nonumbers"] = std::make_shared<YXContact>();
    add({"e1", "+nonumbers", 3, 5});

    // The caller's list already holds an entry for "+contact": the count goes
    // to the entry this call appends.
    std::vector<std::shared_ptr<YXHistoryIndex>> list;
    auto held = std::make_shared<YXHistoryIndex>();
    held->setDetails(std::make_shared<YXHistory>());
    held->details()->setRemoteNumber("+contact");
    list.push_back(held);
    store->getChatHistoryIndexRecords(list);

    EXPECT_EQ(numbers(list),
              (std::vector<std::string>{"+contact", "+pin2", "+pin1", "+newest", "+null",
                                        "+deleted", "+contact", "G1", "+calls", "+nonumbers"}));
    std::map<std::string, std::shared_ptr<YXHistoryIndex>> by;
    for (std::size_t i = 1; i < list.size(); ++i) by[*list[i]->details()->remoteNumber()] = list[i];
    EXPECT_EQ(held->unreadCount(), 0);
    EXPECT_EQ(by["+contact"]->unreadCount(), 2);
    EXPECT_EQ(by["+contact"]->type(), 0);
    EXPECT_EQ(by["+contact"]->accessStatus(), 1);
    EXPECT_EQ(by["+contact"]->details()->messageID(), "k2");
    EXPECT_EQ(by["G1"]->type(), 1);
    ASSERT_TRUE(by["G1"]->group());
    EXPECT_EQ(by["G1"]->group()->groupID(), "G1");
    // Members are named as fetchGroup names them: the directory's contact (a
    // copy carrying the group's admin mark), or a contact of the number alone.
    EXPECT_EQ(by["G1"]->group()->phoneNumbers(),
              (std::vector<std::string>{"+contact", "+stranger"}));
    ASSERT_EQ(by["G1"]->group()->memberContacts().size(), 2u);
    EXPECT_EQ(by["G1"]->group()->memberContacts()[0]->numbers(),
              directory->contacts["+contact"]->numbers());
    EXPECT_EQ(by["G1"]->group()->memberContacts()[1]->numbers().at(0)->number(), "+stranger");
    EXPECT_EQ(by["G1"]->accessStatus(), 0);
    EXPECT_EQ(by["+nonumbers"]->type(), 2);  // a contact without numbers names nothing
    EXPECT_EQ(by["+calls"]->details()->recordType(), 18);
    EXPECT_EQ(by["+calls"]->unreadCount(), 0);
    EXPECT_EQ(by["+deleted"]->details()->status(), 11);
    EXPECT_EQ(by["+pin2"]->isChatPinned(), 1);
    EXPECT_EQ(by["+newest"]->isChatPinned(), 0);
    // A NULL group status is listed but never counted as unread.
    EXPECT_EQ(by["+null"]->unreadCount(), fresh() ? 0 : 2);

    std::vector<std::shared_ptr<YXHistoryIndex>> archived;
    store->getArchivedChatHistoryIndexRecords(archived);
    ASSERT_EQ(numbers(archived), std::vector<std::string>{"+archived"});
    EXPECT_EQ(archived[0]->isChatArchived(), 1);
    EXPECT_EQ(archived[0]->unreadCount(), 1);

    store->setArchiveforChat_withArchiveStatus("+archived", 0);
    list.clear();
    store->getChatHistoryIndexRecords(list);
    const auto listed = numbers(list);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "+archived"), 1);
    archived.clear();
    store->getArchivedChatHistoryIndexRecords(archived);
    EXPECT_TRUE(archived.empty());
}

// Each read gives a row's three times as the store reads a time text, each
// column on its own: equal texts, texts a character apart, NULL, text that is
// no time, and today's texts (moved back by the clock's offset) beside
// another day's, on the page, list and from-unread readings alike.
TEST_P(ChatHistoryReadTest, EveryReadingGivesEachTimeColumnOfTheRow) {
    clock->setOffset(90);
    const std::string now = yx::stringForTimestamp(clock->deviceNow());
    const std::string day = "2026-02-01 10:00:00.000";
    struct Case {
        const char* number;
        std::optional<std::string> start, delivered, end;
    };
    const std::vector<Case> cases = {
        {"+same", day, day, day},
        {"+apart", day, "2026-02-01 10:00:00.001", "2026-02-02 10:00:00.000"},
        {"+nulls", day, std::nullopt, std::nullopt},
        {"+bad", day, "not a time", day},
        {"+today", now, day, now},
        {"+other", "2026-02-03 11:00:00.000", now, now},
    };
    auto sql = [](const std::optional<std::string>& t) { return t ? "'" + *t + "'" : "NULL"; };
    for (const auto& c : cases) {
        raw->exec(
            "INSERT INTO history (remoteNumber, recordType, direction, messageID, status, "
            "groupStatus, startTime, deliveredTime, endTime) VALUES ('" +
            std::string(c.number) + "', 3, 1, 'id" + c.number + "', 5, 0, " + sql(c.start) + ", " +
            sql(c.delivered) + ", " + sql(c.end) + ")");
    }
    auto expected = [&](const std::optional<std::string>& t) {
        return t ? yx::adjustedDateFromString(*t, *clock) : std::nullopt;
    };
    auto check = [&](const Case& c, const YXHistory& h, const char* reading) {
        const std::string where = std::string(reading) + " " + c.number;
        EXPECT_EQ(h.startTime(), expected(c.start)) << where;
        EXPECT_EQ(h.deliveredTime(), expected(c.delivered)) << where;
        EXPECT_EQ(h.endTime(), expected(c.end)) << where;
    };
    ASSERT_NE(expected(now), yx::dateFromTimestampString(now));  // the offset shows

    for (const auto& c : cases) {
        const std::vector<
            std::pair<const char*, std::function<void(std::vector<std::shared_ptr<YXHistory>>&)>>>
            readings = {
                {"page",
                 [&](auto& out) {
                     store->getChatHistoryRecords_forNumber_withRecordLimit(out, c.number, 5);
                 }},
                {"oldest",
                 [&](auto& out) {
                     store->loadHistoryRecords_forNumber_withRecordLimit(out, c.number, 5);
                 }},
                {"from unread",
                 [&](auto& out) {
                     store->getChatHistoryFromOldestUnreadMessage_forNumber_withOptionalRecordLimit(
                         out, c.number, 1);
                 }},
            };
        for (const auto& [reading, read] : readings) {
            std::vector<std::shared_ptr<YXHistory>> rows;
            read(rows);
            ASSERT_EQ(rows.size(), 1u) << reading << " " << c.number;
            check(c, *rows[0], reading);
        }
    }
    auto checkList = [&](const std::vector<std::shared_ptr<YXHistoryIndex>>& list,
                         const char* reading) {
        ASSERT_EQ(list.size(), cases.size()) << reading;
        for (const auto& c : cases) {
            auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) {
                return e->details()->remoteNumber() == c.number;
            });
            ASSERT_NE(it, list.end()) << reading << " " << c.number;
            check(c, *(*it)->details(), reading);
        }
    };
    std::vector<std::shared_ptr<YXHistoryIndex>> list;
    store->getChatHistoryIndexRecords(list);
    checkList(list, "chat list");
    for (const auto& c : cases) store->setArchiveforChat_withArchiveStatus(c.number, 1);
    std::vector<std::shared_ptr<YXHistoryIndex>> archived;
    store->getArchivedChatHistoryIndexRecords(archived);
    checkList(archived, "archived list");
}

TEST_P(ChatHistoryReadTest, NullGroupStatusIsNoPageBeforeARecord) {
    add({"x1", "+null", 3, 1, 1, std::nullopt});
    add({"x2", "+null", 3, 2, 1, std::nullopt});
    std::vector<std::shared_ptr<YXHistory>> rows;
    YXHistory record;
    record.setMessageID("x2");
    record.setRemoteNumber("+null");
    store->getChatHistoryRecords_before_withRecordLimit(rows, record, 10);
    EXPECT_EQ(ids(rows), fresh() ? std::vector<std::string>{} : std::vector<std::string>{"x1"});
}

TEST_P(ChatHistoryReadTest, EveryConversationListAndRowReadings) {
    add({"a1", "+1", 3, 1, 5});
    add({"a2", "+1", 0, 2, 5});   // an app call: not counted
    add({"a3", "+1", 12, 3, 4});  // an SMS: counted here
    add({"b1", "G", 3, 4, 1, 2, 7});
    directory->groups["G"] = std::make_shared<YXGroup>();
    std::vector<std::shared_ptr<YXHistoryIndex>> list;
    store->loadHistoryIndexRecords(list);
    ASSERT_EQ(numbers(list), (std::vector<std::string>{"G", "+1"}));
    EXPECT_EQ(list[0]->type(), 1);
    EXPECT_EQ(list[1]->type(), 2);
    EXPECT_EQ(list[1]->details()->messageID(), "a3");
    EXPECT_EQ(list[1]->unreadCount(), 2);

    // msgStatus 7 reads as 0; the routing reading holds three fields only.
    std::vector<std::shared_ptr<YXHistory>> rows;
    store->loadHistoryRecords_forNumber_withRecordLimit(rows, "G", 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->msgStatus(), 0);
    auto routing = store->getHistoryRecordByMessageID("b1");
    ASSERT_TRUE(routing);
    EXPECT_EQ(routing->remoteNumber(), "G");
    EXPECT_EQ(routing->groupStatus(), 2);
    EXPECT_EQ(routing->data(), std::nullopt);
    EXPECT_FALSE(store->getHistoryRecordByMessageID("none"));
}

// The starred list must not grow with the whole table: its rows are found by
// their star mark, newest first, so the read stops after its limit instead of
// walking every message row by kind and sorting them.
TEST_P(ChatHistoryReadTest, StarredListIsFoundByTheStarMark) {
    std::string plan;
    for (const auto& line :
         raw->rows("EXPLAIN QUERY PLAN " + std::string(yx::store::reads::kStarredList.view())))
        plan += line + "\n";
    EXPECT_NE(plan.find("(starChat=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("historyByType"), std::string::npos) << plan;
}

TEST_P(ChatHistoryReadTest, ReceiptsInTimeOrderWithStrangersByNumber) {
    directory->contacts["+friend"] = contactWith("+friend");
    raw->exec(
        "INSERT INTO groupChatStatus (groupID, memberNumber, messageID, status, timestamp) VALUES "
        "('G', '+stranger', 'm', 2, '2026-01-01 10:00:02.000'), ('G', '+friend', 'm', 2, "
        "'2026-01-01 10:00:01.000'), ('G', '+friend', 'm', 3, 'not a time'), ('G', '+x', 'other', "
        "2, "
        "'2026-01-01 10:00:00.000')");
    std::vector<YXDataStore::Receipt> delivered;
    store->getDeliveryStatus_forMesssgeID(delivered, "m");
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].contact, directory->contacts["+friend"]);
    ASSERT_EQ(delivered[1].contact->numbers().size(), 1u);
    EXPECT_EQ(delivered[1].contact->numbers()[0]->number(), "+stranger");
    EXPECT_TRUE(delivered[1].timestamp);
    std::vector<YXDataStore::Receipt> displayed;
    store->getDisplayStatus_forMesssgeID(displayed, "m");
    ASSERT_EQ(displayed.size(), 1u);
    EXPECT_FALSE(displayed[0].timestamp);
}

// ---- The list statements the store runs against the plain grouped ones

// The grouped statements over the whole table, kept as the chat reads first
// ran them: the store's index-served forms must give the same rows in the same
// order (rows tied on startTime may come in another order).
constexpr const char* kGroupedChatList =
    "SELECT MAX(startTime), h.remoteNumber, memberNumber, recordType, direction, messageID, data, "
    "status, latpos, lonpos, startTime, deliveredTime, endTime, transferStatus, localPath, "
    "ca.pinChatOption, ca.muteOption, ca.archiveChatOption from history h LEFT JOIN chatAction "
    "ca ON ca.remoteNumber = h.remoteNumber WHERE ((h.groupStatus != 2 OR h.groupStatus IS NULL) "
    "AND h.remotenumber not in (select remotenumber from chatAction where archivechatoption = 1) "
    "AND recordType IN (3, 4, 5, 8, 7, 10, 6, 11 ,18 ,19)) GROUP BY h.remoteNumber ORDER BY CASE "
    "WHEN pinChatOption = 1 THEN pinChatUpdatedTime ELSE NULL END DESC, h.startTime DESC";
constexpr const char* kGroupedArchivedList =
    "SELECT MAX(recordID), h.remoteNumber, memberNumber, recordType, direction, messageID, data, "
    "status, latpos, lonpos, startTime, deliveredTime, endTime, transferStatus, localPath, "
    "ca.pinChatOption, ca.muteOption, ca.archiveChatOption from history h LEFT JOIN chatAction "
    "ca ON ca.remoteNumber = h.remoteNumber WHERE ((h.groupStatus != 2) AND ca.archiveChatOption "
    "= 1) AND recordType IN (3, 4, 5, 8, 7, 10, 6, 11, 11) GROUP BY h.remoteNumber ORDER BY "
    "h.startTime ASC";
// Unread rows of the message kinds per conversation, as the lists first
// counted them (a NULL group status is not counted).
constexpr const char* kGroupedUnreadCounts =
    "select remoteNumber, count(*) from history where ((groupStatus != 2) AND (status = 4 OR "
    "status = 5) AND recordType IN (3, 4, 5, 8, 7, 10, 6, 11)) GROUP BY remoteNumber";
constexpr const char* kPlainSweep =
    "DELETE FROM history WHERE remoteNumber IN (SELECT remoteID FROM chatDisappear) AND "
    "dissappearTime < ";

// 20k rows in about 130 conversations of uneven size, made by one statement
// (the same file every run): many rows tied on time within and across
// conversations, NULL group statuses, status posts, SMS, calls of the call
// log, notices and call entries, unread rows, and stamped rows in
// conversations with and without the disappearing setting.
constexpr const char* kSeedRows =
    "INSERT INTO history (remoteNumber, memberNumber, recordType, direction, messageID, data, "
    "status, startTime, deliveredTime, endTime, groupStatus, dissappearTime) "
    "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 19999), "
    "r AS (SELECT i, CASE WHEN i % 5 = 0 THEN i / 5 % 40 ELSE (i * i + 7 * i) % 211 END AS c, "
    "(i * 7 + i / 100) % 100 AS k, (i * 37 + i / 7) % 4000 AS m FROM s), "
    "t AS (SELECT *, printf('2026-03-%02d %02d:%02d:00.%03d', 1 + m / 1440, m / 60 % 24, m % 60, "
    "CASE WHEN i % 3 = 0 THEN 0 ELSE i % 1000 END) AS ts FROM r) "
    "SELECT CASE WHEN c % 10 = 0 THEN 'G-' || c ELSE '+1555' || c END, "
    "CASE WHEN c % 10 = 0 THEN '+1555900' END, "
    "CASE WHEN k < 35 THEN 3 WHEN k < 42 THEN 4 WHEN k < 45 THEN 5 WHEN k < 47 THEN 6 "
    "WHEN k < 48 THEN 7 WHEN k < 49 THEN 8 WHEN k < 51 THEN 10 WHEN k < 53 THEN 11 "
    "WHEN k < 58 THEN 16 WHEN k < 64 THEN 18 WHEN k < 68 THEN 19 WHEN k < 78 THEN 12 "
    "WHEN k < 83 THEN 0 WHEN k < 86 THEN 1 WHEN k < 89 THEN 2 ELSE 3 END, "
    "i % 2, 'm' || i, 'text ' || i, "
    "CASE WHEN i % 11 = 0 THEN 5 WHEN i % 13 = 0 THEN 4 ELSE 1 END, ts, ts, ts, "
    "CASE WHEN i % 17 = 0 THEN NULL WHEN i % 23 = 0 THEN 2 ELSE 0 END, "
    "CASE WHEN c % 9 = 4 AND i % 3 = 0 THEN 1000 + i % 500 "
    "WHEN c % 9 = 5 AND i % 4 = 0 THEN 2000 + i % 500 END FROM t";
// Conversations of one kind only, and one whose latest row is a call entry.
constexpr const char* kSeedConversations =
    "INSERT INTO history (remoteNumber, recordType, direction, messageID, data, status, "
    "startTime, groupStatus) VALUES "
    "('+sms', 12, 1, 'x1', 'a', 5, '2026-03-09 00:00:00.000', 0), "
    "('+notices', 16, 1, 'x2', 'a', 5, '2026-03-09 00:00:00.000', 0), "
    "('+posts', 3, 1, 'x3', 'a', 5, '2026-03-09 00:00:00.000', 2), "
    "('+nulls', 3, 1, 'x4', 'a', 5, '2026-03-08 00:00:00.000', NULL), "
    "('+nulls', 4, 1, 'x5', 'a', 4, '2026-03-09 00:00:00.000', NULL), "
    "('+archivednulls', 3, 1, 'x6', 'a', 5, '2026-03-09 00:00:00.000', NULL), "
    "('+call', 3, 1, 'x7', 'a', 1, '2026-03-09 00:00:00.000', 0), "
    "('+call', 19, 1, 'x8', 'a', 5, '2026-03-09 00:00:01.000', 0)";
// Pins (one of them archived, one unpinned with an old pin time, one of a
// conversation without rows), archives and mutes.
constexpr const char* kSeedSettings =
    "INSERT INTO chatAction (remoteNumber, pinChatOption, archiveChatOption, muteOption, "
    "pinChatUpdatedTime) VALUES "
    "('+15553', 1, 0, 0, '2026-04-01 00:00:00.000'), ('G-20', 1, 0, 1, '2026-04-02 "
    "00:00:00.000'), ('+15551', 1, 0, 0, '2026-03-15 00:00:00.000'), ('+155512', 0, 0, 0, "
    "'2026-04-03 00:00:00.000'), ('+155519', 1, 1, 0, '2026-04-04 00:00:00.000'), ('+155515', 0, "
    "1, 0, NULL), ('+155517', 0, 1, 1, NULL), ('G-30', 0, 1, 0, NULL), ('+archivednulls', 0, 1, "
    "0, NULL), ('+nobody', 1, 0, 0, '2026-05-01 00:00:00.000'), ('+15557', 0, 0, 1, NULL)";
constexpr const char* kSeedDisappearing =
    "INSERT INTO chatDisappear (remoteID, disappearStatus, disappearTimeInMilliSec, "
    "disappearTimeValue) SELECT DISTINCT remoteNumber, 1, 86400000, 1 FROM history WHERE "
    "dissappearTime < 1500";

std::vector<std::string> splitColumns(const std::string& row) {
    std::vector<std::string> out(1);
    for (char ch : row) {
        if (ch == '|') {
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    return out;
}

// A list's rows as columns; `skipFirst` drops a leading aggregate column.
std::vector<std::vector<std::string>> listRows(RawDb& db, const std::string& sql, bool skipFirst) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : db.rows(sql)) {
        auto cols = splitColumns(r);
        if (skipFirst) cols.erase(cols.begin());
        out.push_back(std::move(cols));
    }
    return out;
}

constexpr std::size_t kColRemote = 0, kColMessageID = 4, kColStartTime = 9, kColPin = 14;

class ChatReadStatementsTest : public ChatHistoryReadTest {
  protected:
    void seed() {
        raw->exec("BEGIN");
        for (const char* sql : {kSeedRows, kSeedConversations, kSeedSettings, kSeedDisappearing})
            raw->exec(sql);
        raw->exec("COMMIT");
    }
    void checkCounts(std::vector<std::vector<std::string>>& served);
    void checkChatList();
    void checkArchivedList();
    void checkOldestUnread();
    void checkSweep();
    // Rows of `remote` of the listed kinds with the given time text.
    int tiedRows(const std::string& remote, const std::string& time, const char* condition) {
        return std::stoi(raw->value("SELECT count(*) FROM history WHERE remoteNumber = '" + remote +
                                    "' AND startTime = '" + time + "' AND " + condition));
    }
};

// Takes each served entry's unread count (its last column) off and checks it
// against the grouped counts (none: 0).
void ChatReadStatementsTest::checkCounts(std::vector<std::vector<std::string>>& served) {
    std::map<std::string, std::string> counts;
    for (const auto& r : raw->rows(kGroupedUnreadCounts)) {
        const auto cols = splitColumns(r);
        counts[cols[0]] = cols[1];
    }
    int counted = 0;
    for (auto& cols : served) {
        const auto it = counts.find(cols[kColRemote]);
        EXPECT_EQ(cols.back(), it == counts.end() ? "0" : it->second) << cols[kColRemote];
        counted += cols.back() != "0";
        cols.pop_back();
    }
    EXPECT_GT(counted, 0);
}

void ChatReadStatementsTest::checkChatList() {
    const auto grouped = listRows(*raw, kGroupedChatList, /*skipFirst=*/true);
    auto served =
        listRows(*raw, std::string(yx::store::reads::kChatList.view()), /*skipFirst=*/false);
    ASSERT_GT(grouped.size(), 100u);
    checkCounts(served);

    // The same order: the same sort keys, entry by entry.
    std::map<std::string, std::string> pinTime;
    for (const auto& r : raw->rows("SELECT remoteNumber, pinChatUpdatedTime FROM chatAction")) {
        const auto cols = splitColumns(r);
        pinTime[cols[0]] = cols[1];
    }
    auto keys = [&](const std::vector<std::vector<std::string>>& list) {
        std::vector<std::string> out;
        for (const auto& cols : list) {
            const std::string pin = cols[kColPin] == "1" ? pinTime[cols[kColRemote]] : "-";
            out.push_back(pin + " " + cols[kColStartTime]);
        }
        return out;
    };
    EXPECT_EQ(keys(grouped), keys(served));

    // The same entries, each conversation's row the same one unless its
    // latest time is shared by several qualifying rows.
    std::map<std::string, std::vector<std::string>> byRemote;
    for (const auto& cols : served) byRemote[cols[kColRemote]] = cols;
    ASSERT_EQ(byRemote.size(), served.size());
    int ties = 0;
    for (const auto& cols : grouped) {
        const auto it = byRemote.find(cols[kColRemote]);
        ASSERT_NE(it, byRemote.end()) << cols[kColRemote];
        if (it->second == cols) continue;
        EXPECT_EQ(it->second[kColStartTime], cols[kColStartTime]) << cols[kColRemote];
        EXPECT_GT(tiedRows(cols[kColRemote], cols[kColStartTime],
                           "recordType IN (3, 4, 5, 8, 7, 10, 6, 11, 18, 19) AND (groupStatus != "
                           "2 OR groupStatus IS NULL)"),
                  1)
            << cols[kColRemote];
        ++ties;
    }
    EXPECT_LT(ties, 20);  // the seed's ties are the exception, not the rule

    // The seeded cases the comparison must have seen.
    EXPECT_TRUE(byRemote.count("+nulls") && byRemote.count("+call"));
    EXPECT_EQ(byRemote["+call"][kColMessageID], "x8");
    for (const char* absent : {"+sms", "+notices", "+posts", "+155519", "+155515", "+nobody"})
        EXPECT_FALSE(byRemote.count(absent)) << absent;
    EXPECT_EQ(served[0][kColRemote], "G-20");
    EXPECT_EQ(served[1][kColRemote], "+15553");
    EXPECT_EQ(served[2][kColRemote], "+15551");
}

void ChatReadStatementsTest::checkArchivedList() {
    const auto grouped = listRows(*raw, kGroupedArchivedList, /*skipFirst=*/true);
    auto served =
        listRows(*raw, std::string(yx::store::reads::kArchivedList.view()), /*skipFirst=*/false);
    checkCounts(served);
    ASSERT_EQ(grouped.size(), 4u);  // the NULL-only archived conversation is left out
    // The last stored row is one row: only the order of equal times may differ.
    auto sorted = [](std::vector<std::vector<std::string>> list) {
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return std::tie(a[kColStartTime], a[kColRemote]) <
                   std::tie(b[kColStartTime], b[kColRemote]);
        });
        return list;
    };
    EXPECT_EQ(sorted(grouped), sorted(served));
    auto times = [](const std::vector<std::vector<std::string>>& list) {
        std::vector<std::string> out;
        for (const auto& cols : list) out.push_back(cols[kColStartTime]);
        return out;
    };
    EXPECT_EQ(times(grouped), times(served));
}

void ChatReadStatementsTest::checkOldestUnread() {
    const std::string ordered =
        "SELECT startTime from history WHERE remoteNumber = ?1 AND recordType IN (3, 4, 5, 8, 7, "
        "10, 6, 11, 16, 18, 19) AND status IN (5, 4) ORDER BY startTime ASC LIMIT 1";
    const std::string served(yx::store::reads::kOldestUnread.view());
    int found = 0;
    for (const auto& number : raw->rows("SELECT DISTINCT remoteNumber FROM history")) {
        const auto expected = raw->row(ordered, number);
        EXPECT_EQ(expected, raw->row(served, number)) << number;
        found += !expected.empty();
    }
    EXPECT_GT(found, 100);
    EXPECT_TRUE(raw->row(served, "+posts").size() == 1);  // status posts count here
    EXPECT_TRUE(raw->row(served, "+nobody").empty());
}

void ChatReadStatementsTest::checkSweep() {
    auto remaining = [&](const std::string& sweep) {
        raw->exec("BEGIN");
        raw->exec(sweep);
        auto rows = raw->rows("SELECT recordID FROM history ORDER BY recordID");
        raw->exec("ROLLBACK");
        return rows;
    };
    const std::string served(yx::store::reads::kDisappearSweep.view());
    const std::string bound = served.substr(0, served.rfind('?'));
    std::vector<std::size_t> left;
    for (const char* now : {"900", "1250", "3000"}) {
        const auto plain = remaining(kPlainSweep + std::string(now));
        EXPECT_EQ(plain, remaining(bound + now)) << now;
        left.push_back(plain.size());
    }
    EXPECT_EQ(left[0], 20008u);  // nothing stamped before 1000
    EXPECT_GT(left[0], left[1]);
    EXPECT_GT(left[1], left[2]);
    // Rows stamped in conversations without the setting are never swept.
    const std::string stampedElsewhere =
        "SELECT count(*) FROM history WHERE dissappearTime >= 2000";
    const std::string before = raw->value(stampedElsewhere);
    EXPECT_NE(before, "0");
    raw->exec("BEGIN");
    raw->exec(bound + "3000");
    EXPECT_EQ(raw->value(stampedElsewhere), before);
    EXPECT_EQ(raw->value("SELECT count(*) FROM history WHERE dissappearTime < 1500"), "0");
    raw->exec("ROLLBACK");
}

// One seeded file for the four statements: seeding is the costly part.
TEST_P(ChatReadStatementsTest, IndexServedStatementsGiveThePlainStatementsRows) {
    seed();
    {
        SCOPED_TRACE("chat list");
        checkChatList();
    }
    {
        SCOPED_TRACE("archived list");
        checkArchivedList();
    }
    {
        SCOPED_TRACE("oldest unread");
        checkOldestUnread();
    }
    {
        SCOPED_TRACE("sweep");
        checkSweep();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChatReadStatementsTest,
                         ::testing::Values(Layout::fresh, Layout::migrated), [](const auto& info) {
                             return info.param == Layout::fresh ? "New" : "Migrated";
                         });

INSTANTIATE_TEST_SUITE_P(Layouts, ChatHistoryReadTest,
                         ::testing::Values(Layout::fresh, Layout::migrated), [](const auto& info) {
                             return info.param == Layout::fresh ? "New" : "Migrated";
                         });

}  // namespace
}  // namespace yx::store::test
