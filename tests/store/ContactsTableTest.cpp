// The contacts table, the blocked numbers and the contact-directory seam.

#include <YXContact.h>
#include <YXDataStore.h>
#include <YXNotifications.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "store/ContactDirectory.h"
#include "store/StoreFixture.h"
#include "store/StoreTestUtil.h"

namespace yx::store::test {
namespace {

// Checks how the store writes and reads contact rows, the blocked list, the status audience and
// favourites, and how it holds the contact directory. Tests insert numbers built by numberOf,
// which leaves every field but number and type unset, and then change single columns, because
// inserting a number again would keep its old row. Blocking is recorded in a table of its own
// besides the mark on the contact row, so a block can exist without a contact. The audience
// combines the stored privacy, a mark on each row, the app-user status and the blocks.
std::shared_ptr<YXNumber> numberOf(std::string number, std::int64_t type = 0) {
    auto n = std::make_shared<YXNumber>();
    n->setNumber(std::move(number));
    n->setType(type);
    return n;
}

// Only the store is shared here; tests that need to see or seed bare tables open their own RawDb
// on the same file after the store is open.
class ContactsTableTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
    }
    std::unique_ptr<YXDataStore> store;
};

TEST_F(ContactsTableTest, EmptyTableGivesEmptyResults) {
    EXPECT_TRUE(store->getAllContactsNumbers().empty());
    EXPECT_TRUE(store->fetchContactRecordsDictionary().empty());
    EXPECT_TRUE(store->getAllYXContacts().empty());
    EXPECT_TRUE(store->getAllYXAppContacts().empty());
    EXPECT_TRUE(store->getAllFavouriteContacts().empty());
    EXPECT_TRUE(store->getStatusPrivacyExceptContacts().empty());
    EXPECT_TRUE(store->getFrequentlyUsedContactsWithLimit(10).empty());
    // Reads of a single contact answer an unknown number with an object whose fields are unset,
    // not with a null pointer. Callers have to test number() to learn whether a row was found.
    for (auto n : {store->fetchContactRecord("+1"), store->fetchYXNumberRecord("+1"),
                   store->getProfilePicForRemoteUser("+1"),
                   store->fetchContactNameBySipusernameRecord("sip")}) {
        ASSERT_NE(n, nullptr);
        EXPECT_FALSE(n->number().has_value());
        EXPECT_FALSE(n->profilePhotoPath().has_value());
    }
    // The two text reads differ for a missing row: the user status is unset, but the favourite
    // name is a present, empty text.
    EXPECT_FALSE(store->getUserStatusForNumber("+1").has_value());
    EXPECT_EQ(store->getFavouriteNameForNumber("+1"), std::optional<std::string>(""));
}

