// Per-conversation settings, stars and the starred list.

#include <YXNotifications.h>
#include <yx/RunLoop.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "store/StoreFixture.h"
#include "support/WaitUntil.h"

namespace yx::store::test {
namespace {

// Checks the per-conversation settings kept in chatAction and the star flag kept in history. The
// tests change state through the store and look at the result through raw, a second connection to
// the same database file, so a check does not depend on the store's own reads. Rows that the
// setters cannot produce directly, such as dated messages or an odd wallpaper name, are seeded
// through raw. Mute expiry is judged by the fixture's clock, and the last test waits for the main
// loop to deliver the notifications.
const std::string kHostileChat = "x'); DROP TABLE chatAction; --\"";

class ChatSettingsTest : public StoreFixture {
  protected:
    // The base fixture is set up first because the database path and the clock come from it. The
    // store is opened before raw, so raw connects to a file the store has already opened.
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
        // In SQLite this setting belongs to one connection, so only the writes made through raw
        // are affected and the store's connection keeps its own.
        raw->exec("PRAGMA synchronous = OFF");  // the seeding is not what is tested
    }
    // Gives the row as text joined by "|", for example "1|0|0|<null>|-" after a first pin. The
    // wallpaper is replaced by "-" when NULL, while a NULL expiry shows as "<null>". The number is
    // spliced into the SQL, so it must contain no single quote.
    std::string settingsOf(const std::string& remote) {
        auto r = raw->rows(
            "SELECT pinChatOption, archiveChatOption, muteOption, muteExpiryTime, "
            "IFNULL(wallpaperImage, '-') FROM chatAction WHERE remoteNumber = '" +
            remote + "'");
        return r.empty() ? "<no row>" : r.front();
    }
    // Minutes count from 10:00, so 5 gives 10:05 and 75 gives 11:15. The order of the minutes is
    // therefore the order of the startTime texts. The id and the remote are spliced in and must be
    // free of quotes.
    void addMessage(const std::string& id, const std::string& remote, int type, int minute,
                    int star) {
        raw->exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, data, status, "
            "starChat, groupStatus, startTime) VALUES ('" +
            remote + "', " + std::to_string(type) + ", '" + id + "', 'x', 1, " +
            std::to_string(star) + ", 0, '2026-04-01 " + std::to_string(10 + minute / 60) + ":" +
            (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60) + ":00.000')");
    }

    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
};

// Setters write one setting each into a shared row. After all four have run, unpinning must change
// the first column alone and leave archive, mute, expiry and wallpaper standing.
TEST_F(ChatSettingsTest, UpsertsKeepTheOtherSettings) {
    store->setPinforChat_withPinStatus("+1", 1);
    EXPECT_EQ(settingsOf("+1"), "1|0|0|<null>|-");
    store->setArchiveforChat_withArchiveStatus("+1", 1);
    store->updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus("+1", 1234.5, 3);
    store->setWallPaperForChatWith_andImageData("+1", "jpeg");
    // The store makes up the file name, so it is read back here to build the expected row below.
    const std::string wallpaper =
        raw->value("SELECT wallpaperImage FROM chatAction WHERE remoteNumber = '+1'");
    store->setPinforChat_withPinStatus("+1", 0);
    EXPECT_EQ(settingsOf("+1"), "0|1|3|1234.5|" + wallpaper);
    EXPECT_FALSE(store->isChatRecordPinned("+1"));
    EXPECT_TRUE(store->isChatRecordArchived("+1"));

    // The mute of a new row takes the group type; an existing row keeps its own.
    store->addRecordForMuteAction_muteStatus_TimeDuration_groupStatus("G", 2, "99", 1);
    store->addRecordForMuteAction_muteStatus_TimeDuration_groupStatus("G", 4, "100", 3);
    // Mute 4 and expiry 100 come from the second call, while group type 1 is left from the first
    // although the second passed 3.
    EXPECT_EQ(raw->value("SELECT muteOption, muteExpiryTime, groupStatus FROM chatAction WHERE "
                         "remoteNumber = 'G'"),
              "4|100|1");

    // The pin time is the device clock's local time to the second.
    EXPECT_EQ(
        raw->value("SELECT length(pinChatUpdatedTime) FROM chatAction WHERE remoteNumber = '+1'"),
        "19");

    // Values never change a statement.
    store->setPinforChat_withPinStatus(kHostileChat, 1);
    // This conversation has a row but no wallpaper. Removing one must neither fail nor disturb the
    // pin checked next.
    store->removeWallpaperForChatWith(kHostileChat);
    EXPECT_TRUE(store->isChatRecordPinned(kHostileChat));
    // The three rows are "+1", "G" and the quoted text, which also shows that the table is still
    // there.
    EXPECT_EQ(raw->value("SELECT count(*) FROM chatAction"), "3");
    EXPECT_FALSE(store->isChatRecordPinned("+none"));
    EXPECT_FALSE(store->isChatRecordArchived("+none"));
}

