// The database file: creation, the version decision and every migration step.

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <YXSettings.h>

#include "config/MemoryDefaults.h"
#include "store/StoreFixture.h"
#include "store/UserSettingsStoreSettings.h"
#include "store/StoreTestUtil.h"

namespace yx::store::test {
namespace {

// Both the new-file test and the migration test walk this list. A table missing from a migrated
// file yields an empty column set there, which differs from the new file's set, so a step that
// forgets to create a table is caught here.
const std::vector<std::string> kTables = {
    "history",      "contacts",   "contactGroups", "groupMembers",    "groupChatStatus",
    "viewedStatus", "chatAction", "chatDisappear", "blockedContacts", "owedReceipts"};

// ---- Files of earlier versions, built from what each version held: the
// original tables, then the statements of every step below the version, in order.

// history and contacts as the first version created them.
const char* const kOriginalHistory =
    "create table if not exists history (recordID INTEGER PRIMARY KEY AUTOINCREMENT, remoteNumber "
    "TEXT NOT NULL, "
    "memberNumber TEXT, recordType INTEGER, direction INTEGER, messageID TEXT UNIQUE, data TEXT, "
    "status INTEGER, "
    "latpos REAL, lonpos REAL, startTime INTEGER DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')), "
    "deliveredTime INTEGER DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')), "
    "endTime INTEGER DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')), transferStatus INTEGER "
    "DEFAULT 0, "
    "localPath TEXT, fileName TEXT, fileSize INTEGER, contentType TEXT, thumbnail TEXT, "
    "thumbnailStatus INTEGER DEFAULT 0, recordingFlag INTEGER DEFAULT 0)";
// Eleven columns; steps 2, 7 and 10 add the other eight that a new file has. Keep this text as it
// is when the current schema changes, since it stands for files that already exist.
const char* const kOriginalContacts =
    "create table if not exists contacts (number TEXT PRIMARY KEY, name TEXT, statusText TEXT, "
    "profileImage TEXT, "
    "type INTEGER, downloadStatus INTEGER, contactStatus INTEGER, syncStatus INTEGER, "
    "profileSyncStatus INTEGER, "
    "blockedStatus INTEGER, nativecontactname TEXT)";
// The shape a file has up to version 4. It lacks timestamp, wallpaperImage and pinChatUpdatedTime,
// which step 4 brings in by rebuilding the table, so no ALTER for them appears in kStepAlters.
const char* const kOldChatAction =
    "create table if not exists chatAction (remoteNumber TEXT PRIMARY KEY NOT NULL, pinChatOption "
    "INTEGER DEFAULT 0, "
    "archiveChatOption INTEGER DEFAULT 0, muteOption INTEGER DEFAULT 0, groupStatus INTEGER "
    "DEFAULT 0, "
    "muteExpiryTime INTEGER)";
// The shape from version 5 on, after the rebuild of step 4. Its columns must match those of a new
// file, because the migration test compares the two sets and no later step rebuilds the table.
const char* const kCurrentChatAction =
    "create table if not exists chatAction (remoteNumber TEXT PRIMARY KEY NOT NULL, pinChatOption "
    "INTEGER DEFAULT 0, "
    "archiveChatOption INTEGER DEFAULT 0, muteOption INTEGER DEFAULT 0, groupStatus INTEGER "
    "DEFAULT 0, "
    "muteExpiryTime INTEGER, timestamp INTEGER DEFAULT (datetime('now','localtime')), "
    "wallpaperImage TEXT, "
    "pinChatUpdatedTime INTEGER)";
// Part of a file from version 5 on; older files get the table while they migrate.
const char* const kChatDisappear =
    "CREATE TABLE IF NOT EXISTS chatDisappear (remoteID TEXT PRIMARY KEY, disappearStatus BOOLEAN "
    "DEFAULT 0, "
    "disappearTimeInMilliSec INTEGER, disappearTimeValue INTEGER)";
// Part of a file from version 9 on, which is why steps 8 and 9 can have empty lists in kStepAlters
// although step 8 does change the file.
const char* const kBlocked =
    "CREATE TABLE IF NOT EXISTS blockedContacts (remoteID TEXT PRIMARY KEY, timestamp INTEGER "
    "DEFAULT "
    "(datetime('now','localtime')));";
// These four have the same columns at every version, so writeFileOfVersion creates them without
// looking at the version.
const char* const kUnchangedTables[] = {
    "create table if not exists contactGroups (groupID TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "description TEXT, "
    "photoName TEXT, muteStatus INTEGER, groupStatus INTEGER, creationTime INTEGER DEFAULT "
    "(datetime('now','localtime')), downloadStatus INTEGER, accessStatus INTEGER DEFAULT 1)",
    "create table if not exists groupMembers (groupID TEXT NOT NULL, number TEXT NOT NULL, isAdmin "
    "INTEGER, "
    "UNIQUE(groupID, number))",
    "create table if not exists groupChatStatus (recordID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "groupID TEXT NOT NULL, "
    "memberNumber TEXT, recordType INTEGER, messageID TEXT, groupStatus INTEGER, status INTEGER, "
    "timestamp INTEGER "
    "DEFAULT (datetime('now','localtime')), UNIQUE(memberNumber, messageID, status) ON CONFLICT "
    "REPLACE)",
    "create table if not exists viewedStatus (groupID TEXT NOT NULL, memberNumber TEXT, messageID "
    "TEXT, "
    "groupStatus INTEGER, status INTEGER, timestamp INTEGER DEFAULT (datetime('now','localtime')), "
    "UNIQUE(memberNumber, messageID, status) ON CONFLICT REPLACE)",
};

// The column additions of each step (history and contacts), as the steps run them.
const std::vector<std::vector<std::string>> kStepAlters = {
    {},
    /*1*/ {"ALTER TABLE history ADD COLUMN missedCallCountStatus INTEGER default '0'"},
    /*2*/ {"ALTER TABLE contacts ADD COLUMN sipusername TEXT default null"},
    /*3*/
    {"ALTER TABLE history ADD COLUMN replyRemoteNumber TEXT",
     "ALTER TABLE history ADD COLUMN replyData TEXT",
     "ALTER TABLE history ADD COLUMN replyThumbnail TEXT",
     "ALTER TABLE history ADD COLUMN replyRecordType INTEGER",
     "ALTER TABLE history ADD COLUMN replyDirection INTEGER"},
    /*4*/
    {"ALTER TABLE history ADD COLUMN starChat INTEGER default '0'",
     "ALTER TABLE history ADD COLUMN dissappearTime INTEGER DEFAULT NULL"},
    /*5*/ {"ALTER TABLE history ADD COLUMN userMentionData TEXT DEFAULT NULL"},
    /*6*/ {"ALTER TABLE history ADD COLUMN groupStatus INTEGER DEFAULT 0"},
    /*7*/
    {"ALTER TABLE contacts ADD COLUMN groupStatus INTEGER DEFAULT 0;",
     "ALTER TABLE contacts ADD COLUMN muteStatus INTEGER DEFAULT 0;",
     "ALTER TABLE contacts ADD COLUMN favourite INTEGER DEFAULT 0;",
     "ALTER TABLE contacts ADD COLUMN pinChat INTEGER DEFAULT 0;",
     "ALTER TABLE history ADD COLUMN msgStatus INTEGER DEFAULT 0",
     "ALTER TABLE history ADD COLUMN oldChatID TEXT DEFAULT NULL",
     "ALTER TABLE history ADD COLUMN caption TEXT DEFAULT NULL",
     "ALTER TABLE history ADD COLUMN captionContentType TEXT DEFAULT NULL"},
    /*8*/ {},
    /*9*/ {},
    /*10*/
    {"ALTER TABLE contacts ADD COLUMN mobileNumber TEXT DEFAULT NULL",
     "ALTER TABLE contacts ADD COLUMN email TEXT DEFAULT NULL",
     "ALTER TABLE contacts ADD COLUMN favouriteName TEXT DEFAULT NULL",
     "ALTER TABLE history ADD COLUMN mobileNumber TEXT DEFAULT NULL",
     "ALTER TABLE history ADD COLUMN email TEXT DEFAULT NULL"},
};

// A database file as a version-`v` SDK left it.
void writeFileOfVersion(const std::filesystem::path& path, int v) {
    // SQLite creates a missing database file but not a missing folder, so the folder has to be
    // there before the connection opens.
    std::filesystem::create_directories(path.parent_path());
    RawDb db(path);
    db.exec(kOriginalHistory);
    db.exec(kOriginalContacts);
    for (const char* sql : kUnchangedTables) db.exec(sql);
    // Version 4 is the last with the old shape, because a file of version 4 has not yet been
    // through step 4.
    db.exec(v <= 4 ? kOldChatAction : kCurrentChatAction);
    if (v >= 5) db.exec(kChatDisappear);
    if (v >= 9) db.exec(kBlocked);
    // Versions 1 and 2 also held these two tables. The migration has to drop them, and files of
    // version 3 and later start without them.
    if (v <= 2) {
        db.exec("CREATE TABLE muteAction (remoteNumber TEXT PRIMARY KEY, muteOption INTEGER)");
        db.exec("CREATE TABLE userSettings (name TEXT PRIMARY KEY, value TEXT)");
    }
    // The bound excludes v itself: step n takes a file from version n to n + 1. For v = 3 steps 1
    // and 2 run here, so the file has missedCallCountStatus and sipusername but no replyData,
    // which is left for the store's own step 3.
    for (int step = 1; step < v; ++step) {
        for (const auto& sql : kStepAlters[static_cast<std::size_t>(step)]) db.exec(sql);
    }
    // One message and one conversation setting of that time.
    db.exec(
        "INSERT INTO history (remoteNumber, recordType, direction, messageID, data, status, "
        "startTime, "
        "deliveredTime, endTime) VALUES ('+4410', 3, 1, 'old-1', 'it''s old', 4, '2025-03-04 "
        "05:06:07.890', "
        "'2025-03-04 05:06:08.000', '2025-03-04 05:06:09.000')");
    // Names just the columns that the old and the current shape share, so one statement serves all
    // versions. The tests look for these values again as 1|0|1|0|1234 after the migration.
    db.exec(
        "INSERT INTO chatAction (remoteNumber, pinChatOption, archiveChatOption, muteOption, "
        "groupStatus, "
        "muteExpiryTime) VALUES ('+4410', 1, 0, 1, 0, 1234)");
}

// Order is dropped on purpose. ALTER TABLE appends a column at the end, while a new file has the
// same column in the middle of its table: msgStatus follows thumbnailStatus there but comes after
// recordingFlag in a migrated file. A table that does not exist gives an empty set.
std::set<std::string> columnSet(RawDb& db, const std::string& table) {
    auto cols = db.columns(table);
    return {cols.begin(), cols.end()};
}

// Writes the same rows through the store's inserts and updates.
void writeSampleRows(YXDataStore& store) {
    // A reply to old-1, so the file must hold that row before this function runs. It goes through
    // columns that steps 3 and 7 added. Times are fixed strings rather than the current time, so
    // that two stores given these calls can be compared field by field.
    store
        .addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_oldChatID_msgStatus_groupStatusType(
            "new-text", "+4410", "hello", "", "2026-06-01 10:00:00.000", YXHistoryDirectionOutgoing,
            YXHistoryStatusPending, "old-1", YXMsgStatusReply, 0);
    (void)store.addReplyDataToChatID_withOldChatID("new-text", "old-1");
    (void)store.historyRecord_updateStatus_timestamp("new-text", YXHistoryStatusDelivered,
                                                     "2026-06-01 10:00:01.000");
    // The size is 5 * 2^33 = 42949672960 bytes, beyond 32 bits, so a size cut short on its way to
    // or from the file would show in the comparison. The caption goes into a column that step 7
    // added.
    store
        .addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldchatID_msgStatus_caption_groupStatusType(
            "new-photo", "key/photo", "+4410", "", "2026-06-01 10:00:02.000",
            YXHistoryDirectionIncoming, YXHistoryStatusReceived, YXTransferStatusDownloadPending,
            "p.jpg", "p.jpg", std::int64_t{5} << 33, "image/jpeg", "t.jpg",
            YXTransferStatusDownloaded, "", YXMsgStatusForwarded, "a caption", 0);
    // Seven decimals and a negative longitude, so lost precision or a lost sign would show.
    store
        .addHistoryRecord_sentToNumber_forLocation_latpos_lonpos_memberNumber_timestamp_direction_status_groupStatusType(
            "new-loc", "+4410", "{loc}", 12.3456789, -45.1234564, "", "2026-06-01 10:00:03.000",
            YXHistoryDirectionOutgoing, YXHistoryStatusSent, 0);
}

class StoreSchemaTest : public StoreFixture {};

// ---- New file

TEST_F(StoreSchemaTest, NewFileHasEveryTableInOrderAndStoresTheVersion) {
    auto store = openStore();
    // A new file is created in its current shape and gets the current version at once. When a step
    // is added, this number and the other 11.0f expectations in these tests move with it.
    EXPECT_EQ(std::optional<float>(11.0f), settings->databaseVersion());
    EXPECT_EQ(std::optional<bool>(true), settings->readReceipts());
    // Unset differs from both other outcomes: opening an existing file sets it to true or false,
    // depending on the version stored.
    EXPECT_EQ(std::nullopt, settings->passwordSHA())
        << "a new file leaves the password-hash setting alone";

    // A second connection reads the file itself, so the checks do not depend on what the store
    // says about its own tables.
    RawDb db(dbPath());
    for (const auto& t : kTables) EXPECT_FALSE(db.columns(t).empty()) << t;
    // Compared as a list, so the order counts as well. This is the order of a newly created table;
    // a migrated one has the same names in another order and is compared through columnSet
    // instead.
    EXPECT_EQ((std::vector<std::string>{"recordID",
                                        "remoteNumber",
                                        "memberNumber",
                                        "recordType",
                                        "direction",
                                        "messageID",
                                        "data",
                                        "status",
                                        "latpos",
                                        "lonpos",
                                        "startTime",
                                        "deliveredTime",
                                        "endTime",
                                        "transferStatus",
                                        "localPath",
                                        "fileName",
                                        "fileSize",
                                        "contentType",
                                        "thumbnail",
                                        "thumbnailStatus",
                                        "msgStatus",
                                        "oldChatID",
                                        "caption",
                                        "captionContentType",
                                        "recordingFlag",
                                        "missedCallCountStatus",
                                        "groupStatus",
                                        "replyRemoteNumber",
                                        "replyData",
                                        "replyThumbnail",
                                        "replyRecordType",
                                        "replyDirection",
                                        "starChat",
                                        "dissappearTime",
                                        "userMentionData",
                                        "mobileNumber",
                                        "email",
                                        "destinationDIDNumber"}),
              db.columns("history"));
    EXPECT_EQ((std::vector<std::string>{"number", "name", "statusText", "profileImage", "type",
                                        "downloadStatus", "contactStatus", "groupStatus",
                                        "syncStatus", "profileSyncStatus", "blockedStatus",
                                        "nativecontactname", "muteStatus", "favourite", "pinChat",
                                        "sipusername", "mobileNumber", "email", "favouriteName"}),
              db.columns("contacts"));
    EXPECT_EQ((std::vector<std::string>{"remoteNumber", "pinChatOption", "archiveChatOption",
                                        "muteOption", "groupStatus", "muteExpiryTime", "timestamp",
                                        "wallpaperImage", "pinChatUpdatedTime"}),
              db.columns("chatAction"));
}

// ---- The version decision on an existing file

struct DecisionCase {
    // Used as the trace label, so a failed expectation in the loop tells which case it belongs to.
    const char* name;
    // Empty means that no version is ever written to the settings, which is a different case from
    // a low number such as 0.5.
    std::optional<float> stored;
    // Serves two checks: the answer of isUpgradeNeeded before the open, and whether the version
    // becomes 11 or stays as stored.
    bool migrates;
    // Expected after the open. It is false just for a file with a stored version below 11; a file
    // without a version, a current one and a newer one end with true.
    std::optional<bool> passwordSHA;
    // Expected after the open. Empty means the open left the setting alone, as it does when there
    // is nothing to upgrade.
    std::optional<bool> readReceipts;
};

// Two stores open the same folder in turn. The first creates the file, the second gets new
// settings holding the version of the case, so the stored version alone drives the outcome and not
// the shape of the file.
TEST_F(StoreSchemaTest, VersionDecisionOnAnExistingFile) {
    const DecisionCase cases[] = {
        // No version: nothing to migrate from, but the version is written.
        {"no version", std::nullopt, true, true, true},
        {"version 3", 3.0f, true, false, true},
        {"version 10.5", 10.5f, true, false, true},
        {"version 0.5: below 1, no step to enter at", 0.5f, true, false, true},
        {"current", 11.0f, false, true, std::nullopt},
        {"newer", 12.0f, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each round, so no file or column is carried from one case into the next.
        TempDir folder{"yx-store"};
        {
            // A file in the current shape, so that no step has anything real to do.
            auto maker = DataStoreFactory::make(
                folder.path(), std::make_shared<MemoryStoreSettings>(), clock, &center);
            // The maker goes out of scope with this block, so the store under test opens a
            // finished file and not one still being created.
            ASSERT_TRUE(maker->openDatabaseConnection());
        }
        // Separate from the maker's settings, which already hold 11 and would turn every case into
        // the current one.
        auto s = std::make_shared<MemoryStoreSettings>();
        if (c.stored) s->setDatabaseVersion(*c.stored);
        auto store = DataStoreFactory::make(folder.path(), s, clock, &center);
        // Asked before the open, because the open stores the new version on which a later answer
        // would rest.
        EXPECT_EQ(c.migrates, store->isUpgradeNeeded());
        ASSERT_TRUE(store->openDatabaseConnection());
        EXPECT_EQ(c.passwordSHA, s->passwordSHA());
        EXPECT_EQ(c.readReceipts, s->readReceipts());
        // 3, 10.5, 0.5 and no version all end at 11. A stored 12 stays 12: a file from a newer
        // version is opened without its version being lowered.
        EXPECT_EQ(c.migrates ? std::optional<float>(11.0f) : c.stored, s->databaseVersion());
    }
}

// Without a stored version (the settings were lost) the file's columns tell
// its version, and the steps from there run.
TEST_F(StoreSchemaTest, FileWithoutVersionRunsTheStepsItsColumnsLack) {
    // The fixture's settings are left without a version here, so the missing columns of the file
    // are the one sign of its age.
    writeFileOfVersion(dbPath(), 3);
    LogCapture log;
    auto store = openStore();
    EXPECT_EQ(std::optional<float>(11.0f), settings->databaseVersion());
    // True, although steps ran: with version 3 stored in the settings the same migration would
    // have ended with false.
    EXPECT_EQ(std::optional<bool>(true), settings->passwordSHA());
    EXPECT_EQ(std::optional<bool>(true), settings->readReceipts());
    RawDb db(dbPath());
    EXPECT_EQ(1u, columnSet(db, "history").count("replyData")) << "step 3 ran";
    // No list in kStepAlters has this column, so it can only come from the store's own steps, and
    // its presence shows that the chain reached its end.
    EXPECT_EQ(1u, columnSet(db, "history").count("destinationDIDNumber")) << "and the last";
    EXPECT_TRUE(log.contains("upgradeDB: no version stored; the file is of version 3"));
    EXPECT_TRUE(log.contains("DB Ugrade completed sucessfully"));
}

// ---- Migration from every earlier version

TEST_F(StoreSchemaTest, EveryEarlierVersionMigratesAndReadsLikeANewFile) {
    // The reference: the same rows on a new file.
    TempDir freshFolder{"yx-store"};
    // Made in its current shape with no step run, this store is the measure for each migrated one
    // below.
    auto fresh = DataStoreFactory::make(freshFolder.path(), std::make_shared<MemoryStoreSettings>(),
                                        clock, &center);
    ASSERT_TRUE(fresh->openDatabaseConnection());
    {
        RawDb db(fresh->databasePath());
        // Must stay the same as the message row in writeFileOfVersion. The loop compares old-1 in
        // both stores, so a value changed in one place alone fails for all ten versions.
        db.exec(
            "INSERT INTO history (remoteNumber, recordType, direction, messageID, data, status, "
            "startTime, "
            "deliveredTime, endTime) VALUES ('+4410', 3, 1, 'old-1', 'it''s old', 4, "
            "'2025-03-04 05:06:07.890', '2025-03-04 05:06:08.000', '2025-03-04 05:06:09.000')");
    }
    writeSampleRows(*fresh);
    // Stays open across the loop, as each round reads the reference's columns and indexes through
    // it.
    RawDb freshDb(fresh->databasePath());

    // Ten is the last version that still has a step to run; 11 is the current one.
    for (int v = 1; v <= 10; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        TempDir folder{"yx-store"};
        // The file name has to be the one the store opens in its folder. With another name the
        // store would start a new file, and old-1 would not be found.
        writeFileOfVersion(folder.path() / "quelnet.sqlite", v);
        auto s = std::make_shared<MemoryStoreSettings>();
        s->setDatabaseVersion(static_cast<float>(v));
        auto store = DataStoreFactory::make(folder.path(), s, clock, &center);
        ASSERT_TRUE(store->openDatabaseConnection());

        EXPECT_EQ(std::optional<float>(11.0f), s->databaseVersion());
        // Migrating from a stored version turns password hashing off, whichever step the chain
        // starts at.
        EXPECT_EQ(std::optional<bool>(false), s->passwordSHA());
        EXPECT_EQ(std::optional<bool>(true), s->readReceipts());

        RawDb db(store->databasePath());
        for (const auto& t : kTables) EXPECT_EQ(columnSet(freshDb, t), columnSet(db, t)) << t;
        // The history indexes too, those on columns a step added included.
        const char* indexes =
            "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
            "AND tbl_name = 'history' AND name NOT LIKE 'sqlite%' ORDER BY name)";
        // The inner query sorts the names, so the joined strings can be compared directly. Names
        // starting with sqlite are left out: those are the indexes SQLite makes by itself, such as
        // the one behind the UNIQUE messageID.
        EXPECT_EQ(freshDb.value(indexes), db.value(indexes));
        // An empty column list means the table is gone. For versions 1 and 2 this checks the drop;
        // later files never had the table.
        EXPECT_TRUE(db.columns("muteAction").empty());
        EXPECT_TRUE(db.columns("userSettings").empty());
        // The name the old table bears while step 4 rebuilds chatAction; it must not outlive the
        // step.
        EXPECT_TRUE(db.columns("chatAction_old").empty());
        // The conversation setting was carried over.
        EXPECT_EQ("1|0|1|0|1234",
                  db.value("SELECT pinChatOption, archiveChatOption, muteOption, groupStatus, "
                           "muteExpiryTime FROM chatAction WHERE remoteNumber = '+4410'"));

        // Written after the migration through the store's own calls, so the loop below checks that
        // the migrated columns can be written and read, and not just that they exist.
        writeSampleRows(*store);
        for (const char* id : {"old-1", "new-text", "new-photo", "new-loc"}) {
            SCOPED_TRACE(id);
            auto expected = fresh->getHistoryRecordByID(id);
            auto actual = store->getHistoryRecordByID(id);
            // Both pointers are dereferenced next, so a missing row has to end the test here.
            ASSERT_TRUE(expected && actual);
            // The two stores live in different folders, so each record is described against the
            // folder of its own store.
            EXPECT_EQ(describeHistory(*expected, fresh->dataFolder()),
                      describeHistory(*actual, store->dataFolder()));
        }
    }
}

TEST_F(StoreSchemaTest, ColumnThatAlreadyExistsIsLoggedAndLaterStepsStillRun) {
    // A file of version 3 has been through steps 1 and 2, so step 3 with its five reply columns is
    // the first to run.
    writeFileOfVersion(dbPath(), 3);
    {
        RawDb db(dbPath());
        db.exec("ALTER TABLE history ADD COLUMN replyData TEXT");  // as if step 3 had half run
    }
    // Stored before the open, so the chain starts at step 3 by the version and not by looking at
    // the columns, one of which is already there.
    settings->setDatabaseVersion(3.0f);
    LogCapture log;
    auto store = openStore();
    EXPECT_TRUE(log.contains("upgradeDB ERROR: 1 1 Msg : duplicate column name: replyData"));
    RawDb db(dbPath());
    const auto cols = columnSet(db, "history");
    // replyDirection comes after the duplicate within step 3, starChat from step 4 and msgStatus
    // from step 7. So one refused ALTER stops neither the rest of its step nor the steps after it.
    for (const char* c : {"replyDirection", "starChat", "msgStatus", "destinationDIDNumber"}) {
        EXPECT_EQ(1u, cols.count(c)) << c;
    }
}

// A step that does not commit is undone whole and ends the chain; the version
// stays where that step starts, and the next open runs the step again.
TEST_F(StoreSchemaTest, FailedStepKeepsItsVersionAndRunsAgainAtTheNextOpen) {
    // Leaves out muteExpiryTime, so the expected value has four parts, 1|0|1|0, and not the five
    // of the other tests.
    const std::string kChatActionSettings =
        "SELECT pinChatOption, archiveChatOption, muteOption, groupStatus FROM chatAction WHERE "
        "remoteNumber = '+4410'";
    struct Case {
        const char* name;
        // Both the version of the file and the number of the step that is made to fail, since the
        // chain starts at the stored version.
        int version;
        // Breaks the file before the first open; may hand back something that
        // keeps the fault alive during it (another connection).
        std::function<std::unique_ptr<RawDb>(const std::filesystem::path&)> breakIt;
        // Mends the cause before the second open.
        std::function<void(const std::filesystem::path&, std::unique_ptr<RawDb>&)> mend;
        // One value for both checks: neither the undone step nor the later successful run may
        // change the conversation's settings.
        const char* chatActionSettings;  // of '+4410', before and after
    };
    const Case cases[] = {
        {"the commit finds the file in use by another reader", 10,
         [](const std::filesystem::path& path) {
             auto reader = std::make_unique<RawDb>(path);
             // BEGIN alone takes no lock in SQLite; the transaction takes its read lock at the
             // first SELECT. That lock lasts until COMMIT, and in rollback-journal mode another
             // connection can write its changes but cannot commit them while it is held.
             reader->exec("BEGIN");
             EXPECT_EQ("1", reader->value("SELECT count(*) FROM history"));  // holds a read lock
             return reader;
         },
         [](const std::filesystem::path&, std::unique_ptr<RawDb>& reader) {
             // Ends the read transaction, and with it the lock, before the connection is given up.
             reader->exec("COMMIT");
             reader.reset();
         },
         "1|0|1|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder{"yx-store"};
        const auto path = folder.path() / "quelnet.sqlite";
        writeFileOfVersion(path, c.version);
        // Has to stay alive through the first open: the lock belongs to this connection, and
        // without it the step would commit and the case would test nothing.
        auto holder = c.breakIt(path);
        auto s = std::make_shared<MemoryStoreSettings>();
        s->setDatabaseVersion(static_cast<float>(c.version));
        {
            LogCapture log;
            // A short wait of 50 ms. The reader keeps its lock for the whole open, so waiting
            // longer would slow the test without changing the result.
            auto store = DataStoreFactory::make(folder.path(), s, clock, &center,
                                                std::chrono::milliseconds(50));
            // A failed migration does not fail the open. The caller gets a usable store on the old
            // shape and learns of the failure from the log and the unchanged version.
            EXPECT_TRUE(store->openDatabaseConnection()) << "opens with what it has";
            EXPECT_TRUE(log.contains("upgradeDB ERROR: migration step " +
                                     std::to_string(c.version) + " did not complete"));
            EXPECT_FALSE(log.contains("DB Ugrade completed sucessfully"));
        }
        // Still 10, and not 11: the version may move only with a step that committed, or the next
        // open would skip the step.
        EXPECT_EQ(std::optional<float>(static_cast<float>(c.version)), s->databaseVersion());
        {
            RawDb db(path);
            const auto history = columnSet(db, "history");
            EXPECT_EQ(0u, history.count("destinationDIDNumber")) << "no later step ran";
            // starChat comes with step 4. A file of version 10 had it before the open and must
            // keep it; for a case at version 4 or below the undone step or the missing later ones
            // would leave it out.
            EXPECT_EQ(c.version > 4 ? 1u : 0u, history.count("starChat"))
                << "the failed step was undone whole";
            EXPECT_TRUE(db.columns("chatAction_old").empty());
            EXPECT_EQ(c.chatActionSettings, db.value(kChatActionSettings));
        }

        c.mend(path, holder);
        // The same folder and the same settings, so this open finds version 10 and runs the step
        // again, now with the lock gone.
        auto store = DataStoreFactory::make(folder.path(), s, clock, &center);
        ASSERT_TRUE(store->openDatabaseConnection());
        EXPECT_EQ(std::optional<float>(11.0f), s->databaseVersion());
        RawDb db(path);
        for (const char* col :
             {"starChat", "dissappearTime", "mobileNumber", "destinationDIDNumber"})
            EXPECT_EQ(1u, columnSet(db, "history").count(col)) << col;
        // Every row kept: the message and the conversation setting.
        EXPECT_EQ((std::vector<std::string>{"old-1|it's old|4|2025-03-04 05:06:07.890"}),
                  db.rows("SELECT messageID, data, status, startTime FROM history"));
        EXPECT_EQ(c.chatActionSettings, db.value(kChatActionSettings));
    }
}

// Step 4 rebuilds chatAction from what older files really hold. A file whose
// table lacks settings columns, or that keeps a chatAction_old from an
// interrupted migration, reaches the current version; one whose rows cannot go
// into the new table keeps its chatAction as it was, and the later steps run all
// the same. Either way messages are stored and read afterwards.
TEST_F(StoreSchemaTest, OlderChatActionShapesStillReachTheCurrentVersion) {
    struct Case {
        const char* name;
        // Applied on top of a file of version 4, so step 4, which rebuilds chatAction, is the
        // first step to meet the changed table.
        std::vector<std::string> shape;  // run on a version-4 file before the open
        // Pin, archive, mute, group status and mute expiry, joined by bars. In the first case the
        // missing archiveChatOption takes the new table's default 0, while muteExpiryTime has no
        // default and reads <null>.
        const char* settings;            // of '+4410' after the open
        // False where the copy was refused and the old table stayed in place. It is checked
        // through wallpaperImage, a column the old shape lacks.
        bool rebuilt;                    // chatAction has its current columns
    };
    // In the second case the leftover holds +4499 and the live table +4410, so the values must
    // come from chatAction and not from the leftover. In the third, two rows share +4410, which
    // the keyless table allows but the new table's primary key refuses.
    const Case cases[] = {
        {"a table without muteExpiryTime and archiveChatOption",
         {"DROP TABLE chatAction",
          "CREATE TABLE chatAction (remoteNumber TEXT PRIMARY KEY NOT NULL, pinChatOption "
          "INTEGER, muteOption INTEGER, groupStatus INTEGER)",
          "INSERT INTO chatAction VALUES ('+4410', 1, 1, 0)"},
         "1|0|1|0|<null>",
         true},
        {"a chatAction_old left by an interrupted migration",
         {"CREATE TABLE chatAction_old (remoteNumber TEXT, pinChatOption INTEGER)",
          "INSERT INTO chatAction_old VALUES ('+4499', 1)"},
         "1|0|1|0|1234",
         true},
        {"rows that the new table refuses (no key)",
         {"DROP TABLE chatAction",
          "CREATE TABLE chatAction (remoteNumber TEXT, pinChatOption INTEGER, archiveChatOption "
          "INTEGER, muteOption INTEGER, groupStatus INTEGER, muteExpiryTime INTEGER)",
          "INSERT INTO chatAction VALUES ('+4410', 1, 0, 1, 0, 1234)",
          "INSERT INTO chatAction VALUES ('+4410', 0, 0, 0, 0, 0)"},
         "1|0|1|0|1234",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder{"yx-store"};
        const auto path = folder.path() / "quelnet.sqlite";
        writeFileOfVersion(path, 4);
        {
            RawDb db(path);
            for (const auto& sql : c.shape) db.exec(sql);
        }
        auto s = std::make_shared<MemoryStoreSettings>();
        s->setDatabaseVersion(4.0f);
        LogCapture log;
        auto store = DataStoreFactory::make(folder.path(), s, clock, &center);
        ASSERT_TRUE(store->openDatabaseConnection());
        // Reached in the third case as well. A rebuild that is refused counts as done and the
        // version moves on, unlike a step whose commit fails, which holds the version back.
        EXPECT_EQ(std::optional<float>(11.0f), s->databaseVersion());
        EXPECT_TRUE(log.contains("DB Ugrade completed sucessfully"));

        RawDb db(path);
        const auto history = columnSet(db, "history");
        // The first two columns belong to step 4 itself, so they must arrive even where that step
        // had to leave chatAction alone.
        for (const char* col : {"starChat", "dissappearTime", "userMentionData", "msgStatus",
                                "mobileNumber", "destinationDIDNumber"})
            EXPECT_EQ(1u, history.count(col)) << col;
        EXPECT_TRUE(db.columns("chatAction_old").empty());
        EXPECT_EQ(c.rebuilt, columnSet(db, "chatAction").count("wallpaperImage") == 1);
        // The third case keeps both of its rows for +4410. Ordering by rowid and taking one picks
        // the row inserted first, 1|0|1|0|1234, and makes the result the same at each run.
        const auto settings = db.rows(
            "SELECT pinChatOption, archiveChatOption, muteOption, groupStatus, muteExpiryTime "
            "FROM chatAction WHERE remoteNumber = '+4410' ORDER BY rowid LIMIT 1");
        EXPECT_EQ(std::vector<std::string>{c.settings}, settings);

        // The reply in these rows refers to old-1, which writeFileOfVersion put into the file.
        writeSampleRows(*store);
        auto row = store->getHistoryRecordByID("new-text");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->data(), "hello");
        auto old = store->getHistoryRecordByID("old-1");
        ASSERT_TRUE(old);
        EXPECT_EQ(old->data(), "it's old");
    }
}

TEST_F(StoreSchemaTest, UnopenableFileFailsAndOperationsReturnEmptyResults) {
    // SQLite cannot open a directory as a database, so this makes the open fail without depending
    // on file permissions.
    std::filesystem::create_directories(dbPath());  // a folder where the file should be
    auto store = DataStoreFactory::make(documents(), settings, clock, &center);
    LogCapture log;
    EXPECT_FALSE(store->openDatabaseConnection());
    EXPECT_TRUE(log.contains("ERROR: DataStore open db failed"));
    // From here on the store has no open database. Each call has to come back with its value for
    // nothing found: -1 for a status, so that it cannot be taken for a real one, false, or a null
    // pointer.
    EXPECT_EQ(-1, store->chatStatusForMessageID("x"));
    EXPECT_FALSE(store->isHistoryRecordExists("x"));
    EXPECT_EQ(nullptr, store->getHistoryRecordByID("x"));
    (void)store->historyRecord_updateStatus_timestamp("x", 2,
                                                      "2026-01-01 00:00:00.000");  // no crash
}

TEST_F(StoreSchemaTest, SharedInstanceOpensOnceInTheDocumentsFolder) {
    // Folder and settings have to be in place before the first sharedInstance call, because that
    // call creates the store and opens the file with them.
    yx::platform::Paths::setDocuments(documents());
    setSharedStoreSettings(settings);
    YXDataStore* seen[2] = {nullptr, nullptr};
    // Two threads ask at once, so the creation itself is contended. Each writes its own array slot
    // and both are joined before the slots are read, so the test adds no race of its own.
    std::thread a([&] { seen[0] = &YXDataStore::sharedInstance(); });
    std::thread b([&] { seen[1] = &YXDataStore::sharedInstance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    // This is a later call, and it still gives the store opened in the folder set above.
    EXPECT_EQ(dbPath(), YXDataStore::sharedInstance().databasePath());
    EXPECT_TRUE(std::filesystem::exists(dbPath())) << "opened by the first call";
    EXPECT_EQ(std::optional<float>(11.0f), settings->databaseVersion());
}

TEST_F(StoreSchemaTest, VersionIsKeptInTheUserSettingsAsAFloat) {
    auto defaults = std::make_shared<yx::MemoryDefaults>();
    // The defaults are static state behind YXSettings and must be set before the first read. Any
    // UserSettingsStoreSettings then sees the same values, which is why the one below can check
    // what the store wrote through another.
    YXSettings::setDefaults(defaults);
    UserSettingsStoreSettings userSettings;
    EXPECT_EQ(std::nullopt, userSettings.databaseVersion());
    {
        auto store = DataStoreFactory::make(
            documents(), std::make_shared<UserSettingsStoreSettings>(), clock, &center);
        ASSERT_TRUE(store->openDatabaseConnection());
    }
    EXPECT_EQ(std::optional<float>(11.0f), userSettings.databaseVersion());
    EXPECT_TRUE(YXSettings::getReadReceiptsPrivacyControl());
    // Reads the raw entry under its key, past both settings classes, to check the kind that is
    // really stored: a Double, although the store's interface hands out a float.
    const auto stored = defaults->objectForKey("DBVersion");
    ASSERT_TRUE(stored);
    EXPECT_EQ(yx::Value::Kind::Double, stored->kind());

    // A later start with an old version migrates and turns password hashing off.
    YXSettings::setDBVersion(9.0);
    // Switched on first, so that the false found after the open can only come from the migration.
    // The file already has the current shape, so columns that the steps from 9 on want to add may
    // be there already, and that does not stop them.
    YXSettings::enablePasswordSHA(true);
    auto store = DataStoreFactory::make(documents(), std::make_shared<UserSettingsStoreSettings>(),
                                        clock, &center);
    ASSERT_TRUE(store->openDatabaseConnection());
    EXPECT_FALSE(YXSettings::isPasswordSHAEnabled());
    EXPECT_EQ(std::optional<double>(11.0), YXSettings::getDBVersion());
}

TEST_F(StoreSchemaTest, StatusGroupCreationDate) {
    auto store = openStore();
    // With no group in the file there is no date, and the answer is empty rather than some default
    // date.
    EXPECT_EQ(std::nullopt, store->getStatusGroupCreationDate());
    RawDb db(dbPath());
    db.exec(
        "INSERT INTO contactGroups (groupID, name, groupStatus, creationTime) VALUES "
        "('g1', 'status', 2, '2024-05-06 07:08:09.010')");
    // The date goes from text to a time value and back, so the milliseconds .010 have to survive
    // both ways.
    EXPECT_EQ("2024-05-06 07:08:09.010", showDate(store->getStatusGroupCreationDate()));
}

}  // namespace
}  // namespace yx::store::test
