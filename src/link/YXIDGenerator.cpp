// The transaction registry: ids, the requests sent under them, resends and time-outs.

#include "link/YXIDGenerator.h"

#include "link/AnswerKinds.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kTimeoutDomain[] = "com.VudEVE.NetworkDomain";
constexpr std::int64_t kTimeoutCode = 408;
constexpr char kTimeoutDescription[] = "Request Timeout";

constexpr std::int64_t kCancelledCode = 499;
constexpr char kCancelledDescription[] = "Request Cancelled";

// A completion handler's one call. Made when the request enters the registry;
// every copy of the handler the SDK passes on shares it, so the first call
// wins. The registry keeps one copy until it has called it or its timer has
// (see takeAnswered), so nothing drops a handler uncalled.
class OnceCompletion {
  public:
    explicit OnceCompletion(yx::CompletionHandler inner) : inner_(std::move(inner)) {}
    OnceCompletion(const OnceCompletion&) = delete;
    OnceCompletion& operator=(const OnceCompletion&) = delete;
    void operator()(const yx::Dictionary& response, const yx::Error* error) {
        if (!called_.exchange(true)) inner_(response, error);
    }

  private:
    yx::CompletionHandler inner_;
    std::atomic<bool> called_{false};
};

// The handler kept in a registered request: every copy shares one call.
struct Wrapped {
    std::shared_ptr<OnceCompletion> once;
    void operator()(const yx::Dictionary& response, const yx::Error* error) const {
        (*once)(response, error);
    }
};

// The one call a completion handler shares with its copies (null for any
// other handler): tells whether two entries hold the same completion.
[[maybe_unused]] const OnceCompletion* onceOf(const yx::CompletionHandler& h) {
    const Wrapped* w = h ? h.target<Wrapped>() : nullptr;
    return w ? w->once.get() : nullptr;
}

// Replaces the request's completion handler, in the request itself, by one that
// runs at most once, and returns it (null when the request carries none). A
// handler wrapped already is left as it is.
yx::CompletionHandler spendOnce(YXRequest& request) {
    auto it = request.find(kQZCompletionHandler);
    const yx::CompletionHandler* h = it == request.end() ? nullptr : it->second.handlerPtr();
    if (!h || !*h) return nullptr;
    if (h->target<Wrapped>()) return *h;
    yx::CompletionHandler once = Wrapped{std::make_shared<OnceCompletion>(*h)};
    it->second = yx::Value(once);
    return once;
}

// The registry's hold on a registered request's completion. Move-only: the
// one hold is emptied by its call, by handing the handler on (to a task on the
// registry's loop), or by an abandon() at a point that says why; a debug build
// stops where a hold is let go of while it still holds a handler. Never called
// from a destructor: whatever a handler captured may be gone by then.
class HeldCompletion {
  public:
    HeldCompletion() = default;
    explicit HeldCompletion(yx::CompletionHandler handler) : handler_(std::move(handler)) {}
    HeldCompletion(HeldCompletion&& other) noexcept : handler_(other.take()) {}
    HeldCompletion& operator=(HeldCompletion&& other) noexcept {
        assert(!handler_ && "a held completion replaced uncalled");
        handler_ = other.take();
        return *this;
    }
    HeldCompletion(const HeldCompletion&) = delete;
    HeldCompletion& operator=(const HeldCompletion&) = delete;
    ~HeldCompletion() { assert(!handler_ && "a held completion let go of uncalled"); }

    explicit operator bool() const { return static_cast<bool>(handler_); }
    const yx::CompletionHandler& peek() const { return handler_; }
    // Calls it, once: the hold is empty afterwards.
    void operator()(const yx::Dictionary& response, const yx::Error* error) && {
        if (auto handler = take()) handler(response, error);
    }
    // Hands the handler on, for a task that calls it.
    yx::CompletionHandler take() { return std::exchange(handler_, nullptr); }
    // Lets it go uncalled: only where another hold has the same call, or the
    // registry itself ends.
    void abandon() { handler_ = nullptr; }

  private:
    yx::CompletionHandler handler_;
};

