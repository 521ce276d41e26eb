// The SDK's rolling log files.

#include "config/RollingFileSink.h"

#include "config/PrivateFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace yx {
namespace {

using Clock = std::chrono::system_clock;

// Writes messages to private log files, rolling to a new file by size or age and deleting old
// ones. write() stamps the line, then under mutex_ closes a full or aged file, opens the next
// through openNewLocked() and appends. Opening a file also prunes, and pruning relies on
// listLocked(), which rebuilds its view from the folder's file names at each call, so files left
// by earlier runs count too. Methods ending in Locked expect the caller to hold mutex_. An fd_ of
// -1 means no file is open.
constexpr std::string_view kSuffix = ".log";
constexpr std::size_t kTimeLength = 24;  // "yyyy-MM-dd--HH-mm-ss-SSS"

std::tm localParts(Clock::time_point t, int& millis) {
    // Floors instead of truncating, so the millisecond part stays within 0 to 999 even before the
    // epoch: -1 ms becomes second -1 and 999 ms, where truncation would give second 0 and -1 ms.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch());
    const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
    millis = static_cast<int>((ms - secs).count());
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    // The reentrant form is needed because write() formats its time before it takes the lock, so
    // several threads can be here at once.
    localtime_r(&tt, &tm);
    return tm;
}

// Checks the shape only, not the ranges: month 99 passes. That is enough to tell log files from
// others and to compare their times as text.
bool matchesTime(std::string_view s) {
    // yyyy-MM-dd--HH-mm-ss-SSS: digits except at the dashes.
    static constexpr std::string_view shape = "dddd-dd-dd--dd-dd-dd-ddd";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != '-') return false;
    }
    return true;
}

}  // namespace

struct RollingFileSink::Entry {
    std::filesystem::path path;
    std::string time;  // sorts like the time it stands for
    // Stays 1 for a name without a counter, matching fileNameFor(), which writes a counter only
    // from 2 up.
    int counter = 1;
    std::uint64_t size = 0;
};

RollingFileSink::RollingFileSink(RollingFileOptions options) : options_(std::move(options)) {}

RollingFileSink::~RollingFileSink() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

std::string RollingFileSink::fileNameFor(std::string_view applicationId, Clock::time_point t,
                                         int counter) {
    int ms = 0;
    const std::tm tm = localParts(t, ms);
    char buf[64];
    // The zero-padded fixed widths give the 24 characters matchesTime() expects and make text
    // order follow time order; changing this format means changing kTimeLength and the shape there
    // too.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d--%02d-%02d-%02d-%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::string name(applicationId);
    name += ' ';
    name += buf;
    if (counter > 1) name += " " + std::to_string(counter);
    name += kSuffix;
    return name;
}

std::string RollingFileSink::lineTime(Clock::time_point t) {
    int ms = 0;
    const std::tm tm = localParts(t, ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

void RollingFileSink::write(std::string_view message) {
    const Clock::time_point now = options_.clock ? options_.clock() : Clock::now();
    std::string line = lineTime(now);
    line += "  ";
    line += message;
    line += '\n';

    std::lock_guard lock(mutex_);
    // The size is tested before the line is added, so a file may pass the limit by its last line:
    // at 1048570 bytes a 100-byte line still goes in, and the next write rolls.
    if (fd_ >= 0 && (currentSize_ >= options_.maxFileSize || now - created_ >= options_.maxAge))
        closeLocked();
    if (fd_ < 0 && !openNewLocked(now))
        return;  // nowhere to write; the system log still has the message

    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        // An interrupted call wrote nothing and is retried; any other failure drops the rest of
        // the line. Short writes continue from where they stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    currentSize_ += done;
}

bool RollingFileSink::openNewLocked(Clock::time_point now) {
    // Log lines carry phone numbers and message text: only the user may read them.
    if (!makePrivateFolder(options_.folder)) return false;
    if (!earlierFilesNarrowed_) {
        // Files of earlier runs (or of versions that made them wider) too.
        for (const Entry& e : listLocked()) narrowToPrivate(e.path);
        earlierFilesNarrowed_ = true;
    }
    // Bounded: a folder with this many files of the same millisecond is broken.
    for (int counter = 1; counter <= 1000; ++counter) {
        const auto path = options_.folder / fileNameFor(options_.applicationId, now, counter);
        // O_EXCL makes a taken name fail with EEXIST instead of reusing that file, which moves the
        // loop on to the next counter. Other errors end the attempt, and the next write() tries
        // again.
        const int fd = openPrivateFile(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
        if (fd >= 0) {
            fd_ = fd;
            current_ = path;
            currentSize_ = 0;
            created_ = now;
            // Runs after fd_ and current_ are set, since pruneLocked() uses both to spare the new
            // file.
            pruneLocked();
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void RollingFileSink::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the file closed, so a second call does nothing. current_ keeps the old path, which is
    // why its readers test fd_ first.
    fd_ = -1;
}

std::vector<RollingFileSink::Entry> RollingFileSink::listLocked() const {
    std::vector<Entry> entries;
    const std::string prefix = options_.applicationId + " ";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(options_.folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code statEc;
        if (!it->is_regular_file(statEc)) continue;
        const std::string name = it->path().filename().string();
        // The length test comes first: it guarantees that prefix, time and suffix don't overlap,
        // so the cuts below stay in range.
        if (name.size() < prefix.size() + kTimeLength + kSuffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        std::string_view rest(name);
        rest.remove_prefix(prefix.size());
        rest.remove_suffix(kSuffix.size());
        Entry e;
        if (!matchesTime(rest.substr(0, kTimeLength))) continue;
        e.time = std::string(rest.substr(0, kTimeLength));
        rest.remove_prefix(kTimeLength);
        if (!rest.empty()) {
            // Accepts a space and one to five digits, so " 2" passes and std::stoi below can't
            // overflow.
            if (rest.size() < 2 || rest.size() > 6 || rest[0] != ' ' ||
                !std::all_of(rest.begin() + 1, rest.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            e.counter = std::stoi(std::string(rest.substr(1)));
        }
        e.path = it->path();
        e.size = it->file_size(statEc);
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Newest first. Counters compare as numbers, so 10 ranks above 9, which text order would
        // reverse.
        return a.time != b.time ? a.time > b.time : a.counter > b.counter;
    });
    return entries;
}

void RollingFileSink::pruneLocked() {
    std::size_t kept = 0;
    std::uint64_t bytes = 0;
    bool full = false;  // once one file does not fit, no older one is kept
    for (const Entry& e : listLocked()) {
        const bool isCurrent = fd_ >= 0 && e.path == current_;
        // With a 20 MiB quota and files of 0, 12, 9 and 1 MiB, newest first, the first two stay; 9
        // would make 21, so it goes, and so does the 1 MiB file although it would fit.
        if (!full && kept < options_.maxFiles && bytes + e.size <= options_.quota) {
            ++kept;
            bytes += e.size;
            continue;
        }
        full = true;
        if (isCurrent) continue;
        std::error_code ec;
        std::filesystem::remove(e.path, ec);
    }
}

void RollingFileSink::prune() {
    std::lock_guard lock(mutex_);
    pruneLocked();
}

std::vector<std::filesystem::path> RollingFileSink::logFilePaths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::filesystem::path> paths;
    for (Entry& e : listLocked()) paths.push_back(std::move(e.path));
    return paths;
}

std::optional<std::filesystem::path> RollingFileSink::currentFile() const {
    std::lock_guard lock(mutex_);
    // Empty before the first message and also after a roll whose new file could not be opened.
    return fd_ >= 0 ? std::optional(current_) : std::nullopt;
}

}  // namespace yx
