// Two stores on one documents folder (two processes of the SDK): while one of
// them holds the file's write lock in a long batch, every write of the other
// either goes in or tells its caller that it did not. None returns as if done
// and leaves the file as it was.

#include <YXCallHistoryIndex.h>
#include <YXContact.h>
#include <YXNumber.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "store/StoreFixture.h"
#include "support/WaitUntil.h"

namespace yx::store::test {
namespace {

using namespace std::chrono_literals;

// One fixed timestamp for all seeded rows. It lies years in the past, and the "expire old status
// posts" case counts on that: its group has to be old enough to be swept.
constexpr const char* kOld = "2020-01-01 00:00:00.000";

// Another store on the same folder runs a batch that has written and keeps the
// write lock until release().
class BatchHolder {
  public:
    // Returns only once the batch has written, so whoever builds a holder can write straight after
    // and be sure to meet the lock. The thread keeps a reference to the store, which therefore has
    // to outlive the holder.
    explicit BatchHolder(YXDataStore& other) {
        std::promise<void> locked;
        std::future<void> isLocked = locked.get_future();
        std::shared_future<void> go = release_.get_future().share();
        // The promise is moved into the thread because it cannot be copied, and the lambda is
        // mutable because set_value() changes it. The future stays behind for the constructor to
        // wait on.
        thread_ = std::thread([&other, go, locked = std::move(locked)]() mutable {
            (void)other.performBatch([&] {
                // The insert comes before the signal: signalling first would let the test's write
                // slip in ahead of the lock. A new uuid per batch keeps the rows of successive
                // holders apart, and no case uses the number "+holder".
                const bool wrote =
                    other
                        .addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                            platform::newUuid(), "+holder", "held", "", kOld,
                            YXHistoryDirectionIncoming, YXHistoryStatusViewed, 0);
                locked.set_value();
                // Waiting inside the callback keeps the batch open, and with it the lock. The
                // callback returns only after release() has set the promise.
                go.wait();
                return wrote;
            });
        });
        isLocked.wait();
    }
    // Leaving the scope ends the batch and waits for its thread, also when the scope is left
    // early. A std::thread destroyed while still joinable would terminate the process.
    ~BatchHolder() { release(); }
    BatchHolder(const BatchHolder&) = delete;
    BatchHolder& operator=(const BatchHolder&) = delete;

    // May be called by hand and again by the destructor: after the first call the thread is no
    // longer joinable, so the second returns before set_value(), which throws when a promise is
    // set twice.
    void release() {
        if (!thread_.joinable()) return;
        // The promise has to be set before the join. The other way round, join() would wait for a
        // thread that is itself waiting for this promise.
        release_.set_value();
        thread_.join();
    }

  private:
    // Can be fulfilled once, so a holder serves a single lock period and the test builds a new one
    // for each case.
    std::promise<void> release_;
    std::thread thread_;
};

class WriteReportsTest : public StoreFixture {
  protected:
    // The short timeout is set before either store is opened, and the raw connection comes last,
    // on the file the stores have opened by then. It gets a longer wait of its own, as it seeds
    // and checks rather than being tested.
    void SetUp() override {
        StoreFixture::SetUp();
        busyTimeout = 20ms;  // the batch holds the lock far longer
        store = openStore();
        other = openStore();
        raw = std::make_unique<RawDb>(dbPath());
        raw->setBusyTimeout(1s);
    }

  public:  // the cases reach them through the fixture
    // A non-zero groupStatus turns the seeded message into a status post, as the status cases
    // need. The seeds ignore the result; a row that is missing shows up in the checks of the loop
    // below.
    bool text(const std::string& id, const std::string& number,
              std::int64_t status = YXHistoryStatusReceived, std::int64_t groupStatus = 0,
              std::int64_t direction = YXHistoryDirectionIncoming) {
        return store
            ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                id, number, "text", "", kOld, direction, status, groupStatus);
    }
    bool sms(const std::string& id, const std::string& number) {
        return store
            ->addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
                id, number, "sms", "", kOld, YXHistoryDirectionIncoming, YXHistoryStatusReceived,
                0);
    }
    // The other party goes in the "to" place although the call is incoming, since that is the
    // number the cases later look up as remoteNumber. Start and end are the same moment.
    bool missedCall(const std::string& id, const std::string& number) {
        return store
            ->addHistoryRecord_forCallToNumber_fromNumber_startTime_endTime_direction_callType_status(
                id, number, "+me", kOld, kOld, YXHistoryDirectionIncoming, 0,
                YXHistoryStatusReceived);
    }
    // Seeds through a store write that is also a case of its own below. That is fine here because
    // seeds run before the lock is taken.
    void contact(const std::string& number) {
        auto n = std::make_shared<YXNumber>();
        n->setNumber(number);
        (void)store->addMultipleContactRecords({n});
    }
    // Reads the file over a separate connection, so what the checks see does not come from the
    // store under test. Results are text, which is why counts are compared with "0" and "1".
    std::string value(const std::string& sql) { return raw->value(sql); }
    // The row has to be in the file: std::stoll throws on text that does not start with a number.
    std::int64_t callRecordID(const std::string& id) {
        return std::stoll(value("select recordID from history where messageID = '" + id + "'"));
    }

    // The store under test. The next one serves just to hold the lock, and the raw connection
    // seeds and inspects the file beside them both.
    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<YXDataStore> other;
    std::unique_ptr<RawDb> raw;
};

