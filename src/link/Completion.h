#pragma once
// The completion handler of a request the registry handed back with its
// answer (YXIDGenerator::takeAnswered): the receiver's to call, once.
//
// Move-only, and called only as an rvalue (std::move(done)(response, error)):
// it goes where the answer goes, no copy of it can be kept to be called again,
// and the call empties it. Only the registry makes one with a handler. One left
// uncalled still ends: the registry gives it the timeout error at its entry's
// next fire (and a login's end reaches it too), unless the answer gate took it
// (AnswerGate::hold): its ends are then the gate's alone.

#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class YXIDGenerator;

namespace yx {
namespace store {
class AnswerGate;
}

class Completion {
  public:
    Completion() = default;
    Completion(Completion&& other) noexcept
        : handler_(std::exchange(other.handler_, nullptr)),
          release_(std::exchange(other.release_, nullptr)) {}
    Completion& operator=(Completion&& other) noexcept {
        handler_ = std::exchange(other.handler_, nullptr);
        release_ = std::exchange(other.release_, nullptr);
        return *this;
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // Whether there is one to call (a request that carried a handler, not yet called).
    explicit operator bool() const { return static_cast<bool>(handler_); }

    // Calls it, once: it is empty afterwards.
    void operator()(const Dictionary& response, const Error* error) && {
        if (auto handler = std::exchange(handler_, nullptr)) handler(response, error);
    }

    // The task that calls it with `response` and `error` (copied), for a run loop's
    // queue (whose tasks are copyable): every copy of the task shares the one
    // call. Empty afterwards.
    platform::RunLoop::Task calledWith(Dictionary response, const Error* error) && {
        return
            [done = std::make_shared<Completion>(std::move(*this)), response = std::move(response),
             error = error ? std::optional<Error>(*error) : std::nullopt] {
                std::move (*done)(response, error ? &*error : nullptr);
            };
    }

  private:
    friend class ::YXIDGenerator;
    friend class store::AnswerGate;
    Completion(CompletionHandler handler, std::function<void()> release)
        : handler_(std::move(handler)), release_(std::move(release)) {}

    // The answer gate takes it over: the registry lets go of its entry and no
    // longer times it out.
    void takenByGate() {
        if (auto release = std::exchange(release_, nullptr)) release();
    }

    CompletionHandler handler_;
    // Lets go of the registry's entry that would time the handler out.
    std::function<void()> release_;
};

}  // namespace yx
