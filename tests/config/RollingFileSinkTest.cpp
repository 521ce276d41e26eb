/*
 * Drives the rolling log sink with a clock that the tests move by hand, then compares the folder's
 * files, sizes, modes and contents with what is expected. The fixture's options() point a sink at
 * a Logs folder in a temporary directory and at now_ as its time. Files of earlier runs are
 * planted under names from fileNameFor, the same function that builds most expected paths; since
 * they are all created on disk during the test, their age lies in the name alone.
 */
#include "config/RollingFileSink.h"

#include "config/ConfigTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <set>

namespace {

using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

// 2026-03-04 05:06:07.089 UTC.
const SysClock::time_point kStart = SysClock::time_point{} + 1772600767s + 89ms;

class RollingFileSinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // File names and lines are in local time: make it UTC here.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    yx::RollingFileOptions options() {
        yx::RollingFileOptions o;
        o.folder = dir_ / "Logs";
        o.applicationId = "testapp";
        // The clock reads now_ through this at each call, so a sink sees later changes of the
        // time, and it must not be used after the fixture is gone.
        o.clock = [this] { return now_; };
        return o;
    }

    // Counter 1 stands for the plain name without a number; 2 and up are added before the
    // extension.
    fs::path logPath(SysClock::time_point t, int counter = 1) const {
        return dir_ / "Logs" / yx::RollingFileSink::fileNameFor("testapp", t, counter);
    }

    // An earlier run's file of `size` bytes (sparse: only its length matters).
    fs::path oldFile(SysClock::time_point t, std::uint64_t size = 10) {
        const fs::path p = logPath(t);
        // Also makes the Logs folder, which need not exist before a sink has written.
        yx::test::writeFile(p, "");
        fs::resize_file(p, size);
        return p;
    }

    std::vector<fs::path> files(const yx::RollingFileSink& sink) const {
        return sink.logFilePaths();
    }

    yx::test::TempDir dir_{"yx-logs"};
    // Stands still until a test moves it, so writes without a step in between carry the same time.
    SysClock::time_point now_ = kStart;
};

TEST_F(RollingFileSinkTest, NamesFilesAfterCreationTimeAndStampsEachLine) {
    yx::RollingFileSink sink(options());
    EXPECT_FALSE(fs::exists(dir_ / "Logs"));  // nothing until the first message

    sink.write("::VUDEVE:: Initialisation Start");
    // 07.089 plus 1.5 seconds is 08.589: the second line carries the new time, while the file
    // keeps the name of its creation.
    now_ += 1500ms;
    sink.write("Transaction ID Generator Initialized");

    const fs::path expected = dir_ / "Logs" / "testapp 2026-03-04--05-06-07-089.log";
    EXPECT_EQ(files(sink), std::vector<fs::path>{expected});
    EXPECT_EQ(sink.currentFile(), expected);
    EXPECT_EQ(yx::test::readFile(expected),
              "2026/03/04 05:06:07:089  ::VUDEVE:: Initialisation Start\n"
              "2026/03/04 05:06:08:589  Transaction ID Generator Initialized\n");
}

TEST_F(RollingFileSinkTest, TakenNameGetsACounter) {
    yx::test::writeFile(logPath(kStart), "earlier\n");
    yx::test::writeFile(logPath(kStart, 2), "earlier\n");
    yx::RollingFileSink sink(options());
    sink.write("hello");
    const fs::path expected = dir_ / "Logs" / "testapp 2026-03-04--05-06-07-089 3.log";
    EXPECT_EQ(sink.currentFile(), expected);
    EXPECT_EQ(yx::test::readFile(logPath(kStart)), "earlier\n");  // never continued
    // Among files of the same time the higher counter counts as the newer one, so it is listed
    // first.
    EXPECT_EQ(files(sink).front(), expected);
}

TEST_F(RollingFileSinkTest, EachStartWritesANewFile) {
    {
        yx::RollingFileSink first(options());
        first.write("run one");
    }
    // The step gives the second run a name of its own time; without it the name would be taken and
    // get a counter instead.
    now_ += 1s;
    yx::RollingFileSink second(options());
    second.write("run two");
    EXPECT_EQ(files(second), (std::vector<fs::path>{logPath(kStart + 1s), logPath(kStart)}));
    EXPECT_EQ(yx::test::readFile(logPath(kStart)).find("run two"), std::string::npos);
}

