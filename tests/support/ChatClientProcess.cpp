/*
 * Runs one chat client as a child process and talks to it over two pipes: commands go out as JSON
 * lines on its stdin, and a reader thread turns its stdout into parsed lines. The constructor
 * writes the property list, builds the argument list, spawns the child and starts the reader last.
 * The reader appends to a list guarded by one mutex and signals a condition variable, on which the
 * waiting methods rescan that list until a matcher accepts a line, the output ends or the time is
 * up. Ending the child also ends its output, which lets the destructor join the reader.
 */
#include "support/ChatClientProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace yx::test {

namespace {

// Quotes stay as they are because the results go only between tags, never into an attribute. For
// example, "a&b" becomes "a&amp;b".
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An empty storageEndpoint or addressBook leaves its keys out altogether rather than writing an
// empty value. The entries are markup already, so they go in unescaped, while paths and the
// endpoint are escaped.
void writeConfiguration(const std::filesystem::path& file, std::uint16_t port,
                        const std::filesystem::path& caFile, const std::string& storageEndpoint,
                        const std::filesystem::path& addressBook, const std::string& entries) {
    std::ofstream out(file, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>YXApplicationName</key><string>Demo</string>\n"
           "  <key>YXApplicationKey</key><string>demo-key</string>\n"
           "  <key>YXAutoLoginEnabled</key><true/>\n"
           "  <key>YXTrustedCAFile</key><string>"
        << xmlEscaped(caFile.string()) << "</string>\n";
    if (!storageEndpoint.empty())
        out << "  <key>YXStorageEndpoint</key><string>" << xmlEscaped(storageEndpoint)
            << "</string>\n";
    if (!addressBook.empty())
        out << "  <key>YXNativeContactsEnabled</key><true/>\n"
               "  <key>YXAddressBookPath</key><string>"
            << xmlEscaped(addressBook.string()) << "</string>\n";
    out << entries;
    out << "  <key>YXCloudConfiguration</key>\n  <dict>\n"
           "    <key>YXCloudAddress</key><string>localhost</string>\n"
           "    <key>YXCloudPort</key><integer>"
        << port << "</integer>\n  </dict>\n</dict>\n</plist>\n";
    // Stream errors stick, so this one check after the flush also catches a file that did not open
    // and any earlier write that failed.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

ChatClientProcess::ChatClientProcess(Options options) : options_(std::move(options)) {
    std::filesystem::create_directories(options_.documents);
    // The file lies beside the documents folder and takes its name: documents "t/a" gives
    // "t/a-configuration.plist". Clients that share a parent folder therefore need different
    // folder names to keep separate configurations.
    const auto config = options_.documents.parent_path() /
                        (options_.documents.filename().string() + "-configuration.plist");
    writeConfiguration(config, options_.port, options_.caFile, options_.storageEndpoint,
                       options_.addressBook, options_.configurationEntries);

    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of every program spawned here. A second child
    // holding a copy of in[1] would keep this child's stdin open after quit() closes it. The dup2
    // actions below make copies without the flag, so the child keeps just its stdin and stdout.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = options_.program.string();
    const std::string configText = config.string();
    const std::string documents = options_.documents.string();
    // YX_CHAT_CLIENT_HEAPTRACK=DIR runs each driver under the heap profiler,
    // its record in DIR/chat_client-<login> (for memory hunts in soak runs).
    const char* heaptrackDir = std::getenv("YX_CHAT_CLIENT_HEAPTRACK");
    const std::string heaptrack = "/usr/bin/heaptrack";
    const std::string record =
        heaptrackDir ? std::string(heaptrackDir) + "/chat_client-" + options_.login : "";
    // Holds bare pointers, so the strings behind them (the locals above and those in options_)
    // must live, unchanged, until the spawn call returns.
    std::vector<const char*> argv;
    // Order matters, as each program runs what follows it: launcher, then profiler, then driver.
    // With launcher {"unshare", "--fork"} and the profiler on, the child runs unshare --fork
    // /usr/bin/heaptrack -o RECORD PROGRAM --config and so on.
    for (const auto& part : options_.launcher) argv.push_back(part.c_str());
    if (heaptrackDir) argv.insert(argv.end(), {heaptrack.c_str(), "-o", record.c_str()});
    argv.insert(argv.end(),
                {program.c_str(), "--config", configText.c_str(), "--login", options_.login.c_str(),
                 "--password", options_.password.c_str(), "--documents", documents.c_str()});
    if (options_.verbose) argv.push_back("--verbose");
    if (options_.manualClock) argv.push_back("--manual-clock");
    for (const auto& extra : options_.extraArguments) argv.push_back(extra.c_str());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (!options_.launcher.empty()) {
        // What the launcher forks is orphaned when it is killed: this process
        // adopts it, so that kill() can reap it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Group 0 means a new group whose id is the child's own pid. kill() relies on this when it
        // signals -pid_, and the test process stays outside that group.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // A launcher is looked up on the PATH; the driver itself is started by its path as given.
    const int rc = options_.launcher.empty()
                       ? ::posix_spawn(&pid_, argv[0], &actions, &attributes,
                                       const_cast<char* const*>(argv.data()), environ)
                       : ::posix_spawnp(&pid_, argv[0], &actions, &attributes,
                                        const_cast<char* const*>(argv.data()), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The spawn functions return the error number instead of setting errno, hence rc in the
    // message. The child's pipe ends are closed by now in either case: while this process held
    // out[1], the reader would never see the end of the output.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    stdinFd_ = in[1];
    // Started in the constructor's body, when the mutex, condition variable and list declared
    // after reader_ already exist. The thread owns the descriptor and closes it.
    reader_ = std::thread([this, fd = out[0]] { readLoop(fd); });
}

ChatClientProcess::~ChatClientProcess() {
    // The profiler writes its record as the driver ends: give it time.
    if (!exited_) quit(std::chrono::seconds(std::getenv("YX_CHAT_CLIENT_HEAPTRACK") ? 120 : 3));
    // Still open here if kill() ended the child, since only quit() closes it.
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (reader_.joinable()) reader_.join();
}

void ChatClientProcess::readLoop(int fd) {
    std::string pending;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        // A read may end in the middle of a line. If it brings one whole line and half of the
        // next, the first is stored and the half stays in pending for the next read to complete.
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos;
             start = nl + 1) {
            const std::string text = pending.substr(start, nl - start);
            // With exceptions off, bad JSON gives a discarded value. A throw would leave the
            // thread's function and terminate the whole test program.
            Line line = Line::parse(text, nullptr, false);
            if (line.is_discarded()) line = Line{{"raw", text}};
            std::lock_guard lock(mu_);
            lines_.push_back(std::move(line));
            cv_.notify_all();
        }
        pending.erase(0, start);
    }
    ::close(fd);
    // Set under the mutex, so a waiter cannot test eof_, miss the change and then sleep through
    // the notification.
    std::lock_guard lock(mu_);
    eof_ = true;
    cv_.notify_all();
}

void ChatClientProcess::command(const Line& command) {
    if (stdinFd_ < 0) return;
    // dump() escapes line breaks inside strings, so each command is exactly one line.
    const std::string text = command.dump() + "\n";
    // A child that has gone must not take the test down with SIGPIPE: the signal
    // is blocked on this thread for the write and a pending one is taken back.
    sigset_t pipe;
    sigset_t previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    std::size_t done = 0;
    bool broken = false;
    while (done < text.size()) {
        const ssize_t n = ::write(stdinFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = true;  // the child is gone; the waits report it
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (broken) {
        const timespec now{0, 0};
        // The signal must be taken while it is still blocked: restoring the mask with it pending
        // would deliver it. The zero timeout makes this a poll, so it does not wait when nothing
        // is pending.
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::optional<ChatClientProcess::Line> ChatClientProcess::call(const Line& cmd,
                                                               std::chrono::milliseconds timeout) {
    // Counted before sending, so a fast answer is not missed and an earlier result of the same
    // command is not taken for this one.
    const std::size_t from = lineCount();
    command(cmd);
    const std::string name = cmd.at("cmd").get<std::string>();
    // A refused command ends the wait at once; it then gives nothing.
    auto line = waitFor(
        [&](const Line& l) {
            return result(name)(l) ||
                   (l.value("event", "") == "error" && l.value("cmd", "") == name);
        },
        from, timeout);
    if (line && line->value("event", "") == "error") return std::nullopt;
    return line;
}

std::optional<ChatClientProcess::Line> ChatClientProcess::waitFor(
    const Match& match, std::size_t from, std::chrono::milliseconds timeout) {
    // The matcher runs with the mutex held, so it must not call lines(), matching() or other
    // methods that lock it. The line is returned as a copy because the reader may move the list's
    // storage. Nothing is returned on timeout or when the output ends without a match.
    std::unique_lock lock(mu_);
    std::optional<Line> found;
    cv_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < lines_.size(); ++i) {
            if (match(lines_[i])) {
                found = lines_[i];
                return true;
            }
        }
        return eof_;
    });
    return found;
}

std::vector<ChatClientProcess::Line> ChatClientProcess::waitForCount(
    const Match& match, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::vector<Line> found;
    cv_.wait_for(lock, timeout, [&] {
        // Each wake-up scans from the start again, so earlier finds are dropped or they would
        // count twice. On timeout or end of output the result can hold fewer than count lines, so
        // callers check its size.
        found.clear();
        for (const auto& line : lines_)
            if (match(line)) found.push_back(line);
        return found.size() >= count || eof_;
    });
    return found;
}

std::vector<ChatClientProcess::Line> ChatClientProcess::lines() const {
    std::lock_guard lock(mu_);
    return lines_;
}

std::size_t ChatClientProcess::lineCount() const {
    std::lock_guard lock(mu_);
    return lines_.size();
}

std::vector<ChatClientProcess::Line> ChatClientProcess::matching(const Match& match) const {
    std::lock_guard lock(mu_);
    std::vector<Line> found;
    for (const auto& line : lines_)
        if (match(line)) found.push_back(line);
    return found;
}

std::optional<int> ChatClientProcess::quit(std::chrono::milliseconds timeout) {
    if (exited_) return std::nullopt;
    command({{"cmd", "quit"}});
    // Closing stdin also gives the child an end of input.
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // waitpid has no timeout of its own, so it is polled every 5 ms. The deadline is checked
        // after the poll, so even a zero timeout looks once.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // A child ended by a signal has no exit status and gives nothing, as a killed one
            // does.
            return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill();
    return std::nullopt;
}

void ChatClientProcess::kill() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (exited_) return;
    int status = 0;
    if (options_.launcher.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    } else {
        ::kill(-pid_, SIGKILL);
        // The launcher and what it started, adopted once the launcher is gone.
        while (::waitpid(-pid_, &status, 0) > 0 || errno == EINTR) {
        }
    }
    exited_ = true;
}

ChatClientProcess::Match ChatClientProcess::notification(std::string name) {
    return [name = std::move(name)](const Line& l) {
        return l.value("event", "") == "notification" && l.value("name", "") == name;
    };
}

// contains() comes first because indexing a constant JSON object with an absent key is undefined.
ChatClientProcess::Match ChatClientProcess::state(std::int32_t appState) {
    return [appState](const Line& l) {
        return l.value("event", "") == "notification" &&
               l.value("name", "") == "AppStateNotification" && l.contains("userInfo") &&
               l["userInfo"].value("AppState", -1) == appState;
    };
}

// The name is held by value, so the matcher can outlive the caller's string.
ChatClientProcess::Match ChatClientProcess::result(std::string cmd) {
    return [cmd = std::move(cmd)](const Line& l) {
        return l.value("event", "") == "result" && l.value("cmd", "") == cmd;
    };
}

}  // namespace yx::test
