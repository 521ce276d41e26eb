// Building the contact list: from the address book (import), from the table,
// the permission flows, address-book changes, and the list operations.

#include <YXContact.h>

#include <algorithm>

#include "contacts/ContactStoreFixture.h"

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

TEST_F(ContactStoreImportTest, PermissionFlows) {
    struct Case {
        const char* name;
        Status status;
        FakeAddressBook::Answer answer;
        std::int64_t grantAfterCreation;
        std::int64_t grantAfterPrompt;
        bool syncCompleted;  // "ContactSyncCompletedNotification" after the prompt
        bool imported;
    } cases[] = {
        {"authorised", Status::Authorized, FakeAddressBook::Answer::Grant, 1, 1, false, true},
        {"denied", Status::Denied, FakeAddressBook::Answer::Grant, 0, 0, true, false},
        {"restricted", Status::Restricted, FakeAddressBook::Answer::Grant, 0, 0, true, false},
        {"asked, granted", Status::NotDetermined, FakeAddressBook::Answer::Grant, 2, 1, false,
         true},
        {"asked, refused", Status::NotDetermined, FakeAddressBook::Answer::Refuse, 2, 0, true,
         false},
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
        makeStore();
        settle();
        EXPECT_EQ(store->grantStatus(), c.grantAfterCreation);
        store->promptContactAccess();
        settle();
        EXPECT_EQ(store->grantStatus(), c.grantAfterPrompt);
        EXPECT_EQ(store->isAccessGrantedForContacts(), c.grantAfterPrompt == 1);
        EXPECT_EQ(observed().size(), c.syncCompleted ? 1u : 0u);
        EXPECT_EQ(store->lookupContactsByNumber("+16502530001") != nullptr, c.imported);
    }
}

TEST_F(ContactStoreImportTest, NoAddressBookInstalledCountsAsRestricted) {
    book.reset();
    observe("ContactSyncCompletedNotification");
    makeStore();
    store->promptContactAccess();
    settle();
    EXPECT_EQ(store->grantStatus(), 0);
    EXPECT_EQ(observed().size(), 1u);
}

TEST_F(ContactStoreImportTest, ChangesInsideTheWindowGiveOneDeferredReread) {
    makeStore();
    settle();
    ASSERT_EQ(book->enumerations(), 1u);
    clientState = 4;
    center.post("AppStateNotification", nullptr, {{kANAppState, std::int32_t{4}}});
    settle();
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
    EXPECT_EQ(store->lookupContactsByNumber("+16502530001"), ann) << "the listed object";
    EXPECT_EQ(ann->referenceIndex(), 0);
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