// Runs `call` on a thread of its own (a host's thread that has not met the
// lock yet); whether it reports that it stored.
template <typename Call>
bool reported(Call call) {
    // The explicit launch policy forces a new thread; the default one may defer the call and run
    // it on the thread that calls get(). As get() waits for the result, the callers' lambdas may
    // capture locals by reference.
    return std::async(std::launch::async, call).get();
}

TEST_F(WriteReportsTest, EveryWriteIsStoredOrReportsItsFailure) {
    using T = WriteReportsTest;
    // One write with its preparation and its check. SetUp() runs once for the whole table, so rows
    // of earlier cases may still be there; each case therefore uses a number or id of its own.
    // Keep that up when adding one.
    struct Case {
        const char* name;
        std::function<void(T&)> seed;
        std::function<bool(T&)> write;  // returns what the operation reported
        std::function<bool(T&)> done;   // whether the file shows the write
    };
    // Despite its name this gives a predicate that holds when no row matches. count("messageID =
    // 'dm'") is false after the seed has stored 'dm' and true once the row is deleted. The
    // condition is captured by value because the predicate outlives the argument.
    const auto count = [](const std::string& where) {
        return
            [where](T& t) { return t.value("select count(*) from history where " + where) == "0"; };
    };
    // IFNULL makes a cleared column readable as '<null>', which the wallpaper removal expects. A
    // chat with no row at all yields no result for IFNULL to convert, so the two stay distinct.
    const auto chatAction = [](const std::string& number, const std::string& column,
                               const std::string& want) {
        return [=](T& t) {
            return t.value("select IFNULL(" + column +
                           ", '<null>') from chatAction where remoteNumber = '" + number + "'") ==
                   want;
        };
    };
    // The column is pasted into the SQL, so an expression works too: "count(*)" with "1" checks
    // that a contact was added exactly once, and with "0" that it is gone.
    const auto contactColumn = [](const std::string& number, const std::string& column,
                                  const std::string& want) {
        return [=](T& t) {
            return t.value("select " + column + " from contacts where number = '" + number + "'") ==
                   want;
        };
    };
    // For writes that have to create their row themselves, such as pin or archive on a number with
    // no chatAction row.
    const auto nothing = [](T&) {};
    // Each write, as the caller sees its result.
#define YX_REPORT(expr) [](T& t) { return reported([&] { return t.store->expr; }); }
    // The macro suits a write that is a single call; commas inside that call's parentheses do not
    // split the macro's argument. Cases that must build an object or look up an id first spell out
    // their lambda and call reported() themselves.
    const Case cases[] = {
        {"transfer status", [](T& t) { t.text("ts", "+1"); },
         YX_REPORT(historyRecord_updateTransferStatus("ts", 3)),
         [](T& t) {
             return t.value("select transferStatus from history where messageID = 'ts'") == "3";
         }},
        {"thumbnail status", [](T& t) { t.text("th", "+2"); },
         YX_REPORT(historyRecord_updateThumbnailTransferStatus("th", 2)),
         [](T& t) {
             return t.value("select thumbnailStatus from history where messageID = 'th'") == "2";
         }},
        {"delete for me", [](T& t) { t.text("dm", "+3"); }, YX_REPORT(deleteChatForMessageID("dm")),
         count("messageID = 'dm'")},
        {"delete a number's history", [](T& t) { t.text("dn", "+4"); },
         YX_REPORT(deleteHistoryForNumber("+4")), count("remoteNumber = '+4'")},
        {"delete a number's SMS", [](T& t) { t.sms("ds", "+5"); },
         YX_REPORT(deleteSMSHistoryForNumber("+5")), count("remoteNumber = '+5'")},
        {"delete a chat", [](T& t) { t.text("dc", "+6"); },
         YX_REPORT(deleteChatHistoryWithNumber("+6")), count("remoteNumber = '+6'")},
        {"delete a chat with media and stars", [](T& t) { t.text("dcm", "+7"); },
         YX_REPORT(deleteChatHistoryWithNumber_WithMedia_andWithStarredChat("+7", true, true)),
         count("remoteNumber = '+7'")},
        {"delete a contact's calls", [](T& t) { t.missedCall("cc", "+8"); },
         [](T& t) {
             // The arguments are built outside reported(), so its thread runs nothing but the
             // store's call.
             auto n = std::make_shared<YXNumber>();
             n->setNumber("+8");
             YXContact c;
             c.setNumbers({n});
             return reported([&] { return t.store->deleteCallHistoryForContact(c); });
         },
         count("remoteNumber = '+8' and recordType IN (0, 1, 2)")},
        {"delete numbers' calls", [](T& t) { t.missedCall("cn", "+9"); },
         YX_REPORT(deleteCallHistoryForNumbers({"+9"})),
         count("remoteNumber = '+9' and recordType IN (0, 1, 2)")},
        {"delete a call list entry", [](T& t) { t.missedCall("ci", "+10"); },
         [](T& t) {
             // Only the record id is filled in, so the delete has nothing else to find the call
             // by. The lookup is a plain read on the raw connection, made while the other store
             // holds the write lock.
             auto d = std::make_shared<YXCallHistoryData>();
             d->setRecordID(t.callRecordID("ci"));
             YXCallHistoryIndex index;
             index.setDetails({d});
             return reported([&] { return t.store->deleteCallHistoryByIndex(index); });
         },
         count("messageID = 'ci'")},
        {"delete a call by record id", [](T& t) { t.missedCall("cr", "+11"); },
         [](T& t) {
             const std::int64_t id = t.callRecordID("cr");
             return reported([&] { return t.store->deleteCallHistoryByRecordID(id); });
         },
         count("messageID = 'cr'")},
        {"delete a number's calls", [](T& t) { t.missedCall("cb", "+12"); },
         YX_REPORT(deleteCallHistoryByNumber("+12")), count("messageID = 'cb'")},
        {"delete every SMS", [](T& t) { t.sms("as", "+13"); }, YX_REPORT(deleteAllSMSRecords()),
         count("recordType = 12")},
        {"delete all history", [](T& t) { t.text("ah", "+14"); }, YX_REPORT(deleteAllHistory()),
         count("messageID = 'ah'")},
        {"delete everything",
         [](T& t) {
             t.text("ae", "+15");
             t.contact("+15");
         },
         YX_REPORT(deleteAll()),
         [](T& t) {
             // Counts both tables whole, so rows left by earlier cases and by the batches have to
             // go as well, not just the two seeded here.
             return t.value("select count(*) from contacts") == "0" &&
                    t.value("select count(*) from history") == "0";
         }},
        {"clear unread calls", [](T& t) { t.missedCall("uc", "+16"); },
         YX_REPORT(clearCallNotificationCount()), count("messageID = 'uc' and status != 6")},
        {"clear a number's unread calls", [](T& t) { t.missedCall("ucn", "+17"); },
         YX_REPORT(clearCallNotificationCountForNumber("+17")),
         count("messageID = 'ucn' and status != 6")},
        {"clear unread chats", [](T& t) { t.text("ut", "+18"); },
         YX_REPORT(clearChatNotificationCount()), count("messageID = 'ut' and status != 6")},
        {"clear unread SMS", [](T& t) { t.sms("us", "+19"); },
         YX_REPORT(clearSMSNotificationCount()), count("messageID = 'us' and status != 6")},
        {"clear a number's unread SMS", [](T& t) { t.sms("usn", "+20"); },
         YX_REPORT(clearSMSNotificationCountForNumber("+20")),
         count("messageID = 'usn' and status != 6")},
        {"add contacts", nothing,
         [](T& t) {
             auto n = std::make_shared<YXNumber>();
             n->setNumber("+21");
             return reported([&] { return t.store->addMultipleContactRecords({n}); });
         },
         contactColumn("+21", "count(*)", "1")},
        {"add a contact", nothing, YX_REPORT(addContactRecord_name("+22", "")),
         contactColumn("+22", "count(*)", "1")},
        {"favourite", [](T& t) { t.contact("+23"); },
         YX_REPORT(contactRecord_updateFavouriteContact("+23", true)),
         contactColumn("+23", "favourite", "1")},
        {"favourite name", [](T& t) { t.contact("+24"); },
         YX_REPORT(contactRecord_updateFavouriteNameContact("+24", "fav")),
         contactColumn("+24", "favouriteName", "fav")},
        {"sync status", [](T& t) { t.contact("+25"); },
         YX_REPORT(updateSyncStatusForNumbers_withStatus({"+25"}, 7)),
         contactColumn("+25", "syncStatus", "7")},
        {"contact status", [](T& t) { t.contact("+26"); },
         YX_REPORT(updateContactStatusForNumbers_withStatus({"+26"}, 7)),
         contactColumn("+26", "contactStatus", "7")},
        {"profile sync status", [](T& t) { t.contact("+27"); },
         YX_REPORT(updateProfileSyncStatusForNumbers_withStatus({"+27"}, 7)),
         contactColumn("+27", "profileSyncStatus", "7")},
        {"contact mute", [](T& t) { t.contact("+28"); },
         YX_REPORT(updateMuteStatusForNumber_withMuteStatus("+28", 1)),
         contactColumn("+28", "muteStatus", "1")},
        {"status audience", [](T& t) { t.contact("+29"); },
         YX_REPORT(updateGroupStatusForNumbers_withStatus({"+29"}, YXStatusPrivacyExcept)),
         contactColumn("+29", "groupStatus", "1")},
        {"block", [](T& t) { t.contact("+30"); },
         YX_REPORT(contactRecord_updateBlockedStatus("+30", 1)),
         [](T& t) {
             // Blocking touches two tables: the flag on the contact and a row in blockedContacts.
             // The write counts as done when both show it.
             return t.value("select blockedStatus from contacts where number = '+30'") == "1" &&
                    t.value("select count(*) from blockedContacts where remoteID = '+30'") == "1";
         }},
        {"delete a contact", [](T& t) { t.contact("+31"); }, YX_REPORT(deleteContactRecord("+31")),
         contactColumn("+31", "count(*)", "0")},
        {"a number's calls seen", [](T& t) { t.missedCall("cs", "+32"); },
         YX_REPORT(getAllContactsNumbersForNumber("+32")),
         count("messageID = 'cs' and status != 6")},
        {"disappear sweep",
         [](T& t) {
             // The message has to exist before the update below, which would otherwise match no
             // row. The raw connection then lists the chat in chatDisappear and gives the message
             // a disappear time for the sweep to find expired.
             t.text("dx", "+33");
             t.raw->exec("insert or ignore into chatDisappear (remoteID) values ('+33')");
             t.raw->exec("update history set dissappearTime = 1 where messageID = 'dx'");
         },
         YX_REPORT(deleteAllDisappearChatsAfterExpiry()), count("messageID = 'dx'")},
        {"archive", nothing, YX_REPORT(setArchiveforChat_withArchiveStatus("+34", 1)),
         chatAction("+34", "archiveChatOption", "1")},
        {"delete status posts", [](T& t) { t.text("sp", "+35", YXHistoryStatusReceived, 2); },
         YX_REPORT(deleteStatusHistoryRecord(2)), count("messageID = 'sp'")},
        {"delete status groups",
         [](T& t) {
             (void)t.store->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                 "sg36", "status_36", "", "", 2, kOld);
         },
         YX_REPORT(deleteContactGroupForStatus(2)),
         [](T& t) {
             return t.value("select count(*) from contactGroups where groupID = 'sg36'") == "0";
         }},
        {"delete the own status group",
         [](T& t) {
             (void)t.store->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                 "sg37", "status_37", "", "", 2, kOld);
         },
         YX_REPORT(deleteContactGroupForSelfStatus("sg37")),
         [](T& t) {
             return t.value("select count(*) from contactGroups where groupID = 'sg37'") == "0";
         }},
        {"delete all status",
         [](T& t) {
             (void)t.store->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                 "sg38", "status_38", "", "", 2, kOld);
             // The post is addressed to the group's id, which ties the history row to the group.
             // The check wants both gone.
             t.text("sp38", "sg38", YXHistoryStatusReceived, 2);
         },
         YX_REPORT(deleteAllGroupStatusIDandRecords()),
         [](T& t) {
             return t.value("select count(*) from contactGroups where groupID = 'sg38'") == "0" &&
                    t.value("select count(*) from history where messageID = 'sp38'") == "0";
         }},
        {"expire old status posts",
         [](T& t) {
             (void)t.store->addGroupStatus_withName_description_andPhoto_groupStatus_creationTime(
                 "sg39", "status_39", "", "", 2, kOld);
             t.text("sp39", "sg39", YXHistoryStatusSent, 2, YXHistoryDirectionOutgoing);
         },
         YX_REPORT(checkTimeDurationForStatusGreater24()),
         [](T& t) {
             return t.value("select count(*) from contactGroups where groupID = 'sg39'") == "0";
         }},
        {"pin", nothing, YX_REPORT(setPinforChat_withPinStatus("+40", 1)),
         chatAction("+40", "pinChatOption", "1")},
        {"mute a chat", nothing,
         YX_REPORT(updateMuteNotificationValueForRemoteID_withExpiry_andMuteStatus("+41", 0, 1)),
         chatAction("+41", "muteOption", "1")},
        {"mute action", nothing,
         YX_REPORT(addRecordForMuteAction_muteStatus_TimeDuration_groupStatus("+42", 1, "0", 0)),
         chatAction("+42", "muteOption", "1")},
        {"star", [](T& t) { t.text("st", "+43"); },
         YX_REPORT(setStarforChat_withStarStatus("st", 1)),
         [](T& t) {
             return t.value("select starChat from history where messageID = 'st'") == "1";
         }},
        {"unstar all",
         [](T& t) {
             t.text("su", "+44");
             // Sets the star directly in the file, so this case does not depend on the star write
             // above. The row itself stays; the check turns true when its star is gone.
             t.raw->exec("update history set starChat = 1 where messageID = 'su'");
         },
         YX_REPORT(removeStarForAllChats()), count("messageID = 'su' and starChat = 1")},
        {"wallpaper", nothing, YX_REPORT(setWallPaperForChatWith_andImageData("+45", "jpeg")),
         [](T& t) {
             // Asks just whether a value is there, not which one, so the check does not depend on
             // how the store records the image.
             return t.value(
                        "select count(*) from chatAction where remoteNumber = '+45' and "
                        "wallpaperImage IS NOT NULL") == "1";
         }},
        {"remove wallpaper",
         [](T& t) {
             // The name is merely a column value; the seed creates no such image. The row has to
             // survive the removal, with its column set to NULL.
             t.raw->exec(
                 "insert into chatAction (remoteNumber, wallpaperImage) values ('+46', "
                 "'w.jpg')");
         },
         YX_REPORT(removeWallpaperForChatWith("+46")),
         chatAction("+46", "wallpaperImage", "<null>")},
        {"support message", nothing, YX_REPORT(sendSupportMessageToNumber_withMessage("+47", "hi")),
         [](T& t) {
             // The count must be exactly one. Had a first try that reported failure still left its
             // message, the repeat would make it two and the last check would fail.
             return t.value("select count(*) from history where remoteNumber = '+47'") == "1";
         }},
    };
#undef YX_REPORT

    // Seed, check, write under the lock, compare, write again. The order matters, as each step
    // relies on the state the one before left in the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.seed(*this);
        // Also catches a delete case whose seed failed: with no row its check would already hold,
        // and the case would prove nothing. An ASSERT leaves the test, so the cases after it do
        // not run.
        ASSERT_FALSE(c.done(*this)) << "the seed already shows the write";
        bool said = true;
        {
            // The inner block bounds the lock: its end releases the batch and joins the thread, so
            // the file is inspected with the batch over. The write has to give up by itself, since
            // the holder is not released until it returns.
            BatchHolder holder(*other);
            said = c.write(*this);
        }
        // Reported as stored exactly when it is: nothing vanishes, nothing
        // reported failed is there after all.
        EXPECT_EQ(said, c.done(*this))
            << (said ? "reported stored, not in the file" : "reported failed, yet in the file");
        // Once the lock is free the same write goes in and says so.
        EXPECT_TRUE(c.write(*this));
        // The effect has to show whichever way the first try went. A write that got in under the
        // lock is applied twice, so it must give the same state when repeated.
        EXPECT_TRUE(c.done(*this));
    }
}

}  // namespace
}  // namespace yx::store::test