// The values a record and a request both name that must be the same for the
// record to answer the request.
constexpr const char* kNamedKeys[] = {kQZGroupID, kQZMessageID, kQZStreamID, kSMSID};

// Whether `record` meets `request`: the request is of `wanted` kind, and a
// group, message or call both name is the same one.
bool meets(const YXResponse& record, const YXRequest& request, std::optional<std::int32_t> wanted) {
    if (!wanted || yx::getInt64(request, kQZMessageType) != *wanted) return false;
    for (const char* key : kNamedKeys) {
        const auto said = yx::getString(record, key);
        const auto sent = yx::getString(request, key);
        if (said && sent && !said->empty() && !sent->empty() && *said != *sent) return false;
    }
    return true;
}

// Whether `answer`, of `kind`, answers `request`: its kind answers the request's kind.
bool answers(const YXResponse& answer, std::optional<std::int32_t> kind, const YXRequest& request) {
    return meets(answer, request, kind ? yx::requestKindAnsweredBy(*kind) : std::nullopt);
}

// What a request about one message is remembered by: its kind and message.
using MessageKey = std::pair<std::int64_t, std::string>;
std::optional<MessageKey> messageKeyOf(const std::shared_ptr<YXRequest>& request) {
    if (!request) return std::nullopt;
    const auto kind = yx::getInt64(*request, kQZMessageType);
    auto message = yx::getString(*request, kQZMessageID);
    if (!kind || !message || message->empty()) return std::nullopt;
    return MessageKey{*kind, std::move(*message)};
}

std::string describeRegistered(const std::shared_ptr<YXRequest>& request) {
    // The placeholder of an id without a request prints as the empty string.
    return request ? yx::describe(*request, yx::isSecretRequestKey) : std::string();
}

}  // namespace

struct YXIDGenerator::Impl : std::enable_shared_from_this<Impl> {
    struct RetryEntry {
        std::int32_t timeoutSeconds = 0;
        std::int32_t retryCount = 0;
        std::uint64_t serial = 0;  // tells this entry's timer from that of an entry it replaced
        yx::platform::TimerId timer = 0;
        TimeoutHandler timeoutHandler;
        HeldCompletion completion;  // the request's own, spent once
        // Taken out by its answer: kept only to time out a handler its
        // receiver left uncalled; no login's end is its end.
        bool answered = false;

        std::string description() const {
            yx::Dictionary d;
            d["RequestTimeout"] = timeoutSeconds;
            d["RetryCount"] = retryCount;
            d["Timer"] = "<timer " + std::to_string(timer) + ">";
            if (timeoutHandler) d["TimeoutHandler"] = "<handler>";
            if (completion) d["CompletionHandler"] = "<handler>";
            return yx::describe(d);
        }
    };

    explicit Impl(yx::platform::RunLoop& l, Resender r) : loop(l), resender(std::move(r)) {}

    // When a plain entry is forgotten (see kPlainEntryLifetime), in the order
    // they were registered, so the due ones are at the front. An entry that was
    // answered, removed or registered again leaves its item behind: it is
    // skipped when its time comes (its serial no longer matches).
    struct PlainDue {
        yx::platform::TimePoint due;
        TransactionId id = 0;
        std::uint64_t serial = 0;
    };

    void onTimer(TransactionId id, std::uint64_t serial);
    // The answered entry (id, serial) whose handler its receiver handed to the
    // answer gate: forgotten, its timer stopped, its hold let go of (the
    // receiver's copy has the same one call).
    void releaseAnswered(TransactionId id, std::uint64_t serial);

    // With `mutex` held, after every change (debug builds only): the entries
    // agree with each other. `changed` is the id the change was about; its
    // entry is checked in full, the others through counts and the handlers
    // in flight (a handler's entry lives 30 s, so there are few of them,
    // while plain entries may be thousands).
    void checkLocked(std::optional<TransactionId> changed) const;

