// Building the contact list: from the address book (import), from the table,
// the permission flows, address-book changes, and the list operations.

#include <YXContact.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <utility>

#include "contacts/ContactStoreFixture.h"
#include "contacts/VCardAddressBook.h"
#include "support/WithoutRoot.h"

namespace yx::contacts::test {
namespace {

using Status = YXAddressBookAuthorizationStatus;

class ContactStoreImportTest : public ContactStoreFixture {
  protected:
    void SetUp() override {
        ContactStoreFixture::SetUp();
        config->setNativeContactsEnabled(true);
        book->setStatus(Status::Authorized);
    }
    // The listed numbers of every listed contact, "name: n1 n2".
    std::vector<std::string> listing() {
        std::vector<std::shared_ptr<YXContact>> list;
        EXPECT_TRUE(store->getContactList_flag(list, true));
        std::vector<std::string> out;
        for (const auto& c : list) {
            std::string line = c->name().value_or("<nil>") + ":";
            for (const auto& n : c->numbers()) line += " " + n->number().value_or("<nil>");
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> tableNumbers() {
        std::vector<std::string> out;
        for (const auto& n : db->getAllContactsNumbers()) out.push_back(*n->number());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A store that has read the book once and whose client became active, so
    // that it follows the book's changes.
    void makeActiveStore() {
        makeStore();
        settle();
        ASSERT_EQ(book->enumerations(), 1u);
        clientState = 4;
        center.post("AppStateNotification", nullptr, {{kANAppState, std::int32_t{4}}});
        settle();
    }
};

TEST_F(ContactStoreImportTest, ImportNormalisesListsOnceAndStoresNewNumbers) {
    // A stored number keeps its columns and is not added again.
    db->addMultipleContactRecords({row("+16502530001")});
    db->contactRecord_updateContactStatus("+16502530001", YXContactStatusAppUser);
    db->contactRecord_updateName("+16502530001", "Stored Name");
    db->contactRecord_updateSyncStatus("+16502530001", YXContactSyncStatusSynced);

    book->setContacts({
        person("a", "Ann", {"(650) 253-0001", "919876543210"}),
        person("b", "Bob", {"650 253 0002", "+91 98765 43210"}),  // the second is Ann's
        person("c", "Cat", {"+919876543210"}),                    // only Ann's number
        person("d", "Dan", {}),                                   // no numbers at all
        person("e", "Eve", {"( - )", "+999 12"}),                 // skipped; kept stripped
    });
    book->setLabelText("mobile", std::nullopt);  // cannot be localised
    makeStore();
    settle();

    EXPECT_TRUE(store->contactReadCompleted());
    EXPECT_EQ(store->grantStatus(), 1);
    EXPECT_EQ(listing(), (std::vector<std::string>{"Ann: +16502530001 +919876543210",
                                                   "Bob: +16502530002", "Eve: +99912"}));
    auto ann = store->lookupContactsByNumber("+16502530001");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->recordID(), "a");
    EXPECT_EQ(ann->numbers()[0]->label(), "phone");
    EXPECT_EQ(ann->numbers()[0]->contactStatus(), YXContactStatusAppUser);
    EXPECT_EQ(ann->numbers()[0]->profileName(), "Stored Name");
    EXPECT_EQ(ann->numbers()[1]->contactStatus(), YXContactStatusUnknown);

    EXPECT_EQ(tableNumbers(), (std::vector<std::string>{"+16502530001", "+16502530002",
                                                        "+919876543210", "+99912"}));
    EXPECT_EQ(db->fetchContactRecord("+16502530001")->syncStatus(), YXContactSyncStatusSynced);
    EXPECT_EQ(db->fetchContactRecord("+16502530002")->syncStatus(), YXContactSyncStatusPendingAdd);
}

TEST_F(ContactStoreImportTest, ValidationOffKeepsTheStrippedText) {
    config->setDisableContactValidation(true);
    book->setContacts({person("a", "Ann", {"(650) 253-0001"})});
    makeStore();
    settle();
    EXPECT_EQ(listing(), std::vector<std::string>{"Ann: 6502530001"});
}

// The host's enumeration is host code: it may read the contact store itself,
// or wait for a thread that does. Neither may find the store's lock taken.
TEST_F(ContactStoreImportTest, AnEnumerationThatReadsTheStoreDoesNotDeadlock) {
    book->setContacts(
        {person("a", "Ann", {"(650) 253-0001"}), person("b", "Bob", {"650 253 0002"})});
    makeActiveStore();
    std::vector<bool> answered;
    std::vector<std::thread> readers;
    book->setVisitHook([&](std::size_t) {
        // On another thread that the enumeration waits for (bounded), then, once
        // that one got through, on this thread.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> read = done->get_future();
        readers.emplace_back([this, done] {
            std::vector<std::shared_ptr<YXContact>> list;
            (void)store->getContactList_flag(list, true);
            done->set_value();
        });
        const bool through = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        answered.push_back(through);
        if (through) answered.push_back(store->lookupContactsByNumber("+16502530009") == nullptr);
    });
    // An import of a store that exists (the first one runs while it is built),
    // long after that one, so that it runs at once.
    time->advance(std::chrono::seconds(60));
    book->fireChange();
    settle();
    for (auto& t : readers) t.join();
    EXPECT_EQ(answered, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"Ann: +16502530001", "Bob: +16502530002"}));
}

TEST_F(ContactStoreImportTest, DisabledAddressBookListsTheTable) {
    config->setNativeContactsEnabled(false);
    db->addMultipleContactRecords({row("+1"), row("+2", 1)});
    db->contactRecord_updateContactSipUsername("+2", "sip2");
    book->setContacts({person("a", "Ann", {"+16502530001"})});
    makeStore();  // loads synchronously
    EXPECT_TRUE(store->contactReadCompleted());
    auto list = listing();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{": +1", ": +2"}));
    EXPECT_EQ(store->lookupContactsByNumber("+2")->sipusername(), "sip2");
    EXPECT_EQ(book->enumerations(), 0u);
}

