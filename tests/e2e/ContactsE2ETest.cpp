// The address book end to end: a client reads a vCard folder (named by the
// configuration, with the address book on), its numbers reach the service,
// discovery marks the relay's users as app users, and the folder is followed
// while the client runs; a folder that cannot be read removes nothing.

#include "RelayFixture.h"
#include "support/ChatClientProcess.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using namespace std::chrono_literals;

// Address-book changes are read at most once in this window (on the client's clock).
constexpr std::int64_t kChangeWindowMs = 18'000;

void writeCard(const std::filesystem::path& file, const std::string& name, const std::string& tel) {
    std::ofstream(file, std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" << name << "\r\nFN:" << name << "\r\nTEL:" << tel
        << "\r\nEND:VCARD\r\n";
}

class ContactsE2ETest : public RelayFixture {
  protected:
    ContactsE2ETest() : RelayFixture("yx-contacts-e2e") {
        relay_.account().addAccount(kA, "pw-a");
        relay_.account().addAccount(kB, "pw-b");
        std::filesystem::create_directories(book_);
    }

    // A on a clock the test moves, reading the folder.
    std::unique_ptr<ChatClientProcess> startA() {
        auto o = clientOptions(kA, "pw-a");
        o.manualClock = true;
        o.addressBook = book_;
        return startLoggedIn(std::move(o));
    }

    // Runs `change` on the folder, waits until A has seen it, and moves A's clock
    // past the change window so that the re-read is due.
    bool changeFolder(ChatClientProcess& a, const std::function<void()>& change) {
        const std::size_t from = a.lineCount();
        change();
        if (!a.waitFor(ChatClientProcess::notification("CNContactStoreDidChangeNotification"),
                       from))
            return false;
        return a.call({{"cmd", "clock"}, {"advanceMs", kChangeWindowMs}}).has_value();
    }

    std::vector<std::string> atService() { return relay_.account().addressBook(kA); }
    bool serviceHas(const std::string& number) {
        const auto book = atService();
        return std::find(book.begin(), book.end(), number) != book.end();
    }
    std::size_t framesOfKind(std::int32_t kind) const {
        const auto frames = relay_.framesFrom(kA);
        return static_cast<std::size_t>(std::count_if(
            frames.begin(), frames.end(), [kind](const auto& f) { return f.kind == kind; }));
    }

    std::filesystem::path book_ = dir_.path() / "book";
};

TEST_F(ContactsE2ETest, AFolderIsImportedSyncedDiscoveredAndFollowedWhileRunning) {
    writeCard(book_ / "bob.vcf", "Bob", "+15550002");  // B, a user of the service
    writeCard(book_ / "carol.vcf", "Carol", "+15550003");
    auto a = startA();

    // Import, sync (19) and discovery (21 -> 22) after the login.
    ASSERT_TRUE(a->waitFor(ChatClientProcess::notification("ContactSyncCompletedNotification"), 0,
                           kEventBound));
    EXPECT_EQ(atService(), (std::vector<std::string>{"+15550002", "+15550003"}));
    const auto apps = a->call({{"cmd", "contacts"}, {"all", false}});
    ASSERT_TRUE(apps);
    ASSERT_EQ((*apps)["contacts"].size(), 1u) << apps->dump();
    const Line bob = (*apps)["contacts"][0];
    EXPECT_EQ(bob.value("name", ""), "Bob");
    EXPECT_EQ(bob["numbers"][0].value("number", ""), "+15550002");
    EXPECT_EQ(bob["numbers"][0].value("contactStatus", -1), 1) << "an app user";

    // A card added while A runs reaches the service.
    ASSERT_TRUE(changeFolder(*a, [&] { writeCard(book_ / "dave.vcf", "Dave", "+15550004"); }));
    EXPECT_TRUE(waitUntil([&] { return serviceHas("+15550004"); }, kEventBound)) << "Dave";

    // A card removed is removed at the service.
    ASSERT_TRUE(changeFolder(*a, [&] { std::filesystem::remove(book_ / "carol.vcf"); }));
    EXPECT_TRUE(waitUntil([&] { return !serviceHas("+15550003"); }, kEventBound)) << "Carol";
    EXPECT_EQ(framesOfKind(25), 1u);

    // A folder that cannot be read whole (a card file that is no file) removes
    // nothing, though Bob's card is gone from it too.
    ASSERT_TRUE(changeFolder(*a, [&] {
        std::filesystem::create_directory(book_ / "broken.vcf");
        std::filesystem::remove(book_ / "bob.vcf");
    }));
    ASSERT_TRUE(a->waitFor(ChatClientProcess::notification("ContactSyncFailedNotification"), 0,
                           kEventBound));
    EXPECT_TRUE(serviceHas("+15550002"));
    EXPECT_TRUE(serviceHas("+15550004"));
    EXPECT_EQ(framesOfKind(25), 1u) << "no deletion was sent";
    const auto listed = a->call({{"cmd", "contacts"}, {"all", true}});
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["contacts"].size(), 2u)
        << "the list read before stands: " << listed->dump();
}

