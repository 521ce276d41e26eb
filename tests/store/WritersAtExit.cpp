// A process whose threads write to the shared store while main returns: static
// objects are destroyed and the process exits under the writers' feet. Run many
// times by SharedStoreLifetimeTest; any report of a sanitizer, a crash or an
// exit code other than 0 is a fault.
//
//   yx_store_writers_at_exit <documents folder>
//
// With "rows <n>" it writes n rows from main alone and returns, for a look at
// what a clean exit leaves in the file.
//
//   yx_store_writers_at_exit <documents folder> rows <n>

#include <YXDataStore.h>
#include <yx/Platform.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "store/StoreSeams.h"

namespace {

constexpr int kWriters = 4;
// A global, not a local of main: the writers still use it after main has returned.
std::atomic<int> gWriting{0};

void writeForever(YXDataStore& store, int writer) {
    for (long i = 0;; ++i) {
        const std::string id = "w" + std::to_string(writer) + "-" + std::to_string(i);
        store
            .addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, "+1", "text", "", "2026-01-01 00:00:00.000", YXHistoryDirectionOutgoing,
                YXHistoryStatusPending, 0);
        (void)store.historyRecord_updateStatus_timestamp(id, YXHistoryStatusDelivered,
                                                         "2026-01-01 00:00:01.000");
        (void)store.getHistoryRecordByID(id);  // reads too
        if (i == 1) gWriting.fetch_add(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "rows")) return 2;
    yx::platform::Paths::setDocuments(argv[1]);
    yx::platform::setConsoleSink([](std::string_view) {});
    yx::store::setSharedStoreSettings(std::make_shared<yx::store::MemoryStoreSettings>());

    YXDataStore& store = YXDataStore::sharedInstance();
    if (argc == 4) {
        const long rows = std::stol(argv[3]);
        for (long i = 0; i < rows; ++i) {
            if (!store
                     .addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                         "r" + std::to_string(i), "+1", "text", "", "2026-01-01 00:00:00.000",
                         YXHistoryDirectionOutgoing, YXHistoryStatusPending, 0))
                return 1;
        }
        return 0;
    }
    for (int w = 0; w < kWriters; ++w) std::thread(writeForever, std::ref(store), w).detach();
    while (gWriting.load() < kWriters) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;  // the writers go on while the process exits
}
