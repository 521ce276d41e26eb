// The store's status posts: the 24-hour test, the status lists and their
// counters, viewers, the view record, the deletes, the wipe and the expiry of
// the user's own posts.
#include <YXSettings.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "store/StatusRemote.h"
#include "store/StoreFixture.h"
#include "store/TimeText.h"

namespace yx::store::test {
namespace {

using namespace std::chrono_literals;

// SetUp makes this the login ID, so a row with it as memberNumber is the user's own post and any
// other number is somebody else's.
constexpr const char* kMe = "+15550001";

// Sends nothing and keeps each request as a line of text in call order, so a test can compare the
// whole list at once. Deleting group OLD with post own-old, for example, leaves "delete OLD
// own-old".
class RecordingRemote final : public StatusRemote {
  public:
    void sendDeleteStatusGroupRequestToServerWith_messageID(std::string_view groupID,
                                                            std::string_view messageID) override {
        calls.push_back("delete " + std::string(groupID) + " " + std::string(messageID));
    }
    void deleteAllChatforStatus(bool forRemote) override {
        calls.push_back(forRemote ? "all posts remote" : "all posts");
    }
    void deleteAllStatusGroupfromRemote() override { calls.push_back("all groups"); }
    std::vector<std::string> calls;
};

// Two connections share one database file: rows are planted and checked through raw, while the
// code under test runs through store. That lets a test set up rows the store's own calls would not
// write, such as a blocked number without "+".
class StatusStoreTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // A fixed time keeps every age exact, so a post made 23 hours old cannot drift across the
        // 24-hour bound while the test runs.
        clock->setNow(std::chrono::system_clock::from_time_t(1'800'000'000));
        // post() dates rows by the corrected clock, so by the device's clock each one is 90
        // seconds younger: a post made 25 h old there is 24 h 58 min 30 s old on the device.
        clock->setOffset(90.0);  // the corrected clock runs ahead of the device's
        YXSettings::setLoginId(kMe);
        // The store opens first because raw inserts straight into history, contactGroups and other
        // tables that no test here creates.
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
    }

    // A status post `age` old on the corrected clock (nullopt: no start time).
    void post(const std::string& id, const std::string& group, const std::string& poster,
              std::optional<std::chrono::seconds> age, int status = 4, int recordType = 3) {
        // Compares the text, not the pointers: the user's own posts get direction 0, everyone
        // else's 1.
        const int direction = poster == kMe ? 0 : 1;
        // The quotes belong to the value, not to the statement below, so that a missing age
        // becomes a real SQL NULL and not the text 'NULL'.
        const std::string start =
            age ? "'" + yx::stringForTimestamp(yx::adjustedDate(*clock) - *age) + "'" : "NULL";
        // The group ID goes into remoteNumber and the poster into memberNumber. Values are pasted
        // into the SQL as they are, so an ID given here must not contain a single quote.
        raw->exec(
            "INSERT INTO history (remoteNumber, memberNumber, recordType, direction, messageID, "
            "data, status, msgStatus, groupStatus, startTime) VALUES ('" +
            group + "', '" + poster + "', " + std::to_string(recordType) + ", " +
            std::to_string(direction) + ", '" + id + "', 'hi', " + std::to_string(status) +
            ", 0, 2, " + start + ")");
    }
    // post() writes only the history row. A test that looks at contactGroups has to add the group
    // here too, with the same groupStatus of 2 that post() gives its rows.
    void statusGroup(const std::string& id) {
        raw->exec("INSERT INTO contactGroups (groupID, name, groupStatus) VALUES ('" + id +
                  "', 'status_x', 2)");
    }
    std::vector<std::shared_ptr<YXHistoryIndex>> list(bool own) {
        std::vector<std::shared_ptr<YXHistoryIndex>> out;
        store->getChatHistoryStatusIndexRecords_forself(out, own);
        return out;
    }
    // "poster records/viewed/muted" per entry.
    static std::vector<std::string> describe(
        const std::vector<std::shared_ptr<YXHistoryIndex>>& l) {
        std::vector<std::string> out;
        // The message ID stands between the number and the counters: "+200 a3 3/2/0" is poster
        // +200, shown by post a3, with three records, two viewed and none muted.
        for (const auto& e : l) {
            out.push_back(e->details()->memberNumber().value_or("?") + " " +
                          e->details()->messageID().value_or("?") + " " +
                          std::to_string(e->recordCount()) + "/" +
                          std::to_string(e->statusCount()) + "/" +
                          std::to_string(e->muteStatusCount()));
        }
        return out;
    }

    // Members are destroyed in reverse order, so raw closes its connection before the store goes.
    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
};

// Needs no store or fixture: the age test is static and takes the current time as an argument.
TEST(StatusAgeTest, TwentyFourHourBoundary) {
    const YXDate now = std::chrono::system_clock::from_time_t(1'800'000'000);
    struct Case {
        const char* name;
        std::optional<YXDate> start;
        bool recent;
    };
    // The two ends differ: exactly 24 h old is already too old, while a start exactly at the
    // margin ahead still counts. The 24 h 30 min case would catch a test that cuts ages to whole
    // hours and accepts 24. A post without a start time counts as recent.
    const Case cases[] = {
        {"23 h 59 min", now - 23h - 59min, true},
        {"23 h 59 min 59 s", now - 23h - 59min - 59s, true},
        {"exactly 24 h", now - 24h, false},
        {"24 h 30 min", now - 24h - 30min, false},
        // A start ahead counts only within what two clocks may differ by.
        {"1 min ahead", now + 1min, true},
        {"at the margin", now + YXDataStore::kStatusClockMargin, true},
        {"1 s past the margin", now + YXDataStore::kStatusClockMargin + 1s, false},
        {"1 h ahead", now + 1h, false},
        {"30 h ahead", now + 30h, false},
        {"10 years ahead", now + 24h * 3653, false},
        {"no start time", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(YXDataStore::isStatusWithin24Hours(c.start, now), c.recent);
    }
}

// Each poster gets one entry, shown by the newest post and counted over all of that poster's
// groups. The posts of +200 lie in three groups, two of them with status 6, which gives 3/2/0
// under a3. Entries run from the newest post to the oldest.
TEST_F(StatusStoreTest, OthersListCountsPostsViewsAndMutes) {
    post("a1", "SA1", "+200", 5h, 6);
    post("a2", "SA2", "+200", 3h, 6);
    post("a3", "SA3", "+200", 1h, 4);
    post("b1", "SB1", "+300", 2h, 4);
    post("old", "SC1", "+400", 30h, 4);  // newest post of +400 is too old
    post("mine", "SM1", kMe, 1h, 0);
    // The row for +200 with muteStatus 0 shows that merely being a contact does not raise the mute
    // counter; only +300 gets a 1.
    raw->exec("INSERT INTO contacts (number, muteStatus) VALUES ('+300', 1), ('+200', 0)");

    EXPECT_EQ(describe(list(false)), (std::vector<std::string>{"+200 a3 3/2/0", "+300 b1 1/0/1"}));
    EXPECT_EQ(describe(list(true)), (std::vector<std::string>{std::string(kMe) + " mine 1/0/0"}));
}

// The two blocked posters have the newest posts and so come first. The entry for +400 shows that a
// blocked poster is skipped and does not end the list.
TEST_F(StatusStoreTest, BlockedPosterIsLeftOutAndLaterPostersStayListed) {
    post("a", "SA", "+200", 1h);
    post("b", "SB", "+300", 2h);
    post("c", "SC", "+400", 3h);
    store->contactRecord_updateBlockedStatus("+200", 1);
    store->contactRecord_updateBlockedStatus("+300", 1);
    EXPECT_EQ(describe(list(false)), (std::vector<std::string>{"+400 c 1/0/0"}));
}

// Blocking keeps the "+" form of a number, however it was given; a poster's
// number may come with or without it.
TEST_F(StatusStoreTest, BlockedPosterIsLeftOutWithOrWithoutPlus) {
    post("a", "SA", "200", 1h);   // blocked as "+200"
    post("b", "SB", "300", 2h);   // blocked as "300": kept as "+300"
    post("c", "SC", "+400", 3h);  // blocked as "400": kept as "+400"
    post("d", "SD", "500", 4h);   // not blocked
    post("e", "SE", "+600", 5h);  // "600" is blocked in an old row without "+"
    store->contactRecord_updateBlockedStatus("+200", 1);
    store->contactRecord_updateBlockedStatus("300", 1);
    store->contactRecord_updateBlockedStatus("400", 1);
    // Written through raw because the store's own call would add the "+", and this case needs a
    // row without it.
    raw->exec("INSERT INTO blockedContacts (remoteID) VALUES ('600')");
    // The one poster left is listed as its row has it, "500" without a plus: the two forms are
    // matched for blocking, but the number handed out is not rewritten.
    EXPECT_EQ(describe(list(false)), (std::vector<std::string>{"500 d 1/0/0"}));
}

TEST_F(StatusStoreTest, PostersRecentPostsAndViewedOrUnviewed) {
    post("p1", "S1", "+200", 3h, 6);
    post("p2", "S1", "+200", 1h, 4);
    post("p0", "S0", "+200", 26h, 6);  // too old to list, still counted in its group
    std::vector<std::shared_ptr<YXHistoryIndex>> recent;
    store->getChatHistoryGroupStatusIndexRecords_memberNumber(recent, "+200");
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0]->details()->messageID(), "p2");
    EXPECT_EQ(recent[0]->details()->groupStatus(), 2);
    // Counts p1 and p2, the posts of S1. The post p0 belongs to S0, so it adds nothing here.
    EXPECT_EQ(recent[0]->recordCount(), 2);
    EXPECT_EQ(recent[1]->recordCount(), 0);  // the counters go to the group's first entry

    std::vector<std::shared_ptr<YXHistoryIndex>> viewed, unviewed;
    // The poster yields one entry although two posts are recent. It lands in unviewed because p2
    // still has status 4, even though p1 is already at 6.
    store->getViewedGroupStatusIndexRecords_unviewedRecrods_memberNumber(viewed, unviewed, "+200");
    ASSERT_EQ(unviewed.size(), 1u);
    EXPECT_TRUE(viewed.empty());
    EXPECT_EQ(unviewed[0]->details()->messageID(), "p2");

    // p0 and p1 have status 6 already, so p2 is the only row that really changes, and it alone
    // moves the poster from unviewed to viewed.
    raw->exec("UPDATE history SET status = 6");
    viewed.clear();
    unviewed.clear();
    store->getViewedGroupStatusIndexRecords_unviewedRecrods_memberNumber(viewed, unviewed, "+200");
    EXPECT_EQ(viewed.size(), 1u);
    EXPECT_TRUE(unviewed.empty());

    // A poster with nothing recent appends nothing.
    post("q", "S9", "+300", 30h);
    viewed.clear();
    unviewed.clear();
    store->getViewedGroupStatusIndexRecords_unviewedRecrods_memberNumber(viewed, unviewed, "+300");
    EXPECT_TRUE(viewed.empty());
    EXPECT_TRUE(unviewed.empty());
}

TEST_F(StatusStoreTest, ViewersOfAPost) {
    post("p", "S1", kMe, 1h, 2);
    EXPECT_TRUE(
        store->statushistoryRecord_memberNumber_messageID_updateStatus_timestamp_groupStatus(
            "S1", "+200", "p", 6, "2026-01-01 00:00:01.000", 2));
    EXPECT_TRUE(
        store->statushistoryRecord_memberNumber_messageID_updateStatus_timestamp_groupStatus(
            "S1", "+300", "p", 6, "2026-01-01 00:00:02.000", 2));
    // The second argument names no group of this test and the viewers are still found, so the
    // message ID alone selects them.
    const auto viewers = store->statushistoryRecordIsMessageSeenByAll_inGroup("p", "unused");
    ASSERT_TRUE(viewers);
    ASSERT_EQ(viewers->size(), 2u);
    for (const auto& v : *viewers) {
        EXPECT_EQ(v->viewStatusCount(), 2);
        EXPECT_EQ(v->details()->status(), 6);
        EXPECT_TRUE(v->details()->deliveredTime().has_value());
    }
    // In these entries remoteNumber is the viewer's number, whereas a history row keeps the group
    // ID there.
    EXPECT_EQ((*viewers)[0]->details()->remoteNumber(), "+200");
    EXPECT_EQ((*viewers)[1]->details()->remoteNumber(), "+300");
    // A post nobody has viewed gives an empty list, not a null result.
    const auto none = store->statushistoryRecordIsMessageSeenByAll_inGroup("other", "");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The console sink is the host's: each status operation prints its lines while
// another thread can still use the store (never under the store's lock).
TEST_F(StatusStoreTest, ConsoleLinesAreWrittenOutsideTheStoreLock) {
    statusGroup("S1");
    post("p1", "S1", kMe, 1h);
    post("p2", "S2", "+200", 2h);
    std::vector<std::string> underLock;
    std::vector<std::future<void>> probes;  // outlive the sink's wait when it fails
    YXDataStore* s = store.get();
    yx::platform::setConsoleSink([&](std::string_view line) {
        // The probe must run on a thread of its own, since the question is whether another thread
        // gets in. launch::async forces that; a deferred call would never report ready and would
        // count every line as a failure.
        auto probe = std::async(std::launch::async, [s] { (void)s->isContactBlocked("+1"); });
        if (probe.wait_for(5s) != std::future_status::ready) underLock.emplace_back(line);
        // The destructor of a future from std::async waits for its thread. If the future ended
        // here while the operation held the lock, the probe would wait for the lock and the sink
        // for the probe, and the test would hang instead of failing.
        probes.push_back(std::move(probe));
    });
    std::vector<std::shared_ptr<YXHistoryIndex>> out;
    store->getAllStatusMembers_messageID(out, "p2");
    store->getChatIDforAllStatusRecords(out);
    (void)list(false);
    (void)list(true);
    std::vector<std::shared_ptr<YXHistoryIndex>> recent;
    store->getChatHistoryGroupStatusIndexRecords_memberNumber(recent, "+200");
    // The sink refers to underLock and probes, which end with this test, so it is replaced before
    // they go.
    yx::platform::setConsoleSink([](std::string_view) {});
    for (auto& p : probes) p.wait();
    // The calls append to the list they are given: one member for p2, then both status records,
    // makes three.
    EXPECT_EQ(out.size(), 3u);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(underLock.empty()) << underLock.front();
}

TEST_F(StatusStoreTest, SameViewTwiceKeepsOneRowWithTheLaterTime) {
    post("p", "S1", kMe, 1h, 2);
    for (const char* t : {"2026-01-01 00:00:01.000", "2026-01-01 00:00:09.000"}) {
        EXPECT_TRUE(
            store->statushistoryRecord_memberNumber_messageID_updateStatus_timestamp_groupStatus(
                "S1", "+200", "p", 6, t, 2));
    }
    EXPECT_EQ(raw->rows("SELECT memberNumber, status, timestamp FROM viewedStatus"),
              (std::vector<std::string>{"+200|6|2026-01-01 00:00:09.000"}));
}

TEST_F(StatusStoreTest, LookupsAndDeletes) {
    statusGroup("S1");
    statusGroup("S2");
    // An ordinary group, with groupStatus 0, that has to survive all the status deletes below.
    raw->exec("INSERT INTO contactGroups (groupID, name, groupStatus) VALUES ('G1', 'g', 0)");
    post("p1", "S1", kMe, 1h);
    post("p2", "S2", "+200", 2h);
    EXPECT_TRUE(store->isGroupStatusRecord("S1"));
    EXPECT_FALSE(store->isGroupStatusRecord("G1"));
    EXPECT_TRUE(store->isFromStatusHistoryWithMessageID("p2"));
    EXPECT_FALSE(store->isFromStatusHistoryWithMessageID("nope"));

    std::vector<std::shared_ptr<YXHistoryIndex>> all, members;
    store->getChatIDforAllStatusRecords(all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->details()->messageID(), "p1");
    store->getAllStatusMembers_messageID(members, "p2");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]->details()->memberNumber(), "+200");

