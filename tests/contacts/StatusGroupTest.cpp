// Status groups: creating the audience group and filling it, and every way a
// status post or status group is deleted, here and at the service.
#include <YXErrorDomain.h>
#include <YXSessionController.h>
#include <YXTimeText.h>

#include "GroupFixture.h"
#include "proto/MessageKinds.h"
#include "store/StoreFixture.h"
#include "support/StoreFaults.h"

namespace yx::contacts::test {
namespace {

namespace kinds = yx::kinds;

// Seeds status groups and history rows in `db`, calls the contact store, then compares the
// requests recorded in `sent`, and the rows left behind, with what is expected. The service's
// answers are played by hand: a test picks a recorded request, builds a reply from it and feeds it
// back, so the request has to be sent before it can be answered. What handlers and notifications
// deliver is checked after pump(). Timeouts are reached by advancing `time`. ContactHostWritesTest
// below reuses the same seeding and summary helpers under store faults.
class StatusGroupTest : public GroupFixture {
  protected:
    // A status group with one post; the user's own when `poster` is kOwn.
    void storePost(const std::string& group, const std::string& id, const std::string& poster) {
        // The group is named after its poster, so storePost("SOTHER", "other", "+15550199") makes
        // a group called "status_ios+15550199".
        EXPECT_TRUE(db->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
            group, "status_ios" + poster, "appparam1 appparam2", "", 2, "1"));
        // Direction is 0 for the user's own post and 1 for anyone else's. The closing 2 is the
        // groupStatusType of a status post; the ordinary messages in the later tests pass 0 there.
        db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            id, group, "{}", poster, yx::stringForCurrentTime(), poster == kOwn ? 0 : 1, 2, 2);
    }
    // "kind group-or-number message isForMe" of every request sent, in order.
    std::vector<std::string> sentSummary() {
        // A field that a request lacks is left out rather than shown blank, so an expected string
        // also states what must be absent. Deleting an own post gives "375 SOWN own forMe", while
        // deleting its group gives just "33 SOWN".
        std::vector<std::string> out;
        // `sent` is guarded by sentMutex, and the lock is held until the summary is complete.
        std::lock_guard lock(sentMutex);
        for (const auto& r : sent) {
            std::string s = std::to_string(yx::getInt32(r, kQZMessageType).value_or(0));
            if (auto g = yx::getString(r, kQZGroupID)) s += " " + *g;
            if (auto n = yx::getString(r, kQZRemoteNumber)) s += " " + *n;
            if (auto m = yx::getString(r, kQZMessageID)) s += " " + *m;
            // The suffix appears when the key is present at all. A false value, or one that is not
            // a boolean, reads " forAll0", so a request without the flag stays distinguishable
            // from one that carries false.
            if (const yx::Value* f = yx::find(r, kQZbIsForMe))
                s += f->asBool().value_or(false) ? " forMe" : " forAll0";
            out.push_back(s);
        }
        return out;
    }
    // Looks in the status history; the tests of ordinary messages use getHistoryRecordByID
    // instead.
    bool rowExists(const std::string& id) { return db->isFromStatusHistoryWithMessageID(id); }
};

