// The shared store outlives every thread that may still use it: it is never
// destroyed, so writers running while the process exits find it whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildWithLog.h"
#include "support/TempDir.h"

namespace yx::store::test {
namespace {

// Built with the sanitizers, the program reports any use of a destroyed store;
// without them such a use shows as a crash in some of the runs.
TEST(SharedStoreLifetimeTest, WritersRunningWhileTheProcessExitsFindTheStoreAlive) {
    constexpr int kRuns = 20;
    yx::test::TempDir dir{"yx-store-exit"};
    yx::test::expectCleanRuns(0, kRuns, dir.path(), [&](int i) {
        return std::vector<std::string>{YX_STORE_WRITERS_AT_EXIT,
                                        (dir.path() / ("run" + std::to_string(i))).string()};
    });
}

}  // namespace
}  // namespace yx::store::test
