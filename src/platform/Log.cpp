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

// The arguments still to take. Passed on by reference: a va_list handed to
// another function may not be used by its caller again once that one took from it.
class Arguments {
  public:
    explicit Arguments(va_list from) { va_copy(list_, from); }
    ~Arguments() { va_end(list_); }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    template <typename T>
    T next() {
        return va_arg(list_, T);
    }

  private:
    va_list list_;
};

enum Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kDiff, kLongDouble };

// One conversion as the format writes it. It is printed alone, its directive
// rebuilt from its parts: '*' values filled in, integers widened to long long.
struct Conversion {
    std::string directive = "%";  // the flags, width and precision
    bool leftAlign = false;
    int width = -1;
    int precision = -1;
    Length length = kNone;
    char kind = 0;  // the conversion character
};

// Where conversions are printed: a buffer for the usual ones, `spill` for the rest.
struct Scratch {
    char buffer[128];
    std::string spill;
};

// Appends the literal text at `at` up to the next '%'; returns where it ended.
const char* appendLiteral(std::string& out, const char* at) {
    const char* next = std::strchr(at, '%');
    const std::size_t n = next ? static_cast<std::size_t>(next - at) : std::strlen(at);
    out.append(at, n);
    return at + n;
}

void readFlags(const char*& at, Conversion& c) {
    while (*at && std::strchr("-+ #0", *at)) {
        if (*at == '-') c.leftAlign = true;
        c.directive += *at++;
    }
}

// False for a positional argument ("%1$d").
bool readWidth(const char*& at, Arguments& args, Conversion& c) {
    if (*at == '*') {
        c.width = args.next<int>();
        if (c.width < 0) {
            c.leftAlign = true;
            c.directive += '-';
            c.width = -c.width;
        }
        ++at;
    } else if (*at >= '0' && *at <= '9') {
        c.width = 0;
        while (*at >= '0' && *at <= '9') c.width = c.width * 10 + (*at++ - '0');
    }
    if (*at == '$') return false;
    if (c.width >= 0) c.directive += std::to_string(c.width);
    return true;
}

void readPrecision(const char*& at, Arguments& args, Conversion& c) {
    if (*at != '.') return;
    ++at;
    c.precision = 0;
    if (*at == '*') {
        c.precision = args.next<int>();
        ++at;
    } else {
        while (*at >= '0' && *at <= '9') c.precision = c.precision * 10 + (*at++ - '0');
    }
    if (c.precision >= 0) c.directive += "." + std::to_string(c.precision);
}

Length readLength(const char*& at) {
    switch (*at) {
        case 'h':
            if (at[1] == 'h') {
                at += 2;
                return kChar;
            }
            ++at;
            return kShort;
        case 'l':
            if (at[1] == 'l') {
                at += 2;
                return kLongLong;
            }
            ++at;
            return kLong;
        case 'q':
            ++at;
            return kLongLong;
        case 'j':
            ++at;
            return kMax;
        case 'z':
            ++at;
            return kSize;
        case 't':
            ++at;
            return kDiff;
        case 'L':
            ++at;
            return kLongDouble;
        default:
            return kNone;
    }
}

// Reads the conversion after its '%' (`at` moves past it). False for one the
// SDK never writes: a positional argument, or a format that ends inside it.
bool readConversion(const char*& at, Arguments& args, Conversion& c) {
    readFlags(at, c);
    if (!readWidth(at, args, c)) return false;
    readPrecision(at, args, c);
    c.length = readLength(at);
    c.kind = *at;
    if (c.kind == 0) return false;
    ++at;
    return true;
}

long long signedArgument(Length length, Arguments& args) {
    switch (length) {
        case kChar:
            return static_cast<signed char>(args.next<int>());
        case kShort:
            return static_cast<short>(args.next<int>());
        case kLong:
            return args.next<long>();
        case kLongLong:
            return args.next<long long>();
        case kMax:
            return static_cast<long long>(args.next<std::intmax_t>());
        case kSize:
            return static_cast<long long>(args.next<std::make_signed_t<std::size_t>>());
        case kDiff:
            return static_cast<long long>(args.next<std::ptrdiff_t>());
        default:
            return args.next<int>();
    }
}

