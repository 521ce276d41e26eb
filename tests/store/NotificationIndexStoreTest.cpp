// The store's notifications, each way it is posted, against the notification
// index: the thread and the keys with their types.

#include <YXNotifications.h>
#include <yx/RunLoop.h>

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "store/StoreFixture.h"
#include "support/NotificationIndex.h"

namespace yx::store::test {
namespace {

namespace ni = yx::test::notifications;
using ni::On;

// Drives the store's calls one at a time and checks the notification each one posts. A step's work
// happens off the main queue, the queue is then drained by hand on the test's thread, and a
// recorder holds what arrived. The steps share one store and one set of driven notifications, so
// rows made by an earlier step serve later ones.
class NotificationIndexStoreTest : public StoreFixture {
  protected:
    // Runs `step` on a thread of its own (the test's thread runs the main
    // queue), lets the main queue run, and checks that exactly the row's
    // notification arrived, as indexed.
    void expectPosts(const char* name, const char* path, const std::function<void()>& step) {
        SCOPED_TRACE(std::string(name) + " / " + path);
        // The recorder must exist before the step runs, or a post made during the step would be
        // missed.
        ni::Recorder recorder(center, {name}, {{&yx::platform::RunLoop::main(), On::Main}});
        // Joining first means that whatever the step queued is already waiting when the main queue
        // is drained.
        std::thread(step).join();
        drainMain();
        ni::expectOneAsIndexed(recorder, name, path, driven, store.get());
    }
    static void drainMain() {
        // Stops as soon as runOnce reports false. The limit of 100 rounds keeps a task that queues
        // itself again from hanging the test.
        for (int i = 0; i < 100 && yx::platform::RunLoop::main().runOnce(); ++i) {
        }
    }
    void addText(const std::string& id, int direction) {
        // Writes through a connection of its own, so the row appears without a store call.
        RawDb raw(dbPath());
        raw.exec(
            "INSERT INTO history (remoteNumber, recordType, messageID, data, direction, status) "
            "VALUES ('+1555', 3, '" +
            id + "', 'text', " + std::to_string(direction) + ", 1)");
    }

    std::unique_ptr<YXDataStore> store;
    std::set<std::string> driven;
};

TEST_F(NotificationIndexStoreTest, EveryStoreNotificationArrivesAsIndexed) {
    // A damaged file is put aside when the store opens it.
    std::filesystem::create_directories(documents());
    // The temporary stream closes at the end of this statement, so all 8192 bytes are written
    // before the store opens the file.
    std::ofstream(dbPath(), std::ios::binary) << std::string(8192, 'x');
    {
        LogCapture quiet;
        // Opening the store is itself the step here, so the recorder has to come before openStore.
        ni::Recorder recorder(center, {kYXDataStoreResetNotification},
                              {{&yx::platform::RunLoop::main(), On::Main}});
        store = openStore();
        drainMain();
        ni::expectOneAsIndexed(recorder, kYXDataStoreResetNotification, "the file was set aside",
                               driven, store.get());
    }
    // Added only now, because the file these rows go into exists once the damaged one has been
    // replaced. The ids tell the directions apart for the two edit steps below.
    addText("mine", YXHistoryDirectionOutgoing);
    addText("theirs", YXHistoryDirectionIncoming);

    expectPosts(kYXChatNotification, "a support message was stored",
                [&] { store->sendSupportMessageToNumber_withMessage("+1555", "hello"); });
    expectPosts(kYXChatReloadNotification, "a call's chat entry was written", [&] {
        (void)store
            ->addCallLogToChatHistoryToNumber_fromNumber_startTime_endTime_direction_callType_status_callId(
                "+1555", "+1000", "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000",
                YXHistoryDirectionOutgoing, 1, YXHistoryStatusSent, "call-1");
    });
    // Needs the "call-1" entry written by the step before.
    expectPosts(kYXChatReloadNotification, "a call's direction changed", [&] {
        EXPECT_TRUE(store->historyRecord_updateDirection("call-1", YXHistoryDirectionMissed));
    });
    expectPosts(kYXChatEditNotification, "this user's edit was stored",
                [&] { EXPECT_TRUE(store->updateEditedMsgWithText_forMessageID("new", "mine")); });
    expectPosts(kYXChatEditNotification, "the peer's edit was stored", [&] {
        EXPECT_EQ(store->updateIncomingEditedMsgWithText_forMessageID_remoteNumber_memberNumber(
                      "new", "theirs", "+1555", std::nullopt),
                  YXRowEdit::Edited);
    });
    // No row here was given a disappearing setting, so the notification is expected even from a
    // run with nothing set to expire.
    expectPosts(kYXReloadChatNotification, "a disappearing setting or an expiry run",
                [&] { store->deleteAllDisappearChatsAfterExpiry(); });
    expectPosts(kYXArchiveChatNotification, "",
                [&] { (void)store->setArchiveforChat_withArchiveStatus("+1555", 1); });
    expectPosts(kYXPinChatNotification, "",
                [&] { (void)store->setPinforChat_withPinStatus("+1555", 1); });
    expectPosts(kYXMuteChatNotification, "", [&] {
        (void)store->updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus("+1555", 0, 1);
    });
    // Takes a message id, where the neighbouring steps take the conversation's number.
    expectPosts(kYXStarChatNotification, "",
                [&] { (void)store->setStarforChat_withStarStatus("mine", 1); });
    expectPosts(kYXWallpaperUpdatedChatNotification, "",
                [&] { (void)store->removeWallpaperForChatWith("+1555"); });
    expectPosts(kYXReloadContactNotification, "",
                [&] { (void)store->contactRecord_updateFavouriteContact("+1555", true); });

    // An edit the store could not write, or the peer's edit of no row of theirs,
    // is not announced.
    {
        // A fresh recorder, so the two edits announced earlier do not count.
        ni::Recorder recorder(center, {kYXChatEditNotification}, {});
        EXPECT_EQ(store->updateIncomingEditedMsgWithText_forMessageID_remoteNumber_memberNumber(
                      "x", "no-such-row", "+1555", std::nullopt),
                  YXRowEdit::NoSuchRow);
        LogCapture quiet;
        RawDb raw(dbPath());
        // Has to follow the NoSuchRow check, which still reads this table; with it gone, the next
        // update fails even for the known id "mine".
        raw.exec("DROP TABLE history");
        EXPECT_FALSE(store->updateEditedMsgWithText_forMessageID("x", "mine"));
        EXPECT_TRUE(recorder.take().empty());
    }

    // Runs last, when the set has been through every step, the reset at opening included.
    ni::expectAllDriven("store", driven);
}

}  // namespace
}  // namespace yx::store::test
