// The Secret Service's client is the keychain module's: loading the SDK, its
// settings that are no secret, and secrets with no session bus to go to (none
// named, or an address no client can use) never open it; the first secret read, write or removal
// that has a bus does.
//
// Each case runs in a child process of its own, since a module once opened
// stays for the process.

#include "YXSettings.h"

#include "config/KeychainModule.h"
#include "config/PlistFileDefaults.h"
#include "config/SecretStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace yx::test {
namespace {

namespace fs = std::filesystem;
using S = YXSettings;

constexpr const char* kCaseVariable = "YX_TEST_KEYCHAIN_CASE";

// Whether this process has the keychain module mapped.
bool keychainOpened() {
    for (const auto& path : platform::sdkModuleCandidates(KeychainModuleTraits::kFileName)) {
        if (void* handle = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY)) {
            dlclose(handle);
            return true;
        }
    }
    return false;
}

struct Case {
    const char* name;
    std::function<void()> firstSecret;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"read", [] { (void)S::getSIPPassword(); }},
        {"write", [] { S::setSIPPassword("sip-secret"); }},
        {"removal", [] { S::setSIPPassword(std::nullopt); }},
    };
    return all;
}

// The child's side: everything before the first secret with a bus leaves the
// module closed; that secret opens it.
void runCase(const Case& c, const fs::path& folder) {
    ASSERT_FALSE(keychainOpened()) << "open when the process started";
    S::setDefaults(std::make_shared<PlistFileDefaults>(folder / "settings"));
    setSecretStore(nullptr);  // the SDK's own store, as a host gets it
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);  // holds no bus

    S::setFistName("Ann");
    EXPECT_EQ(S::getFirstName(), "Ann");
    (void)secretStore();
    EXPECT_FALSE(keychainOpened()) << "opened by a setting that is no secret";
    // No session bus: the password goes to the settings file, unread by any service.
    S::setPassword("pw");
    EXPECT_EQ(S::getPassword(), "pw");
    (void)S::getSIPPassword();
    S::setSIPPassword(std::nullopt);
    EXPECT_FALSE(keychainOpened()) << "opened with no session bus to go to";
    // An address that names no transport a client can use is no bus either.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    (void)S::getSIPPassword();
    S::setSIPPassword("sip");
    EXPECT_FALSE(keychainOpened()) << "opened for a bus address that names no transport";

    // A bus named, though nothing answers there: the secret goes to it.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
    S::setFistName("Bea");
    EXPECT_FALSE(keychainOpened()) << "opened by a setting that is no secret";
    c.firstSecret();
    EXPECT_TRUE(keychainOpened()) << "not opened by the first secret";
}

TEST(KeychainModuleTest, OpensOnlyAtTheFirstSecretWithASessionBus) {
    if (const char* name = std::getenv(kCaseVariable)) {
        TempDir dir("yx-keychain");
        for (const Case& c : cases())
            if (std::string(name) == c.name) return runCase(c, dir.path());
        FAIL() << "no case " << name;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_suite()->name() +
                               "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kCaseVariable) + "=" + c.name);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                                nullptr};
        std::fflush(stdout);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child failed: " << status;
    }
}

}  // namespace
}  // namespace yx::test
