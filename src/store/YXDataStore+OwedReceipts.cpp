// The user's own receipts the service has not answered yet (OwedReceipts.h).

#include "store/OwedReceipts.h"

#include "store/DataStoreImpl.h"

using yx::store::Statement;
using yx::store::StoreAccess;

// Keeps a table of owed receipts: oweReceipt adds a row, settleReceipt deletes it, and
// owedReceipts reads back what is left for one conversation. Each function takes the store's mutex
// for its whole statement.
yx::Status yx::store::oweReceipt(YXDataStore& store, std::string_view messageID,
                                 std::int64_t status, std::string_view receiptTime) {
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    // OR IGNORE skips a row that would break a uniqueness constraint, so the one already there
    // keeps its receiptTime.
    return impl.run("oweReceipt",
                    "INSERT OR IGNORE INTO owedReceipts (messageID, status, receiptTime) "
                    "VALUES (?, ?, ?)",
                    messageID, status, receiptTime);
}

yx::Status yx::store::settleReceipt(YXDataStore& store, std::string_view messageID,
                                    std::int64_t status) {
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    // Both values must match: settling status 2 leaves a row with status 3 for the same message
    // still owed.
    return impl.run("settleReceipt", "DELETE FROM owedReceipts WHERE messageID = ? AND status = ?",
                    messageID, status);
}

std::optional<std::vector<yx::store::OwedReceipt>> yx::store::owedReceipts(YXDataStore& store,
                                                                           std::string_view key) {
    static constexpr const char* kMethod = "owedReceipts";
    auto& impl = StoreAccess::of(store);
    yx::log::LockedLogging lock(impl.mutex);
    // The inner join leaves out receipts whose message has no history row. Within one message,
    // lower statuses come first.
    Statement* stmt = impl.statement(
        "SELECT o.messageID, o.status, o.receiptTime FROM owedReceipts o JOIN history h ON "
        "h.messageID = o.messageID WHERE h.remoteNumber = ? ORDER BY h.startTime ASC, o.status "
        "ASC",
        kMethod);
    if (!stmt) return std::nullopt;
    std::vector<OwedReceipt> owed;
    auto row = stmt->query(key);
    while (impl.nextRow(row, kMethod))
        owed.push_back({row.text(0).value_or(std::string()), row.int64(1),
                        row.text(2).value_or(std::string())});
    // The loop also ends when a read fails, so a partial list is dropped here; an empty vector
    // means nothing is owed.
    if (row.failed()) return std::nullopt;
    return owed;
}
