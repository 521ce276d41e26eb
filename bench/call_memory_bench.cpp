// The memory a process keeps after each call: two GStreamer engines in this
// process, made once as the SDK makes its engine once, call each other through
// a TURN server on 127.0.0.1 again and again (a voice call of the length asked,
// test tones both ways). After each call has ended and its streaming threads
// have had a moment to end, it prints the process's anonymous memory (RssAnon)
// and threads; at the end, the growth per call after the first (the first call
// sets up what stays: plugins, codec tables, the relay's allocation) and the
// slope over the late calls (from the 20th; the second half of a shorter run),
// which says whether growth has stopped.
//
//   call_memory_bench [--calls=N] [--call-seconds=S] [--play-audio] [--bench-trim]
//                     [--keep-engines] [--census] [benchmark flags]
//
// The engines keep the far end's decoded audio, as the test driver's engine
// does; --play-audio hands it to the audio device instead, as a host's does.
// --census prints, per call, the threads alive half-way through it that were
// not there before it (by name, digits left out), how many of those the
// process had never had before, and malloc's arenas after it.
// --bench-trim trims the allocator here after each call as well, to tell the
// memory the allocator keeps from the memory still in use. Run it under
// heaptrack with --keep-engines (the engines are left alive at exit, so what
// they hold is listed as never freed) to see what stays:
//   heaptrack build/release/bench/call_memory_bench --calls=6 --call-seconds=5 --keep-engines

#include "rtc/CallHarness.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int gCalls = 10;            // --calls
double gCallSeconds = 20;   // --call-seconds
bool gBenchTrim = false;    // --bench-trim
bool gKeepEngines = false;  // --keep-engines
bool gKeepAudio = true;     // --play-audio: to the audio device, as a host's engine does
bool gCensus = false;       // --census

// The process's threads now: id -> name without digits ("queue12:src" -> "queue:src").
std::map<int, std::string> liveThreads() {
    std::map<int, std::string> threads;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(entry.path() / "comm");
        std::string name, kind;
        std::getline(in, name);
        for (char c : name) {
            if (!std::isdigit(static_cast<unsigned char>(c))) kind += c;
        }
        threads[std::atoi(entry.path().filename().c_str())] = kind;
    }
    return threads;
}

// malloc's arenas, the main one among them.
int arenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return 0;
    malloc_info(0, out);
    std::fclose(out);
    int n = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++n;
    std::free(text);
    return n;
}

// A field of /proc/self/status, in its own unit ("RssAnon" in kB, "Threads").
double selfStatus(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size());
    }
    return 0;
}

// Waits until the thread count has not fallen for three seconds (the call's
// streaming threads end a little after it closes, and the engine hands their
// memory back two seconds after the close), at most 20 s.
void settle() {
    double last = selfStatus("Threads");
    auto steady = std::chrono::steady_clock::now();
    const auto deadline = steady + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        const double now = selfStatus("Threads");
        if (now < last) {
            last = now;
            steady = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - steady >= 3s) {
            return;
        }
    }
}

// Where the late calls start: from the 20th, or the second half of a shorter run.
std::size_t lateCallsFrom(std::size_t calls) {
    return calls > 40 ? 19 : calls / 2;
}

// The least-squares slope of `values` (one per call) from index `from` on: 0
// with fewer than two.
double slopeFrom(const std::vector<double>& values, std::size_t from) {
    const std::size_t n = values.size() > from ? values.size() - from : 0;
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = from; i < values.size(); ++i) {
        const double x = static_cast<double>(i);
        sx += x;
        sy += values[i];
        sxx += x * x;
        sxy += x * values[i];
    }
    const double k = static_cast<double>(n);
    return (k * sxy - sx * sy) / (k * sxx - sx * sx);
}

void BM_CallMemory(benchmark::State& state) {
    yx::test::TurnServer turn;
    if (!turn.start()) return state.SkipWithError("no turnserver");
    // The engines keep what they decode, as the test driver's engine does (at
    // most ten seconds of it, freed with the call).
    auto owned = std::make_unique<yx::test::CallPair>(
        &turn, [](yx::rtc::GstEngineOptions& o) { o.keepDecodedAudio = gKeepAudio; });
    auto& pair = *owned;
    if (!pair.ok) return state.SkipWithError("no engine");
    std::printf("before any call: anon %.0f KiB, threads %.0f\n", selfStatus("RssAnon"),
                selfStatus("Threads"));
    double first = 0, last = 0;
    std::vector<double> after;  // anonymous memory after each call, KiB
    std::set<int> seen;
    for (const auto& [tid, name] : liveThreads()) seen.insert(tid);
    for (auto _ : state) {
        for (int i = 0; i < gCalls; ++i) {
            const auto before = liveThreads();
            pair.caller = std::make_shared<yx::test::CallSide>();
            pair.callee = std::make_shared<yx::test::CallSide>();
            if (!pair.connect(false)) return state.SkipWithError("a call did not connect");
            std::this_thread::sleep_for(std::chrono::duration<double>(gCallSeconds / 2));
            if (gCensus) {
                std::map<std::string, int> kinds;
                int fresh = 0;
                for (const auto& [tid, name] : liveThreads()) {
                    if (before.count(tid)) continue;
                    ++kinds[name];
                    fresh += seen.insert(tid).second ? 1 : 0;
                }
                std::printf("call %d: new threads", i + 1);
                for (const auto& [name, n] : kinds) std::printf(" %s x%d,", name.c_str(), n);
                std::printf(" never seen before %d\n", fresh);
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(gCallSeconds / 2));
            pair.hangUp();
            pair.caller = std::make_shared<yx::test::CallSide>();
            pair.callee = std::make_shared<yx::test::CallSide>();
            settle();
            if (gBenchTrim) malloc_trim(0);
            const double anon = selfStatus("RssAnon");
            std::printf("after call %d: anon %.0f KiB, threads %.0f", i + 1, anon,
                        selfStatus("Threads"));
            if (gCensus) std::printf(", arenas %d", arenaCount());
            std::printf("\n");
            std::fflush(stdout);
            if (i == 0) first = anon;
            last = anon;
            after.push_back(anon);
        }
    }
    const double perCall = gCalls > 1 ? (last - first) / (gCalls - 1) : 0;
    std::printf("growth per call after the first: %.0f KiB\n", perCall);
    // An average over all calls hides whether growth has stopped: the slope
    // over the late calls tells what each further call still costs.
    const std::size_t from = lateCallsFrom(after.size());
    const double late = slopeFrom(after, from);
    std::printf("growth per call from call %zu to %zu (least squares): %.1f KiB\n", from + 1,
                after.size(), late);
    state.counters["anon_KiB_per_call"] = perCall;
    state.counters["anon_KiB_per_late_call"] = late;
    state.counters["anon_KiB_after_first"] = first;
    // The engines outlive the process, so that a heap profiler lists what they
    // still hold after the calls among the allocations never freed.
    if (gKeepEngines) (void)owned.release();
}
BENCHMARK(BM_CallMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) gCalls = std::atoi(argv[i] + 8);
        if (std::strncmp(argv[i], "--call-seconds=", 15) == 0)
            gCallSeconds = std::atof(argv[i] + 15);
        if (std::strcmp(argv[i], "--bench-trim") == 0) gBenchTrim = true;
        if (std::strcmp(argv[i], "--keep-engines") == 0) gKeepEngines = true;
        if (std::strcmp(argv[i], "--play-audio") == 0) gKeepAudio = false;
        if (std::strcmp(argv[i], "--census") == 0) gCensus = true;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