    // Removes only the group named; S2 stays until the wider delete below.
    store->deleteContactGroupForSelfStatus("S1");
    EXPECT_EQ(raw->rows("SELECT groupID FROM contactGroups ORDER BY groupID"),
              (std::vector<std::string>{"G1", "S2"}));
    store->deleteContactGroupForStatus(0);
    store->deleteStatusHistoryRecord(0);
    EXPECT_EQ(raw->rows("SELECT groupID FROM contactGroups"), (std::vector<std::string>{"G1"}));
    EXPECT_EQ(raw->value("SELECT count(*) FROM history"), "0");
}

TEST_F(StatusStoreTest, WipeAsksTheServiceFirstThenDeletesHere) {
    statusGroup("S1");
    post("p1", "S1", kMe, 1h);
    // The service requests must still see the rows.
    std::vector<std::string> rowsSeen;
    // Counts the rows at the moment of each request, through raw's separate connection. Had the
    // store already deleted them and committed, the counts would be 0.
    struct Seeing final : StatusRemote {
        RawDb* raw;
        std::vector<std::string>* seen;
        void sendDeleteStatusGroupRequestToServerWith_messageID(std::string_view,
                                                                std::string_view) override {}
        void deleteAllChatforStatus(bool) override {
            seen->push_back(raw->value("SELECT count(*) FROM history"));
        }
        void deleteAllStatusGroupfromRemote() override {
            seen->push_back(raw->value("SELECT count(*) FROM contactGroups"));
        }
    };
    // The pointers are borrowed. rowsSeen ends with the test body, so no request may reach this
    // object after that.
    auto seeing = std::make_shared<Seeing>();
    seeing->raw = raw.get();
    seeing->seen = &rowsSeen;
    store->setStatusRemote(seeing);
    store->deleteAllGroupStatusIDandRecords();
    // One count comes from each request. Both are 1, so this proves that the rows were still there
    // both times, not which request came first.
    EXPECT_EQ(rowsSeen, (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(raw->value("SELECT count(*) FROM history"), "0");
    EXPECT_EQ(raw->value("SELECT count(*) FROM contactGroups"), "0");
}

// The network clock's offset moves the corrected clock only: the user's own
// post goes when it is 24 hours old by both clocks, never on the offset alone.
TEST_F(StatusStoreTest, AnOwnPostExpiresOnlyWhenOldByBothClocks) {
    // The age on the corrected clock is ageOnDevice plus offset. One hour with a 23 h offset makes
    // exactly 24 h there, yet the post stays, as the device says 1 h. With 25 h and minus 48 h the
    // start lies 23 h ahead of the corrected clock, and the post stays as well.
    const struct {
        const char* name;
        double offset;                     // the corrected clock ahead of the device's, seconds
        std::chrono::seconds ageOnDevice;  // the post's age by the device's clock
        bool expires;
    } cases[] = {
        {"1 h old, clocks agree", 0, 1h, false},
        {"1 h old, network two days ahead", 48 * 3600.0, 1h, false},
        {"1 h old, network 23 h ahead", 23 * 3600.0, 1h, false},
        {"25 h old, network two days behind", -48 * 3600.0, 25h, false},
        {"25 h old, clocks agree", 0, 25h, true},
        {"25 h old, network an hour ahead", 3600.0, 25h, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The declarators are evaluated in order, so group and id get the same number, G0 with P0,
        // before n moves on.
        const std::string group = "G" + std::to_string(n), id = "P" + std::to_string(n++);
        auto remote = std::make_shared<RecordingRemote>();
        store->setStatusRemote(remote);
        clock->setOffset(c.offset);
        statusGroup(group);
        // post() is not used here because it dates rows by the corrected clock; this test needs
        // the age fixed on the device's clock while the offset changes.
        raw->exec(
            "INSERT INTO history (remoteNumber, memberNumber, recordType, direction, messageID, "
            "data, status, msgStatus, groupStatus, startTime) VALUES ('" +
            group + "', '" + kMe + "', 3, 0, '" + id + "', 'hi', 1, 0, 2, '" +
            yx::stringForTimestamp(clock->deviceNow() - c.ageOnDevice) + "')");
        // Returns true whether or not a post has expired, so only the rows and the requests tell
        // the cases apart.
        EXPECT_TRUE(store->checkTimeDurationForStatusGreater24());
        EXPECT_EQ(raw->value("SELECT count(*) FROM history WHERE messageID = '" + id + "'"),
                  c.expires ? "0" : "1");
        EXPECT_EQ(remote->calls.size(), c.expires ? 1u : 0u);
        // Posts that were kept must not reach the next case. The 25 h old one kept under the
        // offset of minus two days would expire as soon as the clocks agree, and that case would
        // then see two requests instead of one.
        raw->exec("DELETE FROM history");
        raw->exec("DELETE FROM contactGroups");
    }
}

TEST_F(StatusStoreTest, ExpiryRemovesOnlyOwnOldPostsWithTheirGroups) {
    auto remote = std::make_shared<RecordingRemote>();
    store->setStatusRemote(remote);
    statusGroup("OLD");
    statusGroup("NEW");
    statusGroup("THEIRS");
    post("own-old", "OLD", kMe, 25h);
    post("own-new", "NEW", kMe, 23h);
    post("their-old", "THEIRS", "+200", 25h);
    // A view record and a group member are planted for the expiring post, to show that they go
    // along with its history and group rows.
    raw->exec(
        "INSERT INTO viewedStatus (groupID, memberNumber, messageID, groupStatus, status, "
        "timestamp) VALUES ('OLD', '+200', 'own-old', 2, 6, 't')");
    raw->exec("INSERT INTO groupMembers (groupID, number) VALUES ('OLD', '+200')");

    store->checkTimeDurationForStatusGreater24();

    // Only the user's own expired post is reported to the service; the equally old one of +200
    // causes no request.
    EXPECT_EQ(remote->calls, (std::vector<std::string>{"delete OLD own-old"}));
    EXPECT_EQ(raw->rows("SELECT messageID FROM history ORDER BY messageID"),
              (std::vector<std::string>{"own-new", "their-old"}));
    // THEIRS stays together with its post: age takes other people's posts off the lists, but this
    // expiry does not delete them.
    EXPECT_EQ(raw->rows("SELECT groupID FROM contactGroups ORDER BY groupID"),
              (std::vector<std::string>{"NEW", "THEIRS"}));
    EXPECT_EQ(raw->value("SELECT count(*) FROM viewedStatus"), "0");
    EXPECT_EQ(raw->value("SELECT count(*) FROM groupMembers WHERE groupID = 'OLD'"), "0");
}

}  // namespace
}  // namespace yx::store::test
