#pragma once
// The SDK's rolling log files.
//
// Files live in one folder and are named "<app id> <creation time>.log" with
// the creation time as "yyyy-MM-dd--HH-mm-ss-SSS" (local time); a name already
// taken gets " 2", " 3", ... before ".log". Each line is
// "yyyy/MM/dd HH:mm:ss:SSS  <message>\n". A run's first file is created at its
// first message; a new one is started when the current file has reached the
// size limit or the age limit. Each time a file is created (and when prune()
// is called) the newest files are kept, as many as the file count and the byte
// quota allow together, and older ones are deleted; the file being written is
// never deleted. Safe from any thread: whole lines are written under one lock.
//
// Files are private: created 0600 in a folder made 0700 (with any folder above
// it that the sink has to make); the first file of a sink also narrows the
// application's earlier log files in the folder to 0600. The sink never logs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yx {

struct RollingFileOptions {
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    std::filesystem::path folder;
    std::string applicationId;
    std::uint64_t maxFileSize = 1024 * 1024;    // 1 MiB
    std::chrono::seconds maxAge{24 * 60 * 60};  // 24 hours
    std::size_t maxFiles = 20;
    std::uint64_t quota = 20 * 1024 * 1024;  // 20 MiB, all files together
    Clock clock;                             // empty: the system clock
};

class RollingFileSink {
  public:
    explicit RollingFileSink(RollingFileOptions options);
    ~RollingFileSink();
    RollingFileSink(const RollingFileSink&) = delete;
    RollingFileSink& operator=(const RollingFileSink&) = delete;

    // Writes one line stamped with the clock's current time.
    void write(std::string_view message);

    // Applies the file count and the quota to the files in the folder now.
    void prune();

    // This application's log files in the folder, newest first (by the time in
    // the name, then by counter).
    std::vector<std::filesystem::path> logFilePaths() const;

    // The file being written, if one was created yet.
    std::optional<std::filesystem::path> currentFile() const;

    // "<app id> yyyy-MM-dd--HH-mm-ss-SSS.log" for `t` in local time.
    static std::string fileNameFor(std::string_view applicationId,
                                   std::chrono::system_clock::time_point t, int counter = 1);
    // "yyyy/MM/dd HH:mm:ss:SSS" for `t` in local time.
    static std::string lineTime(std::chrono::system_clock::time_point t);

  private:
    struct Entry;
    std::vector<Entry> listLocked() const;
    void pruneLocked();
    bool openNewLocked(std::chrono::system_clock::time_point now);
    void closeLocked();

    const RollingFileOptions options_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::filesystem::path current_;
    std::uint64_t currentSize_ = 0;
    std::chrono::system_clock::time_point created_{};
    bool earlierFilesNarrowed_ = false;
};

}  // namespace yx
