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
// Order: a reply names what its record is about (a message's id; a group's
// id for a group event) and what it belongs to (a message's group). While a
// record about an id is owed (it could not be stored, so the service delivers
// it again), a later record about that id or within it is not passed either,
// even when it had nothing to write: a message to a group whose "added" event
// is owed would otherwise be dropped as one to an unknown group, and a
// deletion of a message that is owed would delete nothing. Each comes again
// after the record it waits for. A message that is owed holds back only what
// is about that message, not the rest of its group.

#include <yx/Log.h>
#include <yx/Value.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yx::store {

// The ids of the records the service owes this process again, with the first
// record owed for each. Process-wide, as the service's deliveries are; bounded
// (the oldest ids are forgotten first).
class OwedRecords {
  public:
    static OwedRecords& instance() {
        static OwedRecords owed;
        return owed;
    }
    static constexpr std::size_t kLimit = 4096;

    // The first of `ids` that an earlier record, other than `record`, is owed for.
    std::optional<std::string> waitsFor(const std::vector<std::string>& ids,
                                        std::string_view record) const {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            auto it = firstRecord_.find(id);
            if (it != firstRecord_.end() && it->second != record) return id;
        }
        return std::nullopt;
    }
    // `record` is owed: later records about its ids wait for it.
    void owe(const std::vector<std::string>& ids, std::string_view record) {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            if (!firstRecord_.emplace(id, std::string(record)).second) continue;
            order_.push_back(id);
            if (order_.size() > kLimit) {
                firstRecord_.erase(order_.front());
                order_.pop_front();
            }
        }
    }
    // `record` is stored: nothing waits for its ids any more.
    void settle(const std::vector<std::string>& ids) {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            if (firstRecord_.erase(id) == 0) continue;
            for (auto it = order_.begin(); it != order_.end(); ++it) {
                if (*it == id) {
                    order_.erase(it);
                    break;
                }
            }
        }
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> firstRecord_;
    std::deque<std::string> order_;
};

template <class Target>
class InboundGate;

template <class Target>
class [[nodiscard]] InboundReply {
  public:
    using Step = std::function<void(Target&)>;

    // Folds in the result of one write the record depends on; the first that
    // failed is named in the log.
    InboundReply& wrote(bool committed, const char* what) {
        if (!committed && !failed_) failed_ = what;
        return *this;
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
        steps_.push_back(std::move(step));
        return *this;
    }
    [[nodiscard]] bool committed() const { return failed_ == nullptr; }

  private:
    friend class InboundGate<Target>;
    std::vector<Step> steps_;
    std::vector<std::string> about_;
    std::vector<std::string> within_;
    const char* failed_ = nullptr;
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
        OwedRecords& owed = OwedRecords::instance();
        if (!reply.committed()) {
            YX_LOG(
                "::VUDEVE:: %.*s not stored (%s): not acknowledged, the service delivers it "
                "again",
                static_cast<int>(record.size()), record.data(), reply.failed_);
            owed.owe(reply.about_, record);
            return false;
        }
        std::vector<std::string> waitsOn = reply.about_;
        waitsOn.insert(waitsOn.end(), reply.within_.begin(), reply.within_.end());
        if (const auto id = owed.waitsFor(waitsOn, record)) {
            YX_LOG(
                "::VUDEVE:: %.*s waits for an earlier record about %s: not acknowledged, the "
                "service delivers it again",
                static_cast<int>(record.size()), record.data(), yx::escapedForLog(*id).c_str());
            owed.owe(reply.about_, record);  // what waits for this one waits too
            return false;
        }
        owed.settle(reply.about_);
        if (reply.steps_.empty()) return true;
        post([steps = std::move(reply.steps_)](Target& target) {
            for (const auto& step : steps) step(target);
        });
        return true;
    }
};

}  // namespace yx::store
