// What the store does when its file cannot be written or read: a reader
// elsewhere, a write that fails, a damaged file, lost settings.

#include <YXNotifications.h>
#include <yx/RunLoop.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "store/StoreFixture.h"
#include "support/ChildProcess.h"
#include "support/ChildWithLog.h"

namespace yx::store::test {
namespace {

class StoreDurabilityTest : public StoreFixture {
  protected:
    bool insertText(YXDataStore& s, const std::string& id) {
        return s
            .addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, "+1555", "text " + id, "", "2026-01-01 00:00:00.000",
                YXHistoryDirectionIncoming, YXHistoryStatusReceived, 0);
    }
    std::string countOf(const std::string& id) {
        RawDb db(dbPath());
        return db.value("SELECT count(*) FROM history WHERE messageID = '" + id + "'");
    }
};

// Another process reading the file (a backup, the host's own reader) holds a
// read transaction past the busy timeout: the store's writes still go in.
TEST_F(StoreDurabilityTest, AReaderElsewhereNeverMakesAWriteFail) {
    busyTimeout = std::chrono::milliseconds(50);
    auto store = openStore();
    ASSERT_TRUE(insertText(*store, "before"));
    {
        RawDb reader(dbPath());
        reader.exec("BEGIN");
        ASSERT_EQ("1", reader.value("SELECT count(*) FROM history"));
        LogCapture log;
        EXPECT_TRUE(insertText(*store, "during"));
        (void)store->historyRecord_updateStatus_timestamp("during", YXHistoryStatusViewed,
                                                          "2026-01-01 00:00:01.000");
        EXPECT_FALSE(log.contains("database is locked"));
        EXPECT_EQ(0u, store->busyWaitCount()) << "nothing waited for the reader";
        EXPECT_EQ("1", reader.value("SELECT count(*) FROM history")) << "the reader's snapshot";
        reader.exec("COMMIT");
    }
    EXPECT_EQ("1", countOf("during"));
    EXPECT_EQ(YXHistoryStatusViewed, store->chatStatusForMessageID("during"));
}

// A write that fails reports it; an id already stored is reported stored.
TEST_F(StoreDurabilityTest, InsertsReportWhetherTheRowIsStored) {
    busyTimeout = std::chrono::milliseconds(20);
    auto store = openStore();
    ASSERT_TRUE(insertText(*store, "a"));
    EXPECT_TRUE(insertText(*store, "a")) << "already there: stored";
    {
        RawDb writer(dbPath());
        writer.exec("BEGIN IMMEDIATE");  // another writer holds the file past the timeout
        LogCapture log;
        EXPECT_FALSE(insertText(*store, "b"));
        EXPECT_FALSE(
            store
                ->addHistoryRecord_sentPhoto_toNumber_fromNumber_timestamp_direction_status_transferStatus_localPath_fileName_fileSize_contentType_thumbnailKey_thumbnailStatus_oldchatID_msgStatus_caption_groupStatusType(
                    "p", "key", "+1555", "", "2026-01-01 00:00:00.000", YXHistoryDirectionIncoming,
                    YXHistoryStatusReceived, 0, "", "p.jpg", 1, "image/jpeg", "", 0, "", 0, "", 0));
        EXPECT_FALSE(
            store
                ->addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
                    "s", "+1555", "sms", "", "2026-01-01 00:00:00.000", YXHistoryDirectionIncoming,
                    YXHistoryStatusReceived, 0));
        EXPECT_TRUE(log.contains("database is locked"));
        EXPECT_EQ(store->busyWaitCount(), 1u) << "one wait for the writer, not one per insert";
        writer.exec("ROLLBACK");
    }
    EXPECT_TRUE(insertText(*store, "b"));
    EXPECT_EQ("1", countOf("b"));
}

