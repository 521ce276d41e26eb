#pragma once
// One SDK client in a child process (tools/chat_client), for end-to-end tests and
// the demo: it writes the configuration for a local service, starts the
// program, sends it JSON commands and collects the JSON lines it prints.
//
//   ChatClientProcess a({path, port, caFile, "15550001", "pw", dir / "a"});
//   a.waitFor(isLoggedIn);                       // bounded in time
//   a.command({{"cmd", "text"}, {"to", "15550002"}, {"text", "hi"}});
//
// Every wait is bounded; the destructor ends the child (quit, then SIGKILL by
// pid if it has not gone within a few seconds). Lines the child prints that are
// not JSON are kept as strings under "raw".

#include "support/WaitUntil.h"
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {

class ChatClientProcess {
  public:
    struct Options {
        std::filesystem::path program;  // the yx_chat_client binary
        std::uint16_t port = 0;         // the service on 127.0.0.1 (as "localhost")
        std::filesystem::path caFile;   // the CA the client trusts
        std::string login;
        std::string password;
        std::filesystem::path documents;          // created; the client's store and settings
        bool verbose = false;                     // the child's console and log on stderr
        bool manualClock = false;                 // time moves only by the "clock" command
        std::vector<std::string> extraArguments;  // passed to the driver as they stand
        // "YXStorageEndpoint" of the configuration (the tests' S3 service); none when empty.
        std::string storageEndpoint;
        // "YXAddressBookPath" (a vCard file or folder) with "YXNativeContactsEnabled"
        // YES; when empty the address book is off.
        std::filesystem::path addressBook;
        // Property-list entries ("<key>...</key><...>") added to the
        // configuration's top dictionary as they stand, for keys with no option here.
        std::string configurationEntries;
        // A program and its arguments that start the driver (given last), as
        // {"unshare", "--pid", "--fork", "--kill-child"}; empty: started itself.
        // The child then leads a process group of its own, and kill() ends and
        // reaps the whole group (the test process adopts what the launcher
        // leaves, as a child subreaper).
        std::vector<std::string> launcher;
    };
    using Line = nlohmann::json;
    using Match = std::function<bool(const Line&)>;

    // Writes the configuration and starts the child. Throws std::runtime_error
    // when it cannot be started.
    explicit ChatClientProcess(Options options);
    ~ChatClientProcess();
    ChatClientProcess(const ChatClientProcess&) = delete;
    ChatClientProcess& operator=(const ChatClientProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& login() const { return options_.login; }

    // Sends one command line.
    void command(const Line& command);
    // Sends the command and waits for its "result" line (the first one after it
    // whose "cmd" is the command's name); nothing when the driver refused it.
    std::optional<Line> call(const Line& command, std::chrono::milliseconds timeout = kEventBound);

    // The first line at or after `from` (an index into lines()) that matches.
    std::optional<Line> waitFor(const Match& match, std::size_t from = 0,
                                std::chrono::milliseconds timeout = kEventBound);
    // Waits until `count` lines (from the start) match; returns all that match.
    std::vector<Line> waitForCount(const Match& match, std::size_t count,
                                   std::chrono::milliseconds timeout = kEventBound);
    std::vector<Line> lines() const;
    std::size_t lineCount() const;
    std::vector<Line> matching(const Match& match) const;

    // Asks the child to quit and waits (bounded) for it; its exit status, or
    // nothing when it had to be killed.
    std::optional<int> quit(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Ends the child at once with SIGKILL, as a crash or the system would, and
    // reaps it (with a launcher, every process of its group): nothing of the
    // SDK runs after the signal, and none of its files is open any more.
    void kill();

    // Matchers for the lines the driver prints.
    static Match notification(std::string name);
    static Match state(std::int32_t appState);
    static Match result(std::string cmd);

  private:
    void readLoop(int fd);

    Options options_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    bool exited_ = false;
    std::thread reader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Line> lines_;
    bool eof_ = false;
};

}  // namespace yx::test
