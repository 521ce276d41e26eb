// The client's store adapter over a real store: a sign-in of another account
// wipes what the previous one left.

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

}  // namespace
}  // namespace yx::test
