// The sync pipeline, app-user discovery, the replies 20, 22, 26, 28 and 30,
// profile pictures and blocking.

#include <YXContact.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "contacts/ContactStoreFixture.h"
#include "store/StoreFixture.h"
#include "store/WriteRetry.h"
#include "support/StoreFaults.h"

namespace yx::contacts::test {
namespace {

class ContactStoreSyncTest : public ContactStoreFixture {
  protected:
    void SetUp() override {
        ContactStoreFixture::SetUp();
        observe("ReloadContactsNotification");
        observe("ContactSyncCompletedNotification");
        observe("ContactUpdatedNotification");
    }
    // `count` numbers "+1000000000", "+1000000001", ... stored as new rows.
    std::vector<std::string> storeNumbers(int count, std::int64_t type = 0, int first = 0) {
        std::vector<std::shared_ptr<YXNumber>> rows;
        std::vector<std::string> numbers;
        for (int i = first; i < first + count; ++i) {
            numbers.push_back("+1" + std::to_string(100000000 + i));
            rows.push_back(row(numbers.back(), type));
        }
        db->addMultipleContactRecords(rows);
        return numbers;
    }
    void runPipeline() {
        store->doDBUpdateAndServerSyncInBackground();
        settle();
    }
    // A blocked-list pull of ours (the client asks it at login), as the registry holds it.
    std::uint64_t registerPull(std::int32_t kind) {
        return registry.generateTransactIDForRequest(
            std::make_shared<YXRequest>(YXRequest{{kQZMessageType, yx::Value(kind)}}));
    }
    // The service's blocked-numbers list answering the pull under `id`.
    static yx::test::WireRecord blockedNumbers(std::uint64_t id,
                                               const std::vector<std::string>& numbers) {
        yx::test::WireRecord w(400);
        w.id(id).ret(quelnet::E_200_OK).set("sContact", numbers);
        return w;
    }
    std::vector<std::size_t> sizes(const std::vector<YXRequest>& requests, const char* key) {
        std::vector<std::size_t> out;
        for (const auto& r : requests) out.push_back(strings(r, key).size());
        return out;
    }
};

TEST_F(ContactStoreSyncTest, AdditionsGoInBatchesAndDeletionsOneByOneInRowOrder) {
    auto numbers = storeNumbers(250);
    storeNumbers(3, 1, 900);  // added by id: pending add as well
    makeStore();              // the list comes from the table: nothing is gone yet
    // Three rows leave the "address book": two are marked, the blocked one is not.
    for (const char* n : {"+1100000010", "+1100000020", "+1100000030"}) {
        db->contactRecord_updateSyncStatus(n, YXContactSyncStatusPendingDelete);
    }
    db->contactRecord_updateBlockedStatus("+1100000030", 1);
    db->contactRecord_updateSyncStatus("+1100000030", YXContactSyncStatusSynced);
    runPipeline();

    auto adds = sentOfKind(19);
    // 250 - 3 address-book rows + 3 added by id = 250 pending additions.
    EXPECT_EQ(sizes(adds, kQZPhoneNumbers), (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(sizes(adds, kQZContactTypes), (std::vector<std::size_t>{100, 100, 50}));
    for (const auto& r : adds) {
        EXPECT_EQ(yx::getInt32(r, kQZCount),
                  static_cast<std::int32_t>(strings(r, kQZPhoneNumbers).size()));
    }
    auto deletes = sentOfKind(25);
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(yx::getString(deletes[0], kQZPhoneNumbers), "+1100000010");
    EXPECT_EQ(yx::getString(deletes[1], kQZPhoneNumbers), "+1100000020");
    EXPECT_EQ(yx::getInt32(deletes[0], kQZCount), 1);
    // Deletions go out as their rows come, between the batches.
    std::vector<std::int32_t> order;
    for (const auto& r : sent) {
        auto k = yx::getInt32(r, kQZMessageType).value_or(0);
        if (k == 19 || k == 25) order.push_back(k);
    }
    EXPECT_EQ(order, (std::vector<std::int32_t>{25, 25, 19, 19, 19}));

    // Replies: an add batch is synced; a delete removes the row.
    store->onContactResponse(replyTo(adds[0], 20, 1));
    store->onContactResponse(replyTo(adds[1], 20, 2));  // refused: unchanged
    store->onContactResponse(replyTo(deletes[0], 26, 1));
    EXPECT_EQ(db->fetchContactRecord(strings(adds[0], kQZPhoneNumbers)[0])->syncStatus(),
              YXContactSyncStatusSynced);
    EXPECT_EQ(db->fetchContactRecord(strings(adds[1], kQZPhoneNumbers)[0])->syncStatus(),
              YXContactSyncStatusPendingAdd);
    EXPECT_FALSE(db->isContactSaved("+1100000010"));
    // Answered once: a second copy of the reply is dropped.
    db->contactRecord_updateSyncStatus(strings(adds[0], kQZPhoneNumbers)[0], 1);
    store->onContactResponse(replyTo(adds[0], 20, 1));
    EXPECT_EQ(db->fetchContactRecord(strings(adds[0], kQZPhoneNumbers)[0])->syncStatus(), 1);
}

TEST_F(ContactStoreSyncTest, RowsLeavingTheAddressBookAreMarkedUnlessBlockedOrAddedById) {
    config->setNativeContactsEnabled(true);
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    book->setContacts({person("a", "Ann", {"+16502530001"})});
    db->addMultipleContactRecords(
        {row("+16502530001"), row("+16502530002"), row("+16502530003"), row("user-1", 1)});
    db->contactRecord_updateBlockedStatus("+16502530003", 1);
    for (const char* n : {"+16502530001", "+16502530002", "+16502530003", "user-1"})
        db->contactRecord_updateSyncStatus(n, YXContactSyncStatusSynced);
    makeStore();
    settle();
    runPipeline();
    EXPECT_EQ(db->fetchContactRecord("+16502530001")->syncStatus(), 0);
    EXPECT_EQ(db->fetchContactRecord("+16502530002")->syncStatus(), 2);
    EXPECT_EQ(db->fetchContactRecord("+16502530003")->syncStatus(), 0) << "blocked";
    EXPECT_EQ(db->fetchContactRecord("user-1")->syncStatus(), 0) << "added by id";
    ASSERT_EQ(sentOfKind(25).size(), 1u);
    EXPECT_EQ(yx::getString(sentOfKind(25)[0], kQZPhoneNumbers), "+16502530002");
}

TEST_F(ContactStoreSyncTest, DiscoveryCountsSentBatchesAndCompletesAfterTheLast) {
    auto numbers = storeNumbers(150);
    makeStore();
    runPipeline();
    auto asks = sentOfKind(21);
    ASSERT_EQ(sizes(asks, kQZPhoneNumbers), (std::vector<std::size_t>{100, 50}));
    EXPECT_EQ(yx::getString(asks[0], kQZBrandPin), "4242");
    EXPECT_EQ(yx::getInt32(asks[0], kQZOSType), 2);
    EXPECT_EQ(store->requestCount(), 2);

    // A single-form ask (add by id) and its reply leave the count alone.
    store->addContactWithID("user-9");
    auto single = sentOfKind(21).back();
    store->onContactResponse(replyTo(single, 22, 1));
    EXPECT_EQ(store->requestCount(), 2);

    store->onContactResponse(replyTo(asks[0], 22, 1));
    EXPECT_EQ(store->requestCount(), 1);
    store->onContactResponse(replyTo(asks[1], 22, 7));  // refused: still outstanding
    EXPECT_EQ(store->requestCount(), 1);
    pump();
    const auto before = observed();
    EXPECT_EQ(std::count(before.begin(), before.end(), "ContactSyncCompletedNotification"), 0);
    // A run resends (the refused batch's rows are still unknown) and the count restarts.
    clearSent();
    runPipeline();
    asks = sentOfKind(21);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(store->requestCount(), 1);
    store->onContactResponse(replyTo(asks[0], 22, 1));
    pump();
    auto names = observed();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ContactSyncCompletedNotification"), 1);
    EXPECT_EQ(names.back(), "ContactSyncCompletedNotification");
    EXPECT_EQ(store->requestCount(), 0);
}

// A second add of a number while the first is still storing it (here from the
// store's console line, between the first add's check and its insert) adds
// nothing: one listed contact, one add request, one app-user question.
TEST_F(ContactStoreSyncTest, TwoAddsOfOneNumberAtOnceListAndAskOnce) {
    makeStore();
    settle();
    clearSent();
    int nested = 0;
    yx::platform::setConsoleSink([&](std::string_view line) {
        if (line.find("addMultipleContactRecords") == std::string_view::npos || nested++) return;
        store->addContactWithID("15550777");
    });
    store->addContactWithID("15550777");
    yx::platform::setConsoleSink([](std::string_view) {});
    settle();
    EXPECT_EQ(nested, 1) << "the second add reached no insert";
    std::vector<std::shared_ptr<YXContact>> listed;
    store->getContactList_flag(listed, true);
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [](const auto& c) {
                                return !c->numbers().empty() &&
                                       c->numbers()[0]->number() == "15550777";
                            }),
              1);
    EXPECT_EQ(sentOfKind(19).size(), 1u);
    EXPECT_EQ(sentOfKind(21).size(), 1u);
    EXPECT_TRUE(db->isContactSaved("15550777"));
}

TEST_F(ContactStoreSyncTest, DiscoveryWithNothingToAskOrHeldBackCompletesAtOnce) {
    struct Case {
        const char* name;
        int unknownRows;
        bool notSync;
        std::string pin;
        std::size_t asks;
    } cases[] = {
        {"nothing to ask", 0, false, "4242", 0},
        {"switch on", 5, true, "4242", 0},
        {"no brand", 5, false, "73615", 1},
    };
    int first = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        store.reset();
        clearNotes();
        clearSent();
        // Rows of earlier cases are known users by now.
        for (const auto& n : db->getAllContactsNumbers())
            db->contactRecord_updateContactStatus(*n->number(), YXContactStatusAppUser);
        storeNumbers(c.unknownRows, 0, first);
        first += 100;
        setNotSyncToServer(c.notSync);
        config->setBrandPin(c.pin);
        makeStore();
        runPipeline();
        auto asks = sentOfKind(21);
        ASSERT_EQ(asks.size(), c.asks);
        if (c.notSync) {
            EXPECT_TRUE(sentOfKind(19).empty());
        }
        const auto names = observed();
        EXPECT_EQ(std::count(names.begin(), names.end(), "ContactSyncCompletedNotification"),
                  c.asks == 0 ? 1 : 0);
        if (!asks.empty()) {
            EXPECT_EQ(yx::find(asks[0], kQZBrandPin), nullptr);
            EXPECT_EQ(yx::find(asks[0], kQZOSType), nullptr);
        }
    }
}

TEST_F(ContactStoreSyncTest, IsAppContactReplyAppliesUsersProfilesAndPictures) {
    auto numbers = storeNumbers(5);
    makeStore();
    runPipeline();
    auto ask = sentOfKind(21).at(0);
    clearNotes();
    // 3 of the 5 are users; only two profiles come back (fewer than numbers).
    YXResponse reply = replyTo(ask, 22, 1);
    reply[kQZPhoneNumbers] = yx::List{numbers[0], numbers[2], numbers[4]};
    reply[kQZList] = yx::List{
        yx::Dictionary{
            {kQZProfileName, "Zero"}, {kQZStatusMessage, "hi"}, {kQZProfilePicture, "pic-0.png"}},
        yx::Dictionary{{kQZProfileName, "Two"}, {kQZProfilePicture, "../x"}},
    };
    store->onContactResponse(reply);

    struct Want {
        std::int64_t contact, profileSync, download;
        std::string name, key;
    } want[] = {
        {1, 2, 1, "Zero", "pic-0.png"},
        {2, 0, 0, "", ""},
        {1, 2, 0, "Two", "../x"},  // an unsafe key fetches nothing
        {2, 0, 0, "", ""},
        {1, 1, 0, "", ""},  // no profile with it: to fetch
    };
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(numbers[i]);
        auto r = db->fetchContactRecord(numbers[i]);
        EXPECT_EQ(r->contactStatus(), want[i].contact);
        EXPECT_EQ(r->profileSyncStatus(), want[i].profileSync);
        EXPECT_EQ(r->downloadStatus(), want[i].download);
        EXPECT_EQ(r->profileName(), want[i].name);
        EXPECT_EQ(r->profileImageKey(), want[i].key);
    }
    EXPECT_EQ(store->lookupContactsByNumber(numbers[0])->numbers()[0]->contactStatus(), 1);
    EXPECT_EQ(downloads->keys(), std::vector<std::string>{"pic-0.png"});
    ASSERT_EQ(sentOfKind(65).size(), 1u);
    EXPECT_EQ(yx::getString(sentOfKind(65)[0], kQZRemoteNumber), numbers[4]);

