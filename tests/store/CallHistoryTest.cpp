/*
 * Drives the call history side of YXDataStore against a database file. Tests insert calls through
 * the store, then check them through the store's queries and through raw SQL on a second
 * connection, which sees only committed data. That second connection also causes failures, with a
 * trigger that aborts one statement or a transaction that holds the write lock, to show that
 * multi-row changes are stored whole or not at all. An observer counts chat reload notifications,
 * so a test can tell whether and when an insert was announced. The later fixture adds a contact
 * directory and checks how call lists pair numbers with contacts, and which indexes a store file
 * carries.
 */
#include <YXDataStore.h>
#include <YXNotifications.h>
#include <YXTimeText.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <YXContact.h>

#include "store/ContactDirectory.h"
#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

using ::testing::ElementsAre;

class CallHistoryTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        // Registered after the store is open, so nothing posted while opening it is counted. The
        // callback keeps a running count and only the newest userInfo; tests reset the count or
        // compare it with an earlier value.
        reloads = ScopedObserver(
            center, center.addObserver(kYXChatReloadNotification, [this](const auto& n) {
                ++reloadCount;
                lastReload = n.userInfo;
            }));
    }
    using ScopedObserver = yx::platform::ScopedObserver;

    // Inserts a call from "+me" with status 1, using start as the end time too. Tests vary only
    // the id, number, direction, type and time, which decide grouping and order.
    void call(const std::string& id, const std::string& to, std::int64_t direction,
              std::int64_t type, const std::string& start = "2024-01-10 10:00:00.000") {
        store
            ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
                id, to, "+me", start, start, direction, type, 1);
    }
    // The missed counterpart of call: direction 2, status 5, and a final 1 that asks for the call
    // to be counted. Tests that need an uncounted missed call pass 0 to the store directly.
    void missed(const std::string& id, const std::string& to, std::int64_t type,
                const std::string& start = "2024-01-10 10:00:00.000") {
        store
            ->addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded(
                id, to, "+me", start, start, 2, type, 5, 1);
    }
    // Opens a fresh connection for each query, so a row still inside an open transaction of the
    // store does not show up. Columns come back joined with "|", one string per row.
    std::vector<std::string> rows(const std::string& sql) {
        RawDb raw(dbPath());
        return raw.rows(sql);
    }

    std::unique_ptr<YXDataStore> store;
    int reloadCount = 0;
    yx::Dictionary lastReload;
    // Declared last and so destroyed first: the callback writes reloadCount and lastReload through
    // this, so both must outlive the registration.
    ScopedObserver reloads;
};

// Each case uses its own remote number, so one database serves the whole table and a query by
// number returns just that case's rows.
TEST_F(CallHistoryTest, InsertsWriteOneCallRowAndOneChatEntryPerNewCall) {
    struct Row {
        const char* name;
        std::function<void()> insert;
        std::vector<std::string>
            rows;  // recordType|direction|status|missedCallCountStatus|data|DID
        int reloads;
    };
    // IFNULL turns a NULL column into visible text, which keeps it distinct from an empty string
    // in the joined row.
    const std::string cols =
        "select recordType, direction, status, missedCallCountStatus, IFNULL(data, '<null>'), "
        "IFNULL(destinationDIDNumber, '<null>') from history where remoteNumber = ";
    const std::vector<Row> table = {
        {"voice call: row and entry 18",
         [&] { call("c1", "+a", 0, 0); },
         {"0|0|1|1|<null>|<null>", "18|0|1|1|c1|<null>"},
         1},
        {"video missed counted: entry 19",
         [&] { missed("c2", "+b", 1); },
         {"1|2|5|1|<null>|<null>", "19|2|5|1|c2|<null>"},
         1},
        {"telephone call: no entry", [&] { call("c3", "+c", 0, 2); }, {"2|0|1|1|<null>|<null>"}, 0},
        {"second insert of a call id: nothing more",
         [&] {
             // The first insert wins. The later ones differ in direction or come through the
             // missed-call method, yet direction stays 1, status stays 1 and there is one reload,
             // because the id c4 is already known.
             call("c4", "+d", 1, 0);
             call("c4", "+d", 0, 0);
             missed("c4", "+d", 0);
         },
         {"0|1|1|1|<null>|<null>", "18|1|1|1|c4|<null>"},
         1},
        {"with a DID number",
         [&] {
             // The 0 before the DID number reaches only the call row: its missedCallCountStatus is
             // 0 while the chat entry still gets 1. The DID number is written to both rows.
             store
                 ->addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded_andDestinationDIDNumber(
                     "c5", "+e", "+me", "t", "t", 2, 0, 5, 0, "+1800");
         },
         {"0|2|5|0|<null>|+1800", "18|2|5|1|c5|+1800"},
         1},
    };
    // Matched to the table by index and already quoted as SQL literals, so a new case needs an
    // entry here at the same position.
    const char* numbers[] = {"'+a'", "'+b'", "'+c'", "'+d'", "'+e'"};
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        reloadCount = 0;
        table[i].insert();
        // Ordering by recordType puts the call row (0, 1 or 2) ahead of its chat entry (18 or 19),
        // the order in which the expected rows are written.
        EXPECT_EQ(rows(cols + numbers[i] + " order by recordType"), table[i].rows);
        EXPECT_EQ(reloadCount, table[i].reloads);
    }
    // A call stored without a DID number (c1) and an id with no row at all both give nullopt, so
    // callers cannot tell the two apart from this result.
    EXPECT_EQ(store->getDestinationToNumber("c5"), "+1800");
    EXPECT_EQ(store->getDestinationToNumber("c1"), std::nullopt);
    EXPECT_EQ(store->getDestinationToNumber("none"), std::nullopt);
    // The entry's message id is new and is what the notification names.
    EXPECT_EQ(rows("select messageID from history where data = 'c5'"),
              std::vector<std::string>{*yx::getString(lastReload, "MessageID")});
}