// A full disk: the file may not grow past its size.
TEST_F(StoreDurabilityTest, AFullDiskIsReportedAndTheStoreWritesAgainAfter) {
    auto store = openStore();
    ASSERT_TRUE(insertText(*store, "first"));
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    bool stored = true;
    {
        rlimit small = saved;
        small.rlim_cur = 1024;  // below one page of the log
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
        LogCapture log;
        stored = insertText(*store, std::string(8192, 'x'));
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &saved));
    }
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(insertText(*store, "after"));
    EXPECT_EQ("1", countOf("after"));
    EXPECT_EQ("0", countOf(std::string(8192, 'x')));
}

// ---- A damaged file at open

void truncateToHalf(const std::filesystem::path& p) {
    std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
}
void garbleHeader(const std::filesystem::path& p) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(100, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST_F(StoreDurabilityTest, ADamagedFileIsSetAsideAndANewOneMade) {
    struct Case {
        const char* name;
        void (*damage)(const std::filesystem::path&);
    };
    const Case cases[] = {{"cut to half", truncateToHalf}, {"garbage header", garbleHeader}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder{"yx-store"};
        const auto file = folder.path() / "quelnet.sqlite";
        {
            auto s = DataStoreFactory::make(folder.path(), settings, clock, &center);
            ASSERT_TRUE(s->openDatabaseConnection());
            for (int i = 0; i < 400; ++i) ASSERT_TRUE(insertText(*s, "m" + std::to_string(i)));
        }
        std::string original;
        {
            c.damage(file);
            std::ifstream in(file, std::ios::binary);
            original.assign(std::istreambuf_iterator<char>(in), {});
        }

        LogCapture log;
        auto s = DataStoreFactory::make(folder.path(), settings, clock, &center);
        ASSERT_TRUE(s->openDatabaseConnection());

        // The store opens while the client is built, before the host observes
        // anything: the news waits for the main queue, and the store keeps it.
        std::vector<std::string> asidePaths;
        auto token = center.addObserver(
            kYXDataStoreResetNotification, [&](const yx::platform::Notification& n) {
                asidePaths.push_back(
                    yx::getString(n.userInfo, kYXDataStoreSetAsidePath).value_or(""));
            });
        ASSERT_TRUE(yx::platform::RunLoop::main().runUntil([&] { return !asidePaths.empty(); }));
        center.removeObserver(token);

        ASSERT_EQ(1u, asidePaths.size()) << "the host is told";
        const std::filesystem::path aside = asidePaths[0];
        EXPECT_EQ(std::optional<std::string>(aside.string()), s->setAsidePath());
        EXPECT_EQ(folder.path(), aside.parent_path());
        EXPECT_EQ(0u, aside.filename().string().rfind("quelnet.sqlite.damaged-", 0));
        std::ifstream in(aside, std::ios::binary);
        EXPECT_EQ(original, std::string(std::istreambuf_iterator<char>(in), {}))
            << "kept as it was";
        EXPECT_TRUE(log.contains("openDatabaseConnection ERROR: the file " + file.string() +
                                 " cannot be read as a database; set aside as " + aside.string() +
                                 ", and a new file is made"));

        // The new file works: a text gets its row.
        EXPECT_FALSE(s->isHistoryRecordExists("m1"));
        EXPECT_TRUE(insertText(*s, "new"));
        EXPECT_TRUE(s->isHistoryRecordExists("new"));
    }
}

// The default host set-up: the SDK's own main thread runs the main queue, and
// may run the reset's news before the host's first observer is added (the
// store opens while sharedInstance() builds the client). The first observer of
// it still gets it, on the main queue, once; a later one does not.
TEST_F(StoreDurabilityTest, TheResetReachesTheFirstObserverAddedAfterTheMainQueueRanIt) {
    // The SDK's main thread starts only where no thread has run the main queue.
    YX_RUN_IN_A_PROCESS_OF_ITS_OWN();
    {
        auto s = openStore();
        ASSERT_TRUE(insertText(*s, "m"));
    }
    garbleHeader(dbPath());
    yx::platform::RunLoop::startMainThreadIfNeeded();
    // Whether everything posted to the main queue before the call has run.
    const auto mainQueueRan = [] {
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        yx::platform::RunLoop::main().post([ran] { ran->set_value(); });
        return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    ASSERT_TRUE(mainQueueRan()) << "the SDK's main thread runs the main queue";
    auto s = openStore();
    ASSERT_TRUE(s->setAsidePath());
    ASSERT_TRUE(mainQueueRan());  // the news has run with nobody observing it

    std::mutex m;
    std::vector<std::string> first, second;
    bool onMain = true;
    const auto observer = [&](std::vector<std::string>& seen) {
        return [&](const yx::platform::Notification& n) {
            std::lock_guard lock(m);
            onMain = onMain && yx::platform::RunLoop::main().isCurrent();
            seen.push_back(yx::getString(n.userInfo, kYXDataStoreSetAsidePath).value_or(""));
        };
    };
    const auto a = center.addObserver(kYXDataStoreResetNotification, observer(first));
    EXPECT_TRUE(mainQueueRan());
    const auto b = center.addObserver(kYXDataStoreResetNotification, observer(second));
    EXPECT_TRUE(mainQueueRan());
    center.removeObserver(a);
    center.removeObserver(b);

    std::lock_guard lock(m);
    EXPECT_EQ(first, std::vector<std::string>{*s->setAsidePath()});
    EXPECT_TRUE(second.empty()) << "held for the first observer only";
    EXPECT_TRUE(onMain);
}

// A reset replaces the file, not the user's settings: they live elsewhere, and
// only a file that never existed starts with read receipts on.
TEST_F(StoreDurabilityTest, AResetKeepsEverySetting) {
    struct Case {
        const char* name;
        bool damaged;  // else: there was no file
        std::optional<bool> readReceipts;
    };
    const Case cases[] = {{"damaged file", true, false}, {"no file", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder{"yx-store"};
        auto kept = std::make_shared<MemoryStoreSettings>();
        if (c.damaged) {
            auto s = DataStoreFactory::make(folder.path(), kept, clock, &center);
            ASSERT_TRUE(s->openDatabaseConnection());
            ASSERT_TRUE(insertText(*s, "m"));
        }
        kept->setReadReceiptsPrivacyControl(false);
        kept->enablePasswordSHA(false);
        kept->setStatusPrivacy(2);
        if (c.damaged) garbleHeader(folder.path() / "quelnet.sqlite");

        auto s = DataStoreFactory::make(folder.path(), kept, clock, &center);
        ASSERT_TRUE(s->openDatabaseConnection());
        EXPECT_EQ(c.damaged, s->setAsidePath().has_value());
        EXPECT_EQ(c.readReceipts, kept->readReceipts());
        EXPECT_EQ(std::optional<bool>(false), kept->passwordSHA());
        EXPECT_EQ(2, kept->statusPrivacy());
        EXPECT_EQ(std::optional<float>(DB_VERSION), kept->databaseVersion());
    }
}

// A readable file is never set aside: an empty one, one of a newer schema.
TEST_F(StoreDurabilityTest, AReadableFileIsKept) {
    {
        auto s = openStore();
        ASSERT_TRUE(insertText(*s, "kept"));
    }
    {
        RawDb db(dbPath());
        db.exec("ALTER TABLE history ADD COLUMN laterColumn TEXT");
        db.exec("CREATE TABLE laterTable (x)");
    }
    settings->setDatabaseVersion(12.0f);
    bool told = false;
    auto token = center.addObserver(kYXDataStoreResetNotification,
                                    [&](const yx::platform::Notification&) { told = true; });
    auto s = openStore();
    center.removeObserver(token);
    EXPECT_FALSE(told);
    EXPECT_TRUE(s->isHistoryRecordExists("kept"));
}

// ---- The version of a file whose settings were lost

// A version-6 file and settings that hold no version: the file's own columns
// give its version, and the steps from there run.
TEST_F(StoreDurabilityTest, AFileWithoutStoredVersionIsMigratedFromWhatItHolds) {
    std::filesystem::create_directories(documents());
    {
        RawDb db(dbPath());
        for (std::size_t i = 0; i < 10; ++i) db.exec(kMigratedHistory[i]);  // up to step 5
        db.exec(
            "INSERT INTO history (remoteNumber, recordType, direction, messageID, data, status) "
            "VALUES ('+1555', 3, 1, 'old', 'old text', 4)");
        const auto columns = db.columns("history");
        ASSERT_EQ(columns.end(), std::find(columns.begin(), columns.end(), "groupStatus"))
            << "a version-6 history";
    }
    ASSERT_FALSE(settings->databaseVersion());
    auto store = openStore();

    EXPECT_TRUE(insertText(*store, "new"));
    auto old = store->getHistoryRecordByID("old");
    ASSERT_TRUE(old);
    EXPECT_EQ("old text", old->data().value_or(""));
    EXPECT_EQ(std::optional<float>(DB_VERSION), settings->databaseVersion());
    RawDb db(dbPath());
    EXPECT_EQ("11", db.value("PRAGMA user_version")) << "kept inside the file too";

    // Settings lost again: the version kept in the file is taken, nothing runs again.
    store.reset();
    settings = std::make_shared<MemoryStoreSettings>();
    LogCapture log;
    store = openStore();
    EXPECT_TRUE(log.contains("upgradeDB: no version stored; the file is of version 11"));
    EXPECT_EQ(std::optional<float>(DB_VERSION), settings->databaseVersion());
}

// A file a later version of the SDK wrote keeps the version it tells, in the
// file and in the settings, also when the settings were lost.
TEST_F(StoreDurabilityTest, ALaterFilesVersionIsNeverLowered) {
    struct Case {
        const char* name;
        std::optional<float> stored;
    };
    const Case cases[] = {{"settings lost", std::nullopt}, {"settings kept", 12.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings = std::make_shared<MemoryStoreSettings>();
        {
            auto s = openStore();
            ASSERT_TRUE(insertText(*s, "kept"));
        }
        {
            RawDb db(dbPath());
            db.exec("PRAGMA user_version = 12");
        }
        settings = std::make_shared<MemoryStoreSettings>();
        if (c.stored) settings->setDatabaseVersion(*c.stored);
        auto s = openStore();
        EXPECT_TRUE(s->isHistoryRecordExists("kept"));
        EXPECT_EQ(std::optional<float>(12.0f), settings->databaseVersion());
        s.reset();
        RawDb db(dbPath());
        EXPECT_EQ("12", db.value("PRAGMA user_version"));
    }
}

// A clean exit folds the write-ahead log into the file: a copy of the file
// alone holds every row, and the log is left empty.
TEST_F(StoreDurabilityTest, ACleanExitLeavesEveryRowInTheFileItself) {
    constexpr int kRows = 500;
    const std::string log = (dir.path() / "child.log").string();
    const pid_t pid = yx::test::startWithLog(
        {YX_STORE_WRITERS_AT_EXIT, documents().string(), "rows", std::to_string(kRows)}, log);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << yx::test::fileText(log);

    const auto copy = dir.path() / "copy.sqlite";
    std::filesystem::copy_file(dbPath(), copy);
    RawDb db(copy);
    EXPECT_EQ(std::to_string(kRows), db.value("SELECT count(*) FROM history"));
    std::error_code ec;
    const auto wal = std::filesystem::path(dbPath().string() + "-wal");
    EXPECT_TRUE(!std::filesystem::exists(wal, ec) || std::filesystem::file_size(wal, ec) == 0);
}

}  // namespace
}  // namespace yx::store::test
