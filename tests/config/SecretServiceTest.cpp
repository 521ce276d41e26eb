// Secrets against a real Secret Service: a private session bus and keyring
// daemon started for the test, with HOME and the data folder in a temporary
// folder so the user's own keyring is never touched.

#include "YXSettings.h"

#include "config/ConfigTestSupport.h"
#include "config/PlistFileDefaults.h"
#include "config/SecretStore.h"
#include "support/SkipTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using S = YXSettings;

// A child process, stopped and reaped when the object goes away.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // Starts argv[0] (an absolute path) with the child's stdin and stdout on
    // pipes when asked for; stderr goes nowhere.
    bool start(const std::vector<std::string>& argv, int* stdinWrite, int* stdoutRead) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if ((stdinWrite && ::pipe2(in, O_CLOEXEC) != 0) ||
            (stdoutRead && ::pipe2(out, O_CLOEXEC) != 0))
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinWrite) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (stdoutRead)
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (stdinWrite) {
            ::close(in[0]);
            *stdinWrite = in[1];
        }
        if (stdoutRead) {
            ::close(out[1]);
            *stdoutRead = out[0];
        }
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

  private:
    pid_t pid_ = -1;
};

// Reads one line from `fd` within a bounded time.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

class SecretServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon"})
            if (::access(tool, X_OK) != 0)
                YX_SKIP() << tool << " is not installed: no Secret Service can be started";

        const auto home = dir_ / "home", data = dir_ / "data", run = dir_ / "run";
        for (const auto& p : {home, data, run}) std::filesystem::create_directories(p);
        std::filesystem::permissions(run, std::filesystem::perms(0700));
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::unsetenv("DISPLAY");

        int busOut = -1;
        if (!bus_.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                        nullptr, &busOut))
            YX_SKIP() << "dbus-daemon could not be started";
        const std::string address = readLine(busOut, std::chrono::seconds(5));
        ::close(busOut);
        if (address.empty()) YX_SKIP() << "dbus-daemon printed no bus address";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // --unlock reads the login keyring's password from stdin and creates
        // the keyring, unlocked, when there is none.
        int keyringIn = -1;
        if (!keyring_.start({"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets",
                             "--foreground"},
                            &keyringIn, nullptr))
            YX_SKIP() << "gnome-keyring-daemon could not be started";
        [[maybe_unused]] ssize_t n = ::write(keyringIn, "test-keyring", 12);
        ::close(keyringIn);

        // Bounded waits: for the daemon to write the new login keyring (asking
        // the Secret Service earlier makes it try to prompt for one, which
        // cannot work here), then for it to answer on the bus.
        const auto loginKeyring = data / "keyrings" / "login.keyring";
        for (int i = 0; i < 200 && !std::filesystem::exists(loginKeyring); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!std::filesystem::exists(loginKeyring))
            YX_SKIP() << "the keyring daemon created no login keyring";
        auto probe = yx::makeLibsecretStore("yx-secret-probe");
        yx::test::LogCapture log;
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            up = probe->store("probe", "probe");
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!up)
            YX_SKIP() << "the keyring daemon did not offer a Secret Service: "
                      << (log.lines().empty() ? std::string("no error") : log.lines().back());
        probe->clear("probe");
    }

    void TearDown() override { yx::setSecretStore(nullptr); }

    yx::test::TempDir dir_{"yx-secret"};
    Child bus_;
    Child keyring_;
};

TEST_F(SecretServiceTest, PasswordsRestInTheSecretServiceNotInTheSettingsFile) {
    yx::setSecretStore(yx::makeLibsecretStore("yx-settings-test"));
    auto store = std::make_shared<yx::PlistFileDefaults>(dir_ / "settings");
    S::setDefaults(store);
    yx::test::LogCapture log;

    S::setLoginId("+15550100");
    S::setPassword("hunter2-secret");
    S::setSIPPassword("sip-secret-42");

    EXPECT_EQ(S::getPassword(), "hunter2-secret");
    EXPECT_EQ(S::getSIPPassword(), "sip-secret-42");
    const std::string file = yx::test::readFile(store->filePath());
    EXPECT_NE(file.find("+15550100"), std::string::npos);
    EXPECT_EQ(file.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(file.find("sip-secret-42"), std::string::npos);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];

    // A fresh store object (a later run) finds them in the Secret Service.
    EXPECT_EQ(yx::makeLibsecretStore("yx-settings-test")->lookup("Password").value,
              "hunter2-secret");
    // Another application's schema does not see them: the service answers "none".
    EXPECT_EQ(yx::makeLibsecretStore("yx-other-app")->lookup("Password").status,
              yx::SecretLookup::Status::Absent);

    S::setPassword(std::nullopt);
    EXPECT_EQ(S::getPassword(), std::nullopt);
    EXPECT_EQ(yx::makeLibsecretStore("yx-settings-test")->lookup("Password").status,
              yx::SecretLookup::Status::Absent);
    EXPECT_EQ(yx::readLoginPassword().status, yx::SecretLookup::Status::Absent);
    EXPECT_EQ(S::getSIPPassword(), "sip-secret-42");
}