TEST_F(CallHistoryTest, ContactEntriesFillMobileNumberAndEmail) {
    {
        RawDb raw(dbPath());
        // The leading space in the mobile number is deliberate data: it must arrive in the history
        // row unchanged, as the checks on c1 show.
        raw.exec(
            "insert into contacts (number, mobileNumber, email) values ('+a', ' +44 7700 900 "
            "123', 'a@x')");
        // This contact's number is not the one called; the call to "sipb" can find it only through
        // sipusername. Its NULL email goes with a mobile number that is present.
        raw.exec(
            "insert into contacts (number, sipusername, mobileNumber, email) values "
            "('+other', 'sipb', '+4955', NULL)");
    }
    call("c1", "+a", 0, 0);
    call("c2", "+nobody", 0, 0);
    call("c3", "sipb", 0, 0);
    EXPECT_EQ(rows("select messageID, IFNULL(mobileNumber, '<null>') from history where "
                   "recordType = 0 order by messageID"),
              (std::vector<std::string>{"c1| +44 7700 900 123", "c2|<null>", "c3|+4955"}));
    std::vector<std::shared_ptr<YXHistory>> out;
    // The voice call to "+a" also wrote a chat entry under the same number, so one result with a
    // limit of 10 shows that this query returns call rows only.
    store->getCallHistory_forNumber_withRecordLimit(out, "+a", 10);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->mobileNumber(), " +44 7700 900 123");
    EXPECT_EQ(out[0]->email(), "a@x");
    out.clear();
    store->getCallHistory_forNumber_withRecordLimit(out, "+nobody", 10);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->mobileNumber(), std::nullopt);  // never a "(null)" text
    EXPECT_EQ(out[0]->email(), std::nullopt);
    EXPECT_EQ(out[0]->memberNumber(), "+me");
}

