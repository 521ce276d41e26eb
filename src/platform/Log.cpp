// The SDK's one log call.

#include <yx/Log.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// The length of each call site's last line, by its format string. A site that
// logs long lines (a message's debug text) gets a heap buffer of about that size
// at once: glibc's vsnprintf is slow at counting what does not fit. Sites that
// share a slot only cost each other a second attempt.
constexpr std::size_t kLengthHints = 64;
std::array<std::atomic<std::uint32_t>, kLengthHints> gLengthHints{};

std::atomic<std::uint32_t>& lengthHint(const char* format) {
    return gLengthHints[(reinterpret_cast<std::uintptr_t>(format) >> 4) % kLengthHints];
}

// A line whose format converts nothing but %s, %d and %% (most of the SDK's
// lines, among them those that carry a message's debug text) is put together
// here by copying its pieces: glibc's vfprintf costs about as much again as
// printing that debug text. Anything else (flags, widths, other conversions, a
// null string) is left to vsnprintf.
class PlainLine {
  public:
    // False when the line needs vsnprintf. Consumes `args` either way.
    bool read(const char* format, va_list args) {
        const char* text = format;  // start of the literal text not yet taken
        for (const char* at = format; *at; ++at) {
            if (*at != '%') continue;
            if (!add(text, static_cast<std::size_t>(at - text))) return false;
            ++at;
            if (*at == 's') {
                const char* value = va_arg(args, const char*);
                if (!value || !add(value, std::strlen(value))) return false;
            } else if (*at == 'd') {
                if (numbers_ == kNumbers) return false;
                char* digits = digits_[numbers_++];
                const char* end = std::to_chars(digits, digits + kDigits, va_arg(args, int)).ptr;
                if (!add(digits, static_cast<std::size_t>(end - digits))) return false;
            } else if (*at == '%') {
                if (!add(at, 1)) return false;
            } else {
                return false;
            }
            text = at + 1;
        }
        return add(text, std::strlen(text));
    }

    std::size_t size() const { return size_; }

    void copyTo(char* out) const {
        for (int i = 0; i < pieces_; ++i) {
            std::memcpy(out, piece_[i].data(), piece_[i].size());
            out += piece_[i].size();
        }
    }

  private:
    static constexpr int kPieces = 16;
    static constexpr int kNumbers = 6;
    static constexpr int kDigits = 12;  // "-2147483648"

    bool add(const char* data, std::size_t size) {
        if (size == 0) return true;
        if (pieces_ == kPieces) return false;
        piece_[pieces_++] = std::string_view(data, size);
        size_ += size;
        return true;
    }

    std::string_view piece_[kPieces];
    int pieces_ = 0;
    char digits_[kNumbers][kDigits];
    int numbers_ = 0;
    std::size_t size_ = 0;
};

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

std::atomic<bool> gVerbose{false};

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

void setVerbose(bool on) {
    gVerbose.store(on, std::memory_order_relaxed);
}

bool verboseEnabled() {
    return gVerbose.load(std::memory_order_relaxed) && enabled();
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
    std::unique_ptr<char[]> heapBuf;
    std::string_view message;

    va_list args;
    va_start(args, format);
    PlainLine plain;
    va_list plainArgs;
    va_copy(plainArgs, args);
    const bool isPlain = plain.read(format, plainArgs);
    va_end(plainArgs);
    if (isPlain) {
        char* buffer = stackBuf;
        if (plain.size() > sizeof stackBuf) {
            heapBuf = std::make_unique_for_overwrite<char[]>(plain.size());
            buffer = heapBuf.get();
        }
        plain.copyTo(buffer);
        message = std::string_view(buffer, plain.size());
    } else {
        char* buffer = stackBuf;
        std::size_t room = sizeof stackBuf;
        std::atomic<std::uint32_t>& hint = lengthHint(format);
        const std::size_t expected = hint.load(std::memory_order_relaxed);
        if (expected >= room) {
            room = expected + expected / 8 + 1;  // room for the line to grow a little
            heapBuf = std::make_unique_for_overwrite<char[]>(room);
            buffer = heapBuf.get();
        }
        va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(buffer, room, format, args);
        if (n < 0) {
            message = format;  // an encoding error: show the format rather than nothing
        } else if (static_cast<std::size_t>(n) < room) {
            message = std::string_view(buffer, static_cast<std::size_t>(n));
        } else {
            room = static_cast<std::size_t>(n) + 1;
            heapBuf = std::make_unique_for_overwrite<char[]>(room);
            std::vsnprintf(heapBuf.get(), room, format, again);
            message = std::string_view(heapBuf.get(), static_cast<std::size_t>(n));
        }
        va_end(again);
        if (n >= 0 && (expected >= kStackLine || static_cast<std::size_t>(n) >= kStackLine))
            hint.store(
                static_cast<std::uint32_t>(std::min<std::size_t>(message.size(), UINT32_MAX)),
                std::memory_order_relaxed);
    }
    va_end(args);

    if (tHeld.depth > 0) {
        tHeld.records.push_back(HeldRecord{file, function, line, std::string(message)});
    } else {
        (*sink)(Record{file, function, line, message});
    }
}

}  // namespace yx::log
