// Start-up as a host sees it, each case a new process:
//   * BM_LoadLibrary: exec of a program that does nothing (bench/start_nothing.cpp)
//     until it has exited, plain (sdk:0) and linked against libyxsdk.so
//     (sdk:1): what loading the library and the libraries it needs costs
//     before main.
//   * BM_StartToActive: exec of the driver (tools/chat_client, one SDK client
//     per process, logging in once the client is Ready) until it reports the
//     client Active (any of the three Active states) against the local relay;
//     warm (fresh:0: the documents folder of an earlier run, so the store,
//     the settings and the system's files are there and in the page cache) and
//     fresh (fresh:1: a new folder each time). The driver's quit afterwards is
//     not timed.
// Times are wall-clock per start (manual time), in milliseconds.
// YX_START_CHAT_CLIENT=PATH runs that driver program instead of the one built
// beside this one, and YX_START_SDK_PROGRAM=PATH that program linked against
// libyxsdk.so (with LD_LIBRARY_PATH naming the folder of its library), to set a
// run before a change beside one after it.

#include "support/ChatClientProcess.h"
#include "support/RelayService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using yx::test::ChatClientProcess;
using Clock = std::chrono::steady_clock;

constexpr char kNumber[] = "15550001";
constexpr char kPassword[] = "pw-start";

void BM_LoadLibrary(benchmark::State& state) {
    const char* other = std::getenv("YX_START_SDK_PROGRAM");
    const char* program = state.range(0) == 0 ? YX_START_PLAIN : other ? other : YX_START_SDK;
    char* argv[] = {const_cast<char*>(program), nullptr};
    for (auto _ : state) {
        const auto begin = Clock::now();
        pid_t pid = -1;
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}
BENCHMARK(BM_LoadLibrary)
    ->ArgName("sdk")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

bool isActive(const ChatClientProcess::Line& line) {
    return ChatClientProcess::state(4)(line) || ChatClientProcess::state(5)(line) ||
           ChatClientProcess::state(6)(line);
}

// The local relay with the one account, and the CA the driver trusts.
struct Service {
    yx::test::TempDir dir{"yx-start"};
    yx::test::TestCa ca;
    yx::test::ServerIdentity identity = ca.issueServer();
    yx::test::TestCaFiles files = ca.writeTo(dir.path(), identity);
    yx::test::RelayService relay{{identity}};
    Service() { relay.account().addAccount(kNumber, kPassword); }
};

// The time from exec to Active; nothing when the client did not get there.
std::optional<double> startOnce(Service& service, const std::filesystem::path& documents) {
    const auto begin = Clock::now();
    const char* other = std::getenv("YX_START_CHAT_CLIENT");
    ChatClientProcess client(ChatClientProcess::Options{other ? other : YX_CHAT_CLIENT,
                                                        service.relay.port(), service.files.caCert,
                                                        kNumber, kPassword, documents});
    if (!client.waitFor(isActive, 0, 20s)) return std::nullopt;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    client.quit();
    return seconds;
}

void BM_StartToActive(benchmark::State& state) {
    const bool fresh = state.range(0) != 0;
    Service service;
    const std::filesystem::path warm = service.dir.path() / "warm";
    if (!fresh && !startOnce(service, warm)) state.SkipWithError("the client did not log in");
    int n = 0;
    for (auto _ : state) {
        const auto documents = fresh ? service.dir.path() / ("fresh-" + std::to_string(n++)) : warm;
        const auto seconds = startOnce(service, documents);
        if (!seconds) {
            state.SkipWithError("the client did not get to Active");
            break;
        }
        state.SetIterationTime(*seconds);
    }
}
BENCHMARK(BM_StartToActive)
    ->ArgName("fresh")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