// A reload hands the list it replaces to the background queue, which frees
// it after the call; a contact or number a caller kept outlives both lists.
TEST_F(ContactStoreImportTest, AReloadFreesThePreviousListAfterItReturns) {
    config->setNativeContactsEnabled(false);
    db->addMultipleContactRecords({row("+15550001"), row("+15550002", 1)});
    db->contactRecord_updateContactSipUsername("+15550002", "sip-two-and-a-longer-name");
    makeStore();
    std::weak_ptr<YXNumber> listed = store->lookupContactsByNumber("+15550001")->numbers().at(0);
    const std::shared_ptr<YXContact> kept = store->lookupContactsByNumber("+15550002");
    ASSERT_FALSE(listed.expired());

    std::promise<void> go;
    background.post([ready = go.get_future().share()] { ready.wait(); });
    store->loadLocalContacts();
    EXPECT_FALSE(listed.expired()) << "freed inside the reload";
    go.set_value();
    drain();
    EXPECT_TRUE(listed.expired()) << "the previous list was not freed";

    store->loadLocalContacts();
    drain();
    ASSERT_EQ(kept->numbers().size(), 1u);
    EXPECT_EQ(kept->numbers()[0]->number(), "+15550002");
    EXPECT_EQ(kept->numbers()[0]->type(), 1);
    EXPECT_EQ(kept->sipusername(), "sip-two-and-a-longer-name");
    EXPECT_EQ(store->lookupContactsByNumber("+15550002")->numbers()[0]->sipusername(),
              "sip-two-and-a-longer-name");
}

