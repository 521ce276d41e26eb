// The disappearing-messages timer: it deletes expired rows without a read,
// across a new store on the same file, and only while the setting holds. A
// message is stored however late it comes; only one the sweep took is not
// stored again.

#include <YXDataStore.h>
#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "chat/ChatStore.h"
#include "chat/ChatTestFixture.h"
#include "chat/DisappearTimer.h"
#include "support/Capture.h"
#include "store/WriteRetry.h"
#include "support/StoreFaults.h"
#include "support/WireDispatch.h"

namespace yx::test {
namespace {

using namespace std::chrono_literals;
using yx::Value;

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
        EXPECT_TRUE(yx::chat::stampDisappearTime(*store, kPeer, id, ms).ok());
        return id;
    }
    bool exists(const std::string& id) { return row(id, "messageID") != "<no row>"; }
    void setting(const std::string& key, std::int64_t option) {
        (void)store
            ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
                key, true, option == 1 ? 86400000 : 604800000, option);
    }
    // A message as the dispatch hands it over: from the peer, or from a
    // member into kGroup, sent at `sent`.
    static YXResponse incoming(const std::string& id, YXDate sent, bool group = false) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(sent.time_since_epoch()).count();
        YXResponse r{{kQZMessageType, Value(std::int32_t{group ? 55 : 9})},
                     {kQZTransactionId, Value(std::uint64_t{(std::uint64_t{1} << 32) + 3})},
                     {kQZMessageID, Value(id)},
                     {kQZTimestamp, Value(std::int64_t{ms})},
                     {kQZChatType, Value(std::int32_t{1})},
                     {kQZChatMessage, Value("see you")}};
        r[kQZRemoteNumber] = group ? "+1999" : kPeer;
        if (group) r[kQZGroupID] = kGroup;
        return r;
    }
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
    (void)store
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

// A sweep that cannot write (another process holds the file) is tried again
// after a back-off, not on every millisecond of the lock; the first sweep
// after the lock deletes the rows.
TEST_F(DisappearTimerTest, ASweepThatCannotWriteBacksOffAndDeletesOnceTheLockEnds) {
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    setting(kPeer, 1);
    const std::string id = stampedMessage();
    advance(24h - 1ms);
    LogCapture log;
    auto sweeps = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("deleteAllDisappearChatsAfterExpiry") != std::string::npos;
        });
    };
    {
        WriteLockHolder other(dbPath());
        for (int ms = 0; ms < 2000; ++ms) advance(1ms);
        EXPECT_TRUE(exists(id));
        EXPECT_GE(sweeps(), 1);
        EXPECT_LE(sweeps(), 8) << "the timer swept on every millisecond of the lock";
        EXPECT_TRUE(timer->armed());
    }
    advance(yx::store::WriteRetry::kLongestDelay);
    EXPECT_FALSE(exists(id));
}

TEST_F(DisappearTimerTest, ANewStoreAndTimerDeleteWhatExpiredMeanwhile) {
    (void)store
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
    (void)store
        ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            kPeer, true, 86400000, 1);
    const std::string id = stampedMessage();
    (void)store->removeChatDisappearSettingForRemoteID(kPeer);
    EXPECT_FALSE(timer->armed());
    advance(48h);
    EXPECT_TRUE(exists(id));

    (void)store
        ->insertDisappearIdsWithRemoteID_disappearStatus_disappearTimeInMilliSec_withDisappearTimeValue(
            kPeer, true, 86400000, 1);
    EXPECT_TRUE(timer->armed());
    advance(1ms);
    EXPECT_FALSE(exists(id));
}

// A row's expiry is made once, with the row: a delivery of the same id again
// (with whatever time it carries) leaves it as it was, and a message stored
// while the setting was off gets none when the setting is on by the time it
// comes again.
TEST_F(DisappearTimerTest, ADeliveryAgainNeitherMovesNorMakesAnExpiry) {
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    auto chat = peerChat();
    chat->onChatResponse(yx::test::throughDispatch(registry, incoming("OFF", kStart)));
    setting(kPeer, 1);
    chat->onChatResponse(yx::test::throughDispatch(registry, incoming("ON", kStart)));
    pump();
    const std::string due = std::to_string(1'800'000'000 + 86400);
    ASSERT_EQ(row("ON", "dissappearTime"), due);
    ASSERT_EQ(row("OFF", "dissappearTime"), "<null>");
    takeSent();

    advance(1h);
    YXResponse again = incoming("ON", kStart);
    again[kQZTimestamp] = std::int64_t{1000};
    chat->onChatResponse(yx::test::throughDispatch(registry, again));
    chat->onChatResponse(yx::test::throughDispatch(registry, incoming("OFF", kStart + 1h)));
    pump();
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{10, 11, 10, 11}));
    EXPECT_EQ(row("ON", "dissappearTime"), due);
    EXPECT_EQ(row("OFF", "dissappearTime"), "<null>");
    advance(22h);
    EXPECT_TRUE(exists("ON"));
    advance(1h + 1ms);
    EXPECT_FALSE(exists("ON"));
    advance(7 * 24h);
    EXPECT_TRUE(exists("OFF"));
}

