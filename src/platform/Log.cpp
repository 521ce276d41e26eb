// The SDK's one log call.

#include <yx/Log.h>

#include "platform/LogEscaping.h"
#include "platform/LogFormat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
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

// A line whose format converts nothing but %s, %d and %% (most of the SDK's
// lines, among them those that carry a message's debug text) is put together
// here by copying its pieces: glibc's vfprintf costs about as much again as
// printing that debug text. Anything else (flags, widths, other conversions, a
// null string) goes through formatLine below.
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
                if (!value || !add(value, std::strlen(value), true)) return false;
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
            if (controls_[i] == 0) {
                std::memcpy(out, piece_[i].data(), piece_[i].size());
                out += piece_[i].size();
            } else {
                out = copyEscaped(out, piece_[i]);
            }
        }
    }

  private:
    static constexpr int kPieces = 16;
    static constexpr int kNumbers = 6;
    static constexpr int kDigits = 12;  // "-2147483648"

    // An argument's control bytes are escaped; the format's are its own.
    bool add(const char* data, std::size_t size, bool argument = false) {
        if (size == 0) return true;
        if (pieces_ == kPieces) return false;
        const std::size_t controls = argument ? unsafeByteCount(std::string_view(data, size)) : 0;
        controls_[pieces_] = controls;
        piece_[pieces_++] = std::string_view(data, size);
        size_ += size + 3 * controls;
        return true;
    }

    std::string_view piece_[kPieces];
    std::size_t controls_[kPieces];
    int pieces_ = 0;
    char digits_[kNumbers][kDigits];
    int numbers_ = 0;
    std::size_t size_ = 0;
};

template <typename T>
std::string_view printed(char* buffer, std::size_t room, std::string& spill, const char* directive,
                         T value) {
    const int n = std::snprintf(buffer, room, directive, value);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < room)
        return std::string_view(buffer, static_cast<std::size_t>(n));
    spill.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(spill.data(), spill.size(), directive, value);
    return std::string_view(spill.data(), static_cast<std::size_t>(n));
}

// Appends what `format` makes of `args`, one conversion at a time, so that what
// came from an argument can be told from the format: an argument's control
// bytes are escaped, the format's are kept. False, with `out` undefined, for a
// conversion the SDK never uses (%n, wide characters, positional arguments).
bool appendFormatted(std::string& out, const char* format, va_list args) {
    char buffer[128];
    std::string spill;
    for (const char* at = format; *at;) {
        if (*at != '%') {
            const char* next = std::strchr(at, '%');
            const std::size_t n = next ? static_cast<std::size_t>(next - at) : std::strlen(at);
            out.append(at, n);
            at += n;
            continue;
        }
        ++at;
        if (*at == '%') {
            out += '%';
            ++at;
            continue;
        }
        // The conversion is printed alone, its directive rebuilt from
        // its parts: '*' values filled in, integers widened to long long.
        std::string directive = "%";
        bool leftAlign = false;
        while (*at && std::strchr("-+ #0", *at)) {
            if (*at == '-') leftAlign = true;
            directive += *at++;
        }
        int width = -1;
        if (*at == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                leftAlign = true;
                directive += '-';
                width = -width;
            }
            ++at;
        } else if (*at >= '0' && *at <= '9') {
            width = 0;
            while (*at >= '0' && *at <= '9') width = width * 10 + (*at++ - '0');
        }
        if (*at == '$') return false;
        if (width >= 0) directive += std::to_string(width);
        int precision = -1;
        if (*at == '.') {
            ++at;
            precision = 0;
            if (*at == '*') {
                precision = va_arg(args, int);
                ++at;
            } else {
                while (*at >= '0' && *at <= '9') precision = precision * 10 + (*at++ - '0');
            }
            if (precision >= 0) directive += "." + std::to_string(precision);
        }
        enum Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kDiff, kLongDouble };
        Length length = kNone;
        switch (*at) {
            case 'h':
                length = at[1] == 'h' ? kChar : kShort;
                at += length == kChar ? 2 : 1;
                break;
            case 'l':
                length = at[1] == 'l' ? kLongLong : kLong;
                at += length == kLongLong ? 2 : 1;
                break;
            case 'q':
                length = kLongLong;
                ++at;
                break;
            case 'j':
                length = kMax;
                ++at;
                break;
            case 'z':
                length = kSize;
                ++at;
                break;
            case 't':
                length = kDiff;
                ++at;
                break;
            case 'L':
                length = kLongDouble;
                ++at;
                break;
            default:
                break;
        }
        const char conversion = *at;
        if (conversion == 0) return false;
        ++at;
        switch (conversion) {
            case 'd':
            case 'i': {
                long long v = 0;
                switch (length) {
                    case kChar:
                        v = static_cast<signed char>(va_arg(args, int));
                        break;
                    case kShort:
                        v = static_cast<short>(va_arg(args, int));
                        break;
                    case kLong:
                        v = va_arg(args, long);
                        break;
                    case kLongLong:
                        v = va_arg(args, long long);
                        break;
                    case kMax:
                        v = static_cast<long long>(va_arg(args, std::intmax_t));
                        break;
                    case kSize:
                        v = static_cast<long long>(va_arg(args, std::make_signed_t<std::size_t>));
                        break;
                    case kDiff:
                        v = static_cast<long long>(va_arg(args, std::ptrdiff_t));
                        break;
                    default:
                        v = va_arg(args, int);
                        break;
                }
                out += printed(buffer, sizeof buffer, spill,
                               (directive + "ll" + conversion).c_str(), v);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long long v = 0;
                switch (length) {
                    case kChar:
                        v = static_cast<unsigned char>(va_arg(args, unsigned));
                        break;
                    case kShort:
                        v = static_cast<unsigned short>(va_arg(args, unsigned));
                        break;
                    case kLong:
                        v = va_arg(args, unsigned long);
                        break;
                    case kLongLong:
                        v = va_arg(args, unsigned long long);
                        break;
                    case kMax:
                        v = static_cast<unsigned long long>(va_arg(args, std::uintmax_t));
                        break;
                    case kSize:
                        v = va_arg(args, std::size_t);
                        break;
                    case kDiff:
                        v = static_cast<unsigned long long>(va_arg(args, std::ptrdiff_t));
                        break;
                    default:
                        v = va_arg(args, unsigned);
                        break;
                }
                out += printed(buffer, sizeof buffer, spill,
                               (directive + "ll" + conversion).c_str(), v);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == kLongDouble) {
                    out +=
                        printed(buffer, sizeof buffer, spill,
                                (directive + 'L' + conversion).c_str(), va_arg(args, long double));
                } else {
                    out += printed(buffer, sizeof buffer, spill, (directive + conversion).c_str(),
                                   va_arg(args, double));
                }
                break;
            case 'p':
                out += printed(buffer, sizeof buffer, spill, (directive + 'p').c_str(),
                               va_arg(args, void*));
                break;
            case 'c':
            case 's': {
                if (length != kNone) return false;  // wide characters
                char one = 0;
                std::string_view text;
                if (conversion == 'c') {
                    one = static_cast<char>(va_arg(args, int));
                    text = std::string_view(&one, 1);
                } else {
                    const char* value = va_arg(args, const char*);
                    if (!value) value = precision < 0 || precision >= 6 ? "(null)" : "";
                    // A precision bounds what is read: the text need not end in NUL.
                    text = precision < 0
                               ? std::string_view(value)
                               : std::string_view(
                                     value, ::strnlen(value, static_cast<std::size_t>(precision)));
                }
                const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > text.size()
                                            ? static_cast<std::size_t>(width) - text.size()
                                            : 0;
                if (!leftAlign) out.append(pad, ' ');
                appendEscaped(out, text);
                if (leftAlign) out.append(pad, ' ');
                break;
            }
            default:
                return false;  // %n and the rest
        }
    }
    return true;
}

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

