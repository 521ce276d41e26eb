// The SDK's own forms of the store's writes: a failure reaches the caller as
// the statement that failed, under its operation's name, batches included.

#include <YXDataStore.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "store/Sqlite.h"
#include "store/StoreFixture.h"
#include "store/StoreWrites.h"
#include "support/StoreFaults.h"

namespace yx::store::test {
namespace {

class StoreWritesTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
    }
    bool text(const std::string& id) {
        return store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, "+1", "text", "", "2024-01-01 00:00:00", YXHistoryDirectionIncoming,
                YXHistoryStatusReceived, 0);
    }
    std::unique_ptr<YXDataStore> store;
};

TEST_F(StoreWritesTest, ABatchFailsWithTheStatementItStoppedAtAndKeepsNothing) {
    const std::string missing = "deleteContactRecord: failed: no such table: contacts";
    struct Case {
        const char* name;
        std::function<Status(YXDataStore&)> run;
        std::string failure;  // "": the batch commits
    };
    const Case cases[] = {
        // A body of the public bool calls: the latest statement that failed inside.
        {"bool body",
         [&](YXDataStore& s) {
             return batch(s, [&] { return text("in") && s.deleteContactRecord("+2"); });
         },
         missing},
        {"Status body",
         [&](YXDataStore& s) {
             return batch(s, [&]() -> Status {
                 if (!text("in")) return failure("no row");
                 return deleteContactRow(s, "+2");
             });
         },
         missing},
        {"nested bool body",
         [&](YXDataStore& s) {
             return batch(s, [&]() -> Status {
                 if (!text("in")) return failure("no row");
                 return batch(s, [&] { return s.deleteContactRecord("+2"); });
             });
         },
         missing},
        // A body that gives up with nothing failed says so.
        {"bool body gives up",
         [&](YXDataStore& s) { return batch(s, [&] { return text("in") && false; }); },
         "performBatch: its body gave up"},
        {"commits", [&](YXDataStore& s) { return batch(s, [&] { return text("in"); }); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)deleteHistoryRow(*store, "in");
        Status status;
        {
            // The row goes in; the contact's delete fails after it.
            yx::test::MissingTable gone(dbPath(), "contacts");
            status = c.run(*store);
        }
        EXPECT_EQ(status.message(), c.failure);
        if (c.failure == missing) {
            EXPECT_EQ(status.error().domain, kSqliteErrorDomain);
        }
        EXPECT_EQ(store->isHistoryRecordExists("in"), c.failure.empty());
    }
}

}  // namespace
}  // namespace yx::store::test
