#include "store/StoreSeams.h"

#include "store/UserSettingsStoreSettings.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace yx::store {
namespace {

std::mutex gSeamMutex;
std::function<double()> gOffsetSource;
std::shared_ptr<StoreSettings> gSharedSettings;

}  // namespace

YXDate SystemStoreClock::deviceNow() const {
    return std::chrono::system_clock::now();
}

double SystemStoreClock::timeOffset() const {
    std::function<double()> source;
    {
        std::lock_guard lock(gSeamMutex);
        source = gOffsetSource;
    }
    // Called outside the lock: the source belongs to the client.
    if (!source) return 0.0;
    const double offset = source();
    return std::isfinite(offset) ? offset : 0.0;
}

void setTimeOffsetSource(std::function<double()> source) {
    std::lock_guard lock(gSeamMutex);
    gOffsetSource = std::move(source);
}

std::shared_ptr<StoreClock> systemStoreClock() {
    static const auto clock = std::make_shared<SystemStoreClock>();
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

std::optional<bool> MemoryStoreSettings::readReceipts() const {
    std::lock_guard lock(mutex_);
    return state_.readReceipts;
}

std::optional<bool> MemoryStoreSettings::passwordSHA() const {
    std::lock_guard lock(mutex_);
    return state_.passwordSHA;
}

void setSharedStoreSettings(std::shared_ptr<StoreSettings> settings) {
    std::lock_guard lock(gSeamMutex);
    gSharedSettings = std::move(settings);
}

std::shared_ptr<StoreSettings> sharedStoreSettings() {
    std::lock_guard lock(gSeamMutex);
    if (!gSharedSettings) gSharedSettings = std::make_shared<UserSettingsStoreSettings>();
    return gSharedSettings;
}

}  // namespace yx::store
