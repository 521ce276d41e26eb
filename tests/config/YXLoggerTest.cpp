/*
 * Runs the process-wide logger against a temporary caches folder and reads back what it writes,
 * checking line format, file name, listing order and use from several threads. Each test sets the
 * caches folder and application id before its first sharedInstance call, since these decide where
 * the file goes and how it is named. The first test expects no logger to exist yet, so nothing in
 * the process may call sharedInstance before it.
 */
#include "YXLogger.h"

#include "config/ConfigTestSupport.h"
#include "support/TempDir.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Matches a whole line: date, time with a three-digit fraction, two spaces, then the message in
// group 1. "2001/01/01 00:00:00:000  earlier run" yields "earlier run".
const std::regex kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  (.*))");

// A line that does not match fails the test without stopping it and is returned whole, so the
// caller's comparison shows it too.
std::vector<std::string> lineTexts(const fs::path& file) {
    std::vector<std::string> texts;
    std::istringstream in(yx::test::readFile(file));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
        texts.push_back(m.size() > 1 ? m[1].str() : line);
    }
    return texts;
}

TEST(YXLogger, NothingIsWrittenBeforeSetUpAndEveryMessageAfter) {
    yx::test::TempDir dir("yx-logger");
    yx::platform::Paths::setCaches(dir.path());
    yx::platform::Paths::setApplicationId("logger-test");

    // Dropped, not held back for later: the exact comparison at the end of this test leaves no
    // room for it.
    YX_LOG("::VUDEVE:: %s", "before set-up");
    EXPECT_EQ(YXLogger::getLogFilePaths(), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "Logs"));

    YXLogger& logger = YXLogger::sharedInstance();
    EXPECT_EQ(&logger, &YXLogger::sharedInstance());
    ASSERT_TRUE(YXLogger::getLogFilePaths());
    EXPECT_TRUE(YXLogger::getLogFilePaths()->empty());  // the file comes with the first message

    YX_LOG("::VUDEVE:: Initialisation Start");
    YX_LOG("::VUDEVE:: %s:%d", "port", 8050);
    const auto paths = YXLogger::getLogFilePaths();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 1u);
    const fs::path file = paths->front();
    EXPECT_EQ(file.parent_path(), dir / "Logs");
    EXPECT_TRUE(
        std::regex_match(file.filename().string(),
                         std::regex(R"(logger-test \d{4}-\d\d-\d\d--\d\d-\d\d-\d\d-\d{3}\.log)")))
        << file;
    EXPECT_EQ(lineTexts(file), (std::vector<std::string>{"::VUDEVE:: Initialisation Start",
                                                         "::VUDEVE:: port:8050"}));
}

TEST(YXLogger, ANewRunListsItsFileFirst) {
    yx::test::TempDir dir("yx-logger");
    yx::platform::Paths::setCaches(dir.path());
    yx::platform::Paths::setApplicationId("logger-test");
    // An earlier run's file; far enough back that ours is newer whatever the clock says.
    const fs::path earlier = dir / "Logs" / "logger-test 2001-01-01--00-00-00-000.log";
    yx::test::writeFile(earlier, "2001/01/01 00:00:00:000  earlier run\n");

    YXLogger::sharedInstance();
    YX_LOG("this run");
    const auto paths = YXLogger::getLogFilePaths();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 2u);
    EXPECT_EQ(lineTexts(paths->at(0)), std::vector<std::string>{"this run"});
    EXPECT_EQ(paths->at(1), earlier.string());
}

TEST(YXLoggerConcurrency, SetUpOnceAndWholeLinesFromEveryThread) {
    yx::test::TempDir dir("yx-logger");
    yx::platform::Paths::setCaches(dir.path());
    yx::platform::Paths::setApplicationId("logger-test");

    constexpr int kThreads = 8, kLines = 200;
    // Sized before the threads start, so each thread writes its own slot without a lock and no
    // slot moves.
    std::vector<YXLogger*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            // Some threads log while others are still setting up.
            YX_LOG("thread %d racing set-up", t);
            seen[t] = &YXLogger::sharedInstance();
            for (int i = 0; i < kLines; ++i)
                YX_LOG("thread %d line %d %s", t, i, "0123456789abcdefghijklmnopqrstuvwxyz");
        });
    for (auto& th : threads) th.join();

    for (YXLogger* p : seen) EXPECT_EQ(p, seen[0]);
    const auto paths = YXLogger::getLogFilePaths();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 1u);
    std::set<std::string> lines;
    // A racing message is dropped or written depending on whether set-up came first, so those
    // lines are left out of the count.
    for (const std::string& text : lineTexts(paths->front()))
        if (text.find("racing") == std::string::npos) lines.insert(text);
    // Thread and line number make each text unique, so 8 * 200 gives 1600 set entries; a lost line
    // lowers that.
    EXPECT_EQ(lines.size(), std::size_t(kThreads * kLines));
    for (const std::string& text : lines)
        EXPECT_NE(text.find("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << text;
}

}  // namespace