TEST_F(StatusGroupTest, CreationFillsTheAudienceAndAnnouncesTheGroup) {
    // Observed before anything is sent, so `infos` covers the whole flow and its final size of 1
    // rules out a second announcement from either step.
    observeWithInfo("YXStatusNotification");
    std::optional<std::string> created;
    store->createGroupforStatus_completionHandler("status_ios+1650",
                                                  [&](const YXResponse* r, const YXError*) {
                                                      if (r)
                                                          created = yx::getString(*r, kQZGroupID);
                                                  });
    const YXRequest create = lastOfKind(31);
    EXPECT_EQ(yx::getString(create, kQZGroupName), "status_ios+1650");
    EXPECT_EQ(yx::getString(create, kQZGroupDescription), "appparam1 appparam2");
    EXPECT_EQ(yx::getInt64(create, kQZGroupStatus), 2);
    // The bound tells the units apart: a present-day time has thirteen digits in milliseconds but
    // ten in seconds. A missing field becomes 0 and fails as well.
    const auto ms = yx::getInt64(create, kQZCreationTime).value_or(0);
    EXPECT_GT(ms, 1'000'000'000'000);  // milliseconds, not seconds

    // The reply is derived from the request it answers, and the group id is added by hand. That id
    // is what the handler receives, what the store saves the group under, and what the follow-up
    // request of kind 37 must name.
    auto reply = replyTo(create, 32, 1);
    reply[kQZGroupID] = "S1";
    store->onContactGroupResponse(reply);
    pump();
    EXPECT_EQ(created, "S1");
    EXPECT_TRUE(db->isGroupStatusExist("S1"));
    const YXRequest add = lastOfKind(37);
    EXPECT_EQ(yx::getString(add, kQZGroupID), "S1");
    const yx::Value* numbers = yx::find(add, kQZPhoneNumbers);
    // Asserted, not expected, because the next line dereferences the list. The request has to
    // carry an empty list, not leave the field out.
    ASSERT_TRUE(numbers && numbers->listPtr());
    EXPECT_TRUE(numbers->listPtr()->empty());  // no contact is in the audience yet

    store->onContactGroupResponse(replyTo(add, 38, 1));
    pump();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(yx::getString(infos[0], kQZGroupID), "S1");
}

// Unlike the audience group above, this one is created with kinds 325 and 326 and without a
// description. The user is its sole member straight after the reply, so no request of kind 37
// follows to fill it.
TEST_F(StatusGroupTest, SelfCreatedStatusGroup) {
    std::optional<std::string> created;
    store->createSelfGroupforStatus_completionHandler(
        "status_ios+1650", [&](const YXResponse* r, const YXError*) {
            if (r) created = yx::getString(*r, kQZGroupID);
        });
    const YXRequest create = lastOfKind(325);
    EXPECT_FALSE(yx::find(create, kQZGroupDescription));
    EXPECT_EQ(yx::getInt64(create, kQZGroupStatus), 2);
    auto reply = replyTo(create, 326, 1);
    reply[kQZGroupID] = "S5";
    store->onContactGroupResponse(reply);
    pump();
    EXPECT_EQ(created, "S5");
    EXPECT_TRUE(db->isGroupStatusExist("S5"));
    EXPECT_EQ(sortedMembers("S5"), std::vector<std::string>{kOwn});
    EXPECT_EQ(sentOfKind(53).size(), 1u) << "the details are pulled";
    EXPECT_TRUE(sentOfKind(37).empty());
}

TEST_F(StatusGroupTest, CreationTimesOutAfterTenSeconds) {
    std::optional<YXError> error;
    store->createGroupforStatus_completionHandler("status_ios+1",
                                                  [&](const YXResponse*, const YXError* e) {
                                                      if (e) error = *e;
                                                  });
    // Pins the limit from both sides: at 9999 ms the handler has heard no error, and one more
    // millisecond makes 10000 and brings the 408. With no reply there is no group id, so no
    // audience request may follow.
    time->advance(std::chrono::milliseconds(9999));
    pump();
    EXPECT_FALSE(error);
    time->advance(std::chrono::milliseconds(1));
    pump();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 408);
    EXPECT_TRUE(sentOfKind(37).empty());
}