// Another account on the same device: A imports and syncs, logs out, and B logs
// in with the same documents folder and address book. B's numbers reach the
// service under B, B's discovery runs, B's groups are pulled, and nothing of
// A's (marks, groups) is left.
TEST_F(ContactsE2ETest, AnotherAccountOnTheDeviceImportsSyncsAndPullsItsOwnGroups) {
    relay_.setGroup({"g-a", {kA, kC}, {kA}, "A's"});
    relay_.setGroup({"g-b", {kB, kC}, {kB}, "B's"});
    writeCard(book_ / "carol.vcf", "Carol", "+15550003");  // no user of the service yet
    writeCard(book_ / "dan.vcf", "Dan", "+15550004");
    auto groupIds = [](ChatClientProcess& c) {
        std::vector<std::string> ids;
        if (const auto r = c.call({{"cmd", "groups"}}))
            for (const auto& g : (*r)["groups"]) ids.push_back(g.value("id", ""));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto carolStatus = [](ChatClientProcess& c) {
        const auto r = c.call({{"cmd", "contacts"}, {"all", true}});
        if (r)
            for (const auto& contact : (*r)["contacts"])
                if (contact.value("name", "") == "Carol")
                    return contact["numbers"][0].value("contactStatus", -1);
        return -1;
    };

    auto options = clientOptions(kA, "pw-a");
    options.addressBook = book_;
    const auto documents = options.documents;
    {
        auto a = startLoggedIn(options);
        ASSERT_TRUE(a->waitFor(ChatClientProcess::notification("ContactSyncCompletedNotification"),
                               0, kEventBound));
        EXPECT_EQ(atService(), (std::vector<std::string>{"+15550003", "+15550004"}));
        EXPECT_EQ(carolStatus(*a), 2) << "not a user when A asked";
        EXPECT_TRUE(waitUntil([&] { return groupIds(*a) == std::vector<std::string>{"g-a"}; },
                              kEventBound));
        ASSERT_TRUE(a->call({{"cmd", "logout"}}));
    }
    relay_.account().addAccount(kC, "pw-c");  // Carol becomes a user

    auto bOptions = clientOptions(kB, "pw-b");
    bOptions.addressBook = book_;
    bOptions.documents = documents;  // the same device
    auto b = startLoggedIn(bOptions);
    ASSERT_TRUE(b->waitFor(ChatClientProcess::notification("ContactSyncCompletedNotification"), 0,
                           kEventBound));
    EXPECT_TRUE(sentKind(kB, quelnet::E_ADD_NUM_RQT)) << "B's contacts synced";
    EXPECT_TRUE(sentKind(kB, quelnet::E_IS_APP_CONTACT_RQT)) << "B's discovery";
    EXPECT_TRUE(sentKind(kB, quelnet::E_PULL_MY_GROUP_LIST_RQT)) << "B's groups pulled";
    EXPECT_TRUE(
        waitUntil([&] { return groupIds(*b) == std::vector<std::string>{"g-b"}; }, kEventBound))
        << "only B's groups";
    EXPECT_TRUE(waitUntil([&] { return carolStatus(*b) == 1; }, kEventBound))
        << "B's own discovery, not A's mark";
}

}  // namespace
}  // namespace yx::test
