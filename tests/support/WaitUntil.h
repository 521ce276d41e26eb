#pragma once
// Polls a condition until it holds or a real-time bound has passed. For end-to-end
// tests, where another thread (or process) makes the condition true; the bound
// keeps a broken peer from hanging a test, and it is never asserted as a timing.

#include <chrono>
#include <thread>

namespace yx::test {

// How long a test waits for an event before it reports the event missing. It is
// a guard against hangs, not a measure: a passing test never waits for it, and
// under the sanitizers on a busy two-core machine a process can take many
// seconds to start, connect and log in. Waits that check that something does
// NOT happen give their own, short, bound.
inline constexpr std::chrono::seconds kEventBound{60};

template <typename Pred>
bool waitUntil(Pred&& pred, std::chrono::milliseconds timeout = kEventBound,
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(step);
    }
}

}  // namespace yx::test
