// What a host reaches through the public headers alone, around the shared
// client's build: the shared session controller, SMS sessions and channel
// manager (none before the build, one after), and the address book the
// contact store reads (the host's own, else the configured vCard folder).

#include <ChannelManager.h>
#include <YXAddressBook.h>
#include <YXApplication.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXSessionController.h>
#include <YXSettings.h>
#include <YXSms.h>
#include <yx/Platform.h>

#include "config/MemoryDefaults.h"
#include "config/PropertyList.h"
#include "config/SecretStore.h"
#include "support/FakeAddressBook.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fstream>

namespace yx::test {
namespace {

// Builds the real shared client against a loopback TLS service and looks at the static accessors
// on both sides of that build. SetUp only prepares paths, settings and a configuration file; the
// client comes into being when a test calls YXClient::sharedInstance(), so whatever must precede
// the build goes before that call. The first test expects no shared objects at its start and
// therefore needs a process in which nothing has built them. TearDown waits for the client to be
// ready, then ends it and checks that its link closes.
class HostReachTest : public ::testing::Test {
  protected:
    // Paths, settings and a configuration with the address book on and the
    // vCard folder "contacts" beside the configuration file (two cards in it).
    void SetUp() override {
        const auto resources = dir_.path() / "res";
        std::filesystem::create_directories(resources / "contacts");
        platform::Paths::setResources(resources);
        platform::Paths::setDocuments(dir_.path() / "docs");
        platform::Paths::setCaches(dir_.path() / "caches");
        platform::Paths::setApplicationId("yx-host-reach");
        setSecretStore(makeUnavailableSecretStore());
        YXSettings::setDefaults(std::make_shared<MemoryDefaults>());
        std::ofstream(resources / "contacts" / "friends.vcf")
            << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann\r\nFN:Ann\r\nTEL:+16502530001\r\n"
               "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nUID:bob\r\nFN:Bob\r\n"
               "TEL:+16502530002\r\nEND:VCARD\r\n";
        // The port is known only once service_ exists, and the CA file is the one that issued the
        // service's identity, so the configuration is written at run time from those members.
        const Dictionary config{
            {"YXApplicationName", "Demo"},
            {"YXApplicationKey", "key"},
            {"YXTrustedCAFile", files_.caCert.string()},
            {"YXNativeContactsEnabled", true},
            {"YXAddressBookPath", "contacts"},
            {"YXCloudConfiguration",
             Dictionary{{"YXCloudAddress", "localhost"},
                        {"YXCloudPort", static_cast<std::int64_t>(service_.port())}}},
        };
        std::ofstream(resources / YXConfiguration::kFileName, std::ios::binary)
            << plist::toXml(config);
    }

    // The host's last word: the link closes before the service and the process go.
    void TearDown() override {
        // A test that never built the client has no link to wait for or to close.
        if (!YXSessionController::sharedInstance()) return;
        ASSERT_TRUE(service_.waitForConnections(1));
        // A connection the service has accepted does not yet mean a ready client, so both are
        // awaited before termination is posted.
        ASSERT_TRUE(waitUntil(
            [] { return YXClient::sharedInstance().getClientState() == YXClientStateReady; }));
        YXApplication::sharedInstance().post(YXApplicationEvent::WillTerminate);
        EXPECT_TRUE(service_.waitForPeerCloses(1));
    }

    // The declaration order matters: the CA issues the identity, the files are written into the
    // directory, and the service starts with the identity. Destruction runs the other way, so the
    // service goes first and the directory last.
    TempDir dir_{"yx-host-reach"};
    TestCa ca_;
    ServerIdentity identity_ = ca_.issueServer();
    TestCaFiles files_ = ca_.writeTo(dir_.path(), identity_);
    LoopbackService service_{LoopbackService::Options{identity_}};
};

TEST_F(HostReachTest, SharedServicesAppearWithTheBuildAndTheConfiguredFolderIsRead) {
    EXPECT_EQ(YXSessionController::sharedInstance(), nullptr);
    EXPECT_EQ(ChannelManager::sharedInstance(), nullptr);
    EXPECT_EQ(YXSms::initForNumber_withDelegate("+15550100"), nullptr);

    // Called for its effect alone: the same accessors that gave null above must now give objects.
    YXClient::sharedInstance();
    auto sessions = YXSessionController::sharedInstance();
    ASSERT_NE(sessions, nullptr);
    EXPECT_EQ(YXSessionController::sharedInstance(), sessions);
    auto sms = YXSms::initForNumber_withDelegate("+15550100");
    ASSERT_NE(sms, nullptr);
    // The session is registered with the shared controller under its number, so a lookup finds the
    // same object and not an equal one.
    EXPECT_EQ(sessions->smsSessionForNumber("+15550100"), sms);
    auto channels = ChannelManager::sharedInstance();
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(ChannelManager::sharedInstance(), channels);
    EXPECT_FALSE(YXContactStore::installAddressBook(std::make_shared<FakeAddressBook>()))
        << "too late: the store reads the book it was built with";

    auto contacts = YXContactStore::sharedInstance();
    ASSERT_NE(contacts, nullptr);
    // The cards are read in the background; the two expected are Ann and Bob from friends.vcf.
    ASSERT_TRUE(waitUntil([&] { return contacts->contactCount() == 2; }));
    EXPECT_TRUE(contacts->isAccessGrantedForContacts());
    auto bob = contacts->lookupContactsByNumber("+16502530002");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->name(), "Bob");
}

TEST_F(HostReachTest, TheHostsOwnAddressBookWinsOverTheConfiguredFolder) {
    auto book = std::make_shared<FakeAddressBook>();
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    YXAddressBookContact cat;
    cat.identifier = "cat";
    cat.givenName = "Cat";
    cat.phoneNumbers.push_back({"mobile", "+16502530003"});
    book->setContacts({cat});
    // Must come before the client is built; the first test shows the same call returning false
    // afterwards.
    EXPECT_TRUE(YXContactStore::installAddressBook(book));

    YXClient::sharedInstance();
    auto contacts = YXContactStore::sharedInstance();
    ASSERT_NE(contacts, nullptr);
    // Waits for the end of the read and not for a count, so that the single contact checked next
    // is the final result.
    ASSERT_TRUE(waitUntil([&] { return contacts->contactReadCompleted(); }));
    EXPECT_EQ(contacts->contactCount(), 1u);
    EXPECT_NE(contacts->lookupContactsByNumber("+16502530003"), nullptr);
    // Ann's number exists only in the vCard folder, so finding it would mean that the folder was
    // read as well.
    EXPECT_EQ(contacts->lookupContactsByNumber("+16502530001"), nullptr);
}

}  // namespace
}  // namespace yx::test
