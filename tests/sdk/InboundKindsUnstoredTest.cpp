// The inbound kinds outside the chat objects and the group events (SMS, pushed
// calls, history pages, contact and profile pushes), each over one store that
// fails on demand (another connection holding its write lock, a full disk):
// nothing is acknowledged, asked next, announced or fetched and nothing of the
// record is kept, so that the service delivers it again; the redelivery after
// the store recovers stores it once and sends what a first delivery would.

#include <YXKeys.h>
#include <YXNotifications.h>
#include <YXNumber.h>
#include <YXSessionController.h>
#include <YXStoreTypes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SMS/SmsFactory.h"
#include "SMS/SmsServices.h"
#include "client/HistorySync.h"
#include "contacts/ContactStoreFixture.h"
#include "store/StoreFixture.h"
#include "store/WriteRetry.h"
#include "support/Capture.h"
#include "support/StoreFaults.h"

namespace {

using ::testing::IsEmpty;
using yx::client::HistorySync;
using yx::test::StoreFault;
using yx::test::StoreFaultKind;

// Puts each kind of inbound record through its real handler twice, first while a StoreFault keeps
// the store from writing and then with the fault gone. Handlers send into the shared `sent` list,
// guarded by sentMutex, and announce through the notification center; the tests compare both, and
// what the database file holds, with a table of cases. A derived fixture adds a retry, with which
// a failed record is stored without a second delivery. Each round settles pending work and clears
// both lists before it delivers, so that only the delivery's own effects are compared.
class SyncSettings final : public yx::client::HistorySyncSettings {
  public:
    bool isCallHistorySyncCompleted() const override { return calls; }
    void setCallHistorySyncCompleted(bool v) override { calls = v; }
    bool isChatHistorySyncCompleted() const override { return chats; }
    void setChatHistorySyncCompleted(bool v) override { chats = v; }
    // The same number is the source in callEntry and the remote number in chatEntry; the other
    // party is +16502530009 in both.
    std::optional<std::string> loginId() const override { return "+16502530000"; }
    // Plain fields that live as long as the fixture, so its sync starts with neither history
    // marked complete.
    bool calls = false;
    bool chats = false;
};

// Only the id varies, so two entries differ in nothing else. The end lies 60000 after the start,
// which is one minute in milliseconds.
yx::Dictionary callEntry(const std::string& id) {
    return {{kQZCallID, yx::Value(id)},
            {kQZSourceNumber, yx::Value("+16502530000")},
            {kQZRemoteNumber, yx::Value("+16502530009")},
            {kQZCallType, yx::Value(1)},
            {kQZDirection, yx::Value(2)},
            {kQZCallStatus, yx::Value(2)},
            {kQZStartTime, yx::Value(std::int64_t{1700000000000})},
            {kQZEndTime, yx::Value(std::int64_t{1700000060000})}};
}

// Gives a delivery status of 1 together with a delivery time and a displayed time. The chat page
// case expects status 5 in the stored row, so the status given here is not simply copied.
yx::Dictionary chatEntry(const std::string& id) {
    return {{kQZMessageID, yx::Value(id)},
            {kQZSourceNumber, yx::Value("+16502530009")},
            {kQZRemoteNumber, yx::Value("+16502530000")},
            {kQZChatType, yx::Value(1)},
            {kQZChatMessage, yx::Value("synced")},
            {kQZDirection, yx::Value(2)},
            {kQZDeliveryStatus, yx::Value(1)},
            {kQZTimestamp, yx::Value(std::int64_t{1700000000123})},
            {kQZDeliveryTime, yx::Value(std::int64_t{1700000001000})},
            {kQZDisplayedTime, yx::Value(std::int64_t{1700000002000})}};
}

// One store under the contact store, an SMS session controller and the
// history sync, all sending into one list and posting on one main loop.
class InboundKindsUnstoredTest : public yx::contacts::test::ContactStoreFixture {
  public:  // the cases reach these through the fixture
    using ContactStoreFixture::db;
    using ContactStoreFixture::downloads;
    using ContactStoreFixture::row;
    using ContactStoreFixture::store;

