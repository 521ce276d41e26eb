// What every test program's main promises the tests it runs.

#include "HangReport.h"
#include "support/SkipTest.h"
#include "support/TestCa.h"

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace yx::test {
namespace {

// A fixture's test CA or loopback service is often a process's first user of
// OpenSSL. Had that use started the library, OpenSSL's own exit handler would
// free it while the SDK's threads (the link, transfers) may still use it, as the
// SDK's own start-up rules out. So the library must still be whole after every
// exit handler of a test program has run.
TEST(TestMainTest, OpenSslOutlivesTheExitHandlersOfATestProgram) {
    EXPECT_EXIT(
        {
            // Registered before OpenSSL is used, so it runs after any handler
            // that use registers.
            std::atexit([] { std::_Exit(OPENSSL_init_crypto(0, nullptr) == 1 ? 0 : 3); });
            TestCa ca;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Waits for what never comes, on a thread of its own: the frame a report
// must show.
[[gnu::noinline]] void stuckWaitingForNothing() {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, std::chrono::seconds(60), [] { return false; });
    std::_Exit(3);  // no report came
}

bool gdbInstalled() {
    return std::system("command -v gdb >/dev/null 2>&1") == 0;
}

// A test that hangs under ctest is killed by its timeout with nothing said:
// before that, the stack of every thread is written out while it still hangs,
// the blocked thread's waiting frame among them.
TEST(TestMainTest, AHangingTestHasEveryThreadsStackWrittenWhileItHangs) {
    if (!gdbInstalled()) YX_SKIP() << "gdb is not installed";
    EXPECT_EXIT(
        {
            HangReport report(std::chrono::seconds(1), [] { std::_Exit(0); });
            report.OnTestStart(*::testing::UnitTest::GetInstance()->current_test_info());
            std::thread stuck(stuckWaitingForNothing);
            stuck.join();
        },
        ::testing::ExitedWithCode(0),
        "HANG REPORT: TestMainTest\\.AHangingTestHasEveryThreadsStackWrittenWhileItHangs has "
        "run for more than 1 s.*stuckWaitingForNothing.*HANG REPORT ends");
}

}  // namespace
}  // namespace yx::test
