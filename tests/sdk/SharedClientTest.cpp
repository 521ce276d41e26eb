// The composition root against a loopback service: the build's order, the
// store it opens, and one client however many threads ask first.

#include <YXApplication.h>
#include <YXClient.h>
#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include "config/MemoryDefaults.h"
#include "config/PropertyList.h"
#include "config/SecretStore.h"
#include "support/LoopbackService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace yx::test {
namespace {

// Four threads ask for the shared client at once, and the test then checks from outside what that
// one build did: the states an observer heard, the store's file, the order of the log lines, a
// mute value read back and the closed link. Paths, secret store, defaults and the configuration
// file must all be in place before the first sharedInstance call. The two helpers serve the log
// check: one gathers the lines of a folder, the other turns a text into a position that can be
// compared.
std::vector<std::string> linesOfLogFiles(const std::filesystem::path& folder) {
    std::vector<std::string> lines;
    // With the error code the iterator does not throw on a folder that cannot be opened; the
    // result is then empty and each later search gives -1.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

std::ptrdiff_t indexOf(const std::vector<std::string>& lines, std::string_view text) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    });
    return it == lines.end() ? -1 : it - lines.begin();
}

TEST(SharedClientTest, BuildsOnceInOrderAndReachesReadyFirst) {
    TempDir dir("yx-shared");
    const auto resources = dir.path() / "res";
    std::filesystem::create_directories(resources);
    platform::Paths::setResources(resources);
    platform::Paths::setDocuments(dir.path() / "docs");
    platform::Paths::setCaches(dir.path() / "caches");
    platform::Paths::setApplicationId("yx-shared-test");
    setSecretStore(makeUnavailableSecretStore());
    YXSettings::setDefaults(std::make_shared<MemoryDefaults>());

    TestCa ca;
    const ServerIdentity identity = ca.issueServer();
    const TestCaFiles files = ca.writeTo(dir.path(), identity);
    LoopbackService service(LoopbackService::Options{identity});
    const Dictionary config{
        {"YXApplicationName", "Demo"},
        {"YXApplicationKey", "key"},
        {"YXTrustedCAFile", files.caCert.string()},
        {"YXCloudConfiguration",
         Dictionary{{"YXCloudAddress", "localhost"},
                    {"YXCloudPort", static_cast<std::int64_t>(service.port())}}},
    };
    {
        // The inner scope closes the stream, so the whole file is on disk before a thread builds
        // the client from it.
        std::ofstream out(resources / YXConfiguration::kFileName, std::ios::binary);
        out << plist::toXml(config);
    }

    std::mutex mu;
    std::vector<std::int32_t> states;
    // Added before the client exists, so the first state cannot be missed. The lock is there
    // because the callback may run on another thread than the test's; a notification without a
    // state is kept as -1.
    platform::NotificationCenter::defaultCenter().addObserver(
        kYXAppStateNotification, [&](const platform::Notification& n) {
            std::lock_guard lock(mu);
            states.push_back(getInt32(n.userInfo, kANAppState).value_or(-1));
        });

    std::vector<YXClient*> seen(4, nullptr);
    std::vector<std::thread> callers;
    // Each thread writes only its own element of a vector that is already full size, so no lock is
    // needed; the joins make the writes visible here.
    for (std::size_t i = 0; i < seen.size(); ++i)
        callers.emplace_back([&seen, i] { seen[i] = &YXClient::sharedInstance(); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(std::set<YXClient*>(seen.begin(), seen.end()).size(), 1u);

    ASSERT_TRUE(service.waitForConnections(1));
    ASSERT_TRUE(waitUntil([&] { return seen[0]->getClientState() == YXClientStateReady; }));
    // The client's own state can read Ready before the observer has run, so the notification is
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mu);
        return !states.empty();
    }));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(states.front(), YXClientStateReady) << "nothing is published before Ready";
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "docs" / "quelnet.sqlite"));

    const auto lines = linesOfLogFiles(dir.path() / "caches" / "Logs");
    const auto banner = indexOf(lines, "**************************************************");
    const auto server = indexOf(lines, "*  Server : localhost");
    const auto start = indexOf(lines, "::VUDEVE:: Initialisation Start");
    const auto done = indexOf(lines, "::VUDEVE:: Initialization Completed");
    // A missing line has position -1, so this check anchors the chain: with the banner at 0, a
    // missing server line would fail as 0 < -1.
    EXPECT_GE(banner, 0);
    EXPECT_LT(banner, server);
    EXPECT_LT(server, start);
    EXPECT_LT(start, done);

    // The root connects the contact store's mute to the local store's row.
    auto contacts = YXContactStore::sharedInstance();
    ASSERT_NE(contacts, nullptr);
    // Flag, type and expiry differ (true, 2, 4), so the 4 read back from the store can only be the
    // expiry.
    contacts->setMuteNotificationForRemoteId_withMuteStatus_forType_andWithExpiry("+16502530001",
                                                                                  true, 2, 4);
    EXPECT_EQ(YXDataStore::sharedInstance().getChatRecordNotificationMutedValueFor("+16502530001"),
              4);

    // The host's last word: the link closes.
    YXApplication::sharedInstance().post(YXApplicationEvent::WillTerminate);
    EXPECT_TRUE(service.waitForPeerCloses(1));
}

}  // namespace
}  // namespace yx::test
