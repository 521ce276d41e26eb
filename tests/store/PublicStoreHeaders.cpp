// Compiled with nothing but the public include folder on the path, as a host
// compiles: the store's public headers need only the standard library and each
// other, and what a host may call is reachable from them.

#include <YXCallHistoryData.h>
#include <YXCallHistoryIndex.h>
#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXHistoryIndex.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>

#include <type_traits>

// A host cannot build a store of its own: it reaches the one store.
static_assert(!std::is_default_constructible_v<YXDataStore>);
static_assert(!std::is_copy_constructible_v<YXDataStore>);

[[maybe_unused]] static std::string hostView() {
    YXDataStore& store = YXDataStore::sharedInstance();
    const std::string now = yx::stringForCurrentTime();
    const std::optional<YXDate> date = yx::adjustedDateFromString(now);
    return store.databasePath().string() +
           yx::stringForTimestamp(date.value_or(yx::adjustedDate())) +
           (yx::dateFromTimestampString(now) ? "" : "?");
}