// A mute holds while the time is before the expiry. With the expiry 3600 seconds ahead, the answer
// is 2 at 3599 seconds and 0 at exactly 3600. Expiry is worked out when reading, so nothing has to
// clear the row.
TEST_F(ChatSettingsTest, MuteCountsUntilItsExpiryOnTheDeviceClock) {
    const YXDate now = std::chrono::system_clock::from_time_t(1'800'000'000);
    clock->setNow(now);
    clock->setOffset(-7200);  // the corrected clock plays no part
    store->updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus("+1", 1'800'003'600.0,
                                                                           2);
    EXPECT_EQ(store->getChatRecordNotificationMutedValueFor("+1"), 2);
    clock->setNow(now + std::chrono::seconds(3599));
    EXPECT_EQ(store->getChatRecordNotificationMutedValueFor("+1"), 2);
    clock->setNow(now + std::chrono::seconds(3600));
    EXPECT_EQ(store->getChatRecordNotificationMutedValueFor("+1"), 0);
    EXPECT_EQ(settingsOf("+1"), "0|0|2|1800003600|-");  // the row is left as it was

    // No expiry, or text that is no number, is not muted; nor is a conversation without a row.
    store->addRecordForMuteAction_muteStatus_TimeDuration_groupStatus("+2", 1, "", 0);
    store->addRecordForMuteAction_muteStatus_TimeDuration_groupStatus("+3", 1, "soon", 0);
    EXPECT_EQ(store->getChatRecordNotificationMutedValueFor("+2"), 0);
    EXPECT_EQ(store->getChatRecordNotificationMutedValueFor("+3"), 0);
    EXPECT_EQ(store->getChatRecordNotificationMutedValueFor("+none"), 0);
}

TEST_F(ChatSettingsTest, WallpapersAreNewFilesAndTheLastNameIsRead) {
    // The answer is an optional that holds an empty text, since an unset one would not compare
    // equal to "". A missing row and a row without a wallpaper read alike.
    EXPECT_EQ(store->getChatWallpaperPath("+1"), "");
    store->setPinforChat_withPinStatus("+1", 1);
    EXPECT_EQ(store->getChatWallpaperPath("+1"), "");

    store->setWallPaperForChatWith_andImageData("+1", "first");
    // The explicit length of 6 keeps the NUL byte; without it the text would end after "sec".
    store->setWallPaperForChatWith_andImageData("+1", std::string("sec\0nd", 6));
    const auto folder = documents() / "ChatWallpapers";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    // Setting a wallpaper twice leaves two files, so the row's stored name decides which one is
    // read.
    ASSERT_EQ(files.size(), 2u);
    const auto path = store->getChatWallpaperPath("+1");
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), folder);
    EXPECT_EQ(std::filesystem::path(*path).filename().string().size(), 36u + 4u);
    EXPECT_EQ(std::filesystem::path(*path).extension(), ".jpg");
    // Binary mode, so that the bytes are compared without any line-end translation.
    std::ifstream in(*path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("sec\0nd", 6));

    store->removeWallpaperForChatWith("+1");
    EXPECT_EQ(store->getChatWallpaperPath("+1"), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              2);  // earlier files stay

    // A stored name that is no file of the folder names no wallpaper.
    raw->exec("UPDATE chatAction SET wallpaperImage = '../quelnet.sqlite'");
    EXPECT_EQ(store->getChatWallpaperPath("+1"), "");
}

