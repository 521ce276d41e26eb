#pragma once
// The one thread that runs every storage transfer: the HTTP module's requests
// (libcurl, opened when the first transfer begins) fed through a command queue
// (start, pause, resume, cancel). Each transfer completes exactly once,
// cancelled ones included; without the module each fails with a transport
// error. Callbacks run on the worker thread; callers hop to their own queue.

#include "link/LoginLife.h"
#include "media/HttpTransfer.h"

#include <chrono>
#include <functional>
#include <memory>

namespace yx::platform {
class HttpStack;
}

namespace yx::media {

class TransferWorker;

// A started transfer. Every operation is safe from any thread and does nothing
// once the transfer has completed. A suspended transfer gives up its place
// (and its connection) to the ones waiting; resumed, it waits for a place and
// starts over from its first byte.
class TransferHandle {
  public:
    void suspend();
    void resume();
    void cancel();
    std::uint64_t id() const { return id_; }

  private:
    friend class TransferWorker;
    TransferHandle(std::weak_ptr<TransferWorker> worker, std::uint64_t id)
        : worker_(std::move(worker)), id_(id) {}
    std::weak_ptr<TransferWorker> worker_;
    std::uint64_t id_;
};

// When a transfer counts as stalled: slower than `lowSpeedBytesPerSecond` for
// `lowSpeedTime` (a connection dropped silently moves nothing). A stalled
// transfer fails with the transport error; a suspended one is never stalled.
// At most `maxConnections` transfers move at once, whether each has its own
// connection or they share one (HTTP/2 streams); the others wait in order
// (not yet handed to libcurl, so never stalled) until one ends or is suspended.
struct TransferLimits {
    long lowSpeedBytesPerSecond = 1;
    std::chrono::seconds lowSpeedTime{60};
    long maxConnections = 4;
};

class TransferWorker : public std::enable_shared_from_this<TransferWorker> {
  public:
    using Progress = std::function<void(const TransferProgress&)>;
    using Completion = std::function<void(HttpResult)>;

    // The process-wide worker (started on first use, never destroyed: transfers
    // may still complete while the process exits).
    static std::shared_ptr<TransferWorker> shared();
    // A worker of its own (tests, benchmarks); its destructor cancels what runs.
    // `openStack` gives the HTTP stack when the first transfer begins (by
    // default the process's module, platform::httpStack()).
    static std::shared_ptr<TransferWorker> create(
        TransferLimits limits = {}, std::function<platform::HttpStack*()> openStack = {});
    ~TransferWorker();
    TransferWorker(const TransferWorker&) = delete;
    TransferWorker& operator=(const TransferWorker&) = delete;

    // Queues the transfer. `done` is called exactly once; `progress` (optional)
    // while bytes move, with a last report of 1 before a successful `done`.
    std::shared_ptr<TransferHandle> start(HttpTransfer transfer, Progress progress,
                                          Completion done);

    // Transfers queued or running, each until its completion has returned.
    std::size_t activeCount() const;

    // Every transfer started from now on belongs to the login current when it
    // starts: when that login ends (logout, another account), each of its
    // transfers still queued or running is cancelled and completes once with
    // kStorageErrorCancelled, so nothing of one account moves under the next.
    // Without a life (tests, tools) transfers belong to none.
    void followLife(std::shared_ptr<LoginLife> life);

  private:
    friend class TransferHandle;
    struct Impl;
    TransferWorker();
    void command(std::uint64_t id, int op);
    std::shared_ptr<Impl> impl_;
    LoginLife::Subscription lifeEnds_;
};

}  // namespace yx::media