// Sets up five records for one number, of which just m1 and m2 should count. The answered call
// also carries missedCallCountStatus 1, so that flag alone does not make a call count as missed.
TEST_F(CallHistoryTest, MissedCallCounting) {
    missed("m1", "+a", 1);
    missed("m2", "+a", 0);
    call("answered", "+a", 1, 0);
    // An ordinary chat message with status 5, the status the missed calls have. It must not be
    // counted or listed among them.
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "chat", "+a", "hi", "", "2024-01-10 10:00:00.000", 1, 5, 0);
    store
        ->addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded(
            "uncounted", "+a", "+me", "t", "t", 2, 0, 5, 0);
    // The chat entries of m1, m2 and "uncounted" also hold missedCallCountStatus 1 with status 5.
    // Counting them as well would give 5 instead of 2.
    EXPECT_EQ(store->getUnreadMissedCallsCountForRemoteNumber("+a"), 2);
    store->resetMissedCallCountForMessageID("m1");
    EXPECT_EQ(store->getUnreadMissedCallsCountForRemoteNumber("+a"), 1);
    EXPECT_FALSE(store->getMissedCallCountStatusForMessageID("m1"));
    EXPECT_TRUE(store->getMissedCallCountStatusForMessageID("m2"));
    EXPECT_FALSE(store->getMissedCallCountStatusForMessageID("none"));

    std::vector<std::shared_ptr<YXCallHistoryIndex>> missedList;
    // All missed calls here share one number and form one entry. Listing does not depend on the
    // counting flag, so m1 stays in after its reset and "uncounted" appears too.
    store->getCallHistoryIndexForMissedCalls(missedList);
    ASSERT_EQ(missedList.size(), 1u);
    EXPECT_EQ(missedList[0]->details().size(), 3u);  // m1, m2, uncounted
    // Of the three listed calls, m1 was reset and "uncounted" was stored with 0, which leaves m2.
    EXPECT_EQ(store->getUnreadMissedCallsCountForCallHistoryIndex(*missedList[0]), 1);
}

TEST_F(CallHistoryTest, GroupingOneFollowsTheLocalDayAcrossMidnight) {
    const char* oldTz = std::getenv("TZ");
    // Copied before setenv runs, since changing the variable can invalidate the pointer that
    // getenv returned.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "America/Los_Angeles", 1);
    // Makes the C library reread TZ; setenv alone need not change the zone used by local time
    // conversions.
    tzset();
    // 15:00 and 17:00 local are one local day but two UTC days; 00:30 is the next local day.
    call("a1", "+a", 0, 0, "2024-01-10 15:00:00.000");
    // Los Angeles is eight hours behind UTC in January, so a1 is 23:00 UTC on the 10th and a2 is
    // 01:00 UTC on the 11th. Splitting by UTC day would pair a2 with a3 and give sizes 2 and 1,
    // newest first, instead of 1 and 2.
    call("a2", "+a", 0, 0, "2024-01-10 17:00:00.000");
    call("a3", "+a", 0, 0, "2024-01-11 00:30:00.000");
    std::vector<std::shared_ptr<YXCallHistoryIndex>> runs, byNumber;
    store->getCallHistoryIndexRecords_groupedBy(runs, 1);
    store->getCallHistoryIndexRecords_groupedBy(byNumber, 0);
    // The zone is restored before the first ASSERT, because a failing ASSERT returns from the test
    // and would leave later tests running in the wrong zone.
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]->details().size(), 1u);
    EXPECT_EQ(runs[0]->details()[0]->messageID(), "a3");
    EXPECT_EQ(runs[1]->details().size(), 2u);
    // Grouping 0 ignores days, so the same three calls form a single entry for the number.
    ASSERT_EQ(byNumber.size(), 1u);
    EXPECT_EQ(byNumber[0]->details().size(), 3u);
}

// Calls 1 and 2 agree in everything but the minute and form one run. Call 3 changes the number, 4
// changes the number back with another direction, and 5 differs from 4 only in type. Runs are
// listed newest first, hence 1, 1, 1, 2.
TEST_F(CallHistoryTest, RunsBreakOnNumberDirectionAndKind) {
    call("1", "+a", 0, 0, "2024-01-10 10:00:00.000");
    call("2", "+a", 0, 0, "2024-01-10 10:01:00.000");
    call("3", "+b", 0, 0, "2024-01-10 10:02:00.000");
    call("4", "+a", 1, 0, "2024-01-10 10:03:00.000");
    call("5", "+a", 1, 1, "2024-01-10 10:04:00.000");
    std::vector<std::shared_ptr<YXCallHistoryIndex>> runs;
    store->getCallHistoryIndexRecords_groupedBy(runs, 1);
    std::vector<std::size_t> sizes;
    for (const auto& r : runs) sizes.push_back(r->details().size());
    EXPECT_THAT(sizes, ElementsAre(1, 1, 1, 2));
}