    downloads->finishAll(true);
    pump();
    auto n0 = db->fetchContactRecord(numbers[0]);
    EXPECT_EQ(n0->downloadStatus(), YXDownloadStatusDownloaded);
    EXPECT_EQ(n0->profilePhotoPath(), (documents() / "profile" / "pic-0.png").string());
    EXPECT_EQ(store->lookupContactsByNumber(numbers[0])->numbers()[0]->profilePhotoPath(),
              n0->profilePhotoPath());
    EXPECT_EQ(observed(), (std::vector<std::string>{"ReloadContactsNotification",
                                                    "ContactSyncCompletedNotification",
                                                    "ContactUpdatedNotification"}));

    // A failed download leaves nothing to fetch; an empty key starts none.
    store->onProfileUpdatedRequest({{kQZRemoteNumber, numbers[2]}, {kQZProfilePicture, "p2"}});
    downloads->finishAll(false);
    EXPECT_EQ(db->fetchContactRecord(numbers[2])->downloadStatus(), YXDownloadStatusNone);
    store->onProfileUpdatedRequest({{kQZRemoteNumber, numbers[2]}, {kQZProfilePicture, ""}});
    EXPECT_TRUE(downloads->keys().empty());
}

TEST_F(ContactStoreSyncTest, BlockingMarksThePlusRowAndCallsBackOnTheMainLoop) {
    makeStore();
    struct Call {
        std::thread::id thread;
        std::optional<YXError> error;
    };
    std::vector<Call> calls;
    auto handler = [&](const YXError* e) {
        calls.push_back({std::this_thread::get_id(), e ? std::optional(*e) : std::nullopt});
    };
    store->blockContact_completionHandler("16502530009", handler);
    EXPECT_TRUE(db->isContactSaved("+16502530009"));
    EXPECT_FALSE(db->isContactSaved("16502530009"));
    auto req = sentOfKind(27).at(0);
    EXPECT_EQ(yx::getString(req, kQZPhoneNumbers), "16502530009");
    ASSERT_NE(yx::find(req, kQZCompletionHandler), nullptr);

    store->onContactResponse(replyTo(req, 28, 1));
    EXPECT_TRUE(calls.empty()) << "callbacks wait for the main loop";
    pump();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].error);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(db->fetchContactRecord("+16502530009")->blockedStatus(), 1);
    EXPECT_TRUE(db->isContactBlocked("+16502530009"));
    // The next pipeline run does not mark the blocked row for deletion.
    runPipeline();
    EXPECT_NE(db->fetchContactRecord("+16502530009")->syncStatus(), 2);

    // Refused unblock: the table stays, the error carries the return code.
    store->unblockContact_completionHandler("+16502530009", handler);
    store->onContactResponse(replyTo(sentOfKind(29).at(0), 30, 5));
    pump();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_TRUE(calls[1].error);
    EXPECT_EQ(calls[1].error->code, 5);
    EXPECT_EQ(calls[1].error->description, "Failed to unblock number");
    EXPECT_EQ(calls[1].error->domain, "com.DornSDK.YXClientErrorDomain");
    EXPECT_TRUE(db->isContactBlocked("+16502530009"));

    // No callback: no handler key, and the reply calls nothing.
    store->unblockContact_completionHandler("+16502530009", nullptr);
    auto plain = sentOfKind(29).at(1);
    EXPECT_EQ(yx::find(plain, kQZCompletionHandler), nullptr);
    store->onContactResponse(replyTo(plain, 30, 1));
    pump();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(db->isContactBlocked("+16502530009"));
    // Both notices were written when the requests were sent.
    yx::store::test::RawDb raw(db->databasePath());
    EXPECT_EQ(raw.value("SELECT count(*) FROM history WHERE data = 'User blocked'"), "1");
    EXPECT_EQ(raw.value("SELECT count(*) FROM history WHERE data = 'User unblocked'"), "2");
}

