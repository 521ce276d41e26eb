// What a reconnect costs the client: a TLS stream pair to the loopback peer on
// 127.0.0.1 is made, opened (name lookup, connect, handshake, verification)
// and closed, again and again, on this thread's loop:
//   * SharedContexts: the pairs come from one context cache, as the link's
//     factory makes them, so only the first builds a trust store;
//   * ContextPerConnection: each pair with a cache of its own, so each one
//     builds its context (the system's CA bundle and the private CA) again.
// Counters: the bytes OpenSSL allocated on the client's thread per reconnect
// (the peer's thread is not counted), and the allocations.
//
//   tls_reconnect_bench [benchmark flags]

#include "platform/TlsStream.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <yx/RunLoop.h>

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using yx::platform::Stream;
using yx::platform::StreamEvent;

thread_local bool tCounting = false;
thread_local std::uint64_t tBytes = 0;
thread_local std::uint64_t tAllocations = 0;

void* countedMalloc(std::size_t n, const char*, int) {
    if (tCounting) {
        tBytes += n;
        ++tAllocations;
    }
    return std::malloc(n);
}

void* countedRealloc(void* p, std::size_t n, const char*, int) {
    if (tCounting) {
        tBytes += n;
        ++tAllocations;
    }
    return std::realloc(p, n);
}

void countedFree(void* p, const char*, int) {
    std::free(p);
}

bool gCountingInstalled = false;

struct Peer {
    yx::test::TempDir dir{"yx-tls-bench"};
    yx::test::TestCa ca;
    yx::test::TestCaFiles files = ca.writeTo(dir.path());
    yx::test::LoopbackService service{yx::test::LoopbackService::Options{ca.issueServer()}};
};

Peer& peer() {
    static Peer* const p = new Peer;  // lives as long as the process
    return *p;
}

void reconnect(benchmark::State& state, bool shared) {
    Peer& p = peer();
    yx::platform::RunLoop loop("tls-bench");
    const yx::platform::TlsEndpoint endpoint{"localhost", p.service.port(),
                                             p.files.caCert.string()};
    const auto contexts = std::make_shared<yx::platform::TlsContextCache>();
    std::uint64_t failures = 0;
    tBytes = tAllocations = 0;
    for (auto _ : state) {
        bool opened = false;
        bool failed = false;
        tCounting = true;
        auto pair = yx::platform::createTlsStreamPair(endpoint, yx::platform::kDefaultOpenTimeout,
                                                      {}, shared ? contexts : nullptr);
        pair.output->setEventHandler([&](Stream&, StreamEvent e) {
            if (e == StreamEvent::OpenCompleted) opened = true;
            if (e == StreamEvent::ErrorOccurred) failed = true;
        });
        pair.input->setEventHandler([](Stream&, StreamEvent) {});
        pair.input->scheduleInRunLoop(loop);
        pair.output->scheduleInRunLoop(loop);
        pair.output->open();
        (void)loop.runUntil([&] { return opened || failed; });
        if (!opened) ++failures;
        pair.input->close();
        pair.output->close();
        loop.runOnce();
        tCounting = false;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["openssl_KiB_per_reconnect"] = static_cast<double>(tBytes) / 1024.0 / n;
    state.counters["openssl_allocs_per_reconnect"] = static_cast<double>(tAllocations) / n;
    if (shared) state.counters["contexts_built"] = static_cast<double>(contexts->contextsBuilt());
    state.counters["failures"] = static_cast<double>(failures);
    if (!gCountingInstalled) state.SetLabel("OpenSSL allocations not counted");
}

void BM_ReconnectSharedContexts(benchmark::State& state) {
    reconnect(state, true);
}
void BM_ReconnectContextPerConnection(benchmark::State& state) {
    reconnect(state, false);
}

BENCHMARK(BM_ReconnectSharedContexts)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconnectContextPerConnection)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Only before OpenSSL's first allocation; otherwise the figures say so.
    gCountingInstalled = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
