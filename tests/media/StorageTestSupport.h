#pragma once
// Helpers of the storage tests: run a transfer and wait (bounded) for its one
// completion; read and write whole files.

#include "media/StorageClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace yx {
inline void PrintTo(const Error& e, std::ostream* os) {
    *os << e.domain << " " << e.code << " " << e.description;
}
inline void PrintTo(const Status& s, std::ostream* os) {
    if (s.ok())
        *os << "ok";
    else
        PrintTo(s.error(), os);
}
}  // namespace yx

namespace yx::test {

// Collects completions of storage operations from the worker thread.
class Completions {
  public:
    media::StorageCompletion callback() {
        return [this](Status e) {
            std::lock_guard lock(m_);
            results_.push_back(std::move(e));
            cv_.notify_all();
        };
    }
    // The first completion, waiting at most a few seconds (a failed wait is a
    // test failure, reported as the error "no completion").
    Status wait(std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, bound, [&] { return !results_.empty(); })) {
            ADD_FAILURE() << "no completion";
            return Error{"test", -1, "no completion"};
        }
        return results_.front();
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return results_.size();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Status> results_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic bytes that are not all alike.
inline std::string patternBytes(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

}  // namespace yx::test