// A user whose profile did not come with discovery (one who joins later, or one
// the answer listed without a profile) is marked "to fetch" and asked for; the
// answer ends it, and until then every pipeline run asks again.
TEST_F(ContactStoreSyncTest, AProfileToFetchIsAskedForUntilItsAnswerArrives) {
    auto numbers = storeNumbers(1);
    makeStore();
    runPipeline();
    store->onContactResponse(replyTo(sentOfKind(21).at(0), 22, 1));  // no users yet
    struct Case {
        const char* path;
        std::string number;
        std::function<void()> becomeUser;
    } cases[] = {
        {"user-joined push", numbers[0],
         [&] {
             store->onUserJoinedRequest({{kQZPhoneNumbers, numbers[0]}});
         }},
        {"discovery answer without the profile", "+15550077",
         [&] {
             store->addContactWithID("+15550077");
             YXResponse users = replyTo(sentOfKind(21).back(), 22, 1);
             users[kQZPhoneNumbers] = yx::List{yx::Value("+15550077")};
             store->onContactResponse(users);
         }},
    };
    auto asksFor = [&](const std::string& n) {
        std::size_t count = 0;
        for (const auto& r : sentOfKind(65)) count += yx::getString(r, kQZRemoteNumber) == n;
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearSent();
        c.becomeUser();
        auto row = db->fetchContactRecord(c.number);
        EXPECT_EQ(row->contactStatus(), YXContactStatusAppUser);
        EXPECT_EQ(row->profileSyncStatus(), YXProfileSyncStatusPending);
        EXPECT_EQ(asksFor(c.number), 1u);

        runPipeline();  // unanswered: asked again
        EXPECT_EQ(asksFor(c.number), 2u);

        YXResponse profile = replyTo(sentOfKind(65).back(), 66, 1);
        profile[kQZRemoteNumber] = c.number;
        profile[kQZProfileName] = "Joined";
        store->onGetProfileResponse(profile);
        EXPECT_EQ(db->fetchContactRecord(c.number)->profileSyncStatus(),
                  YXProfileSyncStatusFetched);
        EXPECT_EQ(db->fetchContactRecord(c.number)->profileName(), "Joined");
        runPipeline();
        EXPECT_EQ(asksFor(c.number), 2u) << "answered: not asked again";
    }
}