TEST_F(StatusGroupTest, Deletions) {
    struct Case {
        const char* name;
        std::function<void(YXContactStore&)> call;
        std::vector<std::string> sent;
        // Whether each seeded row is still here afterwards. Calls that address just the service
        // leave both rows in place, whatever they send.
        bool ownRowLeft, otherRowLeft;
    };
    // The order within `sent` counts: where a post and its group both go, the post's 375 comes
    // before the group's 33.
    const Case cases[] = {
        {"own post deleted at the service",
         [](YXContactStore& s) { s.deleteStatusChatIDfromRemote("own"); },
         {"375 SOWN own forMe"},
         true,
         true},
        {"another user's post is not ours to delete",
         [](YXContactStore& s) { s.deleteStatusChatIDfromRemote("other"); },
         {},
         true,
         true},
        {"post then its group",
         [](YXContactStore& s) {
             s.sendDeleteStatusGroupRequestToServerWith_messageID("SOWN", "own");
         },
         {"375 SOWN own forMe", "33 SOWN"},
         true,
         true},
        {"local delete only",
         [](YXContactStore& s) { s.deleteChat_forRemote("own", false); },
         {},
         false,
         true},
        {"delete for everyone",
         [](YXContactStore& s) { s.deleteChat_forRemote("own", true); },
         {"375 SOWN own forMe"},
         false,
         true},
        {"one member's copy goes to the post's group, not to the member",
         [](YXContactStore& s) {
             // The summary would print a remote number between the group and the message id, so
             // "375 SOWN own forMe" also proves that +15550150 is not in the request. This call
             // also shows that a null handler is accepted.
             s.deleteChatforStatus_remoteNumber_forRemote_completionHandler("own", "+15550150",
                                                                            true, nullptr);
         },
         {"375 SOWN own forMe"},
         true,
         true},
        {"one member's copy of another user's post: nothing",
         [](YXContactStore& s) {
             s.deleteChatforStatus_remoteNumber_forRemote_completionHandler("other", "+15550150",
                                                                            true, nullptr);
         },
         {},
         true,
         true},
        {"every post: only own ones go out",
         [](YXContactStore& s) { s.deleteAllChatforStatus(true); },
         {"375 SOWN own forMe"},
         true,
         true},
        {"own post everywhere",
         [](YXContactStore& s) { s.deleteSelfUserStatusfromRemote_messageID("SOWN", "own"); },
         {"375 SOWN own forMe", "33 SOWN"},
         false,
         true},
        {"the wipe: service first, then here",
         [](YXContactStore&) {},  // run through the store below
         {"375 SOWN own forMe", "33 SOTHER", "33 SOWN"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases differ in which rows they remove, so status rows and groups are cleared and both
        // posts seeded again. Requests are cleared last, which leaves just those of the call under
        // test.
        db->deleteStatusHistoryRecord(0);
        db->deleteContactGroupForStatus(0);
        storePost("SOWN", "own", kOwn);
        storePost("SOTHER", "other", "+15550199");
        clearSent();
        // The wipe is a method of `db`, which the table's callback cannot reach through its
        // contact store parameter, so it is picked out by the start of its name.
        if (std::string(c.name).rfind("the wipe", 0) == 0)
            db->deleteAllGroupStatusIDandRecords();
        else
            c.call(*store);
        auto got = sentSummary();
        // The first request stays where it is, so the post's deletion must still lead. The two
        // group deletions after it may come in either order and are sorted to match "33 SOTHER",
        // "33 SOWN".
        if (std::string(c.name).rfind("the wipe", 0) == 0) std::sort(got.begin() + 1, got.end());
        EXPECT_EQ(got, c.sent);
        EXPECT_EQ(rowExists("own"), c.ownRowLeft);
        EXPECT_EQ(rowExists("other"), c.otherRowLeft);
    }
}

// The handler hears the service's answer (which reaches the SDK through the
// session controller, as every chat answer does), or at once that there is
// nothing of the user's to delete; always once, on the main loop.
TEST_F(StatusGroupTest, AStatusPostDeletionCallsItsHandlerOnceWithTheAnswer) {
    YXSessionController controller(registry, nullptr);
    storePost("SOWN", "own", kOwn);
    storePost("SOTHER", "other", "+15550199");
    struct Case {
        const char* id;
        std::optional<std::int32_t> answer;  // the service's return code; none: nothing sent
        std::optional<std::int64_t> error;   // the handler's error code
    };
    // Return code 1 is success and gives the handler no error; another code, here 4, is handed on
    // as the error's code. When there is nothing of the user's to delete, the handler gets 3, the
    // same for another user's post as for an unknown id.
    const Case cases[] = {
        {"own", 1, std::nullopt},
        {"own", 4, 4},
        {"other", std::nullopt, 3},
        {"none", std::nullopt, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.answer.value_or(0)));
        clearSent();
        std::vector<std::optional<YXError>> calls;
        // The error is copied so that it can be examined after the handler has returned. An empty
        // optional in `calls` records a call without an error, which is different from no call at
        // all.
        store->deleteChatforStatus_remoteNumber_forRemote_completionHandler(
            c.id, "+15550150", true,
            [&](const YXError* e) { calls.push_back(e ? std::optional(*e) : std::nullopt); });
        EXPECT_TRUE(calls.empty()) << "never on the caller's stack";
        pump();
        const auto sent = sentOfKind(kinds::kGroupChatDeleteRqt);
        // Asserted because sent[0] is used below. This local list hides the fixture's `sent`.
        ASSERT_EQ(sent.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            // The pump above has already run, so for an own post the handler is really waiting for
            // the answer. In the cases that send nothing, that same pump has delivered the error.
            EXPECT_TRUE(calls.empty()) << "not before the service answers";
            auto reply = replyTo(sent[0], kinds::kGroupChatDeleteRsp, *c.answer);
            controller.onGroupChatResponse(reply);
            controller.onGroupChatResponse(reply);  // a copy reaches nobody
            pump();
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0] ? std::optional(calls[0]->code) : std::nullopt, c.error);
        time->advance(std::chrono::seconds(60));
        pump();
        EXPECT_EQ(calls.size(), 1u) << "no timeout after the answer";
    }
}

