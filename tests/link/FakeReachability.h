#pragma once
// A reachability provider for tests: a FakeNetwork holds the flags every fake
// provider reports (or those of one kind of target) and fires their change
// callbacks on demand.
//
//   auto net = std::make_shared<yx::test::FakeNetwork>();
//   yx::test::ScopedFakeReachability scope(net);      // factories now make fakes
//   auto monitor = YXReachability::reachabilityForInternetConnection();
//   net->change(yx::kReachabilityFlagReachable | yx::kReachabilityFlagIsWWAN);

#include "link/YXReachability.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace yx::test {

class FakeNetwork {
  public:
    // Flags every provider reports; nullopt: they cannot be read.
    void setFlags(std::optional<ReachabilityFlags> flags) {
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    std::optional<ReachabilityFlags> flags() const {
        std::lock_guard lock(mutex_);
        return flags_;
    }
    // Flags for targets of one kind only (the default route, say, while a
    // host's own route stays), over those of setFlags().
    void setFlagsFor(ReachabilityTarget::Kind kind, std::optional<ReachabilityFlags> flags) {
        std::lock_guard lock(mutex_);
        byKind_[kind] = flags;
    }
    std::optional<ReachabilityFlags> flagsFor(ReachabilityTarget::Kind kind) const {
        std::lock_guard lock(mutex_);
        const auto it = byKind_.find(kind);
        return it != byKind_.end() ? it->second : flags_;
    }
    // Calls the change callback of every started provider, on the calling thread.
    void fireChange() {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, cb] : listeners_) callbacks.push_back(cb);
        }
        for (const auto& cb : callbacks) cb();
    }
    void change(std::optional<ReachabilityFlags> flags) {
        setFlags(flags);
        fireChange();
    }

    // What the factories were asked for, in order.
    std::vector<ReachabilityTarget> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    std::size_t startedCount() const {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }
    // Makes start() fail, as a provider that cannot schedule would.
    void setStartFails(bool fails) {
        std::lock_guard lock(mutex_);
        startFails_ = fails;
    }

  private:
    friend class FakeReachability;
    friend class ScopedFakeReachability;

    mutable std::mutex mutex_;
    std::optional<ReachabilityFlags> flags_ = kReachabilityFlagReachable;
    std::map<ReachabilityTarget::Kind, std::optional<ReachabilityFlags>> byKind_;
    std::map<std::uint64_t, std::function<void()>> listeners_;
    std::uint64_t nextId_ = 1;
    std::vector<ReachabilityTarget> targets_;
    bool startFails_ = false;
};

class FakeReachability final : public ReachabilityProvider {
  public:
    explicit FakeReachability(
        std::shared_ptr<FakeNetwork> network,
        ReachabilityTarget::Kind kind = ReachabilityTarget::Kind::DefaultRoute)
        : network_(std::move(network)), kind_(kind) {}
    ~FakeReachability() override { stop(); }

    std::optional<ReachabilityFlags> flags() const override { return network_->flagsFor(kind_); }

    bool start(platform::RunLoop&, std::function<void()> onChange) override {
        stop();
        std::lock_guard lock(network_->mutex_);
        if (network_->startFails_) return false;
        id_ = network_->nextId_++;
        network_->listeners_.emplace(id_, std::move(onChange));
        return true;
    }

    void stop() override {
        std::lock_guard lock(network_->mutex_);
        if (id_) network_->listeners_.erase(id_);
        id_ = 0;
    }

  private:
    std::shared_ptr<FakeNetwork> network_;
    const ReachabilityTarget::Kind kind_;
    std::uint64_t id_ = 0;
};

// Routes YXReachability's factories to fakes over `network` while it lives.
class ScopedFakeReachability {
  public:
    explicit ScopedFakeReachability(std::shared_ptr<FakeNetwork> network) {
        YXReachability::setProviderFactory(
            [network](const ReachabilityTarget& target) -> std::unique_ptr<ReachabilityProvider> {
                {
                    std::lock_guard lock(network->mutex_);
                    network->targets_.push_back(target);
                }
                return std::make_unique<FakeReachability>(network, target.kind);
            });
    }
    ~ScopedFakeReachability() { YXReachability::setProviderFactory(nullptr); }
    ScopedFakeReachability(const ScopedFakeReachability&) = delete;
    ScopedFakeReachability& operator=(const ScopedFakeReachability&) = delete;
};

}  // namespace yx::test
