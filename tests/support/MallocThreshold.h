#pragma once
// Whether glibc's malloc still maps a large block on its own. It raises its mmap
// threshold for the rest of the process once a mapped block larger than the
// threshold is freed; from then on the large blocks of every thread stay in its
// arenas when freed (up to twice the new threshold at each arena's top), which
// is how a long-running process grows. What the SDK frees must not do that.

#include <cstddef>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace yx::test {

// Above glibc's default threshold (128 KiB) and below the blocks a test looks
// for. A probe's own mapped block, freed, raises the threshold to its size: the
// probe after it is larger.
constexpr std::size_t kMallocProbeBefore = 136 * 1024;
constexpr std::size_t kMallocProbeAfter = 192 * 1024;

// False also where malloc is not glibc's or is replaced (the sanitizers'):
// a test skips then.
inline bool mallocMapsBlockOf(std::size_t bytes) {
#if defined(__GLIBC__)
    const auto before = ::mallinfo2().hblks;
    void* p = std::malloc(bytes);
    // The block must exist: a compiler may drop a malloc whose block only goes to free.
    asm volatile("" : : "r"(p) : "memory");
    const bool mapped = ::mallinfo2().hblks > before;
    std::free(p);
    return mapped;
#else
    (void)bytes;
    return false;
#endif
}

}  // namespace yx::test