unsigned long long unsignedArgument(Length length, Arguments& args) {
    switch (length) {
        case kChar:
            return static_cast<unsigned char>(args.next<unsigned>());
        case kShort:
            return static_cast<unsigned short>(args.next<unsigned>());
        case kLong:
            return args.next<unsigned long>();
        case kLongLong:
            return args.next<unsigned long long>();
        case kMax:
            return static_cast<unsigned long long>(args.next<std::uintmax_t>());
        case kSize:
            return args.next<std::size_t>();
        case kDiff:
            return static_cast<unsigned long long>(args.next<std::ptrdiff_t>());
        default:
            return args.next<unsigned>();
    }
}

// %c and %s: the text padded to the width, its control bytes escaped.
void appendText(std::string& out, const Conversion& c, Arguments& args) {
    char one = 0;
    std::string_view text;
    if (c.kind == 'c') {
        one = static_cast<char>(args.next<int>());
        text = std::string_view(&one, 1);
    } else {
        const char* value = args.next<const char*>();
        if (!value) value = c.precision < 0 || c.precision >= 6 ? "(null)" : "";
        // A precision bounds what is read: the text need not end in NUL.
        text =
            c.precision < 0
                ? std::string_view(value)
                : std::string_view(value, ::strnlen(value, static_cast<std::size_t>(c.precision)));
    }
    const std::size_t pad = c.width > 0 && static_cast<std::size_t>(c.width) > text.size()
                                ? static_cast<std::size_t>(c.width) - text.size()
                                : 0;
    if (!c.leftAlign) out.append(pad, ' ');
    appendEscaped(out, text);
    if (c.leftAlign) out.append(pad, ' ');
}

// Appends one conversion; false for one the SDK never uses (%n, wide characters).
bool appendConversion(std::string& out, const Conversion& c, Arguments& args, Scratch& s) {
    switch (c.kind) {
        case 'd':
        case 'i':
            out += printed(s.buffer, sizeof s.buffer, s.spill,
                           (c.directive + "ll" + c.kind).c_str(), signedArgument(c.length, args));
            return true;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            out += printed(s.buffer, sizeof s.buffer, s.spill,
                           (c.directive + "ll" + c.kind).c_str(), unsignedArgument(c.length, args));
            return true;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (c.length == kLongDouble) {
                out += printed(s.buffer, sizeof s.buffer, s.spill,
                               (c.directive + 'L' + c.kind).c_str(), args.next<long double>());
            } else {
                out += printed(s.buffer, sizeof s.buffer, s.spill, (c.directive + c.kind).c_str(),
                               args.next<double>());
            }
            return true;
        case 'p':
            out += printed(s.buffer, sizeof s.buffer, s.spill, (c.directive + 'p').c_str(),
                           args.next<void*>());
            return true;
        case 'c':
        case 's':
            if (c.length != kNone) return false;  // wide characters
            appendText(out, c, args);
            return true;
        default:
            return false;  // %n and the rest
    }
}

// Appends what `format` makes of `list`, one conversion at a time, so that what
// came from an argument can be told from the format: an argument's control
// bytes are escaped, the format's are kept. False, with `out` undefined, for a
// conversion the SDK never uses (%n, wide characters, positional arguments).
bool appendFormatted(std::string& out, const char* format, va_list list) {
    Arguments args(list);
    Scratch scratch;
    for (const char* at = format; *at;) {
        if (*at != '%') {
            at = appendLiteral(out, at);
            continue;
        }
        ++at;
        if (*at == '%') {
            out += '%';
            ++at;
            continue;
        }
        Conversion c;
        if (!readConversion(at, args, c) || !appendConversion(out, c, args, scratch)) return false;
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
