// The client's store adapter over a real store: a sign-in of another account
// wipes what the previous one left, and the login's sweep deletes expired
// disappearing messages.

#include <YXDataStore.h>
#include <yx/NotificationCenter.h>

#include "sdk/ClientAdapters.h"
#include "store/DataStoreFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace yx::test {
namespace {

TEST(ClientAdaptersTest, DeleteAllEmptiesTheStoreTables) {
    TempDir dir("yx-adapters");
    platform::NotificationCenter center;
    auto store =
        yx::store::DataStoreFactory::make(dir.path() / "Documents", nullptr, nullptr, &center);
    ASSERT_TRUE(store->openDatabaseConnection());
    store->addContactRecord_name("+15550002", "");
    store->addContactRecord_name("+15550003", "");
    ASSERT_TRUE(store->isContactSaved("+15550002"));

    yx::sdk::DataStoreClientStore adapter(*store);
    adapter.deleteAll();
    EXPECT_FALSE(store->isContactSaved("+15550002"));
    EXPECT_FALSE(store->isContactSaved("+15550003"));
}

TEST(ClientAdaptersTest, TheLoginSweepDeletesExpiredDisappearingMessages) {
    TempDir dir("yx-adapters");
    platform::NotificationCenter center;
    auto store =
        yx::store::DataStoreFactory::make(dir.path() / "Documents", nullptr, nullptr, &center);
    ASSERT_TRUE(store->openDatabaseConnection());
    (void)store
        ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            "+15550002", true, 86400000, 1);
    store->addHistoryRecord_sentToNumber_forInfo_timestamp_groupStatusType_memberNumber(
        "m1", "+15550002", "gone by now", "2026-01-01 00:00:00.000", 0, "");
    ASSERT_NE(store->getHistoryRecordByMessageID("m1"), nullptr);
    // Sent in 1970: its day passed long ago.
    EXPECT_TRUE(store->checkAndUpdateTheDisappearTimeForRemoteID_forMessageID_andSentTime(
        "+15550002", "m1", std::int64_t{1000}));

    yx::sdk::DataStoreClientStore adapter(*store);
    adapter.deleteAllDisappearChatsAfterExpiry();
    EXPECT_EQ(store->getHistoryRecordByMessageID("m1"), nullptr);
}

}  // namespace
}  // namespace yx::test
