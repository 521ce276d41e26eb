#pragma once
// The transaction registry: hands out the ids that tie a response to its
// request and keeps, under each id, the request that was sent, until the
// inbound dispatch's answer door takes it out for the answer's receiver (its
// completion handler, the values it sent). Nothing else looks a request up by
// its id.
//
// A request registered with a timeout T and a retry count R also gets a
// repeating timer on the registry's run loop (the main queue): it is resent
// unchanged at T, 2T, ..., (R - 1)T and expires at R x T (at T when R is 0 or
// 1); expiry calls the timeout handler on that loop with
// {"com.VudEVE.NetworkDomain", 408, "Request Timeout"} and leaves the request
// registered, as a plain entry (below) from then on: the timeout handler and a
// late answer still find it, and it is forgotten kPlainEntryLifetime after the
// expiry unless answered, withdrawn or registered again first. Withdrawing the
// id stops its timer: no resend and no timeout after withdraw returns.
//
// A request that carries a completion handler (kQZCompletionHandler) is an
// operation a host waits on, so however it is stored here (either update form or
// generateTransactIDForRequest) its handler ends in exactly one call:
//  - the handler kept in the stored request is replaced, in that same request,
//    by one that runs at most once; an answer takes it out of the request and
//    hands it to its receiver beside it, move-only (yx::Completion);
//  - a registration without a timeout of its own gets kCompletionTimeoutSeconds
//    and kCompletionRetryCount: resent unchanged once at 15 s (dropped by the
//    link while it cannot send), and at 30 s the handler gets an empty response
//    and the timeout error above on the registry's loop;
//  - a registration with its own timeout keeps it, and at expiry the handler
//    gets the timeout error as well as the caller's timeout handler being called.
// An answer after the timeout finds the handler spent: nothing reaches the
// host (no callback, and no notification, since the request has a handler).
// Nothing drops the handler uncalled: a withdrawal calls it with the
// cancellation error (code 499), as does registering another request under its
// id; an answer hands it to its receiver, and should that leave it uncalled, it
// gets the timeout error at the entry's next fire, unless the receiver handed
// it to the answer gate, whose ends (the commit, the account's end, the
// bound's refusal) are then its only ones. Inside the registry one
// move-only hold keeps it; debug builds stop where a hold goes uncalled.
//
// A plain entry (no completion handler, no timeout of its own: most requests,
// the placeholder of a fresh id, and any entry once its timeout expired) whose
// answer never comes (the service
// dropped it, or the link dropped while it was out) is forgotten after
// kPlainEntryLifetime, with one log line, so that a process that runs for days
// does not keep every such request. The bound is far beyond any answer time
// the SDK waits for (30 s for a handler, a minute of reconnect back-off); an
// answer later still finds no request, as one to an id never registered does.
// Registering the id again starts its time anew. Entries are forgotten as the
// registry is used (a registration, a look-up), by the loop's clock: no timer
// per request.
//
// Thread-safe: callers' threads, the stream thread and the main queue use it at
// once. The internal lock is never held while calling out (log, timeout
// handler); a resend is decided and sent under a lock of its own that endAll
// also takes, so a request endAll ended is never sent again.

#include "link/Completion.h"

#include <yx/Value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace yx::platform {
class RunLoop;
}
namespace yx::dispatch {
class AnswerDoor;
}

class YXIDGenerator {
  public:
    using TransactionId = std::uint64_t;
    // Sends a request again (the link's sendAsyncRequest).
    using Resender = std::function<void(const YXRequest& request)>;
    using TimeoutHandler = std::function<void(const YXError& error)>;

    // The timeout form given to every request with a completion handler that
    // is registered without one of its own: resent once at 15 s, the timeout
    // error at 30 s.
    static constexpr std::int32_t kCompletionTimeoutSeconds = 15;
    static constexpr std::int32_t kCompletionRetryCount = 2;
    // How long a plain entry waits for its answer before it is forgotten.
    static constexpr std::chrono::minutes kPlainEntryLifetime{10};

    // The process-wide registry; its timers run on RunLoop::main(). Its resends
    // go where the composition root's setResender sends them (the shared link).
    static YXIDGenerator& sharedInstance();

    // A registry whose timers run on `loop` (which must outlive it).
    explicit YXIDGenerator(yx::platform::RunLoop& loop, Resender resender = nullptr);
    ~YXIDGenerator();
    YXIDGenerator(const YXIDGenerator&) = delete;
    YXIDGenerator& operator=(const YXIDGenerator&) = delete;

