// A peer connection's capped event log, one JSON line per event.

#include <rtc/EventLog.h>

#include <rtc/RtcLog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace yx::rtc {

EventLog::~EventLog() {
    stop();
}

bool EventLog::start(const std::string& path, std::int64_t maxBytes) {
    // Comes before the open, so a failed start leaves the log closed rather than writing to the
    // old file.
    stop();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        logf(LogSeverity::Error, "event log: open %s failed: %s", path.c_str(),
             std::strerror(errno));
        return false;
    }
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        ::close(fd);
        return false;
    }
    max_ = maxBytes;
    written_ = 0;
    full_ = false;
    return true;
}

void EventLog::stop() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void EventLog::write(const std::string& jsonLine) {
    if (!file_ || full_) return;
    // Counts the newline. With a cap of 10, two lines of 4 characters fill it exactly, and a third
    // sets full_, after which shorter lines are refused too.
    const auto size = static_cast<std::int64_t>(jsonLine.size()) + 1;
    if (written_ + size > max_) {
        full_ = true;  // the file ends at the last whole line that fitted
        return;
    }
    std::fwrite(jsonLine.data(), 1, jsonLine.size(), file_);
    std::fputc('\n', file_);
    // Flushed per line, so the lines written survive a crash of the process.
    std::fflush(file_);
    written_ += size;
}

}  // namespace yx::rtc