// The relay delivers again what was not acknowledged before a restart; when
// that comes after the sweep took the row, the message must not come back
// (its stamp would already be due), yet the service gets its acknowledgement.
TEST_F(DisappearTimerTest, AReDeliveryAfterTheSweepIsAcknowledgedAndStaysGone) {
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    setting(kPeer, 1);
    auto chat = peerChat();
    chat->onChatResponse(yx::test::throughDispatch(registry, incoming("M1", kStart)));
    pump();
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{10, 11}));
    ASSERT_TRUE(exists("M1"));
    ASSERT_TRUE(timer->armed());

    advance(24h + 1ms);
    ASSERT_FALSE(exists("M1"));
    takePosted();

    chat->onChatResponse(yx::test::throughDispatch(registry, incoming("M1", kStart)));
    pump();
    EXPECT_EQ(sentKinds(), std::vector<std::int32_t>{10});
    EXPECT_FALSE(exists("M1"));
    EXPECT_TRUE(postedNames().empty());
    EXPECT_FALSE(timer->armed());
}

// Messages whose own time is past the period when they arrive (late at the
// service, a sender's clock behind, a time in seconds, none at all, or one
// from ahead) are stored, announced and receipted, and disappear a period
// after their arrival; within the period, a period after their time.
TEST_F(DisappearTimerTest, ALateMessageIsStoredAndDisappearsAPeriodAfterItsArrival) {
    yx::store::test::RawDb(dbPath()).exec(
        "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    constexpr std::int64_t kArrived = 1'800'000'000;
    struct Case {
        const char* name;
        std::int64_t option;                     // 0: no setting
        std::optional<std::int64_t> sentMillis;  // none: absent from the frame
        bool group;
        const char* expiry;  // seconds since 1970; null: none
        std::vector<std::int32_t> kinds;
    };
    const std::string inside = std::to_string(kArrived - 86400 + 1 + 86400);
    const std::string day = std::to_string(kArrived + 86400);
    const std::string week = std::to_string(kArrived + 7 * 86400);
    const Case cases[] = {
        {"24 hours, just inside",
         1,
         (kArrived - 86400 + 1) * 1000,
         false,
         inside.c_str(),
         {10, 11}},
        {"24 hours, past", 1, (kArrived - 86400 - 1) * 1000, false, day.c_str(), {10, 11}},
        {"7 days, past", 2, (kArrived - 8 * 86400) * 1000, false, week.c_str(), {10, 11}},
        {"1 ms after 1970", 1, 1, false, day.c_str(), {10, 11}},
        {"2^31 - 1 ms", 1, 2147483647, false, day.c_str(), {10, 11}},
        {"seconds, not milliseconds", 1, kArrived, false, day.c_str(), {10, 11}},
        {"zero", 1, 0, false, day.c_str(), {10, 11}},
        {"negative", 1, -5000, false, day.c_str(), {10, 11}},
        {"absent", 1, std::nullopt, false, day.c_str(), {10, 11}},
        {"ten years ahead", 1, (kArrived + 3653 * 86400) * 1000, false, day.c_str(), {10, 11}},
        {"int64 max", 1, std::numeric_limits<std::int64_t>::max(), false, day.c_str(), {10, 11}},
        {"no setting, a month old", 0, (kArrived - 30 * 86400) * 1000, false, nullptr, {10, 11}},
        {"group, 24 hours, past", 1, (kArrived - 25 * 3600) * 1000, true, day.c_str(), {56, 57}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = c.group ? kGroup : kPeer;
        if (c.option)
            setting(key, c.option);
        else
            EXPECT_TRUE(store->removeChatDisappearSettingForRemoteID(key));
        const std::string id = "L" + std::to_string(++n);
        YXResponse r = incoming(id, kStart, c.group);
        if (c.sentMillis)
            r[kQZTimestamp] = *c.sentMillis;
        else
            r.erase(kQZTimestamp);
        if (c.group)
            groupChat()->onGroupChatResponse(yx::test::throughDispatch(registry, r));
        else
            peerChat()->onChatResponse(yx::test::throughDispatch(registry, r));
        pump();
        EXPECT_EQ(row(id, "dissappearTime"), c.expiry ? c.expiry : "<null>");
        EXPECT_EQ(sentKinds(), c.kinds);
        const auto names = postedNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), kYXChatNotification), 1);
    }
}

}  // namespace
}  // namespace yx::test
