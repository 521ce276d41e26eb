// The TLS library stays whole until the process is gone: the SDK's threads may
// still be opening connections while a host's process exits.

#include "support/ChildWithLog.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

namespace yx::test {
namespace {

// Each run returns from main while its loop threads open connections to the
// service here, and its exit handler waits for a few more to open. A library
// torn down at exit shows as a crash, or as connections that no longer open.
// The runs go in waves, so that the service's accept queue never overflows.
TEST(TlsAtExitTest, ConnectionsOpeningWhileTheProcessExitsKeepWorking) {
    constexpr int kRuns = 20;
    constexpr int kWave = 5;
    TempDir dir{"yx-tls-exit"};
    TestCa ca;
    LoopbackService service({.identity = ca.issueServer()});
    const std::string caFile = (dir.path() / "ca.pem").string();
    std::ofstream(caFile) << ca.certPem();

    for (int wave = 0; wave < kRuns; wave += kWave) {
        struct Run {
            int index;
            pid_t pid;
            std::string log;
        };
        std::vector<Run> runs;
        for (int i = wave; i < wave + kWave; ++i) {
            const std::string log = (dir.path() / ("run" + std::to_string(i) + ".log")).string();
            const pid_t pid = startWithLog(
                {YX_PLATFORM_TLS_AT_EXIT, std::to_string(service.port()), caFile}, log);
            ASSERT_GT(pid, 0) << "cannot start " << YX_PLATFORM_TLS_AT_EXIT;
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
}

}  // namespace
}  // namespace yx::test