TEST_F(ContactStoreImportTest, PermissionFlows) {
    // Nothing is synced without access, so the prompt never reports a completed
    // sync then: it reports the failure, with its reason.
    struct Case {
        const char* name;
        Status status;
        FakeAddressBook::Answer answer;
        std::int64_t grantAfterCreation;
        std::int64_t grantAfterPrompt;
        const char* failure;  // the reason of "ContactSyncFailedNotification", if posted
        bool imported;
    } cases[] = {
        {"authorised", Status::Authorized, FakeAddressBook::Answer::Grant, 1, 1, nullptr, true},
        {"denied", Status::Denied, FakeAddressBook::Answer::Grant, 0, 0,
         "Address book access denied", false},
        {"restricted", Status::Restricted, FakeAddressBook::Answer::Grant, 0, 0,
         "Address book access restricted", false},
        {"asked, granted", Status::NotDetermined, FakeAddressBook::Answer::Grant, 2, 1, nullptr,
         true},
        {"asked, refused", Status::NotDetermined, FakeAddressBook::Answer::Refuse, 2, 0,
         "Address book access refused", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tokens.clear();
        clearNotes();
        drain();
        store.reset();
        book = std::make_shared<FakeAddressBook>();
        book->setStatus(c.status);
        book->setAnswer(c.answer);
        book->setContacts({person("a", "Ann", {"+16502530001"})});
        observe("ContactSyncCompletedNotification");
        std::vector<std::string> reasons;
        tokens.emplace_back(
            center,
            center.addObserver(
                "ContactSyncFailedNotification", [&](const platform::Notification& n) {
                    reasons.push_back(yx::getString(n.userInfo, kQZReasonPhrase).value_or("?"));
                }));
        makeStore();
        settle();
        EXPECT_EQ(store->grantStatus(), c.grantAfterCreation);
        EXPECT_TRUE(reasons.empty()) << "the silent check at creation reports nothing";
        store->promptContactAccess();
        settle();
        EXPECT_EQ(store->grantStatus(), c.grantAfterPrompt);
        EXPECT_EQ(store->isAccessGrantedForContacts(), c.grantAfterPrompt == 1);
        EXPECT_TRUE(observed().empty()) << "no sync ran (the client is not active)";
        EXPECT_EQ(reasons,
                  c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{});
        EXPECT_EQ(store->lookupContactsByNumber("+16502530001") != nullptr, c.imported);
    }
}

TEST_F(ContactStoreImportTest, NoAddressBookInstalledCountsAsRestricted) {
    book.reset();
    observe("ContactSyncCompletedNotification");
    observe("ContactSyncFailedNotification");
    makeStore();
    store->promptContactAccess();
    settle();
    EXPECT_EQ(store->grantStatus(), 0);
    EXPECT_EQ(observed(), std::vector<std::string>{"ContactSyncFailedNotification"});
}

TEST_F(ContactStoreImportTest, APromptWithAccessReportsCompletionOnlyAfterTheSync) {
    book->setContacts({person("a", "Ann", {"+16502530001"})});
    makeStore();
    settle();
    clientState = 4;
    observe("ContactSyncCompletedNotification");
    observe("ContactSyncFailedNotification");
    store->promptContactAccess();
    settle();
    EXPECT_TRUE(observed().empty()) << "discovery asked and is waiting for its answer";
    auto asks = sentOfKind(21);
    ASSERT_EQ(asks.size(), 1u);
    store->onContactResponse(replyTo(asks[0], 22, 1));
    settle();
    EXPECT_EQ(observed(), std::vector<std::string>{"ContactSyncCompletedNotification"});
}

// Another account signs in on this device and the client wipes the tables: the
// list drops the previous account's marks, and the address book is imported and
// synced again for the new account once the client turns active.
TEST_F(ContactStoreImportTest, AnotherAccountStartsTheListOverAndSyncsAgain) {
    const std::string ann = "+16502530001", bob = "+16502530002";
    book->setContacts({person("a", "Ann", {ann}), person("b", "Bob", {bob})});
    makeStore();
    settle();
    clientState = 4;
    store->doDBUpdateAndServerSyncInBackground();
    settle();
    // The first account's discovery: Ann is a user, with a profile and a group.
    auto asks = sentOfKind(21);
    ASSERT_EQ(asks.size(), 1u);
    YXResponse users = replyTo(asks[0], 22, 1);
    users[kQZPhoneNumbers] = yx::List{yx::Value(ann)};
    users[kQZList] = yx::List{yx::Value(yx::Dictionary{{kQZProfileName, "Ann A"}})};
    store->onContactResponse(users);
    ASSERT_TRUE(db->addGroup_withName_description_andPhoto("G-first", "first's", "", ""));
    store->loadGroups();
    settle();
    ASSERT_EQ(store->lookupContactsByNumber(ann)->numbers()[0]->contactStatus(),
              YXContactStatusAppUser);
    ASSERT_NE(store->lookupGroupsByID("G-first"), nullptr);
    clearSent();
    observe("ContactSyncCompletedNotification");

    // The second account's login: the client wipes, then turns active.
    clientState = 3;
    db->deleteAll();
    ContactStoreFactory::startOver(*store);
    drain();  // the import ends before the client is active: the state change syncs
    const int pullsBefore = groupPulls.load();
    clientState = 4;
    center.post("AppStateNotification", nullptr, {{kANAppState, std::int32_t{4}}});
    settle();

    for (const auto& n : {ann, bob}) {
        SCOPED_TRACE(n);
        auto c = store->lookupContactsByNumber(n);
        ASSERT_NE(c, nullptr) << "imported again";
        EXPECT_EQ(c->numbers()[0]->contactStatus(), YXContactStatusUnknown);
        EXPECT_FALSE(c->numbers()[0]->profileName().value_or("").size());
        ASSERT_NE(db->fetchContactRecord(n), nullptr) << "stored again";
    }
    EXPECT_EQ(store->lookupGroupsByID("G-first"), nullptr);
    EXPECT_EQ(groupPulls.load(), pullsBefore + 1);
    auto adds = sentOfKind(19);
    ASSERT_EQ(adds.size(), 1u) << "one sync, at the import's end";
    EXPECT_EQ(strings(adds[0], kQZPhoneNumbers), (std::vector<std::string>{ann, bob}));
    asks = sentOfKind(21);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(strings(asks[0], kQZPhoneNumbers), (std::vector<std::string>{ann, bob}));
    EXPECT_TRUE(observed().empty()) << "completion waits for the new discovery's answer";
    store->onContactResponse(replyTo(asks[0], 22, 1));
    settle();
    EXPECT_EQ(observed(), std::vector<std::string>{"ContactSyncCompletedNotification"});
}

// A real address book over vCard files: a read that fails must not pass for
// an empty book, or the sync would delete every number at the service.
class ContactStoreVCardImportTest : public ContactStoreImportTest {
  protected:
    static std::string card(const std::string& uid, const std::string& tel) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + uid + "\r\nTEL:" + tel +
               "\r\nEND:VCARD\r\n";
    }
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // Imports `path` with the client active: the first read lists Ann and Bob
    // and their numbers go to the service.
    void importActive(const std::filesystem::path& path) {
        addressBook = std::make_shared<yx::VCardAddressBook>(path);
        makeStore();
        settle();
        ASSERT_EQ(store->contactCount(), 2u);
        clientState = 4;
        store->fetchNativeContacts();
        settle();
        ASSERT_EQ(sentOfKind(19).size(), 1u);
        ASSERT_TRUE(sentOfKind(25).empty());
        clearSent();
        clearNotes();
    }
    std::int64_t syncStatus(const std::string& number) {
        auto row = db->fetchContactRecord(number);
        return row ? row->syncStatus() : -1;
    }
    const std::string ann = "+16502530001";
    const std::string bob = "+16502530002";
};

