/*
 * Runs Node programs as child processes for tests and wraps two of them as storage services. Each
 * service creates its directories, turns its settings into command-line arguments and hands them
 * to NodeService::start, which spawns the program and waits for its "READY" line to learn the
 * port. Settings take effect only at that moment, and the port that endpoint() and host() build on
 * is known only afterwards. The pid held by NodeService ties the rest together: release() signals
 * it, and stop(), also run by the destructor, ends and reaps it.
 */
#include "support/NodeServices.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace yx::test {

using namespace std::chrono_literals;

namespace {

const std::filesystem::path kSupportDir = YX_TEST_SUPPORT_DIR;
const std::filesystem::path kNodeModules = YX_TEST_NODE_MODULES;

}  // namespace

NodeService::~NodeService() {
    stop();
}

bool NodeService::start(const std::filesystem::path& script, const std::vector<std::string>& args,
                        const std::filesystem::path& logFile) {
    int out[2];
    // Close-on-exec keeps both original descriptors out of the program; the copy that dup2 puts on
    // its stdout does not inherit the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    std::vector<std::string> words = {"node", script.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of `words`, which must stay unchanged until the spawn
    // has returned.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    // The write end is closed here too: while the parent held it, a program that exits early would
    // never show up as end of file below.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        error_ = "cannot start node";
        return false;
    }
    pid_ = pid;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The short poll lets the deadline be checked even when the program prints nothing; end of
    // file or a read error gives up at once.
    while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char buf[128];
            const auto n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    // For "READY 40123" the text from offset 6 gives port 40123; text that is no number gives 0
    // and counts as a failed start.
    if (line.rfind("READY ", 0) == 0) {
        port_ = std::atoi(line.c_str() + 6);
        if (port_ > 0) return true;
    }
    error_ = "node service did not start (see " + logFile.string() + ")";
    stop();
    return false;
}

void NodeService::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    int status = 0;
    // waitpid gives 0 only while the program still runs, so both its exit and an error end the
    // loop. After three seconds SIGKILL follows, and the blocking wait reaps it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Forgetting the pid makes a second stop() do nothing and keeps later signals from a process
    // that reuses the number.
    pid_ = -1;
}

bool NodeService::signal(int signal) {
    // The check matters because kill() with pid -1 would signal every process the user may signal.
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

S3Service::S3Service(std::string accessKey, std::string secret, std::string region,
                     std::string bucket)
    : accessKey_(std::move(accessKey)),
      secret_(std::move(secret)),
      region_(std::move(region)),
      bucket_(std::move(bucket)) {}

bool S3Service::start() {
    std::filesystem::create_directories(dataDir());
    std::vector<std::string> args = {"--modules",    kNodeModules.string(),
                                     "--dir",        dataDir().string(),
                                     "--bucket",     bucket_,
                                     "--access-key", accessKey_,
                                     "--secret",     secret_,
                                     "--region",     region_,
                                     "--record",     requestLog().string()};
    // An optional tells a limit of 0, which is passed on, from no limit at all.
    if (holdAfter_) {
        args.push_back("--hold-after");
        args.push_back(std::to_string(*holdAfter_));
    }
    if (holdDownloadsAfter_) {
        args.push_back("--hold-downloads-after");
        args.push_back(std::to_string(*holdDownloadsAfter_));
    }
    if (chunkDownloads_) {
        args.push_back("--chunked-downloads");
        args.push_back("yes");
    }
    return node_.start(kSupportDir / "s3" / "verifying-s3.js", args, dir_.path() / "service.log");
}

bool S3Service::release() {
    // True means only that the signal was sent, not that the program has already acted on it.
    return node_.signal(SIGUSR2);
}

ScriptedAccountService::Storage S3Service::loginStorage() const {
    ScriptedAccountService::Storage storage;
    storage.accessKey = accessKey_;
    storage.accessSecret = secret_;
    storage.bucketName = bucket_;
    storage.region = region_;
    return storage;
}

std::string S3Service::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(node_.port());
}

OnPremFileService::OnPremFileService(std::string accessKey, std::string secret)
    : accessKey_(std::move(accessKey)), secret_(std::move(secret)) {}

bool OnPremFileService::start() {
    std::filesystem::create_directories(filesDir());
    std::filesystem::create_directories(recordDir());
    std::filesystem::create_directories(dir_.path() / "tls");
    // The certificate files must exist before the start, as their paths go on the command line.
    ca_ = testCa_.writeTo(dir_.path() / "tls");
    return node_.start(
        kSupportDir / "media" / "onprem-files.js",
        {"--cert", ca_.serverCert.string(), "--key", ca_.serverKey.string(), "--files",
         filesDir().string(), "--record", recordDir().string(), "--access-key", accessKey_,
         "--secret", secret_, "--http2", http2_ ? "1" : "0", "--hold", hold_ ? "1" : "0"},
        dir_.path() / "service.log");
}

bool OnPremFileService::release() {
    return node_.signal(SIGUSR2);
}

std::string OnPremFileService::host() const {
    return "localhost:" + std::to_string(node_.port());
}

}  // namespace yx::test
