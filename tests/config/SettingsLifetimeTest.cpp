// The settings outlive every thread that may still read them: their store,
// its lock and the network status provider are never destroyed, so readers
// running while the process exits find them whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildWithLog.h"
#include "support/TempDir.h"

namespace yx::test {
namespace {

// Built with the sanitizers, the program reports any use of a destroyed
// setting; without them such a use shows as a crash in some of the runs.
TEST(SettingsLifetimeTest, ReadersRunningWhileTheProcessExitsFindTheSettingsAlive) {
    constexpr int kRuns = 20;
    TempDir dir{"yx-settings-exit"};
    expectCleanRuns(0, kRuns, dir.path(),
                    [](int) { return std::vector<std::string>{YX_SETTINGS_READERS_AT_EXIT}; });
}

}  // namespace
}  // namespace yx::test