    void setResender(Resender resender);

    // A new id (0, 1, 2, ... per process run), registered with an empty
    // placeholder until a request is stored under it.
    TransactionId generateTransactID();
    // A new id registered with nothing: for a request no answer is awaited for.
    TransactionId generateUnregisteredTransactID();
    // A new id with `request` registered under it.
    TransactionId generateTransactIDForRequest(std::shared_ptr<YXRequest> request);

    // Stores the request under the id, replacing what was there.
    void updateTransactID_withRequest(TransactionId id, std::shared_ptr<YXRequest> request);
    // As above, then starts the retry timer (see the top of this file). A
    // timeout below one second is taken as one second. Registering again
    // replaces the id's previous timer.
    void updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        TransactionId id, std::shared_ptr<YXRequest> request, std::int32_t timeoutSeconds,
        std::int32_t retryCount, TimeoutHandler timeoutHandler);

    // A request about one message (kQZMessageID), stored as
    // updateTransactID_withRequest stores it and remembered by its kind and
    // message. A resend (the same message sent again under a new id, after a
    // login) supersedes the earlier copy: its entry, if still waiting for its
    // answer, is withdrawn, so that a stalled message is held once, not once
    // per send.
    enum class MessageSend { First, Resend };
    void updateTransactID_withMessageRequest(TransactionId id, std::shared_ptr<YXRequest> request,
                                             MessageSend send);

    // The sender takes back a request of its own that will not be answered
    // (built and never sent, superseded, or sent where no answer comes): the
    // id is forgotten and its timer stopped, when it holds the placeholder or
    // a request of `requestKind`; a completion handler it holds is called once
    // with `why` (by default the cancellation error: domain above, code 499).
    // False, and nothing changed, otherwise.
    bool withdraw(TransactionId id, std::int32_t requestKind);
    bool withdraw(TransactionId id, std::int32_t requestKind, const YXError& why);

    // Whether a record of `answerKind` answers `request`: its kind answers the
    // request's kind (AnswerKinds.h) and, where both name a group (kQZGroupID),
    // a message (kQZMessageID), an SMS (kSMSID) or a call (kQZStreamID), they
    // name the same one.
    static bool answers(const YXResponse& record, std::int32_t answerKind,
                        const YXRequest& request);

    // The login that made every pending request ended: each request is
    // forgotten and its timer stopped, so nothing of it is sent again and a
    // late answer finds nothing; each completion handler and timeout handler
    // gets `why` once, on the registry's loop.
    void endAll(const YXError& why);

    // Prints the registered values on the platform console (secrets redacted).
    void printTransactions() const;

    // The kind of each registered request, in id order; -1 for a placeholder
    // (for tools and tests).
    std::vector<std::int32_t> pendingKinds() const;

    // Number of ids that have a live retry timer (for tests).
    std::size_t retryEntryCount() const;

  private:
    // Answers meet their requests in one place, the inbound dispatch (the
    // answer door), and nowhere else: no receiver looks a request up by its id.
    friend class yx::dispatch::AnswerDoor;
    // The registry's own tests look inside.
    friend struct YXIDGeneratorTestPeer;

    // A request taken out by its answer: the request as it was sent, without
    // its completion handler, and that handler beside it, to be called once.
    struct Answered {
        YXRequest request;
        yx::Completion completion;
    };
    // The request under the record's id when the record answers it (answers()):
    // taken out of the registry, sent nothing more, and handed over with its
    // completion handler (whose entry stays until its next fire, to give the
    // timeout error should the receiver leave it uncalled; no endAll ends it;
    // a handler handed to the answer gate lets go of it).
    // Nothing, and nothing changed, otherwise.
    std::optional<Answered> takeAnswered(const YXResponse& record, std::int32_t answerKind);

    // The request of ours that a record of the same kind echoes (the service's
    // own echo of a request of ours): the request under its id only when it is
    // of `requestKind` and names the same group or message where both name
    // one. It stays registered.
    std::shared_ptr<YXRequest> requestEchoedBy(const YXResponse& record,
                                               std::int32_t requestKind) const;

    // std::nullopt when the id is not registered; a null pointer for the
    // placeholder of an id that has no request yet; else the request.
    std::optional<std::shared_ptr<YXRequest>> lookupTransactID(TransactionId id) const;
    // Forgets the id and stops its timer; a completion handler it held is
    // called with the cancellation error. Unknown ids are ignored.
    void removeTransactID(TransactionId id);

    // Timers hold the state weakly, so one that fires after the registry is gone does nothing.
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
