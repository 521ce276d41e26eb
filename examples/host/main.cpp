// The smallest host: sign up, activate with the code the user types, log in,
// send a text to a peer and wait for the answer, read the chat list and the
// conversation's page, log out and end.
//   yx_example_host RESOURCES DOCUMENTS LOGIN PASSWORD PEER   (the code on stdin)
#include <YXApplication.h>
#include <YXChat.h>
#include <YXClient.h>
#include <YXDataStore.h>
#include <YXHistory.h>
#include <YXHistoryIndex.h>
#include <YXKeys.h>
#include <YXNotifications.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

namespace {
auto& center = yx::platform::NotificationCenter::defaultCenter();

// Every completion handler is called exactly once (the answer, or the
// request-timeout error 408), so a promise can take it. Gives the return code.
std::int64_t answer(const std::function<void(YXCompletionHandler)>& operation) {
    auto done = std::make_shared<std::promise<std::int64_t>>();
    operation([done](const yx::Dictionary& response, const yx::Error* error) {
        done->set_value(error ? error->code : yx::getInt64(response, kQZReturnCode).value_or(-1));
    });
    return done->get_future().get();
}

// Opens on the first notification `name` whose user info passes `match`.
struct Latch {
    Latch(const char* name, std::function<bool(const yx::Dictionary&)> match) {
        auto seen = std::make_shared<std::pair<std::once_flag, std::promise<void>>>();
        future = seen->second.get_future();
        observer = {center, center.addObserver(name, [seen, match](const auto& n) {
                        if (match(n.userInfo))
                            std::call_once(seen->first, [&] { seen->second.set_value(); });
                    })};
    }
    bool wait() { return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    std::future<void> future;
    yx::platform::ScopedObserver observer;
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return std::cerr << "usage: RESOURCES DOCUMENTS LOGIN PASSWORD PEER\n", 2;
    const std::string login = argv[3], password = argv[4], peer = argv[5];
    yx::platform::Paths::setResources(argv[1]);  // holds VudEVEConfig.plist
    yx::platform::Paths::setDocuments(argv[2]);  // the store and the files
    Latch ready(kYXAppStateNotification, [](const yx::Dictionary& info) {
        return yx::getInt32(info, kANAppState) == YXClientStateReady;
    });
    Latch answered(kYXChatNotification, [&](const yx::Dictionary& info) {
        return yx::getString(info, kQZRemoteNumber) == peer;
    });
    YXClient& client = YXClient::sharedInstance();  // builds the SDK and connects
    if (!ready.wait()) return std::cerr << "no connection\n", 1;
    std::cout << "sign up: " << answer([&](auto h) {
        client.signUpWithLoginID_andPassword_completionHandler(login, password, h);
    }) << "\nactivation code? "
              << std::flush;
    std::string code;
    std::getline(std::cin, code);
    std::cout << "activate: "
              << answer([&](auto h) { client.activate_withOTP_completionHandler(login, code, h); })
              << "\nlog in: " << answer([&](auto h) {
                     client.login_withPassword_completionHandler(login, password, h);
                 })
              << "\nsent: "
              << YXChat::initForNumber_withDelegate(peer)->sendMessage("hello from the example")
              << "\nanswer received: " << (answered.wait() ? "yes" : "no") << std::endl;
    std::vector<std::shared_ptr<YXHistoryIndex>> list;
    YXDataStore::sharedInstance().getChatHistoryIndexRecords(list);
    for (const auto& entry : list)
        std::cout << "chat list: " << entry->details()->remoteNumber().value_or("?") << "\n";
    std::vector<std::shared_ptr<YXHistory>> page;
    YXDataStore::sharedInstance().getChatHistoryRecords_forNumber_withRecordLimit(page, peer, 20);
    for (const auto& row : page)
        std::cout << (row->direction() == 0 ? "  me: " : "  peer: ") << row->data().value_or("")
                  << "\n";
    std::cout << "log out: " << answer([&](auto h) { client.logoutWithCompletionHandler(h); })
              << std::endl;
    // The end YXClient.h describes: the link closes on the main loop, so wait for it.
    YXApplication::sharedInstance().post(YXApplicationEvent::WillTerminate);
    std::promise<void> closed;
    yx::platform::RunLoop::main().post([&closed] { closed.set_value(); });
    closed.get_future().wait();
    return page.size() >= 2 ? 0 : 1;
}
