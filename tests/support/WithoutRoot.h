#pragma once
// YX_RUN_WITHOUT_ROOT(): for a test whose cases rely on file modes (a file that
// may not be read, a folder that may not be listed). Root reads whatever the
// mode says, and CI runs as root, so there such cases would prove nothing.
//
//   TEST(VCardAddressBookTest, PermissionFollowsTheFileSystem) {
//       YX_RUN_WITHOUT_ROOT();
//       ...
//
// As root, the line runs the same test again in a child process whose test
// main gives up root first (it becomes "nobody", see TestMain.cpp), and the
// test passes or fails with that child; the child's output is the test's. As
// any other user it does nothing. Where no unprivileged user exists, it skips
// through YX_SKIP(), which fails under YX_REQUIRE_SERVICES.

#include "support/ChildProcess.h"
#include "support/SkipTest.h"

#include <unistd.h>

#include <string>

namespace yx::test {

// Set for the child: the test main gives up root before anything else runs.
inline constexpr char kWithoutRootEnv[] = "YX_TEST_WITHOUT_ROOT";
// The child's exit status when it could not give up root.
inline constexpr int kCannotDropRoot = 77;

enum class WithoutRoot { NotRoot, Passed, Failed, CannotDrop, CannotStart };

// Runs the current test in a child without root; NotRoot when this process is
// not root (the caller then just goes on).
inline WithoutRoot runCurrentTestWithoutRoot() {
    if (::geteuid() != 0) return WithoutRoot::NotRoot;
    const auto status = runCurrentTestInAChild(std::string(kWithoutRootEnv) + "=1");
    if (!status) return WithoutRoot::CannotStart;
    if (*status == kCannotDropRoot) return WithoutRoot::CannotDrop;
    return *status == 0 ? WithoutRoot::Passed : WithoutRoot::Failed;
}

}  // namespace yx::test

#define YX_RUN_WITHOUT_ROOT()                                                           \
    switch (::yx::test::runCurrentTestWithoutRoot()) {                                  \
        case ::yx::test::WithoutRoot::NotRoot:                                          \
            break;                                                                      \
        case ::yx::test::WithoutRoot::Passed:                                           \
            return;                                                                     \
        case ::yx::test::WithoutRoot::Failed:                                           \
            FAIL() << "the test failed in its child without root (output above)";       \
        case ::yx::test::WithoutRoot::CannotDrop:                                       \
            YX_SKIP() << "running as root and no unprivileged user to run the test as"; \
        case ::yx::test::WithoutRoot::CannotStart:                                      \
            FAIL() << "could not start the test's child without root";                  \
    }                                                                                   \
    static_assert(true)