// A field left unset means that the read does not fetch its column, while "" means that the column
// was fetched and held no text. The checks below rely on this difference to pin down which read
// fills which field.
TEST_F(ContactsTableTest, RowMappingFillsEachReadItsOwnColumns) {
    auto n = numberOf("+15550100", 1);
    n->setNativename("Ann");
    n->setMobileNumber("+15550199");
    n->setEmail("ann@example.org");
    // The SIP name and the label are set only to show that the insert drops them.
    n->setSipusername("not written by the insert");
    n->setLabel("never stored");
    store->addMultipleContactRecords({n});
    store->contactRecord_updateName("+15550100", "Ann P");
    store->contactRecord_updateStatusText("+15550100", "busy");
    store->contactRecord_updateContactStatus("+15550100", YXContactStatusAppUser);

    auto row = store->fetchContactRecord("+15550100");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->number(), "+15550100");
    EXPECT_EQ(row->type(), 1);
    EXPECT_EQ(row->profileName(), "Ann P");
    EXPECT_EQ(row->statusMessage(), "busy");
    // The photo key was not set, so it reads as empty text, and the path built from it is empty as
    // well.
    EXPECT_EQ(row->profileImageKey(), "");
    EXPECT_EQ(row->profilePhotoPath(), "");
    EXPECT_EQ(row->contactStatus(), 1);
    EXPECT_EQ(row->syncStatus(), YXContactSyncStatusPendingAdd);
    EXPECT_EQ(row->mobileNumber(), "+15550199");
    EXPECT_EQ(row->email(), "ann@example.org");
    EXPECT_EQ(row->favouriteName(), "");
    EXPECT_FALSE(row->label().has_value());
    EXPECT_FALSE(row->nativename().has_value()) << "only the contact lists read it";
    EXPECT_FALSE(row->sipusername().has_value()) << "only the all-numbers list reads it";

    // The same row again, through the list that does fetch the SIP name but not the native name.
    auto all = store->getAllContactsNumbers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->sipusername(), "") << "the insert writes an empty SIP name";
    EXPECT_FALSE(all[0]->nativename().has_value());

    auto contacts = store->getAllYXContacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0]->name(), "Ann");
    EXPECT_EQ(contacts[0]->recordID()->size(), 36u);
    ASSERT_EQ(contacts[0]->numbers().size(), 1u);
    EXPECT_EQ(contacts[0]->numbers()[0]->nativename(), "Ann");
    // The record id is made anew on each read, so it cannot be kept to find the same contact
    // later.
    EXPECT_NE(store->getAllYXContacts()[0]->recordID(), contacts[0]->recordID());

    // The contact is listed here because its status was set to app user above.
    auto apps = store->getAllYXAppContacts();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]->nativename(), "Ann");

    // A row blocked without being saved leaves mobile number and e-mail NULL:
    // they read as empty text.
    store->addContactRecord_name("+15550111", "ignored");
    auto blocked = store->fetchContactRecord("+15550111");
    EXPECT_EQ(blocked->mobileNumber(), "");
    EXPECT_EQ(blocked->email(), "");
    // This insert marks the number as not an app user, whereas the batch insert leaves the status
    // unknown.
    EXPECT_EQ(blocked->contactStatus(), YXContactStatusNotAppUser);
    // The name passed to the call is not stored.
    EXPECT_EQ(blocked->profileName(), "");
    auto allNumbers = store->getAllContactsNumbers();
    EXPECT_EQ(allNumbers.size(), 2u);
    EXPECT_EQ(store->fetchContactRecordsDictionary().count("+15550111"), 1u);
}

// A path needs both a finished download and a key that is a plain file name. Whether the file
// exists is not looked at: "not-yet-there" gets a path, and the existing pic.jpg gets none while
// its download is pending. Keys that would lead out of the profile folder give an empty path.
TEST_F(ContactsTableTest, ProfilePhotoPathOnlyForDownloadedSafeKeys) {
    const auto profiles = documents() / "profile";
    std::filesystem::create_directories(profiles);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the store is asked.
    std::ofstream(profiles / "pic.jpg") << "x";
    struct Case {
        std::int64_t downloadStatus;
        std::string key;
        std::string path;  // "" = no path
    } cases[] = {
        {YXDownloadStatusDownloaded, "pic.jpg", (profiles / "pic.jpg").string()},
        {YXDownloadStatusDownloaded, "not-yet-there", (profiles / "not-yet-there").string()},
        {YXDownloadStatusPending, "pic.jpg", ""},  // even though the file exists
        {YXDownloadStatusNone, "pic.jpg", ""},
        {YXDownloadStatusDownloaded, "", ""},
        {YXDownloadStatusDownloaded, "../x", ""},
        {YXDownloadStatusDownloaded, "/etc/passwd", ""},
        {YXDownloadStatusDownloaded, "..", ""},
    };
    store->addMultipleContactRecords({numberOf("+1")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " status " + std::to_string(c.downloadStatus));
        store->contactRecord_updateProfileImage("+1", c.key);
        // The status is written last, so the row holds the case's own status when it is read.
        store->contactRecord_updateDownloadStatus("+1", c.downloadStatus);
        EXPECT_EQ(store->fetchContactRecord("+1")->profilePhotoPath(), c.path);
        EXPECT_EQ(store->getProfilePicForRemoteUser("+1")->profilePhotoPath(), c.path);
        // The stored key comes back unchanged even where no path is built from it.
        EXPECT_EQ(store->fetchContactRecord("+1")->profileImageKey(), c.key);
    }
}