    void SetUp() override {
        // A write that meets the held lock gives up after 20 ms, so the fault shows as a failed
        // write and not as a long wait. It is set ahead of the base SetUp so that it is in place
        // before the store is made.
        busyTimeout = std::chrono::milliseconds(20);
        ContactStoreFixture::SetUp();
        makeStore();
        settle();
        // The common sink of the SMS services and the history sync. It takes sentMutex, so no
        // caller may hold that mutex while it runs a handler that can send.
        auto record = [this](const YXRequest& r) {
            std::lock_guard lock(sentMutex);
            sent.push_back(r);
        };
        sms.send = record;
        sms.registry = &registry;
        sms.store = db.get();
        sms.center = &center;
        sms.mainLoop = &mainLoop;
        sms.controller = &controller;
        sms.inboundRetry = retry;
        // The factory reads `sms` when a session is created, not here, so the fields above have to
        // be filled before the first SMS is delivered.
        controller.setSmsFactory(
            [this](const std::string& number) { return yx::sms::SmsFactory::create(sms, number); });
        HistorySync::Collaborators c;
        c.send = record;
        c.registry = &registry;
        c.store = db.get();
        c.settings = syncSettings;
        c.center = &center;
        c.mainLoop = &mainLoop;
        // The fixture itself plays the client for the history sync.
        c.client = this;
        c.inboundRetry = retry;
        history = std::make_unique<HistorySync>(std::move(c));
        // These are the three names that the cases list in their expected notes.
        for (const char* name :
             {kYXSMSNotification, kYXSyncHistoryProgressNotification, "ContactUpdatedNotification"})
            observe(name);
    }
    void TearDown() override {
        // The sync was given raw pointers to the store, the registry, the center and the main
        // loop, so it goes before the base fixture takes its parts down.
        history.reset();
        ContactStoreFixture::TearDown();
    }

    // Opens the database file anew for each query, so it sees what was really written and not what
    // the store under test holds in memory. Columns come back joined by a bar, as in "1|hello".
    std::string q(const std::string& sql) {
        return yx::store::test::RawDb(documents() / "quelnet.sqlite").value(sql);
    }
    std::vector<std::int32_t> sentKinds() {
        std::lock_guard lock(sentMutex);
        std::vector<std::int32_t> kinds;
        // A request without a message type counts as 0 and is not skipped, so it still breaks a
        // comparison with the expected kinds.
        for (const auto& r : sent) kinds.push_back(yx::getInt32(r, kQZMessageType).value_or(0));
        return kinds;
    }
    // Starts a sync and answers its request of `kind` (299 calls, 297 chats)
    // with a full page of `entries`; the other history stays open.
    void servePage(std::int32_t kind, std::vector<yx::Dictionary> entries) {
        history->syncHistoryFromServerWithCompletionHandler(
            [this](const yx::Dictionary&, const YXError* e) {
                if (e) syncErrors.push_back(e->code);
            });
        // Kept as a copy, because the list is cleared before the page is built from the request's
        // transaction id. The braces around the search release the mutex before the page is handed
        // on, since the handler's next request locks it again.
        std::optional<YXRequest> request;
        {
            std::lock_guard lock(sentMutex);
            // Runs to the end of the list without a break, so the latest request of the kind wins.
            for (const auto& r : sent)
                if (yx::getInt32(r, kQZMessageType) == kind) request = r;
            // Drops the requests that started the sync. What sentKinds() shows afterwards was sent
            // because of the page: nothing under a fault, the request for the next page once it is
            // stored.
            sent.clear();
        }
        ASSERT_TRUE(request);
        yx::List list;
        for (auto& e : entries) list.emplace_back(std::move(e));
        // The page answers the request found above by repeating its transaction id. With two
        // entries its page size is 2 while the total is 10, so there is more to fetch and a stored
        // page must lead to another request.
        const YXResponse page{{kQZReturnCode, yx::Value(1)},
                              {kQZTransactionId, *yx::find(*request, kQZTransactionId)},
                              {kQZPageSize, yx::Value(static_cast<std::int32_t>(list.size()))},
                              {kQZCount, yx::Value(std::int64_t{10})},
                              {kQZList, yx::Value(std::move(list))}};
        if (kind == 299)
            history->onCallHistoryResponse(page);
        else
            history->onChatHistoryResponse(page);
    }