    // A request taken out of the registry, with its retry entry (if any).
    struct Taken {
        std::shared_ptr<YXRequest> request;
        RetryEntry entry;
    };
    // With `mutex` held: takes the entry under `id` out when `wanted` says so.
    std::optional<Taken> takeLocked(
        TransactionId id, const std::function<bool(const std::shared_ptr<YXRequest>&)>& wanted);
    // Without the lock: stops the taken entry's timer and calls its handler
    // with `why`.
    void cancel(Taken taken, const YXError& why);
    // Stores the request; one with a completion handler also gets a retry entry,
    // a plain one (no retry entry either) its time to be forgotten.
    void store(TransactionId id, std::shared_ptr<YXRequest> request);
    // With `mutex` held: the entry under `id` waits kPlainEntryLifetime from
    // now for its answer, then is forgotten (anew when called again).
    void startLifetimeLocked(TransactionId id);
    // With `mutex` held: forgets the plain entries whose time has come and
    // returns them, for the caller to log once the lock is released.
    std::vector<std::shared_ptr<YXRequest>> forgetDueLocked();
    static void logForgotten(const std::vector<std::shared_ptr<YXRequest>>& forgotten);
    void storeWithTimeout(TransactionId id, std::shared_ptr<YXRequest> request,
                          std::int32_t timeoutSeconds, std::int32_t retryCount,
                          TimeoutHandler timeoutHandler);

    yx::platform::RunLoop& loop;
    // Taken before `mutex` (never the other way round) by the resend and endAll;
    // recursive, since a resend that fails may end the login on this thread.
    std::recursive_mutex resendMutex;
    mutable std::mutex mutex;  // guards everything below; never held while calling out
    Resender resender;
    TransactionId nextTransactID = 0;
    std::map<TransactionId, std::shared_ptr<YXRequest>> transactList;
    std::map<TransactionId, RetryEntry> retryMap;
    std::uint64_t nextSerial = 1;
    // Forgetting happens on the way through (registration, look-up): no timer
    // per request, and a look-up never finds an entry past its time.
    std::map<TransactionId, std::uint64_t> plainSerial;  // the live plain entries
    std::deque<PlainDue> plainDue;
    // The latest id of each request about one message (updateTransactID_withMessageRequest),
    // for its resend to supersede; an item goes with its entry.
    std::map<MessageKey, TransactionId> byMessage;
    // With `mutex` held: `request`, leaving the registry from under `id`, is no
    // longer found by its message.
    void forgetMessageLocked(TransactionId id, const std::shared_ptr<YXRequest>& request) {
        if (const auto key = messageKeyOf(request))
            if (auto it = byMessage.find(*key); it != byMessage.end() && it->second == id)
                byMessage.erase(it);
    }
};

YXIDGenerator& YXIDGenerator::sharedInstance() {
    // The composition root installs the resender (the shared link); creating
    // the registry never creates the link.
    // Never destroyed: the link's threads may still register or answer requests
    // while the process exits.
    static YXIDGenerator& instance = *new YXIDGenerator(yx::platform::RunLoop::main());
    static const bool logged = [] {
        YX_LOG("Transaction ID Generator Initialized");
        return true;
    }();
    (void)logged;
    return instance;
}

YXIDGenerator::YXIDGenerator(yx::platform::RunLoop& loop, Resender resender)
    : impl_(std::make_shared<Impl>(loop, std::move(resender))) {}

YXIDGenerator::~YXIDGenerator() {
    std::vector<yx::platform::TimerId> timers;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, entry] : impl_->retryMap) {
            timers.push_back(entry.timer);
            // The registry ends with its owner: no loop is left to call them on.
            entry.completion.abandon();
        }
        impl_->retryMap.clear();
    }
    for (auto t : timers) impl_->loop.cancelTimer(t);
}

void YXIDGenerator::setResender(Resender resender) {
    std::lock_guard lock(impl_->mutex);
    impl_->resender = std::move(resender);
}

YXIDGenerator::TransactionId YXIDGenerator::generateTransactID() {
    return generateTransactIDForRequest(nullptr);
}

YXIDGenerator::TransactionId YXIDGenerator::generateUnregisteredTransactID() {
    std::lock_guard lock(impl_->mutex);
    return impl_->nextTransactID++;
}