// The lookup is case-sensitive, so "ALICE" finds nothing. Two rows share "bob" and either number
// is accepted, because the order of the rows is not fixed by this test.
TEST_F(ContactsTableTest, SipUserNameLookupMatchesTheColumnAndLastRowWins) {
    store->addMultipleContactRecords({numberOf("+1"), numberOf("+2"), numberOf("+3")});
    store->contactRecord_updateContactSipUsername("+1", "alice");
    store->contactRecord_updateContactSipUsername("+2", "bob");
    store->contactRecord_updateContactSipUsername("+3", "bob");
    EXPECT_EQ(store->fetchContactNameBySipusernameRecord("alice")->number(), "+1");
    const auto bob = store->fetchContactNameBySipusernameRecord("bob")->number();
    EXPECT_TRUE(bob == "+2" || bob == "+3");
    EXPECT_FALSE(store->fetchContactNameBySipusernameRecord("ALICE")->number().has_value());
    EXPECT_FALSE(store->fetchContactNameBySipusernameRecord("carol")->number().has_value());
}

TEST_F(ContactsTableTest, BatchInsertKeepsExistingRowsAndInsertsTheRest) {
    store->addMultipleContactRecords({numberOf("+1")});
    // The existing row is first moved away from the values an insert would write, so that an
    // overwrite would show.
    store->contactRecord_updateSyncStatus("+1", YXContactSyncStatusSynced);
    store->contactRecord_updateContactStatus("+1", YXContactStatusAppUser);
    store->contactRecord_updateName("+1", "kept");

    // The known number stands between two new ones, and the null entry comes last. Finding "+2"
    // afterwards shows that a row that already exists does not end the batch.
    store->addMultipleContactRecords({numberOf("+0"), numberOf("+1", 1), numberOf("+2"), nullptr});
    EXPECT_EQ(sorted({"+0", "+1", "+2"}), [&] {
        std::vector<std::string> v;
        for (const auto& n : store->getAllContactsNumbers()) v.push_back(*n->number());
        return sorted(v);
    }());
    auto kept = store->fetchContactRecord("+1");
    EXPECT_EQ(kept->syncStatus(), YXContactSyncStatusSynced);
    EXPECT_EQ(kept->contactStatus(), YXContactStatusAppUser);
    EXPECT_EQ(kept->profileName(), "kept");
    // The second "+1" carried type 1; the row keeps the 0 it was first inserted with.
    EXPECT_EQ(kept->type(), 0);
    for (const char* added : {"+0", "+2"}) {
        auto n = store->fetchContactRecord(added);
        EXPECT_EQ(n->syncStatus(), YXContactSyncStatusPendingAdd) << added;
        EXPECT_EQ(n->contactStatus(), YXContactStatusUnknown) << added;
    }
}

// A new contact cannot have been picked in a choice made earlier. With privacy 2, where only
// chosen contacts are in, it therefore starts outside with mark 3; with 0 and 1 it starts inside
// with mark 0. Both ways of inserting have to agree.
TEST_F(ContactsTableTest, NewRowsTakeTheAudienceMarkOfTheStoredPrivacy) {
    struct Case {
        std::int64_t privacy;
        std::int64_t mark;
    } cases[] = {{0, 0}, {1, 0}, {2, 3}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.privacy);
        // The privacy is set directly in the settings, so no existing row is rewritten and only
        // the insert can produce the mark.
        settings->setStatusPrivacy(c.privacy);
        const std::string batch = "+10" + std::to_string(i);
        // The counter moves on here, after both numbers are built: "+100" goes with "+200", then
        // "+101" with "+201".
        const std::string single = "+20" + std::to_string(i++);
        store->addMultipleContactRecords({numberOf(batch)});
        store->addContactRecord_name(single, "");
        EXPECT_EQ(store->fetchContactRecord(batch)->groupStatus(), c.mark);
        EXPECT_EQ(store->fetchContactRecord(single)->groupStatus(), c.mark);
    }
}

