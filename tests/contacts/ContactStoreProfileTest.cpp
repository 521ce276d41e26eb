// Privacy controls, presence, mute, and the pushes about other users.

#include <YXContact.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "contacts/ContactStoreFixture.h"
#include "proto/MessageKinds.h"
#include "support/RegistryPeer.h"

namespace yx::contacts::test {
namespace {

// Exercises a contact store through the fixture's fakes: it calls setters or hands in pushes and
// answers, then reads back the sent messages, the settings, the database rows, the listed contacts
// and the posted notifications. SetUp makes a store at once, but a store lists the rows present
// when it is made. Tests that need rows or an address book listed therefore drain, reset the
// store, prepare the data and make a new one. Notifications arrive through the main loop, so a
// test pumps before it counts them.
class ContactStoreProfileTest : public ContactStoreFixture {
  protected:
    void SetUp() override {
        ContactStoreFixture::SetUp();
        makeStore();
    }
    static double nowSeconds() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

TEST_F(ContactStoreProfileTest, PrivacySettersStoreTheValueWhenTheyAsk) {
    struct Case {
        const char* key;
        std::function<void()> set;
        std::function<yx::Value()> stored;
        yx::Value sentValue;
    } cases[] = {
        {kQZLastSeenControl, [&] { store->setUserLastSeenSettings(2); },
         [] { return yx::Value(YXSettings::getLastSeenPrivacyControl()); }, yx::Value(2)},
        {kQZTypingControl, [&] { store->setUserTypingSettings(1); },
         [] { return yx::Value(YXSettings::getTypingPrivacyControl()); }, yx::Value(1)},
        {kQZPresenceControl, [&] { store->setUserPresenceSettings(0); },
         [] { return yx::Value(YXSettings::getPresencePrivacyControl()); }, yx::Value(0)},
        {kQZReadReceipt, [&] { store->setUserReadReceiptSettings(false); },
         [] { return yx::Value(YXSettings::getReadReceiptsPrivacyControl()); }, yx::Value(false)},
    };
    // Turned on first so that the last case, which stores false, has to change the setting; a
    // value that was already false would pass without the setter doing anything.
    YXSettings::setReadReceiptsPrivacyControl(true);
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        clearSent();
        c.set();
        // The four setters share message kind 381, so the key inside the message is what tells one
        // control from another.
        auto r = sentOfKind(381);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].size(), 3u) << "type, transaction id and the one control";
        ASSERT_NE(yx::find(r[0], c.key), nullptr);
        EXPECT_EQ(*yx::find(r[0], c.key), c.sentValue);
        // No answer has been delivered at this point, so the setting must have been written while
        // the request was being sent.
        EXPECT_EQ(c.stored(), c.sentValue);
        // A request's transaction id is registered so that its answer can be matched later;
        // acknowledgements of pushes, checked further down, are not.
        EXPECT_TRUE(
            YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(r[0], kQZTransactionId)));
    }
}

TEST_F(ContactStoreProfileTest, MuteExpiryKeyAndType) {
    YXSettings::setLoginId("+16502530000");
    struct Case {
        const char* id;
        bool mute;
        std::int64_t kind;
        std::int64_t option;
        // The span the option stands for, in seconds: 3600 for option 1, 86400 for option 2,
        // 31536000 (365 days) for option 4. Option 7 adds nothing, so its expiry is the current
        // time.
        double seconds;  // added to now
        // Kind 3 carries its id under the group key, kinds 2 and 4 under the remote user name. The
        // other key must be absent, not merely empty.
        const char* idKey;
        const char* otherKey;
        std::int32_t muteType;
        // What the mute record keeps. Muting records the option as passed; the unmute case passes
        // option 1 and is recorded as 0, although the message still carries an expiry an hour
        // ahead.
        std::int64_t recordedOption;
    } cases[] = {
        {"+16502530001", true, 2, 4, 31536000, kQZRemoteUserName, kQZGroupID, 1, 4},
        {"group-1", true, 3, 7, 0, kQZGroupID, kQZRemoteUserName, 1, 7},
        {"group-1", false, 3, 1, 3600, kQZGroupID, kQZRemoteUserName, 2, 0},
        {"+16502530001", true, 4, 2, 86400, kQZRemoteUserName, kQZGroupID, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " option " + std::to_string(c.option));
        clearSent();
        mutes.clear();
        // The sent expiry is in whole seconds, so the lower bound is floored too. With a clock at
        // 1000.7 and option 1, the expiry can be 4600, which is below 1000.7 + 3600 but not below
        // 1000 + 3600. The upper bound needs no rounding.
        const double before = std::floor(nowSeconds());
        store->setMuteNotificationForRemoteId_withMuteStatus_forType_andWithExpiry(
            c.id, c.mute, c.kind, c.option);
        const double after = nowSeconds();
        auto r = sentOfKind(387);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(yx::getString(r[0], kQZUserName), "+16502530000");
        EXPECT_EQ(yx::getInt32(r[0], kQZMuteAction), c.kind);
        EXPECT_EQ(yx::getInt32(r[0], kQZMuteType), c.muteType);
        EXPECT_EQ(yx::getString(r[0], c.idKey), c.id);
        EXPECT_EQ(yx::find(r[0], c.otherKey), nullptr);
        const auto expiry = yx::getInt64(r[0], kQZMuteExpiry);
        ASSERT_TRUE(expiry);
        EXPECT_GE(static_cast<double>(*expiry), before + c.seconds);
        EXPECT_LE(static_cast<double>(*expiry), after + c.seconds);
        ASSERT_EQ(mutes.size(), 1u);
        EXPECT_EQ(mutes[0].option, c.recordedOption);
        // The recorded expiry may carry a fraction of a second that the message lacks, so the two
        // are compared after truncation.
        EXPECT_EQ(std::trunc(mutes[0].expiry), static_cast<double>(*expiry));
    }
}

