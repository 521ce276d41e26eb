// The failing-store fixture other suites build on: each fault makes the
// store's writes fail while it is held, leaves reads working, and lifts.

#include "store/StoreFixture.h"
#include "support/StoreFaults.h"

namespace yx::store::test {
namespace {

using yx::test::StoreFault;
using yx::test::StoreFaultKind;

class StoreFaultsTest : public StoreFixture {
  protected:
    // The result tells whether the row is stored, so an id that is already there also gives true;
    // callers that expect a failure need a fresh id.
    bool insertText(YXDataStore& s, const std::string& id) {
        return s
            .addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, "+1555", "text " + id, "", "2026-01-01 00:00:00.000",
                YXHistoryDirectionIncoming, YXHistoryStatusReceived, 0);
    }
};

TEST_F(StoreFaultsTest, EachFaultFailsWritesUntilReleased) {
    // Set before openStore(), which passes it to the store; the insert under lockHeld then gives
    // up after about 20 ms instead of the default wait.
    busyTimeout = std::chrono::milliseconds(20);
    auto store = openStore();
    ASSERT_TRUE(insertText(*store, "before"));
    for (StoreFaultKind kind : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        SCOPED_TRACE(yx::test::toString(kind));
        // One id per kind, since both passes share one store: a reused id would already be stored
        // by the first pass and its insert would report true under the second fault.
        const std::string id = std::string("during ") + yx::test::toString(kind);
        {
            LogCapture quiet;
            StoreFault fault(kind, dbPath());
            EXPECT_FALSE(insertText(*store, id));
            EXPECT_TRUE(store->isHistoryRecordExists("before")) << "reads go on";
            fault.release();
            EXPECT_TRUE(insertText(*store, id)) << "released: writes again";
        }
        EXPECT_TRUE(store->isHistoryRecordExists(id));
    }
}

}  // namespace
}  // namespace yx::store::test
