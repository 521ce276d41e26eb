// The contact store's group answers against the notification index: the
// thread, the keys with their types, and the place beside the handler.

#include <gmock/gmock.h>

#include <set>

#include "GroupFixture.h"
#include "support/NotificationIndex.h"

namespace yx::contacts::test {
namespace {

namespace ni = yx::test::notifications;
using ni::On;

class NotificationIndexContactsTest : public GroupFixture {
  protected:
    void check(ni::Recorder& recorder, const char* name, const char* path) {
        SCOPED_TRACE(std::string(name) + " / " + path);
        const ni::Row& row = ni::row(name, path);
        const auto seen = recorder.take();
        ASSERT_EQ(seen.size(), 1u);
        ni::expectAsIndexed(row, seen[0], recorder.markOf(row.delegateCall));
        EXPECT_EQ(seen[0].n.object, store.get());
        driven.insert(std::string(name) + " / " + path);
    }
    std::set<std::string> driven;
};

TEST_F(NotificationIndexContactsTest, GroupAnswersArriveAsIndexed) {
    ni::Recorder recorder(center,
                          {"CreateGroupResponseNotification", "GroupModifiedResponseNotification"},
                          {{&mainLoop, On::Main}});
    {
        // A creation without a handler: its answer is posted.
        store->createGroup_withDescription_andPhoto_contentType_completionHandler(
            "Team", std::nullopt, std::nullopt, "", nullptr);
        auto reply = replyTo(lastOfKind(31), 32, 1);
        reply[kQZGroupID] = "G1";
        store->onContactGroupResponse(reply);
        EXPECT_TRUE(recorder.take().empty()) << "only on the main loop";
        pump();
        check(recorder, "CreateGroupResponseNotification", "a creation without a handler");
    }
    {
        // A name change with a handler: posted as well as the handler, before it.
        int called = 0;
        store->updateGroup_withName_description_photoUrl_completionHandler(
            "G1", "New", std::nullopt, std::nullopt, [&](const YXError* e) {
                EXPECT_EQ(e, nullptr);
                ++called;
                recorder.mark("handler");
            });
        store->onContactGroupResponse(replyTo(lastOfKind(35), 36, 1));
        pump();
        EXPECT_EQ(called, 1);
        check(recorder, "GroupModifiedResponseNotification", "a change was stored");
    }
    {
        // A refused change: the handler only.
        int called = 0;
        store->updateGroup_withName_description_photoUrl_completionHandler(
            "G1", "Other", std::nullopt, std::nullopt, [&](const YXError* e) {
                EXPECT_NE(e, nullptr);
                ++called;
            });
        store->onContactGroupResponse(replyTo(lastOfKind(35), 36, 3));
        pump();
        EXPECT_EQ(called, 1);
        EXPECT_TRUE(recorder.take().empty());
    }
    ni::expectAllDriven("contacts", driven);
}

}  // namespace
}  // namespace yx::contacts::test
