// Process-wide platform facts the host sets before start-up.

#include <yx/Platform.h>

#include <yx/Log.h>

#include "platform/Console.h"
#include "platform/LogFormat.h"
#include "platform/OpenSsl.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::platform {
namespace {

namespace fs = std::filesystem;

// Process-wide state that must outlive static destructors (the console may be
// used while the process tears down).
template <typename T>
T& immortal() {
    union Holder {
        T value;
        Holder() : value() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.value;
}

struct PathState {
    std::mutex mutex;
    std::optional<fs::path> resources;
    std::optional<fs::path> documents;
    std::optional<fs::path> caches;
    std::optional<std::string> applicationId;
};

PathState& pathState() {
    return immortal<PathState>();
}

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return fs::temp_directory_path();
}

// An XDG base folder: the variable when it holds an absolute path (relative
// values are invalid and ignored), else the fallback under the home folder.
fs::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (const char* v = std::getenv(variable); v && *v) {
        fs::path p(v);
        if (p.is_absolute()) return p;
    }
    return homeFolder() / fallbackUnderHome;
}

std::string processName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    // The id becomes a folder name: never empty, never a path step.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return "yxsdk";
    return name;
}

// Caller holds the mutex.
std::string applicationIdLocked(PathState& s) {
    if (!s.applicationId) s.applicationId = processName();
    return *s.applicationId;
}

struct ConsoleState {
    std::mutex mutex;
    std::shared_ptr<const ConsoleSink> sink;  // null: stdout
    std::atomic<bool> off{false};             // read without the mutex
};

ConsoleState& consoleState() {
    return immortal<ConsoleState>();
}

void writeStdout(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(),
                stdout);  // one call: lines from threads never interleave
    std::fflush(stdout);
}

}  // namespace

fs::path Paths::resources() {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    if (s.resources) return *s.resources;
    return xdgFolder("XDG_DATA_HOME", ".local/share") / applicationIdLocked(s);
}

fs::path Paths::documents() {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    if (s.documents) return *s.documents;
    return xdgFolder("XDG_DATA_HOME", ".local/share") / applicationIdLocked(s) / "Documents";
}

fs::path Paths::caches() {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    if (s.caches) return *s.caches;
    return xdgFolder("XDG_CACHE_HOME", ".cache") / applicationIdLocked(s);
}

void Paths::setResources(fs::path p) {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    s.resources = std::move(p);
}

void Paths::setDocuments(fs::path p) {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    s.documents = std::move(p);
}

void Paths::setCaches(fs::path p) {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    s.caches = std::move(p);
}

std::string Paths::applicationId() {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    return applicationIdLocked(s);
}

void Paths::setApplicationId(std::string id) {
    PathState& s = pathState();
    std::lock_guard lock(s.mutex);
    s.applicationId = std::move(id);
}

void setConsoleSink(ConsoleSink sink) {
    std::shared_ptr<const ConsoleSink> next;
    if (sink) next = std::make_shared<const ConsoleSink>(std::move(sink));
    ConsoleState& s = consoleState();
    std::lock_guard lock(s.mutex);
    s.sink.swap(next);
    s.off.store(false, std::memory_order_release);
    // The previous sink dies after the lock is released (declared before the guard).
}

void setConsoleOff() {
    std::shared_ptr<const ConsoleSink> previous;
    ConsoleState& s = consoleState();
    std::lock_guard lock(s.mutex);
    s.sink.swap(previous);
    s.off.store(true, std::memory_order_release);
}

bool consoleOn() {
    return !consoleState().off.load(std::memory_order_acquire);
}

namespace {

// Phone numbers (a peer's, the user's) never reach the console, which is the
// host's stdout by default: every run of seven or more digits, with the plus
// before it, is shown as "<number>". Shorter runs (ids, counts, codes) stay.
constexpr std::size_t kNumberDigits = 7;
constexpr std::string_view kNumberShown = "<number>";

// 0x80 in each byte of `w` that is an ASCII digit, 0 in every other byte. No
// byte's sum carries into the next, so each byte is judged on its own; bytes
// of multi-byte UTF-8 characters (high bit set) are never digits.
inline std::uint64_t digitBytes(std::uint64_t w) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t x = w ^ 0x3030303030303030ULL;                      // digits become 0..9
    const std::uint64_t atLeastTen = (x & ~kHigh) + 0x7676767676767676ULL;  // 0x76 + 10 = 0x80
    return ~(x | atLeastTen) & kHigh;
}

