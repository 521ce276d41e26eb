#pragma once
// Captures of the SDK's log lines and plain console lines, for tests that look
// at what was written (or check that a secret was not). Each installs its sink
// on construction and restores the default on destruction; lines may arrive
// from any thread.

#include <yx/Log.h>
#include <yx/Platform.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::test {

// The lines kept so far, guarded for writers on other threads. The sink owns
// the lines with the capture: a log call racing the capture's end finishes on
// the sink it started with, so it must never reach a capture that is gone.
class CapturedLines {
  public:
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(state_->mutex);
        return state_->lines;
    }
    // The lines so far, forgetting them.
    std::vector<std::string> take() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->lines, {});
    }
    void clear() {
        std::lock_guard lock(state_->mutex);
        state_->lines.clear();
    }
    // True when some line contains `text`.
    bool contains(std::string_view text) const {
        std::lock_guard lock(state_->mutex);
        return std::any_of(
            state_->lines.begin(), state_->lines.end(),
            [text](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // True when some line is exactly `line`.
    bool hasLine(std::string_view line) const {
        std::lock_guard lock(state_->mutex);
        return std::find(state_->lines.begin(), state_->lines.end(), line) != state_->lines.end();
    }

  protected:
    struct State {
        std::mutex mutex;
        std::vector<std::string> lines;
        void keep(std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        }
    };

    CapturedLines() = default;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Collects the SDK's log lines for the life of the object: the verbose ones
// too, unless asked for the default level only.
class LogCapture : public CapturedLines {
  public:
    enum class Level { Verbose, Default };
    explicit LogCapture(Level level = Level::Verbose) {
        yx::log::setVerbose(level == Level::Verbose);
        yx::log::setSink([state = state_](const yx::log::Record& r) { state->keep(r.message); });
    }
    ~LogCapture() {
        yx::log::setSink(nullptr);
        yx::log::setVerbose(false);
    }
};

// Collects the plain console lines for the life of the object, so they stay
// off the test's output.
class ConsoleCapture : public CapturedLines {
  public:
    ConsoleCapture() {
        yx::platform::setConsoleSink(
            [state = state_](std::string_view line) { state->keep(line); });
    }
    ~ConsoleCapture() { yx::platform::setConsoleSink(nullptr); }
};

}  // namespace yx::test