// Every row's mark is rewritten, app user or not: a contact who joins later
// is then in the audience exactly when the choice put it there.
TEST_F(ContactsTableTest, StatusAudienceRewritesEveryContactAndStoresThePrivacy) {
    // +1, +2, +3 are app users; +9 is not.
    store->addMultipleContactRecords(
        {numberOf("+1"), numberOf("+2"), numberOf("+3"), numberOf("+9")});
    store->updateContactStatusForNumbers_withStatus({"+1", "+2", "+3"}, YXContactStatusAppUser);
    // Mark 0 means in the audience, 1 means left out by "all but", and 3 means not chosen by
    // "only". For privacy 2 with "+2" and "+9" listed, those two get 0 and the others 3. The
    // number "+404" has no row and changes nothing.
    struct Case {
        std::int64_t privacy;
        std::vector<std::string> chosen;
        std::int64_t stored;
        std::vector<std::int64_t> marks;  // +1, +2, +3, +9
    } cases[] = {
        {2, {"+2", "+9", "+404"}, 2, {3, 0, 3, 0}},  // listed numbers count whether users or not
        {0, {"+2"}, 0, {0, 0, 0, 0}},                // the list is ignored
        {1, {"+3"}, 1, {0, 0, 1, 0}},
        {2, {}, 2, {3, 3, 3, 3}},            // +9 is out too, though not yet a user
        {5, {"+1", "+9"}, 1, {1, 0, 0, 1}},  // any other value means "all but"
        {-1, {}, 1, {0, 0, 0, 0}},
    };
    // The cases run on the same rows, so each also shows that the marks of the one before are
    // replaced: after 3, 0, 3, 0 the second case must bring all four back to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.privacy);
        store->updateGroupStatusForNumbers_withStatus(c.chosen, c.privacy);
        EXPECT_EQ(settings->statusPrivacy(), c.stored);
        std::vector<std::int64_t> marks;
        for (const char* n : {"+1", "+2", "+3", "+9"})
            marks.push_back(store->fetchContactRecord(n)->groupStatus());
        EXPECT_EQ(marks, c.marks);
    }

    // The readers of the audience.
    store->updateGroupStatusForNumbers_withStatus({"+1", "+9"}, 1);
    // This list includes "+9", as it reports who was left out whether or not they use the app.
    EXPECT_EQ(sorted(store->getStatusPrivacyExceptContacts()), sorted({"+1", "+9"}));
    // The numbers are appended, so what the caller already had in the vector must survive.
    std::vector<std::string> selected = {"keep"};
    store->fetchSelectedContactsForGroupStatus(selected);
    EXPECT_EQ(sorted(selected), sorted({"keep", "+1", "+9"}));
    // Asked by mark, the store lists app users only: "+9" has mark 1 as well but is missing here.
    EXPECT_EQ(store->fetchNumbersForaGroupStatusfromContacts(1), std::vector<std::string>{"+1"});
    EXPECT_TRUE(store->getStatusPrivacyOnlyShareWithContacts().empty())
        << "privacy 1: no list, although app users have mark 0";
    store->updateGroupStatusForNumbers_withStatus({"+2", "+9"}, 2);
    // "+9" was chosen too, but is not an app user and so is not someone to share with yet.
    EXPECT_EQ(store->getStatusPrivacyOnlyShareWithContacts(), std::vector<std::string>{"+2"});
    EXPECT_EQ(sorted(store->fetchNumbersForaGroupStatusfromContacts(3)), sorted({"+1", "+3"}));
}

// A contact the user blocked gets no later post, whichever form (with or
// without "+") its row or its block has; unblocked, it is back.
TEST_F(ContactsTableTest, ABlockedContactLeavesTheStatusAudienceInEitherNumberForm) {
    store->addMultipleContactRecords(
        {numberOf("+1"), numberOf("2"), numberOf("+3"), numberOf("+4")});
    store->updateContactStatusForNumbers_withStatus({"+1", "2", "+3", "+4"},
                                                    YXContactStatusAppUser);
    store->updateGroupStatusForNumbers_withStatus({}, 0);
    // This starting point has to hold, or the shorter lists below would not show that blocking
    // removed anyone.
    ASSERT_EQ(sorted(store->fetchNumbersForaGroupStatusfromContacts(0)),
              sorted({"+1", "2", "+3", "+4"}));
    store->contactRecord_updateBlockedStatus("+1", 1);
    store->contactRecord_updateBlockedStatus("2", 1);  // listed as "+2"; row "2" unmarked
    // The store's own call writes the form with "+", so the bare "3" is inserted directly. It must
    // still keep the contact "+3" out.
    RawDb(dbPath()).exec("INSERT INTO blockedContacts (remoteID) VALUES ('3')");
    EXPECT_EQ(store->fetchNumbersForaGroupStatusfromContacts(0), std::vector<std::string>{"+4"});
    store->contactRecord_updateBlockedStatus("+1", 0);
    // Unblocking "+1" brings back that contact alone; "2" and "+3" are still blocked.
    EXPECT_EQ(sorted(store->fetchNumbersForaGroupStatusfromContacts(0)), sorted({"+1", "+4"}));
}

