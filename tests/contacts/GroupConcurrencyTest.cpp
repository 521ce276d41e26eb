// Group reads that mark shared contacts as admins, racing a rebuild of the
// contact list: the lock order holds (no deadlock) and the marks are written
// under the list's lock.

#include "GroupFixture.h"

#include <atomic>
#include <thread>

namespace yx::contacts::test {
namespace {

class GroupConcurrencyTest : public GroupFixture {};

TEST_F(GroupConcurrencyTest, GroupReadsRaceAListRebuild) {
    db->addMultipleContactRecords({row("+15550001"), row("+15550002")});
    store->loadLocalContacts();
    ASSERT_TRUE(store->lookupContactsByNumber("+15550001"));
    storeGroup("G1", {"+15550001", "+15550002"}, {"+15550001"});
    storeGroup("G2", {"+15550001", "+15550002"}, {"+15550002"});

    std::atomic<bool> go{false};
    auto reader = [&](const char* id) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 40; ++i) {
            auto g = store->getGroup(id);
            ASSERT_TRUE(g);
            ASSERT_EQ(g->memberContacts().size(), 2u);
        }
    };
    std::thread a(reader, "G1");
    std::thread b(reader, "G2");
    std::thread rebuild([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 10; ++i) store->loadLocalContacts();
    });
    go = true;
    a.join();
    b.join();
    rebuild.join();

    // Read alone, the marks follow the group.
    auto g = store->getGroup("G1");
    for (const auto& c : g->memberContacts())
        EXPECT_EQ(c->isAdmin(), c->numbers().at(0)->number() == "+15550001");
}

}  // namespace
}  // namespace yx::contacts::test
