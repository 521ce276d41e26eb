#pragma once
// The inbound gate: what the service pushes is acknowledged, receipted and
// announced only once every write it depends on has committed. Otherwise
// nothing goes out, and the service delivers the record again (by when the
// store may write again); the writes are made so that the second delivery
// stores each thing once.
//
// A handler's store step does the writes and returns an InboundReply: the
// results of those writes and the steps to send (the acknowledgement, a
// receipt, the notifications). It never sends itself; only InboundGate::pass
// hands the steps on, so a handler that forgets a write result still cannot
// acknowledge what it did not store. A handler with nothing to store (a
// record for another conversation, a duplicate) returns a reply with only
// its acknowledgement.
//
// Acknowledgements: a handler builds only the acknowledgement's frame; the
// gate makes it a yx::Acknowledgement (which nothing else can make) and hands
// it to the target's sendAcknowledgement, the one function that sends one to
// the service. The link's plain send refuses every acknowledgement kind, so
// an acknowledgement built beside the gate never goes out. A record with
// nothing to store (call signalling, a notice) is acknowledged through
// acknowledge(), at once; it takes only the kinds QuietAck lists.
//
// Order: a reply names what its record is about (a message's id; a group's
// id for a group event) and what it belongs to (a message's group). While a
// record about an id is owed (it could not be stored, so the service delivers
// it again), a later record about that id or within it is not passed either,
// even when it had nothing to write: a message to a group whose "added" event
// is owed would otherwise be dropped as one to an unknown group, and a
// deletion of a message that is owed would delete nothing. Each comes again
// after the record it waits for. A message that is owed holds back only what
// is about that message, not the rest of its group.
//
// Retry: a handler that can run its store step again passes it with
// passOrKeep. What is not stored (or waits for an earlier record) is then kept
// in a WriteRetry and the store step runs again, in order, until it commits;
// the steps go out then, once, without waiting for the service's next
// delivery. A delivery of a kept record that is stored takes it out of the
// retry, so it is not acknowledged twice.
//
// Once a kept record has passed (by the retry or by a delivery), the service
// may still deliver it again: its acknowledgement may not have reached the
// service before the connection was reset. Such a delivery is only
// acknowledged again, under its own transaction id (acknowledgeAgain, before
// the store step runs): nothing is stored, receipted or announced twice. A
// reply marks its acknowledgement (acknowledge, not then) for this.

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "link/Acknowledgement.h"
#include "link/QuietAck.h"
#include "platform/Status.h"
#include "store/AgedIndex.h"
#include "store/WriteRetry.h"

namespace yx::store {

// The ids of the records the service owes this process again, with the first
// record owed for each. Process-wide, as the service's deliveries are, and the
// account's: another account's login clears it with the account's wipe; bounded
// in number (the oldest ids are forgotten first) and in time: an id is owed
// until its record is stored or for kOwedFor, whichever comes first, since the
// service may never deliver that record again (it gave up on it, or dropped it
// as a duplicate) and what waits for it would otherwise wait for the life of
// the process. A redelivery that fails again starts its time anew. An id whose
// record a WriteRetry keeps is owed for as long as the retry keeps it (it
// stores the record itself, however long that takes): neither time nor the
// limit forgets it then.
class OwedRecords {
  public:
    static OwedRecords& instance() {
        static OwedRecords owed;
        return owed;
    }
    static constexpr std::size_t kLimit = 4096;
    // The ids of records left at the service that stay owed until it is asked again.
    static constexpr std::size_t kMostLeftThere = 16384;
    // Long enough for a redelivery after a reconnect and its back-off.
    static constexpr std::chrono::minutes kOwedFor{5};

    // The clock that ages the entries (null: the steady clock); tests pass a manual one.
    void useClock(std::shared_ptr<const platform::TimeSource> clock) {
        std::lock_guard lock(mutex_);
        owed_.useClock(std::move(clock));
    }

