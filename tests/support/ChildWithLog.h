#pragma once
// A test's child program whose output goes to a file, for tests that run a
// program many times and read what each run printed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace yx::test {

// Starts args[0] with args[1..] and stdout and stderr in `log`; the pid, or -1.
inline pid_t startWithLog(const std::vector<std::string>& args, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The whole text of a file; empty when it cannot be read.
inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts runs first .. first + count - 1 of a program at once (argsOf(i) gives
// run i's arguments, the program first), each with its output in
// logDir/run<i>.log, waits for them all and expects each to have exited with
// 0 and printed nothing (the run's number, and its output, in any failure).
inline void expectCleanRuns(int first, int count, const std::filesystem::path& logDir,
                            const std::function<std::vector<std::string>(int)>& argsOf) {
    struct Run {
        int index;
        pid_t pid;
        std::string log;
    };
    std::vector<Run> runs;
    for (int i = first; i < first + count; ++i) {
        const std::string log = (logDir / ("run" + std::to_string(i) + ".log")).string();
        const std::vector<std::string> args = argsOf(i);
        const pid_t pid = startWithLog(args, log);
        ASSERT_GT(pid, 0) << "cannot start " << args.at(0);
        runs.push_back({i, pid, log});
    }
    for (const Run& run : runs) {
        SCOPED_TRACE("run " + std::to_string(run.index));
        int status = 0;
        ASSERT_EQ(run.pid, ::waitpid(run.pid, &status, 0));
        const std::string output = fileText(run.log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status)))
            << "\n"
            << output;
        EXPECT_EQ("", output);
    }
}

}  // namespace yx::test