TEST_F(RollingFileSinkTest, RollsWhenTheFileHasReachedOneMiB) {
    // 23 bytes of time, two blanks, 998 bytes of text and a line feed: 1024 bytes a line.
    const std::string text(998, 'x');
    struct Case {
        int linesBefore;
        std::size_t wantFiles;
    };
    // 1023 lines (1 MiB - 1 KiB) leave room; 1024 lines are exactly 1 MiB: the next line rolls.
    for (Case c : {Case{1023, 1}, Case{1024, 2}}) {
        SCOPED_TRACE(c.linesBefore);
        yx::test::TempDir dir("yx-logs");
        auto o = options();
        o.folder = dir / "Logs";
        yx::RollingFileSink sink(o);
        for (int i = 0; i < c.linesBefore; ++i) sink.write(text);
        // Lets a rolled file get a name with a later time, so that it comes first in the list and
        // the full one second.
        now_ += 1ms;
        sink.write("next");
        const auto paths = sink.logFilePaths();
        ASSERT_EQ(paths.size(), c.wantFiles);
        if (c.wantFiles == 2) {
            EXPECT_EQ(fs::file_size(paths[1]), kMiB);
            // Skips the 23 characters of the time; the two blanks, the text and the line feed must
            // be all that the new file holds besides.
            EXPECT_EQ(yx::test::readFile(paths[0]).substr(23), "  next\n");
        }
    }
}

TEST_F(RollingFileSinkTest, RollsWhenTheFileIs24HoursOld) {
    yx::RollingFileSink sink(options());
    sink.write("first");
    // Age counts from the file's creation, not from its last line, and the limit is inclusive: one
    // millisecond short of 24 hours still writes to the first file, 24 hours exactly rolls.
    now_ = kStart + 24h - 1ms;
    sink.write("still the first file");
    EXPECT_EQ(files(sink).size(), 1u);
    now_ = kStart + 24h;
    sink.write("second file");
    EXPECT_EQ(files(sink), (std::vector<fs::path>{logPath(kStart + 24h), logPath(kStart)}));
}

TEST_F(RollingFileSinkTest, KeepsTheNewestTwentyFiles) {
    // 25 earlier files, a minute apart; the new run's file makes 26.
    std::vector<fs::path> old;
    // Oldest first: old[0] is 25 minutes old and old[6] is 19 minutes old, which is why the check
    // below splits at index 6.
    for (int i = 25; i >= 1; --i) old.push_back(oldFile(kStart - std::chrono::minutes(i)));
    yx::RollingFileSink sink(options());
    sink.write("new run");

    const auto paths = files(sink);
    ASSERT_EQ(paths.size(), 20u);
    EXPECT_EQ(paths.front(), logPath(kStart));
    // The current file and the 19 newest earlier ones; the 6 oldest are gone.
    for (std::size_t i = 0; i < old.size(); ++i) EXPECT_EQ(fs::exists(old[i]), i >= 6) << old[i];
}

TEST_F(RollingFileSinkTest, TheTwentyFirstRolledFileRemovesTheOldest) {
    auto o = options();
    o.maxFileSize = 1;  // every line fills a file
    yx::RollingFileSink sink(o);
    // Writes at 0 to 20 seconds after the start make 21 files, one more than the limit, so only
    // the one from the start itself has to go.
    for (int i = 0; i < 21; ++i) {
        sink.write("line " + std::to_string(i));
        now_ += 1s;
    }
    const auto paths = files(sink);
    ASSERT_EQ(paths.size(), 20u);
    EXPECT_FALSE(fs::exists(logPath(kStart)));
    EXPECT_TRUE(fs::exists(logPath(kStart + 1s)));
    EXPECT_EQ(paths.front(), logPath(kStart + 20s));
}