#ifndef NDEBUG
void assertNoLockHeld(const char* what) {
    if (tHeld.depth == 0) return;
    std::fprintf(stderr, "yx: %s called while an SDK lock is held\n", what);
    std::abort();
}
#endif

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

std::string_view formatLine(LineBuffer& buffer, const char* format, va_list args) {
    {
        PlainLine plain;
        va_list plainArgs;
        va_copy(plainArgs, args);
        const bool isPlain = plain.read(format, plainArgs);
        va_end(plainArgs);
        if (isPlain) {
            char* out = buffer.stack;
            if (plain.size() > sizeof buffer.stack) {
                buffer.heap.resize(plain.size());
                out = buffer.heap.data();
            }
            plain.copyTo(out);
            return std::string_view(out, plain.size());
        }
    }
    std::string& out = buffer.heap;
    out.clear();
    va_list again;
    va_copy(again, args);
    va_list third;
    va_copy(third, args);
    if (!appendFormatted(out, format, args)) {
        // Not a form the SDK writes: printed whole, every control byte escaped.
        out.clear();
        std::string spill;
        const int n = std::vsnprintf(buffer.stack, sizeof buffer.stack, format, again);
        std::string_view text = format;
        if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer.stack) {
            text = std::string_view(buffer.stack, static_cast<std::size_t>(n));
        } else if (n >= 0) {
            spill.resize(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(spill.data(), spill.size(), format, third);
            text = std::string_view(spill.data(), static_cast<std::size_t>(n));
        }
        appendEscaped(out, text);
    }
    va_end(third);
    va_end(again);
    return out;
}

std::string formatLine(const char* format, va_list args) {
    LineBuffer buffer;
    return std::string(formatLine(buffer, format, args));
}

void write(const char* file, const char* function, int line, const char* format, ...) {
    std::shared_ptr<const Sink> sink = currentSink();
    if (!sink) return;

    LineBuffer buffer;
    va_list args;
    va_start(args, format);
    const std::string_view message = formatLine(buffer, format, args);
    va_end(args);

    if (tHeld.depth > 0) {
        tHeld.records.push_back(HeldRecord{file, function, line, std::string(message)});
    } else {
        (*sink)(Record{file, function, line, message});
    }
}

}  // namespace yx::log
