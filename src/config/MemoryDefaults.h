#pragma once
// A user-defaults store kept in memory: the base of the file-backed store, and
// on its own the store tests install with YXSettings::setDefaults.

#include "YXSettings.h"

#include <atomic>
#include <mutex>

namespace yx {

class MemoryDefaults : public YXUserDefaults {
  public:
    MemoryDefaults() = default;
    explicit MemoryDefaults(Dictionary initial) : values_(std::move(initial)) {}

    std::optional<Value> objectForKey(std::string_view key) const override;
    void setObject(std::string_view key, Value value) override;
    void removeObject(std::string_view key) override;
    bool synchronize() override;
    void registerDefaults(const Dictionary& fallbacks) override;

    // The stored values (no fallbacks).
    Dictionary snapshot() const;
    // How many times synchronize() ran.
    int synchronizeCount() const { return syncs_.load(); }

  protected:
    // Called by synchronize() with the stored values; the file store writes them.
    virtual bool persist(const Dictionary& values);

  private:
    mutable std::mutex mutex_;  // guards values_ and fallbacks_; never held while persisting
    Dictionary values_;
    Dictionary fallbacks_;
    std::mutex persistMutex_;  // keeps snapshots reaching storage in order
    std::atomic<int> syncs_{0};
};

}  // namespace yx
