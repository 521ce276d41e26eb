#include <YXDataStore.h>

#include <gtest/gtest.h>

#include "chat/ChatTestFixture.h"
#include "sdk/ChatWiring.h"
#include "support/StoreFaults.h"

namespace {

using yx::test::kGroup;

class ChatRetrierTest : public yx::test::ChatFixture {};

// Numbers and group ids share the pending rows' key space: a group's rows are
// resent as group messages, and while the group table cannot be read they wait
// for the next login rather than go out to a "number" that is a group id.
TEST_F(ChatRetrierTest, AGroupsRowsWaitWhileTheGroupTableCannotBeRead) {
    ASSERT_TRUE(store->addGroup_withName_description_andPhoto(kGroup, "g", "", ""));
    ASSERT_TRUE(
        store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                "GTEXT", kGroup, "hello", "", "2026-01-01 10:00:01.000", 0, 0, 0));
    yx::sdk::ChatRetrier retrier(services);
    {
        yx::test::MissingTable groups(dbPath(), "contactGroups");
        retrier.retryPendingRequests();
    }
    pump();
    EXPECT_TRUE(takeSent().empty());

    retrier.retryPendingRequests();
    pump();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yx::getString(sent[0], kQZGroupID), kGroup);
    EXPECT_FALSE(yx::find(sent[0], kQZRemoteNumber));
}

}  // namespace
