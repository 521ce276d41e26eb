// The CPU use of a process's threads, read from the per-thread stat files.

#include "calls/CpuUsage.h"

#include <ARDUtilities.h>

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace yx::calls {
namespace {

struct ThreadTimes {
    std::uint64_t ticks = 0;      // user + system
    std::uint64_t startTick = 0;  // since boot
};

// The name field may hold spaces and parentheses: the fields proper start
// after its last ')'.
std::optional<ThreadTimes> readStat(const std::filesystem::path& file) {
    // A thread can end between the folder listing and this open, so a failed open or read gives
    // nothing and the caller skips that thread.
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // Searching from the end matters: in "7 (a) b) S 1" the first parenthesis closes inside the
    // name and would shift every field after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // f[0] is field 3 (state): utime is field 14, stime 15, starttime 22.
    if (f.size() < 20) return std::nullopt;
    // stoull throws on text that is not a number or does not fit; either way the thread counts as
    // unreadable.
    try {
        return ThreadTimes{std::stoull(f[11]) + std::stoull(f[12]), std::stoull(f[19])};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Each thread adds its ticks used over the time elapsed. With 100 ticks per second, a thread going
// from 250 ticks at 10 s to 300 at 12 s used 0.5 s in 2 s and adds 25. Several busy threads can
// take the sum above 100. When the folder cannot be opened, previous keeps its old reading.
std::optional<long> cpuUsagePercentSince(const std::filesystem::path& taskFolder, double now,
                                         double ticksPerSecond, CpuReading& previous) {
    std::error_code ec;
    std::filesystem::directory_iterator it(taskFolder, ec);
    if (ec) return std::nullopt;

    CpuReading reading;
    reading.time = now;
    reading.taken = true;
    float sum = 0;
    for (const auto& entry : it) {
        long tid = 0;
        try {
            tid = std::stol(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        const auto times = readStat(entry.path() / "stat");
        if (!times) continue;
        // Stored before the elapsed check below, so a thread left out of this sum still has a
        // baseline for the next reading.
        reading.ticks[tid] = times->ticks;

        std::uint64_t baseTicks = 0;
        double baseTime = static_cast<double>(times->startTick) / ticksPerSecond;
        // A count lower than the known one means the id now belongs to a newer thread. It is
        // measured from its own start, which also keeps the unsigned subtraction below from
        // wrapping.
        if (const auto known = previous.ticks.find(tid);
            previous.taken && known != previous.ticks.end() && known->second <= times->ticks) {
            baseTicks = known->second;
            baseTime = previous.time;
        }
        const double elapsed = now - baseTime;
        if (elapsed <= 0) continue;
        const double used = static_cast<double>(times->ticks - baseTicks) / ticksPerSecond;
        sum += static_cast<float>(used / elapsed * 100.0);
    }
    previous = std::move(reading);
    return std::lround(sum);
}

}  // namespace yx::calls

extern "C" long ARDGetCpuUsagePercentage(void) {
    static std::mutex mutex;
    static yx::calls::CpuReading previous;
    timespec ts{};
    // Start ticks in the stat files count from boot, so now must come from the boot clock for the
    // two to be subtracted.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const double now = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    const long ticks = sysconf(_SC_CLK_TCK);
    std::lock_guard lock(mutex);
    // The first call has no earlier reading and gives each thread's average since it started. A
    // result of -1 means the task folder could not be opened.
    return yx::calls::cpuUsagePercentSince("/proc/self/task", now, ticks > 0 ? ticks : 100,
                                           previous)
        .value_or(-1);
}