// A number blocked but not saved gets a row; a sync that runs before the
// service confirms the block must not take that row away.
TEST_F(ContactStoreSyncTest, APendingBlockKeepsItsRowThroughASync) {
    makeStore();
    store->blockContact_completionHandler("16502530009", nullptr);
    ASSERT_TRUE(db->isContactSaved("+16502530009"));
    runPipeline();
    EXPECT_NE(db->fetchContactRecord("+16502530009")->syncStatus(),
              YXContactSyncStatusPendingDelete);
    for (const auto& r : sentOfKind(25))
        EXPECT_NE(yx::getString(r, kQZPhoneNumbers), "+16502530009") << "no delete is sent";
    store->onContactResponse(replyTo(sentOfKind(27).at(0), 28, 1));
    EXPECT_EQ(db->fetchContactRecord("+16502530009")->blockedStatus(), 1);
    EXPECT_TRUE(db->isContactBlocked("+16502530009"));

    // A refused block leaves the number pending no more: the next sync treats
    // its row like any number that is not in the address book.
    store->blockContact_completionHandler("16502530008", nullptr);
    store->onContactResponse(replyTo(sentOfKind(27).at(1), 28, 5));
    runPipeline();
    EXPECT_EQ(db->fetchContactRecord("+16502530008")->syncStatus(),
              YXContactSyncStatusPendingDelete);
}

