#include <yx/Log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yx::log {
namespace {

// The sink is swapped as a whole under the mutex and called through a copied
// shared_ptr, so a log call racing setSink() finishes on the sink it started
// with and the lock is never held while a sink runs.
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const Sink> sink;
    std::atomic<bool> installed{false};
};

// Never destroyed: static destructors and exiting threads may still log.
SinkSlot& slot() {
    union Holder {
        SinkSlot value;
        Holder() : value() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.value;
}

std::shared_ptr<const Sink> currentSink() {
    SinkSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.sink;
}

// Most lines fit here; longer ones are formatted again into the heap.
constexpr std::size_t kStackLine = 1024;

// Records a thread holds back while it is inside a locked region. File and
// function names are string literals, so only the message is copied.
struct HeldRecord {
    const char* file;
    const char* function;
    int line;
    std::string message;
};

struct HeldRecords {
    int depth = 0;
    std::vector<HeldRecord> records;
};

thread_local HeldRecords tHeld;

}  // namespace

void setSink(Sink sink) {
    std::shared_ptr<const Sink> next;
    if (sink) next = std::make_shared<const Sink>(std::move(sink));
    std::shared_ptr<const Sink> previous;
    SinkSlot& s = slot();
    {
        std::lock_guard lock(s.mutex);
        previous = std::exchange(s.sink, next);
        s.installed.store(next != nullptr, std::memory_order_release);
    }
    // `previous` dies here, outside the lock (its captures may log or lock).
}

bool enabled() {
    return slot().installed.load(std::memory_order_acquire);
}

HoldRecords::HoldRecords() noexcept {
    ++tHeld.depth;
}

HoldRecords::~HoldRecords() {
    if (--tHeld.depth > 0) return;
    // A sink may log again (or lock and log): take the batch first, so that such
    // records go through the ordinary path.
    while (!tHeld.records.empty()) {
        std::vector<HeldRecord> batch;
        batch.swap(tHeld.records);
        std::shared_ptr<const Sink> sink = currentSink();
        for (const HeldRecord& r : batch) {
            if (sink) (*sink)(Record{r.file, r.function, r.line, r.message});
        }
    }
}

void write(const char* file, const char* function, int line, const char* format, ...) {
    std::shared_ptr<const Sink> sink = currentSink();
    if (!sink) return;

    char stackBuf[kStackLine];
    std::string heapBuf;
    std::string_view message;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(stackBuf, sizeof stackBuf, format, args);
    va_end(args);
    if (n < 0) {
        message = format;  // an encoding error: show the format rather than nothing
    } else if (static_cast<std::size_t>(n) < sizeof stackBuf) {
        message = std::string_view(stackBuf, static_cast<std::size_t>(n));
    } else {
        heapBuf.resize(static_cast<std::size_t>(n));
        std::vsnprintf(heapBuf.data(), heapBuf.size() + 1, format, again);
        message = heapBuf;
    }
    va_end(again);

    if (tHeld.depth > 0) {
        tHeld.records.push_back(HeldRecord{file, function, line, std::string(message)});
    } else {
        (*sink)(Record{file, function, line, message});
    }
}

}  // namespace yx::log