YXIDGenerator::TransactionId YXIDGenerator::generateTransactIDForRequest(
    std::shared_ptr<YXRequest> request) {
    TransactionId id = 0;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextTransactID++;
        // Ids are handed out once: a fresh one holds nothing yet.
        assert(!impl_->transactList.contains(id) && !impl_->retryMap.contains(id));
        impl_->transactList[id] = nullptr;
        impl_->checkLocked(id);
    }
    impl_->store(id, std::move(request));
    return id;
}

void YXIDGenerator::updateTransactID_withRequest(TransactionId id,
                                                 std::shared_ptr<YXRequest> request) {
    impl_->store(id, std::move(request));
}

void YXIDGenerator::updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
    TransactionId id, std::shared_ptr<YXRequest> request, std::int32_t timeoutSeconds,
    std::int32_t retryCount, TimeoutHandler timeoutHandler) {
    impl_->storeWithTimeout(id, std::move(request), timeoutSeconds, retryCount,
                            std::move(timeoutHandler));
}

void YXIDGenerator::updateTransactID_withMessageRequest(TransactionId id,
                                                        std::shared_ptr<YXRequest> request,
                                                        MessageSend send) {
    const auto key = messageKeyOf(request);
    impl_->store(id, std::move(request));
    if (!key) return;
    std::optional<Impl::Taken> superseded;
    {
        std::lock_guard lock(impl_->mutex);
        auto& latest = impl_->byMessage[*key];
        const TransactionId earlier = std::exchange(latest, id);
        if (send == MessageSend::Resend && earlier != id)
            superseded = impl_->takeLocked(earlier, [&key](const std::shared_ptr<YXRequest>& r) {
                return messageKeyOf(r) == key;
            });
    }
    if (superseded)
        impl_->cancel(std::move(*superseded),
                      YXError{kTimeoutDomain, kCancelledCode, kCancelledDescription});
}

void YXIDGenerator::Impl::store(TransactionId id, std::shared_ptr<YXRequest> request) {
    // The one place a request with a completion handler can be registered: it
    // never goes without a timeout, so its handler is always answered.
    const yx::Value* h = request ? yx::find(*request, kQZCompletionHandler) : nullptr;
    if (h && h->handlerPtr() && *h->handlerPtr()) {
        storeWithTimeout(id, std::move(request), kCompletionTimeoutSeconds, kCompletionRetryCount,
                         nullptr);
        return;
    }
    std::vector<std::shared_ptr<YXRequest>> forgotten;
    std::shared_ptr<YXRequest> replaced;  // let go of after the unlock
    {
        std::lock_guard lock(mutex);
        forgotten = forgetDueLocked();
        auto& slot = transactList[id];
        replaced = std::move(slot);
        slot = std::move(request);
        // An entry with a timeout of its own keeps it; a plain one is given its
        // time (anew, when registered again).
        if (!retryMap.contains(id)) startLifetimeLocked(id);
        checkLocked(id);
    }
    logForgotten(forgotten);
}

void YXIDGenerator::Impl::checkLocked([[maybe_unused]] std::optional<TransactionId> changed) const {
#ifndef NDEBUG
    // One completion per request: no two entries hold the same one.
    std::vector<const OnceCompletion*> held;
    std::size_t waiting = 0;  // entries not yet answered
    for (const auto& [id, entry] : retryMap) {
        if (const OnceCompletion* once = onceOf(entry.completion.peek())) held.push_back(once);
        if (!entry.answered) ++waiting;
    }
    std::sort(held.begin(), held.end());
    assert(std::adjacent_find(held.begin(), held.end()) == held.end() &&
           "two registered requests share one completion");
    // Each entry is either plain (its time to be forgotten) or waits on its own timer.
    assert(plainSerial.size() + waiting <= transactList.size() &&
           "an entry both plain and timed, or one without its request");
    if (!changed) return;
    const TransactionId id = *changed;
    assert(id < nextTransactID && "an id the registry never handed out");
    const auto request = transactList.find(id);
    const auto entry = retryMap.find(id);
    const bool timed = entry != retryMap.end() && !entry->second.answered;
    if (plainSerial.contains(id))
        assert(request != transactList.end() && !timed && "a plain entry without its request");
    if (timed) {
        assert(request != transactList.end() && "a timed entry without its request");
        // The handler the receivers will call is the one the entry times out.
        const yx::Value* h =
            request->second ? yx::find(*request->second, kQZCompletionHandler) : nullptr;
        const OnceCompletion* inRequest = h && h->handlerPtr() ? onceOf(*h->handlerPtr()) : nullptr;
        assert(onceOf(entry->second.completion.peek()) == inRequest &&
               "the entry's completion is not its request's");
    }
#endif
}