TEST_F(ContactsTableTest, BlockingUsesThePlusFormAndOutlivesTheRow) {
    // Two rows with the same digits, one with and one without "+", show which of them a block
    // reaches.
    store->addMultipleContactRecords({numberOf("+15550100"), numberOf("15550100")});
    // The "+" is added before the block is recorded, so the mark lands on the other row. The check
    // for a single number does not add it: asking for "15550100" answers false although
    // "+15550100" is blocked.
    store->contactRecord_updateBlockedStatus("15550100", 1);
    EXPECT_EQ(store->fetchContactRecord("+15550100")->blockedStatus(), 1);
    EXPECT_EQ(store->fetchContactRecord("15550100")->blockedStatus(), 0);
    EXPECT_TRUE(store->isContactBlocked("+15550100"));
    EXPECT_FALSE(store->isContactBlocked("15550100"));

    // Blocking again keeps the first entry (and its time).
    RawDb raw(dbPath());
    const auto firstTime = raw.value("SELECT timestamp FROM blockedContacts");
    // The time is replaced by a known text, so that blocking again would be noticed if it wrote a
    // new entry or a new time.
    raw.exec("UPDATE blockedContacts SET timestamp = 'first'");
    store->contactRecord_updateBlockedStatus("+15550100", 1);
    EXPECT_EQ(raw.rows("SELECT remoteID, timestamp FROM blockedContacts"),
              std::vector<std::string>{"+15550100|first"});
    EXPECT_NE(firstTime, "<none>");

    // Blocking a number without a row still lists it; deleting a row keeps it listed.
    store->contactRecord_updateBlockedStatus("+4470000", 1);
    store->deleteContactRecord("+15550100");
    EXPECT_FALSE(store->isContactSaved("+15550100"));
    // The blocked numbers are appended to the vector, which is why it is cleared before the last
    // read below.
    std::vector<std::string> blocked{"keep"};
    store->fetchBlockedContacts(blocked);
    EXPECT_EQ(sorted(blocked), sorted({"keep", "+15550100", "+4470000"}));

    // Any status but 1 unblocks.
    store->contactRecord_updateBlockedStatus("4470000", 7);
    store->contactRecord_updateBlockedStatus("+15550100", 0);
    blocked.clear();
    store->fetchBlockedContacts(blocked);
    EXPECT_TRUE(blocked.empty());
}

TEST_F(ContactsTableTest, FavouritesAreAnnouncedAndNamedOnlyWhenMarked) {
    std::vector<const void*> senders;
    // The observer writes into senders, so it is declared after it and goes away first.
    platform::ScopedObserver obs(center, center.addObserver(kYXReloadContactNotification,
                                                            [&](const platform::Notification& n) {
                                                                senders.push_back(n.object);
                                                            }));
    store->addMultipleContactRecords({numberOf("+1"), numberOf("+2")});
    // A favourite name can be stored before the contact is marked. It stays hidden until then and
    // appears as soon as the mark is set, without being written again.
    store->contactRecord_updateFavouriteNameContact("+2", "Bestie");
    EXPECT_FALSE(store->isFavouriteContact("+2"));
    EXPECT_EQ(store->getFavouriteNameForNumber("+2"), "") << "named but not marked";

    store->contactRecord_updateFavouriteContact("+1", true);
    EXPECT_TRUE(store->isFavouriteContact("+1"));
    EXPECT_EQ(store->getFavouriteNameForNumber("+1"), "") << "marked, name never set";
    store->contactRecord_updateFavouriteContact("+2", true);
    EXPECT_EQ(store->getFavouriteNameForNumber("+2"), "Bestie");
    EXPECT_EQ(sorted(store->getAllFavouriteContacts()), sorted({"+1", "+2"}));
    store->contactRecord_updateFavouriteContact("+1", false);
    EXPECT_EQ(store->getAllFavouriteContacts(), std::vector<std::string>{"+2"});
    EXPECT_EQ(store->fetchContactRecord("+2")->favourite(), 0) << "no read fills the mark";
    // One name change and three changes of the mark make four notifications, each with the store
    // as its sender. The insert posts none of this kind.
    EXPECT_EQ(senders, std::vector<const void*>(4, store.get()));
}

