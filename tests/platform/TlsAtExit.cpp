// A process whose own loop threads keep opening TLS connections while main
// returns and the process runs its exit handlers and static destructors. Run
// many times by TlsAtExitTest; a crash, a sanitizer report or an exit code
// other than 0 is a fault.
//
//   yx_platform_tls_at_exit <port on 127.0.0.1> <CA file>
//
// The host's own exit work is stood in for by an exit handler registered
// before anything touches TLS, so it runs after every handler registered
// later: it waits until a few more connections have opened, which they can
// only do while the TLS library is still whole under the SDK's threads.

#include "platform/TlsStream.h"

#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using yx::platform::Stream;
using yx::platform::StreamEvent;
using yx::platform::StreamPair;

constexpr int kLoops = 2;
constexpr int kConnectionsPerLoop = 1;
constexpr int kOpensBeforeExit = 2;
constexpr int kOpensDuringExit = 2;
constexpr auto kExitBound = std::chrono::seconds(20);

// Globals, not locals of main: the loop threads use them after main has returned.
std::atomic<long> gOpened{0};
std::atomic<long> gOpenedAtExit{-1};
yx::platform::TlsEndpoint* gEndpoint = nullptr;

// Keeps kConnectionsPerLoop connections opening on one loop: each one that
// opens (or fails) is closed and replaced by a new one. Made once and never
// destroyed, like the loop it runs on.
class Churn {
  public:
    explicit Churn(yx::platform::RunLoop& loop) : loop_(loop) {}

    void start() {
        loop_.post([this] {
            for (int slot = 0; slot < kConnectionsPerLoop; ++slot) replace(slot);
        });
    }

  private:
    // On the loop's thread, never from inside one of the pair's own handlers.
    void replace(int slot) {
        StreamPair& pair = pairs_[static_cast<std::size_t>(slot)];
        if (pair.input) {
            pair.input->close();
            pair.output->close();
        }
        pair = yx::platform::createTlsStreamPair(*gEndpoint);
        const std::uint64_t generation = ++generations_[static_cast<std::size_t>(slot)];
        pair.output->setEventHandler([this, slot, generation](Stream&, StreamEvent event) {
            if (event == StreamEvent::OpenCompleted) gOpened.fetch_add(1);
            if (event != StreamEvent::OpenCompleted && event != StreamEvent::ErrorOccurred) return;
            loop_.post([this, slot, generation] {
                if (generations_[static_cast<std::size_t>(slot)] == generation) replace(slot);
            });
        });
        pair.input->setEventHandler([](Stream&, StreamEvent) {});
        pair.input->scheduleInRunLoop(loop_);
        pair.output->scheduleInRunLoop(loop_);
        pair.output->open();
    }

    yx::platform::RunLoop& loop_;
    std::array<StreamPair, kConnectionsPerLoop> pairs_{};
    std::array<std::uint64_t, kConnectionsPerLoop> generations_{};
};

void awaitOpensDuringExit() {
    const long from = gOpenedAtExit.load();
    const auto deadline = std::chrono::steady_clock::now() + kExitBound;
    while (gOpened.load() < from + kOpensDuringExit) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "no TLS connection opened during exit (%ld before it)\n", from);
            std::fflush(stderr);
            ::_exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Kept here so that they stay reachable: made once and never destroyed.
yx::platform::LoopThread* gLoops[kLoops] = {};
Churn* gChurns[kLoops] = {};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // First of all, so that it runs after whatever registers itself later.
    std::atexit(awaitOpensDuringExit);
    yx::platform::setConsoleSink([](std::string_view) {});
    gEndpoint = new yx::platform::TlsEndpoint{"127.0.0.1", std::stoll(argv[1]), argv[2]};

    for (int i = 0; i < kLoops; ++i) {
        gLoops[i] = new yx::platform::LoopThread("tls-exit-" + std::to_string(i));
        gChurns[i] = new Churn(gLoops[i]->loop());
        gChurns[i]->start();
    }
    const auto deadline = std::chrono::steady_clock::now() + kExitBound;
    while (gOpened.load() < kOpensBeforeExit) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "no TLS connection opened (%ld)\n", gOpened.load());
            ::_exit(4);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gOpenedAtExit.store(gOpened.load());
    return 0;  // the loops go on opening connections while the process exits
}