TEST_F(ContactStoreVCardImportTest, AFailedReadKeepsTheListAndRemovesNothing) {
    YX_RUN_WITHOUT_ROOT();  // the rows without read permission need modes that hold
    struct Case {
        const char* name;
        bool folderBook;
        // Breaks the book at `path` (Bob's card is gone from what a read would see).
        std::function<void(const std::filesystem::path& path)> breakIt;
    } cases[] = {
        {"a card file that is no file", true,
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p / "bob.vcf");
             std::filesystem::create_directory(p / "broken.vcf");
         }},
        {"a card file without read permission", true,
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p / "bob.vcf");
             write(p / "locked.vcf", card("c", "+16502530003"));
             chmod((p / "locked.vcf").c_str(), 0);
         }},
        {"a folder that went away", true,
         [](const std::filesystem::path& p) {
             std::filesystem::rename(p, p.parent_path() / "elsewhere");
         }},
        {"a folder without read permission", true,
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p / "bob.vcf");
             chmod(p.c_str(), 0);
         }},
        {"a book file replaced by a folder", false,
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yx::test::TempDir where("yx-vcard-import");
        const auto path = c.folderBook ? where / "book" : where / "book.vcf";
        if (c.folderBook) {
            std::filesystem::create_directory(path);
            write(path / "ann.vcf", card("a", ann));
            write(path / "bob.vcf", card("b", bob));
        } else {
            write(path, card("a", ann) + card("b", bob));
        }
        importActive(path);
        observe("ContactSyncFailedNotification");

        c.breakIt(path);
        store->fetchNativeContacts();
        settle();
        EXPECT_TRUE(sentOfKind(25).empty()) << "nothing is deleted at the service";
        EXPECT_TRUE(sentOfKind(19).empty() && sentOfKind(21).empty()) << "no sync runs";
        EXPECT_NE(syncStatus(bob), YXContactSyncStatusPendingDelete);
        EXPECT_NE(store->lookupContactsByNumber(bob), nullptr) << "the previous list stands";
        EXPECT_TRUE(store->contactReadCompleted());
        EXPECT_EQ(observed(), std::vector<std::string>{"ContactSyncFailedNotification"});

        chmod(path.c_str(), 0700);
        store.reset();
        drain();
        tokens.clear();
        addressBook.reset();
        clientState = 0;
        clearSent();
        for (const auto& n : {ann, bob, std::string("+16502530003")}) db->deleteContactRecord(n);
    }
}

