#pragma once
// Whether what a test runs would raise glibc's mmap threshold. glibc's malloc
// raises it for the rest of the process once a mapped block larger than the
// threshold is freed; from then on the large blocks of every thread stay in its
// arenas when freed (up to twice the new threshold at each arena's top), which
// is how a long-running process grows. What the SDK frees must not do that.
//
// With glibc's malloc a probe asks malloc itself. Under AddressSanitizer, which
// replaces malloc, the sanitizer's free hook sees the size of every block freed
// while the watch lives: one that glibc would have mapped (above its default
// threshold, up to the most it ever raises it to) is what would raise it.

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define YX_TEST_MALLOC_IS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YX_TEST_MALLOC_IS_ASAN 1
#endif
#endif

#if defined(YX_TEST_MALLOC_IS_ASAN)
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace yx::test {

// glibc's default mmap threshold, and the most a freed block raises it to.
constexpr std::size_t kDefaultMmapThreshold = 128 * 1024;
constexpr std::size_t kMostMmapThreshold = 32 * 1024 * 1024;

// Above glibc's default threshold and below the blocks a test looks for. A
// probe's own mapped block, freed, raises the threshold to its size: the probe
// after it is larger.
constexpr std::size_t kMallocProbeBefore = 136 * 1024;
constexpr std::size_t kMallocProbeAfter = 192 * 1024;

namespace detail {
#if defined(YX_TEST_MALLOC_IS_ASAN)
inline std::atomic<bool> gWatching{false};
inline std::atomic<std::size_t> gLargestFreed{0};

inline void onMalloc(const volatile void*, std::size_t) {}
inline void onFree(const volatile void* p) {
    if (!gWatching.load(std::memory_order_relaxed) || !p) return;
    const void* block = const_cast<const void*>(p);
    if (!__sanitizer_get_ownership(block)) return;
    const std::size_t size = __sanitizer_get_allocated_size(block);
    if (size <= kDefaultMmapThreshold || size > kMostMmapThreshold) return;
    std::size_t seen = gLargestFreed.load(std::memory_order_relaxed);
    while (size > seen && !gLargestFreed.compare_exchange_weak(seen, size)) {
    }
}
#elif defined(__GLIBC__)
inline bool mallocMapsBlockOf(std::size_t bytes) {
    const auto before = ::mallinfo2().hblks;
    void* p = std::malloc(bytes);
    // The block must exist: a compiler may drop a malloc whose block only goes to free.
    asm volatile("" : : "r"(p) : "memory");
    const bool mapped = ::mallinfo2().hblks > before;
    std::free(p);
    return mapped;
}
#endif
}  // namespace detail

// Watches, from its construction on, whether the process frees a block that
// raises glibc's mmap threshold. One at a time.
class MmapThresholdWatch {
  public:
    MmapThresholdWatch() {
#if defined(YX_TEST_MALLOC_IS_ASAN)
        static const bool hooked =
            __sanitizer_install_malloc_and_free_hooks(detail::onMalloc, detail::onFree) != 0;
        ready_ = hooked;
        detail::gLargestFreed = 0;
        detail::gWatching = true;
#elif defined(__GLIBC__)
        ready_ = detail::mallocMapsBlockOf(kMallocProbeBefore);
#endif
    }
    ~MmapThresholdWatch() {
#if defined(YX_TEST_MALLOC_IS_ASAN)
        detail::gWatching = false;
#endif
    }
    MmapThresholdWatch(const MmapThresholdWatch&) = delete;
    MmapThresholdWatch& operator=(const MmapThresholdWatch&) = delete;

    // False where the process cannot be watched: glibc's threshold was set or
    // raised before the watch began, or malloc is neither glibc's nor the
    // sanitizer's.
    bool ready() const {
        return ready_;
    }

    // Whether a block freed since the watch began raised (or, under the
    // sanitizer, would have raised) the threshold.
    bool raised() const {
#if defined(YX_TEST_MALLOC_IS_ASAN)
        return detail::gLargestFreed.load() != 0;
#elif defined(__GLIBC__)
        return !detail::mallocMapsBlockOf(kMallocProbeAfter);
#else
        return false;
#endif
    }

  private:
    bool ready_ = false;
};

}  // namespace yx::test