TEST_F(ContactStoreProfileTest, UserJoinedMatchesANationalFormListedNumber) {
    config->setNativeContactsEnabled(true);
    config->setDisableContactValidation(true);  // the list keeps "6502530001"
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    // Two numbers under one person: the first is the one the push names, in another form, and the
    // second shows that a match does not spill over to its neighbour.
    book->setContacts({person("a", "Ann", {"(650) 253-0001", "6502530002"})});
    drain();
    // The store from SetUp was made before this configuration and address book were in place, so
    // it is replaced by one that starts with them.
    store.reset();
    makeStore();
    settle();
    // The table holds the international form while the list holds "6502530001". The push names
    // "+16502530001", so one push has to find both forms.
    db->addMultipleContactRecords({row("+16502530001")});
    // Observing starts after the store has settled, so that the single notification expected at
    // the end is the push's.
    observe("ContactUpdatedNotification");

    YXResponse push{{kQZMessageType, std::int32_t{5}},
                    {kQZTransactionId, std::uint64_t{77}},
                    {kQZPhoneNumbers, "+16502530001"}};
    store->onUserJoinedRequest(push);
    auto ack = sentOfKind(6);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(yx::getUInt64(ack[0], kQZTransactionId), 77u);
    EXPECT_EQ(yx::getString(ack[0], kQZPhoneNumbers), "+16502530001");
    EXPECT_EQ(yx::getInt32(ack[0], kQZReturnCode), 1);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, 77))
        << "acknowledgements are not registered";

    auto ann = store->lookupContactsByNumber("6502530001");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->numbers()[0]->contactStatus(), YXContactStatusAppUser);
    // App-user status belongs to the number, not to the whole contact.
    EXPECT_EQ(ann->numbers()[1]->contactStatus(), YXContactStatusUnknown);
    EXPECT_EQ(db->fetchContactRecord("+16502530001")->contactStatus(), YXContactStatusAppUser);
    pump();
    EXPECT_EQ(observed(), std::vector<std::string>{"ContactUpdatedNotification"});
}