    // The first of `ids` that an earlier record, other than `record`, is owed for.
    std::optional<std::string> waitsFor(const std::vector<std::string>& ids,
                                        std::string_view record) {
        std::lock_guard lock(mutex_);
        forgetExpired();
        for (const auto& id : ids) {
            const std::string* owedFor = owed_.find(id);
            if (owedFor && *owedFor != record) return id;
        }
        return std::nullopt;
    }
    // `record` is owed: later records about its ids wait for it.
    void owe(const std::vector<std::string>& ids, std::string_view record) {
        std::lock_guard lock(mutex_);
        forgetExpired();
        for (const auto& id : ids) {
            if (const std::string* owedFor = owed_.find(id)) {
                // Its own record came again and failed again: the service still delivers it.
                if (*owedFor == record) owed_.refresh(id);
                continue;
            }
            owed_.add(id, std::string(record));
        }
    }
    // `record`, owed for `ids`, is kept by a retry: its ids stay owed until
    // it is stored (settle) or the retry drops it (released).
    void kept(const std::vector<std::string>& ids, std::string_view record) {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            const std::string* owedFor = owed_.find(id);
            if (owedFor && *owedFor == record) owed_.pin(id);
        }
    }
    // `record` was left at the service (the retry had no room): it comes
    // again only once the service is asked again, however long the records
    // kept before it take, so its ids stay owed until then (askedAgain), up
    // to kMostLeftThere of them (some 4 MiB at most).
    void leftAtTheService(const std::vector<std::string>& ids, std::string_view record) {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            const std::string* owedFor = owed_.find(id);
            if (!owedFor || *owedFor != record || owed_.pinned(id) ||
                leftThere_.size() >= kMostLeftThere)
                continue;
            owed_.pin(id);
            leftThere_.push_back(id);
        }
    }
    // The service was asked again for what it holds (or a new login's
    // connection is): what was left there is owed as a record it delivers
    // again is, from now.
    void askedAgain() {
        std::lock_guard lock(mutex_);
        for (const auto& id : leftThere_) owed_.unpin(id);
        leftThere_.clear();
    }
    // The retry dropped `record` unstored: its ids are owed as a record the
    // service delivers again is, from now.
    void released(const std::vector<std::string>& ids, std::string_view record) {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            const std::string* owedFor = owed_.find(id);
            if (owedFor && *owedFor == record) owed_.unpin(id);
        }
    }
    // `record` is stored: nothing waits for its ids any more.
    void settle(const std::vector<std::string>& ids) {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) owed_.erase(id);
    }
    // Another account logged in: what the last one was owed is none of its business.
    void clear() {
        std::lock_guard lock(mutex_);
        owed_.clear();
        leftThere_.clear();
    }

  private:
    void forgetExpired() {
        owed_.forgetExpired([](const std::string& id, const std::string& record) {
            // Record names are logged as the gate logs them (their ids escaped already).
            YX_LOG("::VUDEVE:: %s not delivered again: records about %s no longer wait for it",
                   record.c_str(), yx::escapedForLog(id).c_str());
        });
    }

    mutable std::mutex mutex_;
    AgedIndex<std::string> owed_{kLimit, kOwedFor};  // the record owed, by id
    std::vector<std::string> leftThere_;             // ids pinned until the service is asked again
};

// A delivery's name for the gate: `what` (its kind and what it is about, for
// the log) and a digest of the delivery but its transaction id, which the
// service sets anew each time. The service's next delivery of the same record
// has the same name; two records of one kind about one id (an edit and the
// message it edits, two member changes of a group) do not.
inline std::string deliveryName(std::string what, const Dictionary& delivery) {
    Dictionary content = delivery;
    content.erase(kQZTransactionId);
    char digest[20];
    std::snprintf(digest, sizeof digest, " #%016zx",
                  std::hash<std::string>{}(yx::describe(content)));
    return what + digest;
}

// An acknowledgement that echoes `transactionID` where it echoes one at all.
inline Dictionary echoing(Dictionary ack, std::uint64_t transactionID) {
    const Value* echoed = yx::find(ack, kQZTransactionId);
    if (echoed && echoed->asUInt64() != transactionID) ack[kQZTransactionId] = transactionID;
    return ack;
}

// How a record the gate could not pass is kept in a WriteRetry.
struct Keeping {
    // `bytes`: about what the kept step holds (keptBytes of the delivery it
    // reads again).
    explicit Keeping(std::size_t bytes, KeptFor life = KeptFor::Session,
                     std::string conversation = {})
        : bytes(bytes), life(life), conversation(std::move(conversation)) {}
    std::size_t bytes;
    // Whose the kept record is (an answer, which the service never sends
    // again, is the account's).
    KeptFor life;
    // Its records reach the host in the order they came (empty: no order).
    std::string conversation;
    // An answer the retry had no room for: tells whoever waits on it that it
    // was not stored (a pushed record is delivered again instead).
    std::function<void()> refused;
};

