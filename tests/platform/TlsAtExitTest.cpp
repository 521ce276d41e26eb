// The TLS library stays whole until the process is gone: the SDK's threads may
// still be opening connections while a host's process exits.

#include "support/ChildWithLog.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <gtest/gtest.h>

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
        expectCleanRuns(wave, kWave, dir.path(), [&](int) {
            return std::vector<std::string>{YX_PLATFORM_TLS_AT_EXIT, std::to_string(service.port()),
                                            caFile};
        });
    }
}

}  // namespace
}  // namespace yx::test