// Numbers without a row, such as "+404", are passed over and create nothing, and a number listed
// twice does no harm.
TEST_F(ContactsTableTest, BatchUpdatesChangeOnlyTheListedRows) {
    store->addMultipleContactRecords({numberOf("+1"), numberOf("+2"), numberOf("+3")});
    store->updateSyncStatusForNumbers_withStatus({"+1", "+404", "+3"}, YXContactSyncStatusSynced);
    store->updateContactStatusForNumbers_withStatus({"+2"}, YXContactStatusNotAppUser);
    store->updateProfileSyncStatusForNumbers_withStatus({"+3", "+3"}, YXProfileSyncStatusPending);
    store->updateMuteStatusForNumber_withMuteStatus("+2", 7);
    RawDb raw(dbPath());
    // Columns not named in an update keep the values of the insert: "+2" still has sync status 1
    // for a pending add, beside its new contact status 2 and mute status 7.
    EXPECT_EQ(raw.rows("SELECT number, syncStatus, contactStatus, profileSyncStatus, muteStatus "
                       "FROM contacts ORDER BY number"),
              (std::vector<std::string>{"+1|0|0|0|0", "+2|1|2|0|7", "+3|0|0|1|0"}));
    // The row exists but has no status text, so the answer is empty text; for a number without a
    // row it would be unset.
    EXPECT_EQ(store->getUserStatusForNumber("+1"), "");
}

TEST_F(ContactsTableTest, HostileTextThroughEveryArgumentIsStoredExactly) {
    // These texts would change a statement if they were pasted into it, or be cut short or altered
    // if handled as C strings, format strings or valid UTF-8. The one with the NUL byte needs its
    // length of 10 spelled out, and the last is 65537 bytes long.
    const std::string hostile[] = {
        "it's",
        "''",
        "x'); DELETE FROM contacts; --",
        "\"; DROP TABLE contacts; --",
        std::string("nul\0inside", 10),
        "\xff\xfe\xc0\x80 not UTF-8",
        "%@ %ld %s ?1 ?",
        std::string(64 * 1024, 'L') + "'",
    };
    // A statement that reached beyond its own row would delete or change this one, which is
    // checked at the end.
    store->addMultipleContactRecords({numberOf("+sentinel")});
    int i = 0;
    for (const auto& text : hostile) {
        SCOPED_TRACE(i);
        // As a number, through the insert, every update and the reads.
        auto n = numberOf(text);
        n->setNativename(text);
        n->setMobileNumber(text);
        n->setEmail(text);
        store->addMultipleContactRecords({n});
        // The same text is used as key and as value, so both positions of each update are covered.
        store->contactRecord_updateName(text, text);
        store->contactRecord_updateStatusText(text, text);
        store->contactRecord_updateProfileImage(text, text);
        store->contactRecord_updateContactSipUsername(text, text);
        store->contactRecord_updateMobileNumber(text, text);
        store->contactRecord_updateFavouriteNameContact(text, text);
        store->contactRecord_updateFavouriteContact(text, true);
        auto row = store->fetchContactRecord(text);
        EXPECT_EQ(row->number(), text);
        EXPECT_EQ(row->profileName(), text);
        EXPECT_EQ(row->statusMessage(), text);
        EXPECT_EQ(row->profileImageKey(), text);
        EXPECT_EQ(row->mobileNumber(), text);
        EXPECT_EQ(row->email(), text);
        EXPECT_EQ(row->favouriteName(), text);
        EXPECT_EQ(store->getUserStatusForNumber(text), text);
        EXPECT_EQ(store->getFavouriteNameForNumber(text), text);
        EXPECT_EQ(store->fetchContactNameBySipusernameRecord(text)->number(), text);
        EXPECT_TRUE(store->isContactSaved(text));
        EXPECT_TRUE(store->isFavouriteContact(text));
        store->contactRecord_updateBlockedStatus(text, 1);
        // Blocking puts a "+" in front, so the entry has to be looked up in that form.
        EXPECT_TRUE(store->isContactBlocked("+" + text));
        store->contactRecord_updateBlockedStatus(text, 0);
        // The second way of inserting is tried with a prefix, which keeps its row apart from the
        // one still stored under the bare text.
        store->addContactRecord_name("+b" + text, text);
        EXPECT_TRUE(store->isContactSaved("+b" + text));
        store->deleteContactRecord(text);
        store->deleteContactRecord("+b" + text);
        EXPECT_FALSE(store->isContactSaved(text));
        ++i;
    }
    EXPECT_EQ(store->getAllContactsNumbers().size(), 1u) << "only the sentinel is left";
    // The count above shows that the row was not deleted; the empty name shows that no update
    // reached it.
    EXPECT_EQ(store->fetchContactRecord("+sentinel")->profileName(), "");
}

