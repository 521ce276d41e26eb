/*
 * Runs a watchdog thread beside the gtest run and, when a stretch of it outlasts the bound, has
 * gdb write the stacks of this process to stderr. The gtest callbacks feed it: each start or end
 * of a test arms a fresh deadline with a label, and the end of a suite disarms it. The watcher
 * sleeps on a condition variable until the deadline passes or the shared state changes. That state
 * is guarded by one mutex, which is released while a report runs, so the tests are never held up
 * by it.
 */
#include "HangReport.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace yx::test {

using namespace std::chrono_literals;

HangReport::HangReport(std::chrono::seconds bound, std::function<void()> reported)
    : bound_(bound), reported_(std::move(reported)) {
    // Started in the body, once all the fields that run() reads are initialised.
    thread_ = std::thread([this] { run(); });
}

HangReport::~HangReport() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise it could fall between the watcher's check and its wait,
        // and the notification would be lost.
        stopping_ = true;
    }
    changed_.notify_all();
    // Waits for a report in progress, gdb included.
    thread_.join();
}

std::optional<std::chrono::seconds> HangReport::boundFromEnvironment() {
    const char* text = std::getenv("YX_TEST_HANG_SECONDS");
    if (!text || !*text) return kDefaultBound;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    // Trailing text or a negative number falls back to the default: "30" gives 30 s, "30s" and
    // "-5" give 85 s.
    if (*end || seconds < 0) return kDefaultBound;
    if (seconds == 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

void HangReport::OnTestSuiteStart(const ::testing::TestSuite& suite) {
    watch(std::string("the set-up of ") + suite.name());
}

void HangReport::OnTestStart(const ::testing::TestInfo& test) {
    watch(std::string(test.test_suite_name()) + "." + test.name());
}

void HangReport::OnTestEnd(const ::testing::TestInfo& test) {
    // Until the next test: the suite's tear-down, or its next test's set-up.
    watch(std::string("what follows ") + test.test_suite_name() + "." + test.name());
}

void HangReport::OnTestSuiteEnd(const ::testing::TestSuite&) {
    {
        std::lock_guard lock(mutex_);
        deadline_.reset();
        // Wakes the watcher out of its timed wait; with no deadline it then waits untimed.
        ++generation_;
    }
    changed_.notify_all();
}

void HangReport::watch(std::string what) {
    {
        std::lock_guard lock(mutex_);
        // Every phase gets the whole bound: with 85 s, a 60 s test followed by a 60 s tear-down is
        // not reported.
        deadline_ = std::chrono::steady_clock::now() + bound_;
        what_ = std::move(what);
        ++generation_;
    }
    changed_.notify_all();
}

void HangReport::run() {
    ::pthread_setname_np(::pthread_self(), "yx-test-hang");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!deadline_) {
            changed_.wait(lock);
            continue;
        }
        // Tells a real change from a spurious wake-up: the wait goes on while the number is the
        // same, and false comes back only when this very deadline has passed.
        const auto generation = generation_;
        const auto deadline = *deadline_;
        if (changed_.wait_until(lock, deadline,
                                [&] { return stopping_ || generation_ != generation; })) {
            continue;
        }
        // Once per test: it may still end before the timeout.
        deadline_.reset();
        // Copied because the next gtest callback may replace it once the lock is released.
        const std::string what = what_;
        lock.unlock();
        report(what);
        if (reported_) reported_();
        // A phase that began during the report has already set its own deadline, which the loop
        // now picks up.
        lock.lock();
    }
}

void HangReport::report(const std::string& what) {
    // Puts buffered test output ahead of the report.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "\n*** HANG REPORT: %s has run for more than %lld s; the stacks of every "
                 "thread follow\n",
                 what.c_str(), static_cast<long long>(bound_.count()));
    // gdb attaches from a child of this process: allowed even where ptrace is
    // kept to ancestors, and after a test gave up root.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
#ifdef PR_SET_PTRACER
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
    const std::string pid = std::to_string(::getpid());
    // No scripts, no downloads: only what is on the machine.
    std::vector<std::string> args = {"gdb",
                                     "-nx",
                                     "-batch",
                                     "-iex",
                                     "set auto-load off",
                                     "-iex",
                                     "set debuginfod enabled off",
                                     "-p",
                                     pid,
                                     "-ex",
                                     "set pagination off",
                                     "-ex",
                                     "info threads",
                                     "-ex",
                                     "thread apply all bt"};
    // Points into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // gdb prints the stacks to its stdout; this sends them to stderr with the banners.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = -1;
    const int rc = ::posix_spawnp(&child, "gdb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "*** HANG REPORT: gdb could not be started (is it installed?)\n");
        return;
    }
    // Bounded, so that the report ends before the timeout does.
    const auto until = std::chrono::steady_clock::now() + kReportBound;
    int status = 0;
    // Zero means gdb still runs; its pid or an error ends the loop.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            // Asked first: gdb that quits detaches, and the threads run on.
            ::kill(child, SIGTERM);
            // Up to 30 polls of 100 ms, about 3 s on top of kReportBound.
            for (int i = 0; i < 30 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(100ms);
            // If the loop above has already reaped gdb, this returns -1, so no SIGKILL goes to a
            // pid that is no longer ours.
            if (::waitpid(child, &status, WNOHANG) == 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
            }
            std::fprintf(stderr, "*** HANG REPORT: gdb did not finish; stopped\n");
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::fprintf(stderr, "*** HANG REPORT ends; the test goes on\n");
}

}  // namespace yx::test
