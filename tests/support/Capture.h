#pragma once
// Captures of the SDK's log lines and plain console lines, for tests that look
// at what was written (or check that a secret was not). Each installs its sink
// on construction and restores the default on destruction; lines may arrive
// from any thread.

#include <yx/Log.h>
#include <yx/Platform.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::test {

// The lines kept so far, guarded for writers on other threads.
class CapturedLines {
public:
    CapturedLines() = default;
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines so far, forgetting them.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // True when some line contains `text`.
    bool contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [text](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // True when some line is exactly `line`.
    bool hasLine(std::string_view line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

protected:
    void keep(std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Collects the SDK's log lines (YX_LOG) for the life of the object.
class LogCapture : public CapturedLines {
public:
    LogCapture() {
        yx::log::setSink([this](const yx::log::Record& r) { keep(r.message); });
    }
    ~LogCapture() { yx::log::setSink(nullptr); }
};

// Collects the plain console lines for the life of the object, so they stay
// off the test's output.
class ConsoleCapture : public CapturedLines {
public:
    ConsoleCapture() {
        yx::platform::setConsoleSink([this](std::string_view line) { keep(line); });
    }
    ~ConsoleCapture() { yx::platform::setConsoleSink(nullptr); }
};

}  // namespace yx::test
