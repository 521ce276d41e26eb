// The main of every test program. OpenSSL is started the SDK's way before any
// test runs: a fixture's test CA or loopback service is often the first to use
// it, and that use would otherwise start it with an exit handler that frees it
// under the SDK's threads while the process exits.
//
// A test that relies on file modes runs again without root (support/WithoutRoot.h):
// its child gives up root here, before anything else, and fails when the test it
// was started for did not run.
//
// A test still running long after any test should have ended has the stacks of
// every thread written out while it hangs (HangReport.h).

#include "HangReport.h"
#include "platform/OpenSsl.h"
#include "support/WithoutRoot.h"

#include <gmock/gmock.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Becomes "nobody" for good; false when that is not possible.
bool giveUpRoot() {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) return false;
    if (::setgroups(0, nullptr) != 0) return false;
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return false;
    return ::geteuid() != 0 && ::setuid(0) != 0;  // and root cannot be taken back
}

}  // namespace

int main(int argc, char** argv) {
    const bool withoutRoot = std::getenv(yx::test::kWithoutRootEnv) != nullptr;
    if (withoutRoot) {
        ::unsetenv(yx::test::kWithoutRootEnv);
        if (!giveUpRoot()) {
            std::fprintf(stderr, "could not give up root\n");
            return yx::test::kCannotDropRoot;
        }
    }
    yx::platform::initOpenSsl();
    ::testing::InitGoogleMock(&argc, argv);
    // Owned here, so that its thread is joined before the program ends.
    std::unique_ptr<yx::test::HangReport> hangReport;
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (auto bound = yx::test::HangReport::boundFromEnvironment()) {
        hangReport = std::make_unique<yx::test::HangReport>(*bound);
        listeners.Append(hangReport.get());
    }
    const int rc = RUN_ALL_TESTS();
    if (hangReport) listeners.Release(hangReport.get());
    if (withoutRoot && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matched the filter it was started with\n");
        return 1;
    }
    return rc;
}
