#pragma once
// The current test run again in a child process: the same program, filtered to
// this one test, with one setting added to its environment (and, where asked,
// under another command). The child's output is the test's.
//
// YX_RUN_IN_A_PROCESS_OF_ITS_OWN(): for a test that needs what a process has
// only once, such as the SDK's own main thread (started only while no thread
// runs the main queue yet). The line runs the test in a fresh child and passes
// or fails with it; in that child it does nothing, so the test goes on there.
// ctest runs each test in a process of its own anyway: the line is for a run of
// the whole program in one process, where an earlier test ran the main queue.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace yx::test {

// Starts the current test again in a child, with `setting` ("NAME=value") added
// to its environment; `before` is a command the program runs under (such as
// {"unshare", "-Urn"}), looked up on the PATH. The child's pid, or -1.
inline pid_t startCurrentTestInAChild(const std::string& setting,
                                      const std::vector<std::string>& before = {}) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(setting);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The program by its path: under another command, /proc/self/exe would be that one.
    std::error_code ec;
    std::vector<std::string> args = before;
    args.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    if (ec) return -1;
    args.push_back(filter);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    const int rc = before.empty()
                       ? ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data())
                       : ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    return rc == 0 ? pid : -1;
}

// The exit status of a child started above (128 + the signal that ended it,
// as a shell gives), or nothing when it never started.
inline std::optional<int> waitForChild(pid_t pid) {
    if (pid < 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both in one: the child's exit status, or nothing when it could not start.
inline std::optional<int> runCurrentTestInAChild(const std::string& setting,
                                                 const std::vector<std::string>& before = {}) {
    return waitForChild(startCurrentTestInAChild(setting, before));
}

// Set for the child of YX_RUN_IN_A_PROCESS_OF_ITS_OWN().
inline constexpr char kOwnProcessEnv[] = "YX_TEST_OWN_PROCESS";

}  // namespace yx::test

#define YX_RUN_IN_A_PROCESS_OF_ITS_OWN()                                                        \
    if (std::getenv(::yx::test::kOwnProcessEnv) == nullptr) {                                   \
        const auto yxChildStatus =                                                              \
            ::yx::test::runCurrentTestInAChild(std::string(::yx::test::kOwnProcessEnv) + "=1"); \
        ASSERT_TRUE(yxChildStatus) << "could not start the test's own process";                 \
        ASSERT_EQ(*yxChildStatus, 0) << "the test failed in its own process (output above)";    \
        return;                                                                                 \
    }                                                                                           \
    static_assert(true)