void YXIDGenerator::Impl::startLifetimeLocked(TransactionId id) {
    const std::uint64_t serial = nextSerial++;
    plainSerial[id] = serial;
    // One lifetime for all, counted from a clock that only goes forward: the
    // queue stays in the order the items fall due.
    plainDue.push_back({loop.now() + YXIDGenerator::kPlainEntryLifetime, id, serial});
}

std::vector<std::shared_ptr<YXRequest>> YXIDGenerator::Impl::forgetDueLocked() {
    std::vector<std::shared_ptr<YXRequest>> forgotten;
    const yx::platform::TimePoint now = loop.now();
    while (!plainDue.empty() && plainDue.front().due <= now) {
        const PlainDue item = plainDue.front();
        plainDue.pop_front();
        auto live = plainSerial.find(item.id);
        if (live == plainSerial.end() || live->second != item.serial) continue;
        plainSerial.erase(live);
        if (auto r = transactList.find(item.id); r != transactList.end()) {
            forgetMessageLocked(item.id, r->second);
            forgotten.push_back(std::move(r->second));
            transactList.erase(r);
        }
    }
    if (!forgotten.empty()) checkLocked(std::nullopt);
    return forgotten;
}

void YXIDGenerator::Impl::logForgotten(const std::vector<std::shared_ptr<YXRequest>>& forgotten) {
    for (const auto& request : forgotten)
        YX_LOG("Forgotten after %lld min without an answer : %s",
               static_cast<long long>(YXIDGenerator::kPlainEntryLifetime.count()),
               describeRegistered(request).c_str());
}

void YXIDGenerator::Impl::storeWithTimeout(TransactionId id, std::shared_ptr<YXRequest> request,
                                           std::int32_t timeoutSeconds, std::int32_t retryCount,
                                           TimeoutHandler timeoutHandler) {
    // Wrapped before the request is visible to a response handler, which
    // takes the handler from the registered request.
    yx::CompletionHandler completion = request ? spendOnce(*request) : nullptr;
    const OnceCompletion* newOnce = onceOf(completion);
    // The timer is added here, under the lock, rather than from a block queued
    // to the main loop: a removal can then never run between registration and
    // timer set-up and leave a timer behind for a forgotten transaction.
    // A zero interval would make the repeating timer spin.
    const auto interval = std::chrono::seconds(std::max<std::int32_t>(timeoutSeconds, 1));
    yx::platform::TimerId replaced = 0;
    // What the registration replaces is let go of after the unlock.
    std::shared_ptr<YXRequest> replacedRequest;
    RetryEntry replacedEntry;
    {
        std::lock_guard lock(mutex);
        auto& registered = transactList[id];
        replacedRequest = std::move(registered);
        registered = std::move(request);
        plainSerial.erase(id);  // its own timeout ends it now
        RetryEntry entry;
        entry.timeoutSeconds = timeoutSeconds;
        entry.retryCount = retryCount;
        entry.serial = nextSerial++;
        entry.timeoutHandler = std::move(timeoutHandler);
        entry.completion = HeldCompletion(std::move(completion));
        std::weak_ptr<Impl> weak = shared_from_this();
        const auto serial = entry.serial;
        entry.timer = loop.addTimer(
            interval,
            [weak, id, serial] {
                if (auto impl = weak.lock()) impl->onTimer(id, serial);
            },
            interval);
        auto& slot = retryMap[id];
        replaced = slot.timer;
        replacedEntry = std::move(slot);
        slot = std::move(entry);
        checkLocked(id);
    }
    if (replaced) loop.cancelTimer(replaced);
    // Registered again: the same request keeps its one call in the new entry;
    // a request this one replaces is cancelled, as a withdrawn one is.
    if (replacedEntry.completion) {
        if (onceOf(replacedEntry.completion.peek()) == newOnce) {
            replacedEntry.completion.abandon();
        } else {
            const YXError cancelled{kTimeoutDomain, kCancelledCode, kCancelledDescription};
            std::move(replacedEntry.completion)(yx::Dictionary{}, &cancelled);
        }
    }
}

