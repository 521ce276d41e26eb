#pragma once
// Stream pairs that a test drives by hand, for the link's tests.
//
// The test feeds bytes into an input stream and fires events; each event is
// posted to the loop the stream is scheduled on and delivered there, like the
// real streams do, so the thread that sees it is the one the link chose. An
// output stream records what was written and can be told to take only so many
// bytes (a short write) or to refuse.

#include "platform/TlsStream.h"

#include <yx/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {

using platform::StreamError;
using platform::StreamEvent;
using platform::StreamStatus;

template <typename Base>
class FakeStreamBase : public Base {
  public:
    void setEventHandler(typename Base::EventHandler h) override {
        std::lock_guard lock(m_);
        handler_ = std::move(h);
    }
    void scheduleInRunLoop(platform::RunLoop& loop) override {
        std::lock_guard lock(m_);
        loop_ = &loop;
        scheduledOn_ = std::this_thread::get_id();
    }
    void removeFromRunLoop(platform::RunLoop& loop) override {
        std::lock_guard lock(m_);
        if (loop_ == &loop) loop_ = nullptr;
    }
    void open() override {
        std::lock_guard lock(m_);
        if (status_ == StreamStatus::NotOpen) status_ = StreamStatus::Opening;
    }
    void close() override {
        std::lock_guard lock(m_);
        status_ = StreamStatus::Closed;
        handler_ = nullptr;
    }
    StreamStatus streamStatus() const override {
        std::lock_guard lock(m_);
        return status_;
    }
    StreamError streamError() const override {
        std::lock_guard lock(m_);
        return error_;
    }

    // --- test side (any thread) ---
    // Posts the event to the scheduled loop; it is delivered there unless the
    // stream was closed in the meantime. Returns false when not scheduled.
    bool fire(StreamEvent event) {
        platform::RunLoop* loop;
        {
            std::lock_guard lock(m_);
            loop = loop_;
            // A closed stream stays closed, whatever the test fires at it later.
            if (event == StreamEvent::OpenCompleted && status_ != StreamStatus::Closed)
                status_ = StreamStatus::Open;
        }
        if (!loop) return false;
        loop->post([this, keep = this->shared_from_this_(), event] { deliver(event); });
        return true;
    }
    // Puts the stream into the error state and fires ErrorOccurred. A stream the
    // link closed meanwhile (it may close both of a pair on the first error) stays
    // closed, as a real one does.
    bool fail(StreamError e) {
        {
            std::lock_guard lock(m_);
            error_ = std::move(e);
            if (status_ != StreamStatus::Closed) status_ = StreamStatus::Error;
        }
        return fire(StreamEvent::ErrorOccurred);
    }
    platform::RunLoop* loop() const {
        std::lock_guard lock(m_);
        return loop_;
    }
    std::thread::id scheduledOn() const {
        std::lock_guard lock(m_);
        return scheduledOn_;
    }
    bool isClosed() const { return streamStatus() == StreamStatus::Closed; }

  protected:
    virtual std::shared_ptr<void> shared_from_this_() = 0;

    void deliver(StreamEvent event) {
        typename Base::EventHandler h;
        {
            std::lock_guard lock(m_);
            if (status_ == StreamStatus::Closed) return;
            h = handler_;
        }
        if (h) h(*this, event);
    }

    mutable std::mutex m_;
    typename Base::EventHandler handler_;
    platform::RunLoop* loop_ = nullptr;
    std::thread::id scheduledOn_;
    StreamStatus status_ = StreamStatus::NotOpen;
    StreamError error_;
};

