// The contact store's group answers against the notification index: the
// thread, the keys with their types, and the place beside the handler.

#include <ChannelManager.h>

#include <gmock/gmock.h>

#include <functional>
#include <set>
#include <thread>

#include "GroupFixture.h"
#include "support/NotificationIndex.h"
#include "support/AnswerDoorPeer.h"
#include "support/WireDispatch.h"

namespace yx::contacts::test {
namespace {

namespace ni = yx::test::notifications;
using ni::On;

// Group tests run against the store of GroupFixture and note each index row they meet, so that the
// test can ask at its end whether the rows of its part of the index were all met.
class NotificationIndexContactsTest : public GroupFixture {
  protected:
    // The expected sender is fixed to the store, so this helper suits only notifications that the
    // store posts as itself. It also adds the row to the driven set.
    void check(ni::Recorder& recorder, const char* name, const char* path) {
        ni::expectOneAsIndexed(recorder, name, path, driven, store.get());
    }
    std::set<std::string> driven;
};

TEST_F(NotificationIndexContactsTest, GroupAnswersArriveAsIndexed) {
    // One recorder serves all three blocks, so each block has to empty it before the next begins.
    // A post left over from the creation would otherwise count against the name change.
    ni::Recorder recorder(center,
                          {"CreateGroupResponseNotification", "GroupModifiedResponseNotification"},
                          {{&mainLoop, On::Main}});
    {
        // A creation without a handler: its answer is posted.
        store->createGroup_withDescription_andPhoto_contentType_completionHandler(
            "Team", std::nullopt, std::nullopt, "", nullptr);
        // Answers pair with their requests: replyTo builds a kind 32 answer to the last kind 31
        // request, with 1 as the success code. The refused change below gets 3 instead.
        auto reply = replyTo(lastOfKind(31), 32, 1);
        reply[kQZGroupID] = "G1";
        store->onContactGroupResponse(reply);
        // Taken before pump, this shows that the answer does not post from within
        // onContactGroupResponse. The post waits for the main loop, and the check after pump finds
        // it there.
        EXPECT_TRUE(recorder.take().empty()) << "only on the main loop";
        pump();
        check(recorder, "CreateGroupResponseNotification", "a creation without a handler");
    }
    {
        // A name change with a handler: posted as well as the handler, before it.
        int called = 0;
        // The handler holds references to locals of this block, so pump has to run it before the
        // block ends.
        store->updateGroup_withName_description_photoUrl_completionHandler(
            "G1", "New", std::nullopt, std::nullopt, [&](const YXError* e) {
                EXPECT_EQ(e, nullptr);
                ++called;
                // The mark goes into the same recorder as the posts, which is what lets the order
                // of handler and notification be compared.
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
        // Code 3 turns the same kind of answer into a failure: the handler gets a non-null error
        // and neither of the two recorded names is posted.
        store->onContactGroupResponse(replyTo(lastOfKind(35), 36, 3));
        pump();
        EXPECT_EQ(called, 1);
        EXPECT_TRUE(recorder.take().empty());
    }
    ni::expectAllDriven("contacts", driven);
}

// The service's pushes and answers about profiles, presence and groups, each
// handed over on a thread of its own as the stream thread would.
TEST_F(NotificationIndexContactsTest, ProfilePresenceAndGroupNoticesArriveAsIndexed) {
    const std::string ann = "+16502530001";
    db->addMultipleContactRecords({row(ann)});
    // Runs one step and expects one post from it. The recorder is new for each call, so posts of
    // earlier steps, even under the same name, are not counted. A null sender means that the
    // notification should carry none.
    auto expectPosts = [&](const char* name, const char* path, const void* sender,
                           const std::function<void()>& step) {
        ni::Recorder recorder(center, {name}, {{&mainLoop, On::Main}});
        // The join comes before settle, so the step is over, and the locals it refers to are no
        // longer in use by the thread, when the main loop's work is run.
        std::thread(step).join();
        settle();
        ni::expectOneAsIndexed(recorder, name, path, driven, sender);
    };
    expectPosts("PresenceNotification", "the contact store's push", store.get(), [&] {
        store->onPresenceUpdateRequest({{kQZMessageType, 87},
                                        {kQZTransactionId, std::uint64_t{3}},
                                        {kQZRemoteNumber, ann},
                                        {kQZTimestamp, std::int64_t{1700000000123}},
                                        {kQZPresenceStatus, "online"}});
    });
    expectPosts("ContactUpdatedNotification", "a profile answer", store.get(), [&] {
        store->onGetProfileResponse({{kQZMessageType, 58},
                                     {kQZTransactionId, std::uint64_t{4}},
                                     {kQZReturnCode, 1},
                                     {kQZRemoteNumber, ann},
                                     {kQZProfileName, "Ann"}});
    });
    expectPosts("ContactUpdatedNotification", "a user joined", store.get(), [&] {
        store->onUserJoinedRequest(
            {{kQZMessageType, 5}, {kQZTransactionId, std::uint64_t{5}}, {kQZPhoneNumbers, ann}});
    });
    {
        // A profile push with a picture: the push, and once the picture is
        // stored, the contact again without user info.
        ni::Recorder recorder(center, {"ContactUpdatedNotification"}, {{&mainLoop, On::Main}});
        std::thread([&] {
            store->onProfileUpdatedRequest({{kQZMessageType, 81},
                                            {kQZTransactionId, std::uint64_t{6}},
                                            {kQZRemoteNumber, ann},
                                            {kQZProfileName, "Ann"},
                                            {kQZProfilePicture, "pic-1.png"}});
        }).join();
        settle();
        // This check has to come before the downloads finish. Both posts have the same name and
        // reach the same recorder, so only the order of the steps tells the push from the stored
        // picture.
        ni::expectOneAsIndexed(recorder, "ContactUpdatedNotification", "a profile push", driven,
                               store.get());
        std::thread([&] { downloads->finishAll(true); }).join();
        settle();
        ni::expectOneAsIndexed(recorder, "ContactUpdatedNotification",
                               "a profile picture was stored", driven, store.get());
    }

    storeGroup("G1", {"+1", "+2", kOwn}, {"+1"});
    // Only the kind differs between the two group events: 79 leads to the row for changed info and
    // 75 to the row for a member or group event, both under one notification name.
    const auto event = [](std::int32_t kind) {
        return YXResponse{{kQZMessageType, kind},
                          {kQZTransactionId, std::int64_t{-5}},
                          {kQZGroupID, "G1"},
                          {kQZGroupName, "Team"},
                          {kQZRemoteNumber, "+1"}};
    };
    expectPosts("ReloadGroupInfoNotification", "a group's info changed", store.get(),
                [&] { store->onContactGroupResponse(event(79)); });
    expectPosts("ReloadGroupInfoNotification", "a member or group event", store.get(),
                [&] { store->onContactGroupResponse(event(75)); });

    // A status group's audience added at the service: for YXStatus, with no sender.
    store->createGroupforStatus_completionHandler("status_ios+1650", nullptr);
    auto created = replyTo(lastOfKind(31), 32, 1);
    created[kQZGroupID] = "S1";
    store->onContactGroupResponse(created);
    settle();
    // The request of kind 37 goes out only after the creation has been answered with the id S1 and
    // the store has settled. Asked for earlier, there would be no such request to answer.
    const YXRequest add = lastOfKind(37);
    expectPosts("YXStatusNotification", "a status group's members were added", nullptr,
                [&] { store->onContactGroupResponse(replyTo(add, 38, 1)); });
    ni::expectAllDriven("contacts: pushes", driven);
}

// The channel manager's answers. No session delivers one (the service defines
// no channel messages and the link sends no channel request): the manager's
// own path, handed an answer.
TEST(NotificationIndexChannelTest, ChannelAnswersArriveAsIndexed) {
    auto time = std::make_shared<yx::platform::ManualTimeSource>();
    // The order of declaration matters: the manager refers to the loop, the center, the registry
    // and the sent list, so they come before it and are destroyed after it.
    yx::platform::RunLoop loop{"test-main", time};
    yx::platform::NotificationCenter center;
    YXIDGenerator registry{loop};
    std::vector<YXRequest> sent;
    ChannelManager m(
        registry, [&](const YXRequest& r) { sent.push_back(r); }, &center, &loop);
    std::set<std::string> driven;
    // Each pair joins a notification name to the kind of answer that causes it: 172 answers the
    // request by type, 142 the request for one channel.
    for (const auto& [name, answerKind] :
         {std::pair{kChannelListNotification, 172}, std::pair{kChannelInfoNotification, 142}}) {
        if (answerKind == 172)
            m.getChannelInfoByType(2);
        else
            m.getChannelInfo("C1");
        ni::Recorder recorder(center, {name}, {{&loop, On::Main}});
        // The answer has to carry the id of the request just sent. This relies on the manager
        // calling the send function before its get method returns, as sent.back() needs an
        // element.
        const auto id = *yx::getUInt64(sent.back(), kQZTransactionId);
        // The kind is copied under a new name because a structured binding cannot be captured
        // directly before C++20.
        std::thread([&, kind = answerKind] {
            m.onChannelResponse(AnswerDoorTestPeer::met(
                registry, {{kQZMessageType, kind}, {kQZTransactionId, id}, {kQZReturnCode, 1}}));
        }).join();
        // Stops as soon as the loop has nothing to run, and after ten turns at most, so work that
        // keeps queueing itself cannot hang the test.
        for (int i = 0; i < 10 && loop.runOnce(); ++i) {
        }
        ni::expectOneAsIndexed(recorder, name, "", driven, &m);
    }
    ni::expectAllDriven("contacts: channels", driven);
}

// The address book tests build the store themselves, after the configuration and the book are set,
// so the fixture gives only the posting helper and the set of rows met.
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
    // Access starts as denied, so that the first prompt ends in the failure notice. It is granted
    // further down for the sync that succeeds.
    book->setStatus(YXAddressBookAuthorizationStatus::Denied);
    makeStore();
    settle();
    expectPosts("ContactSyncFailedNotification", "", store.get(),
                [&] { store->promptContactAccess(); });
    // The sender here is the address book itself, not the store.
    expectPosts("CNContactStoreDidChangeNotification", "", book.get(), [&] { book->fireChange(); });

    // With access and an active client the sync asks the service; its answer
    // reloads the list and ends the sync.
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    clientState = 4;
    store->promptContactAccess();
    settle();
    // The assertion stops the test unless there is exactly one request, since asks[0] is read
    // below.
    auto asks = sentOfKind(21);
    ASSERT_EQ(asks.size(), 1u);
    // Set up by hand because one answer brings two notifications, while expectPosts looks for one.
    // It starts after the request has gone out, so only what the answer causes is recorded.
    ni::Recorder recorder(center,
                          {"ReloadContactsNotification", "ContactSyncCompletedNotification"},
                          {{&mainLoop, On::Main}});
    store->onContactResponse(replyTo(asks[0], 22, 1));
    settle();
    const auto seen = recorder.take();
    ASSERT_EQ(seen.size(), 2u);
    // The order is part of the test: the list reloads first, and only then is the sync reported as
    // complete.
    ni::expectAsIndexed(ni::row("ReloadContactsNotification", "the app-user answer"), seen[0]);
    ni::expectAsIndexed(ni::row("ContactSyncCompletedNotification", "the last answer"), seen[1]);
    // expectAsIndexed is not given the driven set, so the rows are added here, as the name and the
    // path joined by a spaced slash.
    driven.insert("ReloadContactsNotification / the app-user answer");
    driven.insert("ContactSyncCompletedNotification / the last answer");
    ni::expectAllDriven("contacts: address book", driven);
}

}  // namespace
}  // namespace yx::contacts::test
