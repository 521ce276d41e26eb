// The contact list and the contacts table under several threads at once.

#include <YXContact.h>
#include <YXHistoryIndex.h>

#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include "contacts/ContactStoreFixture.h"
#include "store/ContactDirectory.h"
#include "support/WaitUntil.h"

namespace yx::contacts::test {
namespace {

// Sets the store and its database against extra threads that read or write at the same moment,
// then checks the end state or a count of wrong reads. The address book is filled before the store
// is made, because making it starts the import. Atomics steer the extra threads and carry their
// results, and each test joins its threads before its final checks. People are generated from an
// index, so a test can work out a name or number without keeping a list.
class ContactStoreConcurrencyTest : public ContactStoreFixture {
  protected:
    void SetUp() override {
        ContactStoreFixture::SetUp();
        config->setNativeContactsEnabled(true);
        config->setDisableContactValidation(true);  // keeps the run short
        book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    }
    // Index 299 gives id299, P299 and +16502000299. Adding to 2000000 keeps the last part at seven
    // digits, so numbers have equal length and differ for each index.
    static std::vector<YXAddressBookContact> people(int count, int first = 0) {
        std::vector<YXAddressBookContact> out;
        for (int i = first; i < first + count; ++i) {
            out.push_back(person("id" + std::to_string(i), "P" + std::to_string(i),
                                 {"+1650" + std::to_string(2000000 + i)}));
        }
        return out;
    }
};

// The two writers use separate number ranges, "+1650..." and "other-...", so the table must end
// with 300 + 100 = 400 rows and any shortfall is a lost row.
TEST_F(ContactStoreConcurrencyTest, ImportBatchRacingOtherTransactionsLosesNoRow) {
    constexpr int kImported = 300;
    constexpr int kOthers = 100;
    book->setContacts(people(kImported));
    std::atomic<bool> go{false};
    // Waits for the flag so that the time taken to start the thread does not eat up the overlap
    // with the import.
    std::thread other([&] {
        while (!go) std::this_thread::yield();
        // Another writer's transactions (inserts and batch updates) beside the import's.
        for (int i = 0; i < kOthers; i += 10) {
            // Ten rounds of ten rows, each an insert followed by a status update of the same
            // numbers; the last round covers other-90 to other-99.
            std::vector<std::shared_ptr<YXNumber>> rows;
            std::vector<std::string> numbers;
            for (int j = i; j < i + 10; ++j) {
                numbers.push_back("other-" + std::to_string(j));
                rows.push_back(row(numbers.back(), 1));
            }
            db->addMultipleContactRecords(rows);
            db->updateSyncStatusForNumbers_withStatus(numbers, YXContactSyncStatusSynced);
        }
    });
    go = true;
    makeStore();  // the import runs on the background queue
    // The counts below need both writers finished: join ends this thread, settle waits for the
    // store's own work.
    other.join();
    settle();
    EXPECT_EQ(db->getAllContactsNumbers().size(), static_cast<std::size_t>(kImported + kOthers));
    // The other writer's rows are in the table but not in the address book, so the list counts 300
    // and not 400.
    EXPECT_EQ(store->contactCount(), static_cast<std::size_t>(kImported));
    // Checks the last row of each writer: the batch update must have reached its own rows and left
    // the imported ones pending.
    EXPECT_EQ(db->fetchContactRecord("other-99")->syncStatus(), YXContactSyncStatusSynced);
    EXPECT_EQ(db->fetchContactRecord("+16502000299")->syncStatus(), YXContactSyncStatusPendingAdd);
}

TEST_F(ContactStoreConcurrencyTest, LookupsDuringImportsNeitherRaceNorDeadlock) {
    book->setContacts(people(400));
    makeStore();
    settle();
    ASSERT_EQ(store->contactCount(), 400u);

    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    // Each thread has its own list and directory pointer, so only the store and database are
    // shared. As 7 and 400 have no common factor, the step visits all 400 people before repeating:
    // from 1 it goes 8, 15, up to 393, then 0.
    auto reader = [&](int seed) {
        std::vector<std::shared_ptr<YXContact>> list;
        auto directory = db->contactDirectory();
        for (int i = seed; !stop; i = (i + 7) % 400) {
            const std::string n = "1650" + std::to_string(2000000 + i);
            if (auto c = store->lookupContactsByNumber(n)) {
                // These people have one number each, so 0 is the only index a lookup can rightly
                // give.
                EXPECT_EQ(c->referenceIndex(), 0);
                ++found;
            }
            if (directory) (void)directory->lookupContactsByNumber("+" + n);
            (void)store->lookupRecordID("id" + std::to_string(i));
            (void)store->getContactList_flag(list, i % 2 == 0);
            (void)db->fetchContactRecord("+" + n);
        }
    };
    std::thread a(reader, 1), b(reader, 2);
    // Imports (address-book changes), a pipeline and a reply's list patch meanwhile.
    for (int round = 0; round < 3; ++round) {
        // Nothing is waited for between these calls, so their work overlaps with the readers and
        // with each other.
        store->fetchNativeContacts();
        store->doDBUpdateAndServerSyncInBackground();
        store->onUserJoinedRequest({{kQZPhoneNumbers, "+16502000001"}});
        store->refreshAppUserStatus();
        store->refreshContactWithNumber("+16502000002");
    }
    // Drains inside the condition so queued work goes on while waiting. It must not be an
    // assertion: returning here with the threads unjoined would end the whole program.
    EXPECT_TRUE(yx::test::waitUntil([&] {
        drain();
        return found.load() > 50;
    }));
    stop = true;
    a.join();
    b.join();
    settle();
    // The same book was imported again in every round, so a higher count would mean duplicates.
    EXPECT_EQ(store->contactCount(), 400u);
}

// The host reads contacts it was handed (lookups, the local store's directory,
// ones held from before) on its own thread, without any lock of the store, while the link's
// thread applies profile pushes, picture downloads and join pushes to them.
TEST_F(ContactStoreConcurrencyTest, HandedOutContactsReadWhileProfilesAndJoinsPatchThem) {
    constexpr int kPeople = 40;
    constexpr int kRounds = 30;
    book->setContacts(people(kPeople));
    makeStore();
    settle();
    ASSERT_EQ(store->contactCount(), static_cast<std::size_t>(kPeople));
    auto number = [](int i) { return "+1650" + std::to_string(2000000 + i); };
    std::vector<std::shared_ptr<YXContact>> held;
    // Taken before any push, so these contacts have no profile name yet; the last check relies on
    // that.
    for (int i = 0; i < kPeople; ++i) held.push_back(store->lookupContactsByNumber(number(i)));

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> wrong{0};
    // An unset value passes; otherwise the text must match one candidate in full, so a
    // half-written string counts as wrong.
    auto oneOf = [](const std::optional<std::string>& v, std::initializer_list<const char*> ok) {
        if (!v) return true;
        for (const char* o : ok)
            if (*v == o) return true;
        return false;
    };
    auto read = [&](const YXContact& c) {
        if (c.name().value_or("").rfind('P', 0) != 0) ++wrong;  // the book's "P<index>"
        for (const auto& n : c.numbers()) {
            const std::string text = n->number().value_or("");
            // "+1650" is five characters and the index part seven, which makes 12.
            if (text.rfind("+1650", 0) != 0 || text.size() != 12) ++wrong;
            if (!oneOf(n->profileName(), {"", "Ann", "Bea"})) ++wrong;
            if (!oneOf(n->statusMessage(), {"", "at work", "asleep"})) ++wrong;
            const auto status = n->contactStatus();
            if (status < 0 || status > 2) ++wrong;
            (void)n->profilePhotoPath().value_or("").size();
            (void)n->downloadStatus();
        }
        ++reads;
    };
    // Reads each person up to three ways: a fresh lookup, the database's directory if there is
    // one, and the contact held from before.
    std::thread host([&] {
        auto directory = db->contactDirectory();
        for (int i = 0; !stop; i = (i + 1) % kPeople) {
            if (auto c = store->lookupContactsByNumber(number(i))) read(*c);
            if (directory) {
                if (auto c = directory->lookupContactsByNumber(number(i))) read(*c);
            }
            read(*held[static_cast<std::size_t>(i)]);
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        // Each round takes every fourth person, ten in all: round 1 takes 1, 5, up to 37. Four
        // rounds reach all 40, so by the end everyone has had a join push.
        for (int i = round % 4; i < kPeople; i += 4) {
            const bool even = (round + i) % 2 == 0;
            // Indexes stay below 100, so the ids never repeat: round 3, person 7 gives 307.
            store->onProfileUpdatedRequest(
                {{kQZTransactionId, std::uint64_t(round * 100 + i)},
                 {kQZRemoteNumber, number(i)},
                 {kQZProfileName, even ? "Ann" : "Bea"},
                 {kQZStatusMessage, even ? "at work" : "asleep"},
                 {kQZProfilePicture, "pic-" + std::to_string(round) + "-" + std::to_string(i)}});
            store->onUserJoinedRequest({{kQZPhoneNumbers, number(i)}});
        }
        downloads->finishAll(true);  // each refreshes its contact in the list
        store->refreshAppUserStatus();
    }
    EXPECT_TRUE(yx::test::waitUntil([&] { return reads.load() > 1000; }));
    stop = true;
    host.join();
    settle();
    EXPECT_EQ(wrong.load(), 0) << "of " << reads.load() << " reads";
    for (int i = 0; i < kPeople; ++i) {
        auto now = store->lookupContactsByNumber(number(i));
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->numbers().at(0)->contactStatus(), YXContactStatusAppUser);
        // Holds only if a push leaves handed-out contacts alone and puts its change in another
        // object.
        EXPECT_TRUE(
            held[static_cast<std::size_t>(i)]->numbers().at(0)->profileName().value_or("").empty())
            << "a contact handed out before the pushes keeps what it held";
    }
}

// A host holds a contact it found by its first number while the store builds
// chat lists, whose entries find the same contact by its second number (as
// the call list, receipts and group members do): every read of the held
// contact says the first number, and each entry says the second.
TEST_F(ContactStoreConcurrencyTest, AHeldContactKeepsTheNumberItWasFoundBy) {
    constexpr int kLists = 300;
    // One contact with two numbers: found by the first its reference index is 0, by the second it
    // is 1.
    book->setContacts({person("a", "Ann", {"+16502530001", "+16502530002"})});
    makeStore();
    settle();
    // Addressed to the second number, so the chat list entry must lead to the contact by index 1.
    ASSERT_TRUE(
        db->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "m1", "+16502530002", "hi", "", "2026-01-01 00:00:00.000", YXHistoryDirectionIncoming,
            4, 0));
    const auto held = store->lookupContactsByNumber("16502530001");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->referenceIndex(), 0);

    std::atomic<bool> done{false};
    std::atomic<int> entriesWrong{0};
    std::thread lists([&] {
        for (int i = 0; i < kLists; ++i) {
            std::vector<std::shared_ptr<YXHistoryIndex>> entries;
            db->getChatHistoryIndexRecords(entries);
            for (const auto& e : entries)
                if (!e->contact() || e->contact()->referenceIndex() != 1) ++entriesWrong;
            (void)store->lookupContactsByNumber("+16502530002");
        }
        // Set last, so the reading loop below runs for as long as lists are being built.
        done = true;
    });
    // Plain counters suffice, as only this thread touches them; entriesWrong is written by the
    // other thread and is therefore atomic.
    long reads = 0;
    long wrong = 0;
    while (!done.load()) {
        ++reads;
        if (held->referenceIndex() != 0) ++wrong;
    }
    lists.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
    // Checked once more after the join, which covers a change made after the loop's last read.
    EXPECT_EQ(held->referenceIndex(), 0);
    EXPECT_EQ(entriesWrong.load(), 0);
}

}  // namespace
}  // namespace yx::contacts::test
