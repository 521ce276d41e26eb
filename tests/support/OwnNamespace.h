#pragma once
// Runs the current test again, in a child process, inside a user and network
// namespace of its own (`unshare -Urn`: only a loopback interface, which is
// down, and no route), with `assignment` ("NAME=value") added to its
// environment so that the child knows where it runs. Its exit status, or -1.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace yx::test {

inline int rerunInOwnNetworkNamespace(const std::string& assignment) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<std::string> env{assignment};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string unshare = "unshare", flags = "-Urn";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv{unshare.data(), flags.data(), self.data(),
                            const_cast<char*>(filter.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace yx::test
