#pragma once
// The CPU use of a process's threads between two readings, from the per-thread
// stat files of /proc (<task folder>/<tid>/stat).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

namespace yx::calls {

// What the previous reading saw: CPU ticks per thread id, and when.
struct CpuReading {
    std::map<long, std::uint64_t> ticks;
    double time = 0;  // seconds since boot
    bool taken = false;
};

// The CPU used since `previous` (a thread it does not know: since that thread
// started) in percent of one core, summed over the threads of `taskFolder`, as
// a single-precision sum rounded half away from zero; `previous` becomes this
// reading. Nothing when the folder cannot be listed. A thread whose stat file
// cannot be read (it may have just ended) is left out.
std::optional<long> cpuUsagePercentSince(const std::filesystem::path& taskFolder, double now,
                                         double ticksPerSecond, CpuReading& previous);

}  // namespace yx::calls
