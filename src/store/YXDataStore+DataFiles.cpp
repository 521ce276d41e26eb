// Which rows own which files of the data folder: a received file must never
// land on a name that another message's row points at. Only photos and videos
// own a thumbnail: other kinds' thumbnail text (a peer's key, in rows of older
// versions) names no file.

#include "YXDataStore.h"

#include "store/DataStoreImpl.h"

bool YXDataStore::isDataFileInUse(std::string_view name, std::string_view messageID) {
    static constexpr const char* kMethod = "isDataFileInUse:";
    yx::log::LockedLogging lock(impl_->mutex);
    yx::store::Statement* stmt = impl_->statement(
        "SELECT 1 FROM history WHERE (localPath = ?1 OR (thumbnail = ?1 AND recordType IN "
        "(4, 5))) AND messageID IS NOT ?2 LIMIT 1",
        kMethod);
    if (!stmt) return true;
    auto row = stmt->query(name, messageID);
    return impl_->nextRow(row, kMethod);
}