    // Has a sink of its own, equal to the one in SetUp, because members are constructed before
    // SetUp runs.
    YXSessionController controller{registry, [this](const YXRequest& r) {
                                       std::lock_guard lock(sentMutex);
                                       sent.push_back(r);
                                   }};
    yx::SmsServices sms;
    std::shared_ptr<SyncSettings> syncSettings = std::make_shared<SyncSettings>();
    std::unique_ptr<HistorySync> history;
    std::vector<std::int64_t> syncErrors;
    // Where records the store could not write are kept; null: none is.
    std::shared_ptr<yx::store::WriteRetry> retry;
};

TEST_F(InboundKindsUnstoredTest, NothingGoesOutUntilTheRecordIsStoredThenStoredOnce) {
    using T = InboundKindsUnstoredTest;
    // `deliver` runs twice for each case and must hand over the same record with the same ids both
    // times. `before` may be null when nothing has to be stored first, and `after` may be null
    // only until the loop fills it in.
    struct Case {
        const char* name;
        std::function<void(T&)> before;   // what the record finds stored
        std::function<void(T&)> deliver;  // one delivery, as the link hands it on
        std::vector<std::int32_t> sent;   // after the redelivery, in order
        std::vector<std::string> notes;   // likewise
        std::function<std::string(T&)> stored;
        const char* after;  // `stored` once the redelivery is stored
    };
    // The ids end in `s`: each fault meets records of its own.
    auto casesFor = [](const std::string& s) -> std::vector<Case> {
        // A contact is found by its number, which cannot carry the suffix, so each fault gets a
        // different number. Otherwise the second fault would meet the row that the first one had
        // already changed.
        const std::string ann = s == "l" ? "+16502530001" : "+16502530002";
        return {
            {"received SMS",
             nullptr,
             [s](T& t) {
                 t.controller.onSMSResponse(
                     {{kQZMessageType, yx::Value(365)},
                      {kQZTransactionId, yx::Value(std::uint64_t{41})},
                      {kQZRemoteNumber, yx::Value("+16502530000")},
                      {kQZSourceNumber, yx::Value("+4477")},
                      {kSMSID, yx::Value("sms-" + s)},
                      {kQZSMSMessage, yx::Value("hello")},
                      {kQZTimestamp, yx::Value(std::int64_t{1700000000123})}});
             },
             {366},
             {kYXSMSNotification},
             [s](T& t) {
                 // Counting by id shows a duplicate as 2, and the text shows that the right
                 // content was stored.
                 return t.q("select count(*), data from history where messageID = 'sms-" + s + "'");
             },
             "1|hello"},
            // Without an id of its own: the same SMS again is the same row.
            {"received SMS without an id",
             nullptr,
             [s](T& t) {
                 // One delivery here is the same SMS twice in a row. Once the store writes, the
                 // first is stored and announced and the second is only acknowledged: two 366, one
                 // notification, one row.
                 for (int n = 0; n < 2; ++n)
                     t.controller.onSMSResponse(
                         {{kQZMessageType, yx::Value(365)},
                          {kQZTransactionId, yx::Value(std::uint64_t{42})},
                          {kQZRemoteNumber, yx::Value("+16502530000")},
                          {kQZSourceNumber, yx::Value("+4477")},
                          {kQZSMSMessage, yx::Value("no id " + s)},
                          {kQZTimestamp, yx::Value(std::int64_t{1700000000123})}});
             },
             {366, 366},
             {kYXSMSNotification},
             [s](T& t) {
                 return t.q("select count(*) from history where data = 'no id " + s + "'");
             },
             "1"},
            {"pushed call",
             nullptr,
             [s](T& t) {
                 yx::Dictionary push = callEntry("call-" + s);
                 push[kQZMessageType] = yx::Value(313);
                 push[kQZTransactionId] = yx::Value(std::uint64_t{7});
                 t.history->onCallSyncInfo(push);
             },
             {314},
             {},
             [s](T& t) {
                 // Counts the rows that have the call's id as messageID and those that have it as
                 // data. The expected "1|1" rules out a missing row and a doubled one in both
                 // counts.
                 return t.q("select count(*) from history where messageID = 'call-" + s + "'") +
                        "|" + t.q("select count(*) from history where data = 'call-" + s + "'");
             },
             "1|1"},
            {"call history page",
             nullptr,
             [s](T& t) {
                 t.servePage(299, {callEntry("page-" + s + "1"), callEntry("page-" + s + "2")});
             },
             {299},  // the next page
             {},
             [s](T& t) {
                 // The underscore in the pattern stands for exactly one character, so 'page-l_'
                 // matches page-l1 and page-l2. The recordType condition keeps rows of other types
                 // out of the count.
                 return t.q("select count(*) from history where messageID like 'page-" + s +
                            "_' and recordType in (0, 1, 2)");
             },
             "2"},
            {"chat history page",
             nullptr,
             [s](T& t) {
                 t.servePage(297, {chatEntry("sync-" + s + "1"), chatEntry("sync-" + s + "2")});
             },
             {297},
             {kYXSyncHistoryProgressNotification},
             [s](T& t) {
                 // The lowest status is read, so one row left below 5 fails the case even if the
                 // other is right.
                 return t.q(
                     "select count(*), min(status) from history where messageID like 'sync-" + s +
                     "_'");
             },
             "2|5"},
            {"user joined",
             [ann](T& t) { t.db->addMultipleContactRecords({t.row(ann)}); },
             [ann](T& t) {
                 // The contact's row was written before the fault, so the case checks a change to
                 // two columns of an existing row and not an insert.
                 t.store->onUserJoinedRequest({{kQZMessageType, std::int32_t{5}},
                                               {kQZTransactionId, std::uint64_t{77}},
                                               {kQZPhoneNumbers, ann}});
             },
             {6, 65},  // the acknowledgement, then the new user's profile asked for
             {"ContactUpdatedNotification"},
             [ann](T& t) {
                 return t.q(
                     "select contactStatus, profileSyncStatus from contacts where number = '" +
                     ann + "'");
             },
             "1|1"},
            {"profile changed",
             [ann](T& t) { t.db->addMultipleContactRecords({t.row(ann)}); },
             [ann, s](T& t) {
                 t.store->onProfileUpdatedRequest({{kQZMessageType, std::int32_t{81}},
                                                   {kQZTransactionId, std::uint64_t{78}},
                                                   {kQZRemoteNumber, ann},
                                                   {kQZProfileName, "Ann " + s},
                                                   {kQZStatusMessage, "busy"},
                                                   {kQZProfilePicture, "photo-" + s + ".jpg"}});
             },
             {82},
             {"ContactUpdatedNotification"},
             [ann](T& t) {
                 // The pictures asked for become part of the compared text, so a download started
                 // for a profile that was not stored shows up as a change. Each key is preceded by
                 // a space, giving " fetched: photo-l.jpg".
                 std::string fetched;
                 for (const auto& k : t.downloads->keys()) fetched += " " + k;
                 return t.q("select name, statusText, profileImage, downloadStatus from contacts "
                            "where number = '" +
                            ann + "'") +
                        " fetched:" + fetched;
             },
             nullptr},  // set below: it names the fault's own picture
        };
    };
    // All rounds of both faults, seven cases each, share one fixture and one store, so rows from
    // earlier rounds are still there. The queries therefore look for ids, texts or numbers of
    // their own.
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        const std::string s = fault == StoreFaultKind::lockHeld ? "l" : "d";
        // For the held lock this begins "Ann l|busy|photo-l.jpg|", followed by the pending status
        // as a number. It is declared outside the inner loop because `after` only points into it.
        const std::string profileAfter = "Ann " + s + "|busy|photo-" + s + ".jpg|" +
                                         std::to_string(YXDownloadStatusPending) +
                                         " fetched: photo-" + s + ".jpg";
        for (auto& c : casesFor(s)) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            if (!c.after) c.after = profileAfter.c_str();
            if (c.before) c.before(*this);
            // Ends the downloads of earlier rounds, so that the profile case lists its own picture
            // alone. What this and `before` send or announce is settled and cleared next.
            downloads->finishAll(true);
            settle();
            clearSent();
            clearNotes();
            // Read back and not assumed, because the starting state differs by case: no row for an
            // SMS, an existing contact for the two pushes.
            const std::string unchanged = c.stored(*this);
            {
                yx::test::LogCapture quiet;
                // The fault lasts until the closing brace. settle() runs inside it, so work that
                // the handler posted to the main loop meets the failing store too.
                StoreFault failing(fault, documents() / "quelnet.sqlite");
                c.deliver(*this);
                settle();
            }
            EXPECT_THAT(sentKinds(), IsEmpty()) << "sent for a record that was not stored";
            EXPECT_THAT(observed(), IsEmpty());
            EXPECT_EQ(c.stored(*this), unchanged);

            // There is no retry in this fixture, so nothing but this second delivery can store the
            // record.
            c.deliver(*this);  // the service's next delivery
            settle();
            EXPECT_EQ(sentKinds(), c.sent);
            EXPECT_EQ(observed(), c.notes);
            EXPECT_EQ(c.stored(*this), c.after);
        }
    }
}

