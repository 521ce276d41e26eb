#pragma once
// A test that hangs is killed by ctest's timeout with nothing said but its
// name: which thread waited for what is lost, and a rare hang cannot be read
// back. Every test program watches its running test (its suite's set-up and
// tear-down included): one that runs for longer than the bound has the stack
// of every thread written to stderr (through gdb, when it is installed) while
// it still hangs, once, and then goes on as before; the timeout still decides.
//
// The bound is YX_TEST_HANG_SECONDS (0 turns the report off); by default it
// leaves the report time to finish before ctest's timeout of 120 s.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace yx::test {

class HangReport final : public ::testing::EmptyTestEventListener {
  public:
    static constexpr std::chrono::seconds kDefaultBound{85};
    // The longest the stacks take to be written: the report ends there.
    static constexpr std::chrono::seconds kReportBound{25};

    // `reported` runs on the watching thread after each report.
    explicit HangReport(std::chrono::seconds bound, std::function<void()> reported = {});
    ~HangReport() override;  // stops watching
    HangReport(const HangReport&) = delete;
    HangReport& operator=(const HangReport&) = delete;

    // The bound YX_TEST_HANG_SECONDS sets, or the default; none when it is 0.
    static std::optional<std::chrono::seconds> boundFromEnvironment();

    void OnTestSuiteStart(const ::testing::TestSuite& suite) override;
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override;

  private:
    void watch(std::string what);
    void run();
    void report(const std::string& what);

    const std::chrono::seconds bound_;
    const std::function<void()> reported_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // under mutex_
    std::string what_;                                               // under mutex_
    std::uint64_t generation_ = 0;                                   // under mutex_
    bool stopping_ = false;                                          // under mutex_
    std::thread thread_;
};

}  // namespace yx::test