TEST_F(CallHistoryTest, ListsAndRecentCall) {
    EXPECT_EQ(store->getRecentCall(), nullptr);
    // Interleaves the two numbers 30 seconds apart: a0 at 10:00:00, b0 at 10:00:30, up to b3 at
    // 10:03:30. A correct merge by time must therefore alternate between them.
    for (int i = 0; i < 4; ++i) {
        call("a" + std::to_string(i), "+a", 0, 0,
             "2024-01-10 10:0" + std::to_string(i) + ":00.000");
        call("b" + std::to_string(i), "+b", 0, 2,
             "2024-01-10 10:0" + std::to_string(i) + ":30.000");
    }
    std::vector<std::shared_ptr<YXHistory>> out;
    // "+a" is given twice but its calls are not repeated, and the limit of 5 applies to the merged
    // list rather than to each number.
    store->getCallHistory_forNumbers_withRecordLimit(out, {"+a", "+b", "+a"}, 5);
    std::vector<std::string> ids;
    for (const auto& h : out) ids.push_back(*h->messageID());
    EXPECT_THAT(ids, ElementsAre("b3", "a3", "b2", "a2", "b1"));
    EXPECT_EQ(store->getRecentCall()->messageID(), "b3");
    out.clear();
    // A limit of 0 means no rows; it does not mean unlimited.
    store->getCallHistory_forNumber_withRecordLimit(out, "+a", 0);
    EXPECT_TRUE(out.empty());

    std::vector<std::shared_ptr<YXHistoryIndex>> grouped;
    store->getCallHistoryIndexRecordsGroupedByContact(grouped);
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0]->details()->remoteNumber(), "+b");
    // The value counts rows whether or not they were read. Calls of type 2 write no chat entry, so
    // "+b" has 4 rows, while "+a" has 4 calls plus 4 entries.
    EXPECT_EQ(grouped[0]->unreadCount(), 4);  // every row of the number
    EXPECT_EQ(grouped[1]->unreadCount(), 8);  // calls and their chat entries
    EXPECT_EQ(grouped[0]->type(), 2);
    // The four chat entries written for the calls to "+a" do not count as chat records.
    EXPECT_FALSE(store->isChatRecordsExist());
}

TEST_F(CallHistoryTest, DeletesAndViewedStatus) {
    call("a1", "+a", 0, 0, "2024-01-10 10:00:00.000");
    call("a2", "+a", 0, 0, "2024-01-10 10:01:00.000");
    call("a3", "+a", 0, 0, "2024-01-10 10:02:00.000");
    call("b1", "+b", 0, 2);
    EXPECT_TRUE(store->historyRecordSetViewedStatusForCall("b1"));
    EXPECT_TRUE(store->historyRecord_setCallRecordingPath("b1", "rec/b1.m4a"));
    // One row shows both updates: viewing moved the status from 1 to 6, and storing the recording
    // path also set recordingFlag.
    EXPECT_EQ(rows("select status, localPath, recordingFlag from history where messageID = 'b1'"),
              std::vector<std::string>{"6|rec/b1.m4a|1"});
    std::vector<std::shared_ptr<YXCallHistoryIndex>> byNumber;
    store->getCallHistoryIndexRecords_groupedBy(byNumber, 0);
    ASSERT_EQ(byNumber.size(), 2u);
    ASSERT_EQ(byNumber[0]->details().size(), 3u);  // +a: its newest call is the newest of all
    store->deleteCallHistoryByIndex(*byNumber[0]);
    EXPECT_EQ(rows("select messageID from history where recordType IN (0, 1, 2)"),
              std::vector<std::string>{"b1"});
    // The transaction is closed: later writes stand on their own.
    call("a4", "+a", 0, 2);
    EXPECT_EQ(rows("select count(*) from history where messageID = 'a4'"),
              std::vector<std::string>{"1"});
    store->deleteCallHistoryByNumber("+a");
    // This delete takes the database's recordID rather than the message id, so the key is read
    // back with raw SQL first.
    store->deleteCallHistoryByRecordID(
        std::stoll(rows("select recordID from history where messageID = 'b1'")[0]));
    EXPECT_EQ(rows("select count(*) from history where recordType IN (0, 1, 2)"),
              std::vector<std::string>{"0"});
    // The three entries belong to a1, a2 and a3. a4 and b1 are of type 2 and never had one.
    EXPECT_EQ(rows("select count(*) from history where recordType IN (18, 19)"),
              std::vector<std::string>{"3"});  // chat entries are not calls
    // No calls to "+a" are left by now, so this also runs the delete with nothing to remove.
    store->deleteCallHistoryForNumbers({"+a"});
    store->deleteAll();
    for (const char* t :
         {"history", "contacts", "contactGroups", "groupMembers", "groupChatStatus", "chatAction",
          "chatDisappear", "viewedStatus", "blockedContacts", "owedReceipts"})
        EXPECT_EQ(rows(std::string("select count(*) from ") + t), std::vector<std::string>{"0"})
            << t;
}

