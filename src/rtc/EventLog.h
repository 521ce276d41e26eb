#pragma once
// A peer connection's event log: one JSON object per line, written as events
// happen, never past a byte cap (the writer stops at the last whole line that
// fits). The file is created with mode 0600. Holds no media and no secrets: the
// callers pass states, candidate types and counters only. One thread at a time
// (the engine thread).

#include <cstdint>
#include <cstdio>
#include <string>

namespace yx::rtc {

class EventLog {
  public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Closes a file already open, then opens `path` (truncating it). False when it
    // cannot be opened.
    [[nodiscard]] bool start(const std::string& path, std::int64_t maxBytes);
    void stop();
    bool isOpen() const { return file_ != nullptr; }
    // Appends one line (a JSON object, without the newline) when it fits.
    void write(const std::string& jsonLine);
    std::int64_t bytesWritten() const { return written_; }

  private:
    std::FILE* file_ = nullptr;
    std::int64_t max_ = 0;
    std::int64_t written_ = 0;
    bool full_ = false;
};

}  // namespace yx::rtc