std::optional<YXIDGenerator::Impl::Taken> YXIDGenerator::Impl::takeLocked(
    TransactionId id, const std::function<bool(const std::shared_ptr<YXRequest>&)>& wanted) {
    auto it = transactList.find(id);
    if (it == transactList.end() || !wanted(it->second)) return std::nullopt;
    Taken taken;
    taken.request = std::move(it->second);
    transactList.erase(it);
    plainSerial.erase(id);
    forgetMessageLocked(id, taken.request);
    if (auto r = retryMap.find(id); r != retryMap.end()) {
        taken.entry = std::move(r->second);
        retryMap.erase(r);
    }
    checkLocked(id);
    return taken;
}

void YXIDGenerator::Impl::cancel(Taken taken, const YXError& why) {
    if (taken.entry.timer) loop.cancelTimer(taken.entry.timer);
    // Nothing ends a handler without calling it: a withdrawn request's is
    // called with the cancellation error (once, whichever copy calls).
    yx::CompletionHandler completion = taken.entry.completion.take();
    if (!completion && taken.request) {
        const yx::Value* h = yx::find(*taken.request, kQZCompletionHandler);
        if (h && h->handlerPtr() && *h->handlerPtr()) completion = *h->handlerPtr();
    }
    if (completion) completion(yx::Dictionary{}, &why);
}

void YXIDGenerator::removeTransactID(TransactionId id) {
    std::optional<Impl::Taken> taken;
    {
        std::lock_guard lock(impl_->mutex);
        taken = impl_->takeLocked(id, [](const auto&) { return true; });
    }
    // A fire already queued finds no entry and does nothing.
    if (taken)
        impl_->cancel(std::move(*taken),
                      YXError{kTimeoutDomain, kCancelledCode, kCancelledDescription});
}

bool YXIDGenerator::withdraw(TransactionId id, std::int32_t requestKind) {
    return withdraw(id, requestKind,
                    YXError{kTimeoutDomain, kCancelledCode, kCancelledDescription});
}

bool YXIDGenerator::withdraw(TransactionId id, std::int32_t requestKind, const YXError& why) {
    std::optional<Impl::Taken> taken;
    {
        std::lock_guard lock(impl_->mutex);
        taken = impl_->takeLocked(id, [requestKind](const std::shared_ptr<YXRequest>& r) {
            return !r || yx::getInt64(*r, kQZMessageType) == requestKind;
        });
    }
    if (!taken) return false;
    impl_->cancel(std::move(*taken), why);
    return true;
}

bool YXIDGenerator::answers(const YXResponse& record, std::int32_t answerKind,
                            const YXRequest& request) {
    return ::answers(record, answerKind, request);
}