template <class Target>
class InboundGate;

template <class Target>
class [[nodiscard]] InboundReply {
  public:
    using Step = std::function<void(Target&)>;
    // The frame of the record's acknowledgement, echoing the delivery's
    // transaction id; none: nothing to send. The gate sends it.
    using Ack = std::function<std::optional<Dictionary>(Target&, std::uint64_t transactionID)>;

    // Folds in the result of one write the record depends on: ok when it
    // committed, else why not. The first that failed is named in the log.
    InboundReply& wrote(Status status) {
        if (failed_.ok()) failed_ = std::move(status);
        return *this;
    }
    // As above, `what` named before the write's own account of its failure.
    InboundReply& wrote(Status status, const char* what) {
        if (status.ok() || !failed_.ok()) return *this;
        return wrote(annotated(std::move(status), what));
    }
    // What the record is about (a message's id, a group's for a group event;
    // empty: nothing): owed while the record is.
    InboundReply& about(std::string id) {
        if (!id.empty()) about_.push_back(std::move(id));
        return *this;
    }
    // What the record belongs to (a message's group; empty: nothing): the
    // record waits while a record about it is owed.
    InboundReply& within(std::string id) {
        if (!id.empty()) within_.push_back(std::move(id));
        return *this;
    }
    // What goes out once everything is stored, in this order.
    InboundReply& then(Step step) {
        steps_.push_back({std::move(step), {}});
        return *this;
    }
    // The acknowledgement, in its place among the steps: the one thing a
    // later delivery of a record that passed already gets again.
    InboundReply& acknowledge(Ack ack) {
        steps_.push_back({{}, std::move(ack)});
        return *this;
    }
    // An acknowledgement whose frame is known already (the gate echoes the
    // delivery's transaction id in it).
    InboundReply& acknowledge(Dictionary frame) {
        return acknowledge(
            [frame = std::move(frame)](Target&, std::uint64_t) -> std::optional<Dictionary> {
                return frame;
            });
    }
    // The transaction id of the delivery this reply answers.
    InboundReply& answering(std::uint64_t transactionID) {
        transactionID_ = transactionID;
        return *this;
    }
    [[nodiscard]] bool committed() const { return failed_.ok(); }

  private:
    friend class InboundGate<Target>;
    struct Out {
        Step step;
        Ack ack;
    };
    std::vector<Out> steps_;
    std::uint64_t transactionID_ = 0;
    std::vector<std::string> about_;
    std::vector<std::string> within_;
    Status failed_;  // the first write that did not commit
};

template <class Target>
class InboundGate {
  public:
    // Hands the steps, as one task, to `post` (the queue that sends) when
    // every write committed and no earlier record about the same ids is owed;
    // true then. Otherwise drops them, logs why, and the record is owed.
    // `record` names the delivery (the same for the service's next one).
    template <class Post>
    static bool pass(InboundReply<Target>&& reply, std::string_view record, Post&& post) {
        return pass(std::move(reply), record, std::forward<Post>(post), nullptr);
    }
    // As pass; a record `retry` kept goes out whole only the first time it
    // passes, and is acknowledged, nothing more, the next times.
    template <class Post>
    static bool pass(InboundReply<Target>&& reply, std::string_view record, Post&& post,
                     WriteRetry* retry) {
        OwedRecords& owed = OwedRecords::instance();
        if (!reply.committed()) {
            YX_LOG(
                "::VUDEVE:: %.*s not stored (%s): not acknowledged, the service delivers it "
                "again",
                static_cast<int>(record.size()), record.data(), reply.failed_.message().c_str());
            owed.owe(reply.about_, record);
            return false;
        }
        if (const auto id = owed.waitsFor(waitsOn(reply), record)) {
            YX_LOG(
                "::VUDEVE:: %.*s waits for an earlier record about %s: not acknowledged, the "
                "service delivers it again",
                static_cast<int>(record.size()), record.data(), yx::escapedForLog(*id).c_str());
            owed.owe(reply.about_, record);  // what waits for this one waits too
            return false;
        }
        owed.settle(reply.about_);
        if (retry && WriteRetry::applyingAfterItsLogin()) {
            // Kept across a logout: its acknowledgement belonged to the
            // connection of the login that ended. The service delivers the
            // record again on this one, and that delivery is acknowledged.
            std::erase_if(reply.steps_, [](const auto& out) { return bool(out.ack); });
        }
        // Made only for a kept record: it outlives this call.
        const auto acknowledgement = [&]() -> KeptRecords::Acknowledge {
            std::vector<typename InboundReply<Target>::Ack> acks;
            for (const auto& out : reply.steps_)
                if (out.ack) acks.push_back(out.ack);
            if (acks.empty()) return [](std::uint64_t) {};
            return [post = std::decay_t<Post>(post), acks = std::move(acks)](std::uint64_t tx) {
                post([acks, tx](Target& target) {
                    for (const auto& ack : acks) send(target, ack, tx);
                });
            };
        };
        // A kept record whose earlier delivery passed (the retry stored it
        // while this one was on its way): acknowledged, nothing more.
        if (retry && !retry->kept().claim(record, acknowledgement)) {
            acknowledgement()(reply.transactionID_);
            return true;
        }
        if (reply.steps_.empty()) return true;
        post([steps = std::move(reply.steps_), tx = reply.transactionID_](Target& target) {
            for (const auto& out : steps) {
                if (out.ack)
                    send(target, out.ack, tx);
                else
                    out.step(target);
            }
        });
        return true;
    }