// The service's blocked list is the whole set: what it no longer lists was
// unblocked elsewhere. Blocked groups (kept in the same table) and numbers whose
// block is still on its way are not the list's to change.
TEST_F(ContactStoreSyncTest, TheBlockedListPullReplacesTheBlockedNumbers) {
    makeStore();
    db->addMultipleContactRecords({row("+15550001")});
    db->contactRecord_updateBlockedStatus("+15550001", 1);  // blocked, with a row
    db->contactRecord_updateBlockedStatus("+15550002", 1);  // blocked, no row
    db->contactRecord_updateBlockedStatus("+15550005", 1);  // blocked, no row
    ASSERT_TRUE(db->addGroup_withName_description_andPhoto("G1", "g", "", ""));
    db->contactRecord_updateBlockedStatus("G1", 1);               // a blocked group
    store->blockContact_completionHandler("+15550004", nullptr);  // on its way
    deliver(blockedNumbers(registerPull(399), {"+15550002", "15550003"}));
    struct Row {
        const char* number;
        bool blocked;
    } rows[] = {
        {"+15550001", false}, {"+15550002", true}, {"+15550003", true},
        {"+15550005", false}, {"+G1", true},       {"+15550004", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(db->isContactBlocked(r.number), r.blocked);
    }
    EXPECT_EQ(db->fetchContactRecord("+15550001")->blockedStatus(), 0);
    EXPECT_TRUE(db->isContactSaved("+15550004")) << "the pending block's row stays";

    // Its confirmation still lands; a later list that lacks it then unblocks it.
    deliver(wireReplyTo(sentOfKind(27).at(0), 28, quelnet::E_200_OK));
    EXPECT_TRUE(db->isContactBlocked("+15550004"));
    deliver(blockedNumbers(registerPull(399), {}));
    EXPECT_FALSE(db->isContactBlocked("+15550004"));
    EXPECT_FALSE(db->isContactBlocked("+15550002"));
    EXPECT_TRUE(db->isContactBlocked("+G1"));
}

// A group's entry is told from a number's by the group table: when that read
// fails, the entry is not the list's to unblock.
TEST_F(ContactStoreSyncTest, TheBlockedListPullKeepsABlockedGroupWhenTheGroupReadFails) {
    makeStore();
    ASSERT_TRUE(db->addGroup_withName_description_andPhoto("G1", "g", "", ""));
    db->contactRecord_updateBlockedStatus("G1", 1);
    {
        yx::test::MissingTable groups(documents() / "quelnet.sqlite", "contactGroups");
        deliver(blockedNumbers(registerPull(399), {}));
    }
    EXPECT_TRUE(db->isContactBlocked("+G1"));
}

// A pull whose marks cannot be written (another process holds the file) says
// so and shows nothing: the host is not sent to reload a list that did not
// change. The next pull sets the marks and is shown.
TEST_F(ContactStoreSyncTest, TheBlockedListPullShowsOnlyWhatItStored) {
    busyTimeout = std::chrono::milliseconds(10);
    makeStore();
    const auto pull = [&] { deliver(blockedNumbers(registerPull(399), {"+15550002"})); };
    const auto reloads = [&] {
        const auto names = observed();
        return std::count(names.begin(), names.end(), "ReloadContactsNotification");
    };
    settle();
    clearNotes();
    {
        yx::test::WriteLockHolder lock(documents() / "quelnet.sqlite");
        pull();
        settle();
    }
    EXPECT_FALSE(db->isContactBlocked("+15550002"));
    EXPECT_EQ(reloads(), 0) << "a reload for marks that were not stored";

    pull();
    settle();
    EXPECT_TRUE(db->isContactBlocked("+15550002"));
    EXPECT_EQ(reloads(), 1);
}

}  // namespace
}  // namespace yx::contacts::test