class FakeInputStream final : public FakeStreamBase<platform::InputStream>,
                              public std::enable_shared_from_this<FakeInputStream> {
  public:
    // Bytes the next reads return; a read returns at most maxPerRead of them.
    void feed(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(m_);
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    void feed(const std::vector<std::uint8_t>& bytes) {
        feed(std::span<const std::uint8_t>(bytes));
    }
    // Feeds bytes and fires HasBytesAvailable.
    bool deliverBytes(const std::vector<std::uint8_t>& bytes) {
        feed(bytes);
        return fire(StreamEvent::HasBytesAvailable);
    }
    void setMaxPerRead(std::size_t n) {
        std::lock_guard lock(m_);
        maxPerRead_ = n;
    }
    std::size_t unread() const {
        std::lock_guard lock(m_);
        return data_.size();
    }

    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t max) override {
        std::lock_guard lock(m_);
        const std::size_t n = std::min({max, maxPerRead_, data_.size()});
        std::copy_n(data_.begin(), n, buffer);
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<std::ptrdiff_t>(n);
    }
    bool hasBytesAvailable() const override {
        std::lock_guard lock(m_);
        return !data_.empty();
    }

  private:
    std::shared_ptr<void> shared_from_this_() override { return shared_from_this(); }
    std::deque<std::uint8_t> data_;
    std::size_t maxPerRead_ = SIZE_MAX;
};

class FakeOutputStream final : public FakeStreamBase<platform::OutputStream>,
                               public std::enable_shared_from_this<FakeOutputStream> {
  public:
    // The stream takes this many more bytes in all, then writes return 0.
    void limitTotal(std::size_t bytes) {
        std::lock_guard lock(m_);
        budget_ = bytes;
    }
    void setSpaceAvailable(bool space) {
        std::lock_guard lock(m_);
        space_ = space;
    }
    std::vector<std::uint8_t> written() const {
        std::lock_guard lock(m_);
        return written_;
    }
    std::size_t writeCalls() const {
        std::lock_guard lock(m_);
        return writeCalls_;
    }
    // Threads that called write().
    std::vector<std::thread::id> writerThreads() const {
        std::lock_guard lock(m_);
        return writers_;
    }

    std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override {
        std::lock_guard lock(m_);
        ++writeCalls_;
        writers_.push_back(std::this_thread::get_id());
        if (status_ == StreamStatus::Error || status_ == StreamStatus::Closed) return -1;
        const std::size_t n = std::min(length, budget_);
        budget_ -= n;
        written_.insert(written_.end(), bytes, bytes + n);
        return static_cast<std::ptrdiff_t>(n);
    }
    bool hasSpaceAvailable() const override {
        std::lock_guard lock(m_);
        return space_ && status_ != StreamStatus::Closed && status_ != StreamStatus::Error;
    }

  private:
    std::shared_ptr<void> shared_from_this_() override { return shared_from_this(); }
    std::vector<std::uint8_t> written_;
    std::size_t budget_ = SIZE_MAX;
    bool space_ = true;
    std::size_t writeCalls_ = 0;
    std::vector<std::thread::id> writers_;
};

struct FakePair {
    std::shared_ptr<FakeInputStream> input;
    std::shared_ptr<FakeOutputStream> output;
    platform::TlsEndpoint endpoint;
};

// Hands out fake pairs and keeps them for the test, in creation order.
class FakeStreamFactory final : public platform::StreamFactory {
  public:
    platform::StreamPair createPair(const platform::TlsEndpoint& endpoint) override {
        FakePair p{std::make_shared<FakeInputStream>(), std::make_shared<FakeOutputStream>(),
                   endpoint};
        std::lock_guard lock(m_);
        pairs_.push_back(p);
        return platform::StreamPair{p.input, p.output};
    }
    std::size_t count() const {
        std::lock_guard lock(m_);
        return pairs_.size();
    }
    FakePair pair(std::size_t i) const {
        std::lock_guard lock(m_);
        return pairs_.at(i);
    }
    FakePair last() const {
        std::lock_guard lock(m_);
        return pairs_.back();
    }

  private:
    mutable std::mutex m_;
    std::vector<FakePair> pairs_;
};

}  // namespace yx::test