    // Acknowledges a record with nothing to store (call signalling, a
    // notice, an answer the host sends for what it stored itself) at once, on
    // the calling thread: its frame goes out as it is. Only such a kind makes
    // a QuietAck; every other record's acknowledgement waits for its writes.
    static void acknowledge(Target& target, QuietAck ack) {
        Dictionary frame = std::move(ack).take();
        const std::uint64_t tx = yx::getUInt64(frame, kQZTransactionId).value_or(0);
        InboundReply<Target> reply;
        reply.acknowledge(std::move(frame)).answering(tx);
        (void)pass(std::move(reply), "acknowledgement",
                   [&target](const std::function<void(Target&)>& task) { task(target); });
    }

    // Acknowledges a delivery of `record` whose earlier delivery passed
    // already (a record the retry kept), echoing `transactionID`, instead of
    // running its store step again; true then. False for any other record.
    //
    // Call it, and write and pass the delivery, under applyingKept().
    static bool acknowledgeAgain(const std::shared_ptr<WriteRetry>& retry, std::string_view record,
                                 std::uint64_t transactionID) {
        if (!retry) return false;
        KeptRecords::Acknowledge again = retry->kept().passed(record);
        if (!again) return false;
        YX_LOG("::VUDEVE:: %.*s stored already: acknowledged again, nothing more",
               static_cast<int>(record.size()), record.data());
        again(transactionID);
        return true;
    }

    // Held while a delivery of a record the retry keeps is written and
    // passed, so that it and the retry's run of it never write it at once.
    // Taken before the store's lock (the retry takes it before its transaction).
    [[nodiscard]] static std::unique_lock<std::mutex> applyingKept(
        const std::shared_ptr<WriteRetry>& retry, std::string_view record) {
        return retry ? retry->kept().applying(record) : std::unique_lock<std::mutex>{};
    }