TEST_F(ContactStoreVCardImportTest, ABookThatEmptiesRemovesItsNumbers) {
    yx::test::TempDir where("yx-vcard-import");
    const auto path = where / "book";
    std::filesystem::create_directory(path);
    write(path / "ann.vcf", card("a", ann));
    write(path / "bob.vcf", card("b", bob));
    importActive(path);

    std::filesystem::remove(path / "bob.vcf");
    store->fetchNativeContacts();
    settle();
    auto deletions = sentOfKind(25);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(yx::getString(deletions[0], kQZPhoneNumbers), bob);

    clearSent();
    std::filesystem::remove(path / "ann.vcf");
    store->fetchNativeContacts();
    settle();
    EXPECT_EQ(store->contactCount(), 0u);
    EXPECT_EQ(sentOfKind(25).size(), 2u) << "Bob's deletion is unanswered and goes again";
    EXPECT_EQ(syncStatus(ann), YXContactSyncStatusPendingDelete);
}

TEST_F(ContactStoreImportTest, AnImportWithoutABookRemovesNothing) {
    db->addMultipleContactRecords({row("+16502530001")});
    book.reset();
    makeStore();
    clientState = 4;
    store->fetchNativeContacts();
    settle();
    EXPECT_TRUE(sentOfKind(25).empty());
    EXPECT_EQ(db->fetchContactRecord("+16502530001")->syncStatus(), YXContactSyncStatusPendingAdd);
}

TEST_F(ContactStoreImportTest, ChangesInsideTheWindowGiveOneDeferredReread) {
    ASSERT_NO_FATAL_FAILURE(makeActiveStore());
    const auto reads = [&] {
        settle();
        return book->enumerations();
    };
    // t = 5 s and 10 s after creation: both inside the window.
    time->advance(std::chrono::seconds(5));
    book->fireChange();
    EXPECT_EQ(reads(), 1u);
    time->advance(std::chrono::seconds(5));
    book->fireChange();
    EXPECT_EQ(reads(), 1u);
    // One re-read at the window's end (18 s), not two.
    time->advance(std::chrono::seconds(7));
    EXPECT_EQ(reads(), 1u);
    time->advance(std::chrono::seconds(1));
    EXPECT_EQ(reads(), 2u);
    time->advance(std::chrono::seconds(60));
    EXPECT_EQ(reads(), 2u);
    // Long after the last re-read: at once.
    book->fireChange();
    EXPECT_EQ(reads(), 3u);
}

