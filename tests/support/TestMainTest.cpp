// What every test program's main promises the tests it runs.

#include "support/TestCa.h"

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace yx::test
