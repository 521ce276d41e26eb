/*
 * Races real threads over chat objects, then checks what reached the store and the announcements.
 * In the first test two threads ask for the same number; in the second, sends, incoming messages
 * and delegate changes meet on one chat while the test's own thread turns the main loop. Results
 * are read only once the threads are joined.
 */
#include <YXChat.h>
#include <YXDataStore.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "chat/ChatTestFixture.h"

namespace {

using yx::test::kPeer;

class ChatConcurrency : public yx::test::ChatFixture {};

// The host opening a chat while the link's traffic opens the same one: one object.
TEST_F(ChatConcurrency, TwoThreadsOpeningOneConversationGetOneObject) {
    for (int round = 0; round < 30; ++round) {
        // A new number each round, "+440" to "+4429", so each round races a first opening and
        // cannot meet an earlier round's object.
        const std::string number = "+44" + std::to_string(round);
        std::shared_ptr<YXChat> a, b;
        std::thread t1([&] { a = yx::chat::ChatFactory::forNumber(services, number, {}); });
        std::thread t2([&] {
            controller.onChatResponse({{kQZMessageType, yx::Value(std::int32_t{13})},
                                       {kQZRemoteNumber, yx::Value(number)}});
            b = std::dynamic_pointer_cast<YXChat>(controller.chatSessionForNumber(number));
        });
        t1.join();
        t2.join();
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
    }
}

// Sends on the host's thread while the link's thread stores incoming messages
// and the main queue runs their tasks: every row and every announcement lands.
TEST_F(ChatConcurrency, SendsAndIncomingMessagesInterleave) {
    auto chat = peerChat();
    constexpr int kEach = 20;
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < kEach; ++i) chat->sendMessage("out " + std::to_string(i));
    });
    std::thread link([&] {
        for (int i = 0; i < kEach; ++i)
            chat->onChatResponse({{kQZMessageType, yx::Value(std::int32_t{9})},
                                  {kQZTransactionId, yx::Value(std::uint64_t(i + 1))},
                                  {kQZRemoteNumber, yx::Value(kPeer)},
                                  {kQZMessageID, yx::Value("IN-" + std::to_string(i))},
                                  {kQZChatType, yx::Value(std::int32_t{1})},
                                  {kQZChatMessage, yx::Value("in")}});
        done = true;
    });
    // Nothing is asserted of the delegate; this thread only sets the setter and getter against the
    // running traffic.
    std::thread setter([&] {
        auto d = std::make_shared<YXChatDelegate>();
        for (int i = 0; i < kEach; ++i) {
            chat->setDelegate(d);
            (void)chat->delegate().lock();
        }
    });
    while (!done) mainLoop.runOnce(std::chrono::milliseconds(5));
    // done tells only that the link thread has finished, so the others are joined before the last
    // pump runs the tasks still queued.
    host.join();
    link.join();
    setter.join();
    pump();
    EXPECT_EQ(sql("select count(*) from history where direction = 0"), std::to_string(kEach));
    EXPECT_EQ(sql("select count(*) from history where direction = 1"), std::to_string(kEach));
    // A set, so a repeated announcement counts once and a missing id shows as fewer than 20.
    std::set<std::string> announced;
    for (const auto& n : takePosted())
        if (n.name == kYXChatNotification)
            announced.insert(yx::getString(n.userInfo, kQZMessageID).value_or(""));
    EXPECT_EQ(announced.size(), static_cast<std::size_t>(kEach));
}

}  // namespace