TEST_F(RollingFileSinkTest, KeepsTheNewestFilesWithinTheQuota) {
    struct Case {
        const char* name;
        // Shares its index with kept; the file at index i is named i + 1 hours before the start.
        std::vector<std::uint64_t> sizes;  // earlier files, newest first
        std::vector<bool> kept;
    };
    const Case cases[] = {
        // 4 x 5 MiB = 20 MiB exactly: within the quota; the fifth goes.
        {"exactly at the quota",
         {5 * kMiB, 5 * kMiB, 5 * kMiB, 5 * kMiB, 5 * kMiB},
         {true, true, true, true, false}},
        // 15 + 5 MiB + 1 byte is over: that file and every older one go, even a small one.
        {"one byte over", {15 * kMiB, 5 * kMiB + 1, 10}, {true, false, false}},
        {"newest alone too big", {21 * kMiB, 10}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yx::test::TempDir dir("yx-logs");
        auto o = options();
        o.folder = dir / "Logs";
        std::vector<fs::path> old;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const fs::path p = o.folder / yx::RollingFileSink::fileNameFor(
                                              "testapp", kStart - std::chrono::hours(i + 1));
            yx::test::writeFile(p, "");
            fs::resize_file(p, c.sizes[i]);
            old.push_back(p);
        }
        yx::RollingFileSink sink(o);
        // Opening this run's file prunes the earlier ones. The options set no quota, so the 20 MiB
        // are the sink's default, and the new file is still empty at that point: earlier files of
        // exactly 20 MiB stay although this line then takes the folder over.
        sink.write("new run");
        ASSERT_TRUE(sink.currentFile());
        EXPECT_TRUE(fs::exists(*sink.currentFile()));
        for (std::size_t i = 0; i < old.size(); ++i)
            EXPECT_EQ(fs::exists(old[i]), c.kept[i]) << old[i];
    }
}

TEST_F(RollingFileSinkTest, PruneAtSetUpAndNeverTheFileBeingWritten) {
    // The limit of 20 files alone would leave 20 of these 22, so a count of 10 after pruning shows
    // that the quota decided.
    for (int i = 1; i <= 22; ++i) oldFile(kStart - std::chrono::minutes(i));
    auto o = options();
    o.quota = 100;
    yx::RollingFileSink sink(o);
    sink.prune();  // no file of this run yet: 22 files of 10 bytes, quota 100 keeps 10
    EXPECT_EQ(files(sink).size(), 10u);

    sink.write(std::string(200, 'x'));  // created empty, the file and 10 x 10 bytes fit
    EXPECT_EQ(files(sink).size(), 11u);
    sink.prune();  // the current file alone is over the quota: it stays, the rest go
    EXPECT_EQ(files(sink), std::vector<fs::path>{logPath(kStart)});
}

TEST_F(RollingFileSinkTest, ListsOnlyThisApplicationsFilesNewestFirst) {
    const fs::path logs = dir_ / "Logs";
    // The counters 2 and 10 tell number order from text order: as text "10" sorts before "2", yet
    // it is the newer file and must be listed ahead of it.
    for (const char* name : {
             "testapp 2026-03-04--05-06-07-089.log",
             "testapp 2026-03-04--05-06-07-089 2.log",
             "testapp 2026-03-04--05-06-07-089 10.log",
             "testapp 2025-12-31--23-59-59-999.log",
             "testapp 2026-03-05--00-00-00-000.log",
             "otherapp 2027-01-01--00-00-00-000.log",  // another application
             "testapp 2027-01-01--00-00-00-000.txt",   // not a log file
             "testapp 2027-01-01.log",                 // not our naming
             "testapp 2027-01-01--00-00-00-000 x.log",
         })
        yx::test::writeFile(logs / name, "x\n");
    auto o = options();
    o.maxFiles = 3;  // pruning must leave the other files alone
    yx::RollingFileSink sink(o);
    // Five of the names are this application's. With no file of this run yet, the limit of 3
    // removes the two oldest: the one from 2025 and the one at 05-06-07-089 without a counter.
    sink.prune();

    std::vector<fs::path> want;
    for (const char* name :
         {"testapp 2026-03-05--00-00-00-000.log", "testapp 2026-03-04--05-06-07-089 10.log",
          "testapp 2026-03-04--05-06-07-089 2.log"})
        want.push_back(logs / name);
    EXPECT_EQ(sink.logFilePaths(), want);
    for (const char* name :
         {"otherapp 2027-01-01--00-00-00-000.log", "testapp 2027-01-01--00-00-00-000.txt",
          "testapp 2027-01-01.log", "testapp 2027-01-01--00-00-00-000 x.log"})
        EXPECT_TRUE(fs::exists(logs / name)) << name;
}

