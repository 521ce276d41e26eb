// The user-defaults store in memory.

#include "config/MemoryDefaults.h"

#include <yx/Log.h>

namespace yx {

std::optional<Value> MemoryDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const Value* v = find(values_, key)) return *v;
    if (const Value* v = find(fallbacks_, key)) return *v;
    return std::nullopt;
}

void MemoryDefaults::setObject(std::string_view key, Value value) {
    if (value.isNull()) {
        removeObject(key);
        return;
    }
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
}

void MemoryDefaults::removeObject(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

bool MemoryDefaults::synchronize() {
    ++syncs_;
    // The snapshot is taken under the persist lock so that two flushes racing
    // each other can never leave the older snapshot on disk. Persisting may log.
    yx::log::LockedLogging persistLock(persistMutex_);
    return persist(snapshot());
}

void MemoryDefaults::registerDefaults(const Dictionary& fallbacks) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : fallbacks) fallbacks_.insert_or_assign(key, value);
}

Dictionary MemoryDefaults::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool MemoryDefaults::persist(const Dictionary&) {
    return true;
}

}  // namespace yx