    // Passes `reply` as pass does; a record not passed is kept in `retry`
    // (when there is one) with the store step `makeStep()` returns, made only
    // then (a record that passes copies nothing). That step runs again, on the
    // retry's loop, until its reply passes; `post` is copied and must stay
    // callable until then. A record that passes takes its earlier delivery
    // out of the retry. True when it passed now.
    //
    // A record the retry has no room for is not kept: a pushed record stays
    // owed and unacknowledged (the service delivers it again), an answer's
    // `keeping.refused` tells whoever waits on it.
    //
    // Order: while the retry keeps a record of `keeping.conversation`, a new
    // record of it whose writes committed goes out behind the kept ones, not
    // before: its steps wait in the retry, which gets its turn at once (the
    // store writes again).
    template <class Post, class MakeStep>
    static bool passOrKeep(InboundReply<Target>&& reply, std::string record, Post post,
                           const std::shared_ptr<WriteRetry>& retry, MakeStep&& makeStep,
                           Keeping keeping) {
        // (A delivery again of a record the retry holds goes out now, as it
        // always did: the retry may be applying that very record, which then
        // finds it passed. One that waits for an earlier record was read from
        // a store without that record, a deletion finding no row yet: it is
        // kept as any record not passed, and read again once that is stored.)
        if (retry && reply.committed() && !keeping.conversation.empty() &&
            retry->holdsConversation(keeping.conversation) && !retry->holds(record) &&
            !OwedRecords::instance().waitsFor(waitsOn(reply), record)) {
            if (keepBehind(std::move(reply), record, post, retry, keeping)) return false;
        }
        if (pass(std::move(reply), record, post, retry.get())) {
            if (retry) retry->forget(record);
            return true;
        }
        if (!retry) return false;
        OwedRecords& owed = OwedRecords::instance();
        retry->kept().kept(record);
        std::weak_ptr<WriteRetry> weak = retry;
        const bool kept = retry->keep(
            record, keeping.bytes,
            [step = makeStep(), record, post, weak]() mutable -> Status {
                auto retry = weak.lock();
                // (The retry holds the record's applying lock around this.)
                // A delivery of it passed meanwhile: stored and announced once already.
                if (retry && retry->kept().passed(record)) return {};
                return passKept(step(), record, post, retry.get());
            },
            {},
            // Dropped unstored: owed as any record the service delivers again.
            [about = reply.about_, record] { OwedRecords::instance().released(about, record); },
            keeping.life, keeping.conversation);
        if (kept) {
            // Owed for as long as the retry keeps it, however long that takes.
            owed.kept(reply.about_, record);
            return false;
        }
        retry->kept().refused(record);
        if (keeping.life == KeptFor::Session) {
            owed.leftAtTheService(reply.about_, record);
            retry->leftAtTheService();
        }
        if (keeping.life == KeptFor::Account) {
            YX_LOG("::VUDEVE:: answer %s not stored, and too many writes wait to keep it",
                   record.c_str());
            if (keeping.refused) keeping.refused();
        }
        return false;
    }

  private:
    // A kept record's pass in the retry's terms (pass has logged why it did
    // not): one whose writes are in but that waits for an earlier record waits
    // for the service, which holds that record, not for the store.
    template <class Post>
    static Status passKept(InboundReply<Target>&& reply, const std::string& record,
                           const Post& post, WriteRetry* retry) {
        const bool waits =
            reply.committed() && OwedRecords::instance().waitsFor(waitsOn(reply), record);
        if (pass(std::move(reply), record, post, retry)) return {};
        if (waits) return WriteRetry::waitsForTheService(record);
        return failure(record + " did not pass: its writes, or an earlier record it waits for");
    }

    // The ids whose owed records `reply` waits for: what it is about and within.
    static std::vector<std::string> waitsOn(const InboundReply<Target>& reply) {
        std::vector<std::string> ids = reply.about_;
        ids.insert(ids.end(), reply.within_.begin(), reply.within_.end());
        return ids;
    }

    // Keeps `reply`, whose writes committed, behind what the retry keeps of
    // its conversation, and gives the retry its turn now. False when the
    // retry has no room: it goes out now, out of order rather than lost (a
    // delivery again would find its rows and announce nothing).
    template <class Post>
    static bool keepBehind(InboundReply<Target>&& reply, const std::string& record,
                           const Post& post, const std::shared_ptr<WriteRetry>& retry,
                           const Keeping& keeping) {
        retry->kept().kept(record);
        std::weak_ptr<WriteRetry> weak = retry;
        auto stored = std::make_shared<InboundReply<Target>>(std::move(reply));
        const bool kept = retry->keep(
            record, keeping.bytes,
            [stored, record, post, weak]() -> Status {
                auto retry = weak.lock();
                if (retry && retry->kept().passed(record)) return {};
                // Its writes are in, made when no earlier record about its ids
                // was owed: only its steps wait. A pass moves them out only
                // when it passes.
                return passKept(std::move(*stored), record, post, retry.get());
            },
            {}, {}, keeping.life, keeping.conversation);
        if (!kept) {
            retry->kept().refused(record);
            reply = std::move(*stored);
            return false;
        }
        retry->turnNow();
        return true;
    }

    // The one place an acknowledgement is made and sent.
    static void send(Target& target, const typename InboundReply<Target>::Ack& ack,
                     std::uint64_t tx) {
        std::optional<Dictionary> frame = ack(target, tx);
        if (frame) target.sendAcknowledgement(Acknowledgement(echoing(std::move(*frame), tx)));
    }
};

}  // namespace yx::store