TEST_F(StatusGroupTest, OrdinaryMessagesDeletedForEveryoneGoToTheirConversation) {
    EXPECT_TRUE(db->addGroup_withName_description_andPhoto("G9", "Team", "", ""));
    db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        "m1", "+15550150", "hi", kOwn, yx::stringForCurrentTime(), 0, 2, 0);
    db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
        "g1", "G9", "all", kOwn, yx::stringForCurrentTime(), 0, 2, 0);
    struct Case {
        const char* id;
        std::vector<std::string> sent;
    };
    // A row sent to a number goes out as kind 361 with that number, and a row sent to a group as
    // kind 375 with the group id. Both carry the flag as false, where a status post's deletion
    // carries it as true.
    const Case cases[] = {
        {"m1", {"361 +15550150 m1 forAll0"}},
        {"g1", {"375 G9 g1 forAll0"}},
        {"none", {}},  // no row, no conversation to tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        clearSent();
        store->deleteChat_forRemote(c.id, true);
        EXPECT_EQ(sentSummary(), c.sent);
        EXPECT_FALSE(db->getHistoryRecordByID(c.id));
    }
    EXPECT_TRUE(db->isGroupExists("G9")) << "an ordinary group stays";
}

// Whether the conversation is a group is read from the group table: when that
// read fails, no deletion goes out addressed the wrong way, and the row stays
// for the user to delete again.
TEST_F(StatusGroupTest, ADeletionForEveryoneWaitsWhileTheGroupTableCannotBeRead) {
    EXPECT_TRUE(db->addGroup_withName_description_andPhoto("G9", "Team", "", ""));
    ASSERT_TRUE(
        db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "g1", "G9", "all", kOwn, yx::stringForCurrentTime(), 0, 2, 0));
    clearSent();
    {
        // The inner braces limit the fault to the first call; the retry below needs the table
        // readable again.
        yx::test::MissingTable groups(documents() / "quelnet.sqlite", "contactGroups");
        store->deleteChat_forRemote("g1", true);
    }
    // Taking the unreadable group for a plain number would show up here as a 361 request addressed
    // to G9.
    EXPECT_EQ(sentSummary(), std::vector<std::string>{});
    EXPECT_TRUE(db->getHistoryRecordByID("g1"));

    store->deleteChat_forRemote("g1", true);
    EXPECT_EQ(sentSummary(), std::vector<std::string>{"375 G9 g1 forAll0"});
    EXPECT_FALSE(db->getHistoryRecordByID("g1"));
}

// The contact store's calls of the host's that write report a store that
// cannot write (a foreign lock, a full disk) and leave nothing half-done: the
// rows stay as they were, the service is asked nothing and nothing is
// announced. Once the store writes again, the same call does all of it.
class ContactHostWritesTest : public StatusGroupTest {
  protected:
    void SetUp() override {
        // Set before the base SetUp runs, so the value is in place for what that sets up. The
        // short wait keeps the runs with a held lock quick.
        busyTimeout = std::chrono::milliseconds(20);
        StatusGroupTest::SetUp();
    }
};

