// The system clock and in-memory settings behind the store's seams, and the shared ones.

#include "store/StoreSeams.h"

#include "store/UserSettingsStoreSettings.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

namespace yx::store {
namespace {

struct SeamState {
    std::mutex mutex;
    std::function<double()> offsetSource;
    std::shared_ptr<StoreSettings> sharedSettings;
    std::atomic<std::int64_t> skewMicros{0};
};

// Never destroyed: the shared store outlives static destructors, and threads
// still writing to it while the process exits read the clock through here.
SeamState& seams() {
    static SeamState& state = *std::make_unique<SeamState>().release();
    return state;
}

}  // namespace

YXDate SystemStoreClock::deviceNow() const {
    return std::chrono::system_clock::now() +
           std::chrono::microseconds(seams().skewMicros.load(std::memory_order_relaxed));
}

void setDeviceClockSkew(std::chrono::microseconds skew) {
    seams().skewMicros.store(skew.count(), std::memory_order_relaxed);
}

double SystemStoreClock::timeOffset() const {
    std::function<double()> source;
    {
        std::lock_guard lock(seams().mutex);
        source = seams().offsetSource;
    }
    // Called outside the lock: the source belongs to the client.
    if (!source) return 0.0;
    const double offset = source();
    return std::isfinite(offset) ? offset : 0.0;
}

void setTimeOffsetSource(std::function<double()> source) {
    std::function<double()> previous;
    {
        std::lock_guard lock(seams().mutex);
        previous = std::exchange(seams().offsetSource, std::move(source));
    }
    // `previous` goes here, outside the lock: its captures belong to the client.
}

std::shared_ptr<StoreClock> systemStoreClock() {
    // Never destroyed, like the shared store that holds it.
    static const auto& clock =
        *std::make_unique<std::shared_ptr<StoreClock>>(std::make_shared<SystemStoreClock>())
             .release();
    return clock;
}

std::optional<float> MemoryStoreSettings::databaseVersion() const {
    std::lock_guard lock(mutex_);
    return state_.version;
}

void MemoryStoreSettings::setDatabaseVersion(float version) {
    std::lock_guard lock(mutex_);
    state_.version = version;
}

void MemoryStoreSettings::setReadReceiptsPrivacyControl(bool on) {
    std::lock_guard lock(mutex_);
    state_.readReceipts = on;
}

void MemoryStoreSettings::enablePasswordSHA(bool on) {
    std::lock_guard lock(mutex_);
    state_.passwordSHA = on;
}

std::int64_t MemoryStoreSettings::statusPrivacy() const {
    std::lock_guard lock(mutex_);
    return state_.statusPrivacy;
}

void MemoryStoreSettings::setStatusPrivacy(std::int64_t privacy) {
    std::lock_guard lock(mutex_);
    state_.statusPrivacy = privacy;
}

std::optional<bool> MemoryStoreSettings::readReceipts() const {
    std::lock_guard lock(mutex_);
    return state_.readReceipts;
}

std::optional<bool> MemoryStoreSettings::passwordSHA() const {
    std::lock_guard lock(mutex_);
    return state_.passwordSHA;
}

void setSharedStoreSettings(std::shared_ptr<StoreSettings> settings) {
    std::shared_ptr<StoreSettings> previous;
    {
        std::lock_guard lock(seams().mutex);
        previous = std::exchange(seams().sharedSettings, std::move(settings));
    }
}

std::shared_ptr<StoreSettings> sharedStoreSettings() {
    std::lock_guard lock(seams().mutex);
    if (!seams().sharedSettings)
        seams().sharedSettings = std::make_shared<UserSettingsStoreSettings>();
    return seams().sharedSettings;
}

}  // namespace yx::store
