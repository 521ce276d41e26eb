// The disappearing-messages timer: it deletes expired rows without a read,
// across a new store on the same file, and only while the setting holds. A
// message that arrives after its time is acknowledged and never stored.

#include <YXDataStore.h>
#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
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

// A first delivery that ended before its row got its expiry (the process quit
// in between) is completed by the re-delivery: the row is stamped and goes.
TEST_F(DisappearTimerTest, AReDeliveryStampsARowThatMissedItsExpiry) {
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    setting(kPeer, 1);
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "M1", kPeer, "see you", "", yx::stringForTimestamp(kStart), 1, 4, 0);
    ASSERT_EQ(row("M1", "dissappearTime"), "<null>");
    EXPECT_FALSE(timer->armed());

    peerChat()->onChatResponse(yx::test::throughDispatch(registry, incoming("M1", kStart)));
    pump();
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{10, 11}));
    EXPECT_TRUE(timer->armed());
    advance(24h + 1ms);
    EXPECT_FALSE(exists("M1"));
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

// A message without a sending time stamps nothing (it would be due at once),
// and a time past any clock's range is held at the peer-time bound.
TEST_F(DisappearTimerTest, PeerTimesOutsideTheClockStampNothingOrAreHeld) {
    timer = yx::chat::DisappearTimer::start(*store, loop, center);
    setting(kPeer, 1);
    auto chat = peerChat();
    YXResponse zero = incoming("Z0", kStart);
    zero[kQZTimestamp] = std::int64_t{0};
    YXResponse negative = incoming("ZN", kStart);
    negative[kQZTimestamp] = std::int64_t{-5000};
    YXResponse absent = incoming("ZA", kStart);
    absent.erase(kQZTimestamp);
    for (const YXResponse* r : {&zero, &negative, &absent})
        chat->onChatResponse(yx::test::throughDispatch(registry, *r));
    pump();
    EXPECT_EQ(sentKinds(), (std::vector<std::int32_t>{10, 11, 10, 11, 10, 11}));
    advance(1s);
    for (const char* id : {"Z0", "ZN", "ZA"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(exists(id));
        EXPECT_EQ(row(id, "dissappearTime"), "<null>");
    }

    YXResponse far = incoming("ZF", kStart);
    far[kQZTimestamp] = std::numeric_limits<std::int64_t>::max();
    chat->onChatResponse(yx::test::throughDispatch(registry, far));
    pump();
    EXPECT_EQ(row("ZF", "dissappearTime"), "9000086400");  // 9e12 ms plus a day
    EXPECT_TRUE(exists("ZF"));
}

// Late first deliveries (queued at the service while the device was away):
// only what is past the conversation's period is dropped.
TEST_F(DisappearTimerTest, ALateMessageIsStoredOnlyWithinItsPeriod) {
    yx::store::test::RawDb(dbPath()).exec(
        "insert into contactGroups (groupID, name) values ('G-1', 'Team')");
    struct Case {
        const char* name;
        std::int64_t option;  // 0: no setting
        YXDate::duration age;
        bool group;
        bool stored;
        std::vector<std::int32_t> kinds;
    };
    const Case cases[] = {
        {"24 hours, just inside", 1, 24h - 1s, false, true, {10, 11}},
        {"24 hours, past", 1, 24h + 1s, false, false, {10}},
        {"7 days, two days old", 2, 48h, false, true, {10, 11}},
        {"7 days, past", 2, 7 * 24h + 1s, false, false, {10}},
        {"no setting, a month old", 0, 30 * 24h, false, true, {10, 11}},
        {"group, 24 hours, past", 1, 25h, true, false, {56}},
        {"group, 24 hours, inside", 1, 1h, true, true, {56, 57}},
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
        const YXResponse r = incoming(id, clock->deviceNow() - c.age, c.group);
        if (c.group)
            groupChat()->onGroupChatResponse(yx::test::throughDispatch(registry, r));
        else
            peerChat()->onChatResponse(yx::test::throughDispatch(registry, r));
        pump();
        EXPECT_EQ(exists(id), c.stored);
        EXPECT_EQ(sentKinds(), c.kinds);
        const auto names = postedNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), kYXChatNotification), c.stored ? 1 : 0);
    }
}

}  // namespace
}  // namespace yx::test