// A manual clock that moves by a set step right after its next reading, as a
// clock stepped by another thread between two readings of the store would.
class StepAfterNextReading final : public yx::platform::TimeSource {
  public:
    yx::platform::TimePoint now() const override {
        std::lock_guard lock(mutex_);
        const auto t = now_;
        now_ += std::exchange(step_, yx::platform::Duration::zero());
        return t;
    }
    bool isManual() const override { return true; }
    void advance(yx::platform::Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    void stepAfterNextReading(yx::platform::Duration d) {
        std::lock_guard lock(mutex_);
        step_ = d;
    }

  private:
    mutable std::mutex mutex_;
    mutable yx::platform::TimePoint now_ = yx::platform::TimePoint{} + std::chrono::hours(1);
    mutable yx::platform::Duration step_{};
};

// The host hears of a change before the store does and steps the clock to the
// window's end from another thread, which lands just after the store has read
// the clock for that change: the deferred re-read is due at the window's end
// all the same, not one step later.
TEST_F(ContactStoreImportTest, ADeferredRereadFallsDueAtTheWindowsEndThoughTheClockMovesMeanwhile) {
    const auto clock = std::make_shared<StepAfterNextReading>();
    otherLoop = std::make_unique<yx::platform::RunLoop>("test-stepped", clock);
    yx::platform::ScopedObserver host(
        center, center.addObserver("CNContactStoreDidChangeNotification",
                                   [&](const yx::platform::Notification&) {
                                       clock->stepAfterNextReading(std::chrono::seconds(13));
                                   }));
    ASSERT_NO_FATAL_FAILURE(makeActiveStore());
    clock->advance(std::chrono::seconds(5));
    book->fireChange();
    settle();
    EXPECT_EQ(book->enumerations(), 2u) << "re-read at 18 s, where the clock stands";
}

TEST_F(ContactStoreImportTest, ChangesAreIgnoredUntilTheClientIsActive) {
    makeStore();
    settle();
    time->advance(std::chrono::seconds(60));
    book->fireChange();
    settle();
    EXPECT_EQ(book->enumerations(), 1u);
}

TEST_F(ContactStoreImportTest, LookupsAndListCopies) {
    book->setContacts({
        person("a", "Ann", {"+16502530001", "+16502530002"}),
        person("b", "Bob", {"+16502530003"}),
    });
    makeStore();
    settle();

    // Without "+" the "+" form is found, and the index says which number.
    auto ann = store->lookupContactsByNumber("16502530002");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->referenceIndex(), 1);
    // Each look-up hands out its own light copy: the first keeps its index.
    auto annFirst = store->lookupContactsByNumber("+16502530001");
    ASSERT_NE(annFirst, nullptr);
    EXPECT_NE(annFirst, ann);
    EXPECT_EQ(annFirst->numbers(), ann->numbers()) << "the listed number objects, shared";
    EXPECT_EQ(annFirst->referenceIndex(), 0);
    EXPECT_EQ(ann->referenceIndex(), 1);
    EXPECT_EQ(store->lookupContactsByNumber("1+6502530001"), nullptr) << "no second '+'";
    EXPECT_EQ(store->lookupContactsByNumber(""), nullptr);
    EXPECT_EQ(store->lookupRecordID("b"), 1);
    EXPECT_EQ(store->lookupRecordID("zz"), -1);

    // App users only: Ann through her second number; copies own their numbers.
    db->updateContactStatusForNumbers_withStatus({"+16502530002"}, YXContactStatusAppUser);
    store->refreshAppUserStatus();
    std::vector<std::shared_ptr<YXContact>> apps;
    EXPECT_TRUE(store->getContactList_flag(apps, false));
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]->recordID(), "a");
    EXPECT_NE(apps[0]->numbers()[0], ann->numbers()[0]);
    EXPECT_EQ(apps[0]->referenceIndex(), 0);
    apps[0]->numbers()[0]->setProfileName("changed in the copy");
    EXPECT_NE(ann->numbers()[0]->profileName(), "changed in the copy");

    std::vector<std::shared_ptr<YXContact>> favourites{nullptr};
    EXPECT_TRUE(store->getfavouriteContactList(favourites));
    EXPECT_TRUE(favourites.empty()) << "the import never sets the mark";
}

TEST_F(ContactStoreImportTest, AddByIdListsStoresAndAsksOnce) {
    config->setNativeContactsEnabled(false);
    makeStore();
    pump();  // the load's own notification
    observe("ReloadContactsNotification");
    store->addContactWithID_sipUsername_mobNumber_email("user-7", "sip7", "+15550107", "u@x");
    store->addContactWithID("user-7");
    settle();

    auto c = store->lookupContactsByNumber("user-7");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sipusername(), "sip7");
    EXPECT_EQ(c->numbers()[0]->label(), "custom");
    auto r = db->fetchContactRecord("user-7");
    EXPECT_EQ(r->type(), 1);
    EXPECT_EQ(r->mobileNumber(), "+15550107");
    EXPECT_EQ(r->email(), "u@x");
    EXPECT_EQ(db->getAllContactsNumbers()[0]->sipusername(), "sip7");
    EXPECT_EQ(store->contactCount(), 1u);
    EXPECT_EQ(observed().size(), 1u);

    auto adds = sentOfKind(19);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(strings(adds[0], kQZPhoneNumbers), std::vector<std::string>{"user-7"});
    EXPECT_EQ(yx::find(adds[0], kQZContactTypes)->listPtr()->at(0), yx::Value(1));
    auto asks = sentOfKind(21);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(yx::find(asks[0], kQZBrandPin), nullptr) << "the single form carries no PIN";
}

}  // namespace
}  // namespace yx::contacts::test
