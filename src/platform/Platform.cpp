// Process-wide platform facts the host sets before start-up.

#include <yx/Platform.h>

#include <yx/Log.h>

#include "platform/LogFormat.h"
#include "platform/OpenSsl.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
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

bool holdsNumber(std::string_view line) {
    std::size_t run = 0;
    for (char c : line) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= kNumberDigits) return true;
    }
    return false;
}

std::string withoutNumbers(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        std::size_t end = i;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        if (end - i >= kNumberDigits) {
            if (!out.empty() && out.back() == '+') out.pop_back();
            out += "<number>";
            i = end;
        } else if (end > i) {
            out.append(line.substr(i, end - i));
            i = end;
        } else {
            out.push_back(line[i++]);
        }
    }
    return out;
}

}  // namespace

void console(const char* format, ...) {
    if (!consoleOn()) return;
    va_list args;
    va_start(args, format);
    yx::log::LineBuffer buffer;
    std::string_view line = yx::log::formatLine(buffer, format, args);
    va_end(args);
    // One line each: a trailing newline in the format is the line's end, not part of it.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string redacted;
    if (holdsNumber(line)) {
        redacted = withoutNumbers(line);
        line = redacted;
    }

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