TEST_F(SecretServiceTest, ARemovalMadeWhileTheServiceIsUnreachableWinsWhenItReturns) {
    yx::setSecretStore(yx::makeLibsecretStore("yx-settings-test"));
    auto store = std::make_shared<yx::PlistFileDefaults>(dir_ / "settings");
    S::setDefaults(store);
    S::setSIPPassword("sip-secret-42");

    // The session loses its bus for a while.
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "home").c_str(), 1);  // holds no bus socket
    S::setSIPPassword(std::nullopt);
    EXPECT_EQ(S::getSIPPassword(), std::nullopt);
    EXPECT_EQ(yx::test::readFile(store->filePath()).find("sip-secret-42"), std::string::npos);
    // Without a bus nobody can say whether a secret is stored.
    EXPECT_EQ(yx::makeLibsecretStore("yx-settings-test")->lookup("Password").status,
              yx::SecretLookup::Status::Unavailable);

    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // A later run, with the service back.
    S::setDefaults(std::make_shared<yx::PlistFileDefaults>(dir_ / "settings"));
    EXPECT_EQ(S::getSIPPassword(), std::nullopt);
    EXPECT_EQ(yx::makeLibsecretStore("yx-settings-test")->lookup("SIPPassword").status,
              yx::SecretLookup::Status::Absent);
}

// A stored password in a locked keyring whose unlock prompt is dismissed (here
// it cannot even be shown) is out of reach, not missing: reading it as
// "absent" would send a login with an empty password.
TEST_F(SecretServiceTest, APasswordInALockedKeyringIsUnavailableNotAbsent) {
    auto secrets = yx::makeLibsecretStore("yx-settings-test");
    ASSERT_TRUE(secrets->store("Password", "hunter2-secret"));
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << error->message;
    SecretCollection* login = secret_collection_for_alias_sync(
        service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(login) << error->message;
    GList* collections = g_list_append(nullptr, login);
    EXPECT_EQ(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1);
    g_list_free(collections);
    g_object_unref(login);
    g_object_unref(service);

    yx::test::LogCapture log;
    EXPECT_EQ(secrets->lookup("Password").status, yx::SecretLookup::Status::Unavailable);
    // Nothing stored under a key is still "absent", locked keyring or not.
    EXPECT_EQ(secrets->lookup("SIPPassword").status, yx::SecretLookup::Status::Absent);
}

TEST(SecretServiceAbsent, WithoutASessionBusSecretsFallBackToThePrivateFile) {
    yx::test::TempDir dir("yx-secret");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);  // holds no bus socket
    yx::setSecretStore(yx::makeLibsecretStore("yx-settings-test"));
    auto store = std::make_shared<yx::PlistFileDefaults>(dir / "settings");
    S::setDefaults(store);
    yx::test::LogCapture log;

    S::setPassword("hunter2-secret");
    EXPECT_EQ(S::getPassword(), "hunter2-secret");
    EXPECT_NE(yx::test::readFile(store->filePath()).find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(yx::test::modeOf(store->filePath()), 0600u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].find("hunter2"), std::string::npos);
    yx::setSecretStore(nullptr);
}

void hostOnPipe(int) {}

// The password store talks D-Bus through GLib, whose socket class ignores
// SIGPIPE for the whole process when it first initialises: with any bus
// address set (an unusable one too) the host's handler and its thread's mask
// are what it set before the first password read.
TEST(SecretServiceAbsent, TheHostsSigpipeActionAndMaskOutlastThePasswordStore) {
    yx::test::TempDir dir("yx-secret");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    struct sigaction pipe {};
    pipe.sa_handler = &hostOnPipe;
    sigemptyset(&pipe.sa_mask);
    struct sigaction hostsPipe {};
    ASSERT_EQ(::sigaction(SIGPIPE, &pipe, &hostsPipe), 0);
    sigset_t blocked, maskBefore;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore), 0);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore), 0);

    yx::setSecretStore(yx::makeLibsecretStore("yx-settings-test"));
    S::setDefaults(std::make_shared<yx::PlistFileDefaults>(dir / "settings"));
    {
        yx::test::LogCapture log;
        EXPECT_EQ(S::getPassword(), std::nullopt);
        S::setPassword("hunter2-secret");
    }

    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, &hostOnPipe);
    sigset_t maskAfter;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter), 0);
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&maskAfter, sig), sigismember(&maskBefore, sig)) << "signal " << sig;

    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::sigaction(SIGPIPE, &hostsPipe, nullptr);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    yx::setSecretStore(nullptr);
}

}  // namespace
