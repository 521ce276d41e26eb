// The disappearing-messages timer: it deletes expired rows without a read,
// across a new store on the same file, and only while the setting holds.

#include <YXDataStore.h>

#include <gtest/gtest.h>

#include "chat/ChatStore.h"
#include "chat/ChatTestFixture.h"
#include "chat/DisappearTimer.h"

namespace yx::test {
namespace {

using namespace std::chrono_literals;

class DisappearTimerTest : public ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        clock->setNow(kStart);
        observe(kYXReloadChatNotification);
    }
    void TearDown() override {
        timer.reset();
        ChatFixture::TearDown();
    }

    // Moves the store's clock and the loop's time source together, then runs
    // what is due.
    void advance(YXDate::duration d) {
        clock->setNow(clock->deviceNow() + d);
        time->advance(std::chrono::duration_cast<platform::Duration>(d));
        while (loop.runOnce(0ms)) {
        }
    }
    // A peer message sent now, stamped as the link stamps it.
    std::string stampedMessage() {
        const std::string id = peerChat()->sendMessage("bye soon");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            clock->deviceNow().time_since_epoch())
                            .count();
        yx::chat::stampDisappearTime(*store, kPeer, id, ms);
        return id;
    }
    bool exists(const std::string& id) { return row(id, "messageID") != "<no row>"; }
    std::size_t reloads() {
        const auto names = postedNames();
        return static_cast<std::size_t>(
            std::count(names.begin(), names.end(), kYXReloadChatNotification));
    }

    static constexpr YXDate kStart = YXDate(std::chrono::seconds(1'800'000'000));
    std::shared_ptr<platform::ManualTimeSource> time =
        std::make_shared<platform::ManualTimeSource>();
    platform::RunLoop loop{"expiry", time};
    std::shared_ptr<yx::chat::DisappearTimer> timer;
};

TEST_F(DisappearTimerTest, DeletesAtExpiryWithoutARead) {
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    EXPECT_FALSE(timer->armed());
    store
        ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            kPeer, true, 86400000, 1);
    const std::string id = stampedMessage();
    EXPECT_TRUE(timer->armed());
    takePosted();

    advance(24h - 1ms);
    EXPECT_TRUE(exists(id));
    EXPECT_EQ(reloads(), 0u);
    advance(2ms);
    EXPECT_FALSE(exists(id));
    EXPECT_EQ(reloads(), 1u);
    EXPECT_FALSE(timer->armed());
}

TEST_F(DisappearTimerTest, ANewStoreAndTimerDeleteWhatExpiredMeanwhile) {
    store
        ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            kPeer, true, 86400000, 1);
    const std::string id = stampedMessage();
    advance(1h);
    const std::string later = stampedMessage();
    store.reset();

    clock->setNow(kStart + 24h + 1s);
    store = openStore();
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    advance(1ms);  // the timer's first turn; nothing reads history
    EXPECT_FALSE(exists(id));
    EXPECT_TRUE(exists(later));
    EXPECT_TRUE(timer->armed());
    advance(1h);
    EXPECT_FALSE(exists(later));
}

TEST_F(DisappearTimerTest, ARemovedSettingKeepsRowsUntilItIsBack) {
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    store
        ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            kPeer, true, 86400000, 1);
    const std::string id = stampedMessage();
    store->removeChatDisappearSettingForRemoteID(kPeer);
    EXPECT_FALSE(timer->armed());
    advance(48h);
    EXPECT_TRUE(exists(id));

    store
        ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            kPeer, true, 86400000, 1);
    EXPECT_TRUE(timer->armed());
    advance(1ms);
    EXPECT_FALSE(exists(id));
}

}  // namespace
}  // namespace yx::test
