// The shared store outlives every thread that may still use it: it is never
// destroyed, so writers running while the process exits find it whole.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace yx::store::test {
namespace {

// Starts the program with its output in `log`; the pid, or -1.
pid_t start(const std::string& program, const std::string& documents, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str()),
                            const_cast<char*>(documents.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Built with the sanitizers, the program reports any use of a destroyed store;
// without them such a use shows as a crash in some of the runs.
TEST(SharedStoreLifetimeTest, WritersRunningWhileTheProcessExitsFindTheStoreAlive) {
    constexpr int kRuns = 20;
    yx::test::TempDir dir{"yx-store-exit"};
    struct Run {
        pid_t pid;
        std::string log;
    };
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) {
        const auto documents = dir.path() / ("run" + std::to_string(i));
        const std::string log = (dir.path() / ("run" + std::to_string(i) + ".log")).string();
        const pid_t pid = start(YX_STORE_WRITERS_AT_EXIT, documents.string(), log);
        ASSERT_GT(pid, 0) << "cannot start " << YX_STORE_WRITERS_AT_EXIT;
        runs.push_back({pid, log});
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        int status = 0;
        ASSERT_EQ(runs[i].pid, ::waitpid(runs[i].pid, &status, 0));
        const std::string output = contents(runs[i].log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status)))
            << "\n"
            << output;
        EXPECT_EQ("", output);
    }
}

}  // namespace
}  // namespace yx::store::test
