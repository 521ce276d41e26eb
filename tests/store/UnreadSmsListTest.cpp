#include <YXDataStore.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

using ::testing::ElementsAre;

// Rows written straight into the file, with the group status as each kind of
// file leaves it: NULL (a new file's default) or 0 (a migrated file's default).
class UnreadSmsListTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = openStore();
    }
    void row(const std::string& number, int recordType, int status, const char* groupStatus,
             const std::string& start = "2024-01-10 10:00:00.000") {
        RawDb raw(dbPath());
        raw.exec(
            "insert into history (remoteNumber, recordType, status, groupStatus, messageID, "
            "startTime) values ('" +
            number + "', " + std::to_string(recordType) + ", " + std::to_string(status) + ", " +
            groupStatus + ", '" + std::to_string(++ids) + "', '" + start + "')");
    }
    std::string counts(const std::optional<yx::Dictionary>& d) {
        if (!d) return "nil";
        std::string out;
        for (const auto& [k, v] : *d) out += k + "=" + std::to_string(*v.asInt64()) + " ";
        return out;
    }

    std::unique_ptr<YXDataStore> store;
    int ids = 0;
};

TEST_F(UnreadSmsListTest, CountsAndBadge) {
    EXPECT_EQ(counts(store->getNotificationCount()),
              "badgeCount=0 callCount=0 chatCount=0 smsCount=0 statusCount=0 ");
    EXPECT_EQ(counts(store->getBadgeCount()), "callCount=0 chatCount=0 ");
    row("+a", 0, 5, "0");  // two unread missed calls from +a, one from +b
    row("+a", 2, 4, "0");
    row("+b", 1, 5, "NULL");
    row("+c", 3, 5, "0");     // an unread chat
    row("+d", 3, 4, "NULL");  // NULL group status: not counted as a chat
    row("grp", 4, 5, "2");    // an unread status post
    row("+e", 6, 5, "0");     // document, audio, call entry, notice: never counted
    row("+e", 11, 5, "0");
    row("+e", 18, 5, "0");
    row("+e", 16, 5, "0");
    row("+s", 12, 5, "0");  // SMS
    row("+t", 12, 5, "NULL");
    row("+a", 0, 6, "0");  // viewed
    EXPECT_EQ(counts(store->getNotificationCount()),
              "badgeCount=3 callCount=3 chatCount=1 smsCount=1 statusCount=1 ");
    EXPECT_EQ(counts(store->getBadgeCount()), "callCount=2 chatCount=3 ");

    store->clearCallNotificationCountForNumber("+a");
    EXPECT_EQ(counts(store->getBadgeCount()), "callCount=1 chatCount=3 ");
    store->getAllContactsNumbersForNumber("+b");  // the same clearing under another name
    store->clearChatNotificationCount();          // status posts included
    store->clearSMSNotificationCountForNumber("+s");
    EXPECT_EQ(counts(store->getNotificationCount()),
              "badgeCount=0 callCount=0 chatCount=0 smsCount=0 statusCount=0 ");
    RawDb raw(dbPath());
    EXPECT_EQ(raw.value("select count(*) from history where status IN (4, 5)"), "5");  // +e x4, +t
    store->clearSMSNotificationCount();
    store->clearCallNotificationCount();
    EXPECT_EQ(raw.value("select count(*) from history where status IN (4, 5)"), "4");
}

TEST_F(UnreadSmsListTest, SmsListShowsEachNumbersNewestSmsAndItsUnreadCount) {
    auto sms = [&](const std::string& id, const std::string& number, int status,
                   const std::string& time) {
        store
            ->addHistoryRecord_sentToNumber_forSMS_memberNumber_timestamp_direction_status_groupStatusType(
                id, number, "text " + id, "", time, 1, status, 0);
    };
    sms("b1", "+b", 5, "2024-01-10 10:00:00.000");
    sms("b3", "+b", 4, "2024-01-10 12:00:00.000");
    sms("b2", "+b", 5, "2024-01-10 11:00:00.000");
    sms("a1", "+a", 6, "2024-01-09 10:00:00.000");
    row("+n", 12, 5, "NULL");  // listed, never counted
    store
        ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
            "chat", "+b", "a chat", "", "2024-01-11 10:00:00.000", 1, 5, 0);

    // An entry for +b already in the caller's list keeps its count.
    std::vector<std::shared_ptr<YXHistoryIndex>> list{std::make_shared<YXHistoryIndex>()};
    list[0]->setDetails(std::make_shared<YXHistory>());
    list[0]->details()->setRemoteNumber("+b");
    store->getSMSHistoryRecords(list);
    std::vector<std::string> got;
    for (std::size_t i = 1; i < list.size(); ++i)
        got.push_back(list[i]->details()->remoteNumber().value_or("") + ":" +
                      list[i]->details()->messageID().value_or("") + ":" +
                      std::to_string(list[i]->unreadCount()));
    EXPECT_THAT(got, ElementsAre("+a:a1:0", "+b:b3:3", "+n:1:0"));
    EXPECT_EQ(list[0]->unreadCount(), 0);

    struct Page {
        std::uint64_t limit;
        std::vector<std::string> ids;
    };
    for (const Page& p : {Page{0, {}}, Page{2, {"b2", "b3"}}, Page{50, {"b1", "b2", "b3"}}}) {
        std::vector<std::shared_ptr<YXHistory>> page;
        store->getSMSHistoryRecords_forNumber_withRecordLimit(page, "+b", p.limit);
        std::vector<std::string> ids;
        for (const auto& h : page) ids.push_back(*h->messageID());
        EXPECT_EQ(ids, p.ids) << p.limit;
    }
    std::vector<std::shared_ptr<YXHistory>> hostile;
    store->getSMSHistoryRecords_forNumber_withRecordLimit(hostile, "+b\" OR 1=1 --", 50);
    EXPECT_TRUE(hostile.empty());
}

TEST_F(UnreadSmsListTest, UserFilesListTextAndMediaConversations) {
    row("+a", 3, 6, "0", "2024-01-10 10:00:00.000");
    row("+a", 4, 6, "0", "2024-01-10 09:00:00.000");  // stored last: represents +a
    row("+b", 0, 6, "0");                             // calls only
    row("+c", 12, 6, "0");                            // SMS only
    row("+d", 7, 6, "0");                             // location only
    row("+e", 11, 6, "NULL");                         // NULL group status: left out
    row("+f", 6, 6, "0", "2024-01-11 10:00:00.000");
    std::vector<std::shared_ptr<YXHistoryIndex>> files;
    store->getUserfiles(files);
    std::vector<std::string> got;
    for (const auto& f : files)
        got.push_back(f->details()->remoteNumber().value_or("") + ":" +
                      std::to_string(f->details()->recordType()));
    EXPECT_THAT(got, ElementsAre("+f:6", "+a:4"));
}

}  // namespace
}  // namespace yx::store::test