std::optional<YXIDGenerator::Answered> YXIDGenerator::takeAnswered(const YXResponse& record,
                                                                   std::int32_t answerKind) {
    const auto id = yx::getUInt64(record, kQZTransactionId);
    if (!id) return std::nullopt;
    std::optional<Impl::Taken> taken;
    std::vector<std::shared_ptr<YXRequest>> forgotten;
    std::function<void()> release;
    {
        std::lock_guard lock(impl_->mutex);
        forgotten = impl_->forgetDueLocked();
        taken = impl_->takeLocked(*id, [&](const std::shared_ptr<YXRequest>& r) {
            return r && ::answers(record, answerKind, *r);
        });
        // The handler goes with the request, for the receiver to call. Its
        // entry stays, sent nothing more: should the receiver leave the
        // handler uncalled, the entry's next fire is its expiry, and endAll
        // reaches it too. A receiver that hands it to the answer gate lets
        // go of the entry (release): the gate's ends are then its own.
        if (taken && taken->entry.completion) {
            taken->entry.retryCount = 1;
            taken->entry.answered = true;
            release = [weak = std::weak_ptr<Impl>(impl_), id = *id, serial = taken->entry.serial] {
                if (auto impl = weak.lock()) impl->releaseAnswered(id, serial);
            };
            impl_->retryMap.emplace(*id, std::move(taken->entry));
            taken->entry = {};
            impl_->checkLocked(*id);
        }
    }
    Impl::logForgotten(forgotten);
    if (!taken || !taken->request) return std::nullopt;
    if (taken->entry.timer) impl_->loop.cancelTimer(taken->entry.timer);
    // The handler leaves the request: the receiver gets it beside, move-only,
    // and what it reads of the request can no longer be called.
    Answered answered{*taken->request, yx::Completion{}};
    if (auto h = answered.request.find(kQZCompletionHandler); h != answered.request.end()) {
        if (const yx::CompletionHandler* handler = h->second.handlerPtr())
            answered.completion = yx::Completion(*handler, std::move(release));
        answered.request.erase(h);
    }
    return answered;
}

std::shared_ptr<YXRequest> YXIDGenerator::requestEchoedBy(const YXResponse& record,
                                                          std::int32_t requestKind) const {
    const auto id = yx::getUInt64(record, kQZTransactionId);
    if (!id) return nullptr;
    auto found = lookupTransactID(*id);
    if (!found || !*found || !meets(record, **found, requestKind)) return nullptr;
    return *found;
}

void YXIDGenerator::endAll(const YXError& why) {
    std::vector<Impl::RetryEntry> ended;
    std::vector<yx::CompletionHandler> plainHandlers;
    std::map<TransactionId, std::shared_ptr<YXRequest>> dropped;  // let go of after the unlock
    {
        // A resend in progress finishes first; one decided after this finds nothing.
        std::lock_guard resending(impl_->resendMutex);
        std::lock_guard lock(impl_->mutex);
        for (auto it = impl_->retryMap.begin(); it != impl_->retryMap.end();) {
            if (it->second.answered) {
                ++it;
                continue;
            }
            ended.push_back(std::move(it->second));
            it = impl_->retryMap.erase(it);
        }
        // A request whose timer already expired keeps its spent handler: the
        // once-only wrapper makes this call a no-op for it.
        for (const auto& [id, request] : impl_->transactList) {
            if (!request) continue;
            const yx::Value* h = yx::find(*request, kQZCompletionHandler);
            if (h && h->handlerPtr() && *h->handlerPtr()) plainHandlers.push_back(*h->handlerPtr());
        }
        dropped.swap(impl_->transactList);
        impl_->byMessage.clear();
        impl_->plainSerial.clear();
        impl_->plainDue.clear();
        // Nothing of the ended life stays: only answered entries, whose
        // handlers their receivers hold, wait for their timers.
        assert(std::all_of(impl_->retryMap.begin(), impl_->retryMap.end(),
                           [](const auto& e) { return e.second.answered; }));
        impl_->checkLocked(std::nullopt);
    }
    if (!ended.empty() || !plainHandlers.empty())
        YX_LOG("Ended with the login : %zu pending requests", ended.size() + plainHandlers.size());
    for (const auto& entry : ended) impl_->loop.cancelTimer(entry.timer);
    // Handed on to the loop's task, which calls each once.
    std::vector<std::pair<TimeoutHandler, yx::CompletionHandler>> handlers;
    for (auto& entry : ended) handlers.emplace_back(entry.timeoutHandler, entry.completion.take());
    impl_->loop.post(
        [handlers = std::move(handlers), plainHandlers = std::move(plainHandlers), why] {
            for (const auto& [timeoutHandler, completion] : handlers) {
                if (timeoutHandler) timeoutHandler(why);
                if (completion) completion(yx::Dictionary{}, &why);
            }
            for (const auto& h : plainHandlers) h(yx::Dictionary{}, &why);
        });
}