// Bit k set when the word's k-th byte in memory is a digit, from digitBytes.
inline unsigned digitBits(std::uint64_t digits) {
    if constexpr (std::endian::native == std::endian::little) {
        // Gathers the eight flags into the top byte (no two products overlap).
        return static_cast<unsigned>(((digits >> 7) * 0x0102040810204080ULL) >> 56);
    } else {
        unsigned bits = 0;
        for (unsigned k = 0; k < 8; ++k) bits |= ((digits >> (8 * (7 - k) + 7)) & 1U) << k;
        return bits;
    }
}

// A line with its numbers masked, built only when it has one. The text
// between numbers is copied span by span; the scan reads eight bytes at a
// time and, in words that mix digits and other bytes, steps from one edge of a
// run to the next.
class MaskedLine {
  public:
    // The line as the console shows it: `line` itself when it holds no number.
    std::string_view of(std::string_view line) {
        const char* p = line.data();
        const std::size_t n = line.size();
        // The scan's state stays in registers: mask() writes through a char
        // pointer, which the compiler must otherwise assume reaches members.
        bool inRun = false;
        std::size_t runStart = 0;
        const auto startRun = [&](std::size_t at) {
            inRun = true;
            runStart = at;
        };
        const auto endRun = [&](std::size_t at) {
            inRun = false;
            if (at - runStart >= kNumberDigits) mask(line, runStart, at);
        };
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t d = digitBytes(w);
            if (d == 0) {
                if (inRun) endRun(i);
            } else if (d == 0x8080808080808080ULL) {
                if (!inRun) startRun(i);
            } else {
                const unsigned digits = digitBits(d);
                // The next edge: a digit outside a run, anything else inside one.
                for (unsigned from = 0;;) {
                    const unsigned edges = (inRun ? ~digits : digits) & (0xFFU << from) & 0xFFU;
                    if (edges == 0) break;
                    from = static_cast<unsigned>(std::countr_zero(edges));
                    if (inRun)
                        endRun(i + from);
                    else
                        startRun(i + from);
                }
            }
        }
        for (; i < n; ++i) {
            const bool digit = p[i] >= '0' && p[i] <= '9';
            if (digit && !inRun)
                startRun(i);
            else if (!digit && inRun)
                endRun(i);
        }
        if (inRun) endRun(n);
        if (!out_) return line;
        append(p + copied_, n - copied_);
        return std::string_view(out_, size_);
    }

  private:
    [[gnu::noinline]] void mask(std::string_view line, std::size_t start, std::size_t end) {
        if (!out_) {
            // Seven digits or more become eight bytes: a bound that never regrows.
            const std::size_t most = line.size() + line.size() / kNumberDigits + 1;
            if (most <= sizeof stack_) {
                out_ = stack_;
            } else {
                heap_.resize(most);
                out_ = heap_.data();
            }
        }
        const std::size_t keep = start > 0 && line[start - 1] == '+' ? start - 1 : start;
        append(line.data() + copied_, keep - copied_);
        append(kNumberShown.data(), kNumberShown.size());
        copied_ = end;
    }
    void append(const char* from, std::size_t length) {
        std::memcpy(out_ + size_, from, length);
        size_ += length;
    }

    char* out_ = nullptr;  // null: nothing masked
    std::size_t size_ = 0;
    std::size_t copied_ = 0;
    char stack_[1024];
    std::string heap_;
};

}  // namespace

namespace {

// Hands a line as it is to the sink or stdout.
void deliverLine(std::string_view line) {
    std::shared_ptr<const ConsoleSink> sink;
    {
        ConsoleState& s = consoleState();
        std::lock_guard lock(s.mutex);
        if (s.off.load(std::memory_order_relaxed)) return;  // turned off meanwhile
        sink = s.sink;
    }
    if (sink) {
        (*sink)(line);
    } else {
        writeStdout(line);
    }
}

}  // namespace

void showConsoleLine(std::string_view line) {
    MaskedLine masked;
    deliverLine(masked.of(line));
}

void console(ConsoleText line) {
    if (consoleOn()) deliverLine(line.text());
}

void console(const char* format, ...) {
    if (!consoleOn()) return;
    va_list args;
    va_start(args, format);
    yx::log::LineBuffer buffer;
    std::string_view line = yx::log::formatLine(buffer, format, args);
    va_end(args);
    // One line each: a trailing newline in the format is the line's end, not part of it.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    showConsoleLine(line);
}

std::string newUuid() {
    uuid_t id;
    // One system call per id: libuuid's random form also asks for the process,
    // parent and thread ids each time, four calls where every stored row and
    // sent message needs one id.
    if (::getrandom(id, sizeof id, 0) == static_cast<ssize_t>(sizeof id)) {
        id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4: random
        id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    } else {
        uuid_generate_random(id);
    }
    char text[37];
    uuid_unparse_upper(id, text);
    return std::string(text, 36);
}

std::string sha256Hex(std::string_view data) {
    initOpenSsl();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(length) * 2, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace yx::platform