TEST_F(ContactStoreProfileTest, ProfilePushAndProfileAnswer) {
    // One row for another user and one for the user's own number, which the second half asks
    // about.
    db->addMultipleContactRecords({row("+16502530001"), row("+16502530000")});
    drain();
    store.reset();
    makeStore();  // lists the two rows
    db->contactRecord_updateProfileImage("+16502530001", "old-key");
    db->contactRecord_updateName("+16502530001", "Old");

    // A push without picture keeps the key; without name it clears the listed name.
    store->onProfileUpdatedRequest({{kQZTransactionId, std::uint64_t{9}},
                                    {kQZRemoteNumber, "+16502530001"},
                                    {kQZStatusMessage, "away"}});
    auto ack = sentOfKind(82);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(yx::getString(ack[0], kQZRemoteNumber), "+16502530001");
    EXPECT_EQ(yx::getUInt64(ack[0], kQZTransactionId), 9u);
    auto r = db->fetchContactRecord("+16502530001");
    EXPECT_EQ(r->profileImageKey(), "old-key");
    EXPECT_EQ(r->profileName(), "Old") << "the table keeps the old name";
    EXPECT_EQ(r->statusMessage(), "away");
    auto listed = store->lookupContactsByNumber("+16502530001")->numbers()[0];
    EXPECT_FALSE(listed->profileName().has_value());
    EXPECT_EQ(listed->statusMessage(), "away");

    // The answer to our own profile request, as the wire carries it (no kind,
    // no number): the number is the request's.
    YXSettings::setProfileImagePath("kept");
    store->fetchProfileDetailsForNumber("+16502530000");
    auto request = sentOfKind(65).at(0);
    deliver(wireReplyTo(request, 66, quelnet::E_200_OK)
                .set("stProfile.sUserName", "Me")
                .set("stProfile.sPresenceStatusMsg", "busy")
                .set("stProfile.sProfilePicId", ""));
    // An answer about the user's own number goes to the settings, and its row is marked as fetched
    // as well.
    EXPECT_EQ(YXSettings::getDisplayName(), "Me");
    EXPECT_EQ(YXSettings::getStatusText(), "busy");
    EXPECT_EQ(YXSettings::getProfileImagePath(), "kept") << "an empty key is not stored";
    EXPECT_EQ(db->fetchContactRecord("+16502530000")->profileSyncStatus(),
              YXProfileSyncStatusFetched);
    EXPECT_EQ(registry.pendingKinds(), std::vector<std::int32_t>{}) << "the request is answered";

    // An answer to no request of ours is dropped at the dispatch: no row
    // changes and nothing is announced.
    pump();
    // The pump before this line delivers what the earlier push and answer posted, so the zero
    // below speaks for the stray answer alone.
    observe("ContactUpdatedNotification");
    deliver(yx::test::WireRecord(66).id(123456).ret(quelnet::E_200_OK));
    pump();
    EXPECT_EQ(observed().size(), 0u);
}

// An error answer to a profile request changes nothing stored and leaves the
// number to be asked again; a good one reaches the row and the listed contact.
TEST_F(ContactStoreProfileTest, AProfileAnswerChangesWhatIsStoredOnlyWhenItIsOne) {
    const std::string ann = "+16502530001";
    db->addMultipleContactRecords({row(ann)});
    drain();
    store.reset();
    makeStore();  // lists the row
    db->contactRecord_updateName(ann, "Old");
    // The failing codes run first, while the row still says "Old"; the good code comes last
    // because it changes the name. The empty entry is an answer with no return code, which counts
    // as a failure.
    for (const std::optional<std::int64_t> code : {std::optional<std::int64_t>(5), {3}, {}, {1}}) {
        SCOPED_TRACE(code ? std::to_string(*code) : "none");
        const bool good = code == 1;
        const auto before = db->fetchContactRecord(ann);
        ASSERT_TRUE(before);
        // Reset in every round, so a fetched status afterwards can come only from this round's
        // answer.
        db->contactRecord_updateProfileSyncStatus(ann, YXProfileSyncStatusPending);
        store->fetchProfileDetailsForNumber(ann);
        // As the wire carries it: no number, the request names it.
        yx::test::WireRecord answer(66);
        // Sent messages are not cleared between rounds, so the newest request is the one to
        // answer.
        answer.id(*yx::getUInt64(sentOfKind(65).back(), kQZTransactionId));
        if (code) answer.ret(static_cast<std::int32_t>(*code));
        deliver(answer.set("stProfile.sUserName", "Fetched"));
        // This local hides the row() helper for the rest of the loop body.
        const auto row = db->fetchContactRecord(ann);
        EXPECT_EQ(row->profileName(), good ? "Fetched" : before->profileName());
        EXPECT_EQ(row->profileSyncStatus(),
                  good ? YXProfileSyncStatusFetched : YXProfileSyncStatusPending);
        auto listed = store->lookupContactsByNumber(ann)->numbers()[0];
        // The table was renamed after the store had listed the row, so a failed round checks just
        // that the answer's name did not reach the list.
        if (good)
            EXPECT_EQ(listed->profileName(), "Fetched");
        else
            EXPECT_NE(listed->profileName(), std::optional<std::string>("Fetched"));
    }
}