// Of 30 starred messages the newest 20 are wanted, returned oldest first: s10 to s29. The four
// extra rows are later than all of them, so one wrongly let in would push into the list and be
// seen.
TEST_F(ChatSettingsTest, StarredListIsTheNewestStarredMessages) {
    for (int i = 0; i < 30; ++i) addMessage("s" + std::to_string(i), i % 2 ? "+1" : "G", 3, i, 1);
    addMessage("plain", "+1", 3, 40, 0);
    addMessage("sms", "+1", 12, 41, 1);
    addMessage("call", "+1", 18, 42, 1);
    addMessage("gone", "+dis", 3, 43, 1);
    // "+dis" has the disappearing setting and its starred message has expired.
    EXPECT_TRUE(
        store
            ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
                "+dis", true, 86400000, 1));
    raw->exec("UPDATE history SET dissappearTime = 1 WHERE messageID = 'gone'");

    std::vector<std::shared_ptr<YXHistory>> rows;
    store->getChatAllStarHistoryRecords_withRecordLimit(rows, 20);
    std::vector<std::string> ids;
    for (const auto& h : rows) ids.push_back(*h->messageID());
    std::vector<std::string> expected;
    for (int i = 10; i < 30; ++i) expected.push_back("s" + std::to_string(i));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(rows.front()->starChatStatus(), 1);
    // Only the list read lies between setting the past stamp and this check, so reading the
    // starred list is what removed the expired row.
    EXPECT_EQ(raw->value("SELECT count(*) FROM history WHERE messageID = 'gone'"), "0");

    store->setStarforChat_withStarStatus("s29", 0);
    store->setStarforChat_withStarStatus("plain", 1);
    EXPECT_EQ(raw->value("SELECT group_concat(messageID) FROM history WHERE starChat = 1 AND "
                         "messageID IN ('s29', 'plain')"),
              "plain");
    store->removeStarForAllChats();
    EXPECT_EQ(raw->value("SELECT count(*) FROM history WHERE starChat != 0"), "0");
}

TEST_F(ChatSettingsTest, NotificationsArriveOnTheMainLoopInSetterOrder) {
    std::mutex m;
    std::vector<std::string> seen;
    bool onMain = true;
    for (const char* name :
         {kYXPinChatNotification, kYXArchiveChatNotification, kYXMuteChatNotification,
          kYXStarChatNotification, kYXWallpaperUpdatedChatNotification}) {
        // Deliveries may run on a thread other than the test's, so the mutex guards both seen and
        // onMain.
        center.addObserver(name, [&](const yx::platform::Notification& n) {
            std::lock_guard lock(m);
            onMain = onMain && yx::platform::RunLoop::main().isCurrent();
            seen.push_back(n.name);
        });
    }
    store->setPinforChat_withPinStatus("+1", 1);
    store->setArchiveforChat_withArchiveStatus("+1", 1);
    store->updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus("+1", 1, 1);
    store->addRecordForMuteAction_muteStatus_TimeDuration_groupStatus("+1", 1, "1", 0);
    store->setStarforChat_withStarStatus("none", 1);  // no row: still posted
    store->removeStarForAllChats();
    store->setWallPaperForChatWith_andImageData("+1", "x");
    store->removeWallpaperForChatWith("+1");
    // The predicate takes the mutex itself. It is not recursive, so the test must lock it only
    // after the waiting is over.
    auto all = [&] {
        std::lock_guard lock(m);
        return seen.size() == 8;
    };
    yx::platform::RunLoop::startMainThreadIfNeeded();
    // When the test's own thread is the main loop's thread, it has to run the loop itself; merely
    // waiting would block the deliveries it waits for.
    if (yx::platform::RunLoop::main().isCurrent()) {
        ASSERT_TRUE(yx::platform::RunLoop::main().runUntil(all));
    } else {
        ASSERT_TRUE(yx::test::waitUntil(all));
    }
    std::lock_guard lock(m);
    EXPECT_TRUE(onMain);
    // Eight setter calls give eight names, one per call. The texts are spelled out so that a
    // changed constant is noticed too.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "PinChatNotification", "ArchiveChatNotification", "MuteChatNotification",
                        "MuteChatNotification", "starChatNotification", "starChatNotification",
                        "WallpaperUpdatedChatNotification", "WallpaperUpdatedChatNotification"}));
}

}  // namespace
}  // namespace yx::store::test