TEST_F(ContactHostWritesTest, EachReportsAStoreThatCannotWrite) {
    constexpr char kPeer[] = "+15550150";
    struct Case {
        const char* name;
        std::function<bool(YXContactStore&, const std::string& newNumber)> call;
        std::vector<std::string> sent;  // once the store writes again
    };
    // Each case runs once per fault, twelve runs in all. `sent` describes the second, successful
    // call; the failed one must send nothing.
    const Case cases[] = {
        {"mute one conversation",
         [&](YXContactStore& s, const std::string&) {
             return s.setMuteNotificationForRemoteId_withMuteStatus_forType_andWithExpiry(
                 kPeer, true, 2, 2);
         },
         {"387"}},
        {"delete for me",
         [](YXContactStore& s, const std::string&) { return s.deleteChat_forRemote("msg", false); },
         {}},
        {"delete for everyone",
         [](YXContactStore& s, const std::string&) { return s.deleteChat_forRemote("msg", true); },
         {"361 +15550150 msg forAll0"}},
        {"own status post for everyone",
         [](YXContactStore& s, const std::string&) { return s.deleteChat_forRemote("own", true); },
         {"375 SOWN own forMe"}},
        {"own status group",
         [](YXContactStore& s, const std::string&) {
             return s.deleteSelfUserStatusfromRemote_messageID("SOWN", "own");
         },
         {"375 SOWN own forMe", "33 SOWN"}},
        {"add a contact",
         [](YXContactStore& s, const std::string& number) { return s.addContactWithID(number); },
         {"19", "21"}},  // the add, then whether the number is a user's
    };
    for (const char* name :
         {"ReloadContactsNotification", "StatusDeleteNotification", "MuteChatNotification"})
        observe(name);
    // Gives one comparable string, for example "2 1 0 mute 0" for two history rows, one group, no
    // contacts and an unmuted peer. The mute value is included because muting need not change any
    // of the three counts.
    const auto rows = [&] {
        yx::store::test::RawDb raw(db->databasePath());
        return raw.value(
                   "select (select count(*) from history) || ' ' || (select count(*) from "
                   "contactGroups) || ' ' || (select count(*) from contacts)") +
               " mute " + std::to_string(db->getChatRecordNotificationMutedValueFor(kPeer));
    };
    int run = 0;
    for (const Case& c : cases) {
        for (auto fault :
             {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            // A fresh number for each run, since the successful add of an earlier run leaves its
            // contact stored and adding it again would not change the row count.
            const std::string newNumber = "+1555017" + std::to_string(run++);
            ASSERT_TRUE(db->deleteStatusHistoryRecord(0));
            ASSERT_TRUE(db->deleteContactGroupForStatus(0));
            storePost("SOWN", "own", kOwn);
            ASSERT_TRUE(
                db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                    "msg", kPeer, "x", "", yx::stringForCurrentTime(), 1, 4, 0));
            // The mute case ends with the peer muted. Without this reset its second run would go
            // from muted to muted, and the closing check that the rows changed would fail.
            ASSERT_TRUE(
                db->updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus(kPeer, 0, 0));
            // Lets the work started by the seeding finish before requests and notes are cleared;
            // otherwise late ones would be blamed on the failing call.
            settle();
            clearSent();
            clearNotes();
            const std::string before = rows();
            {
                // Captures the log while the store is failing. It is declared before the fault, so
                // it is destroyed after it and also covers the fault's removal.
                yx::test::LogCapture quiet;
                yx::test::StoreFault failing(fault, documents() / "quelnet.sqlite");
                EXPECT_FALSE(c.call(*store, newNumber));
            }
            // Runs once the fault is gone, so anything the failed call had left queued would now
            // get through and be caught by the three checks below.
            settle();
            EXPECT_TRUE(sentSummary().empty());
            EXPECT_TRUE(observed().empty());
            EXPECT_EQ(rows(), before);

            // The same call with the same arguments must now succeed, which shows that the failed
            // attempt left nothing in its way.
            EXPECT_TRUE(c.call(*store, newNumber));
            settle();
            EXPECT_EQ(sentSummary(), c.sent);
            // Needed besides the request check: "delete for me" sends nothing even on success, so
            // the changed rows are the evidence that it did its work.
            EXPECT_NE(rows(), before);
        }
    }
}

}  // namespace
}  // namespace yx::contacts::test
