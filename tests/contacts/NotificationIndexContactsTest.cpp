// The contact store's group answers against the notification index: the
// thread, the keys with their types, and the place beside the handler.

#include <gmock/gmock.h>

#include <functional>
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
        ni::expectOneAsIndexed(recorder, name, path, driven, store.get());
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

class NotificationIndexAddressBookTest : public ContactStoreFixture {
  protected:
    // The one arrival of the row's name while `step` runs and the store settles.
    void expectPosts(const char* name, const char* path, const void* sender,
                     const std::function<void()>& step) {
        ni::Recorder recorder(center, {name}, {{&mainLoop, On::Main}});
        step();
        settle();
        ni::expectOneAsIndexed(recorder, name, path, driven, sender);
    }
    std::set<std::string> driven;
};

TEST_F(NotificationIndexAddressBookTest, SyncAndAddressBookNoticesArriveAsIndexed) {
    config->setNativeContactsEnabled(true);
    book->setContacts({person("a", "Ann", {"+16502530001"})});
    book->setStatus(YXAddressBookAuthorizationStatus::Denied);
    makeStore();
    settle();
    expectPosts("ContactSyncFailedNotification", "", store.get(),
                [&] { store->promptContactAccess(); });
    expectPosts("CNContactStoreDidChangeNotification", "", book.get(), [&] { book->fireChange(); });

    // With access and an active client the sync asks the service; its answer
    // reloads the list and ends the sync.
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    clientState = 4;
    store->promptContactAccess();
    settle();
    auto asks = sentOfKind(21);
    ASSERT_EQ(asks.size(), 1u);
    ni::Recorder recorder(center,
                          {"ReloadContactsNotification", "ContactSyncCompletedNotification"},
                          {{&mainLoop, On::Main}});
    store->onContactResponse(replyTo(asks[0], 22, 1));
    settle();
    const auto seen = recorder.take();
    ASSERT_EQ(seen.size(), 2u);
    ni::expectAsIndexed(ni::row("ReloadContactsNotification", "the app-user answer"), seen[0]);
    ni::expectAsIndexed(ni::row("ContactSyncCompletedNotification", "the last answer"), seen[1]);
    driven.insert("ReloadContactsNotification / the app-user answer");
    driven.insert("ContactSyncCompletedNotification / the last answer");
    ni::expectAllDriven("contacts: address book", driven);
}

}  // namespace
}  // namespace yx::contacts::test
