// The store's side of the disappearing-messages timer: the earliest moment a
// stamped row of a conversation with the setting disappears.

#include "store/DataStoreImpl.h"

using yx::store::Statement;

std::optional<double> YXDataStore::earliestDisappearTime() {
    constexpr const char* kMethod = "earliestDisappearTime";
    yx::log::LockedLogging lock(impl_->mutex);
    // As in the sweep: the plus keeps the partial index of stamped rows the one path.
    Statement* stmt = impl_->statement(
        "SELECT MIN(dissappearTime) FROM history WHERE dissappearTime IS NOT NULL AND "
        "dissappearTime > 0 AND +remoteNumber IN (SELECT remoteID FROM chatDisappear)",
        kMethod);
    if (!stmt) return std::nullopt;
    auto row = stmt->query();
    if (!impl_->nextRow(row, kMethod) || row.isNull(0)) return std::nullopt;
    return row.real(0);
}

YXDate YXDataStore::deviceNow() const {
    return impl_->clock->deviceNow();
}