// With the retry the SDK keeps, a received SMS or a pushed call that the store
// could not write does not wait for the service's next delivery: it is stored
// once the store writes again, on the same connection, and then acknowledged
// and announced, once. A later delivery of it is only acknowledged again.
class InboundKindsKeptTest : public InboundKindsUnstoredTest {
  protected:
    void SetUp() override {
        // On the main loop's manual clock: a turn runs when the test advances it.
        retry = yx::store::WriteRetry::make(&mainLoop);
        // Runs only after `retry` is set, because the base SetUp assigns it to the SMS services
        // and the history sync. Set afterwards, it would leave both with a null retry.
        InboundKindsUnstoredTest::SetUp();
    }
    // Each turn moves the manual clock by the longest delay, so a waiting attempt falls due
    // however far its delay has grown. Several turns leave room for an attempt that schedules
    // another; no real time is spent waiting.
    void runRetry() {
        for (int i = 0; i < 4; ++i) {
            time->advance(yx::store::WriteRetry::kLongestDelay);
            settle();
        }
    }
};

TEST_F(InboundKindsKeptTest, StoredAndAcknowledgedOnceTheStoreWritesAgain) {
    using T = InboundKindsKeptTest;
    // Unlike in the test above, the transaction id is an argument, so an acknowledgement can be
    // matched to the delivery that it answers.
    struct Case {
        const char* name;
        std::function<void(T&, std::uint64_t tx)> deliver;
        std::int32_t ack;
        std::vector<std::string> notes;
        std::function<std::string(T&)> stored;
    };
    auto casesFor = [](const std::string& s) -> std::vector<Case> {
        return {
            {"received SMS",
             [s](T& t, std::uint64_t tx) {
                 t.controller.onSMSResponse(
                     {{kQZMessageType, yx::Value(365)},
                      {kQZTransactionId, yx::Value(tx)},
                      {kQZRemoteNumber, yx::Value("+16502530000")},
                      {kQZSourceNumber, yx::Value("+4477")},
                      {kSMSID, yx::Value("kept-sms-" + s)},
                      {kQZSMSMessage, yx::Value("hello")},
                      {kQZTimestamp, yx::Value(std::int64_t{1700000000123})}});
             },
             366,
             {kYXSMSNotification},
             [s](T& t) {
                 return t.q("select count(*) from history where messageID = 'kept-sms-" + s + "'");
             }},
            {"pushed call",
             [s](T& t, std::uint64_t tx) {
                 yx::Dictionary push = callEntry("kept-call-" + s);
                 push[kQZMessageType] = yx::Value(313);
                 push[kQZTransactionId] = yx::Value(tx);
                 t.history->onCallSyncInfo(push);
             },
             314,
             {},
             [s](T& t) {
                 return t.q("select count(*) from history where messageID = 'kept-call-" + s + "'");
             }},
        };
    };
    for (StoreFaultKind fault : {StoreFaultKind::lockHeld, StoreFaultKind::diskFull}) {
        const std::string s = fault == StoreFaultKind::lockHeld ? "l" : "d";
        for (auto& c : casesFor(s)) {
            SCOPED_TRACE(std::string(c.name) + ", " + yx::test::toString(fault));
            settle();
            clearSent();
            clearNotes();
            {
                yx::test::LogCapture quiet;
                StoreFault failing(fault, documents() / "quelnet.sqlite");
                c.deliver(*this, 50);
                settle();
            }
            EXPECT_THAT(sentKinds(), IsEmpty()) << "sent for a record that was not stored";
            EXPECT_THAT(observed(), IsEmpty());
            // The ids are new in each round, so the count is a plain 0 until the record is stored.
            EXPECT_EQ(c.stored(*this), "0");

            runRetry();  // no new delivery: the retry stores it
            EXPECT_EQ(c.stored(*this), "1");
            EXPECT_EQ(sentKinds(), std::vector<std::int32_t>{c.ack});
            {
                std::lock_guard lock(sentMutex);
                ASSERT_EQ(sent.size(), 1u);
                // The late acknowledgement has to carry the id of the delivery that failed, 50,
                // although the retry sends it long after that handler returned.
                EXPECT_EQ(yx::getUInt64(sent[0], kQZTransactionId), 50u);
            }
            EXPECT_EQ(observed(), c.notes);
            // A stored record must leave the retry, or later turns would handle it again.
            EXPECT_EQ(retry->size(), 0u);

            clearSent();
            clearNotes();
            // Same record, new transaction id: the row already exists, so only an acknowledgement
            // may follow. The retry's turns run once more to show that nothing kept from the first
            // delivery comes out late.
            c.deliver(*this, 51);  // the service's next delivery
            settle();
            runRetry();
            EXPECT_EQ(sentKinds(), std::vector<std::int32_t>{c.ack}) << "acknowledged again";
            EXPECT_THAT(observed(), IsEmpty()) << "announced twice";
            EXPECT_EQ(c.stored(*this), "1");
        }
    }
}

}  // namespace
