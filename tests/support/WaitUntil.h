#pragma once
// Polls a condition until it holds or a real-time bound has passed. For end-to-end
// tests, where another thread (or process) makes the condition true; the bound
// keeps a broken peer from hanging a test, and it is never asserted as a timing.

#include <chrono>
#include <thread>

namespace yx::test {

template <typename Pred>
bool waitUntil(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(step);
    }
}

}  // namespace yx::test
