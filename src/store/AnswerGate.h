#pragma once
// The answers' side of the inbound gate: the service never sends an answer
// again, so an answer whose writes did not commit is kept in the write retry
// (the account's, see WriteRetry.h) and written again once the store writes.
// Whoever waits on the answer (a completion handler, a notification) hears of
// it only once its writes committed, or hears an error when it cannot be kept
// (no retry, the retry full, its login ended).
//
// An answer handler's writes return AnswerWrites. Only this gate reads it: a
// handler cannot test the result and log a failure in place of keeping it,
// and a result left unused does not compile. So an answer's write reaches the
// store through apply(), or its result goes nowhere at all.

#include <YXErrorDomain.h>
#include <yx/Value.h>
#include <yx/Log.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "link/Completion.h"
#include "link/LifeStamp.h"
#include "platform/Status.h"
#include "store/WriteRetry.h"

namespace yx::store {

class AnswerGate;

// What an answer's writes did: read by AnswerGate only.
class [[nodiscard]] AnswerWrites {
  public:
    // One write's result: ok when it committed, else why not (for the log).
    [[nodiscard]] static AnswerWrites of(Status status) {
        AnswerWrites w;
        w.failed_ = std::move(status);
        return w;
    }
    // As above, `what` named before the write's own account of its failure.
    [[nodiscard]] static AnswerWrites of(Status status, const char* what) {
        return of(annotated(std::move(status), what));
    }
    // Folds in one more write's result (the first that failed is kept).
    [[nodiscard]] AnswerWrites wrote(Status status) && {
        if (failed_.ok()) failed_ = std::move(status);
        return std::move(*this);
    }
    [[nodiscard]] AnswerWrites wrote(Status status, const char* what) && {
        return std::move(*this).wrote(annotated(std::move(status), what));
    }

  private:
    friend class AnswerGate;
    AnswerWrites() = default;
    Status failed_;  // the first write that did not commit
};

class AnswerGate {
  public:
    // Does the answer's writes; may run again, on the retry's loop.
    using Writes = std::function<AnswerWrites()>;
    // Tells whoever waits on the answer that it is stored; runs once, on the
    // calling thread or the retry's loop.
    using Stored = std::function<void()>;
    // Tells whoever waits on the answer that it will not be stored; runs once
    // in place of `stored`.
    using Failed = std::function<void(const YXError&)>;

    // Runs `writes`; `stored` once they committed. Otherwise the answer is
    // kept in `retry` under `key`, for the account's life, and written again
    // until it commits (then `stored`), or `failed` runs: with the login's
    // end when another account's login drops it, with "not stored" when
    // there is no retry or it keeps no more. `life` is the login the answer
    // came in (an answer of the last account is never written for the next).
    // `bytes`: about what `writes` holds beyond its key (the answer it reads
    // again), for the retry's bound.
    static void apply(const std::shared_ptr<WriteRetry>& retry, std::string key, LifeStamp life,
                      Writes writes, Stored stored, Failed failed, std::size_t bytes = 0) {
        const AnswerWrites now = writes();
        if (now.failed_.ok()) {
            if (stored) stored();
            return;
        }
        YX_LOG("::VUDEVE:: %s not stored (%s)", key.c_str(), now.failed_.message().c_str());
        const auto refuse = [&failed, &key] {
            YX_LOG("::VUDEVE:: %s cannot be kept: its handler hears it failed", key.c_str());
            if (failed) failed(notStored(key));
        };
        if (!retry) return refuse();
        const bool kept = retry->keep(
            key, key.size() + bytes,
            [writes, life]() -> Status {
                // Another account's answer is not written into this one's tables.
                if (life.endedBySwitch()) return failure("another account logged in");
                return writes().failed_;
            },
            std::move(stored),
            // Dropped with its login: whoever waits hears no answer will come.
            [failed, life] {
                if (failed) failed(life.endedError());
            },
            KeptFor::Account);
        if (!kept) refuse();
    }

    // The completion of an answer whose writes go through apply(), shared by
    // its `stored` and `failed` (one call between them). From here on the
    // gate's ends are its only ends (the commit, the account's end, the
    // bound's refusal): the registry no longer times it out, so a write that
    // waits on another process's lock past the request's next tick is not
    // reported as a timeout while its commit is still to come.
    [[nodiscard]] static std::shared_ptr<yx::Completion> hold(yx::Completion done) {
        done.takenByGate();
        return std::make_shared<yx::Completion>(std::move(done));
    }

    // The error a handler gets for an answer that could not be kept.
    [[nodiscard]] static YXError notStored(const std::string& key) {
        return YXError{YXClientErrorDomain, -1, key + " not stored"};
    }
};

}  // namespace yx::store