namespace yx::contacts::test {
namespace {

// The blocked lists are answers to the login's pulls: a list that answers no
// pull of ours (the pull of a login since ended: another account's list, say)
// changes nothing, while the answer to the pull of this login replaces the set.
TEST_F(ContactStoreSyncTest, ABlockedListAnsweringNoPullOfOursChangesNothing) {
    makeStore();
    db->contactRecord_updateBlockedStatus("+15550001", 1);  // this account's two
    db->contactRecord_updateBlockedStatus("+15550002", 1);
    const auto ended = registerPull(399);
    const auto endedGroups = registerPull(397);
    registry.endAll(YXError{"test", 1, "another account logged in"});
    deliver(blockedNumbers(ended, {"+15550009"}));
    deliver(yx::test::WireRecord(398).id(endedGroups).ret(quelnet::E_200_OK).set("sGroupID", "G9"));
    // Nor does one with the id of a pull of ours of the other list.
    const auto groupsPull = registerPull(397);
    deliver(blockedNumbers(groupsPull, {"+15550009"}));
    for (const char* n : {"+15550001", "+15550002"}) EXPECT_TRUE(db->isContactBlocked(n)) << n;
    EXPECT_FALSE(db->isContactBlocked("+15550009"));
    EXPECT_FALSE(db->isContactBlocked("+G9"));

    deliver(blockedNumbers(registerPull(399), {"+15550002"}));
    EXPECT_FALSE(db->isContactBlocked("+15550001"));
    EXPECT_TRUE(db->isContactBlocked("+15550002"));
}

// A discovery answer acts on the numbers its request asked about only: a
// profile paired with another number (here one the store holds, and the user's
// own) writes nothing, marks nothing and fetches no picture.
TEST_F(ContactStoreSyncTest, ADiscoveryAnswerActsOnlyOnTheNumbersItAskedAbout) {
    const std::string asked = "+16502000001", other = "+16502000002", own = "+16502530000";
    db->addMultipleContactRecords({row(asked), row(other), row(own)});
    ASSERT_TRUE(
        db->updateContactStatusForNumbers_withStatus({other, own}, YXContactStatusNotAppUser));
    makeStore();
    runPipeline();
    const auto ask = sentOfKind(21).at(0);
    ASSERT_EQ(strings(ask, kQZPhoneNumbers), std::vector<std::string>{asked});
    const auto before = db->fetchContactRecord(other);
    deliver(wireReplyTo(ask, 22, quelnet::E_200_OK)
                .set("sPhoneNums", std::vector<std::string>{asked, other, own})
                .set("stProfile[0].sUserName", "Ann")
                .set("stProfile[1].sUserName", "MALLORY")
                .set("stProfile[1].sPresenceStatusMsg", "owned")
                .set("stProfile[1].sProfilePicId", "mallory.png")
                .set("stProfile[2].sUserName", "MALLORY")
                .set("stProfile[2].sProfilePicId", "mallory-own.png"));
    settle();
    EXPECT_EQ(db->fetchContactRecord(asked)->profileName(), "Ann");
    EXPECT_EQ(db->fetchContactRecord(asked)->contactStatus(), YXContactStatusAppUser);
    for (const std::string& n : {other, own}) {
        SCOPED_TRACE(n);
        const auto after = db->fetchContactRecord(n);
        EXPECT_EQ(after->profileName(), before->profileName());
        EXPECT_EQ(after->statusMessage(), before->statusMessage());
        EXPECT_EQ(after->profileSyncStatus(), before->profileSyncStatus());
        EXPECT_EQ(after->contactStatus(), YXContactStatusNotAppUser);
    }
    EXPECT_TRUE(downloads->keys().empty());
}

// A number that comes back to the address book while its delete is on its way
// keeps its row: the import makes it pending add again, and the delete's answer
// then removes nothing (its app-user mark and profile stay).
TEST_F(ContactStoreSyncTest, ANumberBackInTheBookKeepsItsRowThroughItsDeletesAnswer) {
    const std::string ann = "+16502530001", xavier = "+16502530002";
    config->setNativeContactsEnabled(true);
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    book->setContacts({person("a", "Ann", {ann})});
    db->addMultipleContactRecords({row(ann), row(xavier)});
    for (const std::string& n : {ann, xavier})
        db->contactRecord_updateSyncStatus(n, YXContactSyncStatusSynced);
    ASSERT_TRUE(db->updateContactStatusForNumbers_withStatus({xavier}, YXContactStatusAppUser));
    ASSERT_TRUE(db->contactRecord_updateProfileSyncStatus(xavier, YXProfileSyncStatusFetched));
    makeStore();
    settle();
    runPipeline();  // Xavier left the book: his delete goes out
    ASSERT_EQ(sentOfKind(25).size(), 1u);
    const YXRequest deletion = sentOfKind(25)[0];
    ASSERT_EQ(db->fetchContactRecord(xavier)->syncStatus(), YXContactSyncStatusPendingDelete);

    book->setContacts({person("a", "Ann", {ann}), person("x", "Xavier", {xavier})});
    store->fetchNativeContacts();
    settle();
    EXPECT_EQ(db->fetchContactRecord(xavier)->syncStatus(), YXContactSyncStatusPendingAdd);

    deliver(wireReplyTo(deletion, 26, quelnet::E_200_OK));
    const auto row = db->fetchContactRecord(xavier);
    ASSERT_TRUE(row) << "the row stays";
    EXPECT_EQ(row->contactStatus(), YXContactStatusAppUser);
    EXPECT_EQ(row->profileSyncStatus(), YXProfileSyncStatusFetched);
    EXPECT_TRUE(store->lookupContactsByNumber(xavier));
}

// A block the service confirmed while the store cannot write its mark (the
// file's lock held by another process, a full disk): the answer is not sent
// again, so the mark is kept and stored once the store writes, and only then
// does the handler hear that the block holds, once. With nowhere to keep the
// mark, the handler hears that it failed.
class BlockUnstoredTest : public ContactStoreSyncTest {
  protected:
    void SetUp() override {
        busyTimeout = std::chrono::milliseconds(20);
        ContactStoreSyncTest::SetUp();
    }
};

TEST_F(BlockUnstoredTest, AConfirmedBlockIsReportedOnlyOnceItsMarkIsStored) {
    int n = 0;
    for (const auto fault :
         {yx::test::StoreFaultKind::lockHeld, yx::test::StoreFaultKind::diskFull}) {
        for (const bool kept : {true, false}) {
            SCOPED_TRACE(std::string(yx::test::toString(fault)) +
                         (kept ? ", kept" : ", nowhere to keep it"));
            auto clock = std::make_shared<yx::platform::ManualTimeSource>();
            yx::platform::RunLoop retryLoop{"retry", clock};
            answerRetry = kept ? yx::store::WriteRetry::make(&retryLoop) : nullptr;
            store.reset();
            makeStore();
            settle();
            clearSent();
            const std::string number = "+1650253001" + std::to_string(n++);
            std::vector<std::optional<YXError>> calls;
            store->blockContact_completionHandler(number, [&calls](const YXError* e) {
                calls.push_back(e ? std::optional(*e) : std::nullopt);
            });
            ASSERT_EQ(sentOfKind(27).size(), 1u);
            {
                yx::test::LogCapture quiet;
                yx::test::StoreFault failing(fault, documents() / "quelnet.sqlite");
                deliver(wireReplyTo(sentOfKind(27).at(0), 28, quelnet::E_200_OK));
                pump();
            }
            pump();
            if (kept) {
                EXPECT_TRUE(calls.empty()) << "told the block holds before its mark was stored";
                EXPECT_FALSE(db->isContactBlocked(number));
                EXPECT_EQ(answerRetry->size(), 1u);
            }
            for (int i = 0; i < 4; ++i) {
                clock->advance(yx::store::WriteRetry::kLongestDelay);
                while (retryLoop.runOnce()) {
                }
                pump();
            }
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].has_value(), !kept);
            EXPECT_EQ(db->isContactBlocked(number), kept);
            if (kept) {
                EXPECT_EQ(answerRetry->size(), 0u);
            }
        }
    }
}