// One of the entry's deletes fails: the entry goes whole or not at all, as
// for the delete by numbers.
TEST_F(CallHistoryTest, DeleteByIndexWithAFailingDeleteKeepsTheWholeEntry) {
    call("a1", "+a", 0, 0, "2024-01-10 10:00:00.000");
    call("a2", "+a", 0, 0, "2024-01-10 10:01:00.000");
    call("a3", "+a", 0, 0, "2024-01-10 10:02:00.000");
    std::vector<std::shared_ptr<YXCallHistoryIndex>> byNumber;
    store->getCallHistoryIndexRecords_groupedBy(byNumber, 0);
    ASSERT_EQ(byNumber.size(), 1u);
    ASSERT_EQ(byNumber[0]->details().size(), 3u);
    {
        RawDb raw(dbPath());
        // Triggers live in the database schema, so one created here also acts on the store's
        // connection. It refuses only a2, the middle call, so deletes going one by one from either
        // end have already removed a row that must come back.
        raw.exec(
            "CREATE TRIGGER refuse BEFORE DELETE ON history WHEN old.messageID = 'a2' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    LogCapture log;
    store->deleteCallHistoryByIndex(*byNumber[0]);
    // 19 is SQLite's constraint error, the code that RAISE(ABORT) produces.
    EXPECT_TRUE(log.contains("deleteCallHistoryByIndex: ERROR: 19"));
    EXPECT_EQ(rows("select messageID from history where recordType = 0 order by messageID"),
              (std::vector<std::string>{"a1", "a2", "a3"}));
}

// A call's direction is its row's and its chat entries': a failing update of
// the entries leaves the row as it was too.
TEST_F(CallHistoryTest, ADirectionUpdateThatFailsChangesNeitherTheCallNorItsChatEntry) {
    const std::string t = "2024-01-10 10:00:00.000";
    ASSERT_TRUE(
        store
            ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status_andDestinationDIDNumber(
                "c1", "+a", "+me", t, t, 1, 0, 5, "+did"));
    ASSERT_TRUE(
        store
            ->addCallLogToChatHistoryToNumber_fromNumber_startTime_endTime_direction_callType_status_callId(
                "+a", "+me", t, t, 1, 0, 1, "c1"));
    {
        RawDb raw(dbPath());
        // A chat entry holds its call's id in data, so this refuses the entries' update and lets
        // the call row's own update through. That row must then be put back.
        raw.exec(
            "CREATE TRIGGER refuse BEFORE UPDATE OF direction ON history WHEN old.data = 'c1' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    LogCapture log;
    EXPECT_FALSE(store->historyRecord_updateDirection("c1", 2));
    // If only one side had changed, distinct would return both 1 and 2; a single "1" means the
    // call and its entries still agree.
    EXPECT_EQ(rows("select distinct direction from history where messageID = 'c1' or data = 'c1'"),
              std::vector<std::string>{"1"});
}

// Another connection writing the file holds its lock past the busy timeout:
// the delete is reported and nothing is deleted, and the connection is left
// outside any transaction, so later writes are stored on their own.
TEST_F(CallHistoryTest, DeleteByIndexThatCannotCommitLeavesNoOpenTransaction) {
    // The store is closed and opened again so that the new timeout applies to its connection;
    // setting busyTimeout alone would not affect one already open. The observer stays registered
    // meanwhile.
    store.reset();
    busyTimeout = std::chrono::milliseconds(50);
    store = openStore();
    call("a1", "+a", 0, 0, "2024-01-10 10:00:00.000");
    call("a2", "+a", 0, 0, "2024-01-10 10:01:00.000");
    std::vector<std::shared_ptr<YXCallHistoryIndex>> byNumber;
    store->getCallHistoryIndexRecords_groupedBy(byNumber, 0);
    ASSERT_EQ(byNumber.size(), 1u);

    LogCapture log;
    {
        RawDb reader(dbPath());
        // BEGIN IMMEDIATE takes the write lock at once, without changing a row, so the store's
        // delete waits out its 50 ms and then fails.
        reader.exec("BEGIN IMMEDIATE");
        ASSERT_EQ(reader.value("select count(*) from history where recordType = 0"), "2");
        store->deleteCallHistoryByIndex(*byNumber[0]);
        reader.exec("COMMIT");
    }
    EXPECT_TRUE(log.contains("deleteCallHistoryByIndex: ERROR: 5 5 Msg : database is locked"));
    EXPECT_EQ(rows("select count(*) from history where recordType = 0"),
              std::vector<std::string>{"2"})
        << "rolled back whole";

    // Had the failed delete left its transaction open, this insert would join it and stay
    // invisible to rows, which reads through another connection.
    call("a3", "+a", 0, 0, "2024-01-10 10:02:00.000");
    EXPECT_EQ(rows("select count(*) from history where messageID = 'a3'"),
              std::vector<std::string>{"1"})
        << "a later write is visible from another connection";
    store->deleteCallHistoryForNumbers({"+a"});
    EXPECT_EQ(rows("select count(*) from history where recordType = 0"),
              std::vector<std::string>{"0"})
        << "a later transaction of the store commits";
}

// Call inserts and updates say whether they stored. One that cannot store
// (another connection holds the file past the busy timeout) leaves neither the
// call row nor its chat entry and posts nothing; a known call counts as stored.
TEST_F(CallHistoryTest, CallWritesReportWhetherTheyStored) {
    store.reset();
    busyTimeout = std::chrono::milliseconds(20);
    store = openStore();
    const std::string t = "2024-01-10 10:00:00.000";
    auto answered = [&](const std::string& id) {
        return store
            ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status_andDestinationDIDNumber(
                id, "+a", "+me", t, t, 1, 0, 5, "+did");
    };
    auto missedCall = [&](const std::string& id) {
        return store
            ->addHistoryRecord_forMissedCallToNumber_fromNumber_startTime_endTime_direction_callType_status_isMissedCallCountNeeded(
                id, "+a", "", t, t, 2, 1, 5, 1);
    };
    ASSERT_TRUE(answered("known"));
    const int reloadsBefore = reloadCount;
    {
        RawDb writer(dbPath());
        writer.exec("BEGIN IMMEDIATE");
        LogCapture log;
        // Succeeds under the lock because a known id needs no write. The calls below do need one,
        // so they fail even though the row "known" exists.
        EXPECT_TRUE(answered("known")) << "already stored";
        EXPECT_FALSE(answered("a1"));
        EXPECT_FALSE(missedCall("m1"));
        EXPECT_FALSE(
            store
                ->addCallLogToChatHistoryToNumber_fromNumber_startTime_endTime_direction_callType_status_callId(
                    "+a", "+me", t, t, 0, 0, 1, "known"));
        EXPECT_FALSE(store->historyRecordSetViewedStatusForCall("known"));
        EXPECT_FALSE(store->historyRecord_setCallRecordingPath("known", "rec"));
        EXPECT_FALSE(store->resetMissedCallCountForMessageID("known"));
        EXPECT_FALSE(store->historyRecord_updateStartTime_endTime("known", t, t));
        EXPECT_FALSE(store->historyRecord_updateDirection("known", 2));
        writer.exec("ROLLBACK");
    }
    EXPECT_EQ(reloadCount, reloadsBefore) << "nothing posted for rows not stored";
    EXPECT_EQ(rows("select count(*) from history"), std::vector<std::string>{"2"})
        << "the known call and its chat entry only";

    // The ids that failed under the lock are tried again. They must insert as new calls, so the
    // failed attempts may not leave them marked as known.
    EXPECT_TRUE(answered("a1"));
    EXPECT_TRUE(missedCall("m1"));
    EXPECT_TRUE(store->historyRecordSetViewedStatusForCall("a1"));
    // Only chat entries keep a call id in data, so this counts the entries of a1 and m1 and not
    // their call rows.
    EXPECT_EQ(rows("select count(*) from history where data IN ('a1', 'm1')"),
              std::vector<std::string>{"2"});
}

// A batch says whether it committed. Its call rows' notifications come after
// the commit, or never when it did not commit; a body that throws leaves no
// batch behind, so later inserts post at once.
TEST_F(CallHistoryTest, BatchReportsItsCommitAndEndsOnAThrow) {
    store.reset();
    busyTimeout = std::chrono::milliseconds(50);
    store = openStore();

    // Starts at -1 so that the later check for 0 also proves that the body ran.
    int reloadsInside = -1;
    EXPECT_TRUE(store->performBatch([&] {
        call("b1", "+b", 0, 0);
        reloadsInside = reloadCount;
        return true;
    }));
    EXPECT_EQ(reloadsInside, 0) << "held back until the commit";
    EXPECT_EQ(reloadCount, 1);

    // Returning false from the body asks for a rollback: b2 is dropped and performBatch itself
    // returns false.
    EXPECT_FALSE(store->performBatch([&] {
        call("b2", "+b", 0, 0);
        return false;
    }));
    {
        RawDb writer(dbPath());
        writer.exec("BEGIN IMMEDIATE");
        ASSERT_EQ(writer.value("select count(*) from history where recordType = 0"), "1");
        LogCapture log;
        // The body returns true here, yet the result is false: it reports what was stored, not
        // what the body wished.
        EXPECT_FALSE(store->performBatch([&] {
            call("b3", "+b", 0, 0);
            return true;
        })) << "another writer holds the file";
        EXPECT_TRUE(log.contains("performBatch: ERROR: 5"));
        writer.exec("COMMIT");
    }
    EXPECT_EQ(reloadCount, 1) << "nothing posted for batches that did not commit";
    EXPECT_EQ(rows("select messageID from history where recordType = 0"),
              std::vector<std::string>{"b1"});

    EXPECT_THROW(store->performBatch([&]() -> bool {
        call("b4", "+b", 0, 0);
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(rows("select count(*) from history where messageID = 'b4'"),
              std::vector<std::string>{"0"});
    // A batch still marked as running would hold this notification back and leave the count at 1.
    call("b5", "+b", 0, 0);
    EXPECT_EQ(reloadCount, 2) << "posted at once: no batch is left running";
    EXPECT_EQ(rows("select count(*) from history where messageID = 'b5'"),
              std::vector<std::string>{"1"});
}

TEST_F(CallHistoryTest, HostileTextIsStoredAndMatchedExactly) {
    // The second string is built with an explicit length of 8, since a plain literal would end at
    // the embedded zero and become "nul". The third is not valid UTF-8.
    const std::string nasty[] = {std::string("a'b\"c; drop table history;--"),
                                 std::string("nul\0byte", 8), std::string("bad\xff\xfe utf8"),
                                 std::string("%s%n%@")};
    for (const auto& s : nasty) {
        // The text serves as id, number and time at once. With the suffixed "m" and "d" rows
        // below, that makes three calls under one number, which the later count of 3 relies on.
        call(s, s, 0, 0, s);
        missed(s + "m", s, 0, s);
        store
            ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status_andDestinationDIDNumber(
                s + "d", s, s, s, s, 0, 2, 1, s);
        EXPECT_EQ(store->getUnreadMissedCallsCountForRemoteNumber(s), 1);
        EXPECT_EQ(store->getDestinationToNumber(s + "d"), s);
        std::vector<std::shared_ptr<YXHistory>> out;
        store->getCallHistory_forNumber_withRecordLimit(out, s, 10);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0]->remoteNumber(), s);
        EXPECT_EQ(out[0]->memberNumber().value_or("") == s || out[0]->memberNumber() == "+me",
                  true);
        store->clearCallNotificationCountForNumber(s);
        (void)store->historyRecordSetViewedStatusForCall(s);
        store->deleteCallHistoryByNumber(s);
        out.clear();
        store->getCallHistory_forNumber_withRecordLimit(out, s, 10);
        EXPECT_TRUE(out.empty());
    }
    // The table still exists, so the drop statement in the first string was stored as data and
    // never run.
    EXPECT_EQ(rows("select count(*) from sqlite_master where name = 'history'"),
              std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace yx::store::test

namespace yx::store::test {
namespace {

// A contact list that knows one contact, under its number and "+" with it.
class OneContactDirectory final : public ContactDirectory {
  public:
    // The contact must not be null, because lookupContactsByNumber reads its numbers without a
    // check.
    explicit OneContactDirectory(std::shared_ptr<YXContact> c) : contact(std::move(c)) {}
    // Matches the number as given or with "+" put before it, so "44b" finds "+44b". The reverse
    // does not hold: a query of "+44a" would not match a stored "44a".
    std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view number) override {
        ++lookups;
        for (const auto& n : contact->numbers())
            if (n->number() == number || n->number() == "+" + std::string(number)) return contact;
        return nullptr;
    }
    std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view) override { return nullptr; }
    std::shared_ptr<YXContact> contact;
    int lookups = 0;
};

class CallListsWithContacts : public StoreFixture {};

TEST_F(CallListsWithContacts, EntriesGetTheirContactAndContactsTheirCalls) {
    auto store = openStore();
    auto contact = std::make_shared<YXContact>();
    YXContact::Numbers numbers;
    for (const char* n : {"+44a", "+44b"}) {
        auto number = std::make_shared<YXNumber>();
        number->setNumber(std::string(n));
        numbers.push_back(number);
    }
    contact->setNumbers(numbers);
    auto directory = std::make_shared<OneContactDirectory>(contact);
    store->setContactDirectory(directory);
    for (int i = 0; i < 4; ++i) {
        // "44b" is stored without its plus, so the contact is found for it by lookup although the
        // number text differs from the contact's own "+44b".
        for (const char* n : {"+44a", "44b", "+other"}) {
            store
                ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
                    std::string(n) + std::to_string(i), n, "+me",
                    "2024-01-10 10:0" + std::to_string(i) + ":00.000", "t", 0, 2, 1);
        }
    }
    std::vector<std::shared_ptr<YXCallHistoryIndex>> byNumber;
    store->getCallHistoryIndexRecords_groupedBy(byNumber, 0);
    ASSERT_EQ(byNumber.size(), 3u);
    for (const auto& e : byNumber) {
        const auto number = *e->details()[0]->remoteNumber();
        EXPECT_EQ(e->contact() != nullptr, number != "+other") << number;  // "44b" found as "+44b"
    }
    std::vector<std::shared_ptr<YXHistoryIndex>> grouped;
    store->getCallHistoryIndexRecordsGroupedByContact(grouped);
    // Entries are per stored number: "+44a" and "44b" lead to the same contact but are not merged.
    // An entry's type is 0 when a contact was found and 2 otherwise.
    ASSERT_EQ(grouped.size(), 3u);
    for (const auto& e : grouped)
        EXPECT_EQ(e->type(), *e->details()->remoteNumber() == "+other" ? 2 : 0);

    // The contact's calls over both of its numbers as written ("+44b" matches no row).
    std::vector<std::shared_ptr<YXHistory>> calls;
    store->getCallHistory_forContact_withRecordLimit(calls, *contact, 3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]->messageID(), "+44a3");
    calls.clear();
    // A contact without numbers yields no calls, rather than lifting the number condition and
    // returning everything.
    store->getCallHistory_forContact_withRecordLimit(calls, YXContact(), 3);
    EXPECT_TRUE(calls.empty());
    // Deletes by the contact's numbers as written, so the four "44b" calls stay even though lists
    // show them under this contact.
    store->deleteCallHistoryForContact(*contact);
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value("select count(*) from history where remoteNumber = '+44a'"), "0");
    EXPECT_EQ(raw.value("select count(*) from history where remoteNumber = '44b'"), "4");
}

TEST_F(CallListsWithContacts, HistoryIndexesExistOnNewAndReopenedFiles) {
    // Joins the sorted index names into one string, so a missing index and a surplus one both fail
    // the same comparison.
    const char* q =
        "select group_concat(name) from (select name from sqlite_master where type = "
        "'index' and name like 'history%' order by name)";
    {
        auto store = openStore();
        RawDb raw(dbPath());
        EXPECT_EQ(raw.value(q),
                  "historyByNumber,historyByNumberStored,historyByNumberTime,historyByType,"
                  "historyDisappearing,historyMissedCalls,historyStarred,historyUnread,"
                  "historyUnreadCounts");
        // Removes two indexes the store creates, so that the next open has something to restore.
        // The block then ends, closing this store and connection before the file is opened again.
        raw.exec("drop index historyByNumber");
        raw.exec("drop index historyUnread");
        // An earlier build's unread index, superseded by historyUnreadCounts.
        raw.exec(
            "create index historyUnreadByNumber on history (remoteNumber, groupStatus, "
            "recordType) where (status = 4 OR status = 5)");
    }
    auto again = openStore();  // an existing file gets what it lacks, loses what is superseded
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value(q),
              "historyByNumber,historyByNumberStored,historyByNumberTime,historyByType,"
              "historyDisappearing,historyMissedCalls,historyStarred,historyUnread,"
              "historyUnreadCounts");
}

}  // namespace
}  // namespace yx::store::test
