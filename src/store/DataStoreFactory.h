#pragma once
// Stores other than the shared one, for the SDK's own use: the composition root
// hands a store to the classes that need one, and tests and tools open stores
// over folders of their own with fakes for settings and clock.

#include <YXDataStore.h>
#include <yx/NotificationCenter.h>

#include <filesystem>
#include <memory>

#include "store/StoreSeams.h"

namespace yx::store {

class DataStoreFactory {
  public:
    // A store over "quelnet.sqlite" in `documentsFolder` (its media live in the
    // folder "data" beside it). Nothing is opened until openDatabaseConnection().
    // Null settings: kept in memory; null clock: the system clock; null centre:
    // the default notification centre.
    static std::unique_ptr<YXDataStore> make(std::filesystem::path documentsFolder,
                                             std::shared_ptr<StoreSettings> settings,
                                             std::shared_ptr<StoreClock> clock,
                                             platform::NotificationCenter* center = nullptr);
};

}  // namespace yx::store
