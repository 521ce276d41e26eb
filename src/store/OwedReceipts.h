#pragma once
// The user's own receipts the service has not answered yet (table owedReceipts).
// A receipt is owed from the write that records it on its row until its answer
// comes; the retry after each login sends what is owed again, so a receipt
// whose connection ended before its answer still reaches the peer. The marks
// are the account's: a logout keeps them for the same account's next login,
// another account's wipe empties them.

#include <YXDataStore.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace yx::store {

// One receipt owed: the message, the receipt's status (5 delivered, 6 read)
// and the time it carried.
struct OwedReceipt {
    std::string messageID;
    std::int64_t status = 0;
    std::string receiptTime;
};

// Marks the receipt of `messageID` with `status` owed, sent at `receiptTime`.
// Marked again, it keeps its first time.
[[nodiscard]] Status oweReceipt(YXDataStore& store, std::string_view messageID, std::int64_t status,
                                std::string_view receiptTime);
// Its answer came: nothing is owed for it any more.
[[nodiscard]] Status settleReceipt(YXDataStore& store, std::string_view messageID,
                                   std::int64_t status);
// The receipts owed for rows of conversation `key`, oldest message first;
// nullopt when they cannot be read. A mark whose row is gone is not listed.
[[nodiscard]] std::optional<std::vector<OwedReceipt>> owedReceipts(YXDataStore& store,
                                                                   std::string_view key);

}  // namespace yx::store
