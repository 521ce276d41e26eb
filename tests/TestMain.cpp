// The main of every test program. OpenSSL is started the SDK's way before any
// test runs: a fixture's test CA or loopback service is often the first to use
// it, and that use would otherwise start it with an exit handler that frees it
// under the SDK's threads while the process exits.

#include "platform/OpenSsl.h"

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    yx::platform::initOpenSsl();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