// A contact once handed out (a lookup, the store's lists) is a snapshot: each
// path that changes a listed number puts a new contact in the list instead.
TEST_F(ContactStoreProfileTest, AHandedOutContactNeverChangesUnderItsHolder) {
    const std::string ann = "+16502530001";
    struct Case {
        const char* path;
        std::function<void()> change;
        std::function<void()> before = nullptr;  // runs before the contact is handed out
    } cases[] = {
        {"profile push",
         [&] {
             store->onProfileUpdatedRequest({{kQZTransactionId, std::uint64_t{1}},
                                             {kQZRemoteNumber, ann},
                                             {kQZProfileName, "New"},
                                             {kQZStatusMessage, "away"}});
         }},
        {"picture download", [&] { downloads->finishAll(true); },
         [&] {
             // Starts the download before the contact is handed out. Name and status repeat what
             // the row already holds, leaving the download's completion as the change under test.
             store->onProfileUpdatedRequest({{kQZTransactionId, std::uint64_t{2}},
                                             {kQZRemoteNumber, ann},
                                             {kQZProfileName, "Old"},
                                             {kQZStatusMessage, ""},
                                             {kQZProfilePicture, "pic-1.png"}});
         }},
        {"user-joined push",
         [&] {
             store->onUserJoinedRequest({{kQZPhoneNumbers, ann}});
         }},
        {"app-user answer",
         [&] {
             // The table is updated first; the refresh then carries the status into the list.
             db->updateContactStatusForNumbers_withStatus({ann}, YXContactStatusAppUser);
             store->refreshAppUserStatus();
         }},
    };
    // Flattens the compared fields into one string. An unset field reads "-" and an empty one
    // reads as nothing, so the two stay distinct. A new case must change one of these fields, or
    // the check that the new text differs will fail.
    auto text = [](const YXContact& c) {
        const YXNumber& n = *c.numbers().at(0);
        return n.number().value_or("-") + "|" + n.profileName().value_or("-") + "|" +
               n.statusMessage().value_or("-") + "|" + std::to_string(n.contactStatus()) + "|" +
               std::to_string(n.downloadStatus());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        drain();
        store.reset();
        db->deleteAll();
        db->addMultipleContactRecords({row(ann)});
        // Name and status are written before the store is made, so the list starts out with them.
        db->contactRecord_updateName(ann, "Old");
        db->contactRecord_updateStatusText(ann, "");
        makeStore();  // lists the row
        if (c.before) c.before();
        auto held = store->lookupContactsByNumber(ann);
        ASSERT_NE(held, nullptr);
        // Kept for identity: equal text alone would not reveal a number object swapped inside the
        // held contact.
        const YXNumber* heldNumber = held->numbers().at(0).get();
        const std::string before = text(*held);

        c.change();
        EXPECT_EQ(text(*held), before) << "the holder's contact is left as it was";
        EXPECT_EQ(held->numbers().at(0).get(), heldNumber);
        auto now = store->lookupContactsByNumber(ann);
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now, held) << "the change listed a new contact";
        EXPECT_NE(text(*now), before);
        // The replacement still stands for the same contact, so its record id carries over.
        EXPECT_EQ(now->recordID(), held->recordID());
    }
}

// The service's presence push (293), through the decoder and the dispatch: its
// time floored to the second, its status the service's text as received.
TEST_F(ContactStoreProfileTest, PresenceIsPostedOnTheMainLoopFlooredToTheSecond) {
    // Declared before the observer, so it outlives the callback that writes into it.
    std::vector<yx::Dictionary> infos;
    platform::ScopedObserver obs(
        center, center.addObserver("PresenceNotification", [&](const platform::Notification& n) {
            infos.push_back(n.userInfo);
        }));
    // The values tell flooring from its neighbours: 1700000000999 would round up to 1700000001,
    // and -1 ms is -0.001 s, which truncates to 0 but floors to -1.
    struct Case {
        std::int64_t ms;
        double seconds;
        const char* status;
    } cases[] = {{1700000000123, 1700000000, "online"},
                 {1700000000999, 1700000000, "offline"},
                 {5000, 5, "away"},
                 // The wire's time is unsigned; its largest reads as a millisecond
                 // before 1970, floored all the same.
                 {-1, -1, ""}};
    for (const auto& c : cases) {
        deliver(yx::test::WireRecord(yx::kinds::kUserPresenceChangedRqt)
                    .set("stPresence.sPhoneNum", "+16502530001")
                    .set("stPresence.sStatus", c.status)
                    .set("stPresence.sTime", c.ms));
    }
    // Delivery by itself posts nothing to observers; the notifications wait for the main loop to
    // run.
    EXPECT_TRUE(infos.empty());
    pump();
    // One notification per case, in delivery order. The count must follow the table, since the
    // loop below uses the same index for both.
    ASSERT_EQ(infos.size(), 4u);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(cases[i].ms);
        EXPECT_EQ(yx::getDouble(infos[i], kQZTimestamp), cases[i].seconds);
        EXPECT_EQ(yx::getString(infos[i], kQZRemoteNumber), "+16502530001");
        EXPECT_EQ(yx::getString(infos[i], kQZPresenceStatus), cases[i].status);
    }
    EXPECT_TRUE(sent.empty()) << "no acknowledgement";

    // Asking for presence is a separate request, kind 61, which carries the number as a list of
    // one.
    store->getPresenceForNumber("+16502530001");
    auto r = sentOfKind(61);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(strings(r[0], kQZPhoneNumbers), std::vector<std::string>{"+16502530001"});
}

}  // namespace
}  // namespace yx::contacts::test
