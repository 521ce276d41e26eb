// The settings outlive every thread that may still read them: their store,
// its lock and the network status provider are never destroyed, so readers
// running while the process exits find them whole.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/ChildWithLog.h"
#include "support/TempDir.h"

namespace yx::test {
namespace {

// Built with the sanitizers, the program reports any use of a destroyed
// setting; without them such a use shows as a crash in some of the runs.
TEST(SettingsLifetimeTest, ReadersRunningWhileTheProcessExitsFindTheSettingsAlive) {
    constexpr int kRuns = 20;
    TempDir dir{"yx-settings-exit"};
    struct Run {
        pid_t pid;
        std::string log;
    };
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) {
        const std::string log = (dir.path() / ("run" + std::to_string(i) + ".log")).string();
        const pid_t pid = startWithLog({YX_SETTINGS_READERS_AT_EXIT}, log);
        ASSERT_GT(pid, 0) << "cannot start " << YX_SETTINGS_READERS_AT_EXIT;
        runs.push_back({pid, log});
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        int status = 0;
        ASSERT_EQ(runs[i].pid, ::waitpid(runs[i].pid, &status, 0));
        const std::string output = fileText(runs[i].log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status)))
            << "\n"
            << output;
        EXPECT_EQ("", output);
    }
}

}  // namespace
}  // namespace yx::test