std::optional<std::shared_ptr<YXRequest>> YXIDGenerator::lookupTransactID(TransactionId id) const {
    std::optional<std::shared_ptr<YXRequest>> found;
    std::vector<std::shared_ptr<YXRequest>> forgotten;
    {
        std::lock_guard lock(impl_->mutex);
        forgotten = impl_->forgetDueLocked();
        if (auto it = impl_->transactList.find(id); it != impl_->transactList.end())
            found = it->second;
    }
    Impl::logForgotten(forgotten);
    return found;
}

void YXIDGenerator::printTransactions() const {
    std::vector<std::shared_ptr<YXRequest>> values;
    {
        std::lock_guard lock(impl_->mutex);
        values.reserve(impl_->transactList.size());
        for (const auto& [id, request] : impl_->transactList) values.push_back(request);
    }
    yx::platform::console("YXIDGenerator : dealloc Transaction List start keys : %lu values : %lu",
                          static_cast<unsigned long>(values.size()),
                          static_cast<unsigned long>(values.size()));
    for (const auto& v : values) yx::platform::console("%s", describeRegistered(v).c_str());
    yx::platform::console("YXIDGenerator : dealloc Transaction List end");
}

std::vector<std::int32_t> YXIDGenerator::pendingKinds() const {
    std::vector<std::int32_t> kinds;
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, request] : impl_->transactList)
        kinds.push_back(request ? yx::getInt32(*request, kQZMessageType).value_or(-1) : -1);
    return kinds;
}

std::size_t YXIDGenerator::retryEntryCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->retryMap.size();
}

void YXIDGenerator::Impl::onTimer(TransactionId id, std::uint64_t serial) {
    // Held through the resend: endAll takes it too, so a request it ended is
    // never sent after it returns.
    std::unique_lock resending(resendMutex);
    std::unique_lock lock(mutex);
    auto it = retryMap.find(id);
    if (it == retryMap.end() || it->second.serial != serial) return;  // removed or replaced
    std::shared_ptr<YXRequest> registered;
    if (auto r = transactList.find(id); r != transactList.end()) registered = r->second;

    const std::int32_t remaining = it->second.retryCount - 1;
    if (remaining < 1) {
        RetryEntry expired = std::move(it->second);
        retryMap.erase(it);
        // Still found by the timeout handlers and by a late answer, for as long
        // as a plain entry waits for its answer; then forgotten as one is.
        if (transactList.contains(id)) startLifetimeLocked(id);
        checkLocked(id);
        lock.unlock();
        resending.unlock();

        YX_LOG("Expired : %s", describeRegistered(registered).c_str());
        loop.cancelTimer(expired.timer);
        if (expired.timeoutHandler || expired.completion) {
            loop.post([handler = expired.timeoutHandler, completion = expired.completion.take()] {
                const YXError error{kTimeoutDomain, kTimeoutCode, kTimeoutDescription};
                if (handler) handler(error);
                // After the caller's own handler, which may have answered it already.
                if (completion) completion(yx::Dictionary{}, &error);
            });
        }
        YX_LOG("Removed : %s", expired.description().c_str());
        return;
    }

    it->second.retryCount = remaining;
    Resender resend = resender;
    lock.unlock();

    YX_LOG("Retrying : %s", describeRegistered(registered).c_str());
    if (registered && resend) resend(*registered);
}

void YXIDGenerator::Impl::releaseAnswered(TransactionId id, std::uint64_t serial) {
    yx::platform::TimerId timer = 0;
    {
        std::lock_guard lock(mutex);
        auto it = retryMap.find(id);
        if (it == retryMap.end() || it->second.serial != serial || !it->second.answered) return;
        timer = it->second.timer;
        it->second.completion.abandon();
        retryMap.erase(it);
        checkLocked(std::nullopt);
    }
    loop.cancelTimer(timer);
}
