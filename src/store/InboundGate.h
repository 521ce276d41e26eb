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

#include <yx/Log.h>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::store {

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
    // What goes out once everything is stored, in this order.
    InboundReply& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    [[nodiscard]] bool committed() const { return failed_ == nullptr; }

  private:
    friend class InboundGate<Target>;
    std::vector<Step> steps_;
    const char* failed_ = nullptr;
};

template <class Target>
class InboundGate {
  public:
    // Hands the steps, as one task, to `post` (the queue that sends) when
    // every write committed; true then. Otherwise drops them and logs which
    // write failed for which record.
    template <class Post>
    static bool pass(InboundReply<Target>&& reply, std::string_view record, Post&& post) {
        if (!reply.committed()) {
            YX_LOG(
                "::VUDEVE:: %.*s not stored (%s): not acknowledged, the service delivers it "
                "again",
                static_cast<int>(record.size()), record.data(), reply.failed_);
            return false;
        }
        if (reply.steps_.empty()) return true;
        post([steps = std::move(reply.steps_)](Target& target) {
            for (const auto& step : steps) step(target);
        });
        return true;
    }
};

}  // namespace yx::store
