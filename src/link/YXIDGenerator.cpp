// The transaction registry: ids, the requests sent under them, resends and time-outs.

#include "link/YXIDGenerator.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kTimeoutDomain[] = "com.VudEVE.NetworkDomain";
constexpr std::int64_t kTimeoutCode = 408;
constexpr char kTimeoutDescription[] = "Request Timeout";

// Replaces the request's completion handler, in the request itself, by one that
// runs at most once, and returns it (null when the request carries none).
yx::CompletionHandler spendOnce(YXRequest& request) {
    auto it = request.find(kQZCompletionHandler);
    const yx::CompletionHandler* h = it == request.end() ? nullptr : it->second.handlerPtr();
    if (!h || !*h) return nullptr;
    auto called = std::make_shared<std::atomic<bool>>(false);
    yx::CompletionHandler once = [inner = *h, called](const yx::Dictionary& response,
                                                      const yx::Error* error) {
        if (!called->exchange(true)) inner(response, error);
    };
    it->second = yx::Value(once);
    return once;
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
        yx::CompletionHandler completion;  // the request's own, spent once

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

    void onTimer(TransactionId id, std::uint64_t serial);
    // Stores the request; one with a completion handler also gets a retry entry.
    void store(TransactionId id, std::shared_ptr<YXRequest> request);
    void storeWithTimeout(TransactionId id, std::shared_ptr<YXRequest> request,
                          std::int32_t timeoutSeconds, std::int32_t retryCount,
                          TimeoutHandler timeoutHandler);

    yx::platform::RunLoop& loop;
    mutable std::mutex mutex;  // guards everything below; never held while calling out
    Resender resender;
    TransactionId nextTransactID = 0;
    std::map<TransactionId, std::shared_ptr<YXRequest>> transactList;
    std::map<TransactionId, RetryEntry> retryMap;
    std::uint64_t nextSerial = 1;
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
        for (const auto& [id, entry] : impl_->retryMap) timers.push_back(entry.timer);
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

YXIDGenerator::TransactionId YXIDGenerator::generateTransactIDForRequest(
    std::shared_ptr<YXRequest> request) {
    TransactionId id = 0;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextTransactID++;
        impl_->transactList[id] = nullptr;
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

void YXIDGenerator::Impl::store(TransactionId id, std::shared_ptr<YXRequest> request) {
    // The one place a request with a completion handler can be registered: it
    // never goes without a timeout, so its handler is always answered.
    const yx::Value* h = request ? yx::find(*request, kQZCompletionHandler) : nullptr;
    if (h && h->handlerPtr() && *h->handlerPtr()) {
        storeWithTimeout(id, std::move(request), kCompletionTimeoutSeconds, kCompletionRetryCount,
                         nullptr);
        return;
    }
    std::lock_guard lock(mutex);
    transactList[id] = std::move(request);
}

void YXIDGenerator::Impl::storeWithTimeout(TransactionId id, std::shared_ptr<YXRequest> request,
                                           std::int32_t timeoutSeconds, std::int32_t retryCount,
                                           TimeoutHandler timeoutHandler) {
    // Wrapped before the request is visible to a response handler, which
    // takes the handler from the registered request.
    yx::CompletionHandler completion = request ? spendOnce(*request) : nullptr;
    // The timer is added here, under the lock, rather than from a block queued
    // to the main loop: a removal can then never run between registration and
    // timer set-up and leave a timer behind for a forgotten transaction.
    // A zero interval would make the repeating timer spin.
    const auto interval = std::chrono::seconds(std::max<std::int32_t>(timeoutSeconds, 1));
    yx::platform::TimerId replaced = 0;
    {
        std::lock_guard lock(mutex);
        transactList[id] = std::move(request);
        RetryEntry entry;
        entry.timeoutSeconds = timeoutSeconds;
        entry.retryCount = retryCount;
        entry.serial = nextSerial++;
        entry.timeoutHandler = std::move(timeoutHandler);
        entry.completion = std::move(completion);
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
        slot = std::move(entry);
    }
    if (replaced) loop.cancelTimer(replaced);
}

void YXIDGenerator::removeTransactID(TransactionId id) {
    yx::platform::TimerId timer = 0;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->transactList.erase(id);
        if (auto it = impl_->retryMap.find(id); it != impl_->retryMap.end()) {
            timer = it->second.timer;
            impl_->retryMap.erase(it);
        }
    }
    // A fire already queued finds no entry and does nothing.
    if (timer) impl_->loop.cancelTimer(timer);
}

void YXIDGenerator::answered(TransactionId id, std::int32_t requestKind) {
    yx::platform::TimerId timer = 0;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->transactList.find(id);
        if (it == impl_->transactList.end() || !it->second ||
            yx::getInt64(*it->second, kQZMessageType) != requestKind)
            return;
        impl_->transactList.erase(it);
        if (auto r = impl_->retryMap.find(id); r != impl_->retryMap.end()) {
            if (r->second.completion) {
                r->second.retryCount = 1;  // its next fire is the expiry, not a resend
            } else {
                timer = r->second.timer;
                impl_->retryMap.erase(r);
            }
        }
    }
    if (timer) impl_->loop.cancelTimer(timer);
}

std::optional<std::shared_ptr<YXRequest>> YXIDGenerator::lookupTransactID(TransactionId id) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->transactList.find(id);
    if (it == impl_->transactList.end()) return std::nullopt;
    return it->second;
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

std::size_t YXIDGenerator::retryEntryCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->retryMap.size();
}

void YXIDGenerator::Impl::onTimer(TransactionId id, std::uint64_t serial) {
    std::unique_lock lock(mutex);
    auto it = retryMap.find(id);
    if (it == retryMap.end() || it->second.serial != serial) return;  // removed or replaced
    std::shared_ptr<YXRequest> registered;
    if (auto r = transactList.find(id); r != transactList.end()) registered = r->second;

    const std::int32_t remaining = it->second.retryCount - 1;
    if (remaining < 1) {
        RetryEntry expired = std::move(it->second);
        retryMap.erase(it);
        lock.unlock();

        YX_LOG("Expired : %s", describeRegistered(registered).c_str());
        loop.cancelTimer(expired.timer);
        if (expired.timeoutHandler || expired.completion) {
            loop.post([handler = expired.timeoutHandler, completion = expired.completion] {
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