TEST_F(RollingFileSinkTest, LogFilesAreOnlyTheUsersInFoldersOnlyTheUserEnters) {
    // With the usual umask, plain creation would leave files 0644 and folders 0755.
    const mode_t savedMask = ::umask(022);
    struct Case {
        const char* name;
        bool earlierRun;  // a wider folder and file left by an earlier version
    };
    for (const Case c : {Case{"fresh folders", false}, Case{"earlier run's folder", true}}) {
        SCOPED_TRACE(c.name);
        yx::test::TempDir dir("yx-logs");
        const fs::path cache = dir / "cache", logs = cache / "app" / "Logs";
        fs::path earlier;
        if (c.earlierRun) {
            // Named an hour before the start, so the sink does not write to it, yet its mode has
            // to be narrowed as well.
            earlier = logs / yx::RollingFileSink::fileNameFor("testapp", kStart - 1h);
            yx::test::writeFile(earlier, "+15550100 said hello\n");
            for (const auto& p : {cache, cache / "app", logs}) fs::permissions(p, fs::perms(0755));
            fs::permissions(earlier, fs::perms(0644));
        }
        auto o = options();
        o.folder = logs;
        yx::RollingFileSink sink(o);
        sink.write("+15550100 said hello");

        ASSERT_TRUE(sink.currentFile());
        EXPECT_EQ(yx::test::modeOf(*sink.currentFile()), 0600u);
        EXPECT_EQ(yx::test::modeOf(logs), 0700u);
        if (c.earlierRun) {
            // The earlier file holds log text too, so it must lose the group and other read bits
            // it was given above.
            EXPECT_EQ(yx::test::modeOf(earlier), 0600u);
            // Folders above Logs that the SDK did not make are the user's to keep.
            EXPECT_EQ(yx::test::modeOf(cache / "app"), 0755u);
        } else {
            // Every folder the sink had to make is private.
            EXPECT_EQ(yx::test::modeOf(cache / "app"), 0700u);
            EXPECT_EQ(yx::test::modeOf(cache), 0700u);
        }
    }
    ::umask(savedMask);
}

TEST(RollingFileSinkConcurrency, LinesFromManyThreadsNeverInterleave) {
    yx::test::TempDir dir("yx-logs");
    yx::RollingFileOptions o;
    o.folder = dir / "Logs";
    o.applicationId = "testapp";
    // The 4000 lines take 82 to 84 bytes each, about 335 KB in all, which makes six files. That
    // stays below the limit of 20, so pruning removes none and every line can be looked for
    // afterwards.
    o.maxFileSize = 64 * 1024;  // several rolls along the way
    yx::RollingFileSink sink(o);

    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&sink, t] {
            for (int i = 0; i < kLines; ++i)
                sink.write("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(40, char('a' + t)));
        });
    for (auto& th : threads) th.join();

    std::set<std::string> seen;
    for (const auto& p : sink.logFilePaths()) {
        std::istringstream in(yx::test::readFile(p));
        for (std::string line; std::getline(in, line);) {
            ASSERT_GT(line.size(), 25u) << line;
            // The text starts after 23 characters of time and two blanks.
            const std::string text = line.substr(25);
            // The character after "thread " is the thread's number; one digit is enough for the 8
            // threads.
            const int t = text[7] - '0';
            // Thread 2 ends its lines with 40 times 'c'. A line with another thread's text mixed
            // into its end would show a different letter here.
            EXPECT_EQ(text.substr(text.size() - 40), std::string(40, char('a' + t))) << line;
            seen.insert(text);
        }
    }
    // Thread and line number make each text distinct, so 8 x 500 = 4000 different texts mean that
    // no line was lost, across the rolls too.
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
}

}  // namespace