TEST_F(ContactsTableTest, FrequentNumbersAndViewedCalls) {
    RawDb raw(dbPath());
    // (number, record type, status): +1 has 3 rows, +2 has 2, +3 has 1.
    raw.exec(
        "INSERT INTO history (remoteNumber, recordType, status, messageID) VALUES "
        "('+1', 0, 4, 'a'), ('+1', 1, 5, 'b'), ('+1', 3, 4, 'c'), ('+2', 2, 5, 'd'), "
        "('+2', 0, 3, 'e'), ('+3', 12, 4, 'f')");
    // Numbers are ranked by how many history rows they have, so "+1" with three comes before "+2"
    // with two, and "+3" with one falls outside the limit.
    EXPECT_EQ(store->getFrequentlyUsedContactsWithLimit(2), (std::vector<std::string>{"+1", "+2"}));
    EXPECT_TRUE(store->getFrequentlyUsedContactsWithLimit(0).empty());
    // A negative limit means no limit, as in SQLite, while 0 gives an empty list.
    EXPECT_EQ(store->getFrequentlyUsedContactsWithLimit(-1).size(), 3u);

    // Despite its name the call is made for its effect on history. Rows "a" and "b", of types 0
    // and 1 with status 4 and 5, move to 6; "c" has the same number but type 3 and keeps its 4.
    store->getAllContactsNumbersForNumber("+1");
    // Received or unread call rows become viewed; the chat row and other numbers stay.
    EXPECT_EQ(raw.rows("SELECT messageID, status FROM history ORDER BY messageID"),
              (std::vector<std::string>{"a|6", "b|6", "c|4", "d|5", "e|3", "f|4"}));
}

// The directory is held weakly and handed out, never called, by the store.
TEST_F(ContactsTableTest, ContactDirectoryIsHeldWeakly) {
    // A minimal directory: the test only compares pointers and does not call either lookup.
    struct Directory final : ContactDirectory {
        std::shared_ptr<YXContact> lookupContactsByNumber(std::string_view) override {
            return std::make_shared<YXContact>();
        }
        std::shared_ptr<YXGroup> lookupGroupsByID(std::string_view) override { return nullptr; }
    };
    EXPECT_EQ(store->contactDirectory(), nullptr);
    auto dir = std::make_shared<Directory>();
    // The store does not keep the directory alive, so whoever sets it has to own it for as long as
    // lookups are wanted.
    store->setContactDirectory(dir);
    EXPECT_EQ(store->contactDirectory(), dir);
    // This drops the last owning pointer. The store then answers with null instead of a dangling
    // directory, so users of contactDirectory() must check the result.
    dir.reset();
    EXPECT_EQ(store->contactDirectory(), nullptr);
}

}  // namespace
}  // namespace yx::store::test