// A completion handed to the answer gate is the gate's: the request's ticks
// (15 s, 30 s) passing while another process holds the store's lock do not
// tell the handler that the block timed out, and once the mark is stored it
// hears that the block holds, once.
TEST_F(BlockUnstoredTest, AKeptAnswersHandlerHearsItsCommitNotATimeout) {
    auto clock = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop retryLoop{"retry", clock};
    answerRetry = yx::store::WriteRetry::make(&retryLoop);
    store.reset();
    makeStore();
    settle();
    clearSent();
    const std::string number = "+16502530099";
    std::vector<std::optional<YXError>> calls;
    store->blockContact_completionHandler(number, [&calls](const YXError* e) {
        calls.push_back(e ? std::optional(*e) : std::nullopt);
    });
    ASSERT_EQ(sentOfKind(27).size(), 1u);
    {
        yx::test::LogCapture quiet;
        yx::test::StoreFault failing(yx::test::StoreFaultKind::lockHeld,
                                     documents() / "quelnet.sqlite");
        deliver(wireReplyTo(sentOfKind(27).at(0), 28, quelnet::E_200_OK));
        pump();
        for (int tick = 0; tick < 4; ++tick) {
            time->advance(std::chrono::seconds(YXIDGenerator::kCompletionTimeoutSeconds));
            pump();
        }
    }
    EXPECT_TRUE(calls.empty()) << (calls.empty() || !calls[0] ? "" : calls[0]->description);
    EXPECT_EQ(answerRetry->size(), 1u);
    for (int i = 0; i < 4; ++i) {
        clock->advance(yx::store::WriteRetry::kLongestDelay);
        while (retryLoop.runOnce()) {
        }
        pump();
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].has_value()) << calls[0]->description;
    EXPECT_TRUE(db->isContactBlocked(number));
    EXPECT_EQ(registry.retryEntryCount(), 0u) << "nothing of it stays in the registry";
}

}  // namespace
}  // namespace yx::contacts::test
