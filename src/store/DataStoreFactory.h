#pragma once
// Stores other than the shared one, for the SDK's own use: the composition root
// hands a store to the classes that need one, and tests and tools open stores
// over folders of their own with fakes for settings and clock.

#include <YXDataStore.h>
#include <yx/NotificationCenter.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "store/StoreSeams.h"

namespace yx::store {

class DataStoreFactory {
  public:
    // A store over "quelnet.sqlite" in `documentsFolder` (its media live in the
    // folder "data" beside it). Nothing is opened until openDatabaseConnection().
    // Null settings: kept in memory; null clock: the system clock; null centre:
    // the default notification centre. `busyTimeout`: how long a statement
    // waits while another connection (another process writing the file) holds
    // the lock it needs; on a loop's thread (the main loop's included) at most
    // 50 ms. A thread that gave up on the lock fails its next statements at
    // once for a moment (one wait per lock, not per statement).
    static std::unique_ptr<YXDataStore> make(
        std::filesystem::path documentsFolder, std::shared_ptr<StoreSettings> settings,
        std::shared_ptr<StoreClock> clock, platform::NotificationCenter* center = nullptr,
        std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);

    // Short: a host's call waits no longer for another process's write before
    // it returns its error. Another process's short writes are waited out.
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{100};
};

}  // namespace yx::store
